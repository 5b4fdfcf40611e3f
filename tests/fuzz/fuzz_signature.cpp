// Download signatures over any bytes: the first 64 bytes are the ".sign2"
// file's signature, the rest the downloaded file. The agent's verdict must
// match OpenSSL's own check with the same public key.
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "fuzz_support.h"
#include "security/download_signature.h"

namespace {

// A 512-bit test key (PKCS #1 DER in Base64); its private half made the seeds.
constexpr const char* kPublicKey =
    "MEgCQQDC/"
    "PLxUcW6xeNpUtNg3i+qNR1SUUGjDc0flbytmvWKNhsg4dxTJ+V3MTwBYzgoFTJCa+08g9INEbTbOoQeHe+xAgMB"
    "AAE=";

EVP_PKEY* referenceKey() {
    static EVP_PKEY* key = [] {
        std::vector<unsigned char> der(256);
        std::size_t length = 0;
        std::string text(kPublicKey);
        if (decodeBase64(text.c_str(), text.size(), der.data(), &length) != 0)
            wex::fuzz::fail("test key", __FILE__, __LINE__);
        const unsigned char* at = der.data();
        return d2i_PublicKey(EVP_PKEY_RSA, nullptr, &at, static_cast<long>(length));
    }();
    return key;
}

bool referenceVerdict(const uint8_t* signature, const uint8_t* content, size_t length) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    return ctx &&
           EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha1(), nullptr, referenceKey()) == 1 &&
           EVP_DigestVerify(ctx.get(), signature, kDovSignatureSize, content, length) == 1;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!setSignaturePublicKey(kPublicKey) || initDovRSAContext(QORVEX_TOOLKIT_DIR, 0) != 0 ||
        referenceKey() == nullptr)
        wex::fuzz::fail("signature context", __FILE__, __LINE__);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kDovSignatureSize) return 0;
    const uint8_t* content = data + kDovSignatureSize;
    const size_t length = size - kDovSignatureSize;
    wex::fuzz::MemFile download(content, length);
    std::unique_ptr<std::FILE, decltype(&std::fclose)> file(
        std::fopen(download.path().c_str(), "rb"), std::fclose);
    FUZZ_CHECK(file != nullptr);
    const int rc = verifySignature(file.get(), data);
    FUZZ_CHECK(rc == 0 || rc == -1);
    FUZZ_CHECK((rc == 0) == referenceVerdict(data, content, length));
    return 0;
}
