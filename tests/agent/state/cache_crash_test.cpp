// A crash between writing a cache file and renaming it over the old one: the
// old file stays whole and loads; the next write replaces it. The test binary
// is linked with rename wrapped, so a child process can die at that instant.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "agent/state/prop_agent.h"
#include "agent/state/prop_cmds.h"
#include "agent_test_support.h"

namespace {

constexpr int kCrashStatus = 77;
// Armed in the child only: the next rename ends the process.
std::atomic<bool> crashAtRename{false};

}  // namespace

extern "C" int __real_rename(const char* from, const char* to);
extern "C" int __wrap_rename(const char* from, const char* to) {
    if (crashAtRename.load()) ::_exit(kCrashStatus);
    return __real_rename(from, to);
}

namespace {

using namespace wex::agent;
using agenttest::readFile;

// Runs body in a child that dies at its first rename; the child's exit status.
template <typename Body>
int crashAtFirstRename(Body body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        crashAtRename = true;
        body();
        ::_exit(0);  // no rename came
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Names in the cache directory other than the cache files (the temporary
// files a crash leaves behind).
std::size_t leftovers(const agenttest::fs::path& dir) {
    std::size_t n = 0;
    for (const auto& entry : agenttest::fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name != "agent.properties" && name != "cmds.properties") ++n;
    }
    return n;
}

class CacheCrashTest : public agenttest::CacheDirTest {};

TEST_F(CacheCrashTest, AgentValuesSurviveACrashBeforeTheRename) {
    ASSERT_EQ(initAgentCache(), 0);
    ASSERT_EQ(setAgentCacheIntValue(AGENT_PID, 1111), 0);
    ASSERT_EQ(writeAllToAgentCache(), 0);
    const std::string before = readFile(agentFile());

    EXPECT_EQ(crashAtFirstRename([] {
                  (void)setAgentCacheIntValue(AGENT_PID, 2222);
                  (void)writeAllToAgentCache();
              }),
              kCrashStatus);
    EXPECT_EQ(readFile(agentFile()), before) << "the old file is untouched";
    EXPECT_EQ(leftovers(cache_), 1u) << "the crash left its temporary file";

    (void)closeAgentCache();
    ASSERT_EQ(initAgentCache(), 0);
    std::int64_t pid = 0;
    ASSERT_EQ(getAgentCacheIntValue(AGENT_PID, &pid), 0);
    EXPECT_EQ(pid, 1111);
    ASSERT_EQ(setAgentCacheIntValue(AGENT_PID, 3333), 0);
    ASSERT_EQ(writeAllToAgentCache(), 0);
    EXPECT_NE(readFile(agentFile()).find("\nagentPid=3333\n"), std::string::npos);
}

TEST_F(CacheCrashTest, CommandValuesSurviveACrashBeforeTheRename) {
    ASSERT_EQ(initCmdsCache(), 0);
    ASSERT_EQ(setCmdsCacheCommandIntValue(214, CMDS_PARAM_PERIOD, 600), 0);
    ASSERT_EQ(writeAllToCmdsCache(), 0);
    const std::string before = readFile(cmdsFile());

    EXPECT_EQ(crashAtFirstRename([] {
                  (void)setCmdsCacheCommandIntValue(214, CMDS_PARAM_PERIOD, 1200);
                  (void)writeAllToCmdsCache();
              }),
              kCrashStatus);
    EXPECT_EQ(readFile(cmdsFile()), before);

    (void)closeCmdsCache();
    ASSERT_EQ(initCmdsCache(), 0);
    std::int64_t period = 0;
    ASSERT_EQ(getCmdsCacheCommandIntValue(214, CMDS_PARAM_PERIOD, &period), 0);
    EXPECT_EQ(period, 600);
}

}  // namespace
