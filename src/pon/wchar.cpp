// Text services: UCS-2 wide strings, character classes from the built-in
// Unicode tables, and case mapping and case-insensitive comparison for wide
// strings and for strings in any code set.
#include "pon/wchar.h"

#include <algorithm>
#include <cstring>

#include "internal.h"
#include "pon/mbstring.h"
#include "unicode/uni_tables.inc"

namespace {

using namespace pon::unicode;

// The longest character (shift bytes included) read in one step.
constexpr std::size_t kMaxCharBytes = 4;
// Room for the bytes of one character written back.
constexpr std::size_t kCharScratch = 8;
constexpr std::uint32_t kBaseEnd = 0x200;  // below: the base tables
constexpr std::uint32_t kQueryTopBit = 0x80000000;

std::uint16_t class_mask(std::uint32_t c) {
    return uniQueryCharType(c)->classes;
}

int has_class(std::uint32_t c, std::uint16_t bit) {
    return (class_mask(c) & bit) != 0 ? 1 : 0;
}

std::uint32_t map_case(std::uint32_t c, const std::int8_t (&base)[kBaseEnd],
                       const UniCaseRange* ranges) {
    if (c < kBaseEnd) return static_cast<std::uint32_t>(static_cast<int>(c) + base[c]);
    for (const UniCaseRange* r = ranges; r->first != 0 && c >= r->first; ++r) {
        if (c <= r->last)
            return static_cast<std::uint32_t>(static_cast<int>(c) + r->deltas[c - r->first]);
    }
    return c;
}

std::uint32_t lower(std::uint32_t c) {
    return map_case(c, UniLowerTable, UniLowerRange);
}
std::uint32_t upper(std::uint32_t c) {
    return map_case(c, UniUpperTable, UniUpperRange);
}

int unit_diff(std::uint32_t a, std::uint32_t b) {
    return static_cast<int>(a) - static_cast<int>(b);
}

// How many bytes may be read at p for one character, at most `limit`: never
// past the text's terminator, at least 1.
std::size_t readable(const char* p, std::size_t limit) {
    const std::size_t n = strnlen(p, std::min(limit, kMaxCharBytes));
    return n > 0 ? n : 1;
}

// Maps every character of s in place. A changed character is written back
// only when the code set holds it in as many bytes as before; an unreadable
// character ends the operation.
char* map_string(pon_cs_t handle, char* s, std::uint32_t (*map)(std::uint32_t)) {
    if (s == nullptr) return s;
    const pon_cs_t h = pon::detail::resolve(handle);
    const bool ascii = pon::detail::is_ascii_based(h->type);
    pon::detail::clear_shift(h->in_shift);  // a text starts in single-byte mode
    char* p = s;
    while (*p != '\0') {
        const auto byte = static_cast<unsigned char>(*p);
        if (ascii && byte < 0x80) {
            *p = static_cast<char>(map(byte));
            ++p;
            continue;
        }
        pon_wchar_t c = 0;
        const std::uint8_t shift = h->in_shift;
        const int len = pon_mbtowc(h, &c, p, readable(p, kMaxCharBytes));
        if (len <= 0) break;
        const std::uint32_t mapped = map(c);
        if (mapped != c) {
            // A character the code set cannot hold would come back as a
            // substitute: the original stays then. It is written from the
            // shift state it was read in, so that its shift bytes match.
            char bytes[kCharScratch];
            const std::uint32_t substitutions = pon::detail::thread_substitutions();
            h->out_shift = shift;
            if (pon_wctomb(h, bytes, static_cast<pon_wchar_t>(mapped)) == len &&
                pon::detail::thread_substitutions() == substitutions) {
                std::memcpy(p, bytes, static_cast<std::size_t>(len));
            }
        }
        p += len;
    }
    pon::detail::clear_shift(h->in_shift);
    pon::detail::clear_shift(h->out_shift);
    return s;
}

// Reads the character at p (at most `room` bytes) for a comparison: its
// length, or -1 when there is none or the bytes are invalid. Invalid bytes
// read as '?' (and counted); taken as characters they would make different
// texts equal, so they are compared byte by byte instead.
int read_char(pon_cs_t h, const char* p, std::size_t room, pon_wchar_t* c) {
    const std::uint32_t substitutions = pon::detail::thread_substitutions();
    const int len = pon_mbtowc(h, c, p, readable(p, room));
    return pon::detail::thread_substitutions() == substitutions ? len : -1;
}

// The two strings of a comparison are read through one handle, but in EBCDIC
// double-byte text each is in a shift state of its own.
struct Side {
    const char* p;
    std::uint8_t shift = 0;  // at p
    std::uint8_t after = 0;  // after the character read at p

    int read(pon_cs_t h, bool shifting, std::size_t room, pon_wchar_t* c) {
        if (shifting) h->in_shift = shift;
        const int len = read_char(h, p, room, c);
        if (shifting) after = h->in_shift;
        return len;
    }
    // Moves past the character read, or past one byte of a failed read
    // (which changes the state only when it is a shift byte).
    void advance(pon_cs_t h, bool shifting, std::size_t step, bool wholeCharacter) {
        if (shifting && wholeCharacter) {
            shift = after;
        } else if (shifting) {
            h->in_shift = shift;
            pon_wchar_t ignored = 0;
            (void)pon_mbtowc(h, &ignored, p, 1);
            shift = h->in_shift;
        }
        p += step;
    }
};

// Case-insensitive comparison of code-set strings; `limit` bytes at most
// when `limited`.
int compare_nocase(pon_cs_t handle, const char* a, const char* b, bool limited, std::size_t limit) {
    if (limited && limit == 0) return 0;
    const pon_cs_t h = pon::detail::resolve(handle);
    const bool ascii = pon::detail::is_ascii_based(h->type);
    const bool shifting = h->type == PON_CS_EBCDIC_DBCS;
    Side sa{a};
    Side sb{b};
    std::size_t left = limit;
    int result = 0;
    for (;;) {
        const auto ua = static_cast<unsigned char>(*sa.p);
        const auto ub = static_cast<unsigned char>(*sb.p);
        if (ua == 0 || ub == 0) {
            result = unit_diff(ua, ub);
            break;
        }
        // Each string moves by the length of its own character, so that a
        // shorter character on one side never carries it past its end.
        std::size_t step_a = 1;
        std::size_t step_b = 1;
        bool whole = false;
        if (ascii && ua < 0x80 && ub < 0x80) {
            const std::uint32_t la = lower(ua);
            const std::uint32_t lb = lower(ub);
            if (la != lb) {
                result = unit_diff(la, lb);
                break;
            }
        } else {
            const std::size_t room = limited ? std::min(left, kMaxCharBytes) : kMaxCharBytes;
            pon_wchar_t wa = 0;
            pon_wchar_t wb = 0;
            const int ra = sa.read(h, shifting, room, &wa);
            const int rb = sb.read(h, shifting, room, &wb);
            if (ra <= 0 || rb <= 0) {
                if (ua != ub) {
                    result = unit_diff(ua, ub);
                    break;
                }
            } else {
                const std::uint32_t la = lower(wa);
                const std::uint32_t lb = lower(wb);
                if (la != lb) {
                    result = unit_diff(la, lb);
                    break;
                }
                step_a = static_cast<std::size_t>(ra);
                step_b = static_cast<std::size_t>(rb);
                whole = true;
            }
        }
        if (limited) {
            const std::size_t step = std::max(step_a, step_b);
            if (step >= left) break;
            left -= step;
        }
        sa.advance(h, shifting, step_a, whole);
        sb.advance(h, shifting, step_b, whole);
    }
    if (shifting) pon::detail::clear_shift(h->in_shift);
    return result;
}

int compare_units_nocase(const pon_wchar_t* a, const pon_wchar_t* b, bool limited,
                         std::size_t limit) {
    for (std::size_t i = 0; !limited || i < limit; ++i) {
        if (a[i] == 0 || b[i] == 0) return unit_diff(a[i], b[i]);
        const std::uint32_t la = lower(a[i]);
        const std::uint32_t lb = lower(b[i]);
        if (la != lb) return unit_diff(la, lb);
    }
    return 0;
}

bool in_set(pon_wchar_t c, const pon_wchar_t* set) {
    for (; *set != 0; ++set) {
        if (*set == c) return true;
    }
    return false;
}

}  // namespace

// --- Character types ---

const UniCharType* uniQueryCharType(std::uint32_t c) {
    // Characters are UCS-2 units: only the low 16 bits select the record.
    c &= 0xFFFF;
    if (c < kBaseEnd) return &UniCharTypeTableB[UniCharTypeBase[c]];
    std::uint16_t n = UniCharTypeIndex[c >> 8];
    if (n > 0xFF) n = UniCharTypeData[n - 512 + (c & 0xFF)];
    return &UniCharTypeTable[n];
}

int uniQueryChar(std::uint32_t c, std::uint32_t query) {
    const UniCharType* t = uniQueryCharType(c);
    if ((query & kQueryTopBit) != 0) {
        const std::uint32_t wanted = query & 0xFFFF;
        switch (query & 0xFFFF0000) {
            case PON_UNI_QUERY_CATEGORY:
                return t->category == wanted ? 1 : 0;
            case PON_UNI_QUERY_BIDI:
                return t->bidi == wanted ? 1 : 0;
            case PON_UNI_QUERY_VALUE:
                return t->value == wanted ? 1 : 0;
            default:
                return 0;
        }
    }
    const std::uint32_t mask = (std::uint32_t{t->extended} << 16) | t->classes;
    return (mask & query) == query ? 1 : 0;
}

int pon_iswalnum(std::uint32_t c) {
    return has_class(c, PON_UNI_ALNUM);
}
int pon_iswalpha(std::uint32_t c) {
    return has_class(c, PON_UNI_ALPHA);
}
int pon_iswblank(std::uint32_t c) {
    return has_class(c, PON_UNI_BLANK);
}
int pon_iswcntrl(std::uint32_t c) {
    return has_class(c, PON_UNI_CNTRL);
}
int pon_iswdigit(std::uint32_t c) {
    return has_class(c, PON_UNI_DIGIT);
}
int pon_iswgraph(std::uint32_t c) {
    return has_class(c, PON_UNI_GRAPH);
}
int pon_iswlower(std::uint32_t c) {
    return has_class(c, PON_UNI_LOWER);
}
int pon_iswprint(std::uint32_t c) {
    return has_class(c, PON_UNI_PRINT);
}
int pon_iswpunct(std::uint32_t c) {
    return has_class(c, PON_UNI_PUNCT);
}
int pon_iswspace(std::uint32_t c) {
    return has_class(c, PON_UNI_SPACE);
}
int pon_iswupper(std::uint32_t c) {
    return has_class(c, PON_UNI_UPPER);
}
int pon_iswxdigit(std::uint32_t c) {
    return has_class(c, PON_UNI_XDIGIT);
}

// --- Wide strings ---

std::size_t pon_wcslen(const pon_wchar_t* s) {
    std::size_t n = 0;
    while (s[n] != 0) ++n;
    return n;
}

std::size_t pon_wcsnlen(const pon_wchar_t* s, std::size_t n) {
    std::size_t i = 0;
    while (i < n && s[i] != 0) ++i;
    return i;
}

pon_wchar_t* pon_wcscpy(pon_wchar_t* d, const pon_wchar_t* s) {
    std::size_t i = 0;
    do {
        d[i] = s[i];
    } while (s[i++] != 0);
    return d;
}

pon_wchar_t* pon_wcscat(pon_wchar_t* d, const pon_wchar_t* s) {
    pon_wcscpy(d + pon_wcslen(d), s);
    return d;
}

pon_wchar_t* pon_wcsncpy(pon_wchar_t* d, const pon_wchar_t* s, std::size_t n) {
    std::size_t i = 0;
    for (; i < n && s[i] != 0; ++i) d[i] = s[i];
    for (; i < n; ++i) d[i] = 0;
    return d;
}

pon_wchar_t* pon_wcsncat(pon_wchar_t* d, const pon_wchar_t* s, std::size_t n) {
    pon_wchar_t* end = d + pon_wcslen(d);
    std::size_t i = 0;
    for (; i < n && s[i] != 0; ++i) end[i] = s[i];
    end[i] = 0;
    return d;
}

int pon_wcsncmp(const pon_wchar_t* a, const pon_wchar_t* b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        if (a[i] != b[i] || a[i] == 0) return unit_diff(a[i], b[i]);
    }
    return 0;
}

const pon_wchar_t* pon_wcschr(const pon_wchar_t* s, pon_wchar_t c) {
    for (;; ++s) {
        if (*s == c) return s;
        if (*s == 0) return nullptr;
    }
}

const pon_wchar_t* pon_wcsrchr(const pon_wchar_t* s, pon_wchar_t c) {
    const pon_wchar_t* found = nullptr;
    for (;; ++s) {
        if (*s == c) found = s;
        if (*s == 0) return found;
    }
}

std::size_t pon_wcsspn(const pon_wchar_t* s, const pon_wchar_t* set) {
    std::size_t n = 0;
    while (s[n] != 0 && in_set(s[n], set)) ++n;
    return n;
}

std::size_t pon_wcscspn(const pon_wchar_t* s, const pon_wchar_t* set) {
    std::size_t n = 0;
    while (s[n] != 0 && !in_set(s[n], set)) ++n;
    return n;
}

const pon_wchar_t* pon_wcspbrk(const pon_wchar_t* s, const pon_wchar_t* set) {
    const pon_wchar_t* p = s + pon_wcscspn(s, set);
    return *p != 0 ? p : nullptr;
}

const pon_wchar_t* pon_wcswcs(const pon_wchar_t* s, const pon_wchar_t* sub) {
    const std::size_t n = pon_wcslen(sub);
    if (n == 0) return s;
    for (; *s != 0; ++s) {
        if (pon_wcsncmp(s, sub, n) == 0) return s;
    }
    return nullptr;
}

pon_wchar_t* pon_wcstok(pon_wchar_t* s, const pon_wchar_t* delimiters, pon_wchar_t** save) {
    if (s == nullptr) s = *save;
    if (s == nullptr) return nullptr;
    s += pon_wcsspn(s, delimiters);
    if (*s == 0) {
        *save = s;
        return nullptr;
    }
    pon_wchar_t* end = s + pon_wcscspn(s, delimiters);
    if (*end != 0) {
        *end = 0;
        ++end;
    }
    *save = end;
    return s;
}

// --- Case ---

std::uint32_t pon_towupper(pon_loc_t /*locale*/, std::uint32_t c) {
    return upper(c);
}
std::uint32_t pon_towlower(pon_loc_t /*locale*/, std::uint32_t c) {
    return lower(c);
}

pon_wchar_t* pon_wcsupper(pon_loc_t /*locale*/, pon_wchar_t* s) {
    if (s == nullptr) return s;
    for (pon_wchar_t* p = s; *p != 0; ++p) *p = static_cast<pon_wchar_t>(upper(*p));
    return s;
}

pon_wchar_t* pon_wcslower(pon_loc_t /*locale*/, pon_wchar_t* s) {
    if (s == nullptr) return s;
    for (pon_wchar_t* p = s; *p != 0; ++p) *p = static_cast<pon_wchar_t>(lower(*p));
    return s;
}

int pon_wcsicmp(pon_cs_t /*handle*/, pon_loc_t /*locale*/, const pon_wchar_t* a,
                const pon_wchar_t* b) {
    return compare_units_nocase(a, b, false, 0);
}

int pon_wcsnicmp(pon_loc_t /*locale*/, const pon_wchar_t* a, const pon_wchar_t* b, std::size_t n) {
    return compare_units_nocase(a, b, true, n);
}

char* pon_strupper(pon_cs_t handle, pon_loc_t /*locale*/, char* s) {
    return map_string(handle, s, upper);
}

char* pon_strlower(pon_cs_t handle, pon_loc_t /*locale*/, char* s) {
    return map_string(handle, s, lower);
}

int pon_stricmp(pon_cs_t handle, pon_loc_t /*locale*/, const char* a, const char* b) {
    return compare_nocase(handle, a, b, false, 0);
}

int pon_strnicmp(pon_cs_t handle, pon_loc_t /*locale*/, const char* a, const char* b,
                 std::size_t n) {
    return compare_nocase(handle, a, b, true, n);
}
