// Strict decoding of the certificates and requests the toolkit reads: one
// DER object and nothing else, so what is stored or signed is exactly what
// every other reader sees.
#pragma once

#include <openssl/x509.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <memory>

namespace qorvex::der {

template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const noexcept { Free(p); }
};

// The object when the bytes are its one DER encoding, else null: no
// trailing bytes, and the object, encoded again from its fields, gives the
// input back; its signature is a whole number of bytes.
template <typename T, T* (*D2i)(T**, const unsigned char**, long),
          int (*ReTbs)(T*, unsigned char**), int (*I2d)(const T*, unsigned char**),
          void (*Free)(T*),
          void (*Signature)(const ASN1_BIT_STRING**, const X509_ALGOR**, const T*)>
std::unique_ptr<T, Deleter<T, Free>> decodeExact(const unsigned char* der, std::size_t n) {
    using Ptr = std::unique_ptr<T, Deleter<T, Free>>;
    if (der == nullptr || n == 0 || n > LONG_MAX) return nullptr;
    const unsigned char* p = der;
    Ptr object(D2i(nullptr, &p, static_cast<long>(n)));
    if (!object || p != der + n) return nullptr;
    const ASN1_BIT_STRING* signature = nullptr;
    Signature(&signature, nullptr, object.get());
    if (signature == nullptr || (signature->flags & 0x07) != 0) return nullptr;
    // The signed part is kept as it came; encoding it anew shows whether it
    // was DER. The copy decoded for that is thrown away.
    const unsigned char* q = der;
    const Ptr fresh(D2i(nullptr, &q, static_cast<long>(n)));
    if (!fresh || ReTbs(fresh.get(), nullptr) <= 0) return nullptr;
    unsigned char* again = nullptr;
    const int length = I2d(fresh.get(), &again);
    const bool same =
        length > 0 && static_cast<std::size_t>(length) == n && std::equal(der, der + n, again);
    OPENSSL_free(again);
    if (!same) return nullptr;
    return object;
}

inline void certificateSignature(const ASN1_BIT_STRING** sig, const X509_ALGOR** alg,
                                 const X509* x) {
    X509_get0_signature(sig, alg, x);
}
inline void requestSignature(const ASN1_BIT_STRING** sig, const X509_ALGOR** alg,
                             const X509_REQ* r) {
    X509_REQ_get0_signature(r, sig, alg);
}

inline std::unique_ptr<X509, Deleter<X509, X509_free>> certificate(const unsigned char* der,
                                                                   std::size_t n) {
    return decodeExact<X509, d2i_X509, i2d_re_X509_tbs, i2d_X509, X509_free, certificateSignature>(
        der, n);
}

inline std::unique_ptr<X509_REQ, Deleter<X509_REQ, X509_REQ_free>> request(const unsigned char* der,
                                                                           std::size_t n) {
    return decodeExact<X509_REQ, d2i_X509_REQ, i2d_re_X509_REQ_tbs, i2d_X509_REQ, X509_REQ_free,
                       requestSignature>(der, n);
}

}  // namespace qorvex::der
