// The communication layer started against a loopback test server's port,
// with the temporary directory (tempName below root) in the test's scratch
// tree; stop() closes it and puts the directory and the clock's validity back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "agent/services/comm_service.h"
#include "agent_test_support.h"
#include "common/abs_time.h"
#include "common/base_dir.h"
#include "common/config_store.h"

namespace agenttest {

class LoopbackComm {
 public:
    // validTime 1 keeps the server's time from setting the clock; the
    // temporary directory is made unless the code under test is to make it.
    void start(const std::filesystem::path& root, std::uint16_t port, int validTime,
               const std::string& tempName = "tmp", bool makeTemp = true) {
        std::memcpy(savedTempDir_, tempDir, sizeof savedTempDir_);
        const std::string temp = (root / tempName).string();
        if (makeTemp) std::filesystem::create_directories(temp);
        ASSERT_LT(temp.size(), sizeof savedTempDir_);
        std::memset(tempDir, 0, sizeof tempDir);
        std::memcpy(tempDir, temp.data(), temp.size());
        (void)wex::setValidTimeStatus(validTime);
        ASSERT_EQ(dov_conf_init(nullptr), kConfOk);
        const std::string config = "agentid=42\norganization=Org\nserver=127.0.0.1\n"
                                   "path=/wex/agent\nport=" +
                                   std::to_string(port) +
                                   "\nsecure_port=9999\nclient_auth_secure_port=9977\n"
                                   "security_level=0\nuse_proxy=n\n";
        writeFile(root / "wexagent.ini", config);
        (void)loadConfFile((root / "wexagent.ini").c_str(), 0, kConfModeAgent);
        int polling = -1;
        ASSERT_EQ(wex::agent::initCommunication(&polling), 0);
        ASSERT_EQ(polling, 0);
        started_ = true;
    }
    void stop() {
        if (started_) {
            EXPECT_EQ(wex::agent::closeCommunication(), 0);
        }
        started_ = false;
        deleteConfigurationVariables();
        (void)wex::setValidTimeStatus(0);
        std::memcpy(tempDir, savedTempDir_, sizeof savedTempDir_);
    }

 private:
    char savedTempDir_[kBaseDirPathSize] = {};
    bool started_ = false;
};

}  // namespace agenttest
