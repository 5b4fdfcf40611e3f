// -keydb -stashpw: the password of a CMS database into its stash file.
#include <string>

#include "keytool/qorcapicmd_constants.h"
#include "keytool/qorcapicmdexception.h"
#include "keytool/qordbcmd.h"

namespace wex::keytool {

void QorDBStashpwCmd::execute(QorCapiTokenizer& tokenizer) {
    std::string name;
    QorBuffer password;
    openCmsAndClose(tokenizer, QORCAPICMD_HELP_KEYDB_STASHPW, name, password);
    rc = QORKM_StashKeyDbPwd(name.c_str(), password.c_str());
    if (rc != QORKM_OK) QORCAPICMD_THROW(rc, 0, name);
}

}  // namespace wex::keytool
