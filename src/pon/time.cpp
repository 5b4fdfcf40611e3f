// Text services: date formatting and parsing in any code set (through the
// process locale's code set, the only one the C library formats in), the
// self-sizing conversion helpers, the substitution count and the position of
// a byte within a multibyte string.
#include "pon/time.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "internal.h"
#include "pon/convert.h"
#include "pon/mbstring.h"

namespace {

// The longest character pon_mblen is asked to measure.
constexpr std::size_t kMaxCharBytes = 4;
// Room for the bytes of one character in any code set, shift bytes included.
constexpr std::size_t kCharScratch = 16;
// Code units of one character at most (a surrogate pair).
constexpr std::size_t kMaxCharUnits = 2;
// Bytes one code unit may take in the process locale's code set.
constexpr std::size_t kLocaleGrowth = 4;

// Sizes handed to the whole-string conversions, which count in int.
int int_size(std::size_t n) {
    return n > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n);
}

// The handle of the process locale's code set; the library is initialised
// first, since only then does it know the locale.
pon_cs_t os_locale_handle() {
    pon_init();
    pon_cs_t h = pon::detail::os_loc_cs();
    return h != nullptr ? h : pon::detail::os_cs();
}

// The buffer a sizing helper writes into: the holder's when it has one,
// else a new one of the given size (kept in the holder when there is one).
char* output_buffer(char** holder, std::size_t size) {
    if (holder != nullptr && *holder != nullptr) return *holder;
    auto* buffer = static_cast<char*>(std::malloc(size));
    if (buffer != nullptr && holder != nullptr) *holder = buffer;
    return buffer;
}

// Converts length bytes of text from one code set into another through UCS-2;
// the result is always terminated within size (size > 0).
int convert_text(pon_cs_t from, pon_cs_t to, const char* text, std::size_t length, char* out,
                 std::size_t size) {
    std::vector<pon_wchar_t> wide(length + 1);
    const int units = pon_to_ucs2(from, text, int_size(length), wide.data(), int_size(wide.size()));
    const int written = pon_from_ucs2(to, wide.data(), units, out, int_size(size - 1));
    out[written] = '\0';
    return written;
}

// The bytes one character of `from` at p (len bytes) takes in `to`.
std::size_t converted_char_size(pon_cs_t from, pon_cs_t to, const char* p, int len) {
    pon_wchar_t wide[kMaxCharUnits];
    const int units = pon_to_ucs2(from, p, len, wide, kMaxCharUnits);
    char bytes[kCharScratch];
    return static_cast<std::size_t>(pon_from_ucs2(to, wide, units, bytes, sizeof bytes));
}

// The format is the caller's by design (a configured date format), so it
// cannot be a literal.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
std::size_t format_time(char* out, std::size_t size, const char* format, const std::tm* time) {
    return std::strftime(out, size, format, time);
}
#pragma GCC diagnostic pop

}  // namespace

int pon_strftime(pon_cs_t handle, pon_loc_t /*locale*/, char* buffer, std::size_t size,
                 const char* format, const std::tm* time) {
    const pon_cs_t os_loc = os_locale_handle();
    const pon_cs_t h = pon::detail::resolve(handle);
    if (format == nullptr || time == nullptr || buffer == nullptr || size == 0) return 0;
    if (h == os_loc) return static_cast<int>(format_time(buffer, size, format, time));

    // The format in the process locale's code set.
    const std::size_t c = std::strlen(format) + 1;
    std::vector<char> os_format(kLocaleGrowth * c);
    convert_text(h, os_loc, format, c - 1, os_format.data(), os_format.size());

    std::vector<char> scratch(kLocaleGrowth * size);
    const std::size_t n = format_time(scratch.data(), scratch.size(), os_format.data(), time);
    if (n == 0) return 0;
    return convert_text(os_loc, h, scratch.data(), n, buffer, size);
}

const char* pon_strptime(pon_cs_t handle, pon_loc_t /*locale*/, const char* text,
                         const char* format, std::tm* time) {
    const pon_cs_t os_loc = os_locale_handle();
    const pon_cs_t h = pon::detail::resolve(handle);
    if (text == nullptr || format == nullptr || time == nullptr) return nullptr;
    if (h == os_loc) return strptime(text, format, time);

    const std::unique_ptr<char, decltype(&pon_free)> os_format(
        pon_strconv(h, os_loc, format, nullptr), &pon_free);
    const std::unique_ptr<char, decltype(&pon_free)> os_text(pon_strconv(h, os_loc, text, nullptr),
                                                             &pon_free);
    if (!os_format || !os_text) return nullptr;
    const char* end = strptime(os_text.get(), os_format.get(), time);
    if (end == nullptr) return nullptr;

    // The caller's text is given back from the first character that was not
    // parsed: walk it while its characters account for the parsed bytes.
    const auto parsed = static_cast<std::size_t>(end - os_text.get());
    const char* p = text;
    std::size_t accounted = 0;
    while (accounted < parsed && *p != '\0') {
        int len = pon_mblen(h, p, strnlen(p, kMaxCharBytes));
        if (len <= 0) len = 1;
        accounted += converted_char_size(h, os_loc, p, len);
        p += len;
    }
    return p;
}

char* pon_s2u(pon_cs_t handle, const char* text, char** holder) {
    if (text == nullptr) text = "";
    const std::size_t size = 3 * std::strlen(text) + 1;
    char* out = output_buffer(holder, size);
    if (out != nullptr) pon_to_utf8(handle, text, -1, out, int_size(size));
    return out;
}

char* pon_u2s(pon_cs_t handle, const char* utf8, char** holder) {
    if (utf8 == nullptr) utf8 = "";
    const std::size_t size = 2 * std::strlen(utf8) + 1;
    char* out = output_buffer(holder, size);
    if (out != nullptr) pon_from_utf8(handle, utf8, -1, out, int_size(size));
    return out;
}

char* pon_strconv(pon_cs_t from, pon_cs_t to, const char* text, char** holder) {
    if (text == nullptr) text = "";
    const std::size_t length = std::strlen(text);
    const std::size_t size = 4 * length + 1;
    char* out = output_buffer(holder, size);
    if (out == nullptr) return nullptr;
    std::vector<pon_wchar_t> wide(length + 1);
    pon_to_ucs2(from, text, -1, wide.data(), int_size(wide.size()));
    pon_from_ucs2(to, wide.data(), -1, out, int_size(size));
    return out;
}

int pon_check_subs(pon_cs_t handle) {
    const pon_cs_t h = pon::detail::resolve(handle);
    return pon::detail::take_substitutions(h);
}

int pon_mbsbtype(pon_cs_t handle, const char* s, int offset) {
    if (s == nullptr || offset < 0) return -1;
    const pon_cs_t h = pon::detail::resolve(handle);
    const auto target = static_cast<std::size_t>(offset);
    std::size_t pos = 0;
    while (pos < target) {
        // The target lies beyond the text's end: nothing can be read there.
        if (s[pos] == '\0') return -1;
        const int len = pon_mblen(h, s + pos, strnlen(s + pos, kMaxCharBytes));
        pos += len > 0 ? static_cast<std::size_t>(len) : 1;
    }
    if (pos > target) return 2;
    const int len = pon_mblen(h, s + pos, s[pos] == '\0' ? 1 : strnlen(s + pos, kMaxCharBytes));
    if (len < 0) return -1;
    return len >= 2 ? 1 : 0;
}

int pon_ismbs1st(pon_cs_t handle, const char* s, const char* p) {
    if (s == nullptr || p == nullptr || p < s) return 0;
    return pon_mbsbtype(handle, s, static_cast<int>(p - s)) == 1 ? 1 : 0;
}
