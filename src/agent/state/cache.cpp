// Start and end of the agent's two state caches.
#include "agent/state/cache.h"

#include "agent/state/prop_agent.h"
#include "agent/state/cache_file.h"
#include "agent/state/prop_cmds.h"
#include "agent/state/agent_trace.h"

namespace wex::agent {

#define CACHE_TRACE(...) detail::trace(TRACE_START_STOP, __FILE__, __func__, __LINE__, __VA_ARGS__)
#define CACHE_ERROR(...) detail::error(TRACE_START_STOP, __FILE__, __func__, __LINE__, __VA_ARGS__)

int createCache() {
    CACHE_TRACE("createCache()");
    CACHE_TRACE("Initializing agent.properties cache");
    if (initAgentCache() != 0) {
        CACHE_ERROR("ERROR - Creating agent.properties cache");
        return 1;
    }
    if (initCmdsCache() != 0) {
        CACHE_ERROR("ERROR - Creating cmds.properties cache");
        return 1;
    }
    CACHE_TRACE("OK - Cache created");
    return 0;
}

int deleteCache() {
    (void)writeAllToAgentCache();
    (void)writeAllToCmdsCache();
    CACHE_TRACE("Cache wrote down to cache files.");
    (void)closeAgentCache();
    return closeCmdsCache();
}

void setCacheFilesReadOnly(bool readOnly) {
    detail::cacheFilesReadOnly.store(readOnly);
}

}  // namespace wex::agent
