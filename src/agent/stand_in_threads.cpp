// Placeholder for the daemon's thread set-up, covering the commands thread
// only; the daemon's thread module (with the signals listener) replaces it.
#include "agent/agent_threads.h"
#include "agent/scheduler.h"
#include "agent_trace.h"

namespace wex::agent {

#define THREADS_TRACE(...) \
    detail::trace(TRACE_START_STOP, __FILE__, __func__, __LINE__, __VA_ARGS__)
#define THREADS_ERROR(...) \
    detail::error(TRACE_START_STOP, __FILE__, __func__, __LINE__, __VA_ARGS__)

DovThread* cmd_thread = nullptr;

int dovAgentInitThreads() {
    THREADS_TRACE(" - Init commands thread");
    cmd_thread = createDovThread(dovAgentInitCommands, dovAgentCommandsFunction, nullptr,
                                 dovAgentCleanCommands);
    if (cmd_thread == nullptr) THREADS_ERROR("Error creating commands thread");
    return 0;
}

int dovAgentStartThreads() {
    THREADS_TRACE(" - Starting commands thread");
    if (cmd_thread != nullptr && startDovThread(cmd_thread) != 0)
        THREADS_ERROR("Error starting the commands thread");
    return 0;
}

int dovAgentStopThreads() {
    if (cmd_thread == nullptr) {
        THREADS_ERROR("Commands thread ALIVE");
        return 0;
    }
    THREADS_TRACE(" - Stopping commands thread");
    (void)stopDovThread(cmd_thread);
    (void)cleanDovThread(cmd_thread);
    cmd_thread = nullptr;
    return 0;
}

}  // namespace wex::agent
