// Scripted stand-ins linked in place of the server calls (Download File,
// Download Parameters) and of the other modules the parameter steps call,
// and the fixture of the parameter tests: both caches, the scanner
// directory and a command queue in a scratch tree, on a scripted clock.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "agent/schedule/command_queue.h"
#include "agent_test_support.h"
#include "common/prop_file.h"

namespace paramfakes {

// One Download File answer: the service result and, for 0, the version and
// hash answered and the extension of the file written.
struct FileAnswer {
    FileAnswer(int r = 0, std::string v = "", std::string h = "0", std::string e = "zip")
        : result(r), version(std::move(v)), hash(std::move(h)), extension(std::move(e)) {}
    int result;
    std::string version;
    std::string hash;
    std::string extension;
};
// What the agent sent in one Download File call.
struct FileRequest {
    std::string version, hash, osName, fileType, destination;
};

struct State {
    std::vector<FileAnswer> fileAnswers;  // in order; the last repeats
    std::vector<FileRequest> fileRequests;
    int parametersResult = 0;
    std::vector<std::pair<std::string, std::string>> parameters;
    int parametersCalls = 0;
    int lastTimeout = -1;
    std::vector<int> pluginDelays;
    std::vector<int> resetCacheDelays;
    std::vector<std::int64_t> invalidCatalogReasons;
    int useSetupResult = 0;
    int useSetupCalls = 0;
    int dependencySetupResult = 1;
    int dependencySetupCalls = 0;
    std::int64_t clock = 0;
};
State& state();
void reset(std::int64_t now);

// A list built from key/value pairs (the caller deletes it).
PropList* makeList(const std::map<std::string, std::string>& values);

// A complete parameter list that changes nothing on a fresh cache.
std::map<std::string, std::string> quietParameters();

class ParamsTest : public agenttest::CacheDirTest {
 protected:
    static constexpr std::int64_t kT0 = 1700000000;
    void SetUp() override;
    void TearDown() override;

    std::filesystem::path scanner_;
    std::filesystem::path local_;

    static std::int64_t value(int id);
    static void setValue(int id, std::int64_t v);
    static wex::agent::CommandSlot& slot(int id);
    static bool queued(int id) { return slot(id).Active != 0; }

 private:
    char savedScannerDir_[1024] = {};
};

}  // namespace paramfakes
