// The base of the key-database commands.
#pragma once

#include <cstdint>

#include "keytool/qorcmd.h"

namespace wex::keytool {

class QorDBCmd : public QorCmd {
 public:
    ~QorDBCmd() override;
    using QorCmd::execute;
    virtual void execute(QorCapiTokenizer& tokenizer) const;

 protected:
    int32_t rc = 1;
    uint32_t handle = 0;  // closed by the destructor unless set back to 0
};

}  // namespace wex::keytool
