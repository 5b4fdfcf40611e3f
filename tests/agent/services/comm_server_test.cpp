// Service calls end to end against the loopback test server: each server
// verdict of a real answer mapped to the agent's result, the clock set from
// the server's time once and then refused, and what the agent state and the
// log keep of it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "agent/services/comm_service.h"
#include "agent/state/prop_agent.h"
#include "agent/state/taskmgr.h"
#include "agent_test_support.h"
#include "common/abs_time.h"
#include "common/base_dir.h"
#include "common/config_store.h"
#include "common/prop_file.h"
#include "http_test_server.h"
#include "server_test_support.h"

namespace {

using namespace wex::agent;
using wex_test::Reply;

class CommServerTest : public agenttest::ServerTest {
 protected:
    void SetUp() override {
        ServerTest::SetUp();
        ASSERT_EQ(addPropToList(&request_, "osName", "Linux"), 0);
    }
    void TearDown() override {
        deletePropList(request_);
        ServerTest::TearDown();
    }

    // One Plugin call answered by the status line (and its line end).
    int plugin(const std::string& statusLine, const char* lineEnd = "\r\n") {
        server_.addReply(Reply::make("HTTP/1.0 200 OK", {}, statusLine + lineEnd));
        return ctrlCommService(nullptr, SERVICE_PLUGIN, request_, nullptr, 20);
    }

    PropList* request_ = nullptr;
};

TEST_F(CommServerTest, ServerVerdictsMapToAgentResults) {
    (void)wex::setValidTimeStatus(1);
    struct Case {
        std::string answer;
        int result;
    };
    const Case cases[] = {
        {"<response:0,0,0:ok>", 0},
        {"<response:0,1,0:plug in>", 17},
        {"<response:0,-2,0:division>", 18},
        {"<response:0,-3,0:node>", 19},
        {"<response:0,-4,0:obsolete>", 33},
        {"<response:0,-5,0:no new agent>", 49},
        {"<response:0,-6,0:invalid agent>", 50},
        {"<response:0,-8,0:already received>", 0},
        {"<response:0,-9,0:catalog>", 20},
        {"<response:0,-10,0:catalog timestamp>", 21},
        {"<response:0,-11,0:denied>", 22},
        {"<response:0,-499,0:busy>", 2},
        {"<response:0,-501,0:server id>", 22},
        {"<response:0,-503,0:diff>", 34},
        {"<response:0,-506,0:busy>", 2},
        {"<response:0,-600,0:auth>", 2},
        {"<response:0,-604,0:auth>", 2},
        {"<response:0,-800,0:fs>", 2},
        {"<response:0,-802,0:unknown file>", 84},
        {"<response:0,-804,0:content>", 83},
        {"<response:0,-999,0:internal>", 2},
        {"<response:0,510,0:hw reset>", 0},
        {"<response:0,511,0:later>", 85},
        {"<response:0,512,0:sw reset>", 0},
        {"<response:0,12345,0:what>", 2},
        {"<response:1,0,0:remote failure>", 2},
        {"not a status line", 2},
    };
    for (const Case& c : cases) EXPECT_EQ(plugin(c.answer), c.result) << c.answer;
    // The last line may lack its line end.
    EXPECT_EQ(plugin("<response:0,0,0:no line end>", ""), SERVICE_OK);
    ASSERT_TRUE(server_.waitForDone(std::size(cases) + 1));
    // Every request went out as a Plugin to the configured path.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::string request = server_.request(i);
        EXPECT_EQ(request.rfind("POST /wex/agent HTTP/1.0\r\n", 0), 0u) << i;
        EXPECT_NE(request.find("\r\nService: 2\r\n"), std::string::npos) << i;
        EXPECT_NE(request.find("osName=Linux\r\n<request:ok>\r\n"), std::string::npos) << i;
    }
}

TEST_F(CommServerTest, UnknownAgentResetsTheAgentState) {
    ASSERT_EQ(setAgentCacheIntValue(AGENT_STATE, 1), 0);
    EXPECT_EQ(plugin("<response:0,-1,0:who are you>"), SERVICE_PLUG_IN_AGAIN);
    std::int64_t state = -1;
    ASSERT_EQ(getAgentCacheIntValue(AGENT_STATE, &state), 0);
    EXPECT_EQ(state, 0);
}

// The server's time (milliseconds) sets the clock of an unsynchronised
// agent once (8); a second correction is a failure (2) that still sets it.
TEST_F(CommServerTest, ServerTimeSetsTheClockOnceThenTwice) {
    EXPECT_EQ(plugin("<response:0,6,2500:time not in sync>"), SERVICE_CLOCK_SET);
    int valid = 0;
    EXPECT_LE(wex::getDovAbsTimeWithOffset(0, &valid), 2 + 5);
    EXPECT_EQ(valid, 1);
    EXPECT_EQ(plugin("<response:0,6,1700000000999:time not in sync>"), SERVICE_FAILED);
    const std::int64_t now = wex::getDovAbsTimeWithOffset(0, &valid);
    EXPECT_GE(now, 1700000000);
    EXPECT_LE(now, 1700000000 + 5);
}

// A Download File answer stored whole is kept only when the server's
// verdict lets the caller use it.
TEST_F(CommServerTest, DownloadRefusedByTheServerLeavesNoFile) {
    const agenttest::fs::path dir = root_ / "scanner";
    agenttest::fs::create_directories(dir);
    const std::string stored = (dir / "wex_hw_config_3.1.xml").string();
    struct Case {
        std::string status;
        int result;
        bool kept;
    };
    const Case cases[] = {
        {"<response:0,0,0:ok>", SERVICE_OK, true},
        {"<response:0,-802,0:unknown file>", SERVICE_UNKNOWN_FILE, false},
        {"<response:1,0,0:remote error>", SERVICE_FAILED, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        PropList* download = nullptr;
        for (const auto& [key, value] :
             {std::pair{"FileVersion", "3.0"}, {"FileHash", "77"},
              {"fileDestinationPath", dir.c_str()}, {"fileType", "0"}})
            ASSERT_EQ(addPropToList(&download, key, value), 0);
        server_.addReply(Reply::make("HTTP/1.0 200 OK", {{"FileVersion", "3.1"}, {"FileHash", "99"}},
                                     "<config/>\r\n" + c.status + "\r\n"));
        PropList* answer = nullptr;
        EXPECT_EQ(ctrlCommService(nullptr, SERVICE_DOWNLOAD_FILE, download, &answer, 20), c.result);
        EXPECT_EQ(agenttest::fs::exists(stored), c.kept);
        const char* path = getPropValueNoTrace(answer, "fileDestinationPath");
        EXPECT_EQ(path != nullptr, c.kept);
        if (c.kept) {
            EXPECT_EQ(agenttest::readFile(stored), "<config/>\n");
            agenttest::fs::remove(stored);
        }
        deletePropList(answer);
        deletePropList(download);
    }
}

TEST_F(CommServerTest, TransportFailuresAreConnectionFailures) {
    // A connection closed before any answer is a connection failure, which
    // the scheduler backs off from; an answer cut short of its length and an
    // HTTP error status are failures.
    Reply cut = Reply::make("HTTP/1.0 200 OK", {{"Content-Length", "100"}}, "<resp");
    server_.addReply(cut);
    EXPECT_EQ(ctrlCommService(nullptr, SERVICE_PLUGIN, request_, nullptr, 20),
              SERVICE_FAILED);
    server_.addReply(Reply::make("HTTP/1.0 404 Not Found", {}, ""));
    EXPECT_EQ(ctrlCommService(nullptr, SERVICE_PLUGIN, request_, nullptr, 20), SERVICE_FAILED);
    Reply closed;
    closed.closeAfter = 0;
    server_.addReply(closed);
    EXPECT_EQ(ctrlCommService(nullptr, SERVICE_PLUGIN, request_, nullptr, 20),
              SERVICE_CONNECTION_FAILED);
}

}  // namespace
