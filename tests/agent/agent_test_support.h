// Shared set-up of the agent core tests: a cache directory of its own below
// the system root's temporary directory, the caches closed after each test,
// whole-file helpers, and a capture of what the agent logs.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "agent/state/prop_agent.h"
#include "agent/state/prop_cmds.h"
#include "common/base_dir.h"
#include "common/trace.h"
#include "lumlog/lum_toolkit.h"
#include "scratch_dir.h"
#include "test_files.h"
#include "wex/system_root.h"

namespace agenttest {

namespace fs = std::filesystem;

using wextest::readFile;
using wextest::writeFile;

inline std::size_t countOf(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Everything the agent's component loggers trace and every error, into one
// file, from construction until text() (which stops the capture).
class LogCapture {
 public:
    explicit LogCapture(const fs::path& dir) : file_(dir / "captured.log") {
        const fs::path properties = dir / "capture.properties";
        writeFile(properties,
                  "agentLogger.agentTraceLogger.className=lum_pdlogger\n"
                  "agentLogger.agentTraceLogger.listenerNames=capture\n"
                  "agentLogger.agentTraceLogger.level=DEBUG_MAX\n"
                  "capture.className=lum_filehandler\n"
                  "capture.formatterName=plain\n"
                  // A test reads one file: it must never roll over.
                  "capture.maxFileBytes=268435456\n"
                  "capture.fileName=" +
                      file_.string() +
                      "\n"
                      "plain.className=lum_basicformatter\n");
        open_ = LumOpenToolkit(properties.c_str()) == 1;
        EXPECT_TRUE(open_);
        if (open_) assignAgentComponentHandlers();
    }
    ~LogCapture() { stop(); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() {
        stop();
        return readFile(file_);
    }

 private:
    void stop() {
        if (!open_) return;
        LumCloseToolkit();
        forgetAgentComponentHandlers();
        open_ = false;
    }
    fs::path file_;
    bool open_ = false;
};

// Points the cache directory into a scratch tree and closes both caches
// afterwards; the paths are restored.
class CacheDirTest : public ::testing::Test {
 protected:
    void SetUp() override {
        std::memcpy(savedCacheDir_, cacheDir, sizeof savedCacheDir_);
        root_ = wextest::makeScratchDir("agent_cache_");
        ASSERT_FALSE(root_.empty());
        cache_ = root_ / "cache";
        fs::create_directories(cache_);
        setCacheDir(cache_);
    }
    void TearDown() override {
        (void)wex::agent::closeAgentCache();
        (void)wex::agent::closeCmdsCache();
        std::memcpy(cacheDir, savedCacheDir_, sizeof savedCacheDir_);
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    static void setCacheDir(const fs::path& dir) {
        const std::string text = dir.string();
        ASSERT_LT(text.size(), kBaseDirPathSize);
        std::memset(cacheDir, 0, kBaseDirPathSize);
        std::memcpy(cacheDir, text.data(), text.size());
    }
    fs::path agentFile() const { return cache_ / "agent.properties"; }
    fs::path cmdsFile() const { return cache_ / "cmds.properties"; }
    // A new log directory per capture, so captures never share a file.
    fs::path logDir() {
        const fs::path dir = root_ / ("log" + std::to_string(++logs_));
        fs::create_directories(dir);
        return dir;
    }

    fs::path root_;
    fs::path cache_;

 private:
    char savedCacheDir_[kBaseDirPathSize] = {};
    int logs_ = 0;
};

}  // namespace agenttest
