// The table of the tool's commands: which object and action words make which
// command, and the usage text of each. The factory and the help command read it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "keytool/qorcmd.h"

namespace wex::keytool {

struct QorCapiCmdRow {
    const char* object;
    const char* action;
    int32_t help;  // the usage text
    // Null for a command this build does not have yet.
    std::unique_ptr<QorCmd> (*make)();
};

// The objects that need an action word: the code of an action outside their
// rows, and their overview text.
struct QorCapiObjectRow {
    const char* object;
    int32_t badActionCode;
    int32_t help;
};

// In help-id order, which is the order in which help looks for action words.
extern const std::array<QorCapiCmdRow, 28> qorCapiCmdRows;
extern const std::array<QorCapiObjectRow, 5> qorCapiObjectRows;

}  // namespace wex::keytool
