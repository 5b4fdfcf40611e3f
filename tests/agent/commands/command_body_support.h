// The command bodies' test set-up: both caches and a started command queue
// on the scripted clock, the communication layer pointed at a loopback test
// server, and the agent's upload and key directories in the scratch tree.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "agent/daemon/agent_main.h"
#include "agent/services/comm_service.h"
#include "agent/schedule/queue_ops.h"
#include "common/abs_time.h"
#include "common/base_dir.h"
#include "common/config_store.h"
#include "http_test_server.h"
#include "scheduler_test_support.h"

namespace cmdtest {

namespace fs = std::filesystem;
using agenttest::readFile;
using agenttest::writeFile;
using wex_test::HttpTestServer;
using wex_test::Reply;

// Saves one of the process-wide directory paths and puts it back.
class SavedDir {
 public:
    explicit SavedDir(char* dir) : dir_(dir) { std::memcpy(saved_, dir, sizeof saved_); }
    ~SavedDir() { std::memcpy(dir_, saved_, sizeof saved_); }
    SavedDir(const SavedDir&) = delete;
    SavedDir& operator=(const SavedDir&) = delete;
    void set(const std::string& path) {
        ASSERT_LT(path.size(), kBaseDirPathSize);
        std::memset(dir_, 0, kBaseDirPathSize);
        std::memcpy(dir_, path.data(), path.size());
    }

 private:
    char* dir_;
    char saved_[kBaseDirPathSize] = {};
};

inline Reply answer(const std::string& status) {
    return Reply::make("HTTP/1.0 200 OK", {}, status + "\r\n");
}

class CommandBodyTest : public agenttest::StartedQueueTest {
 protected:
    void SetUp() override {
        StartedQueueTest::SetUp();
        // As the daemon's start: the communication layer's upward calls.
        wex::agent::installAgentCalls();
        upload_ = root_ / "upload";
        keys_ = root_ / "keydb";
        fs::create_directories(upload_);
        fs::create_directories(keys_);
        temp_.set((root_ / "tmp").string());
        uploadSaved_.set(upload_.string());
        keySaved_.set(keys_.string() + "/");
        (void)wex::setValidTimeStatus(1);
        ASSERT_EQ(dov_conf_init(nullptr), kConfOk);
        writeFile(root_ / "wexagent.ini",
                  config_ + "port=" + std::to_string(server_.port()) + "\n");
        (void)loadConfFile((root_ / "wexagent.ini").c_str(), 0, kConfModeAgent);
        int polling = -1;
        ASSERT_EQ(wex::agent::initCommunication(&polling), 0);
    }
    void TearDown() override {
        EXPECT_EQ(wex::agent::closeCommunication(), 0);
        deleteConfigurationVariables();
        (void)wex::setValidTimeStatus(0);
        StartedQueueTest::TearDown();
    }

    static bool scheduled(int id) { return slot(id).Active != 0; }
    void deschedule(wex::agent::CommandFunction f) { (void)wex::agent::dequeueCommand(f, nullptr); }

    // Set before SetUp to change the configuration.
    std::string config_ =
        "agentid=42\norganization=Org\nserver=127.0.0.1\npath=/wex/agent\n"
        "secure_port=9999\nclient_auth_secure_port=9977\nsecurity_level=0\nuse_proxy=n\n"
        "scan_group=Group A\nuserdata1=first\nuserdata3=third\ndsd_enabled=y\n";
    HttpTestServer server_;
    fs::path upload_;
    fs::path keys_;

 private:
    SavedDir temp_{tempDir};
    SavedDir uploadSaved_{uploadDir};
    SavedDir keySaved_{keyDir};
};

}  // namespace cmdtest
