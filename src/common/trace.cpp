// The agent's component trace loggers and error reporting over the logging
// library. The loggers stay null until the log set-up fetches them, and a
// null logger logs nothing.
#include "common/trace.h"

#include <array>
#include <cstdarg>
#include <string>

#include "lumlog/lum_event.h"
#include "lumlog/lum_object.h"

LumObject* traceLoggers[kTraceLoggerCount] = {};
LumObject* traceErrorLogger = nullptr;
LumObject* messageLogger = nullptr;
LumObject* consoleLogger = nullptr;

namespace {

constexpr char kLoggerClass[] = "lum_pdlogger";
constexpr char kTraceLoggerName[] = "agentLogger.agentTraceLogger";
constexpr std::size_t kObjectNameSize = 1024;

// Object-name suffixes of the component loggers, in index order.
constexpr std::array<const char*, kTraceLoggerCount> kComponentSuffixes = {
    ".3RDPARTY",  ".NETWORK", ".SERVICES", ".START_STOP", ".CATALOG",   ".LICENSE",
    ".INVENTORY", ".SYSTEM",  ".CORE",     ".MESSAGE",    ".AGENT_CLI", ".INSTALL",
};

}  // namespace

const char* traceComponentSuffix(int index) {
    return index >= 0 && index < kTraceLoggerCount ? kComponentSuffixes[index] : nullptr;
}

void initComponentTrace(int index, const char* suffix) {
    if (index < 0 || index >= kTraceLoggerCount || suffix == nullptr) return;
    std::string name = std::string(kTraceLoggerName) + suffix;
    if (name.size() >= kObjectNameSize) name.resize(kObjectNameSize - 1);
    traceLoggers[index] = LumGetObject(name.c_str(), kLoggerClass);
}

void assignAgentComponentHandlers() {
    consoleLogger = LumGetObject("agentLogger.agentConsoleLogger", kLoggerClass);
    messageLogger = LumGetObject("agentLogger.agentMessageLogger", kLoggerClass);
    traceErrorLogger = LumGetObject("agentLogger.agentTraceErrorLogger", kLoggerClass);
    for (int i = 0; i < kTraceLoggerCount; ++i) initComponentTrace(i, kComponentSuffixes[i]);
}

void forgetAgentComponentHandlers() {
    consoleLogger = nullptr;
    messageLogger = nullptr;
    traceErrorLogger = nullptr;
    for (LumObject*& logger : traceLoggers) logger = nullptr;
}

int Error(LumObject* logger, const char* file, const char* function, int line, const char* format,
          ...) {
    va_list arguments;
    va_start(arguments, format);
    // The typed list is read twice: once for the component, once for the error trace.
    va_list again;
    va_copy(again, arguments);
    (void)LumLogDebugMinVA(logger, file, function, line, format, arguments);
    const int result = LumLogDebugMinVA(traceErrorLogger, file, function, line, format, again);
    va_end(again);
    va_end(arguments);
    return result;
}
