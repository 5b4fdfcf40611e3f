// Agent threads (DovThread: callbacks and a status word) over OS threads
// (OsThread: one detached POSIX thread with a mutex and a condition variable).
#pragma once

#include <cstdint>

struct OsThread;

using DovThreadInit = int (*)();
using DovThreadMain = void* (*)(void*);
using DovThreadStop = void (*)();
using DovThreadCleanup = int (*)();

// Values of DovThread::status.
inline constexpr std::int32_t kDovThreadRunning = 0;
inline constexpr std::int32_t kDovThreadStopped = 1;  // not started, or stop requested
inline constexpr std::int32_t kDovThreadReplan = 2;   // another thread changed the work

struct DovThread {
    OsThread* os;
    DovThreadInit init;        // may be null; 0 is success
    DovThreadMain main;        // required; always started with a null argument
    DovThreadStop stop;        // may be null
    DovThreadCleanup cleanup;  // may be null; 0 lets the object be freed
    std::int32_t status;       // guarded by the OsThread's mutex
};

// Null when main is null, memory runs out, or init (run here, in the creating
// thread) returns nonzero.
DovThread* createDovThread(DovThreadInit init, DovThreadMain main, DovThreadStop stop,
                           DovThreadCleanup cleanup);
// 0 started; -1 null object, status not 1, or start failure.
int startDovThread(DovThread* thread);
// 0 when the thread had ended or ended within the grace period, 1 when it had
// to be cancelled, -1 on error.
int stopDovThread(DovThread* thread);
// 0 freed; -1 null object, status not 1, clean-up refused, or the thread has
// not ended.
int cleanDovThread(DovThread* thread);
// Called by the thread itself: 1 woken (or a stop or re-plan is pending),
// 0 time-out, -1 error. Negative seconds wait until woken.
int sleepDovThread(DovThread* thread, int seconds);
int getDovThreadStatus(DovThread* thread, std::int32_t* status);
// Another thread may change status 0 to anything; only the thread itself may
// set 0 again. -1 when not allowed.
int setDovThreadStatus(DovThread* thread, std::int32_t status);
// Stores the status and wakes the thread unless it is the caller; only inside
// the critical section.
int forceSetDovThreadStatus(DovThread* thread, std::int32_t status);
int setDovThreadStackSize();

// Null on failure (nothing is left allocated).
OsThread* createOSThread();
// Starts a detached thread running function(argument): 0, or -1.
int startOSThread(OsThread* os, void* (*function)(void*), void* argument);
// Waits about 3 seconds for the thread to end, then cancels it: 0 ended,
// 1 cancelled, -1 error or no thread.
int stopOSThread(OsThread* os);
// -1 (nothing freed) when null, a thread is still known, or a destroy fails.
int cleanOSThread(OsThread* os);
// Signals one sleeper; the caller holds the critical section. 0, or -1.
int wakeOSThread(OsThread* os);
// The object's own thread, holding its mutex: 1 woken, 0 time-out, -1 error.
// Seconds are measured on the monotonic clock; negative waits until woken.
int sleepOSThread(OsThread* os, int seconds);
// 1 the caller is the object's thread, 0 it is not, -1 null object or no thread.
int isItMe(OsThread* os);
int setOSThreadStackSize();
int enterCriticalDovThread(OsThread* os);
int exitCriticalDovThread(OsThread* os);
