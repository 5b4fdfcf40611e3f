// Installation helpers: "/.." resolution, the configuration lookup, copies,
// URL decoding, the agent program's start and stop, environment lists.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/child_process.h"
#include "common/install_helpers.h"
#include "scratch_dir.h"
#include "test_files.h"
#include "wex/system_root.h"

namespace {

namespace fs = std::filesystem;

using wextest::readFile;

using wextest::writeFile;

class InstallHelpersTest : public ::testing::Test {
 protected:
    void SetUp() override {
        // A blank and a semicolon in the directory: the program path must
        // reach the system as one word, never through a shell.
        dir_ = wextest::makeScratchDir("install helpers;x_").string();
        ASSERT_EQ(dov_system_init(), 0);
    }
    void TearDown() override {
        dov_system_shutdown();
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
        fs::remove(ini(), ignored);
    }
    static fs::path ini() { return fs::path(wex::systemPath("/etc")) / "wexagent.ini"; }
    static void writeIni(const std::string& text) {
        fs::create_directories(ini().parent_path());
        writeFile(ini(), text);
    }
    // A stand-in agent program that records its arguments and exits with
    // the given code.
    void standIn(int exitCode) {
        const fs::path program = dir_ / "wexagent";
        writeFile(program, "#!/bin/sh\necho \"$@\" > \"$(dirname \"$0\")/args\"\nexit " +
                               std::to_string(exitCode) + "\n");
        fs::permissions(program, fs::perms::owner_all);
    }
    std::string dirArg() const { return dir_.string() + "/"; }

    fs::path dir_;
};

TEST_F(InstallHelpersTest, ResolvePath) {
    struct Case {
        std::string in;
        int rc;
        std::string out;
    };
    const std::string deep = "/" + std::string(200, 'd') + "/x/../y";
    const std::vector<Case> cases = {
        {"/a/b/../c", 0, "/a/c"},    {"/a/b/c/../../d", 0, "/a/d"},
        {"/a/b/..", 0, "/a/"},       {"/a/..b", 0, "/a/..b"},  // a name, not a parent step
        {"/a/..b/../c", 0, "/a/c"},  {"/a/b..", 0, "/a/b.."},
        {"/opt/wex", 0, "/opt/wex"}, {"/..", 1, "/.."},
        {"/a/../..", 1, "/a/../.."}, {"a/..", 1, "a/.."},
        {"./a", 1, "./a"},           {deep, 0, "/" + std::string(200, 'd') + "/y"},
    };
    for (const auto& c : cases) {
        std::string path = c.in;
        EXPECT_EQ(resolvePath(path.data()), c.rc) << c.in;
        EXPECT_EQ(std::string(path.c_str()), c.out) << c.in;
    }
    std::string tooLong = "/" + std::string(kInstallPathSize, 'l') + "/..";
    const std::string before = tooLong;
    EXPECT_EQ(resolvePath(tooLong.data()), 1);
    EXPECT_EQ(tooLong, before);
}

TEST_F(InstallHelpersTest, AgentValueFromIni) {
    char buffer[64] = "stale";
    EXPECT_EQ(getAgentValueFromIni(buffer, sizeof buffer, "agent_base_dir"), 2);
    EXPECT_STREQ(buffer, "");

    // Only the whole key matches, not a key that is a prefix of it; the
    // property grammar drops the trailing comment.
    writeIni("agent_base = /wrong\nagent_base_dir = /opt/wex/bin/.. # installed here\n");
    EXPECT_EQ(getAgentValueFromIni(buffer, sizeof buffer, "agent_base_dir"), 0);
    EXPECT_STREQ(buffer, "/opt/wex/bin/..");
    EXPECT_EQ(readAgentBaseDir(buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "/opt/wex/");
    char small[5];
    EXPECT_EQ(readAgentBaseDir(small, sizeof small), 0);
    EXPECT_STREQ(small, "/opt");
    EXPECT_EQ(getAgentValueFromIni(buffer, sizeof buffer, "agent_base_di"), 1);
    EXPECT_EQ(getAgentValueFromIni(nullptr, 0, "agent_base_dir"), 1);

    // A path that climbs above the root is handed back as it stands.
    writeIni("agent_base_dir = /opt/../..\n");
    EXPECT_EQ(readAgentBaseDir(buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "/opt/../..");

    writeIni("agent_base_dir = \"/opt/wex\n");
    EXPECT_EQ(getAgentValueFromIni(buffer, sizeof buffer, "agent_base_dir"), 1);
    EXPECT_EQ(readAgentBaseDir(buffer, sizeof buffer), 1);

    char cfg[kInstallPathSize];
    EXPECT_EQ(retrieveCfgDir(cfg), 1);
    EXPECT_EQ(std::string(cfg), wex::systemPath("/etc/"));
    EXPECT_EQ(checkPath(cfg), 1);
    EXPECT_EQ(checkPath((dir_ / "none").c_str()), 0);
}

TEST_F(InstallHelpersTest, StartAndStopMapExitCodes) {
    EXPECT_EQ(startService(dirArg().c_str()), 1);  // no program
    EXPECT_EQ(stopService(dirArg().c_str()), 1);
    struct Case {
        int exitCode;
        int start;
        int stop;
    };
    const Case cases[] = {{0, 0, 2}, {12, 0, 2}, {58, 3, 2}, {60, 60, 2},
                          {1, 2, 2}, {5, 2, 0},  {6, 2, 0}};
    for (const auto& c : cases) {
        standIn(c.exitCode);
        EXPECT_EQ(startService(dirArg().c_str()), c.start) << c.exitCode;
        EXPECT_EQ(readFile(dir_ / "args"), "-g\n");
        EXPECT_EQ(stopService(dirArg().c_str()), c.stop) << c.exitCode;
        EXPECT_EQ(readFile(dir_ / "args"), "-e\n");
    }
    // A program that cannot be run counts as a failure.
    fs::permissions(dir_ / "wexagent", fs::perms::owner_read);
    EXPECT_EQ(startService(dirArg().c_str()), 2);
}

TEST_F(InstallHelpersTest, DecodeContent) {
    struct Case {
        const char* in;
        int rc;
        const char* out;  // the rewritten text when rc is not -1
    };
    const Case cases[] = {
        {"a+b", 1, "a b"},
        {"%41%42c", 1, "ABc"},
        {"100%25", 1, "100%"},
        {"plain", 0, "plain"},
        {"", 0, ""},
        {"%4a", -1, nullptr},
        {"%4", -1, nullptr},
        {"end%", -1, nullptr},
        {"a\tb", -1, nullptr},
        {"\xC3\xA9", -1, nullptr},
        {"del\x7F", -1, nullptr},
        {"a%00b", -1, nullptr},  // a NUL would cut the text short
    };
    for (const auto& c : cases) {
        std::string text = c.in;
        EXPECT_EQ(decodeContent(text.data()), c.rc) << c.in;
        if (c.out != nullptr) {
            EXPECT_STREQ(text.c_str(), c.out) << c.in;
        }
    }
}

TEST_F(InstallHelpersTest, CopyFileReplacesTargetWithSourceMode) {
    const fs::path source = dir_ / "src", target = dir_ / "dst";
    writeFile(source, "new content");
    fs::permissions(source, fs::perms::owner_read | fs::perms::owner_exec);
    writeFile(target, "old and longer content");
    EXPECT_EQ(copyFile(source.c_str(), target.c_str()), 0);
    EXPECT_EQ(readFile(target), "new content");
    EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_exec);
    fs::remove(target);
    EXPECT_EQ(copyFile(source.c_str(), target.c_str()), 0);  // no target yet
    EXPECT_EQ(copyFile((dir_ / "missing").c_str(), (dir_ / "t2").c_str()), -1);

    // The copy step itself: more than one chunk, an existing longer target
    // truncated, and 1/0 as its result.
    const std::string big(5000, 'b');
    fs::permissions(source, fs::perms::owner_read | fs::perms::owner_write);
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
    writeFile(source, big);
    writeFile(target, std::string(6000, 'o'));
    EXPECT_EQ(copy(source.c_str(), target.c_str()), 1);
    EXPECT_EQ(readFile(target), big);
    EXPECT_EQ(copy((dir_ / "missing").c_str(), target.c_str()), 0);
    EXPECT_EQ(copy(source.c_str(), (dir_ / "no/such/dir").c_str()), 0);
    EXPECT_EQ(copy(source.c_str(), "/dev/full"), 0);
    // A target that is the source itself (here through a link) keeps it whole.
    const fs::path alias = dir_ / "alias";
    fs::create_symlink(source, alias);
    EXPECT_EQ(copy(source.c_str(), alias.c_str()), 1);
    EXPECT_EQ(readFile(source), big);
}

TEST_F(InstallHelpersTest, EnvVarPrepend) {
    const char* name = "WEX_INSTALL_TEST_PATH";
    struct Case {
        const char* before;  // null: unset
        const char* value;
        const char* after;
    };
    const Case cases[] = {
        {nullptr, "/a", "/a"},         {"", "/a", "/a"},
        {"/b", "/a", "/a:/b"},         {"/a:/b", "/b", "/a:/b"},
        {"/ab:/c", "/a", "/a:/ab:/c"},
    };
    for (const auto& c : cases) {
        if (c.before == nullptr)
            ::unsetenv(name);
        else
            ::setenv(name, c.before, 1);
        EXPECT_EQ(env_var_prepend(name, c.value), 0);
        EXPECT_STREQ(std::getenv(name), c.after);
    }
    ::unsetenv(name);
    char list[] = "a:b::c";
    EXPECT_EQ(s1_contains_s2(list, "c", ":"), 1);
    EXPECT_EQ(checkVMType(), 4);
    EXPECT_EQ(checkVMPrereq(), 5);
}

}  // namespace
