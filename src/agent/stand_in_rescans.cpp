// Placeholders for the synchronous rescans (the front end's option functions
// replace them). Without them a server's request is only logged.
#include "agent/cli_options.h"
#include "agent_trace.h"

namespace wex::agent {

namespace {

// The result of a rescan that cannot run now.
constexpr int kCannotRunNow = 25;

}  // namespace


int execSyncHwScan(char (*)[kCliParamSize], int) {
    detail::trace(TRACE_CORE, __FILE__, __func__, __LINE__,
                  "execSyncHwScan - not available in this build");
    return kCannotRunNow;
}

int execSyncSwScan(char (*)[kCliParamSize], int) {
    detail::trace(TRACE_CORE, __FILE__, __func__, __LINE__,
                  "execSyncSwScan - not available in this build");
    return kCannotRunNow;
}

}  // namespace wex::agent
