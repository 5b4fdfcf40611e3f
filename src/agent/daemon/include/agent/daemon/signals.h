// The daemon's signals: every thread blocks them, and the signals listener
// takes hang-up (reload the configuration), terminate (stop through the
// command channel's stop pipe) and child exit (reap) with sigtimedwait, so
// that their work runs as ordinary code on that thread.
#pragma once

#include <signal.h>

namespace wex::agent {

// The calling thread (and every thread it creates later) blocks every
// signal but SIGKILL and SIGSTOP.
void block_signals();
// The process ignores SIGPIPE: a broken socket gives an error result.
void block_SIGPIPE();
// The signals the listener takes: SIGHUP, SIGTERM, SIGCHLD.
void listenedSignals(sigset_t* set);
// What one taken signal does.
void handleListenedSignal(int signal);
// Asks the service loop to stop (stopServer) and ends the running scanner
// tools, so that a scan in progress does not hold the stop.
void stopAgent();

// The listener thread's body and its (empty) init and clean-up callbacks.
void* dovAgentSignalsListenerFunction(void* argument);
int dovAgentSignalsListenerInit();
int dovAgentSignalsListenerClose();

// The longest wait for a signal before the listener looks at its status.
inline constexpr int kListenerWakeSeconds = 1;

}  // namespace wex::agent
