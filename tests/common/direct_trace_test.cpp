// Direct trace writer: entry layout, levels, and the rotation ring of backups.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/direct_trace.h"
#include "scratch_dir.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;
using namespace directtrace;

using wextest::readFile;

// Drives the trace writer against files in a scratch directory and reads them back as text. The
// fixture only prepares the paths: each test starts slot 0 on base_ itself, and the writer adds
// ".log" for the live trace and "-1.log", "-2.log" and so on for backups. The writer's state
// outlives a test, so TearDown stops it before the directory is removed. The rotation tests read
// the files while tracing is still on, so they also need entries to be readable as soon as a write
// returns.
class DirectTrace : public ::testing::Test {
 protected:
    void SetUp() override {
        dir_ = wextest::makeScratchDir("wexdtrace.");
        base_ = (dir_ / "trace").string();
    }
    // Also runs after tests that have stopped the trace themselves, so the result of stopping is
    // ignored.
    void TearDown() override {
        (void)stopTrace();
        fs::remove_all(dir_);
    }
    fs::path file(const std::string& suffix) const { return base_ + suffix; }
    // An entry large enough that one of them passes the smallest size.
    static std::string bigEntry(int n) {
        // The dash after the number keeps a search for "entry-1-" from matching an entry such as
        // 10.
        return "entry-" + std::to_string(n) + "-" + std::string(70000, 'x');
    }
    fs::path dir_;
    std::string base_;
};

TEST_F(DirectTrace, EntryHeadersNameComponentAndCategory) {
    ASSERT_EQ(startTrace(0, base_.c_str()), 0);
    // Component 8 shows up as CORE and category 0 as ERROR in the text checked below.
    EXPECT_EQ(traceWrite("core.cpp", 42, 8, 0, "failed %s %d", "open", 3), 0);
    // Takes no component or category, so the header falls back to NONE and TBR.
    EXPECT_EQ(outputTrace("misc.cpp", 7, "plain"), 0);
    // Switches the entries that follow to the short header; those already written stay as they
    // are.
    setTraceFormatter(0, 1);
    EXPECT_EQ(traceWrite("core.cpp", 43, 8, 0, "short"), 0);
    (void)stopTrace();

    const std::string text = readFile(file(".log"));
    EXPECT_NE(text.find(" ** File: core.cpp ** Line: 42\n Component: CORE - [ERROR]\n  failed "
                        "open 3\n\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(" ** Thread:  0x"), std::string::npos);
    EXPECT_NE(text.find("Line: 7\n Component: NONE - [TBR]\n  plain\n\n"), std::string::npos);
    // The short header is the time alone; it ends the file.
    const auto shortAt = text.rfind("Time: ");
    ASSERT_NE(shortAt, std::string::npos);
    const std::string last = text.substr(shortAt);
    // The fixed text is 14 characters long and the time adds 24, so the entry must have 38.
    EXPECT_EQ(last.size(), std::string("Time: \nshort\n\n").size() + 24) << last;
    EXPECT_EQ(last.substr(last.size() - 8), "\nshort\n\n");
}

TEST_F(DirectTrace, AppendsToAnExistingTrace) {
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the trace starts.
    std::ofstream(file(".log")) << "earlier\n";
    ASSERT_EQ(startTrace(0, base_.c_str()), 0);
    EXPECT_EQ(traceWrite("a.cpp", 1, 0, 1, "later"), 0);
    (void)stopTrace();
    const std::string text = readFile(file(".log"));
    // A reverse search limited to position 0 tests whether the text begins with the earlier line.
    EXPECT_EQ(text.rfind("earlier\n", 0), 0u);
    EXPECT_NE(text.find("later"), std::string::npos);
}

TEST_F(DirectTrace, SetTraceFileMovesWritingToTheNewFile) {
    ASSERT_EQ(startTrace(0, base_.c_str()), 0);
    // The entry below has category 3, so the level has to reach at least that far.
    setTraceLevel(0, 3);
    const std::string other = (dir_ / "other").string();
    EXPECT_EQ(setTraceFile(0, other.c_str()), 0);
    EXPECT_EQ(traceWrite("m.cpp", 1, 2, 3, "moved"), 0);
    // A failed move does not fall back to the previous file: the slot goes inactive, and later
    // writes report 0 but leave nothing behind.
    EXPECT_EQ(setTraceFile(0, (dir_ / "no/such/dir").string().c_str()), -1);
    EXPECT_EQ(traceActive(1), 0);
    EXPECT_EQ(traceWrite("m.cpp", 2, 2, 3, "dropped"), 0);
    (void)stopTrace();
    EXPECT_EQ(readFile(file(".log")), "");
    const std::string text = readFile(other + ".log");
    EXPECT_NE(text.find("Component: SERVICES - [START]\n  moved\n\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("dropped"), std::string::npos);
}

TEST_F(DirectTrace, UnopenableFileLeavesTheSlotInactive) {
    const std::string missing = (dir_ / "no" / "such" / "trace").string();
    EXPECT_EQ(startTrace(0, missing.c_str()), -1);
    // Raising the level does not bring the slot to life when there is no open file.
    setTraceLevel(0, 5);
    EXPECT_EQ(traceActive(1), 0);
    EXPECT_EQ(traceWrite("a.cpp", 1, 0, 1, "lost"), 0);
    EXPECT_FALSE(fs::exists(missing + ".log"));
}

TEST_F(DirectTrace, LevelsReachSubComponentsOnlyUpTo17) {
    ASSERT_EQ(startTrace(0, base_.c_str()), 0);
    // A level of 18 counts for the overall check, but the sub-components stay silent even at level
    // 1.
    EXPECT_EQ(setTraceLevel(0, 18), 18);
    EXPECT_EQ(traceActive(18), 1);
    EXPECT_EQ(traceActive(19), 0);
    for (int sub = 0; sub < kSubComponentCount; ++sub) EXPECT_EQ(traceIsActive(sub, 1), 0) << sub;

    // 5 is within the limit, so every sub-component follows: active at 5 and silent at 6.
    EXPECT_EQ(setTraceLevel(0, 5), 5);
    for (int sub = 0; sub < kSubComponentCount; ++sub) {
        EXPECT_EQ(traceIsActive(sub, 5), 1) << sub;
        EXPECT_EQ(traceIsActive(sub, 6), 0) << sub;
    }
    // Indexes just outside the valid range give 0, even at level 0.
    EXPECT_EQ(traceIsActive(-1, 0), 0);
    EXPECT_EQ(traceIsActive(kSubComponentCount, 0), 0);
}

// Backups form a ring 1..files-1: with three files the old trace goes to
// trace-1.log, trace-2.log, trace-1.log, ...
TEST_F(DirectTrace, RotationRingReusesTheOldestBackup) {
    ASSERT_EQ(startTrace(0, base_.c_str()), 0);
    EXPECT_EQ(setTraceSize(0, kMinTraceSize), 0);
    EXPECT_EQ(setNumFiles(0, 3), 0);
    // The live trace is moved away before the new entry is written. Entry 1 goes to backup 1 when
    // 2 is written, entry 2 to backup 2, entry 3 to backup 1 again and entry 4 to backup 2.
    for (int n = 1; n <= 5; ++n) {
        ASSERT_EQ(traceWrite("r.cpp", n, 0, 1, "%s", bigEntry(n).c_str()), 0);
        const std::string live = readFile(file(".log"));
        EXPECT_NE(live.find("entry-" + std::to_string(n) + "-"), std::string::npos) << n;
        // The first write finds an empty live trace, so there is nothing to rotate yet.
        if (n == 1) {
            EXPECT_FALSE(fs::exists(file("-1.log")));
            continue;
        }
        EXPECT_EQ(live.find("entry-" + std::to_string(n - 1) + "-"), std::string::npos) << n;
        const std::string backup = n % 2 == 0 ? "-1.log" : "-2.log";
        EXPECT_NE(readFile(file(backup)).find("entry-" + std::to_string(n - 1) + "-"),
                  std::string::npos)
            << n;
    }
    EXPECT_FALSE(fs::exists(file("-3.log")));
}

// Fewer files than the ring has reached: the ring restarts at once with a
// rotation into backup 1; a count the ring still fits changes nothing.
TEST_F(DirectTrace, ShrinkingTheFileCountRestartsTheRing) {
    ASSERT_EQ(startTrace(0, base_.c_str()), 0);
    EXPECT_EQ(setTraceSize(0, kMinTraceSize), 0);
    EXPECT_EQ(setNumFiles(0, 5), 0);
    // Five files allow four backups, so entries 1 to 3 end up in backups 1 to 3 and entry 4 is
    // still live.
    for (int n = 1; n <= 4; ++n)
        ASSERT_EQ(traceWrite("n.cpp", n, 0, 1, "%s", bigEntry(n).c_str()), 0);
    EXPECT_NE(readFile(file("-3.log")).find("entry-3-"), std::string::npos);

    // With two files only backup 1 is left, but the ring stands at 3, so entry 4 moves to backup 1
    // at once and the live trace starts empty.
    EXPECT_EQ(setNumFiles(0, 2), 0);
    EXPECT_NE(readFile(file("-1.log")).find("entry-4-"), std::string::npos);
    EXPECT_EQ(fs::file_size(file(".log")), 0u);

    // The live trace was just emptied, so this write does not rotate and the ring index stays at
    // 1.
    ASSERT_EQ(traceWrite("n.cpp", 5, 0, 1, "%s", bigEntry(5).c_str()), 0);
    EXPECT_EQ(setNumFiles(0, 4), 0);
    EXPECT_NE(readFile(file(".log")).find("entry-5-"), std::string::npos);
    EXPECT_EQ(setNumFiles(0, 2), 0);  // index 1 fits two files
    EXPECT_NE(readFile(file(".log")).find("entry-5-"), std::string::npos);
    ASSERT_EQ(traceWrite("n.cpp", 6, 0, 1, "%s", bigEntry(6).c_str()), 0);
    EXPECT_NE(readFile(file("-1.log")).find("entry-5-"), std::string::npos);
    // The ring has only one backup now, so entry 5 must not have gone on to the second.
    EXPECT_EQ(readFile(file("-2.log")).find("entry-5-"), std::string::npos);
}

TEST_F(DirectTrace, SizeOutsideItsRangeIsIgnored) {
    ASSERT_EQ(startTrace(0, base_.c_str()), 0);
    EXPECT_EQ(setTraceSize(0, kMinTraceSize - 1), 0);  // the 1 MiB default stays
    // Two entries make about 140000 bytes, which is above the smallest size but far below 1 MiB,
    // so a backup here would mean that the refused size had been taken.
    ASSERT_EQ(traceWrite("s.cpp", 1, 0, 1, "%s", bigEntry(1).c_str()), 0);
    ASSERT_EQ(traceWrite("s.cpp", 2, 0, 1, "%s", bigEntry(2).c_str()), 0);
    EXPECT_FALSE(fs::exists(file("-1.log")));
    // Shrinking to the smallest size rotates the file that has passed it.
    EXPECT_EQ(setTraceSize(0, kMinTraceSize), 0);
    EXPECT_NE(readFile(file("-1.log")).find("entry-2-"), std::string::npos);
    EXPECT_EQ(fs::file_size(file(".log")), 0u);
}

// When the trace cannot be moved to its backup, the live trace is kept and
// written on; the ring index stays, so the next rotation uses that backup.
TEST_F(DirectTrace, FailedRenameKeepsTheLiveTrace) {
    ASSERT_EQ(startTrace(0, base_.c_str()), 0);
    EXPECT_EQ(setTraceSize(0, kMinTraceSize), 0);
    EXPECT_EQ(setNumFiles(0, 3), 0);
    // A non-empty directory in the backup's place can be neither removed nor replaced.
    fs::create_directories(file("-1.log") / "blocker");

    ASSERT_EQ(traceWrite("f.cpp", 1, 0, 1, "%s", bigEntry(1).c_str()), 0);
    // The rotation due before this write fails, so entry 2 is added behind entry 1 instead of
    // being dropped.
    ASSERT_EQ(traceWrite("f.cpp", 2, 0, 1, "%s", bigEntry(2).c_str()), 0);
    std::string live = readFile(file(".log"));
    EXPECT_NE(live.find("entry-1-"), std::string::npos);
    EXPECT_NE(live.find("entry-2-"), std::string::npos);
    // The ring must not skip ahead to the next backup after a failure.
    EXPECT_FALSE(fs::exists(file("-2.log")));

    // With the obstacle gone, the next write tries backup 1 again and moves both earlier entries
    // there together.
    fs::remove_all(file("-1.log"));
    ASSERT_EQ(traceWrite("f.cpp", 3, 0, 1, "%s", bigEntry(3).c_str()), 0);
    const std::string backup = readFile(file("-1.log"));
    EXPECT_NE(backup.find("entry-1-"), std::string::npos);
    EXPECT_NE(backup.find("entry-2-"), std::string::npos);
    live = readFile(file(".log"));
    EXPECT_NE(live.find("entry-3-"), std::string::npos);
    EXPECT_EQ(live.find("entry-2-"), std::string::npos);
}

}  // namespace
