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
