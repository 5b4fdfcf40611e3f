// Text services: conversions between a handle's code set and UTF-8 or UCS-2,
// whole-string and restartable, the dispatch by the handle's kind, and the
// converters of the ASCII-based table-driven, UTF-8 and pass-through kinds.
#include "pon/convert.h"

#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "convert_frame.h"
#include "internal.h"
#include "pon/wchar.h"

using namespace pon::detail;
using namespace pon::detail::conv;

namespace {

// Single-byte, ASCII-based code sets.
struct Sbcs : AsciiCodec {
    // The table, and its substitution byte and the character that byte
    // stands for, read once per call.
    struct Ctx : Table {
        // Table is the base and is built first, so image can be used to set the two members.
        explicit Ctx(pon_cs_t h)
            : Table(h), sub_byte(image[kOffSubByte]), sub_ucs(load_u16(image + kOffSubUcs)) {}
        Byte sub_byte;
        std::uint16_t sub_ucs;
    };
    // The caller must supply at least one byte; the end is not needed, as a character is one byte
    // long. An unmapped byte is reported invalid with length 1, which lets decoding go on at the
    // next byte.
    static Decoded decode(const Table& t, const Byte* p, const Byte*) {
        const std::uint16_t v = t.to_ucs(p[0]);
        if (v == kNoMapping) return {Decoded::kInvalid, 0, 1};
        return {Decoded::kOk, v, 1};
    }
    static Encoded encode(const Ctx& t, std::uint32_t c) {
        // This test comes before the row lookup, so values from kNoMapping upward are not used as
        // an index.
        if (c >= kNoMapping) return substitute_byte();
        // The row is chosen by the character and the cell by its low eight bits: 0x0141 reads cell
        // 0x41 of its row.
        const Byte b = t.area[std::size_t{t.from_ucs_row(c)} * kRowUnit + (c & 0xFF)];
        // Unmapped characters share the substitution byte in the table. Finding that byte is a
        // true mapping only for the one character it stands for; for others it must be reported as
        // a substitution.
        if (b == t.sub_byte && c != t.sub_ucs) return substitute_byte();
        return single_byte(b);
    }
};

// Double-byte, ASCII-based code sets: single bytes and lead/trail pairs.
struct Dbcs : AsciiCodec {
    using Ctx = Table;
    // In this table to_ucs gives a row number, not a character. Row to_ucs(0) serves the single
    // bytes, and a lead byte has its own row indexed by the trail byte. Cells are two bytes wide,
    // so trail 0x41 reads at offset 0x82 of the row.
    static Decoded decode(const Table& t, const Byte* p, const Byte* end) {
        const Byte lead = p[0];
        switch (t.byte_class(lead)) {
            case kDbcsSingle: {
                const std::uint16_t v =
                    load_u16(t.area + std::size_t{t.to_ucs(0)} * kRowUnit + lead * 2);
                if (v == kNoMapping) return {Decoded::kInvalid, 0, 1};
                return {Decoded::kOk, v, 1};
            }
            case kDbcsLead: {
                // The lead byte is the last one available. Length 0 says that nothing was
                // consumed, so the pair can be decoded again once the trail byte is there.
                if (p + 1 >= end) return {Decoded::kIncomplete, 0, 0};
                const Byte trail = p[1];
                const std::uint16_t v =
                    load_u16(t.area + std::size_t{t.to_ucs(lead)} * kRowUnit + trail * 2);
                if (v != kNoMapping) return {Decoded::kOk, v, 2};
                // An unmapped pair does not swallow a following ASCII byte.
                return {Decoded::kInvalid, 0, trail < 0x80 ? 1u : 2u};
            }
            default:
                return {Decoded::kInvalid, 0, 1};
        }
    }
    // The code found tells its own length: up to 0xFF it is a single byte, above that a pair with
    // the high byte first, so 0x8140 becomes 81 40.
    static Encoded encode(const Table& t, std::uint32_t c) {
        if (c >= kNoMapping) return substitute_byte();
        const std::uint16_t code =
            load_u16(t.area + std::size_t{t.from_ucs_row(c)} * kRowUnit + (c & 0xFF) * 2);
        if (code == kNoMapping) return substitute_byte();
        if (code > 0xFF)
            return {{static_cast<Byte>(code >> 8), static_cast<Byte>(code & 0xFF)}, 2, false};
        return single_byte(static_cast<Byte>(code));
    }
};

// Multi-byte, ASCII-based code sets: sequences decoded through a tree.
struct Mbcs : AsciiCodec {
    using Ctx = Table;
    // The class of the first byte is the length of the sequence. For length 1 to_ucs gives the
    // character itself; for longer ones it gives the number of the first tree node, and the
    // following bytes lead from node to node until the last entry is the character.
    static Decoded decode(const Table& t, const Byte* p, const Byte* end) {
        const Byte lead = p[0];
        const Byte length = t.byte_class(lead);
        if (length == kMbcsInvalid) return {Decoded::kInvalid, 0, 1};
        if (length == 1) {
            const std::uint16_t v = t.to_ucs(lead);
            if (v == kNoMapping) return {Decoded::kInvalid, 0, 1};
            return {Decoded::kOk, v, 1};
        }
        const auto available = static_cast<std::size_t>(end - p);
        // The walk covers the shorter of the sequence and the input, so it does not read past end.
        const std::size_t have = available < length ? available : length;
        // Walk the bytes that are there; a failed walk is invalid at once.
        std::uint16_t entry = t.to_ucs(lead);
        for (std::size_t i = 1; i < have && entry != kNoMapping; ++i) {
            // A node holds a count, the first byte value it covers, then one two-byte entry per
            // value. With first 0x80 and count 0x40, byte 0x85 reads entry 5 at offset 4 + 10 =
            // 14, while byte 0xC0 is out of range and ends the walk.
            const Byte* node = t.area + std::size_t{entry} * kRowUnit;
            const std::uint16_t count = load_u16(node);
            const std::uint16_t first = load_u16(node + 2);
            entry = (p[i] < first || p[i] - first >= count)
                        ? kNoMapping
                        : load_u16(node + 4 + 2 * (p[i] - first));
        }
        // The input ended on a valid path, so entry is still a node number and must not be
        // returned as a character.
        if (entry != kNoMapping && have < length) return {Decoded::kIncomplete, 0, 0};
        if (entry != kNoMapping) return {Decoded::kOk, entry, length};
        // Unmapped: an ASCII byte inside the sequence is not swallowed.
        for (std::size_t k = 1; k < have; ++k) {
            // Only the first byte is consumed, even when the ASCII byte comes later in the
            // sequence. The bytes between are then decoded afresh.
            if (p[k] < 0x80) return {Decoded::kInvalid, 0, 1};
        }
        // The sequence is known to be unmapped, but how much to consume is not: a byte still to
        // come may be ASCII, which makes it 1 instead of the full length.
        if (have < length) return {Decoded::kIncomplete, 0, 0};
        return {Decoded::kInvalid, 0, length};
    }
    // A cell is four bytes: the number of a prefix record, then a code. A code up to 0xFF is a
    // complete single byte; a larger one supplies the last two bytes of a sequence whose beginning
    // is in the prefix record.
    static Encoded encode(const Table& t, std::uint32_t c) {
        if (c >= kNoMapping) return substitute_byte();
        const Byte* entry = t.area + std::size_t{t.from_ucs_row(c)} * kRowUnit + (c & 0xFF) * 4;
        const std::uint16_t prefix = load_u16(entry);
        const std::uint16_t code = load_u16(entry + 2);
        // This must come before the prefix test, because a single-byte code is valid whatever its
        // prefix field holds.
        if (code <= 0xFF) return single_byte(static_cast<Byte>(code));
        if (prefix == kNoMapping) return substitute_byte();
        const Byte* record = t.area + std::size_t{prefix} * kPrefixUnit;
        const std::uint16_t count = load_u16(record + kOffPrefixCount);
        Encoded e{};
        // The shared leading bytes go first and the code follows, high byte first. A prefix of 2
        // bytes thus gives a sequence of 4.
        std::memcpy(e.bytes, record, count);
        e.bytes[count] = static_cast<Byte>(code >> 8);
        e.bytes[count + 1] = static_cast<Byte>(code & 0xFF);
        e.length = std::size_t{count} + 2;
        return e;
    }
};

// The built-in UTF-8 handle.
struct Utf8 : AsciiCodec {
    static constexpr bool kUtf8Output = true;
    struct Ctx {
        // Takes the handle as the other contexts do but reads nothing from it, since UTF-8 needs
        // no table.
        explicit Ctx(pon_cs_t) {}
    };
    static Decoded decode(const Ctx&, const Byte* p, const Byte* end) {
        return decode_utf8(p, end);
    }
    static Encoded encode(const Ctx&, std::uint32_t c) {
        // e starts without set values, so both length and substituted have to be assigned.
        Encoded e;
        e.length = encode_utf8(c, e.bytes);
        e.substituted = false;
        return e;
    }
};

// UTF-8 to UCS-2 for the UTF-8 handle. While the output has a unit for every
// input byte left, no character can find it full, so the common one- to
// three-byte forms are written without that check; everything else, and
// the end of a short output, goes through the common run.
int utf8_to_ucs2_r(pon_cs_t h, const char** input, const char* inEnd, pon_wchar_t** output,
                   pon_wchar_t* outEnd) {
    // A null input is the reset call and has no text to measure, so it goes straight to the common
    // run.
    if (*input == nullptr) return decode_run<Utf8, Ucs2Sink>(h, input, inEnd, output, outEnd);
    auto in = reinterpret_cast<const Byte*>(*input);
    const auto end = reinterpret_cast<const Byte*>(inEnd);
    auto out = *output;
    // One test is enough for the whole loop, as no form writes more units than it reads bytes.
    // With 6 bytes and 6 units, a three-byte character leaves 3 bytes and 5 units.
    if (outEnd - out >= end - in) {
        // The payload bits are joined directly: C3 A9 gives 0xE9, and E2 82 AC gives 0x2000 + 0x80
        // + 0x2C = 0x20AC.
        while (in < end) {
            const Byte lead = in[0];
            if (lead < 0x80) {
                *out++ = lead;
                ++in;
                while (in < end && *in < 0x80) *out++ = *in++;
            } else if (end - in < 3) {
                // The tests below read up to in[2], so with fewer than three bytes left the rest
                // goes to the common run, even a complete two-byte character.
                break;
            } else if (lead >= 0xC2 && lead < 0xE0 && (in[1] & 0xC0) == 0x80) {
                *out++ = static_cast<pon_wchar_t>((lead & 0x1Fu) << 6 | (in[1] & 0x3Fu));
                in += 2;
            } else if (lead > 0xE0 && lead < 0xF0 && lead != 0xED && (in[1] & 0xC0) == 0x80 &&
                       (in[2] & 0xC0) == 0x80) {
                *out++ = static_cast<pon_wchar_t>((lead & 0x0Fu) << 12 | (in[1] & 0x3Fu) << 6 |
                                                  (in[2] & 0x3Fu));
                in += 3;
            } else {
                // Leads E0 and ED need a narrower range for the second byte, against overlong
                // forms and surrogates. They, four-byte forms and malformed input are left to the
                // common run.
                break;
            }
        }
    }
    *input = reinterpret_cast<const char*>(in);
    *output = out;
    // The common run continues from the positions just stored and supplies the result for the
    // whole call.
    return decode_run<Utf8, Ucs2Sink>(h, input, inEnd, output, outEnd);
}

// Pass-through: one byte is one code unit.
int os_to_ucs2_r(pon_cs_t h, const char** input, const char* inEnd, pon_wchar_t** output,
                 pon_wchar_t* outEnd) {
    // A null input converts nothing and only resets the shift state of the input side.
    if (*input == nullptr) {
        clear_shift(h->in_shift);
        return PON_CONV_DONE;
    }
    // Reading through an unsigned type keeps high bytes positive: E9 becomes 0x00E9, not a
    // sign-extended 0xFFE9.
    auto in = reinterpret_cast<const Byte*>(*input);
    auto out = *output;
    const auto end = reinterpret_cast<const Byte*>(inEnd);
    while (in < end && out < outEnd) *out++ = *in++;
    *input = reinterpret_cast<const char*>(in);
    *output = out;
    // Input is left over only when the output ran out. An output filled exactly by the last byte
    // still counts as done.
    return in < end ? PON_CONV_OUTPUT_FULL : PON_CONV_DONE;
}

// The reverse of os_to_ucs2_r: units below 0x100 become the byte of the same value. A larger unit
// has no byte, so it is replaced by kSubstitute and counted on the handle, and the conversion goes
// on.
int os_from_ucs2_r(pon_cs_t h, const pon_wchar_t** input, const pon_wchar_t* inEnd, char** output,
                   char* outEnd) {
    if (*input == nullptr) {
        clear_shift(h->out_shift);
        return PON_CONV_DONE;
    }
    auto in = *input;
    auto out = *output;
    for (; in < inEnd && out < outEnd; ++in) {
        if (*in < 0x100) {
            *out++ = static_cast<char>(*in);
        } else {
            *out++ = static_cast<char>(kSubstitute);
            count_substitution(h);
        }
    }
    *input = in;
    *output = out;
    return in < inEnd ? PON_CONV_OUTPUT_FULL : PON_CONV_DONE;
}

// Copies bytes unchanged, so one body serves both UTF-8 directions. The flag matters only for a
// null input, where it selects which of the handle's two shift states is reset.
template <bool kOutputSide>
int os_copy_r(pon_cs_t h, const char** input, const char* inEnd, char** output, char* outEnd) {
    if (*input == nullptr) {
        clear_shift(kOutputSide ? h->out_shift : h->in_shift);
        return PON_CONV_DONE;
    }
    const auto available = static_cast<std::size_t>(inEnd - *input);
    const auto room = static_cast<std::size_t>(outEnd - *output);
    // Copies as much as both sides allow: 10 bytes into room for 4 moves both pointers by 4 and
    // reports a full output.
    const std::size_t n = available < room ? available : room;
    // memcpy may not be given a null pointer even for zero bytes, and an output without room may
    // be null.
    if (n != 0) std::memcpy(*output, *input, n);
    *input += n;
    *output += n;
    return n < available ? PON_CONV_OUTPUT_FULL : PON_CONV_DONE;
}

// The entries are positional: to UCS-2, from UCS-2, to UTF-8, from UTF-8. A swapped pair with the
// same signature would compile and convert the wrong way.
constexpr Converters kAsciiSbcs{
    decode_run<Sbcs, Ucs2Sink>,          // ascii_sbcs_to_ucs2_r
    encode_run<Sbcs, Ucs2Source, true>,  // ascii_sbcs_from_ucs2_r
    decode_run<Sbcs, Utf8Sink>,          // ascii_sbcs_to_utf8_r
    encode_run<Sbcs, Utf8Source, true>,  // ascii_sbcs_from_utf8_r
};
constexpr Converters kAsciiDbcs{
    decode_run<Dbcs, Ucs2Sink>,
    encode_run<Dbcs, Ucs2Source, true>,
    decode_run<Dbcs, Utf8Sink>,
    encode_run<Dbcs, Utf8Source, true>,
};
constexpr Converters kAsciiMbcs{
    decode_run<Mbcs, Ucs2Sink>,
    encode_run<Mbcs, Ucs2Source, true>,
    decode_run<Mbcs, Utf8Sink>,
    encode_run<Mbcs, Utf8Source, true>,
};
constexpr Converters kUtf8{
    utf8_to_ucs2_r,                           // the common forms, then decode_run
    encode_run<Utf8, Ucs2PairSource, false>,  // utf8_from_ucs2_r
    decode_run<Utf8, Utf8Sink>,               // utf8_to_utf8_r
    encode_run<Utf8, Utf8Source, false>,      // utf8_to_utf8_r, the other way
};
// The two copies differ in the shift state they reset: input side for to UTF-8, output side for
// from UTF-8.
constexpr Converters kPassThrough{
    os_to_ucs2_r,
    os_from_ucs2_r,
    os_copy_r<false>,
    os_copy_r<true>,
};

// h is read without a test and must not be null. A type without a case of its own is handled as
// pass-through.
const Converters& converters(const pon_cs_rec* h) {
    switch (h->type) {
        case PON_CS_SBCS:
            return kAsciiSbcs;
        case PON_CS_DBCS:
            return kAsciiDbcs;
        case PON_CS_MBCS:
            return kAsciiMbcs;
        case PON_CS_EBCDIC_DBCS:
            return kEbcdicDbcs;
        case PON_CS_UTF8:
            return kUtf8;
        case PON_CS_EBCDIC_SBCS:
            return kEbcdicSbcs;
        case PON_CS_GB18030:
            return kGb18030;
        default:
            return kPassThrough;
    }
}

// Runs a converter over (position, count) pairs and lowers the counts.
template <class In, class Out, class Fn>
int run_restartable(Fn fn, pon_cs_t h, const In** input, std::size_t* inputLeft, Out** output,
                    std::size_t* outputLeft) {
    // Either form of null input asks for a reset. The converter is still given the output, if
    // there is one, because a reset may write closing bytes.
    if (input == nullptr || *input == nullptr) {
        const In* none = nullptr;
        Out* out = output != nullptr ? *output : nullptr;
        // Without a count the end equals the start, so the converter sees an output with no room.
        Out* outEnd = out != nullptr && outputLeft != nullptr ? out + *outputLeft : out;
        const int result = fn(h, &none, nullptr, &out, outEnd);
        if (output != nullptr && *output != nullptr && outputLeft != nullptr) {
            *outputLeft -= static_cast<std::size_t>(out - *output);
            *output = out;
        }
        return result;
    }
    // The converter moves *input and *output itself, so the starts are kept to work out how far it
    // went. With 5 bytes left and 3 consumed, the count drops to 2.
    const In* start = *input;
    Out* outStart = *output;
    const int result = fn(h, input, start + *inputLeft, output, outStart + *outputLeft);
    *inputLeft -= static_cast<std::size_t>(*input - start);
    *outputLeft -= static_cast<std::size_t>(*output - outStart);
    return result;
}

// The frame shared by the whole-string conversions.
template <class In, class Out, class Fn>
int convert_whole(Fn fn, pon_cs_t h, const In* input, int length, Out* output, int size,
                  bool closeShift) {
    if (size <= 0) return 0;
    std::size_t inputLeft;
    if (input == nullptr) {
        inputLeft = 0;
    } else if (length < 0) {
        if constexpr (sizeof(In) == 1)
            inputLeft = std::strlen(input);
        else
            inputLeft = pon_wcslen(input);
    } else {
        inputLeft = static_cast<std::size_t>(length);
    }
    // A negative length means terminated input and also asks for a terminated output, for which
    // one unit is held back. "abcdef" with size 4 and length -1 gives "abc" and a terminator; with
    // length 6 it gives "abcd" and no terminator. Both return 4.
    const bool terminate = length < 0;
    std::size_t outputLeft = static_cast<std::size_t>(size) - (terminate ? 1 : 0);
    // run_restartable takes a null input as a reset, so a null text is replaced by an empty one.
    static constexpr In kEmpty[1] = {};
    const In* in = input != nullptr ? input : kEmpty;
    Out* out = output;
    // The outcome is not reported: a full output keeps the converted prefix,
    // an incomplete character at the end is dropped.
    (void)run_restartable<In, Out>(fn, h, &in, &inputLeft, &out, &outputLeft);
    // This run comes after the text, so that closing bytes follow it, and before the terminator.
    // It has only the room the text left over.
    if (closeShift) {
        const In* none = nullptr;
        (void)run_restartable<In, Out>(fn, h, &none, nullptr, &out, &outputLeft);
    }
    if (terminate) *out++ = 0;
    // The count includes the terminator when one was written.
    return static_cast<int>(out - output);
}

}  // namespace

int pon_to_ucs2_r(pon_cs_t handle, const char** input, std::size_t* inputLeft, pon_wchar_t** output,
                  std::size_t* outputLeft) {
    pon_cs_t h = resolve(handle);
    // The shift state is not cleared first, unlike in the whole-string functions: a text may come
    // in pieces, and the handle carries the state from one call to the next.
    return run_restartable(converters(h).to_ucs2, h, input, inputLeft, output, outputLeft);
}

int pon_from_ucs2_r(pon_cs_t handle, const pon_wchar_t** input, std::size_t* inputLeft,
                    char** output, std::size_t* outputLeft) {
    pon_cs_t h = resolve(handle);
    return run_restartable(converters(h).from_ucs2, h, input, inputLeft, output, outputLeft);
}

int pon_to_utf8_r(pon_cs_t handle, const char** input, std::size_t* inputLeft, char** output,
                  std::size_t* outputLeft) {
    pon_cs_t h = resolve(handle);
    return run_restartable(converters(h).to_utf8, h, input, inputLeft, output, outputLeft);
}

int pon_from_utf8_r(pon_cs_t handle, const char** input, std::size_t* inputLeft, char** output,
                    std::size_t* outputLeft) {
    pon_cs_t h = resolve(handle);
    return run_restartable(converters(h).from_utf8, h, input, inputLeft, output, outputLeft);
}

int pon_to_utf8(pon_cs_t handle, const char* input, int length, char* output, int size) {
    // Tested before the handle is touched, so a call without room leaves its shift state as it
    // was.
    if (size <= 0) return 0;
    pon_cs_t h = resolve(handle);
    // Cleared before, so that state left by an earlier call does not change how this text is read,
    // and after, so that a text ending in a shifted state does not affect the next. A restartable
    // conversion under way on the same handle and side loses its state.
    clear_shift(h->in_shift);
    const int n = convert_whole(converters(h).to_utf8, h, input, length, output, size, false);
    clear_shift(h->in_shift);
    return n;
}

int pon_from_utf8(pon_cs_t handle, const char* input, int length, char* output, int size) {
    if (size <= 0) return 0;
    pon_cs_t h = resolve(handle);
    clear_shift(h->out_shift);
    // The last argument asks for a closing run with a null input after the text, where the
    // decoding functions just clear the state instead.
    return convert_whole(converters(h).from_utf8, h, input, length, output, size, true);
}

// size counts pon_wchar_t units, not bytes, and so does the result.
int pon_to_ucs2(pon_cs_t handle, const char* input, int length, pon_wchar_t* output, int size) {
    if (size <= 0) return 0;
    pon_cs_t h = resolve(handle);
    clear_shift(h->in_shift);
    const int n = convert_whole(converters(h).to_ucs2, h, input, length, output, size, false);
    clear_shift(h->in_shift);
    return n;
}

// length counts UCS-2 units, while size and the result count bytes.
int pon_from_ucs2(pon_cs_t handle, const pon_wchar_t* input, int length, char* output, int size) {
    if (size <= 0) return 0;
    pon_cs_t h = resolve(handle);
    clear_shift(h->out_shift);
    return convert_whole(converters(h).from_ucs2, h, input, length, output, size, true);
}

namespace {

// Allocates factor * length + 1 bytes and converts into all but the last,
// which terminates the text.
char* convert_alloc(int (*convert)(pon_cs_t, const char*, int, char*, int), pon_cs_t handle,
                    const char* text, int length, int factor, int* outLength) {
    // A negative length would make the converter measure the text itself, but the buffer size is
    // worked out from length.
    if (length < 0) return nullptr;
    const std::size_t size = static_cast<std::size_t>(length) * factor + 1;
    // The converters take the size as an int, so a larger buffer could not be described to them.
    if (size > static_cast<std::size_t>(INT32_MAX)) return nullptr;
    auto* buffer = static_cast<char*>(std::malloc(size));
    if (buffer == nullptr) return nullptr;
    // An empty text skips the converter, so text may be null then. Otherwise length is positive
    // and no terminator is added by the converter; n is at most size - 1, which leaves room for
    // the one written below.
    const int n =
        length == 0 ? 0 : convert(handle, text, length, buffer, static_cast<int>(size - 1));
    buffer[n] = '\0';
    if (outLength != nullptr) *outLength = n;
    // The caller owns the buffer and releases it with pon_free. The length reported above leaves
    // out the terminator.
    return buffer;
}

}  // namespace

// The room is twice the UTF-8 length, so 10 bytes get a buffer of 21. Output beyond that would be
// cut, as convert_whole keeps only what fits.
char* pon_fromu_alloc(pon_cs_t handle, const char* utf8, int length, int* outLength) {
    return convert_alloc(pon_from_utf8, handle, utf8, length, 2, outLength);
}

// Factor 3 because one byte may become a character that takes three bytes in UTF-8, as a
// single-byte euro sign does: 10 bytes get a buffer of 31.
char* pon_tou_alloc(pon_cs_t handle, const char* text, int length, int* outLength) {
    return convert_alloc(pon_to_utf8, handle, text, length, 3, outLength);
}

// Buffers from the two functions above come from malloc and must be released here, not with
// delete. Null is allowed and does nothing.
void pon_free(void* buffer) {
    std::free(buffer);
}
