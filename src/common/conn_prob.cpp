// Connection probability: the scheduler's back-off after network failures.
#include "common/conn_prob.h"

#include <algorithm>

#include "common/trace.h"
#include "lumlog/lum_event.h"

namespace wex {

// Does the arithmetic of the back-off: a running estimate is pulled towards a new observation in
// proportion to the time passed, and a period is scaled by a factor. Neither function keeps state,
// so the caller stores what it gets back.
long double updateProbability(long double p, std::int32_t window, std::int32_t elapsed,
                              long double observation) {
    // Capped at 1, so after a full window the old value no longer counts. The window is the
    // divisor and must not be 0.
    const long double f =
        static_cast<long double>(std::min(window, elapsed)) / static_cast<long double>(window);
    // With p 0.2, window 10, elapsed 5 and observation 1, f is 0.5 and the result 0.6.
    const long double result = (1 - f) * p + f * observation;
    LumLogDebugMin(traceLoggers[TRACE_CORE], __FILE__, "updateProbability", __LINE__,
                   "Probability - Update Probability - Called (%f,%ld,%ld,%f) => %f * ( 1 - %f ) "
                   "+ %f = %f",
                   LUM_PARM_DOUBLE, static_cast<double>(p), LUM_PARM_LONG, window, LUM_PARM_LONG,
                   elapsed, LUM_PARM_DOUBLE, static_cast<double>(observation), LUM_PARM_DOUBLE,
                   static_cast<double>(p), LUM_PARM_DOUBLE, static_cast<double>(f), LUM_PARM_DOUBLE,
                   static_cast<double>(observation * f), LUM_PARM_DOUBLE,
                   static_cast<double>(result), LUM_PARM_END);
    return result;
}

std::int32_t updatePeriod(std::int32_t period, long double factor) {
    // The cast drops the fraction: 15 times 1.5 gives 22.
    const auto result = static_cast<std::int32_t>(static_cast<long double>(period) * factor);
    LumLogDebugMin(traceLoggers[TRACE_CORE], __FILE__, "updatePeriod", __LINE__,
                   "Probability - Update Period - Called (%ld,%f) => %d", LUM_PARM_LONG, period,
                   LUM_PARM_DOUBLE, static_cast<double>(factor), LUM_PARM_INT, result,
                   LUM_PARM_END);
    return result;
}

}  // namespace wex
