// -cert -delete: one entry, with its private key, by its label.
#include <string>

#include "keytool/qorcapicmd_constants.h"
#include "keytool/qorcapicmdexception.h"
#include "keytool/qorcertcmd.h"

namespace wex::keytool {

void QorCertDeleteCmd::execute(QorCapiTokenizer& tokenizer) {
    const char* value = tokenizer.getParam(QORCAPICMD_TAG_LABEL, nullptr);
    if (value == nullptr)
        QORCAPICMD_THROW(QORCAPICMD_ERROR_MISSING_TAG, QORCAPICMD_HELP_CERT_DELETE,
                         QORCAPICMD_TAG_LABEL);
    // Exactly as typed: a trailing blank is part of the label.
    const std::string label = value;
    rc = open_db_cms(tokenizer, handle, nullptr, nullptr, nullptr, false);
    rc = QORKM_DeleteKey(handle, label.c_str());
    if (rc != QORKM_OK) QORCAPICMD_THROW(rc, 0, label);
}

}  // namespace wex::keytool
