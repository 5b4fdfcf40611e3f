// Agent threads and OS threads: life cycle, status requests, sleeps and
// wake-ups, stopping and cancelling.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "common/thread.h"
#include "eventually.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kPatience = 30s;

// A flag one thread raises and another waits for.
class Signal {
 public:
    void raise() {
        std::lock_guard lock(mutex_);
        raised_ = true;
        cond_.notify_all();
    }
    bool wait() {
        std::unique_lock lock(mutex_);
        return cond_.wait_for(lock, kPatience, [&] { return raised_; });
    }

 private:
    std::mutex mutex_;
    std::condition_variable cond_;
    bool raised_ = false;
};

// The callbacks take no argument, so each test hands them its state here.
std::function<void()> g_body;
DovThread* g_thread = nullptr;
std::atomic<int> g_initCalls{0};
std::atomic<int> g_initResult{0};
std::atomic<int> g_cleanupResult{0};
std::atomic<int> g_stopCalls{0};
std::thread::id g_initThread;

int testInit() {
    ++g_initCalls;
    g_initThread = std::this_thread::get_id();
    return g_initResult.load();
}
void* testMain(void* argument) {
    EXPECT_EQ(argument, nullptr);
    g_body();
    return nullptr;
}
void testStop() {
    ++g_stopCalls;
}
int testCleanup() {
    return g_cleanupResult.load();
}

class DovThreadTest : public ::testing::Test {
 protected:
    void SetUp() override {
        g_initCalls = 0;
        g_initResult = 0;
        g_cleanupResult = 0;
        g_stopCalls = 0;
        g_body = [] {};
        g_thread = nullptr;
    }
    void TearDown() override {
        g_thread = nullptr;
        g_body = nullptr;
    }
};

TEST_F(DovThreadTest, CreationRunsInitInTheCreatingThread) {
    struct Case {
        const char* name;
        DovThreadMain main;
        DovThreadInit init;
        int initResult;
        bool created;
        int initCalls;
    };
    const Case cases[] = {
        {"no main", nullptr, testInit, 0, false, 0},
        {"no init", testMain, nullptr, 0, true, 0},
        {"init succeeds", testMain, testInit, 0, true, 1},
        {"init fails", testMain, testInit, 1, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_initCalls = 0;
        g_initResult = c.initResult;
        DovThread* t = createDovThread(c.init, c.main, testStop, testCleanup);
        EXPECT_EQ(t != nullptr, c.created);
        EXPECT_EQ(g_initCalls.load(), c.initCalls);
        if (c.initCalls > 0) {
            EXPECT_EQ(g_initThread, std::this_thread::get_id());
        }
        if (t == nullptr) continue;
        std::int32_t status = -1;
        EXPECT_EQ(getDovThreadStatus(t, &status), 0);
        EXPECT_EQ(status, kDovThreadStopped);
        EXPECT_EQ(cleanDovThread(t), 0);  // never started: cleaned at once
    }
}

TEST_F(DovThreadTest, StatusRequestsFromOtherThreads) {
    DovThread* t = createDovThread(nullptr, testMain, nullptr, nullptr);
    ASSERT_NE(t, nullptr);
    // Not started (status 1): another thread may change nothing.
    EXPECT_EQ(setDovThreadStatus(t, kDovThreadReplan), -1);
    EXPECT_EQ(setDovThreadStatus(t, kDovThreadRunning), -1);
    EXPECT_EQ(getDovThreadStatus(t, nullptr), -1);
    EXPECT_EQ(getDovThreadStatus(nullptr, nullptr), -1);
    EXPECT_EQ(startDovThread(nullptr), -1);
    EXPECT_EQ(stopDovThread(nullptr), -1);
    EXPECT_EQ(cleanDovThread(nullptr), -1);
    EXPECT_EQ(sleepDovThread(nullptr, 0), -1);
    EXPECT_EQ(setDovThreadStackSize(), 0);
    EXPECT_EQ(cleanDovThread(t), 0);
}

TEST_F(DovThreadTest, ReplanRequestKeepsWakingUntilTheThreadClearsIt) {
    Signal started;
    Signal replanSeen;
    std::vector<int> results;
    std::int32_t seen = -1;
    g_body = [&] {
        started.raise();
        results.push_back(sleepDovThread(g_thread, -1));  // woken by the request
        getDovThreadStatus(g_thread, &seen);
        results.push_back(sleepDovThread(g_thread, 60));  // still pending: at once
        results.push_back(setDovThreadStatus(g_thread, kDovThreadRunning));
        results.push_back(sleepDovThread(g_thread, 0));  // cleared: a real (zero) sleep
        replanSeen.raise();
        results.push_back(sleepDovThread(g_thread, -1));  // until stopped
    };
    g_thread = createDovThread(nullptr, testMain, testStop, testCleanup);
    ASSERT_NE(g_thread, nullptr);
    ASSERT_EQ(startDovThread(g_thread), 0);
    EXPECT_EQ(startDovThread(g_thread), -1);  // already running
    EXPECT_EQ(cleanDovThread(g_thread), -1);  // running threads are not freed
    ASSERT_TRUE(started.wait());
    EXPECT_EQ(setDovThreadStatus(g_thread, kDovThreadReplan), 0);
    ASSERT_TRUE(replanSeen.wait());
    EXPECT_EQ(stopDovThread(g_thread), 0);
    EXPECT_EQ(g_stopCalls.load(), 1);
    EXPECT_EQ(results, (std::vector<int>{1, 1, 0, 0, 1}));
    EXPECT_EQ(seen, kDovThreadReplan);
    EXPECT_EQ(cleanDovThread(g_thread), 0);
}

TEST_F(DovThreadTest, CleanupCallbackCanRefuse) {
    g_thread = createDovThread(nullptr, testMain, nullptr, testCleanup);
    ASSERT_NE(g_thread, nullptr);
    ASSERT_EQ(startDovThread(g_thread), 0);
    EXPECT_EQ(stopDovThread(g_thread), 0);  // the body returns at once
    g_cleanupResult = 1;
    EXPECT_EQ(cleanDovThread(g_thread), -1);
    g_cleanupResult = 0;
    EXPECT_EQ(cleanDovThread(g_thread), 0);
}

TEST_F(DovThreadTest, ThreadBlockedOutsideCancellationPointsIsCancelled) {
    std::mutex blocker;
    std::unique_lock hold(blocker);
    Signal blocked;
    Signal unwound;
    std::atomic<bool> survived{false};
    g_body = [&] {
        struct OnUnwind {
            Signal& signal;
            ~OnUnwind() { signal.raise(); }
        } onUnwind{unwound};
        blocked.raise();
        // A mutex wait is no cancellation point: the grace period runs out.
        std::unique_lock inner(blocker);
        pthread_testcancel();
        survived = true;
    };
    g_thread = createDovThread(nullptr, testMain, testStop, nullptr);
    ASSERT_NE(g_thread, nullptr);
    ASSERT_EQ(startDovThread(g_thread), 0);
    ASSERT_TRUE(blocked.wait());
    EXPECT_EQ(stopDovThread(g_thread), 1);
    // Cancelled but still alive: its object must not be freed under it.
    EXPECT_EQ(cleanDovThread(g_thread), -1);
    hold.unlock();
    ASSERT_TRUE(unwound.wait());
    EXPECT_FALSE(survived.load());
    // The end mark follows the body's own clean-up closely.
    int rc = -1;
    wextest::eventually([&] { return (rc = cleanDovThread(g_thread)) == 0; }, kPatience, 1ms);
    EXPECT_EQ(rc, 0);
}

TEST_F(DovThreadTest, CancelledSleepReleasesTheCriticalSection) {
    // Sleeping threads are woken by a stop; this one ignores its status and
    // sleeps again, so only the cancel ends it.
    Signal sleeping;
    g_body = [&] {
        sleeping.raise();
        for (;;) {
            enterCriticalDovThread(g_thread->os);
            sleepOSThread(g_thread->os, -1);
            exitCriticalDovThread(g_thread->os);
        }
    };
    g_thread = createDovThread(nullptr, testMain, nullptr, nullptr);
    ASSERT_NE(g_thread, nullptr);
    ASSERT_EQ(startDovThread(g_thread), 0);
    ASSERT_TRUE(sleeping.wait());
    EXPECT_EQ(stopDovThread(g_thread), 1);
    // The cancelled wait gave the mutex back: the critical section is free.
    int rc = -1;
    wextest::eventually([&] { return (rc = cleanDovThread(g_thread)) == 0; }, kPatience, 1ms);
    EXPECT_EQ(rc, 0);
}

struct OsCase {
    OsThread* os = nullptr;
    Signal inside;
    std::atomic<bool> holding{false};
    std::vector<int> results;
};

void* osBody(void* argument) {
    auto* c = static_cast<OsCase*>(argument);
    c->results.push_back(isItMe(c->os));
    c->results.push_back(sleepOSThread(c->os, 0));  // without the mutex
    enterCriticalDovThread(c->os);
    c->results.push_back(sleepOSThread(c->os, 0));  // time-out at once
    c->holding = true;
    c->inside.raise();
    c->results.push_back(sleepOSThread(c->os, -1));  // until woken
    exitCriticalDovThread(c->os);
    return nullptr;
}

TEST(OsThreadTest, SleepRulesAndWakeUp) {
    OsCase c;
    c.os = createOSThread();
    ASSERT_NE(c.os, nullptr);
    EXPECT_EQ(isItMe(c.os), -1);  // no thread yet
    EXPECT_EQ(wakeOSThread(c.os), -1);
    EXPECT_EQ(stopOSThread(c.os), -1);
    EXPECT_EQ(startOSThread(c.os, nullptr, nullptr), -1);
    ASSERT_EQ(startOSThread(c.os, osBody, &c), 0);
    ASSERT_TRUE(c.inside.wait());
    EXPECT_EQ(isItMe(c.os), 0);
    // The sleeper holds the mutex until its wait gives it up, so entering
    // here means it waits; the signal cannot be lost.
    ASSERT_EQ(enterCriticalDovThread(c.os), 0);
    EXPECT_EQ(sleepOSThread(c.os, 0), -1);  // not this thread's object
    EXPECT_EQ(wakeOSThread(c.os), 0);
    ASSERT_EQ(exitCriticalDovThread(c.os), 0);
    EXPECT_EQ(stopOSThread(c.os), 0);
    EXPECT_EQ(c.results, (std::vector<int>{1, -1, 0, 1}));
    EXPECT_EQ(cleanOSThread(c.os), 0);
    EXPECT_EQ(cleanOSThread(nullptr), -1);
}

}  // namespace
