// The logging library's printf engine over any format: the parse pass, then,
// with arguments built from the parsed format (every slot a value of the
// type its conversions read), the emission. Integer and text conversions are
// checked against the C library's printf.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "lumlog/cx_printf.h"
#include "lumlog/cx_stringbuff.h"
#include "pon/handle.h"

namespace {

// Literal widths and precisions above this are parsed but not emitted: the
// padding alone would fill the buffer for seconds.
constexpr int kMaxEmittedWidth = 4096;

// Deterministic values from the input's first bytes.
struct Values {
    std::uint64_t state;
    std::uint64_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
};

const char* const kTexts[] = {"", "a", "text", "0123456789abcdef", "\xC3\xA9t\xC3\xA9"};
const pon_wchar_t kWide1[] = {'w', 'i', 'd', 'e', 0};
const pon_wchar_t kWide2[] = {0};
const pon_wchar_t* const kWides[] = {kWide1, kWide2};

bool isFloating(std::uint8_t t) {
    return t == CX_ARG_DOUBLE || t == CX_ARG_LONGDOUBLE;
}
bool isPointer(std::uint8_t t) {
    return t == CX_ARG_POINTER || t == CX_ARG_STRING || t == CX_ARG_WSTRING ||
           (t >= CX_ARG_COUNT_INT && t <= CX_ARG_COUNT_LONGLONG);
}
int kindOf(std::uint8_t t) {
    if (isFloating(t)) return 1;
    if (isPointer(t)) return 2 + t;  // each pointer type reads its own kind of memory
    return 0;
}

// The reference formats are built from the parsed directives.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"

// The C library's text of one integer or narrow-text conversion, or false
// where this engine is specified to differ (h and hh, %p, zero with an
// explicit zero precision, '0' or '#' on text, the value 0 of %c).
bool libcText(const CxPrintfPiece& p, const CxPrintfArgList& slots, std::string& out) {
    const char* conversions = "douxXsc";
    if (std::strchr(conversions, p.conversion) == nullptr) return false;
    if (p.lengthModifier == CX_LEN_H || p.lengthModifier == CX_LEN_HH) return false;
    if ((p.conversion == 's' || p.conversion == 'c') && p.lengthModifier != CX_LEN_NONE) {
        return false;
    }
    const CxPrintfArg& arg = slots.items[p.argIndex];
    int width = p.width;
    int precision = p.precision;
    int flags = p.flags;
    if (p.widthIndex >= 0) {
        const auto w = static_cast<std::int32_t>(slots.items[p.widthIndex].value.integer);
        if (w < 0) flags |= CX_FLAG_LEFT;
        width = w < 0 ? -w : w;
    }
    if (p.precIndex >= 0) {
        const auto v = static_cast<std::int32_t>(slots.items[p.precIndex].value.integer);
        precision = v < 0 ? -1 : v;
    }
    std::string fmt = "%";
    if (flags & CX_FLAG_LEFT) fmt += '-';
    if (flags & CX_FLAG_PLUS) fmt += '+';
    if (flags & CX_FLAG_BLANK) fmt += ' ';
    if (flags & CX_FLAG_GROUP) fmt += '\'';
    const bool text = p.conversion == 's' || p.conversion == 'c';
    if (text && (flags & (CX_FLAG_ZERO | CX_FLAG_ALT))) return false;
    if (flags & CX_FLAG_ALT) fmt += '#';
    if (flags & CX_FLAG_ZERO) fmt += '0';
    if (width >= 0) fmt += std::to_string(width);
    if (precision >= 0) fmt += "." + std::to_string(precision);
    char buffer[2 * kMaxEmittedWidth + 64];
    int n = 0;
    if (p.conversion == 's') {
        fmt += 's';
        n = std::snprintf(buffer, sizeof buffer, fmt.c_str(), static_cast<const char*>(arg.value.pointer));
    } else if (p.conversion == 'c') {
        const auto c = static_cast<unsigned char>(arg.value.integer);
        if (c == 0) return false;
        fmt += 'c';
        n = std::snprintf(buffer, sizeof buffer, fmt.c_str(), c);
    } else {
        const bool narrow = p.argType == CX_ARG_INT || p.argType == CX_ARG_UINT;
        if (arg.value.integer == 0 && precision == 0) return false;
        fmt += "ll";
        fmt += p.conversion;
        long long value = arg.value.integer;
        if (narrow && p.conversion == 'd') value = static_cast<std::int32_t>(value);
        if (narrow && p.conversion != 'd') value = static_cast<std::uint32_t>(value);
        n = std::snprintf(buffer, sizeof buffer, fmt.c_str(), value);
    }
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof buffer) return false;
    out.append(buffer, static_cast<std::size_t>(n));
    return true;
}

#pragma GCC diagnostic pop

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // First byte: the value seed and whether text pointers may be missing.
    Values values{0x9E3779B97F4A7C15ULL ^ (static_cast<std::uint64_t>(data[0]) * 0x100000001B3ULL)};
    const bool missingTexts = (data[0] & 0x80) != 0;
    const std::string format = wex::fuzz::asText(data + 1, size - 1);

    CxPrintfLists lists;
    const int parseError = CxPrintfProcessFmts(format.c_str(), &lists.formats, &lists.slots);
    CxStringBuff buff{};
    FUZZ_CHECK(CxStringBuffAppendStr(&buff, "pre") == 1);
    if (parseError != 0) {
        // A format in error appends nothing, whatever the arguments.
        const CxPrintfValue none[1] = {};
        FUZZ_CHECK(CxStringBuffPrintfA(nullptr, &buff, format.c_str(), none) == 0);
        FUZZ_CHECK(buff.length == 3 && std::strcmp(buff.data, "pre") == 0);
        CxStringBuffDiscard(&buff);
        return 0;
    }

    // The parse: every piece in order and within the format, every
    // conversion's positions inside the slots with a type.
    const char* begin = format.c_str();
    const char* end = begin + std::strlen(begin);
    bool anyUnnamed = false;
    bool tooWide = false;
    std::vector<int> kinds(static_cast<std::size_t>(lists.slots.count), -1);
    bool disagree = false;
    auto use = [&](int index, std::uint8_t type) {
        FUZZ_CHECK(index >= 0 && index < lists.slots.count);
        FUZZ_CHECK(lists.slots.items[index].type != CX_ARG_NONE);
        int& kind = kinds[static_cast<std::size_t>(index)];
        if (kind >= 0 && kind != kindOf(type)) disagree = true;
        kind = kindOf(type);
    };
    for (int i = 0; i < lists.formats.count; ++i) {
        const CxPrintfPiece& p = lists.formats.items[i];
        if (p.kind == CX_PIECE_TEXT) {
            FUZZ_CHECK(p.first >= begin && p.last < end && p.first <= p.last);
            continue;
        }
        FUZZ_CHECK(p.kind == CX_PIECE_CONVERSION && p.argType != CX_ARG_NONE);
        if (p.widthIndex >= 0) use(p.widthIndex, CX_ARG_INT);
        if (p.precIndex >= 0) use(p.precIndex, CX_ARG_INT);
        use(p.argIndex, p.argType);
        tooWide = tooWide || p.width > kMaxEmittedWidth || p.precision > kMaxEmittedWidth;
    }
    for (int i = 0; i < lists.slots.count; ++i) {
        anyUnnamed = anyUnnamed || lists.slots.items[i].type == CX_ARG_NONE;
    }
    // A position read as two kinds is the caller's error: the engine cannot
    // know which one its argument is.
    if (tooWide || disagree) {
        CxStringBuffDiscard(&buff);
        return 0;
    }

    // One value per slot, of its type; '*' slots stay small.
    std::int64_t counted = 0x5A5A;
    std::vector<CxPrintfValue> array(static_cast<std::size_t>(lists.slots.count) + 1);
    for (int i = 0; i < lists.slots.count; ++i) {
        CxPrintfArg& slot = lists.slots.items[i];
        CxPrintfValue& v = array[static_cast<std::size_t>(i)];
        const std::uint64_t r = values.next();
        switch (slot.type) {
            case CX_ARG_DOUBLE:
            case CX_ARG_LONGDOUBLE: {
                const long double choices[] = {0.0L, -0.0L, 2.5L, -1234.5678L, 1e300L, 1e-300L,
                                               std::numeric_limits<double>::infinity(),
                                               std::numeric_limits<double>::quiet_NaN(),
                                               std::numeric_limits<double>::denorm_min(),
                                               static_cast<long double>(static_cast<double>(r))};
                v.floating = choices[r % (sizeof choices / sizeof choices[0])];
                break;
            }
            case CX_ARG_STRING:
                v.pointer = (missingTexts && r % 5 == 0) ? nullptr : kTexts[r % 5];
                break;
            case CX_ARG_WSTRING:
                v.pointer = kWides[r % 2];
                break;
            case CX_ARG_POINTER:
            case CX_ARG_COUNT_INT:
            case CX_ARG_COUNT_SHORT:
            case CX_ARG_COUNT_LONG:
            case CX_ARG_COUNT_LONGLONG:
                v.pointer = &counted;  // never written through
                break;
            case CX_ARG_WCHAR:
                v.integer = static_cast<std::int64_t>(r % 0x80);
                break;
            default:
                v.integer = static_cast<std::int64_t>(r);
                break;
        }
        slot.value = v;
    }
    // '*' values: small, either sign; a wide character (%lc, %C) one that
    // every code set has, also when another conversion gave its slot its type.
    for (int i = 0; i < lists.formats.count; ++i) {
        const CxPrintfPiece& p = lists.formats.items[i];
        if (p.kind != CX_PIECE_CONVERSION) continue;
        for (int index : {p.widthIndex, p.precIndex}) {
            if (index < 0) continue;
            const auto small = static_cast<std::int64_t>(values.next() % 201) - 100;
            lists.slots.items[index].value.integer = small;
            array[static_cast<std::size_t>(index)].integer = small;
        }
    }
    for (int i = 0; i < lists.formats.count; ++i) {
        const CxPrintfPiece& p = lists.formats.items[i];
        if (p.kind != CX_PIECE_CONVERSION || p.argType != CX_ARG_WCHAR) continue;
        const auto ascii = static_cast<std::int64_t>(values.next() % 0x80);
        lists.slots.items[p.argIndex].value.integer = ascii;
        array[static_cast<std::size_t>(p.argIndex)].integer = ascii;
    }

    // The array form: nothing at all for a position no conversion names.
    const int appended = CxStringBuffPrintfA(nullptr, &buff, format.c_str(), array.data());
    FUZZ_CHECK(appended >= 0 && buff.length == 3 + appended);
    FUZZ_CHECK(buff.capacity > buff.length && buff.data[buff.length] == '\0');
    FUZZ_CHECK(std::memcmp(buff.data, "pre", 3) == 0);
    FUZZ_CHECK(counted == 0x5A5A);
    if (anyUnnamed) FUZZ_CHECK(appended == 0);

    // The emission pass on its own: an error exactly where one is specified
    // (%n, a missing text), and the same bytes as the array form.
    bool errorExpected = false;
    for (int i = 0; i < lists.formats.count && !anyUnnamed; ++i) {
        const CxPrintfPiece& p = lists.formats.items[i];
        if (p.kind != CX_PIECE_CONVERSION) continue;
        const CxPrintfArg& arg = lists.slots.items[p.argIndex];
        if (p.conversion == 'n' || ((p.conversion == 's' || p.conversion == 'S') &&
                                    arg.value.pointer == nullptr)) {
            errorExpected = true;
        }
    }
    if (!anyUnnamed) {
        CxStringBuff again{};
        int error = 0;
        const int n = cxPrintfEmitAll(nullptr, &again, &lists.formats, &lists.slots, &error);
        FUZZ_CHECK((error != 0) == errorExpected);
        FUZZ_CHECK(n == appended);
        FUZZ_CHECK(n == 0 || std::memcmp(again.data, buff.data + 3, static_cast<std::size_t>(n)) == 0);

        // Against the C library, when every piece is one it prints alike.
        std::string expected;
        bool comparable = !errorExpected;
        for (int i = 0; i < lists.formats.count && comparable; ++i) {
            const CxPrintfPiece& p = lists.formats.items[i];
            if (p.kind == CX_PIECE_TEXT) {
                expected.append(p.first, static_cast<std::size_t>(p.last - p.first + 1));
            } else {
                comparable = libcText(p, lists.slots, expected);
            }
        }
        if (comparable) {
            FUZZ_CHECK(expected.size() == static_cast<std::size_t>(n));
            FUZZ_CHECK(n == 0 || std::memcmp(expected.data(), again.data, expected.size()) == 0);
        }
        CxStringBuffDiscard(&again);
    }
    CxStringBuffDiscard(&buff);
    return 0;
}
