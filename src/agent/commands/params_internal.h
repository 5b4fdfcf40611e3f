// Pieces the parameter steps share: agent values read and stored with their
// refusal texts, the queue pushes, and the period a server 0 leaves.
#pragma once

#include <cstdint>
#include <string>

#include "agent/schedule/command_queue.h"
#include "agent/state/agent_trace.h"

namespace wex::agent::params {

// The agent value's key name ("swInventoryStart"); its number when unnamed.
std::string valueName(int id);

// False after "%s: Could not read %s from cache." (function, value name).
[[nodiscard]] bool readValue(const char* function, int id, std::int64_t* value);
// False after "%s: Could not save %s to cache.".
[[nodiscard]] bool storeValue(const char* function, int id, std::int64_t value);

// Queue times and periods are 32-bit: a larger server value is held at the
// limit instead of wrapping (a period of 2^32 s would turn into 0).
[[nodiscard]] constexpr std::int32_t queueTime(std::int64_t value) {
    return value > INT32_MAX ? INT32_MAX : value < INT32_MIN ? INT32_MIN
                                                               : static_cast<std::int32_t>(value);
}

// Pushes function with start, no end and period: the queue's result (0 ok).
int push(CommandFunction function, std::int64_t start, std::int64_t period);

// A server period of 0 would make the command due at every pass: the old
// period stays (the command table's default when there was none), logged.
[[nodiscard]] std::int64_t keptPeriod(const char* key, std::int64_t announced, std::int64_t old,
                                      int commandId);

}  // namespace wex::agent::params
