// The download-parameters command over a table of service answers, and the
// read-parameters command over parameter files and a local directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "agent/commands/cmdfuncs.h"
#include "agent/state/platform_identity.h"
#include "agent/commands/command_functions.h"
#include "agent/services/comm_service.h"
#include "agent/commands/params.h"
#include "agent/state/prop_agent.h"
#include "params_fakes.h"

namespace {

namespace fs = std::filesystem;
using namespace wex::agent;
using paramfakes::state;

using ParamsCommandTest = paramfakes::ParamsTest;

// These tests drive the two parameter commands from end to end and check the return code together
// with the side effects that the fakes record. The download test sets a scripted service answer
// per row, while the read tests write real property files under the fixture's temporary root. Both
// start from quietParameters() and change just the keys that matter to a case. The fixture
// supplies a fresh cache, command queue and scanner directory per test, but rows within one test
// share them.
std::vector<std::pair<std::string, std::string>> asPairs(
    const std::map<std::string, std::string>& values) {
    return {values.begin(), values.end()};
}

// Each row pairs a service result with the parameters it delivers, and counts the cache resets and
// invalid catalogue calls that should follow.
TEST_F(ParamsCommandTest, DownloadParametersResults) {
    auto withoutGuid = paramfakes::quietParameters();
    withoutGuid.erase("serverGUID");
    auto older = paramfakes::quietParameters();
    // The value -1 sorts below any real catalogue version, which drives the row that expects one
    // cache reset and still CMD_DONE.
    older["catalogMajorVersion"] = "-1";
    struct Case {
        const char* what;
        int service;
        std::map<std::string, std::string> answer;
        int expected;
        std::size_t resets;
        std::size_t invalidCatalog;
    } const cases[] = {
        {"applied", SERVICE_OK, paramfakes::quietParameters(), CMD_DONE, 0, 0},
        {"a step fails", SERVICE_OK, withoutGuid, CMD_FAILED, 0, 0},
        {"older version", SERVICE_OK, older, CMD_DONE, 1, 0},
        {"no connection", SERVICE_CONNECTION_FAILED, {}, CMD_NO_CONNECTION, 0, 0},
        {"nothing to update", SERVICE_PING_NOT_NEEDED, {}, CMD_DONE, 0, 0},
        {"invalid catalogue", SERVICE_INVALID_CATALOG, {}, CMD_DONE, 0, 1},
        {"other", SERVICE_FAILED, {}, CMD_FAILED, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the recorded calls so that each row counts from zero. It does not touch the agent
        // cache, so the timeout is set again below for each row.
        paramfakes::reset(kT0);
        // 70000 does not fit the 16-bit timeout argument. The command has to cap it at 32767; a
        // plain narrowing would pass 70000 - 65536 = 4464.
        setValue(AGENT_SERVICE_TIMEOUT, 70000);
        state().parametersResult = c.service;
        state().parameters = asPairs(c.answer);
        EXPECT_EQ(dovAgentDownloadParametersCommand(nullptr, nullptr), c.expected);
        EXPECT_EQ(state().parametersCalls, 1);
        EXPECT_EQ(state().lastTimeout, INT16_MAX);
        EXPECT_EQ(state().resetCacheDelays.size(), c.resets);
        // ASSERT rather than EXPECT, because the first element is read next.
        ASSERT_EQ(state().invalidCatalogReasons.size(), c.invalidCatalog);
        if (c.invalidCatalog != 0) {
            EXPECT_EQ(state().invalidCatalogReasons[0], 20);
        }
    }
}

// The rows hold raw pointers into the two paths and the missing string, so these locals have to
// outlive the loop.
TEST_F(ParamsCommandTest, ReadParametersFiles) {
    const fs::path good = root_ / "good.properties";
    std::string text;
    for (const auto& [k, v] : paramfakes::quietParameters()) text += k + "=" + v + "\n";
    agenttest::writeFile(good, text);
    const fs::path bad = root_ / "bad.properties";
    // The first line is well formed; the second alone makes the file unparsable.
    agenttest::writeFile(bad, "catalogMajorVersion=0\nthis line has no equals sign\n");
    const std::string missing = (root_ / "missing.properties").string();
    struct Case {
        const char* what;
        const char* path;
        int expected;
        const char* logged;
    } const cases[] = {
        {"applied", good.c_str(), 1, "dovAgentReadParametersCommand : exit"},
        {"missing file", missing.c_str(), 0, "missing.properties - file not found."},
        {"no path", nullptr, 0, "- file not found."},
        {"unparsable", bad.c_str(), 0, "bad.properties - could not parse the file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        agenttest::LogCapture log(logDir());
        // The null second member means that no local directory is given.
        ReadParametersArgs args{c.path, nullptr};
        EXPECT_EQ(dovAgentReadParametersCommand(nullptr, &args), c.expected);
        EXPECT_NE(log.text().find(c.logged), std::string::npos);
    }
}

// The cache starts at catalogue 2.0 and the file announces 2.1, so a newer catalogue is due. Both
// announced files wait in the local directory, where version 4 of the configuration is named 4.0.
TEST_F(ParamsCommandTest, ReadParametersCopiesFromLocalDirectoryOnly) {
    setValue(kLocalCatalogMajorId, 2);
    setValue(kLocalCatalogMinorId, 0);
    fs::create_directories(local_ / "Linux");
    agenttest::writeFile(local_ / "Linux/catalog_2.1.zip", "catalogue");
    agenttest::writeFile(local_ / "wex_hw_config_4.0.xml", "config");
    auto values = paramfakes::quietParameters();
    values["catalogMajorVersion"] = "2";
    values["catalogMinorVersion"] = "1";
    values["hwScanConfigVersion"] = "4";
    std::string text;
    for (const auto& [k, v] : values) text += k + "=" + v + "\n";
    const fs::path file = root_ / "params.properties";
    agenttest::writeFile(file, text);
    const std::string dir = local_.string() + "/";
    ReadParametersArgs args{file.c_str(), dir.c_str()};
    EXPECT_EQ(dovAgentReadParametersCommand(nullptr, &args), 1);
    // An empty request list shows that the files came from the local directory and not from the
    // download service.
    EXPECT_TRUE(state().fileRequests.empty());
    EXPECT_EQ(agenttest::readFile(scanner_ / "Linux/catalog_2.1.zip"), "catalogue");
    EXPECT_EQ(agenttest::readFile(scanner_ / "wex_hw_config_4.0.xml"), "config");
    EXPECT_EQ(value(kLocalCatalogMinorId), 1);
    EXPECT_EQ(value(AGENT_HW_SCAN_CONFIG_VERSION), 4);
}

}  // namespace
