// Tests of the printf family: one table of formats, arguments and expected
// text, then the stream writer, '%n' and the very large results.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cfenv>
#include <cfloat>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "pon/handle.h"
#include "pon/print.h"
#include "table_builder.h"
#include "wex/unique_file.h"

namespace {

constexpr std::size_t kOutSize = 1024;
constexpr char kUntouched = 'Z';

// Numeric conventions for the grouping cases: locales the build compiles
// with localedef (tests/pon/locales) into a directory that LOCPATH points at
// while a case runs.
constexpr const char* kLocaleDir = WEX_TEST_LOCPATH;

// Switches LC_NUMERIC to one of the locales above for a scope.
class ScopedNumericLocale {
 public:
    explicit ScopedNumericLocale(const char* name) {
        const char* old_path = std::getenv("LOCPATH");
        had_path_ = old_path != nullptr;
        if (had_path_) old_path_ = old_path;
        old_locale_ = std::setlocale(LC_NUMERIC, nullptr);
        setenv("LOCPATH", kLocaleDir, 1);
        ok_ = std::setlocale(LC_NUMERIC, name) != nullptr;
    }
    ~ScopedNumericLocale() {
        std::setlocale(LC_NUMERIC, old_locale_.c_str());
        if (had_path_) {
            setenv("LOCPATH", old_path_.c_str(), 1);
        } else {
            unsetenv("LOCPATH");
        }
    }
    bool ok() const { return ok_; }

 private:
    bool ok_ = false;
    bool had_path_ = false;
    std::string old_path_;
    std::string old_locale_;
};

enum class Cs { kNull, kUtf8, kPass, kIso885915, kCp932 };

pon_cs_t make_handle(Cs cs) {
    switch (cs) {
        case Cs::kNull:
            return nullptr;
        case Cs::kUtf8:
            return pon_cs_new("UTF-8");
        case Cs::kPass:
            return pon_cs_new("INTERNAL37");
        case Cs::kIso885915:
            return pon_cs_new("ISO885915");
        case Cs::kCp932:
            return pon_cs_new("CP932");
    }
    return nullptr;
}

// UCS-2 texts for '%S'.
constexpr pon_wchar_t kWideAbc[] = {'a', 'b', 'c', 0};
constexpr pon_wchar_t kWideAE[] = {'a', 0x00E9, 0};    // "aé"
constexpr pon_wchar_t kWideE[] = {0x00E9, 0};          // "é"
constexpr pon_wchar_t kWideEuro[] = {'x', 0x20AC, 0};  // "x€"
constexpr pon_wchar_t kWideHira[] = {0x3042, 'a', 0};  // "あa"
constexpr pon_wchar_t kWideLone[] = {'a', 0xD800, 0};  // a leading surrogate alone
constexpr pon_wchar_t kWideEmpty[] = {0};
constexpr pon_wchar_t* kWideNull = nullptr;
constexpr char kUnterminated[3] = {'a', 'b', 'c'};  // for a precision-limited '%s'
constexpr const char* kNullText = nullptr;

using Run = int (*)(pon_cs_t, char*);

struct Case {
    const char* call;  // the format and arguments, for messages
    Run run;
    const char* expected;  // null: the call fails with -1
    Cs cs = Cs::kUtf8;
    const char* locale = nullptr;  // LC_NUMERIC of the case, from kLocales
};

// clang-format off
#define PF(...) \
    #__VA_ARGS__, [](pon_cs_t h, char* b) { return pon_sprintf(h, nullptr, b, __VA_ARGS__); }
// clang-format on

const Case kCases[] = {
    // Literal text, '%%' and sequences that are not conversions.
    {PF("plain text"), "plain text"},
    {PF("100%%"), "100%"},
    {PF("%5%|"), "    %|"},
    {PF("%-3%|"), "%  |"},
    {PF("%y"), "%y"},
    {PF("%5.2y|"), "%5.2y|"},
    {PF("%hhd", 5), "%hhd"},
    {PF("abc%"), "abc%"},
    {PF("abc%-0"), "abc%-0"},
    {PF("%*5d|"), "%*5d|"},          // '*' and digits without '$'
    {PF("%*y %d", 7), "%*y 7"},      // the invalid sequence gives its position back
    {PF("%*0$d %d", 7), "%*0$d 7"},  // no position 0

    // Positions.
    {PF("%2$s %1$s", "a", "b"), "b a"},
    {PF("%3$s %s %s", "a", "b", "c"), "c a b"},
    {PF("%s %1$s", "a"), "a a"},
    {PF("%1$d (%1$x)", 255), "255 (ff)"},
    {PF("%1$d %1$x %1$c", -191), "-191 ffffff41 A"},
    {PF("%1$s %3$s", "a", "b", "c"), nullptr},  // position 2 unused
    {PF("%2$d", 1, 2), nullptr},
    {PF("%1$s %1$ld", "a"), nullptr},  // a pointer read as a long
    {PF("%1$d %1$s", 1), nullptr},     // an int read as a pointer
    {PF("%1$d %1$ld", 1), nullptr},    // an int read as a long
    {PF("%1$f %1$d", 1.0), nullptr},
    {PF("%1$f %1$Lf", 1.0), nullptr},
    // Every C type is a kind of its own: pointers of different types, and
    // long and long long, may not share a position; signedness may.
    {PF("%1$s%1$n", "text"), nullptr},  // would store a count into the text
    {PF("%1$n%1$s", "text"), nullptr},
    {PF("%1$S %1$s", kWideAbc), nullptr},  // would read the UCS-2 text as narrow, or back
    {PF("%1$s %1$S", "abc"), nullptr},
    {PF("%1$s %1$p", "abc"), nullptr},
    {PF("%1$p %1$n", nullptr), nullptr},
    {PF("%1$S %1$p", kWideAbc), nullptr},
    {PF("%1$n %1$hn", nullptr), nullptr},  // stores of different widths
    {PF("%1$hn %1$ln", nullptr), nullptr},
    {PF("%1$ln %1$lln", nullptr), nullptr},
    {PF("%1$n %1$S", nullptr), nullptr},
    {PF("%1$ld %1$lld", 1L), nullptr},
    {PF("%1$lu %1$Lx", 1UL), nullptr},
    {PF("%1$d %1$C", 0x41), "65 A"},  // a UCS-2 character is passed as an int
    {PF("%1$ld %1$lx %1$lu", -1L), "-1 ffffffffffffffff 18446744073709551615"},
    {PF("%1$lld %1$llx", -1LL), "-1 ffffffffffffffff"},
    {PF("%1$s|%1$.1s", "ab"), "ab|a"},
    {PF("%1$S|%1$ls", kWideAbc), "abc|abc"},
    {PF("%2$s%1$n%1$n", nullptr, "ab"), "ab"},
    {PF("%1$*1$d|", 4), "   4|"},  // width and value of one int
    {PF("%1$*2$s|", "x", 3), "  x|"},
    {PF("%2$*1$d|", 5, 42), "   42|"},
    {PF("%1$*2$.*3$f|", 3.14159, 8, 2), "    3.14|"},
    {PF("%2147483647$d", 1), nullptr},  // refused without a huge array
    {PF("%2147483648$d", 1), nullptr},  // positions and widths must fit an int
    {PF("%2147483648d", 1), nullptr},
    {PF("%4294967297d", 1), nullptr},  // would wrap to a width of 1
    {PF("%.2147483648d", 1), nullptr},
    {PF("%*2147483648$d", 1), nullptr},
    {PF("%+.2147483647d", 1), nullptr},  // the result would not fit an int
    {PF("%.2147483647f", 1.0), nullptr},

    // Widths and precisions from arguments.
    {PF("%*d", 5, 42), "   42"},
    {PF("%-*d|", 4, 7), "7   |"},
    {PF("%*d|", -4, 7), "7|"},  // a negative width pads nothing
    {PF("%.*d", 3, 7), "007"},
    {PF("%.*d", -1, 7), "7"},  // a negative precision is absent
    {PF("%*.*s|", 4, 2, "abc"), "  ab|"},

    // Integers.
    {PF("%d %i", 0, -7), "0 -7"},
    {PF("%d", INT_MIN), "-2147483648"},
    {PF("%u", -1), "4294967295"},
    {PF("%hd %hu", 70000, 70000), "70000 70000"},  // the promoted value, not cut
    {PF("%ld", LONG_MIN), "-9223372036854775808"},
    {PF("%lld %Ld", LLONG_MIN, 5LL), "-9223372036854775808 5"},
    {PF("%lu %llx %Lo", ULONG_MAX, ULLONG_MAX, 8ULL), "18446744073709551615 ffffffffffffffff 10"},
    {PF("%lo", ULONG_MAX), "1777777777777777777777"},
    {PF("%x %X", 255, 255), "ff FF"},
    {PF("%#x %#X %#x", 255, 255, 0), "0xff 0XFF 0"},
    {PF("%#o %#o %o %#.3o", 8, 0, 8, 8), "010 0 10 010"},
    {PF("%.0d|%5.0d|%.0x|", 0, 0, 0), "|||"},  // precision 0 and value 0: not even the width
    {PF("%#.0o|", 0), "|"},
    {PF("%.3d %.3d", 7, -7), "007 -007"},
    {PF("%+d %+d % d % d", 5, -5, 5, -5), "+5 -5  5 -5"},
    {PF("%+u % x", 5, 5), "5 5"},  // signs only for 'd'
    {PF("%05d|%-05d|", -42, -42), "-0042|-42  |"},
    {PF("%08.3d|", 7), "     007|"},  // '0' is dropped with a precision
    {PF("%#08x|%#-8x|", 255, 255), "0x0000ff|0xff    |"},
    {PF("%-5d|%5d|", 42, 42), "42   |   42|"},
    {PF("%p", reinterpret_cast<void*>(0xBEEFul)), "BEEF"},
    {PF("%p", nullptr), "0"},
    {PF("%6p|", reinterpret_cast<void*>(0xabcul)), "   ABC|"},

    // Characters and strings.
    {PF("%c%c", 'A', 0x142), "AB"},  // the low byte
    {PF("%3c|%-3c|", 'x', 'y'), "  x|y  |"},
    {PF("%s|%5s|%-5s|", "abc", "abc", "abc"), "abc|  abc|abc  |"},
    {PF("%.2s|%.0s|%.9s|", "abc", "abc", "abc"), "ab||abc|"},
    {PF("%.3s", kUnterminated), "abc"},
    {PF("%3s|%s|", kNullText, kNullText), "   ||"},
    {PF("%C%lc", 0x20AC, 0xE9), "\xE2\x82\xAC\xC3\xA9"},
    {PF("%3C|%-3C|", 'a', 'b'), "  a|b  |"},
    {PF("%4C|", 0xE9), "  \xC3\xA9|"},
    {PF("%3C|", 0xD800), "   |"},  // cannot be converted: nothing but the width
    {PF("%S|%ls", kWideAbc, kWideAbc), "abc|abc"},
    {PF("%S", kWideEuro), "x\xE2\x82\xAC"},
    {PF("%.2S|%.3S|%.1S|", kWideAE, kWideAE, kWideE), "a|a\xC3\xA9||"},  // whole characters
    {PF("%5S|%-4S|", kWideE, kWideAE), "   \xC3\xA9|a\xC3\xA9 |"},
    {PF("%.0S|%4.0S|%-3S|%2S|", kWideAbc, kWideAbc, kWideNull, kWideEmpty), "|    |   |  |"},
    {PF("%S", kWideLone), nullptr},  // a conversion failure fails the call
    {PF("%C|%S", 0x0100, kWideAE), "?|a\xE9", Cs::kPass},
    {PF("%C|%S", 0x20AC, kWideEuro), "\xA4|x\xA4", Cs::kIso885915},
    {PF("%S|%.2S|%.1S|", kWideHira, kWideHira, kWideHira),
     "\x82\xA0"
     "a|\x82\xA0||",
     Cs::kCp932},
    {PF("%C|%3C|", 'a', 'b'), "a|  b|", Cs::kNull},

    // Floating point.
    {PF("%e", 12345.678), "1.234568e+04"},
    {PF("%E|%.0e|%#.0e", 1.5e-300, 12345.0, 12345.0), "1.500000E-300|1e+04|1.e+04"},
    {PF("%Le", 1e1000L), "1.000000e+1000"},
    {PF("%.20e", 1.0), "1.00000000000000000000e+00"},
    {PF("%e|%f|%g|%#g", 0.0, 0.0, 0.0, 0.0), "0.000000e+00|0.000000|0|0.00000"},
    {PF("%f", 3.5), "3.500000"},
    {PF("%.3f", 0.0005), "0.001"},
    {PF("%.1f|%.0f|%.0f|%.0f", 0.25, 2.5, 0.5, 0.4), "0.3|3|1|0"},  // half up
    {PF("%.1f|%.2f", 9.96, -1.005), "10.0|-1.00"},
    {PF("%.0f|%#.0f", 1.0, 1.0), "1|1."},
    {PF("%f", 1e20), "100000000000000000000.000000"},
    {PF("%.25f", 0.1), "0.1000000000000000056000000"},  // 19 digits, then zeros
    {PF("%.2f", 123456789012345678901234.0), "123456789012345685800000.00"},
    {PF("%g|%g|%g", 0.0001, 0.00001, 100000.0), "0.0001|1e-05|100000"},
    {PF("%g|%G|%.3g|%.0g", 1234567.0, 1e-10, 3.14159, 0.5), "1.23457e+06|1E-10|3.14|0.5"},
    {PF("%#g|%#.3g", 1.5, 100.0), "1.50000|100."},
    {PF("%Lg|%LG", 1e-4000L, 2.5L), "1e-4000|2.5"},
    {PF("%10.2f|%-10.2f|%010.2f", 3.14159, 3.14159, -3.14159), "      3.14|3.14      |-000003.14"},
    {PF("%+.2f|% .2f|%+e", 1.0, 1.0, -2.0), "+1.00| 1.00|-2.000000e+00"},
    {PF("%f|%E|%+g|%G", HUGE_VAL, -HUGE_VAL, NAN, -NAN), "inf|-INF|+nan|-NAN"},
    {PF("%5.2f|%-6e|%06g|%Lf", HUGE_VAL, NAN, -HUGE_VAL, static_cast<long double>(-NAN)),
     "  inf|nan   |  -inf|-nan"},

    // Grouping.
    {PF("%'d", 1234567), "1234567"},  // the C locale does not group
    {PF("%'d|%'d|%'d", 1234567, -1234567, 999), "1,234,567|-1,234,567|999", Cs::kUtf8, "pongrp3"},
    {PF("%'u|%'lld|%'x", 1000u, 1234567890123LL, 1234567), "1,000|1,234,567,890,123|12d687",
     Cs::kUtf8, "pongrp3"},
    {PF("%'12d|%'-12d|", 1234567, 1234567), "   1,234,567|1,234,567   |", Cs::kUtf8, "pongrp3"},
    {PF("%'.2f|%'g|%'g|%'e", 1234567.891, 123456.0, 1234567.0, 1234567.0),
     "1,234,567.89|123,456|1.23457e+06|1.234567e+06", Cs::kUtf8, "pongrp3"},
    {PF("%d|%.2f", 1234567, 1234.5), "1234567|1234.50", Cs::kUtf8, "pongrp3"},
    {PF("%'d|%'.2f|%.1f", 123456789, 1234567.5, 2.25), "12.34.56.789|12.34.567,50|2,3", Cs::kUtf8,
     "pongrp32"},
    {PF("%'d|%'d", 123456789, 123), "123456 789|123", Cs::kUtf8, "pongrp3end"},
};

#undef PF

// Test names show the call, reduced to characters that are safe in them.
void PrintTo(const Case& c, std::ostream* os) {
    for (const char* p = c.call; *p != '\0'; ++p) {
        const char ch = *p;
        const bool keep = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                          (ch >= '0' && ch <= '9') || std::strchr("%.-+*#|", ch) != nullptr;
        *os << (keep ? ch : '_');
    }
    if (c.locale != nullptr) *os << '_' << c.locale;
}

class PrintTable : public ::testing::TestWithParam<Case> {};

TEST_P(PrintTable, Formats) {
    const Case& c = GetParam();
    SCOPED_TRACE(c.call);
    std::unique_ptr<ScopedNumericLocale> locale;
    if (c.locale != nullptr) {
        locale = std::make_unique<ScopedNumericLocale>(c.locale);
        ASSERT_TRUE(locale->ok()) << "the build made no locale " << c.locale << " in "
                                  << kLocaleDir;
    }
    const pon_cs_t h = make_handle(c.cs);
    ASSERT_TRUE(c.cs == Cs::kNull || h != nullptr) << "the build made no code-set table";

    std::vector<char> out(kOutSize, kUntouched);
    const int n = c.run(h, out.data());
    pon_cs_free(h);
    if (c.expected == nullptr) {
        EXPECT_EQ(n, -1);
        return;
    }
    ASSERT_EQ(n, static_cast<int>(std::strlen(c.expected)));
    EXPECT_EQ(std::string(out.data(), static_cast<std::size_t>(n)), c.expected);
    EXPECT_EQ(out[static_cast<std::size_t>(n)], '\0');  // terminated, not counted
    EXPECT_EQ(out[static_cast<std::size_t>(n) + 1], kUntouched);
}

INSTANTIATE_TEST_SUITE_P(Print, PrintTable, ::testing::ValuesIn(kCases));

// An anonymous read-write file below the system root's temporary directory.
std::FILE* temp_file() {
    std::string pattern = (wextest::tempRoot() / "ponprint.XXXXXX").string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) return nullptr;
    ::unlink(pattern.c_str());
    return ::fdopen(fd, "w+");
}

// A stream whose every write fails, as on a full disk.
std::FILE* failing_stream() {
    cookie_io_functions_t io{};
    io.write = [](void*, const char*, std::size_t) -> ssize_t {
        errno = ENOSPC;
        return 0;  // nothing written: an error
    };
    return ::fopencookie(nullptr, "w", io);
}

std::string read_all(std::FILE* f) {
    std::rewind(f);
    std::string text;
    char chunk[256];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) text.append(chunk, n);
    return text;
}

int vsprintf_of(char* buffer, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = pon_vsprintf(nullptr, nullptr, buffer, format, args);
    va_end(args);
    return n;
}

TEST(PrintOutput, StreamMatchesStringAcrossBufferRefills) {
    // Padding and texts longer than the stream buffer.
    const std::string long_text(1500, 'q');
    const wex::UniqueFile file(temp_file());
    std::FILE* f = file.get();
    ASSERT_NE(f, nullptr);
    const char* format = "[%1$700d|%2$s|%1$-600x|%3$.2f]";
    const int n = pon_fprintf(nullptr, nullptr, f, format, 42, long_text.c_str(), 2.5);
    std::vector<char> expected(4096, kUntouched);
    const int m =
        pon_sprintf(nullptr, nullptr, expected.data(), format, 42, long_text.c_str(), 2.5);
    EXPECT_EQ(n, m);
    EXPECT_EQ(n, 1 + 700 + 1 + 1500 + 1 + 600 + 1 + 4 + 1);
    EXPECT_EQ(read_all(f), std::string(expected.data(), static_cast<std::size_t>(m)));
}

TEST(PrintOutput, StandardOutputAndArgumentLists) {
    testing::internal::CaptureStdout();
    const int n = pon_printf(nullptr, nullptr, "%2$s-%1$d\n", 7, "x");
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "x-7\n");
    EXPECT_EQ(n, 4);

    char out[kOutSize];
    EXPECT_EQ(vsprintf_of(out, "%3$s%2$s%1$s", "a", "b", "c"), 3);
    EXPECT_STREQ(out, "cba");
}

TEST(PrintOutput, RefusedCallsPrintNothing) {
    const wex::UniqueFile file(temp_file());
    std::FILE* f = file.get();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(pon_fprintf(nullptr, nullptr, f, "ab %1$s %3$s", "a", "b", "c"), -1);
    EXPECT_EQ(pon_fprintf(nullptr, nullptr, f, "ab %1$d %1$s", 1), -1);
    EXPECT_EQ(pon_fprintf(nullptr, nullptr, f, nullptr), -1);
    // Formats without positions that fail only after conversions that print.
    EXPECT_EQ(pon_fprintf(nullptr, nullptr, f, "ab %s %d %99999999999d", "a", 1, 2), -1);
    EXPECT_EQ(pon_fprintf(nullptr, nullptr, f, "%2000d%.*5000000000f", 1, 2, 0.5), -1);
    EXPECT_EQ(read_all(f), "");

    char out[8];
    std::memset(out, kUntouched, sizeof out);
    EXPECT_EQ(pon_sprintf(nullptr, nullptr, out, "ab %2$d", 1, 2), -1);
    EXPECT_EQ(pon_sprintf(nullptr, nullptr, out, nullptr), -1);
    EXPECT_EQ(pon_sprintf(nullptr, nullptr, out, "ab %s %d %99999999999d", "a", 1, 2), -1);
    EXPECT_EQ(pon_sprintf(nullptr, nullptr, out, "%d%-.99999999999s", 1, "x"), -1);
    EXPECT_EQ(out[0], kUntouched);
    EXPECT_EQ(pon_sprintf(nullptr, nullptr, nullptr, "x"), -1);
    EXPECT_EQ(pon_fprintf(nullptr, nullptr, nullptr, "x"), -1);
}

TEST(PrintOutput, FailedWriteIsReported) {
    const wex::UniqueFile file(failing_stream());
    std::FILE* f = file.get();
    ASSERT_NE(f, nullptr);
    std::setvbuf(f, nullptr, _IONBF, 0);
    EXPECT_EQ(pon_fprintf(nullptr, nullptr, f, "%s", "text"), -1);
    EXPECT_EQ(pon_fprintf(nullptr, nullptr, f, "%2000d", 1), -1);  // fails inside a run
}

TEST(PrintOutput, CountsStoredThroughPointers) {
    int i = -1;
    short s = -1;
    long l = -1;
    long long ll = -1;
    char out[kOutSize];
    EXPECT_EQ(pon_sprintf(nullptr, nullptr, out, "ab%ncd%hne%ln%llnf%Ln", &i, &s, &l, &ll, &ll), 6);
    EXPECT_STREQ(out, "abcdef");
    EXPECT_EQ(i, 2);
    EXPECT_EQ(s, 4);
    EXPECT_EQ(l, 5);
    EXPECT_EQ(ll, 6);
    int* none = nullptr;
    EXPECT_EQ(pon_sprintf(nullptr, nullptr, out, "a%nb", none), 2);  // nowhere to store
    EXPECT_EQ(pon_sprintf(nullptr, nullptr, out, "%2$n%1$s", "xy", &i), 2);
    EXPECT_EQ(i, 0);
}

// Large numbers grouped without a fixed work area; digits past the 19th are
// zeros.
TEST(PrintOutput, GroupsNumbersOfAnySize) {
    ScopedNumericLocale locale("pongrp3");
    ASSERT_TRUE(locale.ok()) << "the build made no locale pongrp3 in " << kLocaleDir;
    std::vector<char> out(8192, kUntouched);

    const int n = pon_sprintf(nullptr, nullptr, out.data(), "%'.0f", 1e300);
    // 301 digits: 1 and 100 groups of three; the 19th digit is the last
    // one converted and may be off by one in the C library's conversion.
    std::string zeros;
    for (int group = 0; group < 94; ++group) zeros += ",000";
    ASSERT_EQ(n, 1 + 100 * 4);
    EXPECT_EQ(std::string(out.data(), 24), "1,000,000,000,000,000,05");
    EXPECT_EQ(std::string(out.data() + 25, zeros.size()), zeros);

    const int m = pon_sprintf(nullptr, nullptr, out.data(), "%'Lf", LDBL_MAX);
    const std::size_t digits = 4933;
    ASSERT_EQ(m, static_cast<int>(digits + (digits - 1) / 3 + 7));
    EXPECT_EQ(std::string(out.data(), 34), "1,189,731,495,357,231,765,000,000,");
    EXPECT_EQ(std::string(out.data() + m - 11, 11), ",000.000000");
}

// Widths and precisions far beyond the stream buffer are written as runs.
TEST(PrintOutput, LongPaddingRuns) {
    const wex::UniqueFile file(temp_file());
    std::FILE* f = file.get();
    ASSERT_NE(f, nullptr);
    const int width = 100000;
    EXPECT_EQ(pon_fprintf(nullptr, nullptr, f, "%*d|%.*f", width, 5, width, 0.5), 2 * width + 3);
    const std::string text = read_all(f);
    ASSERT_EQ(text.size(), 2u * width + 3);
    EXPECT_EQ(text.substr(width - 2, 4), " 5|0");
    EXPECT_EQ(text.substr(width + 1, 3), "0.5");
    EXPECT_EQ(text.find_first_not_of('0', width + 4), std::string::npos);
}

// The digits of floating conversions are those the C library's qecvt_r
// gives for the value, count by count: random values over a wide range,
// exact halves and values next to them, in the nearest rounding and in
// upward rounding.
TEST(PrintOutput, FloatDigitsAreTheCLibrarysEcvtDigits) {
    std::mt19937_64 random(20261227);
    std::vector<long double> values = {1.0L, 2.5L, 0.125L, 9.5L, 99.5L, 1e18L, 0.1L, 1e-5L};
    values.insert(values.end(), {123456789012345678.0L, 5e-324L, LDBL_MAX, LDBL_MIN});
    for (int i = 0; i < 4000; ++i) {
        const long double mantissa =
            static_cast<long double>(random() >> 1) / static_cast<long double>(1ULL << 63);
        values.push_back(std::ldexp(1.0L + mantissa, static_cast<int>(random() % 2000) - 1000));
        // Halves at every count, and their neighbours.
        const long double half = static_cast<long double>(random() % 1000000) + 0.5L;
        values.push_back(half);
        values.push_back(std::nextafter(half, 0.0L));
        values.push_back(std::nextafter(half, 1e30L));
        values.push_back(static_cast<long double>(static_cast<double>(mantissa) * 1e10));
    }
    for (const int mode : {FE_TONEAREST, FE_UPWARD}) {
        ASSERT_EQ(std::fesetround(mode), 0);
        for (const long double v : values) {
            for (int count = 1; count <= 19; ++count) {
                char buf[64];
                int decpt = 0;
                int negative = 0;
                ASSERT_EQ(qecvt_r(v, count, &decpt, &negative, buf, sizeof buf), 0);
                std::string expected(1, buf[0]);
                if (count > 1) expected += "." + std::string(buf + 1, count - 1);
                char exponent[16];
                std::snprintf(exponent, sizeof exponent, "e%c%02d", decpt - 1 < 0 ? '-' : '+',
                              std::abs(decpt - 1));
                expected += exponent;
                char out[kOutSize];
                pon_sprintf(nullptr, nullptr, out, "%.*Le", count - 1, v);
                ASSERT_EQ(std::string(out), expected) << "count " << count << ", mode " << mode;
            }
        }
    }
    std::fesetround(FE_TONEAREST);
}

// The C library's text for the call shape of the random formats below.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
int c_print(char* out, std::size_t size, const char* format, int a0, int b0, int i, int a1, int b1,
            const char* text, int a2, int b2, long l, int a3, int b3, long long ll, int a4, int b4,
            double d) {
    return std::snprintf(out, size, format, a0, b0, i, a1, b1, text, a2, b2, l, a3, b3, ll, a4, b4,
                         d);
}
#pragma GCC diagnostic pop

// Random formats and values where the engine and the C library agree: five
// conversions (int, text, long, long long, double) with literal or '*'
// widths and precisions, printed with and without positions. Each
// conversion has two int arguments before its value: those its '*'s do not
// take are taken by "%.0d" (no characters for 0 on both sides), so one call
// shape serves every format. Left out where the engine has always differed:
// 'h', an integer's precision 0 with the value 0, '%c' of NUL, negative '*'
// widths, -0.0, and floating values whose printed digits are more than 17 or
// end next to a tie (the engine rounds 19 digits half up).
TEST(PrintOutput, AgreesWithTheCLibraryOnRandomFormats) {
    std::mt19937 random(20261227);
    const auto below = [&random](std::size_t n) {
        return static_cast<int>(random() % static_cast<unsigned>(n));
    };
    const auto pick = [&](std::string_view from) {
        return from[static_cast<std::size_t>(below(from.size()))];
    };
    struct Conversion {
        int star[2] = {0, 0};  // the two int arguments
        std::string sequential;
        std::string positional;
        int precision = -1;  // -1: none
    };
    // A conversion whose arguments are at positions first .. first + 2.
    const auto make = [&](std::string_view flags, std::string_view modifier, char letter,
                          bool takes_precision, int lowest_precision, int first) {
        Conversion c;
        std::string flag_part;
        for (int n = below(3); n > 0; --n) flag_part += pick(flags);
        std::vector<int> stars;
        std::vector<bool> star_is_width;
        const int width_form = below(3);
        std::string width_part;
        std::string positional_width;
        if (width_form == 1) width_part = positional_width = std::to_string(below(24));
        if (width_form == 2) {
            stars.push_back(below(24));
            star_is_width.push_back(true);
        }
        const int precision_form = takes_precision ? below(4) : 0;
        if (precision_form == 1) {
            c.precision = lowest_precision + below(12);
        } else if (precision_form == 2) {
            c.precision = lowest_precision + below(12);
            stars.push_back(c.precision);
            star_is_width.push_back(false);
        } else if (precision_form == 3) {
            stars.push_back(-1 - below(5));  // negative: as if absent
            star_is_width.push_back(false);
        }
        // The arguments no '*' takes come first.
        const std::size_t eaten = 2 - stars.size();
        int position = first;
        for (std::size_t k = 0; k < eaten; ++k) {
            c.sequential += "%.0d";
            c.positional += "%" + std::to_string(position++) + "$.0d";
        }
        for (std::size_t k = 0; k < stars.size(); ++k) c.star[eaten + k] = stars[k];
        std::string precision_part;
        std::string positional_precision;
        for (std::size_t k = 0; k < stars.size(); ++k) {
            const std::string named = "*" + std::to_string(position++) + "$";
            if (star_is_width[k]) {
                width_part = "*";
                positional_width = named;
            } else {
                precision_part = ".*";
                positional_precision = "." + named;
            }
        }
        if (precision_form == 1) {
            precision_part = positional_precision = "." + std::to_string(c.precision);
        }
        const std::string tail = std::string(modifier) + letter;
        c.sequential += "%" + flag_part + width_part + precision_part + tail;
        c.positional += "%" + std::to_string(position) + "$" + flag_part + positional_width +
                        positional_precision + tail;
        return c;
    };
    const auto integer_flags = [](char letter) {
        return letter == 'd' || letter == 'i' ? "-+ 0" : letter == 'u' ? "-0" : "-0#";
    };
    // The value of an integer conversion whose precision is 0 is not 0.
    const auto not_zero_at_0 = [](const Conversion& c, auto value) {
        return c.precision == 0 && value == 0 ? decltype(value){1} : value;
    };
    // Adds an offset, wrapping around at the limits.
    const auto offset = [](auto value, int by) {
        using Unsigned = std::make_unsigned_t<decltype(value)>;
        return static_cast<decltype(value)>(static_cast<Unsigned>(value) +
                                            static_cast<Unsigned>(by));
    };
    const char* const texts[] = {"", "a", "catalogue", "x y\tz", "\xc3\xa9t\xc3\xa9"};
    const int ints[] = {0, 1, -1, 7, 255, 256, -129, 65535, INT_MAX, INT_MIN, 1000000};
    const long long longs[] = {0, -1, LLONG_MAX, LLONG_MIN, 1766361600, 0x7fffffffffLL};
    const char* const literals[] = {"", "[", " - ", "rc=", "%%", "|", "$"};

    for (int round = 0; round < 3000; ++round) {
        const char int_letter = pick("diouxXc");
        const Conversion c0 = int_letter == 'c'
                                  ? make("-", "", 'c', false, 0, 1)
                                  : make(integer_flags(int_letter), "", int_letter, true, 0, 1);
        int i = offset(ints[below(std::size(ints))], below(2) != 0 ? 0 : below(100));
        if (int_letter == 'c') i = 'A' + below(26);
        i = not_zero_at_0(c0, i);
        const Conversion c1 = make("-", "", 's', true, 0, 4);
        const char* text = texts[below(std::size(texts))];
        const char long_letter = pick("diouxX");
        const Conversion c2 = make(integer_flags(long_letter), "l", long_letter, true, 0, 7);
        const long l =
            not_zero_at_0(c2, offset(static_cast<long>(longs[below(std::size(longs))]), -below(3)));
        const char ll_letter = pick("diouxX");
        const Conversion c3 = make(integer_flags(ll_letter), "ll", ll_letter, true, 0, 10);
        const long long ll = not_zero_at_0(c3, offset(longs[below(std::size(longs))], below(3)));

        const char float_letter = pick("feEgG");
        Conversion c4;
        double d = 0;
        for (bool safe = false; !safe;) {
            c4 = make("-+ 0#", "", float_letter, true, 0, 13);
            const double mantissa = static_cast<double>(random()) * (below(2) != 0 ? 1 : -1);
            d = below(20) == 0 ? 0.0 : mantissa * std::pow(10.0, below(26) - 18);
            // The digits the conversion keeps, and the four after them.
            char exact[64];
            std::snprintf(exact, sizeof exact, "%.40e", std::fabs(d));
            const int exponent = d == 0 ? 0 : std::atoi(std::strchr(exact, 'e') + 1);
            const std::string digits = std::string(1, exact[0]) + std::string(exact + 2, 40);
            const int p = c4.precision < 0 ? 6 : c4.precision;
            const int kept = float_letter == 'f'                            ? exponent + 1 + p
                             : (float_letter == 'e' || float_letter == 'E') ? p + 1
                                                                            : std::max(p, 1);
            const std::string next =
                kept < 0 ? "0000" : digits.substr(static_cast<std::size_t>(kept), 4);
            safe = d == 0 || (kept <= 17 && next != "4999" && next != "5000");
        }

        std::string sequential;
        std::string positional;
        for (const Conversion* c : {&c0, &c1, &c2, &c3, static_cast<const Conversion*>(&c4)}) {
            const char* literal = literals[below(std::size(literals))];
            sequential += literal + c->sequential;
            positional += literal + c->positional;
        }
        const char* last = literals[below(std::size(literals))];
        sequential += last;
        positional += last;

        char expected[kOutSize];
        const int expected_length =
            c_print(expected, sizeof expected, sequential.c_str(), c0.star[0], c0.star[1], i,
                    c1.star[0], c1.star[1], text, c2.star[0], c2.star[1], l, c3.star[0], c3.star[1],
                    ll, c4.star[0], c4.star[1], d);
        for (const std::string* format : {&sequential, &positional}) {
            std::vector<char> out(kOutSize, kUntouched);
            const int n =
                pon_sprintf(nullptr, nullptr, out.data(), format->c_str(), c0.star[0], c0.star[1],
                            i, c1.star[0], c1.star[1], text, c2.star[0], c2.star[1], l, c3.star[0],
                            c3.star[1], ll, c4.star[0], c4.star[1], d);
            ASSERT_EQ(n, expected_length) << *format;
            ASSERT_EQ(std::string(out.data(), static_cast<std::size_t>(n) + 1),
                      std::string(expected, static_cast<std::size_t>(n) + 1))
                << *format;
        }
    }
}

}  // namespace
