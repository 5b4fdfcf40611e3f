// Tests of the growable text buffer: growth, appends, insertion, hand-over
// and code-set changes.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "lumlog/cx_stringbuff.h"
#include "lumlog/zel.h"
#include "pon/handle.h"

namespace {

// Owns a buffer for one test.
struct Buff {
    // Value-initialised, so a test starts with null data and zero length and capacity; the first
    // append makes the block.
    CxStringBuff b{};
    Buff() = default;
    // A copy would hold the same data pointer, and both destructors would then discard one block.
    Buff(const Buff&) = delete;
    Buff& operator=(const Buff&) = delete;
    // Runs also when an ASSERT leaves the test early. A test may have discarded or taken the text
    // already, since discarding an emptied buffer does nothing and returns null.
    ~Buff() { CxStringBuffDiscard(&b); }
    std::string text() const { return b.data == nullptr ? "" : std::string(b.data, b.length); }
};

// Room is needed for length + n + 1 bytes, the last one for the terminator. A block that just fits
// is kept: 1023 single characters end at 1022 + 1 + 1 = 1024 and stay in 1024. Once a block must
// grow, doubling goes on until the capacity exceeds the need, so one text of 2047 bytes needs 2048
// and gets 4096.
TEST(CxStringBuff, GrowthByDoubling) {
    struct Case {
        int bytes;  // appended to a fresh buffer one text at a time
        int chunk;
        int capacity;
    };
    const Case cases[] = {
        {1, 1, 1024},       {1023, 1, 1024},    {1024, 1, 2048},
        {3000, 3000, 4096}, {2047, 2047, 4096},  // doubling stops only above length + n + 1
        {2048, 2048, 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bytes) + " in chunks of " + std::to_string(c.chunk));
        Buff buff;
        const std::string chunk(static_cast<std::size_t>(c.chunk), 'x');
        // Whole chunks are appended, so bytes must be a multiple of chunk or the length check
        // below fails.
        for (int done = 0; done < c.bytes; done += c.chunk) {
            ASSERT_EQ(CxStringBuffAppendStr(&buff.b, chunk.c_str()), 1);
        }
        EXPECT_EQ(buff.b.length, c.bytes);
        EXPECT_EQ(buff.b.capacity, c.capacity);
        EXPECT_EQ(buff.b.data[buff.b.length], '\0');
    }
}

TEST(CxStringBuff, AppendsOfEachKind) {
    Buff buff;
    EXPECT_EQ(CxStringBuffAppendChar(&buff.b, 0x100 | 'x'), 1);  // the low 8 bits
    EXPECT_EQ(buff.b.capacity, 1024);
    EXPECT_EQ(buff.text(), "x");
    EXPECT_EQ(CxStringBuffAppendStrN(&buff.b, "abcdef", 3), 1);
    EXPECT_EQ(CxStringBuffAppendStrN(&buff.b, "gh", 10), 1);  // stops at the NUL
    // A negative count means the whole text up to its NUL.
    EXPECT_EQ(CxStringBuffAppendStrN(&buff.b, "ij", -1), 1);
    EXPECT_EQ(buff.text(), "xabcghij");
    // A null text or a null buffer is refused with 0, and what the buffer already holds stays as
    // it was.
    EXPECT_EQ(CxStringBuffAppendStr(&buff.b, nullptr), 0);
    EXPECT_EQ(CxStringBuffAppendStrN(&buff.b, nullptr, 2), 0);
    EXPECT_EQ(CxStringBuffAppendStr(nullptr, "x"), 0);
    EXPECT_EQ(buff.text(), "xabcghij");
}

TEST(CxStringBuff, DecimalIntegersAtTheirLimits) {
    struct Case {
        std::string expected;
        // Lambdas without captures convert to this plain pointer, which lets one table cover
        // appenders with different argument types.
        int (*append)(CxStringBuff*);
    };
    // The most negative values have no positive counterpart in their own type, so an appender that
    // simply negates them would overflow. Zero must still give one digit. In EBCDIC the minus sign
    // is 0x60 and the digits start at 0xF0, so -12 becomes 60 F1 F2.
    const Case cases[] = {
        {"0", [](CxStringBuff* b) { return CxStringBuffAppendInt32(b, 0); }},
        {"-2147483648", [](CxStringBuff* b) { return CxStringBuffAppendInt32(b, INT32_MIN); }},
        {"2147483647", [](CxStringBuff* b) { return CxStringBuffAppendInt32(b, INT32_MAX); }},
        {"-9223372036854775808",
         [](CxStringBuff* b) { return CxStringBuffAppendInt64(b, INT64_MIN); }},
        {"18446744073709551615",
         [](CxStringBuff* b) { return CxStringBuffAppendUInt64(b, UINT64_MAX); }},
        {"\x60\xF1\xF2", [](CxStringBuff* b) { return CxStringBuffAppendEBCDICInt64(b, -12); }},
        {"\xF0", [](CxStringBuff* b) { return CxStringBuffAppendEBCDICInt64(b, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        Buff buff;
        EXPECT_EQ(c.append(&buff.b), 1);
        EXPECT_EQ(buff.text(), c.expected);
    }
}

TEST(CxStringBuff, Utf8OfEveryLength) {
    struct Case {
        std::int32_t codePoint;
        std::vector<unsigned char> bytes;
    };
    // The rows sit at the edges where the byte count changes. 0x7FF is the last two-byte value:
    // its upper five bits give 0xC0 | 0x1F = 0xDF, its lower six 0x80 | 0x3F = 0xBF. Values above
    // 0x10FFFF go on into five- and six-byte forms, up to 31 bits.
    const Case cases[] = {
        {0x41, {0x41}},
        {0x7FF, {0xDF, 0xBF}},
        {0x800, {0xE0, 0xA0, 0x80}},
        {0xD800, {0xED, 0xA0, 0x80}},  // surrogates encode like any other
        {0x10FFFF, {0xF4, 0x8F, 0xBF, 0xBF}},
        {0x200000, {0xF8, 0x88, 0x80, 0x80, 0x80}},
        {0x7FFFFFFF, {0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codePoint);
        Buff buff;
        ASSERT_EQ(CxStringBuffAppendUTF32Char(&buff.b, c.codePoint), 1);
        EXPECT_EQ(buff.text(), std::string(c.bytes.begin(), c.bytes.end()));
    }
    Buff buff;
    // Negative code points have no encoding and are refused.
    EXPECT_EQ(CxStringBuffAppendUTF32Char(&buff.b, -1), 0);
    EXPECT_EQ(CxStringBuffAppendUCS2Char(&buff.b, 0x20AC), 1);
    EXPECT_EQ(buff.text(), "\xE2\x82\xAC");
}

TEST(CxStringBuff, InsertTakeRestartDiscardPack) {
    Buff buff;
    ASSERT_EQ(CxStringBuffAppendStr(&buff.b, "xyz"), 1);
    // The position is a byte offset from 0, and the new text goes in front of the byte there: "ab"
    // at 1 splits "xyz" into x and yz.
    EXPECT_EQ(CxStringBuffInsertStr(&buff.b, "ab", 1), 1);
    EXPECT_EQ(buff.text(), "xabyz");
    // A position equal to the length is still valid and appends.
    EXPECT_EQ(CxStringBuffInsertStr(&buff.b, "!", 5), 1);
    EXPECT_EQ(CxStringBuffInsertStr(&buff.b, "<", 0), 1);
    EXPECT_EQ(buff.text(), "<xabyz!");
    // The text is now 7 bytes long, so 8 lies past its end; like a negative position it is refused
    // and changes nothing.
    EXPECT_EQ(CxStringBuffInsertStr(&buff.b, "ab", 8), 0);
    EXPECT_EQ(CxStringBuffInsertStr(&buff.b, "ab", -1), 0);
    EXPECT_EQ(buff.text(), "<xabyz!");

    // Peek returns the buffer's own memory, while the copy is a separate block that the caller
    // must free.
    char* peek = CxStringBuffPeekStr(&buff.b);
    char* copy = CxStringBuffCopyStr(&buff.b);
    EXPECT_NE(copy, peek);
    EXPECT_STREQ(copy, "<xabyz!");
    ZelMemoryFree(copy);

    // Taking hands over the block itself, not a copy, which is why the pointer equals peek. The
    // caller now frees it, and the buffer is back in its initial state.
    char* taken = CxStringBuffTakeStr(&buff.b);
    EXPECT_EQ(taken, peek);
    EXPECT_STREQ(taken, "<xabyz!");
    ZelMemoryFree(taken);
    EXPECT_EQ(buff.b.length, 0);
    EXPECT_EQ(buff.b.capacity, 0);
    EXPECT_EQ(buff.b.data, nullptr);
    EXPECT_EQ(CxStringBuffTakeStr(&buff.b), nullptr);

    ASSERT_EQ(CxStringBuffAppendStr(&buff.b, "again"), 1);
    EXPECT_EQ(buff.b.capacity, 1024);
    char* kept = buff.b.data;
    // Restart empties the text but keeps the block, so the old pointer stays valid and now reads
    // as an empty string.
    EXPECT_EQ(CxStringBuffRestart(&buff.b), kept);
    EXPECT_EQ(buff.b.length, 0);
    EXPECT_STREQ(kept, "");

    ASSERT_EQ(CxStringBuffAppendStr(&buff.b, "four"), 1);
    // Packing cuts the block to the length plus the terminator: 4 + 1 = 5 for "four".
    EXPECT_EQ(CxStringBuffPack(&buff.b), 1);
    EXPECT_EQ(buff.b.capacity, 5);
    EXPECT_EQ(buff.text(), "four");
    EXPECT_EQ(CxStringBuffPack(&buff.b), 0);  // already exact
    // The packed block has no spare byte, so this append has to grow it again.
    EXPECT_EQ(CxStringBuffAppendChar(&buff.b, '!'), 1);
    EXPECT_EQ(buff.text(), "four!");

    // The result tells whether there was anything to release: the buffer itself the first time,
    // null the second.
    EXPECT_EQ(CxStringBuffDiscard(&buff.b), &buff.b);
    EXPECT_EQ(CxStringBuffDiscard(&buff.b), nullptr);
    EXPECT_EQ(CxStringBuffPack(&buff.b), 1);  // an empty buffer is discarded
}

// UCS-2 text from a UTF-16 literal.
std::vector<pon_wchar_t> wide(std::u16string_view text) {
    std::vector<pon_wchar_t> out(text.begin(), text.end());
    // The append takes no count of input units, so the text must end in a zero.
    out.push_back(0);
    return out;
}

TEST(CxStringBuff, WideTextStopsBeforeTheByteLimit) {
    pon_cs_t utf8 = pon_cs_new("UTF8");
    ASSERT_NE(utf8, nullptr);
    struct Case {
        std::u16string text;
        int maxBytes;
        std::string expected;
    };
    // The limit counts output bytes, and a character is written whole or not at all. Each letter
    // here takes two bytes: a limit of 3 leaves room for one, 4 for exactly two, and -1 sets no
    // limit.
    const Case cases[] = {
        {u"\u00e9\u00e8\u00ea", 3, "\xC3\xA9"},
        {u"\u00e9\u00e8\u00ea", 4, "\xC3\xA9\xC3\xA8"},
        {u"\u00e9\u00e8\u00ea", -1, "\xC3\xA9\xC3\xA8\xC3\xAA"},
        {u"ab", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maxBytes);
        Buff buff;
        EXPECT_EQ(CxStringBuffAppendWStrN(&buff.b, utf8, wide(c.text).data(), c.maxBytes), 1);
        EXPECT_EQ(buff.text(), c.expected);
    }
    Buff buff;
    EXPECT_EQ(CxStringBuffAppendWStrN(&buff.b, utf8, nullptr, -1), 0);
    pon_cs_free(utf8);
}

TEST(CxStringBuff, WideTextIntoASingleByteCodeSet) {
    pon_cs_t latin9 = pon_cs_new("ISO885915");
    ASSERT_NE(latin9, nullptr) << "code-set table ISO885915 not built";
    Buff buff;
    // Bytes are counted in the target code set, where the euro sign is the single byte 0xA4. The
    // limit of 2 therefore takes "a" and the euro and leaves out "b".
    EXPECT_EQ(CxStringBuffAppendWStrN(&buff.b, latin9, wide(u"a\u20acb").data(), 2), 1);
    EXPECT_EQ(buff.text(), "a\xA4");
    EXPECT_EQ(CxStringBuffAppendWStrN(&buff.b, latin9, wide(u"\u00e9").data(), -1), 1);
    EXPECT_EQ(buff.text(), "a\xA4\xE9");
    pon_cs_free(latin9);
}

TEST(CxStringBuff, CodeSetChangesRoundTrip) {
    pon_cs_t latin9 = pon_cs_new("ISO885915");
    ASSERT_NE(latin9, nullptr) << "code-set table ISO885915 not built";
    struct Case {
        std::string utf8;
        std::string latin9;
    };
    // Each round adds five bytes of UTF-8 and two of the code set, so the long pair ends at 7500
    // and 3000 bytes.
    std::string longUtf8;
    std::string longLatin9;
    for (int i = 0; i < 1500; ++i) {  // 3000 bytes of UTF-8: beyond the first capacity
        longUtf8 += "\xE2\x82\xAC\xC3\xA9";
        longLatin9 += "\xA4\xE9";
    }
    const Case cases[] = {
        {"plain", "plain"},
        {"\xE2\x82\xAC 5", "\xA4 5"},
        {"", ""},
        {longUtf8, longLatin9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.latin9.size());
        Buff buff;
        ASSERT_EQ(CxStringBuffAppendStrN(&buff.b, c.utf8.c_str(), static_cast<int>(c.utf8.size())),
                  1);
        ASSERT_EQ(CxStringBuffChangeFromUTF8(latin9, &buff.b), 1);
        EXPECT_EQ(buff.text(), c.latin9);
        // For the empty text this reads data[0], so the change must leave a terminated block even
        // when there is nothing to convert.
        EXPECT_EQ(buff.b.data[buff.b.length], '\0');
        // On the way back the text gets longer, from 3000 to 7500 bytes in the long case, so the
        // buffer must make room for more than it holds.
        ASSERT_EQ(CxStringBuffChangeToUTF8(latin9, &buff.b), 1);
        EXPECT_EQ(buff.text(), c.utf8);
    }
    EXPECT_EQ(CxStringBuffChangeToUTF8(latin9, nullptr), 0);
    pon_cs_free(latin9);
}

}  // namespace
