// The crypto context of downloaded-file signature checks, and the MD5 and
// Base64 helpers the agent uses for file hashes.
#pragma once

#include <cstddef>
#include <cstdio>

#include "qorvex/qorvex.h"

// A download signature: PKCS #1 v1.5 RSA over SHA-1 with the 512-bit key.
inline constexpr std::size_t kDovSignatureSize = 64;
inline constexpr std::size_t kDovMd5DigestSize = 16;
// Largest piece hashMd5 and hashMd5LL read at once.
inline constexpr int kDovMd5MaxChunk = 512;
// The crypto library's version text, with the terminating zero.
inline constexpr std::size_t kVyrVersionSize = 80;
// The random seed block handed to the crypto library at start.
inline constexpr std::size_t kVyrSeedSize = 80;

// Replaces the Base64 text (PKCS #1 DER) of the public key that verifies
// downloads; takes effect at the next initDovRSAContext that builds the key.
// A null or empty text restores the built-in key. False when the text is too
// long to keep (more than 4096 characters).
bool setSignaturePublicKey(const char* base64Text);

// The deployment's verifying key, kept as kDownloadKeyFileName in the key
// store directory: a PEM public key ("PUBLIC KEY" or "RSA PUBLIC KEY") or the
// Base64 text of the PKCS #1 DER key. Without the file the built-in key
// stands. 0, or -1 when the file exists but cannot be read or holds no key
// (logged; the key is then unusable, so the crypto context cannot start).
inline constexpr char kDownloadKeyFileName[] = "download.pub";
[[nodiscard]] int loadDownloadPublicKey(const char* keystoreDir);

// Loads the crypto library, creates its context and builds the public key;
// 0 ready, -1 failed.
[[nodiscard]] int initDovRSAContext(const char* toolkitDir, int fipsMode);
// Frees the key and the context and unloads the crypto library.
void disposeDovRSAContext();

// Starts the crypto library: context, mode, self test (mode on), version and
// random seed. Null on failure (nothing left allocated).
[[nodiscard]] VYR_Context* initVyrCrypto(const char* toolkitDir, int fipsMode);
// The download-verifying RSA public key, or null.
[[nodiscard]] VYR_EVP_PKEY* read_public_key(VYR_Context* context);

// 0 when signature (kDovSignatureSize bytes) is a valid signature of the
// whole content of the open file, -1 otherwise.
[[nodiscard]] int verifySignature(std::FILE* file, const unsigned char* signature);

// MD5 into a kDovMd5DigestSize-byte digest: of a buffer, of an open file or
// descriptor from its current position to its end in pieces of chunkSize
// (1 to kDovMd5MaxChunk) bytes. 0, or -1 (digest unchanged).
[[nodiscard]] int hashMd5FromBuffer(const void* buffer, std::size_t length, unsigned char* digest);
[[nodiscard]] int hashMd5(int chunkSize, std::FILE* file, unsigned char* digest);
[[nodiscard]] int hashMd5LL(int chunkSize, int descriptor, unsigned char* digest);

// Standard Base64 with "=" padding. *outLength (when given) receives
// 4 * ceil(length / 3); 2 without writing when outSize is smaller than that,
// else 0; a terminating zero only when outSize exceeds the encoded length.
[[nodiscard]] int encodeBase64(const unsigned char* data, std::size_t length, std::size_t outSize,
                               char* out, std::size_t* outLength);
// Decodes length / 4 groups of four characters (a leading "+ " is skipped)
// into out, which must hold (length / 4) * 3 + 1 bytes, and terminates it;
// 0, or 1 for an empty text or a character outside the alphabet.
[[nodiscard]] int decodeBase64(const char* text, std::size_t length, unsigned char* out,
                               std::size_t* outLength);

// Base64 decoding through the crypto library into *buffer (which must hold
// length bytes), or, when *buffer is null, into a new buffer of length
// bytes stored there (release it with std::free). The number of decoded
// bytes; 0 when the coding context cannot be made; -1 without a library
// context or for text that is not Base64 (no new buffer is left then).
[[nodiscard]] long ulvo_do_b64decode_string(VYR_Context* context, const char* text,
                                            std::size_t length, unsigned char** buffer);
