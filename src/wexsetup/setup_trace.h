// Traces and errors of the setup program, on the ".INSTALL" component logger.
#pragma once

#include "common/typed_trace.h"

#define SETUP_TRACE(...) \
    ::wex::typed::traceMin(TRACE_INSTALL, __FILE__, __func__, __LINE__, __VA_ARGS__)
#define SETUP_ERROR(...) \
    ::wex::typed::error(TRACE_INSTALL, __FILE__, __func__, __LINE__, __VA_ARGS__)
