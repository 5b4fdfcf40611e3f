// Text services: character-at-a-time conversions between a code set and
// UCS-2, whole-string conversions with the C library's counting rules, and
// string functions that never split a multibyte character.
#include "pon/mbstring.h"

#include <cstring>
#include <memory>
#include <new>

#include "internal.h"
#include "pon/convert.h"

namespace {

// The longest character (shift bytes included) read in one step.
constexpr std::size_t kMaxCharBytes = 4;
// Scratch room for the bytes of one converted character.
constexpr std::size_t kCharScratch = 8;

bool is_single_byte(const pon_cs_rec* h) {
    return h->type == PON_CS_SBCS || h->type == PON_CS_EBCDIC_SBCS;
}

bool is_lead_surrogate(std::uint32_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool is_trail_surrogate(std::uint32_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

// How many bytes may be read at p for one character: never past the text's
// terminator (no character holds a zero byte), at least 1.
std::size_t readable(const char* p) {
    const std::size_t n = strnlen(p, kMaxCharBytes);
    return n > 0 ? n : 1;
}

// The length of the character at p (a resolved handle; p not at the
// terminator); a position where no character can be read counts as 1 byte.
std::size_t char_length(pon_cs_t h, const char* p) {
    const int len = pon_mblen(h, p, readable(p));
    return len > 0 ? static_cast<std::size_t>(len) : 1;
}

// Converts one character at s (n bytes readable) into at most `room` code
// units. Returns the units produced; *consumed the bytes read; *result the
// conversion result.
std::size_t to_units(pon_cs_t h, const char* s, std::size_t n, pon_wchar_t* out, std::size_t room,
                     std::size_t* consumed, int* result) {
    const char* in = s;
    std::size_t in_left = n;
    pon_wchar_t* o = out;
    std::size_t o_left = room;
    *result = pon_to_ucs2_r(h, &in, &in_left, &o, &o_left);
    *consumed = n - in_left;
    return room - o_left;
}

bool in_set(pon_cs_t h, const char* set, const char* c, std::size_t len) {
    for (const char* p = set; *p != '\0';) {
        const std::size_t l = char_length(h, p);
        if (l == len && std::memcmp(p, c, len) == 0) return true;
        p += l;
    }
    return false;
}

// The length of the initial run of s whose characters are (or, with
// `accept` false, are not) in the set.
int span(pon_cs_t handle, const char* s, const char* set, bool accept) {
    const pon_cs_t h = pon::detail::resolve(handle);
    if (s == nullptr) return 0;
    if (set == nullptr) set = "";
    const char* p = s;
    while (*p != '\0') {
        const std::size_t len = char_length(h, p);
        if (in_set(h, set, p, len) != accept) break;
        p += len;
    }
    return static_cast<int>(p - s);
}

}  // namespace

int pon_wctomb(pon_cs_t handle, char* destination, pon_wchar_t c) {
    const pon_cs_t h = pon::detail::resolve(handle);
    if (destination == nullptr) {
        pon::detail::clear_shift(h->out_shift);
        return h->type == PON_CS_EBCDIC_DBCS ? 1 : 0;
    }
    const pon_wchar_t* in = &c;
    std::size_t in_left = 1;
    char* out = destination;
    std::size_t room = kMaxCharBytes;
    const int rc = pon_from_ucs2_r(h, &in, &in_left, &out, &room);
    if (rc != PON_CONV_DONE || in_left != 0) return -1;
    return static_cast<int>(kMaxCharBytes - room);
}

int pon_mbtowc(pon_cs_t handle, pon_wchar_t* wide, const char* s, std::size_t n) {
    const pon_cs_t h = pon::detail::resolve(handle);
    if (s == nullptr) {
        pon::detail::clear_shift(h->in_shift);
        return h->type == PON_CS_EBCDIC_DBCS ? 1 : 0;
    }
    if (n == 0) return -1;
    const auto first = static_cast<unsigned char>(s[0]);
    if (pon::detail::is_ascii_based(h->type) && first < 0x80) {
        if (wide != nullptr) *wide = first;
        return first != 0 ? 1 : 0;
    }
    pon_wchar_t unit = 0;
    std::size_t consumed = 0;
    int rc = 0;
    if (to_units(h, s, n, &unit, 1, &consumed, &rc) == 0) return -1;
    if (wide != nullptr) *wide = unit;
    return unit != 0 ? static_cast<int>(consumed) : 0;
}

int pon_mbtowc32(pon_cs_t handle, std::uint32_t* wide, const char* s, std::size_t n) {
    const pon_cs_t h = pon::detail::resolve(handle);
    if (s == nullptr) {
        pon::detail::clear_shift(h->in_shift);
        return h->type == PON_CS_EBCDIC_DBCS ? 1 : 0;
    }
    if (n == 0) return -1;
    const auto first = static_cast<unsigned char>(s[0]);
    if (pon::detail::is_ascii_based(h->type) && first < 0x80) {
        if (wide != nullptr) *wide = first;
        return first != 0 ? 1 : 0;
    }
    pon_wchar_t units[2] = {};
    std::size_t consumed = 0;
    int rc = 0;
    std::size_t produced = to_units(h, s, n, units, 1, &consumed, &rc);
    if (produced == 0 && rc == PON_CONV_OUTPUT_FULL) {
        // A character beyond the Basic Multilingual Plane: two code units.
        produced = to_units(h, s, n, units, 2, &consumed, &rc);
    }
    if (produced == 0) return -1;
    std::uint32_t value = units[0];
    if (produced == 2) {
        if (is_lead_surrogate(units[0]) && is_trail_surrogate(units[1])) {
            value = (((units[0] & 0x3FFu) << 10) | (units[1] & 0x3FFu)) + 0x10000u;
        } else {
            value = '?';
            pon::detail::count_substitution(h);
        }
    }
    if (wide != nullptr) *wide = value;
    return value != 0 ? static_cast<int>(consumed) : 0;
}

int pon_mblen(pon_cs_t handle, const char* s, std::size_t n) {
    const pon_cs_t h = pon::detail::resolve(handle);
    if (s == nullptr) return pon_mbtowc32(h, nullptr, nullptr, n);
    if (n == 0) return -1;
    if (s[0] == '\0') return 0;
    if (is_single_byte(h)) return 1;
    return pon_mbtowc32(h, nullptr, s, n);
}

int pon_wcstombs(pon_cs_t handle, char* destination, const pon_wchar_t* source, std::size_t n) {
    const pon_cs_t h = pon::detail::resolve(handle);
    pon::detail::clear_shift(h->out_shift);
    if (source == nullptr) return -1;
    if (destination == nullptr) {
        int total = 0;
        for (const pon_wchar_t* p = source;; ++p) {
            char bytes[kCharScratch];
            const int len = pon_wctomb(h, bytes, *p);
            if (len < 0) {
                pon::detail::clear_shift(h->out_shift);
                return -1;
            }
            if (*p == 0) return total + len - 1;  // without the zero byte
            total += len;
        }
    }
    char* out = destination;
    std::size_t room = n;
    for (const pon_wchar_t* p = source; *p != 0; ++p) {
        const pon_wchar_t* in = p;
        std::size_t in_left = 1;
        const int rc = pon_from_ucs2_r(h, &in, &in_left, &out, &room);
        if (in_left == 0) continue;
        if (rc == PON_CONV_OUTPUT_FULL) break;  // whole characters only
        pon::detail::clear_shift(h->out_shift);
        return -1;
    }
    // Close a double-byte stretch, then terminate when room is left.
    const pon_wchar_t* reset = nullptr;
    std::size_t reset_left = 0;
    (void)pon_from_ucs2_r(h, &reset, &reset_left, &out, &room);
    if (room > 0) *out = '\0';
    return static_cast<int>(n - room);
}

int pon_mbstowcs(pon_cs_t handle, pon_wchar_t* destination, const char* source, std::size_t n) {
    const pon_cs_t h = pon::detail::resolve(handle);
    pon::detail::clear_shift(h->in_shift);
    if (source == nullptr) return -1;
    int count = 0;
    const char* p = source;
    while (destination == nullptr || static_cast<std::size_t>(count) < n) {
        pon_wchar_t unit = 0;
        const int len = pon_mbtowc(h, &unit, p, readable(p));
        if (len < 0) {
            pon::detail::clear_shift(h->in_shift);
            return -1;
        }
        if (destination != nullptr) destination[count] = unit;
        if (len == 0) break;
        ++count;
        p += len;
    }
    pon::detail::clear_shift(h->in_shift);
    return count;
}

char* pon_strncpy(pon_cs_t handle, char* destination, const char* source, std::size_t n) {
    const pon_cs_t h = pon::detail::resolve(handle);
    if (destination == nullptr || source == nullptr) return destination;
    if (is_single_byte(h)) return std::strncpy(destination, source, n);
    const std::size_t length = std::strlen(source);
    if (length < n) {
        std::memcpy(destination, source, length + 1);
        return destination;
    }
    // Through UCS-2 and back, so that the cut falls between characters.
    const std::unique_ptr<pon_wchar_t[]> wide(new (std::nothrow) pon_wchar_t[length + 1]);
    if (wide != nullptr && pon_mbstowcs(h, wide.get(), source, length + 1) >= 0 &&
        pon_wcstombs(h, destination, wide.get(), n) >= 0) {
        return destination;
    }
    // Text the round trip cannot carry (characters of two code units, a
    // lead byte without its trail): still cut after the last whole character
    // that fits, its bytes unchanged, rather than inside one.
    const auto kept = static_cast<std::size_t>(pon_strnlen(h, source, n));
    std::memcpy(destination, source, kept);
    if (kept < n) destination[kept] = '\0';
    return destination;
}

char* pon_strncat(pon_cs_t handle, char* destination, const char* source, std::size_t n) {
    if (destination == nullptr) return nullptr;
    pon_strncpy(handle, destination + std::strlen(destination), source, n);
    return destination;
}

int pon_strnlen(pon_cs_t handle, const char* s, std::size_t n) {
    const pon_cs_t h = pon::detail::resolve(handle);
    if (s == nullptr) return 0;
    std::size_t pos = 0;
    while (pos < n && s[pos] != '\0') {
        const std::size_t len = char_length(h, s + pos);
        if (len > n - pos) break;
        pos += len;
    }
    return static_cast<int>(pos);
}

const char* pon_strchr(pon_cs_t handle, const char* s, int c) {
    const pon_cs_t h = pon::detail::resolve(handle);
    if (s == nullptr) return nullptr;
    const auto byte = static_cast<unsigned char>(c);
    for (const char* p = s;; p += char_length(h, p)) {
        if (static_cast<unsigned char>(*p) == byte) return p;
        if (*p == '\0') return nullptr;
    }
}

const char* pon_strrchr(pon_cs_t handle, const char* s, int c) {
    const pon_cs_t h = pon::detail::resolve(handle);
    const char* last = nullptr;
    for (const char* p = pon_strchr(h, s, c); p != nullptr;) {
        last = p;
        if (*p == '\0') break;  // the terminator itself was asked for
        p = pon_strchr(h, p + char_length(h, p), c);
    }
    return last;
}

int pon_strspn(pon_cs_t handle, const char* s, const char* set) {
    return span(handle, s, set, true);
}

int pon_strcspn(pon_cs_t handle, const char* s, const char* set) {
    return span(handle, s, set, false);
}

const char* pon_strpbrk(pon_cs_t handle, const char* s, const char* set) {
    if (s == nullptr) return nullptr;
    const char* p = s + pon_strcspn(handle, s, set);
    return *p != '\0' ? p : nullptr;
}

char* pon_strtok(pon_cs_t handle, char* s, const char* delimiters, char** save) {
    const pon_cs_t h = pon::detail::resolve(handle);
    if (save == nullptr) return nullptr;
    if (s == nullptr) s = *save;
    if (s == nullptr) return nullptr;
    s += pon_strspn(h, s, delimiters);
    if (*s == '\0') {
        *save = s;
        return nullptr;
    }
    char* token = s;
    s += pon_strcspn(h, s, delimiters);
    if (*s == '\0') {
        *save = s;
    } else {
        // Continue behind the whole delimiter character, not inside it.
        const std::size_t len = char_length(h, s);
        *s = '\0';
        *save = s + len;
    }
    return token;
}

const char* pon_strstr(pon_cs_t handle, const char* s, const char* sub) {
    const pon_cs_t h = pon::detail::resolve(handle);
    if (s == nullptr || sub == nullptr) return nullptr;
    const std::size_t sub_length = std::strlen(sub);
    if (sub_length == 0) return s;
    const char* const end = s + std::strlen(s);
    for (const char* p = s; static_cast<std::size_t>(end - p) >= sub_length;
         p += char_length(h, p)) {
        if (std::memcmp(p, sub, sub_length) == 0) return p;
    }
    return nullptr;
}
