// The task-permission table and the waits for a permission.
#include "agent/state/taskmgr.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <initializer_list>
#include <mutex>
#include <utility>
#include <vector>

#include "agent/state/agent_trace.h"

namespace wex::agent {

std::atomic<int> stopping_agent{0};

namespace {

struct Conflicts {
    std::array<int, kTaskCount> tasks;
    int count;
};

constexpr Conflicts conflicts(std::initializer_list<int> tasks) {
    Conflicts c{{}, 0};
    for (const int t : tasks) c.tasks[static_cast<std::size_t>(c.count++)] = t;
    return c;
}

// For each task, the tasks it waits for (in the order they are tested). The
// relation holds from the asking side only.
constexpr std::array<Conflicts, kTaskCount> kDepMatrix = {
    conflicts({1, 0}),
    conflicts({0, 3, 1, 4}),
    conflicts({3, 4, 2}),
    conflicts({2, 3, 4, 6, 9}),
    conflicts({2, 3, 1, 4, 9}),
    conflicts({0, 2, 5, 8, 9}),
    conflicts({3, 1, 6}),
    conflicts({1, 2, 6, 9}),
    conflicts({8, 9, 5}),
    conflicts({9, 8, 5, 4, 7, 3}),
    conflicts({10}),
    conflicts({}),
    conflicts({}),
};

struct TaskManager {
    std::mutex mutex;
    std::condition_variable cond;
    // Holders per task: prepare upload and the dependency tasks may run twice
    // at once, and a task runs until its last holder releases it.
    std::array<int, kTaskCount> holders{};
};
TaskManager g;

// The calling thread's own holds, and what waits for their release.
thread_local std::array<int, kTaskCount> tHeld{};
thread_local std::vector<std::function<void()>> tDeferred;

bool callerHoldsAny() {
    for (const int n : tHeld)
        if (n > 0) return true;
    return false;
}

// After a release: the deferred actions once the caller holds nothing. An
// action may take and release permissions itself; what it defers runs after.
void runDeferred() {
    while (!callerHoldsAny() && !tDeferred.empty()) {
        std::vector<std::function<void()>> actions;
        actions.swap(tDeferred);
        for (auto& action : actions) action();
    }
}

bool known(int task) {
    return task >= 0 && task < kTaskCount;
}

// Under g.mutex.
bool hasTaskPermissions(int task) {
    const Conflicts& c = kDepMatrix[static_cast<std::size_t>(task)];
    for (int i = 0; i < c.count; ++i)
        if (g.holders[static_cast<std::size_t>(c.tasks[static_cast<std::size_t>(i)])] > 0)
            return false;
    return true;
}

void unknownTask(const char* function, int line, int task) {
    detail::error(TRACE_CORE, __FILE__, function, line, "Unknown task: %d", task);
}

}  // namespace

int init_taskmgr() {
    const std::lock_guard hold(g.mutex);
    g.holders.fill(0);
    tHeld.fill(0);
    tDeferred.clear();
    return 0;
}

int stop_taskmgr() {
    return notify_waiting_threads();
}

int close_taskmgr() {
    return notify_waiting_threads();
}

int notify_waiting_threads() {
    // Under the mutex, so that a request between its test and its wait still
    // gets the wake-up.
    const std::lock_guard hold(g.mutex);
    g.cond.notify_all();
    return 0;
}

int acquire_task_permissions(int task, int seconds) {
    if (!known(task)) {
        unknownTask(__func__, __LINE__, task);
        return TASK_ERROR;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::unique_lock hold(g.mutex);
    for (;;) {
        if (hasTaskPermissions(task)) {
            if (stopping_agent.load() == 0) {
                ++g.holders[static_cast<std::size_t>(task)];
                ++tHeld[static_cast<std::size_t>(task)];
            }
            return TASK_GRANTED;
        }
        if (stopping_agent.load() != 0) return TASK_GRANTED;
        if (g.cond.wait_until(hold, deadline) == std::cv_status::timeout) return TASK_TIMED_OUT;
    }
}

int try_acquire_task_permissions(int task) {
    if (!known(task)) {
        unknownTask(__func__, __LINE__, task);
        return TASK_ERROR;
    }
    const std::lock_guard hold(g.mutex);
    if (!hasTaskPermissions(task)) return TASK_BUSY;
    ++g.holders[static_cast<std::size_t>(task)];
    ++tHeld[static_cast<std::size_t>(task)];
    return TASK_GRANTED;
}

int release_task_permissions(int task) {
    if (!known(task)) {
        unknownTask(__func__, __LINE__, task);
        return TASK_ERROR;
    }
    {
        const std::lock_guard hold(g.mutex);
        // A request let go while the agent stopped was not counted: never below none.
        int& holders = g.holders[static_cast<std::size_t>(task)];
        if (holders > 0) --holders;
        g.cond.notify_all();
    }
    int& own = tHeld[static_cast<std::size_t>(task)];
    if (own > 0) --own;
    runDeferred();
    return 0;
}

int is_running(int task) {
    if (!known(task)) return 0;
    const std::lock_guard hold(g.mutex);
    return g.holders[static_cast<std::size_t>(task)] > 0 ? 1 : 0;
}

int caller_blocks_task(int task) {
    if (!known(task)) return 0;
    const Conflicts& c = kDepMatrix[static_cast<std::size_t>(task)];
    for (int i = 0; i < c.count; ++i)
        if (tHeld[static_cast<std::size_t>(c.tasks[static_cast<std::size_t>(i)])] > 0) return 1;
    return 0;
}

void run_when_caller_released(std::function<void()> action) {
    if (!action) return;
    if (!callerHoldsAny()) {
        action();
        return;
    }
    tDeferred.push_back(std::move(action));
}

}  // namespace wex::agent
