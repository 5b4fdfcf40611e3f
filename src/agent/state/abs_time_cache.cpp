// The clock offset's persistence in agent value 146.
#include "agent/state/abs_time_cache.h"

#include <cstdint>

#include "agent/state/agent_trace.h"
#include "agent/state/prop_agent.h"
#include "common/abs_time.h"
#include "net/scp_protocol.h"

namespace wex::agent {

namespace {

// Stores the offset as agent value 146 and traces it with the caller's texts.
int storeOffset(std::int64_t offset, const char* function, const char* saved, const char* failed) {
    if (setAgentCacheIntValue(AGENT_SERVER_TIME_OFFSET, offset) != 0) {
        detail::error(TRACE_CORE, __FILE__, function, __LINE__, failed);
        return 1;
    }
    char text[kScpInt64TextSize];
    (void)dovInt64ToString(text, offset);
    detail::trace(TRACE_CORE, __FILE__, function, __LINE__, saved, text);
    return 0;
}

}  // namespace

int initDovAbsTime() {
    std::int64_t offset = 0;
    if (getAgentCacheIntValue(AGENT_SERVER_TIME_OFFSET, &offset) != 0) {
        CORE_ERROR(
            "initDovAbsTime - cannot get agent-server time offset from agent.properties cache");
        return 1;
    }
    return startDovAbsTime(offset);
}

int saveTimeOffset() {
    return storeOffset(getAgentServerTimeOffset(), "saveTimeOffset",
                       "saveTimeOffset - time offset correctly saved: %s",
                       "adjustDovAbsTime - error saving time offset");
}

int disposeAbsoluteTime() {
    return storeOffset(refreshAgentServerTimeOffset(), "disposeAbsoluteTime",
                       "disposeAbsoluteTime - time offset correctly saved: %s",
                       "disposeAbsoluteTime - error saving time offset");
}

}  // namespace wex::agent
