// System V semaphores of the portability layer: open (making and
// initialising the set once per host), bounded take, give back, forget.
#include "lumlog/cx_sem.h"

#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <thread>

namespace {

constexpr int kSemPermissions = 0666;
constexpr short kTake = -1;
constexpr short kGive = 1;

using Clock = std::chrono::steady_clock;

CxStatus ok() {
    return CxStatus{CX_STATUS_OK, 0};
}

CxStatus fail(int code) {
    return CxStatus{CX_STATUS_PLATFORM, code};
}

// semctl's fourth argument, which callers must define themselves.
union SemArg {
    int val;
    semid_ds* buf;
    unsigned short* array;
};

timespec toTimespec(Clock::duration left) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    constexpr long long kPerSecond = 1000000000LL;
    return timespec{static_cast<std::time_t>(ns / kPerSecond), static_cast<long>(ns % kPerSecond)};
}

// Sets the value of a set just made to 1, then gives it one operation that
// leaves it at 1, so that its last-operation time tells the others it is ready.
CxStatus initialise(int id) {
    SemArg arg{};
    arg.val = 1;
    if (::semctl(id, 0, SETVAL, arg) != 0) return fail(errno);
    sembuf noChange[2] = {{0, kTake, 0}, {0, kGive, 0}};
    if (::semop(id, noChange, 2) != 0) return fail(errno);
    return ok();
}

// Waits for the maker of an existing set to finish initialising it.
CxStatus awaitReady(int id) {
    for (int attempt = 0; attempt < CX_SEM_MAX_TRIES; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(CX_SEM_RETRY_MS));
        semid_ds status{};
        SemArg arg{};
        arg.buf = &status;
        if (::semctl(id, 0, IPC_STAT, arg) != 0) return fail(errno);
        if (status.sem_otime != 0) return ok();
    }
    return fail(CX_SEM_ERR_TIMED_OUT);
}

}  // namespace

CxStatus CxSemOpen(CxSem* sem, std::int32_t key) {
    if (sem == nullptr) return fail(CX_SEM_ERR_MISSING_OUTPUT);
    sem->id = -1;
    sem->owner = 0;
    const auto ipcKey = static_cast<key_t>(key);
    const int made = ::semget(ipcKey, 1, kSemPermissions | IPC_CREAT | IPC_EXCL);
    if (made >= 0) {
        const CxStatus status = initialise(made);
        if (!CxStatusOk(status)) {
            // A set nobody can use would only make every opener wait.
            ::semctl(made, 0, IPC_RMID);
            return status;
        }
        sem->id = made;
        sem->owner = ipcKey == IPC_PRIVATE ? static_cast<std::int64_t>(::getpid()) : 0;
        return ok();
    }
    if (errno != EEXIST) return fail(errno);
    const int existing = ::semget(ipcKey, 1, 0);
    if (existing < 0) return fail(errno);
    const CxStatus status = awaitReady(existing);
    if (CxStatusOk(status)) sem->id = existing;
    return status;
}

CxStatus CxSemLock(CxSem* sem, std::int64_t waitMs) {
    if (sem == nullptr || sem->id < 0) return fail(EINVAL);
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(waitMs > 0 ? waitMs : 0);
    for (int retries = 0;; ++retries) {
        sembuf take{0, kTake, SEM_UNDO};
        const Clock::duration left = deadline - Clock::now();
        if (left > Clock::duration::zero()) {
            const timespec limit = toTimespec(left);
            if (::semtimedop(sem->id, &take, 1, &limit) == 0) return ok();
        } else {
            take.sem_flg |= IPC_NOWAIT;
            if (::semop(sem->id, &take, 1) == 0) return ok();
        }
        const int error = errno;
        if (error == EAGAIN) return fail(CX_SEM_ERR_TIMED_OUT);
        if (error != EINTR && error != ENOSPC) return fail(error);
        if (retries >= CX_SEM_MAX_TRIES || Clock::now() >= deadline) {
            return fail(CX_SEM_ERR_TIMED_OUT);
        }
        // No room for undo entries: give the system a moment, within the bound.
        if (error == ENOSPC) {
            const auto pause = std::min<Clock::duration>(
                deadline - Clock::now(), std::chrono::milliseconds(CX_SEM_RETRY_MS));
            if (pause > Clock::duration::zero()) std::this_thread::sleep_for(pause);
        }
    }
}

CxStatus CxSemUnlock(CxSem* sem) {
    if (sem == nullptr || sem->id < 0) return fail(EINVAL);
    sembuf give{0, kGive, SEM_UNDO};
    if (::semop(sem->id, &give, 1) != 0) return fail(errno);
    return ok();
}

CxStatus CxSemClose(CxSem* sem) {
    if (sem == nullptr) return fail(CX_SEM_ERR_MISSING_OUTPUT);
    sem->id = -1;
    sem->owner = 0;
    return ok();
}

CxStatus CxSemRemovePrivate(CxSem* sem) {
    if (sem == nullptr) return fail(CX_SEM_ERR_MISSING_OUTPUT);
    CxStatus status = ok();
    if (sem->id >= 0 && sem->owner != 0 && sem->owner == static_cast<std::int64_t>(::getpid())) {
        if (::semctl(sem->id, 0, IPC_RMID) != 0) status = fail(errno);
    }
    CxSemClose(sem);
    return status;
}
