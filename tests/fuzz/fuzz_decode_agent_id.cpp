// decodeAgentID over any text and any output size, against the expansion
// written out plainly. Security level 2 makes every generated identifier 0,
// so the expected output is exact (and no name lookup runs).
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/agent_id.h"
#include "fuzz_support.h"

namespace {

constexpr int kLevel = 2;
constexpr std::string_view kPlaceholder = "AGENT_ID";

// 1 with the expansion in out, or 0 where decodeAgentID must refuse: an
// unknown escape, the bracketed placeholder, or no room left (one byte of
// the buffer stays for the terminating NUL) while text remains.
int expectedExpansion(std::string_view text, std::size_t outSize, std::string& out) {
    if (outSize == 0) return 0;
    std::size_t room = outSize - 1;
    for (std::size_t i = 0; i < text.size();) {
        if (room == 0) return 0;
        const std::string_view rest = text.substr(i);
        if (rest.substr(0, 2) == "%%") {
            out += '%';
            --room;
            i += 2;
        } else if (rest[0] == '%' && rest.substr(1, kPlaceholder.size()) == kPlaceholder) {
            out += '0';
            --room;
            i += 1 + kPlaceholder.size();
        } else if (rest[0] == '%') {
            return 0;
        } else if (rest[0] == '<') {
            if (rest.substr(1) == "AGENT_ID>") return 0;
            ++i;
        } else {
            out += rest[0];
            --room;
            ++i;
        }
    }
    return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte picks the output size, so the bound is walked too.
    const size_t outSize = data[0];
    const std::string text = wex::fuzz::asText(data + 1, size - 1);
    std::vector<char> out(outSize + 1, '\x7f');
    const int rc = decodeAgentID(text.c_str(), out.data(), outSize, kLevel);
    FUZZ_CHECK(out[outSize] == '\x7f');  // nothing written past the buffer
    std::string expected;
    FUZZ_CHECK(rc == expectedExpansion(text.c_str(), outSize, expected));
    if (rc == 1) {
        // The whole expansion, terminated, and the rest of the buffer cleared.
        FUZZ_CHECK(std::memcmp(out.data(), expected.data(), expected.size()) == 0);
        for (std::size_t i = expected.size(); i < outSize; ++i) FUZZ_CHECK(out[i] == '\0');
    }
    return 0;
}
