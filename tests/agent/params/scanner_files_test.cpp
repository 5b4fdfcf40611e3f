// The scanner directory: names, versions, the clean-up, and files fetched
// from a local directory or from the server (Download File, scripted).
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>

#include "agent/services/comm_service.h"
#include "agent/state/prop_agent.h"
#include "agent/commands/scanner_files.h"
#include "agent/state/platform_identity.h"
#include "params_fakes.h"

namespace {

namespace fs = std::filesystem;
using namespace wex::agent;
using paramfakes::FileAnswer;
using paramfakes::state;

// Makes the parent directories first, so a case can name a nested path such as
// Solaris/catalog_3.2.zip in one call. The content is "x" every time, which lets a later test tell
// a copied file from one that held other text.
void touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    agenttest::writeFile(path, "x");
}

TEST(ScannerNames, VersionsCompareMajorFirst) {
    struct Case {
        DovVersion a, b;
        int expected;
    } const cases[] = {
        {{3, 4}, {3, 4}, 0},
        {{3, 4}, {3, 5}, -1},
        {{4, 0}, {3, 9}, 1},
        {{-1, 9}, {0, 0}, -1},  // signed
        {{INT64_MAX, 0}, {INT64_MIN, 0}, 1},
    };
    // The result must be exactly -1, 0 or 1, not merely have the right sign. The INT64_MAX against
    // INT64_MIN row rules out comparing by subtraction, which would overflow.
    for (const Case& c : cases) EXPECT_EQ(cmpDovVersion(c.a, c.b), c.expected);
}

// The prefix runs up to the first digit, and the extension keeps its dot. With a single dot, as in
// catalog_5.gz, that dot starts the extension and the minor version becomes 0.
TEST(ScannerNames, TokenizeSplitsPrefixVersionExtension) {
    struct Case {
        const char* name;
        int result;
        const char* prefix;
        DovVersion version;
        const char* extension;
    } const cases[] = {
        {"wex_hw_config_3.0.xml", 1, "wex_hw_config_", {3, 0}, ".xml"},
        {"catalog_12.7.zip", 1, "catalog_", {12, 7}, ".zip"},
        {"catalog_5.gz", 1, "catalog_", {5, 0}, ".gz"},
        {"readme.txt", 0, "", {0, 0}, ""},      // no digit
        {"catalog_3", 0, "", {0, 0}, ""},       // no extension
        {"catalog_3.x1.zip", 0, "", {0, 0}, ""},  // minor not a number
    };
    for (const Case& c : cases) {
        // The function gets bare pointers and no lengths, so both buffers must have the agreed
        // kScannerNameSize.
        std::array<char, kScannerNameSize> prefix{};
        std::array<char, kScannerNameSize> extension{};
        DovVersion version{};
        EXPECT_EQ(tokenizeScannerFilename(c.name, prefix.data(), &version, extension.data()),
                  c.result)
            << c.name;
        // A rejected name promises nothing about the outputs, so they are read only after a result
        // of 1.
        if (c.result != 1) continue;
        EXPECT_STREQ(prefix.data(), c.prefix);
        EXPECT_EQ(version.major, c.version.major);
        EXPECT_EQ(version.minor, c.version.minor);
        EXPECT_STREQ(extension.data(), c.extension);
    }
}

// The basename has neither directory nor extension. Major and minor are both written even when the
// minor is 0, so {-2, 0} ends in "-2.0" with its sign kept.
TEST(ScannerNames, BasenameOfTypeAndVersion) {
    std::array<char, kScannerNameSize> name{};
    ASSERT_EQ(buildScannerFileBasename(name.data(), SCANNER_FILE_CATALOG, {3, 4}), 0);
    EXPECT_STREQ(name.data(), "catalog_3.4");
    ASSERT_EQ(buildScannerFileBasename(name.data(), SCANNER_FILE_DEPENDENCY_CONFIG, {-2, 0}), 0);
    EXPECT_STREQ(name.data(), "wex_dep_config_-2.0");
    EXPECT_NE(buildScannerFileBasename(name.data(), 6, {1, 0}), 0);  // no such kind
}

TEST(ScannerNames, StripOsSepChar) {
    std::string text = "/tmp/drop//\\/";
    // The text is cut in place through a char pointer, so the std::string keeps its old size. The
    // comparison below therefore goes through c_str(), which stops at the new end, and not through
    // the string itself.
    stripOsSepChar(text.data());
    EXPECT_STREQ(text.c_str(), "/tmp/drop");
}

using ScannerFilesTest = paramfakes::ParamsTest;

TEST_F(ScannerFilesTest, CleanUpKeepsStoredVersionsAndOlderCatalogueMinors) {
    // The Solaris catalogue is stored as major and minor, the hardware configuration as a single
    // number. So a catalogue stays when its major is 3 and its minor is at most 4, while a
    // hardware configuration is judged by its major alone: 3.0 and 3.1 both stay, 2.0 goes.
    setValue(AGENT_CATALOG_MAJOR_VERSION_SOLARIS, 3);
    setValue(AGENT_CATALOG_MINOR_VERSION_SOLARIS, 4);
    setValue(AGENT_HW_SCAN_CONFIG_VERSION, 3);
    struct Case {
        const char* path;
        bool stays;
    } const cases[] = {
        {"Solaris/catalog_3.2.zip", true},
        {"Solaris/catalog_3.4.zip", true},
        {"Solaris/catalog_3.5.zip", false},  // newer than stored
        {"Solaris/catalog_2.9.zip", false},  // other major
        {"Solaris/readme.txt", true},
        {"wex_hw_config_2.0.xml", false},
        {"wex_hw_config_3.0.xml", true},
        {"wex_hw_config_3.1.xml", true},
        {"wex_use_config_1.0.xml", false},  // stored use version 0
        {"catalog_files.txt", true},
        {"other/catalog_1.0.zip", true},  // no key for this directory
    };
    // The files of all rows are in place before the one clean-up run, so the rows also show that
    // removing one file leaves its neighbours alone.
    for (const Case& c : cases) touch(scanner_ / c.path);
    // A link to a directory elsewhere is not walked into.
    const fs::path outside = root_ / "outside";
    // Version 1.0 differs from the stored 3, just like the 2.0 file that is removed above, so its
    // survival shows that the walk stopped at the link.
    touch(outside / "wex_hw_config_1.0.xml");
    fs::create_directory_symlink(outside, scanner_ / "linked");
    cleanUpScannerDir("");
    for (const Case& c : cases) EXPECT_EQ(fs::exists(scanner_ / c.path), c.stays) << c.path;
    EXPECT_TRUE(fs::exists(outside / "wex_hw_config_1.0.xml"));
}

TEST_F(ScannerFilesTest, NothingHeldNothingWantedTouchesNothing) {
    // The arguments are the file kind, the local source directory (null means the server), the
    // platform, the hash to send, the version held, the version wanted and where to put the new
    // hash. That last pointer may be null.
    const DovVersion r = updateScannerFile(SCANNER_FILE_HW_CONFIG, nullptr, "", 0, {0, 0}, {0, 0},
                                           nullptr);
    EXPECT_EQ(cmpDovVersion(r, {0, 0}), 0);
    EXPECT_TRUE(state().fileRequests.empty());
}

TEST_F(ScannerFilesTest, PresentFileIsNotFetchedAgain) {
    // Scripted up front although the first call must not use it. The request list then shows which
    // of the two calls asked the server.
    state().fileAnswers = {{SERVICE_OK, "3.0", "0", "xml"}};
    touch(scanner_ / "wex_hw_config_3.0.xml");
    DovVersion r = updateScannerFile(SCANNER_FILE_HW_CONFIG, nullptr, "", 0, {3, 0}, {3, 0}, nullptr);
    EXPECT_EQ(cmpDovVersion(r, {3, 0}), 0);
    EXPECT_TRUE(state().fileRequests.empty());
    // Held and wanted stay at 3.0, and only the file is gone. Equal versions are thus not enough
    // to skip the fetch; the file must be on disk too.
    fs::remove(scanner_ / "wex_hw_config_3.0.xml");
    r = updateScannerFile(SCANNER_FILE_HW_CONFIG, nullptr, "", 0, {3, 0}, {3, 0}, nullptr);
    EXPECT_EQ(cmpDovVersion(r, {3, 0}), 0);
    EXPECT_EQ(state().fileRequests.size(), 1U);
}

// catalog_3.1 is not present when only catalog_3.10.zip is.
TEST_F(ScannerFilesTest, PresenceNeedsTheWholeVersion) {
    state().fileAnswers = {{SERVICE_OK, "3.1"}};
    // The text "catalog_3.1" is a prefix of "catalog_3.10.zip", so a presence check by bare prefix
    // would find a match here and never send the request.
    touch(scanner_ / "Solaris/catalog_3.10.zip");
    (void)updateScannerFile(SCANNER_FILE_CATALOG, nullptr, "Solaris", 0, {3, 1}, {3, 1}, nullptr);
    EXPECT_EQ(state().fileRequests.size(), 1U);
    EXPECT_TRUE(fs::exists(scanner_ / "Solaris/catalog_3.1.zip"));
}

TEST_F(ScannerFilesTest, LocalCopyPrefersZipAndStripsSeparators) {
    touch(local_ / "Solaris/catalog_4.0.gz");
    touch(local_ / "Solaris/catalog_4.0.zip");
    // The extra separators must go before the platform and file name are appended.
    const std::string dir = local_.string() + "///";
    // Held is 3.7 and wanted is 4.0. The return value is the version in place afterwards, so a
    // successful copy gives 4.0.
    const DovVersion r = updateScannerFile(SCANNER_FILE_CATALOG, dir.c_str(), "Solaris", 0, {3, 7},
                                           {4, 0}, nullptr);
    EXPECT_EQ(cmpDovVersion(r, {4, 0}), 0);
    EXPECT_TRUE(fs::exists(scanner_ / "Solaris/catalog_4.0.zip"));
    EXPECT_FALSE(fs::exists(scanner_ / "Solaris/catalog_4.0.gz"));
    EXPECT_TRUE(fs::exists(local_ / "Solaris/catalog_4.0.zip"));  // the source stays
    // Once a local directory is given, the server is not asked.
    EXPECT_TRUE(state().fileRequests.empty());
}

TEST_F(ScannerFilesTest, LocalCopyOfMissingFileKeepsHeld) {
    agenttest::LogCapture log(logDir());
    const DovVersion r = updateScannerFile(SCANNER_FILE_HW_CONFIG, local_.c_str(), "", 0, {1, 0},
                                           {2, 0}, nullptr);
    // The held 1.0 comes back, not the wanted 2.0, so a caller that stores the result does not
    // record a version it lacks.
    EXPECT_EQ(cmpDovVersion(r, {1, 0}), 0);
    EXPECT_NE(log.text().find("Supported extensions: zip xml gz"), std::string::npos);
}

// A link planted at the target is replaced, never written through.
TEST_F(ScannerFilesTest, LocalCopyReplacesLinkAtTarget) {
    touch(local_ / "wex_hw_config_2.0.xml");
    const fs::path victim = root_ / "victim";
    // The text differs from the "x" of the source, so a write through the link would show up in
    // this file.
    agenttest::writeFile(victim, "keep");
    fs::create_symlink(victim, scanner_ / "wex_hw_config_2.0.xml");
    const DovVersion r = updateScannerFile(SCANNER_FILE_HW_CONFIG, local_.c_str(), "", 0, {1, 0},
                                           {2, 0}, nullptr);
    EXPECT_EQ(cmpDovVersion(r, {2, 0}), 0);
    EXPECT_EQ(agenttest::readFile(victim), "keep");
    EXPECT_FALSE(fs::is_symlink(scanner_ / "wex_hw_config_2.0.xml"));
    EXPECT_EQ(agenttest::readFile(scanner_ / "wex_hw_config_2.0.xml"), "x");
}

TEST_F(ScannerFilesTest, LocalDirectoryTooLongIsRefused) {
    const std::string dir(600, 'a');
    const DovVersion r =
        updateScannerFile(SCANNER_FILE_HW_CONFIG, dir.c_str(), "", 0, {1, 0}, {2, 0}, nullptr);
    // The refusal shows only in the return value, which stays at the held version.
    EXPECT_EQ(cmpDovVersion(r, {1, 0}), 0);
}

TEST_F(ScannerFilesTest, DownloadRequestAndAnswers) {
    struct Case {
        const char* what;
        FileAnswer answer;
        DovVersion expected;
        std::int64_t hash;
    } const cases[] = {
        {"dotted version", {SERVICE_OK, "3.5", "77"}, {3, 5}, 77},
        {"version without dot", {SERVICE_OK, "5", "1"}, {5, 0}, 1},
        {"version beginning with a letter", {SERVICE_OK, "x5", "1"}, {3, 4}, 1},
        {"no connection", {SERVICE_CONNECTION_FAILED}, {3, 4}, -1},
        {"nothing to do", {SERVICE_PING_NOT_NEEDED}, {3, 4}, -1},
        {"other result", {SERVICE_FAILED}, {3, 4}, -1},
    };
    // The result follows the server's answer, not the wanted 3.5: "5" gives 5.0. An unreadable
    // version such as "x5" leaves the held 3.4, yet the hash that came with it is still handed
    // out. Without SERVICE_OK the caller's hash keeps its -1.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the requests of the row before; otherwise the count of one below would fail from
        // the second row on.
        paramfakes::reset(kT0);
        state().fileAnswers = {c.answer};
        std::int64_t hash = -1;
        const DovVersion r =
            updateScannerFile(SCANNER_FILE_CATALOG, nullptr, "k9/OS", 42, {3, 4}, {3, 5}, &hash);
        EXPECT_EQ(cmpDovVersion(r, c.expected), 0) << r.major << "." << r.minor;
        EXPECT_EQ(hash, c.hash);
        ASSERT_EQ(state().fileRequests.size(), 1U);
        const auto& sent = state().fileRequests[0];
        // The request carries the version held, not the one wanted.
        EXPECT_EQ(sent.version, "3.4");
        EXPECT_EQ(sent.hash, "42");
        EXPECT_EQ(sent.osName, "k9/OS");
        EXPECT_EQ(sent.fileType, "5");
        // The server gets the platform name unchanged, while the local directory is OS900, so the
        // slash in "k9/OS" does not create a nested directory.
        EXPECT_EQ(sent.destination, (scanner_ / "OS900").string());
    }
}

TEST_F(ScannerFilesTest, DownloadWithoutPlatformAsksForTheAgentsOsIntoScannerDir) {
    state().fileAnswers = {{SERVICE_OK, "2", "0", "xml"}};
    setValue(AGENT_SERVICE_TIMEOUT, 1000000);
    const DovVersion r =
        updateScannerFile(SCANNER_FILE_USE_CONFIG, "", "", 0, {1, 0}, {2, 0}, nullptr);
    EXPECT_EQ(cmpDovVersion(r, {2, 0}), 0);
    ASSERT_EQ(state().fileRequests.size(), 1U);
    EXPECT_EQ(state().fileRequests[0].osName, kAgentOsName);
    EXPECT_EQ(state().fileRequests[0].destination, scanner_.string());
    // Cutting 1000000 down to its low 16 bits would give 16960, so the expected 32767 tells a
    // limit from a wrap.
    EXPECT_EQ(state().lastTimeout, INT16_MAX);  // held to 16 bits, not wrapped
}

}  // namespace
