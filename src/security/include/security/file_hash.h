// Text hashes of the agent's common helpers, over the crypto library's MD5
// (the download-signature context must be started).
#pragma once

#include <cstddef>
#include <cstdint>

// Length of calculateHash's output: 16 digest bytes in Base64.
inline constexpr std::size_t kCalculatedHashLength = 24;

// MD5 of the text's bytes; the first 8 digest bytes as a little-endian
// 64-bit value with bit 63 cleared, stored at out. 0, or 1 when the digest fails.
[[nodiscard]] int dov_hashMD5(const char* text, uint64_t* out);

// MD5 of the text in Base64: exactly kCalculatedHashLength characters at out,
// not terminated; *length (when given) receives kCalculatedHashLength.
// 0, or non-zero on failure.
[[nodiscard]] int calculateHash(const char* text, std::size_t* length, char* out);
