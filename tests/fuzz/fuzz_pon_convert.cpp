// Every decoder and encoder of every code-set kind, on the tables the build
// generates: single-byte, double-byte, multi-byte, EBCDIC single- and
// double-byte, GB18030, UTF-8 and pass-through, whole-string and restartable. Input: a selector
// byte, a knob byte, then the text.
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "pon/convert.h"
#include "pon/time.h"

#include "fuzz_support.h"
#include "pon/handle.h"
#include "pon_fuzz_conversions.h"

namespace {

// Tables of each built kind, two of the double-byte kind (lead bytes of
// different ranges).
constexpr std::array<const char*, 10> kHandles = {
    "ISO88591", "ASCII",      "CP932", "GBK",   "EUCJP",
    "UTF-8",    "INTERNAL37", "CP037", "CP939", "GB18030",
};

// Bytes that no character of the code set holds beyond its first byte
// (every EBCDIC double-byte trail is 0x40 to 0xFE; every GB18030 byte after
// the first is 0x30 or above): each is read as a character of its own, so
// the output holds as many of them as the consumed input.
void checkNothingSwallowed(pon_cs_t h, const uint8_t* text, size_t length) {
    const unsigned limit = h->type == PON_CS_GB18030 ? 0x30 : h->type == PON_CS_EBCDIC_DBCS ? 1 : 0;
    if (limit == 0) return;
    std::vector<pon_wchar_t> out(2 * length + 2);
    const char* in = reinterpret_cast<const char*>(text);
    size_t left = length;
    pon_wchar_t* o = out.data();
    size_t room = out.size();
    h->in_shift = 0;
    (void)pon_to_ucs2_r(h, &in, &left, &o, &room);
    size_t bytes = 0;
    for (size_t i = 0; i < length - left; ++i) bytes += text[i] < limit;
    size_t units = 0;
    for (const pon_wchar_t* u = out.data(); u < o; ++u) units += *u < limit;
    FUZZ_CHECK(bytes == units);
}
std::array<pon_cs_t, kHandles.size()> g_handles{};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    for (std::size_t i = 0; i < kHandles.size(); ++i) {
        std::string name = kHandles[i];
        if (name != "UTF-8" && name != "INTERNAL37")
            name = std::string(PON_FUZZ_CODESET_DIR "/") + name;
        g_handles[i] = pon_cs_new(name.c_str());
        // The build makes these tables: a missing one is a broken build.
        FUZZ_CHECK(g_handles[i] != nullptr);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    pon_cs_t h = g_handles[data[0] % kHandles.size()];
    const uint8_t* text = data + 2;
    const size_t length = size - 2;
    wex::fuzz::pon::checkAllDirections(h, text, length, data[1]);
    checkNothingSwallowed(h, text, length);

    // UTF-8 to UTF-8 keeps valid text as it is: a change must be counted.
    if (h->type == PON_CS_UTF8) {
        std::string out(3 * length + 4, '\0');
        (void)pon_check_subs(h);
        const int n = pon_to_utf8(h, reinterpret_cast<const char*>(text), static_cast<int>(length),
                                  out.data(), static_cast<int>(out.size()));
        // An incomplete character at the end is dropped, uncounted.
        if (pon_check_subs(h) == 0) {
            FUZZ_CHECK(static_cast<size_t>(n) <= length && static_cast<size_t>(n) + 3 >= length);
            FUZZ_CHECK(std::memcmp(out.data(), text, static_cast<size_t>(n)) == 0);
        }
    }
    return 0;
}
