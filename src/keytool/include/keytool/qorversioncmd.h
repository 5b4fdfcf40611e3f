// -version: the tool's version block.
#pragma once

#include "keytool/qorcmd.h"

namespace wex::keytool {

// The version block: labelled lines, each with the what-string marker.
extern const char qorcapicmd_SCCSInfo[];

class QorVersionCmd : public QorCmd {
 public:
    void execute(QorCapiTokenizer& tokenizer) override;
};

}  // namespace wex::keytool
