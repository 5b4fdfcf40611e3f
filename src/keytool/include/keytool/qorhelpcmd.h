// -help: the overview of an object or the usage of one of its commands.
#pragma once

#include <cstdint>

#include "keytool/qorcapicmd_help.h"
#include "keytool/qorcmd.h"

namespace wex::keytool {

class QorHelpCmd : public QorCmd {
 public:
    // Installs the texts main made (or none).
    static void setCapiHelpMsgs(const QorHelpMap* map) { helpMap = map; }
    void execute(QorCapiTokenizer& tokenizer) override;
    // The text for the id, or the general overview, and a line end.
    void displayHelp(int32_t id) const;

 private:
    static inline const QorHelpMap* helpMap = nullptr;
};

}  // namespace wex::keytool
