// Places of an installation: the settings' modes, the default directory, the
// permission pass and the scanner's common trace directories.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nyx_test_support.h"
#include "nyxinst/common_dir.h"
#include "nyxinst/installer.h"
#include "nyxinst/nyx_ini.h"
#include "nyxinst/scanner_control.h"
#include "nyxinst/settings.h"
#include "wex/system_root.h"

namespace {

using namespace wex::nyxinst;
namespace fs = std::filesystem;
using nyx_test::modeOf;
using nyx_test::writeFile;

// Checks the places and permissions of an installation: settings defaults, default directories,
// the pass that applies a table of modes, and the setup of the common trace directories. The tests
// put files and directories with known modes in a scratch tree, run the function and then compare
// modes, log lines and results. The settings and the log are shared state, so a test that runs a
// function twice clears the log in between. Starting modes such as 0700 are chosen to differ from
// the modes in the tables, which makes an unwanted change visible.
TEST(NyxSettings, SharedDirectoriesAreStickyAndToolConfigurationIsNotWritable) {
    Settings s;
    EXPECT_EQ(s.globalFilesUmask, 0u);
    EXPECT_EQ(s.EtcDirMode, 0755u);
    EXPECT_EQ(s.CacheDirRootMode, 01777u);
    EXPECT_EQ(s.LogDirMode, 01777u);
    EXPECT_EQ(s.CommonLogDirMode, 01777u);
    EXPECT_EQ(s.MorvelCommonDirMode, 01777u);
    // The expected value comes from the real user id, so the test holds for root and for an
    // ordinary user.
    EXPECT_EQ(s.localInstall, ::getuid() != 0);
    EXPECT_EQ(s.fileScannerMode, "provider_cache");
    // The switch takes the sticky bit and the write bits of group and others from the cache and
    // log modes, 01777 to 0755. The common directory's own mode stays 01777, as the last check
    // shows.
    s.useSingleUserModes();
    EXPECT_EQ(s.globalFilesUmask, 022u);
    for (const mode_t m : {s.EtcDirMode, s.CacheDirRootMode, s.LogDirMode, s.CommonLogDirMode})
        EXPECT_EQ(m, 0755u);
    EXPECT_EQ(s.MorvelCommonDirMode, 01777u);
}

using Places = nyx_test::MaskZeroFixture;

TEST_F(Places, DefaultDirectories) {
    EXPECT_EQ(getDefaultInstallDir(false), wex::systemPath("/opt/morvel/nyx"));
    EXPECT_EQ(getDefaultInstallDir(true), getHomeDir() + "/morvel/nyx");
    EXPECT_EQ(isUserAdministrator(), ::getuid() == 0);
}

TEST_F(Places, PermissionPassByScope) {
    const std::string home = at("home");
    fs::create_directories(home + "/bin/etc");
    fs::create_directories(home + "/cache_data");
    writeFile(home + "/bin/etc/tool.conf", "x");
    fs::create_directories(at("outside"));
    fs::create_directory_symlink(at("outside"), home + "/bin/etc/planted");
    ::chmod(at("outside").c_str(), 0700);
    // cache_data has one row for each scope, so a pass uses 01777 or 0770 but not both; the "all"
    // rows count in both passes. The last two rows name the link and then the link with "/."
    // added, a spelling that makes the system follow it to its target even when a final link is
    // not followed.
    const std::vector<PathMode> table = {
        {home, "", 0751, "all"},
        {home, "cache_data", 01777, "global"},
        {home, "cache_data", 0770, "local"},
        {home, "bin/etc/tool.conf", 0640, "all"},
        {home, "missing", 0700, "all"},
        {home, "bin/etc/planted", 0777, "all"},
        {home, "bin/etc/planted/.", 0777, "all"},
    };
    // Both passes work on the same tree, so the local pass has to replace the 01777 that the
    // global pass left on cache_data.
    for (const bool local : {false, true}) {
        SCOPED_TRACE(local ? "local" : "global");
        clearLog();
        applyPathModes(table, local);
        EXPECT_EQ(modeOf(home), 0751u);
        EXPECT_EQ(modeOf(home + "/cache_data"), local ? 0770u : 01777u);
        EXPECT_EQ(modeOf(home + "/bin/etc/tool.conf"), 0640u);
        // The link's target is not the pass's to change; missing paths are skipped silently.
        EXPECT_EQ(modeOf(at("outside")), 0700u);
        // The whole log is compared, so a line about the missing path or about a row of the other
        // scope would fail here too.
        EXPECT_EQ(loggedLines(),
                  (std::vector<std::string>{"Unable to change permissions to '" + home +
                                                "/bin/etc/planted' file/directory",
                                            "Unable to change permissions to '" + home +
                                                "/bin/etc/planted/.' file/directory"}));
    }
}

TEST_F(Places, ReadCommonTracePath) {
    struct Case {
        const char* text;
        const char* value;
    };
    // The first row loses the blanks and the carriage return after the value. The second shows
    // that a blank before the key hides the line and that the first of two matching lines wins. A
    // blank between key and equals sign also means no match.
    const Case cases[] = {
        {"a=1\ncommon_trace_path=/var/logs  \r\nx=2\n", "/var/logs"},
        {" common_trace_path=/no\ncommon_trace_path=/first\ncommon_trace_path=/second\n", "/first"},
        {"common_trace_path =/spaced\n", ""},
        {"common_trace_path=", ""},
    };
    for (const Case& c : cases) {
        writeFile(at("Nyx.properties"), c.text);
        EXPECT_EQ(readCommonTracePath(at("Nyx.properties")), c.value) << c.text;
    }
    // A missing file gives the same empty result as a missing key, so a caller can't tell the two
    // apart.
    EXPECT_EQ(readCommonTracePath(at("missing")), "");
}

// Points the morvel_common_dir setting at a scratch directory before each test. The home gets a
// config directory but no Nyx.properties, so a test that wants a trace path writes that file
// itself.
class CommonTrace : public Places {
 protected:
    void SetUp() override {
        Places::SetUp();
        common_ = at("common");
        writeFile(guard_.file(), "morvel_common_dir=" + common_ + "\n");
        home_ = at("home");
        fs::create_directories(home_ + "/config");
    }
    // As a member it exists before SetUp writes to its file and lives until the test's fixture
    // object is destroyed.
    nyx_test::CommonDirSettingsGuard guard_;
    std::string common_;
    std::string home_;
};

TEST_F(CommonTrace, CreatesTheSharedDirectoriesSticky) {
    Installer installer(true);
    EXPECT_EQ(updateCommonTracePath(installer, home_), 0);
    EXPECT_EQ(modeOf(common_), 01777u);
    EXPECT_EQ(modeOf(common_ + "/NYX/logs"), 01777u);
    EXPECT_EQ(loggedLines(),
              (std::vector<std::string>{
                  "Updated Morvel Common Dir='" + common_ + "' result=0",
                  "Updated NYX Common Logs Dir='" + common_ + "/NYX/logs' result=0"}));
    // Three directory levels are named by the path: common, NYX and logs. The event count is the
    // same.
    EXPECT_EQ(installer.events.size(), 3u);
}

TEST_F(CommonTrace, SingleUserModeSetsTheModesOfNewTraceLevels) {
    settings().useSingleUserModes();
    settings().applySingleUserMode = true;
    ::umask(022);
    // traces exists with 0700 before the call, so a and b are the new levels and the ones to get
    // the configured mode.
    fs::create_directories(at("traces"));
    ::chmod(at("traces").c_str(), 0700);
    writeFile(home_ + "/config/Nyx.properties", "common_trace_path=" + at("traces/a/b/") + "\n");
    // This has to follow useSingleUserModes, which would set 0755 again. Creating a directory with
    // 0775 under the mask 022 gives 0755, so the 0775 found below can't come from a plain create.
    settings().CommonLogDirMode = 0775;  // a mode the mask 022 would cut
    Installer installer(true);
    EXPECT_EQ(updateCommonTracePath(installer, home_), 0);
    EXPECT_EQ(modeOf(common_ + "/NYX"), 0775u);
    EXPECT_EQ(modeOf(common_ + "/NYX/logs"), 0775u);
    EXPECT_EQ(modeOf(at("traces/a/b")), 0775u);
    EXPECT_EQ(modeOf(at("traces/a")), 0775u);
    EXPECT_EQ(modeOf(at("traces")), 0700u);  // it existed
    EXPECT_EQ(loggedLines().back(), "Updating logs dir='" + at("traces/a/b/") + "'");

    // The trace path equal to the logs directory creates nothing more.
    writeFile(home_ + "/config/Nyx.properties", "common_trace_path=" + common_ + "/NYX/logs\n");
    // Without this the lines of the first call would be counted too. Two lines are what a run
    // without any trace path logs.
    clearLog();
    EXPECT_EQ(updateCommonTracePath(installer, home_), 0);
    EXPECT_EQ(loggedLines().size(), 2u);
}

}  // namespace
