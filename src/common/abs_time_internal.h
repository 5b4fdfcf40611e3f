// Replaceable time sources of the server-synchronised clock, for its tests.
#pragma once

#include <cstdint>

namespace wex {

using WallClockSource = std::int64_t (*)();
using CounterSource = int (*)(std::int64_t* seconds);

// Null restores the host's wall clock and monotonic counter.
void setAbsTimeSources(WallClockSource wall, CounterSource counter);

}  // namespace wex
