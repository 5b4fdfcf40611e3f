// Child processes, with small shell scripts as the children: exit codes and
// signals, word splitting, detached starts, pipes, reaping from the
// child-exit signal, and children of others left alone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process_internal.h"
#include "child_signal_listener.h"
#include "common/child_process.h"
#include "eventually.h"
#include "scratch_dir.h"
#include "test_files.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Upper limit for waits that normally end much sooner. It is generous so that a loaded machine
// does not fail a test.
constexpr auto kPatience = 30s;

// How often a condition that should become true soon is looked at.
constexpr auto kLook = 2ms;

using wextest::readFile;

using wextest::readAll;

class ChildProcessTest : public ::testing::Test {
 protected:
    // The listener runs once around the whole suite, while SetUp and TearDown start and stop the
    // child layer for each test. Tests that expect a child to be reaped without calling
    // dov_child_exited depend on it.
    static void SetUpTestSuite() { child_signals::Listener::start(); }
    static void TearDownTestSuite() { child_signals::Listener::finish(); }

    void SetUp() override {
        dir_ = wextest::makeScratchDir("childtest.");
        ASSERT_EQ(dov_system_init(), 0);
    }
    void TearDown() override {
        EXPECT_EQ(wex::registeredChildCount(), 0);  // nothing left behind
        dov_system_shutdown();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // An executable script in the test directory.
    std::string script(const std::string& name, const std::string& body,
                       const std::string& interpreter = "#!/bin/sh\n") {
        const fs::path path = dir_ / name;
        // Parent directories are made on demand, so names such as "nyx/bin/tool.sh" work.
        fs::create_directories(path.parent_path());
        // The unnamed stream closes the file at the end of this statement. That has to happen
        // before the script is started, because Linux refuses to execute a file that is still open
        // for writing.
        std::ofstream(path) << interpreter << body << "\n";
        fs::permissions(path, fs::perms::owner_all);
        return path.string();
    }
    // The quotes keep a path with blanks together as one word when the command line is split.
    std::string quoted(const std::string& path) { return "\"" + path + "\""; }

    fs::path dir_;
};

TEST_F(ChildProcessTest, ExitCodesAndSignals) {
    struct Case {
        const char* name;
        const char* body;  // of the script run
        bool shell;        // run as a shell line, else the script's path without a shell
        int expectedResult;
        int expectedCode;
    };
    // A result of 1 means the child exited by itself and the code is its exit status; 0 means it
    // was killed and the code is the signal number. A program that cannot be executed counts as
    // killed by 9. In a shell line it is the shell that fails to find it, and the shell exits
    // normally with 127.
    const Case cases[] = {
        {"exit 0", "exit 0", false, 1, 0},
        {"exit 3", "exit 3", false, 1, 3},
        {"killed by SIGTERM", "kill -TERM $$", false, 0, 15},
        {"stopped, then killed", "kill -STOP $$", false, 0, 9},
        {"shell line", "exit 5", true, 1, 5},
        {"missing program", nullptr, false, 0, 9},
        {"missing program in a shell line", nullptr, true, 1, 127},
    };
    // With 0 the reaper collects the child after the child-exit signal, and with DOV_WAITPID the
    // caller waits for it. Both ways have to give the same results.
    for (const int flags : {0, DOV_WAITPID}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (flags != 0 ? " (waitpid)" : " (reaper)"));
            std::string command;
            if (c.body == nullptr)
                command = c.shell ? "no-such-program-here" : quoted((dir_ / "absent").string());
            else
                command = c.shell ? std::string(c.body) : quoted(script("s.sh", c.body));
            // No exit status or signal number is negative, so a code that was never written stands
            // out.
            int code = -100;
            EXPECT_EQ(dov_system(0, command.c_str(), nullptr, flags | (c.shell ? 0 : DOV_NO_SHELL),
                                 &code),
                      c.expectedResult);
            EXPECT_EQ(code, c.expectedCode);
        }
    }
    EXPECT_EQ(dov_system(0, nullptr, nullptr, 0, nullptr), 0);
}

TEST_F(ChildProcessTest, WordSplitting) {
    std::string many;
    std::vector<std::string> first68;
    for (int i = 0; i < 70; ++i) {
        const std::string word = "w" + std::to_string(i);
        many += word + " ";
        // Words beyond the limit are dropped, so the expected list stops at kDovMaxCommandWords
        // although the line has 70.
        if (i < kDovMaxCommandWords) first68.push_back(word);
    }
    struct Case {
        std::string line;
        std::vector<std::string> words;
    };
    // A quote also ends the word before it, so ab"cd ef"g gives three words where a shell would
    // make one. Inside one kind of quote the other is plain text, an empty pair gives an empty
    // word, and an unclosed quote runs to the end of the line.
    const Case cases[] = {
        {"\"/a b/prog\" -a 'b c'd", {"/a b/prog", "-a", "b c", "d"}},
        {"  one\ttwo  ", {"one", "two"}},
        {"ab\"cd ef\"g", {"ab", "cd ef", "g"}},
        {"'say \"hi\"' x", {"say \"hi\"", "x"}},
        {"a \"\" b", {"a", "", "b"}},
        {"a \"b c", {"a", "b c"}},
        {"a 'b \"c d", {"a", "b \"c d"}},
        {"", {}},
        {"   ", {}},
        {many, first68},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // The splitter takes a writable buffer, so it gets a copy that stays alive while the words
        // are compared.
        std::string line = c.line;
        // One slot more than the word limit, for the null pointer that closes the list even when
        // it is full.
        char* words[kDovMaxCommandWords + 1];
        const int n = wex::splitCommandWords(line.data(), words);
        ASSERT_EQ(n, static_cast<int>(c.words.size()));
        for (int i = 0; i < n; ++i) EXPECT_EQ(words[i], c.words[static_cast<std::size_t>(i)]);
        EXPECT_EQ(words[n], nullptr);
    }
}

TEST_F(ChildProcessTest, NoShellRunsTheSplitWordsAsArguments) {
    // The script writes its arguments, one on each line, to a file beside itself. The blanks in
    // its directory name also test that the quoted program path survives splitting as one word.
    const std::string program =
        script("dir with blank/args.sh", "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args.out\"");
    const fs::path out = dir_ / "dir with blank" / "args.out";
    struct Case {
        std::string arguments;
        std::string expected;
    };
    std::string many;
    std::string manyExpected;
    // Counting starts at 1 because the program itself is word 0 and takes one place of the limit.
    // The last argument expected is therefore number kDovMaxCommandWords - 1.
    for (int i = 1; i < 70; ++i) {
        many += " w" + std::to_string(i);
        if (i < kDovMaxCommandWords) manyExpected += "w" + std::to_string(i) + "\n";
    }
    const Case cases[] = {
        {" -a 'b c'd", "-a\nb c\nd\n"},
        {" \"unterminated $(touch x) rest", "unterminated $(touch x) rest\n"},
        {many, manyExpected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        // Output left by the previous row must not pass for the output of this one.
        fs::remove(out);
        int code = -1;
        const std::string line = quoted(program) + c.arguments;
        ASSERT_EQ(dov_system(0, line.c_str(), nullptr, DOV_NO_SHELL, &code), 1);
        EXPECT_EQ(code, 0);
        EXPECT_EQ(readFile(out), c.expected);
    }
    EXPECT_FALSE(fs::exists(dir_ / "x"));
}

TEST_F(ChildProcessTest, ArgumentVectorFormPassesValuesUntouched) {
    const std::string program = script("args.sh", "printf '%s\\n' \"$@\" > \"$PWD/args.out\"");
    std::vector<std::string> words = {program, "it's \"quoted\"", "$(touch pwned)", "a b", ""};
    std::vector<char*> argv;
    // The vector holds pointers into the strings of words, so words must neither change nor go
    // away before the call returns.
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    int code = -1;
    ASSERT_EQ(dov_systemv(0, argv.data(), dir_.c_str(), DOV_WAITPID, &code), 1);
    EXPECT_EQ(code, 0);
    // Each argument ends with a line break, so the empty last argument shows up as the second of
    // the two closing ones.
    EXPECT_EQ(readFile(dir_ / "args.out"), "it's \"quoted\"\n$(touch pwned)\na b\n\n");
    // The child ran in dir_, so a shell expanding the argument would have left the file here.
    EXPECT_FALSE(fs::exists(dir_ / "pwned"));
    char* empty[] = {nullptr};
    EXPECT_EQ(dov_systemv(0, empty, nullptr, 0, &code), 0);
    EXPECT_EQ(dov_systemv(0, nullptr, nullptr, 0, &code), 0);
}

TEST_F(ChildProcessTest, WorkingDirectoryAndDescriptors) {
    // A descriptor of this process that a child must not inherit (high, so
    // it cannot be one the shell opens for itself).
    const int low = open("/dev/null", O_RDONLY);
    ASSERT_GE(low, 0);
    // F_DUPFD returns the lowest free descriptor from 200 upwards and leaves close-on-exec off.
    // The child would therefore inherit it unless the layer closes it.
    const int leaked = fcntl(low, F_DUPFD, 200);
    close(low);
    ASSERT_GE(leaked, 200);
    // Descriptors are read in command substitutions, so no redirection of
    // the shell itself is in force while they are looked at.
    const std::string program = script("where.sh",
                                       "pwd > where.out\n"
                                       "o=$(readlink /proc/$$/fd/1); e=$(readlink /proc/$$/fd/2)\n"
                                       "printf '%s\\n' \"$o\" \"$e\" >> where.out\n"
                                       "[ -e /proc/$$/fd/" +
                                           std::to_string(leaked) +
                                           " ] && echo leaked >> where.out\n"
                                           "exit 0");
    int code = -1;
    ASSERT_EQ(dov_system(0, quoted(program).c_str(), dir_.c_str(), DOV_NO_SHELL, &code), 1);
    EXPECT_EQ(code, 0);
    // The path is resolved first, because a scratch directory reached through a symbolic link
    // could have another spelling than the one the child prints.
    const std::string real = fs::canonical(dir_).string();
    EXPECT_EQ(readFile(dir_ / "where.out"), real + "\n/dev/null\n/dev/null\n");
    close(leaked);

    // A working directory that cannot be entered ends the child like a failed exec.
    code = -1;
    EXPECT_EQ(dov_system(0, "exit 0", (dir_ / "absent").c_str(), 0, &code), 0);
    EXPECT_EQ(code, 9);
}

TEST_F(ChildProcessTest, DetachedStartReturnsAtOnceAndIsReaped) {
    // The script blocks on this pipe until the test writes to it, so its session can be examined
    // while it is surely alive. It writes its process number under a temporary name and then
    // renames the file, so the test cannot read a half-written one.
    ASSERT_EQ(mkfifo((dir_ / "gate").c_str(), 0600), 0);
    const std::string program = script("detached.sh",
                                       "echo $$ > \"$0.pid.tmp\" && mv \"$0.pid.tmp\" \"$0.pid\"\n"
                                       "read line < \"$(dirname \"$0\")/gate\"");
    int code = 4242;
    ASSERT_EQ(
        dov_system(0, quoted(program).c_str(), nullptr, DOV_DETACH_PROCESS | DOV_NO_SHELL, &code),
        1);
    EXPECT_EQ(code, 4242);  // never collected
    EXPECT_EQ(wex::registeredChildCount(), 0);
    const fs::path pidFile = program + ".pid";
    ASSERT_TRUE(wextest::eventually([&] { return fs::exists(pidFile); }, kPatience, kLook));
    const pid_t pid = std::stoi(readFile(pidFile));
    EXPECT_EQ(getsid(pid), pid);  // its own session, still blocked on the gate
    {
        // Opening for writing waits until the script has opened the reading end, so the line
        // cannot be lost.
        std::ofstream gate(dir_ / "gate");
        gate << "go\n";
    }
    // Once it ends, the reaper takes it: no zombie stays behind.
    EXPECT_TRUE(
        wextest::eventually([&] { return kill(pid, 0) != 0 && errno == ESRCH; }, kPatience, kLook));
}

TEST_F(ChildProcessTest, PipesBothWays) {
    const std::string program = script("upper.sh", "tr a-z A-Z\necho to-stderr >&2\nexit 4");
    for (const int flags : {0, DOV_WAITPID}) {
        SCOPED_TRACE(flags);
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        int in = -1;
        int out = -1;
        ChildProcessInfo child{};
        const int pid = dov_popen(argv, &in, &out, &child, flags);
        ASSERT_GT(pid, 0);
        EXPECT_EQ(child.pid, pid);
        EXPECT_EQ(wex::registeredChildCount(), 1);
        // The order of the steps matters: write, close the input, read to the end, then collect.
        // The child's error text comes through the same pipe as its output, after the converted
        // line, because tr has finished by then.
        ASSERT_EQ(write(in, "hello\n", 6), 6);
        // tr reads until the end of its input, so without this close it would not finish and
        // readAll would wait for good. The -1 then tells dov_pclose that nothing is left to close
        // on this side.
        close(in);
        in = -1;
        EXPECT_EQ(readAll(out), "HELLO\nto-stderr\n");
        int code = -1;
        EXPECT_EQ(dov_pclose(&in, &out, &child, &code, flags), 0);
        EXPECT_EQ(code, 4);
        // dov_pclose closes the output pipe and marks the caller's variable, so the old number
        // cannot be used again by mistake.
        EXPECT_EQ(out, -1);
        EXPECT_EQ(child.exited, 1);
        EXPECT_EQ(child.signaled, 0);
        EXPECT_EQ(child.code, 4);
    }
}

TEST_F(ChildProcessTest, PopenStartsTheRightProgram) {
    const std::string noInterpreter = script("plain", "exit 6", "");
    struct Case {
        const char* name;
        std::vector<std::string> argv;
        int flags;
        std::string output;
        int code;
    };
    // A missing program still gives a process number from dov_popen, because the failure happens
    // in the child; it shows only when dov_pclose reports 9. The script without an interpreter
    // line is refused by the kernel's exec, yet it has to run and end with its own 6.
    const Case cases[] = {
        {"found through PATH", {"sh", "-c", "echo found; exit 2"}, 0, "found\n", 2},
        {"C locale", {"sh", "-c", "echo $LC_ALL"}, DOV_C_LOCALE, "C\n", 0},
        {"script without #!", {noInterpreter}, 0, "", 6},
        {"missing program", {"no-such-program-here"}, 0, "", 9},
        {"missing path", {(dir_ / "absent").string()}, DOV_WAITPID, "", 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> words = c.argv;
        std::vector<char*> argv;
        for (auto& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        int out = -1;
        ChildProcessInfo child{};
        // An input pipe is not asked for, so null goes in its place here and again in dov_pclose.
        ASSERT_GT(dov_popen(argv.data(), nullptr, &out, &child, c.flags), 0);
        EXPECT_EQ(readAll(out), c.output);
        int code = -1;
        EXPECT_EQ(dov_pclose(nullptr, &out, &child, &code, c.flags), 0);
        EXPECT_EQ(code, c.code);
    }
}

TEST_F(ChildProcessTest, StreamFormReadsTheOutput) {
    char sh[] = "sh";
    char option[] = "-c";
    char body[] = "echo first; echo second; exit 3";
    char* argv[] = {sh, option, body, nullptr};
    ChildProcessInfo child{};
    // exec_pcmd hands the output over as a stdio stream, which allows reading by lines. The stream
    // goes back to close_pcmd with the same child record and flags, and the exit code is collected
    // there.
    FILE* stream = exec_pcmd(argv, &child, DOV_WAITPID);
    ASSERT_NE(stream, nullptr);
    char line[64];
    ASSERT_NE(fgets(line, sizeof line, stream), nullptr);
    EXPECT_STREQ(line, "first\n");
    ASSERT_NE(fgets(line, sizeof line, stream), nullptr);
    EXPECT_STREQ(line, "second\n");
    int code = -1;
    EXPECT_EQ(close_pcmd(stream, &child, &code, DOV_WAITPID), 0);
    EXPECT_EQ(code, 3);
}

TEST_F(ChildProcessTest, StoppedChildIsKilledUnlessKeptStopped) {
    const std::string program = script("stop.sh", "kill -STOP $$\nexit 8");
    struct Case {
        int flags;
        int code;
    };
    // The script stops itself before its last line. Without the flag it is killed and gives 9;
    // with DOV_KEEP_STOPPED it survives, and after SIGCONT it runs on to its exit 8.
    for (const Case c : {Case{0, 9}, Case{DOV_KEEP_STOPPED, 8}}) {
        SCOPED_TRACE(c.flags);
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        ChildProcessInfo child{};
        const int pid = dov_popen(argv, nullptr, nullptr, &child, c.flags);
        ASSERT_GT(pid, 0);
        if (c.flags == DOV_KEEP_STOPPED) {
            // Stopped, and the stop seen by the reaper: it stays stopped until
            // someone continues it.
            const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
            ASSERT_TRUE(wextest::eventually([&] {
                const std::string text = readFile(stat);
                // The state letter follows the program name, which stands in parentheses and may
                // contain some itself, hence the search from the end. Adding 2 skips the
                // parenthesis and the blank, and T means stopped.
                const std::size_t close = text.rfind(')');
                return close != std::string::npos && text.size() > close + 2 &&
                       text[close + 2] == 'T';
            }, kPatience, kLook));
            // Runs the reaper by hand while the child is stopped, so the stop has been looked at
            // before SIGCONT ends it.
            EXPECT_EQ(dov_child_exited(), 0);
            EXPECT_EQ(kill(pid, SIGCONT), 0);
        }
        int code = -1;
        EXPECT_EQ(dov_pclose(nullptr, nullptr, &child, &code, c.flags), 0);
        EXPECT_EQ(code, c.code);
    }
}

TEST_F(ChildProcessTest, ChildWithoutPipesSeesDevNull) {
    // The three links are read into variables first. The output file is opened only for the
    // printf, so it cannot appear as the script's own descriptor.
    const std::string program = script(
        "fds.sh",
        "a=$(readlink /proc/$$/fd/0); b=$(readlink /proc/$$/fd/1); c=$(readlink /proc/$$/fd/2)\n"
        "printf '%s\\n' \"$a\" \"$b\" \"$c\" > \"$0.out\"");
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    ChildProcessInfo child{};
    ASSERT_GT(dov_popen(argv, nullptr, nullptr, &child, 0), 0);
    int code = -1;
    dov_pclose(nullptr, nullptr, &child, &code, 0);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(readFile(program + ".out"), "/dev/null\n/dev/null\n/dev/null\n");
}

TEST_F(ChildProcessTest, EarlyExitIsRecordedBeforePclose) {
    const std::string program = script("early.sh", "exit 7");
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    int out = -1;
    ChildProcessInfo child{};
    ASSERT_GT(dov_popen(argv, nullptr, &out, &child, 0), 0);
    EXPECT_EQ(readAll(out), "");  // end of output: the child has gone
    // The reaper records the end from the signal; the record is found later.
    int code = -1;
    EXPECT_EQ(dov_pclose(nullptr, &out, &child, &code, 0), 0);
    EXPECT_EQ(code, 7);
}

TEST_F(ChildProcessTest, DetachedPopenOnlyClosesThePipes) {
    char sh[] = "sh";
    char option[] = "-c";
    char body[] = "echo detached";
    char* argv[] = {sh, option, body, nullptr};
    int out = -1;
    ChildProcessInfo child{};
    const int pid = dov_popen(argv, nullptr, &out, &child, DOV_DETACH_PROCESS);
    ASSERT_GT(pid, 0);
    // A detached child is not registered, yet its output pipe works like that of any other child.
    EXPECT_EQ(wex::registeredChildCount(), 0);
    EXPECT_EQ(readAll(out), "detached\n");
    int code = 1234;
    // There is nothing to wait for, so the call closes the pipe and leaves the code at 1234.
    EXPECT_EQ(dov_pclose(nullptr, &out, &child, &code, DOV_DETACH_PROCESS), 0);
    EXPECT_EQ(code, 1234);
    EXPECT_EQ(out, -1);
    EXPECT_TRUE(
        wextest::eventually([&] { return kill(pid, 0) != 0 && errno == ESRCH; }, kPatience, kLook));
}

TEST_F(ChildProcessTest, ForeignChildIsLeftToItsOwnWaiter) {
    // A plain fork bypasses the layer, so the registry does not know this child. It leaves through
    // _exit, which runs none of the cleanup handlers inherited from the test program.
    const pid_t foreign = fork();
    ASSERT_GE(foreign, 0);
    if (foreign == 0) _exit(5);
    // Ended but not reaped: it stays waitable until someone takes it.
    siginfo_t info{};
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(foreign), &info, WEXITED | WNOWAIT), 0);
    // Our own child's end runs the reaper from the signal, and once more here.
    int code = -1;
    ASSERT_EQ(dov_system(0, "exit 0", nullptr, 0, &code), 1);
    EXPECT_EQ(dov_child_exited(), 0);
    int status = 0;
    // Getting the process number back shows that the reaper left the child alone; had it been
    // taken, waitpid would fail with ECHILD.
    ASSERT_EQ(waitpid(foreign, &status, 0), foreign);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 5);
}

TEST_F(ChildProcessTest, ShutdownWakesWaitersAndRefusesNewChildren) {
    ASSERT_EQ(mkfifo((dir_ / "gate").c_str(), 0600), 0);
    const std::string program = script("blocked.sh", "read line < \"$(dirname \"$0\")/gate\"");
    // The command runs on a second thread because it blocks until its child ends, and that child
    // waits on a pipe nobody writes to. Only the shutdown can bring this call back.
    auto waiter = std::async(std::launch::async, [&] {
        int code = -1;
        return dov_system(0, quoted(program).c_str(), nullptr, DOV_NO_SHELL, &code);
    });
    ASSERT_TRUE(
        wextest::eventually([] { return wex::registeredChildCount() == 1; }, kPatience, kLook));
    // The registry count seen just before guarantees that the child has been started and
    // registered, so this stop meets a call in progress and not one still to come.
    dov_system_shutdown();
    ASSERT_EQ(waiter.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(waiter.get(), 0);

    const fs::path marker = dir_ / "marker";
    int code = 77;
    // A refused call returns 0 and leaves the code at 77. The marker file, checked below, shows
    // that no shell was started either.
    EXPECT_EQ(dov_system(0, ("touch " + marker.string()).c_str(), nullptr, 0, &code), 0);
    EXPECT_EQ(code, 77);
    char* argv[] = {const_cast<char*>("true"), nullptr};
    ChildProcessInfo child{};
    EXPECT_EQ(dov_popen(argv, nullptr, nullptr, &child, 0), 0);
    EXPECT_EQ(dov_pclose(nullptr, nullptr, &child, &code, 0), 0);
    EXPECT_EQ(code, 77);  // untouched
    EXPECT_EQ(dov_child_exited(), -1);
    EXPECT_FALSE(fs::exists(marker));
    // Started again for the rest of the suite.
    EXPECT_EQ(dov_system_init(), 0);
}

TEST_F(ChildProcessTest, TimedFormEndsAChildAtItsLimit) {
    struct Case {
        const char* what;
        const char* body;
        int flags;
        int seconds;
        int expectedResult;
        int expectedCode;
    };
    // Results and codes follow those of dov_system, with DOV_TIMED_OUT added for a child killed at
    // its limit. Zero seconds means no limit. With exec the sleep takes the place of the shell, so
    // the kill hits the sleeping process itself and leaves no orphan.
    const Case cases[] = {
        {"ends within its limit", "exit 3", 0, 60, 1, 3},
        {"reaped by the caller, within its limit", "exit 4", DOV_WAITPID, 60, 1, 4},
        {"no limit", "exit 5", 0, 0, 1, 5},
        {"hangs: killed at the limit", "exec sleep 600", 0, 1, DOV_TIMED_OUT, SIGKILL},
        {"hangs, reaped by the caller", "exec sleep 600", DOV_WAITPID, 1, DOV_TIMED_OUT, SIGKILL},
        // A signal of its own is not a time-out.
        {"killed by another signal", "kill -TERM $$", 0, 60, 0, SIGTERM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string program = script("timed.sh", c.body);
        char* argv[] = {program.data(), nullptr};
        int code = -1;
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(dov_systemv_timed(0, argv, nullptr, c.flags, c.seconds, &code),
                  c.expectedResult);
        EXPECT_EQ(code, c.expectedCode);
        // Thirty seconds are far below the 600 the child would sleep, so passing means it was
        // ended and not waited out.
        EXPECT_LT(std::chrono::steady_clock::now() - started, kPatience);
        EXPECT_EQ(wex::registeredChildCount(), 0);
    }
}

TEST_F(ChildProcessTest, ShutdownEndsTimedChildrenAlsoThoseTheCallerReaps) {
    // Even when the caller reaps the child itself, a timed child is registered, and the wait for a
    // count of 1 relies on that for both flags.
    for (const int flags : {0, DOV_WAITPID}) {
        SCOPED_TRACE(flags);
        std::string program = script("hang.sh", "exec sleep 600");
        auto waiter = std::async(std::launch::async, [&] {
            char* argv[] = {program.data(), nullptr};
            int code = -1;
            // A limit of an hour cannot be reached here, so the end has to come from the shutdown.
            // That is why the expected result is 0 and not DOV_TIMED_OUT.
            return dov_systemv_timed(0, argv, nullptr, flags, 3600, &code);
        });
        ASSERT_TRUE(
            wextest::eventually([] { return wex::registeredChildCount() == 1; }, kPatience, kLook));
        dov_system_shutdown();
        ASSERT_EQ(waiter.wait_for(kPatience), std::future_status::ready);
        EXPECT_EQ(waiter.get(), 0);
        // Started again: the stop no longer holds.
        ASSERT_EQ(dov_system_init(), 0);
        char* argv[] = {program.data(), nullptr};
        int code = -1;
        // The same script now runs into its limit of one second, and the result has to say so. A
        // stop still remembered from before would give 0.
        EXPECT_EQ(dov_systemv_timed(0, argv, nullptr, flags, 1, &code), DOV_TIMED_OUT);
    }
}

TEST_F(ChildProcessTest, ScannerDirectoryBecomesTheLibraryPath) {
    // Two copies of one script, inside and outside the scanner directory, each write the library
    // path they see to a file beside themselves.
    const fs::path tools = dir_ / "nyx" / "bin";
    std::string program =
        script("nyx/bin/tool.sh", "printf '%s\\n' \"$LD_LIBRARY_PATH\" > \"$0.env\"");
    std::string elsewhere =
        script("other/tool.sh", "printf '%s\\n' \"$LD_LIBRARY_PATH\" > \"$0.env\"");
    // The setting applies to programs that lie in this directory, whether they are started by
    // argument vector or by command line.
    dov_set_scanner_dir(tools.c_str());
    int code = -1;
    char* inTools[] = {program.data(), nullptr};
    ASSERT_EQ(dov_systemv(0, inTools, nullptr, 0, &code), 1);
    char* outside[] = {elsewhere.data(), nullptr};
    ASSERT_EQ(dov_systemv(0, outside, nullptr, 0, &code), 1);
    ASSERT_EQ(dov_system(0, quoted(program).c_str(), nullptr, DOV_NO_SHELL, &code), 1);
    dov_set_scanner_dir(nullptr);
    EXPECT_EQ(readFile(program + ".env"), tools.string() + "\n");
    // A program outside the directory sees what the test process itself has. An unset variable
    // prints as an empty line, hence the empty string for null.
    const char* inherited = std::getenv("LD_LIBRARY_PATH");
    EXPECT_EQ(readFile(elsewhere + ".env"),
              std::string(inherited != nullptr ? inherited : "") + "\n");
    // After the directory is cleared with null, the same tool gets the same value as the one
    // outside.
    ASSERT_EQ(dov_systemv(0, inTools, nullptr, 0, &code), 1);
    EXPECT_EQ(readFile(program + ".env"), readFile(elsewhere + ".env"));  // none any more
}

TEST_F(ChildProcessTest, FailedStartsReleaseTheRegistry) {
    char* argv[] = {const_cast<char*>("true"), nullptr};
    EXPECT_EQ(dov_popen(argv, nullptr, nullptr, nullptr, 0), 0);  // no child record
    ChildProcessInfo child{};
    EXPECT_EQ(dov_popen(nullptr, nullptr, nullptr, &child, 0), 0);

    // Run out of descriptors so that the input pipe, then the output pipe,
    // cannot be made.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    // Only the soft limit is lowered, so that the descriptors run out quickly. The hard limit
    // stays, which lets the test raise the soft one again without special rights.
    low.rlim_cur = 256;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> hog;
    // Opens descriptors until the call fails, so that none is left when dov_popen is tried.
    for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) hog.push_back(fd);
    int in = -1;
    int out = -1;
    EXPECT_EQ(dov_popen(argv, &in, &out, &child, 0), 0);
    // A pipe takes two descriptors. Giving back exactly two lets the input pipe succeed and the
    // output pipe fail.
    for (int i = 0; i < 2 && !hog.empty(); ++i) {
        close(hog.back());
        hog.pop_back();
    }
    EXPECT_EQ(dov_popen(argv, &in, &out, &child, 0), 0);  // input pipe made, output not
    // The descriptors are released and the limit restored before anything else is checked, because
    // the later start needs both.
    for (const int fd : hog) close(fd);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    // A failed start hands out no descriptor, not even for the input pipe that had already been
    // made.
    EXPECT_EQ(in, -1);
    EXPECT_EQ(out, -1);

    // Each failure gave the registry back: a start now goes through.
    auto later = std::async(std::launch::async, [] {
        int code = -1;
        return dov_system(0, "exit 0", nullptr, 0, &code);
    });
    ASSERT_EQ(later.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(later.get(), 1);
}

TEST_F(ChildProcessTest, CloseOpenDescriptorsInAForkedChild) {
    const int extra = open("/dev/null", O_RDONLY);
    // A number below 3 would mean that extra is one of the standard descriptors, and the checks in
    // the child would no longer be independent.
    ASSERT_GE(extra, 3);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Only async-signal-safe calls after fork in a threaded process.
        if (close_open_descriptors() != 0) _exit(10);
        // F_GETFD fails on a closed descriptor, so -1 is expected for extra and for 1, while 0 has
        // to stay open. Each check leaves with its own number, so an exit status of 12 points to
        // descriptor 1.
        if (fcntl(extra, F_GETFD) != -1) _exit(11);
        if (fcntl(1, F_GETFD) != -1) _exit(12);
        if (fcntl(0, F_GETFD) == -1) _exit(13);
        _exit(0);
    }
    close(extra);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(ChildProcessTest, ProcessProbesAndArgumentText) {
    // The script waits for a line of input. While the test holds the pipe open, the child stays
    // alive for the probes below.
    const std::string program = script("wait.sh", "read line");
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("one"),
                    const_cast<char*>("two"), nullptr};
    int in = -1;
    ChildProcessInfo child{};
    const int pid = dov_popen(argv, &in, nullptr, &child, 0);
    ASSERT_GT(pid, 0);
    char text[256];
    int length = -1;
    // For a script with an interpreter line the kernel starts the interpreter and puts the
    // script's path before the arguments, so the text begins with /bin/sh.
    const std::string expected = "/bin/sh " + program + " one two";
    // Until the child's exec of the shell is through, the kernel shows no
    // arguments yet (and the function the process's name).
    EXPECT_TRUE(wextest::eventually(
        [&] {
            length = dov_get_process_cmdline(pid, text, sizeof text);
            return length > 0 && std::string(text).rfind("/bin/sh ", 0) == 0;
        },
        kPatience, kLook));
    // The text is cut at 80 characters even though the buffer has room for more, and the returned
    // length is that of the cut text.
    EXPECT_EQ(std::string(text), expected.substr(0, 80));
    EXPECT_EQ(length, static_cast<int>(std::min<std::size_t>(expected.size(), 80)));
    char small[4];
    // A buffer of four bytes is refused with -1 instead of receiving a shortened text.
    EXPECT_EQ(dov_get_process_cmdline(pid, small, sizeof small), -1);
    EXPECT_EQ(dov_check_process(pid), 0);
    // dov_stop_process ends the child with SIGTERM: dov_pclose reports 15, and the child record
    // says signaled.
    EXPECT_EQ(dov_stop_process(pid), 0);
    int code = -1;
    EXPECT_EQ(dov_pclose(&in, nullptr, &child, &code, 0), 0);
    EXPECT_EQ(code, 15);
    EXPECT_EQ(child.signaled, 1);
    EXPECT_EQ(dov_check_process(pid), -1);  // reaped: gone
    EXPECT_EQ(dov_get_process_cmdline(pid, text, sizeof text), -1);
}

TEST(EnvironmentTest, VariablesAreSetReadAndBounded) {
    EXPECT_EQ(set_env_var("WEX_CHILD_TEST_VAR", "0123456789"), 0);
    // Four bytes hold three characters and the terminator, so "0123456789" arrives as "012". The
    // cut is not an error; get_env_var_len gives the full length of 10, without the terminator.
    char buffer[4] = "xyz";
    EXPECT_EQ(get_env_var("WEX_CHILD_TEST_VAR", buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "012");
    std::size_t length = 99;
    EXPECT_EQ(get_env_var_len("WEX_CHILD_TEST_VAR", &length), 0);
    EXPECT_EQ(length, 10u);
    EXPECT_EQ(set_env_var("WEX_CHILD_TEST_VAR", "again"), 0);
    EXPECT_EQ(get_env_var_len("WEX_CHILD_TEST_VAR", &length), 0);
    EXPECT_EQ(length, 5u);
    unsetenv("WEX_CHILD_TEST_VAR");
    // An unset variable is no error either: the buffer keeps its old text, while the length is set
    // to 0. Only null arguments, tried last, give 1.
    char untouched[8] = "keep";
    EXPECT_EQ(get_env_var("WEX_CHILD_TEST_VAR", untouched, sizeof untouched), 0);
    EXPECT_STREQ(untouched, "keep");
    EXPECT_EQ(get_env_var_len("WEX_CHILD_TEST_VAR", &length), 0);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(set_env_var(nullptr, "v"), 1);
    EXPECT_EQ(set_env_var("N", nullptr), 1);
    EXPECT_EQ(get_env_var(nullptr, buffer, sizeof buffer), 1);
    EXPECT_EQ(get_env_var("N", nullptr, 4), 1);
    EXPECT_EQ(get_env_var_len("N", nullptr), 1);
}

// Every operation of a layer that was never started; 0 when all refuse.
int refusalsOfAnUnstartedLayer() {
    // The 3 has to survive every refused call that is given it. The return value numbers the first
    // operation that did not refuse and becomes the exit status of the process.
    int code = 3;
    if (dov_system(0, "exit 0", nullptr, 0, &code) != 0 || code != 3) return 1;
    ChildProcessInfo child{};
    char* argv[] = {const_cast<char*>("true"), nullptr};
    if (dov_popen(argv, nullptr, nullptr, &child, 0) != 0) return 2;
    if (dov_pclose(nullptr, nullptr, &child, &code, 0) != 0 || code != 3) return 3;
    if (dov_child_exited() != -1) return 4;
    return 0;
}

TEST(ChildProcessUninitialisedTest, LayerNotStartedRefusesEverything) {
    // Runs in a freshly started process, where no dov_system_init has run.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(refusalsOfAnUnstartedLayer()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
