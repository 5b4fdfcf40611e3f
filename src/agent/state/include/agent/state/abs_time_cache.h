// Start and end of the server-synchronised clock (common/abs_time.h) with
// its offset kept as agent value 146 in the agent values cache.
#pragma once

namespace wex::agent {

// Starts the clock on the offset of agent value 146: 0, or 1 when the value
// cannot be read.
[[nodiscard]] int initDovAbsTime();
// Stores the clock's current offset as agent value 146 (in memory): 0, or 1.
int saveTimeOffset();
// At shutdown: recomputes the offset from the clock and stores it as agent
// value 146 (the caller writes the file): 0, or 1.
int disposeAbsoluteTime();

}  // namespace wex::agent
