// Lumlog's printf engine: parse the format into pieces, collect the arguments
// into typed slots, emit the pieces into a CxStringBuff.
#include "lumlog/cx_printf.h"

#include <sys/types.h>
#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "lumlog/zel.h"
#include "pon/mbstring.h"

namespace {

constexpr int kMinGrowth = 16;              // smallest capacity once an array grows
constexpr int kMaxSignificant = 19;         // digits the extended-precision conversion gives
constexpr std::size_t kDigitTextSize = 40;  // a scientific conversion of up to 19 digits
constexpr std::size_t kIntDigitsSize = 64;  // base-8 digits of a 64-bit value, with room
constexpr int kHexFractionDigits = 16;      // hex digits after the point of a 64-bit mantissa
constexpr int kWideCharBytes = 4;           // room pon_wctomb may use for one character
constexpr unsigned char kNoMoreGrouping = 0xFF;

bool isSet(int flags, int flag) {
    return (flags & flag) != 0;
}

// ---------------------------------------------------------------- parsing

// A decimal number that starts with 1 to 9 and fits an int; false when the
// text does not start with such digits. *overflow is set when it does but
// the number does not fit.
bool readNumber(const char*& s, int& value, bool& overflow) {
    // The first digit may not be 0, because a 0 before the width is a flag to parseConversion. On
    // false neither value nor overflow is touched, so a width that starts at -1 stays "none".
    if (*s < '1' || *s > '9') return false;
    long long n = 0;
    const char* p = s;
    while (*p >= '0' && *p <= '9') {
        // Once n is past INT_MAX it stops growing, so the largest value it can reach is 2147483647
        // * 10 + 9, which a long long holds. The loop still consumes the remaining digits, so a
        // number of any length ends at its last digit and is reported as overflow.
        if (n <= INT_MAX) n = n * 10 + (*p - '0');
        ++p;
    }
    overflow = n > INT_MAX;
    value = overflow ? 0 : static_cast<int>(n);
    s = p;
    return true;
}

enum class Position { kNone, kFound, kBad };

// "n$": the 0-based index of position n; kNone leaves s where it was.
Position readPosition(const char*& s, int& index) {
    // Works on a copy of the cursor, because digits without a '$' are not a position. In "%12d"
    // the 12 is read here, no '$' follows, and s still points at the 1, so the caller can read the
    // same digits again as a width.
    const char* p = s;
    int n = 0;
    bool overflow = false;
    if (!readNumber(p, n, overflow) || *p != '$') return Position::kNone;
    // The upper bound matters because setSlotType grows the argument list to cover the index:
    // without it, one short format with a huge position would ask for an equally huge array.
    if (overflow || n > CX_PRINTF_MAX_POSITION) return Position::kBad;
    index = n - 1;
    s = p + 1;
    return Position::kFound;
}

bool addPiece(CxPrintfFmtList* list, const CxPrintfPiece& piece) {
    void* items = list->items;
    // The growth call is made only when there is no room. printInOrder depends on this: it passes
    // a one-element array on the stack with count reset to 0, and such an array must never reach
    // the reallocation in CxListEnsureCapacity.
    if ((items == nullptr || list->capacity < list->count + 1) &&
        CxListEnsureCapacity(&items, &list->capacity, &list->count, list->count + 1,
                             sizeof(CxPrintfPiece)) == 0) {
        return false;
    }
    list->items = static_cast<CxPrintfPiece*>(items);
    list->items[list->count++] = piece;
    return true;
}

// Text is not copied. The piece points into the caller's format, which must outlive the list, and
// last is the final character itself rather than one past it, so the length is last - first + 1.
bool addText(CxPrintfFmtList* list, const char* first, const char* last) {
    CxPrintfPiece piece{};
    piece.kind = CX_PIECE_TEXT;
    piece.first = first;
    piece.last = last;
    return addPiece(list, piece);
}

// Writes a type into a slot, growing the list so that it covers the slot.
bool setSlotType(CxPrintfArgList* list, int index, std::uint8_t type) {
    void* items = list->items;
    if ((items == nullptr || list->capacity < index + 1) &&
        CxListEnsureCapacity(&items, &list->capacity, &list->count, index + 1,
                             sizeof(CxPrintfArg)) == 0) {
        return false;
    }
    list->items = static_cast<CxPrintfArg*>(items);
    // The count only rises, since positions can come in any order. After "%3$d" alone the count is
    // 3 while slots 0 and 1 have no type, and readSlot then refuses the list, because an argument
    // of unknown type cannot be stepped over.
    if (list->count < index + 1) list->count = index + 1;
    // The last type written wins when several conversions name the same position. The argument is
    // then read once with that type, while each conversion still formats it by the type held in
    // its own piece.
    list->items[index].type = type;
    return true;
}

int readLengthModifier(const char*& s) {
    // The two-letter forms are tested before the one-letter ones; otherwise "hh" would be taken as
    // "h" and the second h would be rejected as a conversion letter. An 'I' without "64" consumes
    // nothing, so it fails later in the conversion table.
    switch (*s) {
        case 'h':
            if (s[1] == 'h') {
                s += 2;
                return CX_LEN_HH;
            }
            ++s;
            return CX_LEN_H;
        case 'l':
            if (s[1] == 'l') {
                s += 2;
                return CX_LEN_LL;
            }
            ++s;
            return CX_LEN_L;
        case 'L':
            ++s;
            return CX_LEN_LONG_DOUBLE;
        case 'I':
            if (s[1] == '6' && s[2] == '4') {
                s += 3;
                return CX_LEN_I64;
            }
            return CX_LEN_NONE;
        case 'j':
            ++s;
            return CX_LEN_J;
        case 'q':
            ++s;
            return CX_LEN_Q;
        case 't':
            ++s;
            return CX_LEN_T;
        case 'z':
        case 'Z':
            ++s;
            return CX_LEN_Z;
        default:
            return CX_LEN_NONE;
    }
}

// The slot type of a conversion with its length modifier; CX_ARG_NONE for a
// combination that names no C type.
std::uint8_t typeOf(char conversion, int length) {
    // There is no case for 'i', because parseConversion turns it into 'd' before the lookup.
    switch (conversion) {
        case 'd':
            switch (length) {
                case CX_LEN_NONE:
                    return CX_ARG_INT;
                case CX_LEN_H:
                    return CX_ARG_SHORT;
                case CX_LEN_L:
                    return CX_ARG_LONG;
                case CX_LEN_LL:
                case CX_LEN_I64:
                case CX_LEN_Q:
                    return CX_ARG_LONGLONG;
                case CX_LEN_J:
                    return CX_ARG_INTMAX;
                case CX_LEN_HH:
                    return CX_ARG_CHAR;
                case CX_LEN_Z:
                    return CX_ARG_SSIZE;
                case CX_LEN_T:
                    return CX_ARG_PTRDIFF;
                default:
                    return CX_ARG_NONE;
            }
        case 'o':
        case 'u':
        case 'x':
        case 'X':
            switch (length) {
                case CX_LEN_NONE:
                    return CX_ARG_UINT;
                case CX_LEN_H:
                    return CX_ARG_USHORT;
                case CX_LEN_L:
                    return CX_ARG_ULONG;
                case CX_LEN_LL:
                case CX_LEN_I64:
                case CX_LEN_Q:
                    return CX_ARG_ULONGLONG;
                case CX_LEN_J:
                    return CX_ARG_UINTMAX;
                case CX_LEN_HH:
                    return CX_ARG_UCHAR;
                case CX_LEN_Z:
                    return CX_ARG_SIZE;
                case CX_LEN_T:
                    // The signed pointer-difference type serves the unsigned conversions too.
                    // unsignedValue reinterprets the 64 bits when the digits are made, so only the
                    // reading of the argument shares the signed type.
                    return CX_ARG_PTRDIFF;
                default:
                    return CX_ARG_NONE;
            }
        case 'c':
            // A plain %c is an int slot, because a char passed through "..." is promoted to int.
            if (length == CX_LEN_NONE) return CX_ARG_INT;
            return length == CX_LEN_L ? CX_ARG_WCHAR : CX_ARG_NONE;
        case 'C':
            return length == CX_LEN_NONE ? CX_ARG_WCHAR : CX_ARG_NONE;
        case 's':
            if (length == CX_LEN_NONE) return CX_ARG_STRING;
            return length == CX_LEN_L ? CX_ARG_WSTRING : CX_ARG_NONE;
        case 'S':
            return length == CX_LEN_NONE ? CX_ARG_WSTRING : CX_ARG_NONE;
        case 'p':
            return length == CX_LEN_NONE ? CX_ARG_POINTER : CX_ARG_NONE;
        case 'n':
            // The %n forms parse and take up an argument slot, which readSlot reads as a plain
            // pointer. The refusal comes in emitConversion, so text in front of a %n is still
            // printed and output ends there.
            switch (length) {
                case CX_LEN_NONE:
                    return CX_ARG_COUNT_INT;
                case CX_LEN_H:
                    return CX_ARG_COUNT_SHORT;
                case CX_LEN_L:
                case CX_LEN_Q:
                    return CX_ARG_COUNT_LONG;
                case CX_LEN_LL:
                case CX_LEN_I64:
                    return CX_ARG_COUNT_LONGLONG;
                case CX_LEN_HH:
                    return CX_ARG_STRING;
                default:
                    return CX_ARG_NONE;
            }
        case 'a':
        case 'A':
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
            // An 'l' changes nothing for floating-point conversions, as in standard C: %lf and %f
            // both take a double.
            if (length == CX_LEN_NONE || length == CX_LEN_L) return CX_ARG_DOUBLE;
            return length == CX_LEN_LONG_DOUBLE ? CX_ARG_LONGDOUBLE : CX_ARG_NONE;
        default:
            return CX_ARG_NONE;
    }
}

// '%' is not among the letters: "%%" is handled before parseConversion is called, and a form such
// as "%5%" is rejected. The terminating NUL is not among them either, which makes a format ending
// in a lone '%' fail instead of being read past its end.
constexpr std::string_view kConversions = "diouxXcCsSpneEfFgGaA";
// The same letters as a table, looked up once per conversion.
constexpr std::array<bool, 256> kIsConversion = [] {
    std::array<bool, 256> table{};
    for (const char c : kConversions) table[static_cast<unsigned char>(c)] = true;
    return table;
}();

// '*' of a width or precision: "*n$" or the next sequential index.
bool readStarIndex(const char*& s, CxPrintfFmtList* list, int& index) {
    switch (readPosition(s, index)) {
        case Position::kFound:
            return true;
        case Position::kBad:
            return false;
        case Position::kNone:
            break;
    }
    // Sequential indexes are handed out in the order the stars are met, and the value takes its
    // own index afterwards. An explicit "n$" does not move the counter, so in "%2$d %d" the second
    // conversion uses index 0.
    index = list->nextIndex++;
    return true;
}

// Parses one conversion after its '%'; s is left after the conversion character.
bool parseConversion(const char*& s, CxPrintfFmtList* fl, CxPrintfArgList* al) {
    CxPrintfPiece piece{};
    piece.kind = CX_PIECE_CONVERSION;
    piece.argIndex = -1;
    piece.widthIndex = -1;
    piece.width = -1;
    piece.precIndex = -1;
    piece.precision = -1;
    piece.conversion = '?';

    int position = -1;
    // The position has to be tried first, because it begins with the same digits as a width.
    // "%2$5d" gives index 1 and then width 5, while "%25d" finds no '$' and leaves all the digits
    // for the width.
    switch (readPosition(s, position)) {
        case Position::kBad:
            return false;
        case Position::kFound:
            piece.argIndex = position;
            break;
        case Position::kNone:
            break;
    }
    // Flags may come in any order and may repeat. Zeros are consumed here, so "%010d" sets
    // CX_FLAG_ZERO and leaves 10 as the width.
    for (;; ++s) {
        if (*s == '-') {
            piece.flags |= CX_FLAG_LEFT;
        } else if (*s == '0') {
            piece.flags |= CX_FLAG_ZERO;
        } else if (*s == '+') {
            piece.flags |= CX_FLAG_PLUS;
        } else if (*s == ' ') {
            piece.flags |= CX_FLAG_BLANK;
        } else if (*s == '#') {
            piece.flags |= CX_FLAG_ALT;
        } else if (*s == '\'') {
            piece.flags |= CX_FLAG_GROUP;
        } else {
            break;
        }
    }
    bool overflow = false;
    if (*s == '*') {
        ++s;
        if (!readStarIndex(s, fl, piece.widthIndex)) return false;
    } else if (readNumber(s, piece.width, overflow) && overflow) {
        return false;
    }
    if (*s == '.') {
        ++s;
        if (*s == '*') {
            ++s;
            if (!readStarIndex(s, fl, piece.precIndex)) return false;
        } else {
            // Precision has its own loop because, unlike a width, it may be empty or begin with 0:
            // "%.d" and "%.0d" both give 0, which differs from the -1 of a missing precision. The
            // range test follows each digit, so n is at most INT_MAX before the next
            // multiplication.
            long long n = 0;
            while (*s >= '0' && *s <= '9') {
                n = n * 10 + (*s - '0');
                if (n > INT_MAX) return false;
                ++s;
            }
            piece.precision = static_cast<int>(n);
        }
    }
    piece.lengthModifier = readLengthModifier(s);
    const char c = *s;
    if (!kIsConversion[static_cast<unsigned char>(c)]) return false;
    ++s;
    piece.conversion = c == 'i' ? 'd' : c;
    piece.argType = typeOf(piece.conversion, piece.lengthModifier);
    if (piece.argType == CX_ARG_NONE) return false;
    // The value takes its sequential index only after both stars have taken theirs, which matches
    // the order in which callers pass the arguments. For "%*.*f" the width is index 0, the
    // precision 1 and the value 2.
    if (piece.argIndex < 0) piece.argIndex = fl->nextIndex++;
    // Slots are typed only after the whole conversion has proved valid. Star slots are always int,
    // the type readSlot will fetch and emitConversion will narrow to.
    if (piece.widthIndex >= 0 && !setSlotType(al, piece.widthIndex, CX_ARG_INT)) return false;
    if (piece.precIndex >= 0 && !setSlotType(al, piece.precIndex, CX_ARG_INT)) return false;
    if (!setSlotType(al, piece.argIndex, piece.argType)) return false;
    return addPiece(fl, piece);
}

// ---------------------------------------------------------------- values

// The slot's value read as the C type the conversion names.
std::int64_t signedValue(std::uint8_t type, std::int64_t v) {
    switch (type) {
        case CX_ARG_INT:
        case CX_ARG_SHORT:
        case CX_ARG_CHAR:
            // Only the low 32 bits count for these types, with bit 31 as the sign. This matters
            // for slots filled from a caller's 64-bit value: 4294967295 printed with %d gives -1.
            return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
        default:
            return v;
    }
}

std::uint64_t unsignedValue(std::uint8_t type, std::int64_t v) {
    switch (type) {
        case CX_ARG_UINT:
        case CX_ARG_USHORT:
        case CX_ARG_UCHAR:
        case CX_ARG_WCHAR:
            // Dropping the upper half keeps a sign-extended value from printing as a 64-bit
            // number: -1 stored in the slot prints with %u as 4294967295 and not as
            // 18446744073709551615.
            return static_cast<std::uint32_t>(v);
        default:
            return static_cast<std::uint64_t>(v);
    }
}

// ---------------------------------------------------------------- output

struct Emitter {
    // Only the wide conversions consult the code set; narrow text and digits are appended byte for
    // byte.
    pon_cs_t codeSet;
    CxStringBuff* buff;

    // Appends n bytes and keeps the buffer terminated, with length not counting the NUL. An empty
    // append succeeds without touching the buffer, so data may still be null afterwards. False
    // means that nothing was appended, and the emitters pass it up to end the output.
    bool bytes(const char* p, std::size_t n) {
        if (n == 0) return true;
        if (n > static_cast<std::size_t>(INT_MAX)) return false;
        // n is known to fit an int here, but length + size + 1 may not, which is why the room test
        // below adds in long long. The extra 1 is for the terminator.
        const int size = static_cast<int>(n);
        // Room already there, the common case, needs no call.
        if (buff->data == nullptr || static_cast<long long>(buff->capacity) <
                                         static_cast<long long>(buff->length) + size + 1) {
            if (cxStringBuffHasCapacity(buff, size) == 0) return false;
        }
        std::memcpy(buff->data + buff->length, p, n);
        buff->length += size;
        buff->data[buff->length] = '\0';
        return true;
    }
    bool text(std::string_view s) { return bytes(s.data(), s.size()); }
    // A count of zero or less succeeds without a call, so the emitters can chain every part of a
    // field unconditionally and pass 0 for the side that gets no padding.
    bool repeat(char c, std::int64_t n) {
        return n <= 0 || cxStringBuffAppendRepeat(buff, c, n) == 1;
    }
};

// The locale's grouping of an integer's digits, with no fixed work area.
void groupDigits(std::string_view digits, std::string& out) {
    // The digits must not view into out, because out is cleared before they are copied. When the
    // locale has no separator or no grouping, the digits are copied unchanged.
    const lconv* conv = std::localeconv();
    const char* sep = conv == nullptr ? nullptr : conv->thousands_sep;
    const char* grouping = conv == nullptr ? nullptr : conv->grouping;
    auto stops = [](char g) {
        const auto size = static_cast<unsigned char>(g);
        // 0xFF ends grouping; so does CHAR_MAX, this platform's spelling of it.
        return size == kNoMoreGrouping || size >= static_cast<unsigned char>(CHAR_MAX) ||
               static_cast<signed char>(g) < 0;
    };
    if (sep == nullptr || *sep == '\0' || grouping == nullptr || *grouping == '\0' ||
        stops(*grouping)) {
        out.assign(digits);
        return;
    }
    const std::size_t sepLength = std::strlen(sep);
    // Cut positions counted from the right, then the text written left to right.
    std::string cuts;  // reused as a bitmap of "separator before this digit"
    cuts.assign(digits.size(), '\0');
    std::size_t groups = 0;
    std::ptrdiff_t pos = static_cast<std::ptrdiff_t>(digits.size());
    const char* g = grouping;
    // Walks from the right, one group size at a time. With seven digits and a grouping of 3, pos
    // goes 7, 4, 1, -2, which marks indexes 4 and 1 and turns 1234567 into 1,234,567. With sizes 3
    // then 2 it goes 4, 2, 0 and gives 12,34,567.
    for (;;) {
        if (stops(*g)) break;
        pos -= static_cast<unsigned char>(*g);
        // Stopping at 0 as well as below it keeps a separator from appearing in front of the first
        // digit when the groups come out even.
        if (pos <= 0) break;
        cuts[static_cast<std::size_t>(pos)] = 1;
        ++groups;
        if (g[1] != '\0') ++g;  // the last entry repeats
    }
    out.clear();
    out.reserve(digits.size() + groups * sepLength);
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (cuts[i] != 0) out.append(sep, sepLength);
        out.push_back(digits[i]);
    }
}

// One conversion as emitted: its own flags, width and precision once the
// values of any '*' have been read.
struct Directive {
    int flags;
    int width;      // -1 none
    int precision;  // -1 none
    char conversion;
    std::uint8_t type;
};

// A missing width is -1, below any length, so it gives no padding. A text longer than its width is
// never cut: width 8 with length 5 gives 3, width 3 with length 5 gives 0.
std::int64_t padOf(const Directive& s, std::int64_t length) {
    return s.width > length ? s.width - length : 0;
}

// Builds the field as blanks, prefix, zeros, digits, blanks. For "%+08d" of 42 the prefix is "+",
// the digits take 2 places, the pad is 8 - 3 = 5 and goes into the zeros, which prints +0000042.
bool emitInteger(Emitter& out, const Directive& directive, const CxPrintfArg& arg) {
    const char conv = directive.conversion;
    int flags = directive.flags;
    std::uint64_t magnitude;
    char sign = '\0';
    if (conv == 'd') {
        const std::int64_t v = signedValue(directive.type, arg.value.integer);
        // Negation is done in unsigned arithmetic, since the most negative 64-bit value has no
        // positive signed counterpart. Its bits inverted plus 1 give 9223372036854775808, the
        // right magnitude.
        magnitude = v < 0 ? ~static_cast<std::uint64_t>(v) + 1 : static_cast<std::uint64_t>(v);
        if (v < 0) {
            sign = '-';
        } else if (isSet(flags, CX_FLAG_PLUS)) {
            sign = '+';
        } else if (isSet(flags, CX_FLAG_BLANK)) {
            sign = ' ';
        }
    } else if (conv == 'p') {
        magnitude = reinterpret_cast<std::uintptr_t>(arg.value.pointer);
    } else {
        magnitude = unsignedValue(directive.type, arg.value.integer);
    }
    // The default of 1 is what prints a plain zero: the digit loops produce nothing for 0, and the
    // missing digit is made up below as one zero.
    std::int64_t precision = 1;
    if (directive.precision >= 0) {
        // A stated precision is a minimum number of digits and switches the 0 flag off, as C
        // requires. "%08.5d" of 42 therefore gives three blanks and 00042.
        precision = directive.precision;
        flags &= ~CX_FLAG_ZERO;
    }
    if (magnitude == 0 && precision == 0) return true;
    const unsigned base = conv == 'o' ? 8 : (conv == 'x' || conv == 'X' || conv == 'p') ? 16 : 10;
    const char* alphabet = conv == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
    char digits[kIntDigitsSize];
    std::size_t at = sizeof digits;
    // Constant divisors: a division by a base known only at run time costs
    // far more per digit.
    if (base == 10) {
        for (std::uint64_t m = magnitude; m != 0; m /= 10) digits[--at] = alphabet[m % 10];
    } else if (base == 16) {
        for (std::uint64_t m = magnitude; m != 0; m >>= 4) digits[--at] = alphabet[m & 0xF];
    } else {
        for (std::uint64_t m = magnitude; m != 0; m >>= 3) digits[--at] = alphabet[m & 0x7];
    }
    const std::size_t digitCount = sizeof digits - at;
    std::string_view body(digits + at, digitCount);
    std::string grouped;
    // Once grouped, body is a view into the string grouped, which therefore has to live until the
    // output at the end. digitCount keeps the number of real digits.
    if (isSet(flags, CX_FLAG_GROUP) && (conv == 'd' || conv == 'u')) {
        groupDigits(body, grouped);
        body = grouped;
    }
    char prefix[3] = {};
    std::size_t prefixLength = 0;
    if (sign != '\0') prefix[prefixLength++] = sign;
    // Precision counts digits, not separators, hence digitCount and not body.size(). The width
    // below does count the separators, because they take up room in the field.
    std::int64_t zeros = precision - static_cast<std::int64_t>(digitCount);
    if (zeros < 0) zeros = 0;
    if (isSet(flags, CX_FLAG_ALT) && digitCount > 0) {
        if (conv == 'o') {
            // The octal mark is a leading zero, and one that the precision already supplies is
            // enough: "%#o" of 8 gives 010, while "%#.5o" of 8 stays 00010.
            if (zeros < 1) zeros = 1;
        } else if (conv == 'x' || conv == 'X' || conv == 'p') {
            // The 0x goes into the prefix, so zeros added for the width land behind it: "%#06x" of
            // 255 gives 0x00ff. A zero value has no digits and gets no mark. %p is plain hex
            // unless '#' asks for the mark.
            prefix[prefixLength++] = '0';
            prefix[prefixLength++] = conv == 'X' ? 'X' : 'x';
        }
    }
    const std::int64_t pad =
        padOf(directive, static_cast<std::int64_t>(prefixLength + body.size()) + zeros);
    std::int64_t leading = 0;
    std::int64_t trailing = 0;
    if (isSet(flags, CX_FLAG_LEFT)) {
        trailing = pad;
    } else if (isSet(flags, CX_FLAG_ZERO)) {
        // Padding zeros join the precision zeros, which stand after the prefix; used as leading
        // fill they would come before the sign.
        zeros += pad;
    } else {
        leading = pad;
    }
    return out.repeat(' ', leading) && out.bytes(prefix, prefixLength) && out.repeat('0', zeros) &&
           out.text(body) && out.repeat(' ', trailing);
}

// A short text held in place: digit strings of the floating-point
// conversions never exceed 19 digits plus a carry, so no heap is needed.
class SmallText {
 public:
    static constexpr std::size_t kCapacity = 32;
    static constexpr std::size_t npos = std::string_view::npos;

    SmallText() = default;
    explicit SmallText(std::string_view s) { assign(s); }
    void assign(std::string_view s) {
        // Text beyond the capacity is dropped silently, here and in push_back, so callers must
        // keep to short pieces. Long runs of zeros are for this reason carried as counts in
        // FloatParts and never stored here.
        size_ = std::min(s.size(), kCapacity);
        std::memcpy(data_, s.data(), size_);
    }
    void assign(std::size_t n, char c) {
        size_ = std::min(n, kCapacity);
        std::memset(data_, c, size_);
    }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    char& operator[](std::size_t i) { return data_[i]; }
    char operator[](std::size_t i) const { return data_[i]; }
    std::string_view view() const { return std::string_view(data_, size_); }
    operator std::string_view() const { return view(); }
    SmallText substr(std::size_t pos, std::size_t n = npos) const {
        // The start is clamped because string_view::substr throws when it lies beyond the end.
        // With the clamp such a call yields an empty text.
        return SmallText(view().substr(std::min(pos, size_), n));
    }
    void push_back(char c) {
        if (size_ < kCapacity) data_[size_++] = c;
    }
    void prepend(char c) {
        if (size_ == kCapacity) return;
        std::memmove(data_ + 1, data_, size_);
        data_[0] = c;
        ++size_;
    }
    void erase(std::size_t pos) { size_ = std::min(pos, size_); }
    std::size_t find_last_not_of(char c) const { return view().find_last_not_of(c); }
    SmallText& operator+=(std::string_view s) {
        for (char c : s) push_back(c);
        return *this;
    }

 private:
    char data_[kCapacity] = {};
    std::size_t size_ = 0;
};

// n significant digits (1 to 19), correctly rounded, of a finite,
// non-negative value and the position of the decimal point; zero gives
// zeros with the point at 1.
void significantDigits(long double value, int n, SmallText& digits, int& point) {
    // Scientific form with n - 1 digits after the point has exactly n significant digits. The
    // result reads as 0.DIGITS times ten to the power point: 1234.5 with n = 3 converts to
    // 1.23e+03, giving digits "123" and point 4, and 0.05 with n = 2 gives "50" and point -1.
    char text[kDigitTextSize];
    const auto asDouble = static_cast<double>(value);
    // A value that came in as a double converts faster as one, to the same digits.
    const std::to_chars_result r =
        static_cast<long double>(asDouble) == value
            ? std::to_chars(text, text + sizeof text, asDouble, std::chars_format::scientific,
                            n - 1)
            : std::to_chars(text, text + sizeof text, value, std::chars_format::scientific, n - 1);
    digits.erase(0);
    point = 1;
    if (r.ec != std::errc{}) {
        digits.assign(static_cast<std::size_t>(n), '0');
        return;
    }
    const char* p = text;
    for (; p < r.ptr && *p != 'e'; ++p) {
        if (*p != '.') digits.push_back(*p);
    }
    int exponent = 0;
    // from_chars accepts a minus sign but not a plus, so a '+' after the 'e' has to be stepped
    // over.
    if (p < r.ptr) std::from_chars(p[1] == '+' ? p + 2 : p + 1, r.ptr, exponent);
    point = value == 0 ? 1 : exponent + 1;
}

// Adds one unit in the last place; true when the carry runs out of the first digit.
bool roundUp(SmallText& digits) {
    // Nines turn to 0 and pass the carry on to the left; the first other digit absorbs it. "1299"
    // becomes "1300" and returns false.
    for (std::size_t i = digits.size(); i-- > 0;) {
        if (digits[i] != '9') {
            ++digits[i];
            return false;
        }
        digits[i] = '0';
    }
    // Reached when all digits were nines, now all zeros, and also for an empty text. In both cases
    // the caller must place the leading 1 itself: "99" comes back as "00" and becomes "100".
    return true;
}

// The parts of a floating-point text, in output order.
struct FloatParts {
    char sign = '\0';
    SmallText intDigits;
    // Zeros that follow intDigits when the number has more integer places than digits were
    // produced.
    std::int64_t intZeros = 0;
    bool point = false;
    // Zeros between the point and the first significant digit, as the two in 0.0042.
    std::int64_t leadFracZeros = 0;
    SmallText fracDigits;
    // Zeros after the last produced digit, which fill up a precision larger than the digits at
    // hand.
    std::int64_t fracZeros = 0;
    SmallText exponent;
};

// Writes letter, sign and at least minDigits digits: with a minimum of 2 an exponent of 5 gives
// e+05 and 100 gives e+100, while the hex form passes 1 and gets p+5.
void setExponent(FloatParts& parts, char letter, int exponent, std::size_t minDigits) {
    parts.exponent.push_back(letter);
    parts.exponent.push_back(exponent < 0 ? '-' : '+');
    char digits[kDigitTextSize];
    const auto magnitude = exponent < 0 ? -static_cast<long long>(exponent) : exponent;
    const std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, magnitude);
    const auto n = static_cast<std::size_t>(r.ptr - digits);
    for (std::size_t i = n; i < minDigits; ++i) parts.exponent.push_back('0');
    parts.exponent += std::string_view(digits, n);
}

// Takes 19 significant digits once and then cuts at p places after the point, rounding on the
// first digit dropped. The three branches follow the decimal position k: no integer digits (k <=
// 0), the point among the digits, or the point at or behind the last one.
void fixedParts(FloatParts& parts, long double magnitude, std::int64_t p) {
    SmallText d;
    int k = 0;
    significantDigits(magnitude, kMaxSignificant, d, k);
    if (k <= 0) {
        parts.intDigits.assign("0");
        // The first significant digit lies more than one place beyond the precision, so it cannot
        // round up into view: 0.0004 has k = -3, and with p = 2 the result is 0.00.
        if (p < -static_cast<std::int64_t>(k)) {
            parts.leadFracZeros = p;
        } else {
            parts.leadFracZeros = -k;
            const std::int64_t taken = p + k;
            if (taken < kMaxSignificant) {
                const auto m = static_cast<std::size_t>(taken);
                parts.fracDigits = d.substr(0, m);
                // A carry out of the kept digits moves into the place on their left. For 0.05 with
                // p = 1, k is -1 and no digit is kept, yet the dropped 5 turns the one leading
                // zero into a 1 and gives 0.1. Without a leading zero the carry reaches the
                // integer part, as when 0.96875 becomes 1.0.
                if (d[m] >= '5' && roundUp(parts.fracDigits)) {
                    if (parts.leadFracZeros > 0) {
                        --parts.leadFracZeros;
                        parts.fracDigits.prepend('1');
                    } else {
                        parts.intDigits.assign("1");
                    }
                }
            } else {
                parts.fracDigits = d;
                parts.fracZeros = taken - kMaxSignificant;
            }
        }
    } else if (k < kMaxSignificant) {
        const auto ku = static_cast<std::size_t>(k);
        if (p < kMaxSignificant - k) {
            const auto pu = static_cast<std::size_t>(p);
            // Integer and fraction digits are rounded as one string, so a carry can cross the
            // point. For 9.96875 with p = 1 the string is "99", the next digit 6 rounds it to
            // "100", and splitting off the last digit gives 10.0. The split counts from the right
            // because a carry lengthens the integer part.
            SmallText whole = d.substr(0, ku + pu);
            if (d[ku + pu] >= '5' && roundUp(whole)) whole.prepend('1');
            parts.intDigits = whole.substr(0, whole.size() - pu);
            parts.fracDigits = whole.substr(whole.size() - pu);
        } else {
            parts.intDigits = d.substr(0, ku);
            parts.fracDigits = d.substr(ku);
            // Every produced digit is used and the remaining places are zeros: 1.5 with p = 20 has
            // k = 1, so 18 fraction digits and 2 zeros.
            parts.fracZeros = p - (kMaxSignificant - k);
        }
    } else {
        parts.intDigits = d;
        // Places beyond the 19th digit print as zeros. For 1e20, k is 21, so two zeros follow the
        // digits.
        parts.intZeros = k - kMaxSignificant;
        parts.fracZeros = p;
    }
}

void exponentParts(FloatParts& parts, long double magnitude, std::int64_t p, char letter) {
    // One digit stands before the point, so p places need p + 1 digits, at most 19. With p = 25, n
    // is 19 and the missing 25 - 18 = 7 places become fracZeros. The conversion itself rounds at
    // the right digit, so no rounding step is needed here.
    const int n = static_cast<int>(p + 1 < kMaxSignificant ? p + 1 : kMaxSignificant);
    SmallText d;
    int k = 0;
    significantDigits(magnitude, n, d, k);
    parts.intDigits = d.substr(0, 1);
    parts.fracDigits = d.substr(1);
    parts.fracZeros = p - (n - 1);
    setExponent(parts, letter, magnitude == 0 ? 0 : k - 1, 2);
}

void generalParts(FloatParts& parts, long double magnitude, std::int64_t p, char letter,
                  bool alternate) {
    // For %g the precision counts significant digits, and C treats 0 as 1.
    if (p == 0) p = 1;
    const int n = static_cast<int>(p < kMaxSignificant ? p : kMaxSignificant);
    SmallText d;
    int k = 0;
    significantDigits(magnitude, n, d, k);
    // The exponent comes from digits already rounded to the precision, which decides the style
    // correctly at the edge: 999999.75 at six digits rounds to 1.00000e+06, so x is 6 and the
    // result is 1e+06. 100000 has x = 5, below p = 6, and stays in fixed form.
    const std::int64_t x = magnitude == 0 ? 0 : k - 1;
    if (x >= p || x < -4) {
        parts.intDigits = d.substr(0, 1);
        parts.fracDigits = d.substr(1);
        parts.fracZeros = p - n;
        setExponent(parts, letter, static_cast<int>(x), 2);
    } else if (k <= 0) {
        parts.intDigits.assign("0");
        parts.leadFracZeros = -k;
        parts.fracDigits = d;
        parts.fracZeros = p - n;
    } else if (k <= n) {
        const auto ku = static_cast<std::size_t>(k);
        parts.intDigits = d.substr(0, ku);
        parts.fracDigits = d.substr(ku);
        parts.fracZeros = p - n;
    } else {
        // Reached only when p is above 19, since k is at most p here and n equals p otherwise.
        // With p = 25 and 1e20, k is 21: two integer zeros and four fraction zeros complete the 25
        // digits.
        parts.intDigits = d;
        parts.intZeros = k - n;
        parts.fracZeros = p - k;
    }
    // Without '#', %g drops trailing zeros of the fraction, and the point too if nothing is left
    // after it. Only the fraction is trimmed, so the zeros in 100000 stay.
    if (!alternate) {
        parts.fracZeros = 0;
        const std::size_t keep = parts.fracDigits.find_last_not_of('0');
        parts.fracDigits.erase(keep == SmallText::npos ? 0 : keep + 1);
        if (parts.fracDigits.empty()) parts.leadFracZeros = 0;
    }
    parts.point = alternate || !parts.fracDigits.empty();
}

// Hexadecimal form 0x1.hhhp+d; precision rounds the hex digits half up.
void hexParts(FloatParts& parts, long double magnitude, std::int64_t precision, bool upper,
              bool alternate) {
    const char* alphabet = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    int exponent = 0;
    unsigned lead = 0;
    SmallText hex;
    if (magnitude != 0) {
        // frexp returns a value from 0.5 up to 1; doubling it puts the leading 1 in front of the
        // point, and lowering the exponent by one makes up for that. 1.5 comes back as 0.75 with
        // exponent 1 and ends as lead 1, fraction 0.5, exponent 0, printed 0x1.8p+0.
        long double fraction = std::frexp(magnitude, &exponent) * 2 - 1;  // [0, 1)
        --exponent;
        lead = 1;
        for (int i = 0; i < kHexFractionDigits; ++i) {
            fraction *= 16;
            const int digit = static_cast<int>(fraction);
            fraction -= digit;
            hex.push_back(alphabet[digit]);
        }
    } else {
        hex.assign(static_cast<std::size_t>(kHexFractionDigits), '0');
    }
    if (precision >= 0 && precision < kHexFractionDigits) {
        const auto keep = static_cast<std::size_t>(precision);
        const bool up = std::strchr("89abcdefABCDEF", hex[keep]) != nullptr;
        hex.erase(keep);
        if (up) {
            bool carry = true;
            for (std::size_t i = hex.size(); carry && i-- > 0;) {
                const auto value = static_cast<int>(std::strchr(alphabet, hex[i]) - alphabet);
                carry = value == 15;
                hex[i] = alphabet[carry ? 0 : value + 1];
            }
            // A carry through every kept digit goes into the leading digit, and the exponent is
            // left alone. 1.96875 is 0x1.f8p+0; with precision 1 the 8 rounds f to 0 with a carry
            // and the result is 0x2.0p+0. With precision 0 no digit is kept, so any rounding up
            // arrives here.
            if (carry) ++lead;
        }
    } else if (precision < 0) {
        // No precision was given, so all significant hex digits are kept and only the trailing
        // zeros go.
        const std::size_t last = hex.find_last_not_of('0');
        hex.erase(last == SmallText::npos ? 0 : last + 1);
    }
    parts.intDigits.assign(upper ? "0X" : "0x");
    parts.intDigits.push_back(static_cast<char>('0' + lead));
    parts.fracDigits = hex;
    if (precision > kHexFractionDigits) parts.fracZeros = precision - kHexFractionDigits;
    parts.point = alternate || !parts.fracDigits.empty() || parts.fracZeros > 0;
    setExponent(parts, upper ? 'P' : 'p', exponent, 1);
}

bool emitDouble(Emitter& out, const Directive& directive, long double value) {
    const char conv = directive.conversion;
    const bool upper = conv == 'E' || conv == 'F' || conv == 'G' || conv == 'A';
    FloatParts parts;
    if (std::isnan(value) || std::isinf(value)) {
        // Not digits: the C library's words, padded with blanks only.
        if (std::signbit(value)) {
            // The sign bit is asked here because a comparison with 0 is false for every NaN.
            parts.sign = '-';
        } else if (isSet(directive.flags, CX_FLAG_PLUS)) {
            parts.sign = '+';
        } else if (isSet(directive.flags, CX_FLAG_BLANK)) {
            parts.sign = ' ';
        }
        const char* word = std::isnan(value) ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
        const std::int64_t pad = padOf(directive, (parts.sign != '\0' ? 1 : 0) + 3);
        const bool left = isSet(directive.flags, CX_FLAG_LEFT);
        return out.repeat(' ', left ? 0 : pad) && out.bytes(&parts.sign, parts.sign ? 1 : 0) &&
               out.text(word) && out.repeat(' ', left ? pad : 0);
    }
    if (value < 0) {
        parts.sign = '-';
    } else if (isSet(directive.flags, CX_FLAG_PLUS)) {
        parts.sign = '+';
    } else if (isSet(directive.flags, CX_FLAG_BLANK)) {
        parts.sign = ' ';
    }
    const long double magnitude = std::fabs(value);
    // The default of 6 applies to the decimal forms only. hexParts gets the unchanged
    // directive.precision, where a negative value means as many digits as the value needs.
    const std::int64_t p = directive.precision < 0 ? 6 : directive.precision;
    const bool alternate = isSet(directive.flags, CX_FLAG_ALT);
    switch (conv) {
        case 'e':
        case 'E':
            exponentParts(parts, magnitude, p, conv);
            parts.point = p > 0 || alternate;
            break;
        case 'f':
        case 'F':
            fixedParts(parts, magnitude, p);
            parts.point = p > 0 || alternate;
            break;
        case 'g':
        case 'G':
            generalParts(parts, magnitude, p, conv == 'G' ? 'E' : 'e', alternate);
            break;
        default:  // a, A
            hexParts(parts, magnitude, directive.precision, upper, alternate);
            break;
    }
    std::string_view integer = parts.intDigits;
    std::string grouped;
    if (isSet(directive.flags, CX_FLAG_GROUP) && conv != 'e' && conv != 'E' && conv != 'a' &&
        conv != 'A' && parts.exponent.empty()) {
        // The counted zeros are written out before grouping, since they are integer digits and
        // take part in the groups; intZeros is then cleared so that they are not printed twice. A
        // %g that chose exponent form is not grouped.
        std::string whole(parts.intDigits.view());
        whole.append(static_cast<std::size_t>(parts.intZeros), '0');
        groupDigits(whole, grouped);
        integer = grouped;
        parts.intZeros = 0;
    }
    const lconv* conventions = std::localeconv();
    const char* point = (conventions != nullptr && conventions->decimal_point != nullptr &&
                         *conventions->decimal_point != '\0')
                            ? conventions->decimal_point
                            : ".";
    // The locale's decimal point may be longer than one byte, so its real length goes into both
    // the output and the width calculation.
    const std::size_t pointLength = parts.point ? std::strlen(point) : 0;
    std::string_view prefix;
    if (conv == 'a' || conv == 'A') {  // zero padding goes after the 0x
        // Both parts are views, so nothing is copied. "%010a" of 1.5 has length 8, and its two
        // padding zeros go between them, giving 0x001.8p+0.
        prefix = integer.substr(0, 2);
        integer.remove_prefix(2);
    }
    // This sum must cover each part the return statement writes, apart from the padding itself. A
    // part added to one and not to the other would put the field off its width.
    const std::int64_t length =
        (parts.sign != '\0' ? 1 : 0) + static_cast<std::int64_t>(prefix.size() + integer.size()) +
        parts.intZeros + static_cast<std::int64_t>(pointLength) + parts.leadFracZeros +
        static_cast<std::int64_t>(parts.fracDigits.size()) + parts.fracZeros +
        static_cast<std::int64_t>(parts.exponent.size());
    const std::int64_t pad = padOf(directive, length);
    std::int64_t leading = 0;
    std::int64_t zeros = 0;
    std::int64_t trailing = 0;
    if (isSet(directive.flags, CX_FLAG_LEFT)) {
        trailing = pad;
    } else if (isSet(directive.flags, CX_FLAG_ZERO)) {
        zeros = pad;
    } else {
        leading = pad;
    }
    return out.repeat(' ', leading) && out.bytes(&parts.sign, parts.sign ? 1 : 0) &&
           out.text(prefix) && out.repeat('0', zeros) && out.text(integer) &&
           out.repeat('0', parts.intZeros) && out.bytes(point, pointLength) &&
           out.repeat('0', parts.leadFracZeros) && out.text(parts.fracDigits) &&
           out.repeat('0', parts.fracZeros) && out.text(parts.exponent) &&
           out.repeat(' ', trailing);
}

// The caller states the length in bytes before body runs, so it must equal what body appends. The
// 0 flag has no effect here: text is padded with blanks only. If any step fails, the later ones
// are skipped.
bool emitPadded(Emitter& out, const Directive& directive, std::int64_t length, auto&& body) {
    const std::int64_t pad = padOf(directive, length);
    const bool left = isSet(directive.flags, CX_FLAG_LEFT);
    return out.repeat(' ', left ? 0 : pad) && body() && out.repeat(' ', left ? pad : 0);
}

bool emitNarrow(Emitter& out, const Directive& directive, const CxPrintfArg& arg) {
    if (directive.conversion == 'c') {
        const char byte = static_cast<char>(arg.value.integer & 0xFF);
        // A NUL character adds no byte, so the text in the buffer never holds an embedded
        // terminator; the width still applies, and "%3c" of 0 gives three blanks.
        const std::size_t n = byte != '\0' ? 1 : 0;
        return emitPadded(out, directive, static_cast<std::int64_t>(n),
                          [&] { return out.bytes(&byte, n); });
    }
    const auto* text = static_cast<const char*>(arg.value.pointer);
    // A null string counts as a conversion that cannot be printed, and the output ends in front of
    // it.
    if (text == nullptr) return false;
    // With a precision at most that many bytes are looked at, so the text then needs no terminator
    // within that range.
    const std::size_t n = directive.precision >= 0
                              ? strnlen(text, static_cast<std::size_t>(directive.precision))
                              : std::strlen(text);
    return emitPadded(out, directive, static_cast<std::int64_t>(n),
                      [&] { return out.bytes(text, n); });
}

bool emitWide(Emitter& out, const Directive& directive, const CxPrintfArg& arg) {
    char bytes[kWideCharBytes];
    if (directive.conversion == 'C' || directive.conversion == 'c') {
        // Only the low 16 bits are taken as the character. A character that does not convert to
        // between 0 and 4 bytes ends the output, and a zero character is left out while its
        // padding remains.
        const auto ch = static_cast<pon_wchar_t>(arg.value.integer & 0xFFFF);
        int n = 0;
        if (ch != 0) {
            n = pon_wctomb(out.codeSet, bytes, ch);
            if (n < 0 || n > kWideCharBytes) return false;
        }
        return emitPadded(out, directive, n,
                          [&] { return out.bytes(bytes, static_cast<std::size_t>(n)); });
    }
    const auto* text = static_cast<const pon_wchar_t*>(arg.value.pointer);
    if (text == nullptr) return false;
    std::int64_t length = 0;
    // A first pass measures the converted text, since the blanks on the left must be written
    // before it. Precision counts bytes, and the loop stops before a character that would cross
    // it: with precision 4 and characters of 3 bytes each, length is 3 and no character is split.
    for (const pon_wchar_t* p = text; *p != 0; ++p) {
        const int n = pon_wctomb(out.codeSet, bytes, *p);
        if (n < 0 || n > kWideCharBytes) return false;
        if (directive.precision >= 0 && length + n > directive.precision) break;
        length += n;
        if (length > INT_MAX) return false;
    }
    return emitPadded(out, directive, length, [&] {
        return CxStringBuffAppendWStrN(out.buff, out.codeSet, text, static_cast<int>(length)) == 1;
    });
}

bool emitConversion(Emitter& out, const CxPrintfPiece& piece, const CxPrintfArgList* args) {
    // The piece stays unchanged; widths and precisions taken from arguments go into this copy.
    Directive directive{piece.flags, piece.width, piece.precision, piece.conversion, piece.argType};
    if (piece.widthIndex >= 0) {
        if (piece.widthIndex >= args->count) return false;
        const auto w = static_cast<std::int32_t>(args->items[piece.widthIndex].value.integer);
        if (w == INT_MIN) return false;  // its magnitude does not fit
        // A negative '*' width means left alignment with its absolute value, as in C: -8 acts like
        // "-8" written in the format.
        if (w < 0) directive.flags |= CX_FLAG_LEFT;
        directive.width = w < 0 ? -w : w;
    }
    if (piece.precIndex >= 0) {
        if (piece.precIndex >= args->count) return false;
        const auto p = static_cast<std::int32_t>(args->items[piece.precIndex].value.integer);
        // A negative '*' precision counts as none given, so the conversion's default applies.
        directive.precision = p < 0 ? -1 : p;
    }
    if (piece.argIndex < 0 || piece.argIndex >= args->count) return false;
    const CxPrintfArg& arg = args->items[piece.argIndex];
    switch (piece.conversion) {
        case 'd':
        case 'o':
        case 'u':
        case 'x':
        case 'X':
        case 'p':
            return emitInteger(out, directive, arg);
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            return emitDouble(out, directive, arg.value.floating);
        case 's':
        case 'c':
            if (piece.lengthModifier == CX_LEN_L) return emitWide(out, directive, arg);
            return emitNarrow(out, directive, arg);
        case 'S':
        case 'C':
            return emitWide(out, directive, arg);
        default:
            return false;  // %n: the engine never writes through an argument
    }
}

void discardLists(CxPrintfFmtList& formats, CxPrintfArgList& arguments) {
    // CxListDiscard works on a void*, so the typed pointer goes through a local and has to be
    // cleared by hand afterwards; otherwise it would still point at freed memory.
    void* items = formats.items;
    CxListDiscard(&items, &formats.capacity, &formats.count);
    formats.items = nullptr;
    formats.nextIndex = 0;
    items = arguments.items;
    CxListDiscard(&items, &arguments.capacity, &arguments.count);
    arguments.items = nullptr;
}

// Lists kept by a thread between calls, so that a call normally allocates
// nothing; larger ones are given back after the call.
constexpr int kKeptListCapacity = 64;

struct KeptLists {
    CxPrintfFmtList formats{};
    CxPrintfArgList arguments{};
    // Set while a formatting call on this thread owns the lists. A second call that starts before
    // the first has ended sees it and uses lists of its own, so it cannot overwrite the first
    // one's pieces.
    bool busy = false;
    KeptLists() = default;
    KeptLists(const KeptLists&) = delete;
    KeptLists& operator=(const KeptLists&) = delete;
    ~KeptLists() { discardLists(formats, arguments); }
};

thread_local KeptLists tKept;

// The two lists of one formatting call: the thread's kept pair, emptied,
// or a fresh pair when the kept one is in use.
class CallLists {
 public:
    CallLists() {
        if (!tKept.busy) {
            tKept.busy = true;
            kept_ = true;
            tKept.formats.count = 0;
            tKept.formats.nextIndex = 0;
            CxPrintfArgList& a = tKept.arguments;
            if (a.items != nullptr) {
                // Clears the whole capacity, not just the slots of the last call, because
                // setSlotType raises the count past slots it does not write. Otherwise "%3$d"
                // could find types from an earlier format in slots 0 and 1 and read arguments that
                // no conversion names. Pieces need no clearing, since each is written whole when
                // added.
                std::memset(a.items, 0, sizeof(CxPrintfArg) * static_cast<std::size_t>(a.capacity));
            }
            a.count = 0;
        }
    }
    CallLists(const CallLists&) = delete;
    CallLists& operator=(const CallLists&) = delete;
    ~CallLists() {
        if (!kept_) {
            discardLists(formats_, arguments_);
            return;
        }
        if (tKept.formats.capacity > kKeptListCapacity ||
            tKept.arguments.capacity > kKeptListCapacity) {
            discardLists(tKept.formats, tKept.arguments);
        }
        tKept.busy = false;
    }
    // kept_ is settled in the constructor, so both accessors return the same pair for the whole
    // call.
    CxPrintfFmtList* formats() { return kept_ ? &tKept.formats : &formats_; }
    CxPrintfArgList* arguments() { return kept_ ? &tKept.arguments : &arguments_; }

 private:
    bool kept_ = false;
    CxPrintfFmtList formats_{};
    CxPrintfArgList arguments_{};
};

// Reads one argument with the C type its conversion names; false for a
// position that no conversion names.
template <class List>
bool readSlot(List& list, CxPrintfArg& slot) {
    // The list type is a template parameter because on some platforms va_list is an array: a
    // function parameter of that type is then a pointer, while the member of ArgCursor stays an
    // array. Taking either by reference moves the caller's own list forward.
    CxPrintfValue& v = slot.value;
    switch (slot.type) {
        case CX_ARG_INT:
        // Arguments narrower than int arrive promoted to int, and va_arg must name the promoted
        // type; asking it for a short or a char would be undefined behaviour.
        case CX_ARG_SHORT:
        case CX_ARG_CHAR:
            v.integer = va_arg(list, int);
            break;
        case CX_ARG_LONG:
            v.integer = va_arg(list, long);
            break;
        case CX_ARG_LONGLONG:
            v.integer = va_arg(list, long long);
            break;
        case CX_ARG_INTMAX:
            v.integer = va_arg(list, std::intmax_t);
            break;
        case CX_ARG_UINT:
        case CX_ARG_USHORT:
        case CX_ARG_UCHAR:
        case CX_ARG_WCHAR:
            v.integer = va_arg(list, unsigned int);
            break;
        case CX_ARG_ULONG:
            v.integer = static_cast<std::int64_t>(va_arg(list, unsigned long));
            break;
        case CX_ARG_ULONGLONG:
            v.integer = static_cast<std::int64_t>(va_arg(list, unsigned long long));
            break;
        case CX_ARG_UINTMAX:
            v.integer = static_cast<std::int64_t>(va_arg(list, std::uintmax_t));
            break;
        case CX_ARG_SSIZE:
            v.integer = va_arg(list, ssize_t);
            break;
        case CX_ARG_SIZE:
            v.integer = static_cast<std::int64_t>(va_arg(list, std::size_t));
            break;
        case CX_ARG_PTRDIFF:
            v.integer = va_arg(list, std::ptrdiff_t);
            break;
        case CX_ARG_DOUBLE:
            v.floating = va_arg(list, double);
            break;
        case CX_ARG_LONGDOUBLE:
            v.floating = va_arg(list, long double);
            break;
        case CX_ARG_POINTER:
        case CX_ARG_COUNT_INT:
        case CX_ARG_COUNT_SHORT:
        case CX_ARG_COUNT_LONG:
        case CX_ARG_COUNT_LONGLONG:
        case CX_ARG_STRING:
        case CX_ARG_WSTRING:
            v.pointer = va_arg(list, const void*);
            break;
        default:
            // A position that no conversion names: the list cannot be read past it.
            return false;
    }
    return true;
}

// Without positions ("n$") every conversion takes the next arguments in
// order, so each can be read and printed as the format is walked. What
// reaches the caller is what parsing the whole format first gives: a format
// that does not parse prints nothing, and after a conversion that cannot be
// printed the output stops there (the rest of the format is still checked).
struct ArgCursor {
    va_list list;
};

constexpr int kSlotsPerConversion = 3;  // width, precision and value

void cutBack(CxStringBuff* buff, int length) {
    buff->length = length;
    if (buff->data != nullptr) buff->data[length] = '\0';
}

int printInOrder(pon_cs_t codeSet, CxStringBuff* buff, const char* format, ArgCursor& args) {
    Emitter out{codeSet, buff};
    const int start = buff->length;
    // Fixed arrays on the stack stand in for the growing lists, so this path needs no list
    // allocation. It holds because the lists restart for each conversion and the format has no
    // '$': one conversion adds one piece and uses at most indexes 0 to 2. A larger index would
    // send a stack array to the reallocation.
    CxPrintfPiece piece[1]{};
    CxPrintfArg slots[kSlotsPerConversion]{};
    CxPrintfFmtList pieces{0, 0, 1, piece};
    CxPrintfArgList slotList{0, kSlotsPerConversion, slots};
    bool printing = true;
    int stoppedAt = start;
    auto stop = [&] {
        printing = false;
        stoppedAt = buff->length;
    };
    const char* s = format;
    while (*s != '\0') {
        if (*s != '%') {
            const char* end = std::strchr(s, '%');
            if (end == nullptr) end = s + std::strlen(s);
            if (printing && !out.bytes(s, static_cast<std::size_t>(end - s))) stop();
            s = end;
        } else if (s[1] == '%') {
            if (printing && !out.bytes(s + 1, 1)) stop();
            s += 2;
        } else {
            // A '%' at the very end also comes this way; parseConversion then finds the terminator
            // where a conversion letter should be and rejects the format.
            ++s;
            pieces.count = 0;
            // Indexes restart at 0 because they only address slots of this conversion. The
            // argument list itself keeps its place between conversions, which is what makes the
            // next one take the next arguments.
            pieces.nextIndex = 0;
            slotList.count = 0;
            for (CxPrintfArg& slot : slots) slot.type = CX_ARG_NONE;
            if (!parseConversion(s, &pieces, &slotList)) {
                // Text may already have been appended before the bad conversion was met, so it is
                // taken back: "abc %y" leaves the buffer at its old length and returns 0.
                cutBack(buff, start);
                return 0;
            }
            // After a stop, parsing goes on but no argument is read any more.
            if (!printing) continue;
            bool read = true;
            for (int i = 0; i < slotList.count && read; ++i) read = readSlot(args.list, slots[i]);
            if (!read || !emitConversion(out, piece[0], &slotList)) stop();
        }
    }
    if (!printing) cutBack(buff, stoppedAt);
    return buff->length - start;
}

}  // namespace

CxPrintfLists::~CxPrintfLists() {
    discardLists(formats, slots);
}

// Returns 1 when the list has room for needed elements and 0 when it does not. The caller's
// pointer and capacity are replaced only after a successful allocation. A null *items means a new
// list: it is allocated zeroed at exactly the requested size and its count is reset.
int CxListEnsureCapacity(void** items, int* capacity, int* count, int needed,
                         std::size_t elementSize) {
    if (items == nullptr || capacity == nullptr || count == nullptr || needed < 0 ||
        elementSize == 0) {
        return 0;
    }
    if (*items == nullptr) {
        const std::size_t n = needed > 0 ? static_cast<std::size_t>(needed) : 1;
        void* made = ZelMemoryCalloc(n, elementSize);
        if (made == nullptr) return 0;
        *items = made;
        *capacity = static_cast<int>(n);
        *count = 0;
        return 1;
    }
    if (*capacity >= needed) return 1;
    // Doubles from 16 until the capacity is strictly above what is needed, so 5 gives 16 and 16
    // gives 32. long long keeps the doubling from overflowing before the check below rejects sizes
    // that an int or a byte count cannot hold.
    long long grown = kMinGrowth;
    while (grown <= needed) grown *= 2;
    if (grown > INT_MAX || static_cast<unsigned long long>(grown) > SIZE_MAX / elementSize) {
        return 0;
    }
    void* moved = ZelMemoryRealloc(*items, static_cast<std::size_t>(grown) * elementSize);
    if (moved == nullptr) return 0;
    // New slots start zeroed, so positions no conversion names keep type 0.
    std::memset(static_cast<char*>(moved) + static_cast<std::size_t>(*capacity) * elementSize, 0,
                static_cast<std::size_t>(grown - *capacity) * elementSize);
    *items = moved;
    *capacity = static_cast<int>(grown);
    return 1;
}

// Leaves the list in the state that CxListEnsureCapacity takes for a new one, so it can be filled
// again afterwards. Each pointer may be null and is then skipped.
void CxListDiscard(void** items, int* capacity, int* count) {
    if (items != nullptr) {
        ZelMemoryFree(*items);
        *items = nullptr;
    }
    if (capacity != nullptr) *capacity = 0;
    if (count != nullptr) *count = 0;
}

int CxPrintfProcessFmts(const char* format, CxPrintfFmtList* formatList,
                        CxPrintfArgList* argumentList) {
    if (formatList == nullptr || argumentList == nullptr) return 0;
    if (format == nullptr) return 1;
    // Gives 1 as soon as a conversion does not parse or a list cannot grow; the lists may then
    // hold the pieces added so far and should not be emitted. Text pieces keep pointing into
    // format.
    const char* s = format;
    while (*s != '\0') {
        if (*s != '%') {
            const char* end = std::strchr(s, '%');
            if (end == nullptr) end = s + std::strlen(s);
            if (!addText(formatList, s, end - 1)) return 1;
            s = end;
        } else if (s[1] == '%') {
            // The piece covers only the second '%', so "%%" prints as one character without any
            // special case during output.
            if (!addText(formatList, s + 1, s + 1)) return 1;
            s += 2;
        } else {
            ++s;
            if (!parseConversion(s, formatList, argumentList)) return 1;
        }
    }
    return 0;
}

void cxPrintfCollectArgs(va_list arguments, CxPrintfArgList* argumentList, int* error) {
    if (argumentList == nullptr) {
        if (error != nullptr) *error = 1;
        return;
    }
    // Goes by slot number, not by the order in the format, because a va_list can only be read
    // front to back. "%2$s %1$d" therefore reads the int first and the string pointer second.
    // *error is written only on failure, so the caller must set it to 0 beforehand.
    for (int i = 0; i < argumentList->count; ++i) {
        if (!readSlot(arguments, argumentList->items[i])) {
            if (error != nullptr) *error = 1;
            return;
        }
    }
}

// Returns the number of bytes appended, also when a piece fails: what was written before stays in
// the buffer, and the error flag tells the two cases apart.
int cxPrintfEmitAll(pon_cs_t codeSet, CxStringBuff* buff, const CxPrintfFmtList* formatList,
                    const CxPrintfArgList* argumentList, int* error) {
    int failed = 0;
    int* flag = error != nullptr ? error : &failed;
    if (buff == nullptr || formatList == nullptr || argumentList == nullptr) {
        *flag = 1;
        return 0;
    }
    Emitter out{codeSet, buff};
    const int start = buff->length;
    for (int i = 0; i < formatList->count; ++i) {
        const CxPrintfPiece& piece = formatList->items[i];
        const bool done =
            piece.kind == CX_PIECE_TEXT
                ? out.bytes(piece.first, static_cast<std::size_t>(piece.last - piece.first + 1))
                : emitConversion(out, piece, argumentList);
        if (!done) {
            *flag = 1;
            break;
        }
    }
    return buff->length - start;
}

int CxStringBuffPrintfV(pon_cs_t codeSet, CxStringBuff* buff, const char* format,
                        va_list arguments) {
    if (buff == nullptr) return 0;
    // A '$' anywhere, even in plain text, selects the two-pass route, since positions need all
    // types known before the first argument is read. That costs only time: "$%d" prints the same
    // either way. A null format also goes there and is turned down by CxPrintfProcessFmts.
    if (format != nullptr && std::strchr(format, '$') == nullptr) {
        ArgCursor args{};
        // The walk uses its own copy of the list, which va_end must close. The other route reads
        // the caller's list directly, so callers should treat their list as used up after either
        // one.
        va_copy(args.list, arguments);
        const int n = printInOrder(codeSet, buff, format, args);
        va_end(args.list);
        return n;
    }
    CallLists lists;
    int error = CxPrintfProcessFmts(format, lists.formats(), lists.arguments());
    if (error == 0) cxPrintfCollectArgs(arguments, lists.arguments(), &error);
    // Nothing has been emitted at this point, so a failed parse or collection leaves the buffer
    // unchanged. An error during the emission is not reported separately; the count of bytes
    // written is returned.
    if (error != 0) return 0;
    return cxPrintfEmitAll(codeSet, buff, lists.formats(), lists.arguments(), &error);
}

int CxStringBuffPrintf(pon_cs_t codeSet, CxStringBuff* buff, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const int n = CxStringBuffPrintfV(codeSet, buff, format, arguments);
    va_end(arguments);
    return n;
}

int CxStringBuffPrintfA(pon_cs_t codeSet, CxStringBuff* buff, const char* format,
                        const CxPrintfValue* values) {
    if (buff == nullptr) return 0;
    CallLists lists;
    CxPrintfArgList* slots = lists.arguments();
    int error = CxPrintfProcessFmts(format, lists.formats(), slots);
    if (error != 0) return 0;
    // values is indexed by argument position, stars included: for "%*d" values[0] is the width and
    // values[1] the number. It needs one entry for each slot up to the highest position used, and
    // may be null only if the format has no conversions. A position that is skipped gives 0 with
    // nothing printed.
    for (int i = 0; i < slots->count; ++i) {
        CxPrintfArg& slot = slots->items[i];
        if (slot.type == CX_ARG_NONE || values == nullptr) return 0;
        slot.value = values[i];
    }
    return cxPrintfEmitAll(codeSet, buff, lists.formats(), slots, &error);
}
