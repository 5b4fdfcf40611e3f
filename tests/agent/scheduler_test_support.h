// The scheduler tests' set-up: both caches in a scratch directory, a fresh
// command queue, the scripted clock and command functions.
#pragma once

#include <gtest/gtest.h>

#include "agent/state/cache.h"
#include "agent/schedule/command_queue.h"
#include "agent/state/prop_agent.h"
#include "agent/schedule/queue_ops.h"
#include "agent/schedule/scheduler.h"
#include "agent/state/taskmgr.h"
#include "agent_test_support.h"
#include "command_queue_internal.h"
#include "fake_commands.h"

namespace agenttest {

// A Monday noon in 2023, far from any 32-bit limit.
inline constexpr std::int64_t kT0 = 1700000000;

// The queue state of a process that has not started its commands thread.
inline void forgetCommandQueue() {
    auto& q = wex::agent::detail::commandQueue;
    q.created.store(false);
    q.block = wex::agent::CommandQueueBlock{};
    q.backups.reset();
    q.startup = 0;
}

class SchedulerTest : public CacheDirTest {
 protected:
    void SetUp() override {
        CacheDirTest::SetUp();
        fakes::reset();
        fakes::Clock::install(kT0);
        forgetCommandQueue();
        ASSERT_EQ(wex::agent::init_taskmgr(), 0);
        ASSERT_EQ(wex::agent::createCache(), 0);
    }
    void TearDown() override {
        forgetCommandQueue();
        fakes::Clock::uninstall();
        CacheDirTest::TearDown();
    }

    static wex::agent::CommandQueueBlock& queue() { return wex::agent::detail::commandQueue.block; }
    static wex::agent::CommandSlot& slot(int id) {
        return queue().slots[static_cast<std::size_t>(id)];
    }
    // One scheduling pass; wait_ receives its wait.
    int pass() { return wex::agent::detail::scheduleCommands(&wait_); }
    static std::int64_t agentValue(int id) {
        std::int64_t value = 0;
        EXPECT_EQ(wex::agent::getAgentCacheIntValue(id, &value), 0);
        return value;
    }
    static void setAgentValue(int id, std::int64_t value) {
        ASSERT_EQ(wex::agent::setAgentCacheIntValue(id, value), 0);
    }

    int wait_ = -100;
};

// A queue started by the commands thread's init hook (and stored at the end).
class StartedQueueTest : public SchedulerTest {
 protected:
    void SetUp() override {
        SchedulerTest::SetUp();
        ASSERT_EQ(wex::agent::dovAgentInitCommands(), 0);
    }
    void TearDown() override {
        (void)wex::agent::dovAgentCleanCommands();
        SchedulerTest::TearDown();
    }
    int passAt(std::int64_t t) {
        fakes::Clock::set(t);
        return pass();
    }
    static wex::agent::CommandRequest request(wex::agent::CommandFunction f, std::int64_t start,
                                              std::int32_t period, std::int64_t end = 0) {
        return {f, static_cast<std::int32_t>(start), static_cast<std::int32_t>(end), period};
    }
    static void push(wex::agent::CommandFunction f, std::int64_t start, std::int32_t period,
                     std::int64_t end = 0) {
        const wex::agent::CommandRequest r = request(f, start, period, end);
        ASSERT_EQ(wex::agent::pushCommand(&r, 0), 0);
    }
};

}  // namespace agenttest
