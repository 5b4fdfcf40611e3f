// The agent core across threads: timed task-permission waits and their
// wake-ups, the clock read while two writers set it, a cache started again
// while other threads use it, and the status mask changed from several threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "abs_time_internal.h"
#include "agent/state/prop_agent.h"
#include "agent/state/prop_cmds.h"
#include "agent/state/status.h"
#include "agent/state/taskmgr.h"
#include "agent_test_support.h"
#include "common/abs_time.h"

namespace {

using namespace wex::agent;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class TaskWaitTest : public ::testing::Test {
 protected:
    void SetUp() override { ASSERT_EQ(init_taskmgr(), 0); }
    void TearDown() override {
        stopping_agent.store(0);
        (void)init_taskmgr();
    }
};

// A hardware scan waits for a running cache reset and starts when it ends.
TEST_F(TaskWaitTest, WaitEndsWithTheConflictingRelease) {
    ASSERT_EQ(try_acquire_task_permissions(TASK_RESET_CACHE), TASK_GRANTED);
    const auto start = Clock::now();
    auto waiter =
        std::async(std::launch::async, [] { return acquire_task_permissions(TASK_HW_SCAN, 300); });
    EXPECT_EQ(waiter.wait_for(200ms), std::future_status::timeout) << "granted while 4 runs";
    // A release of a task it does not wait for wakes it but lets it wait on.
    ASSERT_EQ(try_acquire_task_permissions(TASK_SELF_UPDATE), TASK_GRANTED);
    ASSERT_EQ(release_task_permissions(TASK_SELF_UPDATE), 0);
    EXPECT_EQ(waiter.wait_for(100ms), std::future_status::timeout);
    ASSERT_EQ(release_task_permissions(TASK_RESET_CACHE), 0);
    EXPECT_EQ(waiter.get(), TASK_GRANTED);
    EXPECT_GE(Clock::now() - start, 300ms);
    EXPECT_EQ(is_running(TASK_HW_SCAN), 1);
    ASSERT_EQ(release_task_permissions(TASK_HW_SCAN), 0);
}

TEST_F(TaskWaitTest, WaitTimesOut) {
    ASSERT_EQ(try_acquire_task_permissions(TASK_USE_REPORT), TASK_GRANTED);
    const auto start = Clock::now();
    EXPECT_EQ(acquire_task_permissions(TASK_PARAMETERS, 1), TASK_TIMED_OUT);
    EXPECT_GE(Clock::now() - start, 1s);
    EXPECT_EQ(is_running(TASK_PARAMETERS), 0);
    EXPECT_EQ(try_acquire_task_permissions(TASK_PARAMETERS), TASK_BUSY) << "2 at once";
}

// Stopping the agent lets every waiter go at once, unmarked.
TEST_F(TaskWaitTest, StopWakesEveryWaiter) {
    ASSERT_EQ(try_acquire_task_permissions(TASK_HW_SCAN), TASK_GRANTED);
    std::vector<std::future<int>> waiters;
    for (int task : {TASK_PLUGIN, TASK_FULL_HW_SCAN, TASK_PREPARE_UPLOAD, TASK_HW_SCAN})
        waiters.push_back(std::async(std::launch::async,
                                     [task] { return acquire_task_permissions(task, 3600); }));
    for (auto& w : waiters) EXPECT_EQ(w.wait_for(100ms), std::future_status::timeout);
    stopping_agent.store(1);
    ASSERT_EQ(stop_taskmgr(), 0);
    for (auto& w : waiters) {
        ASSERT_EQ(w.wait_for(30s), std::future_status::ready);
        EXPECT_EQ(w.get(), TASK_GRANTED);
    }
    for (int task : {TASK_PLUGIN, TASK_FULL_HW_SCAN, TASK_PREPARE_UPLOAD})
        EXPECT_EQ(is_running(task), 0);
}

// Two front-end uploads prepared at once hold task 7 twice: a use report
// waits until both have ended.
TEST_F(TaskWaitTest, TaskHeldTwiceKeepsConflictsWaiting) {
    ASSERT_EQ(acquire_task_permissions(TASK_PREPARE_UPLOAD, 0), TASK_GRANTED);
    auto second = std::async(std::launch::async,
                             [] { return acquire_task_permissions(TASK_PREPARE_UPLOAD, 5); });
    ASSERT_EQ(second.get(), TASK_GRANTED);
    auto report = std::async(std::launch::async,
                             [] { return acquire_task_permissions(TASK_USE_REPORT, 300); });
    ASSERT_EQ(release_task_permissions(TASK_PREPARE_UPLOAD), 0);
    EXPECT_EQ(report.wait_for(300ms), std::future_status::timeout)
        << "started beside a running task 7";
    ASSERT_EQ(release_task_permissions(TASK_PREPARE_UPLOAD), 0);
    EXPECT_EQ(report.get(), TASK_GRANTED);
    ASSERT_EQ(release_task_permissions(TASK_USE_REPORT), 0);
}

// Many requests for conflicting work: never two holders of a task that is in
// its own list.
TEST_F(TaskWaitTest, ConflictingWorkNeverOverlaps) {
    std::atomic<int> inside[kTaskCount] = {};
    std::atomic<bool> overlap{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                const int task = (t + i) % 7;  // tasks 0..6 all conflict with themselves
                ASSERT_EQ(acquire_task_permissions(task, 60), TASK_GRANTED);
                if (inside[task].fetch_add(1) != 0) overlap = true;
                if (task == TASK_HW_SCAN && inside[TASK_PLUGIN].load() != 0) overlap = true;
                std::this_thread::yield();
                inside[task].fetch_sub(1);
                ASSERT_EQ(release_task_permissions(task), 0);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_FALSE(overlap.load());
}

// ---- Clock ----------------------------------------------------------------

// Each writer thread synchronises with a counter of its own and a server
// time 5 s ahead of it; readers see the counter at 0, so every consistent
// reading is 5, and a mix of two writes is not.
thread_local std::int64_t threadCounter = 0;
std::int64_t fixedWall() {
    return 1'700'000'000;
}
int threadCounterSource(std::int64_t* seconds) {
    *seconds = threadCounter;
    return 0;
}

TEST(AbsTimeThreads, ReadersNeverSeeAMixOfTwoWrites) {
    wex::setAbsTimeSources(fixedWall, threadCounterSource);
    threadCounter = 0;
    ASSERT_EQ(wex::startDovAbsTime(5 - fixedWall()), 0);
    ASSERT_EQ(wex::getDovAbsTimeWithOffset(0, nullptr), 5);
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < 2; ++w) {
        writers.emplace_back([w] {
            for (std::int64_t i = 1; i <= 100000; ++i) {
                threadCounter = (i * 2 + w) * 1000;
                ASSERT_EQ(wex::adjustDovAbsTime(threadCounter + 5), 0);
                if (i % 64 == 0) {
                    ASSERT_EQ(wex::setValidTimeStatus(1), 0);
                }
            }
        });
    }
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            while (!done.load()) {
                int valid = -1;
                if (wex::getDovAbsTimeWithOffset(0, &valid) != 5) wrong.fetch_add(1);
                if (valid != 0 && valid != 1) wrong.fetch_add(1);
                const int flag = wex::isValidTime();
                if (flag != 0 && flag != 1) wrong.fetch_add(1);
            }
        });
    }
    for (auto& thread : writers) thread.join();
    done = true;
    for (auto& thread : readers) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(wex::getDovAbsTimeWithOffset(0, nullptr), 5) << "the last write is whole";
    EXPECT_EQ(wex::isValidTime(), 1);
    wex::setAbsTimeSources(nullptr, nullptr);
}

// ---- Caches and status ----------------------------------------------------

class CacheThreadsTest : public agenttest::CacheDirTest {};

// The reset after cmds.properties was removed waits for an entry another
// thread holds, instead of replacing the mutex under it.
TEST_F(CacheThreadsTest, ResetWaitsForAHeldEntry) {
    ASSERT_EQ(initCmdsCache(), 0);
    ASSERT_EQ(lockMutexForCmdsCommandParameter(214, CMDS_PARAM_LAST_EXEC), 0);
    agenttest::fs::remove(cmdsFile());
    auto reset = std::async(std::launch::async, [] { return initCmdsCache(); });
    EXPECT_EQ(reset.wait_for(200ms), std::future_status::timeout);
    EXPECT_EQ(unlockMutexForCmdsCommandParameter(214, CMDS_PARAM_LAST_EXEC), 0);
    EXPECT_EQ(reset.get(), 0);
    std::int64_t id = 0;
    EXPECT_EQ(getCmdsCacheCommandIntValue(214, CMDS_PARAM_ID, &id), 0);
    EXPECT_EQ(id, 214);
}

TEST_F(CacheThreadsTest, ResetWhileOtherThreadsUseTheCache) {
    ASSERT_EQ(initCmdsCache(), 0);
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    std::vector<std::thread> users;
    for (int u = 0; u < 3; ++u) {
        users.emplace_back([&, u] {
            std::int64_t value = 0;
            while (!done.load()) {
                if (setCmdsCacheCommandIntValue(207 + u, CMDS_PARAM_PERIOD, 600) != 0) ++failures;
                if (getCmdsCacheCommandIntValue(207 + u, CMDS_PARAM_ID, &value) != 0 ||
                    (value != 207 + u && value != 0))
                    ++failures;
                if (getCmdsCacheGeneralIntValue(CMDS_STAT_STATUS, &value) != 0) ++failures;
                if (u == 0 && writeAllToCmdsCache() != 0) ++failures;
            }
        });
    }
    for (int i = 0; i < 30; ++i) {
        std::error_code ignored;
        agenttest::fs::remove(cmdsFile(), ignored);
        ASSERT_EQ(initCmdsCache(), 0);
    }
    done = true;
    for (auto& thread : users) thread.join();
    EXPECT_EQ(failures.load(), 0);
    // Whatever the last writer wrote is a whole file.
    (void)closeCmdsCache();
    agenttest::LogCapture log(logDir());
    ASSERT_EQ(initCmdsCache(), 0);
    EXPECT_EQ(log.text().find("cache corrupted"), std::string::npos);
}

// Bits set and cleared from several threads: the stored copy ends as the mask.
TEST_F(CacheThreadsTest, StatusStoredMatchesTheMask) {
    ASSERT_EQ(initAgentCache(), 0);
    ASSERT_EQ(setAgentCacheIntValue(AGENT_STATUS, 0), 0);
    (void)initAgentStatus();
    std::vector<std::thread> threads;
    const std::uint32_t bits[] = {ERR_HW_SCAN_FAILED, ERR_SCHEDULER_ERROR, ERR_USE_REPORT_FAILED,
                                  ERR_CATALOG_CORRUPTED};
    for (std::uint32_t bit : bits) {
        threads.emplace_back([bit] {
            for (int i = 0; i < 500; ++i) {
                (void)setAgentErrors(bit);
                (void)unsetAgentErrors(bit);
            }
            (void)setAgentErrors(bit);
        });
    }
    std::thread reader([] {
        for (int i = 0; i < 2000; ++i) (void)getAgentStatus();
    });
    for (auto& thread : threads) thread.join();
    reader.join();
    std::int64_t stored = 0;
    ASSERT_EQ(getAgentCacheIntValue(AGENT_STATUS, &stored), 0);
    EXPECT_EQ(getAgentStatus(), 0x4048u | ERR_USE_REPORT_FAILED);
    EXPECT_EQ(stored, static_cast<std::int64_t>(getAgentStatus()));
}

// Values written while the file is rewritten: every file read back is whole.
TEST_F(CacheThreadsTest, AgentValuesWrittenWhileChanging) {
    ASSERT_EQ(initAgentCache(), 0);
    std::atomic<bool> done{false};
    std::thread changer([&] {
        for (std::int64_t i = 0; !done.load(); ++i) {
            (void)setAgentCacheIntValue(AGENT_PID, i);
            (void)setAgentCacheCharValue(AGENT_SERVER_GUID, i % 2 == 0 ? "even" : "odd");
        }
    });
    for (int i = 0; i < 50; ++i) ASSERT_EQ(writeAllToAgentCache(), 0);
    done = true;
    changer.join();
    agenttest::LogCapture log(logDir());
    ASSERT_EQ(readAllFromAgentCache(), 0);
    EXPECT_EQ(log.text().find("Error on validation check"), std::string::npos);
}

}  // namespace
