// Agent thread objects: life-cycle callbacks and a status word through which
// other threads ask a thread to stop or to re-plan.
#include <memory>
#include <new>

#include "common/thread.h"

// Wraps an operating-system thread in an object whose status word carries requests from other
// threads. A thread is created stopped, then started, asked to stop or re-plan through the status,
// and finally cleaned, which frees it. After creation the functions here change the status inside
// the thread's critical section, and wake the thread when the change comes from another one. The
// thread's own code has to read the status or sleep through sleepDovThread to notice a request.
DovThread* createDovThread(DovThreadInit init, DovThreadMain main, DovThreadStop stop,
                           DovThreadCleanup cleanup) {
    if (main == nullptr) return nullptr;
    auto thread = std::unique_ptr<DovThread>(new (std::nothrow) DovThread{});
    if (!thread) return nullptr;
    thread->os = createOSThread();
    if (thread->os == nullptr) return nullptr;
    thread->init = init;
    thread->main = main;
    thread->stop = stop;
    thread->cleanup = cleanup;
    thread->status = kDovThreadStopped;
    int rc = enterCriticalDovThread(thread->os);
    if (rc == 0) {
        if (init != nullptr) rc = init();
        exitCriticalDovThread(thread->os);
    }
    // A failed init undoes the OS thread here and the record through its unique_ptr; the cleanup
    // callback is not run.
    if (rc != 0) {
        cleanOSThread(thread->os);
        return nullptr;
    }
    return thread.release();
}

int startDovThread(DovThread* thread) {
    if (thread == nullptr || enterCriticalDovThread(thread->os) != 0) return -1;
    int rc = -1;
    if (thread->status == kDovThreadStopped) {
        // Set before the thread starts, so its main does not find the old stopped status, and
        // taken back if the start fails.
        thread->status = kDovThreadRunning;
        rc = startOSThread(thread->os, thread->main, nullptr);
        if (rc != 0) thread->status = kDovThreadStopped;
    }
    exitCriticalDovThread(thread->os);
    return rc == 0 ? 0 : -1;
}

int stopDovThread(DovThread* thread) {
    if (thread == nullptr || enterCriticalDovThread(thread->os) != 0) return -1;
    forceSetDovThreadStatus(thread, kDovThreadStopped);
    exitCriticalDovThread(thread->os);
    // Outside the critical section, so the callback may close what the thread
    // is blocked on.
    if (thread->stop != nullptr) thread->stop();
    return stopOSThread(thread->os);
}

// Returns 0 only once the object is gone. A non-zero result from the cleanup callback leaves it in
// place, so the caller can try again.
int cleanDovThread(DovThread* thread) {
    if (thread == nullptr || enterCriticalDovThread(thread->os) != 0) return -1;
    const std::int32_t status = thread->status;
    exitCriticalDovThread(thread->os);
    if (status != kDovThreadStopped) return -1;
    if (thread->cleanup != nullptr && thread->cleanup() != 0) return -1;
    if (cleanOSThread(thread->os) != 0) return -1;
    delete thread;
    return 0;
}

int sleepDovThread(DovThread* thread, int seconds) {
    if (thread == nullptr || enterCriticalDovThread(thread->os) != 0) return -1;
    int rc = -1;
    switch (thread->status) {
        case kDovThreadRunning:
            rc = sleepOSThread(thread->os, seconds);
            break;
        case kDovThreadStopped:
        case kDovThreadReplan:
            rc = 1;  // a request is pending: no sleep
            break;
        default:
            break;
    }
    exitCriticalDovThread(thread->os);
    return rc;
}

int getDovThreadStatus(DovThread* thread, std::int32_t* status) {
    if (thread == nullptr || status == nullptr) return -1;
    if (enterCriticalDovThread(thread->os) != 0) return -1;
    *status = thread->status;
    exitCriticalDovThread(thread->os);
    return 0;
}

int setDovThreadStatus(DovThread* thread, std::int32_t status) {
    if (thread == nullptr || enterCriticalDovThread(thread->os) != 0) return -1;
    int rc = -1;
    // Another thread can replace only a running status, so a pending stop is not overwritten by a
    // re-plan. Going back to running is left to the thread itself, once it has taken the request.
    if (thread->status == kDovThreadRunning ||
        (status == kDovThreadRunning && isItMe(thread->os) == 1))
        rc = forceSetDovThreadStatus(thread, status);
    exitCriticalDovThread(thread->os);
    return rc;
}

int forceSetDovThreadStatus(DovThread* thread, std::int32_t status) {
    if (thread == nullptr) return -1;
    thread->status = status;
    // The critical section is not entered here, as the callers above already hold it. A thread
    // changing its own status is awake, so it needs no wake-up.
    if (isItMe(thread->os) != 1) return wakeOSThread(thread->os);
    return 0;
}

int setDovThreadStackSize() {
    return setOSThreadStackSize();
}
