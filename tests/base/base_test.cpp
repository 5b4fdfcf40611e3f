// The header-only base every library shares: the one ending of a whole-file
// replacement, the file-creation mask read without changing it, and the
// search-path prepend.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "wex/replace_file.h"
#include "wex/search_path.h"
#include "scratch_dir.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

using wextest::readFile;

class ReplaceFileTest : public ::testing::Test {
 protected:
    void SetUp() override {
        target_ = dir_.path() / "target";
        std::ofstream(target_) << "old";
    }
    // A temporary file beside the target holding text.
    wex::UniqueFd temporary(const std::string& text) {
        temp_ = dir_.path(".target.XXXXXX");
        wex::UniqueFd fd(::mkstemp(temp_.data()));
        EXPECT_TRUE(fd.valid());
        EXPECT_EQ(::write(fd.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
        return fd;
    }
    std::size_t entries() const {
        return static_cast<std::size_t>(
            std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()));
    }

    wextest::ScratchDir dir_{"base-test."};
    fs::path target_;
    std::string temp_;
};

TEST_F(ReplaceFileTest, CommitPutsTheWholeFileInPlaceWithItsMode) {
    wex::UniqueFd fd = temporary("new content");
    ASSERT_TRUE(wex::commitReplacement(fd, temp_, target_.string(), 0640, nullptr));
    EXPECT_FALSE(fd.valid());
    EXPECT_EQ(readFile(target_), "new content");
    struct stat st {};
    ASSERT_EQ(::stat(target_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(entries(), 1u);  // the temporary file became the target
}

TEST_F(ReplaceFileTest, AnIncompleteOrFailedReplacementLeavesTheOldFile) {
    // The content did not get written in full.
    wex::UniqueFd fd = temporary("half");
    EXPECT_FALSE(wex::commitReplacement(fd, temp_, target_.string(), std::nullopt, nullptr,
                                        /*written=*/false));
    EXPECT_EQ(readFile(target_), "old");
    EXPECT_EQ(entries(), 1u);
    // The rename fails: the target is a directory's entry that cannot be replaced.
    const fs::path blocked = dir_.path() / "blocked";
    fs::create_directories(blocked / "inside");
    fd = temporary("new");
    EXPECT_FALSE(wex::commitReplacement(fd, temp_, blocked.string(), std::nullopt, nullptr));
    EXPECT_NE(errno, 0);
    EXPECT_TRUE(fs::is_directory(blocked / "inside"));
    EXPECT_FALSE(fs::exists(temp_));
}

TEST_F(ReplaceFileTest, OwnerOfTheReplacedFileIsKept) {
    struct stat old {};
    ASSERT_EQ(::stat(target_.c_str(), &old), 0);
    wex::UniqueFd fd = temporary("new");
    ASSERT_TRUE(wex::commitReplacement(fd, temp_, target_.string(), std::nullopt, &old));
    struct stat now {};
    ASSERT_EQ(::stat(target_.c_str(), &now), 0);
    EXPECT_EQ(now.st_uid, old.st_uid);
    EXPECT_EQ(now.st_gid, old.st_gid);
}

TEST(BaseTest, CurrentUmaskIsTheProcesssAndStaysSo) {
    for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{0}, mode_t{027}}) {
        const mode_t before = ::umask(mask);
        EXPECT_EQ(wex::currentUmask(), mask);
        EXPECT_EQ(::umask(before), mask);  // reading it changed nothing
    }
}

TEST(BaseTest, SearchPathPrepend) {
    struct Case {
        const char* dir;
        const char* old;
        const char* expected;
    };
    const Case cases[] = {
        {"/opt/lib", nullptr, "/opt/lib"},
        {"/opt/lib", "", "/opt/lib"},  // an empty entry would search "."
        {"/opt/lib", "/usr/lib", "/opt/lib:/usr/lib"},
        {"/opt/lib", ":/usr/lib", "/opt/lib::/usr/lib"},  // the old value is kept as it is
    };
    for (const Case& c : cases)
        EXPECT_EQ(wex::prependedSearchPath(c.dir, c.old), c.expected) << (c.old ? c.old : "unset");
}

TEST(BaseTest, DirectoryOf) {
    EXPECT_EQ(wex::directoryOf("name"), ".");
    EXPECT_EQ(wex::directoryOf("/name"), "/");
    EXPECT_EQ(wex::directoryOf("/a/b/name"), "/a/b");
    EXPECT_EQ(wex::directoryOf("a/name"), "a");
}

}  // namespace
