// The printed names of result codes (the error id of a report).
#pragma once

#include <array>
#include <cstdint>

namespace wex::keytool {

inline constexpr int32_t qorKmErrCodeCount = 155;

// Index code - 200, then a null entry.
extern const std::array<const char*, 35> qorCapiErrCodeName;
// Index 0 the count, then codes 1 to 155, then a null entry.
extern const std::array<const char*, 157> qorKmErrCodeName;

}  // namespace wex::keytool
