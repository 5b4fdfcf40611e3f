// Conversions: whole-string framing, malformed input, substitutions and
// restartable conversions split anywhere, for every conversion kind.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pon/pon.h"
#include "table_builder.h"

namespace {

using pontest::TableBuilder;
using pontest::TempDir;

using pontest::Handle;

// Handles over small hand-made tables of each kind.
class Tables : public ::testing::Test {
 protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<TempDir>();
        sbcs_.reset(pon_cs_new(
            dir_->write(
                    "SB",
                    TableBuilder("SB", PON_CS_SBCS).sbcs({{0xA4, 0x20AC}, {0xE9, 0x00E9}}).bytes())
                .c_str()));
        dbcs_.reset(
            pon_cs_new(dir_->write("DB", TableBuilder("DB", PON_CS_DBCS)
                                             .dbcs({{0xA1, 0xFF61}},
                                                   {{{0x81, 0x40}, 0x3000}, {{0x82, 0xA0}, 0x3041}})
                                             .bytes())
                           .c_str()));
        mbcs_.reset(pon_cs_new(dir_->write("MB", TableBuilder("MB", PON_CS_MBCS)
                                                     .mbcs({{0xA1, 2}, {0xA4, 2}, {0x8F, 3}},
                                                           {{{0xA1, 0xB1}, 0x3042},
                                                            {{0xA4, 0xA2}, 0x3044},
                                                            {{0x8F, 0xA2, 0xB7}, 0x02DC}})
                                                     .bytes())
                                   .c_str()));
        ASSERT_NE(sbcs_, nullptr);
        ASSERT_NE(dbcs_, nullptr);
        ASSERT_NE(mbcs_, nullptr);
    }
    static void TearDownTestSuite() {
        sbcs_.reset();
        dbcs_.reset();
        mbcs_.reset();
        dir_.reset();
    }
    void SetUp() override {
        for (pon_cs_t h : {sbcs_.get(), dbcs_.get(), mbcs_.get(), utf8()}) h->substitutions = 0;
    }
    static pon_cs_t utf8() { return pon_cs_new("UTF-8"); }

    static inline std::unique_ptr<TempDir> dir_;
    static inline Handle sbcs_, dbcs_, mbcs_;
};

std::string to_utf8(pon_cs_t h, const std::string& in) {
    char out[256];
    const int n = pon_to_utf8(h, in.data(), static_cast<int>(in.size()), out, sizeof out);
    return std::string(out, static_cast<std::size_t>(n));
}
std::string from_utf8(pon_cs_t h, const std::string& in) {
    char out[256];
    const int n = pon_from_utf8(h, in.data(), static_cast<int>(in.size()), out, sizeof out);
    return std::string(out, static_cast<std::size_t>(n));
}

TEST_F(Tables, MalformedUtf8BecomesOneSubstitutionPerMaximalSubpart) {
    struct Case {
        const char* why;
        std::string in;
        std::string expected;
        int substitutions;
    };
    const Case cases[] = {
        {"two-byte character", "\xC3\xA9", "\xE9", 0},
        {"three-byte character", "\xE2\x82\xAC", "\xA4", 0},
        {"missing continuation keeps the next byte", "\xC3\x22", "?\"", 1},
        {"broken three-byte keeps the next byte", "\xE2\x82\x22", "?\"", 1},
        {"lone continuation byte", "\x80", "?", 1},
        {"overlong lead C0", "\xC0\xAF", "??", 2},
        {"overlong three-byte", "\xE0\x80\x80", "???", 3},
        {"surrogate", "\xED\xA0\x80", "???", 3},
        {"valid four-byte is one unmappable character", "\xF0\x9F\x98\x80x", "?x", 1},
        {"above U+10FFFF", "\xF4\x90\x80\x80", "????", 4},
        {"lead from F5", "\xF5\x80", "??", 2},
        {"unmappable BMP character", "\xE4\xB8\x80", "?", 1},
        {"incomplete character at the end is dropped", "a\xE2\x82", "a", 0},
    };
    for (const Case& c : cases) {
        sbcs_->substitutions = 0;
        EXPECT_EQ(from_utf8(sbcs_.get(), c.in), c.expected) << c.why;
        EXPECT_EQ(sbcs_->substitutions, c.substitutions) << c.why;
    }
}

TEST_F(Tables, Utf8HandleValidatesToo) {
    struct Case {
        std::string in;
        std::string expected;
    };
    const Case cases[] = {
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"\xC3\x22", "?\""},
        {"\xED\xA0\x80", "???"},
        {"\xF5\x80\x80\x80", "????"},
        {"\xF4\x90\x80\x80", "????"},
        {"\xE2\x82\xAC", "\xE2\x82\xAC"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(from_utf8(utf8(), c.in), c.expected);
        EXPECT_EQ(to_utf8(utf8(), c.in), c.expected);
    }
    pon_wchar_t units[8];
    const std::string emoji = "\xF0\x9F\x98\x80";
    ASSERT_EQ(pon_to_ucs2(utf8(), emoji.data(), 4, units, 8), 2);
    EXPECT_EQ(units[0], 0xD83D);
    EXPECT_EQ(units[1], 0xDE00);
}

// UTF-8 to UCS-2 through the UTF-8 handle gives the same units, results and
// substitutions whatever the room and wherever the input ends: with room
// for a unit per byte, and a few units at a time.
TEST_F(Tables, Utf8ToUcs2IsTheSameForEveryRoomAndCut) {
    const std::string text =
        "a\xC3\xA9\xE2\x82\xAC\xE6\x97\xA5\xF0\x9F\x98\x80\xC3\x22\xED\xA0\x80"
        "\xE0\x80\xAF\xD0\x96z\xE2\x82";
    const std::u16string expected = u"a\u00e9\u20ac\u65e5\U0001F600?\"??????\u0416z";
    pon_cs_t h = utf8();
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        std::u16string whole(cut + 1, u'\0');
        const char* in = text.data();
        std::size_t left = cut;
        auto* out = reinterpret_cast<pon_wchar_t*>(whole.data());
        std::size_t room = whole.size();
        h->substitutions = 0;
        const int whole_result = pon_to_ucs2_r(h, &in, &left, &out, &room);
        whole.resize(whole.size() - room);
        const std::size_t whole_left = left;
        const unsigned whole_subs = h->substitutions;
        if (cut == text.size()) {
            EXPECT_EQ(whole, expected);
            EXPECT_EQ(whole_result, PON_CONV_INCOMPLETE);
            EXPECT_EQ(whole_left, 2u);
            EXPECT_EQ(whole_subs, 7u);
        }
        for (std::size_t chunk = 2; chunk <= 3; ++chunk) {
            std::u16string pieces;
            in = text.data();
            left = cut;
            h->substitutions = 0;
            int result = PON_CONV_OUTPUT_FULL;
            for (int guard = 0; guard < 100 && result == PON_CONV_OUTPUT_FULL; ++guard) {
                pon_wchar_t buffer[3];
                out = buffer;
                room = chunk;
                result = pon_to_ucs2_r(h, &in, &left, &out, &room);
                pieces.append(reinterpret_cast<const char16_t*>(buffer),
                              static_cast<std::size_t>(out - buffer));
            }
            EXPECT_EQ(pieces, whole) << "cut " << cut << ", room " << chunk;
            EXPECT_EQ(result, whole_result) << "cut " << cut << ", room " << chunk;
            EXPECT_EQ(left, whole_left) << "cut " << cut << ", room " << chunk;
            EXPECT_EQ(h->substitutions, whole_subs) << "cut " << cut << ", room " << chunk;
        }
    }
}

TEST_F(Tables, TableDecoding) {
    struct Case {
        const char* why;
        pon_cs_t (*handle)();
        std::string in;
        std::string expected;
        int substitutions;
    };
    static auto sb = [] { return sbcs_.get(); };
    static auto db = [] { return dbcs_.get(); };
    static auto mb = [] { return mbcs_.get(); };
    const Case cases[] = {
        {"single-byte euro", +sb, "a\xA4", "a\xE2\x82\xAC", 0},
        {"single-byte unmapped", +sb, "\xA5", "?", 1},
        {"double-byte pair and single", +db, "\x81\x40\xA1", "\xE3\x80\x80\xEF\xBD\xA1", 0},
        {"unmapped pair with ASCII trail keeps it", +db, "\x81\x41", "?A", 1},
        {"lead byte before NUL keeps the NUL", +db, std::string("\x81\0A", 3),
         std::string("?\0A", 3), 1},
        {"lead byte before line feed", +db, "\x81\n", "?\n", 1},
        {"unmapped pair with high trail is one character", +db, "\x81\x80z", "?z", 1},
        {"invalid byte class", +db, "\xFF", "?", 1},
        {"lone lead at the end is dropped", +db, "x\x81", "x", 0},
        {"multi-byte two and three bytes", +mb, "\xA1\xB1\x8F\xA2\xB7", "\xE3\x81\x82\xCB\x9C", 0},
        {"multi-byte ASCII inside a sequence is kept", +mb, "\x8F\xA1\x41", "??A", 2},
        {"multi-byte unmapped sequence", +mb, "\xA1\xC0z", "?z", 1},
        {"multi-byte invalid lead", +mb, "\x90", "?", 1},
        {"multi-byte ASCII after lead at the end", +mb, "\x8F\x0A", "?\n", 1},
        {"multi-byte incomplete at the end", +mb, "q\x8F\xA2", "q", 0},
    };
    for (const Case& c : cases) {
        pon_cs_t h = c.handle();
        h->substitutions = 0;
        EXPECT_EQ(to_utf8(h, c.in), c.expected) << c.why;
        EXPECT_EQ(h->substitutions, c.substitutions) << c.why;
    }
}

TEST_F(Tables, TableEncoding) {
    struct Case {
        pon_cs_t (*handle)();
        std::string utf8;
        std::string expected;
    };
    static auto sb = [] { return sbcs_.get(); };
    static auto db = [] { return dbcs_.get(); };
    static auto mb = [] { return mbcs_.get(); };
    const Case cases[] = {
        {+sb, "\xE2\x82\xAC\xC3\xA9?", "\xA4\xE9?"},
        {+sb, "\xC4\x80", "?"},
        {+db, "\xE3\x80\x80\xEF\xBD\xA1", "\x81\x40\xA1"},
        {+db, "\xE3\x81\x81", "\x82\xA0"},
        {+mb, "\xE3\x81\x82\xCB\x9C\xE3\x81\x84", "\xA1\xB1\x8F\xA2\xB7\xA4\xA2"},
        {+mb, "\xE3\x81\x83", "?"},
    };
    for (const Case& c : cases) EXPECT_EQ(from_utf8(c.handle(), c.utf8), c.expected) << c.utf8;
}

TEST_F(Tables, WholeStringFraming) {
    char out[16];
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(pon_to_utf8(sbcs_.get(), "abc", -1, out, 0), 0);
    EXPECT_EQ(out[0], 'x');
    EXPECT_EQ(pon_to_utf8(sbcs_.get(), "", -1, out, sizeof out), 1);
    EXPECT_EQ(out[0], '\0');
    // Cut short by the size: whole characters only, still terminated.
    EXPECT_EQ(pon_to_utf8(sbcs_.get(), "a\xA4", -1, out, 4), 2);
    EXPECT_STREQ(out, "a");
    // With a given length no terminator is written.
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(pon_to_utf8(sbcs_.get(), "ab", 2, out, sizeof out), 2);
    EXPECT_EQ(out[2], 'x');
    // Embedded zeros are converted when the length is given.
    pon_wchar_t units[4];
    EXPECT_EQ(pon_to_ucs2(sbcs_.get(), "a\0b", 3, units, 4), 3);
    EXPECT_EQ(units[1], 0);
    const pon_wchar_t wide[] = {'h', 0xE9, 0x20AC, 0};
    EXPECT_EQ(pon_from_ucs2(sbcs_.get(), wide, -1, out, sizeof out), 4);
    EXPECT_STREQ(out, "h\xE9\xA4");
}

TEST_F(Tables, Utf8FromUcs2Surrogates) {
    struct Case {
        std::vector<pon_wchar_t> in;
        std::string expected;
        int substitutions;
    };
    const Case cases[] = {
        {{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80", 0},
        {{0xDE00}, "?", 1},
        {{0xD83D, 0x0041}, "?A", 1},  // a lone lead surrogate does not swallow what follows
        {{0xD83D, 0xD83D, 0xDE00}, "?\xF0\x9F\x98\x80", 1},
        {{0x20AC}, "\xE2\x82\xAC", 0},
    };
    for (const Case& c : cases) {
        utf8()->substitutions = 0;
        char out[16];
        const int n =
            pon_from_ucs2(utf8(), c.in.data(), static_cast<int>(c.in.size()), out, sizeof out);
        EXPECT_EQ(std::string(out, static_cast<std::size_t>(n)), c.expected);
        EXPECT_EQ(utf8()->substitutions, c.substitutions);
    }
    const pon_wchar_t lead[] = {0xD83D};
    const pon_wchar_t* in = lead;
    std::size_t inLeft = 1;
    char buffer[8];
    char* out = buffer;
    std::size_t outLeft = sizeof buffer;
    EXPECT_EQ(pon_from_ucs2_r(utf8(), &in, &inLeft, &out, &outLeft), PON_CONV_INCOMPLETE);
    EXPECT_EQ(in, lead);
    EXPECT_EQ(inLeft, 1u);
}

TEST_F(Tables, PassThrough) {
    Handle os(pon_cs_new("INTERNAL37"));
    EXPECT_EQ(to_utf8(os.get(), "\xA4\xFF"), "\xA4\xFF");
    EXPECT_EQ(from_utf8(os.get(), "\xE2\x82\xAC"), "\xE2\x82\xAC");
    const pon_wchar_t wide[] = {0x00E9, 0x0100};
    char out[4];
    EXPECT_EQ(pon_from_ucs2(os.get(), wide, 2, out, sizeof out), 2);
    EXPECT_EQ(std::string(out, 2), "\xE9?");
    EXPECT_EQ(os->substitutions, 1);
}

TEST_F(Tables, RestartableResults) {
    // A three-byte character with room for two bytes: output full, input at its start.
    const char text[] = "\xE2\x82\xAC";
    const char* in = text;
    std::size_t inLeft = 3;
    char buffer[2];
    char* out = buffer;
    std::size_t outLeft = 2;
    EXPECT_EQ(pon_to_utf8_r(utf8(), &in, &inLeft, &out, &outLeft), PON_CONV_OUTPUT_FULL);
    EXPECT_EQ(in, text);
    EXPECT_EQ(outLeft, 2u);
    // An incomplete UTF-8 sequence into a single-byte set.
    in = text;
    inLeft = 2;
    out = buffer;
    outLeft = 2;
    EXPECT_EQ(pon_from_utf8_r(sbcs_.get(), &in, &inLeft, &out, &outLeft), PON_CONV_INCOMPLETE);
    EXPECT_EQ(in, text);
    EXPECT_EQ(sbcs_->substitutions, 0);
    // A double-byte lead as the last byte.
    const char lead[] = "\x81";
    in = lead;
    inLeft = 1;
    pon_wchar_t units[2];
    pon_wchar_t* uout = units;
    std::size_t uLeft = 2;
    EXPECT_EQ(pon_to_ucs2_r(dbcs_.get(), &in, &inLeft, &uout, &uLeft), PON_CONV_INCOMPLETE);
    EXPECT_EQ(inLeft, 1u);
    // A reset request.
    const char* none = nullptr;
    EXPECT_EQ(pon_to_utf8_r(dbcs_.get(), &none, &inLeft, &out, &outLeft), PON_CONV_DONE);
}

// Converting in pieces split at any input byte, or with any output room,
// gives the same result as one call.
TEST_F(Tables, RestartableSplitAnywhere) {
    struct Case {
        pon_cs_t (*handle)();
        std::string text;  // in the handle's code set
    };
    static auto sb = [] { return sbcs_.get(); };
    static auto db = [] { return dbcs_.get(); };
    static auto mb = [] { return mbcs_.get(); };
    static auto u8 = [] { return utf8(); };
    const Case cases[] = {
        {+sb, "ab\xA4\xE9 c\xA5"},
        {+db, "a\x81\x40\xA1\x82\xA0z\x81\x41"},
        {+mb, "a\xA1\xB1\x8F\xA2\xB7z\xA4\xA2\x8F\xA1\x41"},
        {+u8, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z\xC3"},
    };
    for (const Case& c : cases) {
        pon_cs_t h = c.handle();
        const std::string whole = to_utf8(h, c.text);
        for (std::size_t split = 0; split <= c.text.size(); ++split) {
            std::string out(256, '\0');
            char* op = out.data();
            std::size_t room = out.size();
            const char* in = c.text.data();
            std::size_t left = split;
            const int first = pon_to_utf8_r(h, &in, &left, &op, &room);
            ASSERT_TRUE(first == PON_CONV_DONE || first == PON_CONV_INCOMPLETE);
            // Continue from where it stopped with the rest appended.
            left = static_cast<std::size_t>(c.text.data() + c.text.size() - in);
            (void)pon_to_utf8_r(h, &in, &left, &op, &room);
            out.resize(out.size() - room);
            EXPECT_EQ(out, whole) << "split at " << split << " of " << c.text.size();
        }
        for (std::size_t chunk = 4; chunk <= 7; ++chunk) {  // room for the longest character
            std::string out;
            const char* in = c.text.data();
            std::size_t left = c.text.size();
            for (int guard = 0; guard < 100 && left != 0; ++guard) {
                char buffer[8];
                char* op = buffer;
                std::size_t room = chunk;
                const int r = pon_to_utf8_r(h, &in, &left, &op, &room);
                out.append(buffer, static_cast<std::size_t>(op - buffer));
                if (r != PON_CONV_OUTPUT_FULL) break;
            }
            EXPECT_EQ(out, whole) << "output room " << chunk;
        }
    }
}

TEST_F(Tables, AllocatingForms) {
    int length = -1;
    char* text = pon_tou_alloc(sbcs_.get(), "\xA4", 1, &length);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(length, 3);
    EXPECT_STREQ(text, "\xE2\x82\xAC");
    pon_free(text);
    text = pon_fromu_alloc(sbcs_.get(), "\xE2\x82\xAC", 3, &length);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(length, 1);
    EXPECT_STREQ(text, "\xA4");
    pon_free(text);
    EXPECT_EQ(pon_tou_alloc(sbcs_.get(), "x", -1, &length), nullptr);
}

}  // namespace
