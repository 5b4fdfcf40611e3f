// The commands thread: its hooks (the queue is loaded at creation and stored
// at clean-up) and the connection check, command 0.
#pragma once

#include "agent/schedule/command_queue.h"

namespace wex::agent {

// 0 ready; 1 the queue lock cannot be made; -1 any other failure.
int dovAgentInitCommands();
// The thread body: scheduling passes and sleeps until stopped; returns -1.
void* dovAgentCommandsFunction(void* argument);
// Stores the queue and drops the queue lock: 0.
int dovAgentCleanCommands();

}  // namespace wex::agent
