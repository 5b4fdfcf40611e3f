// Lock types: result codes, time-outs, wake-ups and the reader/writer
// hand-over order.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/mutex.h"
#include "mutex_internal.h"

namespace {

using namespace std::chrono_literals;

// Generous bound for anything that should happen promptly; a hang fails the
// test instead of blocking the run.
constexpr auto kPatience = 30s;

// Waits until the lock has the given numbers of waiting readers and writers.
bool waitForWaiters(Rwl* rwl, int readers, int writers) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
        int r = -1;
        int w = -1;
        if (wex::rwlWaiting(rwl, &r, &w) != 0) return false;
        if (r == readers && w == writers) return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

// The order in which threads took a lock.
class Journal {
 public:
    void add(const std::string& who) {
        std::lock_guard lock(mutex_);
        entries_.push_back(who);
        cond_.notify_all();
    }
    bool waitForSize(std::size_t n) {
        std::unique_lock lock(mutex_);
        return cond_.wait_for(lock, kPatience, [&] { return entries_.size() >= n; });
    }
    std::vector<std::string> entries() {
        std::lock_guard lock(mutex_);
        return entries_;
    }

 private:
    std::mutex mutex_;
    std::condition_variable cond_;
    std::vector<std::string> entries_;
};

TEST(MutexTest, NullHandlesAreErrors) {
    EXPECT_EQ(lockMutex(nullptr), 1);
    EXPECT_EQ(unlockMutex(nullptr), 1);
    EXPECT_EQ(lockMutexTimeout(nullptr, 0), 1);
    EXPECT_EQ(unlockTOMutex(nullptr), 1);
    EXPECT_EQ(initRwl(nullptr), 1);
    EXPECT_EQ(freeRwl(nullptr), 1);
    EXPECT_EQ(readLock(nullptr), 1);
    EXPECT_EQ(writeLock(nullptr), 1);
    EXPECT_EQ(releaseLock(nullptr), 1);
    deleteMutex(nullptr);
    deleteTOMutex(nullptr);
}

TEST(MutexTest, SerialisesThreads) {
    Mutex* m = createMutex();
    ASSERT_NE(m, nullptr);
    long counter = 0;
    constexpr int kThreads = 4;
    constexpr int kRounds = 10000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                ASSERT_EQ(lockMutex(m), 0);
                ++counter;
                ASSERT_EQ(unlockMutex(m), 0);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, long{kThreads} * kRounds);
    deleteMutex(m);
}

TEST(TOMutexTest, ZeroSecondsTakesAFreeLockAndTimesOutOnATakenOne) {
    struct Case {
        bool taken;
        int expected;
    };
    for (const Case c : {Case{false, 0}, Case{true, 2}}) {
        SCOPED_TRACE(c.taken ? "taken" : "free");
        TOMutex* t = createTOMutex();
        ASSERT_NE(t, nullptr);
        if (c.taken) {
            ASSERT_EQ(lockMutexTimeout(t, 0), 0);
        }
        EXPECT_EQ(lockMutexTimeout(t, 0), c.expected);
        deleteTOMutex(t);
    }
}

TEST(TOMutexTest, TimesOutAfterTheGivenSeconds) {
    TOMutex* t = createTOMutex();
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(lockMutexTimeout(t, 0), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(lockMutexTimeout(t, 1), 2);
    // Only a lower bound: the wait may end late on a loaded machine, never early.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);
    deleteTOMutex(t);
}

TEST(TOMutexTest, ReleaseByAnotherThreadWakesTheWaiter) {
    TOMutex* t = createTOMutex();
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(lockMutexTimeout(t, 0), 0);
    auto waiter = std::async(std::launch::async, [t] { return lockMutexTimeout(t, 120); });
    // Any thread may release: this one did not take it.
    std::thread releaser([t] { EXPECT_EQ(unlockTOMutex(t), 0); });
    releaser.join();
    ASSERT_EQ(waiter.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(waiter.get(), 0);
    // The waiter holds it now.
    EXPECT_EQ(lockMutexTimeout(t, 0), 2);
    EXPECT_EQ(unlockTOMutex(t), 0);
    EXPECT_EQ(lockMutexTimeout(t, 0), 0);
    deleteTOMutex(t);
}

class RwlTest : public ::testing::Test {
 protected:
    void SetUp() override { ASSERT_EQ(initRwl(&rwl_), 0); }
    void TearDown() override { EXPECT_EQ(freeRwl(rwl_), 0); }

    // A thread that takes the lock, notes it in the journal, and holds it
    // until released.
    std::thread holder(const std::string& name, bool write, std::shared_future<void> released) {
        return std::thread([this, name, write, released] {
            ASSERT_EQ(write ? writeLock(rwl_) : readLock(rwl_), 0);
            journal_.add(name);
            released.wait();
            ASSERT_EQ(releaseLock(rwl_), 0);
        });
    }

    Rwl* rwl_ = nullptr;
    Journal journal_;
};

TEST_F(RwlTest, ReleaseWithoutAHoldIsAnError) {
    EXPECT_EQ(releaseLock(rwl_), 1);
}

TEST_F(RwlTest, ReadersAreAdmittedWhileAWriterOnlyWaits) {
    ASSERT_EQ(readLock(rwl_), 0);
    std::promise<void> releaseWriter;
    std::thread writer = holder("writer", true, releaseWriter.get_future().share());
    ASSERT_TRUE(waitForWaiters(rwl_, 0, 1));

    // A second shared hold by the same thread, and a new reader, both at once.
    auto second = std::async(std::launch::async, [this] {
        // Runs on another thread: stands for a new reader.
        const int rc = readLock(rwl_);
        if (rc == 0) releaseLock(rwl_);
        return rc;
    });
    ASSERT_EQ(second.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(second.get(), 0);
    EXPECT_EQ(readLock(rwl_), 0);
    EXPECT_TRUE(journal_.entries().empty());

    // The last leaving reader hands the lock to the waiting writer.
    EXPECT_EQ(releaseLock(rwl_), 0);
    EXPECT_TRUE(journal_.entries().empty());
    EXPECT_EQ(releaseLock(rwl_), 0);
    ASSERT_TRUE(journal_.waitForSize(1));
    releaseWriter.set_value();
    writer.join();
}

TEST_F(RwlTest, LeavingWriterWakesOneWriterBeforeAnyReader) {
    ASSERT_EQ(writeLock(rwl_), 0);
    // Many waiting readers: were any of them woken with the writer, one would
    // likely get in first.
    constexpr int kReaders = 8;
    std::promise<void> releaseReaders;
    std::promise<void> releaseFirst;
    std::promise<void> releaseSecond;
    const auto readersReleased = releaseReaders.get_future().share();
    std::vector<std::thread> readers;
    for (int i = 0; i < kReaders; ++i) readers.push_back(holder("reader", false, readersReleased));
    ASSERT_TRUE(waitForWaiters(rwl_, kReaders, 0));
    std::thread first = holder("writer", true, releaseFirst.get_future().share());
    std::thread second = holder("writer", true, releaseSecond.get_future().share());
    ASSERT_TRUE(waitForWaiters(rwl_, kReaders, 2));

    ASSERT_EQ(releaseLock(rwl_), 0);
    ASSERT_TRUE(journal_.waitForSize(1));
    // One writer took it; the other writer and the readers still wait.
    EXPECT_TRUE(waitForWaiters(rwl_, kReaders, 1));
    // Either writer may be the one woken; release both in turn.
    releaseFirst.set_value();
    releaseSecond.set_value();
    ASSERT_TRUE(journal_.waitForSize(2 + kReaders));
    std::vector<std::string> expected = {"writer", "writer"};
    expected.insert(expected.end(), kReaders, "reader");
    EXPECT_EQ(journal_.entries(), expected);
    releaseReaders.set_value();
    for (auto& t : readers) t.join();
    first.join();
    second.join();
}

TEST_F(RwlTest, LeavingWriterWakesEveryWaitingReader) {
    ASSERT_EQ(writeLock(rwl_), 0);
    constexpr int kReaders = 3;
    std::promise<void> release;
    auto released = release.get_future().share();
    std::vector<std::thread> readers;
    for (int i = 0; i < kReaders; ++i) {
        readers.emplace_back([&, released] {
            ASSERT_EQ(readLock(rwl_), 0);
            journal_.add("reader");
            released.wait();
            ASSERT_EQ(releaseLock(rwl_), 0);
        });
    }
    ASSERT_TRUE(waitForWaiters(rwl_, kReaders, 0));
    ASSERT_EQ(releaseLock(rwl_), 0);
    // All of them hold the lock together.
    EXPECT_TRUE(journal_.waitForSize(kReaders));
    release.set_value();
    for (auto& t : readers) t.join();
    // Nobody holds it any more: a writer gets it at once.
    EXPECT_EQ(writeLock(rwl_), 0);
    EXPECT_EQ(releaseLock(rwl_), 0);
}

}  // namespace
