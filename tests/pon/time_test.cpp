// Tests of dates in any code set, the self-sizing conversion helpers, the
// substitution count and the position of a byte within a multibyte string.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include "internal.h"
#include "pon/convert.h"
#include "pon/handle.h"
#include "pon/time.h"
#include "table_builder.h"

namespace {

using pontest::EnvVar;

// A freshly initialised library for a process locale, with no code-set
// tables reachable: the locale's handle is then the built-in UTF-8 handle
// for a UTF-8 locale and the pass-through handle otherwise.
class LocaleLibrary : public ::testing::Test {
 protected:
    // The order matters. The locale name is copied first, because a later setlocale() may
    // overwrite the returned string. The old library state is then dropped, and the environment is
    // complete before pon_init() runs.
    void start(const char* locale) {
        saved_locale_ = std::setlocale(LC_ALL, nullptr);
        pon_uninit();
        pondir_.unset();
        bindir_.unset();
        codeset_.unset();
        lc_all_.set(locale);
        pon_init();
    }
    // The variables get their old values back only after this, when the EnvVar members are
    // destroyed, and by then the library is uninitialised. saved_locale_ is still empty if start()
    // was not called.
    void TearDown() override {
        pon_uninit();
        if (!saved_locale_.empty()) std::setlocale(LC_ALL, saved_locale_.c_str());
    }

    // Tuesday, 2 January 2024, 13:04:05. Years count from 1900, and months and days of the year
    // from 0, so tm_year is 124 and tm_yday is 1.
    static std::tm date() {
        std::tm t{};
        t.tm_year = 2024 - 1900;
        t.tm_mon = 0;
        t.tm_mday = 2;
        t.tm_hour = 13;
        t.tm_min = 4;
        t.tm_sec = 5;
        t.tm_wday = 2;
        t.tm_yday = 1;
        return t;
    }

    EnvVar pondir_{"PONDIR"};
    EnvVar bindir_{"BINDIR"};
    EnvVar codeset_{"PON_CODESET"};
    EnvVar lc_all_{"LC_ALL"};
    std::string saved_locale_;
};

// The C library's own formatting of a format taken from a table of cases.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
std::size_t c_strftime(char* out, std::size_t size, const char* format, const std::tm* t) {
    return std::strftime(out, size, format, t);
}
#pragma GCC diagnostic pop

// The assertions pin down what the tests build on: the locale's handle is the pass-through one and
// also the default, so a null handle stands for it.
class TimeInCLocale : public LocaleLibrary {
 protected:
    void SetUp() override {
        start("C");
        ASSERT_EQ(pon::detail::os_loc_cs(), pon::detail::os_cs());
        ASSERT_EQ(pon_get_def_cs(), pon::detail::os_loc_cs());
    }
};

// The C library's result is the expectation, so no text is spelled out here. Size 11 just holds
// the 10 characters of the date and the NUL, while size 5 is too small and gives 0.
TEST_F(TimeInCLocale, DefaultHandleOfTheLocaleFormatsLikeStrftime) {
    const std::tm t = date();
    struct Case {
        const char* format;
        std::size_t size;
    } const cases[] = {
        {"%d.%m.%Y", 11}, {"%Y-%m-%d %H:%M:%S", 64}, {"\xE9t\xE9 %Y", 16},
        {"%A %B %%", 64}, {"%Y-%m-%d", 5},           {"", 8},
    };
    for (const auto& c : cases) {
        char expected[64] = {};
        char actual[64] = {};
        const std::size_t n = c_strftime(expected, c.size, c.format, &t);
        EXPECT_EQ(pon_strftime(nullptr, nullptr, actual, c.size, c.format, &t), static_cast<int>(n))
            << c.format;
        // After a result of 0 strftime() leaves the buffer's contents unspecified, so the text is
        // compared only for a positive length.
        if (n > 0) {
            EXPECT_STREQ(actual, expected) << c.format;
        }
    }
}

// A UTF-8 format is converted to the locale's code set, formatted there, and the result converted
// back. With the pass-through locale handle U+00E9 survives as the byte E9, whereas U+20AC has no
// byte and comes back as '?'.
TEST_F(TimeInCLocale, OtherCodeSetGoesThroughTheLocaleCodeSet) {
    const std::tm t = date();
    struct Case {
        const char* format;  // UTF-8
        std::size_t size;
        const char* expected;
        // Length in bytes of the UTF-8 result without its NUL: two accented letters of 2 bytes, a
        // t, a space and 4 digits make 10. With size 2 the first letter and a NUL would need 3
        // bytes, so nothing is written but the NUL.
        int result;
    } const cases[] = {
        {"%d.%m.%Y", 11, "02.01.2024", 10},
        {"%H:%M:%S", 64, "13:04:05", 8},
        {"\xC3\xA9t\xC3\xA9 %Y", 16, "\xC3\xA9t\xC3\xA9 2024", 10},
        // no mapping in the locale's code set
        {"\xE2\x82\xAC%Y", 16, "?2024", 5},
        // a too small buffer gives the converted prefix
        {"%Y-%m-%d", 5, "2024", 4},
        {"\xC3\xA9%Y", 2, "", 0},
    };
    const pon_cs_t utf8 = pon_cs_new("UTF-8");
    for (const auto& c : cases) {
        char buffer[64];
        // Filled with x so that the terminator has to come from the call and not from a buffer
        // that was zero beforehand.
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(pon_strftime(utf8, nullptr, buffer, c.size, c.format, &t), c.result) << c.format;
        EXPECT_STREQ(buffer, c.expected) << c.format;
    }
}

// Zero stands for an empty format, a result that does not fit, a size of 0 and a null format or
// date alike, so callers cannot tell these apart by the return value.
TEST_F(TimeInCLocale, NothingFormattedGivesZero) {
    const std::tm t = date();
    const pon_cs_t utf8 = pon_cs_new("UTF-8");
    char buffer[16];
    EXPECT_EQ(pon_strftime(utf8, nullptr, buffer, sizeof buffer, "", &t), 0);
    // The scratch buffer of four times the size cannot hold the year either.
    EXPECT_EQ(pon_strftime(utf8, nullptr, buffer, 1, "%Y%Y", &t), 0);
    EXPECT_EQ(pon_strftime(utf8, nullptr, buffer, 0, "%Y", &t), 0);
    EXPECT_EQ(pon_strftime(utf8, nullptr, buffer, sizeof buffer, nullptr, &t), 0);
    EXPECT_EQ(pon_strftime(nullptr, nullptr, buffer, sizeof buffer, nullptr, &t), 0);
    EXPECT_EQ(pon_strftime(utf8, nullptr, buffer, sizeof buffer, "%Y", nullptr), 0);

    // The library's handles are untouched: both paths still work.
    EXPECT_EQ(pon_strftime(utf8, nullptr, buffer, sizeof buffer, "%Y", &t), 4);
    EXPECT_STREQ(buffer, "2024");
    EXPECT_EQ(pon_strftime(pon::detail::os_loc_cs(), nullptr, buffer, sizeof buffer, "%m", &t), 2);
    EXPECT_STREQ(buffer, "01");
}

// The result points into the caller's own text, right behind the 10 characters of the date; text
// that does not match gives null.
TEST_F(TimeInCLocale, ParsesInTheLocaleCodeSetDirectly) {
    std::tm t{};
    const char text[] = "02.01.2024 rest";
    EXPECT_EQ(pon_strptime(nullptr, nullptr, text, "%d.%m.%Y", &t), text + 10);
    EXPECT_EQ(t.tm_mday, 2);
    EXPECT_EQ(t.tm_year, 124);
    EXPECT_EQ(pon_strptime(nullptr, nullptr, "no date", "%d.%m.%Y", &t), nullptr);
}

// Parsing runs on a converted copy, so the end found there has to be translated back into the
// caller's text. In the second case the copy is matched up to offset 3, one byte for the accented
// letter and two digits, but the original up to 4.
TEST_F(TimeInCLocale, ParsesOtherCodeSetsThroughAConvertedCopy) {
    const pon_cs_t utf8 = pon_cs_new("UTF-8");
    // Some literals are split after a hex escape, because the escape would otherwise take in the
    // digits that follow it.
    struct Case {
        const char* text;  // UTF-8
        const char* format;
        int rest;  // offset of the result in text, -1: no match
        int mday;
    } const cases[] = {
        {"02.01.2024 rest", "%d.%m.%Y", 10, 2},
        {"\xC3\xA9"
         "07x",
         "\xC3\xA9%d", 4, 7},
        {"\xC3\xA9 \xC3\xA9 09\xC3\xA9", "\xC3\xA9 \xC3\xA9 %d", 8, 9},
        {"31", "%d", 2, 31},
        {"x07", "\xC3\xA9%d", -1, 0},
        {"xx", "%d", -1, 0},
    };
    for (const auto& c : cases) {
        // Cleared for each case, so that a day parsed earlier cannot satisfy the check.
        std::tm t{};
        const char* rest = pon_strptime(utf8, nullptr, c.text, c.format, &t);
        if (c.rest < 0) {
            EXPECT_EQ(rest, nullptr) << c.text;
            continue;
        }
        EXPECT_EQ(rest, c.text + c.rest) << c.text;
        EXPECT_EQ(t.tm_mday, c.mday) << c.text;
    }
    // A null text or format gives null, on the converting path and with the default handle.
    std::tm t{};
    EXPECT_EQ(pon_strptime(utf8, nullptr, nullptr, "%d", &t), nullptr);
    EXPECT_EQ(pon_strptime(utf8, nullptr, "01", nullptr, &t), nullptr);
    EXPECT_EQ(pon_strptime(nullptr, nullptr, nullptr, "%d", &t), nullptr);
}

// Here the locale's handle is the built-in UTF-8 one, so pass-through text is now what needs
// converting.
class TimeInUtf8Locale : public LocaleLibrary {
 protected:
    void SetUp() override {
        start("C.UTF-8");
        ASSERT_EQ(pon::detail::os_loc_cs(), pon::detail::utf8_cs());
    }
};

// The date is formatted in UTF-8 and converted back, so each accented letter counts as one byte in
// the result: 8 bytes here, against 10 for the same text in UTF-8 below.
TEST_F(TimeInUtf8Locale, PassThroughTextIsFormattedThroughUtf8) {
    const std::tm t = date();
    const pon_cs_t bytes = pon_cs_new("INTERNAL37");
    ASSERT_NE(bytes, nullptr);
    char buffer[32];
    EXPECT_EQ(pon_strftime(bytes, nullptr, buffer, sizeof buffer, "\xE9t\xE9 %Y", &t), 8);
    EXPECT_STREQ(buffer, "\xE9t\xE9 2024");

    // The same date in the locale's own code set.
    EXPECT_EQ(pon_strftime(pon::detail::utf8_cs(), nullptr, buffer, sizeof buffer,
                           "\xC3\xA9t\xC3\xA9 %Y", &t),
              10);
    EXPECT_STREQ(buffer, "\xC3\xA9t\xC3\xA9 2024");
    pon_cs_free(bytes);
}

// Calls each function on an uninitialised library. Both have to initialise it before they look at
// the locale's handle, and the flag is checked after each.
TEST_F(TimeInUtf8Locale, InitialisesTheLibraryToKnowTheLocale) {
    pon_uninit();
    const std::tm t = date();
    char buffer[16];
    // Through a pass-through locale handle the euro sign would become '?'.
    EXPECT_EQ(
        pon_strftime(pon::detail::utf8_cs(), nullptr, buffer, sizeof buffer, "\xE2\x82\xAC%Y", &t),
        7);
    EXPECT_STREQ(buffer,
                 "\xE2\x82\xAC"
                 "2024");
    EXPECT_TRUE(pon::detail::state().initialized);

    // Dropped again so that pon_strptime() also meets an uninitialised library and does not profit
    // from the call above.
    pon_uninit();
    std::tm parsed{};
    const char text[] =
        "\xE2\x82\xAC"
        "17";
    // Three bytes for the euro sign and two digits make 5.
    EXPECT_EQ(pon_strptime(pon::detail::utf8_cs(), nullptr, text, "\xE2\x82\xAC%d", &parsed),
              text + 5);
    EXPECT_EQ(parsed.tm_mday, 17);
    EXPECT_TRUE(pon::detail::state().initialized);
}

// The offset counts the caller's bytes: 2 letters and the 10 characters of the date give 12,
// although the letters take 4 bytes in UTF-8. Months count from 0, so June is 5.
TEST_F(TimeInUtf8Locale, ParsesPassThroughText) {
    const pon_cs_t bytes = pon_cs_new("INTERNAL37");
    ASSERT_NE(bytes, nullptr);
    std::tm t{};
    const char text[] =
        "\xE9\xE9"
        "05.06.2023\xE9";
    EXPECT_EQ(pon_strptime(bytes, nullptr, text, "\xE9\xE9%d.%m.%Y", &t), text + 12);
    EXPECT_EQ(t.tm_mon, 5);
    pon_cs_free(bytes);
}

// Owns a buffer of the sizing helpers.
struct PonBuffer {
    // Its address also serves as the holder argument of the helpers, so whatever buffer they leave
    // in it is released at the end of the scope.
    char* p = nullptr;
    ~PonBuffer() { pon_free(p); }
};

// Gives the tests one handle that validates UTF-8 and one that takes each byte as a character. The
// pass-through handle is new for every test, so its substitution count starts at 0.
class SizingHelpers : public ::testing::Test {
 protected:
    void SetUp() override {
        utf8_ = pon_cs_new("UTF-8");
        bytes_ = pon_cs_new("INTERNAL37");
        ASSERT_NE(bytes_, nullptr);
    }
    void TearDown() override { pon_cs_free(bytes_); }

    pon_cs_t utf8_ = nullptr;
    pon_cs_t bytes_ = nullptr;
};

// Runs each conversion with the three kinds of holder and expects the same text from all. The
// entries for null text ignore the text column and expect an empty string, not a null pointer.
TEST_F(SizingHelpers, ConvertIntoNewBuffers) {
    struct Case {
        const char* what;
        // Lambdas without captures convert to this plain function pointer, which gives helpers
        // with different parameters one signature. Each picks the handles it needs.
        char* (*convert)(pon_cs_t utf8, pon_cs_t bytes, const char* text, char** holder);
        const char* text;
        const char* expected;
    } const cases[] = {
        // invalid UTF-8 comes out as '?'
        {"s2u", [](pon_cs_t u, pon_cs_t, const char* s, char** h) { return pon_s2u(u, s, h); },
         "\x80"
         "a\xC3\xA9",
         "?a\xC3\xA9"},
        {"u2s", [](pon_cs_t u, pon_cs_t, const char* s, char** h) { return pon_u2s(u, s, h); },
         "a\xFF\xE2\x82\xAC", "a?\xE2\x82\xAC"},
        // pass-through text is taken byte for byte
        {"s2u of bytes",
         [](pon_cs_t, pon_cs_t b, const char* s, char** h) { return pon_s2u(b, s, h); },
         "\xE9t\xE9", "\xE9t\xE9"},
        {"strconv to bytes",
         [](pon_cs_t u, pon_cs_t b, const char* s, char** h) { return pon_strconv(u, b, s, h); },
         "a\xC3\xA9", "a\xE9"},
        {"strconv to UTF-8",
         [](pon_cs_t u, pon_cs_t b, const char* s, char** h) { return pon_strconv(b, u, s, h); },
         "\xFF\xE9z", "\xC3\xBF\xC3\xA9z"},
        {"s2u of null",
         [](pon_cs_t, pon_cs_t b, const char*, char** h) { return pon_s2u(b, nullptr, h); }, "",
         ""},
        {"u2s of null",
         [](pon_cs_t, pon_cs_t b, const char*, char** h) { return pon_u2s(b, nullptr, h); }, "",
         ""},
        {"strconv of null",
         [](pon_cs_t u, pon_cs_t b, const char*, char** h) {
             return pon_strconv(u, b, nullptr, h);
         },
         "", ""},
    };
    for (const auto& c : cases) {
        // Without a holder: a new buffer for the caller.
        PonBuffer plain;
        plain.p = c.convert(utf8_, bytes_, c.text, nullptr);
        ASSERT_NE(plain.p, nullptr) << c.what;
        EXPECT_STREQ(plain.p, c.expected) << c.what;

        // An empty holder receives the new buffer.
        PonBuffer held;
        // The new buffer is returned and stored in the holder as one and the same pointer, so it
        // must be freed once only.
        char* result = c.convert(utf8_, bytes_, c.text, &held.p);
        EXPECT_EQ(result, held.p) << c.what;
        ASSERT_NE(held.p, nullptr) << c.what;
        EXPECT_STREQ(held.p, c.expected) << c.what;

        // A holder with a buffer is written into.
        PonBuffer reused;
        // 64 bytes are more than any expected text needs. The unchanged pointer afterwards shows
        // that the buffer was filled in place and not replaced.
        reused.p = static_cast<char*>(std::malloc(64));
        char* const before = reused.p;
        EXPECT_EQ(c.convert(utf8_, bytes_, c.text, &reused.p), before) << c.what;
        EXPECT_EQ(reused.p, before) << c.what;
        EXPECT_STREQ(reused.p, c.expected) << c.what;
    }
}

// U+0100 and U+20AC have no byte in the pass-through code set, so four characters give two
// replacements. Reading the count resets it, which is why the second call returns 0.
TEST_F(SizingHelpers, SubstitutionCountIsReadAndReset) {
    EXPECT_EQ(pon_check_subs(bytes_), 0);
    const pon_wchar_t unmappable[] = {'a', 0x0100, 'b', 0x20AC};
    char out[8];
    EXPECT_EQ(pon_from_ucs2(bytes_, unmappable, 4, out, sizeof out), 4);
    EXPECT_EQ(pon_check_subs(bytes_), 2);
    EXPECT_EQ(pon_check_subs(bytes_), 0);

    // Invalid UTF-8 is counted in the UTF-8 handle.
    pon_check_subs(utf8_);
    // The call above discards any count the handle already held, so the 1 read next belongs to
    // this conversion alone. With an explicit length of 1 no terminator is counted in the result.
    EXPECT_EQ(pon_to_utf8(utf8_, "\x80", 1, out, sizeof out), 1);
    EXPECT_EQ(pon_check_subs(utf8_), 1);
    EXPECT_EQ(pon_check_subs(utf8_), 0);
}

// The result is 0 for a one-byte character, 1 for the first byte of a longer one, 2 for its later
// bytes and -1 when there is no answer. In the four-byte character offset 3 is still 2, and the b
// at offset 4 is 0 again.
TEST_F(SizingHelpers, ByteTypeWithinAMultibyteString) {
    struct Case {
        const char* text;
        int offset;
        int expected;
    } const cases[] = {
        {"a\xC3\xA9", 0, 0},
        {"a\xC3\xA9", 1, 1},
        {"a\xC3\xA9", 2, 2},
        {"a\xC3\xA9", 3, 0},   // the terminator is a one-byte character
        {"a\xC3\xA9", 4, -1},  // beyond the text
        {"a\xC3\xA9", -1, -1},
        {"\xF0\x9F\x98\x80"
         "b",
         0, 1},
        {"\xF0\x9F\x98\x80"
         "b",
         1, 2},
        {"\xF0\x9F\x98\x80"
         "b",
         3, 2},
        {"\xF0\x9F\x98\x80"
         "b",
         4, 0},
        {"\xE2\x82\xAC\xC3", 3, -1},  // incomplete at the end
        {"\xE2\x82", 1, 0},           // an incomplete character is passed over bytewise
        {"\x80"
         "a",
         0, 0},  // invalid, read as a one-byte '?'
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pon_mbsbtype(utf8_, c.text, c.offset), c.expected)
            << "offset " << c.offset << " of '" << c.text << "'";
    }
    // In the pass-through code set the same bytes are two characters, so the second is not a trail
    // byte.
    EXPECT_EQ(pon_mbsbtype(bytes_, "\xC3\xA9", 1), 0);
    EXPECT_EQ(pon_mbsbtype(utf8_, nullptr, 0), -1);
}

// Only offset 1 holds the first byte of a character longer than one byte. A one-byte character
// gives 0 as well as a trail byte, and with the pass-through handle no byte qualifies.
TEST_F(SizingHelpers, StartOfMultibyteCharacter) {
    const char s[] = "a\xC3\xA9z";
    EXPECT_EQ(pon_ismbs1st(utf8_, s, s), 0);
    EXPECT_EQ(pon_ismbs1st(utf8_, s, s + 1), 1);
    EXPECT_EQ(pon_ismbs1st(utf8_, s, s + 2), 0);
    EXPECT_EQ(pon_ismbs1st(utf8_, s, s + 3), 0);
    EXPECT_EQ(pon_ismbs1st(bytes_, s, s + 1), 0);
}

// Table handles: one built here from known data, and the generated table of
// a real code set when it is installed (the built one holds the same values
// for the characters used).
using TableHelpers = pontest::TableHandle;

class SingleByteHelpers : public TableHelpers {
 protected:
    void SetUp() override {
        // Two characters are enough for the tests: the euro sign, whose code point differs from
        // its byte, and U+00E9, where they are equal. ASCII comes from the builder's constructor.
        open("ISO885915", pontest::TableBuilder("ISO885915", PON_CS_SBCS)
                              .sbcs({{0xA4, 0x20AC}, {0xE9, 0x00E9}})
                              .bytes());
    }
};

// U+8868 is 95 5C: its trail byte is a backslash.
class DoubleByteHelpers : public TableHelpers {
 protected:
    void SetUp() override {
        // One single byte above ASCII and one pair, so that the test text can mix both with plain
        // ASCII.
        open("CP932", pontest::TableBuilder("CP932", PON_CS_DBCS)
                          .dbcs({{0xA1, 0xFF61}}, {{{0x95, 0x5C}, 0x8868}})
                          .bytes());
    }
};

// Each test of a suite runs once per value. open() compares with "generated" only, so "built" is
// merely the name of the other choice.
INSTANTIATE_TEST_SUITE_P(Tables, SingleByteHelpers, ::testing::Values("built", "generated"));
INSTANTIATE_TEST_SUITE_P(Tables, DoubleByteHelpers, ::testing::Values("built", "generated"));

// Goes from the table's code set to UTF-8 and back, then to a code set that lacks the euro sign.
TEST_P(SingleByteHelpers, ConvertThroughTheTable) {
    PonBuffer utf8;
    utf8.p = pon_s2u(h(), "\xA4\xE9", nullptr);
    ASSERT_NE(utf8.p, nullptr);
    EXPECT_STREQ(utf8.p, "\xE2\x82\xAC\xC3\xA9");
    PonBuffer back;
    back.p = pon_u2s(h(), utf8.p, nullptr);
    ASSERT_NE(back.p, nullptr);
    EXPECT_STREQ(back.p, "\xA4\xE9");

    const pon_cs_t bytes = pon_cs_new("INTERNAL37");
    PonBuffer other;
    other.p = pon_strconv(h(), bytes, "\xA4\xE9", nullptr);
    ASSERT_NE(other.p, nullptr);
    EXPECT_STREQ(other.p, "?\xE9");  // U+20AC has no single byte of its own
    // The replacement is counted in the target handle. The check of h() further down confirms
    // this: it finds 1, from the U+0100 there, and not 2.
    EXPECT_EQ(pon_check_subs(bytes), 1);
    pon_cs_free(bytes);

    PonBuffer unmappable;
    unmappable.p = pon_u2s(h(), "\xC4\x80x", nullptr);
    EXPECT_STREQ(unmappable.p, "?x");
    EXPECT_EQ(pon_check_subs(h()), 1);
    EXPECT_EQ(pon_check_subs(h()), 0);
}

TEST_P(DoubleByteHelpers, ByteTypes) {
    // Bytes 2 and 3 are both 5C, first as a trail byte and then as a real backslash, so the byte
    // alone does not decide its type: what comes before it does. Offset 5 is the terminator, a
    // one-byte character, and offset 6 lies beyond the text.
    const char s[] = "a\x95\x5C\\\xA1";
    const int expected[] = {0, 1, 2, 0, 0, 0, -1};
    for (int offset = 0; offset < 7; ++offset) {
        EXPECT_EQ(pon_mbsbtype(h(), s, offset), expected[offset]) << "offset " << offset;
    }
    EXPECT_EQ(pon_ismbs1st(h(), s, s + 1), 1);
    EXPECT_EQ(pon_ismbs1st(h(), s, s + 2), 0);
}

}  // namespace
