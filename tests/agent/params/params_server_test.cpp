// The download-parameters command and the scanner file download against the
// loopback test server through the real communication layer: tables of
// server answers and the files, values and results they lead to.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "agent/cmdfuncs.h"
#include "agent/command_functions.h"
#include "agent/comm_service.h"
#include "agent/params.h"
#include "agent/prop_agent.h"
#include "common/abs_time.h"
#include "common/base_dir.h"
#include "common/config_store.h"
#include "http_test_server.h"
#include "params_fakes.h"

namespace {

namespace fs = std::filesystem;
using namespace wex::agent;
using paramfakes::state;
using wex_test::HttpTestServer;
using wex_test::Reply;

constexpr const char* kOk = "<response:0,0,0:ok>\r\n";

class ParamsServerTest : public paramfakes::ParamsTest {
 protected:
    void SetUp() override {
        ParamsTest::SetUp();
        std::memcpy(savedTempDir_, tempDir, sizeof savedTempDir_);
        const std::string temp = (root_ / "tmp").string();
        fs::create_directories(temp);
        std::memset(tempDir, 0, sizeof tempDir);
        std::memcpy(tempDir, temp.data(), temp.size());
        (void)wex::setValidTimeStatus(1);
        ASSERT_EQ(dov_conf_init(nullptr), kConfOk);
        const std::string config = "agentid=42\norganization=Org\nserver=127.0.0.1\n"
                                   "path=/wex/agent\nport=" +
                                   std::to_string(server_.port()) +
                                   "\nsecure_port=9999\nclient_auth_secure_port=9977\n"
                                   "security_level=0\nuse_proxy=n\n";
        agenttest::writeFile(root_ / "wexagent.ini", config);
        (void)loadConfFile((root_ / "wexagent.ini").c_str(), 0, kConfModeAgent);
        int polling = -1;
        ASSERT_EQ(initCommunication(&polling), 0);
    }
    void TearDown() override {
        EXPECT_EQ(closeCommunication(), 0);
        deleteConfigurationVariables();
        (void)wex::setValidTimeStatus(0);
        std::memcpy(tempDir, savedTempDir_, sizeof savedTempDir_);
        ParamsTest::TearDown();
    }
    static std::string parameterLines(const std::map<std::string, std::string>& values) {
        std::string body;
        for (const auto& [k, v] : values) body += k + "=" + v + "\r\n";
        return body;
    }
    static Reply ok(const std::string& body, Reply::Headers headers = {}) {
        return Reply::make("HTTP/1.0 200 OK", std::move(headers), body);
    }

    HttpTestServer server_;

 private:
    char savedTempDir_[kBaseDirPathSize] = {};
};

TEST_F(ParamsServerTest, DownloadParametersAnswers) {
    auto noGuid = paramfakes::quietParameters();
    noGuid.erase("serverGUID");
    struct Case {
        const char* what;
        std::string body;
        int expected;
        std::size_t invalidCatalog;
    } const cases[] = {
        {"applied", parameterLines(paramfakes::quietParameters()) + kOk, CMD_DONE, 0},
        {"a step refuses", parameterLines(noGuid) + kOk, CMD_FAILED, 0},
        {"invalid catalogue", "<response:0,-9,0:catalog>\r\n", CMD_DONE, 1},
        {"server busy", "<response:0,-499,0:busy>\r\n", CMD_FAILED, 0},
        {"a line that is no property", "not a property\r\n" + std::string(kOk), CMD_FAILED, 0},
    };
    std::size_t index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        paramfakes::reset(kT0);
        server_.addReply(ok(c.body));
        EXPECT_EQ(dovAgentDownloadParametersCommand(nullptr, nullptr), c.expected);
        ASSERT_TRUE(server_.waitForDone(++index));
        EXPECT_NE(server_.request(index - 1).find("\r\nService: 8\r\n"), std::string::npos);
        EXPECT_EQ(state().invalidCatalogReasons.size(), c.invalidCatalog);
    }
    char guid[64] = {};
    ASSERT_EQ(getAgentCacheCharValue(AGENT_SERVER_GUID, guid, sizeof guid), 0);
    EXPECT_STREQ(guid, "guid-1");
}

TEST_F(ParamsServerTest, CatalogueDownloadedIntoItsPlatformDirectory) {
    setValue(AGENT_CATALOG_MAJOR_VERSION_SOLARIS, 3);
    setValue(AGENT_CATALOG_MINOR_VERSION_SOLARIS, 4);
    auto values = paramfakes::quietParameters();
    values["catalogMajorVersion"] = "3";
    values["catalogMinorVersion"] = "5";
    server_.addReply(ok(parameterLines(values) + kOk));
    server_.addReply(ok("catalogue\r\n" + std::string(kOk), {{"FileVersion", "3.5"}, {"FileHash", "99"}}));
    EXPECT_EQ(dovAgentDownloadParametersCommand(nullptr, nullptr), CMD_DONE);
    ASSERT_TRUE(server_.waitForDone(2));
    const std::string request = server_.request(1);
    EXPECT_NE(request.find("\r\nService: 26\r\n"), std::string::npos);
    EXPECT_NE(request.find("FileVersion: 3.4\r\n"), std::string::npos);
    EXPECT_NE(request.find("osName=Solaris\r\nfileType=5\r\n"), std::string::npos);
    EXPECT_EQ(value(AGENT_CATALOG_MINOR_VERSION_SOLARIS), 5);
    EXPECT_EQ(value(AGENT_CATALOG_HASH_SOLARIS), 99);
    EXPECT_EQ(state().pluginDelays, std::vector<int>{5});
    int found = 0;
    for (const auto& entry : fs::directory_iterator(scanner_ / "Solaris"))
        found += entry.path().filename().string().rfind("catalog_3.5.", 0) == 0 ? 1 : 0;
    EXPECT_EQ(found, 1);
}

// A version that is no version never names a file; the stored one stays.
TEST_F(ParamsServerTest, AnsweredVersionThatIsNoVersionIsRefused) {
    setValue(AGENT_CATALOG_MAJOR_VERSION_SOLARIS, 3);
    setValue(AGENT_CATALOG_MINOR_VERSION_SOLARIS, 4);
    auto values = paramfakes::quietParameters();
    values["catalogMajorVersion"] = "3";
    values["catalogMinorVersion"] = "5";
    server_.addReply(ok(parameterLines(values) + kOk));
    server_.addReply(ok("x\r\n" + std::string(kOk), {{"FileVersion", "../../3.5"}, {"FileHash", "1"}}));
    EXPECT_EQ(dovAgentDownloadParametersCommand(nullptr, nullptr), CMD_DONE);
    EXPECT_EQ(value(AGENT_CATALOG_MINOR_VERSION_SOLARIS), 4);
    EXPECT_TRUE(state().pluginDelays.empty());
    for (const auto& entry : fs::recursive_directory_iterator(root_))
        EXPECT_EQ(entry.path().filename().string().find("3.5"), std::string::npos) << entry.path();
}

}  // namespace
