// System V semaphores shared by processes: the lock of the multi-process
// file handler, found by every process through its key.
#pragma once

#include <cstdint>

#include "lumlog/cx_platform.h"

// A set of one semaphore; id -1 when none. A set made for key 0 belongs to
// its maker alone: owner names the process that made it (0 for a keyed set),
// which is the only one that removes it.
struct CxSem {
    int id;
    std::int64_t owner;
};

// Error numbers of the semaphore calls beyond the system's own.
inline constexpr int CX_SEM_ERR_MISSING_OUTPUT = 22;
inline constexpr int CX_SEM_ERR_TIMED_OUT = 62;
// Tries of the waits at open and take, one second apart.
inline constexpr int CX_SEM_MAX_TRIES = 10;
inline constexpr std::int64_t CX_SEM_RETRY_MS = 1000;
// Longest wait for a semaphore held by another process.
inline constexpr std::int64_t CX_SEM_LOCK_WAIT_MS = 5000;

// Opens the set of key, making and initialising it (value 1, free) when none exists.
CxStatus CxSemOpen(CxSem* sem, std::int32_t key);
// Takes the semaphore within waitMs; code 62 when it stays taken. The system
// gives it back when the process ends holding it.
CxStatus CxSemLock(CxSem* sem, std::int64_t waitMs = CX_SEM_LOCK_WAIT_MS);
CxStatus CxSemUnlock(CxSem* sem);
// Forgets the set; it stays in the system for the other processes.
CxStatus CxSemClose(CxSem* sem);
// Removes a set this process made for key 0 from the system, then forgets
// it; any other set is only forgotten.
CxStatus CxSemRemovePrivate(CxSem* sem);
