// Text services: the printf family. A call first checks that the whole
// format parses, so that a refused call prints nothing. A format that names
// positions is then parsed into pieces and its arguments fetched in position
// order (so that '%2$s %1$s' can reorder them) before the pieces are
// printed; any other format is printed as it is walked. Output goes into a
// string or through a buffered stream.
#include "pon/print.h"

#include <algorithm>
#include <array>
#include <cfenv>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory_resource>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "internal.h"
#include "pon/convert.h"
#include "pon/mbstring.h"
#include "pon/wchar.h"

namespace {

constexpr int kFailed = -1;
constexpr long kOutputFailed = -6;  // a writer's failure
constexpr std::size_t kInitialPieces = 20;
constexpr std::size_t kStreamBufferSize = 496;
// Pieces and arguments of ordinary formats live on the stack.
constexpr std::size_t kArenaSize = 4096;
constexpr int kMaxFloatDigits = 19;  // significant digits taken from a long double
constexpr std::size_t kEcvtBufferSize = 32;
constexpr std::size_t kIntDigitsSize = 24;  // a 64-bit value in octal has 22 digits
constexpr std::size_t kCharBytes = 8;       // one converted character (at most 4 bytes)
constexpr std::size_t kWideScratch = 256;   // converted wide strings that need no heap
constexpr std::size_t kExponentSize = 16;
constexpr int kBytesPerWideChar = 4;

enum PieceKind : std::uint8_t { kTakesArg = 1, kWidthArg = 2, kPrecisionArg = 4 };
enum Flag : std::uint8_t {
    kMinus = 1,
    kPlus = 2,
    kSpace = 4,
    kHash = 8,
    kZero = 16,
    kGroup = 32,
};

// The type an argument is fetched as, by the conversion that prints it.
enum ArgType : std::uint8_t {
    kNone = 0,
    kInt = 1,  // d, i, c and every '*'
    kShort = 2,
    kLong = 3,
    kUInt = 4,
    kUShort = 5,
    kULong = 6,
    kDouble = 7,
    kLongDouble = 8,
    kWideChar = 10,
    kString = 11,
    kPointer = 12,
    kIntPtr = 13,
    kShortPtr = 14,
    kLongPtr = 15,
    kWideString = 16,
    kLongLong = 17,
    kULongLong = 18,
    kLongLongPtr = 19,
};

// The C type an argument is passed as. Two conversions may share a position
// only when they read the same C type (signedness aside, which va_arg
// allows): anything else would misread it and every argument after it, and
// through a pointer store a count into a text or read a narrow text as UCS-2.
enum class CType : std::uint8_t {
    none,
    int_,  // int and unsigned int: d, c, C, o, u, x, the h forms, '*'
    long_,
    long_long,
    double_,
    long_double,
    text,       // const char*: s
    pointer,    // void*: p
    int_ptr,    // n
    short_ptr,  // hn
    long_ptr,   // ln
    long_long_ptr,
    wide_text,  // const pon_wchar_t*: S
};

CType c_type(ArgType t) {
    switch (t) {
        case kInt:
        case kShort:
        case kUInt:
        case kUShort:
        case kWideChar:
            return CType::int_;
        case kLong:
        case kULong:
            return CType::long_;
        case kLongLong:
        case kULongLong:
            return CType::long_long;
        case kDouble:
            return CType::double_;
        case kLongDouble:
            return CType::long_double;
        case kString:
            return CType::text;
        case kPointer:
            return CType::pointer;
        case kIntPtr:
            return CType::int_ptr;
        case kShortPtr:
            return CType::short_ptr;
        case kLongPtr:
            return CType::long_ptr;
        case kLongLongPtr:
            return CType::long_long_ptr;
        case kWideString:
            return CType::wide_text;
        case kNone:
            break;
    }
    return CType::none;
}

struct Piece {
    std::uint8_t kind = 0;  // PieceKind bits; 0 with no conversion: a literal
    const char* text = nullptr;
    std::size_t length = 0;
    std::uint8_t flags = 0;
    int width = 0;
    int width_arg = 0;
    int precision = -1;
    int precision_arg = 0;
    char length_mod = 0;  // 'h', 'l' or 'L' ("ll" is stored as 'L')
    char conversion = 0;  // 'i' stored as 'd', "lc" as 'C', "ls" as 'S'
    int arg = 0;
    ArgType arg_type = kNone;
};

// One fetched argument, kept by the way it was fetched. Only the type is
// set up front: the value is always fetched before it is read.
struct Arg {
    Arg() {}  // the value fields are set by process_args
    ArgType type = kNone;
    unsigned int u32;
    std::uint64_t u64;
    long double real;
    const void* ptr;
};

using PieceList = std::pmr::vector<Piece>;
using ArgList = std::pmr::vector<Arg>;

// Reads decimal digits at p. 0: none; 1: *value holds the number; -1: the
// number does not fit an int.
inline int get_fmt_num(const char*& p, int* value) {
    if (*p < '0' || *p > '9') return 0;
    long long n = 0;
    bool too_large = false;
    for (; *p >= '0' && *p <= '9'; ++p) {
        if (!too_large) {
            n = n * 10 + (*p - '0');
            if (n > INT_MAX) too_large = true;
        }
    }
    if (too_large) return -1;
    *value = static_cast<int>(n);
    return 1;
}

std::uint8_t flag_of(char c) {
    switch (c) {
        case '-':
            return kMinus;
        case '+':
            return kPlus;
        case ' ':
            return kSpace;
        case '#':
            return kHash;
        case '0':
            return kZero;
        case '\'':
            return kGroup;
        default:
            return 0;
    }
}

inline ArgType type_for(char conversion, char length_mod) {
    switch (conversion) {
        case 'd':
            return length_mod == 'h'   ? kShort
                   : length_mod == 'l' ? kLong
                   : length_mod == 'L' ? kLongLong
                                       : kInt;
        case 'c':
            return kInt;
        case 'o':
        case 'u':
        case 'x':
        case 'X':
            return length_mod == 'h'   ? kUShort
                   : length_mod == 'l' ? kULong
                   : length_mod == 'L' ? kULongLong
                                       : kUInt;
        case 'e':
        case 'f':
        case 'g':
        case 'E':
        case 'G':
            return length_mod == 'L' ? kLongDouble : kDouble;
        case 'C':
            return kWideChar;
        case 's':
            return kString;
        case 'p':
            return kPointer;
        case 'n':
            return length_mod == 'h'   ? kShortPtr
                   : length_mod == 'l' ? kLongPtr
                   : length_mod == 'L' ? kLongLongPtr
                                       : kIntPtr;
        case 'S':
            return kWideString;
        default:
            return kNone;
    }
}

constexpr std::array<bool, 256> kConversionLetters = [] {
    std::array<bool, 256> letters{};
    for (const char c : std::string_view("dicefgEGnopsuxXCS%")) {
        letters[static_cast<unsigned char>(c)] = true;
    }
    return letters;
}();

bool is_conversion_letter(char c) {
    return kConversionLetters[static_cast<unsigned char>(c)];
}

// The next '%' at or after p, or the text's terminator. Literal runs
// between conversions are short: a plain loop beats a library search there.
const char* next_percent(const char* p) {
    while (*p != '%' && *p != '\0') ++p;
    return p;
}

// The conversions that are more than a letter alone: see parse_spec.
const char* parse_full_spec(const char* percent, Piece& piece, int& seq, bool* numbered) {
    const auto take_seq = [&seq](int* position) {
        if (seq == INT_MAX) return false;
        *position = seq++;
        return true;
    };
    const int seq_start = seq;
    bool positional = false;
    bool invalid = false;
    const char* q = percent + 1;
    int n = 0;

    if (*q != '0') {
        const int r = get_fmt_num(q, &n);
        if (r < 0) return nullptr;
        if (r > 0) {
            if (*q == '$') {
                piece.arg = n - 1;
                positional = true;
                *numbered = true;
                ++q;
            } else {
                piece.width = n;
            }
        }
    }
    while (const std::uint8_t flag = flag_of(*q)) {
        piece.flags |= flag;
        ++q;
    }
    // '*', "*n$": a width or precision from an argument.
    const auto star = [&](int* position) {
        int m = 0;
        const int r = get_fmt_num(q, &m);
        if (r < 0) return false;
        if (r == 0) {
            if (!take_seq(position)) return false;
        } else if (*q == '$' && m >= 1) {
            *position = m - 1;
            *numbered = true;
            ++q;
        } else {
            invalid = true;
        }
        return true;
    };
    if (*q == '*') {
        ++q;
        if (!star(&piece.width_arg)) return nullptr;
        piece.kind |= kWidthArg;
    } else {
        const int r = get_fmt_num(q, &n);
        if (r < 0) return nullptr;
        if (r > 0) piece.width = n;
    }
    if (*q == '.') {
        ++q;
        if (*q == '*') {
            ++q;
            if (!star(&piece.precision_arg)) return nullptr;
            piece.kind |= kPrecisionArg;
        } else if (*q == '-') {
            ++q;
            if (get_fmt_num(q, &n) < 0) return nullptr;
            piece.precision = -1;  // negative: absent
        } else {
            const int r = get_fmt_num(q, &n);
            if (r < 0) return nullptr;
            piece.precision = r > 0 ? n : 0;
        }
    }
    if (*q == 'h') {
        piece.length_mod = 'h';
        ++q;
    } else if (*q == 'l') {
        ++q;
        piece.length_mod = 'l';
        if (*q == 'l') {
            piece.length_mod = 'L';
            ++q;
        }
    } else if (*q == 'L') {
        piece.length_mod = 'L';
        ++q;
    }

    const char letter = *q;
    if (invalid || !is_conversion_letter(letter)) {
        // Printed as it stands; the positions it took are given back.
        seq = seq_start;
        const char* end = letter == '\0' ? q : q + 1;
        piece = Piece{};
        piece.text = percent;
        piece.length = static_cast<std::size_t>(end - percent);
        return end;
    }
    char conversion = letter;
    if (conversion == 'i') conversion = 'd';
    if (conversion == 'c' && piece.length_mod == 'l') conversion = 'C';
    if (conversion == 's' && piece.length_mod == 'l') conversion = 'S';
    piece.conversion = conversion;
    if (conversion != '%') {
        piece.kind |= kTakesArg;
        piece.arg_type = type_for(conversion, piece.length_mod);
        if (!positional && !take_seq(&piece.arg)) return nullptr;
    }
    return q + 1;
}

// Parses the conversion that starts at `percent` into piece, taking
// sequential positions from seq. Returns the character after it, or null when
// the format must be refused. A conversion that is printed as it stands comes
// back with conversion 0 and the positions it took given back. Sets
// *numbered when the conversion names a position ("n$", "*n$").
inline const char* parse_spec(const char* percent, Piece& piece, int& seq, bool* numbered) {
    // Most conversions are a letter alone.
    if (const char letter = percent[1]; is_conversion_letter(letter)) {
        piece.conversion = letter == 'i' ? 'd' : letter;
        if (letter != '%') {
            if (seq == INT_MAX) return nullptr;
            piece.kind = kTakesArg;
            piece.arg_type = type_for(piece.conversion, 0);
            piece.arg = seq++;
        }
        return percent + 2;
    }
    return parse_full_spec(percent, piece, seq, numbered);
}

// Parses the format into pieces and sizes the argument array with the type
// of each position. -1 refuses the format.
int process_fmt(const char* format, PieceList& pieces, ArgList& args) {
    int seq = 0;  // next sequential position
    bool numbered = false;
    const auto literal = [&pieces](const char* text, std::size_t length) {
        if (length == 0) return;
        Piece& piece = pieces.emplace_back();
        piece.text = text;
        piece.length = length;
    };

    const char* p = format;
    while (*p != '\0') {
        const char* percent = next_percent(p);
        literal(p, static_cast<std::size_t>(percent - p));
        if (*percent == '\0') break;
        Piece piece;
        p = parse_spec(percent, piece, seq, &numbered);
        if (p == nullptr) return kFailed;
        if (piece.conversion == 0) {
            literal(piece.text, piece.length);
        } else {
            pieces.push_back(piece);
        }
    }

    // The highest position used; every position below it must be referenced,
    // so it cannot exceed the number of references (which keeps a huge
    // position from sizing a huge array).
    long long highest = seq;
    long long references = 0;
    for (const Piece& piece : pieces) {
        if (piece.kind & kWidthArg) {
            ++references;
            highest = std::max<long long>(highest, piece.width_arg + 1LL);
        }
        if (piece.kind & kPrecisionArg) {
            ++references;
            highest = std::max<long long>(highest, piece.precision_arg + 1LL);
        }
        if (piece.kind & kTakesArg) {
            ++references;
            highest = std::max<long long>(highest, piece.arg + 1LL);
        }
    }
    if (highest > references) return kFailed;
    args.resize(static_cast<std::size_t>(highest));
    const auto enter = [&args](int position, ArgType type) {
        Arg& a = args[static_cast<std::size_t>(position)];
        if (a.type != kNone && c_type(a.type) != c_type(type)) return false;
        a.type = type;
        return true;
    };
    for (const Piece& piece : pieces) {
        if ((piece.kind & kWidthArg) && !enter(piece.width_arg, kInt)) return kFailed;
        if ((piece.kind & kPrecisionArg) && !enter(piece.precision_arg, kInt)) return kFailed;
        if ((piece.kind & kTakesArg) && !enter(piece.arg, piece.arg_type)) return kFailed;
    }
    for (const Arg& a : args) {
        if (a.type == kNone) return kFailed;
    }
    return 0;
}

// Takes one argument from the list as the C type of a.type.
inline bool fetch_arg(Arg& a, va_list* list) {
    switch (a.type) {
        case kInt:
        case kShort:
        case kWideChar:
            a.u32 = static_cast<unsigned int>(va_arg(*list, int));
            break;
        case kUInt:
        case kUShort:
            a.u32 = va_arg(*list, unsigned int);
            break;
        case kLong:
            a.u64 = static_cast<std::uint64_t>(va_arg(*list, long));
            break;
        case kULong:
            a.u64 = va_arg(*list, unsigned long);
            break;
        case kLongLong:
            a.u64 = static_cast<std::uint64_t>(va_arg(*list, long long));
            break;
        case kULongLong:
            a.u64 = va_arg(*list, unsigned long long);
            break;
        case kDouble:
            a.real = va_arg(*list, double);
            break;
        case kLongDouble:
            a.real = va_arg(*list, long double);
            break;
        case kString:
            a.ptr = va_arg(*list, const char*);
            break;
        case kPointer:
            a.ptr = va_arg(*list, const void*);
            break;
        case kIntPtr:
            a.ptr = va_arg(*list, int*);
            break;
        case kShortPtr:
            a.ptr = va_arg(*list, short*);
            break;
        case kLongPtr:
            a.ptr = va_arg(*list, long*);
            break;
        case kLongLongPtr:
            a.ptr = va_arg(*list, long long*);
            break;
        case kWideString:
            a.ptr = va_arg(*list, const pon_wchar_t*);
            break;
        case kNone:
            return false;
    }
    return true;
}

// Takes the arguments from the list in position order, each as its C type.
int process_args(ArgList& args, va_list* list) {
    for (Arg& a : args) {
        if (!fetch_arg(a, list)) return kFailed;
    }
    return 0;
}

// The process locale's numeric conventions, read once per call when needed.
class LocaleInfo {
 public:
    std::string_view point() {
        load();
        return point_;
    }
    std::string_view separator() {
        load();
        return separator_;
    }
    const char* grouping() {
        load();
        return grouping_;
    }
    bool groups() {
        load();
        return !separator_.empty() && grouping_[0] > 0 && grouping_[0] != CHAR_MAX;
    }

 private:
    void load() {
        if (loaded_) return;
        loaded_ = true;
        const std::lconv* lc = std::localeconv();
        if (lc == nullptr) return;
        if (lc->decimal_point != nullptr) point_ = lc->decimal_point;
        if (lc->thousands_sep != nullptr) separator_ = lc->thousands_sep;
        if (lc->grouping != nullptr) grouping_ = lc->grouping;
    }

    bool loaded_ = false;
    std::string_view point_ = ".";
    std::string_view separator_;
    const char* grouping_ = "";
};

// Groups the digits from the right: each group size from the grouping in
// turn, the last one repeating; CHAR_MAX (or any size that is not positive)
// ends the grouping. The grouped text is built in a string of its own size.
std::string insert_thou_sep(std::string_view digits, LocaleInfo& locale) {
    if (!locale.groups()) return std::string(digits);
    const std::string_view sep = locale.separator();
    const char* grouping = locale.grouping();

    // Right to left: how many separators, then the text.
    const auto walk = [&](auto&& on_group) {
        std::size_t remaining = digits.size();
        const char* g = grouping;
        int size = *g;
        while (size > 0 && size != CHAR_MAX && remaining > static_cast<std::size_t>(size)) {
            remaining -= static_cast<std::size_t>(size);
            on_group(remaining);
            if (g[1] != '\0') size = *++g;
        }
    };
    std::size_t separators = 0;
    walk([&separators](std::size_t) { ++separators; });

    std::string out;
    out.reserve(digits.size() + separators * sep.size());
    std::size_t from = 0;
    std::vector<std::size_t> cuts;
    cuts.reserve(separators);
    walk([&cuts](std::size_t at) { cuts.push_back(at); });
    for (auto it = cuts.rbegin(); it != cuts.rend(); ++it) {
        out.append(digits.substr(from, *it - from));
        out.append(sep);
        from = *it;
    }
    out.append(digits.substr(from));
    return out;
}

// String mode: appends without a bound.
struct StringSink {
    char* position;
};

long write_to_string(StringSink& sink, const char* text, std::size_t length, long padding,
                     char pad) {
    if (padding > 0) {
        std::memset(sink.position, pad, static_cast<std::size_t>(padding));
        sink.position += padding;
    }
    if (length > 0) {
        std::memcpy(sink.position, text, length);
        sink.position += length;
    }
    if (padding < 0) {
        std::memset(sink.position, pad, static_cast<std::size_t>(-padding));
        sink.position += -padding;
    }
    return static_cast<long>(length) + (padding < 0 ? -padding : padding);
}

// Stream mode: one buffer, written out whenever it is full and at the end.
struct StreamSink {
    std::FILE* stream;
    std::array<char, kStreamBufferSize> buffer{};
    std::size_t used = 0;
};

bool flush_buffer(StreamSink& sink) {
    if (sink.used == 0) return true;
    const std::size_t written = std::fwrite(sink.buffer.data(), 1, sink.used, sink.stream);
    const bool ok = written == sink.used;
    sink.used = 0;
    return ok;
}

// Copies `length` bytes of text, or `length` pad bytes when text is null.
bool buffer_put(StreamSink& sink, const char* text, std::size_t length, char pad) {
    while (length > 0) {
        const std::size_t n = std::min(length, kStreamBufferSize - sink.used);
        if (text != nullptr) {
            std::memcpy(sink.buffer.data() + sink.used, text, n);
            text += n;
        } else {
            std::memset(sink.buffer.data() + sink.used, pad, n);
        }
        sink.used += n;
        length -= n;
        if (sink.used == kStreamBufferSize && !flush_buffer(sink)) return false;
    }
    return true;
}

long write_to_buffer(StreamSink& sink, const char* text, std::size_t length, long padding,
                     char pad) {
    if (padding > 0 && !buffer_put(sink, nullptr, static_cast<std::size_t>(padding), pad)) {
        return kOutputFailed;
    }
    if (length > 0 && !buffer_put(sink, text, length, pad)) return kOutputFailed;
    if (padding < 0 && !buffer_put(sink, nullptr, static_cast<std::size_t>(-padding), pad)) {
        return kOutputFailed;
    }
    return static_cast<long>(length) + (padding < 0 ? -padding : padding);
}

// Decimal digits of a non-negative finite value: `count` significant digits
// and the position of the decimal point; positions beyond them are zeros.
struct Digits {
    std::array<char, kMaxFloatDigits> d{};
    int count = 0;
    int decpt = 0;

    char at(long long j) const {
        return j >= 0 && j < count ? d[static_cast<std::size_t>(j)] : '0';
    }
};

// The digits of v in the base, written backwards before end (the value 0
// makes none); a constant base keeps the division cheap.
template <unsigned Base>
char* make_digits(std::uint64_t v, char* end, const char* digit_set) {
    for (; v != 0; v /= Base) *--end = digit_set[v % Base];
    return end;
}

// Decimal digits two at a time: half the divisions of a long number.
constexpr std::array<char, 200> kDigitPairs = [] {
    std::array<char, 200> pairs{};
    for (int i = 0; i < 100; ++i) {
        pairs[static_cast<std::size_t>(2 * i)] = static_cast<char>('0' + i / 10);
        pairs[static_cast<std::size_t>(2 * i + 1)] = static_cast<char>('0' + i % 10);
    }
    return pairs;
}();

template <>
char* make_digits<10>(std::uint64_t v, char* end, const char*) {
    while (v >= 100) {
        const std::size_t pair = 2 * static_cast<std::size_t>(v % 100);
        v /= 100;
        *--end = kDigitPairs[pair + 1];
        *--end = kDigitPairs[pair];
    }
    if (v >= 10) {
        const std::size_t pair = 2 * static_cast<std::size_t>(v);
        *--end = kDigitPairs[pair + 1];
        *--end = kDigitPairs[pair];
    } else if (v != 0) {
        *--end = static_cast<char>('0' + v);
    }
    return end;
}

// The digits qecvt_r gives for a positive value in its usual range, made
// without the C library's printf: the same scaling by powers of ten in long
// double, then the scaled value rounded to count digits exactly (half to
// even, the nearest rounding the library's printf does), in 128-bit
// integers. False where the library must answer (other ranges, another
// rounding mode, a scaled value that reached 10).
bool quick_digits(long double value, int count, std::array<char, kEcvtBufferSize>& buf,
                  int* decpt) {
    static_assert(std::numeric_limits<long double>::digits == 64, "x87 extended precision");
    if (!(value >= 1e-300L && value < 1e300L) || count < 1 || count > kMaxFloatDigits ||
        std::fegetround() != FE_TONEAREST) {
        return false;
    }
    int exponent = 0;
    long double f = 1.0L;
    const long double d = value;
    if (d < 1.0L) {
        do {
            f *= 10.0L;
            --exponent;
        } while (d * f < 1.0L);
        value *= f;
    } else if (d >= 10.0L) {
        do {
            f *= 10;
            ++exponent;
        } while (d >= f * 10.0L);
        value /= f;
    }
    if (!(value >= 1.0L && value < 10.0L)) return false;

    // value = mantissa / 2^shift, shift 60 to 63 in [1, 10).
    std::uint64_t mantissa = 0;
    std::uint16_t biased = 0;
    std::memcpy(&mantissa, &value, sizeof mantissa);
    std::memcpy(&biased, reinterpret_cast<const char*>(&value) + sizeof mantissa, sizeof biased);
    const int shift = 63 - ((biased & 0x7FFF) - 16383);
    std::uint64_t scale = 1;
    for (int i = 1; i < count; ++i) scale *= 10;
    const unsigned __int128 product = static_cast<unsigned __int128>(mantissa) * scale;
    std::uint64_t rounded = static_cast<std::uint64_t>(product >> shift);
    const unsigned __int128 rest = product & ((static_cast<unsigned __int128>(1) << shift) - 1);
    const unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
    if (rest > half || (rest == half && (rounded & 1) != 0)) ++rounded;

    // count digits, or count + 1 when rounding carried to 10.
    const std::size_t length = rounded >= scale * 10 ? static_cast<std::size_t>(count) + 1
                                                     : static_cast<std::size_t>(count);
    char* end = buf.data() + length;
    char* begin = make_digits<10>(rounded, end, nullptr);
    if (begin != buf.data()) return false;
    *end = '\0';
    *decpt = static_cast<int>(length) - count + 1 + exponent;
    return true;
}

bool convert_digits(long double value, int count, Digits* out) {
    std::array<char, kEcvtBufferSize> buf{};
    int decpt = 0;
    int negative = 0;
    if (!quick_digits(value, count, buf, &decpt) &&
        qecvt_r(value, count, &decpt, &negative, buf.data(), buf.size()) != 0) {
        return false;
    }
    // A rounding carry may give one digit more ("10" for 9.5 to one digit).
    const std::size_t got = strnlen(buf.data(), buf.size());
    out->count = count;
    out->decpt = decpt;
    for (int i = 0; i < count; ++i) {
        const auto k = static_cast<std::size_t>(i);
        out->d[k] = k < got ? buf[k] : '0';
    }
    return true;
}

// Adds one unit at the last digit of text; true when a carry is left over.
bool increment(std::string& text) {
    for (auto it = text.rbegin(); it != text.rend(); ++it) {
        if (*it != '9') {
            ++*it;
            return false;
        }
        *it = '0';
    }
    return true;
}

template <class Sink>
class Printer {
 public:
    Printer(Sink& sink, pon_cs_t handle) : sink_(sink), handle_(handle) {}

    int total() const { return static_cast<int>(total_); }

    // Prints every piece with the arguments fetched for them; false when
    // printing stopped on a failure.
    bool print_all(const PieceList& pieces, const ArgList& args) {
        const auto arg = [&args](int position) -> const Arg& {
            return args[static_cast<std::size_t>(position)];
        };
        try {
            for (const Piece& piece : pieces) {
                if (piece.conversion == 0) {
                    if (!literal(piece.text, piece.length)) return false;
                    continue;
                }
                const int width = (piece.kind & kWidthArg)
                                      ? static_cast<int>(arg(piece.width_arg).u32)
                                      : piece.width;
                const int precision = (piece.kind & kPrecisionArg)
                                          ? static_cast<int>(arg(piece.precision_arg).u32)
                                          : piece.precision;
                const Arg none;
                if (!print_piece(piece, width, precision,
                                 (piece.kind & kTakesArg) ? arg(piece.arg) : none)) {
                    return false;
                }
            }
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }

    // Walks a format that names no positions and parses everywhere, taking
    // each argument from the list as its conversion is reached; false when
    // printing stopped on a failure.
    bool print_sequential(const char* format, va_list* list) {
        int seq = 0;
        bool numbered = false;
        try {
            const char* p = format;
            while (*p != '\0') {
                const char* percent = next_percent(p);
                if (!literal(p, static_cast<std::size_t>(percent - p))) return false;
                if (*percent == '\0') return true;
                Piece piece;
                p = parse_spec(percent, piece, seq, &numbered);
                if (piece.conversion == 0) {
                    if (!literal(piece.text, piece.length)) return false;
                    continue;
                }
                Arg a;
                int width = piece.width;
                int precision = piece.precision;
                if (piece.kind & kWidthArg) {
                    a.type = kInt;
                    fetch_arg(a, list);
                    width = static_cast<int>(a.u32);
                }
                if (piece.kind & kPrecisionArg) {
                    a.type = kInt;
                    fetch_arg(a, list);
                    precision = static_cast<int>(a.u32);
                }
                if (piece.kind & kTakesArg) {
                    a.type = piece.arg_type;
                    fetch_arg(a, list);
                }
                if (!print_piece(piece, width, precision, a)) return false;
            }
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }

 private:
    bool literal(const char* text, std::size_t length) {
        if (!fits(static_cast<long long>(length))) return false;
        return put(text, length, 0, ' ');
    }

    bool put(const char* text, std::size_t length, long padding, char pad) {
        if (length == 0 && padding == 0) return true;
        long n = 0;
        if constexpr (std::is_same_v<Sink, StringSink>) {
            n = write_to_string(sink_, text, length, padding, pad);
        } else {
            n = write_to_buffer(sink_, text, length, padding, pad);
        }
        if (n < 0) return false;
        total_ += n;
        return true;
    }

    // The result counts bytes as an int: refuse output that would pass it.
    bool fits(long long need) const { return need <= INT_MAX - total_; }

    // Text padded with spaces to the width (after it with '-').
    bool pad_field(const char* text, std::size_t length, int width, std::uint8_t flags) {
        const long long fill = static_cast<long long>(width) - static_cast<long long>(length);
        if (!fits(static_cast<long long>(length) + std::max(fill, 0LL))) return false;
        if (fill <= 0) return put(text, length, 0, ' ');
        return put(text, length, (flags & kMinus) ? -fill : fill, ' ');
    }

    pon_cs_t handle() {
        if (resolved_ == nullptr) resolved_ = pon::detail::resolve(handle_);
        return resolved_;
    }

    // Prints one conversion with its width, precision and argument.
    bool print_piece(const Piece& piece, int width, int precision, const Arg& a) {
        if (precision < 0) precision = -1;
        if (piece.conversion == '%') return pad_field("%", 1, width, piece.flags);

        switch (piece.conversion) {
            case 'c': {
                const char c = static_cast<char>(a.u32 & 0xFFu);
                return pad_field(&c, 1, width, piece.flags);
            }
            case 'C':
                return wide_char(static_cast<pon_wchar_t>(a.u32 & 0xFFFFu), width, piece.flags);
            case 's': {
                const char* s = static_cast<const char*>(a.ptr);
                if (s == nullptr) s = "";
                const std::size_t length = precision >= 0
                                               ? strnlen(s, static_cast<std::size_t>(precision))
                                               : std::strlen(s);
                return pad_field(s, length, width, piece.flags);
            }
            case 'S':
                return wcsfmt(static_cast<const pon_wchar_t*>(a.ptr), width, precision,
                              piece.flags);
            case 'n':
                store_count(piece, a);
                return true;
            case 'd':
            case 'o':
            case 'u':
            case 'x':
            case 'X':
            case 'p':
                return integer(piece, a, width, precision);
            default:
                return floatfmt(piece, a.real, width, precision);
        }
    }

    bool wide_char(pon_wchar_t c, int width, std::uint8_t flags) {
        std::array<char, kCharBytes> bytes{};
        std::size_t length = 0;
        const pon_cs_t h = handle();
        if (pon::detail::is_ascii_based(h->type) && c < 0x80) {
            bytes[0] = static_cast<char>(c);
            length = 1;
        } else {
            // The text around it is in single-byte mode: a double-byte
            // character starts from it and is closed after itself.
            pon::detail::clear_shift(h->out_shift);
            const int n = pon_wctomb(h, bytes.data(), c);
            length = n > 0 ? static_cast<std::size_t>(n) : 0;  // not convertible: nothing
            const pon_wchar_t* reset = nullptr;
            char* end = bytes.data() + length;
            std::size_t room = bytes.size() - length;
            (void)pon_from_ucs2_r(h, &reset, nullptr, &end, &room);
            length = static_cast<std::size_t>(end - bytes.data());
        }
        return pad_field(bytes.data(), length, width, flags);
    }

    bool wcsfmt(const pon_wchar_t* s, int width, int precision, std::uint8_t flags) {
        if (precision == 0 || s == nullptr || s[0] == 0) {
            if (width <= 0) return true;
            return fits(width) && put(nullptr, 0, width, ' ');
        }
        // No character takes more than four bytes, so the limit never needs
        // more room than that.
        const std::size_t units = pon_wcslen(s);
        std::size_t limit = units * kBytesPerWideChar;
        if (precision > 0) limit = std::min(limit, static_cast<std::size_t>(precision));
        std::array<char, kWideScratch> local{};
        std::vector<char> heap;
        char* out = local.data();
        if (limit + 1 > local.size()) {
            heap.resize(limit + 1);
            out = heap.data();
        }
        const int n = pon_wcstombs(handle(), out, s, limit);
        if (n < 0) return false;
        return pad_field(out, static_cast<std::size_t>(n), width, flags);
    }

    void store_count(const Piece& piece, const Arg& a) const {
        void* target = const_cast<void*>(a.ptr);
        if (target == nullptr) return;  // nowhere to store: skipped
        switch (piece.arg_type) {
            case kShortPtr:
                *static_cast<short*>(target) = static_cast<short>(total_);
                break;
            case kLongPtr:
                *static_cast<long*>(target) = total_;
                break;
            case kLongLongPtr:
                *static_cast<long long*>(target) = total_;
                break;
            default:
                *static_cast<int*>(target) = static_cast<int>(total_);
                break;
        }
    }

    bool integer(const Piece& piece, const Arg& a, int width, int precision) {
        std::uint64_t magnitude = 0;
        bool negative = false;
        switch (piece.arg_type) {
            case kInt:
            case kShort: {
                const int v = static_cast<int>(a.u32);
                negative = v < 0;
                magnitude = static_cast<std::uint64_t>(static_cast<std::int64_t>(v));
                break;
            }
            case kLong:
            case kLongLong:
                negative = static_cast<std::int64_t>(a.u64) < 0;
                magnitude = a.u64;
                break;
            case kUInt:
            case kUShort:
                magnitude = a.u32;
                break;
            case kPointer:
                magnitude = reinterpret_cast<std::uintptr_t>(a.ptr);
                break;
            default:
                magnitude = a.u64;
                break;
        }
        if (negative) magnitude = 0 - magnitude;

        const char conversion = piece.conversion == 'p' ? 'X' : piece.conversion;
        std::uint8_t flags = piece.flags;
        if (precision < 0) {
            precision = 1;
        } else {
            flags &= static_cast<std::uint8_t>(~kZero);
        }
        if (precision == 0 && magnitude == 0) return true;  // not even the width

        std::array<char, 3> prefix{};
        std::size_t prefix_length = 0;
        if (conversion == 'd') {
            if (negative) {
                prefix[prefix_length++] = '-';
            } else if (flags & kPlus) {
                prefix[prefix_length++] = '+';
            } else if (flags & kSpace) {
                prefix[prefix_length++] = ' ';
            }
        }

        const unsigned base = conversion == 'o'                          ? 8
                              : (conversion == 'x' || conversion == 'X') ? 16
                                                                         : 10;
        const char* digit_set = conversion == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
        std::array<char, kIntDigitsSize> buffer;
        char* end = buffer.data() + buffer.size();
        char* begin = end;
        begin = base == 10   ? make_digits<10>(magnitude, end, digit_set)
                : base == 16 ? make_digits<16>(magnitude, end, digit_set)
                             : make_digits<8>(magnitude, end, digit_set);
        std::string_view digits(begin, static_cast<std::size_t>(end - begin));
        std::string grouped;
        if ((flags & kGroup) && (conversion == 'd' || conversion == 'u') && locale_.groups()) {
            grouped = insert_thou_sep(digits, locale_);
            digits = grouped;
        }

        long long zeros = std::max(
            0LL, static_cast<long long>(precision) - static_cast<long long>(digits.size()));
        if (flags & kHash) {
            if (conversion == 'o' && zeros == 0) zeros = 1;  // digits never start with '0'
            if ((conversion == 'x' || conversion == 'X') && magnitude != 0) {
                prefix[prefix_length++] = '0';
                prefix[prefix_length++] = conversion;
            }
        }
        const long long length =
            static_cast<long long>(prefix_length) + zeros + static_cast<long long>(digits.size());
        const long long fill = static_cast<long long>(width) - length;
        long long lead = 0;
        long long trail = 0;
        if (fill > 0) {
            if (flags & kMinus) {
                trail = fill;
            } else if (flags & kZero) {
                zeros += fill;
            } else {
                lead = fill;
            }
        }
        if (!fits(length + std::max(fill, 0LL))) return false;
        return put(prefix.data(), prefix_length, static_cast<long>(lead), ' ') &&
               put(digits.data(), digits.size(), static_cast<long>(zeros), '0') &&
               put(nullptr, 0, static_cast<long>(-trail), ' ');
    }

    // A formatted floating-point number before padding: sign, integer
    // digits, point, fraction digits (then a run of zeros), exponent.
    struct FloatParts {
        char sign = 0;
        std::string integer;
        bool point = false;
        std::string fraction;
        long long fraction_zeros = 0;  // zeros after the fraction's digits
        std::array<char, kExponentSize> exponent{};
        std::size_t exponent_length = 0;
    };

    static void set_exponent(FloatParts& parts, char letter, int exponent) {
        std::array<char, kExponentSize> digits{};
        std::size_t n = 0;
        unsigned magnitude =
            exponent < 0 ? 0u - static_cast<unsigned>(exponent) : static_cast<unsigned>(exponent);
        do {
            digits[n++] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        if (n < 2) digits[n++] = '0';
        std::size_t k = 0;
        parts.exponent[k++] = letter;
        parts.exponent[k++] = exponent < 0 ? '-' : '+';
        while (n > 0) parts.exponent[k++] = digits[--n];
        parts.exponent_length = k;
    }

    // The 'e' layout of `digits`: one digit, the point, `fraction_digits`
    // digits, the exponent.
    static void e_style(FloatParts& parts, const Digits& digits, long long fraction_digits,
                        char letter) {
        parts.integer.assign(1, digits.at(0));
        const long long taken = std::min<long long>(digits.count - 1, fraction_digits);
        for (long long j = 1; j <= taken; ++j) parts.fraction.push_back(digits.at(j));
        parts.fraction_zeros = fraction_digits - taken;
        set_exponent(parts, letter, digits.decpt - 1);
    }

    // The integer digits of the 'f' layout: those before the point, '0' when
    // there are none.
    static void integer_digits(FloatParts& parts, const Digits& digits) {
        if (digits.decpt <= 0) {
            parts.integer.assign(1, '0');
            return;
        }
        parts.integer.reserve(static_cast<std::size_t>(digits.decpt));
        for (int j = 0; j < digits.decpt; ++j) parts.integer.push_back(digits.at(j));
    }

    // `fraction_digits` digits after the point, of which only those that can
    // differ from zero are built.
    static void fraction_digits_of(FloatParts& parts, const Digits& digits,
                                   long long fraction_digits) {
        const long long built = std::clamp<long long>(
            static_cast<long long>(digits.count) - digits.decpt, 0, fraction_digits);
        parts.fraction.reserve(static_cast<std::size_t>(built));
        for (long long i = 0; i < built; ++i) parts.fraction.push_back(digits.at(digits.decpt + i));
        parts.fraction_zeros = fraction_digits - built;
    }

    // Padded like integers: spaces before the sign, spaces after with '-', or
    // zeros between the sign and the digits with '0'. NaN and the infinities
    // never reach the digit code: they print as words, padded with spaces.
    bool floatfmt(const Piece& piece, long double value, int width, int precision) {
        const char conversion = piece.conversion;
        const bool upper = conversion == 'E' || conversion == 'G';
        const std::uint8_t flags = piece.flags;
        const char positive_sign = (flags & kPlus) ? '+' : (flags & kSpace) ? ' ' : '\0';

        if (std::isnan(value) || std::isinf(value)) {
            const char sign = std::signbit(value) ? '-' : positive_sign;
            const char* text =
                std::isnan(value) ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
            const std::size_t sign_length = sign != '\0' ? 1 : 0;
            const long long fill =
                static_cast<long long>(width) - 3 - static_cast<long long>(sign_length);
            const long long lead = fill > 0 && !(flags & kMinus) ? fill : 0;
            const long long trail = fill > 0 && (flags & kMinus) ? fill : 0;
            if (!fits(3 + static_cast<long long>(sign_length) + lead + trail)) return false;
            return put(&sign, sign_length, static_cast<long>(lead), ' ') &&
                   put(text, 3, static_cast<long>(-trail), ' ');
        }

        FloatParts parts;
        if (value < 0) {
            parts.sign = '-';
            value = -value;
        } else {
            parts.sign = positive_sign;
        }
        if (precision < 0) precision = 6;
        const long long p = precision;
        Digits digits;

        if (conversion == 'e' || conversion == 'E') {
            const int count = static_cast<int>(std::min<long long>(p + 1, kMaxFloatDigits));
            if (!convert_digits(value, count, &digits)) return false;
            e_style(parts, digits, p, conversion);
            parts.point = p > 0 || (flags & kHash);
        } else if (conversion == 'f') {
            if (!convert_digits(value, kMaxFloatDigits, &digits)) return false;
            integer_digits(parts, digits);
            fraction_digits_of(parts, digits, p);
            // Half up at the first digit dropped.
            if (digits.at(digits.decpt + p) >= '5' && increment(parts.fraction) &&
                increment(parts.integer)) {
                parts.integer.insert(parts.integer.begin(), '1');
            }
            parts.point = p > 0 || (flags & kHash);
        } else {
            const long long g = p == 0 ? 1 : p;
            const int count = static_cast<int>(std::min<long long>(g, kMaxFloatDigits));
            if (!convert_digits(value, count, &digits)) return false;
            if (digits.decpt > g || digits.decpt < -3) {
                e_style(parts, digits, g - 1, upper ? 'E' : 'e');
            } else {
                integer_digits(parts, digits);
                fraction_digits_of(parts, digits, g - digits.decpt);
            }
            if (!(flags & kHash)) {
                parts.fraction_zeros = 0;
                while (!parts.fraction.empty() && parts.fraction.back() == '0') {
                    parts.fraction.pop_back();
                }
            }
            parts.point = !parts.fraction.empty() || parts.fraction_zeros > 0 || (flags & kHash);
        }
        if ((flags & kGroup) && conversion != 'e' && conversion != 'E' && locale_.groups()) {
            parts.integer = insert_thou_sep(parts.integer, locale_);
        }
        const std::string_view point = parts.point ? locale_.point() : std::string_view();

        const std::size_t sign_length = parts.sign != '\0' ? 1 : 0;
        const long long length =
            static_cast<long long>(sign_length + parts.integer.size() + point.size() +
                                   parts.fraction.size() + parts.exponent_length) +
            parts.fraction_zeros;
        const long long fill = static_cast<long long>(width) - length;
        long long lead = 0;
        long long zeros = 0;
        long long trail = 0;
        if (fill > 0) {
            if (flags & kMinus) {
                trail = fill;
            } else if (flags & kZero) {
                zeros = fill;
            } else {
                lead = fill;
            }
        }
        if (!fits(length + std::max(fill, 0LL))) return false;
        return put(&parts.sign, sign_length, static_cast<long>(lead), ' ') &&
               put(parts.integer.data(), parts.integer.size(), static_cast<long>(zeros), '0') &&
               put(point.data(), point.size(), 0, ' ') &&
               put(parts.fraction.data(), parts.fraction.size(),
                   static_cast<long>(-parts.fraction_zeros), '0') &&
               put(parts.exponent.data(), parts.exponent_length, static_cast<long>(-trail), ' ');
    }

    Sink& sink_;
    pon_cs_t handle_;
    pon_cs_t resolved_ = nullptr;
    LocaleInfo locale_;
    long total_ = 0;
};

// Checks the format before anything is printed, without storing it: false
// refuses it. The check stops at the first conversion that names a position
// (*numbered): such a format is parsed whole before printing anyway.
bool scan_fmt(const char* format, bool* numbered) {
    int seq = 0;
    for (const char* p = format; *(p = next_percent(p)) != '\0';) {
        Piece piece;
        p = parse_spec(p, piece, seq, numbered);
        if (p == nullptr) return false;
        if (*numbered) return true;
    }
    return true;
}

// A format that names positions: parsed whole and its arguments fetched in
// position order before printing. Kept out of line, so that its work area
// stays off the stack of the other formats.
template <class Sink>
[[gnu::noinline]] bool print_positional(Printer<Sink>& printer, const char* format, va_list* list,
                                        bool* refused) {
    std::array<std::byte, kArenaSize> storage;
    std::pmr::monotonic_buffer_resource arena(storage.data(), storage.size());
    PieceList pieces(&arena);
    ArgList argv(&arena);
    try {
        pieces.reserve(kInitialPieces);
        if (process_fmt(format, pieces, argv) != 0) {
            *refused = true;
            return false;
        }
    } catch (const std::bad_alloc&) {
        *refused = true;
        return false;
    }
    if (process_args(argv, list) != 0) {
        *refused = true;
        return false;
    }
    return printer.print_all(pieces, argv);
}

// Formats without positions are printed as they are walked, once the scan
// has found that they parse.
template <class Sink>
bool print_format(Printer<Sink>& printer, const char* format, va_list* list, bool* refused) {
    bool numbered = false;
    if (!scan_fmt(format, &numbered)) {
        *refused = true;
        return false;
    }
    if (!numbered) return printer.print_sequential(format, list);
    return print_positional(printer, format, list, refused);
}

int dofmt(pon_cs_t handle, bool to_stream, void* destination, const char* format, va_list args) {
    if (format == nullptr || destination == nullptr) return kFailed;
    va_list list;
    va_copy(list, args);
    bool refused = false;
    int result = kFailed;
    if (to_stream) {
        StreamSink sink{static_cast<std::FILE*>(destination)};
        Printer<StreamSink> printer(sink, handle);
        const bool printed = print_format(printer, format, &list, &refused);
        const bool flushed = flush_buffer(sink);
        if (printed && flushed) result = printer.total();
    } else {
        StringSink sink{static_cast<char*>(destination)};
        Printer<StringSink> printer(sink, handle);
        const bool printed = print_format(printer, format, &list, &refused);
        if (!refused) *sink.position = '\0';
        if (printed) result = printer.total();
    }
    va_end(list);
    return result;
}

}  // namespace

int pon_vprintf(pon_cs_t handle, pon_loc_t /*ignored*/, const char* format, va_list args) {
    return dofmt(handle, true, stdout, format, args);
}

int pon_vfprintf(pon_cs_t handle, pon_loc_t /*ignored*/, std::FILE* stream, const char* format,
                 va_list args) {
    return dofmt(handle, true, stream, format, args);
}

int pon_vsprintf(pon_cs_t handle, pon_loc_t /*ignored*/, char* buffer, const char* format,
                 va_list args) {
    return dofmt(handle, false, buffer, format, args);
}

int pon_printf(pon_cs_t handle, pon_loc_t ignored, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int result = pon_vprintf(handle, ignored, format, args);
    va_end(args);
    return result;
}

int pon_fprintf(pon_cs_t handle, pon_loc_t ignored, std::FILE* stream, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int result = pon_vfprintf(handle, ignored, stream, format, args);
    va_end(args);
    return result;
}

int pon_sprintf(pon_cs_t handle, pon_loc_t ignored, char* buffer, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int result = pon_vsprintf(handle, ignored, buffer, format, args);
    va_end(args);
    return result;
}
