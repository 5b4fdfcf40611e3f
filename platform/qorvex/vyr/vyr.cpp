// The toolkit's crypto library: a thin status-reporting layer over OpenSSL's
// EVP functions, with a policy mode switch, known-answer self tests and a
// version text.
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/opensslv.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "qorvex/qorvex.h"

// The opaque types of the header are OpenSSL's own objects; the context is ours.
struct VYR_Context {
    std::string toolkitDir;
    // Set by VYR_SetValue and copied into modeFlags by VYR_Attach, so a change waits for the next
    // attach.
    bool fipsRequested = false;
    // Set by VYR_Attach and not reset afterwards; usable() refuses a context without it.
    bool attached = false;
    // The mode in force since the last attach. report() copies it into each status record that is
    // given with a context.
    uint32_t modeFlags = 0;
};

namespace {

// The literals are joined at compile time, so this names the OpenSSL headers used for the build,
// not the library loaded at run time.
constexpr char kVersionText[] = "Vyr crypto 1.0.0 (" OPENSSL_VERSION_TEXT ")";

// Only tests set this (VYR_VALUE_TEST_FAIL_SELF_TEST).
std::atomic<bool> gFailSelfTest{false};

// Self-test material: a 512-bit RSA public key (PKCS #1 DER) and its
// PKCS #1 v1.5 SHA-1 signature over "abc". The private half was discarded.
constexpr std::array<unsigned char, 74> kSelfTestKey = {
    0x30, 0x48, 0x02, 0x41, 0x00, 0xd0, 0xc5, 0x8c, 0x00, 0x64, 0x3d, 0x05, 0x7c, 0xff, 0x3a,
    0xd6, 0xb1, 0x4e, 0x4b, 0xa5, 0x53, 0x43, 0xc2, 0x3f, 0xc8, 0x21, 0x87, 0x03, 0xdb, 0x2e,
    0x46, 0x13, 0xa8, 0x1b, 0x0c, 0x6f, 0xeb, 0xe7, 0xda, 0x6b, 0x87, 0xca, 0x23, 0xd4, 0x4d,
    0xd2, 0xa6, 0x1e, 0x82, 0x21, 0xea, 0xdd, 0x22, 0x66, 0xfc, 0xd2, 0x85, 0xbe, 0x51, 0xee,
    0x1d, 0x07, 0x2c, 0x0b, 0xe4, 0x81, 0x69, 0xb3, 0x71, 0x02, 0x03, 0x01, 0x00, 0x01};
// An RSA signature is as long as the modulus: 512 / 8 = 64 bytes.
constexpr std::array<unsigned char, 64> kSelfTestSignature = {
    0xb2, 0x8b, 0x55, 0x0f, 0x3c, 0x45, 0x98, 0x34, 0x87, 0x22, 0xaa, 0x64, 0x0f, 0x75, 0x34, 0x10,
    0x89, 0x8d, 0x80, 0x7e, 0x72, 0x1b, 0x5f, 0xb3, 0x2c, 0xaf, 0xd7, 0x22, 0x77, 0xd5, 0xb1, 0xe6,
    0x9e, 0xd9, 0xb0, 0xe2, 0x2d, 0x06, 0xd8, 0x88, 0x5b, 0xc9, 0x63, 0x84, 0x69, 0x92, 0x38, 0x7d,
    0x77, 0x56, 0x4e, 0x7f, 0x9a, 0x97, 0x00, 0x33, 0xc2, 0x6b, 0x25, 0xda, 0xb3, 0xf2, 0x42, 0x72};
// The digests and the signature below and above hold for these three characters only; the tests
// use strlen, so the terminating zero is not hashed. A new message needs new values for all of
// them.
constexpr char kSelfTestMessage[] = "abc";
constexpr std::array<unsigned char, 20> kSha1Abc = {0xa9, 0x99, 0x3e, 0x36, 0x47, 0x06, 0x81,
                                                    0x6a, 0xba, 0x3e, 0x25, 0x71, 0x78, 0x50,
                                                    0xc2, 0x6c, 0x9c, 0xd0, 0xd8, 0x9d};
constexpr std::array<unsigned char, 16> kMd5Abc = {0x90, 0x01, 0x50, 0x98, 0x3c, 0xd2, 0x4f, 0xb0,
                                                   0xd6, 0x96, 0x3f, 0x7d, 0x28, 0xe1, 0x7f, 0x72};

// Cuts a text that is too long and always ends it with a zero: "off" fits a size of 4, while a
// size of 3 gives "of". The "%s" format keeps percent signs in the text from being read as
// conversions.
void copyText(char* out, size_t size, const char* text) {
    if (out == nullptr || size == 0) return;
    std::snprintf(out, size, "%s", text);
}

// Fills the record; a null record is allowed and ignored.
void report(VYR_Status* status, const VYR_Context* ctx, int32_t major, int32_t minor,
            const char* text) {
    if (status == nullptr) return;
    status->majorCode = major;
    status->minorCode = minor;
    copyText(status->description, sizeof status->description, text);
    // Reads the context, so a context passed here must still be alive; with none, the flags are 0.
    status->modeFlags = ctx != nullptr ? ctx->modeFlags : 0;
}

void ok(VYR_Status* status, const VYR_Context* ctx) {
    report(status, ctx, VYR_MAJOR_OK, VYR_MINOR_NONE, "OK");
}

void fail(VYR_Status* status, const VYR_Context* ctx, int32_t minor, const char* text) {
    report(status, ctx, VYR_MAJOR_ERROR, minor, text);
}

// The crypto provider's own text for its latest error, cleared afterwards.
void failCrypto(VYR_Status* status, const VYR_Context* ctx, const char* what) {
    // Zero-filled, so it prints as an empty string when OpenSSL has queued no error.
    std::array<char, 200> reason{};
    unsigned long code = ERR_get_error();
    if (code != 0) ERR_error_string_n(code, reason.data(), reason.size());
    // ERR_get_error took only one entry from this thread's queue. The rest go too, so that a later
    // failure does not report an error left by this one.
    ERR_clear_error();
    std::array<char, VYR_DESCRIPTION_SIZE> text{};
    // With no queued error, "digest copy" gives "digest copy failed"; otherwise a colon and the
    // reason follow. The result is cut to the size of the description field.
    std::snprintf(text.data(), text.size(), "%s failed%s%s", what, code != 0 ? ": " : "",
                  reason.data());
    fail(status, ctx, VYR_MINOR_CRYPTO_FAILURE, text.data());
}

// Calls other than VYR_Init, VYR_SetValue and VYR_Cleanup need an attached context.
bool usable(VYR_Status* status, const VYR_Context* ctx) {
    // The null test must come before attached is read. In both refusals the status is already
    // filled, so the caller has only to return its own failure value.
    if (ctx == nullptr) {
        fail(status, ctx, VYR_MINOR_BAD_ARGUMENT, "no context");
        return false;
    }
    if (!ctx->attached) {
        fail(status, ctx, VYR_MINOR_NOT_ATTACHED, "context not attached");
        return false;
    }
    return true;
}

// These helpers turn the header's opaque pointers back into the OpenSSL objects they point to.
// Nothing is converted or checked, null stays null, and the const overloads keep read-only
// arguments read-only.
EVP_MD_CTX* md(VYR_EVP_MD_CTX* c) {
    return reinterpret_cast<EVP_MD_CTX*>(c);
}
const EVP_MD_CTX* md(const VYR_EVP_MD_CTX* c) {
    return reinterpret_cast<const EVP_MD_CTX*>(c);
}
const EVP_MD* alg(const VYR_EVP_MD* m) {
    return reinterpret_cast<const EVP_MD*>(m);
}
EVP_PKEY* pkey(VYR_EVP_PKEY* k) {
    return reinterpret_cast<EVP_PKEY*>(k);
}
const EVP_PKEY* pkey(const VYR_EVP_PKEY* k) {
    return reinterpret_cast<const EVP_PKEY*>(k);
}
EVP_ENCODE_CTX* enc(VYR_EVP_ENCODE_CTX* e) {
    return reinterpret_cast<EVP_ENCODE_CTX*>(e);
}

// Hashes the test message and compares it with a known digest. N comes from the expected array and
// is also the required digest length: 20 for SHA-1, 16 for MD5. Finding the algorithm by name also
// tests the lookup that VYR_EVP_get_digestbyname depends on.
template <size_t N>
bool digestMatches(const char* name, const std::array<unsigned char, N>& expected) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
    unsigned int length = 0;
    if (EVP_Digest(kSelfTestMessage, std::strlen(kSelfTestMessage), out.data(), &length,
                   EVP_get_digestbyname(name), nullptr) != 1) {
        return false;
    }
    return length == N && std::memcmp(out.data(), expected.data(), N) == 0;
}

// True only if the stored signature is accepted and an altered copy of it is refused. Once the key
// is decoded, each outcome runs through the same clean-up at the end.
bool rsaVerifyWorks() {
    // d2i_PublicKey moves the pointer it is given past the bytes it read, so it gets a local copy.
    const unsigned char* p = kSelfTestKey.data();
    EVP_PKEY* key =
        d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(kSelfTestKey.size()));
    if (key == nullptr) return false;
    EVP_MD_CTX* c = EVP_MD_CTX_new();
    bool good = c != nullptr && EVP_DigestInit(c, EVP_sha1()) == 1 &&
                EVP_DigestUpdate(c, kSelfTestMessage, std::strlen(kSelfTestMessage)) == 1 &&
                EVP_VerifyFinal(c, kSelfTestSignature.data(),
                                static_cast<unsigned int>(kSelfTestSignature.size()), key) == 1;
    // A signature with one bit changed must be refused, or the check proves nothing.
    if (good) {
        std::array<unsigned char, 64> bad = kSelfTestSignature;
        bad[10] ^= 0x01;
        // The digest is started again because the first check is finished with it. The result must
        // be exactly 0, a refusal; a negative result means the check itself went wrong and does
        // not count as one.
        good = EVP_DigestInit(c, EVP_sha1()) == 1 &&
               EVP_DigestUpdate(c, kSelfTestMessage, std::strlen(kSelfTestMessage)) == 1 &&
               EVP_VerifyFinal(c, bad.data(), static_cast<unsigned int>(bad.size()), key) == 0;
    }
    // Freeing a null digest context is allowed, so this also serves the case where EVP_MD_CTX_new
    // failed.
    EVP_MD_CTX_free(c);
    EVP_PKEY_free(key);
    // The refused signature can leave an entry in the error queue, which a later failCrypto would
    // otherwise report as its own.
    ERR_clear_error();
    return good;
}

}  // namespace

extern "C" {

// Makes a context that the caller owns and must give to VYR_Cleanup. It is not attached yet: set
// the mode with VYR_SetValue, then call VYR_Attach before the other calls. A null directory is
// accepted and kept as an empty string. On failure the result is null and the status has no
// context flags.
QORVEX_API VYR_Context* VYR_Init(VYR_Status* status, const char* toolkitDir) {
    auto* ctx = new (std::nothrow) VYR_Context;
    if (ctx == nullptr) {
        fail(status, nullptr, VYR_MINOR_NO_MEMORY, "out of memory");
        return nullptr;
    }
    // No exception may cross the C boundary: a copy that cannot be made is
    // reported as a memory failure.
    try {
        if (toolkitDir != nullptr) ctx->toolkitDir = toolkitDir;
    } catch (...) {
        delete ctx;
        fail(status, nullptr, VYR_MINOR_NO_MEMORY, "out of memory");
        return nullptr;
    }
    ok(status, ctx);
    return ctx;
}

QORVEX_API void VYR_Cleanup(VYR_Status* status, VYR_Context* ctx) {
    // The context is gone after this, so the status is filled without it; reading its flags would
    // touch freed memory. A null context is accepted and reported as success.
    delete ctx;
    ok(status, nullptr);
}

// Works before VYR_Attach, which is why it does not call usable(). The value is checked before the
// identifier, so an unknown identifier with the value "yes" is reported as a bad value.
QORVEX_API void VYR_SetValue(VYR_Status* status, VYR_Context* ctx, int32_t id, const char* value) {
    if (value == nullptr) {
        fail(status, ctx, VYR_MINOR_BAD_ARGUMENT, "no value");
        return;
    }
    const bool on = std::strcmp(value, "on") == 0;
    if (!on && std::strcmp(value, "off") != 0) {
        fail(status, ctx, VYR_MINOR_BAD_VALUE, "value must be \"on\" or \"off\"");
        return;
    }
    switch (id) {
        case VYR_VALUE_FIPS_MODE:
            if (ctx == nullptr) {
                fail(status, ctx, VYR_MINOR_BAD_ARGUMENT, "no context");
                return;
            }
            // Only a request until the next VYR_Attach. If a context was attached with "off" and
            // is now set to "on", VYR_GetValue still answers "off" until it is attached again.
            ctx->fipsRequested = on;
            break;
        case VYR_VALUE_TEST_FAIL_SELF_TEST:
            // This switch belongs to the process, not to a context: it affects the self test of
            // every context, and a null context is accepted here.
            gFailSelfTest.store(on);
            break;
        default:
            fail(status, ctx, VYR_MINOR_UNKNOWN_VALUE, "unknown value identifier");
            return;
    }
    ok(status, ctx);
}

QORVEX_API void VYR_GetValue(VYR_Status* status, VYR_Context* ctx, int32_t id, char* buffer,
                             size_t size) {
    if (buffer == nullptr || size == 0) {
        fail(status, ctx, VYR_MINOR_BAD_ARGUMENT, "no buffer");
        return;
    }
    // Emptied before the remaining checks, so a caller that ignores the status finds an empty
    // string and not old bytes.
    buffer[0] = '\0';
    if (!usable(status, ctx)) return;
    switch (id) {
        case VYR_VALUE_FIPS_MODE:
            // Answers from the mode in force, not from the last request.
            copyText(buffer, size, (ctx->modeFlags & VYR_MODE_FIPS) != 0 ? "on" : "off");
            break;
        case VYR_VALUE_VERSION:
            copyText(buffer, size, kVersionText);
            break;
        default:
            fail(status, ctx, VYR_MINOR_UNKNOWN_VALUE, "unknown value identifier");
            return;
    }
    ok(status, ctx);
}

// Puts the requested mode into force and opens the context to the calls guarded by usable(). It
// may be called again to take over a later request.
QORVEX_API void VYR_Attach(VYR_Status* status, VYR_Context* ctx) {
    if (ctx == nullptr) {
        fail(status, ctx, VYR_MINOR_BAD_ARGUMENT, "no context");
        return;
    }
    ctx->modeFlags = ctx->fipsRequested ? VYR_MODE_FIPS : 0u;
    ctx->attached = true;
    ok(status, ctx);
}

// Runs the tests in a fixed order and stops at the first failure, so the minor code names that one
// and says nothing of the tests after it.
QORVEX_API void VYR_SelfTest(VYR_Status* status, VYR_Context* ctx) {
    if (!usable(status, ctx)) return;
    if (!digestMatches("SHA1", kSha1Abc)) {
        fail(status, ctx, VYR_MINOR_SELF_TEST_SHA1, "SHA-1 known-answer test failed");
    } else if (!digestMatches("MD5", kMd5Abc)) {
        fail(status, ctx, VYR_MINOR_SELF_TEST_MD5, "MD5 known-answer test failed");
    } else if (!rsaVerifyWorks() || gFailSelfTest.load()) {
        // Also reached when the test switch is set. The switch is looked at only after the real
        // tests have passed, so it cannot hide a real failure of a digest.
        fail(status, ctx, VYR_MINOR_SELF_TEST_RSA, "RSA signature known-answer test failed");
    } else {
        ok(status, ctx);
    }
    // The status is already filled, so clearing the queue loses nothing that the caller sees.
    ERR_clear_error();
}

QORVEX_API void VYR_RAND_seed(VYR_Status* status, VYR_Context* ctx, const void* data,
                              size_t length) {
    if (!usable(status, ctx)) return;
    // RAND_add takes an int length, so a larger size must be refused before the cast below could
    // change it. A length of 0 is accepted if the pointer is not null.
    if (data == nullptr || length > static_cast<size_t>(INT32_MAX)) {
        fail(status, ctx, VYR_MINOR_BAD_ARGUMENT, "bad seed");
        return;
    }
    // The 0.0 tells OpenSSL to count no entropy for this data: it is mixed in, but the generator
    // does not rely on it.
    RAND_add(data, static_cast<int>(length), 0.0);
    ok(status, ctx);
}

// The returned digest belongs to OpenSSL and must not be freed by the caller. A null name is
// reported in the same way as an unknown one.
QORVEX_API const VYR_EVP_MD* VYR_EVP_get_digestbyname(VYR_Status* status, VYR_Context* ctx,
                                                      const char* name) {
    if (!usable(status, ctx)) return nullptr;
    const EVP_MD* m = name != nullptr ? EVP_get_digestbyname(name) : nullptr;
    if (m == nullptr) {
        fail(status, ctx, VYR_MINOR_BAD_ARGUMENT, "unknown digest");
        return nullptr;
    }
    ok(status, ctx);
    return reinterpret_cast<const VYR_EVP_MD*>(m);
}

// Gives the digest length in bytes, such as 20 for SHA-1, or -1 on failure; test for -1 before
// using the result as a buffer size.
QORVEX_API int VYR_EVP_MD_size(VYR_Status* status, VYR_Context* ctx, const VYR_EVP_MD* m) {
    if (!usable(status, ctx)) return -1;
    if (m == nullptr) {
        fail(status, ctx, VYR_MINOR_BAD_ARGUMENT, "no digest");
        return -1;
    }
    ok(status, ctx);
    return EVP_MD_get_size(alg(m));
}

// The caller owns the result and releases it with VYR_EVP_MD_CTX_free. It holds no digest until
// VYR_EVP_DigestInit succeeds.
QORVEX_API VYR_EVP_MD_CTX* VYR_EVP_MD_CTX_new(VYR_Status* status, VYR_Context* ctx) {
    if (!usable(status, ctx)) return nullptr;
    EVP_MD_CTX* c = EVP_MD_CTX_new();
    if (c == nullptr) {
        fail(status, ctx, VYR_MINOR_NO_MEMORY, "out of memory");
        return nullptr;
    }
    ok(status, ctx);
    return reinterpret_cast<VYR_EVP_MD_CTX*>(c);
}

QORVEX_API void VYR_EVP_MD_CTX_init(VYR_Status* status, VYR_Context* ctx, VYR_EVP_MD_CTX* mdctx) {
    if (!usable(status, ctx)) return;
    // The reset first releases what the context holds, so the argument must come from
    // VYR_EVP_MD_CTX_new and cannot be raw memory. A null one is skipped and still counts as
    // success.
    if (mdctx != nullptr) EVP_MD_CTX_reset(md(mdctx));
    ok(status, ctx);
}

// Emptying a used context is the same work as preparing one. The object itself remains and still
// has to be freed.
QORVEX_API void VYR_EVP_MD_CTX_cleanup(VYR_Status* status, VYR_Context* ctx,
                                       VYR_EVP_MD_CTX* mdctx) {
    VYR_EVP_MD_CTX_init(status, ctx, mdctx);
}

QORVEX_API void VYR_EVP_MD_CTX_free(VYR_Status* status, VYR_Context* ctx, VYR_EVP_MD_CTX* mdctx) {
    // Freeing never needs the context: it must work on every clean-up path.
    EVP_MD_CTX_free(md(mdctx));
    // A context that is given is still read for its flags, so free digest contexts before
    // VYR_Cleanup or pass a null context.
    ok(status, ctx);
}

// Copies a running digest so that both can go on separately: after hashing "a" and copying, one
// can add "b" and the other "c". Returns 1 or 0.
QORVEX_API int VYR_EVP_MD_CTX_copy(VYR_Status* status, VYR_Context* ctx, VYR_EVP_MD_CTX* out,
                                   const VYR_EVP_MD_CTX* in) {
    if (!usable(status, ctx)) return 0;
    // The null tests come first, so OpenSSL is not called with a missing argument. Such a call is
    // reported as a crypto failure, not as a bad argument; the digest calls below do the same.
    if (out == nullptr || in == nullptr || EVP_MD_CTX_copy(md(out), md(in)) != 1) {
        failCrypto(status, ctx, "digest copy");
        return 0;
    }
    ok(status, ctx);
    return 1;
}

// Tells which digest a context is running. A context that is new, reset or finished has none,
// which is reported as an error with a null result.
QORVEX_API const VYR_EVP_MD* VYR_EVP_MD_CTX_md(VYR_Status* status, VYR_Context* ctx,
                                               const VYR_EVP_MD_CTX* mdctx) {
    if (!usable(status, ctx)) return nullptr;
    const EVP_MD* m = mdctx != nullptr ? EVP_MD_CTX_get0_md(md(mdctx)) : nullptr;
    if (m == nullptr) {
        fail(status, ctx, VYR_MINOR_BAD_ARGUMENT, "digest context not started");
        return nullptr;
    }
    ok(status, ctx);
    return reinterpret_cast<const VYR_EVP_MD*>(m);
}

// Starts a digest, dropping what the context held before, so one context can serve several
// messages without a reset in between.
QORVEX_API int VYR_EVP_DigestInit(VYR_Status* status, VYR_Context* ctx, VYR_EVP_MD_CTX* mdctx,
                                  const VYR_EVP_MD* m) {
    if (!usable(status, ctx)) return 0;
    if (mdctx == nullptr || m == nullptr || EVP_DigestInit(md(mdctx), alg(m)) != 1) {
        failCrypto(status, ctx, "digest start");
        return 0;
    }
    ok(status, ctx);
    return 1;
}

QORVEX_API int VYR_EVP_DigestUpdate(VYR_Status* status, VYR_Context* ctx, VYR_EVP_MD_CTX* mdctx,
                                    const void* data, size_t length) {
    if (!usable(status, ctx)) return 0;
    // Null data is accepted only with length 0, as for an empty piece of a message. Pieces add up:
    // "ab" and then "c" give the digest of "abc".
    if (mdctx == nullptr || (data == nullptr && length != 0) ||
        EVP_DigestUpdate(md(mdctx), data, length) != 1) {
        failCrypto(status, ctx, "digest update");
        return 0;
    }
    ok(status, ctx);
    return 1;
}

// The digest buffer must have room for VYR_EVP_MD_size bytes, because no size is passed in to
// check against. The length pointer may be null if the caller knows the size. EVP_DigestFinal also
// resets the context, so it needs VYR_EVP_DigestInit before further use.
QORVEX_API int VYR_EVP_DigestFinal(VYR_Status* status, VYR_Context* ctx, VYR_EVP_MD_CTX* mdctx,
                                   unsigned char* digest, unsigned int* length) {
    if (!usable(status, ctx)) return 0;
    if (mdctx == nullptr || digest == nullptr || EVP_DigestFinal(md(mdctx), digest, length) != 1) {
        failCrypto(status, ctx, "digest finish");
        return 0;
    }
    ok(status, ctx);
    return 1;
}

// Checks a signature against the data already hashed into mdctx. The result is 1 for accepted, 0
// for refused and -1 when the check could not be made. Callers must compare with 1, since -1 also
// counts as true in a plain condition.
QORVEX_API int VYR_EVP_VerifyFinal(VYR_Status* status, VYR_Context* ctx, VYR_EVP_MD_CTX* mdctx,
                                   const unsigned char* signature, unsigned int length,
                                   VYR_EVP_PKEY* key) {
    if (!usable(status, ctx)) return -1;
    if (mdctx == nullptr || signature == nullptr || key == nullptr) {
        fail(status, ctx, VYR_MINOR_BAD_ARGUMENT, "missing argument");
        return -1;
    }
    const int result = EVP_VerifyFinal(md(mdctx), signature, length, pkey(key));
    if (result == 1) {
        ok(status, ctx);
    } else {
        // A refused signature is reported as a crypto failure too, so the status alone does not
        // tell it from an error; the return value does.
        failCrypto(status, ctx, "signature check");
    }
    return result == 1 ? 1 : (result == 0 ? 0 : -1);
}

// Makes an empty key that the caller owns. VYR_d2i_PublicKey can fill it through its key argument.
QORVEX_API VYR_EVP_PKEY* VYR_EVP_PKEY_new(VYR_Status* status, VYR_Context* ctx) {
    if (!usable(status, ctx)) return nullptr;
    EVP_PKEY* k = EVP_PKEY_new();
    if (k == nullptr) {
        fail(status, ctx, VYR_MINOR_NO_MEMORY, "out of memory");
        return nullptr;
    }
    ok(status, ctx);
    return reinterpret_cast<VYR_EVP_PKEY*>(k);
}

// Like the other free calls, this needs no attached context, and a null key does nothing. A
// context that is given must still be alive, because its flags go into the status.
QORVEX_API void VYR_EVP_PKEY_free(VYR_Status* status, VYR_Context* ctx, VYR_EVP_PKEY* key) {
    EVP_PKEY_free(pkey(key));
    ok(status, ctx);
}

// For an RSA key this is the modulus length in bytes, which is also the signature length: 64 for a
// 512-bit key. Failure gives -1.
QORVEX_API int VYR_EVP_PKEY_size(VYR_Status* status, VYR_Context* ctx, const VYR_EVP_PKEY* key) {
    if (!usable(status, ctx)) return -1;
    if (key == nullptr) {
        fail(status, ctx, VYR_MINOR_BAD_ARGUMENT, "no key");
        return -1;
    }
    ok(status, ctx);
    return EVP_PKEY_get_size(pkey(key));
}

// Decodes an RSA public key; other key types are refused before OpenSSL sees them. On success
// *data has moved past the bytes read, so a caller that must free or reread the buffer needs its
// own copy of the pointer.
QORVEX_API VYR_EVP_PKEY* VYR_d2i_PublicKey(VYR_Status* status, VYR_Context* ctx, int type,
                                           VYR_EVP_PKEY** key, const unsigned char** data,
                                           long length) {
    if (!usable(status, ctx)) return nullptr;
    if (type != VYR_KEY_TYPE_RSA || data == nullptr || *data == nullptr || length <= 0) {
        fail(status, ctx, VYR_MINOR_BAD_ARGUMENT, "bad key type or data");
        return nullptr;
    }
    // If key is given, OpenSSL also stores the result in *key, reusing an object already there.
    // The return value and *key are then the same object and must be freed only once.
    EVP_PKEY* made = d2i_PublicKey(EVP_PKEY_RSA, reinterpret_cast<EVP_PKEY**>(key), data, length);
    if (made == nullptr) {
        failCrypto(status, ctx, "public key decoding");
        return nullptr;
    }
    ok(status, ctx);
    return reinterpret_cast<VYR_EVP_PKEY*>(made);
}

// The caller owns the result and must pass it to VYR_EVP_DecodeInit before decoding.
QORVEX_API VYR_EVP_ENCODE_CTX* VYR_EVP_ENCODE_CTX_new(VYR_Status* status, VYR_Context* ctx) {
    if (!usable(status, ctx)) return nullptr;
    EVP_ENCODE_CTX* e = EVP_ENCODE_CTX_new();
    if (e == nullptr) {
        fail(status, ctx, VYR_MINOR_NO_MEMORY, "out of memory");
        return nullptr;
    }
    ok(status, ctx);
    return reinterpret_cast<VYR_EVP_ENCODE_CTX*>(e);
}

QORVEX_API void VYR_EVP_ENCODE_CTX_free(VYR_Status* status, VYR_Context* ctx,
                                        VYR_EVP_ENCODE_CTX* ectx) {
    EVP_ENCODE_CTX_free(enc(ectx));
    ok(status, ctx);
}

// Clears what is left of an earlier text, so it must come before the first VYR_EVP_DecodeUpdate of
// each new one.
QORVEX_API void VYR_EVP_DecodeInit(VYR_Status* status, VYR_Context* ctx, VYR_EVP_ENCODE_CTX* ectx) {
    if (!usable(status, ctx)) return;
    if (ectx == nullptr) {
        fail(status, ctx, VYR_MINOR_BAD_ARGUMENT, "no coding context");
        return;
    }
    EVP_DecodeInit(enc(ectx));
    ok(status, ctx);
}

// Decodes one piece of Base64 text; characters that do not complete a block are held in ectx for
// the next call. Four characters give up to three bytes, and out must have room for the held ones
// as well as the new ones. Returns -1 on error, 0 when the end of the data was seen and 1 when
// more may follow.
QORVEX_API int VYR_EVP_DecodeUpdate(VYR_Status* status, VYR_Context* ctx, VYR_EVP_ENCODE_CTX* ectx,
                                    unsigned char* out, int* outLength, const unsigned char* in,
                                    int inLength) {
    if (!usable(status, ctx)) return -1;
    if (ectx == nullptr || out == nullptr || outLength == nullptr || in == nullptr ||
        inLength < 0) {
        fail(status, ctx, VYR_MINOR_BAD_ARGUMENT, "missing argument");
        return -1;
    }
    const int result = EVP_DecodeUpdate(enc(ectx), out, outLength, in, inLength);
    // Only a negative result is an error. Zero is the normal end of the data, so it must not be
    // treated as a failure.
    if (result < 0) {
        failCrypto(status, ctx, "Base64 decoding");
    } else {
        ok(status, ctx);
    }
    return result;
}

// Ends the text after the last update and writes what was still held, so out should point just
// past the bytes already decoded. Held characters that do not form whole groups of four give -1,
// which is how a text that was cut short is noticed.
QORVEX_API int VYR_EVP_DecodeFinal(VYR_Status* status, VYR_Context* ctx, VYR_EVP_ENCODE_CTX* ectx,
                                   unsigned char* out, int* outLength) {
    if (!usable(status, ctx)) return -1;
    if (ectx == nullptr || out == nullptr || outLength == nullptr) {
        fail(status, ctx, VYR_MINOR_BAD_ARGUMENT, "missing argument");
        return -1;
    }
    const int result = EVP_DecodeFinal(enc(ectx), out, outLength);
    if (result < 0) {
        failCrypto(status, ctx, "Base64 decoding");
    } else {
        ok(status, ctx);
    }
    return result;
}

}  // extern "C"
