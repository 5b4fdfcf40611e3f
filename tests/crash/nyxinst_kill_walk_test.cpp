// Kill walks over whole installer runs: a fresh installation, an upgrade and
// the removal of the last exploiter, each killed at its 1st, 2nd, ... change
// of a file until it completes. After every kill the same command, run again,
// must leave the installation (its index within), the registry and the common
// directory exactly as one uninterrupted run does, and no journal behind. A
// run killed after its commit had done its work: run again it is the second
// run of the command, and ends as two uninterrupted runs do. Before that, a
// run that changes nothing itself (the removal of an exploiter nobody
// registered) must bring an installation killed before its commit back to
// the start; a removal's deletions are not journaled, it only goes on.
// Also: a run stopped halfway holds the lock, and a second run is refused.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "crash_run.h"
#include "nyx_test_support.h"
#include "nyxinst/installer.h"
#include "nyxinst/nyx_ini.h"
#include "run_program.h"
#include "wex/unique_fd.h"

namespace {

namespace fs = std::filesystem;
using Tree = std::map<std::string, std::string>;

// Every entry below root, with its kind, mode and content or link target.
Tree treeWithModes(const fs::path& root) {
    Tree tree;
    if (!fs::exists(fs::symlink_status(root))) return tree;
    tree["."] = "mode " + std::to_string(nyx_test::modeOf(root));
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(entry.path(), root).string();
        const std::string mode = " mode " + std::to_string(nyx_test::modeOf(entry.path()));
        if (entry.is_symlink())
            tree[name] = "link " + fs::read_symlink(entry.path()).string();
        else if (entry.is_directory())
            tree[name] = "dir" + mode;
        else
            tree[name] = "file" + mode + ": " + nyx_test::readFile(entry.path());
    }
    return tree;
}

// Copies from to to (which must not exist), modes as they were.
void copyTree(const fs::path& from, const fs::path& to) {
    if (!fs::exists(fs::symlink_status(from))) return;
    fs::create_directories(to);
    for (const auto& entry : fs::recursive_directory_iterator(from)) {
        const fs::path target = to / fs::relative(entry.path(), from);
        if (entry.is_symlink())
            fs::copy_symlink(entry.path(), target);
        else if (entry.is_directory())
            fs::create_directory(target);
        else
            fs::copy_file(entry.path(), target);
    }
    for (const auto& entry : fs::recursive_directory_iterator(to))
        if (!entry.is_symlink())
            ::chmod(entry.path().c_str(), nyx_test::modeOf(from / fs::relative(entry.path(), to)));
    ::chmod(to.c_str(), nyx_test::modeOf(from));
}

struct Scenario {
    const char* name;
    std::vector<std::vector<std::string>> before;  // runs that prepare the installation
    std::vector<std::string> command;              // the run that is killed
    bool rollsBack;  // every change journaled: undone when killed before the commit
};

// Named in the test list by its name, not its bytes.
void PrintTo(const Scenario& s, std::ostream* os) {
    *os << s.name;
}

// Installer runs in the driver, and the places they change.
class NyxinstRuns : public testing::Test {
 protected:
    void SetUp() override {
        ASSERT_EQ(::access(WEX_CRASH_DRIVER, X_OK), 0) << WEX_CRASH_DRIVER << " is missing";
        ASSERT_EQ(::access(WEX_CRASH_SHIM, R_OK), 0) << WEX_CRASH_SHIM << " is missing";
        ASSERT_TRUE(fs::is_regular_file(NYX_PACKAGE)) << NYX_PACKAGE << " is missing";
        nyx_test::writeFile(guard_.file(), "morvel_common_dir=" + common_ + "\n");
        clear();
    }
    void TearDown() override { clear(); }

    // The places a run changes.
    std::vector<std::pair<std::string, std::string>> places() const {
        return {{"home", dest_},
                {"registry", wex::nyxinst::getNyxIniLocation(false)},
                {"common", common_}};
    }
    void clear() const {
        std::error_code ignored;
        for (const auto& [name, path] : places()) fs::remove_all(path, ignored);
        const std::string journal = wex::nyxinst::getJournalFilename(false);
        fs::remove(journal, ignored);
        fs::remove(journal + ".commit", ignored);
    }
    Tree state() const {
        Tree all;
        for (const auto& [name, path] : places())
            for (const auto& [entry, what] : treeWithModes(path)) all[name + "/" + entry] = what;
        const std::string journal = wex::nyxinst::getJournalFilename(false);
        for (const std::string& left : {journal, journal + ".commit"})
            if (fs::exists(fs::symlink_status(left))) all["journal " + left] = "left behind";
        return all;
    }
    void save() const {
        for (const auto& [name, path] : places()) copyTree(path, pristine_.path(name));
    }
    void restore() const {
        clear();
        for (const auto& [name, path] : places()) copyTree(pristine_.path(name), path);
    }

    std::vector<std::string> args(const std::vector<std::string>& words) const {
        std::vector<std::string> out = {"nyxinst"};
        out.insert(out.end(), words.begin(), words.end());
        if (words.front() == "i") out.insert(out.end(), {"-s", NYX_PACKAGE, "-d", dest_});
        out.insert(out.end(), {"-kvu", "-g"});
        return out;
    }
    crash::Outcome plainRun(const std::vector<std::string>& words) const {
        return crash::runDriver(args(words), {"WEX_CRASH_MODE=none", "WEX_CRASH_SYNC=skip"});
    }

    // The installer program itself, its standard error kept.
    nyx_test::ProgramRun programRun(const std::vector<std::string>& words) const {
        std::vector<std::string> all = args(words);
        all.front() = NYXINST_PROGRAM;
        return nyx_test::runCapturing(all, scratch_.path("stdout"), scratch_.path("stderr"));
    }

    nyx_test::CommonDirSettingsGuard guard_;
    nyx_test::ScratchDir scratch_{"killwalk"};
    nyx_test::ScratchDir pristine_{"killwalk-pristine"};
    const std::string common_ = scratch_.path("common dir");
    const std::string dest_ = scratch_.path("dest dir");
};

class NyxinstKillWalk : public NyxinstRuns, public testing::WithParamInterface<Scenario> {};

// What differs between two states, for the message.
std::string differences(const Tree& got, const Tree& want) {
    std::string out;
    for (const auto& [name, what] : want) {
        const auto it = got.find(name);
        if (it == got.end())
            out += "  missing " + name + "\n";
        else if (it->second != what)
            out += "  changed " + name + ": " + it->second.substr(0, 200) + "\n";
    }
    for (const auto& [name, what] : got)
        if (want.count(name) == 0) out += "  extra " + name + "\n";
    return out;
}

// Far more changes than a run makes: a walk that gets here never ends.
constexpr long kMaxSteps = 3000;
// Sanitizer builds, several times slower, kill at every Nth change only; the
// plain build kills at each.
#ifndef WEX_KILL_WALK_STRIDE
#define WEX_KILL_WALK_STRIDE 1
#endif
constexpr long kStride = WEX_KILL_WALK_STRIDE;

TEST_P(NyxinstKillWalk, RunAgainAfterAKillEndsAsAnUninterruptedRun) {
    const Scenario& s = GetParam();
    for (const auto& words : s.before) {
        const crash::Outcome prepared = plainRun(words);
        ASSERT_EQ(prepared.exitCode, 0) << prepared.output;
        ASSERT_EQ(prepared.rc, 0) << prepared.output;
    }
    save();
    const crash::Outcome reference = plainRun(s.command);
    ASSERT_EQ(reference.exitCode, 0) << reference.output;
    ASSERT_EQ(reference.rc, 0) << reference.output;
    const Tree want = state();
    const crash::Outcome second = plainRun(s.command);
    ASSERT_EQ(second.exitCode, 0) << second.output;
    const Tree wantTwice = state();
    restore();
    const Tree start = state();
    ASSERT_NE(start, want) << "the run changes nothing";

    long kills = 0;
    for (long n = 1;; n += kStride) {
        ASSERT_LT(n, kMaxSteps) << "the walk does not end";
        SCOPED_TRACE(std::string(s.name) + " killed at change " + std::to_string(n));
        restore();
        const crash::Outcome out = crash::runDriver(
            args(s.command), {"WEX_CRASH_MODE=kill", "WEX_CRASH_MERGE=writes",
                              "WEX_CRASH_SYNC=skip", "WEX_CRASH_AT=" + std::to_string(n)});
        if (!out.killed) {
            // Completed before the Nth change: the walk is over.
            ASSERT_EQ(out.exitCode, 0) << out.output;
            EXPECT_EQ(out.rc, 0) << out.output;
            EXPECT_LT(out.calls, n);
            EXPECT_EQ(differences(state(), want), "");
            break;
        }
        ++kills;
        const bool uncommitted = fs::exists(wex::nyxinst::getJournalFilename(false));
        if (uncommitted && s.rollsBack) {
            const crash::Outcome recovered = plainRun({"r", "NOBODY"});
            ASSERT_EQ(recovered.exitCode, 0) << recovered.output;
            ASSERT_EQ(differences(state(), start), "") << "rolled back\n" << recovered.output;
        }
        const crash::Outcome again = plainRun(s.command);
        ASSERT_EQ(again.exitCode, 0) << again.output;
        const Tree got = state();
        if (!uncommitted && got == wantTwice) continue;
        const std::string diff = differences(got, want);
        ASSERT_EQ(diff, "") << (uncommitted ? "rolled back, then run again\n" : "run again\n")
                            << again.output;
    }
    EXPECT_GT(kills, 0) << "the shim never saw the run's changes";
    RecordProperty("kills", static_cast<int>(kills));
}

const Scenario kScenarios[] = {
    {"FreshInstall", {}, {"i", "A"}, true},
    {"Upgrade", {{"i", "A"}}, {"i", "B"}, true},
    {"RemovalOfTheLastExploiter", {{"i", "A"}}, {"r", "A"}, false},
};

std::string scenarioName(const testing::TestParamInfo<Scenario>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Runs, NyxinstKillWalk, testing::ValuesIn(kScenarios), scenarioName);

}  // namespace

namespace {

class NyxinstRunLock : public NyxinstRuns {};

// Kills and reaps a child a failed assertion leaves stopped.
struct ChildGuard {
    pid_t pid = -1;
    ~ChildGuard() {
        if (pid <= 0) return;
        (void)::kill(pid, SIGKILL);
        (void)::waitpid(pid, nullptr, 0);
    }
};

// A fresh installation makes over a hundred changes: this one is well inside
// its journaled part.
constexpr long kStopAt = 60;

// While a run is at work (stopped before one of its changes) a second run is
// refused before it looks at anything: the first run's journal, registry and
// home stay as they are. Once the holder ends, finished or killed, the next
// run goes on, and recovers what a killed one left.
TEST_F(NyxinstRunLock, ASecondRunIsRefusedWhileTheFirstIsAtWork) {
    ASSERT_EQ(::access(NYXINST_PROGRAM, X_OK), 0) << NYXINST_PROGRAM << " is missing";
    const crash::Outcome reference = plainRun({"i", "A"});
    ASSERT_EQ(reference.exitCode, 0) << reference.output;
    ASSERT_EQ(reference.rc, 0) << reference.output;
    const Tree want = state();
    const std::string journal = wex::nyxinst::getJournalFilename(false);
    const std::string refused = "*** Error: another nyxinst run is in progress (lock " +
                                wex::nyxinst::journalLockName(journal) + " held), try again later.\n";
    struct Case {
        const char* what;
        int signal;  // sent to the stopped holder
    } cases[] = {{"the holder goes on and finishes", SIGCONT}, {"the holder is killed", SIGKILL}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clear();
        const std::string log = scratch_.path("first run");
        const wex::UniqueFd out(::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        ASSERT_TRUE(out.valid());
        ChildGuard first{crash::startDriver(
            args({"i", "A"}), {"WEX_CRASH_MODE=stop", "WEX_CRASH_MERGE=writes", "WEX_CRASH_SYNC=skip",
                               "WEX_CRASH_AT=" + std::to_string(kStopAt)},
            out.get())};
        ASSERT_GT(first.pid, 0);
        int status = 0;
        ASSERT_EQ(::waitpid(first.pid, &status, WUNTRACED), first.pid);
        ASSERT_TRUE(WIFSTOPPED(status)) << nyx_test::readFile(log);
        ASSERT_TRUE(fs::exists(journal)) << "stopped before its journal";
        const Tree during = state();
        const std::string entries = nyx_test::readFile(journal);

        for (const std::vector<std::string>& words :
             {std::vector<std::string>{"i", "A"}, {"i", "B"}, {"r", "A"}}) {
            SCOPED_TRACE(words[0] + " " + words[1]);
            const nyx_test::ProgramRun second = programRun(words);
            EXPECT_EQ(second.exit, 1) << second.out;
            EXPECT_EQ(second.err, refused);
            EXPECT_EQ(differences(state(), during), "");
            EXPECT_EQ(nyx_test::readFile(journal), entries);
        }

        ASSERT_EQ(::kill(first.pid, c.signal), 0);
        ASSERT_EQ(::waitpid(first.pid, &status, 0), first.pid);
        first.pid = -1;
        const bool killed = c.signal == SIGKILL;
        if (killed) {
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
            ASSERT_TRUE(fs::exists(journal));
            const crash::Outcome next = plainRun({"i", "A"});
            ASSERT_EQ(next.exitCode, 0) << next.output;
            EXPECT_EQ(next.rc, 0) << next.output;
            EXPECT_NE(next.output.find("Rolling back an interrupted run: " + journal),
                      std::string::npos)
                << next.output;
        } else {
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << nyx_test::readFile(log);
            EXPECT_NE(nyx_test::readFile(log).find("rc=0 "), std::string::npos)
                << nyx_test::readFile(log);
        }
        EXPECT_EQ(differences(state(), want), "");
        if (!killed) {
            // The lock went with the finished run: the next (an upgrade) goes on.
            const nyx_test::ProgramRun next = programRun({"i", "B"});
            EXPECT_EQ(next.exit, 0) << next.out << next.err;
            EXPECT_EQ(next.err, "");
        }
    }
}

}  // namespace
