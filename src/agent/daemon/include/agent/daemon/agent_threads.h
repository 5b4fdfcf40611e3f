// The daemon's long-lived threads: their handles and their set-up.
#pragma once

#include "common/thread.h"

namespace wex::agent {

// The commands thread (the scheduler); null when absent.
extern DovThread* cmd_thread;
// The signals listener; null when absent.
extern DovThread* listener_thread;

// Creates the thread objects, not started (the commands thread's init hook
// loads the queue), and makes the process ignore SIGPIPE; failures are
// logged. 0, or -1 when a thread is missing.
int dovAgentInitThreads();
// Starts the created threads; failures are logged. 0, or -1 when a thread
// is missing or did not start.
int dovAgentStartThreads();
// Stops and frees the listener, asks a running asynchronous software scan
// to stop, then stops and frees the commands thread (its clean-up stores the
// queue). 0.
int dovAgentStopThreads();

}  // namespace wex::agent
