// The base of the certificate-request commands: the handle it owns and the
// "done" of a normal end.
#include "keytool/qorcertreqcmd.h"

#include <iostream>

namespace wex::keytool {

QorCertReqCmd::~QorCertReqCmd() {
    if (handle != 0) (void)QORKM_CloseKeyDb(handle);
}

void QorCertReqCmd::execute(QorCapiTokenizer&) const {}

void QorCertReqCmd::finish() {
    std::cout << "done\n";
}

}  // namespace wex::keytool
