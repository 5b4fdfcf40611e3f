// Recoveries to a known state: the command file rebuilt when the scheduler
// finds its queue unusable, and a cache reset scheduled when the server
// refuses the catalogue or the plug-in.
#include <unistd.h>

#include <cstdint>
#include <string>

#include "agent/commands/cmdfuncs.h"
#include "agent/commands/command_functions.h"
#include "agent/schedule/queue_ops.h"
#include "agent/schedule/scheduler.h"
#include "agent/schedule/time_source.h"
#include "agent/state/agent_trace.h"
#include "agent/state/prop_agent.h"
#include "agent/state/prop_cmds.h"
#include "command_queue_internal.h"
#include "common/base_dir.h"
#include "common/file_utils.h"

namespace wex::agent {

namespace {

// Restores a usable state in two ways. executeResetCmdsCommand deletes and rebuilds the command
// file at once, while executeInvalidCatalogProcessing records the changed agent state and leaves
// the reset itself to a queued command.
constexpr int kResetDelay = 5;
constexpr std::int32_t kResetPeriod = 600;

}  // namespace

// Returns 0 only when a rebuilding step fails. An overlong path or a missing file gives 1 with
// nothing done.
int executeResetCmdsCommand() {
    const std::string path = std::string(cacheDir) + "/" + kCmdsPropertiesFile;
    if (path.size() >= kDovPathSize) return 1;
    if (::access(path.c_str(), F_OK) != 0) return 1;
    (void)dov_fremove(path.c_str());
    // The old file is already removed here, so a failure does not bring it back. initCmdsCache
    // signals failure with 1, dovAgentInitCommands with any nonzero value.
    if (initCmdsCache() == 1) {
        START_ERROR("ERROR - Creating cmds.properties cache");
        return 0;
    }
    if (dovAgentInitCommands() != 0) {
        START_ERROR("ERROR - Init cmds.properties cache");
        return 0;
    }
    return 1;
}

void executeInvalidCatalogProcessing(std::int64_t reason) {
    wex::typed::traceMid(TRACE_SERVICES, __FILE__, __func__, __LINE__,
                         "executeInvalidCatalogProcessing - Reset cache needed because of: %s",
                         std::to_string(reason).c_str());
    // A result of 0 means the command is already queued, so repeated refusals do not pile up
    // resets.
    if (getCommandPeriod(dovAgentResetCacheCommand, nullptr) == 0) {
        SERVICES_TRACE("executeInvalidCatalogProcessing - reset cache already enqueued");
        return;
    }
    // The state is saved before the push: if saving fails, nothing is queued.
    if (setAgentCacheIntValue(AGENT_STATE, 0) != 0 || writeAllToAgentCache() != 0) {
        SERVICES_ERROR("executeInvalidCatalogProcessing - failed to save new timestamp");
        return;
    }
    // With agentTimeNow() at 1000, the due time handed to clampTime is 1005.
    const CommandRequest request{dovAgentResetCacheCommand,
                                 detail::clampTime(agentTimeNow() + kResetDelay), 0, kResetPeriod};
    if (pushCommand(&request, 0) != 0)
        SERVICES_ERROR("executeInvalidCatalogProcessing - failed to shcedule new command");
}

}  // namespace wex::agent
