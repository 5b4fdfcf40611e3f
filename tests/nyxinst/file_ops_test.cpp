// Journaled file operations: paths, directories, copies with backups, the
// extraction of package entries, and that nothing below the home directory
// is reached through a link.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nyx_test_support.h"
#include "nyxinst/file_ops.h"
#include "nyxinst/installer.h"
#include "nyxinst/replace_file.h"
#include "nyxinst/zip_file.h"

namespace {

using namespace wex::nyxinst;
namespace fs = std::filesystem;
using nyx_test::buildZip;
using nyx_test::FixtureEntry;
using nyx_test::modeOf;
using nyx_test::readFile;
using nyx_test::writeFile;

// Stored unless told otherwise: the bytes in the archive are the file's.
FixtureEntry entry(std::string name, std::string data, std::uint16_t method = 0) {
    return nyx_test::entryOf(std::move(name), std::move(data), method);
}

// Letters as in the journal's file form, to keep expectations short; a letter other than B or C
// becomes a Directory entry.
std::vector<EventLogEntry> journal(std::initializer_list<std::pair<char, std::string>> items) {
    std::vector<EventLogEntry> out;
    for (const auto& [letter, path] : items)
        out.push_back({letter == 'B'   ? EventLogOp::Backup
                       : letter == 'C' ? EventLogOp::Created
                                       : EventLogOp::Directory,
                       path});
    return out;
}

TEST(FileOpsNames, PathsTextsAndLists) {
    struct Case {
        const char* dir;
        const char* name;
        const char* joined;
        const char* joinedNew;
    };
    // The two functions agree except for the empty name. An empty directory still gets the
    // separator, so "" and "b" make "/b", a path at the root.
    const Case cases[] = {
        {"/opt/a", "b", "/opt/a/b", "/opt/a/b"},
        {"/opt/a/", "b", "/opt/a/b", "/opt/a/b"},
        {"/opt/a", "", "/opt/a/", "/opt/a"},  // an empty name keeps the separator, or not
        {"", "b", "/b", "/b"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(makeFileName(c.dir, c.name), c.joined) << c.dir << " + " << c.name;
        EXPECT_EQ(makeFileName_new(c.dir, c.name), c.joinedNew) << c.dir << " + " << c.name;
    }
    EXPECT_STREQ(fmErrorToString(0), "Ok");
    EXPECT_STREQ(fmErrorToString(6), "Cannot write file (out of space)");
    EXPECT_STREQ(fmErrorToString(13), "Cannot change file permissions");
    // 13 is the last status with a text of its own; 14 and -1 try the lookup just past either end.
    EXPECT_STREQ(fmErrorToString(14), "Unknown error");
    EXPECT_STREQ(fmErrorToString(-1), "Unknown error");
    EXPECT_EQ(errnoToStatus(EACCES), FM_ACCESS_DENIED);
    EXPECT_EQ(errnoToStatus(ENOSPC), FM_OUT_OF_SPACE);
    EXPECT_EQ(errnoToStatus(EIO), FM_CANNOT_WRITE);

    std::string list;
    // Each item gets a bar on both sides, so a whole item can be told from a part of one: "cache"
    // occurs in the list text, but "|cache|" does not.
    addToList(list, "provider_cache");
    addToList(list, "provider_standard");
    EXPECT_EQ(list, "|provider_cache||provider_standard|");
    EXPECT_TRUE(isInList(list, "provider_cache"));
    EXPECT_FALSE(isInList(list, "cache"));
    EXPECT_FALSE(isInList("", "x"));
}

// With the process mask at 0, a mode read back is the one the code asked for. Under a mask such as
// 022 a request for 0777 would show as 0755 and a wrong mode could go unnoticed.
class FileOps : public nyx_test::MaskZeroFixture {
 protected:
    std::string zipOf(const std::vector<FixtureEntry>& entries) {
        const std::string path = at("package" + std::to_string(++zips_) + ".zip");
        writeFile(path, buildZip(entries));
        return path;
    }

    // Numbers the archives, so a test that builds several gets package1.zip, package2.zip and so
    // on, and none overwrites one still in use.
    int zips_ = 0;
};

TEST_F(FileOps, CreatePathMakesDirectoriesUpToTheLastSeparator) {
    // Made outside the installer, so it must not turn up in the journal. The order of the entries
    // counts too: a rollback goes newest first, and y has to be gone before x is empty and can be
    // removed.
    fs::create_directories(at("opt"));
    Installer installer(true);
    ASSERT_EQ(createPath(installer, at("opt/x/y/file.txt"), 0750), FM_OK);
    EXPECT_TRUE(fs::is_directory(at("opt/x/y")));
    EXPECT_FALSE(fs::exists(at("opt/x/y/file.txt")));
    EXPECT_EQ(modeOf(at("opt/x/y")), 0750u);
    // Only what it created is journaled, parents first.
    EXPECT_EQ(installer.events, journal({{'D', at("opt/x")}, {'D', at("opt/x/y")}}));
}

TEST_F(FileOps, CreatePathNewCountsWhatItCreated) {
    fs::create_directories(at("opt"));
    Installer installer(false);
    // A value no call would give, so the test sees that the count was really set.
    int count = -1;
    // The doubled and the trailing separator name no directories of their own: only x and y count,
    // which makes 2.
    ASSERT_EQ(createPathNew(installer, at("opt/x//y/"), 0755, &count), FM_OK);
    EXPECT_EQ(count, 2);
    EXPECT_TRUE(fs::is_directory(at("opt/x/y")));
    // The count is set anew by each call, not added to: with the whole path there it goes from 2
    // to 0.
    ASSERT_EQ(createPathNew(installer, at("opt/x/y"), 0755, &count), FM_OK);
    EXPECT_EQ(count, 0);
    // A file in the way.
    writeFile(at("opt/file"), "x");
    // The count is optional; a caller that does not need it passes null.
    EXPECT_EQ(createPathNew(installer, at("opt/file/sub"), 0755, nullptr), FM_CANNOT_CREATE_DIR);
    // Mode 0 is 0777; the sticky bit of shared directories survives.
    ASSERT_EQ(createPathNew(installer, at("opt/any"), 0, nullptr), FM_OK);
    EXPECT_EQ(modeOf(at("opt/any")), 0777u);
    ASSERT_EQ(createPathNew(installer, at("opt/shared"), 01777, nullptr), FM_OK);
    EXPECT_EQ(modeOf(at("opt/shared")), 01777u);
}

TEST_F(FileOps, CopyOverAnExistingTargetKeepsABackupThatRollbackRestores) {
    // Source and target differ in both content and mode, so the checks can tell which of the two
    // files each came from.
    writeFile(at("source"), "new content");
    ::chmod(at("source").c_str(), 0640);
    writeFile(at("target"), "old content");
    ::chmod(at("target").c_str(), 0700);
    Installer installer(true);
    ASSERT_EQ(copyFile(installer, at("source"), at("target")), FM_OK);
    EXPECT_EQ(readFile(at("target")), "new content");
    EXPECT_EQ(modeOf(at("target")), 0640u);
    EXPECT_EQ(readFile(at("target.bak")), "old content");
    // The order matters for the undo, which runs newest first: the Created entry takes the new
    // file away, then the Backup entry puts the old one back. The other way round, the restored
    // file would be the one removed.
    EXPECT_EQ(installer.events, journal({{'B', at("target")}, {'C', at("target")}}));
    installer.rollbackEventLog();
    EXPECT_EQ(readFile(at("target")), "old content");
    // The restored file has its own mode back, not one the copy gave it.
    EXPECT_EQ(modeOf(at("target")), 0700u);
    EXPECT_FALSE(fs::exists(at("target.bak")));
    EXPECT_TRUE(installer.events.empty());
}

TEST_F(FileOps, BackupKeepsTheModeAndAFailedOneIsRemoved) {
    writeFile(at("tool"), "#!/bin/sh\n");
    ::chmod(at("tool").c_str(), 0755);
    Installer installer(true);
    ASSERT_EQ(backupFile(installer, at("tool")), FM_OK);
    // Under the mask 0 a backup made "wb" would be 0666: anyone could change
    // the tool a rollback puts back.
    EXPECT_EQ(modeOf(at("tool.bak")), 0755u);
    // backupFile journals both entries itself. prepareTarget leaves the Created entry to its
    // caller, so the two are not interchangeable.
    EXPECT_EQ(installer.events, journal({{'B', at("tool")}, {'C', at("tool")}}));
    // A fresh installer, so that its empty journal speaks for the failed call alone.
    Installer other(true);
    // The source cannot be opened, so there must be neither an empty backup nor an entry that a
    // rollback would act on.
    EXPECT_EQ(backupFile(other, at("missing")), FM_CANNOT_OPEN_READ);
    EXPECT_FALSE(fs::exists(at("missing.bak")));
    EXPECT_TRUE(other.events.empty());
}

TEST_F(FileOps, ExtractFilesMapsNamesBelowThePrefix) {
    // "r/binary" begins like the prefix but lacks its separator; matched without it, the file
    // would land as "ary". The doubled separator in "r/bin//z" must not leave an empty part in the
    // target path.
    const ZipFile zip(
        zipOf({entry("r/bin/x/", ""), entry("r/bin/x/y", "why"), entry("r/binary", "no"),
               entry("r/bin//z", "zed"), entry("r/bin/skip", "excluded")}));
    fs::create_directories(at("home/bin"));
    Installer installer(true);
    std::string exclude;
    // Exclusions are full archive names, prefix included, not names below the target directory.
    addToList(exclude, "r/bin/skip");
    const std::string index = at("index");
    wex::UniqueFile indexFile(std::fopen(index.c_str(), "w"));
    ASSERT_EQ(
        extractFiles(installer, zip, "r/bin/", at("home/bin"), 0754, exclude, indexFile.get()),
        FM_OK);
    indexFile.close();
    EXPECT_EQ(readFile(at("home/bin/x/y")), "why");
    EXPECT_EQ(modeOf(at("home/bin/x/y")), 0754u);
    EXPECT_EQ(readFile(at("home/bin/z")), "zed");
    EXPECT_FALSE(fs::exists(at("home/bin/skip")));
    EXPECT_FALSE(fs::exists(at("home/binary")));
    EXPECT_FALSE(fs::exists(at("home/bin/ary")));
    // The index holds files only, in archive order; the directory x and the excluded entry are not
    // in it.
    EXPECT_EQ(readFile(index), at("home/bin/x/y") + "\n" + at("home/bin/z") + "\n");
    // Backups are on, yet there is no Backup entry: neither target existed, so there was nothing
    // to keep. home/bin was there before and is not journaled.
    EXPECT_EQ(
        installer.events,
        journal({{'D', at("home/bin/x")}, {'C', at("home/bin/x/y")}, {'C', at("home/bin/z")}}));
}

TEST_F(FileOps, AFailedExtractionIsIndexedAndLeavesNothingBehind) {
    // Method 8 is deflate. The checksum covers the whole content, so the damage is known only
    // after all 5000 bytes have been unpacked, when a careless extraction would already have
    // written them.
    FixtureEntry damaged = entry("p/broken", std::string(5000, 'q'), 8);
    damaged.crcDelta = 7;
    const ZipFile zip(zipOf({damaged, entry("p/after", "never")}));
    fs::create_directories(at("t"));
    Installer installer(false);
    const std::string index = at("index");
    wex::UniqueFile indexFile(std::fopen(index.c_str(), "w"));
    EXPECT_EQ(extractFiles(installer, zip, "p/", at("t"), 0755, {}, indexFile.get()),
              FM_CANNOT_READ);
    indexFile.close();
    // The index line is there although the file failed, and "p/after" has none: the extraction
    // stops at the first failure.
    EXPECT_EQ(readFile(index), at("t/broken") + "\n");
    // Journaled for the rollback; written under a temporary name, so neither
    // a part of the file at its name nor the temporary file stays.
    EXPECT_EQ(installer.events, journal({{'C', at("t/broken")}}));
    EXPECT_EQ(nyx_test::treeOf(at("t")), (std::map<std::string, std::string>{}));
}

TEST_F(FileOps, ModeZeroGivesTheUsualCreationMode) {
    const ZipFile zip(zipOf({entry("f", "data")}));
    Installer installer(false);
    ::umask(027);
    // With mode 0 the mask decides: 0666 without the bits of 027 is 0640.
    ASSERT_EQ(extractFile(installer, zip, zip.entries().at(0), at("f"), 0), FM_OK);
    EXPECT_EQ(modeOf(at("f")), 0640u);
}

// ---- links and existing entries below the home ----

class PlantedLinks : public FileOps {
 protected:
    void SetUp() override {
        // The test framework calls only the most derived SetUp, so the base one has to be called
        // here, before anything is put in the scratch tree.
        FileOps::SetUp();
        fs::create_directories(at("home/bin"));
        fs::create_directories(at("outside"));
        writeFile(at("outside/victim"), "root's file");
        home_ = at("home");
    }
    // The tree a user could have planted for root: only links to outside.
    void expectOutsideUntouched() {
        // Comparing the whole tree catches a file added beside the victim as well as a changed or
        // missing victim.
        EXPECT_EQ(nyx_test::treeOf(at("outside")),
                  (std::map<std::string, std::string>{{"victim", "root's file"}}));
    }
    std::string home_;
};

TEST_F(PlantedLinks, ADirectoryLinkIsNeverWalkedThrough) {
    fs::create_directory_symlink(at("outside"), at("home/bin/etc"));
    struct Case {
        const char* what;
        std::vector<FixtureEntry> entries;
        int status;
    };
    // The status tells which step met the link. A directory entry fails when its directory is to
    // be made, a file entry when it is to be opened. In the last case the entry "bin/etc/sub/"
    // comes first, so its status is returned and the file is not tried.
    const Case cases[] = {
        {"a directory entry below the link", {entry("bin/etc/probefs/", "")}, FM_CANNOT_CREATE_DIR},
        {"a file entry below the link", {entry("bin/etc/victim", "owned")}, FM_CANNOT_OPEN_WRITE},
        {"a file two levels below",
         {entry("bin/etc/sub/", ""), entry("bin/etc/sub/f", "x")},
         FM_CANNOT_CREATE_DIR},
    };
    // Both settings are needed: with backups on, an existing target is first put aside, and that
    // step could reach through the link too.
    for (const bool backups : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (backups ? ", backups on" : ", backups off"));
            const ZipFile zip(zipOf(c.entries));
            Installer installer(backups);
            installer.setHome(home_);
            EXPECT_EQ(extractFiles(installer, zip, "bin/", at("home/bin"), 0755, {}, nullptr),
                      c.status);
            // The undo must keep to the same limit: a journaled path below the link could
            // otherwise make the rollback remove something outside.
            installer.rollbackEventLog();
            expectOutsideUntouched();
            EXPECT_TRUE(fs::is_symlink(at("home/bin/etc")));
        }
    }
    // Without a home the target directory is the limit; createPath alone too.
    const ZipFile zip(zipOf({entry("bin/etc/victim", "owned")}));
    Installer plain(false);
    EXPECT_EQ(extractFiles(plain, zip, "bin/", at("home/bin"), 0755, {}, nullptr),
              FM_CANNOT_OPEN_WRITE);
    Installer withHome(false);
    // The home is given with a trailing separator here and without one above; both must set the
    // same limit.
    withHome.setHome(home_ + "/");
    // The path ends in a separator, so "new" is itself a directory to make, and its parent is the
    // link.
    EXPECT_EQ(createPath(withHome, at("home/bin/etc/new/"), 0755), FM_CANNOT_CREATE_DIR);
    expectOutsideUntouched();
}

TEST_F(PlantedLinks, AFileLinkIsReplacedNotWrittenThrough) {
    const ZipFile zip(zipOf({entry("bin/tool", "the tool")}));
    for (const bool backups : {true, false}) {
        SCOPED_TRACE(backups ? "backups on" : "backups off");
        // This removes the link itself, not the victim behind it. On the first pass there is
        // nothing to remove, which is no error.
        fs::remove(at("home/bin/tool"));
        fs::create_symlink(at("outside/victim"), at("home/bin/tool"));
        Installer installer(backups);
        installer.setHome(home_);
        ASSERT_EQ(extractFiles(installer, zip, "bin/", at("home/bin"), 0755, {}, nullptr), FM_OK);
        EXPECT_FALSE(fs::is_symlink(at("home/bin/tool")));
        EXPECT_EQ(readFile(at("home/bin/tool")), "the tool");
        expectOutsideUntouched();
        // The link is put back as it was, still a link.
        installer.rollbackEventLog();
        // Without backups the old link was not kept, so there is nothing to put back; only the
        // outside tree is checked then.
        if (backups) {
            EXPECT_TRUE(fs::is_symlink(at("home/bin/tool")));
        }
        expectOutsideUntouched();
    }
}

TEST_F(PlantedLinks, AHardLinkedTargetKeepsItsOtherName) {
    // Without backups an existing entry is unlinked and a new file made, so
    // the other name of a hard link keeps the old bytes.
    fs::create_hard_link(at("outside/victim"), at("home/bin/tool"));
    const ZipFile zip(zipOf({entry("bin/tool", "the tool")}));
    Installer installer(false);
    installer.setHome(home_);
    // Writing into the existing file would change the victim as well, since both names share one
    // file.
    ASSERT_EQ(extractFiles(installer, zip, "bin/", at("home/bin"), 0755, {}, nullptr), FM_OK);
    EXPECT_EQ(readFile(at("home/bin/tool")), "the tool");
    expectOutsideUntouched();
}

TEST_F(PlantedLinks, LinksAboveTheHomeAreFollowed) {
    // The home itself may be reached through a link an administrator made.
    fs::create_directory_symlink(at("home"), at("alias"));
    const ZipFile zip(zipOf({entry("bin/sub/", ""), entry("bin/sub/f", "x")}));
    Installer installer(false);
    // The target below is spelled through the same alias. Only the parts of a path after the home
    // are checked for links, so the alias itself does not stop the extraction.
    installer.setHome(at("alias"));
    ASSERT_EQ(extractFiles(installer, zip, "bin/", at("alias/bin"), 0755, {}, nullptr), FM_OK);
    // Read by the real name, which shows that the file arrived in the directory behind the alias.
    EXPECT_EQ(readFile(at("home/bin/sub/f")), "x");
}

}  // namespace
