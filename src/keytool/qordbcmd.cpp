// The base of the key-database commands: the handle it owns.
#include "keytool/qordbcmd.h"

namespace wex::keytool {

QorDBCmd::~QorDBCmd() {
    if (handle != 0) (void)QORKM_CloseKeyDb(handle);
}

void QorDBCmd::execute(QorCapiTokenizer&) const {}

}  // namespace wex::keytool
