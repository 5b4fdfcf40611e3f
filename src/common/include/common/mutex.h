// The agent's lock types: a plain mutex, a mutex waited for with a time-out,
// and a reader/writer lock. Results: 0 success, 1 error, 2 time-out.
#pragma once

// A heap-allocated plain mutex (not recursive, no owner check).
struct Mutex;
// A lock that may be waited for with a time-out; any thread may release it.
struct TOMutex;
// A reader/writer lock: readers wait only while a writer holds it.
struct Rwl;

inline constexpr int kLockOk = 0;
inline constexpr int kLockError = 1;
inline constexpr int kLockTimedOut = 2;

// Null when the mutex cannot be made (nothing is left allocated).
Mutex* createMutex();
void deleteMutex(Mutex* m);
int lockMutex(Mutex* m);
int unlockMutex(Mutex* m);

// Null when the lock cannot be made.
TOMutex* createTOMutex();
void deleteTOMutex(TOMutex* t);
// Takes the lock, waiting at most the given seconds (measured on the
// monotonic clock): 0 taken, 2 timed out, 1 other error.
int lockMutexTimeout(TOMutex* t, int seconds);
int unlockTOMutex(TOMutex* t);

// Stores a new lock in *rwl: 0, or 1 (nothing left allocated).
int initRwl(Rwl** rwl);
// 0; 1 when the lock is null or not valid.
int freeRwl(Rwl* rwl);
// A shared hold; waits only while a writer holds the lock, so a thread may
// take a second shared hold even while writers wait.
int readLock(Rwl* rwl);
// The lock alone; waits while a writer or any reader holds it.
int writeLock(Rwl* rwl);
// Gives back the caller's shared or exclusive hold. A leaving writer wakes one
// waiting writer, else every waiting reader; the last leaving reader wakes one
// waiting writer.
int releaseLock(Rwl* rwl);
