// The plug-in command against the loopback test server: what the request
// carries, each server verdict's command result and what it leaves in the
// agent state and the queue, and the unknown-agent re-plug cycle.
#include <string>

#include "agent/commands/cmdfuncs.h"
#include "agent/state/platform_identity.h"
#include "agent/commands/command_functions.h"
#include "agent/commands/plugin.h"
#include "agent/state/prop_agent.h"
#include "agent/state/prop_cmds.h"
#include "command_body_support.h"

namespace {

using namespace wex::agent;
using cmdtest::answer;

class PluginTest : public cmdtest::CommandBodyTest {
 protected:
    int plugIn(const wex_test::Reply& reply) {
        server_.addReply(reply);
        return dovAgentGetNodeCommand(nullptr, nullptr);
    }
    std::string lastRequest() {
        EXPECT_TRUE(server_.waitForDone(++requests_));
        return server_.request(requests_ - 1);
    }
    std::size_t requests_ = 0;
};

TEST_F(PluginTest, RequestCarriesTheAgentsIdentityInOrder) {
    setAgentValue(kLocalCatalogMajorId, 3);
    setAgentValue(kLocalCatalogMinorId, 14);
    setAgentValue(kLocalCatalogHashId, 987654321);
    struct Case {
        std::int64_t state;
        const char* force;
    };
    for (const Case c : {Case{1, "true"}, Case{0, "false"}, Case{2, "false"}}) {
        setAgentValue(AGENT_STATE, c.state);
        EXPECT_EQ(plugIn(answer("<response:0,-2,0:division>")), CMD_FAILED);
        const std::string request = lastRequest();
        const std::string expected =
            "agentVersion=7.5.0.119\r\nosName=Linux_x86_64\r\nsecurityLevel=0\r\n"
            "scanGroupName=Group A\r\ncatalogMajorVersion=3\r\ncatalogMinorVersion=14\r\n"
            "catalogHash=987654321\r\nforceDeniedPlugin=" +
            std::string(c.force) +
            "\r\nuserdata1=first\r\nuserdata3=third\r\ndsdEnabled=y\r\n"
            "hostname=";
        EXPECT_NE(request.find(expected), std::string::npos) << request;
        // The empty userdata2 is left out.
        EXPECT_EQ(request.find("userdata2"), std::string::npos);
        EXPECT_NE(request.find("\r\nService: 2\r\n"), std::string::npos);
    }
}

TEST_F(PluginTest, ServerVerdictsGiveCommandResultsAndState) {
    struct Case {
        const char* what;
        wex_test::Reply reply;
        int result;
        std::int64_t state;  // agentState afterwards
        bool resetQueued;
        bool uploadQueued;
    };
    wex_test::Reply closed;
    closed.closeAfter = 0;
    const Case cases[] = {
        {"plugged in", answer("<response:0,0,0:ok>"), CMD_DONE_DEQUEUE, 1, false, true},
        {"first plug-in", answer("<response:0,1,0:plug in>"), CMD_DONE_DEQUEUE, 1, false, true},
        {"no server", closed, CMD_NO_CONNECTION, 5, true, false},
        {"unknown division", answer("<response:0,-2,0:division>"), CMD_FAILED, 5, true, false},
        {"unknown node", answer("<response:0,-3,0:node>"), CMD_FAILED, 0, true, false},
        {"invalid catalogue", answer("<response:0,-9,0:catalog>"), 6, 5, true, false},
        {"invalid catalogue time", answer("<response:0,-10,0:ts>"), 6, 5, true, false},
        {"denied", answer("<response:0,-11,0:denied>"), 12, 5, true, false},
        {"server failure", answer("<response:0,-499,0:busy>"), CMD_FAILED, 5, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A pending Reset Cache, which only a plug-in that succeeded drops.
        push(dovAgentResetCacheCommand, agenttest::kT0 + 100, 600);
        deschedule(dovAgentUploadDataCommand);
        setAgentValue(AGENT_STATE, 5);
        EXPECT_EQ(plugIn(c.reply), c.result);
        EXPECT_EQ(agentValue(AGENT_STATE), c.state);
        EXPECT_EQ(scheduled(CMD_RESET_CACHE), c.resetQueued);
        EXPECT_EQ(scheduled(CMD_UPLOAD_DATA), c.uploadQueued);
        if (c.uploadQueued) {
            EXPECT_EQ(slot(CMD_UPLOAD_DATA).Start, agenttest::kT0 + 5);
            EXPECT_EQ(slot(CMD_UPLOAD_DATA).End, 0);
        }
        // A changed agent state reached agent.properties.
        if (c.state != 5) {
            const std::string written = cmdtest::readFile(agentFile());
            EXPECT_NE(written.find("agentState=" + std::to_string(c.state)), std::string::npos);
        }
    }
}

TEST_F(PluginTest, InvalidCatalogueQueuesResetCacheOnce) {
    deschedule(dovAgentResetCacheCommand);
    setAgentValue(AGENT_STATE, 1);
    EXPECT_EQ(plugIn(answer("<response:0,-9,0:catalog>")), 6);
    ASSERT_TRUE(scheduled(CMD_RESET_CACHE));
    EXPECT_EQ(slot(CMD_RESET_CACHE).Start, agenttest::kT0 + 5);
    EXPECT_EQ(slot(CMD_RESET_CACHE).End, 0);
    EXPECT_EQ(slot(CMD_RESET_CACHE).Period, 600);
    EXPECT_EQ(agentValue(AGENT_STATE), 0);
    // The second answer finds it queued: nothing new, still 6.
    fakes::Clock::advance(60);
    setAgentValue(AGENT_STATE, 1);
    EXPECT_EQ(plugIn(answer("<response:0,-10,0:ts>")), 6);
    EXPECT_EQ(slot(CMD_RESET_CACHE).Start, agenttest::kT0 + 5);
    EXPECT_EQ(agentValue(AGENT_STATE), 1);
}

TEST_F(PluginTest, UnknownAgentPushesOnePlugInPerCycle) {
    deschedule(dovAgentGetNodeCommand);
    setAgentValue(AGENT_STATE, 1);
    pluginUnknownAgent();
    ASSERT_TRUE(scheduled(CMD_PLUG_IN));
    EXPECT_EQ(slot(CMD_PLUG_IN).Start, agenttest::kT0 + 3);
    EXPECT_EQ(slot(CMD_PLUG_IN).End, agenttest::kT0 + 3);
    EXPECT_EQ(slot(CMD_PLUG_IN).Period, 180);
    EXPECT_EQ(agentValue(AGENT_STATE), 0);
    // A second unknown-agent answer changes nothing.
    deschedule(dovAgentGetNodeCommand);
    pluginUnknownAgent();
    EXPECT_FALSE(scheduled(CMD_PLUG_IN));
    // Plugged in again: the next unknown-agent answer starts a new cycle.
    EXPECT_EQ(plugIn(answer("<response:0,0,0:ok>")), CMD_DONE_DEQUEUE);
    EXPECT_EQ(agentValue(AGENT_STATE), 1);
    fakes::Clock::advance(10);
    pluginUnknownAgent();
    ASSERT_TRUE(scheduled(CMD_PLUG_IN));
    EXPECT_EQ(slot(CMD_PLUG_IN).Start, agenttest::kT0 + 13);
    // The queue's start resets the cycle too.
    deschedule(dovAgentGetNodeCommand);
    EXPECT_EQ(dovAgentInitPolling(), 1);
    pluginUnknownAgent();
    EXPECT_TRUE(scheduled(CMD_PLUG_IN));
}

// An unknown-agent answer from the server to the plug-in itself goes through
// the communication layer into the re-plug cycle.
TEST_F(PluginTest, UnknownAgentAnswerSchedulesTheReplug) {
    deschedule(dovAgentGetNodeCommand);
    EXPECT_EQ(plugIn(answer("<response:0,-1,0:who are you>")), CMD_DONE_DEQUEUE);
    EXPECT_TRUE(scheduled(CMD_PLUG_IN));
    // The plug-in itself then succeeded (17): plugged in, upload due.
    EXPECT_EQ(agentValue(AGENT_STATE), 1);
    EXPECT_TRUE(scheduled(CMD_UPLOAD_DATA));
}

}  // namespace
