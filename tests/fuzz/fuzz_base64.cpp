// Base64 decoding over any text: the agent's own decoder (bounded output,
// terminated, round trip through the encoder) and the crypto library's.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "security/download_signature.h"

namespace {

VYR_Context* gContext = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The library is loaded by the agent's start; the decoder gets a context of its own.
    if (initDovRSAContext(QORVEX_TOOLKIT_DIR, 0) != 0 ||
        (gContext = initVyrCrypto(QORVEX_TOOLKIT_DIR, 0)) == nullptr)
        wex::fuzz::fail("crypto context", __FILE__, __LINE__);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text = wex::fuzz::asText(data, size);
    // The decoder's contract: (length / 4) * 3 + 1 bytes; one guard byte beyond.
    const size_t room = (size / 4) * 3 + 1;
    std::vector<unsigned char> out(room + 1, 0xa5);
    std::size_t length = 0x5a5a;
    const int rc = decodeBase64(text.c_str(), size, out.data(), &length);
    FUZZ_CHECK(rc == 0 || rc == 1);
    FUZZ_CHECK(out[room] == 0xa5);
    if (rc == 0) {
        FUZZ_CHECK(length < room && out[length] == 0);
        // Decoded bytes encode to text that decodes back to them.
        std::vector<char> encoded(4 * ((length + 2) / 3) + 1);
        std::size_t encodedLength = 0;
        FUZZ_CHECK(
            encodeBase64(out.data(), length, encoded.size(), encoded.data(), &encodedLength) == 0);
        FUZZ_CHECK(encodedLength + 1 == encoded.size() && encoded[encodedLength] == '\0');
        if (length > 0) {
            std::vector<unsigned char> again((encodedLength / 4) * 3 + 1);
            std::size_t againLength = 0;
            FUZZ_CHECK(decodeBase64(encoded.data(), encodedLength, again.data(), &againLength) ==
                       0);
            FUZZ_CHECK(againLength == length && std::memcmp(again.data(), out.data(), length) == 0);
        }
    } else {
        FUZZ_CHECK(length == 0x5a5a);
    }

    // The library's decoder, into a buffer of its own and into the caller's:
    // never more bytes than text, the same bytes both ways.
    unsigned char* decoded = nullptr;
    const long n = ulvo_do_b64decode_string(gContext, text.c_str(), size, &decoded);
    FUZZ_CHECK(n >= -1 && n <= static_cast<long>(size));
    FUZZ_CHECK((n == -1) == (decoded == nullptr));
    std::vector<unsigned char> given(size + 1, 0xa5);
    unsigned char* into = given.data();
    const long m = ulvo_do_b64decode_string(gContext, text.c_str(), size, &into);
    FUZZ_CHECK(m == n && into == given.data() && given[size] == 0xa5);
    if (n > 0) FUZZ_CHECK(std::memcmp(decoded, given.data(), static_cast<size_t>(n)) == 0);
    std::free(decoded);
    return 0;
}
