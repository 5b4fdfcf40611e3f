// The front end in-process: the option table, the argument counts of the
// command line, the daemon's refusal of options that do not run there, the
// hardware-scan pending flag, the boot script's text and its stop case, and
// the small helpers of the maintenance options.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "agent/boot/boot_service.h"
#include "agent/cli/cli.h"
#include "agent/cli/cli_options.h"
#include "agent/cli/maintenance_options.h"
#include "agent/cli/option_table.h"
#include "agent_test_support.h"
#include "common/base_dir.h"
#include "common/text_utils.h"
#include "common/wexagt.h"
#include "wex/system_root.h"

namespace {

using namespace wex::agent;
namespace fs = std::filesystem;

// Each row is looked up by name and then by id, and the second lookup must lead back to the same
// name, so a row that moves in the table or takes another's id fails here.
TEST(OptionTable, RowsByNameAndId) {
    struct Row {
        const char* name;
        int id;
        // 1 for an option the daemon carries out, 0 for one that stays in the front end's own
        // process.
        int runInDaemon;
    };
    const Row rows[] = {
        {"-g", 0, 0},
        {"-e", 1, 1},
        {"-capture", 2, 0},
        {"-p", 3, 1},
        {"", 4, 1},
        {"-f", 5, 0},
        {"-v", 6, 0},
        {"-r", 7, 0},
        {"-reload", 8, 1},
        {"-i", 9, 0},
        {"-impcert", 10, 0},
        {"-sslreload", 11, 1},
        {"-s", 12, 1},
        {"-resetcache", 13, 0},
        {"-clone", 14, 0},
        {"-sw", 15, 1},
        {"-hw", 16, 1},
        {"-param", 17, 1},
        {"-read_parameters", 18, 1},
        {"-prepare_upload", 19, 1},
        {"-cmds", 20, 0},
        {"-dump_cmds", 21, 1},
        {"-set", 22, 1},
        {"-swscan", 23, 1},
        {"-scanfs", 24, 1},
        {"-innerimpcert", 25, 0},
        {"-fullhw", 26, 1},
        {"-selfupdate", 27, 1},
    };
    // Ties this list to the id count: a new option fails the test until it has a row here. The ids
    // run from 0 to 27 without a gap, so 28 rows are expected.
    ASSERT_EQ(std::size(rows), static_cast<std::size_t>(kCliOptionIdCount));
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        CliRequest byName{};
        ASSERT_EQ(getCommand(r.name, &byName), 0);
        EXPECT_EQ(byName.option.id, r.id);
        EXPECT_EQ(byName.option.runInDaemon, r.runInDaemon);
        EXPECT_EQ(byName.option.supported, 1);
        EXPECT_NE(byName.option.function, nullptr);
        CliRequest byId{};
        ASSERT_EQ(getCommand_from_id(r.id, &byId), 0);
        EXPECT_STREQ(byId.option.name, r.name);
    }
    // Both lookups answer 1 when nothing matches. 28 is the first id past the table and -1 lies
    // below it, so both ends of the range are tried.
    CliRequest none{};
    EXPECT_EQ(getCommand("-x", &none), 1);
    EXPECT_EQ(getCommand_from_id(28, &none), 1);
    EXPECT_EQ(getCommand_from_id(-1, &none), 1);
    // The inventory row's function serves -s as well.
    CliRequest s{};
    CliRequest empty{};
    ASSERT_EQ(getCommand("-s", &s), 0);
    ASSERT_EQ(getCommand("", &empty), 0);
    EXPECT_EQ(s.option.function, empty.option.function);
}

// parse is called directly, so 0 and 1 here are its own results; no option is carried out and no
// daemon is needed.
TEST(CommandLine, ArgumentCountsPerOption) {
    struct Case {
        std::vector<std::string> words;  // after the program name
        int result;
    };
    // The longest word accepted has 511 characters; one more is refused and not cut short, so a
    // setting can't be stored truncated.
    const std::string longWord(511, 'a');
    const std::string tooLong(512, 'a');
    const Case cases[] = {
        {{"-impcert", "f", "p"}, 0},
        {{"-impcert", "f"}, 1},
        {{"-impcert", "f", "p", "x"}, 1},
        {{"-innerimpcert", "f", "p"}, 0},
        {{"-param", "d"}, 0},
        {{"-param"}, 1},
        {{"-set", "k", "v"}, 0},
        {{"-set", "k"}, 1},
        {{"-swscan", "1"}, 0},
        {{"-swscan", "1", "2", "3", "4", "5", "6", "7", "8"}, 0},
        {{"-swscan", "1", "2", "3", "4", "5", "6", "7", "8", "9"}, 1},
        {{"-scanfs"}, 1},
        {{"-read_parameters", "f", "d"}, 0},
        {{"-read_parameters", "f", "d", "1", "2", "3", "4", "5", "6"}, 0},
        {{"-read_parameters", "f"}, 1},
        {{"-selfupdate"}, 0},
        {{"-selfupdate", "w"}, 0},
        {{"-selfupdate", "w", "x"}, 1},
        {{"-g"}, 0},
        {{"-g", "x"}, 1},
        {{""}, 0},
        {{"-unknown"}, 1},
        {{"-set", "k", longWord}, 0},
        {{"-set", "k", tooLong}, 1},  // a word that does not fit its slot is refused
    };
    for (const Case& c : cases) {
        std::vector<std::string> words{"wexagent"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        // The pointers lead into the strings of words, so words must be complete before this loop
        // and must not change until parse has returned.
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        // argv ends with a null pointer as it does in main; the count handed to parse leaves it
        // out.
        argv.push_back(nullptr);
        CliRequest request{};
        // words[1] is the option itself, which each case has, even if it is the empty string.
        // Program name and option are taken off the count: \"-impcert f p\" makes four words and
        // shows as 2.
        SCOPED_TRACE(words[1] + " with " + std::to_string(words.size() - 2) + " words");
        EXPECT_EQ(parse(static_cast<int>(words.size()), argv.data(), &request), c.result);
        // The request is looked at only after a success. nparams doesn't count the option:
        // \"-impcert f p\" gives nparams 2, with params[0] equal to \"f\" and params[1] to \"p\".
        if (c.result == 0) {
            EXPECT_EQ(request.nparams, static_cast<int>(c.words.size()) - 1);
            for (int i = 0; i < request.nparams; ++i)
                EXPECT_EQ(request.params[i], c.words[static_cast<std::size_t>(i) + 1]);
        }
    }
}

TEST(DaemonDispatch, OnlyDaemonOptionsRunInTheDaemon) {
    // No parameters are passed, so a refusal can come only from the id.
    const char parms[kCliMaxParams][kCliParamLength] = {};
    // Out of the table, and front-end options (here -v, which would give 0).
    for (const int id :
         {-1, static_cast<int>(kCliOptionIdCount), 1000, static_cast<int>(CLI_OPTION_VERSION)})
        EXPECT_EQ(executeDaemonCommand(id, 0, parms), 1) << id;
}

TEST(SyncHardwareScan, ASecondRequestIsRefusedWhileOneIsPending) {
    // The flag is a global shared by the whole process; setting it by hand stands for a scan under
    // way, without starting one.
    sync_hw_scan_pending.store(1);
    EXPECT_EQ(execSyncHwScan(nullptr, 0), 63);
    EXPECT_EQ(sync_hw_scan_pending.load(), 1) << "the refusal leaves the running scan's flag";
    // Cleared again so that a later test in this process doesn't find a scan pending.
    sync_hw_scan_pending.store(0);
}

// The path is cut in place at its last slash. \"/file\" keeps the slash as the root directory,
// while \"/\" alone and a name without a slash both come out empty.
TEST(MaintenanceHelpers, DirectoryPartOfAPath) {
    struct Case {
        const char* path;
        const char* dir;
    };
    const Case cases[] = {
        {"/opt/wex/bin/file", "/opt/wex/bin"},
        {"/file", "/"},
        {"/", ""},
        {"file", ""},
        {"dir/", "dir"},
        {"", ""},
    };
    for (const Case& c : cases) {
        // A new buffer for each case, since the helper overwrites its argument.
        char buffer[64] = {};
        (void)copyBounded(buffer, sizeof buffer, c.path);
        getDirFromPath(buffer);
        EXPECT_STREQ(buffer, c.dir) << c.path;
    }
}

// Command ids 0 to 13 map to catalogue entries 120 to 133, so id 5 gives 125. Ids on either side
// of that range give -1, which a caller must not use as an index.
TEST(MaintenanceHelpers, CommandNamesInTheCatalogue) {
    for (int id = 0; id < 14; ++id) {
        EXPECT_EQ(command_id_to_pon_key(id), 120 + id);
        // The number alone isn't enough: the entry must also hold a text to show.
        EXPECT_STRNE(wexagt[static_cast<std::size_t>(120 + id)], "");
    }
    EXPECT_EQ(command_id_to_pon_key(14), -1);
    EXPECT_EQ(command_id_to_pon_key(-1), -1);
}

TEST(BootService, RandomSeedHoldsTheTimeAndTheHostName) {
    RandomSeed seed{};
    // Filled with 'x' first so that a field left unwritten shows up: its bytes would make
    // microseconds far larger than the limit of 1000000, and host would not match.
    std::memset(&seed, 'x', sizeof seed);
    ASSERT_EQ(fillRandomData(&seed), 0);
    char host[256] = {};
    // One byte less than the buffer is offered, so the last zero byte stays and the name is
    // terminated even if it was cut.
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    EXPECT_STREQ(seed.host, host);
    EXPECT_GE(seed.microseconds, 0);
    EXPECT_LT(seed.microseconds, 1000000);
    EXPECT_GT(seed.seconds, 0);
}

// Gives each test a scratch directory that serves both as the installation directory and as
// baseDataDir, and puts the global back afterwards.
class BootScriptTest : public ::testing::Test {
 protected:
    void SetUp() override {
        dir_ = wextest::makeScratchDir("boot_");
        ASSERT_FALSE(dir_.empty());
        saved_ = baseDataDir;
        (void)copyBounded(baseDataDir, sizeof baseDataDir, dir_.string());
    }
    void TearDown() override {
        (void)copyBounded(baseDataDir, sizeof baseDataDir, saved_);
        // The error_code form keeps a failed cleanup from throwing out of TearDown.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // Runs the script's case with sh; its exit status.
    int runScript(const std::string& script, const char* word) {
        const fs::path file = dir_ / "wex.sh";
        agenttest::writeFile(file, script);
        // The script's path is quoted but word is not, so an empty word passes no argument at all.
        // Output is discarded; a test that needs it must have the script write to a file.
        const std::string command = "sh '" + file.string() + "' " + word + " >/dev/null 2>&1";
        const int status = std::system(command.c_str());
        // A shell ended by a signal gives -1, which can't be confused with an exit status.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    fs::path dir_;
    std::string saved_;
};

TEST_F(BootScriptTest, PathsAreQuotedAndTheLockHolderIsStopped) {
    // The trailing slash is needed: the program name is joined to the directory with nothing
    // between them.
    const std::string dir = dir_.string() + "/";
    const std::string text = initScriptText("wexagent", dir.c_str());
    ASSERT_FALSE(text.empty());
    // rfind with position 0 matches only at the very start, so this tests a prefix.
    EXPECT_EQ(text.rfind("#!/bin/sh\n\n" + std::string(79, '#') + "\n", 0), 0u);
    EXPECT_NE(text.find("### BEGIN INIT INFO\n# Provides:          wex\n"), std::string::npos);
    EXPECT_NE(text.find("# Default-Start:     2 3 4 5\n# Default-Stop:      0 1 6\n"),
              std::string::npos);
    EXPECT_NE(text.find("\t '" + dir + "wexagent' -g 1>&0 2>&0\n"), std::string::npos);
    EXPECT_NE(text.find("pidfile='" + dir_.string() + "/.agentpid.dat'"), std::string::npos);
    EXPECT_EQ(text.find("ps -e"), std::string::npos) << "no process is picked by its name";
    EXPECT_EQ(text.find("egrep"), std::string::npos);
    EXPECT_NE(text.find("\t echo \"Usage: $0 { start | stop | reload | capture }\"\n"),
              std::string::npos);
}

// Paths stand in single quotes: a quote or a control character cannot be
// written; blanks and what a shell would expand stay literal.
TEST_F(BootScriptTest, DirectoriesAShellWouldReadAreRefused) {
    for (const char* dir : {"/opt/a'b/", "/opt/a\nb/", "/opt/a\tb/", ""}) {
        EXPECT_EQ(initScriptText("wexagent", dir), "") << dir;
        // The result runs opposite to most calls tested here: setAsService gives 0 for a refusal
        // and 1 for success.
        EXPECT_EQ(setAsService("wexagent", dir), 0) << dir;
    }
    // The program name is held to a stricter rule than the directory: a blank or a dollar sign is
    // refused here, though directories containing them are accepted below.
    EXPECT_EQ(initScriptText("wex agent", "/opt/wex/"), "");
    EXPECT_EQ(initScriptText("wex$(x)", "/opt/wex/"), "");

    for (const char* name : {"my agent", "a;$(touch pwned)", "a`touch pwned`", "a\"b\\c"}) {
        const fs::path install = dir_ / name;
        fs::create_directories(install);
        agenttest::writeFile(install / "wexagent",
                             "#!/bin/sh\necho \"$1\" >>\"$(dirname \"$0\")/calls\"\nexit 0\n");
        fs::permissions(install / "wexagent", fs::perms(0755));
        const std::string text = initScriptText("wexagent", (install.string() + "/").c_str());
        ASSERT_FALSE(text.empty()) << name;
        EXPECT_EQ(runScript(text, "start"), 0) << name;
        std::ifstream calls(install / "calls");
        std::string first;
        std::getline(calls, first);
        EXPECT_EQ(first, "-g") << name;
    }
    for (const auto& entry : fs::recursive_directory_iterator(dir_))
        EXPECT_NE(entry.path().filename(), "pwned") << entry.path();
    // The shell inherits the test's working directory, so an expanded touch would leave its file
    // here and not in the scratch directory.
    EXPECT_FALSE(fs::exists("pwned"));
}

TEST_F(BootScriptTest, StopCaseEndsAtOnceWithoutADaemon) {
    const std::string dir = dir_.string() + "/";
    // A stand-in program: -e answers as the agent does without a daemon.
    agenttest::writeFile(dir_ / "wexagent", "#!/bin/sh\n[ \"$1\" = -e ] && exit 6\nexit 0\n");
    fs::permissions(dir_ / "wexagent", fs::perms(0755));
    const std::string text = initScriptText("wexagent", dir.c_str());
    EXPECT_EQ(runScript(text, "stop"), 1);
    EXPECT_EQ(runScript(text, "start"), 0);
    EXPECT_EQ(runScript(text, "other"), 1);
    // -e answered 5 and nothing holds the pid lock: stopped, without waiting.
    agenttest::writeFile(dir_ / "wexagent", "#!/bin/sh\nexit 5\n");
    agenttest::writeFile(dir_ / ".agentpid.dat", "");
    EXPECT_EQ(runScript(text, "stop"), 0);
}


// Only the mode change of the program takes its path in a 128-byte buffer:
// a longer installation directory still gets its script.
TEST_F(BootScriptTest, LongInstallationDirectoryStillGetsItsScript) {
    // One component of 150 characters is still a valid file name, yet it takes the program's full
    // path beyond 127 characters.
    const fs::path install = dir_ / std::string(150, 'i');
    fs::create_directories(install);
    agenttest::writeFile(install / "wexagent", "#!/bin/sh\nexit 0\n");
    const std::string dir = install.string() + "/";
    ASSERT_GT(dir.size() + std::strlen("wexagent"), 127u);
    // This path lies outside the scratch directory, so the test has to save what is there and put
    // it back itself.
    const fs::path script = wex::systemPath(kInitScript);
    std::error_code ec;
    const bool hadScript = fs::exists(script);
    const std::string before = hadScript ? agenttest::readFile(script) : std::string();
    // Collected before the call: the links that don't exist yet but whose directory does. Only
    // these are removed afterwards, so links that were there before survive.
    std::vector<fs::path> madeLinks;
    for (const RunLevelLink& link : kRunLevelLinks) {
        const fs::path path = wex::systemPath(link.path);
        if (fs::is_directory(path.parent_path()) && !fs::is_symlink(path)) madeLinks.push_back(path);
    }
    fs::create_directories(script.parent_path());
    EXPECT_EQ(setAsService("wexagent", dir.c_str()), 1);
    const std::string written = fs::exists(script) ? agenttest::readFile(script) : std::string();
    EXPECT_NE(written.find("'" + dir + "wexagent' -g"), std::string::npos) << written;
    for (const fs::path& link : madeLinks) fs::remove(link, ec);
    if (hadScript)
        agenttest::writeFile(script, before);
    else
        fs::remove(script, ec);
}

// The stop case finds the daemon by the lock on its pid file: a lock on the
// same inode number of another file system belongs to another process.
TEST_F(BootScriptTest, LockHolderIsMatchedByDeviceAndInode) {
    const std::string dir = dir_.string() + "/";
    agenttest::writeFile(dir_ / "wexagent", "#!/bin/sh\nexit 0\n");
    fs::permissions(dir_ / "wexagent", fs::perms(0755));
    agenttest::writeFile(dir_ / ".agentpid.dat", "");
    struct stat st {};
    ASSERT_EQ(::stat((dir_ / ".agentpid.dat").c_str(), &st), 0);
    // Builds one line in the form of /proc/locks, with the device numbers in hexadecimal and the
    // inode in decimal. Major 8, minor 1, inode 42 and pid 222 give \"WRITE 222 08:01:42\".
    auto lockLine = [&](unsigned major, unsigned minor, int pid) {
        char line[128];
        std::snprintf(line, sizeof line, "1: POSIX  ADVISORY  WRITE %d %02x:%02x:%lu 0 EOF\n", pid,
                      major, minor, static_cast<unsigned long>(st.st_ino));
        return std::string(line);
    };
    const unsigned major = ::major(st.st_dev);
    const unsigned minor = ::minor(st.st_dev);
    const fs::path locks = dir_ / "locks";
    // The script up to its cases, reading a lock table of the test's own.
    std::string text = initScriptText("wexagent", dir.c_str());
    // Cutting before the case statement keeps the script's definitions but runs none of its
    // actions, so lockholder can be called alone.
    text = text.substr(0, text.find("case \"$*\" in"));
    const auto at = text.find("/proc/locks");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, std::strlen("/proc/locks"), "'" + locks.string() + "'");
    // Written to a file because runScript throws away the script's output.
    text += "lockholder >'" + (dir_ / "holder").string() + "'\n";
    struct Case {
        std::string table;
        const char* holder;
        const char* what;
    };
    // In the first table both lines carry the pid file's inode. The line for 111 differs in its
    // major number and is passed over, so the search must go on to 222.
    const Case cases[] = {
        {lockLine(major + 1, minor, 111) + lockLine(major, minor, 222), "222\n",
         "another device's lock on the same inode is skipped"},
        {lockLine(major, minor + 1, 111), "", "a lock of another minor device is no holder"},
        {lockLine(major, minor, 333), "333\n", "the pid file's own lock"},
        {"", "", "no lock"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        agenttest::writeFile(locks, c.table);
        // The shortened script takes no word, and it ends with 0 even when no holder is found;
        // only the recorded output tells the cases apart.
        EXPECT_EQ(runScript(text, ""), 0);
        EXPECT_EQ(agenttest::readFile(dir_ / "holder"), c.holder);
    }
}

}  // namespace
