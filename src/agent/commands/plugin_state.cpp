// The plug-in state of the agent at the server: the re-plug cycle started by
// an unknown-agent answer to any service, its end when a plug-in succeeds,
// and its reset when the commands thread sets the queue up.
#include <atomic>
#include <cstdint>

#include "agent/commands/cmdfuncs.h"
#include "agent/commands/command_functions.h"
#include "agent/commands/plugin.h"
#include "agent/schedule/queue_ops.h"
#include "agent/schedule/time_source.h"
#include "agent/state/agent_trace.h"
#include "agent/state/prop_agent.h"
#include "command_queue_internal.h"

namespace wex::agent {

namespace {

constexpr int kReplugPending = 4;
constexpr int kReplugDelay = 3;
constexpr std::int32_t kReplugPeriod = 180;

// Set from whichever thread made the service call; atomic so that two
// threads never race on it.
std::atomic<int> unknownAgentStatus{0};

}  // namespace

void pluginUnknownAgent() {
    if (unknownAgentStatus.load() == kReplugPending) return;  // already scheduled
    (void)setAgentCacheIntValue(AGENT_STATE, 0);
    (void)writeAllToAgentCache();
    const std::int32_t due = detail::clampTime(agentTimeNow() + kReplugDelay);
    const CommandRequest request{dovAgentGetNodeCommand, due, due, kReplugPeriod};
    if (pushCommand(&request, 0) != 0) {
        // Left as it was, so the next unknown-agent answer tries again.
        CORE_TRACE("pluginUnknownAgent -push plugin failure");
        return;
    }
    CORE_TRACE("pluginUnknownAgent -push plugin successfull");
    unknownAgentStatus.store(kReplugPending);
}

void unknownAgentPlugged(int dequeueResetCache) {
    unknownAgentStatus.store(0);
    (void)setAgentCacheIntValue(AGENT_STATE, 1);
    // A reset scheduled for an unknown or invalid state is no longer needed.
    if (dequeueResetCache != 0) (void)dequeueCommand(dovAgentResetCacheCommand, nullptr);
    (void)writeAllToAgentCache();
}

int dovAgentInitPolling() {
    unknownAgentStatus.store(0);
    return 1;
}

}  // namespace wex::agent
