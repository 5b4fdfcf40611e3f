// Test main: routes every component trace logger into one file at the most
// detailed level, so tests can assert on the agent's messages.
#include "security_test_support.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "common/trace.h"
#include "lumlog/lum_toolkit.h"
#include "wex/system_root.h"

namespace fs = std::filesystem;

namespace sectest {
namespace {

// Both paths are empty until SetUp has run. logMark and logSince read gLogFile, so they are of use
// only inside tests.
fs::path gLogDir;
fs::path gLogFile;

class TraceEnvironment : public ::testing::Environment {
 public:
    void SetUp() override {
        // The process id keeps test programs that run at the same time from writing into each
        // other's trace.
        gLogDir = wextest::tempRoot() / ("wexsectrace." + std::to_string(::getpid()));
        fs::create_directories(gLogDir);
        gLogFile = gLogDir / "trace.log";
        const fs::path properties = gLogDir / "wexlog.properties";
        // The stream is a temporary, destroyed at the end of this statement. The file is therefore
        // flushed and closed before LumOpenToolkit reads it.
        std::ofstream(properties)
            << "agentLogger.agentTraceLogger.className=lum_pdlogger\n"
               "agentLogger.agentTraceLogger.listenerNames=traceHandler\n"
               "agentLogger.agentTraceLogger.level=DEBUG_MAX\n"
               "agentLogger.agentTraceErrorLogger.className=lum_pdlogger\n"
               "agentLogger.agentTraceErrorLogger.listenerNames=traceHandler\n"
               "agentLogger.agentTraceErrorLogger.level=DEBUG_MIN\n"
               "traceHandler.className=lum_filehandler\n"
               "traceHandler.formatterName=plain\n"
               "traceHandler.fileName="
            << gLogFile.string()
            << "\n"
               "plain.className=lum_basicformatter\n";
        ASSERT_EQ(LumOpenToolkit(properties.c_str()), 1);
        assignAgentComponentHandlers();
    }
    void TearDown() override {
        LumCloseToolkit();
        forgetAgentComponentHandlers();
        // Any value of the variable keeps the directory, even an empty one, since only its
        // presence is tested.
        if (std::getenv("WEXSEC_KEEP_TRACE") == nullptr) fs::remove_all(gLogDir);
    }
};

}  // namespace

// The mark is the file's size in bytes. While the file does not exist the mark is 0, so logSince
// later returns the whole trace.
std::size_t logMark() {
    std::error_code error;
    const auto size = fs::file_size(gLogFile, error);
    return error ? 0 : static_cast<std::size_t>(size);
}

std::string logSince(std::size_t mark) {
    const std::string text = wextest::readFile(gLogFile);
    // The comparison also protects substr, which throws when the start lies beyond the end of the
    // text.
    return mark < text.size() ? text.substr(mark) : std::string();
}

int run(const std::string& command) {
    const int status = std::system(command.c_str());
    // A command ended by a signal has no exit status and gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace sectest

// GoogleTest takes ownership of the environment object and deletes it, so it is created with new
// and must not be deleted here.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new sectest::TraceEnvironment);
    return RUN_ALL_TESTS();
}
