// Directory layout and directory creation on a temporary tree inside the
// build's system root.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <string>

#include "common/base_dir.h"
#include "common/config_store.h"
#include "scratch_dir.h"
#include "wex/system_root.h"
#include "wex/unique_file.h"

namespace {

namespace fs = std::filesystem;

mode_t modeOf(const std::string& path) {
    struct stat st {};
    // lstat does not follow a symbolic link, so a link standing in for a directory would show its
    // own mode and not that of its target.
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Saves and restores the process-wide paths and the configuration store, and
// gives each test a fresh tree.
class BaseDirTest : public ::testing::Test {
 protected:
    void SetUp() override {
        // Whole buffers are saved rather than strings, and this happens before setPath changes any
        // of them. TearDown copies them back in the same order.
        for (std::size_t i = 0; i < kPaths.size(); ++i)
            std::memcpy(saved_[i], kPaths[i], kBaseDirPathSize);
        root_ = wextest::makeScratchDir("base_dir_").string();
        // A fixed mask keeps the modes checked by the tests independent of the environment they
        // are started from.
        oldMask_ = ::umask(022);
        ASSERT_EQ(dov_conf_init(nullptr), kConfOk);
        setPath(baseDir, root_ + "/base");
        setPath(baseDataDir, root_ + "/data");
    }
    void TearDown() override {
        deleteConfigurationVariables();
        ::umask(oldMask_);
        std::error_code ignored;
        fs::remove_all(root_, ignored);
        for (std::size_t i = 0; i < kPaths.size(); ++i)
            std::memcpy(kPaths[i], saved_[i], kBaseDirPathSize);
    }

    static void setPath(char* buffer, const std::string& value) {
        // The strict comparison leaves one byte for the terminator. The memset supplies it,
        // because the memcpy copies only the characters.
        ASSERT_LT(value.size(), kBaseDirPathSize);
        std::memset(buffer, 0, kBaseDirPathSize);
        std::memcpy(buffer, value.data(), value.size());
    }
    // Passes the key through the configuration parser as a line of text and reads it back, so a
    // value that the parser changed or cut is noticed here and not as a puzzling result of
    // buildDirs.
    static void setTempDirKey(const std::string& value) {
        const std::string line = "agent_temp_dir=" + value + "\n";
        ASSERT_EQ(parseBuffer(line.c_str(), 0, nullptr), kConfOk);
        char check[kBaseDirPathSize];
        ASSERT_EQ(getConfigurationValue(AGENT_TEMP_DIR, check, sizeof check), kConfOk);
        ASSERT_EQ(std::string(check), value);
    }

    // The number of entries has to match the first dimension of saved_, because the save and
    // restore loops run over this array and index that one. Each buffer is copied with
    // kBaseDirPathSize bytes.
    static inline const std::array<char*, 12> kPaths = {
        baseDir,    baseDataDir,       confDir,   tempDir,   cacheDir, keyDir,
        scannerDir, scannerDefaultDir, uploadDir, qorvexDir, ponDir,   nlsDir};
    char saved_[12][kBaseDirPathSize] = {};
    std::string root_;
    mode_t oldMask_ = 022;
};

TEST_F(BaseDirTest, FixedLocationsAndComputedPaths) {
    char buffer[kBaseDirPathSize];
    std::memset(buffer, 'Z', sizeof buffer);
    EXPECT_EQ(getConfDir(buffer, sizeof buffer), 0);
    EXPECT_EQ(std::string(buffer), wex::systemPath("/etc"));
    EXPECT_EQ(defaultTempDir(buffer, sizeof buffer), 0);
    EXPECT_EQ(std::string(buffer), wex::systemPath("/tmp/ulvo"));
    char small[4];
    std::memset(small, 'Z', sizeof small);
    // Four bytes hold three characters and the terminator. A path that is cut is still reported as
    // success.
    EXPECT_EQ(defaultTempDir(small, sizeof small), 0);
    EXPECT_EQ(std::string(small), wex::systemPath("/tmp/ulvo").substr(0, 3));

    // Both paths are derived from baseDir, so they are computed before getBaseDir replaces it with
    // "/".
    EXPECT_EQ(setPonDir(), 0);
    EXPECT_EQ(setNlsDir(), 0);
    EXPECT_EQ(std::string(ponDir), root_ + "/base/codeset");
    EXPECT_EQ(std::string(nlsDir), root_ + "/base/nls/%L/%N.cat");
    EXPECT_EQ(getBaseDir(), 0);
    EXPECT_STREQ(baseDir, "/");
}

TEST_F(BaseDirTest, MakeRecursiveDirResults) {
    ASSERT_EQ(::mkdir((root_ + "/kept").c_str(), 0755), 0);
    ASSERT_EQ(::chmod((root_ + "/kept").c_str(), 0755), 0);
    fs::create_directories(root_ + "/f");
    {
        const wex::UniqueFile f(std::fopen((root_ + "/file").c_str(), "w"));
        ASSERT_TRUE(f);
    }
    struct Case {
        const char* what;
        std::string path;
        int expected;
        std::string after;  // the caller's buffer afterwards
    };
    // The buffer is read and written. With just the last level missing it comes back as given,
    // trailing slash included; when parents have to be made too, the trailing slashes are cut, so
    // "/x/y//" returns as "/x/y".
    const Case cases[] = {
        {"parent exists", root_ + "/one", MAKE_DIR_CREATED, root_ + "/one"},
        {"parent exists, trailing slash kept", root_ + "/two/", MAKE_DIR_CREATED, root_ + "/two/"},
        {"missing parents", root_ + "/a/b/c", MAKE_DIR_CREATED, root_ + "/a/b/c"},
        {"missing parents, slashes cut", root_ + "/x/y//", MAKE_DIR_CREATED, root_ + "/x/y"},
        {"existing directory", root_ + "/kept", MAKE_DIR_EXISTED, root_ + "/kept"},
        {"below a file", root_ + "/file/sub", MAKE_DIR_ERROR, root_ + "/file/sub"},
        {"nothing to make", "", MAKE_DIR_ERROR, ""},
    };
    for (const Case& c : cases) {
        char buffer[kBaseDirPathSize] = {};
        std::memcpy(buffer, c.path.data(), c.path.size());
        EXPECT_EQ(makeRecursiveDir(buffer, 0700), c.expected) << c.what;
        if (!c.after.empty()) {
            EXPECT_EQ(std::string(buffer), c.after) << c.what;
        }
    }
    // Parents made on the way get the requested mode as well, while a directory that was already
    // there keeps its 0755 although 0700 was asked for.
    for (const char* level : {"/one", "/a", "/a/b", "/a/b/c", "/x", "/x/y"})
        EXPECT_EQ(modeOf(root_ + level), 0700u) << level;
    EXPECT_EQ(modeOf(root_ + "/kept"), 0755u);
}

TEST_F(BaseDirTest, MakeRecursiveDirTakesTheLongestPath) {
    // Builds a path that fills the buffer up to the terminator. Pieces are added while more than
    // 256 characters are left, because common file systems limit one name to 255 bytes: with 256
    // left, the last piece is a slash and 255 letters.
    std::string path = root_;
    while (kBaseDirPathSize - 1 - path.size() > 256) path += "/" + std::string(200, 'p');
    path += "/" + std::string(kBaseDirPathSize - 2 - path.size(), 'q');
    ASSERT_EQ(path.size(), kBaseDirPathSize - 1);
    char buffer[kBaseDirPathSize] = {};
    std::memcpy(buffer, path.data(), path.size());
    EXPECT_EQ(makeRecursiveDir(buffer, 0700), MAKE_DIR_CREATED);
    EXPECT_TRUE(fs::is_directory(path));
}

TEST_F(BaseDirTest, BuildDirsCreatesTheAgentDirectories) {
    setTempDirKey(root_ + "/tmp/deep/agent/");
    ASSERT_EQ(buildDirs(), 0);
    // Made with its parents, so its trailing slash was cut.
    EXPECT_EQ(std::string(tempDir), root_ + "/tmp/deep/agent");
    EXPECT_EQ(std::string(cacheDir), root_ + "/data/cache");
    EXPECT_EQ(std::string(keyDir), root_ + "/data/keydb/");
    EXPECT_EQ(std::string(scannerDir), root_ + "/data/scanner");
    EXPECT_EQ(std::string(scannerDefaultDir), root_ + "/data/scanner_default");
    EXPECT_EQ(std::string(uploadDir), root_ + "/data/upload");
    EXPECT_EQ(std::string(qorvexDir), root_ + "/base/qorvex");
    for (const char* dir : {"/tmp", "/tmp/deep", "/tmp/deep/agent", "/data", "/data/cache",
                            "/data/scanner", "/data/upload", "/base", "/base/qorvex"}) {
        EXPECT_EQ(modeOf(root_ + dir), 0700u) << dir;
    }
    // For these two directories buildDirs only fills in the path and creates nothing.
    EXPECT_FALSE(fs::exists(root_ + "/data/keydb"));
    EXPECT_FALSE(fs::exists(root_ + "/data/scanner_default"));

    // A second run finds everything in place and leaves modes alone.
    ASSERT_EQ(::chmod((root_ + "/data/cache").c_str(), 0750), 0);
    EXPECT_EQ(buildDirs(), 0);
    EXPECT_EQ(modeOf(root_ + "/data/cache"), 0750u);
}

TEST_F(BaseDirTest, BuildDirsStopsAtTheFirstDirectoryItCannotMake) {
    setTempDirKey(root_ + "/tmp");
    // A plain file named data stands where the data directory should be, so nothing can be made
    // below it. The later base/qorvex then shows whether the run really ended there.
    ASSERT_TRUE(wex::UniqueFile(std::fopen((root_ + "/data").c_str(), "w")));
    EXPECT_EQ(buildDirs(), 1);
    EXPECT_FALSE(fs::exists(root_ + "/base/qorvex"));

    // No temporary directory configured at all.
    deleteConfigurationVariables();
    ASSERT_EQ(dov_conf_init(nullptr), kConfOk);
    EXPECT_EQ(buildDirs(), 1);
}

// The default temporary directory of this build, moved aside while a test
// plants its own.
class TempDirSafetyTest : public BaseDirTest {
 protected:
    void SetUp() override {
        BaseDirTest::SetUp();
        char buffer[kBaseDirPathSize];
        (void)defaultTempDir(buffer, sizeof buffer);
        dir_ = buffer;
        fs::create_directories(fs::path(dir_).parent_path());
        aside_ = root_ + "/saved-default";
        std::error_code missing;
        // A default directory that does not exist is no error here. moved_ records whether
        // TearDown has anything to put back.
        fs::rename(dir_, aside_, missing);
        moved_ = !missing;
    }
    // The planted directory goes first, so that its name is free for the rename. The base class
    // comes last because it deletes root_, which holds the directory moved aside.
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
        if (moved_) fs::rename(aside_, dir_, ignored);
        BaseDirTest::TearDown();
    }
    std::string dir_;
    std::string aside_;
    bool moved_ = false;
};

// The same checks for the default directory and for a configured one.
TEST_F(TempDirSafetyTest, RefusesAnUnsafeTempDir) {
    const std::string own = root_ + "/own";
    fs::create_directories(own);
    const std::string configured = root_ + "/configured/tmp";
    fs::create_directories(fs::path(configured).parent_path());
    struct Case {
        const char* what;
        int plant;  // 0 nothing, 1 a directory, 2 a link to an own directory
        mode_t mode;
        bool otherOwner;
        const char* suffix;  // written after the key's value
        int expected;
    };
    // Reading by others is accepted, writing by group or others is not, and the sticky bit does
    // not excuse 01777. The link is tried with a slash as well because lstat follows a link whose
    // name ends in one, so a check on the unchanged text would see the harmless target.
    const Case cases[] = {
        {"made by the agent", 0, 0, false, "", 0},
        {"own and private", 1, 0700, false, "", 0},
        {"own, readable by others", 1, 0755, false, "/", 0},
        {"group-writable", 1, 0770, false, "", 1},
        {"writable by others", 1, 0703, false, "", 1},
        {"sticky and world-writable", 1, 01777, false, "", 1},
        {"symbolic link", 2, 0700, false, "", 1},
        {"symbolic link named with a slash", 2, 0700, false, "/", 1},
        {"another user's", 1, 0700, true, "", 1},
    };
    for (const std::string& dir : {dir_, configured}) {
        for (const Case& c : cases) {
            if (c.otherOwner && ::geteuid() != 0) continue;  // only root can give it away
            SCOPED_TRACE(dir);
            std::error_code ignored;
            // Each row starts without the directory. When the previous row left a link, remove_all
            // deletes the link itself and leaves its target for later rows.
            fs::remove_all(dir, ignored);
            if (c.plant == 1) {
                ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
                // The mode given to mkdir passes through the mask of 022, which would turn 0770
                // into 0750; chmod sets the bits of the row exactly.
                ASSERT_EQ(::chmod(dir.c_str(), c.mode), 0);
                if (c.otherOwner) {
                    ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
                }
            } else if (c.plant == 2) {
                fs::create_directory_symlink(own, dir);
            }
            setTempDirKey(dir + c.suffix);
            EXPECT_EQ(buildDirs(), c.expected) << c.what;
            if (c.plant == 0) {
                EXPECT_EQ(modeOf(dir), 0700u) << c.what;
            }
        }
    }
}

}  // namespace
