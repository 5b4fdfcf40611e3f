// Differential tests of the EBCDIC and GB18030 tables and converters
// against the C library's iconv: every byte, every double-byte pair, every
// GB18030 two-byte and BMP four-byte sequence and every BMP code point, both
// directions, through UCS-2 and UTF-8. Where the library's own rules differ
// from iconv, one table of exceptions says so.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "iconv_support.h"
#include "pon/pon.h"
#include "table_builder.h"

namespace {

using namespace pontest::iconv_support;
using pontest::Handle;

constexpr std::uint8_t kSo = 0x0E;
constexpr std::uint8_t kSi = 0x0F;
constexpr char kEbcdicSub = '\x6F';
// A substitution in an expected text: '?', counted.
constexpr char16_t kMarkUnit = u'\uFFFF';  // never a character read
const std::u16string kMark(1, kMarkUnit);

// Where the library holds to its own rules rather than to iconv's tables.
struct Exception {
    const char* why;
    int type;               // table kind it applies to
    bool decoding;          // direction
    std::uint32_t input;    // byte (decoding) or code point (encoding)
    std::uint32_t library;  // code point (decoding) or byte (encoding)
};
constexpr Exception kExceptions[] = {
    {"new line reads as line feed", PON_CS_EBCDIC_SBCS, true, 0x15, 0x000A},
    {"new line reads as line feed", PON_CS_EBCDIC_DBCS, true, 0x15, 0x000A},
    {"line feed is written as new line", PON_CS_EBCDIC_SBCS, false, 0x000A, 0x15},
    {"line feed is written as new line", PON_CS_EBCDIC_DBCS, false, 0x000A, 0x15},
    {"a shift-in in single-byte mode is U+000F", PON_CS_EBCDIC_DBCS, true, 0x0F, 0x000F},
    {"U+000E is its invariant byte (and starts double-byte mode)", PON_CS_EBCDIC_DBCS, false,
     0x000E, 0x0E},
    {"U+000F is its invariant byte", PON_CS_EBCDIC_DBCS, false, 0x000F, 0x0F},
};

std::optional<std::uint32_t> exception(int type, bool decoding, std::uint32_t input) {
    for (const Exception& e : kExceptions)
        if (e.type == type && e.decoding == decoding && e.input == input) return e.library;
    return std::nullopt;
}

// GB18030 two-byte codes that iconv reads beyond the BMP: a table holds BMP
// values only, so they read as '?', and their code points are written in
// the four-byte form.
const std::map<std::uint16_t, std::uint32_t> kGbTwoByteBeyondBmp = {
    {0xFE51, 0x20087}, {0xFE52, 0x20089}, {0xFE53, 0x200CC},
    {0xFE6C, 0x215D7}, {0xFE76, 0x2298F}, {0xFE91, 0x241FE},
};

std::string bytes_of(std::initializer_list<unsigned> values) {
    std::string s;
    for (unsigned v : values) s += static_cast<char>(v);
    return s;
}

// iconv both ways for one code set.
class IconvPair {
 public:
    explicit IconvPair(const std::string& codeset)
        : decoder_("UCS-4LE", codeset), encoder_(codeset, "UCS-4LE") {}
    bool ok() const { return decoder_.ok() && encoder_.ok(); }

    // The single code point a sequence reads as, if any.
    std::optional<std::uint32_t> decode(std::string_view bytes) {
        const Iconv::Result r = decoder_.run(bytes);
        if (r.status != Iconv::kOk || r.output.size() != 4) return std::nullopt;
        std::uint32_t c;
        std::memcpy(&c, r.output.data(), 4);
        return c;
    }
    // The bytes of one code point (shift bytes included), if it maps.
    std::optional<std::string> encode(std::uint32_t c) {
        char in[4];
        std::memcpy(in, &c, 4);
        Iconv::Result r = encoder_.run(std::string_view(in, 4));
        if (r.status != Iconv::kOk || r.output.empty()) return std::nullopt;
        return r.output;
    }

 private:
    Iconv decoder_;
    Iconv encoder_;
};

struct Decoding {
    std::u16string ucs2;
    int result;
    std::size_t left;
    unsigned substitutions;
    std::string utf8;
    unsigned utf8Substitutions;
};

// Through the restartable UCS-2 conversion (fresh shift state) and the
// whole-string UTF-8 conversion.
Decoding decode(pon_cs_t h, std::string_view bytes) {
    Decoding d;
    std::u16string out(2 * bytes.size() + 2, u'\0');
    const char* in = bytes.data();
    std::size_t inLeft = bytes.size();
    auto* o = reinterpret_cast<pon_wchar_t*>(out.data());
    std::size_t room = out.size();
    h->in_shift = 0;
    h->substitutions = 0;
    d.result = pon_to_ucs2_r(h, &in, &inLeft, &o, &room);
    out.resize(out.size() - room);
    d.ucs2 = out;
    d.left = inLeft;
    d.substitutions = h->substitutions;
    std::string utf8(4 * bytes.size() + 4, '\0');
    h->substitutions = 0;
    const int n = pon_to_utf8(h, bytes.data(), static_cast<int>(bytes.size()), utf8.data(),
                              static_cast<int>(utf8.size()));
    utf8.resize(static_cast<std::size_t>(n));
    d.utf8 = utf8;
    d.utf8Substitutions = h->substitutions;
    return d;
}

std::u16string utf16(std::uint32_t c) {
    if (c < 0x10000) return std::u16string(1, static_cast<char16_t>(c));
    return {static_cast<char16_t>(0xD800 | ((c - 0x10000) >> 10)),
            static_cast<char16_t>(0xDC00 | (c & 0x3FF))};
}

struct Encoding {
    std::string fromUcs2;
    unsigned ucs2Substitutions;
    std::string fromUtf8;
    unsigned utf8Substitutions;
};

Encoding encode(pon_cs_t h, const std::u16string& units, const std::string& utf8) {
    Encoding e;
    std::string out(4 * units.size() + 16, '\0');
    h->substitutions = 0;
    int n = pon_from_ucs2(h, reinterpret_cast<const pon_wchar_t*>(units.data()),
                          static_cast<int>(units.size()), out.data(), static_cast<int>(out.size()));
    e.fromUcs2.assign(out.data(), static_cast<std::size_t>(n));
    e.ucs2Substitutions = h->substitutions;
    h->substitutions = 0;
    n = pon_from_utf8(h, utf8.data(), static_cast<int>(utf8.size()), out.data(),
                      static_cast<int>(out.size()));
    e.fromUtf8.assign(out.data(), static_cast<std::size_t>(n));
    e.utf8Substitutions = h->substitutions;
    return e;
}

std::vector<TableInfo> tables_of(int type) {
    std::vector<TableInfo> found;
    for (const TableInfo& t : manifest().tables)
        if (t.type == type) found.push_back(t);
    return found;
}

class NewKindsVsIconv : public ::testing::TestWithParam<TableInfo> {
 protected:
    void SetUp() override {
        handle_.reset(pon_cs_new(GetParam().name.c_str()));
        ASSERT_NE(handle_, nullptr) << "the build made no " << GetParam().name;
        ASSERT_EQ(handle_->type, GetParam().type);
        ASSERT_TRUE(iconv_.ok()) << GetParam().iconv;
    }
    pon_cs_t h() const { return handle_.get(); }
    int type() const { return GetParam().type; }

    // Checks one decoding against the expected UCS-2 text; a substitution
    // is '?' in the expectation.
    void expect_decoding(std::string_view bytes, const std::u16string& marked, int wantResult = 0,
                         std::size_t wantLeft = 0) {
        const Decoding d = decode(h(), bytes);
        unsigned subs = 0;
        std::u16string want = marked;
        for (char16_t& u : want) {
            if (u != kMarkUnit) continue;
            u = u'?';
            ++subs;
        }
        const bool same = d.ucs2 == want && d.result == wantResult && d.left == wantLeft &&
                          d.substitutions == subs && d.utf8 == to_utf8_any(want) &&
                          d.utf8Substitutions == subs;
        if (!same && ++reported_ <= kMaxReported)
            ADD_FAILURE() << GetParam().name << " decoding " << printable(bytes) << "got "
                          << printable(d.ucs2) << "(result " << d.result << ", " << d.left
                          << " left, " << d.substitutions << " subs; UTF-8 " << printable(d.utf8)
                          << d.utf8Substitutions << " subs), want " << printable(want) << "(result "
                          << wantResult << ", " << wantLeft << " left)";
        failures_ += !same;
    }

    static std::string to_utf8_any(std::u16string_view units) {
        std::string out;
        for (std::size_t i = 0; i < units.size(); ++i) {
            std::uint32_t c = units[i];
            if (c >= 0xD800 && c < 0xDC00 && i + 1 < units.size()) {
                c = 0x10000 + ((c & 0x3FF) << 10) + (units[++i] & 0x3FF);
            }
            append_utf8(out, c);
        }
        return out;
    }

    void expect_encoding(const std::u16string& units, const std::string& utf8,
                         const std::string& want, unsigned wantSubs, const std::string& what) {
        const Encoding e = encode(h(), units, utf8);
        EXPECT_EQ(printable(e.fromUcs2), printable(want)) << what << " from UCS-2";
        EXPECT_EQ(e.ucs2Substitutions, wantSubs) << what << " from UCS-2";
        EXPECT_EQ(printable(e.fromUtf8), printable(want)) << what << " from UTF-8";
        EXPECT_EQ(e.utf8Substitutions, wantSubs) << what << " from UTF-8";
        if (e.fromUcs2 != want) report_first_difference(e.fromUcs2, want, what);
    }

    static void report_first_difference(const std::string& got, const std::string& want,
                                        const std::string& what) {
        std::size_t at = 0;
        while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
        ADD_FAILURE() << what << ": first difference at byte " << at << ": got "
                      << printable(std::string_view(got).substr(at > 8 ? at - 8 : 0)) << "want "
                      << printable(std::string_view(want).substr(at > 8 ? at - 8 : 0));
    }

    Handle handle_;
    IconvPair iconv_{GetParam().iconv};
    int reported_ = 0;
    int failures_ = 0;
};

// The EBCDIC kinds: what a single character reads as and is written as.
class EbcdicVsIconv : public NewKindsVsIconv {
 protected:
    // A single byte in single-byte mode: iconv's character, but for the
    // exceptions; none maps to '?'.
    char16_t single(unsigned b) {
        if (auto e = exception(type(), true, b)) return static_cast<char16_t>(*e);
        const auto c = iconv_.decode(std::string(1, static_cast<char>(b)));
        return c && *c < 0xFFFF ? static_cast<char16_t>(*c) : kMarkUnit;
    }

    // What one character is written as, starting in single-byte mode, and
    // whether it is double-byte (or, for U+000E, leaves double-byte mode on).
    struct Written {
        std::string bytes;  // without shift bytes
        bool doubleByte;
        bool substituted;
    };
    Written written(std::uint32_t c) {
        if (auto e = exception(type(), false, c))
            return {std::string(1, static_cast<char>(*e)), c == kSo, false};
        const auto b = iconv_.encode(c);
        if (!b) return {std::string(1, kEbcdicSub), false, true};
        if (b->size() == 1) return {*b, false, false};
        if (b->size() == 4 && (*b)[0] == kSo && (*b)[3] == kSi)
            return {b->substr(1, 2), true, false};
        ADD_FAILURE() << "iconv wrote " << printable(*b) << "for U+" << std::hex << c;
        return {"", false, false};
    }
};

TEST_P(EbcdicVsIconv, DecodesEveryByte) {
    std::string all;
    std::u16string want;
    for (unsigned b = 0; b < 256; ++b) {
        if (type() == PON_CS_EBCDIC_DBCS && b == kSo) continue;  // tested with the pairs
        const std::string one(1, static_cast<char>(b));
        expect_decoding(one, std::u16string(1, single(b)));
        all += one;
        want += single(b);
    }
    expect_decoding(all, want);
    EXPECT_EQ(failures_, 0);
}

TEST_P(EbcdicVsIconv, EncodesEveryBmpCodePoint) {
    std::u16string units;
    std::string utf8;
    std::string want;
    unsigned subs = 0;
    bool shifted = false;
    for (std::uint32_t c = 0; c <= 0xFFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        units += static_cast<char16_t>(c);
        append_utf8(utf8, c);
        const Written w = written(c);
        subs += w.substituted;
        // The shift bytes a change of mode needs, as the converter writes them.
        const bool invariantSo = c == kSo && w.bytes == std::string(1, static_cast<char>(kSo));
        if (type() == PON_CS_EBCDIC_DBCS) {
            if (w.doubleByte && !invariantSo && !shifted) want += static_cast<char>(kSo);
            if ((!w.doubleByte || invariantSo) && shifted) want += static_cast<char>(kSi);
            shifted = w.doubleByte;
        }
        want += w.bytes;
    }
    if (shifted) want += static_cast<char>(kSi);
    expect_encoding(units, utf8, want, subs, GetParam().name + " every BMP code point");

    // One at a time, each as a whole string: a double-byte character is
    // closed with its shift-in.
    if (!HasFailure()) return;
    int shown = 0;
    for (std::uint32_t c = 0; c <= 0xFFFF && shown < kMaxReported; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        const Written w = written(c);
        std::string one = w.bytes;
        if (w.doubleByte && c != kSo) one = char(kSo) + one + char(kSi);
        if (c == kSo) one += char(kSi);
        std::string u8;
        append_utf8(u8, c);
        const Encoding e = encode(h(), utf16(c), u8);
        if (e.fromUcs2 == one) continue;
        ++shown;
        ADD_FAILURE() << "U+" << std::hex << c << ": got " << printable(e.fromUcs2) << "want "
                      << printable(one);
    }
}

class EbcdicDbcsVsIconv : public EbcdicVsIconv {};

TEST_P(EbcdicDbcsVsIconv, DecodesEveryPair) {
    for (unsigned lead = 0x40; lead < 0xFF; ++lead) {
        std::string stretch(1, static_cast<char>(kSo));
        std::u16string stretchWant;
        for (unsigned trail = 0x40; trail < 0xFF; ++trail) {
            const std::string pair = bytes_of({lead, trail});
            const auto c = iconv_.decode(char(kSo) + pair + char(kSi));
            const char16_t want = c && *c < 0xFFFF ? static_cast<char16_t>(*c) : kMarkUnit;
            expect_decoding(char(kSo) + pair + char(kSi), std::u16string(1, want));
            stretch += pair;
            stretchWant += want;
        }
        expect_decoding(stretch + char(kSi), stretchWant);
    }
    EXPECT_EQ(failures_, 0);
}

// In double-byte mode the bytes below 0x40 and 0xFF are single bytes of
// code page 1047 (a shift-out among them is U+000E).
TEST_P(EbcdicDbcsVsIconv, DecodesSingleBytesInDoubleByteMode) {
    IconvPair cp1047("IBM1047");
    ASSERT_TRUE(cp1047.ok());
    for (unsigned b = 0; b < 256; ++b) {
        if ((b >= 0x40 && b < 0xFF) || b == kSi) continue;
        std::optional<std::uint32_t> c = cp1047.decode(std::string(1, static_cast<char>(b)));
        if (b == 0x15) c = 0x000A;
        ASSERT_TRUE(c.has_value()) << b;
        expect_decoding(bytes_of({kSo, b, kSi}), std::u16string(1, static_cast<char16_t>(*c)));
        // And it does not end double-byte mode: a pair may follow.
        expect_decoding(bytes_of({kSo, b, 0x40, 0x40, kSi}),
                        std::u16string{static_cast<char16_t>(*c), u'\u3000'});
    }
    EXPECT_EQ(failures_, 0);
}

std::string table_name(const ::testing::TestParamInfo<TableInfo>& info) {
    return info.param.name;
}

std::vector<TableInfo> ebcdic_tables() {
    std::vector<TableInfo> found = tables_of(PON_CS_EBCDIC_SBCS);
    for (const TableInfo& t : tables_of(PON_CS_EBCDIC_DBCS)) found.push_back(t);
    return found;
}

INSTANTIATE_TEST_SUITE_P(Tables, EbcdicVsIconv, ::testing::ValuesIn(ebcdic_tables()), table_name);
INSTANTIATE_TEST_SUITE_P(Tables, EbcdicDbcsVsIconv,
                         ::testing::ValuesIn(tables_of(PON_CS_EBCDIC_DBCS)), table_name);

class Gb18030VsIconv : public NewKindsVsIconv {
 protected:
    // What a whole two- or four-byte sequence reads as: iconv's BMP or
    // supplementary character; a two-byte code beyond the BMP or anything
    // iconv refuses is one '?'.
    std::u16string whole(const std::string& seq) {
        const auto c = iconv_.decode(seq);
        if (!c || *c == 0xFFFF) return kMark;
        if (*c > 0xFFFF && seq.size() == 2) return kMark;
        return utf16(*c);
    }
};

TEST_P(Gb18030VsIconv, DecodesEveryByte) {
    for (unsigned b = 0; b < 256; ++b) {
        const std::string one(1, static_cast<char>(b));
        if (b < 0x80)
            expect_decoding(one, std::u16string(1, static_cast<char16_t>(b)));
        else if (b == 0x80 || b == 0xFF)
            expect_decoding(one, kMark);
        else
            expect_decoding(one, u"", PON_CONV_INCOMPLETE, 1);  // a lead waits for more
    }
    EXPECT_EQ(failures_, 0);
}

TEST_P(Gb18030VsIconv, DecodesEveryTwoByteSequence) {
    std::string all;
    std::u16string allWant;
    std::map<std::uint16_t, std::uint32_t> beyondBmp;
    for (unsigned lead = 0x81; lead < 0xFF; ++lead) {
        for (unsigned second = 0; second < 256; ++second) {
            const std::string seq = bytes_of({lead, second});
            if (second >= 0x30 && second <= 0x3F) {
                expect_decoding(seq, u"", PON_CONV_INCOMPLETE, 2);  // a four-byte form begins
                continue;
            }
            if (second < 0x40 || second == 0xFF) {
                // The lead alone is replaced; the second byte is read again.
                std::u16string want = kMark;
                want += second < 0x80 ? static_cast<char16_t>(second) : kMarkUnit;
                expect_decoding(seq, want);
                continue;
            }
            if (auto c = iconv_.decode(seq); c && *c > 0xFFFF)
                beyondBmp[static_cast<std::uint16_t>(lead << 8 | second)] = *c;
            const std::u16string want = whole(seq);
            expect_decoding(seq, want);
            all += seq;
            allWant += want;
        }
    }
    expect_decoding(all, allWant);
    EXPECT_EQ(beyondBmp, kGbTwoByteBeyondBmp);
    EXPECT_EQ(failures_, 0);
}

TEST_P(Gb18030VsIconv, DecodesEveryBmpFourByteSequence) {
    for (unsigned b1 = 0x81; b1 <= 0x84; ++b1) {
        std::string all;
        std::u16string allWant;
        for (unsigned b2 = 0x30; b2 <= 0x39; ++b2) {
            for (unsigned b3 = 0x81; b3 < 0xFF; ++b3) {
                for (unsigned b4 = 0x30; b4 <= 0x39; ++b4) {
                    const std::string seq = bytes_of({b1, b2, b3, b4});
                    const std::u16string want = whole(seq);
                    expect_decoding(seq, want);
                    all += seq;
                    allWant += want;
                }
            }
        }
        expect_decoding(all, allWant);
    }
    EXPECT_EQ(failures_, 0);
}

// Beyond the BMP the four-byte forms are arithmetic: a sample across the
// planes, their ends, and the forms beyond U+10FFFF.
TEST_P(Gb18030VsIconv, DecodesFourByteSequencesBeyondTheBmp) {
    for (std::uint32_t c = 0x10000; c <= 0x10FFFF; c += c < 0x10100 || c > 0x10FF00 ? 1 : 251) {
        const auto seq = iconv_.encode(c);
        ASSERT_TRUE(seq && seq->size() == 4) << std::hex << c;
        expect_decoding(*seq, utf16(c));
    }
    expect_decoding("\xE3\x32\x9A\x36", kMark);  // one beyond U+10FFFF
    expect_decoding("\xFE\x39\xFE\x39", kMark);
    expect_decoding("\x85\x30\x81\x30", kMark);  // between the BMP and U+10000
    EXPECT_EQ(failures_, 0);
}

TEST_P(Gb18030VsIconv, EncodesEveryBmpCodePoint) {
    std::u16string units;
    std::string utf8;
    std::string want;
    unsigned subs = 0;
    for (std::uint32_t c = 0; c <= 0xFFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        units += static_cast<char16_t>(c);
        append_utf8(utf8, c);
        const auto b = iconv_.encode(c);
        want += b ? *b : "?";
        subs += !b;
    }
    expect_encoding(units, utf8, want, subs, "every BMP code point");
}

TEST_P(Gb18030VsIconv, EncodesCodePointsBeyondTheBmp) {
    std::u16string units;
    std::string utf8;
    std::string want;
    for (std::uint32_t c = 0x10000; c <= 0x10FFFF; c += c < 0x10100 || c > 0x10FF00 ? 1 : 97) {
        units += utf16(c);
        append_utf8(utf8, c);
        want += *iconv_.encode(c);
    }
    expect_encoding(units, utf8, want, 0, "a sample beyond the BMP");
    // The code points of the two-byte codes iconv reads beyond the BMP are
    // written in the arithmetic four-byte form.
    for (const auto& [code, c] : kGbTwoByteBeyondBmp) {
        std::string u8;
        append_utf8(u8, c);
        const Encoding e = encode(h(), utf16(c), u8);
        const std::uint32_t j = c + 123464;
        const std::string four = bytes_of(
            {j / 12600 + 0x81, (j / 1260) % 10 + 0x30, (j / 10) % 126 + 0x81, j % 10 + 0x30});
        EXPECT_EQ(printable(e.fromUcs2), printable(four)) << std::hex << code;
        EXPECT_EQ(iconv_.decode(four), c) << "iconv reads the four-byte form back";
    }
}

INSTANTIATE_TEST_SUITE_P(Tables, Gb18030VsIconv, ::testing::ValuesIn(tables_of(PON_CS_GB18030)),
                         table_name);

TEST(NewKindsManifest, ListsTheTables) {
    std::map<std::string, int> types;
    for (const TableInfo& t : manifest().tables) types[t.name] = t.type;
    EXPECT_EQ(types["CP037"], PON_CS_EBCDIC_SBCS);
    EXPECT_EQ(types["CP1047"], PON_CS_EBCDIC_SBCS);
    EXPECT_EQ(types["CP939"], PON_CS_EBCDIC_DBCS);
    EXPECT_EQ(types["CP937"], PON_CS_EBCDIC_DBCS);
    EXPECT_EQ(types["GB18030"], PON_CS_GB18030);
    for (const char* name : {"IBM-037", "ibm1047", "HOLLIX-1047", "IBM939", "IBM-937", "GB18030"}) {
        Handle handle(pon_cs_new(name));
        EXPECT_NE(handle, nullptr) << name;
    }
}

}  // namespace
