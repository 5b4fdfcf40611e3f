// decodeAgentID over any text and any output size.
#include <cstring>
#include <string>
#include <vector>

#include "common/agent_id.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte picks the output size, so the bound is walked too.
    const size_t outSize = data[0];
    const std::string text = wex::fuzz::asText(data + 1, size - 1);
    std::vector<char> out(outSize + 1, '\x7f');
    const int rc = decodeAgentID(text.c_str(), out.data(), outSize, 2);
    FUZZ_CHECK(out[outSize] == '\x7f');  // nothing written past the buffer
    if (rc == 1) {
        FUZZ_CHECK(outSize > 0);
        FUZZ_CHECK(std::memchr(out.data(), '\0', outSize) != nullptr);
        // Every byte of the expansion stems from the text: never longer than
        // the text plus the identifiers it asked for.
        FUZZ_CHECK(std::strlen(out.data()) <= text.size() + 20 * (text.size() / 9 + 1));
    } else {
        FUZZ_CHECK(rc == 0);
    }
    return 0;
}
