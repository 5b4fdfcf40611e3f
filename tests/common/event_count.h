// A count of events other threads report, for tests that wait on the event
// itself rather than on time: waitFor returns once the count reached n, or
// false after a limit meant only to end a broken test.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace wex_test {

class EventCount {
 public:
    void add() {
        {
            std::lock_guard lock(mutex_);
            ++count_;
        }
        changed_.notify_all();
    }
    [[nodiscard]] bool waitFor(int n, std::chrono::seconds limit = std::chrono::seconds(120)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return count_ >= n; });
    }
    int count() const {
        std::lock_guard lock(mutex_);
        return count_;
    }
    void reset() {
        std::lock_guard lock(mutex_);
        count_ = 0;
    }

 private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

}  // namespace wex_test
