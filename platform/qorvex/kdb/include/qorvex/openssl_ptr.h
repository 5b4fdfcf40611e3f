// Owning pointers for the OpenSSL objects the toolkit's code and tests hold.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

namespace qorvex {

// Calls OpenSSL's own free function for the type.
template <auto Free>
struct OpenSslFree {
    template <typename T>
    void operator()(T* p) const noexcept {
        Free(p);
    }
};

using X509Ptr = std::unique_ptr<X509, OpenSslFree<X509_free>>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, OpenSslFree<EVP_PKEY_free>>;

}  // namespace qorvex
