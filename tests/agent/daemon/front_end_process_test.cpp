// The front end's options as real processes, with and without a running
// daemon: argument counts, messages and exit codes as one table; -set edited
// in place; -i and -r in the system root; -clone and -resetcache on a
// prepared tree; -swscan words passed through unchanged.
#include <sys/stat.h>

#include "daemon_process_support.h"

namespace daemontest {
namespace {

class FrontEndProcessTest : public DaemonFixture {
 protected:
    void SetUp() override {
        DaemonFixture::SetUp();
        // The program as installed: the options that run it again look for it there.
        fs::create_symlink(WEXAGENT_PATH, base_ / "wexagent");
    }

    // Each option's argument counts, message and exit code; daemon tells
    // whether a daemon runs.
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char* message;  // a text the output holds
    };
    void runTable(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            std::string shown;
            for (const std::string& a : c.args) shown += "[" + a + "]";
            SCOPED_TRACE(shown);
            const RunResult run = agent(c.args);
            EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
            EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
        }
    }

    static constexpr const char* kUsage = "-g : Start agent service";
    static constexpr const char* kDone = "HALVO010I";
    static constexpr const char* kFailed = "HALVO011E";
    static constexpr const char* kNotAvailable = "HALVO012W";
};

// The value of key in a configuration text, without the blanks an edit in
// place may leave around it; "<none>" when the key is missing.
std::string valueIn(const std::string& text, const std::string& key) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        auto trim = [](std::string s) {
            const auto b = s.find_first_not_of(' ');
            const auto e = s.find_last_not_of(' ');
            return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
        };
        if (trim(line.substr(0, eq)) == key) return trim(line.substr(eq + 1));
    }
    return "<none>";
}

// Wrong counts give the usage and 25 whether a daemon runs or not.
std::vector<std::string> tooMany(const char* option, int words) {
    std::vector<std::string> args{option};
    for (int i = 0; i < words; ++i) args.push_back("w" + std::to_string(i));
    return args;
}

TEST_F(FrontEndProcessTest, OptionsWithoutADaemon) {
    const std::vector<Case> cases = {
        // Counts: each option with one word too many or too few.
        {{"-set", "trace_level"}, 25, kUsage},
        {tooMany("-set", 3), 25, kUsage},
        {{"-impcert", "file"}, 25, kUsage},
        {{"-innerimpcert"}, 25, kUsage},
        {{"-param"}, 25, kUsage},
        {{"-param", "a", "b"}, 25, kUsage},
        {{"-swscan"}, 25, kUsage},
        {tooMany("-swscan", 9), 25, kUsage},
        {{"-scanfs"}, 25, kUsage},
        {{"-read_parameters", "file"}, 25, kUsage},
        {tooMany("-read_parameters", 9), 25, kUsage},
        {{"-selfupdate", "a", "b"}, 25, kUsage},
        {{"-v", "extra"}, 25, kUsage},
        {{"-e", "extra"}, 25, kUsage},
        {{"-nosuch"}, 25, kUsage},
        {{"-p", std::string(600, 'x')}, 25, kUsage},
        // Front-end options.
        {{"-v"}, 0, "version 7.5.0.119 - Build 20140414-2200"},
        // Daemon options without a daemon: message 16 and 6.
        {{"-p"}, 6, kNotAvailable},
        {{""}, 6, kNotAvailable},
        {{"-s"}, 6, kNotAvailable},
        {{"-reload"}, 6, kNotAvailable},
        {{"-sslreload"}, 6, kNotAvailable},
        {{"-sw"}, 6, kNotAvailable},
        {{"-hw"}, 6, kNotAvailable},
        {{"-fullhw"}, 6, kNotAvailable},
        {{"-param", "/"}, 6, kNotAvailable},
        {{"-read_parameters", "f", "d"}, 6, kNotAvailable},
        {{"-dump_cmds"}, 6, kNotAvailable},
        {{"-set", "trace_level", "MAX"}, 6, kNotAvailable},
        {{"-swscan", "a"}, 6, kNotAvailable},
        {{"-scanfs", "a"}, 6, kNotAvailable},
        {{"-selfupdate"}, 6, kNotAvailable},
        {{"-selfupdate", "word"}, 6, kNotAvailable},
        {{"-e"}, 6, "HALVO007W - wexagent is not running and cannot be stopped."},
        // Prepared in this process when no daemon runs.
        {{"-prepare_upload"}, 0, kDone},
        // The import checks its file first.
        {{"-innerimpcert", (root_ / "none.kdb").string(), "pw"}, 34, "HALVO038E"},
        {{"-impcert", (root_ / "none.kdb").string(), "pw"}, 34, "HALVO038E"},
        // The stored schedule is listed after the failed dump's message.
        {{"-cmds"}, 0, kNotAvailable},
    };
    runTable(cases);
    EXPECT_EQ(daemonPid(), 0);
}

TEST_F(FrontEndProcessTest, OptionsServedByTheDaemon) {
    fs::create_directories(root_ / "params");
    const pid_t pid = startDaemon();
    ASSERT_GT(pid, 0);
    const std::vector<Case> cases = {
        {{"-set", "trace_level"}, 25, kUsage},
        {{"-nosuch"}, 25, kUsage},
        {{"-v"}, 0, "version 7.5.0.119"},
        {{"-reload"}, 0, kDone},
        {{"-dump_cmds"}, 0, kDone},
        // Scheduled: message 25, and 0 as the exit code.
        {{"-s"}, 0, "HALVO021I"},
        {{""}, 0, "HALVO021I"},
        {{"-sslreload"}, 59, "HALVO061W"},
        {{"-param", (root_ / "none").string()}, 1, kFailed},
        {{"-set", "agentid", "5"}, 53, "HALVO055E"},
        {{"-set", "userdata9", "x"}, 52, "HALVO054E"},
        {{"-set", "trace_size", "12"}, 54, "HALVO056E"},
        {{"-set", "afs", "sometimes"}, 54, "HALVO056E"},
        // User data: changed, and a plug-in scheduled to tell the server.
        {{"-set", "userdata1", "rack 7"}, 0, kDone},
        {{"-i"}, 12, "HALVO006W - wexagent is already running."},
        {{"-cmds"}, 0, "Plug In"},
    };
    runTable(cases);
    EXPECT_EQ(daemonPid(), pid) << "no option stopped the daemon";
    stopDaemon(pid);
}

TEST_F(FrontEndProcessTest, SetEditsTheConfigurationInPlace) {
    const pid_t pid = startDaemon();
    ASSERT_GT(pid, 0);
    const std::string before = readFile(etc_ / "wexagent.ini");
    const std::string withComment = "# kept by the edit\n" + before;
    writeFile(etc_ / "wexagent.ini", withComment);
    struct stat st {};
    ASSERT_EQ(::stat((etc_ / "wexagent.ini").c_str(), &st), 0);
    const RunResult afs = agent({"-set", "afs", "local"});
    EXPECT_EQ(afs.exitCode, 0) << afs.output;
    const RunResult level = agent({"-set", "trace_level", "MID"});
    EXPECT_EQ(level.exitCode, 0) << level.output;
    const std::string after = readFile(etc_ / "wexagent.ini");
    EXPECT_EQ(after.rfind("# kept by the edit\n", 0), 0u) << after;
    EXPECT_EQ(valueIn(after, "assume_auto_fs"), "local") << after;
    EXPECT_EQ(valueIn(after, "trace_level"), "MID") << after;
    EXPECT_EQ(valueIn(after, "server"), "127.0.0.1") << "other lines stay as they were";
    // A refused value changes nothing.
    const RunResult refused = agent({"-set", "use_proxy", "maybe"});
    EXPECT_EQ(refused.exitCode, 54) << refused.output;
    EXPECT_EQ(readFile(etc_ / "wexagent.ini"), after);
    stopDaemon(pid);
}

// A value the next start would refuse, or one the conversion to UTF-8 would
// alter, is refused with 54 and nothing is written: the daemon can still be
// stopped through the front end, and started again.
TEST_F(FrontEndProcessTest, SetRefusesWhatTheNextStartWouldRefuse) {
    const pid_t pid = startDaemon();
    ASSERT_GT(pid, 0);
    const std::string before = readFile(etc_ / "wexagent.ini");
    const std::vector<Case> refused = {
        {{"-set", "server", ""}, 54, "HALVO056E"},
        {{"-set", "server", "   "}, 54, "HALVO056E"},
        {{"-set", "scan_group", ""}, 54, "HALVO056E"},
        {{"-set", "scan_group", " \t "}, 54, "HALVO056E"},
        // Bytes the host's code set cannot hold would come out dropped or as '?'.
        {{"-set", "scan_group", "rack\xe9"}, 54, "HALVO056E"},
        {{"-set", "userdata2", "a\xff\xfe b"}, 54, "HALVO056E"},
    };
    runTable(refused);
    EXPECT_EQ(readFile(etc_ / "wexagent.ini"), before);
    // Optional values may be emptied.
    runTable({{{"-set", "userdata3", ""}, 0, kDone}, {{"-set", "scan_group", "Lab ?"}, 0, kDone}});
    EXPECT_EQ(valueIn(readFile(etc_ / "wexagent.ini"), "scan_group"), "Lab ?");
    stopDaemon(pid);
    const pid_t again = startDaemon();
    ASSERT_GT(again, 0);
    stopDaemon(again);
}

TEST_F(FrontEndProcessTest, ScannerWordsReachTheToolUnchanged) {
    // A stand-in probesw that records its words one a line.
    const fs::path record = root_ / "words.txt";
    fs::remove(nyx_ / "bin" / "probesw");
    writeFile(
        nyx_ / "bin" / "probesw",
        "#!/bin/sh\nfor w in \"$@\"; do printf '%s\\n' \"$w\"; done > '" + record.string() + "'\n");
    fs::permissions(nyx_ / "bin" / "probesw", fs::perms(0755));
    const pid_t pid = startDaemon();
    ASSERT_GT(pid, 0);
    const RunResult run = agent({"-swscan", "two words", "'quoted'", "$HOME"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(readFile(record), "two words\n'quoted'\n$HOME\n");
    stopDaemon(pid);
}

TEST_F(FrontEndProcessTest, BootLinksMadeAndRemovedInTheSystemRoot) {
    const fs::path etc = wex::systemPath("/etc");
    const char* links[] = {"rc0.d/K01wex", "rc1.d/K01wex", "rc2.d/S01wex", "rc3.d/S01wex",
                           "rc4.d/S01wex", "rc5.d/S01wex", "rc6.d/K01wex"};
    for (int level = 0; level <= 6; ++level)
        fs::create_directories(etc / ("rc" + std::to_string(level) + ".d"));
    auto removeAll = [&] {
        for (const char* link : links) fs::remove(etc / link);
    };
    removeAll();
    // The script the installation wrote: the links lead to it.
    fs::create_directories(etc / "init.d");
    const bool hadScript = fs::exists(etc / "init.d" / "wex");
    if (!hadScript) writeFile(etc / "init.d" / "wex", "#!/bin/sh\n");
    for (int run = 0; run < 2; ++run) {  // the second run finds every link
        const RunResult install = agent({"-i"});
        EXPECT_EQ(install.exitCode, 0) << install.output;
        EXPECT_NE(install.output.find(kDone), std::string::npos) << install.output;
        for (const char* link : links) {
            std::error_code ec;
            EXPECT_EQ(fs::read_symlink(etc / link, ec), wex::systemPath("/etc/init.d/wex")) << link;
        }
    }
    for (int run = 0; run < 2; ++run) {  // absent links are no failure
        const RunResult remove = agent({"-r"});
        EXPECT_EQ(remove.exitCode, 0) << remove.output;
        for (const char* link : links) EXPECT_FALSE(fs::is_symlink(etc / link)) << link;
    }
    // The links are made and removed by the program itself, with no command
    // line a shell would have to find its tools for.
    const char* path = std::getenv("PATH");
    const std::string savedPath = path != nullptr ? path : "";
    ::setenv("PATH", (root_ / "no-tools").c_str(), 1);
    const RunResult bare = agent({"-i"});
    std::vector<std::string> made;
    for (const char* link : links)
        if (fs::is_symlink(etc / link)) made.push_back(link);
    const RunResult bareRemove = agent({"-r"});
    ::setenv("PATH", savedPath.c_str(), 1);
    EXPECT_EQ(bare.exitCode, 0) << bare.output;
    EXPECT_EQ(made.size(), std::size(links));
    EXPECT_EQ(bareRemove.exitCode, 0) << bareRemove.output;
    for (const char* link : links) EXPECT_FALSE(fs::is_symlink(etc / link)) << link;
    // A dangling link where the first one goes makes -i fail.
    fs::create_symlink(root_ / "nowhere", etc / links[0]);
    const RunResult dangling = agent({"-i"});
    EXPECT_EQ(dangling.exitCode, 1) << dangling.output;
    EXPECT_NE(dangling.output.find(kFailed), std::string::npos) << dangling.output;
    removeAll();
    if (!hadScript) fs::remove(etc / "init.d" / "wex");
}

TEST_F(FrontEndProcessTest, ResetCacheEmptiesTheTreeAndRestarts) {
    const pid_t first = startDaemon();
    ASSERT_GT(first, 0);
    const fs::path staged = base_ / "upload" / "staged.gz";
    const fs::path scanned = base_ / "scanner" / "left.out";
    writeFile(staged, "x");
    writeFile(scanned, "y");
    const RunResult run = agent({"-resetcache"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("HALVO001I"), std::string::npos) << run.output;
    EXPECT_EQ(reapDaemon(first), 20);
    EXPECT_FALSE(fs::exists(staged));
    EXPECT_FALSE(fs::exists(scanned));
    const pid_t second = daemonPid();
    EXPECT_GT(second, 0);
    EXPECT_NE(second, first);
    EXPECT_TRUE(fs::is_directory(base_ / "cache"));
    if (second > 0) stopDaemon(second);
}

TEST_F(FrontEndProcessTest, CloneStopsTheAgentAndResetsItsIdentity) {
    const pid_t pid = startDaemon();
    ASSERT_GT(pid, 0);
    const RunResult run = agent({"-clone"});
    EXPECT_EQ(reapDaemon(pid), 20);
    EXPECT_NE(run.output.find("HALVO003I"), std::string::npos) << run.output;
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(valueIn(readFile(etc_ / "wexagent.ini"), "agentid"), "%AGENT_ID");
    EXPECT_FALSE(fs::exists(base_ / "cache" / "agent.properties"));
    EXPECT_EQ(daemonPid(), 0);
}

TEST_F(FrontEndProcessTest, ImportPasswordReachesTheImportOverAPipe) {
    // The re-executed program, replaced by one that records what it got.
    const fs::path words = root_ / "words.txt";
    const fs::path piped = root_ / "piped.txt";
    fs::remove(base_ / "wexagent");
    writeFile(base_ / "wexagent", "#!/bin/sh\nfor w in \"$@\"; do printf '%s\\n' \"$w\"; done > '" +
                                      words.string() + "'\ncat > '" + piped.string() +
                                      "'\nexit 0\n");
    fs::permissions(base_ / "wexagent", fs::perms(0755));
    const RunResult run = agent({"-impcert", "/some/in.kdb", "secret pw"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(readFile(words), "-innerimpcert\n/some/in.kdb\n-\n");
    EXPECT_EQ(readFile(piped), "secret pw");
    // A failed re-execution is traced: the pipe took none of the front
    // end's descriptors.
    fs::remove(base_ / "wexagent");
    const RunResult failed = agent({"-impcert", "/some/in.kdb", "secret pw"});
    EXPECT_NE(failed.exitCode, 0) << failed.output;
    const std::string traced = logs();
    EXPECT_NE(traced.find("Calling execvp..."), std::string::npos);
    EXPECT_NE(traced.find("Failure executing execvp..."), std::string::npos);
}

TEST_F(FrontEndProcessTest, CommandListingOnlyReadsTheCaches) {
    const fs::path cache = base_ / "cache";
    fs::create_directories(cache);
    const RunResult empty = agent({"-cmds"});
    EXPECT_EQ(empty.exitCode, 0) << empty.output;
    EXPECT_FALSE(fs::exists(cache / "agent.properties"));
    EXPECT_FALSE(fs::exists(cache / "cmds.properties"));
    // A stored queue is listed and left as it was.
    const pid_t pid = startDaemon();
    ASSERT_GT(pid, 0);
    stopDaemon(pid);
    const std::string agentBefore = readFile(cache / "agent.properties");
    const std::string cmdsBefore = readFile(cache / "cmds.properties");
    ASSERT_FALSE(cmdsBefore.empty());
    // A rewrite renames a new file over the old one: the inode tells.
    auto inode = [](const fs::path& p) {
        struct stat st {};
        return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
    };
    const ino_t agentInode = inode(cache / "agent.properties");
    const ino_t cmdsInode = inode(cache / "cmds.properties");
    const RunResult listed = agent({"-cmds"});
    EXPECT_EQ(listed.exitCode, 0) << listed.output;
    EXPECT_NE(listed.output.find("Plug In"), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find("Next execution time"), std::string::npos) << listed.output;
    EXPECT_EQ(readFile(cache / "agent.properties"), agentBefore);
    EXPECT_EQ(readFile(cache / "cmds.properties"), cmdsBefore);
    EXPECT_EQ(inode(cache / "agent.properties"), agentInode);
    EXPECT_EQ(inode(cache / "cmds.properties"), cmdsInode);
}

TEST_F(FrontEndProcessTest, CaptureCopiesTheFailureFilesIntoADatedDirectory) {
    const RunResult first = agent({"-capture"});
    EXPECT_EQ(first.exitCode, 0) << first.output;
    EXPECT_NE(first.output.find("HALVO031I"), std::string::npos) << first.output;
    std::vector<fs::path> dated;
    for (const auto& entry : fs::recursive_directory_iterator(common_))
        if (entry.is_directory() && entry.path().filename().string().size() == 10 &&
            entry.path().filename().string()[4] == '.')
            dated.push_back(entry.path());
    ASSERT_EQ(dated.size(), 1u);
    EXPECT_TRUE(fs::exists(dated[0] / "wexagent.ini"));
    const RunResult second = agent({"-capture"});  // the same day: the same directory
    EXPECT_EQ(second.exitCode, 0) << second.output;
    std::size_t count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(common_))
        if (entry.is_directory() && entry.path().filename() == dated[0].filename()) ++count;
    EXPECT_EQ(count, 1u);
}

}  // namespace
}  // namespace daemontest
