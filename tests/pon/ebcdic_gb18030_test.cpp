// EBCDIC and GB18030 conversions on known data: the built-in invariant
// characters, shift states across restartable calls, malformed input, and
// damaged GB18030 sections. Each fixture runs over the generated table of a
// real code set and over a small table built here with the same values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "pon/pon.h"
#include "table_builder.h"

namespace {

using pontest::Handle;
using pontest::TableBuilder;
using pontest::TableHandle;
using pontest::TempDir;

std::string bytes_of(std::initializer_list<unsigned> values) {
    std::string s;
    for (unsigned v : values) s += static_cast<char>(v);
    return s;
}

std::u16string to_ucs2(pon_cs_t h, const std::string& in) {
    pon_wchar_t out[256];
    const int n = pon_to_ucs2(h, in.data(), static_cast<int>(in.size()), out, 256);
    return std::u16string(reinterpret_cast<const char16_t*>(out), static_cast<std::size_t>(n));
}
std::string from_ucs2(pon_cs_t h, const std::u16string& in, int length = -2) {
    char out[256];
    const int n = pon_from_ucs2(h, reinterpret_cast<const pon_wchar_t*>(in.data()),
                                length == -2 ? static_cast<int>(in.size()) : length, out, 256);
    return std::string(out, static_cast<std::size_t>(n));
}

// Code page 037 with 0xC1 claimed for 'B': the built-in tables beat the file
// for the invariant characters.
std::vector<std::uint8_t> ebcdic_sbcs_table() {
    return TableBuilder("CP037", PON_CS_EBCDIC_SBCS)
        .sbcs({{0xC1, 0x0042}, {0x4A, 0x00A2}, {0x9F, 0x00A4}, {0x15, 0x0085}})
        .bytes();
}

// The pairs of code page 939 for U+4E00, U+3000 and fullwidth a, A, b, B,
// and two single bytes.
std::vector<std::uint8_t> ebcdic_dbcs_table() {
    return TableBuilder("CP939", PON_CS_EBCDIC_DBCS)
        .dbcs({{0xB1, 0x00A3}, {0x4A, 0x00A2}}, {{{0x45, 0x41}, 0x4E00},
                                                 {{0x40, 0x40}, 0x3000},
                                                 {{0x42, 0x81}, 0xFF41},
                                                 {{0x42, 0xC1}, 0xFF21},
                                                 {{0x42, 0x82}, 0xFF42},
                                                 {{0x42, 0xC2}, 0xFF22}})
        .bytes();
}

using GbRange = TableBuilder::GbRange;

// The GB18030 mapping of a few characters: ASCII, U+0080-U+00A3 in the
// four-byte form, U+00A4 as A1 E8, U+4E02/U+4E04/U+4E05 as 81 40/41/42, and
// U+FFFF at the end of the BMP.
std::vector<std::uint8_t> gb18030_table(std::vector<GbRange> extraDecode = {}) {
    std::vector<GbRange> decode = {
        {1, 1, 1, 0}, {2, 3, 1, 1}, {6281, 6281, 2, 0x00A4}, {24067, 24067 + 0x23, 2, 0x0080}};
    decode.insert(decode.end(), extraDecode.begin(), extraDecode.end());
    std::stable_sort(decode.begin(), decode.end(),
                     [](const GbRange& a, const GbRange& b) { return a.first < b.first; });
    decode.push_back({0xFFFF, 0xFFFF, 0, 0});
    return TableBuilder("GB18030", PON_CS_GB18030)
        .gb18030({{0, 0x7F, 0, 0},
                  {0x80, 0xA3, 2, 24067},
                  {0xA4, 0xA4, 1, 0},
                  {0x4E02, 0x4E02, 1, 1},
                  {0x4E04, 0x4E05, 1, 2},
                  {0xFFFF, 0xFFFF, 2, 63486}},
                 {6281, 1, 2, 3}, decode, {0x4E02, 0x4E04, 0x4E05})
        .bytes();
}

class EbcdicSbcs : public TableHandle {
 protected:
    void SetUp() override { open("CP037", ebcdic_sbcs_table()); }
};
class EbcdicDbcs : public TableHandle {
 protected:
    void SetUp() override { open("CP939", ebcdic_dbcs_table()); }
};
class Gb18030 : public TableHandle {
 protected:
    void SetUp() override { open("GB18030", gb18030_table()); }
};

TEST_P(EbcdicSbcs, InvariantCharactersComeFromTheLibrary) {
    EXPECT_EQ(to_ucs2(h(), "\xC1\x15\x25\x4A\x9F"), u"A\n\n\u00A2\u00A4");
    EXPECT_EQ(from_ucs2(h(), u"A\n\u00A2\u00A4\u0085"), "\xC1\x15\x4A\x9F\x15");
    EXPECT_EQ(h()->substitutions, 0);
    // Unmappable: the EBCDIC question mark, counted; reading back gives '?'.
    EXPECT_EQ(from_ucs2(h(), u"\u4E00"), "\x6F");
    EXPECT_EQ(h()->substitutions, 1);
    char out[8];
    EXPECT_EQ(pon_from_utf8(h(),
                            "\xF0\x9F\x98\x80"
                            "\xFF",
                            5, out, 8),
              2);  // beyond the BMP, invalid
    EXPECT_EQ(std::string(out, 2), "\x6F\x6F");
    EXPECT_EQ(to_ucs2(h(), "\x6F"), u"?");
}

TEST_P(EbcdicDbcs, ShiftStatesAsSpecified) {
    struct Case {
        const char* what;
        std::u16string text;
        int length;  // -2: the text's own, -1: terminated
        std::string bytes;
    };
    const Case writing[] = {
        {"single, double, single", u"A\u4E00B", -2, "\xC1\x0E\x45\x41\x0F\xC2"},
        {"a double-byte stretch of two", u"\u4E00\u3000", -2, "\x0E\x45\x41\x40\x40\x0F"},
        {"terminated: closed before the zero byte", u"\u4E00", -1,
         bytes_of({0x0E, 0x45, 0x41, 0x0F, 0})},
        {"U+000E after a double-byte character", u"\u4E00\u000E\u3000", -2,
         "\x0E\x45\x41\x0F\x0E\x40\x40\x0F"},
        {"unmappable in double-byte mode: single-byte 0x6F", u"\u4E00\u0E01", -2,
         "\x0E\x45\x41\x0F\x6F"},
        {"line feed", u"\n", -2, "\x15"},
    };
    for (const Case& c : writing) EXPECT_EQ(from_ucs2(h(), c.text, c.length), c.bytes) << c.what;

    const std::pair<std::string, std::u16string> reading[] = {
        {"\x0E\x45\x41\x0F\xC1", u"\u4E00A"},
        {"\x0E\x45\x41\x40\x40\x0F\x0F", u"\u4E00\u3000\u000F"},  // 0x0F in single-byte mode
        {"\x0E\x15\x0E\x25\xFF\x0F", u"\n\u000E\n\u009F"},  // single bytes in double-byte mode
        {"\xB1\x4A\x41", u"\u00A3\u00A2?"},
    };
    for (const auto& [in, want] : reading) EXPECT_EQ(to_ucs2(h(), in), want);

    // A shift-out alone at the end is consumed and leaves the state set.
    const char text[] = "\x0E";
    const char* in = text;
    std::size_t left = 1;
    pon_wchar_t out[4];
    pon_wchar_t* o = out;
    std::size_t room = 4;
    h()->in_shift = 0;
    EXPECT_EQ(pon_to_ucs2_r(h(), &in, &left, &o, &room), PON_CONV_DONE);
    EXPECT_EQ(left, 0u);
    EXPECT_EQ(room, 4u);
    EXPECT_EQ(h()->in_shift, 1);
}

// Room for two bytes in single-byte mode: a double-byte character needs
// three and is not started; the reset needs one for its shift-in.
TEST_P(EbcdicDbcs, CharactersThatDoNotFitAreNotStarted) {
    const std::u16string text = u"\u4E00";
    const pon_wchar_t* in = reinterpret_cast<const pon_wchar_t*>(text.data());
    std::size_t left = 1;
    char out[8];
    char* o = out;
    std::size_t room = 2;
    h()->out_shift = 0;
    EXPECT_EQ(pon_from_ucs2_r(h(), &in, &left, &o, &room), PON_CONV_OUTPUT_FULL);
    EXPECT_EQ(o, out);
    EXPECT_EQ(left, 1u);
    room = 3;
    EXPECT_EQ(pon_from_ucs2_r(h(), &in, &left, &o, &room), PON_CONV_DONE);
    EXPECT_EQ(h()->out_shift, 1);
    const pon_wchar_t* reset = nullptr;
    room = 0;
    EXPECT_EQ(pon_from_ucs2_r(h(), &reset, &left, &o, &room), PON_CONV_OUTPUT_FULL);
    EXPECT_EQ(h()->out_shift, 1);
    room = 1;
    EXPECT_EQ(pon_from_ucs2_r(h(), &reset, &left, &o, &room), PON_CONV_DONE);
    EXPECT_EQ(std::string(out, static_cast<std::size_t>(o - out)), "\x0E\x45\x41\x0F");
    EXPECT_EQ(h()->out_shift, 0);
}

// The shift state carries across calls: a text converted in two parts, split
// at any byte (or unit), or with any output room, gives what one call gives.
TEST_P(EbcdicDbcs, ShiftStatesCarryAcrossRestartableCalls) {
    const std::string text =
        "\xC1\x0E\x45\x41\x40\x40\x0F\xC2\x0E\x0F\x0E\x45";  // ends inside a pair
    const std::u16string wide = u"A\u4E00\u3000B\u000EC\u4E00";
    h()->in_shift = 0;
    const std::u16string whole = to_ucs2(h(), text);
    const std::string wholeOut = from_ucs2(h(), wide);
    EXPECT_EQ(whole, u"A\u4E00\u3000B");
    EXPECT_EQ(wholeOut, "\xC1\x0E\x45\x41\x40\x40\x0F\xC2\x0E\x0F\xC3\x0E\x45\x41\x0F");

    for (std::size_t split = 0; split <= text.size(); ++split) {
        h()->in_shift = 0;
        pon_wchar_t out[32];
        pon_wchar_t* o = out;
        std::size_t room = 32;
        const char* in = text.data();
        std::size_t left = split;
        const int first = pon_to_ucs2_r(h(), &in, &left, &o, &room);
        EXPECT_TRUE(first == PON_CONV_DONE || first == PON_CONV_INCOMPLETE) << split;
        left = static_cast<std::size_t>(text.data() + text.size() - in);
        EXPECT_EQ(pon_to_ucs2_r(h(), &in, &left, &o, &room), PON_CONV_INCOMPLETE) << split;
        EXPECT_EQ(left, 1u);
        EXPECT_EQ(
            std::u16string(reinterpret_cast<char16_t*>(out), static_cast<std::size_t>(o - out)),
            whole)
            << "split at byte " << split;
    }
    for (std::size_t chunk = 1; chunk <= 3; ++chunk) {
        h()->in_shift = 0;
        std::u16string got;
        const char* in = text.data();
        std::size_t left = text.size();
        int r = PON_CONV_OUTPUT_FULL;
        for (int guard = 0; guard < 64 && r == PON_CONV_OUTPUT_FULL; ++guard) {
            pon_wchar_t out[4];
            pon_wchar_t* o = out;
            std::size_t room = chunk;
            r = pon_to_ucs2_r(h(), &in, &left, &o, &room);
            got.append(reinterpret_cast<char16_t*>(out), static_cast<std::size_t>(o - out));
        }
        EXPECT_EQ(r, PON_CONV_INCOMPLETE);
        EXPECT_EQ(got, whole) << "room " << chunk;
    }

    auto finish = [&](const pon_wchar_t*& in, std::size_t& left, char*& o, std::size_t& room) {
        left = static_cast<std::size_t>(reinterpret_cast<const pon_wchar_t*>(wide.data()) +
                                        wide.size() - in);
        EXPECT_EQ(pon_from_ucs2_r(h(), &in, &left, &o, &room), PON_CONV_DONE);
        const pon_wchar_t* reset = nullptr;
        EXPECT_EQ(pon_from_ucs2_r(h(), &reset, &left, &o, &room), PON_CONV_DONE);
    };
    for (std::size_t split = 0; split <= wide.size(); ++split) {
        h()->out_shift = 0;
        char out[64];
        char* o = out;
        std::size_t room = sizeof out;
        const auto* in = reinterpret_cast<const pon_wchar_t*>(wide.data());
        std::size_t left = split;
        EXPECT_EQ(pon_from_ucs2_r(h(), &in, &left, &o, &room), PON_CONV_DONE);
        finish(in, left, o, room);
        EXPECT_EQ(std::string(out, static_cast<std::size_t>(o - out)), wholeOut)
            << "split at unit " << split;
    }
    for (std::size_t chunk = 3; chunk <= 5; ++chunk) {  // room for the longest character
        h()->out_shift = 0;
        std::string got;
        const auto* in = reinterpret_cast<const pon_wchar_t*>(wide.data());
        std::size_t left = wide.size();
        int r = PON_CONV_OUTPUT_FULL;
        for (int guard = 0; guard < 64 && r == PON_CONV_OUTPUT_FULL; ++guard) {
            char out[8];
            char* o = out;
            std::size_t room = chunk;
            r = pon_from_ucs2_r(h(), &in, &left, &o, &room);
            got.append(out, static_cast<std::size_t>(o - out));
        }
        EXPECT_EQ(r, PON_CONV_DONE);
        char close[1];
        char* o = close;
        std::size_t room = 1;
        const pon_wchar_t* reset = nullptr;
        EXPECT_EQ(pon_from_ucs2_r(h(), &reset, &left, &o, &room), PON_CONV_DONE);
        got.append(close, static_cast<std::size_t>(o - close));
        EXPECT_EQ(got, wholeOut) << "room " << chunk;
    }
}

// A wide character printed with %C is a closed stretch: the format's text
// after it reads in single-byte mode.
TEST_P(EbcdicDbcs, PrintedWideCharactersCloseTheirStretch) {
    char out[64];
    const int n = pon_sprintf(h(), nullptr, out, "%C%C-%C%5C|", 0x4E00, 0x3000, 'A', 0xFF41);
    EXPECT_EQ(std::string(out, static_cast<std::size_t>(n)),
              "\x0E\x45\x41\x0F\x0E\x40\x40\x0F-\xC1 \x0E\x42\x81\x0F|");
    EXPECT_EQ(h()->out_shift, 0);
    // Wide strings are closed as well.
    const pon_wchar_t wide[] = {0x4E00, 0x3000, 0};
    EXPECT_EQ(pon_sprintf(h(), nullptr, out, "%S%C", wide, 'B'), 7);
    EXPECT_EQ(std::string(out, 7), "\x0E\x45\x41\x40\x40\x0F\xC2");
}

// Each string of a comparison keeps its own shift state, and case mapping
// writes a character back from the state it was read in.
TEST_P(EbcdicDbcs, CaseOverShiftedText) {
    struct Case {
        const char* what;
        const char* a;
        const char* b;
        int sign;
    };
    const Case cases[] = {
        {"both in double-byte mode", "\x0E\x42\x81\x42\x82\x0F\xC1", "\x0E\x42\xC1\x42\xC2\x0F\x81",
         0},
        {"stretches split differently", "\x0E\x42\x81\x0F\x0E\x42\x82\x0F",
         "\x0E\x42\xC1\x42\xC2\x0F", 0},
        {"single before double", "\xC1\x0E\x42\x81\x0F", "\x81\x0E\x42\xC1\x0F", 0},
        {"different letters", "\x0E\x42\x81\x0F", "\x0E\x42\x82\x0F", -1},
        {"double against single", "\x0E\x42\x81\x0F", "\x81", 1},
    };
    for (const Case& c : cases) {
        const int r = pon_stricmp(h(), nullptr, c.a, c.b);
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.what;
        EXPECT_EQ(pon_stricmp(h(), nullptr, c.b, c.a) == 0, c.sign == 0) << c.what << " reversed";
    }
    EXPECT_EQ(pon_strnicmp(h(), nullptr, "\x0E\x42\x81\x42\x82", "\x0E\x42\xC1\x42\xC3", 3), 0);
    EXPECT_NE(pon_strnicmp(h(), nullptr, "\x0E\x42\x81\x42\x82", "\x0E\x42\xC1\x42\xC3", 5), 0);

    char text[] = "\x0E\x45\x41\x42\x81\x0F\x81";
    pon_strupper(h(), nullptr, text);
    EXPECT_EQ(std::string(text), "\x0E\x45\x41\x42\xC1\x0F\xC1");
    pon_strlower(h(), nullptr, text);
    EXPECT_EQ(std::string(text), "\x0E\x45\x41\x42\x81\x0F\x81");
}

TEST_P(Gb18030, SequencesAsSpecified) {
    EXPECT_EQ(to_ucs2(h(), "\x81\x30\x81\x30"), u"\u0080");  // index 24067, through the ranges
    EXPECT_EQ(to_ucs2(h(), "\x90\x30\x81\x30"), u"\U00010000");
    EXPECT_EQ(to_ucs2(h(), "\xA1\xE8\x81\x41\x81\x42z"), u"\u00A4\u4E04\u4E05z");
    EXPECT_EQ(from_ucs2(h(), u"\u00A4\u0080\u4E02\U0010FFFF\uFFFF"),
              "\xA1\xE8\x81\x30\x81\x30\x81\x40\xE3\x32\x9A\x35\x84\x31\xA4\x39");
    char out[16];
    EXPECT_EQ(pon_from_utf8(h(), "\xF4\x8F\xBF\xBF", 4, out, 16), 4);
    EXPECT_EQ(std::string(out, 4), "\xE3\x32\x9A\x35");
    h()->substitutions = 0;
    EXPECT_EQ(to_ucs2(h(), "\x80"), u"?");
    EXPECT_EQ(h()->substitutions, 1);
    // A surrogate pair is one character; unpaired ones are replaced.
    EXPECT_EQ(from_ucs2(h(), u"\U00010000"), "\x90\x30\x81\x30");
    const char16_t lone[] = {0xDC00, u'a', 0xD800, u'b'};
    EXPECT_EQ(from_ucs2(h(), std::u16string(lone, 4)), "?a?b");
}

// A later range that matches wins when decoding; a kind that gives nothing
// leaves what an earlier one gave.
TEST(Gb18030Ranges, LastMatchWinsWhenDecoding) {
    TempDir dir;
    Handle h(pon_cs_new(
        dir.write("G", gb18030_table({{6281, 6282, 2, 0x2000}, {6282, 6282, 3, 0x3000}})).c_str()));
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(to_ucs2(h.get(), "\xA1\xE8\xA1\xE9"), u"\u2000\u2001");
}

// Malformed input: one substitution for what cannot be read, and the bytes
// that could start something else are read again.
TEST(MalformedInput, EbcdicDoubleByteAndGb18030) {
    TempDir dir;
    Handle dbcs(pon_cs_new(dir.write("D", ebcdic_dbcs_table()).c_str()));
    Handle gb(pon_cs_new(dir.write("G", gb18030_table()).c_str()));
    ASSERT_NE(dbcs, nullptr);
    ASSERT_NE(gb, nullptr);
    struct Case {
        const char* why;
        pon_cs_t h;
        std::string in;
        std::u16string out;
        int substitutions;
        int result;        // of the restartable conversion
        std::size_t left;  // bytes left by it
    };
    const Case cases[] = {
        {"shift-in after a lead is not its trail", dbcs.get(), "\x0E\x45\x0F\xC1", u"?A", 1, 0, 0},
        {"zero byte after a lead", dbcs.get(), bytes_of({0x0E, 0x45, 0x00, 0x0F, 0xC1}),
         std::u16string(u"?\0A", 3), 1, 0, 0},
        {"0xFF after a lead", dbcs.get(), "\x0E\x45\xFF\x0F", u"?\u009F", 1, 0, 0},
        {"an unmapped pair is one substitution", dbcs.get(), "\x0E\x45\x40\x0F", u"?", 1, 0, 0},
        {"lead at the end", dbcs.get(), "\x0E\x45", u"", 0, 2, 1},
        {"two-byte: second byte below 0x40", gb.get(), "\x82\x20", u"? ", 1, 0, 0},
        {"two-byte: second byte 0xFF", gb.get(), "\x81\xFF", u"??", 2, 0, 0},
        {"two-byte: zero second byte", gb.get(), bytes_of({0x81, 0x00, 0x41}),
         std::u16string(u"?\0A", 3), 1, 0, 0},
        {"four-byte: second byte 0x3A to 0x3F", gb.get(), "\x81\x3A\x81\x30\x81\x30", u"?:\u0080",
         1, 0, 0},
        {"four-byte: third byte below 0x81", gb.get(), "\x81\x30\x7F\x30", u"?0\u007F0", 1, 0, 0},
        {"four-byte: fourth byte not a digit", gb.get(), "\x81\x30\x81\x7F", u"?0?", 2, 0, 0},
        {"four-byte: a byte in 0x30-0x3F with too few after it", gb.get(), "a\x81\x3A\x20", u"a", 0,
         2, 3},
        {"lead alone at the end", gb.get(), "a\x81", u"a", 0, 2, 1},
        {"four-byte index between the planes", gb.get(), "\x85\x30\x81\x30", u"?", 1, 0, 0},
        {"two-byte without a range", gb.get(), "\xB0\xA1", u"?", 1, 0, 0},
    };
    for (const Case& c : cases) {
        c.h->substitutions = 0;
        c.h->in_shift = 0;
        pon_wchar_t out[16];
        pon_wchar_t* o = out;
        std::size_t room = 16;
        const char* in = c.in.data();
        std::size_t left = c.in.size();
        EXPECT_EQ(pon_to_ucs2_r(c.h, &in, &left, &o, &room), c.result) << c.why;
        EXPECT_EQ(left, c.left) << c.why;
        EXPECT_EQ(
            std::u16string(reinterpret_cast<char16_t*>(out), static_cast<std::size_t>(o - out)),
            c.out)
            << c.why;
        EXPECT_EQ(c.h->substitutions, c.substitutions) << c.why;
    }
    // Walking a string never steps over its shift-in or its end.
    const char text[] = "\x0E\x45\x0F\xC1";
    dbcs->in_shift = 0;
    EXPECT_EQ(pon_strchr(dbcs.get(), text, 0x0F), text + 2);
    dbcs->in_shift = 0;
    EXPECT_EQ(pon_strnlen(dbcs.get(), "\x0E\x45", 8), 2);
}

// Damaged GB18030 sections are refused when the table is loaded.
TEST(Gb18030DamagedSections, AreRefused) {
    using Bytes = std::vector<std::uint8_t>;
    const Bytes good = gb18030_table();
    constexpr std::size_t kHead = TableBuilder::kGbSection;
    constexpr std::size_t kArray = TableBuilder::kGbArray;
    const std::size_t units = (good.size() - kArray) / 2;
    auto start = [&](std::size_t field) { return TableBuilder::get32(good, kHead + field); };
    // The array position of the first range of a direction, and its fields.
    auto range = [&](std::size_t field, std::size_t k) {
        return kArray + 2 * (start(field) + 4 * k);
    };

    struct Case {
        const char* why;
        Bytes bytes;
        bool loads;
    };
    std::vector<Case> cases = {{"intact", good, true}};
    auto change = [&](const char* why, auto&& fn) {
        Bytes b = good;
        fn(b);
        cases.push_back({why, std::move(b), false});
    };
    change("section past the end", [&](Bytes& b) {
        TableBuilder::put16(b, 38, static_cast<std::uint16_t>(b.size() - 16));
    });
    change("name not ended before the section offset",
           [](Bytes& b) { std::memset(&b[16], 'N', 22); });
    change("encoding ranges start past the end", [&](Bytes& b) {
        TableBuilder::put32(b, kHead + 0, static_cast<std::uint32_t>(units + 1));
    });
    change("decoding index past the end", [&](Bytes& b) {
        TableBuilder::put32(b, kHead + 20, static_cast<std::uint32_t>(units - 100));
    });
    change("decoding values start past the end",
           [&](Bytes& b) { TableBuilder::put32(b, kHead + 24, 0xFFFFFFF0); });
    change("encoding index entry beyond the ranges", [&](Bytes& b) {
        TableBuilder::put16(b, kArray + 2 * start(4), static_cast<std::uint16_t>(units));
    });
    change("decoding index entry beyond the table",
           [&](Bytes& b) { TableBuilder::put16(b, kArray + 2 * (start(20) + 12), 0xFFFF); });
    change("encoding value list past the end", [&](Bytes& b) {
        TableBuilder::put16(b, range(0, 2) + 6, 0xFFF0);  // the U+00A4 range's list position
    });
    change("decoding value list run past the end", [&](Bytes& b) {
        TableBuilder::put16(b, range(16, 1) + 2, 0x7FFF);  // its last key, far beyond its values
    });
    change("cut inside the decoding values", [&](Bytes& b) { b.resize(b.size() - 2); });

    TempDir dir;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        Handle h(pon_cs_new(dir.write("T" + std::to_string(i), cases[i].bytes).c_str()));
        EXPECT_EQ(h != nullptr, cases[i].loads) << cases[i].why;
    }
    // A range list without an end: the scan stops at the table's end.
    Bytes open = good;
    const std::size_t sentinel = range(16, 4);
    TableBuilder::put16(open, sentinel, 0);
    TableBuilder::put16(open, sentinel + 2, 0);
    Handle h(pon_cs_new(dir.write("open", open).c_str()));
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(to_ucs2(h.get(), "\xA1\xE8\x84\x31\xA4\x39"), u"\u00A4?");
}

INSTANTIATE_TEST_SUITE_P(Tables, EbcdicSbcs, ::testing::Values("generated", "built"));
INSTANTIATE_TEST_SUITE_P(Tables, EbcdicDbcs, ::testing::Values("generated", "built"));
INSTANTIATE_TEST_SUITE_P(Tables, Gb18030, ::testing::Values("generated", "built"));

}  // namespace
