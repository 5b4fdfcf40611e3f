// The base of the certificate commands.
#pragma once

#include <cstdint>

#include "keytool/qorcmd.h"

namespace wex::keytool {

class QorCertCmd : public QorCmd {
 public:
    ~QorCertCmd() override;
    void execute(QorCapiTokenizer& tokenizer) override = 0;

 protected:
    int32_t rc = 0;
    uint32_t handle = 0;  // closed by the destructor unless set back to 0
};

}  // namespace wex::keytool
