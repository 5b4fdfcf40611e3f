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

fs::path gLogDir;
fs::path gLogFile;

// The system root's temporary directory, made when missing: tests write
// only below the build tree.
fs::path testTempRoot() {
    const fs::path root = wex::systemPath("/tmp");
    fs::create_directories(root);
    return root;
}

class TraceEnvironment : public ::testing::Environment {
 public:
    void SetUp() override {
        gLogDir = testTempRoot() / ("wexsectrace." + std::to_string(::getpid()));
        fs::create_directories(gLogDir);
        gLogFile = gLogDir / "trace.log";
        const fs::path properties = gLogDir / "wexlog.properties";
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
        if (std::getenv("WEXSEC_KEEP_TRACE") == nullptr) fs::remove_all(gLogDir);
    }
};

}  // namespace

std::size_t logMark() {
    std::error_code error;
    const auto size = fs::file_size(gLogFile, error);
    return error ? 0 : static_cast<std::size_t>(size);
}

std::string logSince(std::size_t mark) {
    std::ifstream in(gLogFile, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return mark < text.size() ? text.substr(mark) : std::string();
}

TempDir::TempDir() {
    std::string pattern = (testTempRoot() / "wexsec.XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code error;
    if (!path_.empty()) fs::remove_all(path_, error);
}

int run(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void writeBytes(const fs::path& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

std::vector<unsigned char> readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace sectest

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new sectest::TraceEnvironment);
    return RUN_ALL_TESTS();
}
