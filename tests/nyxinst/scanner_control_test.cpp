// Running the scanner tools: the stop sequence, argument splitting, the
// library path and the trace path set-up, against stand-in tools that record
// their calls and exit as told.
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nyx_test_support.h"
#include "nyxinst/common_dir.h"
#include "nyxinst/installer.h"
#include "nyxinst/nyx_ini.h"
#include "nyxinst/scanner_control.h"
#include "nyxinst/settings.h"
#include "tool_fixture.h"

namespace {

using namespace wex::nyxinst;
namespace fs = std::filesystem;

// Keeps LD_LIBRARY_PATH as it was.
class LibraryPathGuard {
 public:
    // An unset variable leaves saved_ empty, which keeps it distinct from one set to an empty
    // string, so the destructor can restore either state.
    LibraryPathGuard() {
        if (const char* v = std::getenv("LD_LIBRARY_PATH")) saved_ = v;
    }
    ~LibraryPathGuard() {
        if (saved_)
            ::setenv("LD_LIBRARY_PATH", saved_->c_str(), 1);
        else
            ::unsetenv("LD_LIBRARY_PATH");
    }
    LibraryPathGuard(const LibraryPathGuard&) = delete;
    LibraryPathGuard& operator=(const LibraryPathGuard&) = delete;

 private:
    std::optional<std::string> saved_;
};

class ScannerTools : public nyx_test::ScratchFixture {
 protected:
    // The guard member is constructed with the fixture, before this runs, so it has already saved
    // the caller's value when the variable is cleared. Tests then start from a known state,
    // recorded as LD=unset.
    void SetUp() override {
        ScratchFixture::SetUp();
        ::unsetenv("LD_LIBRARY_PATH");
    }
    // A home with its bin directory and the record of tool calls.
    std::string makeHome(const std::string& name) {
        // Loops call this again with the same name. The directories may already exist, but the old
        // record is removed so that calls() returns just the current round. Call it before
        // writeTool, which is given record_.
        const std::string home = at(name);
        fs::create_directories(home + "/bin");
        record_ = at(name + ".calls");
        fs::remove(record_);
        return home;
    }
    std::vector<std::string> calls() const { return nyx_test::recordedCalls(record_); }

    LibraryPathGuard libraryPath_;
    std::string record_;
};

TEST_F(ScannerTools, StopSequence) {
    struct Case {
        const char* what;
        bool disable;
        bool stopFileScanner;
        bool probefsPresent;
        std::map<std::string, int> probecfgCodes;
        bool ignoreNonFatal;
        bool ignoreUpdate;
        std::vector<std::string> called;  // argument texts in order; "fs" the file scanner's
        int result;
    };
    // These texts serve both as keys for the exit codes and as the expected calls, so a case can
    // make one chosen step fail.
    const std::string force = "-shutdown all -timeout 60 -force";
    const std::string plain = "-shutdown all -timeout 120";
    const std::string disable = "-disable all";
    // A step that fails without an ignore flag is the last one in the called list, and the result
    // is 7. With either flag set, the later commands still run and the result is 0, even when the
    // file scanner is missing.
    const Case cases[] = {
        {"every step", true, true, true, {}, false, false, {"fs", disable, force, plain}, 0},
        {"without disabling", false, true, true, {}, false, false, {"fs", force, plain}, 0},
        {"without the file scanner",
         true,
         false,
         true,
         {},
         false,
         false,
         {disable, force, plain},
         0},
        {"a missing file scanner stops the sequence", true, true, false, {}, false, false, {}, 7},
        {"ignored non-fatal errors run every command",
         true,
         true,
         false,
         {},
         true,
         false,
         {disable, force, plain},
         0},
        {"a forced update runs every command",
         true,
         true,
         false,
         {{force, 1}},
         false,
         true,
         {disable, force, plain},
         0},
        {"disabling fails", true, true, true, {{disable, 2}}, false, false, {"fs", disable}, 7},
        {"the forced shutdown fails",
         true,
         true,
         true,
         {{force, 1}},
         false,
         false,
         {"fs", disable, force},
         7},
        {"the plain shutdown fails",
         false,
         false,
         true,
         {{plain, 1}},
         false,
         false,
         {force, plain},
         7},
        {"the plain shutdown fails, ignored",
         false,
         false,
         true,
         {{plain, 1}},
         true,
         false,
         {force, plain},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string home = makeHome("home");
        // All cases share one home, so a probefs written by an earlier case has to go before a
        // case that expects it to be missing.
        fs::remove(home + "/bin/probefs");
        if (c.probefsPresent) nyx_test::writeTool(home + "/bin/probefs", record_, {}, 0);
        nyx_test::writeTool(home + "/bin/probecfg", record_, c.probecfgCodes, 0);
        // Both flags live in shared settings and are assigned for every case, since a value left
        // by the previous one would change the outcome.
        settings().ignoreNonFatalErrors = c.ignoreNonFatal;
        settings().ignoreUpdateErrors = c.ignoreUpdate;
        EXPECT_EQ(stopNyxBeforeUpdate(home, c.disable, c.stopFileScanner), c.result);
        std::vector<std::string> expected;
        for (const std::string& args : c.called) {
            std::string line = home + "/bin/" + (args == "fs" ? "probefs" : "probecfg");
            std::string text = args == "fs" ? "-shutdown" : args;
            // The last word has no blank after it, so end becomes the text size and at moves one
            // past it, which ends the loop.
            for (std::size_t at = 0, end; at < text.size(); at = end + 1) {
                end = text.find(' ', at);
                if (end == std::string::npos) end = text.size();
                line += " [" + text.substr(at, end - at) + "]";
            }
            expected.push_back(line + " LD=unset");
        }
        EXPECT_EQ(calls(), expected);
    }
}

TEST_F(ScannerTools, AHomeWithABlankReachesTheToolAsOnePath) {
    const std::string home = makeHome("my home");
    nyx_test::writeTool(home + "/bin/probefs", record_);
    nyx_test::writeTool(home + "/bin/probecfg", record_);
    ASSERT_EQ(stopNyxBeforeUpdate(home, false, true), 0);
    ASSERT_FALSE(calls().empty());
    // The recorded path is whole, so the blank in "my home" did not split it into a program and an
    // extra argument.
    EXPECT_EQ(calls()[0], home + "/bin/probefs [-shutdown] LD=unset");
    // The log shows the command text, where the program is in double quotes because of the blank.
    // The quotes are not part of the path that was started.
    EXPECT_EQ(loggedLines().at(0), "Exec '\"" + home + "/bin/probefs\" -shutdown' returned 0");
}

TEST_F(ScannerTools, ExecSplitsArgumentsAndReportsTheWaitStatus) {
    const std::string home = makeHome("exec");
    const std::string tool = home + "/bin/tool";
    nyx_test::writeTool(tool, record_, {{"exit three", 3}});
    // The quoted part must arrive as one argument without its quotes, and the two blanks before x
    // must not produce an empty argument.
    EXPECT_EQ(myExec(tool, home + "/bin", "-s common_trace_path \"/a b/logs\"  x"), 0);
    EXPECT_EQ(myExec(tool, home + "/bin", ""), 0);
    // The result is a raw wait status, not the exit code, so it has to be taken apart with the
    // wait macros before comparing with 3. The log line checked below holds the same raw number.
    const int status = myExec(tool, home + "/bin", "exit three");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
    EXPECT_EQ(calls(),
              (std::vector<std::string>{tool + " [-s] [common_trace_path] [/a b/logs] [x] LD=unset",
                                        tool + " LD=unset", tool + " [exit] [three] LD=unset"}));
    EXPECT_EQ(loggedLines().back(),
              "Exec '" + tool + " exit three' returned " + std::to_string(status));
    // A program that cannot be started.
    EXPECT_NE(myExec(home + "/bin/missing", home, "-x"), 0);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // It leaves the returned number open, as the test requires only that it is not 0.
    EXPECT_EQ(loggedLines().back().rfind("Exec '" + home + "/bin/missing -x' returned ", 0), 0u);
}

TEST_F(ScannerTools, LibraryPathPutsTheToolDirectoryFirst) {
    const std::string home = makeHome("lib");
    nyx_test::writeTool(home + "/bin/tool", record_);
    // The variable is unset here, so the result must be the bin directory alone, with no trailing
    // colon.
    setupNyxBinPath(home);
    EXPECT_STREQ(std::getenv("LD_LIBRARY_PATH"), (home + "/bin").c_str());
    ASSERT_EQ(myExec(home + "/bin/tool", home, ""), 0);
    ::setenv("LD_LIBRARY_PATH", "/usr/old", 1);
    // With an earlier value present, the bin directory goes in front and the old value follows
    // after a colon, giving home/bin:/usr/old.
    setupNyxBinPath(home);
    ASSERT_EQ(myExec(home + "/bin/tool", home, ""), 0);
    // An empty value is not kept: it would search the current directory.
    ::setenv("LD_LIBRARY_PATH", "", 1);
    setupNyxBinPath(home);
    EXPECT_STREQ(std::getenv("LD_LIBRARY_PATH"), (home + "/bin").c_str());
    // Two entries are enough, because the empty-value step checks the environment directly and
    // does not run the tool.
    EXPECT_EQ(calls(), (std::vector<std::string>{home + "/bin/tool LD=" + home + "/bin",
                                                 home + "/bin/tool LD=" + home + "/bin:/usr/old"}));
}

class TracePathTool : public ScannerTools {
 protected:
    nyx_test::CommonDirSettingsGuard guard_;
    // Members are initialised in declaration order, so guard_ has to stay above this one, which
    // takes its value from it.
    const std::string file_ = guard_.file();
};

TEST_F(TracePathTool, TellsTheScannerItsCommonLogsDirectory) {
    // The second name contains a blank, which changes the quoting in the log but must not change
    // the argument the tool receives.
    for (const char* name : {"common", "common dir"}) {
        SCOPED_TRACE(name);
        const std::string common = at(name);
        nyx_test::writeFile(file_, "morvel_common_dir=" + common + "\n");
        const std::string home = makeHome("home");
        nyx_test::writeTool(home + "/bin/probecfg", record_, {}, 4);
        Installer installer(true);
        const int status = setCommonTracePath(installer, NyxIni{}, home);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 4);
        EXPECT_TRUE(fs::is_directory(common + "/NYX/logs"));
        // The tool gets the logs path unquoted and as one argument. The LD value shows that the
        // call also put the home's bin directory on the library path, which is why the variable is
        // unset again at the end of each round.
        EXPECT_EQ(calls(),
                  (std::vector<std::string>{home + "/bin/probecfg [-s] [common_trace_path] [" +
                                            common + "/NYX/logs] LD=" + home + "/bin"}));
        // The logged command has quotes around the path just when it contains a blank, as in
        // "common dir".
        const std::string quoted = std::string(name).find(' ') != std::string::npos
                                       ? "\"" + common + "/NYX/logs\""
                                       : common + "/NYX/logs";
        EXPECT_NE(logged().find("-s common_trace_path " + quoted + "' returned "),
                  std::string::npos)
            << logged();
        // The closing line names the configured common directory, not the logs directory below it,
        // and gives the raw wait status.
        EXPECT_EQ(loggedLines().back(),
                  "Setting common trace path='" + common + "' result=" + std::to_string(status));
        ::unsetenv("LD_LIBRARY_PATH");
        // Without this, the search in the second round would also see the lines logged in the
        // first.
        clearLog();
    }
}

}  // namespace
