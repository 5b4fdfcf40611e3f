// Command scripts: each line run in turn, its outcome logged; failing lines
// with and without -continueonerror, the last line without line feed,
// refused lines and logs, scripts that run scripts.
#include <gtest/gtest.h>

#include <string>

#include "keytool_test_support.h"

namespace {

using keytool_test::KeyToolTest;
using keytool_test::readFile;
using keytool_test::runTool;
using keytool_test::ToolRun;
using keytool_test::writeFile;

// Writes small command scripts into the test's scratch directory, runs them through the tool with
// -test -textfile, and compares the exit code, the printed output and the text of the log. One
// helper writes and runs a script, the other reads a file back by name. Most scripts are built
// from a command that succeeds and one that fails, so the log shows which lines ran and where a
// script stopped.
class Scripts : public KeyToolTest {
 protected:
    ToolRun run(const std::string& script, const std::string& text, const std::string& log) {
        writeFile(dir_.path(script), text);
        return runTool({"-test", "-textfile", "-file", dir_.path(script), "-logfile", dir_.path(log)});
    }
    std::string log(const std::string& name) { return readFile(dir_.path(name)); }
};

const std::string kGood = "-random -create -length 8";
const std::string kBad = "-random -create -length 0";

TEST_F(Scripts, FailingLineWithAndWithoutContinueOnError) {
    ToolRun r = run("s1", kGood + "\n" + kBad + " -continueonerror\n" + kGood + "\n", "l1");
    EXPECT_EQ(r.code, 300);
    EXPECT_EQ(log("l1"), "SUCCESS: COMMAND: " + kGood + " LINE NUMBER: 1\n" +
                             "ERROR: 224 COMMAND: " + kBad + " -continueonerror LINE NUMBER: 2\n" +
                             "SUCCESS: COMMAND: " + kGood + " LINE NUMBER: 3\n");
    EXPECT_NE(r.out.find("Error id: 300\n"), std::string::npos);

    r = run("s2", kGood + "\n" + kBad + "\n" + kGood + "\n", "l2");
    EXPECT_EQ(r.code, 224) << "the failing line's own code";
    EXPECT_EQ(log("l2"), "SUCCESS: COMMAND: " + kGood + " LINE NUMBER: 1\n" +
                             "ERROR: 224 COMMAND: " + kBad + " LINE NUMBER: 2\n");
}

TEST_F(Scripts, LinesCountedCommentsSkippedLastLineRun) {
    // The comment and the blank line get no log entry but still count, so the commands are
    // numbered 3 and 4.
    const ToolRun r = run("s", "# comment\n\n" + kGood + "\n" + kGood, "l");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(log("l"), "SUCCESS: COMMAND: " + kGood + " LINE NUMBER: 3\n" +
                            "SUCCESS: COMMAND: " + kGood + " LINE NUMBER: 4\n")
        << "a last line without line feed runs too";
    // Two passwords of 8 characters, each with a line feed: 2 * 9 = 18.
    EXPECT_EQ(r.out.size(), 18u) << "two passwords printed";
}

TEST_F(Scripts, RefusedLines) {
    struct Case {
        std::string line;
        const char* what;
    } cases[] = {
        {kGood + " -label " + std::string(500, 'x'), "longer than 511 characters"},
        {kGood + " -label \"not closed", "unclosed quote"},
        {kGood + std::string(" -a -b -c -d -e -f -g -h -i -j -k -l -m -n -o -p -q -r -s -t -u -v "
                              "-w -x -y -z -zz"),
         "32 words"},
        {kGood + " stray", "a word that is neither option nor value"},
    };
    for (const Case& c : cases) {
        // The option is added to show that it does not help a refused line: the good command
        // behind it must not run. It also counts as a word: kGood has 4, the options from -a to
        // -zz are 27, and this one makes 32.
        const ToolRun r = run("s", c.line + " -continueonerror\n" + kGood + "\n", "l");
        EXPECT_EQ(r.code, 201) << c.what;
        EXPECT_EQ(log("l").rfind("ERROR: 201 COMMAND: ", 0), 0u) << c.what;
        EXPECT_EQ(log("l").find("SUCCESS"), std::string::npos)
            << "a refused line never holds -continueonerror: " << c.what;
    }
}

TEST_F(Scripts, PasswordsMaskedInTheLog) {
    // Option names match in either case, a quoted value is masked as one, and a value that starts
    // with a dash is still taken as the password.
    const ToolRun r =
        run("s", kGood + " -pw Secret1 -TARGET_PW \"two words\" -new_pw -Secret2\n", "l");
    EXPECT_EQ(r.code, 0) << "a script line's unread options draw no warning";
    EXPECT_TRUE(r.err.empty());
    EXPECT_EQ(log("l"), "SUCCESS: COMMAND: " + kGood +
                            " -pw ******** -TARGET_PW ******** -new_pw ******** LINE NUMBER: 1\n");
}

TEST_F(Scripts, LogThatIsARunningScriptIsRefused) {
    const std::string self = "-random -create -length 8\n";
    // Script and log are the same file here, so emptying the log before writing would destroy the
    // script.
    ToolRun r = run("self", self, "self");
    EXPECT_EQ(r.code, 211);
    EXPECT_NE(r.out.find("Details: " + dir_.path("self") + "\n"), std::string::npos);
    EXPECT_EQ(log("self"), self) << "the script is not emptied";

    const std::string inner = "-test -textfile -file " + dir_.path("inner") + " -logfile " +
                              dir_.path("outer");
    writeFile(dir_.path("inner"), kGood + "\n");
    const std::string outerText = inner + "\n";
    // The line in outer asks for outer as its log while outer is still being run. The refusal is
    // logged in outer.log, and the script stops with the inner code.
    r = run("outer", outerText, "outer.log");
    EXPECT_EQ(r.code, 211) << "the inner log is the calling script";
    EXPECT_EQ(log("outer"), outerText);
    EXPECT_EQ(log("outer.log"), "ERROR: 211 COMMAND: " + inner + " LINE NUMBER: 1\n");
}

TEST_F(Scripts, ScriptsRunScriptsToABoundedDepth) {
    // Each level logs to a file of its own, so only the depth stops it.
    const std::string line = "-test -textfile -file " + dir_.path("again") + " -logfile " +
                             dir_.path("again.log");
    writeFile(dir_.path("again"), line + "\n");
    const ToolRun r = runTool({"-test", "-textfile", "-file", dir_.path("again"), "-logfile",
                               dir_.path("top.log")});
    // The script runs itself without -continueonerror, so the code of the refused level passes up
    // through its callers.
    EXPECT_EQ(r.code, 211);
    EXPECT_NE(r.out.find("Details: " + dir_.path("again") + "\n"), std::string::npos);

    writeFile(dir_.path("nested"), "-test -textfile -file " + dir_.path("leaf") + " -logfile " +
                                       dir_.path("leaf.log") + "\n");
    writeFile(dir_.path("leaf"), kGood + "\n");
    EXPECT_EQ(runTool({"-test", "-textfile", "-file", dir_.path("nested"), "-logfile",
                       dir_.path("nested.log")})
                  .code,
              0)
        << "a script may run another";
    EXPECT_EQ(log("leaf.log"), "SUCCESS: COMMAND: " + kGood + " LINE NUMBER: 1\n");
}

TEST_F(Scripts, MissingFiles) {
    const ToolRun r = runTool({"-test", "-textfile", "-file", dir_.path("none"), "-logfile",
                               dir_.path("l")});
    EXPECT_EQ(r.code, 211);
    EXPECT_NE(r.out.find("Details: " + dir_.path("none") + "\n"), std::string::npos);
    writeFile(dir_.path("s"), kGood + "\n");
    // A missing -logfile gives 206, while a log in a directory that does not exist gives 211 like
    // the missing script above.
    EXPECT_EQ(runTool({"-test", "-textfile", "-file", dir_.path("s")}).code, 206);
    EXPECT_EQ(runTool({"-test", "-textfile", "-file", dir_.path("s"), "-logfile",
                       dir_.path("nodir/l")})
                  .code,
              211);
}

}  // namespace
