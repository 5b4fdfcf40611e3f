// Text services: the converters of the EBCDIC code sets (single-byte, and
// double-byte with shift-out and shift-in) and of GB18030, whose sequences
// map through ranges over a linear index.
#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "convert_frame.h"
#include "ebcdic_gb18030.h"

namespace pon::detail::conv {
namespace {

// EBCDIC code page 1047 as published, every byte.
constexpr std::array<std::uint16_t, 256> kCp1047 = {
    0x0000, 0x0001, 0x0002, 0x0003, 0x009C, 0x0009, 0x0086, 0x007F, 0x0097, 0x008D, 0x008E, 0x000B,
    0x000C, 0x000D, 0x000E, 0x000F, 0x0010, 0x0011, 0x0012, 0x0013, 0x009D, 0x0085, 0x0008, 0x0087,
    0x0018, 0x0019, 0x0092, 0x008F, 0x001C, 0x001D, 0x001E, 0x001F, 0x0080, 0x0081, 0x0082, 0x0083,
    0x0084, 0x000A, 0x0017, 0x001B, 0x0088, 0x0089, 0x008A, 0x008B, 0x008C, 0x0005, 0x0006, 0x0007,
    0x0090, 0x0091, 0x0016, 0x0093, 0x0094, 0x0095, 0x0096, 0x0004, 0x0098, 0x0099, 0x009A, 0x009B,
    0x0014, 0x0015, 0x009E, 0x001A, 0x0020, 0x00A0, 0x00E2, 0x00E4, 0x00E0, 0x00E1, 0x00E3, 0x00E5,
    0x00E7, 0x00F1, 0x00A2, 0x002E, 0x003C, 0x0028, 0x002B, 0x007C, 0x0026, 0x00E9, 0x00EA, 0x00EB,
    0x00E8, 0x00ED, 0x00EE, 0x00EF, 0x00EC, 0x00DF, 0x0021, 0x0024, 0x002A, 0x0029, 0x003B, 0x005E,
    0x002D, 0x002F, 0x00C2, 0x00C4, 0x00C0, 0x00C1, 0x00C3, 0x00C5, 0x00C7, 0x00D1, 0x00A6, 0x002C,
    0x0025, 0x005F, 0x003E, 0x003F, 0x00F8, 0x00C9, 0x00CA, 0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF,
    0x00CC, 0x0060, 0x003A, 0x0023, 0x0040, 0x0027, 0x003D, 0x0022, 0x00D8, 0x0061, 0x0062, 0x0063,
    0x0064, 0x0065, 0x0066, 0x0067, 0x0068, 0x0069, 0x00AB, 0x00BB, 0x00F0, 0x00FD, 0x00FE, 0x00B1,
    0x00B0, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F, 0x0070, 0x0071, 0x0072, 0x00AA, 0x00BA,
    0x00E6, 0x00B8, 0x00C6, 0x00A4, 0x00B5, 0x007E, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077, 0x0078,
    0x0079, 0x007A, 0x00A1, 0x00BF, 0x00D0, 0x005B, 0x00DE, 0x00AE, 0x00AC, 0x00A3, 0x00A5, 0x00B7,
    0x00A9, 0x00A7, 0x00B6, 0x00BC, 0x00BD, 0x00BE, 0x00DD, 0x00A8, 0x00AF, 0x005D, 0x00B4, 0x00D7,
    0x007B, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047, 0x0048, 0x0049, 0x00AD, 0x00F4,
    0x00F6, 0x00F2, 0x00F3, 0x00F5, 0x007D, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F, 0x0050,
    0x0051, 0x0052, 0x00B9, 0x00FB, 0x00FC, 0x00F9, 0x00FA, 0x00FF, 0x005C, 0x00F7, 0x0053, 0x0054,
    0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005A, 0x00B2, 0x00D4, 0x00D6, 0x00D2, 0x00D3, 0x00D5,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039, 0x00B3, 0x00DB,
    0x00DC, 0x00D9, 0x00DA, 0x009F,
};

constexpr Byte kShiftOut = 0x0E;
constexpr Byte kShiftIn = 0x0F;
constexpr Byte kNewLine = 0x15;  // read as a line feed, and a line feed is written as it
constexpr Byte kLineFeed = 0x25;
constexpr Byte kEbcdicSubstitute = 0x6F;
constexpr Byte kDbcsSingleLimit = 0x40;  // in double-byte mode, bytes below are single
constexpr Byte kDbcsSingleHigh = 0xFF;   // and so is this one

constexpr bool is_invariant_char(unsigned c) {
    return c < 0x20 || c == 0x7F || c == ' ' || (c >= 0x25 && c <= 0x2F) ||
           (c >= '0' && c <= '9') || (c >= 0x3A && c <= 0x3F) || (c >= 'A' && c <= 'Z') ||
           c == '_' || (c >= 'a' && c <= 'z');
}

// The built-in tables: every byte of code page 1047 (a new line read as a
// line feed), the bytes of characters below U+0100, and which of them are
// invariant, so that these never depend on the table file.
struct InvariantTables {
    std::array<std::uint16_t, 256> def_eb_to_ucs{};
    std::array<Byte, 256> def_ucs_to_eb{};
    std::array<bool, 256> invar_eb_to_ucs{};
    std::array<bool, 256> invar_ucs_to_eb{};
};

constexpr InvariantTables make_invariant_tables() {
    InvariantTables t;
    for (unsigned b = 0; b < 256; ++b) {
        t.def_eb_to_ucs[b] = kCp1047[b];
        t.def_ucs_to_eb[kCp1047[b]] = static_cast<Byte>(b);
    }
    t.def_eb_to_ucs[kNewLine] = '\n';
    t.def_ucs_to_eb['\n'] = kNewLine;
    for (unsigned c = 0; c < 256; ++c) {
        if (!is_invariant_char(c)) continue;
        t.invar_ucs_to_eb[c] = true;
        t.invar_eb_to_ucs[t.def_ucs_to_eb[c]] = true;
    }
    t.invar_eb_to_ucs[kLineFeed] = true;
    return t;
}

constexpr InvariantTables kInvariant = make_invariant_tables();

static_assert([] {
    int bytes = 0;
    int chars = 0;
    for (unsigned i = 0; i < 256; ++i) {
        bytes += kInvariant.invar_eb_to_ucs[i];
        chars += kInvariant.invar_ucs_to_eb[i];
    }
    return bytes == 115 && chars == 114;
}());
static_assert(kInvariant.def_ucs_to_eb['A'] == 0xC1 && kInvariant.def_eb_to_ucs[0x25] == '\n');

Encoded ebcdic_substitute() {
    return {{kEbcdicSubstitute}, 1, true};
}

// Characters of the EBCDIC code sets that are not ASCII-based: every byte
// and code unit goes through the tables.
struct EbcdicCodec : AsciiCodec {
    static constexpr bool kAscii = false;
};

// EBCDIC single-byte code sets.
struct EbcdicSbcs : EbcdicCodec {
    using Ctx = Table;
    static Decoded decode(const Table& t, const Byte* p, const Byte*) {
        const Byte b = p[0];
        if (kInvariant.invar_eb_to_ucs[b]) return {Decoded::kOk, kInvariant.def_eb_to_ucs[b], 1};
        const std::uint16_t v = t.to_ucs(b);
        if (v == kNoMapping) return {Decoded::kInvalid, 0, 1};
        return {Decoded::kOk, v, 1};
    }
    static Encoded encode(const Table& t, std::uint32_t c) {
        if (c < 0x100 && kInvariant.invar_ucs_to_eb[c])
            return single_byte(kInvariant.def_ucs_to_eb[c]);
        if (c >= kNoMapping) return ebcdic_substitute();
        const Byte b = t.area[std::size_t{t.from_ucs_row(c)} * kRowUnit + (c & 0xFF)];
        if (b == t.image[kOffSubByte] && c != load_u16(t.image + kOffSubUcs))
            return ebcdic_substitute();
        return single_byte(b);
    }
    static Encoded substitute(const Table&) { return ebcdic_substitute(); }
};

// EBCDIC double-byte code sets: single bytes, and pairs between a shift-out
// and a shift-in. State 1: inside a double-byte stretch.
struct EbcdicDbcs : EbcdicCodec {
    static constexpr bool kShifting = true;
    struct Ctx : Table {
        explicit Ctx(pon_cs_t h) : Table(h) {}
        std::uint8_t state = 0;
        std::uint16_t row_value(unsigned row, unsigned b) const {
            return load_u16(area + std::size_t{row} * kRowUnit + b * 2);
        }
    };

    static Decoded decode(Ctx& t, const Byte* p, const Byte* end) {
        const Byte b = p[0];
        if (t.state == 0) {
            if (b == kShiftOut) {
                t.state = 1;
                return {Decoded::kShift, 0, 1};
            }
            if (kInvariant.invar_eb_to_ucs[b])
                return {Decoded::kOk, kInvariant.def_eb_to_ucs[b], 1};
            const std::uint16_t v = t.row_value(t.to_ucs(0), b);
            if (v == kNoMapping) return {Decoded::kInvalid, 0, 1};
            return {Decoded::kOk, v, 1};
        }
        if (b < kDbcsSingleLimit || b == kDbcsSingleHigh) {
            if (b == kShiftIn) {
                t.state = 0;
                return {Decoded::kShift, 0, 1};
            }
            return {Decoded::kOk, kInvariant.def_eb_to_ucs[b], 1};
        }
        if (p + 1 >= end) return {Decoded::kIncomplete, 0, 0};
        const Byte trail = p[1];
        // A shift-in or a terminator is never taken as a trail byte.
        if (trail < kDbcsSingleLimit || trail == kDbcsSingleHigh) return {Decoded::kInvalid, 0, 1};
        const std::uint16_t v = t.row_value(t.to_ucs(b), trail);
        if (v == kNoMapping) return {Decoded::kInvalid, 0, 2};
        return {Decoded::kOk, v, 2};
    }

    // The bytes of code e (a single byte up to 0xFF) from state s, with the
    // shift bytes the change of mode needs.
    static Encoded write_code(std::uint8_t s, std::uint16_t e, bool substituted) {
        Encoded out{};
        out.substituted = substituted;
        std::size_t n = 0;
        if (e > 0xFF) {
            if (s == 0) out.bytes[n++] = kShiftOut;
            out.bytes[n++] = static_cast<Byte>(e >> 8);
            out.bytes[n++] = static_cast<Byte>(e & 0xFF);
            out.shift = 1;
        } else {
            if (s == 1) out.bytes[n++] = kShiftIn;
            out.bytes[n++] = static_cast<Byte>(e);
            out.shift = 0;
        }
        out.length = n;
        return out;
    }

    static Encoded encode(const Ctx& t, std::uint32_t c) {
        if (c < 0x100 && kInvariant.invar_ucs_to_eb[c]) {
            Encoded out = write_code(t.state, kInvariant.def_ucs_to_eb[c], false);
            // Its byte is a shift-out: double-byte mode starts again.
            if (c == kShiftOut) out.shift = 1;
            return out;
        }
        if (c >= kNoMapping) return substitute(t);
        const std::uint16_t e = t.row_value(t.from_ucs_row(c), (c & 0xFF));
        if (e == kNoMapping) return substitute(t);
        return write_code(t.state, e, false);
    }
    static Encoded substitute(const Ctx& t) { return write_code(t.state, kEbcdicSubstitute, true); }

    // The reset call: back to single-byte mode in the output.
    static int close(pon_cs_t h, char** output, char* outEnd) {
        if (h->out_shift == 0) return PON_CONV_DONE;
        if (output == nullptr || *output == nullptr || *output >= outEnd)
            return PON_CONV_OUTPUT_FULL;
        *(*output)++ = static_cast<char>(kShiftIn);
        h->out_shift = 0;
        return PON_CONV_DONE;
    }
};

// Where one direction's ranges, index and values start in the section's array.
struct GbDirection {
    std::uint32_t ranges;
    std::uint32_t index;
    std::uint32_t values;
};

// What the encoding ranges give for a character: a linear index, or (index
// 0) a single byte.
struct GbEncoding {
    bool mapped;
    std::uint32_t index;
    Byte byte;
};

constexpr std::uint32_t gb_four_byte_index(unsigned b1, unsigned b2, unsigned b3, unsigned b4) {
    return (((b1 - 0x81) * 10 + (b2 - 0x30)) * 126 + (b3 - 0x81)) * 10 + (b4 - 0x30) +
           kGbFourByteBase;
}

// The ranges a scan for `key` visits: from the range the index names for its
// block, in order, while the key is not below a range's first, and never
// past the table's end.
template <class Fn>
void gb_scan(const Byte* array, std::size_t units, const GbDirection& d, std::uint32_t key, Fn fn) {
    const std::size_t k = load_u16(array + 2 * (std::size_t{d.index} + (key >> kGbBlockShift)));
    for (std::size_t pos = std::size_t{d.ranges} + kGbRangeUnits * k; pos + kGbRangeUnits <= units;
         pos += kGbRangeUnits) {
        const Byte* range = array + 2 * pos;
        const std::uint16_t first = load_u16(range);
        if (key < first) return;
        if (!fn(first, load_u16(range + 2), load_u16(range + 4), load_u16(range + 6))) return;
    }
}

std::uint32_t gb_decode_index(const Byte* array, std::size_t units, const GbDirection& d,
                              std::uint32_t index) {
    std::uint32_t found = kNoMapping;
    gb_scan(array, units, d, index,
            [&](std::uint16_t first, std::uint16_t last, std::uint16_t kind, std::uint16_t value) {
                if (last < index) return true;
                if (kind == kGbKindList)
                    found = load_u16(array + 2 * (std::size_t{d.values} + value + (index - first)));
                else if (kind == kGbKindLinear)
                    found = value + (index - first);
                return true;  // a later range may match too: the last one wins
            });
    return found;
}

GbEncoding gb_encode_char(const Byte* array, std::size_t units, const GbDirection& d,
                          std::uint32_t c) {
    GbEncoding found{};
    gb_scan(array, units, d, c,
            [&](std::uint16_t first, std::uint16_t last, std::uint16_t kind, std::uint16_t value) {
                if (last < c) return true;
                found.mapped = true;
                if (kind == kGbKindList)
                    found.index =
                        load_u16(array + 2 * (std::size_t{d.values} + value + (c - first)));
                else if (kind == kGbKindLinear)
                    found.index = value + (c - first);
                if (found.index == 0) found.byte = static_cast<Byte>(value + (c - first));
                return false;  // the first range that covers it decides
            });
    return found;
}

// The ranges' answers for every character and index of the Basic
// Multilingual Plane, made once per table image: a conversion then looks each
// one up directly instead of walking the ranges.
struct GbDirect {
    static constexpr std::size_t kKeys = 0x10000;
    static constexpr std::uint32_t kMapped = 1u << 31;
    static constexpr std::uint32_t kSingle = 1u << 30;
    std::vector<std::uint32_t> encode;  // kMapped | index, or kMapped | kSingle | byte; 0 unmapped
    std::vector<std::uint32_t> decode;  // the value of each index, kNoMapping when none
};

std::shared_ptr<const GbDirect> make_gb_direct(const Byte* array, std::size_t units,
                                               const GbDirection& encode,
                                               const GbDirection& decode) {
    auto direct = std::make_shared<GbDirect>();
    direct->encode.resize(GbDirect::kKeys);
    direct->decode.resize(GbDirect::kKeys);
    for (std::uint32_t c = 0; c < GbDirect::kKeys; ++c) {
        const GbEncoding found = gb_encode_char(array, units, encode, c);
        if (found.mapped) {
            direct->encode[c] = GbDirect::kMapped |
                                (found.index == 0 ? GbDirect::kSingle | found.byte : found.index);
        }
        direct->decode[c] = gb_decode_index(array, units, decode, c);
    }
    return direct;
}

// The direct tables of a handle's image. Each thread remembers the last
// image it converted with (conversions run with one handle at a time); the
// tables themselves are shared by every handle and thread using that image.
// An image is known by its owner: a freed image's address may come back
// with another table in it.
std::shared_ptr<const GbDirect> gb_direct_for(const pon_cs_t h, const Byte* array,
                                              std::size_t units, const GbDirection& encode,
                                              const GbDirection& decode) {
    struct Known {
        std::weak_ptr<const unsigned char[]> image;
        std::shared_ptr<const GbDirect> direct;
    };
    auto same = [&](const Known& k) {
        return !k.image.owner_before(h->table) && !h->table.owner_before(k.image) &&
               !k.image.expired();
    };
    thread_local Known last;
    if (last.direct && same(last)) return last.direct;
    static std::mutex mutex;
    static std::vector<Known> known;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        std::erase_if(known, [](const Known& k) { return k.image.expired(); });
        for (const Known& k : known) {
            if (same(k)) {
                last = k;
                return last.direct;
            }
        }
        last = {h->table, make_gb_direct(array, units, encode, decode)};
        known.push_back(last);
    }
    return last.direct;
}

// GB18030: one-, two- and four-byte sequences; every two- and four-byte
// sequence has a linear index, mapped through the ranges of the table's
// GB18030 section (within the Basic Multilingual Plane) or arithmetically.
struct Gb18030 : AsciiCodec {
    struct Ctx {
        explicit Ctx(pon_cs_t h) {
            const Byte* image = h->table.get();
            const std::size_t section = load_u16(image + kOffGbSection);
            array = image + section + kGbHeadSize;
            units = (h->table_size - section - kGbHeadSize) / 2;  // checked at load
            encode = {load_u32(image + section + kGbEncodeRanges),
                      load_u32(image + section + kGbEncodeIndex),
                      load_u32(image + section + kGbEncodeValues)};
            decode = {load_u32(image + section + kGbDecodeRanges),
                      load_u32(image + section + kGbDecodeIndex),
                      load_u32(image + section + kGbDecodeValues)};
            direct = gb_direct_for(h, array, units, encode, decode);
        }

        const Byte* array;
        std::size_t units;
        GbDirection encode;
        GbDirection decode;
        std::shared_ptr<const GbDirect> direct;
    };

    static Decoded decode(const Ctx& t, const Byte* p, const Byte* end) {
        const Byte lead = p[0];
        if (lead == 0x80 || lead == 0xFF) return {Decoded::kInvalid, 0, 1};
        if (p + 1 >= end) return {Decoded::kIncomplete, 0, 0};
        const Byte b2 = p[1];
        std::uint32_t index;
        std::size_t length;
        if (b2 >= 0x30 && b2 <= 0x3F) {
            if (end - p < 4) return {Decoded::kIncomplete, 0, 0};
            const Byte b3 = p[2];
            const Byte b4 = p[3];
            // Anything but a whole four-byte form: the lead alone is replaced.
            if (b2 > 0x39 || b3 < 0x81 || b3 > 0xFE || b4 < 0x30 || b4 > 0x39)
                return {Decoded::kInvalid, 0, 1};
            index = gb_four_byte_index(lead, b2, b3, b4);
            length = 4;
        } else {
            if (b2 < 0x40 || b2 > 0xFE) return {Decoded::kInvalid, 0, 1};
            index = (lead - 0x81u) * 191 + (b2 - 0x40u) + 1;
            length = 2;
        }
        if (index > 0xFFFE) {
            if (index >= kGbSupplementaryBase && index <= kGbSupplementaryLast)
                return {Decoded::kOk, index - (kGbSupplementaryBase - 0x10000), length};
            return {Decoded::kInvalid, 0, length};
        }
        const std::uint32_t v = t.direct->decode[index];
        if (v == kNoMapping) return {Decoded::kInvalid, 0, length};
        return {Decoded::kOk, v, length};
    }

    static Encoded encode(const Ctx& t, std::uint32_t c) {
        std::uint32_t r;
        if (c < 0x10000) {
            const std::uint32_t found = t.direct->encode[c];
            if ((found & GbDirect::kMapped) == 0) return substitute_byte();
            if ((found & GbDirect::kSingle) != 0) return single_byte(static_cast<Byte>(found));
            r = found & ~GbDirect::kMapped;
        } else if (c <= 0x10FFFF) {
            r = c + (kGbSupplementaryBase - 0x10000);
        } else {
            return substitute_byte();
        }
        if (r < kGbFourByteBase) {
            return {
                {static_cast<Byte>((r - 1) / 191 + 0x81), static_cast<Byte>((r - 1) % 191 + 0x40)},
                2,
                false};
        }
        const std::uint32_t j = r - kGbFourByteBase;
        return {{static_cast<Byte>(j / 12600 + 0x81), static_cast<Byte>((j / 1260) % 10 + 0x30),
                 static_cast<Byte>((j / 10) % 126 + 0x81), static_cast<Byte>(j % 10 + 0x30)},
                4,
                false};
    }
};

}  // namespace

constexpr Converters kEbcdicSbcs{
    decode_run<EbcdicSbcs, Ucs2Sink>,          // ebcdic_sbcs_to_ucs2_r
    encode_run<EbcdicSbcs, Ucs2Source, true>,  // ebcdic_sbcs_from_ucs2_r
    decode_run<EbcdicSbcs, Utf8Sink>,          // ebcdic_sbcs_to_utf8_r
    encode_run<EbcdicSbcs, Utf8Source, true>,  // ebcdic_sbcs_from_utf8_r
};
constexpr Converters kEbcdicDbcs{
    decode_run<EbcdicDbcs, Ucs2Sink>,          // ebcdic_dbcs_to_ucs2_r
    encode_run<EbcdicDbcs, Ucs2Source, true>,  // ebcdic_dbcs_from_ucs2_r
    decode_run<EbcdicDbcs, Utf8Sink>,          // ebcdic_dbcs_to_utf8_r
    encode_run<EbcdicDbcs, Utf8Source, true>,  // ebcdic_dbcs_from_utf8_r
};
constexpr Converters kGb18030{
    decode_run<Gb18030, Ucs2Sink>,               // ascii_gb18030_to_ucs2_r
    encode_run<Gb18030, Ucs2PairSource, false>,  // ascii_gb18030_from_ucs2_r
    decode_run<Gb18030, Utf8Sink>,               // ascii_gb18030_to_utf8_r
    encode_run<Gb18030, Utf8Source, false>,      // ascii_gb18030_from_utf8_r
};

}  // namespace pon::detail::conv

namespace pon::detail {

using namespace conv;

bool gb18030_section_ok(const unsigned char* image, std::size_t size) {
    // The name must end before the section's offset field.
    if (std::memchr(image + kOffName, '\0', kGbNameEnd - kOffName) == nullptr) return false;
    const std::size_t section = load_u16(image + kOffGbSection);
    if (section + kGbHeadSize > size) return false;
    const Byte* array = image + section + kGbHeadSize;
    const std::size_t units = (size - section - kGbHeadSize) / 2;
    const GbDirection directions[] = {
        {load_u32(image + section + kGbEncodeRanges), load_u32(image + section + kGbEncodeIndex),
         load_u32(image + section + kGbEncodeValues)},
        {load_u32(image + section + kGbDecodeRanges), load_u32(image + section + kGbDecodeIndex),
         load_u32(image + section + kGbDecodeValues)},
    };
    for (const GbDirection& d : directions) {
        if (d.ranges > units || d.values > units) return false;
        if (std::size_t{d.index} + kGbIndexBlocks > units) return false;
        for (std::size_t block = 0; block < kGbIndexBlocks; ++block) {
            const std::size_t k = load_u16(array + 2 * (std::size_t{d.index} + block));
            if (std::size_t{d.ranges} + kGbRangeUnits * (k + 1) > units) return false;
            // Every range a scan for a key of this block can visit: its value
            // list must cover the keys of the block that it holds.
            const std::uint32_t low = static_cast<std::uint32_t>(block << kGbBlockShift);
            const std::uint32_t high = low + (1u << kGbBlockShift) - 1;
            bool inside = true;
            gb_scan(array, units, d, high,
                    [&](std::uint16_t first, std::uint16_t last, std::uint16_t kind,
                        std::uint16_t value) {
                        if (kind != kGbKindList || last < first || last < low) return true;
                        const std::uint32_t top = last < high ? last : high;
                        inside = std::size_t{d.values} + value + (top - first) < units;
                        return inside;
                    });
            if (!inside) return false;
        }
    }
    return true;
}

}  // namespace pon::detail
