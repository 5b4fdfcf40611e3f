// Shared set-up of the tests that run the communication layer against the
// loopback test server: the caches and task permissions, the agent's
// temporary directory in the scratch tree (not made: the code under test
// makes it), a configuration naming the test server over plain HTTP, and the
// communication started and closed.
#pragma once

#include <string>
#include <utility>

#include "agent/state/prop_agent.h"
#include "agent/state/taskmgr.h"
#include "agent_test_support.h"
#include "comm_test_support.h"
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
        temp_ = root_ / tempName_;
        comm_.start(root_, server_.port(), 0, tempName_, false);
    }
    void TearDown() override {
        comm_.stop();
        CacheDirTest::TearDown();
    }

    wex_test::HttpTestServer server_;
    fs::path temp_;

 private:
    std::string tempName_;
    LoopbackComm comm_;
};

}  // namespace agenttest
