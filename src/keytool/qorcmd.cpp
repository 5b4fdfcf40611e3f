// The command base and the factory from object and action words.
#include "keytool/qorcmd.h"

#include <cstring>

#include "keytool/qorcapicmd_commands.h"
#include "keytool/qorcapicmd_constants.h"
#include "keytool/qorcapicmdexception.h"
#include "keytool/qorhelpcmd.h"
#include "keytool/qorversioncmd.h"

namespace wex::keytool {
namespace {

// Picks a command object from an object word and an action word, and runs it. create() answers the
// version and help objects without looking at the action, then uses one table to recognise the
// object and another to find the maker for the pair, so an unknown object, a missing action and a
// bad action are reported differently. runCommand() calls execute() and then finish(); both do
// nothing in the base, and finish() is not reached when execute() throws.
bool same(const char* a, const char* b) {
    return std::strcmp(a, b) == 0;
}

}  // namespace

QorCmd::~QorCmd() = default;

void QorCmd::execute(QorCapiTokenizer&) {}

void QorCmd::finish() {}

std::unique_ptr<QorCmd> QorCmd::create(const char* object, const char* action) {
    if (object == nullptr) QORCAPICMD_THROW(QORCAPICMD_TOKENIZING_FAILURE, 0, "");
    if (same(object, QORCAPICMD_OBJECT_TAG_VERSION)) return std::make_unique<QorVersionCmd>();
    if (same(object, QORCAPICMD_OBJECT_TAG_HELP)) return std::make_unique<QorHelpCmd>();
    for (const QorCapiObjectRow& group : qorCapiObjectRows) {
        if (!same(object, group.object)) continue;
        if (action == nullptr) QORCAPICMD_THROW(QORCAPICMD_TOKENIZING_FAILURE, group.help, "");
        for (const QorCapiCmdRow& row : qorCapiCmdRows) {
            if (!same(object, row.object) || !same(action, row.action)) continue;
            // A row without a maker marks a pair that is known but not supported, which gets its
            // own error naming both words.
            if (row.make == nullptr) {
                QorString what(object);
                what += " ";
                what += action;
                QORCAPICMD_THROW(QORKM_ERR_UNSUPPORTED_OPTION, row.help, what);
            }
            return row.make();
        }
        // The object is known but no row has this action, so the group supplies the error code and
        // help.
        QORCAPICMD_THROW(group.badActionCode, group.help, "");
    }
    QORCAPICMD_THROW(QORCAPICMD_ERROR_UNKNOWN_OBJECT, QORCAPICMD_HELP, object);
}

void runCommand(QorCmd& command, QorCapiTokenizer& tokenizer) {
    command.execute(tokenizer);
    command.finish();
}

}  // namespace wex::keytool
