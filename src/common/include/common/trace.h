// The agent's component trace loggers, its error reporting call, and the log
// set-up that binds them to the logging library from wexlog.properties.
#pragma once

#include <cstddef>

struct LumObject;
struct LumEvent;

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

// ---- Log set-up ----------------------------------------------------------------

// Which handlers the loggers are wired to.
enum LogProcessKind : int {
    LOG_KIND_CLI = 0,      // command-line front end
    LOG_KIND_DAEMON = 1,   // the daemon and its service child
    LOG_KIND_INSTALL = 2,  // the configuration program
};

inline constexpr std::size_t kLogPathSize = 1024;
// The FFDC file list holds at most kFilesToCopySize - 1 characters.
inline constexpr std::size_t kFilesToCopySize = 143360;
inline constexpr int kDefaultLogFileBytes = 1048576;
inline constexpr int kMinLogFileBytes = 65536;
inline constexpr int kMaxLogFileBytes = 16777216;
inline constexpr int kDefaultLogFiles = 6;
inline constexpr int kMaxLogFiles = 10;

// Registers the agent's formatter classes, opens the logging toolkit with the
// properties file (null: the built-in default configuration), fetches the
// loggers and wires them to the handlers of the process kind. 0, or -1 when
// the toolkit cannot be opened or the default configuration cannot be made.
[[nodiscard]] int loggerConfiguration(const char* propertiesPath, int kind);
// Points the kind's file handlers at the common directory's sub-directories
// (names default to "trace", "error", "msg").
void setMorvelCommonDir(const char* dir, const char* traceName, const char* errorName,
                        const char* messageName, int kind);
const char* getMorvelCommonDirForFfdc();
// Apply the configuration's trace and message-log settings; a value outside
// its range falls back to the default.
void confTraceLevel(const char* level);
void confTraceSize(const char* size);
void confTraceNumber(const char* count, int errorFileCount);
void confMsgLogSize(const char* size);
void confMsgLogNumber(const char* count);
// Builds the FFDC file list (each entry a blank and a quoted path). 0; 1 when
// the file-copy handler or the trace logger cannot be had.
[[nodiscard]] int setFFDCProperties(const char* uploadDirectory, const char* scannerDirectory,
                                    const char* extra);
const char* getFilesToCopy();
// Closes the toolkit; the logger handles are cleared with it.
void shutDownLogger();

// Offered for other programs of the family; the agent itself does not call them.
[[nodiscard]] int loggerCustomConfiguration(const char* propertiesPath);
LumObject* logCustomComponent(const char* name);
int loggerReload(const char* level, const char* size, const char* messageSize);

// Steps of the set-up (0 ok, 1 failure for the default-configuration ones).
void setAgentLoggerListeners(int kind);
[[nodiscard]] int setDefaultFormatterProps();
[[nodiscard]] int setDefaultHandlersProps();
[[nodiscard]] int setDefaultLoggersProps();

// Format operations of the classes "wexMinimalisticFormatter" and
// "wexFormatter": a new text (freed with ZelMemoryFree), or null.
char* WexMinimalisticFormat(LumObject* formatter, LumEvent* event);
char* WexFormat(LumObject* formatter, LumEvent* event);
