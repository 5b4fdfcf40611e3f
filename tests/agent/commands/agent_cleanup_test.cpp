// The upload preparation's flat copy and the clone clean-up of the cache and
// upload directories.
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

#include "agent/commands/cmdfuncs.h"
#include "command_body_support.h"

namespace {

using namespace wex::agent;
namespace fs = std::filesystem;

// Runs the upload preparation and the clone clean-up on a scratch tree and checks what is left on
// disk. The base class makes root_ and the cache, so its SetUp must run before the upload
// directory is placed beside them. uploadSaved_ then points the uploadDir global at that
// directory.
class CleanupTest : public agenttest::CacheDirTest {
 protected:
    void SetUp() override {
        CacheDirTest::SetUp();
        upload_ = root_ / "upload";
        fs::create_directories(upload_);
        uploadSaved_.set(upload_.string());
    }
    static std::set<std::string> namesIn(const fs::path& dir) {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir))
            names.insert(entry.path().filename().string());
        return names;
    }
    fs::path upload_;
    cmdtest::SavedDir uploadSaved_{uploadDir};
};

TEST_F(CleanupTest, PrepareUploadMakesAFreshFlatCopy) {
    cmdtest::writeFile(upload_ / "wex_hw_1_1.xml", "hw");
    fs::create_directories(upload_ / "sub");
    cmdtest::writeFile(upload_ / "sub" / "wex_use_2.xml", "use");
    fs::create_directories(upload_ / "temp");
    // Left over from an earlier run: its absence from the result shows that temp is emptied before
    // the copy.
    cmdtest::writeFile(upload_ / "temp" / "stale.xml", "old");
    EXPECT_EQ(dovAgentPrepareUpload(nullptr, nullptr), 1);
    EXPECT_EQ(namesIn(upload_ / "temp"),
              (std::set<std::string>{"wex_hw_1_1.xml", "wex_use_2.xml"}));
    EXPECT_EQ(cmdtest::readFile(upload_ / "temp" / "wex_use_2.xml"), "use");
    // The upload directory itself is unchanged but for the copy.
    EXPECT_EQ(namesIn(upload_), (std::set<std::string>{"wex_hw_1_1.xml", "sub", "temp"}));
    EXPECT_EQ(namesIn(upload_ / "sub"), (std::set<std::string>{"wex_use_2.xml"}));
}

TEST_F(CleanupTest, PrepareUploadRefusesAPathTooLong) {
    // The name alone takes 505 characters, with the scratch root still in front. The refusal is 0,
    // where success is 1.
    uploadSaved_.set((root_ / std::string(505, 'u')).string());
    EXPECT_EQ(dovAgentPrepareUpload(nullptr, nullptr), 0);
}

TEST_F(CleanupTest, CacheThatCannotBeRemovedStillRemovesUpload) {
    // The removal leaves special files alone, so their directory stays.
    const fs::path pipe = cache_ / "inner" / "pipe";
    fs::create_directories(cache_ / "inner");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    cmdtest::writeFile(upload_ / "wex_hw_1_1.xml", "hw");
    // Returns 1 because the cache could not be removed completely, yet the upload directory must
    // be gone: one failure does not stop the other removal.
    EXPECT_EQ(deleteCacheUploadFiles(), 1);
    EXPECT_FALSE(fs::exists(upload_));
    EXPECT_TRUE(fs::exists(cache_ / "inner"));
    // With the pipe out of the way, the next call can finish the job.
    fs::remove(pipe);
    // Both gone now; absent directories are no failure.
    EXPECT_EQ(deleteCacheUploadFiles(), 0);
    EXPECT_FALSE(fs::exists(cache_));
    EXPECT_EQ(deleteCacheUploadFiles(), 0);
}

}  // namespace
