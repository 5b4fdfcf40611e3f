// The scanner integration against the stand-in tools in a scratch tool home:
// the registry and the private path, configuration and catalogue files, the
// exact arguments each tool receives, what each exit code does to the result
// and the status bits, the run limit and the daemon's stop.
#include "agent/scan/scan_util.h"

#include <gtest/gtest.h>

#include <future>
#include <optional>

#include "agent/state/prop_agent.h"
#include "agent/state/status.h"
#include "child_process_internal.h"
#include "common/config_store.h"
#include "lumlog/lum_event.h"
#include "scan_test_support.h"
#include "wex/system_root.h"

namespace {

using namespace wex::agent;
using agenttest::LogCapture;
using agenttest::readFile;
using agenttest::writeFile;
using scantest::Words;
using scantest::ScanTest;
namespace fs = std::filesystem;

constexpr auto kPatience = std::chrono::seconds(60);

// The registry lives at its fixed path below the system root; one that was
// there is put back afterwards.
class RegistryTest : public ScanTest {
 protected:
    // The path comes from getNyxIni itself, so the tests write where initNyxinfo reads. A file
    // found there is kept in memory and removed, so each test starts without a registry.
    void SetUp() override {
        ScanTest::SetUp();
        char path[kNyxPathSize];
        ASSERT_EQ(getNyxIni(path, sizeof path), 1);
        registry_ = path;
        fs::create_directories(registry_.parent_path());
        if (fs::exists(registry_)) saved_ = readFile(registry_);
        fs::remove(registry_);
    }
    // The test's registry goes first, then the earlier one returns. Dropping the configuration
    // variables matters as much: a private_nyx_path left behind would win over the registry in the
    // tests that follow.
    void TearDown() override {
        fs::remove(registry_);
        if (saved_) writeFile(registry_, *saved_);
        deleteConfigurationVariables();
        ScanTest::TearDown();
    }
    fs::path registry_;
    // No value means there was no file. An empty file is a value and is written back.
    std::optional<std::string> saved_;
};

// The result is 0 when a home was found and 1 when none was, whatever the version says: a registry
// with only NYX_Version=3 gives 1 and still stores version 3. The tool directory is the home with
// /bin added.
TEST_F(RegistryTest, HomeAndVersionFromTheRegistry) {
    struct Case {
        const char* what;
        std::optional<std::string> registry;  // none: no file
        int expected;
        std::string toolDir;  // NyxcfgDir afterwards
        // Empty means the case does not check the version.
        std::string version;
    };
    const std::string longVersion(100, 'v');
    // Two cases depend on exact lengths. A version of 62 letters, a blank and "tail" would end in
    // the blank if cut at 63, and the blank must not be kept, which leaves 62. The line with a NUL
    // is built with its length, 17 + 1 + 4 + 1 + 2 + 1 = 26, because a plain literal would stop at
    // the NUL and lose the rest.
    const Case cases[] = {
        {"home and version", "NYX_HomeDirectory=/opt/nyx\nNYX_Version=2.1.0\n", 0, "/opt/nyx/bin",
         "2.1.0"},
        {"white space trimmed", "  NYX_HomeDirectory =  /opt/nyx \t\r\n", 0, "/opt/nyx/bin", ""},
        {"a comment anywhere hides the line", "NYX_HomeDirectory=/opt/nyx # main\n", 1, "", ""},
        {"first home line wins",
         "NYX_HomeDirectory=/first\nNYX_HomeDirectory=/second\nNYX_Version=1\nNYX_Version=2\n", 0,
         "/first/bin", "1"},
        {"lines without '=' are skipped", "garbage\n\nNYX_HomeDirectory=/opt/nyx", 0,
         "/opt/nyx/bin", ""},
        {"split at the first '='", "NYX_HomeDirectory=/opt/a=b\n", 0, "/opt/a=b/bin", ""},
        {"version cut to 63 characters", "NYX_Version=" + longVersion + "\nNYX_HomeDirectory=/h\n",
         0, "/h/bin", longVersion.substr(0, 63)},
        {"version cut before a blank", "NYX_Version=" + std::string(62, 'w') + " tail\n", 1, "",
         std::string(62, 'w')},
        // An empty home names no installation: a later line may still give one.
        {"empty home skipped", "NYX_HomeDirectory=\nNYX_HomeDirectory=/later\n", 0, "/later/bin",
         ""},
        {"a NUL ends the line's text", std::string("NYX_HomeDirectory=/opt\0/x\n", 26), 0,
         "/opt/bin", ""},
        {"no home line", "NYX_Version=3\n", 1, "", "3"},
        {"no registry", std::nullopt, 1, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(registry_);
        if (c.registry) agenttest::writeFile(registry_, *c.registry);
        // Emptied before each call, so a case that finds no home shows "" and not the directory of
        // the case before.
        NyxcfgDir[0] = '\0';
        EXPECT_EQ(initNyxinfo(), c.expected);
        EXPECT_EQ(std::string(NyxcfgDir), c.toolDir);
        // The version is kept from the last registry that named one.
        if (!c.version.empty()) {
            EXPECT_EQ(std::string(getNyxVersion()), c.version);
        }
    }
}

// The registry and the private setting name different homes, so the resulting directory tells
// which one was used. The private path gets /bin added just as a registry home does.
TEST_F(RegistryTest, PrivatePathWinsAndTheRegistryIsNotRead) {
    agenttest::writeFile(registry_, "NYX_HomeDirectory=/from/registry\nNYX_Version=9.9\n");
    ASSERT_EQ(dov_conf_init(wex::systemPath("/tmp").c_str()), 1);
    (void)parseBuffer("private_nyx_path=/opt/nyx\n", 0, nullptr);
    NyxcfgDir[0] = '\0';
    EXPECT_EQ(initNyxinfo(), 0);
    EXPECT_STREQ(NyxcfgDir, "/opt/nyx/bin");
    // No other test here writes version 9.9, so it could only have come from reading this
    // registry.
    EXPECT_STRNE(getNyxVersion(), "9.9");
}

TEST_F(RegistryTest, RegistryPathAndItsBuffer) {
    const std::string expected = wex::systemPath("/etc") + "/nyx/nyx.ini";
    // Sized for the path and its NUL exactly, so the first call has no byte to spare and the next
    // one, given one byte less, is too short by just the NUL.
    std::vector<char> buffer(expected.size() + 1);
    EXPECT_EQ(getNyxIni(buffer.data(), buffer.size()), 1);
    EXPECT_EQ(std::string(buffer.data()), expected);
    EXPECT_EQ(getNyxIni(buffer.data(), expected.size()), 0);  // no room for the NUL
    // The result 0 reports the cut, but the buffer still holds the shortened, terminated text.
    // getOutputFilePath differs: it leaves a short buffer empty.
    EXPECT_EQ(std::string(buffer.data()), expected.substr(0, expected.size() - 1));
    EXPECT_EQ(getNyxIni(nullptr, 10), 0);
    EXPECT_EQ(getNyxIni(buffer.data(), 0), 0);
}

// The result is 0 with a path, 1 when a local software scan has no configuration to use, and -1
// when the scan cannot be configured. The stored version is checked as well, because a lookup that
// misses its file may lower it.
TEST_F(ScanTest, ConfigurationFiles) {
    struct Case {
        const char* what;
        int type;
        int versionId;
        std::int64_t version;
        std::vector<fs::path> present;  // created before the call (below the scratch root)
        int expected;
        fs::path path;  // expected result path when 0
        std::int64_t versionAfter;
    };
    const fs::path hwDefault = defaults_ / "wex_hw_config_default.xml";
    // A stored version N stands for a file ending in _N.0.xml. Hardware version 13 has no such
    // file, so the default is returned and the version becomes 0. Use version 5 also becomes 0,
    // but that scan has no default and gets -1. The local software scan keeps its 4.
    const Case cases[] = {
        {"downloaded version present", SCAN_HW, AGENT_HW_SCAN_CONFIG_VERSION, 12,
         {scanner_ / "wex_hw_config_12.0.xml"}, 0, scanner_ / "wex_hw_config_12.0.xml", 12},
        {"downloaded version missing: back to the default", SCAN_HW,
         AGENT_HW_SCAN_CONFIG_VERSION, 13, {}, 0, hwDefault, 0},
        {"full scan falls back too", SCAN_FULL_HW, AGENT_FULL_HW_SCAN_CONFIG_VERSION, 3, {}, 0,
         defaults_ / "wex_fullhw_config_default.xml", 0},
        {"local software scan without any configuration", SCAN_LOCAL_SW,
         AGENT_SW_SCAN_CONFIG_VERSION, 0, {}, 1, {}, 0},
        {"local software scan keeps its version", SCAN_LOCAL_SW, AGENT_SW_SCAN_CONFIG_VERSION, 4,
         {}, 1, {}, 4},
        {"remote software scan", SCAN_REMOTE_SW, AGENT_REMOTE_SW_SCAN_CONFIG_VERSION, 4,
         {scanner_ / "wex_remote_sw_config_4.0.xml"}, 0, scanner_ / "wex_remote_sw_config_4.0.xml",
         4},
        {"use set-up waits for a new download", SCAN_USE_SETUP, AGENT_USE_SIGNATURES_VERSION, 5,
         {}, -1, {}, 0},
        {"dependency set-up", SCAN_DEP_SETUP, AGENT_DEPENDENCY_SCAN_CONFIG_VERSION, 2,
         {scanner_ / "wex_dep_config_2.0.xml"}, 0, scanner_ / "wex_dep_config_2.0.xml", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setInt(c.versionId, c.version);
        // Files of earlier cases stay in place. Version 12 of the hardware configuration is
        // therefore still there when 13 is looked up, and the result must be the default, not the
        // older download.
        for (const fs::path& p : c.present) writeConfig(p);
        char path[kNyxPathSize] = {};
        EXPECT_EQ(getConfigFilePath(c.type, path, sizeof path), c.expected);
        if (c.expected == 0) {
            EXPECT_EQ(fs::path(path), c.path);
        }
        EXPECT_EQ(intValue(c.versionId), c.versionAfter);
    }

    // Without its default the hardware scan has nothing to run with.
    fs::remove(hwDefault);
    // Version 0 means nothing was downloaded, so the lookup goes straight to the default, which
    // has just been removed.
    setInt(AGENT_HW_SCAN_CONFIG_VERSION, 0);
    char path[kNyxPathSize] = {};
    EXPECT_EQ(getConfigFilePath(SCAN_HW, path, sizeof path), -1);

    // Capture starts only here, so the six messages counted below belong to the six calls of the
    // loop: four snapshot and report types, which take no configuration file, and the values just
    // outside the range on either side.
    LogCapture log(logDir());
    for (const int type : {int{SCAN_USE_SNAPSHOT}, int{SCAN_USE_REPORT}, int{SCAN_DEP_SNAPSHOT},
                           int{SCAN_DEP_REPORT}, -1, kScanTypeCount})
        EXPECT_EQ(getConfigFilePath(type, path, sizeof path), -1) << type;
    EXPECT_EQ(agenttest::countOf(log.text(), "ERROR - scan_type has not supported value"), 6u);
}

// An empty name means that the type has no such file and its getter must answer -1. The two
// software scans have their own catalogue lists and outputs but share one warnings file.
TEST_F(ScanTest, FilesOfARunByType) {
    struct Case {
        int type;
        const char* input;     // "" none
        const char* warnings;  // "" none
        const char* output;    // "" none
    };
    const Case cases[] = {
        {SCAN_HW, "", "", "wex_hw_output.gz"},
        {SCAN_FULL_HW, "", "", "wex_fullhw_output.gz"},
        {SCAN_LOCAL_SW, "catalog_files.txt", "warnings_sw.xml", "wex_local_sw_output.gz"},
        {SCAN_REMOTE_SW, "remote_catalog_files.txt", "warnings_sw.xml", "wex_remote_sw_output.gz"},
        {SCAN_USE_SETUP, "", "", ""},
        {SCAN_USE_SNAPSHOT, "", "", ""},
        {SCAN_USE_REPORT, "", "", "wex_use_output.gz"},
        {SCAN_DEP_SETUP, "", "", ""},
        {SCAN_DEP_SNAPSHOT, "", "", ""},
        {SCAN_DEP_REPORT, "", "", "wex_dep_output.gz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // Generic over the getter, since the three take the same arguments and report in the same
        // way.
        const auto check = [&](auto getter, const char* name) {
            char path[kNyxPathSize] = {};
            if (*name == '\0') {
                EXPECT_EQ(getter(c.type, path, sizeof path), -1);
            } else {
                EXPECT_EQ(getter(c.type, path, sizeof path), 0);
                EXPECT_EQ(fs::path(path), scanner_ / name);
            }
        };
        check(getInputFilePath, c.input);
        check(getWarningFilePath, c.warnings);
        check(getOutputFilePath, c.output);
    }
    char quoted[kNyxPathSize] = {};
    EXPECT_EQ(getScannerPath(SCAN_DEP_REPORT, quoted, sizeof quoted), 0);
    // This path comes wrapped in double quotes, while the first word a started tool records is the
    // bare path.
    EXPECT_EQ(std::string(quoted), "\"" + (bin_ / "probenet").string() + "\"");
    EXPECT_EQ(getScannerPath(kScanTypeCount, quoted, sizeof quoted), -1);
    // A path that does not fit is refused, never cut.
    char small[8] = {};
    EXPECT_EQ(getOutputFilePath(SCAN_HW, small, sizeof small), -1);
    EXPECT_STREQ(small, "");
}

// Each platform has three neighbouring cache ids, for the major version, the minor version and the
// hash, such as 126, 127 and 128 for Linux. They are written as numbers so that a shifted id shows
// up here.
TEST_F(ScanTest, CatalogueVersionsByPlatform) {
    struct Case {
        const char* os;
        int major;
        int minor;
        int hash;
        const char* directory;
    };
    const Case cases[] = {
        {"Windows", 111, 112, 113, "Windows"}, {"Solaris", 114, 115, 116, "Solaris"},
        {"Vexa", 117, 118, 119, "Vexa"},       {"HPUX", 120, 121, 122, "HPUX"},
        {"k9/OS", 123, 124, 125, "OS900"},     {"Linux", 126, 127, 128, "Linux"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.os);
        EXPECT_EQ(getCatalogMajorVersionCacheID(c.os), c.major);
        EXPECT_EQ(getCatalogMinorVersionCacheID(c.os), c.minor);
        EXPECT_EQ(getCatalogHashCacheID(c.os), c.hash);
        char path[kNyxPathSize] = {};
        ASSERT_EQ(createCatalogFilePath(c.os, 12, 3, path, sizeof path), 0);
        EXPECT_EQ(fs::path(path), scanner_ / c.directory / "catalog_12.3.zip");
    }
    // Names match exactly, including case. OS900 is the directory used for k9/OS, not a platform
    // name, so it is refused like an unknown one.
    for (const char* unknown : {"OS900", "linux", "", "Solaris_x86"}) {
        EXPECT_EQ(getCatalogMajorVersionCacheID(unknown), -1) << unknown;
        EXPECT_EQ(getCatalogMinorVersionCacheID(unknown), -1) << unknown;
        EXPECT_EQ(getCatalogHashCacheID(unknown), -1) << unknown;
        char path[kNyxPathSize] = {};
        EXPECT_EQ(createCatalogFilePath(unknown, 1, 0, path, sizeof path), -1) << unknown;
    }
    EXPECT_STREQ(kLocalCatalogPlatform, "Linux");
}

// A stored version 3.2 lists catalog_3.2, then 3.1, then 3.0. The local scan's list has the Linux
// files alone. The remote list takes the platforms in the order of this loop, and it succeeds
// without catalogues for Windows and k9/OS, which are not part of the walk.
TEST_F(ScanTest, CatalogueListsNameEveryMinorVersionDownToZero) {
    std::string local;
    std::string all;
    for (const char* os : {"Linux", "HPUX", "Vexa", "Solaris"}) {
        provideCatalogs(os, 3, 2);
        for (int m = 2; m >= 0; --m) all += catalog(os, 3, m).string() + "\n";
        // After the first pass the text holds only the Linux lines, and that is the whole local
        // list. Later passes leave it as it is.
        if (local.empty()) local = all;
    }
    EXPECT_EQ(createFileWithCatalogPaths(SCAN_LOCAL_SW), 0);
    EXPECT_EQ(readFile(scanner_ / "catalog_files.txt"), local);
    EXPECT_EQ(createFileWithCatalogPaths(SCAN_REMOTE_SW), 0);
    EXPECT_EQ(readFile(scanner_ / "remote_catalog_files.txt"), all);
    EXPECT_EQ(createFileWithCatalogPaths(SCAN_HW), -1);
}

// The walk goes down from the stored minor version and stops at the first missing zip. The stored
// minor then becomes the one below the gap: with 3.2 stored and 3.1 missing, 3.2 is listed, 3.0 is
// stored and the call fails. When minor 0 itself is missing nothing lower is left, so major and
// minor both become 0.
TEST_F(ScanTest, MissingCataloguesLowerTheStoredVersions) {
    struct Case {
        const char* what;
        int major;
        int minor;
        int missingMinor;  // -1: every zip present
        std::string list;  // minors listed, in order
        int expected;
        std::int64_t majorAfter;
        std::int64_t minorAfter;
    };
    const Case cases[] = {
        {"all present", 3, 2, -1, "210", 0, 3, 2},
        {"a lower minor missing", 3, 2, 1, "2", -1, 3, 0},
        {"the stored minor missing", 3, 2, 2, "", -1, 3, 1},
        {"minor 0 missing", 3, 0, 0, "", -1, 0, 0},
        {"no catalogue yet", 0, 0, -1, "", -1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(scanner_ / "Linux");
        // For the last case this writes a catalog_0.0.zip, yet the call must still fail with an
        // empty list: major version 0 means no catalogue, whatever files exist.
        provideCatalogs("Linux", c.major, c.minor);
        if (c.missingMinor >= 0) fs::remove(catalog("Linux", c.major, c.missingMinor));
        EXPECT_EQ(createFileWithCatalogPaths(SCAN_LOCAL_SW), c.expected);
        std::string expected;
        // Each digit is one minor version, so "210" expects three lines, newest first.
        for (const char m : c.list) expected += catalog("Linux", c.major, m - '0').string() + "\n";
        // Checked after failures too: the list keeps the lines found before the gap.
        EXPECT_EQ(readFile(scanner_ / "catalog_files.txt"), expected);
        EXPECT_EQ(intValue(AGENT_CATALOG_MAJOR_VERSION_LINUX), c.majorAfter);
        EXPECT_EQ(intValue(AGENT_CATALOG_MINOR_VERSION_LINUX), c.minorAfter);
        // The lowered versions are on disk for the next start too.
        if (c.missingMinor >= 0) {
            EXPECT_NE(readFile(agentFile()).find("catalogMinorVersionLinux=" +
                                                 std::to_string(c.minorAfter)),
                      std::string::npos);
        }
    }
    // A platform without a catalogue ends the remote walk: what came before stays listed.
    provideCatalogs("Linux", 3, 0);
    // HPUX comes second in the walk, so only Linux is listed. Vexa has its catalogue but comes
    // later and is not reached.
    setInt(AGENT_CATALOG_MAJOR_VERSION_HPUX, 0);
    provideCatalogs("Vexa", 3, 0);
    EXPECT_EQ(createFileWithCatalogPaths(SCAN_REMOTE_SW), -1);
    EXPECT_EQ(readFile(scanner_ / "remote_catalog_files.txt"), catalog("Linux", 3, 0).string() + "\n");
}

// Every scan type's configuration, catalogues and the set-up the monitors need.
class ToolRunTest : public ScanTest {
 protected:
    // The hardware scans need nothing here, as the base fixture copies their defaults. The other
    // versions all differ, 7, 8, 5 and 2, so a configuration taken from the wrong scan type would
    // show in the path.
    void SetUp() override {
        ScanTest::SetUp();
        setInt(AGENT_SW_SCAN_CONFIG_VERSION, 7);
        writeConfig(scanner_ / "wex_local_sw_config_7.0.xml");
        setInt(AGENT_REMOTE_SW_SCAN_CONFIG_VERSION, 8);
        writeConfig(scanner_ / "wex_remote_sw_config_8.0.xml");
        setInt(AGENT_USE_SIGNATURES_VERSION, 5);
        writeConfig(scanner_ / "wex_use_config_5.0.xml");
        setInt(AGENT_DEPENDENCY_SCAN_CONFIG_VERSION, 2);
        writeConfig(scanner_ / "wex_dep_config_2.0.xml");
        for (const char* os : {"Linux", "HPUX", "Vexa", "Solaris"}) provideCatalogs(os, 1, 0);
    }
    // Every tool exits at once with code, recording its words.
    void everyToolExits(int code) {
        // A switch is replaced whole, so the record line has to be written again with each new
        // exit code.
        for (const char* tool : scantest::kTools)
            setSwitch(tool, record(tool) + "exit=" + std::to_string(code) + "\n");
    }
    std::string tool(const char* name) const { return (bin_ / name).string(); }
    std::string inScanner(const char* name) const { return (scanner_ / name).string(); }
};

// Compares the complete argument list of each scan type, order included, as the tool itself
// recorded it.
TEST_F(ToolRunTest, EachToolGetsItsExactArguments) {
    everyToolExits(0);
    const std::string cfg = "-c";
    const std::string id = "8301-K47";
    struct Case {
        int type;
        const char* tool;
        Words words;
    };
    // The modes differ in small ways. Only the set-ups pass a configuration with -i, and snapshots
    // name no output. The use tool gets -zip for its report alone, the dependency tool in all
    // three modes.
    const Case cases[] = {
        {SCAN_HW, "probehw",
         {tool("probehw"), "-zip", cfg, (defaults_ / "wex_hw_config_default.xml").string(), "-o",
          inScanner("wex_hw_output.gz")}},
        {SCAN_FULL_HW, "probehw",
         {tool("probehw"), "-zip", cfg, (defaults_ / "wex_fullhw_config_default.xml").string(),
          "-o", inScanner("wex_fullhw_output.gz")}},
        {SCAN_LOCAL_SW, "probesw",
         {tool("probesw"), "-zip", cfg, inScanner("wex_local_sw_config_7.0.xml"), "-g",
          inScanner("catalog_files.txt"), "-o", inScanner("wex_local_sw_output.gz")}},
        {SCAN_REMOTE_SW, "probesw",
         {tool("probesw"), "-zip", cfg, inScanner("wex_remote_sw_config_8.0.xml"), "-g",
          inScanner("remote_catalog_files.txt"), "-o", inScanner("wex_remote_sw_output.gz")}},
        {SCAN_USE_SETUP, "probeuse",
         {tool("probeuse"), "setup", "-i", inScanner("wex_use_config_5.0.xml"), "-id", id}},
        {SCAN_USE_SNAPSHOT, "probeuse", {tool("probeuse"), "snapshot", "-id", id}},
        {SCAN_USE_REPORT, "probeuse",
         {tool("probeuse"), "report", "-zip", "-o", inScanner("wex_use_output.gz"), "-id", id}},
        {SCAN_DEP_SETUP, "probenet",
         {tool("probenet"), "setup", "-zip", "-i", inScanner("wex_dep_config_2.0.xml"), "-id",
          id}},
        {SCAN_DEP_SNAPSHOT, "probenet", {tool("probenet"), "snapshot", "-zip", "-id", id}},
        {SCAN_DEP_REPORT, "probenet",
         {tool("probenet"), "report", "-zip", "-o", inScanner("wex_dep_output.gz"), "-id", id}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // Several types share a tool and its record, so the old record goes first. A single entry
        // then proves that the tool ran exactly once for this type.
        fs::remove(recordOf(c.tool));
        EXPECT_EQ(invokeNyxscanner(c.type), NYX_RUN_OK);
        const auto seen = runs(c.tool);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen.front(), c.words);
    }
    // The catalogue lists the runs were given.
    EXPECT_EQ(readFile(scanner_ / "catalog_files.txt"), catalog("Linux", 1, 0).string() + "\n");
    // Four platforms with minor version 0 alone make one line each.
    EXPECT_EQ(agenttest::countOf(readFile(scanner_ / "remote_catalog_files.txt"), "\n"), 4u);
    // Types just outside the range are refused as a failed run.
    EXPECT_EQ(invokeNyxscanner(kScanTypeCount), NYX_RUN_FAILED);
    EXPECT_EQ(invokeNyxscanner(-1), NYX_RUN_FAILED);
}

TEST_F(ToolRunTest, WarningsFileOnlyWhileTheInventoryTraceIsAtItsMost) {
    everyToolExits(0);
    // The record grows with each run, so the last entry belongs to the latest call.
    const auto lastWords = [&] { return runs("probesw").back(); };
    const Words without = {tool("probesw"), "-zip", "-c", inScanner("wex_local_sw_config_7.0.xml"),
                         "-g", inScanner("catalog_files.txt"), "-o",
                         inScanner("wex_local_sw_output.gz")};
    ASSERT_EQ(invokeNyxscanner(SCAN_LOCAL_SW), NYX_RUN_OK);
    EXPECT_EQ(lastWords(), without);
    {
        LogCapture log(logDir());  // every component logger at DEBUG_MAX
        ASSERT_EQ(LumIsLoggable(traceLoggers[TRACE_INVENTORY], LUM_LEVEL_DEBUG_MAX), 1);
        ASSERT_EQ(invokeNyxscanner(SCAN_LOCAL_SW), NYX_RUN_OK);
        Words with = without;
        // Position 6 follows the tool, -zip, -c, the configuration, -g and the list, which puts
        // the -e pair just before -o.
        with.insert(with.begin() + 6, {"-e", inScanner("warnings_sw.xml")});
        EXPECT_EQ(lastWords(), with);
    }
}

TEST_F(ToolRunTest, ArgumentsAreNeverSplitOrInterpreted) {
    // A tool home with blanks, quotes and shell text in its path.
    const fs::path odd = root_ / "odd \"home\" $(touch pwned)" / "bin";
    fs::create_directories(odd / "etc" / "probehw");
    fs::create_symlink(fs::path(WEX_NYX_TOOL_DIR) / "probehw", odd / "probehw");
    // Written directly because setSwitch always targets the usual bin directory. The record path
    // still lies below the scratch root, where runs() looks for it.
    writeFile(odd / "etc" / "probehw" / "test.switch", record("probehw") + "exit=0\n");
    useToolDir(odd);
    ASSERT_EQ(invokeNyxscanner(SCAN_HW), NYX_RUN_OK);
    ASSERT_EQ(runs("probehw").size(), 1u);
    // The path returns as one word with its blanks, quotes and dollar sign, which a shell would
    // have split or expanded.
    EXPECT_EQ(runs("probehw").front().front(), (odd / "probehw").string());
    EXPECT_FALSE(fs::exists(root_ / "pwned"));
    EXPECT_FALSE(fs::exists(odd / "pwned"));
}

// A finished run first clears the status bits of its own scan type and then sets the one its exit
// code calls for. The dependency types have no bits of their own to clear. Exit 55 clears without
// setting anything, since a missing prerequisite is not counted as a failed scan.
TEST_F(ToolRunTest, ExitCodesSetTheirStatusBitsAndResults) {
    constexpr std::uint32_t kAllBits = 0xFFF0;
    struct Case {
        int type;
        int code;
        int expected;
        std::uint32_t cleared;
        std::uint32_t set;
        const char* logged;  // "" nothing particular
    };
    // The same code can mean different things by type. Exit 2 blames the configuration for
    // hardware and software scans, but a use snapshot reads none, so its bit is cleared and no
    // other is set. Exit 3 reports the catalogue even for a dependency snapshot. Code 7 stands for
    // values without a meaning of their own.
    const Case cases[] = {
        {SCAN_HW, 0, NYX_RUN_OK, 0x00C0, 0, "NYX scanner execution successful"},
        {SCAN_HW, 2, NYX_RUN_FAILED, 0x00C0, ERR_HW_SCAN_CONF_FILE_CORRUPTED,
         "NYX scanner: HW scan configuration file corrupted ("},
        {SCAN_HW, 3, NYX_RUN_FAILED, 0x00C0, ERR_CATALOG_CORRUPTED, "NYX scanner: Catalog corrupted."},
        {SCAN_HW, 9, NYX_RUN_FAILED, 0x00C0, ERR_HW_SCAN_FAILED, "NYX scanner: HW scan: timeout occured."},
        {SCAN_HW, 51, NYX_RUN_FAILED, 0x00C0, ERR_HW_SCAN_FAILED, "NYX scanner: HW scan: failed."},
        {SCAN_HW, 55, NYX_RUN_PREREQUISITE, 0x00C0, 0, "Prerequisite missing - probably lsof"},
        {SCAN_HW, 7, NYX_RUN_FAILED, 0x00C0, ERR_HW_SCAN_FAILED, "execution failed with return code 7."},
        {SCAN_FULL_HW, 2, NYX_RUN_FAILED, 0x0030, ERR_FULL_HW_SCAN_CONF_FILE_CORRUPTED,
         "Full HW scan configuration file corrupted"},
        {SCAN_FULL_HW, 7, NYX_RUN_FAILED, 0x0030, ERR_FULL_HW_SCAN_FAILED, "NYX scanner: Full HW scan: failed."},
        {SCAN_LOCAL_SW, 2, NYX_RUN_FAILED, 0xE000, ERR_LOCAL_SW_SCAN_CONF_FILE_CORRUPTED,
         "Local SW scan configuration file corrupted"},
        {SCAN_LOCAL_SW, 3, NYX_RUN_FAILED, 0xE000, ERR_CATALOG_CORRUPTED, "Catalog corrupted"},
        {SCAN_LOCAL_SW, 7, NYX_RUN_FAILED, 0xE000, ERR_LOCAL_SW_SCAN_FAILED, "NYX scanner: Local SW scan: failed."},
        {SCAN_REMOTE_SW, 2, NYX_RUN_FAILED, 0x1800, ERR_REMOTE_SW_SCAN_CONF_FILE_CORRUPTED,
         "Remote SW scan configuration file corrupted"},
        {SCAN_REMOTE_SW, 9, NYX_RUN_FAILED, 0x1800, ERR_REMOTE_SW_SCAN_FAILED,
         "NYX scanner: Remote SW scan: timeout occured."},
        {SCAN_USE_SETUP, 7, NYX_RUN_FAILED, 0x0400, ERR_USE_SETUP_FAILED,
         "NYX scanner: Use scan in setup mode: failed."},
        {SCAN_USE_SNAPSHOT, 2, NYX_RUN_FAILED, 0x0200, 0, ""},
        {SCAN_USE_SNAPSHOT, 7, NYX_RUN_FAILED, 0x0200, ERR_USE_SNAPSHOT_FAILED,
         "NYX scanner: Use scan in snapshot mode: failed."},
        {SCAN_USE_REPORT, 7, NYX_RUN_FAILED, 0x0100, ERR_USE_REPORT_FAILED,
         "NYX scanner: Use scan in report mode: failed."},
        {SCAN_DEP_SETUP, 7, NYX_RUN_FAILED, 0, 0, ""},
        {SCAN_DEP_SNAPSHOT, 3, NYX_RUN_FAILED, 0, ERR_CATALOG_CORRUPTED, ""},
        {SCAN_DEP_REPORT, 55, NYX_RUN_PREREQUISITE, 0, 0, ""},
    };
    LogCapture log(logDir());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " exit " + std::to_string(c.code));
        // All the bits are raised again before each run, so both a bit wrongly cleared and one
        // wrongly left show up.
        everyToolExits(c.code);
        (void)setAgentErrors(kAllBits);
        EXPECT_EQ(invokeNyxscanner(c.type), c.expected);
        // For a hardware scan with exit 0, 0xFFF0 without 0x00C0 leaves 0xFF30. Any other value
        // means a bit of another scan was touched.
        EXPECT_EQ(getAgentStatus(), (kAllBits & ~c.cleared) | c.set);
    }
    (void)unsetAgentErrors(kAllBits);
    const std::string text = log.text();
    // The log is read once for the whole table. An empty text is found in any log, so those cases
    // check only the result and the bits.
    for (const Case& c : cases) EXPECT_NE(text.find(c.logged), std::string::npos) << c.logged;
}

// For snapshots and reports, exit 51 says that the tool's set-up is gone. The stored state must go
// back, or the cycle would carry on with snapshots that have no set-up behind them.
TEST_F(ToolRunTest, CacheResetCodeAsksForANewSetUp) {
    everyToolExits(51);
    for (const int type : {SCAN_USE_SNAPSHOT, SCAN_USE_REPORT}) {
        setInt(AGENT_USE_SCAN_PERFORMED, 1);
        EXPECT_EQ(invokeNyxscanner(type), NYX_RUN_FAILED);
        EXPECT_EQ(intValue(AGENT_USE_SCAN_PERFORMED), 0);
    }
    for (const int type : {SCAN_DEP_SNAPSHOT, SCAN_DEP_REPORT}) {
        setInt(AGENT_DEPENDENCY_SCAN_COUNTER, 4);
        EXPECT_EQ(invokeNyxscanner(type), NYX_RUN_FAILED);
        // The counter becomes -1 and not 0, because 0 is what it holds after a reset that has done
        // its set-up.
        EXPECT_EQ(intValue(AGENT_DEPENDENCY_SCAN_COUNTER), -1);
    }
    // The value is in the agent's file as well, so a restart also begins with a set-up.
    EXPECT_NE(readFile(agentFile()).find("dependencyScanCounter=-1"), std::string::npos);
    // The same code from a hardware scan sets this bit; from these modes it must not.
    EXPECT_EQ(getAgentStatus() & ERR_HW_SCAN_FAILED, 0u);
}

// With the file gone, the next configuration lookup finds nothing for version 5, stores version 0
// and so waits for a new download instead of running with the corrupted file again.
TEST_F(ToolRunTest, CorruptedUseConfigurationIsDeleted) {
    everyToolExits(2);
    EXPECT_EQ(invokeNyxscanner(SCAN_USE_SETUP), NYX_RUN_FAILED);
    EXPECT_FALSE(fs::exists(scanner_ / "wex_use_config_5.0.xml"));
    EXPECT_NE(getAgentStatus() & ERR_USE_SETUP_FAILED, 0u);
    // The dependency set-up keeps its file.
    EXPECT_EQ(invokeNyxscanner(SCAN_DEP_SETUP), NYX_RUN_FAILED);
    EXPECT_TRUE(fs::exists(scanner_ / "wex_dep_config_2.0.xml"));
    (void)unsetAgentErrors(0xFFF0);
}

// The status bits describe the last run of a tool. A run that stops earlier, for want of a
// configuration or a catalogue, says nothing new about it, so the two bits raised here must
// survive all three calls.
TEST_F(ToolRunTest, RunsThatNeverReachTheToolLeaveTheBits) {
    everyToolExits(0);
    (void)setAgentErrors(ERR_LOCAL_SW_SCAN_FAILED | ERR_HW_SCAN_FAILED);
    setInt(AGENT_SW_SCAN_CONFIG_VERSION, 0);  // no default software configuration
    EXPECT_EQ(invokeNyxscanner(SCAN_LOCAL_SW), NYX_RUN_NO_CONFIG);
    setInt(AGENT_SW_SCAN_CONFIG_VERSION, 7);
    // The configuration is back, so this run gets as far as the catalogue list and fails there,
    // because major version 0 means no catalogue.
    setInt(AGENT_CATALOG_MAJOR_VERSION_LINUX, 0);
    EXPECT_EQ(invokeNyxscanner(SCAN_LOCAL_SW), NYX_RUN_FAILED);
    fs::remove(defaults_ / "wex_hw_config_default.xml");
    EXPECT_EQ(invokeNyxscanner(SCAN_HW), NYX_RUN_FAILED);
    // The tools are switched to record each run, so a missing record proves that neither was
    // started.
    EXPECT_FALSE(fs::exists(recordOf("probesw")));
    EXPECT_FALSE(fs::exists(recordOf("probehw")));
    EXPECT_EQ(getAgentStatus(), ERR_LOCAL_SW_SCAN_FAILED | ERR_HW_SCAN_FAILED);
    (void)unsetAgentErrors(0xFFF0);
}

// Ending the tool at the limit must look the same as the tool's own time-out, exit code 9: the
// same message and the same status bit.
TEST_F(ToolRunTest, AToolPastTheRunLimitIsEndedAndCountsAsItsTimeOut) {
    setSwitch("probehw", "delay=600\n");
    // One second, far below the tool's delay. The fixture's TearDown puts the normal limit back.
    detail::setNyxRunLimit(1);
    LogCapture log(logDir());
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(invokeNyxscanner(SCAN_HW), NYX_RUN_FAILED);
    EXPECT_LT(std::chrono::steady_clock::now() - started, kPatience);
    EXPECT_NE(getAgentStatus() & ERR_HW_SCAN_FAILED, 0u);
    // The ended child must also be out of the registry by the time the call returns, not at some
    // later point.
    EXPECT_EQ(wex::registeredChildCount(), 0);
    EXPECT_NE(log.text().find("NYX scanner: HW scan: timeout occured."), std::string::npos);
    (void)unsetAgentErrors(0xFFF0);
}

// A scan and a cache reset each wait for their own tool in a thread of their own, so one shutdown
// has to end both children and release both callers.
TEST_F(ToolRunTest, StoppingTheChildProcessLayerEndsARunningTool) {
    for (const char* tool : {"probehw", "probefs"}) setSwitch(tool, "delay=600\n");
    auto scan = std::async(std::launch::async, [] { return invokeNyxscanner(SCAN_HW); });
    auto reset = std::async(std::launch::async, [] { return resetNyxcache(); });
    // Shutting down before both children are registered would test a refused start and not the
    // ending of a running tool.
    ASSERT_TRUE(wextest::eventually([] { return wex::registeredChildCount() == 2; }, kPatience));
    dov_system_shutdown();  // the daemon's stop
    // Waiting with a limit comes before get(), which would block without one if the shutdown
    // failed to release the caller.
    ASSERT_EQ(scan.wait_for(kPatience), std::future_status::ready);
    ASSERT_EQ(reset.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(scan.get(), NYX_RUN_FAILED);
    EXPECT_EQ(reset.get(), -1);
    // Started again because TearDown shuts the layer down once more and expects it as SetUp left
    // it.
    ASSERT_EQ(dov_system_init(), 0);
}

// A reset does two things: it runs the tool with -reset and removes var/cache below the tool home,
// the parent of the bin directory, together with the set-up stored there.
TEST_F(ToolRunTest, CacheReset) {
    fs::create_directories(home_ / "var" / "cache" / "probeuse");
    writeFile(home_ / "var" / "cache" / "probeuse" / "setup.xml", "<nyxConfig/>");
    setSwitch("probefs", record("probefs"));
    EXPECT_EQ(resetNyxcache(), 0);
    EXPECT_FALSE(fs::exists(home_ / "var" / "cache"));
    ASSERT_EQ(runs("probefs").size(), 1u);
    EXPECT_EQ(runs("probefs").front(), (Words{tool("probefs"), "-reset"}));
    // Any result but success of the tool makes the reset fail. This switch has no record line, so
    // the run is not recorded.
    setSwitch("probefs", "exit=3\n");
    EXPECT_EQ(resetNyxcache(), -1);
    // A tool that cannot be started gives the same -1 as one that fails.
    useToolDir(root_ / "nowhere");
    EXPECT_EQ(resetNyxcache(), -1);
}

}  // namespace
