// The wexsetup program run as a process in the build's system root, with a
// stub agent that records its options, the real scanner installer with a
// package (or a stub installer recording its arguments and environment) and
// a stub software-distribution client.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "conf_base_keys.h"
#include "nyx_test_support.h"
#include "nyxinst/nyx_ini.h"
#include "preload_env.h"
#include "setup_test_support.h"

// Runs the setup program as a child process and judges it by its exit code, its output and the
// files it leaves behind. The fixture lays out an installation directory with stub programs, a
// response file and a common directory for the trace; run() starts the program on them. The stubs
// write their calls to files beside themselves, which the tests read back to check order,
// arguments and environment. The configuration in /etc and the installer's registry are shared by
// all runs of a test, so loops over cases reset what the next case depends on.
extern char** environ;

namespace {

using setup_test::iniValue;
using setup_test::readFile;
using setup_test::writeFile;
using Keys = std::vector<std::pair<std::string, std::string>>;
namespace fs = std::filesystem;

constexpr char kNyxPrefix[] = "nyximage/linux-x86_64/";

// Records every option it is run with (one line each) and its library path
// beside itself; exits
// with the code in "exit<option>" beside it when there is one.
constexpr char kAgentStub[] =
    "#!/bin/sh\nd=$(dirname \"$0\")\nprintf '%s\\n' \"$*\" >> \"$d/agent_calls\"\n"
    "printf '%s\\n' \"LD_LIBRARY_PATH=[$LD_LIBRARY_PATH]\" >> \"$d/agent_env\"\n"
    "if [ -f \"$d/exit$1\" ]; then exit $(cat \"$d/exit$1\"); fi\n"
    "case \"$1\" in -e) exit 5 ;; esac\nexit 0\n";
// Records its arguments and the environment it got, prints two lines and a
// text without a line end, and exits with the code in "nyx_exit" when given.
constexpr char kNyxStub[] =
    "#!/bin/sh\nd=$(dirname \"$0\")\n{ for a in \"$@\"; do printf '[%s]' \"$a\"; done; "
    "printf '\\n'; } >> \"$d/nyx_calls\"\n"
    "printf '%s\\n' \"PATH=$PATH\" \"LD_LIBRARY_PATH=$LD_LIBRARY_PATH\" "
    "\"SECTION=${PARVIS_INI_SECTION-unset}\" > \"$d/nyx_env\"\n"
    "echo 'installing one'; echo 'installing two'; printf 'unfinished'\n"
    "if [ -f \"$d/nyx_exit\" ]; then exit $(cat \"$d/nyx_exit\"); fi\nexit 0\n";

// status stays -1 when the program could not be started or did not exit by itself, which no real
// exit code (0 to 255) can be mistaken for. out holds standard output and standard error together.
struct RunResult {
    int status = -1;
    std::string out;
};

// Sets mode 0755 outright, whatever the file had before: everyone may read and run it, only the
// owner may write.
void writeExecutable(const std::string& path, const std::string& text) {
    writeFile(path, text);
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
}

class WexsetupProgram : public testing::Test {
 protected:
    void SetUp() override {
        ::unsetenv("SARN_RESPONSE_FILE_PATH");
        // Every host has its boot-script directory; the program only adds its script.
        fs::create_directories(wex::systemPath("/etc/init.d"));
        // Points the common directory into the scratch tree; trace() reads the program's log from
        // below it.
        writeFile(commonGuard_.file(), "morvel_common_dir=" + common_ + "\n");
        // Cleared before and after each test, so that an installation registered by one test is
        // not found by the next.
        clearRegistry();
        layOut(install_);
    }
    void TearDown() override { clearRegistry(); }

    static void clearRegistry() {
        // With an error code the removal does not throw, and a location that cannot be removed
        // does not end the test here.
        std::error_code ignored;
        fs::remove_all(wex::nyxinst::getNyxIniLocation(false), ignored);
        fs::remove_all(wex::nyxinst::getNyxIniLocation(true), ignored);
    }

    // What the installation lays down: the agent, the installer and its
    // package, the logging properties.
    void layOut(const std::string& dir, bool realInstaller = false) {
        writeExecutable(dir + "/wexagent", kAgentStub);
        writeFile(dir + "/utilities/default/wexlog.properties", "handlers=x\n");
        const std::string nyx = dir + "/utilities/nyx/";
        fs::create_directories(nyx);
        std::error_code ignored;
        // copy_file without an overwrite option fails on an existing target, and SetUp has already
        // put the stub installer at this place in install_.
        fs::remove(nyx + "nyxinst", ignored);
        if (realInstaller) {
            // The real installer needs a real package, so the two are switched together; the stub
            // only records the package's path and gets a plain text file.
            fs::copy_file(NYXINST_PROGRAM, nyx + "nyxinst");
            writeFile(nyx + "nyx.zrk", nyx_test::buildZip(packageEntries()));
        } else {
            writeExecutable(nyx + "nyxinst", kNyxStub);
            writeFile(nyx + "nyx.zrk", "stub package\n");
        }
    }

    std::vector<nyx_test::FixtureEntry> packageEntries() const {
        const std::string p = kNyxPrefix;
        // Stands for both tools in the package: a script that does nothing and reports success,
        // enough for an installer that runs them.
        const std::string tool = "#!/bin/sh\nexit 0\n";
        return {
            nyx_test::entryOf(p + "bin/", "", 0),
            nyx_test::entryOf(p + "properties/", "", 0),
            nyx_test::entryOf(p + "config/", "", 0),
            nyx_test::entryOf(p + "install/", "", 0),
            nyx_test::entryOf(p + "bin/probecfg", tool),
            nyx_test::entryOf(p + "bin/probefs", tool),
            nyx_test::entryOf(p + "properties/scan.properties", "scan=1\n"),
            nyx_test::entryOf(p + "config/Nyx.properties",
                              "version=2.6.0.0\ntrace_level=3\ntrace_file_path="
                              "$(NYX_DestinationDir)/logs\ntrace_file=trace.log\n"),
            nyx_test::entryOf(p + "config/NyxTrace.properties",
                              "handlers.traceFile.fileName=x\nroot=$(NYX_DestinationDir)\n"),
            nyx_test::entryOf(p + "install/probecfg.sh",
                              "#!/bin/sh\nHOME_DIR=\"$(NYX_DestinationDir)\"\n"),
        };
    }

    // asNobody: the program sees user 65534 (a preloaded shim), while it keeps
    // the test's access to the build tree wherever that lies.
    RunResult run(std::vector<std::string> args, bool asNobody = false) const {
        // The program's own path becomes argv[0]; callers pass only the arguments proper.
        args.insert(args.begin(), WEXSETUP_PROGRAM);
        // The pointers lead into the strings of args, so args must stay unchanged until the child
        // has been started. The same holds for env below.
        std::vector<char*> argv = wex_test::pointersOf(args);
        std::vector<std::string> env;
        // env stays empty in the ordinary case, where the child gets the test's own environment
        // instead. Variables set with setenv before run() therefore reach the program.
        if (asNobody) env = wex_test::preloadEnvironment(UID_SHIM, {"WEX_SHIM_UID=65534"}, "WEX_SHIM_");
        std::vector<char*> envp = wex_test::pointersOf(env);
        const std::string out = scratch_.path("stdout");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        // Every run of a test uses the same output file, so it is truncated to keep the text of an
        // earlier run out of the result.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Must follow the action that opens standard output: the actions run in order, and done
        // earlier this would send standard error to the test's own output.
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        pid_t pid = -1;
        RunResult result;
        int status = 0;
        // The exit code is taken only when the start, the wait and a normal exit all succeeded; a
        // child killed by a signal leaves status at -1.
        if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(),
                         asNobody ? envp.data() : environ) == 0 &&
            ::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
            result.status = WEXITSTATUS(status);
        posix_spawn_file_actions_destroy(&actions);
        // Read only after the wait, when the program has finished writing.
        result.out = readFile(out);
        return result;
    }
    // The usual call with all three arguments: install directory, data directory, response file.
    RunResult runDefault() const { return run({install_, data_, response_}); }

    std::string trace() const {
        return readFile(common_ + "/HAL/logs/install/trace/traceDeployagent.log");
    }
    static std::string ini() { return readFile(setup_test::Scratch::etc("wexagent.ini")); }
    std::string agentCalls(const std::string& dir) const { return readFile(dir + "/agent_calls"); }
    std::string nyxCalls(const std::string& dir) const {
        return readFile(dir + "/utilities/nyx/nyx_calls");
    }

    // An old configuration of this installation (version and data directory as given).
    Keys oldFile(const std::string& version) const {
        // A copy of the base keys in which three values are replaced. The directories must be
        // those of this fixture, because the program refuses an old file that names another
        // install directory (status 215). A key absent from the base list is not added.
        Keys keys = conf_fixture::kBaseKeys;
        for (auto& [k, v] : keys) {
            if (k == "agent_base_dir") v = install_ + "/";
            if (k == "agent_base_data_dir") v = data_ + "/";
            if (k == "agent_version") v = version;
        }
        return keys;
    }

    // Comes first because the paths below are built from it; members are initialized in the order
    // of declaration and destroyed in reverse, so the directory also outlives them.
    setup_test::Scratch scratch_{"program"};
    nyx_test::CommonDirSettingsGuard commonGuard_;
    std::string common_ = scratch_.path("common");
    std::string install_ = scratch_.path("inst");
    std::string data_ = scratch_.path("data");
    // The response file is written while the fixture is constructed, before SetUp runs. Tests that
    // need other contents overwrite it.
    std::string response_ = [this] {
        const std::string path = scratch_.path("response.txt");
        writeFile(path, "server=resp.example\nport=1234\nscanGroup=RespGroup\n");
        return path;
    }();
};

TEST_F(WexsetupProgram, FirstInstallationWithTheRealInstaller) {
    // Replaces the stub that SetUp laid out with the real installer and its package.
    layOut(install_, true);
    const RunResult r = runDefault();
    ASSERT_EQ(r.status, 0) << r.out << trace();
    EXPECT_NE(r.out.find("HALVO010I"), std::string::npos) << r.out;
    const std::string text = ini();
    const std::map<std::string, std::string> expected = {
        {"agent_version", "7.5.0.110"},
        {"server", "resp.example"},
        {"port", "1234"},
        {"scan_group", "RespGroup"},
        {"agent_base_dir", install_ + "/"},
        {"agent_base_data_dir", data_ + "/"},
        {"morvel_common_dir", common_},
        {"trace_level", "MIN"},
        {"msglog_files", "4"},
        {"userdata1", "<none>"},
    };
    for (const auto& [k, v] : expected) EXPECT_EQ(iniValue(text, k), v) << k;
    // The response file gives no agentid, so only its presence can be checked, not its value.
    EXPECT_NE(iniValue(text, "agentid"), "<none>");
    EXPECT_EQ(fs::read_symlink(setup_test::Scratch::etc("wexlog.properties")).string(),
              install_ + "/utilities/default/wexlog.properties");
    // No stop at a first installation; started, then plugged in.
    EXPECT_EQ(agentCalls(install_), "-g\n-p\n");
    // The installer registered this program as an exploiter of the tool set.
    EXPECT_NE(readFile(wex::nyxinst::getNyxIniFilename(false)).find("8301-K47"), std::string::npos);
}

TEST_F(WexsetupProgram, UpgradesFromEachGeneration) {
    const Keys agent = oldFile("7.5.0.10");
    // Each older generation is made from the newer one: this list loses the data directory, and
    // the next one also loses scan_group and client_auth_secure_port but gains division.
    Keys noDataDir = oldFile("7.2.2.0");
    std::erase_if(noDataDir, [](const auto& kv) { return kv.first == "agent_base_data_dir"; });
    Keys oldest = noDataDir;
    std::erase_if(oldest, [](const auto& kv) {
        return kv.first == "scan_group" || kv.first == "client_auth_secure_port";
    });
    // In the new file this value is expected under scan_group: division = East becomes scan_group
    // = East.
    oldest.emplace_back("division", "East");
    struct Case {
        const char* what;
        Keys file;
        std::string scanGroup;
        bool cacheKept;
    } cases[] = {
        {"the previous agent", agent, "Group A", false},
        {"this agent's own version keeps the cache", oldFile("7.5.0.110"), "Group A", true},
        {"7.2.2", noDataDir, "Group A", false},
        {"2.3 with division", oldest, "East", false},
    };
    for (const Case& c : cases) {
        std::error_code ignored;
        // The stub agent appends to this file, so without the removal the calls of earlier cases
        // would be counted again.
        fs::remove(install_ + "/agent_calls", ignored);
        writeFile(setup_test::Scratch::etc("wexagent.ini"), setup_test::keyLines(c.file));
        // Laid down anew for each case, because the previous run may have removed them.
        writeFile(data_ + "/cache/x", "cached\n");
        writeFile(data_ + "/scanner/old.mif", "mif\n");
        writeFile(data_ + "/scanner/signatures.xml", "sig\n");
        writeFile(data_ + "/scanner/keep.txt", "keep\n");
        writeFile(install_ + "/WEXAGENT0203.sys2", "sys2\n");
        writeFile(install_ + "/parvis_tmp/t", "t\n");
        const RunResult r = runDefault();
        ASSERT_EQ(r.status, 0) << c.what << "\n" << r.out;
        const std::string text = ini();
        // The old values win over the response file.
        EXPECT_EQ(iniValue(text, "agentid"), "1234567890") << c.what;
        EXPECT_EQ(iniValue(text, "server"), "srv.example") << c.what;
        EXPECT_EQ(iniValue(text, "port"), "9988") << c.what;
        EXPECT_EQ(iniValue(text, "scan_group"), c.scanGroup) << c.what;
        EXPECT_EQ(iniValue(text, "agent_version"), "7.5.0.110") << c.what;
        // The stub answers -e with 5 when no exit file is present, and the run still goes on to -g
        // and -p. An answer of 1 ends it with status 246, as the table of failures shows.
        EXPECT_EQ(agentCalls(install_), "-e\n-g\n-p\n") << c.what;
        // The cache survives only when the old file already carries the version being installed,
        // 7.5.0.110.
        EXPECT_EQ(fs::exists(data_ + "/cache"), c.cacheKept) << c.what;
        // The scanner directory is cleaned selectively: the .mif file and signatures.xml go, while
        // keep.txt must remain.
        EXPECT_FALSE(fs::exists(data_ + "/scanner/old.mif")) << c.what;
        EXPECT_FALSE(fs::exists(data_ + "/scanner/signatures.xml")) << c.what;
        EXPECT_TRUE(fs::exists(data_ + "/scanner/keep.txt")) << c.what;
        EXPECT_FALSE(fs::exists(install_ + "/WEXAGENT0203.sys2")) << c.what;
        EXPECT_FALSE(fs::exists(install_ + "/parvis_tmp")) << c.what;
    }
}

TEST_F(WexsetupProgram, FailuresWithTheirMessagesAndCodes) {
    const std::string usage =
        std::string("Usage: \"") + WEXSETUP_PROGRAM + " [install_path] [response_file]\"";
    struct Case {
        const char* what;
        std::vector<std::string> args;
        // Without a value there is no old file and the run is a first installation.
        std::optional<std::string> oldConf;  // /etc/wexagent.ini
        std::string agentExit;               // "-e=N" or "-g=N"
        bool asNobody;
        int status;
        std::string message;
    };
    // A slash and 511 letters make 512 characters, a length the program must refuse with its usage
    // text.
    const std::string longArg = "/" + std::string(511, 'x');
    const Case cases[] = {
        {"no argument", {}, {}, "", false, 255, usage},
        {"four arguments", {install_, data_, response_, "x"}, {}, "", false, 255, usage},
        {"help", {"--help"}, {}, "", false, 255, usage},
        {"a missing response file",
         {install_, data_, scratch_.path("none")},
         {},
         "",
         false,
         255,
         usage},
        {"an install directory that does not fit", {longArg}, {}, "", false, 255, usage},
        {"not root", {install_, data_, response_}, {}, "", true, 242, "HALVO074E"},
        {"an old file without agent_base_dir",
         {install_, data_, response_},
         "server = x\n",
         "",
         false,
         254,
         "HALVO085E"},
        {"another install directory",
         {install_, data_, response_},
         "agent_base_dir = /opt/other/\n",
         "",
         false,
         215,
         "HALVO056E"},
        {"a corrupt old file",
         {install_, data_, response_},
         "agent_base_dir = " + install_ + "/\nport = 99999\n",
         "",
         false,
         250,
         "HALVO023E"},
        {"the old agent does not stop",
         {install_, data_, response_},
         setup_test::keyLines(oldFile("7.5.0.10")),
         "-e=1",
         false,
         246,
         "HALVO004E"},
        {"the agent does not start",
         {install_, data_, response_},
         {},
         "-g=2",
         false,
         248,
         "HALVO072E"},
    };
    for (const Case& c : cases) {
        std::error_code ignored;
        // The file in /etc and the exit files are shared by the cases; one left behind would make
        // the next case fail for the wrong reason.
        fs::remove(setup_test::Scratch::etc("wexagent.ini"), ignored);
        fs::remove(install_ + "/exit-e", ignored);
        fs::remove(install_ + "/exit-g", ignored);
        if (c.oldConf) writeFile(setup_test::Scratch::etc("wexagent.ini"), *c.oldConf);
        // "-e=1" is split by position: the first two characters name the file exit-e, and what
        // follows the equals sign, "1", becomes its content, which the stub agent uses as its exit
        // code.
        if (!c.agentExit.empty())
            writeFile(install_ + "/exit" + c.agentExit.substr(0, 2), c.agentExit.substr(3) + "\n");
        const std::string before = c.oldConf ? *c.oldConf : "";
        const RunResult r = run(c.args, c.asNobody);
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << c.what << "\n" << r.out;
        // Exactly one message (a text with its own line end gets an empty line after it).
        std::string shown = r.out;
        while (!shown.empty() && shown.back() == '\n') shown.pop_back();
        // With the line ends at the tail stripped, a single message has no line end left inside
        // it; a second message would leave at least one.
        EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), 0) << c.what << "\n" << r.out;
        // Refused before anything is written.
        if (c.status == 215 || c.status == 254 || c.status == 250) {
            // The old file must be unchanged to the byte. The cases with 246 and 248 are left out,
            // since those runs get as far as calling the agent.
            EXPECT_EQ(ini(), before) << c.what;
        }
    }
    // A response file named by the variable must exist.
    ::setenv("SARN_RESPONSE_FILE_PATH", scratch_.path("none").c_str(), 1);
    // Only two arguments are given, so the response file's name can come only from the variable.
    // The status is 255 as for wrong usage, but the output carries a message code.
    const RunResult r = run({install_, data_});
    ::unsetenv("SARN_RESPONSE_FILE_PATH");
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.out.find("HALVO085E"), std::string::npos) << r.out;
}

TEST_F(WexsetupProgram, AFailingInstaller) {
    // The stub installer exits with 3; the program reports its own status 7 and does not pass the
    // 3 on.
    writeFile(install_ + "/utilities/nyx/nyx_exit", "3\n");
    const RunResult r = runDefault();
    EXPECT_EQ(r.status, 7) << r.out;
    EXPECT_NE(r.out.find("HALVO099E"), std::string::npos) << r.out;
    const std::string t = trace();
    // Each complete line of the installer's output gets its own trace entry, in quotes and with a
    // prefix.
    EXPECT_NE(t.find("Nyx install stdout: \"installing one\""), std::string::npos) << t;
    EXPECT_NE(t.find("Nyx install stdout: \"installing two\""), std::string::npos) << t;
    // The stub ends its output with this word and no line end, and such a remainder is not traced.
    EXPECT_EQ(t.find("unfinished"), std::string::npos);
    // The agent is not started.
    EXPECT_EQ(agentCalls(install_), "");
}

TEST_F(WexsetupProgram, InstallerArguments) {
    const std::string package = install_ + "/utilities/nyx/nyx.zrk";
    // The stub writes each argument in brackets, so the expected text fixes the order and the
    // boundaries of the arguments: -d with its directory, then -p, then -r. Both "yes" and "true"
    // switch single-user mode on.
    struct Case {
        const char* what;
        std::string response;
        std::string expected;
    } cases[] = {
        {"defaults", "", "[i][8301-K47][-s][" + package + "]"},
        {"destination, private and single-user",
         "Nyx_DestinationDirectory=/opt/nyx\nNyx_PrivateInstance=yes\nNyxSingleUserMode=yes\n",
         "[i][8301-K47][-s][" + package + "][-d][/opt/nyx][-p][-r]"},
        {"single-user only", "NyxSingleUserMode=true\n", "[i][8301-K47][-s][" + package + "][-r]"},
    };
    for (const Case& c : cases) {
        std::error_code ignored;
        // The stub installer appends its calls, so the file must go before each run. The
        // wexagent.ini written by the first case stays, which makes the later cases upgrades; the
        // installer's options must still follow the response file.
        fs::remove(install_ + "/utilities/nyx/nyx_calls", ignored);
        writeFile(response_, c.response);
        const RunResult r = runDefault();
        ASSERT_EQ(r.status, 0) << c.what << "\n" << r.out;
        EXPECT_EQ(nyxCalls(install_), c.expected + "\n") << c.what;
    }
}

TEST_F(WexsetupProgram, OldSoftwareDistributionClient) {
    const std::string client = install_ + "/utilities/parvcli";
    const std::string product = scratch_.path("parv/product");
    // A link to an existing directory: the target must survive when the client prints the link's
    // path.
    const std::string link = scratch_.path("parv/link");
    fs::create_directories(product);
    fs::create_directories(scratch_.path("parv/real"));
    fs::create_symlink(scratch_.path("parv/real"), link);
    struct Case {
        const char* what;
        // What the stub client prints as its product directory. The first case has blanks on both
        // sides, which must not keep the directory from being found and removed.
        std::string printed;
        std::string probe;  // a directory that must (or must not) survive
        // True only for the plain absolute path of a separate directory. The install directory, a
        // parent of the data directory, relative or non-canonical paths, links and a path of one
        // component must be left alone.
        bool removed;
    } cases[] = {
        {"its product directory", "  " + product + "  ", product, true},
        {"the installation directory", install_, install_ + "/wexagent", false},
        {"above the data directory", fs::path(data_).parent_path().string(), data_, false},
        {"a relative path", "parv/product", product, false},
        {"a non-canonical path", scratch_.path("parv/../parv/product"), product, false},
        {"a link", link, scratch_.path("parv/real"), false},
        {"one component", "/tmp", product, false},
        {"nothing", "", product, false},
    };
    // What this run inherits reaches the installer, not the agent program.
    const char* inherited = std::getenv("LD_LIBRARY_PATH");
    // Copied into a string because the pointer from getenv need not stay valid after setenv. An
    // empty optional records that the variable was not set, so that it can be unset again at the
    // end.
    const std::optional<std::string> saved =
        inherited != nullptr ? std::optional<std::string>(inherited) : std::nullopt;
    ::setenv("LD_LIBRARY_PATH", "/opt/inherited", 1);
    for (const Case& c : cases) {
        std::error_code ignored;
        fs::remove(install_ + "/agent_env", ignored);
        // The first case removes the product directory, and later cases use it as their probe, so
        // it has to exist again.
        fs::create_directories(product);
        fs::create_directories(data_);
        writeFile(setup_test::Scratch::etc("wexagent.ini"),
                  setup_test::keyLines(oldFile("7.5.0.10")));
        // The stub client prints the directory only when it is asked with exactly "-g product_dir"
        // and has the section variable set. Otherwise it exits with 9 or 8 and prints nothing, and
        // the first case would find its directory still there.
        writeExecutable(client + "/bin/wdparvvar",
                        "#!/bin/sh\n[ \"$*\" = '-g product_dir' ] || exit 9\n"
                        "[ \"$PARVIS_INI_SECTION\" = 8301-K47 ] || exit 8\n"
                        "[ -z '" +
                            c.printed + "' ] || printf '%s\\n' '" + c.printed + "'\n");
        const RunResult r = runDefault();
        ASSERT_EQ(r.status, 0) << c.what << "\n" << r.out;
        EXPECT_EQ(!fs::exists(c.probe), c.removed) << c.what;
        // The client's environment went to the client alone.
        const std::string env = readFile(install_ + "/utilities/nyx/nyx_env");
        EXPECT_EQ(env.find("parvcli"), std::string::npos) << c.what << "\n" << env;
        // The stub installer writes "unset" when the variable is absent from its environment.
        EXPECT_NE(env.find("SECTION=unset"), std::string::npos) << c.what << "\n" << env;
        EXPECT_NE(env.find("LD_LIBRARY_PATH=/opt/inherited\n"), std::string::npos) << c.what;
        // One line for each of the three agent calls, -e, -g and -p. The empty brackets show that
        // /opt/inherited did not reach them.
        EXPECT_EQ(readFile(install_ + "/agent_env"),
                  "LD_LIBRARY_PATH=[]\nLD_LIBRARY_PATH=[]\nLD_LIBRARY_PATH=[]\n")
            << c.what;
    }
    if (saved)
        ::setenv("LD_LIBRARY_PATH", saved->c_str(), 1);
    else
        ::unsetenv("LD_LIBRARY_PATH");
}

TEST_F(WexsetupProgram, PathsWithShellCharacters) {
    // Holds a blank, a semicolon and a command substitution. A shell given this path unquoted
    // would split it, and one expanding it would run touch and leave a file named pwned.
    const std::string dir = scratch_.path("in st;all$(touch pwned)");
    const std::string data = scratch_.path("da ta;$(touch pwned)");
    // SetUp prepares only install_, so this directory needs its own stubs.
    layOut(dir);
    const RunResult r = run({dir, data, response_});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(iniValue(ini(), "agent_base_dir"), dir + "/");
    EXPECT_EQ(iniValue(ini(), "agent_base_data_dir"), data + "/");
    EXPECT_EQ(agentCalls(dir), "-g\n-p\n");
    // The whole path stands in one pair of brackets, so it arrived as a single argument with its
    // blank intact.
    EXPECT_EQ(nyxCalls(dir), "[i][8301-K47][-s][" + dir + "/utilities/nyx/nyx.zrk]\n");
    // Nothing ran a command interpreter over the paths.
    for (const auto& entry : fs::recursive_directory_iterator(scratch_.dir()))
        EXPECT_NE(entry.path().filename(), "pwned") << entry.path();
    // The child starts in the test's working directory, so a file created by a relative name would
    // appear here and not in the scratch tree searched above.
    EXPECT_FALSE(fs::exists("pwned"));
}

TEST_F(WexsetupProgram, DotDotInTheInstallDirectory) {
    // The fixture does not create "sub", yet the path must resolve to install_. With a single
    // argument there is no response file and no data directory.
    const RunResult r = run({install_ + "/sub/.."});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(iniValue(ini(), "agent_base_dir"), install_ + "/");
    // The data directory defaults to the resolved install directory.
    EXPECT_EQ(iniValue(ini(), "agent_base_data_dir"), install_ + "/");
}

}  // namespace
