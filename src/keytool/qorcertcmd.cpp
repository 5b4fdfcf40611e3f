// The base of the certificate commands: the handle it owns.
#include "keytool/qorcertcmd.h"

namespace wex::keytool {

QorCertCmd::~QorCertCmd() {
    if (handle != 0) (void)QORKM_CloseKeyDb(handle);
}

}  // namespace wex::keytool
