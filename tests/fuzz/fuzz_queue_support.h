// Shared set-up of the fuzz targets that run the command queue: a scripted
// clock and the queue state of a process that has not started it yet.
#pragma once

#include <cstdint>

#include "agent/schedule/command_queue.h"
#include "agent/schedule/time_source.h"
#include "command_queue_internal.h"

namespace wex::fuzz {

inline constexpr std::int64_t kQueueStart = 1700000000;

// The clock moves only when a pause or the target moves it.
inline std::int64_t clockNow = kQueueStart;
inline std::int64_t readClock() {
    return clockNow;
}
inline void pauseClock(int seconds) {
    clockNow += seconds;
}
inline constexpr wex::agent::AgentTimeSource kScriptedClock = {readClock, pauseClock};

inline void forgetQueue() {
    auto& q = wex::agent::detail::commandQueue;
    q.created.store(false);
    q.block = wex::agent::CommandQueueBlock{};
    q.backups.reset();
    q.startup = 0;
}

}  // namespace wex::fuzz
