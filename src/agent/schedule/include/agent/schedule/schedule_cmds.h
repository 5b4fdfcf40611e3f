// Run-state masks of the command table changed at run time (the scheduling
// functions themselves are declared in cmdfuncs.h).
#pragma once

#include <cstdint>

#include "agent/schedule/command_queue.h"

namespace wex::agent {

// Gives every command-table row running function the run-state mask:
// the number of rows looked at.
int setCmdStatusMask(CommandFunction function, std::int32_t mask);

}  // namespace wex::agent
