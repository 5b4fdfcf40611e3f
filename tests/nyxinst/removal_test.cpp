// Deleting an installation by its index, and replacing a file twice in one run.
#include <gtest/gtest.h>

#include "nyx_test_support.h"
#include "nyxinst/file_ops.h"
#include "nyxinst/flows.h"
#include "nyxinst/installer.h"

namespace {

namespace fs = std::filesystem;
using nyx_test::readFile;
using nyx_test::writeFile;

// These tests build small trees in a scratch directory, run the installer's functions on them and
// check which files and contents remain. Index files named NYX_files drive the deletion and
// recognition tests. The replacement test takes one installer through prepare, write and log
// twice, then rolls back, so both rounds share one event list.
class IndexRemoval : public nyx_test::ScratchFixture {};

TEST_F(IndexRemoval, DeletesWholeLinesBelowTheHomeOnly) {
    const std::string home = at("home");
    // A name longer than one 1023-character piece of a line.
    std::string deep = home;
    // Each name adds 201 characters with its slash, 1206 in all, so the path passes 1023 however
    // short home is.
    for (int i = 0; i < 6; ++i) deep += "/" + std::string(200, static_cast<char>('a' + i));
    fs::create_directories(deep);
    const std::string longFile = deep + "/file";
    writeFile(longFile, "x");
    // This file sits at the first 1023 characters of the long path, so a reader taking that piece
    // for a whole line would delete it.
    writeFile(longFile.substr(0, 1023), "prefix piece");
    const std::string outside = at("outside");
    writeFile(outside, "keep");
    writeFile(home + "/relative", "keep");
    const std::string index = home + "/NYX_files";
    // Besides the long path, the entries cover a file outside home, the same file reached through
    // "..", a relative name, a missing file, a directory and a path below a regular file. None of
    // them may set failed.
    writeFile(index, "# File created by NYX: x\n" + longFile + "\n" + outside + "\n" + home +
                         "/../outside\nrelative\n" + home + "/missing\n" + deep + "\n" + longFile +
                         "/below-a-file\n");
    bool failed = false;
    EXPECT_TRUE(wex::nyxinst::cleanFilesFromList(index, home, failed));
    EXPECT_FALSE(failed);
    EXPECT_FALSE(fs::exists(longFile));
    EXPECT_TRUE(fs::exists(longFile.substr(0, 1023)));
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(fs::exists(home + "/relative"));
    EXPECT_FALSE(fs::exists(index));
}

TEST_F(IndexRemoval, RecognisesOnlyItsOwnIndex) {
    struct Case {
        const char* what;
        const char* index;  // nullptr: none
        bool ours;
    } cases[] = {
        {"installer's index", "# File created by NYX: 14/06/22nyx_2.7.0.2042\n/a\n", true},
        {"no index", nullptr, false},
        {"other head line", "# Created by someone\n", false},
        {"head line not first", "/a\n# File created by NYX: x\n", false},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = at(c.what);
        fs::create_directories(dir);
        if (c.index != nullptr) writeFile(dir + "/NYX_files", c.index);
        EXPECT_EQ(wex::nyxinst::holdsInstallerIndex(dir), c.ours);
    }
}

TEST_F(IndexRemoval, SecondReplacementInOneRunKeepsTheOriginalBackup) {
    const std::string file = at("config.xss");
    writeFile(file, "original");
    wex::nyxinst::Installer installer(true);
    // On the second round the .bak from the first already exists. Overwriting it would leave
    // "first" there, and rollback could no longer bring back "original".
    for (const char* content : {"first", "second"}) {
        ASSERT_EQ(wex::nyxinst::prepareTarget(installer, file), 0);
        writeFile(file, content);
        wex::nyxinst::logEvent(installer.events, wex::nyxinst::EventLogOp::Created, file);
    }
    EXPECT_EQ(readFile(file + ".bak"), "original");
    (void)installer.rollbackEventLog();
    EXPECT_EQ(readFile(file), "original");
    EXPECT_FALSE(fs::exists(file + ".bak"));
}

}  // namespace
