// Value checks shared by the agent's state caches.
#pragma once

#include <cstdint>

namespace wex::agent {

// 1 when text is an integer text: optional leading white space, an optional
// sign, one or more decimal digits and nothing after them; the empty text
// counts too (as 0). The value accumulates modulo 2^64. 0 otherwise or for null.
[[nodiscard]] int checkInt64Type(const char* text, std::int64_t* value);
// 1 when min <= value <= max, all compared as unsigned 64-bit numbers.
[[nodiscard]] int checkInt64ValueRange(std::int64_t value, std::uint64_t min, std::uint64_t max);
// Every server identifier text is accepted.
[[nodiscard]] int isValidGUID(const char* text);
// 1 for the empty text or exactly 32 digits 0-9 or upper-case A-F.
[[nodiscard]] int isValidChecksum(const char* text);

}  // namespace wex::agent
