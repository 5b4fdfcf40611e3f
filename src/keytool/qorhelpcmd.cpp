// -help: the word after it names the object; the first of its action words
// found names the command.
#include "keytool/qorhelpcmd.h"

#include <cstring>
#include <iostream>

#include "keytool/qorcapicmd_commands.h"
#include "keytool/qorcapicmd_constants.h"

namespace wex::keytool {

void QorHelpCmd::execute(QorCapiTokenizer& tokenizer) {
    const char* word = tokenizer.getAction() != nullptr ? tokenizer.getAction() : "";
    int32_t id = QORCAPICMD_NO_HELP;
    for (const QorCapiObjectRow& group : qorCapiObjectRows) {
        if (std::strcmp(word, group.object) != 0) continue;
        id = group.help;
        // Rows are in help-id order: the first action present wins, later
        // ones stay unread.
        for (const QorCapiCmdRow& row : qorCapiCmdRows) {
            if (std::strcmp(row.object, group.object) == 0 && tokenizer.isPresent(row.action)) {
                id = row.help;
                break;
            }
        }
    }
    displayHelp(id);
}

void QorHelpCmd::displayHelp(int32_t id) const {
    if (helpMap == nullptr) return;
    auto it = helpMap->find(id);
    if (it == helpMap->end()) it = helpMap->find(QORCAPICMD_HELP);
    std::cout << (it != helpMap->end() ? it->second : std::string()) << "\n";
}

}  // namespace wex::keytool
