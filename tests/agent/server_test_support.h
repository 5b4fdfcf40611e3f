// Shared set-up of the tests that run the communication layer against the
// loopback test server: the caches and task permissions, the agent's
// temporary directory in the scratch tree, a configuration naming the test
// server over plain HTTP, and the communication started and closed.
#pragma once

#include <cstring>
#include <string>
#include <utility>

#include "agent/comm_service.h"
#include "agent/prop_agent.h"
#include "agent/taskmgr.h"
#include "agent_test_support.h"
#include "common/abs_time.h"
#include "common/base_dir.h"
#include "common/config_store.h"
#include "http_test_server.h"

namespace agenttest {

class ServerTest : public CacheDirTest {
 protected:
    // tempName: the temporary directory below the scratch tree.
    explicit ServerTest(std::string tempName = "tmp") : tempName_(std::move(tempName)) {}

    void SetUp() override {
        CacheDirTest::SetUp();
        ASSERT_EQ(wex::agent::init_taskmgr(), 0);
        ASSERT_EQ(wex::agent::initAgentCache(), 0);
        std::memcpy(savedTempDir_, tempDir, sizeof savedTempDir_);
        temp_ = root_ / tempName_;
        const std::string temp = temp_.string();
        std::memset(tempDir, 0, sizeof tempDir);
        std::memcpy(tempDir, temp.data(), temp.size());
        (void)wex::setValidTimeStatus(0);
        ASSERT_EQ(dov_conf_init(nullptr), kConfOk);
        const std::string config = "agentid=42\norganization=Org\nserver=127.0.0.1\n"
                                   "path=/wex/agent\nport=" +
                                   std::to_string(server_.port()) +
                                   "\nsecure_port=9999\nclient_auth_secure_port=9977\n"
                                   "security_level=0\nuse_proxy=n\n";
        writeFile(root_ / "wexagent.ini", config);
        (void)loadConfFile((root_ / "wexagent.ini").c_str(), 0, kConfModeAgent);
        int polling = -1;
        ASSERT_EQ(wex::agent::initCommunication(&polling), 0);
        ASSERT_EQ(polling, 0);
    }
    void TearDown() override {
        EXPECT_EQ(wex::agent::closeCommunication(), 0);
        deleteConfigurationVariables();
        (void)wex::setValidTimeStatus(0);
        std::memcpy(tempDir, savedTempDir_, sizeof savedTempDir_);
        CacheDirTest::TearDown();
    }

    wex_test::HttpTestServer server_;
    fs::path temp_;

 private:
    std::string tempName_;
    char savedTempDir_[kBaseDirPathSize] = {};
};

}  // namespace agenttest
