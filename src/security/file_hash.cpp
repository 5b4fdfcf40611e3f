// MD5-based text hashes for the agent's common helpers.
#include "security/file_hash.h"

#include <array>
#include <cstring>

#include "common/text_utils.h"
#include "security/download_signature.h"

int dov_hashMD5(const char* text, uint64_t* out) {
    if (text == nullptr || out == nullptr) return 1;
    std::array<unsigned char, kDovMd5DigestSize> digest{};
    if (hashMd5FromBuffer(text, std::strlen(text), digest.data()) != 0) return 1;
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | digest[static_cast<std::size_t>(i)];
    *out = value;
    (void)normalizeUInt64(out);
    return 0;
}

int calculateHash(const char* text, std::size_t* length, char* out) {
    if (text == nullptr || out == nullptr) return 1;
    std::array<unsigned char, kDovMd5DigestSize> digest{};
    if (hashMd5FromBuffer(text, std::strlen(text), digest.data()) != 0) return 1;
    // An output size of exactly 24 leaves the text unterminated, as callers expect.
    const int result =
        encodeBase64(digest.data(), digest.size(), kCalculatedHashLength, out, length);
    return result;
}
