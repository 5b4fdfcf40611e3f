// Text services: the frame shared by every converter: one character read,
// one written, the restartable loop over a buffer, and the table access of
// the table-driven code sets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "internal.h"
#include "pon/convert.h"
#include "pon/table_layout.h"

namespace pon::detail::conv {

using namespace pon::table;

using Byte = unsigned char;

constexpr std::uint32_t kSubstitute = '?';
constexpr std::uint16_t kNoMapping = kNone;
constexpr std::size_t kMaxEncoded = kMaxPrefix + 2;  // prefix bytes and a two-byte code

// One character read from the input.
struct Decoded {
    // kShift: a shift byte, consumed without output (the codec changed its state).
    enum Status { kOk, kInvalid, kIncomplete, kShift } status;
    std::uint32_t value;  // valid when kOk
    std::size_t length;   // bytes (or units) consumed; for kIncomplete nothing is consumed
};

// One character's bytes in the target code set.
struct Encoded {
    Byte bytes[kMaxEncoded];
    std::size_t length;
    bool substituted;
    std::uint8_t shift = 0;  // the output shift state after it (shifting code sets)
};

// UTF-8 with full validation: overlong forms, surrogates and values above
// U+10FFFF are refused; each maximal invalid subpart is one invalid character.
inline Decoded decode_utf8(const Byte* p, const Byte* end) {
    const Byte lead = p[0];
    if (lead < 0x80) return {Decoded::kOk, lead, 1};
    // The common two- and three-byte forms, checked in one step.
    if (lead >= 0xC2 && lead < 0xE0 && end - p >= 2 && (p[1] & 0xC0) == 0x80)
        return {Decoded::kOk, (lead & 0x1Fu) << 6 | (p[1] & 0x3Fu), 2};
    if (lead > 0xE0 && lead < 0xF0 && lead != 0xED && end - p >= 3 && (p[1] & 0xC0) == 0x80 &&
        (p[2] & 0xC0) == 0x80)
        return {Decoded::kOk, (lead & 0x0Fu) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu), 3};
    std::uint32_t need;
    std::uint32_t value;
    Byte lo = 0x80, hi = 0xBF;
    if (lead < 0xC2) {
        return {Decoded::kInvalid, 0, 1};
    } else if (lead < 0xE0) {
        need = 1;
        value = lead & 0x1Fu;
    } else if (lead < 0xF0) {
        need = 2;
        value = lead & 0x0Fu;
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;
    } else if (lead < 0xF5) {
        need = 3;
        value = lead & 0x07u;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;
    } else {
        return {Decoded::kInvalid, 0, 1};
    }
    for (std::uint32_t i = 1; i <= need; ++i) {
        if (p + i >= end) return {Decoded::kIncomplete, 0, 0};
        const Byte c = p[i];
        if (c < lo || c > hi) return {Decoded::kInvalid, 0, i};
        lo = 0x80;
        hi = 0xBF;
        value = (value << 6) | (c & 0x3Fu);
    }
    return {Decoded::kOk, value, need + 1};
}

inline std::size_t encode_utf8(std::uint32_t v, Byte* out) {
    if (v < 0x80) {
        out[0] = static_cast<Byte>(v);
        return 1;
    }
    if (v < 0x800) {
        out[0] = static_cast<Byte>(0xC0 | (v >> 6));
        out[1] = static_cast<Byte>(0x80 | (v & 0x3F));
        return 2;
    }
    if (v < 0x10000) {
        out[0] = static_cast<Byte>(0xE0 | (v >> 12));
        out[1] = static_cast<Byte>(0x80 | ((v >> 6) & 0x3F));
        out[2] = static_cast<Byte>(0x80 | (v & 0x3F));
        return 3;
    }
    out[0] = static_cast<Byte>(0xF0 | (v >> 18));
    out[1] = static_cast<Byte>(0x80 | ((v >> 12) & 0x3F));
    out[2] = static_cast<Byte>(0x80 | ((v >> 6) & 0x3F));
    out[3] = static_cast<Byte>(0x80 | (v & 0x3F));
    return 4;
}

// Table access shared by the table-driven code sets.
struct Table {
    const Byte* image;
    const Byte* area;

    explicit Table(pon_cs_t h) : image(h->table.get()), area(image + load_u32(image + kOffArea)) {}
    std::uint16_t from_ucs_row(std::uint32_t c) const {
        return load_u16(image + kOffFromUcsRows + 2 * (c >> 8));
    }
    std::uint16_t to_ucs(unsigned b) const { return load_u16(image + kOffToUcs + 2 * b); }
    Byte byte_class(unsigned b) const { return image[kOffClasses + b]; }
};

inline Encoded single_byte(Byte b) {
    return {{b}, 1, false};
}
inline Encoded substitute_byte() {
    return {{static_cast<Byte>(kSubstitute)}, 1, true};
}

// What a codec declares about itself. ASCII-based codecs copy bytes and code
// units below 0x80 unchanged; shifting codecs keep a shift state per
// direction in the handle (Ctx::state, loaded and stored by the runs).
struct AsciiCodec {
    static constexpr bool kAscii = true;
    static constexpr bool kShifting = false;
    static constexpr bool kUtf8Output = false;  // the UTF-8 handle: written straight out
    template <class Ctx>
    static Encoded substitute(const Ctx&) {
        return substitute_byte();
    }
};

// Output sinks: write one character or report that it does not fit.
struct Ucs2Sink {
    using Unit = pon_wchar_t;
    static bool put(std::uint32_t v, Unit*& out, Unit* end) {
        if (v < 0x10000) {
            *out++ = static_cast<Unit>(v);
            return true;
        }
        if (end - out < 2) return false;
        *out++ = static_cast<Unit>(0xD800 | ((v - 0x10000) >> 10));
        *out++ = static_cast<Unit>(0xDC00 | (v & 0x3FF));
        return true;
    }
};

struct Utf8Sink {
    using Unit = char;
    static bool put(std::uint32_t v, Unit*& out, Unit* end) {
        const std::size_t n = v < 0x80 ? 1 : v < 0x800 ? 2 : v < 0x10000 ? 3 : 4;
        if (static_cast<std::size_t>(end - out) < n) return false;
        out += encode_utf8(v, reinterpret_cast<Byte*>(out));
        return true;
    }
};

// Code set (or UTF-8 for the UTF-8 handle) to UCS-2 or UTF-8.
template <class Codec, class Sink>
int decode_run(pon_cs_t h, const char** input, const char* inEnd, typename Sink::Unit** output,
               typename Sink::Unit* outEnd) {
    if (*input == nullptr) {
        clear_shift(h->in_shift);
        return PON_CONV_DONE;
    }
    auto in = reinterpret_cast<const Byte*>(*input);
    const auto end = reinterpret_cast<const Byte*>(inEnd);
    auto out = *output;
    typename Codec::Ctx ctx(h);  // table offsets read once per call
    if constexpr (Codec::kShifting) ctx.state = h->in_shift;
    int result = PON_CONV_DONE;
    while (in < end) {
        if constexpr (Codec::kAscii) {
            while (in < end && out < outEnd && *in < 0x80)
                *out++ = static_cast<typename Sink::Unit>(*in++);
            if (in == end) break;
        }
        if (out == outEnd) {
            result = PON_CONV_OUTPUT_FULL;
            break;
        }
        Decoded d = Codec::decode(ctx, in, end);
        if (d.status == Decoded::kIncomplete) {
            result = PON_CONV_INCOMPLETE;
            break;
        }
        if constexpr (Codec::kShifting) {
            if (d.status == Decoded::kShift) {
                in += d.length;
                continue;
            }
        }
        const bool substituted = d.status == Decoded::kInvalid;
        if (!Sink::put(substituted ? kSubstitute : d.value, out, outEnd)) {
            result = PON_CONV_OUTPUT_FULL;
            break;
        }
        if (substituted) count_substitution(h);
        in += d.length;
    }
    if constexpr (Codec::kShifting) h->in_shift = ctx.state;
    *input = reinterpret_cast<const char*>(in);
    *output = out;
    return result;
}

// Reads of the source side of a conversion into a code set.
struct Ucs2Source {
    using Unit = pon_wchar_t;
    static Decoded read(const Unit* p, const Unit*) { return {Decoded::kOk, p[0], 1}; }
};

// UCS-2 for the UTF-8 handle: surrogate pairs become one code point.
struct Ucs2PairSource {
    using Unit = pon_wchar_t;
    static Decoded read(const Unit* p, const Unit* end) {
        const std::uint32_t u = p[0];
        if (u < 0xD800 || u > 0xDFFF) return {Decoded::kOk, u, 1};
        if (u >= 0xDC00) return {Decoded::kInvalid, 0, 1};
        if (p + 1 >= end) return {Decoded::kIncomplete, 0, 0};
        const std::uint32_t t = p[1];
        if (t < 0xDC00 || t > 0xDFFF) return {Decoded::kInvalid, 0, 1};  // keeps the next unit
        return {Decoded::kOk, (((u & 0x3FF) << 10) | (t & 0x3FF)) + 0x10000, 2};
    }
};

struct Utf8Source {
    using Unit = char;
    static Decoded read(const Unit* p, const Unit* end) {
        return decode_utf8(reinterpret_cast<const Byte*>(p), reinterpret_cast<const Byte*>(end));
    }
};

// UCS-2 or UTF-8 into a code set. Table-driven code sets hold the Basic
// Multilingual Plane only: a character beyond it is unmappable.
template <class Codec, class Source, bool kBmpOnly>
int encode_run(pon_cs_t h, const typename Source::Unit** input, const typename Source::Unit* inEnd,
               char** output, char* outEnd) {
    if (*input == nullptr) {
        if constexpr (Codec::kShifting) return Codec::close(h, output, outEnd);
        clear_shift(h->out_shift);
        return PON_CONV_DONE;
    }
    auto in = *input;
    auto out = reinterpret_cast<Byte*>(*output);
    const auto end = reinterpret_cast<Byte*>(outEnd);
    typename Codec::Ctx ctx(h);
    if constexpr (Codec::kShifting) ctx.state = h->out_shift;
    int result = PON_CONV_DONE;
    while (in < inEnd) {
        if constexpr (Codec::kAscii) {
            while (in < inEnd && out < end && static_cast<std::uint32_t>(*in) < 0x80)
                *out++ = static_cast<Byte>(*in++);
            if (in == inEnd) break;
        }
        if (out == end) {
            result = PON_CONV_OUTPUT_FULL;
            break;
        }
        const Decoded d = Source::read(in, inEnd);
        if (d.status == Decoded::kIncomplete) {
            result = PON_CONV_INCOMPLETE;
            break;
        }
        if constexpr (Codec::kUtf8Output) {
            // UTF-8 output goes straight into the buffer.
            if (d.status == Decoded::kOk) {
                const std::uint32_t v = d.value;
                const std::size_t n = v < 0x800 ? 2 : v < 0x10000 ? 3 : 4;
                if (static_cast<std::size_t>(end - out) < n) {
                    result = PON_CONV_OUTPUT_FULL;
                    break;
                }
                out += encode_utf8(v, out);
                in += d.length;
                continue;
            }
        }
        const Encoded e = (d.status == Decoded::kInvalid || (kBmpOnly && d.value > 0xFFFF))
                              ? Codec::substitute(ctx)
                              : Codec::encode(ctx, d.value);
        if (static_cast<std::size_t>(end - out) < e.length) {
            result = PON_CONV_OUTPUT_FULL;
            break;
        }
        for (std::size_t i = 0; i < e.length; ++i) out[i] = e.bytes[i];
        out += e.length;
        if (e.substituted) count_substitution(h);
        if constexpr (Codec::kShifting) ctx.state = e.shift;
        in += d.length;
    }
    if constexpr (Codec::kShifting) h->out_shift = ctx.state;
    *input = in;
    *output = reinterpret_cast<char*>(out);
    return result;
}

using ToUcs2Fn = int (*)(pon_cs_t, const char**, const char*, pon_wchar_t**, pon_wchar_t*);
using FromUcs2Fn = int (*)(pon_cs_t, const pon_wchar_t**, const pon_wchar_t*, char**, char*);
using ToUtf8Fn = int (*)(pon_cs_t, const char**, const char*, char**, char*);
using FromUtf8Fn = int (*)(pon_cs_t, const char**, const char*, char**, char*);

struct Converters {
    ToUcs2Fn to_ucs2;
    FromUcs2Fn from_ucs2;
    ToUtf8Fn to_utf8;
    FromUtf8Fn from_utf8;
};

// The converters of the EBCDIC and GB18030 code sets.
extern const Converters kEbcdicSbcs;
extern const Converters kEbcdicDbcs;
extern const Converters kGb18030;

}  // namespace pon::detail::conv
