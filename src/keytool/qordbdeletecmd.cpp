// -keydb -delete: a CMS database with its companion files.
#include <string>

#include "keytool/qorcapicmd_constants.h"
#include "keytool/qorcapicmdexception.h"
#include "keytool/qordbcmd.h"

namespace wex::keytool {

void QorDBDeleteCmd::execute(QorCapiTokenizer& tokenizer) {
    std::string name;
    QorBuffer password;
    openCmsAndClose(tokenizer, QORCAPICMD_HELP_KEYDB_DELETE, name, password);
    rc = QORKM_RemoveKeyDb(name.c_str());
    if (rc != QORKM_OK) QORCAPICMD_THROW(rc, 0, name);
}

}  // namespace wex::keytool
