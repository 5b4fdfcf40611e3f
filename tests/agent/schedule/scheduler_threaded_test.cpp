// The commands thread on the scripted clock: woken passes, other threads
// changing the queue while a command runs, the connection flag's bounded
// wait, the queue stored at stop and loaded at the next start, and the
// thread ending itself on a stop result.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "agent/commands/command_functions.h"
#include "agent/daemon/agent_threads.h"
#include "agent/schedule/queue_ops.h"
#include "agent/state/cache.h"
#include "eventually.h"
#include "scheduler_test_support.h"

namespace {

using namespace wex::agent;
using namespace std::chrono_literals;
using agenttest::kT0;
using SteadyClock = std::chrono::steady_clock;

// Real time, unlike the scripted clock the queue runs on. It limits how long a failing test takes;
// a passing one goes on as soon as its condition holds.
constexpr auto kPatience = 10s;

// A copy of the queue taken under its lock.
CommandQueueBlock snapshotQueue() {
    // Stays zeroed when the lock cannot be taken. A caller waiting for Active to become 0 should
    // therefore also ask for a value that is not zero, so that an empty copy does not pass.
    CommandQueueBlock copy{};
    if (detail::lockQueue()) {
        copy = detail::commandQueue.block;
        detail::unlockQueue();
    }
    return copy;
}

// The struct takes the end before the period, so the 0 in the middle means no end. The start must
// fit 32 bits.
CommandRequest request(CommandFunction f, std::int64_t start, std::int32_t period) {
    return {f, static_cast<std::int32_t>(start), 0, period};
}

// SetUp creates the thread without starting it, so a test can script its commands before the first
// pass.
class CommandsThreadTest : public agenttest::SchedulerTest {
 protected:
    void SetUp() override {
        SchedulerTest::SetUp();
        ASSERT_EQ(dovAgentInitThreads(), 0);
        ASSERT_NE(cmd_thread, nullptr);
    }
    void TearDown() override {
        // A test may have stopped the thread itself, which leaves cmd_thread null. Otherwise it
        // has to stop before the base class takes down what it uses.
        if (cmd_thread != nullptr) (void)dovAgentStopThreads();
        SchedulerTest::TearDown();
    }
};

TEST_F(CommandsThreadTest, PushWakesTheThreadAndTheQueueIsStoredAtStop) {
    ASSERT_EQ(dovAgentStartThreads(), 0);
    ASSERT_TRUE(wextest::eventually([] { return fakes::pingCalls() == 1; }, kPatience))
        << "first pass at start";
    // The start is already due, so the push has to wake the thread; the scripted clock does not
    // move by itself. The odd period makes the slot easy to recognise after loading.
    const CommandRequest r = request(dovSystemUseSnapshotCommand, kT0, 777);
    ASSERT_EQ(pushCommand(&r, 0), 0);
    ASSERT_TRUE(wextest::eventually([] { return fakes::calls(CMD_USE_SNAPSHOT) == 1; }, kPatience));
    // The call count rises as the command runs, but the pass records the result after it returns.
    // Stopping between the two is avoided by waiting for LastExec.
    ASSERT_TRUE(wextest::eventually(
        [] { return snapshotQueue().slots[CMD_USE_SNAPSHOT].LastExec != 0; }, kPatience));
    ASSERT_EQ(dovAgentStopThreads(), 0);
    EXPECT_EQ(cmd_thread, nullptr);
    EXPECT_FALSE(detail::commandQueue.created.load()) << "the lock went with the thread";
    EXPECT_EQ(pushCommand(&r, 0), -1);

    // A new process loads what was stored.
    agenttest::forgetCommandQueue();
    (void)deleteCache();
    ASSERT_EQ(createCache(), 0);
    // Moves the clock off T0, so a LastExec of T0 below can only be the stored value.
    fakes::Clock::advance(100);
    ASSERT_EQ(dovAgentInitThreads(), 0);
    ASSERT_NE(cmd_thread, nullptr);
    // Read without the lock, which is fine here because the thread has been created but not
    // started.
    const CommandSlot& loaded = queue().slots[CMD_USE_SNAPSHOT];
    EXPECT_EQ(loaded.Active, 1);
    EXPECT_EQ(loaded.Period, 777);
    EXPECT_EQ(loaded.LastExec, kT0);
    EXPECT_EQ(queue().On, 0);
    EXPECT_EQ(queue().Status, QUEUE_PLUGIN);
}

TEST_F(CommandsThreadTest, OtherThreadsChangeTheQueueWhileACommandRuns) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> entered{false};
    // Holds the commands thread inside a command until the promise is set, so everything up to
    // release.set_value() happens during one run.
    fakes::onRun(CMD_USE_SNAPSHOT, [&] {
        entered.store(true);
        released.wait();
        return 1;
    });
    ASSERT_EQ(dovAgentStartThreads(), 0);
    const CommandRequest due = request(dovSystemUseSnapshotCommand, kT0, 600);
    ASSERT_EQ(pushCommand(&due, 0), 0);
    // Until the command has been entered, the calls below could finish before it runs and prove
    // nothing.
    ASSERT_TRUE(wextest::eventually([&] { return entered.load(); }, kPatience));

    // None of these waits for the running command.
    std::vector<std::thread> others;
    // The other threads count their failures here, and the test thread checks the total once they
    // have ended.
    std::atomic<int> failures{0};
    const auto check = [&failures](bool ok) {
        if (!ok) failures.fetch_add(1);
    };
    // Each thread has its own command, so its answers cannot be upset by the others. The last
    // round has i = 49, which leaves the start at T0+5049, as checked at the end.
    others.emplace_back([&] {
        for (int i = 0; i < 50; ++i) {
            const CommandRequest r = request(dovSystemUseReportCommand, kT0 + 5000 + i, 3600);
            check(pushCommand(&r, 0) == 0);
            check(isCommandScheduled(dovSystemUseReportCommand) == 1);
        }
    });
    others.emplace_back([&] {
        for (int i = 0; i < 50; ++i) {
            const CommandRequest r = request(dovSystemDependencyReportCommand, kT0 + 9000, 100);
            check(pushCommand(&r, 0) == 0);
            check(dequeueCommand(dovSystemDependencyReportCommand, nullptr) == 0);
        }
    });
    others.emplace_back([&] {
        for (int i = 0; i < 50; ++i) {
            check(setCommandPeriod(dovAgentCheckConnCommand, 720) == 0);
            std::int32_t period = 0;
            check(getCommandPeriod(dovAgentCheckConnCommand, &period) == 0 && period == 720);
            setConnectionUp();
        }
    });
    // Joined before the command is released: if one of the calls waited for the running command,
    // this would never return.
    for (std::thread& t : others) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_TRUE(entered.load());
    EXPECT_EQ(fakes::calls(CMD_USE_SNAPSHOT), 1) << "still running";

    // A front-end push of a command that is not scheduled: it runs once, then
    // its former (descheduled) state comes back.
    const CommandRequest soon = request(dovSystemDependencyScanCommand, kT0, 10);
    ASSERT_EQ(pushCLICommand(&soon, 0), 0);
    // Released after the front-end push, so the push is made while the commands thread is still
    // busy and must be picked up afterwards.
    release.set_value();
    ASSERT_TRUE(
        wextest::eventually([] { return fakes::calls(CMD_DEPENDENCY_SCAN) == 1; }, kPatience));
    ASSERT_TRUE(wextest::eventually(
        [] {
            // Both conditions are read from one copy. The LastExec check rules out a zeroed copy,
            // in which Active would be 0 as well.
            const CommandQueueBlock q = snapshotQueue();
            return q.slots[CMD_DEPENDENCY_SCAN].Active == 0 &&
                   q.slots[CMD_USE_SNAPSHOT].LastExec != 0;
        },
        kPatience));
    const CommandQueueBlock q = snapshotQueue();
    EXPECT_EQ(q.slots[CMD_USE_REPORT].Active, 1);
    EXPECT_EQ(q.slots[CMD_USE_REPORT].Start, kT0 + 5049);
    EXPECT_EQ(q.slots[CMD_DEPENDENCY_REPORT].Active, 0);
    EXPECT_EQ(q.slots[CMD_CHECK_CONNECTION].Period, 720);
    EXPECT_EQ(q.slots[CMD_USE_SNAPSHOT].Period, 600);
}

TEST_F(CommandsThreadTest, ConnectionUpGivesUpWhileTheLockIsHeld) {
    {
        // Held by the test thread while another thread makes the call, so the two really compete
        // for the lock.
        const std::lock_guard hold(detail::commandQueue.lock);
        detail::commandQueue.block.Conn = 0;
        const auto start = SteadyClock::now();
        std::thread other(setConnectionUp);
        other.join();
        // Measured in real time, with 1900 ms as the lower bound alone; a busy machine may take
        // longer.
        EXPECT_GE(SteadyClock::now() - start, 1900ms);
        EXPECT_EQ(detail::commandQueue.block.Conn, 0);
    }
    // Once the lock is free, the same call succeeds, so the attempt that gave up left nothing
    // behind.
    setConnectionUp();
    EXPECT_EQ(snapshotQueue().Conn, 1);
}

TEST_F(CommandsThreadTest, StopResultEndsTheThread) {
    // The command runs on the commands thread: its thread id tells when that
    // thread has left the process.
    std::atomic<pid_t> commandsThread{0};
    fakes::onRun(CMD_USE_SNAPSHOT, [&] {
        commandsThread.store(::gettid());
        return 11;
    });
    ASSERT_EQ(dovAgentStartThreads(), 0);
    const CommandRequest due = request(dovSystemUseSnapshotCommand, kT0, 600);
    ASSERT_EQ(pushCommand(&due, 0), 0);
    ASSERT_TRUE(wextest::eventually([] { return fakes::calls(CMD_USE_SNAPSHOT) == 1; }, kPatience));
    ASSERT_TRUE(wextest::eventually(
        [&] {
            // Linux lists each living thread of the process under /proc/self/task, so the entry
            // disappears when the thread ends. While the id is still 0 there would be no such
            // entry either, hence the first condition.
            const pid_t id = commandsThread.load();
            return id != 0 && !std::filesystem::exists("/proc/self/task/" + std::to_string(id));
        },
        60s))
        << "the commands thread goes on after the stop result";
    EXPECT_EQ(snapshotQueue().slots[CMD_USE_SNAPSHOT].Active, 0);
    // No pass follows: a command pushed now stays unrun.
    const CommandRequest next = request(dovSystemUseReportCommand, kT0, 600);
    // The push still succeeds, because the queue and its lock last until dovAgentStopThreads, not
    // just until the thread ends.
    ASSERT_EQ(pushCommand(&next, 0), 0);
    // Can be checked at once: the thread that would run the command is already gone.
    EXPECT_EQ(fakes::calls(CMD_USE_REPORT), 0);
    EXPECT_EQ(dovAgentStopThreads(), 0);
}

}  // namespace
