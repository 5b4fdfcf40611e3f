// Tests of multibyte characters and of the string functions that never split
// a character.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "pon/handle.h"
#include "pon/mbstring.h"
#include "table_builder.h"

namespace {

// Takes a length because the texts compared here contain terminators and padding; a string built
// from the pointer alone would end at the first zero byte.
std::string bytes(const char* p, std::size_t n) {
    return std::string(p, n);
}

// The handles that need no table: UTF-8 and pass-through.
class MbTest : public ::testing::Test {
 protected:
    void SetUp() override {
        utf8_ = pon_cs_new("UTF-8");
        pass_ = pon_cs_new("INTERNAL37");
        // A fatal failure in SetUp keeps the test body from running, so the tests can use both
        // handles without checking them.
        ASSERT_NE(utf8_, nullptr);
        ASSERT_NE(pass_, nullptr);
    }
    void TearDown() override { pon_cs_free(pass_); }
    // A handle of a table-less type, for the operations that read only the
    // type and the shift states.
    static pon_cs_rec record(std::uint16_t type) {
        // Such a record lives on the stack and does not come from pon_cs_new, so it is not passed
        // to pon_cs_free. Only the type is assigned here; tests that depend on the shift states
        // set them first.
        pon_cs_rec r;
        r.type = type;
        return r;
    }

    pon_cs_t utf8_ = nullptr;
    pon_cs_t pass_ = nullptr;
};

using MbChar = MbTest;
using MbString = MbTest;

TEST_F(MbChar, WideCharacterToBytes) {
    // A leading surrogate is an error because its partner is missing, whereas a lone trailing one
    // is replaced by '?' and counted. The pass-through handle maps values up to 0xFF to the same
    // byte, so 0x00E9 gives E9 and 0x0100 has to be substituted.
    struct Case {
        bool utf8;  // else the pass-through handle
        pon_wchar_t c;
        int result;
        const char* bytes;
        int substitutions;
    } const cases[] = {
        {true, 'A', 1, "A", 0},
        {true, 0x00E9, 2, "\xC3\xA9", 0},
        {true, 0x20AC, 3, "\xE2\x82\xAC", 0},
        {true, 0xFFFD, 3, "\xEF\xBF\xBD", 0},
        {true, 0x0000, 1, "", 0},
        {true, 0xD800, -1, "", 0},  // a leading surrogate alone
        {true, 0xDC00, 1, "?", 1},  // a trailing surrogate alone
        {false, 0x00E9, 1, "\xE9", 0},
        {false, 0x0100, 1, "?", 1},
    };
    for (const auto& c : cases) {
        const pon_cs_t h = c.utf8 ? utf8_ : pass_;
        // The counter belongs to the handle, which serves many cases, so it starts from zero for
        // each.
        h->substitutions = 0;
        char out[8] = {};
        const int n = pon_wctomb(h, out, c.c);
        EXPECT_EQ(n, c.result) << std::hex << c.c;
        // After -1 the contents of out are left open. For U+0000 the result is 1, and the byte
        // compared is the terminator of the empty literal.
        if (n > 0) {
            EXPECT_EQ(bytes(out, n), bytes(c.bytes, n)) << std::hex << c.c;
        }
        EXPECT_EQ(h->substitutions, c.substitutions) << std::hex << c.c;
    }
}

TEST_F(MbChar, NullDestinationResetsOutputShift) {
    EXPECT_EQ(pon_wctomb(utf8_, nullptr, 'a'), 0);
    EXPECT_EQ(pon_wctomb(pass_, nullptr, 'a'), 0);

    // The return value tells whether the encoding has shift states: 1 for this type, 0 for the
    // others tried here. Only the output direction is reset, so in_shift keeps its 1 and reading
    // can continue undisturbed.
    pon_cs_rec ebcdic = record(PON_CS_EBCDIC_DBCS);
    ebcdic.out_shift = 1;
    ebcdic.in_shift = 1;
    EXPECT_EQ(pon_wctomb(&ebcdic, nullptr, 'a'), 1);
    EXPECT_EQ(ebcdic.out_shift, 0);
    EXPECT_EQ(ebcdic.in_shift, 1);

    // The output shift is cleared even for a type that reports no shift states.
    pon_cs_rec sbcs = record(PON_CS_SBCS);
    sbcs.out_shift = 1;
    EXPECT_EQ(pon_wctomb(&sbcs, nullptr, 'a'), 0);
    EXPECT_EQ(sbcs.out_shift, 0);
}

TEST_F(MbChar, NullHandleIsTheDefaultHandle) {
    // Copied before the default handle comes into use, and put back only after pon_uninit, so that
    // later tests find the locale they expect.
    const std::string saved_locale = std::setlocale(LC_ALL, nullptr);
    // No default handle has shift states: there are no EBCDIC tables here.
    EXPECT_EQ(pon_wctomb(nullptr, nullptr, 'a'), 0);
    EXPECT_EQ(pon_mbtowc(nullptr, nullptr, nullptr, 1), 0);
    char out[4];
    EXPECT_EQ(pon_wctomb(nullptr, out, 'a'), 1);
    EXPECT_EQ(out[0], 'a');
    pon_uninit();
    std::setlocale(LC_ALL, saved_locale.c_str());
}

TEST_F(MbChar, NullTextResetsInputShift) {
    // The mirror image of the null destination: null text clears the input shift and leaves the
    // output shift alone.
    pon_cs_rec ebcdic = record(PON_CS_EBCDIC_DBCS);
    ebcdic.in_shift = 1;
    ebcdic.out_shift = 1;
    EXPECT_EQ(pon_mbtowc(&ebcdic, nullptr, nullptr, 4), 1);
    EXPECT_EQ(ebcdic.in_shift, 0);
    EXPECT_EQ(ebcdic.out_shift, 1);

    // Set again, because the call before has cleared it and pon_mblen has to do the same on its
    // own.
    ebcdic.in_shift = 1;
    EXPECT_EQ(pon_mblen(&ebcdic, nullptr, 4), 1);
    EXPECT_EQ(ebcdic.in_shift, 0);

    EXPECT_EQ(pon_mbtowc(utf8_, nullptr, nullptr, 4), 0);
    EXPECT_EQ(pon_mblen(utf8_, nullptr, 4), 0);
}

TEST_F(MbChar, BytesToWideCharacter) {
    // The two functions differ for F0 9F 98 80: it is four bytes long, but its character does not
    // fit one pon_wchar_t, so only pon_mblen succeeds. A terminator within n gives 0, while n = 0
    // gives -1 because not even the terminator may be looked at.
    struct Case {
        const char* s;
        std::size_t n;
        int result;        // of pon_mbtowc
        pon_wchar_t wide;  // when result >= 0
        int length;        // of pon_mblen
    } const cases[] = {
        {"A", 1, 1, 'A', 1},
        {"Abc", 3, 1, 'A', 1},
        {"", 1, 0, 0, 0},
        {"\xC3\xA9", 2, 2, 0x00E9, 2},
        {"\xC3\xA9z", 4, 2, 0x00E9, 2},
        {"\xC3\xA9", 1, -1, 0, -1},  // incomplete within n
        {"\xE2\x82\xAC", 3, 3, 0x20AC, 3},
        {"\xE2\x82\xAC", 2, -1, 0, -1},
        {"\xF0\x9F\x98\x80", 4, -1, 0, 4},  // needs two code units
        {"\x80", 1, 1, '?', 1},             // invalid: read as '?'
        {"A", 0, -1, 0, -1},                // nothing may be read
    };
    for (const auto& c : cases) {
        // A value that no case expects, so the 0 expected for the terminator proves that the
        // function stored it.
        pon_wchar_t wide = 0xFFFF;
        const int r = pon_mbtowc(utf8_, &wide, c.s, c.n);
        EXPECT_EQ(r, c.result) << c.s << " n=" << c.n;
        if (r >= 0) {
            EXPECT_EQ(wide, c.wide) << c.s << " n=" << c.n;
        }
        // Without a destination the result has to stay the same, errors included.
        EXPECT_EQ(pon_mbtowc(utf8_, nullptr, c.s, c.n), c.result) << c.s << " n=" << c.n;
        EXPECT_EQ(pon_mblen(utf8_, c.s, c.n), c.length) << c.s << " n=" << c.n;
    }
}

TEST_F(MbChar, CharactersBeyondTheBasicPlane) {
    // The 32-bit form takes such characters whole. The payload bits of F0 9F 98 80 are 0, 0x1F,
    // 0x18 and 0, and 0x1F << 12 plus 0x18 << 6 is 0x1F600. F4 8F BF BF is the highest code point,
    // 0x10FFFF.
    std::uint32_t wide = 0;
    EXPECT_EQ(pon_mbtowc32(utf8_, &wide, "\xF0\x9F\x98\x80", 4), 4);
    EXPECT_EQ(wide, 0x1F600u);
    EXPECT_EQ(pon_mbtowc32(utf8_, &wide, "\xF4\x8F\xBF\xBF", 4), 4);
    EXPECT_EQ(wide, 0x10FFFFu);
    EXPECT_EQ(pon_mbtowc32(utf8_, &wide, "\xF0\x9F\x98", 3), -1);
    EXPECT_EQ(pon_mbtowc32(utf8_, &wide, "\xC3\xA9", 2), 2);
    EXPECT_EQ(wide, 0xE9u);
    EXPECT_EQ(pon_mbtowc32(utf8_, &wide, "", 1), 0);
    EXPECT_EQ(wide, 0u);
}

TEST_F(MbChar, PassThroughBytesAreCharacters) {
    pon_wchar_t wide = 0;
    EXPECT_EQ(pon_mbtowc(pass_, &wide, "\xE9", 1), 1);
    EXPECT_EQ(wide, 0xE9);
    EXPECT_EQ(pon_mbtowc(pass_, &wide, "", 1), 0);
    // C3 A9 is one character in UTF-8, but two for this handle, so the first one measures a single
    // byte.
    EXPECT_EQ(pon_mblen(pass_, "\xC3\xA9", 2), 1);
}

TEST_F(MbChar, SingleByteTypesMeasureOneByte) {
    // Measuring needs the type alone here, so a bare record without a table will do.
    for (const std::uint16_t type : {PON_CS_SBCS, PON_CS_EBCDIC_SBCS}) {
        pon_cs_rec r = record(type);
        EXPECT_EQ(pon_mblen(&r, "\xE9\xE9", 2), 1) << type;
        EXPECT_EQ(pon_mblen(&r, "", 1), 0) << type;
    }
}

TEST_F(MbString, WideToMultibyte) {
    // The limit n counts bytes and the result leaves out the terminator, which is written only if
    // room remains. With n = 4, 'a' and E9 take three bytes and U+20AC would need three more, so
    // the copy stops at 3 and the fourth byte is the terminator. With n = 6 the text fills the
    // space and none is written.
    struct Case {
        std::vector<pon_wchar_t> source;  // without the terminator
        std::size_t n;
        int result;
        std::string bytes;  // what is written, terminator included when written
    } const cases[] = {
        {{'a', 'b', 'c', 'd', 'e'}, 4, 4, "abcd"},
        {{'a', 'b', 'c'}, 8, 3, std::string("abc\0", 4)},
        {{'a', 'b', 'c'}, 3, 3, "abc"},
        {{'a', 0xE9, 0x20AC}, 4, 3, std::string("a\xC3\xA9\0", 4)},  // whole characters
        {{'a', 0xE9, 0x20AC}, 6, 6, "a\xC3\xA9\xE2\x82\xAC"},
        {{}, 4, 0, std::string("\0", 1)},
        {{}, 0, 0, ""},
        {{'a', 0xD800, 'b'}, 8, -1, "a"},  // a leading surrogate cannot be converted alone
    };
    for (const auto& c : cases) {
        std::vector<pon_wchar_t> source = c.source;
        source.push_back(0);
        char out[16];
        // The filler makes stray writes visible: the byte after the expected ones still has to be
        // 'x'. Expected texts therefore have to stay shorter than the array.
        std::memset(out, 'x', sizeof out);
        EXPECT_EQ(pon_wcstombs(utf8_, out, source.data(), c.n), c.result) << c.bytes;
        EXPECT_EQ(bytes(out, c.bytes.size()), c.bytes);
        EXPECT_EQ(out[c.bytes.size()], 'x') << "nothing beyond: " << c.bytes;
    }
}

TEST_F(MbString, MeasuresWideText) {
    const pon_wchar_t text[] = {'a', 0xE9, 0x20AC, 0};
    // Without a destination n is ignored and the full length returned, terminator excluded: 1 + 2
    // + 3 bytes in UTF-8, and one byte for each of the three characters when passed through.
    EXPECT_EQ(pon_wcstombs(utf8_, nullptr, text, 0), 6);
    EXPECT_EQ(pon_wcstombs(pass_, nullptr, text, 0), 3);
    const pon_wchar_t empty[] = {0};
    EXPECT_EQ(pon_wcstombs(utf8_, nullptr, empty, 0), 0);
    const pon_wchar_t bad[] = {'a', 0xD800, 0};
    EXPECT_EQ(pon_wcstombs(utf8_, nullptr, bad, 0), -1);
}

TEST_F(MbString, MultibyteToWide) {
    // Here n counts wide units, not source bytes. Without a destination it plays no part: "a" and
    // C3 A9 with n = 1 store one unit, but the count is still 2. On an error the units before the
    // bad character have already been stored.
    struct Case {
        const char* source;
        std::size_t n;
        int result;
        std::vector<pon_wchar_t> units;  // written, terminator included when written
        int count;                       // characters counted without a destination
    } const cases[] = {
        {"a\xC3\xA9", 8, 2, {'a', 0xE9, 0}, 2},
        {"a\xC3\xA9", 2, 2, {'a', 0xE9}, 2},
        {"a\xC3\xA9", 1, 1, {'a'}, 2},
        {"", 4, 0, {0}, 0},
        {"a\xE2\x82\xAC"
         "b",
         8,
         3,
         {'a', 0x20AC, 'b', 0},
         3},
        {"a\xF0\x9F\x98\x80", 8, -1, {'a'}, -1},  // needs two code units
        {"a\xC3", 8, -1, {'a'}, -1},              // incomplete at the end
    };
    for (const auto& c : cases) {
        // Filled with a value that no case expects, so the first unit past the expected ones shows
        // whether too much was written.
        std::vector<pon_wchar_t> out(16, 0xAAAA);
        EXPECT_EQ(pon_mbstowcs(utf8_, out.data(), c.source, c.n), c.result) << c.source;
        EXPECT_EQ(std::vector<pon_wchar_t>(out.begin(), out.begin() + c.units.size()), c.units)
            << c.source;
        EXPECT_EQ(out[c.units.size()], 0xAAAA) << c.source;
        EXPECT_EQ(pon_mbstowcs(utf8_, nullptr, c.source, 0), c.count) << c.source;
    }
}

struct CopyCase {
    const char* destination;  // initial text
    const char* source;
    std::size_t n;
    std::string expected;  // bytes of the destination after the call, terminators included
};

// Runs each case on a fresh buffer filled with 'x' and checks the returned pointer, the bytes
// written and the first byte after them. The last check also catches unwanted padding or an extra
// terminator. Expected texts have to be shorter than the 32-byte buffer.
void expect_copies(pon_cs_t h, const CopyCase* begin, const CopyCase* end, bool append) {
    for (const CopyCase* c = begin; c != end; ++c) {
        char out[32];
        std::memset(out, 'x', sizeof out);
        // The terminator is copied too: appending needs it to find the end, and a copy of zero
        // bytes leaves it in place.
        std::memcpy(out, c->destination, std::strlen(c->destination) + 1);
        char* const result =
            append ? pon_strncat(h, out, c->source, c->n) : pon_strncpy(h, out, c->source, c->n);
        EXPECT_EQ(result, out);
        EXPECT_EQ(bytes(out, c->expected.size()), c->expected) << c->source << " n=" << c->n;
        EXPECT_EQ(out[c->expected.size()], 'x') << c->source << " n=" << c->n;
    }
}

TEST_F(MbString, CopyNeverSplitsACharacter) {
    // With n = 2, 'a' fits but C3 A9 would end at byte 3, so only 'a' is copied and a terminator
    // takes the second byte. Two three-byte characters with n = 5 give one of them and a
    // terminator. The rest is not padded: "abc" with n = 10 writes four bytes.
    const CopyCase cases[] = {
        {"", "a\xC3\xA9", 2, std::string("a\0", 2)},
        {"", "a\xC3\xA9", 3, "a\xC3\xA9"},  // all n bytes used: no terminator
        {"", "a\xC3\xA9", 4, std::string("a\xC3\xA9\0", 4)},
        {"", "a\xC3\xA9", 1, "a"},
        {"", "\xE2\x82\xAC\xE2\x82\xAC", 5, std::string("\xE2\x82\xAC\0", 4)},
        {"", "abc", 10, std::string("abc\0", 4)},  // shorter: copied with its terminator
        {"", "abc", 0, std::string("\0", 1)},      // the destination's own terminator
        {"", "", 1, std::string("\0", 1)},
        // characters of two code units do not go through UCS-2: cut bytewise
        // after the last whole character
        {"", "a\xF0\x9F\x98\x80", 3, std::string("a\0", 2)},
        {"", "a\xF0\x9F\x98\x80", 4, std::string("a\0", 2)},
        {"",
         "a\xF0\x9F\x98\x80"
         "b",
         5, "a\xF0\x9F\x98\x80"},
        {"", "a\xF0\x9F\x98\x80\xC3\xA9", 6, std::string("a\xF0\x9F\x98\x80\0", 6)},
        {"", "\xC3\xA9\xC3", 3, "\xC3\xA9\xC3"},  // an incomplete end counts as one byte
    };
    expect_copies(utf8_, std::begin(cases), std::end(cases), false);
}

TEST_F(MbString, AppendNeverSplitsACharacter) {
    // The limit covers the appended bytes alone, not the text already there. As in copying, a
    // source part that uses all n bytes gets no terminator, which differs from the standard
    // strncat: "x" plus three bytes with n = 3 ends without one.
    const CopyCase cases[] = {
        {"x", "a\xC3\xA9", 2, std::string("xa\0", 3)},
        {"x", "a\xC3\xA9", 3, "xa\xC3\xA9"},
        {"xy", "z", 5, std::string("xyz\0", 4)},
    };
    expect_copies(utf8_, std::begin(cases), std::end(cases), true);
}

TEST_F(MbString, SingleByteTypesCopyLikeStrncpy) {
    // These types follow the standard strncpy, so "abc" with n = 5 gets two zero bytes, where the
    // multibyte copy writes a single terminator.
    const CopyCase cases[] = {
        {"", "abc", 2, "ab"},
        {"", "abc", 5, std::string("abc\0\0", 5)},  // padded with zeros
        {"", "\xE9\xE9\xE9", 3, "\xE9\xE9\xE9"},
    };
    for (const std::uint16_t type : {PON_CS_SBCS, PON_CS_EBCDIC_SBCS}) {
        pon_cs_rec r = record(type);
        expect_copies(&r, std::begin(cases), std::end(cases), false);
    }
}

TEST_F(MbString, LengthInWholeCharacters) {
    // The result is in bytes, but only of characters that end within n: 'a' and C3 A9 measure 1
    // for n = 2 and 3 for n = 3. A four-byte character gives 0 until n reaches 4. A terminator
    // ends the count earlier.
    struct Case {
        const char* s;
        std::size_t n;
        int expected;
    } const cases[] = {
        {"a\xC3\xA9", 2, 1},
        {"a\xC3\xA9", 3, 3},
        {"a\xC3\xA9", 10, 3},
        {"a\xC3\xA9", 0, 0},
        {"\xF0\x9F\x98\x80"
         "a",
         3, 0},
        {"\xF0\x9F\x98\x80"
         "a",
         4, 4},
        {"\xF0\x9F\x98\x80"
         "a",
         5, 5},
        {"a\xC3", 8, 2},  // an unreadable byte counts as one
        {"", 4, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pon_strnlen(utf8_, c.s, c.n), c.expected) << c.s << " n=" << c.n;
    }
}

TEST_F(MbString, FindsCharactersByTheirFirstByte) {
    // The text is a, C3 A9, b, a at offsets 0, 1, 3 and 4, with the terminator at 5. A9 at offset
    // 2 is not the start of a character and is not found. Where char is signed, C3 arrives as a
    // negative int and has to match like 0xC3.
    struct Case {
        const char* s;
        int c;
        int first;  // offset, -1: not found
        int last;
    } const cases[] = {
        {"a\xC3\xA9"
         "ba",
         'a', 0, 4},
        {"a\xC3\xA9"
         "ba",
         'b', 3, 3},
        {"a\xC3\xA9"
         "ba",
         0xC3, 1, 1},
        {"a\xC3\xA9"
         "ba",
         0xA9, -1, -1},  // never inside a character
        {"a\xC3\xA9"
         "ba",
         static_cast<int>(static_cast<char>(0xC3)), 1, 1},
        {"a\xC3\xA9"
         "ba",
         'z', -1, -1},
        {"a\xC3\xA9"
         "ba",
         0, 5, 5},  // the terminator
        {"", 0, 0, 0},
        {"", 'a', -1, -1},
    };
    for (const auto& c : cases) {
        const char* first = pon_strchr(utf8_, c.s, c.c);
        const char* last = pon_strrchr(utf8_, c.s, c.c);
        EXPECT_EQ(first, c.first < 0 ? nullptr : c.s + c.first) << c.s << " c=" << c.c;
        EXPECT_EQ(last, c.last < 0 ? nullptr : c.s + c.last) << c.s << " c=" << c.c;
    }
}

TEST_F(MbString, SpansOfCharacterSets) {
    // Both spans are byte lengths, though characters are compared whole: two C3 A9 give 4. C3 A8
    // in the set does not stop at C3 A9, so the complement span is 3; a bytewise search would stop
    // at 1.
    struct Case {
        const char* s;
        const char* set;
        int spn;
        int cspn;
    } const cases[] = {
        {"\xC3\xA9\xC3\xA9"
         "a",
         "\xC3\xA9", 4, 0},
        {"abc\xC3\xA9", "\xC3\xA9", 0, 3},
        {"a\xC3\xA9", "\xC3\xA8", 0, 3},  // same first byte, another character
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x81", 0, 4},
        {"\xF0\x9F\x98\x80"
         "x",
         "\xF0\x9F\x98\x80", 4, 0},
        {"abc", "", 0, 3},
        {"", "abc", 0, 0},
        {"cabbage", "abc", 5, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pon_strspn(utf8_, c.s, c.set), c.spn) << c.s << " / " << c.set;
        EXPECT_EQ(pon_strcspn(utf8_, c.s, c.set), c.cspn) << c.s << " / " << c.set;
        const char* hit = pon_strpbrk(utf8_, c.s, c.set);
        // pon_strpbrk needs no column of its own: if the complement span ends before the
        // terminator, the hit is there, otherwise there is none.
        const bool found = c.s[c.cspn] != '\0';
        EXPECT_EQ(hit, found ? c.s + c.cspn : nullptr) << c.s << " / " << c.set;
    }
}

TEST_F(MbString, Tokens) {
    // Runs of delimiters count as one, and those at either end give no empty tokens. C3 A8 is not
    // cut by the delimiter C3 A9 although they share their first byte.
    struct Case {
        const char* text;
        const char* delimiters;
        std::vector<std::string> tokens;
    } const cases[] = {
        {"a,b,,c", ",", {"a", "b", "c"}},
        {",,a,,", ",", {"a"}},
        {",,,", ",", {}},
        {"", ",", {}},
        {"abc", ",", {"abc"}},
        {"a\xE2\x82\xAC"
         "b\xE2\x82\xAC\xE2\x82\xAC"
         "c",
         "\xE2\x82\xAC",
         {"a", "b", "c"}},
        {"x\xC3\xA9y z", " \xC3\xA9", {"x", "y", "z"}},
        {"\xC3\xA8\xC3\xA9\xC3\xA8", "\xC3\xA9", {"\xC3\xA8", "\xC3\xA8"}},
    };
    for (const auto& c : cases) {
        // Tokenising writes terminators into the text, so it works on a copy, and save points into
        // that copy between calls.
        std::string text = c.text;
        char* save = nullptr;
        std::vector<std::string> tokens;
        // The first call passes the text; those after it pass null and resume from save.
        for (char* t = pon_strtok(utf8_, text.data(), c.delimiters, &save); t != nullptr;
             t = pon_strtok(utf8_, nullptr, c.delimiters, &save)) {
            tokens.emplace_back(t);
        }
        EXPECT_EQ(tokens, c.tokens) << c.text;
        // Once exhausted it stays so.
        EXPECT_EQ(pon_strtok(utf8_, nullptr, c.delimiters, &save), nullptr) << c.text;
    }
    // Null text with nothing saved means that there is nothing to continue, which gives null.
    char* save = nullptr;
    EXPECT_EQ(pon_strtok(utf8_, nullptr, ",", &save), nullptr);
}

TEST_F(MbString, FindsSubstringsAtCharacterStarts) {
    // A9 followed by b occurs at offset 2 of the first text, but that is the middle of C3 A9, so
    // it does not match. In "abcabd" the attempt at 0 fails on its third byte and the search goes
    // on to 3. An empty substring matches at the start.
    struct Case {
        const char* s;
        const char* sub;
        int offset;  // -1: not found
    } const cases[] = {
        {"a\xC3\xA9"
         "b",
         "b", 3},
        {"a\xC3\xA9"
         "b",
         "\xC3\xA9", 1},
        {"a\xC3\xA9"
         "b",
         "\xA9"
         "b",
         -1},  // would start inside a character
        {"a\xC3\xA9"
         "b",
         "", 0},
        {"abcabd", "abd", 3},
        {"abc", "abcd", -1},
        {"", "", 0},
        {"", "a", -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pon_strstr(utf8_, c.s, c.sub), c.offset < 0 ? nullptr : c.s + c.offset)
            << c.s << " / " << c.sub;
    }
}

// Table handles: one built here from known data, and the generated table of
// a real code set when it is installed. The built tables hold the real code
// set's values for the characters the tests use, so the cases serve both.
using pontest::Handle;
using pontest::TableHandle;

class SingleByteTable : public TableHandle {
 protected:
    void SetUp() override {
        open("ISO885915", pontest::TableBuilder("ISO885915", PON_CS_SBCS)
                              .sbcs({{0xA4, 0x20AC}, {0xE9, 0x00E9}})
                              .bytes());
    }
};

// U+8868 is 95 5C: its trail byte is a backslash.
class DoubleByteTable : public TableHandle {
 protected:
    void SetUp() override {
        // A1 is a character by itself, while 95 and 81 each begin a pair, so the table covers both
        // lengths.
        open("CP932", pontest::TableBuilder("CP932", PON_CS_DBCS)
                          .dbcs({{0xA1, 0xFF61}}, {{{0x95, 0x5C}, 0x8868}, {{0x81, 0x40}, 0x3000}})
                          .bytes());
    }
};

// Each test of these suites runs once per value. New cases have to hold for both tables, so
// further mapped characters go into the builder data above with the real code set's values.
INSTANTIATE_TEST_SUITE_P(Tables, SingleByteTable, ::testing::Values("built", "generated"));
INSTANTIATE_TEST_SUITE_P(Tables, DoubleByteTable, ::testing::Values("built", "generated"));

TEST_P(SingleByteTable, Characters) {
    char out[4];
    EXPECT_EQ(pon_wctomb(h(), out, 0x20AC), 1);
    EXPECT_EQ(static_cast<unsigned char>(out[0]), 0xA4);
    EXPECT_EQ(pon_wctomb(h(), out, 0x0100), 1);  // no mapping
    EXPECT_EQ(out[0], '?');
    pon_wchar_t wide = 0;
    EXPECT_EQ(pon_mbtowc(h(), &wide, "\xA4", 1), 1);
    EXPECT_EQ(wide, 0x20AC);
    EXPECT_EQ(pon_mblen(h(), "\xA4\xE9", 2), 1);
    const pon_wchar_t text[] = {0x20AC, 0xE9, 'x', 0};
    // Hides the helper of the same name for the rest of this test. Three bytes leave room for the
    // terminator, which the string comparison relies on.
    char bytes[8];
    EXPECT_EQ(pon_wcstombs(h(), bytes, text, sizeof bytes), 3);
    EXPECT_STREQ(bytes, "\xA4\xE9x");
}

TEST_P(SingleByteTable, CopiesLikeStrncpy) {
    char out[8];
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(pon_strncpy(h(), out, "\xA4\xE9\xA4", 2), out);
    // The third byte is still filler: two bytes use up n, so no terminator follows.
    EXPECT_EQ(bytes(out, 3), "\xA4\xE9x");
}

TEST_P(DoubleByteTable, Characters) {
    // 5C is read as a backslash when it stands alone, but as the second half of U+8868 after 95. A
    // lead byte with n = 1 is incomplete and gives -1.
    struct Case {
        const char* s;
        std::size_t n;
        int result;
        pon_wchar_t wide;
    } const cases[] = {
        {"\x95\x5C", 2, 2, 0x8868}, {"\x81\x40", 2, 2, 0x3000},
        {"\xA1", 1, 1, 0xFF61},     {"\x95", 1, -1, 0},  // a lead byte alone
        {"\\", 1, 1, '\\'},
    };
    for (const auto& c : cases) {
        pon_wchar_t wide = 0;
        EXPECT_EQ(pon_mbtowc(h(), &wide, c.s, c.n), c.result) << c.s;
        if (c.result > 0) {
            EXPECT_EQ(wide, c.wide) << c.s;
        }
        EXPECT_EQ(pon_mblen(h(), c.s, c.n), c.result) << c.s;
    }
    char out[4];
    EXPECT_EQ(pon_wctomb(h(), out, 0x8868), 2);
    EXPECT_EQ(bytes(out, 2), "\x95\x5C");
}

TEST_P(DoubleByteTable, CopyAndLengthKeepPairs) {
    // With n = 3 the first pair fits and the second would end at byte 4, so the third byte becomes
    // the terminator. The lengths below follow the same rule: 'a' and a pair give 1 for n = 2 and
    // 3 for n = 3.
    const CopyCase cases[] = {
        {"", "\x95\x5C\x95\x5C", 3, std::string("\x95\x5C\0", 3)},
        {"", "\x95\x5C\x95\x5C", 4, "\x95\x5C\x95\x5C"},
        {"", "a\x95\x5C", 2, std::string("a\0", 2)},
        {"", "a\x95\x5C", 3, "a\x95\x5C"},
    };
    expect_copies(h(), std::begin(cases), std::end(cases), false);
    EXPECT_EQ(pon_strnlen(h(), "a\x95\x5C", 2), 1);
    EXPECT_EQ(pon_strnlen(h(), "a\x95\x5C", 3), 3);
}

TEST_P(DoubleByteTable, TrailByteIsNoCharacter) {
    // The bytes are 95 5C 61 5C 62, so the only backslash that is a character stands at offset 3.
    // The literal is split because the hex escape would otherwise take in the following 'a' as
    // another digit.
    const char s[] =
        "\x95\x5C"
        "a\\b";
    EXPECT_EQ(pon_strchr(h(), s, '\\'), s + 3);
    EXPECT_EQ(pon_strrchr(h(), s, '\\'), s + 3);
    EXPECT_EQ(pon_strchr(h(), "\x95\x5C", '\\'), nullptr);
    EXPECT_EQ(pon_strcspn(h(), s, "\\"), 3);
    EXPECT_EQ(pon_strpbrk(h(), s, "\\"), s + 3);
    EXPECT_EQ(pon_strstr(h(), s, "\\"), s + 3);
    // The bytes 5C 61 do occur at offset 1, but there they begin inside the pair.
    EXPECT_EQ(pon_strstr(h(), s, "\\a"), nullptr);

    // In bytes: 95 5C, a backslash, x, two backslashes, 95 5C. A bytewise search would cut both
    // pairs after 95.
    std::string text = "\x95\x5C\\x\\\\\x95\x5C";
    char* save = nullptr;
    std::vector<std::string> tokens;
    for (char* t = pon_strtok(h(), text.data(), "\\", &save); t != nullptr;
         t = pon_strtok(h(), nullptr, "\\", &save)) {
        tokens.emplace_back(t);
    }
    EXPECT_EQ(tokens, (std::vector<std::string>{"\x95\x5C", "x", "\x95\x5C"}));
}

TEST(MultiByteTable, SequencesOfThreeBytes) {
    // Declared before the handle, so it is destroyed after it, and the table's directory outlives
    // its user.
    pontest::TempDir dir;
    const Handle mb(
        pon_cs_new(dir.write("MB", pontest::TableBuilder("MB", PON_CS_MBCS)
                                       .mbcs({{0xA1, 2}, {0x8F, 3}},
                                             {{{0xA1, 0xB1}, 0x3042}, {{0x8F, 0xA2, 0xB7}, 0x02DC}})
                                       .bytes())
                       .c_str()));
    ASSERT_NE(mb, nullptr);
    pon_wchar_t wide = 0;
    EXPECT_EQ(pon_mbtowc(mb.get(), &wide, "\x8F\xA2\xB7", 3), 3);
    EXPECT_EQ(wide, 0x02DC);
    EXPECT_EQ(pon_mblen(mb.get(), "\x8F\xA2", 2), -1);
    EXPECT_EQ(pon_mblen(mb.get(), "\xA1\xB1", 2), 2);
    char out[4];
    EXPECT_EQ(pon_wctomb(mb.get(), out, 0x02DC), 3);
    EXPECT_EQ(bytes(out, 3), "\x8F\xA2\xB7");
    // The character after 'a' would end at byte 4, beyond n = 3, so only 'a' counts.
    EXPECT_EQ(pon_strnlen(mb.get(), "a\x8F\xA2\xB7", 3), 1);
    char copy[8];
    // Two bytes fit, and the next three would reach 5. The terminator written after them is what
    // lets the unfilled buffer be compared as a string.
    pon_strncpy(mb.get(), copy, "\xA1\xB1\x8F\xA2\xB7", 4);
    EXPECT_STREQ(copy, "\xA1\xB1");
    // Characters are counted, not bytes: six bytes hold one of two, one of three and one of a
    // single byte.
    EXPECT_EQ(pon_mbstowcs(mb.get(), nullptr, "\xA1\xB1\x8F\xA2\xB7z", 0), 3);
}

}  // namespace
