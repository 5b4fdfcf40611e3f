// The agent's component trace loggers and its error reporting call.
#pragma once

struct LumObject;

// Index of a component's trace logger in traceLoggers.
enum TraceComponent : int {
    TRACE_3RDPARTY = 0,
    TRACE_NETWORK = 1,
    TRACE_SERVICES = 2,
    TRACE_START_STOP = 3,
    TRACE_CATALOG = 4,
    TRACE_LICENSE = 5,
    TRACE_INVENTORY = 6,
    TRACE_SYSTEM = 7,
    TRACE_CORE = 8,
    TRACE_MESSAGE = 9,
    TRACE_AGENT_CLI = 10,
    TRACE_INSTALL = 11,
};
inline constexpr int kTraceLoggerCount = 12;

// Set by the log set-up; null loggers log nothing.
extern LumObject* traceLoggers[kTraceLoggerCount];
extern LumObject* traceErrorLogger;
extern LumObject* messageLogger;
extern LumObject* consoleLogger;

// Fetches the console, message and error-trace loggers and the twelve
// component loggers ("agentLogger.agentTraceLogger" + suffix) by name; the
// references are kept for the life of the process.
void assignAgentComponentHandlers();
void initComponentTrace(int index, const char* suffix);
const char* traceComponentSuffix(int index);
// Clears the handles once the logging toolkit is closed (they are dead then).
void forgetAgentComponentHandlers();

// Logs on the component logger at DEBUG_MIN and again on the error logger.
// After the format come typed arguments: pairs of a type code (501 bool,
// 502 int, 503 32-bit long, 504 float as double, 505 double, 506 char,
// 507 string) and a value, ended by 0.
int Error(LumObject* logger, const char* file, const char* function, int line, const char* format,
          ...);
