// Putting single commands on the queue at a delay from now (plug-in, cache
// reset, data upload, inventory scan), and changing run-state masks.
#include "agent/schedule/schedule_cmds.h"

#include <cstdint>

#include "agent/commands/cmdfuncs.h"
#include "agent/commands/command_functions.h"
#include "agent/schedule/queue_ops.h"
#include "agent/schedule/time_source.h"
#include "agent/state/agent_trace.h"
#include "agent/state/prop_cmds.h"
#include "command_queue_internal.h"

namespace wex::agent {

namespace {

constexpr std::int32_t kPlugInPeriod = 180;
constexpr std::int32_t kResetCachePeriod = 600;

// Due moments come from the scheduler's own clock, so that a schedule made
// here and the passes that run it agree.
std::int32_t dueIn(int seconds) {
    return detail::clampTime(agentTimeNow() + seconds);
}

// The pushed command has no last success.
int push(CommandFunction function, std::int32_t start, std::int32_t end, std::int32_t period) {
    const CommandRequest request{function, start, end, period};
    return pushCommand(&request, 0);
}

}  // namespace

int schedulePlugin(int seconds) {
    CORE_TRACE("schedulePlugin with delay: %d", seconds);
    const std::int32_t due = dueIn(seconds);
    const int rc = push(dovAgentGetNodeCommand, due, due, kPlugInPeriod);
    if (rc == 0)
        CORE_TRACE("schedulePlugin -push plugin successfull");
    else
        CORE_TRACE("schedulePlugin -push plugin failure");
    return rc;
}

void scheduleResetCache(int seconds) {
    if (getCommandPeriod(dovAgentResetCacheCommand, nullptr) == 0) {
        CORE_TRACE("ResetCache already enqueued");
        return;
    }
    if (push(dovAgentResetCacheCommand, dueIn(seconds), 0, kResetCachePeriod) != 0)
        CORE_ERROR("Failed to schedule ResetCache command");
}

void scheduleDataUpload(int seconds) {
    // The upload period the server gave, as stored in cmds.properties.
    std::int64_t period = 0;
    if (getCmdsCacheCommandIntValue(kCmdsFirstCommand + CMD_UPLOAD_DATA, CMDS_PARAM_PERIOD,
                                    &period) != 0)
        return;
    if (push(dovAgentUploadDataCommand, dueIn(seconds), 0, detail::clampTime(period)) == 0)
        CORE_TRACE("scheduleDataUpload -push DatUpload successfull");
    else
        CORE_TRACE("scheduleDataUpload -push DatUpload failure");
}

void scheduleInventoryScan(int seconds) {
    CORE_TRACE("scheduleInventoryScan with delay: %d", seconds);
    if (push(dovScanInventoryCommand, dueIn(seconds), 0, seconds) == 0)
        CORE_TRACE("scheduleInventoryScan -push plugin successfull");
    else
        CORE_TRACE("scheduleInventoryScan -push plugin failure");
}

int setCmdStatusMask(CommandFunction function, std::int32_t mask) {
    for (CommandDefinition& row : defCommands)
        if (row.execute == function) row.runStateMask = mask;
    return kCommandCount;
}

}  // namespace wex::agent
