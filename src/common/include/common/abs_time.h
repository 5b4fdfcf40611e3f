// The server-synchronised ("absolute") clock: the server time learned at the
// last synchronisation plus the seconds since then on the host's monotonic
// counter. Readers take no lock; writers are serialised among themselves.
#pragma once

#include <cstdint>

namespace wex {

// The monotonic counter in whole seconds: 0, or 1 when it cannot be read.
[[nodiscard]] int getCurrentCounterValue(std::int64_t* seconds);

// Starts the clock on a persisted offset (absolute minus wall-clock time):
// not valid until the first synchronisation. 0.
int startDovAbsTime(std::int64_t offset);
// Absolute time in seconds plus offset, and whether the clock was set from
// the server since start.
std::int64_t getDovAbsTimeWithOffset(std::int64_t offset, int* valid);
// Synchronises with a server time (seconds) and recomputes the offset: 0, or
// 1 when the counter cannot be read (the clock is then unchanged).
[[nodiscard]] int adjustDovAbsTime(std::int64_t serverTime);
int isValidTime();
int setValidTimeStatus(int flag);

// Absolute minus wall-clock time, seconds.
std::int64_t getAgentServerTimeOffset();
// Recomputes the offset from the clock as it reads now, stores and returns it.
std::int64_t refreshAgentServerTimeOffset();

// Milliseconds between the server's and the agent's time scales, through the
// host's zone offset and the clock offset.
std::int64_t agentTimeFromServerTime(std::int64_t serverMs);
std::int64_t serverTimeFromAgentTime(std::int64_t agentMs);

}  // namespace wex
