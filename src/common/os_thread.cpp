// The POSIX layer of agent threads: one detached thread per object, its
// critical section and an interruptible sleep.
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>

#include "common/thread.h"
#include "monotonic_time.h"

namespace {

// How long stopOSThread lets a thread end by itself before cancelling it.
constexpr std::chrono::seconds kStopGrace{3};

// The end of one started thread. Shared by the thread and its object, so the
// thread can mark its end even while the object is being stopped, and a
// detached thread that has ended is never probed or cancelled.
struct EndState {
    std::mutex mutex;
    std::condition_variable cond;
    bool published = false;  // the starter has stored the thread id
    bool ended = false;
};

struct StartRecord {
    void* (*function)(void*);
    void* argument;
    std::shared_ptr<EndState> end;
};

// Marks the end when the body returns or is cancelled (cancellation unwinds
// the stack, so this destructor runs either way).
struct EndMark {
    std::shared_ptr<EndState> end;
    ~EndMark() {
        std::lock_guard lock(end->mutex);
        end->ended = true;
        end->cond.notify_all();
    }
};

void* osThreadMain(void* raw) {
    std::unique_ptr<StartRecord> start(static_cast<StartRecord*>(raw));
    EndMark mark{start->end};
    {
        // Not cancellable until the starter has published the id, so the
        // thread's first isItMe already answers 1.
        int oldState = 0;
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &oldState);
        std::unique_lock lock(mark.end->mutex);
        mark.end->cond.wait(lock, [&] { return mark.end->published; });
        lock.unlock();
        pthread_setcancelstate(oldState, nullptr);
    }
    auto* function = start->function;
    void* argument = start->argument;
    start.reset();
    return function(argument);
}

void unlockOnCancel(void* os);

}  // namespace

struct OsThread {
    std::atomic<pthread_t> thread{0};  // 0 when no thread is known
    pthread_cond_t cond;
    pthread_mutex_t mutex;
    std::atomic<pthread_t> owner{0};  // the thread inside the critical section
    std::mutex endGuard;              // guards end
    std::shared_ptr<EndState> end;    // of the latest start; null before the first
};

namespace {

void unlockOnCancel(void* raw) {
    auto* os = static_cast<OsThread*>(raw);
    os->owner.store(0);
    pthread_mutex_unlock(&os->mutex);
}

std::shared_ptr<EndState> currentEnd(OsThread* os) {
    std::lock_guard lock(os->endGuard);
    return os->end;
}

}  // namespace

OsThread* createOSThread() {
    auto os = std::unique_ptr<OsThread>(new (std::nothrow) OsThread);
    if (!os) return nullptr;
    if (pthread_mutex_init(&os->mutex, nullptr) != 0) return nullptr;
    if (wex::initMonotonicCond(&os->cond) != 0) {
        pthread_mutex_destroy(&os->mutex);
        return nullptr;
    }
    return os.release();
}

int startOSThread(OsThread* os, void* (*function)(void*), void* argument) {
    if (os == nullptr || function == nullptr) return -1;
    if (os->thread.load() != 0) return -1;  // one thread per object at a time
    auto end = std::make_shared<EndState>();
    auto start = std::make_unique<StartRecord>(StartRecord{function, argument, end});
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return -1;
    if (pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) != 0) {
        pthread_attr_destroy(&attr);
        return -1;
    }
    pthread_t id{};
    const int rc = pthread_create(&id, &attr, osThreadMain, start.get());
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        os->thread.store(0);
        return -1;
    }
    start.release();  // the thread owns it now
    {
        std::lock_guard lock(os->endGuard);
        os->end = end;
    }
    os->thread.store(id);
    std::lock_guard lock(end->mutex);
    end->published = true;
    end->cond.notify_all();
    return 0;
}

int stopOSThread(OsThread* os) {
    if (os == nullptr || os->thread.load() == 0) return -1;
    const auto end = currentEnd(os);
    if (!end) return -1;
    std::unique_lock lock(end->mutex);
    if (end->cond.wait_for(lock, kStopGrace, [&] { return end->ended; })) {
        os->thread.store(0);
        return 0;
    }
    // Still holding the end state's mutex: the thread cannot get past its end
    // mark, so the id still names a live thread.
    const int rc = pthread_cancel(os->thread.load());
    if (rc == 0) {
        os->thread.store(0);
        return 1;
    }
    if (rc == ESRCH) {
        os->thread.store(0);
        return 0;
    }
    return -1;
}

int cleanOSThread(OsThread* os) {
    if (os == nullptr || os->thread.load() != 0) return -1;
    // A cancelled thread may still be unwinding through this object.
    if (const auto end = currentEnd(os)) {
        std::lock_guard lock(end->mutex);
        if (!end->ended) return -1;
    }
    if (pthread_cond_destroy(&os->cond) != 0) return -1;
    if (pthread_mutex_destroy(&os->mutex) != 0) return -1;
    delete os;
    return 0;
}

int wakeOSThread(OsThread* os) {
    if (os == nullptr || os->thread.load() == 0) return -1;
    int oldType = 0;
    if (pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, &oldType) != 0) return -1;
    return pthread_cond_signal(&os->cond) == 0 ? 0 : -1;
}

int sleepOSThread(OsThread* os, int seconds) {
    if (os == nullptr || isItMe(os) != 1) return -1;
    if (!pthread_equal(os->owner.load(), pthread_self())) return -1;
    pthread_testcancel();
    int rc = 0;
    pthread_cleanup_push(unlockOnCancel, os);
    if (seconds >= 0) {
        const timespec deadline = wex::monotonicDeadline(seconds);
        rc = pthread_cond_timedwait(&os->cond, &os->mutex, &deadline);
    } else {
        rc = pthread_cond_wait(&os->cond, &os->mutex);
    }
    // Others entered and left the critical section while this thread waited.
    os->owner.store(pthread_self());
    pthread_cleanup_pop(0);
    pthread_testcancel();
    if (rc == 0) return 1;
    if (rc == ETIMEDOUT) return 0;
    return -1;
}

int isItMe(OsThread* os) {
    if (os == nullptr) return -1;
    const pthread_t id = os->thread.load();
    if (id == 0) return -1;
    return pthread_equal(id, pthread_self()) ? 1 : 0;
}

int setOSThreadStackSize() {
    return 0;
}

int enterCriticalDovThread(OsThread* os) {
    if (os == nullptr || pthread_mutex_lock(&os->mutex) != 0) return -1;
    os->owner.store(pthread_self());
    return 0;
}

int exitCriticalDovThread(OsThread* os) {
    if (os == nullptr) return -1;
    os->owner.store(0);
    return pthread_mutex_unlock(&os->mutex) == 0 ? 0 : -1;
}
