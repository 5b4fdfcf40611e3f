// Error reporting: nothing before the log set-up, and afterwards every error
// twice, on its component's trace logger and on the error trace.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "common/trace.h"
#include "lumlog/lum_event.h"
#include "lumlog/lum_object.h"
#include "lumlog/lum_toolkit.h"
#include "lumlog/zel.h"
#include "scratch_dir.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;

using wextest::readFile;

// The search resumes one character after each hit, so overlapping matches count separately: "aa"
// is found twice in "aaa". The tests pass whole messages, for which this makes no difference.
std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// This needs the loggers unassigned. It passes after the other test in the same process only if
// forgetAgentComponentHandlers() has put the pointers back to null. Error() must then accept a
// null logger and return 0.
TEST(Trace, NullLoggersLogNothing) {
    for (LumObject* logger : traceLoggers) EXPECT_EQ(logger, nullptr);
    EXPECT_EQ(Error(traceLoggers[TRACE_CORE], __FILE__, "NullLoggersLogNothing", __LINE__,
                    "value %d", LUM_PARM_INT, 7, LUM_PARM_END),
              0);
}

// The component loggers are found by name below "agentLogger.agentTraceLogger"
// and inherit its configuration; the error trace gets every error whatever
// the component logger's level.
TEST(Trace, ErrorLogsOnTheComponentAndOnTheErrorTrace) {
    const fs::path dir = wextest::makeScratchDir("wextrace.");
    const fs::path component = dir / "component.log", errors = dir / "errors.log";
    const fs::path properties = dir / "wexlog.properties";
    // The stream is a temporary, destroyed at the end of this statement. The file is therefore
    // flushed and closed before LumOpenToolkit() reads it.
    std::ofstream(properties) << "agentLogger.agentTraceLogger.className=lum_pdlogger\n"
                                 "agentLogger.agentTraceLogger.listenerNames=componentHandler\n"
                                 "agentLogger.agentTraceLogger.level=DEBUG_MIN\n"
                                 "agentLogger.agentTraceLogger.SYSTEM.level=INFO\n"
                                 "agentLogger.agentTraceErrorLogger.className=lum_pdlogger\n"
                                 "agentLogger.agentTraceErrorLogger.listenerNames=errorHandler\n"
                                 "agentLogger.agentTraceErrorLogger.level=DEBUG_MIN\n"
                                 "componentHandler.className=lum_filehandler\n"
                                 "componentHandler.formatterName=plain\n"
                                 "componentHandler.fileName="
                              << component.string()
                              << "\n"
                                 "errorHandler.className=lum_filehandler\n"
                                 "errorHandler.formatterName=plain\n"
                                 "errorHandler.fileName="
                              << errors.string()
                              << "\n"
                                 "plain.className=lum_basicformatter\n";
    ASSERT_EQ(LumOpenToolkit(properties.c_str()), 1);
    assignAgentComponentHandlers();
    for (int i = 0; i < kTraceLoggerCount; ++i) {
        ASSERT_NE(traceLoggers[i], nullptr) << i;
        // The name belongs to the caller and goes back through ZelMemoryFree(); the comparison
        // works on a std::string copy made before that.
        char* name = LumGetObjectName(traceLoggers[i]);
        ASSERT_NE(name, nullptr);
        // The common prefix has no trailing dot, so a component's suffix has to bring its own.
        EXPECT_EQ(std::string(name),
                  std::string("agentLogger.agentTraceLogger") + traceComponentSuffix(i));
        ZelMemoryFree(name);
    }
    ASSERT_NE(traceErrorLogger, nullptr);

    // Arguments come as pairs of a type tag and a value, closed by LUM_PARM_END. This call yields
    // "core failed: disk (28)".
    Error(traceLoggers[TRACE_CORE], "core.cpp", "doCore", 11, "core failed: %s (%d)",
          LUM_PARM_STRING, "disk", LUM_PARM_INT, 28, LUM_PARM_END);
    // SYSTEM sets its own level, INFO, in the properties, while CORE has no entry and takes
    // DEBUG_MIN from its parent. The same kind of call is therefore dropped by one component
    // logger and kept by the other.
    Error(traceLoggers[TRACE_SYSTEM], "system.cpp", "doSystem", 12, "system failed", LUM_PARM_END);
    // The toolkit is closed before the files are read, so the handlers are finished with them.
    LumCloseToolkit();
    forgetAgentComponentHandlers();

    const std::string componentText = readFile(component), errorText = readFile(errors);
    EXPECT_EQ(count(componentText, "core failed: disk (28)"), 1u) << componentText;
    EXPECT_EQ(count(componentText, "system failed"), 0u) << componentText;  // below INFO
    // Exactly one hit is required, so an error reaching the same file by two routes fails as well.
    EXPECT_EQ(count(errorText, "core failed: disk (28)"), 1u) << errorText;
    EXPECT_EQ(count(errorText, "system failed"), 1u) << errorText;
    fs::remove_all(dir);
}

}  // namespace
