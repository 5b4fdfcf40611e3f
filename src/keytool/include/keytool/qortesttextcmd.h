// -test -textfile: a script of tool command lines, run one after another in
// this process, each line's outcome written to a log.
#pragma once

#include <sys/types.h>

#include <utility>
#include <vector>

#include "keytool/qortestcmd.h"

namespace wex::keytool {

class QorTestTextCmd : public QorTestCmd {
 public:
    // Scripts may run scripts, this deep at most.
    static constexpr std::size_t kMaxDepth = 8;

    void execute(QorCapiTokenizer& tokenizer) override;

 private:
    // The files (device, inode) of the scripts running now, outermost first.
    static inline std::vector<std::pair<dev_t, ino_t>> running_;
};

}  // namespace wex::keytool
