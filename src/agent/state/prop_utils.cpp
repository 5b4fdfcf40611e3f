// Value checks shared by the agent's state caches.
#include "agent/state/prop_utils.h"

#include <cstddef>

namespace wex::agent {

namespace {

// Parses decimal 64-bit numbers and tests ranges and checksum texts, answering 1 for accepted and
// 0 for refused. Characters are compared with fixed sets, so the locale has no influence.
bool isCSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

constexpr std::size_t kChecksumLength = 32;

}  // namespace

int checkInt64Type(const char* text, std::int64_t* value) {
    if (text == nullptr) return 0;
    std::uint64_t accumulated = 0;
    // An empty text counts as 0, while blanks or a sign without digits are refused below.
    if (*text == '\0') {
        if (value != nullptr) *value = 0;
        return 1;
    }
    const char* p = text;
    while (isCSpace(*p)) ++p;
    const bool negative = *p == '-';
    if (*p == '+' || *p == '-') ++p;
    if (!isDigit(*p)) return 0;
    for (; isDigit(*p); ++p) accumulated = accumulated * 10 + static_cast<std::uint64_t>(*p - '0');
    if (*p != '\0') return 0;
    // Unsigned negation: "-5" gives 2^64 - 5, which the cast turns into -5.
    if (negative) accumulated = 0 - accumulated;
    if (value != nullptr) *value = static_cast<std::int64_t>(accumulated);
    return 1;
}

int checkInt64ValueRange(std::int64_t value, std::uint64_t min, std::uint64_t max) {
    // Compared as unsigned, so -1 becomes UINT64_MAX and passes only with that max.
    const auto v = static_cast<std::uint64_t>(value);
    return min <= v && v <= max ? 1 : 0;
}

int isValidGUID(const char* /*text*/) {
    return 1;
}

// Accepts an empty text or exactly 32 characters from 0-9 and capital A-F.
int isValidChecksum(const char* text) {
    if (text == nullptr) return 0;
    std::size_t n = 0;
    for (; text[n] != '\0'; ++n) {
        const char c = text[n];
        if (n >= kChecksumLength || !(isDigit(c) || (c >= 'A' && c <= 'F'))) return 0;
    }
    return n == 0 || n == kChecksumLength ? 1 : 0;
}

}  // namespace wex::agent
