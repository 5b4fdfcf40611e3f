// The agent's error reporting. The loggers stay null until the log set-up
// fetches them, and a null logger logs nothing.
#include "common/trace.h"

LumObject* traceLoggers[kTraceLoggerCount] = {};
LumObject* traceErrorLogger = nullptr;
LumObject* messageLogger = nullptr;
LumObject* consoleLogger = nullptr;

int Error(LumObject* /*logger*/, const char* /*file*/, const char* /*function*/, int /*line*/,
          const char* /*format*/, ...) {
    return 0;
}
