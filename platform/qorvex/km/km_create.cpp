// Self-signed certificates of the key-management library: a new RSA key pair,
// the certificate for it, stored in the database and written out on request.
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "km_internal.h"
#include "qorvex/kdb.h"
#include "qorvex/openssl_ptr.h"
#include "qorvex/qorvex.h"

namespace {

namespace kdb = qorvex::kdb;
using qorvex::OpenSslFree;
using qorvex::PkeyPtr;
using qorvex::X509Ptr;
using ExtsPtr = std::unique_ptr<X509_EXTENSIONS, decltype([](X509_EXTENSIONS* e) {
                                    sk_X509_EXTENSION_pop_free(e, X509_EXTENSION_free);
                                })>;
using BioPtr = std::unique_ptr<BIO, OpenSslFree<BIO_free>>;
using P8Ptr = std::unique_ptr<PKCS8_PRIV_KEY_INFO, OpenSslFree<PKCS8_PRIV_KEY_INFO_free>>;
using BnPtr = std::unique_ptr<BIGNUM, OpenSslFree<BN_free>>;

constexpr int32_t kMinKeyBits = 512;
constexpr int32_t kMaxKeyBits = 16384;
// The last second a certificate's GeneralizedTime can hold: 9999-12-31 23:59:59Z.
constexpr int64_t kLastTime = 253402300799;

const EVP_MD* digestOf(int32_t algorithm) {
    switch (algorithm) {
        case QORKM_SIGALG_MD5: return EVP_md5();
        case QORKM_SIGALG_SHA1: return EVP_sha1();
        case QORKM_SIGALG_SHA224: return EVP_sha224();
        case QORKM_SIGALG_SHA256: return EVP_sha256();
        case QORKM_SIGALG_SHA384: return EVP_sha384();
        case QORKM_SIGALG_SHA512: return EVP_sha512();
        default: return nullptr;
    }
}

bool addField(X509_NAME* name, int nid, const char* value) {
    if (value == nullptr || *value == '\0') return true;
    return X509_NAME_add_entry_by_NID(name, nid, MBSTRING_UTF8,
                                      reinterpret_cast<const unsigned char*>(value), -1, -1,
                                      0) == 1;
}

// A comma-joined list gives one RDN per element, in order.
bool addList(X509_NAME* name, int nid, const char* list) {
    if (list == nullptr) return true;
    std::string rest = list;
    std::size_t start = 0;
    while (start <= rest.size()) {
        const std::size_t end = rest.find(',', start);
        const std::string piece = rest.substr(start, end == std::string::npos ? end : end - start);
        if (!addField(name, nid, piece.c_str())) return false;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return true;
}

bool fillSubject(X509_NAME* name, const _qorkm_dnitem& dn) {
    return addList(name, NID_domainComponent, dn.domainComponent) &&
           addField(name, NID_countryName, dn.country) &&
           addField(name, NID_stateOrProvinceName, dn.stateOrProvince) &&
           addField(name, NID_localityName, dn.locality) &&
           addField(name, NID_postalCode, dn.postalCode) &&
           addField(name, NID_organizationName, dn.organization) &&
           addList(name, NID_organizationalUnitName, dn.orgUnit) &&
           addField(name, NID_commonName, dn.commonName) &&
           addField(name, NID_pkcs9_emailAddress, dn.email);
}

bool randomSerial(X509* x) {
    unsigned char bytes[8];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return false;
    bytes[0] &= 0x7f;  // positive
    bytes[0] |= 0x01;  // and never zero
    const BnPtr bn(BN_bin2bn(bytes, sizeof bytes, nullptr));
    return bn && BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(x)) != nullptr;
}

int createCertificate(uint32_t handle, const char* label, bool makeDefault, int32_t version,
                      int32_t keySize, const _qorkm_dnitem& subject, int32_t days,
                      int32_t algorithm, const unsigned char* extensions, uint32_t extensionsLength,
                      const char* file, bool ascii) {
    if (*label == '\0') return QORKM_ERR_PARAMETER;
    if (version < 0 || version > 2) return QORKM_ERR_PARAMETER;
    if (keySize < kMinKeyBits || keySize > kMaxKeyBits)
        return QORKM_ERR_CRYPTO_UNSUPPORTED_MODULUS_SIZE;
    const int64_t now = static_cast<int64_t>(::time(nullptr));
    if (days < 1 || now + static_cast<int64_t>(days) * 86400 > kLastTime)
        return QORKM_ERR_EXPIRE_DAYS_TOO_LARGE;
    const EVP_MD* md = digestOf(algorithm);
    if (md == nullptr) return QORKM_ERR_PARAMETER;
    ExtsPtr exts;
    if (extensions != nullptr && extensionsLength != 0) {
        // Extensions exist in version 3 certificates only.
        if (version != 2) return QORKM_ERR_PARAMETER;
        const unsigned char* p = extensions;
        exts.reset(d2i_X509_EXTENSIONS(nullptr, &p, static_cast<long>(extensionsLength)));
        if (!exts || p != extensions + extensionsLength) return QORKM_ERR_ASN;
    }

    const PkeyPtr key(EVP_RSA_gen(static_cast<unsigned int>(keySize)));
    const X509Ptr x(X509_new());
    if (!key || !x) return QORKM_ERR_CRYPTO;
    X509_NAME* name = X509_get_subject_name(x.get());
    if (X509_set_version(x.get(), version) != 1 || !randomSerial(x.get()) ||
        !fillSubject(name, subject) || X509_set_issuer_name(x.get(), name) != 1 ||
        X509_gmtime_adj(X509_getm_notBefore(x.get()), 0) == nullptr ||
        X509_time_adj_ex(X509_getm_notAfter(x.get()), days, 0, nullptr) == nullptr ||
        X509_set_pubkey(x.get(), key.get()) != 1)
        return QORKM_ERR_CRYPTO;
    for (int i = 0; exts && i < sk_X509_EXTENSION_num(exts.get()); ++i)
        if (X509_add_ext(x.get(), sk_X509_EXTENSION_value(exts.get(), i), -1) != 1)
            return QORKM_ERR_ASN;
    if (X509_sign(x.get(), key.get(), md) <= 0) return QORKM_ERR_CRYPTO;

    kdb::Entry entry;
    entry.label = label;
    entry.trusted = true;
    entry.isDefault = makeDefault;
    unsigned char* der = nullptr;
    const int n = i2d_X509(x.get(), &der);
    if (n <= 0) return QORKM_ERR_ASN;
    entry.certificateDer.assign(der, der + n);
    OPENSSL_free(der);
    const P8Ptr p8(EVP_PKEY2PKCS8(key.get()));
    unsigned char* keyDer = nullptr;
    const int k = p8 ? i2d_PKCS8_PRIV_KEY_INFO(p8.get(), &keyDer) : 0;
    if (k <= 0) return QORKM_ERR_CRYPTO;
    entry.privateKeyDer.assign(keyDer, keyDer + k);
    OPENSSL_clear_free(keyDer, static_cast<size_t>(k));
    const std::vector<uint8_t> certificate = entry.certificateDer;
    if (const int rc = qorvex::km::storeNewEntry(handle, std::move(entry)); rc != QORKM_OK)
        return rc;
    if (file == nullptr) return QORKM_OK;

    std::vector<uint8_t> out = certificate;
    if (ascii) {
        const BioPtr bio(BIO_new(BIO_s_mem()));
        if (!bio || PEM_write_bio_X509(bio.get(), x.get()) != 1) return QORKM_ERR_CRYPTO;
        char* text = nullptr;
        const long length = BIO_get_mem_data(bio.get(), &text);
        out.assign(text, text + length);
    }
    return kdb::writeFileAtomically(file, out.data(), out.size());
}

}  // namespace

extern "C" {

QORVEX_API int QORKM_CreateSelfSignedCertSigExt(uint32_t handle, const char* label,
                                                int32_t makeDefault, int32_t version,
                                                int32_t keySize, const _qorkm_dnitem* subject,
                                                int32_t days, int32_t signatureAlgorithm,
                                                unsigned char* extensions,
                                                uint32_t extensionsLength, const char* file,
                                                int32_t ascii) try {
    // The extensions memory is the library's from here on, whatever happens.
    const std::unique_ptr<unsigned char, decltype(&QORKM_Free)> owned(extensions, &QORKM_Free);
    if (label == nullptr || subject == nullptr) return QORKM_ERR_NULL_PARAMETER;
    const int rc = createCertificate(handle, label, makeDefault != 0, version, keySize, *subject,
                                     days, signatureAlgorithm, extensions, extensionsLength, file,
                                     ascii != 0);
    ERR_clear_error();
    qorvex::km::traceCall("QORKM_CreateSelfSignedCertSigExt", label, rc);
    return rc;
} catch (...) {
    return QORKM_ERR_MEMORY_ALLOCATE;
}

}  // extern "C"
