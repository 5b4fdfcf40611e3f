// Deadlines on the monotonic clock for the common layer's timed waits, so a
// wall clock set back or forward changes no time-out.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <ctime>

namespace wex {

// Condition variable whose timed waits measure CLOCK_MONOTONIC; 0 or an errno.
inline int initMonotonicCond(pthread_cond_t* cond) {
    pthread_condattr_t attr;
    int rc = pthread_condattr_init(&attr);
    if (rc != 0) return rc;
    rc = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    if (rc == 0) rc = pthread_cond_init(cond, &attr);
    pthread_condattr_destroy(&attr);
    return rc;
}

// Now plus the given seconds on the monotonic clock; a negative count gives
// a deadline already past.
inline timespec monotonicDeadline(std::int64_t seconds) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    timespec deadline = now;
    if (seconds > 0) deadline.tv_sec += static_cast<time_t>(seconds);
    if (seconds < 0) deadline.tv_sec = now.tv_sec > 0 ? now.tv_sec - 1 : 0;
    return deadline;
}

}  // namespace wex
