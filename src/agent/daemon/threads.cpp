// The daemon's two long-lived threads: the commands thread (the scheduler)
// and the signals listener; their creation, start and stop.
#include "agent/daemon/agent_threads.h"
#include "agent/daemon/signals.h"
#include "agent/scan/invfuncs.h"
#include "agent/schedule/scheduler.h"
#include "agent/state/agent_trace.h"

namespace wex::agent {

// Creation, start and stop work on these two shared handles: creation fills them, start reads
// them, and stop sets them back to null. A failed step is logged and the remaining ones still run,
// so the return value is what tells the caller that a thread is missing. serviceMain calls the
// stop after a failed start, so the stop has to accept a null handle.
DovThread* cmd_thread = nullptr;
DovThread* listener_thread = nullptr;

int dovAgentInitThreads() {
    START_TRACE(" - Setting thread stack size");
    // A failure here is only logged and does not change the result.
    if (setDovThreadStackSize() != 0) START_ERROR("Error setting up thread stack");
    // The setting is process-wide and is made before either thread exists.
    block_SIGPIPE();
    START_TRACE(" - Init commands thread");
    cmd_thread = createDovThread(dovAgentInitCommands, dovAgentCommandsFunction, nullptr,
                                 dovAgentCleanCommands);
    if (cmd_thread == nullptr) START_ERROR("Error creating commands thread");
    START_TRACE(" - Init signals listener thread");
    listener_thread = createDovThread(dovAgentSignalsListenerInit, dovAgentSignalsListenerFunction,
                                      nullptr, dovAgentSignalsListenerClose);
    if (listener_thread == nullptr) START_ERROR("Error init signals listener thread");
    // A daemon without its scheduler or its signal handling cannot run.
    return cmd_thread != nullptr && listener_thread != nullptr ? 0 : -1;
}

int dovAgentStartThreads() {
    int rc = 0;
    START_TRACE(" - Starting commands thread");
    // The null test comes first, so startDovThread is never given a missing thread; after a
    // failure the listener is still tried.
    if (cmd_thread == nullptr || startDovThread(cmd_thread) != 0) {
        START_ERROR("Error starting the commands thread");
        rc = -1;
    }
    START_TRACE(" - Starting signals listener thread");
    if (listener_thread == nullptr || startDovThread(listener_thread) != 0) {
        START_ERROR("Error starting signals listener thread");
        rc = -1;
    }
    return rc;
}

int dovAgentStopThreads() {
    if (listener_thread != nullptr) {
        START_TRACE(" - Stopping signals listener thread");
        (void)stopDovThread(listener_thread);
        (void)cleanDovThread(listener_thread);
        // The listener's loop reads this handle at each wake-up, so it becomes null only after the
        // stop and clean-up calls.
        listener_thread = nullptr;
    }
    (void)dovScanInventoryCommandStop();
    if (cmd_thread == nullptr) {
        START_ERROR("Commands thread ALIVE");
        return 0;
    }
    START_TRACE(" - Stopping commands thread");
    (void)stopDovThread(cmd_thread);
    (void)cleanDovThread(cmd_thread);
    // Null again, so a repeated call does not free the thread twice.
    cmd_thread = nullptr;
    return 0;
}

}  // namespace wex::agent
