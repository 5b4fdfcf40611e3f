// Tests of the printf engine: one table of formats against the engine's rules,
// a block that must agree with the C library, errors, the array form, wide
// text and grouping under a locale made at run time.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cfloat>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "lumlog/cx_platform.h"
#include "lumlog/cx_printf.h"
#include "pon/handle.h"
#include "scratch_dir.h"

namespace {

// One engine call's outcome: the returned number beside the text it left in the buffer, so a
// single comparison catches a count that disagrees with the bytes. A refused format shows as {0,
// ""}, an emission that stopped after two bytes as {2, "ab"}.
struct Out {
    int result;
    std::string text;
    bool operator==(const Out&) const = default;
};

// googletest finds this by argument-dependent lookup and uses it in failure messages. The quotes
// make leading and trailing blanks visible, which matters for the padding cases.
std::ostream& operator<<(std::ostream& os, const Out& out) {
    return os << out.result << " \"" << out.text << "\"";
}

// Runs the engine on a fresh buffer, so the result never includes text from an earlier call. The
// call consumes the argument list: the caller still has to end it and must not read from it again.
Out vformat(pon_cs_t codeSet, const char* format, va_list arguments) {
    CxStringBuff buff{};
    const int n = CxStringBuffPrintfV(codeSet, &buff, format, arguments);
    // A call that appended nothing can leave the data pointer null, and std::string must not be
    // built from a null pointer. Copying by length rather than up to a terminator also exposes
    // stray bytes. The copy has to come before the discard, which releases the data.
    Out out{n, buff.data == nullptr ? "" : std::string(buff.data, buff.length)};
    CxStringBuffDiscard(&buff);
    return out;
}

// Formats without a code set. No format attribute is declared, so the compiler does not check the
// arguments against the deliberately odd formats; each row must pass the right types itself. The
// usual variadic promotions apply: a char arrives as int, a float would arrive as double.
Out fmt(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    Out out = vformat(nullptr, format, arguments);
    va_end(arguments);
    return out;
}

// Same as fmt, but with a code set, which the wide conversions need to turn characters into bytes.
Out fmtIn(pon_cs_t codeSet, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    Out out = vformat(codeSet, format, arguments);
    va_end(arguments);
    return out;
}

// The expected outcome of a complete emission: the count equals the bytes of text, so ok("B A") is
// {3, "B A"}. Braces evaluate left to right, so the size is read before the text is moved away;
// with parentheses that order would not be guaranteed.
Out ok(std::string text) {
    return Out{static_cast<int>(text.size()), std::move(text)};
}

// The engine has already run when a row exists: got is filled while the table is being built,
// before check sees the first row. A crash inside the engine therefore comes with no row label.
struct Case {
    const char* what;
    Out got;
    Out expected;
};

// Uses EXPECT rather than ASSERT so that one bad row does not hide those after it.
void check(const std::vector<Case>& cases) {
    for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
}

// These expectations include places where the engine departs from the C library, such as ties
// rounding up, h and hh not narrowing, and no padding for a zero printed with precision 0. The
// decimal points assume that the numeric locale is C.
TEST(CxPrintf, FollowsTheEngineRules) {
    // A numbered position does not advance the sequential counter: in "%1$s %s|%2$d" with "a" and
    // 7, the plain %s still takes the first argument, giving "a a|7". Digits end after 19
    // significant ones: 0.1 becomes 0.1000000000000000056, and %.20f fills the last place with a
    // 0. Rounding looks at the first dropped digit, so -2.25 at one decimal is -2.3, and width 5
    // with the zero flag makes it "-02.3".
    check({
        // Positions, sequential numbering, widths and precisions from arguments.
        {"reordered", fmt("%2$s %1$s", "A", "B"), ok("B A")},
        {"positional mixed with sequential", fmt("%1$s %s|%2$d", "a", 7), ok("a a|7")},
        {"position used twice", fmt("%1$d-%1$d", 5), ok("5-5")},
        {"star width", fmt("%*d|", 5, 42), ok("   42|")},
        {"negative star width is left", fmt("%*d|", -5, 42), ok("42   |")},
        {"star precision", fmt("%.*f", 2, 3.14159), ok("3.14")},
        {"negative star precision is none", fmt("%.*f", -1, 1.5), ok("1.500000")},
        {"positional star width", fmt("%2$*1$d|", 6, 42), ok("    42|")},
        {"positional star precision", fmt("%1$.*2$f", 3.14159, 3), ok("3.142")},
        {"star takes its index before the value", fmt("%*.*s|", 4, 2, "abcdef"), ok("  ab|")},
        // Flags.
        {"alternate hex", fmt("%#x", 255), ok("0xff")},
        {"alternate upper hex", fmt("%#X", 255), ok("0XFF")},
        {"alternate octal", fmt("%#o", 8), ok("010")},
        {"alternate zero has no prefix", fmt("%#x", 0), ok("0")},
        {"plus", fmt("%+d", 5), ok("+5")},
        {"blank", fmt("% d", 5), ok(" 5")},
        {"left", fmt("%-4d|", 7), ok("7   |")},
        {"zero padding", fmt("%05d", -42), ok("-0042")},
        {"precision cancels zero flag", fmt("%08.3d|", 7), ok("     007|")},
        {"zero flag without effect on text", fmt("%05s|%03c", "ab", 'x'), ok("   ab|  x")},
        // Zero with precision 0: nothing at all, not even the width.
        {"zero value, precision 0", fmt("[%5.0d]", 0), ok("[]")},
        {"zero value, empty precision", fmt("[%.x]", 0), ok("[]")},
        // No narrowing by h and hh.
        {"h does not narrow", fmt("%hd", 70000), ok("70000")},
        {"hh does not narrow", fmt("%hhd|%hhu", 300, 300), ok("300|300")},
        // Integers at their limits, each read with its C type.
        {"int", fmt("%d %d", INT_MIN, INT_MAX), ok("-2147483648 2147483647")},
        {"unsigned", fmt("%u %x", UINT_MAX, UINT_MAX), ok("4294967295 ffffffff")},
        {"long", fmt("%ld %d", LONG_MIN, 7), ok("-9223372036854775808 7")},
        {"unsigned long", fmt("%lu %lx", ULONG_MAX, ULONG_MAX),
         ok("18446744073709551615 ffffffffffffffff")},
        {"long long", fmt("%lld|%llu", LLONG_MIN, ULLONG_MAX),
         ok("-9223372036854775808|18446744073709551615")},
        {"I64 and q", fmt("%I64d %qu", INT64_MIN, UINT64_MAX),
         ok("-9223372036854775808 18446744073709551615")},
        {"intmax", fmt("%jd %ju", INTMAX_MIN, UINTMAX_MAX),
         ok("-9223372036854775808 18446744073709551615")},
        {"size", fmt("%zu %zd %Zu", SIZE_MAX, static_cast<ssize_t>(-1), std::size_t{3}),
         ok("18446744073709551615 -1 3")},
        {"ptrdiff", fmt("%td %d", PTRDIFF_MIN, 9), ok("-9223372036854775808 9")},
        {"octal of the largest", fmt("%llo", ULLONG_MAX), ok("1777777777777777777777")},
        {"pointer keeps its 64 bits",
         fmt("%p|%#p", reinterpret_cast<void*>(0x123456789abcULL),
             reinterpret_cast<void*>(0xfedcba9876543210ULL)),
         ok("123456789abc|0xfedcba9876543210")},
        // Floating point: 19 significant digits, rounding by the first dropped digit.
        {"half rounds up", fmt("%.0f|%.f|%.0f", 2.5, 1.5, 0.5), ok("3|2|1")},
        {"negative with zero padding", fmt("%05.1f", -2.25), ok("-02.3")},
        {"negative zero has no sign", fmt("%.1f", -0.0), ok("0.0")},
        {"carry into the integer", fmt("%.1f|%.2f", 9.96, 0.999), ok("10.0|1.00")},
        {"carry into a leading zero", fmt("%.2f|%.3f|%.2f", 0.0999, 0.0006, 0.0006),
         ok("0.10|0.001|0.00")},
        {"long precision", fmt("%.25f", 0.5), ok("0.5" + std::string(24, '0'))},
        {"beyond 19 digits are zeros", fmt("%.20f", 0.1), ok("0.10000000000000000560")},
        {"large integer part", fmt("%.1f", 1e21), ok("1000000000000000000000.0")},
        {"long double", fmt("%Lf|%d", 1.5L, 3), ok("1.500000|3")},
        {"e of zero", fmt("%e", 0.0), ok("0.000000e+00")},
        {"e rounds", fmt("%.3e|%E", 12345.678, 0.5), ok("1.235e+04|5.000000E-01")},
        {"e with three exponent digits", fmt("%e|%.0e|%#.0e", 1e100, 1e-100, 5.0),
         ok("1.000000e+100|1e-100|5.e+00")},
        {"e beyond 19 digits", fmt("%.20e", 1.0), ok("1.00000000000000000000e+00")},
        {"g switches to e", fmt("%g|%g|%g|%g", 100000.0, 1000000.0, 0.0001, 0.00001),
         ok("100000|1e+06|0.0001|1e-05")},
        {"g of zero", fmt("%g|%#g", 0.0, 0.0), ok("0|0.00000")},
        {"g strips zeros", fmt("%g|%g|%G", 1.5, 123456789.0, 1e-10), ok("1.5|1.23457e+08|1E-10")},
        {"g keeps zeros with #", fmt("%#g|%#.3g", 1.0, 2.0), ok("1.00000|2.00")},
        {"g precision 0 counts as 1", fmt("%.0g", 123.0), ok("1e+02")},
        {"g wide precision", fmt("%.25g", 1e21), ok("1000000000000000000000")},
        {"f width and flags", fmt("%+10.2f|%-8.1f|% .0f", 3.14159, 2.5, 7.0),
         ok("     +3.14|2.5     | 7")},
        {"hex float", fmt("%a|%A|%.1a|%a", 1.0, -0.5, 1.0, 0.0),
         ok("0x1p+0|-0X1P-1|0x1.0p+0|0x0p+0")},
        {"hex float zero padding after prefix", fmt("%010a", 1.5), ok("0x001.8p+0")},
        // NaN and infinities are words, padded with blanks only.
        {"nan", fmt("%f|%e|%G", NAN, NAN, NAN), ok("nan|nan|NAN")},
        {"infinities",
         fmt("%f|%F|%+e|%5f|%-6g|", INFINITY, INFINITY, INFINITY, -INFINITY, INFINITY),
         ok("inf|INF|+inf| -inf|inf   |")},
        {"infinity ignores the zero flag", fmt("%06f", INFINITY), ok("   inf")},
        // Text.
        {"string width", fmt("%5s|%-5s|", "ab", "ab"), ok("   ab|ab   |")},
        {"string precision", fmt("%.2s|%.0s|", "abcdef", "abc"), ok("ab||")},
        {"precision bounds the read", fmt("%.3s", "abc"), ok("abc")},
        {"char", fmt("%c%3c|%-3c|", 'a', 'b', 'c'), ok("a  b|c  |")},
        {"percent", fmt("100%% %s", "sure"), ok("100% sure")},
        {"empty format", fmt(""), ok("")},
        // %n stops the emission; what came before stays.
        {"n stops", fmt("ab%ncd", static_cast<int*>(nullptr)), ok("ab")},
    });
}

// Both printers get the same format and arguments, so these cases stay clear of exact ties and
// zero values with precision 0, where the two differ on purpose.
TEST(CxPrintf, AgreesWithTheCLibraryOnCommonFormats) {
    char expected[256];
// The format must be a string literal, because the failure message joins it to an empty literal,
// and at least one argument must follow it. The arguments are expanded twice, so they must have no
// side effects. The do-while makes the two statements behave as one.
#define EXPECT_LIKE_C(format, ...)                                      \
    do {                                                                \
        std::snprintf(expected, sizeof expected, format, __VA_ARGS__);  \
        EXPECT_EQ(fmt(format, __VA_ARGS__), ok(expected)) << "" format; \
    } while (0)
    EXPECT_LIKE_C("%s:%d %s", "file.cpp", 123, "entered");
    EXPECT_LIKE_C("[%08x] %-10s|%5d", 0xbeefu, "name", -12);
    EXPECT_LIKE_C("%lld %llu %ld", -1234567890123LL, 98765432109876ULL, 42L);
    EXPECT_LIKE_C("%.3f %10.4f %-10.2e|", 3.14159265, -2.5e-3, 123456.789);
    EXPECT_LIKE_C("%g %g %g %g", 0.1, 123.456, 1e-5, 6.02e23);
    EXPECT_LIKE_C("%+.2e %E %G", -1e-300, 9.999e99, 0.000123456);
    // The # flag keeps the point although no decimals follow, and + marks a zero as well: the line
    // reads "3. 0x1234 0777 +0".
    EXPECT_LIKE_C("%#.0f %#x %#o %+i", 3.0, 0x1234u, 0777u, 0);
    EXPECT_LIKE_C("%3$s %1$s %2$s", "a", "b", "c");
    // Value, width and precision are each named by position: 2.71828 with width 12 and precision 3
    // gives seven blanks, then 2.718.
    EXPECT_LIKE_C("%1$*2$.*3$f|", 2.71828, 12, 3);
    EXPECT_LIKE_C("%-+8d|% 08.3f|%x", 17, -1.0627, 0u);
    EXPECT_LIKE_C("%.15g %.17g", 0.1, 1.0 / 3.0);
    // The second value prints 12 integer digits and 6 decimals, 18 significant digits in all,
    // still within the 19 the engine makes.
    EXPECT_LIKE_C("%f %f", 1e15, 123456789012.345678);
    // Digits correctly rounded, also where a carry adds a digit.
    EXPECT_LIKE_C("%.0e|%.1e|%.0f", 99.397368421052633, 9.96, 99.5001);
    // One digit before the point and 18 after it use exactly the 19 digits the engine makes, so an
    // error in the last one would show here.
    EXPECT_LIKE_C("%.18e|%.18e", 1.8264852698849589e+296, 8.8819654053478983e-106);
#undef EXPECT_LIKE_C
}

// The C library's own printing of a format made at run time.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
void cPrint(char* out, std::size_t size, const char* format, int i, const char* text, long long l,
            double d) {
    // The argument list is fixed as int, text, long long, double. Each format passed in must take
    // them in that order or name them as positions 1 to 4, because a mismatch is undefined
    // behaviour in the C library.
    std::snprintf(out, size, format, i, text, l, d);
}
#pragma GCC diagnostic pop

// Random formats of four conversions, one per argument type, with random
// flags, widths and precisions, and random values: the engine prints what
// the C library prints, in order and with positions. (The engine does not
// narrow h and hh values as the C library does: those stay out.)
TEST(CxPrintf, AgreesWithTheCLibraryOnRandomFormats) {
    // A fixed seed repeats the same formats and values on each run, so a failing round can be
    // reproduced.
    std::mt19937 random(20261227);
    // Takes the remainder by the length, so the set of characters must not be empty.
    auto pick = [&](std::string_view from) { return from[random() % from.size()]; };
    // Builds what follows the percent sign and the optional position, in the order the grammar
    // wants: flags, width, precision, length modifier, conversion. Two flags, width 12 and
    // precision 3 could give "-+12.3lld".
    auto spec = [&](std::string_view flags, std::string_view modifier, char conversion,
                    bool precision) {
        std::string out;
        // Adds none, one or two flags; the same flag can come up twice, which both printers have
        // to accept.
        for (int i = random() % 3; i > 0; --i) out += pick(flags);
        // Half of the conversions get a width from 0 to 23. A 0 in this place is read as the zero
        // flag, not as a width.
        if (random() % 2 != 0) out += std::to_string(random() % 24);
        // An integer's precision 0 with the value 0 is left out: the engine
        // prints no padding for it where the C library pads.
        const int lowest = std::string_view("diouxX").find(conversion) != std::string_view::npos;
        // The offset shifts the range: integers get a precision of 1 to 12, other conversions 0 to
        // 11.
        if (precision && random() % 2 != 0) {
            out += "." + std::to_string(lowest + static_cast<int>(random() % 12));
        }
        return out + std::string(modifier) + conversion;
    };
    const std::string texts[] = {"", "a", "entered", "agent/main/scheduler.c", "x y\tz"};
    // Values around byte and word boundaries and both ends of int. The unsigned conversions draw
    // from them as well, so -1 is also printed as a large unsigned number.
    const int ints[] = {0, 1, -1, 7, 255, 256, -129, 65535, INT_MAX, INT_MIN, 1000000};
    const long long longs[] = {0, -1, LLONG_MAX, LLONG_MIN, 1766361600, 0x7fffffffffLL};
    for (int round = 0; round < 3000; ++round) {
        const char intConversions[] = "diouxXc";
        // The array has eight elements with its terminator; the remainder by 7 keeps the
        // terminator from being picked as a conversion. The list for long long works the same way
        // with 6.
        const char intConversion = intConversions[random() % 7];
        // Flags are limited to those that mean something for the conversion. C leaves # undefined
        // for d, i and u and 0 undefined for c, so drawing them freely would compare against
        // undefined output.
        const std::string intSpec = intConversion == 'c'
                                        ? spec("-", "", 'c', false)
                                        : spec(intConversion == 'd' || intConversion == 'i'
                                                   ? "-+ 0"
                                                   : (intConversion == 'u' ? "-0" : "-0#"),
                                               "", intConversion, true);
        const std::string textSpec = spec("-", "", 's', true);
        const char longConversions[] = "diouxX";
        const char longConversion = longConversions[random() % 6];
        const std::string longSpec = spec(longConversion == 'd' || longConversion == 'i'
                                              ? "-+ 0"
                                              : (longConversion == 'u' ? "-0" : "-0#"),
                                          "ll", longConversion, true);
        const std::string doubleSpec = spec("-+ 0#", "", pick("feEgG"), true);
        // The "%%" entry puts a literal percent between conversions, which must print one sign and
        // take no argument.
        const std::string literal[] = {"", "[", " - ", "rc=", "%%", "|"};
        std::string sequential;
        std::string positional;
        // The order has to match the argument order of cPrint and of the fmt calls below, since
        // the index here also becomes the position number.
        const std::string* specs[] = {&intSpec, &textSpec, &longSpec, &doubleSpec};
        // The same literal goes into both formats, so one expected text serves for the two:
        // "[%-5d" and "[%1$-5d" must print alike.
        for (int i = 0; i < 4; ++i) {
            const std::string& text = literal[random() % 6];
            sequential += text + "%" + *specs[i];
            positional += text + "%" + std::to_string(i + 1) + "$" + *specs[i];
        }
        const std::string& last = literal[random() % 6];
        sequential += last;
        positional += last;
        // Half of the time 0 to 99 is added. The generator's values are unsigned, so the sum is
        // too, and going past INT_MAX wraps instead of overflowing a signed int: INT_MAX + 5
        // becomes INT_MIN + 4.
        int i = ints[random() % std::size(ints)] + (random() % 2 != 0 ? 0 : random() % 100);
        if (intConversion == 'c') i = 'A' + static_cast<int>(random() % 26);  // no NUL
        // Points into texts, which outlives the loop, so the pointer stays valid for the three
        // calls that read it.
        const char* text = texts[random() % std::size(texts)].c_str();
        const long long l = longs[random() % std::size(longs)];
        // Full mantissas (the engine rounds an exact tie up, the C library to
        // even) and at most 17 significant digits printed (the engine makes 19).
        const double d = (static_cast<double>(random()) - 2147483648.0) / 7.0 *
                         std::pow(10.0, static_cast<int>(random() % 6) - 10);
        // Widths stay below 24, and the texts and numbers are short, so four fields with their
        // literals fit well within this size. A cut text would look like an engine error.
        char expected[512];
        cPrint(expected, sizeof expected, sequential.c_str(), i, text, l, d);
        // ASSERT ends the test at the first mismatch and prints the format that caused it, instead
        // of repeating one fault over thousands of rounds. The C library prints the sequential
        // form once, and both engine results are held against that.
        ASSERT_EQ(fmt(sequential.c_str(), i, text, l, d), ok(expected)) << sequential;
        ASSERT_EQ(fmt(positional.c_str(), i, text, l, d), ok(expected)) << positional;
    }
}

// Two kinds of failure are told apart. A malformed format is found while parsing, before anything
// is emitted, and gives {0, ""}. A bad argument value is found during emission, which stops there
// and keeps what was already written.
TEST(CxPrintf, ErrorsAppendNothingOrStopTheEmission) {
    const int* noCount = nullptr;
    // With "%3$d" the types of arguments 1 and 2 are unknown, so the third cannot be reached in
    // the argument list and the format is refused. In "ab%scd%y" the unknown %y is found by the
    // parse, so the null text before it is never reached and not even "ab" appears. A negative
    // star width means left alignment by its absolute value, which for INT_MIN does not fit an
    // int.
    check({
        {"unknown conversion", fmt("x%y", 1), Out{0, ""}},
        {"lone percent", fmt("abc%"), Out{0, ""}},
        {"position 0", fmt("%0$d", 1), Out{0, ""}},
        {"unnamed positions", fmt("%3$d", 1, 2, 3), Out{0, ""}},
        {"L on an integer", fmt("%Ld", 1LL), Out{0, ""}},
        {"width beyond int", fmt("%99999999999d", 1), Out{0, ""}},
        {"precision beyond int", fmt("%.99999999999f", 1.0), Out{0, ""}},
        {"position beyond the limit", fmt("%99999999$d", 1), Out{0, ""}},
        {"star position beyond int", fmt("%*99999999999$d", 1, 2), Out{0, ""}},
        {"missing text stops", fmt("ab%scd", static_cast<char*>(nullptr)), Out{2, "ab"}},
        {"width of INT_MIN stops", fmt("ab%*d", INT_MIN, 1), Out{2, "ab"}},
        {"huge width stops", fmt("ab%*d", INT_MAX, 1), Out{2, "ab"}},
        {"n after text", fmt("%s%n", "xy", noCount), Out{2, "xy"}},
        {"a bad conversion after a stop prints nothing",
         fmt("ab%scd%y", static_cast<char*>(nullptr)), Out{0, ""}},
        {"the stop keeps the text before it only",
         fmt("ab%d%scd%d", 1, static_cast<char*>(nullptr), 2), Out{3, "ab1"}},
        {"a bad conversion after good ones prints nothing", fmt("%d%s%y", 1, "x"), Out{0, ""}},
    });
    // A null buffer, like the null format two lines on, is answered with 0.
    EXPECT_EQ(CxStringBuffPrintf(nullptr, nullptr, "%d", 1), 0);
    CxStringBuff buff{};
    EXPECT_EQ(CxStringBuffPrintf(nullptr, &buff, nullptr), 0);
    // A failed call after a good one leaves the earlier text.
    EXPECT_EQ(CxStringBuffPrintf(nullptr, &buff, "%s=", "k"), 2);
    // q is a length modifier, as in %qu; with no conversion after it the format is refused.
    EXPECT_EQ(CxStringBuffPrintf(nullptr, &buff, "%q"), 0);
    EXPECT_STREQ(buff.data, "k=");
    CxStringBuffDiscard(&buff);
}

TEST(CxPrintf, LargeNumbersAndWidthsGrowTheBuffer) {
    // 1e300 has 301 digits before the point, then a point and six decimals.
    const Out big = fmt("%f", 1e300);
    // Must be an ASSERT: on a text shorter than 7 bytes the subtraction below would wrap and
    // substr would throw.
    ASSERT_GT(big.result, 300);
    EXPECT_EQ(big.text.substr(big.text.size() - 7), ".000000");
    // The largest long double is about 1.19e4932, which makes 4933 integer digits; precision 0
    // adds neither point nor decimals.
    const Out widest = fmt("%.0Lf", LDBL_MAX);
    EXPECT_EQ(widest.result, 4933);
    // The width covers 4999 blanks and the digit; the bar makes it 5001, so the digit sits at
    // index 4999.
    const Out padded = fmt("%5000d|", 1);
    EXPECT_EQ(padded.result, 5001);
    EXPECT_EQ(padded.text.substr(4999), "1|");
}

// The caller supplies the values in an array instead of a variadic list. Slot 0 belongs to
// position 1, and the member written in each slot must suit the conversion that reads it.
TEST(CxPrintf, ArrayFormAndCallerFilledSlots) {
    CxPrintfValue values[2];
    values[0].integer = 5;
    values[1].pointer = "key";
    CxStringBuff buff{};
    EXPECT_EQ(CxStringBuffPrintfA(nullptr, &buff, "%2$s=%1$d", values), 5);
    EXPECT_STREQ(buff.data, "key=5");

    // The message formatter's path: parse, fill the slots, emit.
    CxPrintfFmtList formats{};
    // Both lists start zeroed because the parser grows them from nothing.
    CxPrintfArgList arguments{};
    // Here 0 means success, unlike the printing calls, where it means that nothing was printed.
    // The parse records the conversions in one list and the type each argument must have in the
    // other, but reads no values.
    ASSERT_EQ(CxPrintfProcessFmts(" %1$.1f/%2$u", &formats, &arguments), 0);
    ASSERT_EQ(arguments.count, 2);
    EXPECT_EQ(arguments.items[0].type, CX_ARG_DOUBLE);
    EXPECT_EQ(arguments.items[1].type, CX_ARG_UINT);
    // Slots have to be filled between the parse and the emission. 0.25 is a tie at one decimal, so
    // the engine prints 0.3.
    arguments.items[0].value.floating = 0.25;
    arguments.items[1].value.integer = -1;  // read as the conversion's unsigned int
    int error = 0;
    // The return value counts what this call added, not the whole buffer: " 0.3/4294967295" has 15
    // bytes and lands behind the "key=5" already there.
    EXPECT_EQ(cxPrintfEmitAll(nullptr, &buff, &formats, &arguments, &error), 15);
    EXPECT_EQ(error, 0);
    EXPECT_STREQ(buff.data, "key=5 0.3/4294967295");
    // The discard function wants the address of a void pointer, which the typed member cannot
    // give, so a local copy is passed. It clears that copy and the list's two counters, while the
    // member keeps its old value and must not be used afterwards.
    void* items = formats.items;
    CxListDiscard(&items, &formats.capacity, &formats.count);
    items = arguments.items;
    CxListDiscard(&items, &arguments.capacity, &arguments.count);
    EXPECT_EQ(arguments.capacity, 0);
    CxStringBuffDiscard(&buff);
}

TEST(CxPrintf, GrowableArrays) {
    struct Grow {
        int needed;
        int capacity;
    };
    void* items = nullptr;
    int capacity = 0;
    // Starts at a nonzero value so that the reset on first allocation can be seen.
    int count = 7;
    // The first request gets exactly its size and a smaller one changes nothing. Later growth goes
    // to 16, 32 and 64: asking for 40 with 32 in place gives 64.
    for (const Grow& c :
         {Grow{3, 3}, Grow{2, 3}, Grow{4, 16}, Grow{16, 16}, Grow{17, 32}, Grow{40, 64}}) {
        ASSERT_EQ(CxListEnsureCapacity(&items, &capacity, &count, c.needed, sizeof(int)), 1);
        EXPECT_EQ(capacity, c.capacity) << c.needed;
    }
    EXPECT_EQ(count, 0);  // set when the array was first made
    const int* slots = static_cast<const int*>(items);
    // Checks the whole capacity, including the slots from 40 to 63 that no request asked for.
    for (int i = 0; i < capacity; ++i) EXPECT_EQ(slots[i], 0);  // zeroed as it grew
    CxListDiscard(&items, &capacity, &count);
    EXPECT_EQ(items, nullptr);
    EXPECT_EQ(capacity, 0);
}

// Copies each UTF-16 unit into one element and adds the terminating 0 that the conversions look
// for. A character above U+FFFF would become two elements, so the texts here stay below that. Keep
// the result in a named variable while its data pointer is in use.
std::vector<pon_wchar_t> wide(std::u16string_view text) {
    std::vector<pon_wchar_t> out(text.begin(), text.end());
    out.push_back(0);
    return out;
}

TEST(CxPrintf, WideTextInACodeSet) {
    pon_cs_t utf8 = pon_cs_new("UTF8");
    ASSERT_NE(utf8, nullptr);
    const auto text = wide(u"h\u00e9");
    // In UTF-8 the text is 3 bytes, 1 for h and 2 for the accented letter. Precision 2 would end
    // inside the second character, so just "h" is printed; width 5 adds two blanks. The literal
    // before "A" is split because a hex escape would take the A in as another digit.
    check({
        {"S", fmtIn(utf8, "%S|", text.data()), ok("h\xC3\xA9|")},
        {"ls", fmtIn(utf8, "%ls", text.data()), ok("h\xC3\xA9")},
        {"byte precision does not split", fmtIn(utf8, "%.2S|", text.data()), ok("h|")},
        {"padding counts bytes", fmtIn(utf8, "%5S|%-4S|", text.data(), text.data()),
         ok("  h\xC3\xA9|h\xC3\xA9 |")},
        {"C and lc", fmtIn(utf8, "%C%lc", 0x20AC, 0x41),
         ok("\xE2\x82\xAC"
            "A")},
        {"missing wide text", fmtIn(utf8, "a%S", static_cast<pon_wchar_t*>(nullptr)), Out{1, "a"}},
    });
    pon_cs_free(utf8);

    pon_cs_t latin9 = pon_cs_new("ISO885915");
    ASSERT_NE(latin9, nullptr) << "code-set table ISO885915 not built";
    const auto euro = wide(u"\u20ac1");
    // This code set has the euro sign at A4 and the accented e at E9, one byte each. Precision 1
    // therefore lets the whole euro sign through, and width 3 puts one blank before the two bytes.
    check({
        {"into a single-byte code set", fmtIn(latin9, "%S|%C", euro.data(), 0xE9),
         ok("\xA4"
            "1|\xE9")},
        {"one byte per character", fmtIn(latin9, "%.1S|%3S", euro.data(), euro.data()),
         ok("\xA4| \xA4"
            "1")},
    });
    pon_cs_free(latin9);
}

// A locale compiled at run time into a private directory named by LOCPATH.
// Locales compiled at run time, each when a test first needs it, into a
// private directory named by LOCPATH.
class CxPrintfGroupingThreaded : public ::testing::Test {
 protected:
    // Runs once for the suite, so a locale compiled by one test can be reused by the next.
    static void SetUpTestSuite() { dir_ = wextest::makeScratchDir("lumloc-").string(); }
    static void TearDownTestSuite() {
        if (!dir_.empty()) {
            // With an error code remove_all reports a failure instead of throwing, so a leftover
            // file cannot fail the suite.
            std::error_code ignored;
            std::filesystem::remove_all(dir_, ignored);
        }
        dir_.clear();
    }
    // The numeric locale and the environment belong to the whole process. Without this reset, also
    // after a skipped test, later tests would print with a foreign decimal point.
    void TearDown() override {
        std::setlocale(LC_NUMERIC, "C");
        ::unsetenv("LOCPATH");
    }
    // Compiles the UTF-8 locale of name (e.g. en_US) and makes it the numeric
    // locale; false when localedef is not there or fails.
    static bool use(const std::string& name) {
        if (dir_.empty() || ::access(kLocaledef, X_OK) != 0) return false;
        const std::string locale = name + ".UTF-8";
        const std::string target = dir_ + "/" + locale;
        // The presence of this file marks a finished compilation, so the slow localedef run
        // happens once per locale.
        if (!std::filesystem::exists(target + "/LC_NUMERIC")) {
            // The array borrows the texts of name and target, which outlive the call, and needs
            // the closing null. The output path contains slashes, which makes localedef write a
            // directory there instead of using the system's locale archive.
            const char* argv[] = {kLocaledef, "-i",           name.c_str(), "-f",
                                  "UTF-8",    target.c_str(), nullptr};
            std::int64_t pid = 0;
            if (!CxStatusOk(CxProcessCreate(&pid, kLocaledef, const_cast<char* const*>(argv)))) {
                return false;
            }
            CxProcessResult result{};
            CxProcessWaitFor(pid, &result, true);
            // localedef may warn (exit 1) and still write the locale.
            if (!std::filesystem::exists(target + "/LC_NUMERIC")) return false;
        }
        ::setenv("LOCPATH", dir_.c_str(), 1);
        // LOCPATH has to be set before this call, and the locale name must equal the directory
        // name under it, or the C library will not find the compiled files.
        return std::setlocale(LC_NUMERIC, locale.c_str()) != nullptr;
    }
    static constexpr const char* kLocaledef = "/usr/bin/localedef";
    static inline std::string dir_;  // empty when it could not be made
};

TEST_F(CxPrintfGroupingThreaded, GroupsByTheLocale) {
    // A machine without localedef or the locale's source skips the test rather than failing it.
    if (!use("en_US")) GTEST_SKIP() << "could not build en_US with localedef";
    // Separators count toward the width: "1,234,567" has 9 bytes, so width 10 adds a single blank.
    check({
        {"d", fmt("%'d", 1234567), ok("1,234,567")},
        {"negative", fmt("%'d", -1234), ok("-1,234")},
        {"short", fmt("%'d|%'d", 999, 0), ok("999|0")},
        {"u and the largest", fmt("%'llu", ULLONG_MAX), ok("18,446,744,073,709,551,615")},
        {"x is not grouped", fmt("%'x", 0x123456u), ok("123456")},
        {"width counts separators", fmt("%'10d|", 1234567), ok(" 1,234,567|")},
        {"f", fmt("%'.2f", 1234567.891), ok("1,234,567.89")},
        {"g", fmt("%'g", 123456.0), ok("123,456")},
        {"e is not grouped", fmt("%'e", 123456.0), ok("1.234560e+05")},
    });
    // Far more integer digits than any fixed work area holds.
    const Out big = fmt("%'.0f", 1e300);
    // 301 digits in groups of three leave one digit in front, so there are (301 - 1) / 3 = 100
    // separators.
    EXPECT_EQ(big.result, 301 + 100);
    EXPECT_EQ(big.text.substr(0, 6), "1,000,");
    const Out widest = fmt("%'.0Lf", LDBL_MAX);
    // By the same count, 4933 digits take (4933 - 1) / 3 = 1644 separators.
    EXPECT_EQ(widest.result, 4933 + 1644);
}

TEST_F(CxPrintfGroupingThreaded, DecimalPointAndSeparatorComeFromTheLocale) {
    if (!use("de_DE")) GTEST_SKIP() << "could not build de_DE with localedef";
    // The locale's comma replaces the point in f, g and e with or without the grouping flag, while
    // separators appear just where that flag is given.
    check({
        {"grouped f", fmt("%'.2f", 1234567.891), ok("1.234.567,89")},
        {"plain f", fmt("%.1f|%g|%e", 2.5, 0.5, 1.0), ok("2,5|0,5|1,000000e+00")},
        {"alternate point", fmt("%#.0f", 3.0), ok("3,")},
        {"integers", fmt("%'d", 1234567), ok("1.234.567")},
    });
}

TEST(CxPrintfCLocale, NoGroupingInTheCLocale) {
    // Sets the locale explicitly instead of relying on what ran before; the grouping flag is then
    // accepted but has nothing to insert.
    ASSERT_NE(std::setlocale(LC_NUMERIC, "C"), nullptr);
    EXPECT_EQ(fmt("%'d|%'.1f", 1234567, 1234.5), ok("1234567|1234.5"));
}

}  // namespace
