// The journal: rollback and commit on a real tree, its file form, and the
// variable table.
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nyx_test_support.h"
#include "nyxinst/file_ops.h"
#include "nyxinst/installer.h"
#include "nyxinst/zip_file.h"

namespace {

using namespace wex::nyxinst;
namespace fs = std::filesystem;
using nyx_test::readFile;
using nyx_test::treeOf;
using nyx_test::writeFile;

using Journal = nyx_test::ScratchFixture;

TEST_F(Journal, RollbackUndoesNewestFirst) {
    Installer installer(true);
    writeFile(at("x"), "x");
    fs::create_directory(at("d"));
    writeFile(at("d/y"), "y");
    // The entries are logged by hand to match the tree made above. Undone from the end, d/y goes
    // first, then d, which is empty by then, then x. From the front, d would still hold y and
    // would stay.
    logEvent(installer.events, EventLogOp::Created, at("x"));
    logEvent(installer.events, EventLogOp::Directory, at("d"));
    logEvent(installer.events, EventLogOp::Created, at("d/y"));
    EXPECT_EQ(installer.rollbackEventLog(), 0);
    EXPECT_TRUE(fs::is_empty(scratch_.root()));
    EXPECT_TRUE(installer.events.empty());
}

TEST_F(Journal, ADirectoryThatIsNotEmptyStays) {
    Installer installer(true);
    fs::create_directory(at("d"));
    writeFile(at("d/foreign"), "not ours");
    logEvent(installer.events, EventLogOp::Directory, at("d"));
    // Logged last, so undone first: its failure must not keep the rollback from going on to the
    // entry for d.
    logEvent(installer.events, EventLogOp::Created, at("missing"));  // a step that fails
    // Neither the missing file nor the directory that has to stay turns the result into an error,
    // and the journal is emptied all the same.
    EXPECT_EQ(installer.rollbackEventLog(), 0);
    EXPECT_EQ(readFile(at("d/foreign")), "not ours");
    EXPECT_TRUE(installer.events.empty());
}

TEST_F(Journal, BackupThenCreateRollsBackOrCommits) {
    for (const bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "commit" : "rollback");
        writeFile(at("x"), "old");
        Installer installer(true);
        // This puts the old file aside as x.bak and journals the Backup entry; writing the new
        // file and logging it as Created is left to the caller.
        ASSERT_EQ(prepareTarget(installer, at("x")), FM_OK);
        writeFile(at("x"), "new");
        logEvent(installer.events, EventLogOp::Created, at("x"));
        if (commit)
            installer.commitEventLog();
        else
            installer.rollbackEventLog();
        EXPECT_EQ(readFile(at("x")), commit ? "new" : "old");
        // Either end uses the backup up: a commit deletes it, a rollback moves it back to x.
        EXPECT_FALSE(fs::exists(at("x.bak")));
        EXPECT_TRUE(installer.events.empty());
    }
}

// An upgrade over an installed tree that fails halfway: the rollback gives
// back exactly the tree that was there; a good one commits without backups.
TEST_F(Journal, AFailureHalfwayLeavesTheOldTree) {
    // Starts each time from nothing, so that no leftover of an earlier run can pass for part of
    // the old tree.
    const auto prepare = [this] {
        fs::remove_all(at("home"));
        fs::create_directories(at("home/bin/old"));
        writeFile(at("home/bin/a"), "old a");
        writeFile(at("home/bin/old/b"), "old b");
        ::chmod(at("home/bin/a").c_str(), 0750);
    };
    nyx_test::FixtureEntry damaged = nyx_test::entryOf("bin/new/c", std::string(3000, 'c'), 8);
    damaged.crcDelta = 1;
    // The entries cover the kinds of change an upgrade makes: a and old/b replace files, new/ adds
    // a directory and new/c a file in it.
    const std::vector<nyx_test::FixtureEntry> good = {
        nyx_test::entryOf("bin/a", "new a", 8), nyx_test::entryOf("bin/old/b", "new b", 8),
        nyx_test::entryOf("bin/new/", "", 0), nyx_test::entryOf("bin/new/c", "new c", 8)};
    std::vector<nyx_test::FixtureEntry> failing = good;
    // The damaged entry takes the place of new/c, so the failure comes after two files were
    // replaced and a directory was made. The rollback has all of these to undo, and "bin/never" is
    // not reached.
    failing.back() = damaged;
    failing.push_back(nyx_test::entryOf("bin/never", "never", 8));
    writeFile(at("good.zip"), nyx_test::buildZip(good));
    writeFile(at("failing.zip"), nyx_test::buildZip(failing));

    // One installation over the home with backups: the extraction's status, then
    // the rollback on failure or the commit on success, as the flows end a run.
    const auto install = [this](const char* package) {
        Installer installer(true);
        installer.setHome(at("home"));
        // The temporary ZipFile lives until the end of this statement, which is as long as
        // extractFiles needs it.
        const int status = extractFiles(installer, ZipFile(at(package)), "bin/", at("home/bin"),
                                        0755, {}, nullptr);
        if (status == FM_OK)
            installer.commitEventLog();
        else
            installer.rollbackEventLog();
        return status;
    };
    prepare();
    const auto before = treeOf(at("home"));
    // The tree holds names and contents but no modes, so the 0750 of bin/a is compared on its own.
    const mode_t beforeMode = nyx_test::modeOf(at("home/bin/a"));
    EXPECT_EQ(install("failing.zip"), FM_CANNOT_READ);
    // Equal trees also mean that no backup, temporary file or new directory was left behind.
    EXPECT_EQ(treeOf(at("home")), before);
    EXPECT_EQ(nyx_test::modeOf(at("home/bin/a")), beforeMode);
    ASSERT_EQ(install("good.zip"), FM_OK);
    // The full list of what may be there: a forgotten a.bak or old/b.bak would fail the
    // comparison.
    EXPECT_EQ(treeOf(at("home")), (std::map<std::string, std::string>{{"bin", "d"},
                                                                      {"bin/a", "new a"},
                                                                      {"bin/old", "d"},
                                                                      {"bin/old/b", "new b"},
                                                                      {"bin/new", "d"},
                                                                      {"bin/new/c", "new c"}}));
}

TEST_F(Journal, FileFormRoundTripsAndStopsAtABadLine) {
    Installer installer(true);
    logEvent(installer.events, EventLogOp::Backup, "/p");
    logEvent(installer.events, EventLogOp::Created, "/q with blank");
    logEvent(installer.events, EventLogOp::Directory, "/d");
    ASSERT_EQ(installer.saveEventLogToFile(at("journal")), 0);
    // One entry to a line: the letter, a blank, then the path up to the line break. That is why a
    // path with blanks in it comes back whole.
    EXPECT_EQ(readFile(at("journal")), "B /p\nC /q with blank\nD /d\n");
    Installer loaded(false);
    EXPECT_EQ(loaded.loadEventLogFromFile(at("journal")), 0);
    EXPECT_EQ(loaded.events, installer.events);

    struct Case {
        const char* text;
        int status;
        std::size_t kept;
    };
    // Reading stops at the first bad line, but the entries before it are kept. In the first case
    // "/p" stays and "/s" is not taken, though its own line is good: one entry, not two.
    const Case cases[] = {
        {"B /p\nX /r\nC /s\n", 4, 1},  // an unknown letter
        {"C /p\nB\n", 4, 1},           // too short
        {"D /a\n\n", 4, 1},            // an empty line
        {"", 0, 0},
    };
    // The same installer loads every text, so the counts also show that a load replaces the
    // entries: the empty text leaves 0 after a load that left 1.
    for (const Case& c : cases) {
        writeFile(at("journal"), c.text);
        EXPECT_EQ(loaded.loadEventLogFromFile(at("journal")), c.status) << c.text;
        EXPECT_EQ(loaded.events.size(), c.kept) << c.text;
    }
    // A file that is not there has a status of its own, apart from the 4 for a bad line.
    EXPECT_EQ(loaded.loadEventLogFromFile(at("missing")), 1);
    EXPECT_EQ(installer.saveEventLogToFile(at("no/such/dir/journal")), FM_CANNOT_OPEN_WRITE);
}

// The journal kept in its file: each entry is there before its change is
// made, and commit and rollback remove the file.
TEST_F(Journal, KeptFileHoldsEachEntryBeforeItsChange) {
    for (const bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "commit" : "rollback");
        fs::remove_all(at("home"));
        fs::create_directories(at("home"));
        writeFile(at("home/x"), "old");
        Installer installer(true);
        installer.keepJournalIn(at("journal"));
        EXPECT_FALSE(fs::exists(at("journal")));  // nothing changed yet
        // The path ends in a separator, so d itself is made.
        ASSERT_EQ(createPath(installer, at("home/d/"), 0755), FM_OK);
        ASSERT_EQ(prepareTarget(installer, at("home/x")), FM_OK);
        // The entry has to be in the file before x is written, so a caller must check this status
        // first and leave the change alone if it failed.
        ASSERT_EQ(installer.record(EventLogOp::Created, at("home/x")), FM_OK);
        writeFile(at("home/x"), "new");
        // Read while the installer is still at work: the lines are already in the file, not
        // waiting in a buffer that a killed process would lose.
        EXPECT_EQ(readFile(at("journal")),
                  "D " + at("home/d") + "\nB " + at("home/x") + "\nC " + at("home/x") + "\n");
        // A line break would split an entry in two: refused, nothing written.
        EXPECT_EQ(installer.record(EventLogOp::Created, at("home/a\nD /")), FM_CANNOT_WRITE);
        // The refused entry is not kept in memory either, so the list and the file still agree.
        EXPECT_EQ(installer.events.size(), 3u);
        if (commit)
            installer.commitEventLog();
        else
            installer.rollbackEventLog();
        EXPECT_FALSE(fs::exists(at("journal")));
        EXPECT_FALSE(fs::exists(at("journal.commit")));
        EXPECT_EQ(readFile(at("home/x")), commit ? "new" : "old");
        // The directory is empty, so a rollback can remove it; a commit leaves it in place.
        EXPECT_EQ(fs::exists(at("home/d")), commit);
        EXPECT_FALSE(fs::exists(at("home/x.bak")));
    }
}

// What a killed run left: its journal is rolled back (an unfinished last
// line was never acted on), or a commit it began is finished.
TEST_F(Journal, AJournalLeftBehindIsFinishedFirst) {
    // The tree as a run leaves it in the middle: x replaced with its backup still there, y new and
    // without a backup, a half-written temporary file, and a file the journal does not name.
    const auto prepare = [this] {
        fs::remove_all(at("home"));
        fs::create_directories(at("home/newdir"));
        writeFile(at("home/x"), "new x");
        writeFile(at("home/x.bak"), "old x");
        writeFile(at("home/y"), "new y");
        writeFile(at("home/.z.nyxnew"), "half");
        writeFile(at("home/keep"), "not journaled");
    };
    // The last line breaks off inside "home/keep" and has no line end, so it counts as unfinished,
    // and keep must be there in both cases.
    const std::string journalText = "D " + at("home/newdir") + "\nB " + at("home/x") + "\nC " +
                                    at("home/x") + "\nC " + at("home/y") + "\nC " +
                                    at("home/.z.nyxnew") + "\nC " + at("home/ke");
    // The file's name decides what happens. Under its own name the journal is undone: the
    // temporary file and y go, x gets its old content and newdir is removed. With ".commit" only
    // the backup of x is deleted, so even the temporary file stays.
    struct Case {
        const char* what;
        const char* suffix;
        std::map<std::string, std::string> left;
    } cases[] = {
        {"rolled back", "", {{"x", "old x"}, {"keep", "not journaled"}}},
        {"commit finished",
         ".commit",
         {{"newdir", "d"},
          {"x", "new x"},
          {"y", "new y"},
          {".z.nyxnew", "half"},
          {"keep", "not journaled"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int pass = 0; pass < 2; ++pass) {
            prepare();
            writeFile(at("journal") + c.suffix, journalText);
            // A rollback cut short and done again loses nothing.
            if (pass == 1 && c.suffix[0] == '\0') {
                // The first installer undoes everything, then the journal is written again, as if
                // the run had been killed before it could remove the file. On the second undo x is
                // already the old file and x.bak is gone, so the Created entry for x must not
                // delete it.
                Installer first(false);
                first.keepJournalIn(at("journal"));
                writeFile(at("journal"), journalText);
            }
            Installer installer(true);
            // The call itself finishes the old journal; no rollback or commit is called here. It
            // therefore belongs before the first change of a new run.
            installer.keepJournalIn(at("journal"));
            EXPECT_EQ(treeOf(at("home")), c.left);
            EXPECT_FALSE(fs::exists(at("journal")));
            EXPECT_FALSE(fs::exists(at("journal.commit")));
            EXPECT_TRUE(installer.events.empty());
        }
    }
}

TEST(InstallerVariables, SetLookUpAndResolve) {
    Installer installer(false);
    installer.setVariable("HOME", "/h");
    installer.setVariable("SELF", "$SELF!");
    EXPECT_EQ(installer.getVariable("HOME"), "/h");
    // An unknown name reads as empty text here; lookupVariable is the one that tells an unset
    // variable from an empty one.
    EXPECT_EQ(installer.getVariable("NONE"), "");
    EXPECT_FALSE(installer.lookupVariable("NONE").has_value());
    installer.setVariable("HOME", "/home");
    // Setting HOME again replaced its value, so there are still two variables, not three.
    EXPECT_EQ(installer.variables.size(), 2u);

    std::string text = "$HOME/bin";
    // The text is changed in place, and the result is the number of tokens replaced.
    EXPECT_EQ(installer.resolveVariables(text), 1);
    EXPECT_EQ(text, "/home/bin");
    // A value holding its own token is put in once per occurrence.
    text = "$SELF and $SELF";
    // Two tokens, two replacements. If the inserted "$SELF!" were searched again, it would be
    // found each time and the text would grow without end.
    EXPECT_EQ(installer.resolveVariables(text), 2);
    EXPECT_EQ(text, "$SELF! and $SELF!");
}

}  // namespace
