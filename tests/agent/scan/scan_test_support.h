// Shared set-up of the scan tests: the agent's scanner, default, upload,
// configuration and cache directories in a scratch tree, a tool home whose
// bin holds links to the stand-in tools this build made, the child-process
// layer with its reaper, the digest library, and the tools' test switches.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agent/commands/command_functions.h"
#include "agent/scan/scan_util.h"
#include "agent_test_support.h"
#include "child_signal_listener.h"
#include "common/base_dir.h"
#include "common/child_process.h"
#include "common/text_utils.h"
#include "common/thread.h"
#include "eventually.h"
#include "scan_util_internal.h"
#include "security/download_signature.h"

namespace scantest {

namespace fs = std::filesystem;
using agenttest::readFile;
using agenttest::writeFile;

inline const char* const kTools[] = {"probehw", "probesw", "probefs",
                                     "probeuse", "probenet", "probecfg"};

// The words of one recorded run, the program's path first.
using Words = std::vector<std::string>;

class ScanTest : public agenttest::CacheDirTest {
 protected:
    static void SetUpTestSuite() { child_signals::Listener::start(); }
    static void TearDownTestSuite() { child_signals::Listener::finish(); }

    void SetUp() override {
        CacheDirTest::SetUp();
        // The time zone is read before any scan thread starts, as the daemon's
        // start-up does: the C library keeps it under a lock of its own, which
        // the thread checker cannot see.
        ::tzset();
        save(scannerDir, savedScannerDir_);
        save(scannerDefaultDir, savedDefaultDir_);
        save(uploadDir, savedUploadDir_);
        save(confDir, savedConfDir_);
        save(wex::agent::NyxcfgDir, savedToolDir_);
        scanner_ = root_ / "scanner";
        defaults_ = root_ / "scanner_default";
        upload_ = root_ / "upload";
        conf_ = root_ / "conf";
        home_ = root_ / "nyx";
        bin_ = home_ / "bin";
        for (const fs::path& dir : {scanner_, defaults_, upload_, conf_, bin_})
            fs::create_directories(dir);
        put(scannerDir, scanner_);
        put(scannerDefaultDir, defaults_);
        put(uploadDir, upload_);
        put(confDir, conf_);
        for (const char* tool : kTools) {
            const fs::path built = fs::path(WEX_NYX_TOOL_DIR) / tool;
            ASSERT_EQ(::access(built.c_str(), X_OK), 0) << built << " is missing";
            fs::create_symlink(built, bin_ / tool);
            fs::create_directories(bin_ / "etc" / tool);
        }
        for (const char* config : {"wex_hw_config_default.xml", "wex_fullhw_config_default.xml"})
            fs::copy_file(fs::path(WEX_NYX_DEFAULT_CONFIG_DIR) / config, defaults_ / config);
        useToolDir(bin_);
        ASSERT_EQ(wex::agent::initAgentCache(), 0);
        ASSERT_EQ(dov_system_init(), 0);
        ASSERT_EQ(initDovRSAContext(QORVEX_TOOLKIT_DIR, 0), 0);
        wex::agent::detail::setNyxRunLimit(wex::agent::kNyxRunLimitSeconds);
    }

    void TearDown() override {
        using namespace wex::agent;
        if (inv_thread != nullptr) {
            // A scan still running ends first, so its thread is not cancelled.
            EXPECT_TRUE(wextest::eventually(
                [] {
                    std::int32_t status = 0;
                    return getDovThreadStatus(inv_thread, &status) == 0 &&
                           status == kDovThreadStopped;
                },
                kPatience));
            (void)stopDovThread(inv_thread);
            EXPECT_EQ(cleanDovThread(inv_thread), 0);
            inv_thread = nullptr;
        }
        dov_system_shutdown();
        disposeDovRSAContext();
        detail::setNyxRunLimit(kNyxRunLimitSeconds);
        std::memcpy(scannerDir, savedScannerDir_, kBaseDirPathSize);
        std::memcpy(scannerDefaultDir, savedDefaultDir_, kBaseDirPathSize);
        std::memcpy(uploadDir, savedUploadDir_, kBaseDirPathSize);
        std::memcpy(confDir, savedConfDir_, kBaseDirPathSize);
        std::memcpy(NyxcfgDir, savedToolDir_, kBaseDirPathSize);
        dov_set_scanner_dir(NyxcfgDir);
        CacheDirTest::TearDown();
    }

    static void useToolDir(const fs::path& dir) {
        copyBounded(wex::agent::NyxcfgDir, sizeof wex::agent::NyxcfgDir, dir.string());
        dov_set_scanner_dir(wex::agent::NyxcfgDir);
    }

    // How long a scan's thread or child is waited for.
    static constexpr std::chrono::seconds kPatience{60};

    // The tool's test switch, replaced whole.
    void setSwitch(const char* tool, const std::string& lines) {
        writeFile(bin_ / "etc" / tool / "test.switch", lines);
    }
    fs::path recordOf(const char* tool) const { return root_ / (std::string(tool) + ".runs"); }
    std::string record(const char* tool) const { return "record=" + recordOf(tool).string() + "\n"; }
    // The runs a tool recorded, oldest first.
    std::vector<Words> runs(const char* tool) const {
        std::vector<Words> all;
        std::istringstream in(readFile(recordOf(tool)));
        for (std::string line; std::getline(in, line);) {
            Words words;
            std::size_t start = 0;
            for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos;
                 start = tab + 1)
                words.push_back(line.substr(start, tab - start));
            words.push_back(line.substr(start));
            all.push_back(words);
        }
        return all;
    }

    static void setInt(int id, std::int64_t value) {
        ASSERT_EQ(wex::agent::setAgentCacheIntValue(id, value), 0) << id;
    }
    static std::int64_t intValue(int id) {
        std::int64_t value = -12345;
        EXPECT_EQ(wex::agent::getAgentCacheIntValue(id, &value), 0) << id;
        return value;
    }
    static std::string textValue(int id) {
        char text[wex::agent::kAgentTextValueSize] = {};
        EXPECT_EQ(wex::agent::getAgentCacheCharValue(id, text, sizeof text), 0) << id;
        return text;
    }

    static void writeConfig(const fs::path& path, const std::string& attributes = "") {
        fs::create_directories(path.parent_path());
        writeFile(path, "<?xml version=\"1.0\"?>\n<nyxConfig" + attributes + "/>\n");
    }
    // An empty ZIP archive: the end record alone.
    static void writeZip(const fs::path& path) {
        fs::create_directories(path.parent_path());
        writeFile(path, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
    }
    fs::path catalog(const char* os, int major, int minor) const {
        return scanner_ / os / ("catalog_" + std::to_string(major) + "." + std::to_string(minor) +
                                ".zip");
    }
    // Catalogue versions and their zips, present down to minor 0.
    void provideCatalogs(const char* os, int major, int minor) {
        setInt(wex::agent::getCatalogMajorVersionCacheID(os), major);
        setInt(wex::agent::getCatalogMinorVersionCacheID(os), minor);
        for (int m = minor; m >= 0; --m) writeZip(catalog(os, major, m));
    }

    void clearUploads() const {
        for (const auto& entry : fs::directory_iterator(upload_)) fs::remove(entry.path());
    }
    // The names in the upload directory, sorted.
    std::vector<std::string> staged() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(upload_))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path scanner_;
    fs::path defaults_;
    fs::path upload_;
    fs::path conf_;
    fs::path home_;
    fs::path bin_;

 private:
    static void save(const char* from, char* to) { std::memcpy(to, from, kBaseDirPathSize); }
    static void put(char* dir, const fs::path& path) {
        std::memset(dir, 0, kBaseDirPathSize);
        copyBounded(dir, kBaseDirPathSize, path.string());
    }
    char savedScannerDir_[kBaseDirPathSize] = {};
    char savedDefaultDir_[kBaseDirPathSize] = {};
    char savedUploadDir_[kBaseDirPathSize] = {};
    char savedConfDir_[kBaseDirPathSize] = {};
    char savedToolDir_[kBaseDirPathSize] = {};
};

}  // namespace scantest
