// -keydb -list: the kinds of key database, and a crypto module's tokens.
#include <cstring>
#include <iostream>
#include <string>

#include "keytool/qorcapicmd_constants.h"
#include "keytool/qorcapicmdexception.h"
#include "keytool/qordbcmd.h"

namespace wex::keytool {

// Prints the fixed list of supported database kinds and, when a crypto module is named, the labels
// of its tokens. The kinds are written before the library is asked, so they appear even when the
// lookup fails.
void QorDBListCmd::execute(QorCapiTokenizer& tokenizer) {
    std::cout << QORCAPICMD_SUPPORTED_KEYDB_TITLE << "\n";
    for (const char* kind :
         {"CMS", "PKCS11", "pkcs12", "csp (MS CAPI)", "pkcs7/smime (cert import only)"})
        std::cout << "  " << kind << "\n";
    std::cout << "\n";

    const char* value = tokenizer.getParam(QORCAPICMD_TAG_CRYPTO, nullptr);
    if (value == nullptr) return;
    std::string module = value;
    // A known store name is replaced by an empty module name, for which the heading below prints
    // "MS CSP".
    for (const char* store : QORCAPICMD_CSP_STORE_NAMES)
        if (module == store) module.clear();
    _qorkm_labelnode* raw = nullptr;
    rc = QORKM_GetCryptoTokenLabelList(module.c_str(), &raw);
    if (rc != QORKM_OK) QORCAPICMD_THROW(rc, QORCAPICMD_HELP, module);
    const LabelListPtr labels(raw);
    std::cout << (module.empty() ? "MS CSP" : module) << " providers/tokens:\n";
    // A null list means no tokens; the loop below then runs zero times.
    if (!labels) std::cout << "\t<empty list> \n";
    for (const _qorkm_labelnode* n = labels.get(); n != nullptr; n = n->next)
        std::cout << "\t" << n->label << "\n";
}

}  // namespace wex::keytool
