// The daemon's signals and the signals-listener thread.
#include "agent/daemon/signals.h"

#include <pthread.h>

#include <cerrno>
#include <ctime>

#include "agent/cli/cli_comm.h"
#include "agent/daemon/agent_threads.h"
#include "agent/daemon/daemon_commands.h"
#include "agent/state/agent_trace.h"
#include "common/child_process.h"
#include "common/thread.h"

namespace wex::agent {

void block_signals() {
    sigset_t all;
    sigfillset(&all);
    (void)pthread_sigmask(SIG_SETMASK, &all, nullptr);
}

void block_SIGPIPE() {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    action.sa_flags = SA_RESTART;
    sigfillset(&action.sa_mask);
    (void)sigaction(SIGPIPE, &action, nullptr);
}

void listenedSignals(sigset_t* set) {
    sigemptyset(set);
    sigaddset(set, SIGHUP);
    sigaddset(set, SIGTERM);
    sigaddset(set, SIGCHLD);
}

void stopAgent() {
    (void)stopServer();
    // A scan on the main thread (the first hardware scan, a front end's scan)
    // would hold the stop until its tool ends: the tools are ended now.
    dov_system_shutdown();
}

void handleListenedSignal(int signal) {
    switch (signal) {
        case SIGHUP:
            LICENSE_TRACE("Hang-up signal: reloading the configuration");
            (void)reload_configuration_file(nullptr, 0);
            break;
        case SIGTERM:
            LICENSE_TRACE("Terminate signal: stopping the agent");
            stopAgent();
            break;
        case SIGCHLD:
            (void)dov_child_exited();
            break;
        default:
            break;
    }
}

int dovAgentSignalsListenerInit() {
    return 0;
}

int dovAgentSignalsListenerClose() {
    return 0;
}

void* dovAgentSignalsListenerFunction(void*) {
    LICENSE_TRACE("dovAgentSignalsListenerFunction: entry");
    // The listened signals stay blocked to be taken below; every other
    // signal keeps its default action on this thread.
    sigset_t listened;
    listenedSignals(&listened);
    (void)pthread_sigmask(SIG_SETMASK, &listened, nullptr);
    for (;;) {
        const timespec wake{kListenerWakeSeconds, 0};
        siginfo_t info{};
        const int signal = sigtimedwait(&listened, &info, &wake);
        if (signal > 0) {
            handleListenedSignal(signal);
        } else if (errno != EAGAIN && errno != EINTR) {
            LICENSE_ERROR("ERROR - signals listener thread after sleeping");
            return reinterpret_cast<void*>(-1);
        }
        std::int32_t status = kDovThreadRunning;
        if (getDovThreadStatus(listener_thread, &status) != 0) continue;
        if (status == kDovThreadStopped) return nullptr;
        if (status == kDovThreadReplan) {
            (void)setDovThreadStatus(listener_thread, kDovThreadRunning);
            LICENSE_TRACE("Signaled normal state in signals listener thread");
        }
    }
}

}  // namespace wex::agent
