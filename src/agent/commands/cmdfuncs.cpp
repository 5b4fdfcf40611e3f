// Scheduled hardware scans: the periodic scan (command 5), staged only when
// the hardware changed, and the full scan (command 6), always staged.
#include "agent/commands/command_functions.h"
#include "agent/scan/scan_util.h"
#include "agent/scan/system_scan.h"
#include "agent/state/agent_trace.h"

namespace wex::agent {

int dovSystemConfigurationUpdateCommand(CommandRequest* /*request*/, void* /*arg*/) {
    // Unchanged hardware (4) and a missing prerequisite (13) count as done.
    if (runNyxtask(SCAN_HW, 0) == NYX_TASK_FAILED) {
        INVENTORY_ERROR("The hardware scan has failed.");
        return CMD_FAILED;
    }
    INVENTORY_TRACE("The hardware scan was successful.");
    return CMD_DONE;
}

int dovSystemFullHWScanCommand(CommandRequest* /*request*/, void* /*arg*/) {
    const int rc = runNyxtask(SCAN_FULL_HW, 1);
    INVENTORY_TRACE("dovSystemFullHWScanCommand rc=%d", rc);
    if (rc == NYX_TASK_FAILED) {
        INVENTORY_ERROR("The full hardware scan has failed.");
        return CMD_FAILED;
    }
    INVENTORY_TRACE("The full hardware scan was successful.");
    return CMD_DONE;
}

}  // namespace wex::agent
