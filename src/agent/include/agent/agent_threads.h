// The daemon's long-lived threads: their handles and their set-up.
#pragma once

#include "common/thread.h"

namespace wex::agent {

// The commands thread (the scheduler); null when absent.
extern DovThread* cmd_thread;

// Creates the thread objects (the commands thread's init hook loads the
// queue); failures are logged. 0.
int dovAgentInitThreads();
// Starts the created threads; failures are logged. 0.
int dovAgentStartThreads();
// Stops and frees the threads (the commands thread's clean-up stores the
// queue). 0.
int dovAgentStopThreads();

}  // namespace wex::agent
