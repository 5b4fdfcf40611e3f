// The command queue's process-wide state, shared by the queue's persistence,
// its operations and the scheduler.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>

#include "agent/schedule/command_queue.h"
#include "common/list.h"

namespace wex::agent::detail {

struct ListFree {
    void operator()(List* list) const noexcept { deleteList(list); }
};

// A lock that may also be waited for with a time-out: a flag under a mutex.
class QueueLock {
 public:
    void lock() {
        std::unique_lock hold(mutex_);
        freed_.wait(hold, [this] { return !held_; });
        held_ = true;
    }
    bool try_lock_for(std::chrono::seconds limit) {
        std::unique_lock hold(mutex_);
        if (!freed_.wait_for(hold, limit, [this] { return !held_; })) return false;
        held_ = true;
        return true;
    }
    void unlock() {
        {
            const std::lock_guard hold(mutex_);
            held_ = false;
        }
        freed_.notify_one();
    }

 private:
    std::mutex mutex_;
    std::condition_variable freed_;
    bool held_ = false;
};

struct CommandQueue {
    // The queue lock. It lives as long as the process, so that an operation
    // racing with the clean-up hook finds it gone (created false) instead of
    // using freed memory.
    QueueLock lock;
    std::atomic<bool> created{false};
    CommandQueueBlock block{};  // under lock
    // Front-end schedule backups (ScheduleBackup records); null while empty.
    std::unique_ptr<List, ListFree> backups;  // under lock
    // Forces the first connection check after a start with a Normal queue.
    int startup = 0;  // under lock
};

extern CommandQueue commandQueue;

// False when there is no queue lock (never made, or dropped at clean-up).
[[nodiscard]] bool lockQueue();
[[nodiscard]] bool lockQueueFor(int seconds);
void unlockQueue();
// Stores a copy of the block; the caller holds the lock.
void storeQueue();

// Times and periods are kept in 32 bits; sums are made in 64 bits and
// brought back saturated, so no value from a damaged file can overflow.
inline std::int32_t clampTime(std::int64_t value) {
    if (value > std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::max();
    if (value < std::numeric_limits<std::int32_t>::min())
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

// The schedule functions of the command table.
std::int32_t defSchedule(CommandSlot* slot, std::int32_t t);
std::int32_t contSchedule(CommandSlot* slot, std::int32_t t);
std::int32_t invScanSchedule(CommandSlot* slot, std::int32_t t);

// One scheduling pass: 0 or -1 go on, 4 the commands thread stops; wait
// receives the seconds to sleep (untouched when the lock cannot be had).
int scheduleCommands(int* wait);
// 1 when a mandatory command is missing from the queue; under the lock.
int isThereCriticalSchedulerProblem();

}  // namespace wex::agent::detail
