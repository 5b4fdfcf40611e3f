// A download signing key for tests: a 512-bit RSA key whose public half is
// given to the agent as its verifying key and whose private half signs the
// downloads as the server side does.
#pragma once

#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstring>
#include <string>

namespace agenttest {

// A 512-bit RSA key: its public half as the agent's verifying key, the
// private half signing the downloads.
class Signer {
 public:
    Signer() : key_(EVP_RSA_gen(512)) {}
    ~Signer() { EVP_PKEY_free(key_); }
    Signer(const Signer&) = delete;
    Signer& operator=(const Signer&) = delete;

    bool valid() const { return key_ != nullptr; }
    // Base64 of the PKCS #1 DER public key.
    std::string publicKeyText() const {
        OSSL_ENCODER_CTX* ctx = OSSL_ENCODER_CTX_new_for_pkey(key_, EVP_PKEY_PUBLIC_KEY, "DER",
                                                              "type-specific", nullptr);
        unsigned char* der = nullptr;
        std::size_t length = 0;
        const bool encoded = ctx != nullptr && OSSL_ENCODER_to_data(ctx, &der, &length) == 1;
        OSSL_ENCODER_CTX_free(ctx);
        if (!encoded) return {};
        std::string text(4 * ((length + 2) / 3) + 1, '\0');
        const int written =
            EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), der, static_cast<int>(length));
        OPENSSL_free(der);
        text.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
        return text;
    }
    // The public key as PEM (SubjectPublicKeyInfo).
    std::string publicKeyPem() const {
        OSSL_ENCODER_CTX* ctx = OSSL_ENCODER_CTX_new_for_pkey(
            key_, EVP_PKEY_PUBLIC_KEY, "PEM", "SubjectPublicKeyInfo", nullptr);
        unsigned char* pem = nullptr;
        std::size_t length = 0;
        const bool encoded = ctx != nullptr && OSSL_ENCODER_to_data(ctx, &pem, &length) == 1;
        OSSL_ENCODER_CTX_free(ctx);
        if (!encoded) return {};
        std::string text(reinterpret_cast<const char*>(pem), length);
        OPENSSL_free(pem);
        return text;
    }
    // RSA over SHA-1, PKCS #1 v1.5: the detached signature of a download.
    std::string sign(const std::string& content) const {
        EVP_MD_CTX* md = EVP_MD_CTX_new();
        std::size_t length = 0;
        std::string signature;
        const auto* data = reinterpret_cast<const unsigned char*>(content.data());
        if (md != nullptr && EVP_DigestSignInit(md, nullptr, EVP_sha1(), nullptr, key_) == 1 &&
            EVP_DigestSign(md, nullptr, &length, data, content.size()) == 1) {
            signature.resize(length);
            if (EVP_DigestSign(md, reinterpret_cast<unsigned char*>(signature.data()), &length, data,
                               content.size()) != 1)
                signature.clear();
        }
        EVP_MD_CTX_free(md);
        return signature;
    }

 private:
    EVP_PKEY* key_;
};

}  // namespace agenttest
