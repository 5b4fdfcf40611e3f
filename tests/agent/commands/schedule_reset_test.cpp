// The scheduling functions, the cache resets and the run-state masks, on the
// started queue and the scripted clock.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "agent/commands/cmdfuncs.h"
#include "agent/commands/command_functions.h"
#include "agent/schedule/schedule_cmds.h"
#include "agent/state/prop_cmds.h"
#include "command_body_support.h"
#include "common/child_process.h"
#include "eventually.h"

namespace {

using namespace wex::agent;
namespace fs = std::filesystem;

class ScheduleTest : public agenttest::StartedQueueTest {};

TEST_F(ScheduleTest, EachFunctionPushesItsCommand) {
    struct Case {
        const char* what;
        void (*schedule)(int);
        int id;
        std::int32_t end;  // relative to now, or 0 for none
        std::int32_t period;
    };
    const Case cases[] = {
        {"plug-in", [](int d) { (void)schedulePlugin(d); }, CMD_PLUG_IN, 5, 180},
        // The upload period stored in cmds.properties, not the table's.
        {"upload", scheduleDataUpload, CMD_UPLOAD_DATA, 0, 7777},
        {"inventory", scheduleInventoryScan, CMD_INVENTORY_SCAN, 0, 5},
        {"reset", scheduleResetCache, CMD_RESET_CACHE, 0, 600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CommandFunction f = defCommands[static_cast<std::size_t>(c.id)].execute;
        (void)dequeueCommand(f, nullptr);
        // After the dequeue, which stores the queue.
        ASSERT_EQ(setCmdsCacheCommandIntValue(kCmdsFirstCommand + CMD_UPLOAD_DATA,
                                              CMDS_PARAM_PERIOD, 7777),
                  0);
        fakes::Clock::advance(1);
        const std::int64_t now = fakes::Clock::now();
        c.schedule(5);
        ASSERT_EQ(slot(c.id).Active, 1);
        EXPECT_EQ(slot(c.id).Start, now + 5);
        EXPECT_EQ(slot(c.id).End, c.end == 0 ? 0 : now + c.end);
        EXPECT_EQ(slot(c.id).Period, c.period);
        EXPECT_EQ(slot(c.id).LastExec, 0);
    }
}

TEST_F(ScheduleTest, ResetCacheAlreadyQueuedPushesNothing) {
    scheduleResetCache(5);
    const std::int32_t start = slot(CMD_RESET_CACHE).Start;
    fakes::Clock::advance(100);
    scheduleResetCache(5);
    EXPECT_EQ(slot(CMD_RESET_CACHE).Start, start);
    // The invalid-catalogue path sees it queued as well and leaves the state.
    setAgentValue(AGENT_STATE, 1);
    executeInvalidCatalogProcessing(20);
    EXPECT_EQ(slot(CMD_RESET_CACHE).Start, start);
    EXPECT_EQ(agentValue(AGENT_STATE), 1);
}

TEST_F(ScheduleTest, UploadNotScheduledWithoutAStoredPeriod) {
    (void)dequeueCommand(dovAgentUploadDataCommand, nullptr);
    ASSERT_EQ(closeCmdsCache(), 0);  // the cache cannot answer
    scheduleDataUpload(5);
    EXPECT_EQ(slot(CMD_UPLOAD_DATA).Active, 0);
}

TEST_F(ScheduleTest, StatusMaskChangesTheRowsOfAFunction) {
    const std::int32_t saved = defCommands[CMD_SELF_UPDATE].runStateMask;
    EXPECT_EQ(setCmdStatusMask(dovAgentCheckForNewAgentCommand, 0x6), kCommandCount);
    EXPECT_EQ(defCommands[CMD_SELF_UPDATE].runStateMask, 0x6);
    EXPECT_EQ(setCmdStatusMask(dovAgentCheckForNewAgentCommand, saved), kCommandCount);
}

TEST_F(ScheduleTest, ResetCmdsRebuildsOnlyAnExistingFile) {
    fs::remove(cmdsFile());
    EXPECT_EQ(executeResetCmdsCommand(), 1);
    EXPECT_FALSE(fs::exists(cmdsFile()));  // nothing to reset, nothing changed
    ASSERT_EQ(dumpToCmdsCache(), 0);
    ASSERT_TRUE(fs::exists(cmdsFile()));
    push(dovAgentResetCacheCommand, agenttest::kT0 + 50, 600);
    EXPECT_EQ(executeResetCmdsCommand(), 1);
    // A fresh queue: the pushed Reset Cache is gone, the file written anew.
    EXPECT_EQ(slot(CMD_RESET_CACHE).Active, 0);
    EXPECT_TRUE(fs::exists(cmdsFile()));
}

TEST_F(ScheduleTest, PidTextIsTheProcessId) {
    char buffer[16] = "xxxxxxxxxxxxxxx";
    EXPECT_EQ(getAgentPid(buffer), buffer);
    EXPECT_EQ(std::string(buffer), std::to_string(::getpid()));
}

// Reset Cache starts the agent program with -resetcache, its path one word
// even with blanks in the base directory, and leaves the queue either way.
class ResetCacheTest : public agenttest::CacheDirTest {
 protected:
    void SetUp() override {
        CacheDirTest::SetUp();
        ASSERT_EQ(dov_system_init(), 0);
        base_.set((root_ / "base dir").string());
        fs::create_directories(root_ / "base dir");
    }
    cmdtest::SavedDir base_{baseDir};
};

TEST_F(ResetCacheTest, StartsTheProgramAsOneWord) {
    const fs::path marker = root_ / "started";
    const fs::path program = root_ / "base dir" / "wexagent";
    cmdtest::writeFile(program, "#!/bin/sh\necho \"$0|$1|$#\" > '" + marker.string() + "'\n");
    fs::permissions(program, fs::perms::owner_all);
    EXPECT_EQ(dovAgentResetCacheCommand(nullptr, nullptr), CMD_DONE_DEQUEUE);
    wextest::eventually([&] { return !cmdtest::readFile(marker).empty(); }, std::chrono::seconds(5),
                        std::chrono::milliseconds(10));
    EXPECT_EQ(cmdtest::readFile(marker), program.string() + "|-resetcache|1\n");
}

TEST_F(ResetCacheTest, ProgramMissingStillLeavesTheQueue) {
    agenttest::LogCapture log(logDir());
    EXPECT_EQ(dovAgentResetCacheCommand(nullptr, nullptr), CMD_DONE_DEQUEUE);
    const std::string text = log.text();
    EXPECT_NE(text.find("cache needs to be reset -- invoking command '\"" +
                        (root_ / "base dir").string() + "/wexagent\" -resetcache'"),
              std::string::npos)
        << text;
}

}  // namespace
