// Runs an internal operation under the library's API mutex: the shape of
// every public Lum... twin. When the mutex cannot be taken the operation does
// not run and the failure value is returned.
#pragma once

#include "element_ops.h"

namespace lumlog::detail {

template <class R, class F>
R underLock(R failed, F&& run) {
    if (lumAPIMutexLock() == 0) return failed;
    R result = run();
    lumAPIMutexUnlock();
    return result;
}

template <class F>
void underLockVoid(F&& run) {
    if (lumAPIMutexLock() == 0) return;
    run();
    lumAPIMutexUnlock();
}

}  // namespace lumlog::detail
