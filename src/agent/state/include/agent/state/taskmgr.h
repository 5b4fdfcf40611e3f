// Task permissions: each kind of work has a task identity and a fixed list of
// tasks it must not overlap; a task starts only while none of them runs.
#pragma once

#include <atomic>
#include <functional>

namespace wex::agent {

enum TaskId : int {
    TASK_PLUGIN = 0,
    TASK_HW_SCAN = 1,
    TASK_SW_SCAN = 2,
    TASK_UPLOAD = 3,
    TASK_RESET_CACHE = 4,
    TASK_PARAMETERS = 5,
    TASK_FULL_HW_SCAN = 6,
    TASK_PREPARE_UPLOAD = 7,
    TASK_USE_SNAPSHOT = 8,
    TASK_USE_REPORT = 9,
    TASK_SELF_UPDATE = 10,
    TASK_DEPENDENCY_SCAN = 11,
    TASK_DEPENDENCY_REPORT = 12,
};
inline constexpr int kTaskCount = 13;

// Callers' waits, in seconds: the scheduler's and the front end's.
inline constexpr int kSchedulerTaskWait = 3600;
inline constexpr int kFrontEndTaskWait = 300;

enum TaskPermissionResult : int {
    TASK_GRANTED = 0,
    TASK_ERROR = 1,
    TASK_BUSY = 2,
    TASK_TIMED_OUT = 4,
};

// Set by the daemon's shutdown; while set, waiting requests return at once.
extern std::atomic<int> stopping_agent;

// Clears the holders: 0.
int init_taskmgr();
// Wakes every waiting request so that it sees stopping_agent: 0.
int stop_taskmgr();
// Wakes every waiting request: 0.
int close_taskmgr();

// Waits up to seconds (on the monotonic clock) until the task may run and
// marks it running: 0 granted (or the agent is stopping, then unmarked),
// 4 timed out, 1 an unknown task.
[[nodiscard]] int acquire_task_permissions(int task, int seconds);
// Marks the task running if it may run now: 0, 2 busy, 1 an unknown task.
[[nodiscard]] int try_acquire_task_permissions(int task);
// Gives one hold of the task back and wakes every waiting request: 0, or 1.
int release_task_permissions(int task);
// 1 while the task holds a permission (a task that may run twice counts its
// holders), else 0.
[[nodiscard]] int is_running(int task);
int notify_waiting_threads();

// Permissions are released on the thread that took them; these two see the
// calling thread's own holds.
// 1 when the calling thread holds a permission that task waits for, so that
// acquiring task here would wait on the caller itself; else 0.
[[nodiscard]] int caller_blocks_task(int task);
// Runs action on the calling thread once it holds no task permission: at
// once when it holds none, else right after its last release.
void run_when_caller_released(std::function<void()> action);

}  // namespace wex::agent
