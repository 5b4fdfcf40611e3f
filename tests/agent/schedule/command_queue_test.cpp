// The command queue's state in cmds.properties: what is stored, how it loads
// back, (re)initialisation for a queue status, and a stored queue that was
// damaged or edited by hand.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "agent/state/cache.h"
#include "agent/commands/command_functions.h"
#include "agent/state/prop_cmds.h"
#include "scheduler_test_support.h"

namespace {

using namespace wex::agent;
using agenttest::kT0;
using agenttest::LogCapture;

// Fixture for tests that look at the queue both in memory and as text in the stored file, and can
// alter that file between two loads.
class QueueStateTest : public agenttest::SchedulerTest {
 protected:
    // The queue is cleaned up before the base class takes down what lies beneath it. The result is
    // ignored because some tests never initialise the queue.
    void TearDown() override {
        (void)dovAgentCleanCommands();
        SchedulerTest::TearDown();
    }
    // The stored file's values by key.
    std::map<std::string, std::string> stored() {
        std::map<std::string, std::string> values;
        std::istringstream in(agenttest::readFile(cmdsFile()));
        for (std::string line; std::getline(in, line);) {
            // Splits at the first '=', so a value may contain more of them. Lines without one,
            // such as the blank first line, are dropped.
            const auto eq = line.find('=');
            if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
        }
        return values;
    }
    // A stored queue edited by hand, then loaded by a new process.
    void storeEditAndReload(const std::map<std::string, std::string>& edits,
                            void (*prepare)(CommandQueueBlock&) = nullptr) {
        // These assertions leave only this helper on failure; the calling test carries on.
        ASSERT_EQ(dovAgentInitCommands(), 0);
        if (prepare != nullptr) prepare(queue());
        (void)dovAgentCleanCommands();
        (void)deleteCache();
        // Done before the edited file is loaded, so that the values tested come from the file and
        // not from the queue held until now.
        agenttest::forgetCommandQueue();
        std::string text = "\n";
        // Only keys already in the file are replaced: an edit with a misspelt key is silently
        // ignored. The binding is a copy, so assigning to value changes just the text being built.
        for (auto [key, value] : stored()) {
            if (const auto it = edits.find(key); it != edits.end()) value = it->second;
            text += key + "=" + value + "\n";
        }
        agenttest::writeFile(cmdsFile(), text);
        // Loads the cache only. The caller still has to fetch the queue, with updateFromCmdsCache
        // or dovAgentInitCommands.
        ASSERT_EQ(createCache(), 0);
    }
};

TEST_F(QueueStateTest, ProbabilityIsStoredInBillionths) {
    struct Case {
        long double p;
        const char* stored;
    };
    // The second row shows that the rest is cut off and not rounded: 0.1234567899 times 1000000000
    // is 123456789.9, stored as 123456789.
    const Case cases[] = {{0.75L, "750000000"}, {0.1234567899L, "123456789"}, {1.0L, "1000000000"}};
    for (const Case& c : cases) {
        CommandQueueBlock block{};
        block.Status = QUEUE_PLUGIN;
        block.ConnP = c.p;
        EXPECT_EQ(updateToCmdsCache(block), 0);
        // The file is read right after the update, with no closing of the cache between, so the
        // update itself must write it.
        EXPECT_EQ(stored()["commandQueueCacheStatConnP"], c.stored);
    }
    // The last row is what remains stored: 1000000000 must load as exactly 1.
    CommandQueueBlock loaded{};
    EXPECT_EQ(updateFromCmdsCache(&loaded), 0);
    EXPECT_EQ(loaded.ConnP, 1.0L);
}

TEST_F(QueueStateTest, StoreAndLoadKeepEveryField) {
    CommandQueueBlock block{};
    block.Status = QUEUE_NORMAL;
    block.On = 1;
    block.Conn = 0;
    block.ConnP = 0.75L;
    block.Update = 1700000123;
    block.LastUpdate = 1700000100;
    // Each field gets its own base plus the command's ID, so a value that lands in the wrong field
    // or slot is noticed. LastExec starts at 4000, which makes it 4007 for command 7.
    for (int id = 0; id < kCommandCount; ++id) {
        CommandSlot& s = block.slots[static_cast<std::size_t>(id)];
        s = {id,        1,        1000 + id, 2000 + id, 300 + id, 3000 + id,
             4000 + id, 360 + id, 5000 + id, 6000 + id, {}};
    }
    EXPECT_EQ(updateToCmdsCache(block), 0);
    const auto values = stored();
    EXPECT_EQ(values.at("UploadData.LastExec"), "4007");
    EXPECT_EQ(values.at("UploadData.ID"), "214") << "the ID is the cache's own";
    EXPECT_EQ(values.at("DeleteData.Active"), "0") << "Reset Cache is not stored";

    CommandQueueBlock loaded{};
    // The load must leave this value alone, since the file has nothing to replace it with.
    loaded.slots[CMD_RESET_CACHE].Period = 42;  // what this process held
    EXPECT_EQ(updateFromCmdsCache(&loaded), 0);
    EXPECT_EQ(loaded.Status, QUEUE_NORMAL);
    EXPECT_EQ(loaded.Conn, 0);
    EXPECT_EQ(loaded.ConnP, 0.75L);
    EXPECT_EQ(loaded.Update, 1700000123);
    EXPECT_EQ(loaded.LastUpdate, 1700000100);
    for (int id = 0; id < kCommandCount; ++id) {
        SCOPED_TRACE(id);
        const CommandSlot& s = loaded.slots[static_cast<std::size_t>(id)];
        // Checked before Reset Cache is skipped, so that slot needs its ID too. It is the
        // command's number, not the cache's: 7 and not 214.
        EXPECT_EQ(s.ID, id);
        if (id == CMD_RESET_CACHE) {
            EXPECT_EQ(s.Period, 42);
            continue;
        }
        EXPECT_EQ(s.Start, 1000 + id);
        EXPECT_EQ(s.HistLastExec, 6000 + id);
        EXPECT_EQ(s.CurrentPeriod, 360 + id);
    }
}

TEST_F(QueueStateTest, StatusDecidesWhetherAQueueWasStored) {
    struct Case {
        const char* value;
        int result;
        std::int32_t status;
    };
    // A stored -1 means no queue was saved: the load answers 6 and reports QUEUE_NEW. Statuses 1
    // and 2 load with result 0.
    const Case cases[] = {{"-1", 6, QUEUE_NEW}, {"1", 0, QUEUE_PLUGIN}, {"2", 0, QUEUE_NORMAL}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        storeEditAndReload({{"commandQueueCacheStatStatus", c.value}});
        CommandQueueBlock block{};
        EXPECT_EQ(updateFromCmdsCache(&block), c.result);
        EXPECT_EQ(block.Status, c.status);
    }
}

TEST_F(QueueStateTest, StoredTimesLoadAsTheirLow32Bits) {
    // 4294967301 is 2^32 + 5, so 5 remains; 2147483648 is 2^31, which as a signed 32-bit number is
    // the smallest one.
    storeEditAndReload({{"PlugIn.Start", "4294967301"}, {"PlugIn.End", "2147483648"}});
    CommandQueueBlock block{};
    EXPECT_EQ(updateFromCmdsCache(&block), 0);
    EXPECT_EQ(block.slots[CMD_PLUG_IN].Start, 5);
    EXPECT_EQ(block.slots[CMD_PLUG_IN].End, INT32_MIN);
}

// The first initialisation fills the whole queue. One plug-in slot and one other are then altered,
// and the second, for QUEUE_NORMAL, must reset the other and keep the plug-in's.
TEST_F(QueueStateTest, NormalInitialisationKeepsThePlugInCommands) {
    CommandQueueBlock block{};
    block.Status = QUEUE_NEW;
    initCmdCache(&block);
    block.slots[CMD_UPLOAD_DATA].LastExec = 77;
    // Every value here differs from what initialisation should set, so a field it misses is
    // noticed.
    block.slots[CMD_DOWNLOAD_PARAMETERS] = {3, 0, 1, 2, 3, 4, 5, 6, 7, 8, {'x'}};
    block.Status = QUEUE_NORMAL;
    block.LastUpdate = 1000;
    initCmdCache(&block);
    const CommandSlot& download = block.slots[CMD_DOWNLOAD_PARAMETERS];
    EXPECT_EQ(download.Active, 1);
    // Counted from LastUpdate, not from the clock: 1000 + 60. The system configuration update
    // below starts at 1000 + 1800 = 2800.
    EXPECT_EQ(download.Start, 1060);
    EXPECT_EQ(download.Period, 600);
    // One sum is enough, because the values put in before were all positive and could not cancel
    // out.
    EXPECT_EQ(download.LastTry + download.LastExec + download.CurrentPeriod + download.HistLastTry +
                  download.HistLastExec + download.End,
              0);
    EXPECT_EQ(download.parameters[0], '\0');
    EXPECT_EQ(block.slots[CMD_SYSTEM_CONFIGURATION_UPDATE].Start, 2800);
    EXPECT_EQ(block.slots[CMD_UPLOAD_DATA].LastExec, 77);
    // Still the start time from the first initialisation, untouched by LastUpdate.
    EXPECT_EQ(block.slots[CMD_UPLOAD_DATA].Start, kT0 - 1);
}

TEST_F(QueueStateTest, CacheIdsOfCommands) {
    struct Case {
        int command;
        int result;
        int cacheId;
    };
    // A cache ID is 207 plus the command: 7 gives 214. Command 8 has none and answers 4; numbers
    // out of range answer 0.
    const Case cases[] = {{0, 1, 207}, {7, 1, 214}, {13, 1, 220},
                          {8, 4, -5},  {14, 0, -5}, {-1, 0, -5}};
    for (const Case& c : cases) {
        // A value no command has, to show that the output is left unwritten when there is no ID.
        int cacheId = -5;
        EXPECT_EQ(getCmdsCacheIdForCommand(c.command, &cacheId), c.result) << c.command;
        EXPECT_EQ(cacheId, c.cacheId) << c.command;
    }
    EXPECT_EQ(getCommandID(dovAgentUploadDataCommand), 7);
    EXPECT_EQ(getCommandID(nullptr), -1);
}

// Whatever a damaged or hand-edited file holds is logged; the init hook
// refuses a status it cannot work with, and anything else is planned with:
// the passes go on, never faster than every 2 seconds.
struct DamageCase {
    // Replacement values by their key in the stored file; the key must exist there to take effect.
    std::map<std::string, std::string> edits;
    int initResult;
    const char* logged;
    int snapshotResult = 1;  // what Use Snapshot answers
};

class DamagedQueueTest : public QueueStateTest, public ::testing::WithParamInterface<DamageCase> {};

// Loads the damaged queue, checks the message and the repaired values after one pass, then runs an
// hour on the fake clock to see that passes stay spaced out.
TEST_P(DamagedQueueTest, IsLoggedAndNeverStopsOrSpinsTheThread) {
    const DamageCase& c = GetParam();
    // A stored queue with Use Snapshot scheduled every 300 s.
    storeEditAndReload(c.edits, [](CommandQueueBlock& q) {
        // The lambda captures nothing, as it must to convert to the plain function pointer that
        // prepare is.
        CommandSlot& snapshot = q.slots[CMD_USE_SNAPSHOT];
        snapshot.Active = 1;
        snapshot.Start = static_cast<std::int32_t>(kT0);
        snapshot.Period = 300;
    });
    // Set before the first pass, which may already run the command.
    fakes::script(CMD_USE_SNAPSHOT, {c.snapshotResult});
    {
        // What the load and the first pass log.
        LogCapture log(logDir());
        // Some damage is reported by the load and some by the first pass, so one capture spans
        // both.
        ASSERT_EQ(dovAgentInitCommands(), c.initResult);
        if (c.initResult == 0) {
            EXPECT_EQ(pass(), 0);
        }
        EXPECT_NE(log.text().find(c.logged), std::string::npos) << c.logged;
    }
    // A refused status leaves no queue to plan with, so the rest applies only to accepted ones.
    if (c.initResult != 0) return;
    // Whatever was stored, the first pass must leave values in range: a probability from 0 to 1, a
    // Conn of 0 or 1, no negative retry period.
    EXPECT_GE(queue().ConnP, 0.0L);
    EXPECT_LE(queue().ConnP, 1.0L);
    EXPECT_TRUE(queue().Conn == 0 || queue().Conn == 1);
    EXPECT_GE(queue().slots[CMD_USE_SNAPSHOT].CurrentPeriod, 0);
    // Time moves only by the wait each pass asks for. The count starts at 1 for the pass above,
    // and the limit of 200 ends the loop if waits stay tiny: at 2 seconds each they cover only
    // about 400 of the 3600.
    const std::int64_t start = fakes::Clock::now();
    int passes = 1;
    for (; passes < 200 && fakes::Clock::now() < start + 3600; ++passes) {
        ASSERT_GE(wait_, 2);
        fakes::Clock::advance(wait_);
        EXPECT_EQ(pass(), 0);
    }
    // Every 300 s at most in an hour, and no pass after pass with nothing to do.
    EXPECT_LE(fakes::calls(CMD_USE_SNAPSHOT), 14);
    // Fewer than 100 passes in 3600 seconds means an average wait of more than 36 seconds.
    EXPECT_LT(passes, 100);
}

// Probabilities are in billionths, so 2000000000 is 2.0, while -5 is too small to show in six
// decimals and its row expects no number. The negative period is tried with both answers of Use
// Snapshot. Values near the 32-bit limits test sums: in the last row Start plus Period no longer
// fits in 32 bits.
const DamageCase kDamage[] = {
    {{{"commandQueueCacheStatStatus", "7"}}, -1, "Invalid Commands Status"},
    {{{"commandQueueCacheStatStatus", "0"}}, -1, "Invalid Commands Status"},
    {{{"commandQueueCacheStatConnP", "2000000000"}}, 0, "connection probability 2.000000"},
    {{{"commandQueueCacheStatConnP", "-5"}}, 0, "connection probability"},
    {{{"commandQueueCacheStatConn", "5"}}, 0, "Conn is 5, taken as 1"},
    {{{"UseSnapshot.Active", "9"}}, 0, "Active is 9, taken as 1"},
    {{{"UseSnapshot.Period", "-300"}}, 0, "negative period -300"},
    {{{"UseSnapshot.Period", "-300"}}, 0, "negative period -300", 0},
    {{{"UseSnapshot.CurrentPeriod", "-50"}}, 0, "negative retry period -50"},
    {{{"UseSnapshot.LastExec", "-20"}, {"UseSnapshot.Start", "-2147483648"}}, 0, "negative time"},
    {{{"commandQueueCacheStatLastUpdate", "-2147483648"}}, 0, "negative pass time"},
    {{{"commandQueueCacheStatLastUpdate", "2147483647"}, {"UseSnapshot.LastTry", "2147483647"}},
     0,
     "Clock has been turned back"},
    {{{"UseSnapshot.Start", "2147483647"},
      {"UseSnapshot.Period", "2147483647"},
      {"UseSnapshot.LastExec", "2147483000"}},
     0,
     "UseSnapshot" /* the cache's own trace of the load */},
};
INSTANTIATE_TEST_SUITE_P(StoredQueue, DamagedQueueTest, ::testing::ValuesIn(kDamage));

}  // namespace
