// Locale names through the canonical forms: results terminated within any
// buffer size and nothing written beyond it; canonicalising settles after
// one more step (a canonical form may itself be an old alias, "su " gives
// "su", which is Finnish); locale handles hold the canonical form.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "pon/locale.h"

namespace {

constexpr char kGuard = '\x7f';

// One of the name functions into a buffer of `size` bytes with guards after it.
std::string into(int (*fn)(const char*, char*, size_t), const char* name, size_t size) {
    std::vector<char> out(size + 8, kGuard);
    FUZZ_CHECK(fn(name, out.data(), size) == 0);
    for (size_t i = size; i < out.size(); ++i) FUZZ_CHECK(out[i] == kGuard);
    if (size == 0) return {};
    FUZZ_CHECK(std::memchr(out.data(), '\0', size) != nullptr);
    return out.data();
}

std::string canonical(const char* name, size_t size) {
    return into(pon_canonical_loc, name, size);
}

std::string language(const char* name, size_t size) {
    return into(pon_canonical_lang, name, size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t bufferSize = data[0] % 40;
    const std::string text = wex::fuzz::asText(data + 1, size - 1);
    const char* name = text.c_str();

    const std::string full = canonical(name, 64);
    const std::string cut = canonical(name, bufferSize);
    // A smaller buffer holds the start of the same result.
    if (bufferSize > 0) FUZZ_CHECK(full.compare(0, cut.size(), cut) == 0);
    const std::string settled = canonical(full.c_str(), 64);
    FUZZ_CHECK(canonical(settled.c_str(), 64) == settled);

    const std::string lang = language(name, 64);
    const std::string langCut = language(name, bufferSize);
    if (bufferSize > 0) FUZZ_CHECK(lang.compare(0, langCut.size(), langCut) == 0);

    pon_loc_t handle = pon_loc_new(name);
    FUZZ_CHECK(handle != nullptr);
    FUZZ_CHECK(std::memchr(handle, '\0', PON_LOC_SIZE) != nullptr);
    FUZZ_CHECK(full.compare(0, std::strlen(handle), handle) == 0);
    FUZZ_CHECK(pon_loc_free(handle) == 0);
    return 0;
}
