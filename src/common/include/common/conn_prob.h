// The scheduler's connection probability: a running estimate that folds in
// the current connection state, and periods scaled by it.
#pragma once

#include <cstdint>

namespace wex {

// (1 - f) x p + f x observation with f = min(window, elapsed) / window.
long double updateProbability(long double p, std::int32_t window, std::int32_t elapsed,
                              long double observation);
// period x factor, truncated toward zero.
std::int32_t updatePeriod(std::int32_t period, long double factor);

}  // namespace wex
