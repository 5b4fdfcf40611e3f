// Checks shared by Pon's conversion fuzz targets: every direction through a
// handle, whole-string and restartable, against the conversion contract.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "pon/convert.h"
#include "pon/handle.h"
#include "pon/time.h"

namespace wex::fuzz::pon {

// The built-in UTF-8 handle and a pass-through handle, made once per process.
struct BuiltinHandles {
    pon_cs_t utf8;
    pon_cs_t pass;
};
inline const BuiltinHandles& builtinHandles() {
    static const BuiltinHandles handles = [] {
        const BuiltinHandles h{pon_cs_new("UTF-8"), pon_cs_new("INTERNAL37")};
        FUZZ_CHECK(h.utf8 != nullptr && h.pass != nullptr);
        return h;
    }();
    return handles;
}

// No character takes more than a prefix record and two code bytes in a code
// set, three bytes of UTF-8 per input byte, or two UCS-2 units.
constexpr std::size_t kMaxGrowth = 16;
constexpr unsigned char kGuard = 0xA5;

// Conversions start in single-byte mode (EBCDIC double-byte code sets keep
// their shift states in the handle).
inline void clearShifts(pon_cs_t h) {
    h->in_shift = 0;
    h->out_shift = 0;
}

template <class Unit>
bool untouched(const std::vector<Unit>& buffer, std::size_t from) {
    for (std::size_t i = from; i < buffer.size(); ++i)
        if (buffer[i] != static_cast<Unit>(kGuard * 0x0101)) return false;
    return true;
}

// One restartable conversion over the whole input, with room for any output.
template <class Out>
struct Reference {
    int result;
    std::size_t inputLeft;
    std::vector<Out> output;
    int substitutions;
};

template <class In, class Out, class Fn>
Reference<Out> convertOnce(Fn fn, pon_cs_t h, const In* input, std::size_t count) {
    std::vector<Out> out(kMaxGrowth * count + kMaxGrowth);
    const In* in = input;
    std::size_t inLeft = count;
    Out* o = out.data();
    std::size_t room = out.size();
    clearShifts(h);
    (void)pon_check_subs(h);
    const int rc = fn(h, &in, &inLeft, &o, &room);
    FUZZ_CHECK(in == input + (count - inLeft));
    FUZZ_CHECK(o == out.data() + (out.size() - room));
    out.resize(static_cast<std::size_t>(o - out.data()));
    return {rc, inLeft, out, pon_check_subs(h)};
}

// The restartable conversion fed in small steps of output room and with the
// input arriving in two parts must give what one call gives.
template <class In, class Out, class Fn>
void checkRestartable(Fn fn, pon_cs_t h, const In* input, std::size_t count, unsigned knob,
                      std::size_t maxIncomplete) {
    const auto ref = convertOnce<In, Out>(fn, h, input, count);
    FUZZ_CHECK(ref.result == PON_CONV_DONE || ref.result == PON_CONV_INCOMPLETE);
    if (ref.result == PON_CONV_DONE) FUZZ_CHECK(ref.inputLeft == 0);
    if (ref.result == PON_CONV_INCOMPLETE)
        FUZZ_CHECK(ref.inputLeft > 0 && ref.inputLeft <= maxIncomplete);
    FUZZ_CHECK(ref.substitutions >= 0 && static_cast<std::size_t>(ref.substitutions) <= count);

    const std::size_t step = 1 + knob % 5;
    const std::size_t split = count == 0 ? 0 : (knob / 5) % (count + 1);
    const std::uint8_t inShift = h->in_shift;  // where the single call ended
    const std::uint8_t outShift = h->out_shift;
    std::vector<Out> got;
    const In* in = input;
    std::size_t available = split;  // input handed over so far, less what was consumed
    int rc = PON_CONV_DONE;
    clearShifts(h);
    (void)pon_check_subs(h);
    for (int rounds = 0;; ++rounds) {
        FUZZ_CHECK(rounds < static_cast<int>(kMaxGrowth * count + 64));
        Out chunk[kMaxGrowth + 8];
        Out* o = chunk;
        std::size_t room = step;
        const In* before = in;
        const std::size_t left = available;
        rc = fn(h, &in, &available, &o, &room);
        FUZZ_CHECK(rc == PON_CONV_DONE || rc == PON_CONV_OUTPUT_FULL || rc == PON_CONV_INCOMPLETE);
        FUZZ_CHECK(static_cast<std::size_t>(in - before) == left - available);
        FUZZ_CHECK(static_cast<std::size_t>(o - chunk) + room == step);
        got.insert(got.end(), chunk, o);
        if (rc == PON_CONV_OUTPUT_FULL) {
            FUZZ_CHECK(available > 0);
            if (o == chunk) {
                // Not even one character fit: the caller offers more room.
                Out big[kMaxGrowth + 8];
                Out* b = big;
                std::size_t bigRoom = kMaxGrowth;
                const In* again = in;
                const std::size_t leftAgain = available;
                rc = fn(h, &in, &available, &b, &bigRoom);
                FUZZ_CHECK(in != again || leftAgain == 0);
                got.insert(got.end(), big, b);
            }
            continue;
        }
        if (rc == PON_CONV_INCOMPLETE) FUZZ_CHECK(available > 0 && available <= maxIncomplete);
        if (rc == PON_CONV_DONE) FUZZ_CHECK(available == 0);
        const std::size_t handed = static_cast<std::size_t>(in - input) + available;
        if (handed == count) break;
        available = count - static_cast<std::size_t>(in - input);  // the second part arrives
    }
    FUZZ_CHECK(rc == ref.result);
    FUZZ_CHECK(got == ref.output);
    FUZZ_CHECK(pon_check_subs(h) == ref.substitutions);
    FUZZ_CHECK(h->in_shift == inShift && h->out_shift == outShift);
}

// Whole-string conversion into `size` units: never beyond them, and with a
// length of -1 always terminated within them.
template <class In, class Out, class Whole>
void checkWhole(Whole whole, pon_cs_t h, const In* input, std::size_t count, std::size_t size) {
    clearShifts(h);
    std::vector<Out> out(size + 8, static_cast<Out>(kGuard * 0x0101));
    const int n = whole(h, input, static_cast<int>(count), out.data(), static_cast<int>(size));
    FUZZ_CHECK(n >= 0 && static_cast<std::size_t>(n) <= size);
    FUZZ_CHECK(untouched(out, static_cast<std::size_t>(n)));
    // Text written into a code set is left in single-byte mode when the
    // closing byte fitted, as it always does with room for any output.
    if (size >= kMaxGrowth * count + kMaxGrowth) FUZZ_CHECK(h->out_shift == 0);

    std::vector<In> terminated(input, input + count);
    terminated.push_back(0);
    std::vector<Out> out2(size + 8, static_cast<Out>(kGuard * 0x0101));
    const int m = whole(h, terminated.data(), -1, out2.data(), static_cast<int>(size));
    if (size == 0) {
        FUZZ_CHECK(m == 0);
        return;
    }
    FUZZ_CHECK(m >= 1 && static_cast<std::size_t>(m) <= size);
    FUZZ_CHECK(out2[static_cast<std::size_t>(m) - 1] == 0);
    FUZZ_CHECK(untouched(out2, static_cast<std::size_t>(m)));
}

// Every direction through the handle, the text read as code-set bytes, as
// UTF-8 and as UCS-2 units.
inline void checkAllDirections(pon_cs_t h, const std::uint8_t* data, std::size_t size,
                               unsigned knob) {
    const auto* text = reinterpret_cast<const char*>(data);
    std::vector<pon_wchar_t> units(size / 2);
    if (!units.empty()) std::memcpy(units.data(), data, units.size() * 2);
    const std::size_t room = knob % (kMaxGrowth * size + 4);

    checkRestartable<char, pon_wchar_t>(pon_to_ucs2_r, h, text, size, knob, 3);
    checkRestartable<char, char>(pon_to_utf8_r, h, text, size, knob, 3);
    checkRestartable<char, char>(pon_from_utf8_r, h, text, size, knob, 3);
    checkRestartable<pon_wchar_t, char>(pon_from_ucs2_r, h, units.data(), units.size(), knob, 1);

    checkWhole<char, pon_wchar_t>(pon_to_ucs2, h, text, size, room);
    checkWhole<char, char>(pon_to_utf8, h, text, size, room);
    checkWhole<char, char>(pon_from_utf8, h, text, size, room);
    checkWhole<pon_wchar_t, char>(pon_from_ucs2, h, units.data(), units.size(), room);
}

}  // namespace wex::fuzz::pon
