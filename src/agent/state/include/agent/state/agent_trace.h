// Traces and errors of the agent core modules on their component loggers.
#pragma once

#include "common/typed_trace.h"

namespace wex::agent::detail {

using wex::typed::LumLong;
using wex::typed::traceLong;

template <typename... A>
void trace(int component, const char* file, const char* function, int line, const char* format,
           A... args) {
    wex::typed::traceMin(component, file, function, line, format, args...);
}

using wex::typed::error;

}  // namespace wex::agent::detail

// One family per trace component, the agent's only ones: NAME_TRACE writes a
// minimum-level trace on the component's logger, NAME_ERROR an error there and
// on the error trace; both carry the caller's file, function and line.
#define WEX_AGENT_TRACE_ON(component, ...) \
    ::wex::agent::detail::trace(component, __FILE__, __func__, __LINE__, __VA_ARGS__)
#define WEX_AGENT_ERROR_ON(component, ...) \
    ::wex::agent::detail::error(component, __FILE__, __func__, __LINE__, __VA_ARGS__)

#define CORE_TRACE(...) WEX_AGENT_TRACE_ON(TRACE_CORE, __VA_ARGS__)
#define CORE_ERROR(...) WEX_AGENT_ERROR_ON(TRACE_CORE, __VA_ARGS__)
#define SERVICES_TRACE(...) WEX_AGENT_TRACE_ON(TRACE_SERVICES, __VA_ARGS__)
#define SERVICES_ERROR(...) WEX_AGENT_ERROR_ON(TRACE_SERVICES, __VA_ARGS__)
#define CLI_TRACE(...) WEX_AGENT_TRACE_ON(TRACE_AGENT_CLI, __VA_ARGS__)
#define CLI_ERROR(...) WEX_AGENT_ERROR_ON(TRACE_AGENT_CLI, __VA_ARGS__)
#define START_TRACE(...) WEX_AGENT_TRACE_ON(TRACE_START_STOP, __VA_ARGS__)
#define START_ERROR(...) WEX_AGENT_ERROR_ON(TRACE_START_STOP, __VA_ARGS__)
#define SYSTEM_TRACE(...) WEX_AGENT_TRACE_ON(TRACE_SYSTEM, __VA_ARGS__)
#define SYSTEM_ERROR(...) WEX_AGENT_ERROR_ON(TRACE_SYSTEM, __VA_ARGS__)
#define INVENTORY_TRACE(...) WEX_AGENT_TRACE_ON(TRACE_INVENTORY, __VA_ARGS__)
#define INVENTORY_ERROR(...) WEX_AGENT_ERROR_ON(TRACE_INVENTORY, __VA_ARGS__)
#define LICENSE_TRACE(...) WEX_AGENT_TRACE_ON(TRACE_LICENSE, __VA_ARGS__)
#define LICENSE_ERROR(...) WEX_AGENT_ERROR_ON(TRACE_LICENSE, __VA_ARGS__)
#define CATALOG_TRACE(...) WEX_AGENT_TRACE_ON(TRACE_CATALOG, __VA_ARGS__)
#define CATALOG_ERROR(...) WEX_AGENT_ERROR_ON(TRACE_CATALOG, __VA_ARGS__)
