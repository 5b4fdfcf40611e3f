// Pon's printf family on any format, each argument passed as the C type its
// directives read. The target parses the format on its own to know those
// types; a format whose positions are unused or read as two C types must be
// refused with -1 and print nothing; any other must print the same bytes to
// a stream and into a string, the count being their length.
// Input: a handle selector byte, then the format.
#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "pon/handle.h"
#include "pon_fuzz_conversions.h"
#include "pon/print.h"

#if !defined(__x86_64__) || !defined(__linux__)
#error "the argument list is laid out by the x86-64 System V calling convention"
#endif

namespace {

// The C types an argument can be passed as (signedness aside).
enum class CType { none, int_, long_, long_long, double_, long_double, text, pointer, int_ptr,
                   short_ptr, long_ptr, long_long_ptr, wide_text };

// Widths and precisions beyond this would only make the run slow.
constexpr long long kMaxNumber = 20000;
constexpr std::size_t kCapture = 1 << 20;

struct Parsed {
    bool overflow = false;   // a number beyond int: refused
    bool too_large = false;  // a width or precision this target does not print
    bool wide = false;       // an 'S' conversion (its conversion may fail the call)
    std::vector<std::pair<long long, CType>> refs;  // position, type
    std::vector<long long> stars;                   // positions used as a width or precision
    long long seq = 0;
};

// Decimal digits at p: 0 none, 1 a number, -1 beyond int.
int digits(const char*& p, long long* value) {
    if (*p < '0' || *p > '9') return 0;
    long long n = 0;
    bool big = false;
    for (; *p >= '0' && *p <= '9'; ++p) {
        if (!big) {
            n = n * 10 + (*p - '0');
            if (n > INT_MAX) big = true;
        }
    }
    if (big) return -1;
    *value = n;
    return 1;
}

CType type_of(char conversion, char length) {
    switch (conversion) {
        case 'd':
        case 'o':
        case 'u':
        case 'x':
        case 'X':
            return length == 'l' ? CType::long_ : length == 'L' ? CType::long_long : CType::int_;
        case 'c':
        case 'C':
            return CType::int_;
        case 'e':
        case 'f':
        case 'g':
        case 'E':
        case 'G':
            return length == 'L' ? CType::long_double : CType::double_;
        case 's':
            return CType::text;
        case 'S':
            return CType::wide_text;
        case 'p':
            return CType::pointer;
        case 'n':
            return length == 'h'   ? CType::short_ptr
                   : length == 'l' ? CType::long_ptr
                   : length == 'L' ? CType::long_long_ptr
                                   : CType::int_ptr;
        default:
            return CType::none;
    }
}

// The format's directives, by the documented grammar.
Parsed parse(const char* format) {
    Parsed r;
    std::vector<std::pair<long long, CType>> pending;
    const char* p = format;
    while (*p != '\0') {
        const char* percent = std::strchr(p, '%');
        if (percent == nullptr) break;
        const char* q = percent + 1;
        const long long seq_start = r.seq;
        bool positional = false;
        bool invalid = false;
        long long arg = 0;
        long long n = 0;
        pending.clear();
        const auto number = [&](long long* v) {
            const int d = digits(q, v);
            if (d < 0) r.overflow = true;
            return d;
        };
        if (*q != '0') {
            if (number(&n) > 0) {
                if (*q == '$') {
                    arg = n - 1;
                    positional = true;
                    ++q;
                } else if (n > kMaxNumber) {
                    r.too_large = true;
                }
            }
        }
        if (r.overflow) return r;
        while (*q != '\0' && std::strchr("-+ #0'", *q) != nullptr) ++q;
        const auto star = [&]() {
            long long m = 0;
            const int d = number(&m);
            if (d == 0) {
                pending.emplace_back(r.seq++, CType::int_);
            } else if (d > 0 && *q == '$' && m >= 1) {
                pending.emplace_back(m - 1, CType::int_);
                ++q;
            } else if (d > 0) {
                invalid = true;
            }
        };
        if (*q == '*') {
            ++q;
            star();
        } else if (number(&n) > 0 && n > kMaxNumber) {
            r.too_large = true;
        }
        if (r.overflow) return r;
        if (*q == '.') {
            ++q;
            if (*q == '*') {
                ++q;
                star();
            } else {
                if (*q == '-') ++q;
                if (number(&n) > 0 && n > kMaxNumber) r.too_large = true;
            }
        }
        if (r.overflow) return r;
        char length = 0;
        if (*q == 'h') {
            length = 'h';
            ++q;
        } else if (*q == 'l') {
            ++q;
            length = 'l';
            if (*q == 'l') {
                length = 'L';
                ++q;
            }
        } else if (*q == 'L') {
            length = 'L';
            ++q;
        }
        char letter = *q;
        if (invalid || letter == '\0' || std::strchr("dicefgEGnopsuxXCS%", letter) == nullptr) {
            r.seq = seq_start;  // printed as it stands; its positions are given back
            p = letter == '\0' ? q : q + 1;
            continue;
        }
        if (letter == 'i') letter = 'd';
        if (letter == 'c' && length == 'l') letter = 'C';
        if (letter == 's' && length == 'l') letter = 'S';
        for (const auto& ref : pending) {
            r.refs.push_back(ref);
            r.stars.push_back(ref.first);
        }
        if (letter != '%') {
            if (!positional) arg = r.seq++;
            r.refs.emplace_back(arg, type_of(letter, length));
            if (letter == 'S') r.wide = true;
        }
        p = q + 1;
    }
    return r;
}

// Deterministic values from the input.
class Values {
 public:
    explicit Values(const uint8_t* data, size_t size) {
        for (size_t i = 0; i < size; ++i) state_ = (state_ ^ data[i]) * 0x100000001B3ULL;
    }
    std::uint64_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return state_;
    }

 private:
    std::uint64_t state_ = 0xCBF29CE484222325ULL;
};

const char* const kTexts[] = {"", "abc", "\xC3\xA9t\xC3\xA9", "a long text of several words",
                              nullptr};
const pon_wchar_t kWide1[] = {'a', 'b', 'c', 0};
const pon_wchar_t kWide2[] = {0xE9, 0x20AC, 0x3042, 0};
const pon_wchar_t kWide3[] = {'x', 0xD83D, 0xDE00, 0};
const pon_wchar_t kWide4[] = {'a', 0xD800, 0};  // a lone leading surrogate
const pon_wchar_t kWide5[] = {0};
const pon_wchar_t* const kWides[] = {kWide1, kWide2, kWide3, kWide4, kWide5, nullptr};

// The argument list as the caller's stack would hold it once the register
// save area is used up: every value in the overflow area, in position order.
struct ArgList {
    struct Tag {
        unsigned gp_offset;
        unsigned fp_offset;
        void* overflow_arg_area;
        void* reg_save_area;
    };
    static_assert(sizeof(va_list) == sizeof(Tag));
    std::vector<std::uint64_t> words;  // 8-byte slots; long doubles take two, aligned

    void put(const void* value, size_t bytes, size_t align) {
        if (align == 16 && words.size() % 2 != 0) words.push_back(0);
        const size_t slots = (bytes + 7) / 8;
        const size_t at = words.size();
        words.resize(at + slots, 0);
        std::memcpy(words.data() + at, value, bytes);
    }

    // va_list is an array of one tag: fill the caller's.
    void start(va_list list) {
        Tag* tag = reinterpret_cast<Tag*>(list);
        tag->gp_offset = 48;   // six general registers used
        tag->fp_offset = 176;  // eight vector registers used
        tag->overflow_arg_area = words.data();
        tag->reg_save_area = nullptr;
    }
};

// A stream that keeps what it is given.
struct Capture {
    std::string bytes;
    size_t total = 0;
};

ssize_t capture_write(void* cookie, const char* buffer, size_t size) {
    auto* c = static_cast<Capture*>(cookie);
    if (c->bytes.size() < kCapture) c->bytes.append(buffer, std::min(size, kCapture - c->bytes.size()));
    c->total += size;
    return static_cast<ssize_t>(size);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    (void)wex::fuzz::pon::builtinHandles();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const auto& builtin = wex::fuzz::pon::builtinHandles();
    const pon_cs_t handles[] = {nullptr, builtin.utf8, builtin.pass};
    const pon_cs_t h = handles[data[0] % 3];
    const std::string format = wex::fuzz::asText(data + 1, size - 1);
    const char* fmt = format.c_str();  // up to the first NUL, as a C caller's

    const Parsed parsed = parse(fmt);
    if (parsed.too_large) return 0;

    // What the library must decide: every position up to the highest one
    // referenced, each read as one C type.
    long long highest = parsed.seq;
    for (const auto& [position, type] : parsed.refs) highest = std::max(highest, position + 1);
    bool refuse = parsed.overflow || highest > static_cast<long long>(parsed.refs.size());
    std::vector<CType> types;
    std::vector<bool> star;
    if (!refuse) {
        star.assign(static_cast<size_t>(highest), false);
        for (long long position : parsed.stars) star[static_cast<size_t>(position)] = true;
        types.assign(static_cast<size_t>(highest), CType::none);
        for (const auto& [position, type] : parsed.refs) {
            CType& t = types[static_cast<size_t>(position)];
            if (t != CType::none && t != type) refuse = true;
            t = type;
        }
        for (CType t : types) refuse = refuse || t == CType::none;
    }

    // Storage for the counts, one of each size per position.
    const size_t positions = refuse ? 0 : types.size();
    std::vector<int> ints(positions);
    std::vector<short> shorts(positions);
    std::vector<long> longs(positions);
    std::vector<long long> long_longs(positions);
    ArgList args;
    Values values(data, size);
    for (size_t i = 0; i < positions; ++i) {
        const std::uint64_t v = values.next();
        const bool null = (v & 7) == 0;
        switch (types[i]) {
            case CType::int_: {
                // A value that may also be a width or precision stays small.
                const int x = (v & 8) != 0 && !star[i] ? static_cast<int>(v >> 32)
                                                       : static_cast<int>(v % 101) - 50;
                args.put(&x, sizeof x, 8);
                break;
            }
            case CType::long_: {
                const long x = static_cast<long>(v);
                args.put(&x, sizeof x, 8);
                break;
            }
            case CType::long_long: {
                const long long x = static_cast<long long>(v);
                args.put(&x, sizeof x, 8);
                break;
            }
            case CType::double_: {
                double x;
                std::memcpy(&x, &v, sizeof x);
                args.put(&x, sizeof x, 8);
                break;
            }
            case CType::long_double: {
                double d;
                std::memcpy(&d, &v, sizeof d);
                const long double x = static_cast<long double>(d) * (v & 16 ? 1e300L : 1.0L);
                args.put(&x, sizeof x, 16);
                break;
            }
            case CType::text: {
                const char* x = kTexts[v % std::size(kTexts)];
                args.put(&x, sizeof x, 8);
                break;
            }
            case CType::wide_text: {
                const pon_wchar_t* x = kWides[v % std::size(kWides)];
                args.put(&x, sizeof x, 8);
                break;
            }
            case CType::pointer: {
                const void* x = reinterpret_cast<const void*>(static_cast<std::uintptr_t>(v));
                args.put(&x, sizeof x, 8);
                break;
            }
            case CType::int_ptr: {
                int* x = null ? nullptr : &ints[i];
                args.put(&x, sizeof x, 8);
                break;
            }
            case CType::short_ptr: {
                short* x = null ? nullptr : &shorts[i];
                args.put(&x, sizeof x, 8);
                break;
            }
            case CType::long_ptr: {
                long* x = null ? nullptr : &longs[i];
                args.put(&x, sizeof x, 8);
                break;
            }
            case CType::long_long_ptr: {
                long long* x = null ? nullptr : &long_longs[i];
                args.put(&x, sizeof x, 8);
                break;
            }
            case CType::none:
                break;
        }
    }
    args.words.resize(args.words.size() + 2, 0);  // never read: room for a misjudged fetch

    Capture capture;
    cookie_io_functions_t io{};
    io.write = capture_write;
    std::FILE* stream = ::fopencookie(&capture, "w", io);
    FUZZ_CHECK(stream != nullptr);
    va_list list;
    args.start(list);
    const int n = pon_vfprintf(h, nullptr, stream, fmt, list);
    std::fclose(stream);

    if (refuse) {
        FUZZ_CHECK(n == -1);
        FUZZ_CHECK(capture.total == 0);  // refused before anything is printed
        return 0;
    }
    if (n == -1) {
        FUZZ_CHECK(parsed.wide);  // only a UCS-2 text that cannot be converted fails
        return 0;
    }
    FUZZ_CHECK(n >= 0 && static_cast<size_t>(n) == capture.total);
    if (capture.total >= kCapture) return 0;

    // The same into a string: the same bytes, terminated, nothing beyond.
    std::vector<char> out(static_cast<size_t>(n) + 64, '\x7f');
    va_list again;
    args.start(again);
    const int m = pon_vsprintf(h, nullptr, out.data(), fmt, again);
    FUZZ_CHECK(m == n);
    FUZZ_CHECK(std::memcmp(out.data(), capture.bytes.data(), static_cast<size_t>(n)) == 0);
    FUZZ_CHECK(out[static_cast<size_t>(n)] == '\0');
    for (size_t i = static_cast<size_t>(n) + 1; i < out.size(); ++i) FUZZ_CHECK(out[i] == '\x7f');
    return 0;
}
