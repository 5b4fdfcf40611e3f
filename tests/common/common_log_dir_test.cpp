// Common log directory: the shared file's lookup, its creation with the
// default directory, the sub-directories and their modes, the space check.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/common_log_dir.h"
#include "scratch_dir.h"
#include "test_files.h"
#include "wex/system_root.h"

namespace {

namespace fs = std::filesystem;
using namespace tcd;

using wextest::readFile;

// Runs the directory functions on real files below the build's system root, then compares their
// return codes with the file text and the permission bits left on disk. The fixture removes the
// shared tree, sets the umask and makes a scratch directory before each test, so a test that needs
// a shared file writes it with writeShared() before the call. Because modeOf() gives 0 when stat
// fails, a missing path can't match the non-zero modes expected here.
mode_t modeOf(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// Points nothing outside the build's system root; a strict umask shows that
// the modes are set exactly.
class CommonLogDir : public ::testing::Test {
 protected:
    void SetUp() override {
        ASSERT_FALSE(wex::kSystemRoot.empty());
        clean();
        // Under 077 a plain mkdir with 0771 would end as 0700, and a file created with 0664 as
        // 0600. The old mask is kept because the umask belongs to the whole process and would
        // carry over into later tests.
        savedMask_ = ::umask(077);
        scratch_ = wextest::makeScratchDir("wextcd.");
    }
    void TearDown() override {
        ::umask(savedMask_);
        clean();
        fs::remove_all(scratch_);
    }
    static void clean() {
        fs::remove_all(wex::systemPath("/etc/hollix"));
        fs::remove_all(wex::systemPath("/var/hollix"));
    }
    static void writeShared(const std::string& text) {
        // An ofstream makes no directories, so the parent has to exist first. The temporary stream
        // on the next line is closed at the end of its statement, so the text is on disk before
        // the function under test opens the file.
        fs::create_directories(fs::path(logPropFilePath()).parent_path());
        std::ofstream(logPropFilePath(), std::ios::binary) << text;
    }
    mode_t savedMask_ = 0;
    fs::path scratch_;
};

TEST_F(CommonLogDir, LookupTakesTheFirstLineWithExactlyTheKey) {
    const std::string max(511, 'd'), over(512, 'd');
    struct Case {
        const char* why;
        std::string file;
        int result;
        std::string dir;
    };
    // The two texts with NUL bytes pass their length, since a string built from a plain literal
    // would end at the first NUL. The 18 characters up to and including '=', two NULs and the line
    // feed make 21.
    const Case cases[] = {
        {"plain", "morvel_common_dir=/data/common", TCD_OK, "/data/common"},
        {"blanks around key and value", "  morvel_common_dir =  /data/c  \r\n", TCD_OK, "/data/c"},
        {"longer keys are other settings",
         "morvel_common_dir_old=/old\nmorvel_common_directory=/x\nmorvel_common_dir=/y\n", TCD_OK,
         "/y"},
        {"only a longer key", "morvel_common_dir2=/x\n", TCD_PROP_FILE_FAILURE, ""},
        {"first match without '=' hides a later one",
         "# comment\nmorvel_common_dir\nmorvel_common_dir=/y\n", TCD_PROP_FILE_FAILURE, ""},
        {"first match too long hides a later one",
         "morvel_common_dir=" + over + "\nmorvel_common_dir=/y\n", TCD_PROP_FILE_FAILURE, ""},
        {"511 characters fit", "morvel_common_dir=" + max, TCD_OK, max},
        {"empty value names no directory", "morvel_common_dir=  \nmorvel_common_dir=/y\n",
         TCD_PROP_FILE_FAILURE, ""},
        {"NUL bytes after '=' are no value", std::string("morvel_common_dir=\0\0\n", 21),
         TCD_PROP_FILE_FAILURE, ""},
        {"the line ends at a NUL byte", std::string("morvel_common_dir=/d \0/junk\n", 28), TCD_OK,
         "/d"},
        {"no such line", "other=1\n", TCD_PROP_FILE_FAILURE, ""},
    };
    for (const Case& c : cases) {
        writeShared(c.file);
        // Starts with old text because a failed lookup must also empty the buffer: the failing
        // cases expect "" and would see "stale" otherwise.
        char buffer[kCommonDirSize] = "stale";
        EXPECT_EQ(OpenLogPropFile(buffer), c.result) << c.why;
        EXPECT_EQ(std::string(buffer), c.dir) << c.why;
    }
    clean();
    char buffer[kCommonDirSize];
    EXPECT_EQ(OpenLogPropFile(buffer), TCD_PROP_FILE_FAILURE) << "no file";
}

TEST_F(CommonLogDir, MissingSharedFileIsCreatedWithTheDefault) {
    char buffer[kCommonDirSize] = {};
    ASSERT_EQ(MorvelCommonDir(buffer), TCD_OK);
    EXPECT_EQ(std::string(buffer), defaultCommonDir());
    EXPECT_EQ(std::string(defaultCommonDir()), wex::systemPath("/var/hollix/morvel/common"));
    // The comparison is exact: no blanks around '=' and no line feed after the directory.
    EXPECT_EQ(readFile(logPropFilePath()), std::string("morvel_common_dir=") + defaultCommonDir());
    EXPECT_EQ(modeOf(logPropFilePath()), 0664u);
    EXPECT_EQ(modeOf(fs::path(logPropFilePath()).parent_path()), 0771u);
    for (const char* sub : {"HAL/logs/agent/trace", "HAL/logs/agent/message",
                            "HAL/logs/install/trace", "HAL/ffdc/agent", "HAL/scripts/agent"}) {
        const fs::path path = fs::path(defaultCommonDir()) / sub;
        EXPECT_TRUE(fs::is_directory(path)) << sub;
        EXPECT_EQ(modeOf(path), 0771u) << sub;
    }
}

TEST_F(CommonLogDir, UnusableSharedFileIsRewrittenAndAValidOneIsUsed) {
    char buffer[kCommonDirSize] = {};
    // NULs after the '=' name no directory: nothing is made relative to the
    // working directory.
    for (const std::string& unusable :
         {std::string("morvel_common_dir\nmorvel_common_dir=/elsewhere\n"),
          std::string("morvel_common_dir=\0\0", 20)}) {
        writeShared(unusable);
        ASSERT_EQ(MorvelCommonDir(buffer), TCD_OK);
        EXPECT_EQ(std::string(buffer), defaultCommonDir());
        EXPECT_EQ(readFile(logPropFilePath()),
                  std::string("morvel_common_dir=") + defaultCommonDir());
        EXPECT_FALSE(fs::exists("HAL"));
    }

    const fs::path own = scratch_ / "common";
    // The directory doesn't exist yet and the value has blanks around '='. The call must strip
    // them, keep the file's own choice over the default and make the sub-directories below it.
    writeShared("morvel_common_dir = " + own.string() + "\n");
    ASSERT_EQ(MorvelCommonDir(buffer), TCD_OK);
    EXPECT_EQ(fs::path(buffer), own);
    EXPECT_TRUE(fs::is_directory(own / "HAL/ffdc/agent"));
}

TEST_F(CommonLogDir, MkdirPCreatesParentsWithTheModeAndLeavesExistingOnes) {
    const fs::path a = scratch_ / "a";
    fs::create_directory(a);
    fs::permissions(a, fs::perms(0755));
    // Both missing levels get 0751, not just the last one, and the trailing slash adds no further
    // level. The existing parent keeps its 0755, as the check on it below shows.
    EXPECT_EQ(mkdir_p((a / "b/c/").c_str(), 0751), TCD_CREATED);
    EXPECT_EQ(modeOf(a / "b"), 0751u);
    EXPECT_EQ(modeOf(a / "b/c"), 0751u);
    EXPECT_EQ(mkdir_p(a.c_str(), 0700), TCD_EXISTED);
    EXPECT_EQ(modeOf(a), 0755u);

    std::ofstream(scratch_ / "file") << "x";
    // A plain file in the middle of the path can't hold a directory, so this is a failure and not
    // TCD_EXISTED.
    EXPECT_EQ(mkdir_p((scratch_ / "file/sub").c_str(), 0700), TCD_DIR_FAILURE);
    EXPECT_EQ(mkdir_p("", 0700), TCD_DIR_FAILURE);
}

TEST_F(CommonLogDir, SubDirectoryFailureStopsAtTheFirst) {
    // A plain file where a sub-directory belongs counts as existing.
    fs::create_directories(scratch_ / "ok/HAL/logs/agent");
    std::ofstream(scratch_ / "ok/HAL/logs/agent/trace") << "x";
    EXPECT_EQ(CreateCommonDirs((scratch_ / "ok").c_str()), TCD_OK);
    EXPECT_TRUE(fs::is_regular_file(scratch_ / "ok/HAL/logs/agent/trace"));
    EXPECT_TRUE(fs::is_directory(scratch_ / "ok/HAL/scripts/agent"));

    // "HAL" itself a file: the first sub-directory fails and no other is tried.
    fs::create_directories(scratch_ / "bad");
    std::ofstream(scratch_ / "bad/HAL") << "x";
    EXPECT_EQ(CreateCommonDirs((scratch_ / "bad").c_str()), TCD_DIR_FAILURE);
    // A name of kCommonDirSize characters leaves no room for the terminator in a buffer of that
    // size, so it must be refused.
    EXPECT_EQ(CreateCommonDirs(std::string(kCommonDirSize, 'x').c_str()), TCD_DIR_FAILURE);
}

TEST_F(CommonLogDir, SpaceCheckNeedsThirtyMebibytes) {
    struct Case {
        uint64_t freeBlocks, fragmentSize;
        bool enough;
    };
    // Thirty mebibytes are 31457280 bytes, and exactly that much is enough: 7680 x 4096 and 30720
    // x 1024 both reach it, while 7679 x 4096 gives 31453184 and falls short by one block.
    const Case cases[] = {
        {7680, 4096, true},  {7679, 4096, false},  {30720, 1024, true}, {30719, 1024, false},
        {1, 31457280, true}, {0, 31457280, false}, {1000000, 0, false},  // no fragment size: not
                                                                         // measurable
    };
    for (const Case& c : cases) {
        EXPECT_EQ(commonSpaceSufficient(c.freeBlocks, c.fragmentSize), c.enough)
            << c.freeBlocks << " x " << c.fragmentSize;
    }
    // A directory that can't be measured is reported as lacking space, not as a separate error.
    EXPECT_EQ(CheckCommonSpace((scratch_ / "missing").c_str()), TCD_NO_SPACE);
}

}  // namespace
