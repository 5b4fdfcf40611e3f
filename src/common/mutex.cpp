// Plain mutex, timed mutex and reader/writer lock over POSIX threads.
#include "common/mutex.h"

#include <pthread.h>

#include <cerrno>
#include <ctime>
#include <memory>
#include <new>

#include "monotonic_time.h"
#include "mutex_internal.h"

// Builds three heap-allocated locks on POSIX mutexes and condition variables. The plain one passes
// straight through to a pthread mutex. The other two keep their real state in flags and counts,
// and hold their internal mutex just long enough to read or change these, waiting on a condition
// variable while the state forbids entry. A thread therefore owns such a lock while the internal
// mutex is free, and releasing it means changing the state and then waking a waiter.
struct Mutex {
    pthread_mutex_t mutex;
};

struct TOMutex {
    pthread_cond_t cond;
    pthread_mutex_t mutex;
    int owned = 0;  // 0 free, 1 taken; "holding" the lock means having set this
};

// The mutex guards the counts and writerActive; a set writerActive goes with zero activeReaders.
// The waiting counts tell releaseLock whom to wake.
struct Rwl {
    pthread_mutex_t mutex;
    pthread_cond_t readers;
    pthread_cond_t writers;
    int valid = 0;
    int activeReaders = 0;
    int writerActive = 0;
    int waitingReaders = 0;
    int waitingWriters = 0;
};

Mutex* createMutex() {
    auto m = std::unique_ptr<Mutex>(new (std::nothrow) Mutex);
    if (!m || pthread_mutex_init(&m->mutex, nullptr) != 0) return nullptr;
    return m.release();
}

void deleteMutex(Mutex* m) {
    if (m == nullptr) return;
    pthread_mutex_destroy(&m->mutex);
    delete m;
}

int lockMutex(Mutex* m) {
    if (m == nullptr || pthread_mutex_lock(&m->mutex) != 0) return kLockError;
    return kLockOk;
}

int unlockMutex(Mutex* m) {
    if (m == nullptr || pthread_mutex_unlock(&m->mutex) != 0) return kLockError;
    return kLockOk;
}

TOMutex* createTOMutex() {
    auto t = std::unique_ptr<TOMutex>(new (std::nothrow) TOMutex);
    if (!t) return nullptr;
    if (pthread_mutex_init(&t->mutex, nullptr) != 0) return nullptr;
    if (wex::initMonotonicCond(&t->cond) != 0) {
        // The unique_ptr frees only the memory, so the mutex already initialised must be destroyed
        // by hand.
        pthread_mutex_destroy(&t->mutex);
        return nullptr;
    }
    return t.release();
}

void deleteTOMutex(TOMutex* t) {
    if (t == nullptr) return;
    pthread_mutex_destroy(&t->mutex);
    pthread_cond_destroy(&t->cond);
    delete t;
}

int lockMutexTimeout(TOMutex* t, int seconds) {
    if (t == nullptr) return kLockError;
    // The deadline is on the monotonic clock, so setting the wall clock back
    // cannot stretch the wait.
    const timespec deadline = wex::monotonicDeadline(seconds);
    if (pthread_mutex_lock(&t->mutex) != 0) return kLockError;
    if (t->owned == 0) {
        t->owned = 1;
        pthread_mutex_unlock(&t->mutex);
        return kLockOk;
    }
    int rc = 0;
    for (;;) {
        // The wait gives up the internal mutex, and a newcomer may take the lock before the woken
        // thread runs. That thread then finds owned still 1 with rc 0 and waits again. The
        // deadline is absolute, so repeated wakes do not lengthen the total wait.
        rc = pthread_cond_timedwait(&t->cond, &t->mutex, &deadline);
        if (t->owned == 0) {
            if (rc == 0) {
                t->owned = 1;
                pthread_mutex_unlock(&t->mutex);
                return kLockOk;
            }
            break;  // a release that coincides with the deadline counts as a time-out
        }
        if (rc != 0) break;
    }
    pthread_mutex_unlock(&t->mutex);
    return rc == ETIMEDOUT ? kLockTimedOut : kLockError;
}

int unlockTOMutex(TOMutex* t) {
    if (t == nullptr || pthread_mutex_lock(&t->mutex) != 0) return kLockError;
    // The flag records no owner, so the release need not come from the thread that took the lock.
    t->owned = 0;
    const int signalled = pthread_cond_signal(&t->cond);
    const int unlocked = pthread_mutex_unlock(&t->mutex);
    return signalled == 0 && unlocked == 0 ? kLockOk : kLockError;
}

int initRwl(Rwl** rwl) {
    if (rwl == nullptr) return kLockError;
    auto lock = std::unique_ptr<Rwl>(new (std::nothrow) Rwl);
    if (!lock) return kLockError;
    if (pthread_mutex_init(&lock->mutex, nullptr) != 0) return kLockError;
    if (pthread_cond_init(&lock->readers, nullptr) != 0) {
        pthread_mutex_destroy(&lock->mutex);
        return kLockError;
    }
    if (pthread_cond_init(&lock->writers, nullptr) != 0) {
        pthread_cond_destroy(&lock->readers);
        pthread_mutex_destroy(&lock->mutex);
        return kLockError;
    }
    // Set once all three primitives exist; the other calls refuse a lock without it. The caller's
    // pointer is likewise written only on success.
    lock->valid = 1;
    *rwl = lock.release();
    return kLockOk;
}

// No thread may hold or wait for the lock at this point, since only the valid flag is checked.
int freeRwl(Rwl* rwl) {
    if (rwl == nullptr || rwl->valid != 1) return kLockError;
    rwl->valid = 0;
    pthread_cond_destroy(&rwl->readers);
    pthread_cond_destroy(&rwl->writers);
    pthread_mutex_destroy(&rwl->mutex);
    delete rwl;
    return kLockOk;
}

int readLock(Rwl* rwl) {
    if (rwl == nullptr || rwl->valid != 1) return kLockError;
    if (pthread_mutex_lock(&rwl->mutex) != 0) return kLockError;
    // Only an active writer holds readers back: a waiting writer does not, so
    // a thread that already reads may take a second shared hold.
    if (rwl->writerActive != 0) {
        ++rwl->waitingReaders;
        while (rwl->writerActive != 0) pthread_cond_wait(&rwl->readers, &rwl->mutex);
        --rwl->waitingReaders;
    }
    ++rwl->activeReaders;
    return pthread_mutex_unlock(&rwl->mutex) == 0 ? kLockOk : kLockError;
}

// Waits until there is neither a writer nor a reader. A thread that already holds the lock in
// either mode must not call this: it would wait for its own release.
int writeLock(Rwl* rwl) {
    if (rwl == nullptr || rwl->valid != 1) return kLockError;
    if (pthread_mutex_lock(&rwl->mutex) != 0) return kLockError;
    if (rwl->writerActive != 0 || rwl->activeReaders > 0) {
        ++rwl->waitingWriters;
        while (rwl->writerActive != 0 || rwl->activeReaders > 0)
            pthread_cond_wait(&rwl->writers, &rwl->mutex);
        --rwl->waitingWriters;
    }
    rwl->writerActive = 1;
    return pthread_mutex_unlock(&rwl->mutex) == 0 ? kLockOk : kLockError;
}

// One call ends both kinds of hold, and the state tells which: a set writerActive means the caller
// is the writer. A departing writer prefers one waiting writer, and wakes the readers, all
// together, only when no writer waits.
int releaseLock(Rwl* rwl) {
    if (rwl == nullptr || rwl->valid != 1) return kLockError;
    if (pthread_mutex_lock(&rwl->mutex) != 0) return kLockError;
    if (rwl->writerActive != 0) {
        rwl->writerActive = 0;
        if (rwl->waitingWriters > 0)
            pthread_cond_signal(&rwl->writers);
        else if (rwl->waitingReaders > 0)
            pthread_cond_broadcast(&rwl->readers);
    } else if (rwl->activeReaders > 0) {
        --rwl->activeReaders;
        // With two readers, the first release takes the count from 2 to 1 and wakes nobody; the
        // second reaches 0 and signals one writer.
        if (rwl->activeReaders == 0 && rwl->waitingWriters > 0) pthread_cond_signal(&rwl->writers);
    } else {
        // Nobody holds the lock: refuse rather than drive the count negative.
        pthread_mutex_unlock(&rwl->mutex);
        return kLockError;
    }
    return pthread_mutex_unlock(&rwl->mutex) == 0 ? kLockOk : kLockError;
}

namespace wex {

int rwlWaiting(Rwl* rwl, int* readers, int* writers) {
    if (rwl == nullptr || rwl->valid != 1 || readers == nullptr || writers == nullptr)
        return kLockError;
    // Taking the mutex makes the two counts belong to the same moment; they may change as soon as
    // it is released.
    if (pthread_mutex_lock(&rwl->mutex) != 0) return kLockError;
    *readers = rwl->waitingReaders;
    *writers = rwl->waitingWriters;
    pthread_mutex_unlock(&rwl->mutex);
    return kLockOk;
}

}  // namespace wex
