// The installation helpers' text parsers: decodeContent (URL decoding in
// place) and resolvePath ("/.." removal in place) over any text.
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/install_helpers.h"
#include "fuzz_support.h"

namespace {

// The text in a buffer of exactly its size, so that an overrun is caught.
std::vector<char> exactCopy(const std::string& text) {
    return std::vector<char>(text.c_str(), text.c_str() + text.size() + 1);
}

std::string_view terminated(const std::vector<char>& buffer) {
    const void* end = std::memchr(buffer.data(), '\0', buffer.size());
    FUZZ_CHECK(end != nullptr);
    return {buffer.data(), static_cast<std::size_t>(static_cast<const char*>(end) - buffer.data())};
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The decoding written out plainly: -1 for a byte or escape it refuses.
int expectedDecoding(std::string_view text, std::string& out) {
    int result = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 32 || byte >= 127) return -1;
        if (text[i] == '%') {
            if (i + 2 >= text.size()) return -1;
            const int hi = hexDigit(text[i + 1]);
            const int lo = hi < 0 ? -1 : hexDigit(text[i + 2]);
            // "%00" would cut the text short.
            if (lo < 0 || hi * 16 + lo == 0) return -1;
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
            result = 1;
        } else if (text[i] == '+') {
            out += ' ';
            result = 1;
        } else {
            out += text[i];
        }
    }
    return result;
}

void checkDecode(const std::string& text) {
    std::vector<char> buffer = exactCopy(text);
    const int rc = decodeContent(buffer.data());
    FUZZ_CHECK(rc == -1 || rc == 0 || rc == 1);
    const std::string_view result = terminated(buffer);
    const std::string_view input(text.c_str());
    FUZZ_CHECK(result.size() <= input.size());
    std::string expected;
    FUZZ_CHECK(rc == expectedDecoding(input, expected));
    if (rc >= 0) FUZZ_CHECK(result == expected);
    if (rc == 0) FUZZ_CHECK(result == input);
}

// A whole ".." component: "/.." followed by "/" or the end.
bool hasDotDot(std::string_view path) {
    for (std::size_t p = path.find("/.."); p != std::string_view::npos;
         p = path.find("/..", p + 1)) {
        if (p + 3 == path.size() || path[p + 3] == '/') return true;
    }
    return false;
}

void checkResolve(const std::string& text) {
    std::vector<char> buffer = exactCopy(text);
    const int rc = resolvePath(buffer.data());
    FUZZ_CHECK(rc == 0 || rc == 1);
    const std::string_view input(text.c_str());
    const std::string result(terminated(buffer));
    if (rc == 1) {
        // Refused paths are left as they were.
        FUZZ_CHECK(result == input);
        return;
    }
    FUZZ_CHECK(result.size() <= input.size());
    FUZZ_CHECK(!hasDotDot(result));
    FUZZ_CHECK(input.empty() == result.empty());
    if (!input.empty()) FUZZ_CHECK(result.front() == input.front());
    // Nothing left to resolve: a second pass changes nothing.
    std::vector<char> again = exactCopy(result);
    FUZZ_CHECK(resolvePath(again.data()) == 0);
    FUZZ_CHECK(terminated(again) == result);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text = wex::fuzz::asText(data, size);
    checkDecode(text);
    checkResolve(text);
    return 0;
}
