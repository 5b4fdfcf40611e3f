// Tests of the UCS-2 character classes and case tables, the wide-string
// functions, and case mapping and comparison of code-set strings.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "pon/handle.h"
#include "pon/wchar.h"
#include "table_builder.h"

namespace {

using Wide = std::vector<pon_wchar_t>;

// A zero-terminated UCS-2 string.
Wide W(std::u16string_view s) {
    // Units are copied one for one, so a surrogate pair stays two units and a zero inside the text
    // would end the string early for the functions under test. The vector owns the storage:
    // W(...).data() is good until the end of the full expression it stands in, so a pointer needed
    // for longer calls for a named Wide.
    Wide w(s.begin(), s.end());
    w.push_back(0);
    return w;
}

// Reads up to the first zero, so the buffer must be terminated. Units behind that zero are
// dropped, which is why the tests that care about them look at the buffer directly.
std::u16string U(const pon_wchar_t* s) {
    std::u16string out;
    for (; *s != 0; ++s) out.push_back(static_cast<char16_t>(*s));
    return out;
}

// Reduces a comparison result to -1, 0 or 1, for tests that fix the order of two strings but not
// the exact difference: sign(-5) is 0 - 1 = -1.
int sign(int v) {
    return (v > 0) - (v < 0);
}

// The class bits in the 16-bit type of the expected masks, so that the case tables below can
// combine them briefly.
constexpr std::uint16_t kUpper = PON_UNI_UPPER, kLower = PON_UNI_LOWER, kDigit = PON_UNI_DIGIT,
                        kSpace = PON_UNI_SPACE, kPunct = PON_UNI_PUNCT, kCntrl = PON_UNI_CNTRL,
                        kBlank = PON_UNI_BLANK, kXdigit = PON_UNI_XDIGIT, kAlpha = PON_UNI_ALPHA,
                        kAlnum = PON_UNI_ALNUM, kGraph = PON_UNI_GRAPH, kPrint = PON_UNI_PRINT;
// The bits common to letters of either case or none. Rows add kUpper or kLower, and kXdigit for A
// to F, so a letter with kLetter alone has no case.
constexpr std::uint16_t kLetter = kAlpha | kAlnum | kGraph | kPrint;
constexpr std::uint16_t kSymbol = kPunct | kGraph | kPrint;

// Ties a class function to the bit it has to agree with; the name is there for failure messages.
struct ClassFn {
    const char* name;
    int (*fn)(std::uint32_t);
    std::uint16_t bit;
};
// Covers all twelve bits named above, so a mask and the functions that report on it are checked
// against each other bit by bit.
constexpr ClassFn kClassFns[] = {
    {"upper", pon_iswupper, kUpper}, {"lower", pon_iswlower, kLower},
    {"digit", pon_iswdigit, kDigit}, {"space", pon_iswspace, kSpace},
    {"punct", pon_iswpunct, kPunct}, {"cntrl", pon_iswcntrl, kCntrl},
    {"blank", pon_iswblank, kBlank}, {"xdigit", pon_iswxdigit, kXdigit},
    {"alpha", pon_iswalpha, kAlpha}, {"alnum", pon_iswalnum, kAlnum},
    {"graph", pon_iswgraph, kGraph}, {"print", pon_iswprint, kPrint},
};

// The whole mask is compared for equality, so a bit too many fails as surely as a missing one.
// U+0660, an Arabic digit, shows the point: it is alphanumeric but must not carry kDigit.
TEST(WcharClass, ChosenCharactersHaveExactlyTheirClasses) {
    // The classes are the complete expected set, and 0 means the character belongs to no class at
    // all.
    struct Case {
        std::uint32_t c;
        std::uint16_t classes;
    } const cases[] = {
        {0x0041, kUpper | kXdigit | kLetter},
        {0x0061, kLower | kXdigit | kLetter},
        {0x0047, kUpper | kLetter},
        {0x0030, kDigit | kXdigit | kAlnum | kGraph | kPrint},
        {0x0660, kAlnum | kGraph | kPrint},
        {0xFF10, kAlnum | kGraph | kPrint},
        {0x0020, kSpace | kBlank | kPrint},
        {0x0009, kSpace | kCntrl | kBlank},
        {0x000A, kSpace | kCntrl},
        {0x000D, kSpace | kCntrl},
        {0x00A0, kSpace | kPrint},
        {0x3000, kSpace | kPrint},
        {0x1680, kSpace | kPrint},
        {0x200B, kSpace | kPrint},  // white space in the tables' Unicode version
        {0x2028, kSpace | kCntrl},
        {0x2029, kSpace | kCntrl},
        {0x007F, kCntrl},
        {0x0085, kCntrl},
        {0x001F, kCntrl},
        {0xFEFF, kCntrl},
        {0x005F, kSymbol},
        {0x0024, kSymbol},
        {0x20AC, kSymbol},
        {0x02B0, kSymbol},
        {0x0301, kSymbol},  // combining mark
        {0x00AD, kSymbol},  // soft hyphen, a dash then
        {0x00AA, kLower | kLetter},
        {0x207F, kLower | kLetter},
        {0x01C5, kLetter},  // title-case letter
        {0x4E00, kLetter},
        {0xAC00, kLetter},
        {0x3400, kLetter},
        {0xA000, kLetter},
        {0x00E9, kLower | kLetter},
        {0x0401, kUpper | kLetter},
        {0x2160, kAlnum | kGraph | kPrint},
        {0xE000, kGraph | kPrint},
        {0xF8FF, kGraph | kPrint},
        {0xD800, kCntrl},
        {0xDFFF, kCntrl},
        // Unassigned in the tables' Unicode version, or never characters.
        {0x0220, 0},
        {0xFDD0, 0},
        {0xFFFE, 0},
        {0xFFFF, 0},
        {0x0378, 0},
        {0x1E9E, 0},
        {0x20B9, 0},
        {0x4DB6, 0},
        {0x9FA6, 0},
        {0x2C00, 0},
        // Only the low 16 bits count.
        {0x10041, kUpper | kXdigit | kLetter},
        {0x12000, kSpace | kPrint},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(uniQueryCharType(c.c)->classes, c.classes) << std::hex << c.c;
        for (const auto& f : kClassFns) {
            // The functions must return exactly 1 or 0, not the masked bit. For U+0030 the digit
            // function gives 1 and the upper function 0.
            EXPECT_EQ(f.fn(c.c), (c.classes & f.bit) != 0 ? 1 : 0)
                << f.name << " " << std::hex << c.c;
        }
    }
}

// Sweeps all 65536 code units for rules that hold across the whole table, where the test above
// pins down single characters.
TEST(WcharClass, NarrowClassesAreAsciiOnlyAndClassesNest) {
    // The counter is wider than 16 bits on purpose: a 16-bit one would wrap from 0xFFFF to 0 and
    // the loop would not end.
    for (std::uint32_t c = 0; c < 0x10000; ++c) {
        const std::uint16_t m = uniQueryCharType(c)->classes;
        const bool ascii_digit = c >= '0' && c <= '9';
        const bool hex = ascii_digit || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
        ASSERT_EQ((m & kDigit) != 0, ascii_digit) << std::hex << c;
        ASSERT_EQ((m & kXdigit) != 0, hex) << std::hex << c;
        ASSERT_EQ((m & kBlank) != 0, c == 0x09 || c == 0x20) << std::hex << c;
        // Each class implies the wider ones.
        const auto implies = [m](std::uint16_t some, std::uint16_t all) {
            // Holds trivially when no bit of the first set is present. When the first set has
            // several bits, one of them is enough to demand the whole second set, so kUpper |
            // kLower reads as "either case".
            return (m & some) == 0 || (m & all) == all;
        };
        // Together these four steps form a chain: a capital must be alphabetic, hence
        // alphanumeric, hence graphic, hence printable. Punctuation joins the chain at graphic.
        ASSERT_TRUE(implies(kUpper | kLower, kAlpha)) << std::hex << c;
        ASSERT_TRUE(implies(kAlpha, kAlnum)) << std::hex << c;
        ASSERT_TRUE(implies(kAlnum | kPunct, kGraph)) << std::hex << c;
        ASSERT_TRUE(implies(kGraph, kPrint)) << std::hex << c;
        // Spaces and controls lie outside the graphic class, though a space may still be
        // printable, as U+0020 is.
        ASSERT_FALSE((m & kGraph) && (m & (kSpace | kCntrl))) << std::hex << c;
        ASSERT_FALSE((m & kAlnum) && (m & kPunct)) << std::hex << c;
    }
}

// A query takes one of two forms. A mask query asks for all the given class and extended bits at
// once, so 'A' fails kUpper | kLower, and an empty mask is met by any of its rows. A field query
// names one field, such as the category, and gives the value it must equal.
TEST(WcharClass, QueryByMaskAndField) {
    // Class bits fill the low half of a mask query and extended bits the high half. Multiplying by
    // this moves an extended bit up, so both kinds can be combined in one query, as in the rows
    // for '('.
    const std::uint32_t ext = 1u << 16;  // extended-mask bits start here
    struct Case {
        std::uint32_t c;
        std::uint32_t query;
        int result;
    } const cases[] = {
        {'A', 0, 1},
        {'A', kUpper | kXdigit, 1},
        {'A', kUpper | kLower, 0},
        {'(', PON_UNI_EXT_MIRRORED * ext | kPunct, 1},
        {'(', PON_UNI_EXT_MIRRORED * ext | kAlpha, 0},
        {'A', PON_UNI_EXT_MIRRORED * ext, 0},
        {0x0301, PON_UNI_EXT_COMBINING * ext, 1},
        {0x00E9, PON_UNI_EXT_CANONICAL * ext | kLower, 1},
        {0xFF21, PON_UNI_EXT_COMPAT * ext, 1},
        {'A', PON_UNI_QUERY_CATEGORY | PON_UNI_Lu, 1},
        {'A', PON_UNI_QUERY_CATEGORY | PON_UNI_Ll, 0},
        {0x200B, PON_UNI_QUERY_CATEGORY | PON_UNI_Zs, 1},
        {0x0220, PON_UNI_QUERY_CATEGORY | PON_UNI_Cn, 1},
        {'A', PON_UNI_QUERY_BIDI | PON_UNI_BIDI_L, 1},
        {0x05D0, PON_UNI_QUERY_BIDI | PON_UNI_BIDI_R, 1},
        {'7', PON_UNI_QUERY_VALUE | 7, 1},
        {0x0667, PON_UNI_QUERY_VALUE | 7, 1},
        {'A', PON_UNI_QUERY_VALUE | PON_UNI_NO_VALUE, 1},
        {'A', 0x80040000u | PON_UNI_Lu, 0},  // no such field
        {'A', 0x80000000u, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(uniQueryChar(c.c, c.query), c.result) << std::hex << c.c << " " << c.query;
    }
}

// Both directions are checked for each character. A row with the same value three times is a
// character without a mapping. The last row differs from the class tests: 0x10061 comes back whole
// and unmapped, whereas 0x10041 is classified by its low 16 bits as 'A'.
TEST(WcharCase, ChosenCharacters) {
    struct Case {
        std::uint32_t c;
        std::uint32_t upper;
        std::uint32_t lower;
    } const cases[] = {
        {'a', 'A', 'a'},          {'Z', 'Z', 'z'},
        {'1', '1', '1'},          {0x00E9, 0x00C9, 0x00E9},
        {0x00C9, 0x00C9, 0x00E9}, {0x00FF, 0x0178, 0x00FF},
        {0x0178, 0x0178, 0x00FF}, {0x0101, 0x0100, 0x0101},
        {0x017E, 0x017D, 0x017E}, {0x00DF, 0x00DF, 0x00DF},  // no one-to-one capital
        {0x00B5, 0x00B5, 0x00B5},                            // its capital is far away
        {0x0130, 0x0130, 0x0130}, {0x0131, 0x0131, 0x0131},  // 'I' maps back to 'i', not to it
        {0x017F, 0x017F, 0x017F}, {0x0182, 0x0182, 0x0183},
        {0x0183, 0x0182, 0x0183}, {0x0184, 0x0184, 0x0184},  // a pair the tables leave out
        {0x01C4, 0x01C4, 0x01C4}, {0x01C6, 0x01C6, 0x01C6},
        {0x01CD, 0x01CD, 0x01CE}, {0x01ED, 0x01EC, 0x01ED},
        {0x01EE, 0x01EE, 0x01EE}, {0x0386, 0x0386, 0x03AC},
        {0x03AC, 0x0386, 0x03AC}, {0x038F, 0x038F, 0x03CE},
        {0x03CE, 0x038F, 0x03CE}, {0x03A3, 0x03A3, 0x03C3},
        {0x03C3, 0x03A3, 0x03C3}, {0x03C2, 0x03C2, 0x03C2},  // final sigma
        {0x03E2, 0x03E2, 0x03E2},                            // Coptic, outside the ranges
        {0x0400, 0x0400, 0x0400}, {0x040D, 0x040D, 0x040D},
        {0x0450, 0x0450, 0x0450}, {0x045D, 0x045D, 0x045D},
        {0x0401, 0x0401, 0x0451}, {0x0451, 0x0401, 0x0451},
        {0x042F, 0x042F, 0x044F}, {0x0490, 0x0490, 0x0491},
        {0x04CB, 0x04CB, 0x04CC}, {0x04CC, 0x04CB, 0x04CC},
        {0x04D0, 0x04D0, 0x04D0}, {0x0531, 0x0531, 0x0531},  // Armenian, not covered
        {0x1E00, 0x1E00, 0x1E01}, {0x1E01, 0x1E00, 0x1E01},
        {0x1EF9, 0x1EF8, 0x1EF9}, {0x1E9B, 0x1E9B, 0x1E9B},
        {0x1F00, 0x1F08, 0x1F00}, {0x1F88, 0x1F88, 0x1F80},
        {0x1F80, 0x1F88, 0x1F80}, {0x1FFA, 0x1FFA, 0x1F7C},
        {0x1FFB, 0x1FFB, 0x1F7D}, {0x1FFC, 0x1FFC, 0x1FF3},
        {0x1FF3, 0x1FFC, 0x1FF3}, {0x1FF8, 0x1FF8, 0x1FF8},  // its small letter is 128 away
        {0x2160, 0x2160, 0x2160}, {0xFF41, 0xFF21, 0xFF41},
        {0xFF21, 0xFF21, 0xFF41}, {0xFF5A, 0xFF3A, 0xFF5A},
        {0xFF5B, 0xFF5B, 0xFF5B}, {0x10061, 0x10061, 0x10061},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pon_towupper(nullptr, c.c), c.upper) << std::hex << c.c;
        EXPECT_EQ(pon_towlower(nullptr, c.c), c.lower) << std::hex << c.c;
    }
}

// Checks the rules behind the chosen rows over all code units: mappings form two-way pairs, a
// character maps in at most one direction, and the two members of a pair lie close together.
TEST(WcharCase, EveryMappingIsANearbyPairBothWays) {
    int pairs = 0;
    for (std::uint32_t c = 0; c < 0x10000; ++c) {
        const std::uint32_t up = pon_towupper(nullptr, c);
        const std::uint32_t low = pon_towlower(nullptr, c);
        ASSERT_FALSE(up != c && low != c) << std::hex << c;
        // A pair is counted from its small letter, so it adds one to the total and not two.
        if (up != c) {
            ++pairs;
            ASSERT_EQ(pon_towlower(nullptr, up), c) << std::hex << c;
            // The larger value comes first in the subtraction because the operands are unsigned
            // and would wrap otherwise. U+00FF and U+0178 are 121 apart and pass; a pair 128
            // apart, such as U+1FF8 and its small letter, would fail.
            ASSERT_LE(up > c ? up - c : c - up, 127u) << std::hex << c;
            ASSERT_TRUE(pon_iswlower(c)) << std::hex << c;
            // The upper side of a pair need not be a capital: U+1F80 maps to U+1F88, which is a
            // title-case letter and so lacks the upper class.
            ASSERT_TRUE(pon_iswupper(up) || uniQueryChar(up, PON_UNI_QUERY_CATEGORY | PON_UNI_Lt))
                << std::hex << c;
        }
        if (low != c) {
            ASSERT_EQ(pon_towupper(nullptr, low), c) << std::hex << c;
        }
    }
    // The checks in the loop pass trivially for characters without a mapping, so an empty case
    // table would get through them. This lower bound catches that.
    EXPECT_GT(pairs, 400);
}

// Besides the resulting text, these checks fix which units get written, since the bounded copy and
// the bounded append treat the terminator and the unused room differently.
TEST(WcharString, LengthsAndCopies) {
    const Wide abc = W(u"abc");
    EXPECT_EQ(pon_wcslen(abc.data()), 3u);
    // The limit wins when it is shorter than the string; otherwise the terminator ends the count.
    EXPECT_EQ(pon_wcsnlen(abc.data(), 2), 2u);
    EXPECT_EQ(pon_wcsnlen(abc.data(), 10), 3u);
    EXPECT_EQ(pon_wcslen(W(u"").data()), 0u);

    // Room for the longest result here, five units and the terminator.
    pon_wchar_t d[8];
    EXPECT_EQ(pon_wcscpy(d, abc.data()), d);
    EXPECT_EQ(U(d), u"abc");
    EXPECT_EQ(pon_wcscat(d, W(u"\u00e9f").data()), d);
    EXPECT_EQ(U(d), u"abc\u00e9f");

    struct Case {
        std::u16string_view source;
        std::size_t n;
        std::vector<pon_wchar_t> written;  // the first n units, then an untouched one
    } const ncpy[] = {
        {u"abc", 2, {'a', 'b', 0xEEEE}},  // no terminator
        {u"abc", 3, {'a', 'b', 'c', 0xEEEE}},
        {u"abc", 5, {'a', 'b', 'c', 0, 0, 0xEEEE}},
        {u"", 2, {0, 0, 0xEEEE}},
        {u"abc", 0, {0xEEEE}},
    };
    for (const auto& c : ncpy) {
        // Filled with a value that no source contains, so a unit written past the limit, or a zero
        // that should not be there, shows up.
        Wide out(8, 0xEEEE);
        EXPECT_EQ(pon_wcsncpy(out.data(), W(c.source).data(), c.n), out.data());
        // Cuts the buffer down to the part the row describes. For "abc" with n = 2 that is 'a',
        // 'b' and one untouched unit, which proves that no terminator was added.
        out.resize(c.written.size());
        EXPECT_EQ(out, c.written) << c.n;
    }

    // Here n limits the units taken from the source and does not count the terminator, which is
    // added in addition: "x" with n = 2 becomes "xab" and a zero.
    struct Cat {
        std::size_t n;
        std::u16string_view result;
    } const ncat[] = {{0, u"x"}, {2, u"xab"}, {3, u"xabc"}, {9, u"xabc"}};
    for (const auto& c : ncat) {
        Wide out(8, 0xEEEE);
        out[0] = 'x';
        out[1] = 0;
        EXPECT_EQ(pon_wcsncat(out.data(), abc.data(), c.n), out.data());
        EXPECT_EQ(U(out.data()), c.result) << c.n;
        // The terminator sits at result.size(), so the unit after it must still hold the filler.
        // For "xab" that is out[4]. Unlike the bounded copy, the append does not pad with zeros up
        // to n.
        EXPECT_EQ(out[c.result.size() + 1], 0xEEEE) << c.n;  // only the terminator added
    }
}

// The result is the exact difference of the first unequal units, not just its sign. A string that
// ends first contributes its zero: "ab" against "abc" gives 0 - 'c'.
TEST(WcharString, Comparisons) {
    struct Case {
        std::u16string_view a, b;
        std::size_t n;
        int result;
    } const cases[] = {
        {u"abc", u"abd", 3, 'c' - 'd'},
        {u"abc", u"abd", 2, 0},
        {u"a", u"b", 0, 0},
        {u"ab", u"abc", 3, -'c'},
        {u"abc", u"abc", 9, 0},
        {u"\uffff", u"a", 1, 0xFFFF - 'a'},  // units compare unsigned
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pon_wcsncmp(W(c.a).data(), W(c.b).data(), c.n), c.result)
            << std::string(c.a.begin(), c.a.end()) << " " << c.n;
    }
}

TEST(WcharString, Searches) {
    const Wide s = W(u"abcb");
    EXPECT_EQ(pon_wcschr(s.data(), 'b'), s.data() + 1);
    EXPECT_EQ(pon_wcsrchr(s.data(), 'b'), s.data() + 3);
    // The terminator counts as part of the string in both searches, so looking for 0 finds the end
    // instead of returning null.
    EXPECT_EQ(pon_wcschr(s.data(), 0), s.data() + 4);
    EXPECT_EQ(pon_wcsrchr(s.data(), 0), s.data() + 4);
    EXPECT_EQ(pon_wcschr(s.data(), 'z'), nullptr);
    EXPECT_EQ(pon_wcsrchr(s.data(), 'z'), nullptr);

    // The last two values belong together: the search finds its character at the offset where the
    // complement span stops, and gives null when that span runs to the end of the string, as for
    // "xyz" with a span of 3.
    struct Span {
        std::u16string_view s, set;
        std::size_t spn, cspn;
        int pbrk;  // -1: null
    } const spans[] = {
        {u"aabxa", u"ab", 3, 0, 0}, {u"xyzab", u"ab", 0, 3, 3},
        {u"xyz", u"ab", 0, 3, -1},  {u"abc", u"", 0, 3, -1},
        {u"", u"ab", 0, 0, -1},     {u"\u00e9\u00e9e", u"\u00e9", 2, 0, 0},
    };
    for (const auto& c : spans) {
        // Named vectors, because the pointer returned below points into the string and is used
        // after the call that made it.
        const Wide str = W(c.s), set = W(c.set);
        EXPECT_EQ(pon_wcsspn(str.data(), set.data()), c.spn);
        EXPECT_EQ(pon_wcscspn(str.data(), set.data()), c.cspn);
        const pon_wchar_t* p = pon_wcspbrk(str.data(), set.data());
        EXPECT_EQ(p == nullptr ? -1 : p - str.data(), c.pbrk);
    }

    // An empty substring is found at offset 0, even in an empty string. In "aaab" the match for
    // "aab" fails at its third unit from offset 0 and must start again at offset 1, not behind the
    // units already read.
    struct Sub {
        std::u16string_view s, sub;
        int at;  // -1: null
    } const subs[] = {
        {u"hello", u"ll", 2},   {u"hello", u"", 0},
        {u"hello", u"lo!", -1}, {u"aaab", u"aab", 1},
        {u"", u"", 0},          {u"", u"a", -1},
        {u"abc", u"abcd", -1},  {u"x\u0100y", u"\u0100", 1},
    };
    for (const auto& c : subs) {
        const Wide str = W(c.s), sub = W(c.sub);
        const pon_wchar_t* p = pon_wcswcs(str.data(), sub.data());
        EXPECT_EQ(p == nullptr ? -1 : p - str.data(), c.at);
    }
}

TEST(WcharString, Tokens) {
    // A named, writable buffer: the tokens point into it, and it has to outlive the whole loop.
    Wide s = W(u"  a,b,,c  ");
    const Wide delimiters = W(u" ,");
    pon_wchar_t* save = nullptr;
    std::vector<std::u16string> tokens;
    // The first call passes the string and later ones pass null to go on from the saved position.
    // The same variable must therefore be handed to every call of a run.
    for (pon_wchar_t* t = pon_wcstok(s.data(), delimiters.data(), &save); t != nullptr;
         t = pon_wcstok(nullptr, delimiters.data(), &save)) {
        tokens.push_back(U(t));
    }
    // Runs of delimiters count as one, so ",," yields no empty token, and delimiters at either end
    // yield none.
    EXPECT_EQ(tokens, (std::vector<std::u16string>{u"a", u"b", u"c"}));
    EXPECT_EQ(pon_wcstok(nullptr, delimiters.data(), &save), nullptr);  // stays at the end

    // A token that reaches the end of the string has no delimiter behind it to step over, so the
    // saved position has to stay on the terminator and not move past it.
    Wide last = W(u"xy");
    EXPECT_EQ(U(pon_wcstok(last.data(), delimiters.data(), &save)), u"xy");
    EXPECT_EQ(*save, 0);  // behind the token: the end of the string
    EXPECT_EQ(pon_wcstok(nullptr, delimiters.data(), &save), nullptr);

    Wide only = W(u" ,, ");
    EXPECT_EQ(pon_wcstok(only.data(), delimiters.data(), &save), nullptr);
    // With neither a string nor a saved position there is nothing to scan, and the result is null.
    save = nullptr;
    EXPECT_EQ(pon_wcstok(nullptr, delimiters.data(), &save), nullptr);
}

// The second call works on the output of the first, so the small-letter result also shows what
// mapping up leaves behind: U+0451 goes to U+0401 and back, while U+0416 was a capital from the
// start and ends as U+0436. Characters without a mapping pass through both calls unchanged.
TEST(WcharString, CaseMappingInPlace) {
    Wide s = W(u"Stra\u00dfe \u01c6 \u0451\u0416 \u1e00x \uff41 \u0531");
    EXPECT_EQ(pon_wcsupper(nullptr, s.data()), s.data());
    EXPECT_EQ(U(s.data()), u"STRA\u00dfE \u01c6 \u0401\u0416 \u1e00X \uff21 \u0531");
    EXPECT_EQ(pon_wcslower(nullptr, s.data()), s.data());
    EXPECT_EQ(U(s.data()), u"stra\u00dfe \u01c6 \u0451\u0436 \u1e01x \uff41 \u0531");
}

// Differences are taken between small letters, so "B" against "a" gives 'b' - 'a'. Where one
// string has ended, the other's unit counts as it stands: U+0100 gives 0x100, although its small
// letter is U+0101.
TEST(WcharString, CaseInsensitiveComparisons) {
    struct Case {
        std::u16string_view a, b;
        std::size_t n;  // for pon_wcsnicmp
        int result;
        int nresult;
    } const cases[] = {
        {u"ab", u"AB", 9, 0, 0},
        {u"ab", u"ab\u0100", 9, -0x100, -0x100},
        {u"ab\u0100", u"ab", 9, 0x100, 0x100},
        {u"B", u"a", 9, 'b' - 'a', 'b' - 'a'},
        {u"\u0401\u0436", u"\u0451\u0416", 9, 0, 0},
        {u"\u1e00", u"\u1e01", 9, 0, 0},
        {u"abcX", u"ABCY", 3, 'x' - 'y', 0},
        {u"abc", u"xyz", 0, 'a' - 'x', 0},
        {u"\u00df", u"SS", 9, 0xDF - 's', 0xDF - 's'},
    };
    for (const auto& c : cases) {
        const Wide a = W(c.a), b = W(c.b);
        // Has no limit, so a row can differ here and still be equal below: "abcX" and "ABCY" part
        // at the fourth unit, beyond the limit of 3.
        EXPECT_EQ(pon_wcsicmp(nullptr, nullptr, a.data(), b.data()), c.result);
        EXPECT_EQ(pon_wcsnicmp(nullptr, a.data(), b.data(), c.n), c.nresult) << c.n;
    }
}

// Code-set strings: the built-in handles, and table handles when the tables
// have been generated.
class CodeSetCase : public ::testing::Test {
 protected:
    // A fatal failure in SetUp keeps the test body from running, so the tests can use both handles
    // without checking them again.
    void SetUp() override {
        utf8_ = pon_cs_new("UTF-8");
        pass_ = pon_cs_new("INTERNAL37");
        ASSERT_NE(utf8_, nullptr);
        ASSERT_NE(pass_, nullptr);
    }
    void TearDown() override {
        pon_cs_free(pass_);
        pon_cs_free(table_);
    }
    pon_cs_t table(const char* name) {
        table_ = pon_cs_new(name);
        return table_;
    }

    pon_cs_t utf8_ = nullptr;
    pon_cs_t pass_ = nullptr;
    pon_cs_t table_ = nullptr;
};

// Bytes in the encoding of the handle under test, with the expected result of mapping the text
// each way. Mapping happens in place, so both results have the length of the text.
struct MapCase {
    const char* text;
    const char* upper;
    const char* lower;
};

// Each direction starts from a fresh copy of the text, not from the other's result. The string
// keeps its size whatever is written into it, so a terminator put in too early also makes the
// comparison fail.
void check_mapping(pon_cs_t h, const MapCase& c) {
    std::string s = c.text;
    EXPECT_EQ(pon_strupper(h, nullptr, s.data()), s.data());
    EXPECT_EQ(s, c.upper) << c.text;
    s = c.text;
    EXPECT_EQ(pon_strlower(h, nullptr, s.data()), s.data());
    EXPECT_EQ(s, c.lower) << c.text;
}

TEST_F(CodeSetCase, MappingInUtf8) {
    // Some literals are split because a hexadecimal escape takes in all the hex digits that
    // follow: without the split, the 'c' of "clair" would become part of the escape before it.
    const MapCase cases[] = {
        {"\xC3\xA9"
         "clair",
         "\xC3\x89"
         "CLAIR",
         "\xC3\xA9"
         "clair"},
        {"Stra\xC3\x9F"
         "e",
         "STRA\xC3\x9F"
         "E",
         "stra\xC3\x9F"
         "e"},
        {"\xC7\x86", "\xC7\x86", "\xC7\x86"},  // U+01C6 is not in the tables
        {"\xC3\xBF", "\xC5\xB8", "\xC3\xBF"},  // U+00FF and U+0178
        {"\xD1\x91\xD0\x96", "\xD0\x81\xD0\x96", "\xD1\x91\xD0\xB6"},
        {"\xEF\xBD\x81z", "\xEF\xBC\xA1Z", "\xEF\xBD\x81z"},
        // A character needing two code units ends the operation.
        {"a\xF0\x9F\x98\x80"
         "b",
         "A\xF0\x9F\x98\x80"
         "b",
         "a\xF0\x9F\x98\x80"
         "b"},
        // Invalid bytes stay as they are.
        {"a\xFF"
         "b\xC3",
         "A\xFF"
         "B\xC3",
         "a\xFF"
         "b\xC3"},
        {"", "", ""},
    };
    for (const auto& c : cases) check_mapping(utf8_, c);
}

// Table handles: one built here from known data, and the generated table of
// the real code set when it is installed; the built tables hold the real
// code set's values for the characters used.
using pontest::Handle;
using TableCase = pontest::TableHandle;

// e/E acute at E9/C9, oe/OE at BD/BC, y/Y diaeresis at FF/BE.
class SingleByteCase : public TableCase {
 protected:
    // The same assertions run on the built and on the generated table, so each pair here has to
    // agree with the real code set. A character used in the test must be added here too; ASCII
    // letters are used without being listed.
    void SetUp() override {
        open("ISO885915", pontest::TableBuilder("ISO885915", PON_CS_SBCS)
                              .sbcs({{0xE9, 0x00E9},
                                     {0xC9, 0x00C9},
                                     {0xBD, 0x0153},
                                     {0xBC, 0x0152},
                                     {0xFF, 0x00FF},
                                     {0xBE, 0x0178},
                                     {0xDF, 0x00DF}})
                              .bytes());
    }
};

// Fullwidth a/A at 82 81/82 60, Cyrillic a/A at 84 70/84 40, half-width
// katakana A at B1.
class DoubleByteCase : public TableCase {
 protected:
    // The first list holds single bytes, the second holds pairs of lead and trail byte.
    void SetUp() override {
        open("CP932", pontest::TableBuilder("CP932", PON_CS_DBCS)
                          .dbcs({{0xB1, 0xFF71}}, {{{0x82, 0x81}, 0xFF41},
                                                   {{0x82, 0x60}, 0xFF21},
                                                   {{0x84, 0x70}, 0x0430},
                                                   {{0x84, 0x40}, 0x0410}})
                          .bytes());
    }
};

// Runs each test of the suite twice, with the parameter choosing which table the fixture opens.
INSTANTIATE_TEST_SUITE_P(Tables, SingleByteCase, ::testing::Values("built", "generated"));
INSTANTIATE_TEST_SUITE_P(Tables, DoubleByteCase, ::testing::Values("built", "generated"));

TEST_P(SingleByteCase, MappingAndComparison) {
    // Goes from byte to character to capital and back to a byte: BD is U+0153, its capital U+0152
    // is BC. FF does change here, because this code set has a byte for U+0178; DF has no capital
    // and stays.
    check_mapping(h(), {"\xE9\xBD\xFF\xDFx", "\xC9\xBC\xBE\xDFX", "\xE9\xBD\xFF\xDFx"});
    check_mapping(h(), {"\xC9\xBC\xBE", "\xC9\xBC\xBE", "\xE9\xBD\xFF"});
    EXPECT_EQ(pon_stricmp(h(), nullptr, "\xE9\xBD\xFFx", "\xC9\xBC\xBEX"), 0);
    // The limit of 2 ends the comparison before 'a' meets 'b'.
    EXPECT_EQ(pon_strnicmp(h(), nullptr,
                           "\xE9\xBD"
                           "a",
                           "\xC9\xBC"
                           "b",
                           2),
              0);
    // The difference is that of the characters, 0xE9 - 0x153 = -106. Comparing the bytes E9 and BD
    // would give the opposite order.
    EXPECT_EQ(pon_stricmp(h(), nullptr, "\xE9", "\xBD"), 0xE9 - 0x153);
}

TEST_P(DoubleByteCase, MappingAndComparison) {
    // Trail bytes can have the values of ASCII letters: the 70 in 84 70 is also 'p'. They must be
    // taken with their lead byte, or mapping to capitals would turn 70 into 50 instead of giving
    // 84 40.
    check_mapping(h(), {"a\x82\x81\x84\x70\xB1", "A\x82\x60\x84\x40\xB1", "a\x82\x81\x84\x70\xB1"});
    EXPECT_EQ(pon_stricmp(h(), nullptr, "x\x82\x81\x84\x70", "X\x82\x60\x84\x40"), 0);
    // The first character uses up both bytes of the limit, so the differing second characters are
    // not reached.
    EXPECT_EQ(pon_strnicmp(h(), nullptr, "\x82\x81\x84\x70", "\x82\x60\x84\x41", 2), 0);
    EXPECT_EQ(pon_stricmp(h(), nullptr, "\x82\x81", "\x84\x70"), 0xFF41 - 0x0430);
    // A lead byte just before the end is not read together with the terminator.
    char text[] = "a\x82\0x";
    pon_strupper(h(), nullptr, text);
    // Compares all five bytes of the array, including those behind the terminator. The 'x' there
    // must stay small, which shows that mapping stopped at the terminator.
    EXPECT_EQ(std::string(text, sizeof text), std::string("A\x82\0x", sizeof text));
    EXPECT_EQ(pon_stricmp(h(), nullptr, "\x82", "\x82"), 0);
}

// A code set where a small letter and its capital differ in length: e acute
// in two bytes, E acute in three.
TEST(MultiByteCase, LettersOfDifferentLengths) {
    // Declared before the handle, so it is destroyed after it.
    pontest::TempDir dir;
    // The first list gives the length of the sequences that start with a lead byte, the second the
    // characters themselves.
    const Handle mb(
        pon_cs_new(dir.write("MB", pontest::TableBuilder("MB", PON_CS_MBCS)
                                       .mbcs({{0xA1, 2}, {0x8F, 3}},
                                             {{{0xA1, 0xB1}, 0x00E9}, {{0x8F, 0xA2, 0xB7}, 0x00C9}})
                                       .bytes())
                       .c_str()));
    ASSERT_NE(mb, nullptr);
    // The capital does not fit in the small letter's place: nothing changes.
    check_mapping(mb.get(), {"\xA1\xB1x", "\xA1\xB1X", "\xA1\xB1x"});
    // The opposite direction would shrink three bytes to two, and that is not done either: a
    // mapping is applied in place just when the lengths match. The 'x' after it is still mapped.
    check_mapping(mb.get(), {"\x8F\xA2\xB7x", "\x8F\xA2\xB7X", "\x8F\xA2\xB7x"});
    // Each side moves by its own character's bytes.
    EXPECT_EQ(pon_stricmp(mb.get(), nullptr, "\xA1\xB1", "\x8F\xA2\xB7"), 0);
    // The 'x' stands at offset 3 on the left and at offset 2 on the right, so moving both sides by
    // the same number of bytes would compare the wrong ones.
    EXPECT_EQ(pon_stricmp(mb.get(), nullptr, "\x8F\xA2\xB7x", "\xA1\xB1X"), 0);
    EXPECT_GT(pon_stricmp(mb.get(), nullptr, "\x8F\xA2\xB7y", "\xA1\xB1X"), 0);
    // With a limit of 3 the three-byte capital uses it up on the left, so 'x' and 'y' are not
    // compared although the right side has used just two bytes. A limit of 4 brings them in.
    EXPECT_EQ(pon_strnicmp(mb.get(), nullptr, "\x8F\xA2\xB7x", "\xA1\xB1y", 3), 0);
    EXPECT_NE(pon_strnicmp(mb.get(), nullptr, "\x8F\xA2\xB7x", "\xA1\xB1y", 4), 0);
    // A lead byte before the end is no character: the rest stays.
    char text[] = "a\x8F\0x";
    pon_strupper(mb.get(), nullptr, text);
    EXPECT_EQ(std::string(text, sizeof text), std::string("A\x8F\0x", sizeof text));
}

// The rows fix the order by sign; exact differences follow after the loop.
TEST_F(CodeSetCase, ComparisonsInUtf8) {
    struct Case {
        const char* a;
        const char* b;
        int sign;
    } const cases[] = {
        {"Stra\xC3\x9F"
         "e",
         "STRASSE", 1},
        {"\xC3\x89"
         "clair",
         "\xC3\xA9"
         "CLAIR",
         0},
        {"abc", "ABC", 0},
        {"abc", "ABD", -1},
        {"abc", "ab", 1},
        {"", "", 0},
        {"\xD0\x81\xD0\x96", "\xD1\x91\xD0\xB6", 0},
        {"\xEF\xBC\xA1", "\xEF\xBD\x81", 0},
        {"\xF0\x9F\x98\x80"
         "a",
         "\xF0\x9F\x98\x80"
         "A",
         0},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x81", -1},
        // Invalid bytes compare as bytes, not as the '?' they read as.
        {"\xE2\x82"
         "b",
         "\xFF"
         "b",
         -1},
        {"a\xFF", "A\xFE", 1},
        {"a\xFF"
         "b\x80",
         "A\xFF"
         "B\x80",
         0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sign(pon_stricmp(utf8_, nullptr, c.a, c.b)), c.sign) << c.a << " / " << c.b;
        // Swapping the arguments must turn the sign round, which also runs each row with the
        // longer or invalid text on the other side.
        EXPECT_EQ(sign(pon_stricmp(utf8_, nullptr, c.b, c.a)), -c.sign) << c.b << " / " << c.a;
    }
    // The result is the difference of the mapped characters or bytes.
    EXPECT_EQ(pon_stricmp(utf8_, nullptr, "abc", "ABD"), 'c' - 'd');
    EXPECT_EQ(pon_stricmp(utf8_, nullptr, "ab", "abc"), -'c');
    // The difference is that of the decoded characters U+00E9 and U+00EA, not of their UTF-8
    // bytes.
    EXPECT_EQ(pon_stricmp(utf8_, nullptr, "\xC3\xA9", "\xC3\xAA"), 0xE9 - 0xEA);

    // A longer stretch on one side never carries the other past its end.
    const char one[] = "\xFF";
    // The left side begins with an incomplete sequence of two bytes, the right side has one
    // invalid byte and then its end. E2 against FF decides the result.
    EXPECT_LT(pon_stricmp(utf8_, nullptr, "\xE2\x82Z", one), 0);
    EXPECT_EQ(pon_stricmp(utf8_, nullptr, one, one), 0);
}

// The limit counts bytes, not characters. When it falls inside a character, the bytes before the
// cut are compared as they are: with n = 1, C3 equals C3, but C3 is less than C4.
TEST_F(CodeSetCase, LimitedComparisons) {
    struct Case {
        const char* a;
        const char* b;
        std::size_t n;
        int sign;
    } const cases[] = {
        {"abcX", "ABCY", 3, 0},
        {"abcX", "ABCY", 4, -1},
        {"abc", "xyz", 0, 0},
        {"ab", "AB", 9, 0},
        {"\xC3\xA9"
         "a",
         "\xC3\x89"
         "B",
         2, 0},  // the character uses up the limit
        {"\xC3\xA9"
         "a",
         "\xC3\x89"
         "B",
         3, -1},
        {"\xC3\xA9", "\xC3\xAA", 1, 0},  // a cut character: its first bytes agree
        {"\xC3\xA9", "\xC3\xAA", 2, -1},
        {"\xC3\xA9", "\xC4\x81", 1, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sign(pon_strnicmp(utf8_, nullptr, c.a, c.b, c.n)), c.sign)
            << c.a << " / " << c.b << " " << c.n;
    }
}

TEST_F(CodeSetCase, PassThroughAndDefaultHandles) {
    // Pass-through: each byte is the code unit of the same value; the
    // capital of U+00FF does not fit in a byte, so FF stays.
    check_mapping(pass_, {"a\xE9\xFF", "A\xC9\xFF", "a\xE9\xFF"});
    EXPECT_EQ(pon_stricmp(pass_, nullptr, "a\xE9", "A\xC9"), 0);
    EXPECT_EQ(pon_strnicmp(pass_, nullptr, "a\xE9x", "A\xC9y", 2), 0);
    // CA maps to EA, which differs from E9, so the handle does tell accented letters apart and
    // does not just ignore bytes above ASCII.
    EXPECT_NE(pon_stricmp(pass_, nullptr, "a\xE9", "A\xCA"), 0);
    // The default handle maps ASCII in every code set.
    EXPECT_EQ(pon_stricmp(nullptr, nullptr, "Name", "NAME"), 0);
    // "LogLevel" is exactly eight bytes, so the differing ninth letters lie just beyond the limit.
    EXPECT_EQ(pon_strnicmp(nullptr, nullptr, "LogLevelX", "loglevely", 8), 0);
    std::string s = "key";
    // Wrapped in a string so that the text is compared; two character pointers would be compared
    // by address.
    EXPECT_EQ(std::string(pon_strupper(nullptr, nullptr, s.data())), "KEY");
}

}  // namespace
