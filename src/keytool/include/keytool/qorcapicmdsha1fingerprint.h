// The SHA-1 fingerprint of a certificate's DER encoding.
#pragma once

#include "qorvex/qorvex.h"

namespace wex::keytool {

class QorCapiCmdSha1FingerPrint {
 public:
    // The 20-byte digest into out; true when written.
    static bool getFingerPrint(QorBuffer& out, const QorBuffer& der);
};

}  // namespace wex::keytool
