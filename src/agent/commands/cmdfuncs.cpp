// Scheduled hardware scans: the periodic scan (command 5), staged only when
// the hardware changed, and the full scan (command 6), always staged.
#include "agent/commands/command_functions.h"
#include "agent/scan/scan_util.h"
#include "agent/scan/system_scan.h"
#include "agent/state/agent_trace.h"

namespace wex::agent {

#define CMD_TRACE(...) detail::trace(TRACE_INVENTORY, __FILE__, __func__, __LINE__, __VA_ARGS__)
#define CMD_ERROR(...) detail::error(TRACE_INVENTORY, __FILE__, __func__, __LINE__, __VA_ARGS__)

int dovSystemConfigurationUpdateCommand(CommandRequest* /*request*/, void* /*arg*/) {
    // Unchanged hardware (4) and a missing prerequisite (13) count as done.
    if (runNyxtask(SCAN_HW, 0) == NYX_TASK_FAILED) {
        CMD_ERROR("The hardware scan has failed.");
        return CMD_FAILED;
    }
    CMD_TRACE("The hardware scan was successful.");
    return CMD_DONE;
}

int dovSystemFullHWScanCommand(CommandRequest* /*request*/, void* /*arg*/) {
    const int rc = runNyxtask(SCAN_FULL_HW, 1);
    CMD_TRACE("dovSystemFullHWScanCommand rc=%d", rc);
    if (rc == NYX_TASK_FAILED) {
        CMD_ERROR("The full hardware scan has failed.");
        return CMD_FAILED;
    }
    CMD_TRACE("The full hardware scan was successful.");
    return CMD_DONE;
}

}  // namespace wex::agent
