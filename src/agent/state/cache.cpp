// Start and end of the agent's two state caches.
#include "agent/state/cache.h"

#include "agent/state/agent_trace.h"
#include "agent/state/cache_file.h"
#include "agent/state/prop_agent.h"
#include "agent/state/prop_cmds.h"

namespace wex::agent {

int createCache() {
    START_TRACE("createCache()");
    START_TRACE("Initializing agent.properties cache");
    if (initAgentCache() != 0) {
        START_ERROR("ERROR - Creating agent.properties cache");
        return 1;
    }
    if (initCmdsCache() != 0) {
        START_ERROR("ERROR - Creating cmds.properties cache");
        return 1;
    }
    START_TRACE("OK - Cache created");
    return 0;
}

int deleteCache() {
    (void)writeAllToAgentCache();
    (void)writeAllToCmdsCache();
    START_TRACE("Cache wrote down to cache files.");
    (void)closeAgentCache();
    return closeCmdsCache();
}

void setCacheFilesReadOnly(bool readOnly) {
    detail::cacheFilesReadOnly.store(readOnly);
}

}  // namespace wex::agent
