// The agent status mask: its texts, and the copy kept as agent value 140.
#include <gtest/gtest.h>

#include <string>

#include "agent/state/prop_agent.h"
#include "agent/state/status.h"
#include "agent_test_support.h"

namespace {

using namespace wex::agent;
using agenttest::LogCapture;

// The string is built before the local buffer goes out of scope, so the result stays valid for the
// caller.
std::string textOf(std::uint32_t mask) {
    char buffer[kAgentStatusTextSize];
    return getAgentStatusAsText(mask, buffer);
}

TEST(AgentStatusText, NamesInDisplayOrder) {
    struct Case {
        std::uint32_t mask;
        const char* text;
    };
    // An empty text does not mean a clear mask: 0 reads "ERR_OK", while a mask with just unnamed
    // bits gives "". Next to a named bit, an unnamed one adds nothing, so 0x0003 reads as 0x0001
    // would.
    const Case cases[] = {
        {0, "ERR_OK"},
        {0x8008, "ERR_LOCAL_SW_SCAN_CONF_FILE_CORRUPTED, ERR_SCHEDULER_ERROR"},
        {0x0002, ""},  // the bit without a name
        {0x0003, "ERR_OTHER"},
        {0x0030, "ERR_FULL_HW_SCAN_CONF_FILE_CORRUPTED, ERR_FULL_HW_SCAN_FAILED"},
        {0x10000, ""},  // above the 16 bits
    };
    for (const Case& c : cases) EXPECT_EQ(textOf(c.mask), c.text) << std::hex << c.mask;
    const std::string all = textOf(0xFFFF);
    // The full length is pinned so that a lost name or a text cut short shows.
    EXPECT_EQ(all.size(), 395u);
    EXPECT_TRUE(all.starts_with("ERR_LOCAL_SW_SCAN_CONF_FILE_CORRUPTED, ERR_CATALOG_CORRUPTED, "));
    EXPECT_TRUE(all.ends_with("ERR_SCHEDULER_ERROR, ERR_SELF_UPDATE_FAILED, ERR_OTHER"));
}

class AgentStatusTest : public agenttest::CacheDirTest {
 protected:
    void SetUp() override {
        // The base fixture goes first, as the agent cache is started on the directory it prepares.
        agenttest::CacheDirTest::SetUp();
        ASSERT_EQ(initAgentCache(), 0);
    }
    // The mask from a stored value, as at a start.
    static void startWith(std::int64_t stored) {
        // Goes through the cache because initAgentStatus takes the mask from value 140.
        ASSERT_EQ(setAgentCacheIntValue(AGENT_STATUS, stored), 0);
        EXPECT_EQ(initAgentStatus(), static_cast<std::uint32_t>(stored));
    }
    // Reads the cached copy, not the mask, so a test can check that both changed.
    static std::int64_t stored() {
        std::int64_t value = -1;
        EXPECT_EQ(getAgentCacheIntValue(AGENT_STATUS, &value), 0);
        return value;
    }
};

TEST_F(AgentStatusTest, SetLogsAndStores) {
    startWith(0x40);
    LogCapture log(logDir());
    // 0x40 | 0x08 = 0x48, which is 72 in the cache. The log names the whole mask first, then the
    // bits just passed.
    EXPECT_EQ(setAgentErrors(ERR_SCHEDULER_ERROR), 0x48u);
    EXPECT_EQ(getAgentStatus(), 0x48u);
    EXPECT_EQ(stored(), 72);
    EXPECT_EQ(setAgentErrors(ERR_SCHEDULER_ERROR), 0x48u) << "already set: logged again";
    const std::string logged = log.text();
    EXPECT_EQ(agenttest::countOf(logged,
                                 "Agent status: ERR_HW_SCAN_FAILED, ERR_SCHEDULER_ERROR, "
                                 "Last error: ERR_SCHEDULER_ERROR"),
              2u)
        << logged;
}

TEST_F(AgentStatusTest, UnsetClearsOnlyItsBits) {
    startWith(0x8070);
    LogCapture log(logDir());
    // 0x8070 without 0x30 leaves 0x8040.
    EXPECT_EQ(unsetAgentErrors(0x30), 0x8040u);
    EXPECT_EQ(stored(), 0x8040);
    EXPECT_EQ(unsetAgentErrors(0xFFFF), 0u);
    EXPECT_EQ(stored(), 0);
    EXPECT_EQ(log.text().find("Agent status"), std::string::npos) << "clearing logs nothing";
}

TEST_F(AgentStatusTest, StoredMaskSurvivesARestart) {
    startWith(4);
    EXPECT_EQ(getAgentStatus(), 4u);
    // Writes the mask to disk, so the start below can load it from there.
    ASSERT_EQ(writeAllToAgentCache(), 0);
    (void)closeAgentCache();
    ASSERT_EQ(initAgentCache(), 0);
    EXPECT_EQ(initAgentStatus(), 4u);
    EXPECT_EQ(textOf(getAgentStatus()), "ERR_SELF_UPDATE_FAILED");
}

}  // namespace
