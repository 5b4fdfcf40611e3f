// A compiled message catalogue opened by pon_catopen, then its messages read
// by every kind of handle. A file that opens must have a sound header; every
// text given out is either the caller's default or a terminated text that
// the file holds.
#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "pon/catalog.h"
#include "pon/handle.h"
#include "pon_fuzz_conversions.h"

namespace {

constexpr char kDefault[] = "default text";
constexpr size_t kMaxProbes = 256;

std::int32_t be32(const uint8_t* data, size_t size, long long offset, bool* ok) {
    if (offset < 0 || static_cast<unsigned long long>(offset) + 4 > size) {
        *ok = false;
        return 0;
    }
    std::uint32_t v;
    std::memcpy(&v, data + offset, 4);
    return static_cast<std::int32_t>(ntohl(v));
}

// The (set, message) ids a reader of the file would look for: those of the
// set records along the chain and of their message records.
std::vector<std::pair<int, int>> probes(const uint8_t* data, size_t size) {
    std::vector<std::pair<int, int>> out;
    bool ok = true;
    long long offset = be32(data, size, 24, &ok);
    for (int steps = 0; ok && steps < 64 && out.size() < kMaxProbes; ++steps) {
        const int set = be32(data, size, offset, &ok);
        const long long msgs = be32(data, size, offset + 16, &ok);
        const int count = be32(data, size, offset + 20, &ok);
        if (!ok) break;
        out.emplace_back(set, 1);
        for (int m = 0; m < count && m < 32; ++m) {
            bool fine = true;
            const int id = be32(data, size, msgs + 12LL * m, &fine);
            if (!fine) break;
            out.emplace_back(set, id);
        }
        offset = be32(data, size, offset + 4, &ok);
    }
    for (int set : {-1, 0, 1, 2, 0x7FFFFFFF})
        for (int msg : {-1, 0, 1, 2}) out.emplace_back(set, msg);
    return out;
}

bool held_by_file(const uint8_t* data, size_t size, const char* text) {
    const size_t length = std::strlen(text) + 1;  // with its terminator
    return memmem(data, size, text, length) != nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    (void)wex::fuzz::pon::builtinHandles();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const wex::fuzz::MemFile file(data, size);
    pon_catd cat = pon_catopen(file.path().c_str(), 0, "C");
    if (cat == nullptr) return 0;

    // Opened: the header is one the format allows.
    FUZZ_CHECK(size >= sizeof(MCHeaderT));
    FUZZ_CHECK(std::memcmp(data, PON_CAT_MAGIC, PON_CAT_MAGIC_SIZE) == 0);
    bool ok = true;
    FUZZ_CHECK(be32(data, size, 8, &ok) == PON_CAT_MAJOR_VERSION);
    FUZZ_CHECK(be32(data, size, 20, &ok) > 0);

    const auto& builtin = wex::fuzz::pon::builtinHandles();
    const bool pass_through = pon_get_def_cs()->type == PON_CS_OS;
    for (const auto& [set, msg] : probes(data, size)) {
        const char* stored = pon_catgets(cat, set, msg, kDefault, builtin.utf8);
        const char* local = pon_catgets(cat, set, msg, kDefault, nullptr);
        const char* other = pon_catgets(cat, set, msg, kDefault, builtin.pass);
        // A message is found by every handle or by none.
        FUZZ_CHECK((stored == kDefault) == (local == kDefault));
        FUZZ_CHECK((stored == kDefault) == (other == kDefault));
        if (stored == kDefault) continue;
        FUZZ_CHECK(msg > 0);
        FUZZ_CHECK(held_by_file(data, size, stored));
        // Pass-through conversion copies bytes: the same text.
        FUZZ_CHECK(std::strcmp(other, stored) == 0);
        if (pass_through) FUZZ_CHECK(std::strcmp(local, stored) == 0);
    }
    FUZZ_CHECK(pon_catclose(cat) == 0);
    // Empty the cache: the next input is a file of its own.
    FUZZ_CHECK(pon_catclose_fully(cat) == 0);
    return 0;
}
