// Placeholder for the front end's scanner-cache reset option; the front
// end's option module replaces this file.
#include "agent/cli_options.h"
#include "agent/scan_util.h"
#include "agent_trace.h"

namespace wex::agent {

int execResetNyxcache() {
    if (resetNyxcache() == 0) return 0;
    detail::error(TRACE_AGENT_CLI, __FILE__, __func__, __LINE__,
                  "execResetNyxcache: Reset NYX cache error");
    return 7;
}

}  // namespace wex::agent
