// Task permissions without waiting: the conflict matrix, holders counted.
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <vector>

#include "agent/state/taskmgr.h"

namespace {

using namespace wex::agent;

// For each task, the tasks it must not overlap.
const std::array<std::set<int>, kTaskCount> kConflicts = {{
    {1, 0},
    {0, 3, 1, 4},
    {3, 4, 2},
    {2, 3, 4, 6, 9},
    {2, 3, 1, 4, 9},
    {0, 2, 5, 8, 9},
    {3, 1, 6},
    {1, 2, 6, 9},
    {8, 9, 5},
    {9, 8, 5, 4, 7, 3},
    {10},
    {},
    {},
}};

class TaskManagerTest : public ::testing::Test {
 protected:
    void SetUp() override { ASSERT_EQ(init_taskmgr(), 0); }
    void TearDown() override {
        (void)init_taskmgr();
        stopping_agent.store(0);
    }
};

// Every pair: with the first task running, the second is busy exactly when
// the first is in its list.
TEST_F(TaskManagerTest, ConflictMatrix) {
    for (int running = 0; running < kTaskCount; ++running) {
        ASSERT_EQ(try_acquire_task_permissions(running), TASK_GRANTED) << running;
        for (int asking = 0; asking < kTaskCount; ++asking) {
            const bool conflicts = kConflicts[static_cast<std::size_t>(asking)].count(running) != 0;
            const int rc = try_acquire_task_permissions(asking);
            EXPECT_EQ(rc, conflicts ? TASK_BUSY : TASK_GRANTED)
                << "task " << asking << " while " << running << " runs";
            if (rc == TASK_GRANTED) {
                ASSERT_EQ(release_task_permissions(asking), 0);
            }
            EXPECT_EQ(acquire_task_permissions(asking, 0),
                      conflicts ? TASK_TIMED_OUT : TASK_GRANTED)
                << "a wait of 0 seconds answers at once";
            if (!conflicts) {
                ASSERT_EQ(release_task_permissions(asking), 0);
            }
        }
        ASSERT_EQ(release_task_permissions(running), 0);
        EXPECT_EQ(is_running(running), 0);
    }
}

// Prepare upload may run twice; a conflicting task waits for its last holder.
TEST_F(TaskManagerTest, TaskHeldTwiceRunsUntilBothRelease) {
    ASSERT_EQ(try_acquire_task_permissions(TASK_PREPARE_UPLOAD), TASK_GRANTED);
    ASSERT_EQ(acquire_task_permissions(TASK_PREPARE_UPLOAD, 0), TASK_GRANTED);
    ASSERT_EQ(release_task_permissions(TASK_PREPARE_UPLOAD), 0);
    EXPECT_EQ(is_running(TASK_PREPARE_UPLOAD), 1);
    EXPECT_EQ(try_acquire_task_permissions(TASK_USE_REPORT), TASK_BUSY)
        << "the second holder still runs";
    ASSERT_EQ(release_task_permissions(TASK_PREPARE_UPLOAD), 0);
    EXPECT_EQ(is_running(TASK_PREPARE_UPLOAD), 0);
    EXPECT_EQ(try_acquire_task_permissions(TASK_USE_REPORT), TASK_GRANTED);
    ASSERT_EQ(release_task_permissions(TASK_USE_REPORT), 0);
    // A release with no holder does not go below none.
    ASSERT_EQ(release_task_permissions(TASK_PREPARE_UPLOAD), 0);
    ASSERT_EQ(try_acquire_task_permissions(TASK_PREPARE_UPLOAD), TASK_GRANTED);
    ASSERT_EQ(release_task_permissions(TASK_PREPARE_UPLOAD), 0);
    EXPECT_EQ(is_running(TASK_PREPARE_UPLOAD), 0);
}

TEST_F(TaskManagerTest, DependencyTasksAlwaysRun) {
    for (int task : {TASK_DEPENDENCY_SCAN, TASK_DEPENDENCY_REPORT})
        for (int i = 0; i < 3; ++i) EXPECT_EQ(try_acquire_task_permissions(task), TASK_GRANTED);
}

TEST_F(TaskManagerTest, UnknownTasksAreRefused) {
    for (int task : {-123, -1, kTaskCount}) {
        EXPECT_EQ(acquire_task_permissions(task, 0), TASK_ERROR) << task;
        EXPECT_EQ(try_acquire_task_permissions(task), TASK_ERROR) << task;
        EXPECT_EQ(release_task_permissions(task), TASK_ERROR) << task;
        EXPECT_EQ(is_running(task), 0) << task;
    }
}

// While the agent stops, a request is let go without being marked running,
// try_acquire alone still looks at the running tasks.
TEST_F(TaskManagerTest, StoppingAgentLetsRequestsGo) {
    ASSERT_EQ(try_acquire_task_permissions(TASK_RESET_CACHE), TASK_GRANTED);
    stopping_agent.store(1);
    ASSERT_EQ(stop_taskmgr(), 0);
    EXPECT_EQ(acquire_task_permissions(TASK_HW_SCAN, 3600), TASK_GRANTED);
    EXPECT_EQ(is_running(TASK_HW_SCAN), 0);
    EXPECT_EQ(acquire_task_permissions(TASK_SW_SCAN, 3600), TASK_GRANTED);
    EXPECT_EQ(is_running(TASK_SW_SCAN), 0) << "granted while stopping, but not marked";
    EXPECT_EQ(try_acquire_task_permissions(TASK_HW_SCAN), TASK_BUSY);
    EXPECT_EQ(close_taskmgr(), 0);
}

// The caller's own holds: what would wait on itself, and actions kept until
// its last release (also those an action defers while it holds a task).
TEST_F(TaskManagerTest, CallerOwnHoldsDeferActionsUntilTheLastRelease) {
    std::vector<int> order;
    run_when_caller_released([&] { order.push_back(0); });
    EXPECT_EQ(order, std::vector<int>{0}) << "nothing held: at once";

    ASSERT_EQ(acquire_task_permissions(TASK_PLUGIN, 0), TASK_GRANTED);
    ASSERT_EQ(try_acquire_task_permissions(TASK_PARAMETERS), TASK_BUSY);
    ASSERT_EQ(try_acquire_task_permissions(TASK_SELF_UPDATE), TASK_GRANTED);
    for (int task = 0; task < kTaskCount; ++task)
        EXPECT_EQ(caller_blocks_task(task),
                  kConflicts[static_cast<std::size_t>(task)].count(TASK_PLUGIN) != 0 ||
                          kConflicts[static_cast<std::size_t>(task)].count(TASK_SELF_UPDATE) != 0
                      ? 1
                      : 0)
            << task;
    run_when_caller_released([&] {
        order.push_back(is_running(TASK_PLUGIN) + is_running(TASK_SELF_UPDATE) + 1);
        ASSERT_EQ(acquire_task_permissions(TASK_HW_SCAN, 0), TASK_GRANTED);
        run_when_caller_released([&] { order.push_back(3 + is_running(TASK_HW_SCAN)); });
        ASSERT_EQ(release_task_permissions(TASK_HW_SCAN), 0);
    });
    ASSERT_EQ(release_task_permissions(TASK_PLUGIN), 0);
    EXPECT_EQ(order.size(), 1u) << "one hold left";
    ASSERT_EQ(release_task_permissions(TASK_SELF_UPDATE), 0);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 3}));
    EXPECT_EQ(caller_blocks_task(TASK_HW_SCAN), 0);
}

}  // namespace
