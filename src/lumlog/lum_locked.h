// Runs an internal operation under the library's API mutex: the shape of
// every public Lum... twin. When the mutex cannot be taken the operation does
// not run and the failure value is returned.
#pragma once

#include <utility>

#include "element_ops.h"

namespace lumlog::detail {

// Holds the API mutex for a scope and gives it back however the scope ends,
// so a body that throws cannot leave every later call waiting for it.
class ApiLock {
 public:
    ApiLock() : held_(lumAPIMutexLock() != 0) {}
    ~ApiLock() { unlock(); }
    ApiLock(const ApiLock&) = delete;
    ApiLock& operator=(const ApiLock&) = delete;
    explicit operator bool() const { return held_; }
    // Gives the mutex back before the scope ends (a call that must run unlocked next).
    void unlock() {
        if (held_) {
            held_ = false;
            lumAPIMutexUnlock();
        }
    }

 private:
    bool held_;
};

template <class R, class F>
R underLock(R failed, F&& run) {
    const ApiLock lock;
    if (!lock) return failed;
    return std::forward<F>(run)();
}

template <class F>
void underLockVoid(F&& run) {
    const ApiLock lock;
    if (!lock) return;
    std::forward<F>(run)();
}

}  // namespace lumlog::detail
