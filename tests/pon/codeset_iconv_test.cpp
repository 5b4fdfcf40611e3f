// Differential tests of the generated code-set tables and the table-driven
// converters against the C library's iconv: every byte, every two-byte (and
// EUC-JP three-byte) sequence and every BMP code point, both directions.
#include <errno.h>
#include <gtest/gtest.h>
#include <iconv.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "iconv_support.h"
#include "pon/pon.h"
#include "table_builder.h"

namespace {

using namespace pontest::iconv_support;

// What the converters must do with a code set, built from iconv's answers
// plus the library's own rules: bytes and code points below 0x80 are ASCII;
// an unmapped sequence whose following byte is ASCII is one substitution for
// the lead byte alone (the ASCII byte converts on its own); a sequence cut
// off by the end of the input is left unconsumed (result 2); U+FFFF has no
// mapping; an encoding longer than the table kind can hold is unmappable.
class Reference {
 public:
    // Both directions go through UCS-4LE, so a character is four bytes in iconv's output and
    // input. The memcpy calls below move those bytes straight to and from a std::uint32_t, which
    // gives the right value on a little-endian host only.
    explicit Reference(const TableInfo& table)
        : table_(table), decoder_("UCS-4LE", table.iconv), encoder_(table.iconv, "UCS-4LE") {}
    bool ok() const { return decoder_.ok() && encoder_.ok(); }

    // What the converters should produce for one input. A substitution appears twice, as a unit in
    // ucs2 and in the count, and the two must stay in step.
    struct Decoded {
        std::u16string ucs2;
        unsigned substitutions = 0;
        std::size_t unconsumed = 0;  // bytes left at an incomplete end
    };

    // Walks the input one character at a time. With CP932, 81 0A has length 2 but an ASCII second
    // byte and no mapping, so the lead becomes '?' and i moves by 1; the next round then copies 0A
    // as it is.
    Decoded decode(std::string_view bytes) {
        Decoded d;
        std::size_t i = 0;
        while (i < bytes.size()) {
            const auto b = static_cast<unsigned char>(bytes[i]);
            if (b < 0x80) {
                d.ucs2 += static_cast<char16_t>(b);
                ++i;
                continue;
            }
            // Single-byte tables don't ask iconv for a length: an undefined byte simply finds no
            // mapping below and is substituted there.
            const std::size_t length = table_.type == 1 ? 1 : sequence_length(b);
            if (length == 0) {
                substitute(d);
                ++i;
                continue;
            }
            const std::size_t available = bytes.size() - i;
            // Clipped to the bytes that remain, so seq may be shorter than length near the end of
            // the input.
            const std::string_view seq = bytes.substr(i, length < available ? length : available);
            // Starts after the lead, which is known to be 0x80 or above here. The flag decides
            // both whether a short sequence counts as cut off and how far to move after a failed
            // mapping.
            bool asciiInside = false;
            for (std::size_t k = 1; k < seq.size(); ++k)
                asciiInside = asciiInside || static_cast<unsigned char>(seq[k]) < 0x80;
            // For a three-byte lead, 8F A2 at the end is left with two bytes unconsumed. 8F 41 is
            // not: the 41 can't continue the sequence, so it falls through to a substitution and
            // 'A' is read next.
            if (available < length && !asciiInside) {
                d.unconsumed = available;
                break;
            }
            // A short sequence that gets here holds an ASCII byte and can't be complete, so it
            // counts as unmapped without asking iconv.
            const std::optional<char16_t> v =
                available < length ? std::nullopt : mapping(std::string(seq));
            if (v) {
                d.ucs2 += *v;
                i += length;
            } else {
                substitute(d);
                i += asciiInside ? 1 : length;
            }
        }
        return d;
    }

    struct Encoded {
        std::string bytes;
        bool substituted = false;
    };

    // Gives the bytes one code point should be written as. ASCII and kNone are settled before
    // iconv is asked, so iconv's own view of those code points has no influence on the
    // expectation.
    Encoded encode(char32_t c) {
        if (c < 0x80) return {std::string(1, static_cast<char>(c))};
        if (c == kNone) return {"?", true};
        const auto v = static_cast<std::uint32_t>(c);
        char in[sizeof v];
        std::memcpy(in, &v, sizeof v);
        const Iconv::Result r = encoder_.run(std::string_view(in, sizeof in));
        const std::size_t n = r.output.size();
        // An answer longer than this becomes a substitution below: three bytes from iconv are
        // refused for a type 2 table but accepted for type 3.
        const std::size_t longest = table_.type == 1 ? 1 : table_.type == 2 ? 2 : 16;
        if (r.status != Iconv::kOk || n == 0 || n > longest) return {"?", true};
        // The real '?' has already been returned as ASCII, so a "?" from iconv here stands in for
        // some other character and must be counted as a substitution.
        if (table_.type == 1 && r.output == "?") return {"?", true};
        return {r.output};
    }

    // Sequence length a byte of 0x80 or above starts (0: invalid), from where
    // iconv asks for more input.
    std::size_t sequence_length(unsigned char b) {
        // A length can cost up to 257 iconv runs, so it is worked out once for each byte and
        // remembered; a negative entry means not yet asked.
        if (lengths_[b] >= 0) return static_cast<std::size_t>(lengths_[b]);
        // Stays 0 when iconv rejects the byte outright, which decode() turns into one
        // substitution.
        std::size_t length = 0;
        const Iconv::Status one = decoder_.run(std::string(1, static_cast<char>(b))).status;
        if (one == Iconv::kOk) {
            length = 1;
        } else if (one == Iconv::kIncomplete) {
            // A lead that wants more is taken as two bytes until some second byte still leaves
            // iconv asking for more, which makes it three. The search stops at the first such
            // byte, and 3 is the longest length it can report.
            length = 2;
            for (unsigned t = 0; t < 256 && length == 2; ++t) {
                const std::string pair{static_cast<char>(b), static_cast<char>(t)};
                if (decoder_.run(pair).status == Iconv::kIncomplete) length = 3;
            }
        }
        lengths_[b] = static_cast<int>(length);
        return length;
    }

 private:
    static void substitute(Decoded& d) {
        d.ucs2 += kSub;
        ++d.substitutions;
    }

    // The one BMP character a complete sequence decodes to, if any.
    std::optional<char16_t> mapping(const std::string& seq) {
        // Refusals are cached as well, so a hit may hold an empty optional; that is a final answer
        // and not a reason to ask again.
        if (auto it = cache_.find(seq); it != cache_.end()) return it->second;
        std::optional<char16_t> value;
        const Iconv::Result r = decoder_.run(seq);
        // Exactly four bytes means exactly one character. A sequence that iconv turns into two
        // characters gives eight bytes and counts as unmapped.
        if (r.status == Iconv::kOk && r.output.size() == 4) {
            std::uint32_t c;
            std::memcpy(&c, r.output.data(), sizeof c);
            // The result must fit one UCS-2 unit, so surrogates, kNone and everything above it are
            // treated as having no mapping.
            if (c < kNone && (c < 0xD800 || c > 0xDFFF)) value = static_cast<char16_t>(c);
        }
        cache_.emplace(seq, value);
        return value;
    }

    TableInfo table_;
    Iconv decoder_;
    Iconv encoder_;
    // Filled with -1 because 0 is a real answer here, that of an invalid lead byte; a zeroed array
    // would make sequence_length() report every byte as invalid.
    std::array<int, 256> lengths_ = [] {
        std::array<int, 256> a{};
        a.fill(-1);
        return a;
    }();
    // Keyed by the raw bytes of a whole sequence. It pays off when the concatenated runs go over
    // sequences already checked one by one.
    std::map<std::string, std::optional<char16_t>> cache_;
};

using pontest::Handle;

// Pairs an open table with the reference model for the same manifest entry. The tests feed input
// to both through check_decode(), or compare encodings directly, and share the handle, whose
// substitution counter has to be cleared before each measured conversion.
class CodesetVsIconv : public ::testing::TestWithParam<TableInfo> {
 protected:
    // The type must match before the reference is built, since Reference chooses its rules by the
    // manifest's type. A fatal failure here keeps the test body from running with a null handle or
    // reference.
    void SetUp() override {
        handle_.reset(pon_cs_new(GetParam().name.c_str()));
        ASSERT_NE(handle_, nullptr) << "no table " << GetParam().name;
        ASSERT_STREQ(handle_->name, GetParam().name.c_str());
        ASSERT_EQ(handle_->type, GetParam().type);
        reference_ = std::make_unique<Reference>(GetParam());
        ASSERT_TRUE(reference_->ok()) << "iconv cannot open " << GetParam().iconv;
    }

    // Decodes one byte string through the restartable UCS-2 conversion and
    // the whole-string UTF-8 conversion; true when both match the reference.
    bool check_decode(std::string_view bytes) {
        // Not const, because the failure report below may cut off the part of the text that
        // matched.
        Reference::Decoded want = reference_->decode(bytes);
        pon_cs_t h = handle_.get();

        // The reference yields at most one UCS-2 unit for each input byte, so this holds any
        // expected output with one unit to spare. The UTF-8 buffer below allows three bytes a
        // unit, the most a BMP character takes.
        std::u16string ucs2(bytes.size() + 1, u'\0');
        const char* in = bytes.data();
        std::size_t inLeft = bytes.size();
        auto* out = reinterpret_cast<pon_wchar_t*>(ucs2.data());
        std::size_t outLeft = ucs2.size();
        h->substitutions = 0;
        const int result = pon_to_ucs2_r(h, &in, &inLeft, &out, &outLeft);
        // outLeft now holds the unused room, so this trims the buffer to what was written.
        ucs2.resize(ucs2.size() - outLeft);
        const unsigned ucs2Subs = h->substitutions;

        std::string utf8(bytes.size() * 3 + 1, '\0');
        h->substitutions = 0;
        // This form has no way to hand back leftover bytes, so its output is compared with the
        // same text, which leaves out any incomplete end.
        const int n = pon_to_utf8(h, bytes.data(), static_cast<int>(bytes.size()), utf8.data(),
                                  static_cast<int>(utf8.size()));
        utf8.resize(static_cast<std::size_t>(n));
        const unsigned utf8Subs = h->substitutions;

        const int wantResult = want.unconsumed != 0 ? PON_CONV_INCOMPLETE : PON_CONV_DONE;
        // With 65,537 expected substitutions the handle would show 1, so the expected count is cut
        // to 16 bits before the comparison.
        const unsigned wantSubs =
            static_cast<std::uint16_t>(want.substitutions);  // the counter wraps
        const bool same = ucs2 == want.ucs2 && result == wantResult && inLeft == want.unconsumed &&
                          ucs2Subs == wantSubs && utf8 == to_utf8(want.ucs2) &&
                          utf8Subs == wantSubs;
        // Only failures are counted, and only the first kMaxReported are printed. The return value
        // is unaffected, so the callers' totals still cover every mismatch.
        if (!same && ++reported_ <= kMaxReported) {
            std::size_t at = 0;
            while (at < ucs2.size() && at < want.ucs2.size() && ucs2[at] == want.ucs2[at]) ++at;
            // Long inputs come from the concatenated runs. Both texts lose their common start, so
            // the printed part begins at the first difference.
            if (bytes.size() > kMaxShown) {
                // Show where a long run starts to differ.
                ucs2.erase(0, at);
                want.ucs2.erase(0, at);
            }
            ADD_FAILURE() << GetParam().name << " decoding " << printable(bytes) << "("
                          << bytes.size() << " bytes, output differs from unit " << at
                          << "): UCS-2 " << printable(ucs2) << "(result " << result << ", "
                          << inLeft << " left, " << ucs2Subs << " subs), UTF-8 " << printable(utf8)
                          << "(" << utf8Subs << " subs); want " << printable(want.ucs2)
                          << "(result " << wantResult << ", " << want.unconsumed << " left, "
                          << want.substitutions << " subs)";
        }
        return same;
    }

    // Lead bytes whose sequences have the given length, as iconv sees them. The search begins at
    // 0x80 because sequence_length() is meant only for bytes outside ASCII.
    std::vector<unsigned char> leads(std::size_t length) {
        std::vector<unsigned char> found;
        for (unsigned b = 0x80; b < 256; ++b)
            if (reference_->sequence_length(static_cast<unsigned char>(b)) == length)
                found.push_back(static_cast<unsigned char>(b));
        return found;
    }

    Handle handle_;
    std::unique_ptr<Reference> reference_;
    // Starts at zero for each test and table, since GoogleTest builds a new fixture object for
    // each one.
    int reported_ = 0;
};

// A lead byte alone is a valid case here: the expected result is no output, one byte left and
// PON_CONV_INCOMPLETE.
TEST_P(CodesetVsIconv, DecodesEveryByte) {
    int bad = 0;
    for (unsigned b = 0; b < 256; ++b) bad += !check_decode(std::string(1, static_cast<char>(b)));
    EXPECT_EQ(bad, 0);
}

// Double-byte and multi-byte tables.
class MultiByteVsIconv : public CodesetVsIconv {};
// Tables with three-byte sequences.
class ThreeByteVsIconv : public CodesetVsIconv {};

TEST_P(MultiByteVsIconv, DecodesEveryTwoByteSequence) {
    // Collects the 128 * 256 pairs that start outside ASCII, 65,536 bytes in all. Pairs need not
    // stay aligned once joined: after a one-byte character or a substituted lead, the second byte
    // is read as the start of something new.
    std::string all;
    int bad = 0;
    for (unsigned b1 = 0; b1 < 256; ++b1) {
        for (unsigned b2 = 0; b2 < 256; ++b2) {
            const std::string pair{static_cast<char>(b1), static_cast<char>(b2)};
            bad += !check_decode(pair);
            if (b1 >= 0x80) all += pair;
        }
    }
    EXPECT_EQ(bad, 0);
    // All at once: the run loop, its ASCII fast path and the resumption after
    // each character must agree with one character at a time.
    EXPECT_TRUE(check_decode(all)) << "concatenated pairs";
}

TEST_P(ThreeByteVsIconv, DecodesEveryThreeByteSequence) {
    const std::vector<unsigned char> three = leads(3);
    // Without this, a table with no three-byte leads would pass with nothing tested.
    ASSERT_FALSE(three.empty());
    int bad = 0;
    for (unsigned char lead : three) {
        std::string all;
        for (unsigned b2 = 0; b2 < 256; ++b2) {
            for (unsigned b3 = 0; b3 < 256; ++b3) {
                const std::string seq{static_cast<char>(lead), static_cast<char>(b2),
                                      static_cast<char>(b3)};
                bad += !check_decode(seq);
                // Sequences with an ASCII byte are checked singly above but left out of the run,
                // which keeps 128 * 128 sequences, or 49,152 bytes, for each lead.
                if (b2 >= 0x80 && b3 >= 0x80) all += seq;
            }
        }
        EXPECT_TRUE(check_decode(all)) << "concatenated sequences of lead " << int{lead};
    }
    EXPECT_EQ(bad, 0);
}

TEST_P(MultiByteVsIconv, LoneLeadByteAtTheEndIsIncomplete) {
    std::vector<unsigned char> all = leads(2);
    for (unsigned char b : leads(3)) all.push_back(b);
    ASSERT_FALSE(all.empty());
    for (unsigned char lead : all) {
        // There is no terminating NUL, so sizeof is exactly two and the lead really is the last
        // byte. The 'a' shows that output before the cut is kept: room drops from 4 to 3 and the
        // input pointer stops on the lead.
        const char text[] = {'a', static_cast<char>(lead)};
        const char* in = text;
        std::size_t inLeft = sizeof text;
        pon_wchar_t out[4];
        pon_wchar_t* o = out;
        std::size_t room = 4;
        EXPECT_EQ(pon_to_ucs2_r(handle_.get(), &in, &inLeft, &o, &room), PON_CONV_INCOMPLETE)
            << int{lead};
        EXPECT_EQ(inLeft, 1u);
        EXPECT_EQ(in, text + 1);
        EXPECT_EQ(room, 3u);
        // The whole-string form drops it.
        pon_wchar_t whole[4];
        EXPECT_EQ(pon_to_ucs2(handle_.get(), text, sizeof text, whole, 4), 1);
    }
}

// Every BMP code point but the surrogates, as one UCS-2 and one UTF-8 input.
TEST_P(CodesetVsIconv, EncodesEveryBmpCodePoint) {
    std::u16string ucs2;
    std::string utf8;
    std::string want;
    unsigned wantSubs = 0;
    std::vector<std::pair<char32_t, Reference::Encoded>> expected;
    // The wide counter matters: a 16-bit one would wrap from 0xFFFF to 0 and the loop would not
    // end.
    for (char32_t c = 0; c <= 0xFFFF; ++c) {
        // Surrogates are not characters by themselves, and in the joined UCS-2 text DBFF followed
        // by DC00 would form a pair.
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        ucs2 += static_cast<char16_t>(c);
        append_utf8(utf8, c);
        Reference::Encoded e = reference_->encode(c);
        want += e.bytes;
        wantSubs += e.substituted;
        // Kept one by one so that a failure in the joined text can be traced to single code points
        // at the end of the test.
        expected.emplace_back(c, std::move(e));
    }
    pon_cs_t h = handle_.get();
    // Sized from the expected bytes, with a little extra so that output slightly too long shows up
    // as a difference and is not simply cut off.
    std::string out(want.size() + 16, '\0');

    h->substitutions = 0;
    int n = pon_from_ucs2(h, reinterpret_cast<const pon_wchar_t*>(ucs2.data()),
                          static_cast<int>(ucs2.size()), out.data(), static_cast<int>(out.size()));
    EXPECT_EQ(std::string_view(out.data(), static_cast<std::size_t>(n)), want) << "from UCS-2";
    EXPECT_EQ(h->substitutions, static_cast<std::uint16_t>(wantSubs)) << "from UCS-2";

    h->substitutions = 0;
    n = pon_from_utf8(h, utf8.data(), static_cast<int>(utf8.size()), out.data(),
                      static_cast<int>(out.size()));
    EXPECT_EQ(std::string_view(out.data(), static_cast<std::size_t>(n)), want) << "from UTF-8";
    EXPECT_EQ(h->substitutions, static_cast<std::uint16_t>(wantSubs)) << "from UTF-8";

    // The joined comparison says only that something differs. This second pass converts each code
    // point alone to name the culprits, so a fault that depends on neighbouring characters may
    // leave it with nothing to print.
    if (!HasFailure()) return;
    // Name the first code points that differ.
    int shown = 0;
    for (const auto& [c, e] : expected) {
        const pon_wchar_t unit = static_cast<pon_wchar_t>(c);
        char one[16];
        h->substitutions = 0;
        const int m = pon_from_ucs2(h, &unit, 1, one, sizeof one);
        const std::string got(one, static_cast<std::size_t>(m));
        // For a single code point the counter is 0 or 1, so it can be compared directly with the
        // flag.
        if (got == e.bytes && h->substitutions == e.substituted) continue;
        ADD_FAILURE() << GetParam().name << " U+" << std::hex << static_cast<unsigned>(c)
                      << ": got " << printable(got) << "want " << printable(e.bytes);
        if (++shown == kMaxReported) break;
    }
}

// GoogleTest allows only letters, digits and underscores in these names, so the manifest's table
// names must keep to that, as ISO88591 does.
std::string table_test_name(const ::testing::TestParamInfo<TableInfo>& info) {
    return info.param.name;
}

// The ASCII-based table kinds 1 to 3 from `minimum` on; the EBCDIC and
// GB18030 kinds have tests of their own.
std::vector<TableInfo> tables_of_type(int minimum) {
    std::vector<TableInfo> found;
    for (const TableInfo& t : manifest().tables)
        if (t.type >= minimum && t.type <= PON_CS_MBCS) found.push_back(t);
    return found;
}

// The suites are nested by table kind: a multi-byte table runs under all three, a double-byte one
// under the first two and a single-byte one under this one alone.
INSTANTIATE_TEST_SUITE_P(Tables, CodesetVsIconv, ::testing::ValuesIn(tables_of_type(1)),
                         table_test_name);
// Deriving from CodesetVsIconv shares its fixture code but not its TEST_P bodies, so each suite
// needs its own instantiation.
INSTANTIATE_TEST_SUITE_P(Tables, MultiByteVsIconv, ::testing::ValuesIn(tables_of_type(2)),
                         table_test_name);
INSTANTIATE_TEST_SUITE_P(Tables, ThreeByteVsIconv, ::testing::ValuesIn(tables_of_type(3)),
                         table_test_name);

// A few conversions written out by hand, so that the reference model above
// cannot share a mistake with the converters unnoticed.
TEST(CodesetKnownConversions, DecodeAsWrittenOut) {
    struct Case {
        const char* table;
        std::string_view bytes;
        std::u16string_view ucs2;
        unsigned substitutions;
    };
    using namespace std::string_view_literals;
    // The sv suffix takes the length from the literal, so the case with a NUL inside keeps the
    // byte after it; a plain C string would end there.
    const Case cases[] = {
        {"ISO885915", "\xA4"sv, u"\u20AC"sv, 0},
        {"CP1252", "\x80"sv, u"\u20AC"sv, 0},
        {"CP932", "\x82\xA0"sv, u"\u3042"sv, 0},
        {"CP932", "\xA1"sv, u"\uFF61"sv, 0},
        {"CP932", "\x81\n"sv, u"?\n"sv, 1},    // the line feed is not swallowed
        {"CP932", "\x81\0x"sv, u"?\0x"sv, 1},  // nor a NUL
        {"CP932", "\x85\x80"sv, u"?"sv, 1},    // an unmapped pair is one substitution
        {"CP932", "a\x82"sv, u"a"sv, 0},       // a lead byte at the end is dropped
        {"EUCJP", "\xA4\xA2"sv, u"\u3042"sv, 0},
        {"EUCJP", "\x8E\xB1"sv, u"\uFF71"sv, 0},
        {"EUCJP", "\x8F\xA2\xAF"sv, u"\u02D8"sv, 0},
        {"EUCJP", "\x8F\xA2\x41"sv, u"??A"sv, 2},  // 8F alone, then A2 41 as a pair
        {"EUCJP", "\x8F\x41\xA4\xA2"sv, u"?A\u3042"sv, 1},
        {"GBK", "\x81\x40"sv, u"\u4E02"sv, 0},
        {"BIG5", "\xA4\x40"sv, u"\u4E00"sv, 0},
        {"EUCKR", "\xB0\xA1"sv, u"\uAC00"sv, 0},
    };
    for (const Case& c : cases) {
        // A new handle for each case, because the counter is compared below without being cleared
        // first.
        Handle h(pon_cs_new(c.table));
        ASSERT_NE(h, nullptr) << c.table;
        pon_wchar_t out[16];
        const int n =
            pon_to_ucs2(h.get(), c.bytes.data(), static_cast<int>(c.bytes.size()), out, 16);
        const std::u16string got(reinterpret_cast<const char16_t*>(out),
                                 static_cast<std::size_t>(n));
        EXPECT_EQ(got, c.ucs2) << c.table << " " << printable(c.bytes);
        EXPECT_EQ(h->substitutions, c.substitutions) << c.table << " " << printable(c.bytes);
    }
}

TEST(CodesetManifest, ListsTheExpectedTables) {
    std::map<std::string, int> types;
    // A table absent from the manifest reads as type 0 in the lookups below, which fails the
    // comparison with its name shown. Additional tables in the manifest do no harm.
    for (const TableInfo& t : manifest().tables) types[t.name] = t.type;
    const std::pair<const char*, int> wanted[] = {
        {"ASCII", 1}, {"ISO88591", 1}, {"ISO885915", 1}, {"CP1250", 1}, {"CP1258", 1},
        {"CP932", 2}, {"EUCKR", 2},    {"GBK", 2},       {"BIG5", 2},   {"EUCJP", 3},
    };
    for (const auto& [name, type] : wanted) EXPECT_EQ(types[name], type) << name;
}

// The names the C library's locales report, and the other usual names, lead
// to the tables; a different code set of a similar name does not.
TEST(CodesetAliases, ResolveToTheirTables) {
    // Checks each alias the manifest lists, while the handwritten cases below also catch an alias
    // missing from that list.
    for (const AliasInfo& a : manifest().aliases) {
        Handle h(pon_cs_new(a.name.c_str()));
        ASSERT_NE(h, nullptr) << a.name;
        EXPECT_STREQ(h->name, a.table.c_str()) << a.name;
    }
    struct Case {
        const char* name;
        const char* table;  // null: no table
    };
    const Case cases[] = {
        {"ANSI_X3.4-1968", "ASCII"},
        {"US-ASCII", "ASCII"},
        {"ISO-8859-1", "ISO88591"},
        {"latin1", "ISO88591"},
        {"ISO-8859-15", "ISO885915"},
        {"CP1251", "CP1251"},
        {"windows-1252", "CP1252"},
        {"EUC-JP", "EUCJP"},
        {"EUC-KR", "EUCKR"},
        {"SHIFT_JIS", "CP932"},
        {"SJIS", "CP932"},
        {"Shift_JIS", "CP932"},
        {"WINDOWS-31J", "CP932"},
        {"GB2312", "GBK"},
        {"EUC-CN", "GBK"},
        {"CP936", "GBK"},
        {"BIG5", "BIG5"},
        {"DEFAULT", "ISO88591"},
        {"OSDEFAULT", "ISO88591"},
        {"BIG5-HKSCS", nullptr},
        {"EUC-TW", nullptr},
    };
    for (const Case& c : cases) {
        Handle h(pon_cs_new(c.name));
        // These names must yield no handle at all. Falling back to a similar table, such as BIG5
        // for BIG5-HKSCS, would garble text without any error.
        if (c.table == nullptr) {
            EXPECT_EQ(h, nullptr) << c.name;
            continue;
        }
        ASSERT_NE(h, nullptr) << c.name;
        EXPECT_STREQ(h->name, c.table) << c.name;
    }
    // UTF-8 needs no table.
    EXPECT_STREQ(pon_get_cs_name(pon_cs_new("UTF-8")), "UTF8");
}

// PONDIR must be set: building a std::string from a null pointer is undefined, so the caller
// asserts the variable first.
std::vector<std::uint8_t> read_table(const std::string& name) {
    return wextest::readBytes(std::string(std::getenv("PONDIR")) + "/codeset/" + name);
}

// Copies in host byte order, with no alignment demand on the offset. The caller must keep at + 1
// inside the vector, as nothing is checked here; put16() has the same terms.
std::uint16_t get16(const std::vector<std::uint8_t>& b, std::size_t at) {
    std::uint16_t v;
    std::memcpy(&v, &b[at], 2);
    return v;
}
void put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
    std::memcpy(&b[at], &v, 2);
}

// Generated tables damaged by hand are refused when opened by path.
TEST(CodesetDamagedTables, AreRefused) {
    ASSERT_NE(std::getenv("PONDIR"), nullptr);
    using Bytes = std::vector<std::uint8_t>;
    const Bytes latin = read_table("ISO885915");
    const Bytes cp932 = read_table("CP932");
    const Bytes eucjp = read_table("EUCJP");
    // The changes below write at fixed offsets without checks, and these sizes guarantee that
    // those offsets exist.
    ASSERT_GT(latin.size(), 1760u);
    ASSERT_GT(cp932.size(), 1760u);
    ASSERT_GT(eucjp.size(), 1760u);
    // Where the mapping area begins. The indexes followed below count four-byte steps from here,
    // so an index of 3 means byte 1760 + 3 * 4 = 1772.
    constexpr std::size_t kArea = 1760;

    struct Case {
        const char* why;
        Bytes bytes;
        bool loads;
    };
    // The untouched tables must load; otherwise a refusal of a changed copy would prove nothing
    // about the damage.
    std::vector<Case> cases = {
        {"intact single-byte", latin, true},
        {"intact double-byte", cp932, true},
        {"intact multi-byte", eucjp, true},
    };
    // Takes its bytes by value, so each case starts from an intact table and carries only its own
    // damage.
    auto change = [&](const char* why, Bytes b, auto&& fn) {
        fn(b);
        cases.push_back({why, std::move(b), false});
    };
    change("single-byte truncated", latin, [](Bytes& b) { b.resize(b.size() - 1); });
    change("double-byte truncated", cp932, [](Bytes& b) { b.resize(b.size() / 2); });
    change("multi-byte truncated", eucjp, [](Bytes& b) { b.resize(b.size() / 2); });
    // One byte less than the 1760 that precede the mapping area.
    change("shorter than a table", cp932, [](Bytes& b) { b.resize(1759); });
    // Fills bytes 16 to 47 completely, leaving no NUL within them.
    change("unterminated name", cp932, [](Bytes& b) { std::memset(&b[16], 'N', 32); });
    change("mapping area past the end", latin, [](Bytes& b) {
        // Four more than the file's own size, so the value is out of range whatever the table's
        // length.
        const auto past = static_cast<std::uint32_t>(b.size() + 4);
        std::memcpy(b.data(), &past, 4);
    });
    // Two-byte row indexes start at 224, one for each high byte of a code point, so this hits the
    // row of U+2000 at offset 288. The 256 entries end at 736, where the indexes by input byte
    // begin.
    change("encoding row past the end", latin, [](Bytes& b) { put16(b, 224 + 2 * 0x20, 0xFFFF); });
    change("double-byte encoding row past the end", cp932,
           [](Bytes& b) { put16(b, 224 + 2 * 0x4E, 0xFFF0); });
    // Offset 994, the entry of lead byte 0x81. The next case damages the entry of byte 0 instead,
    // at 736 itself.
    change("lead-byte row past the end", cp932, [](Bytes& b) { put16(b, 736 + 2 * 0x81, 0xFFF0); });
    change("single-byte row past the end", cp932, [](Bytes& b) { put16(b, 736, 0xFFF0); });
    change("tree node past the end", eucjp, [](Bytes& b) { put16(b, 736 + 2 * 0xA4, 0xFFF0); });
    change("inner tree node past the end", eucjp, [&](Bytes& b) {
        // The first inner entry of the three-byte lead's node.
        const std::size_t node = kArea + std::size_t{get16(b, 736 + 2 * 0x8F)} * 4;
        const std::uint16_t count = get16(b, node);
        for (std::size_t i = 0; i < count; ++i) {
            // Empty entries lead nowhere, so a used one has to be found. If there were none, the
            // table would stay intact, load, and fail the expectation below.
            if (get16(b, node + 4 + 2 * i) != kNone) {
                put16(b, node + 4 + 2 * i, 0xFFF0);
                return;
            }
        }
    });
    change("prefix record past the end", eucjp, [&](Bytes& b) {
        // U+4E00 is a two-byte code with a prefix record.
        const std::size_t entry = kArea + std::size_t{get16(b, 224 + 2 * 0x4E)} * 4;
        put16(b, entry, 0xFFF0);
    });

    pontest::TempDir dir;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // The numbered name only keeps the files apart; the full path is what makes pon_cs_new
        // open this file and not a table by name.
        const std::string path = dir.write("T" + std::to_string(i), cases[i].bytes);
        Handle h(pon_cs_new(path.c_str()));
        EXPECT_EQ(h != nullptr, cases[i].loads) << cases[i].why;
    }
}

}  // namespace
