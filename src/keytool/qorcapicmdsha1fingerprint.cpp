// The SHA-1 fingerprint through the toolkit's software implementation.
#include "keytool/qorcapicmdsha1fingerprint.h"

namespace wex::keytool {

bool QorCapiCmdSha1FingerPrint::getFingerPrint(QorBuffer& out, const QorBuffer& der) {
    QorKRYCompositeAlgorithmFactory factory;
    factory.attach(QorKRYAttachInfo::SOFTWARE);
    out = QorKRYUtility::digestData_SHA1(der, factory);
    return true;
}

}  // namespace wex::keytool
