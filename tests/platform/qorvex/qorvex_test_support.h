// Fixtures for the toolkit library tests: a scratch directory below the
// system root and certificates made on the fly with OpenSSL.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "qorvex/openssl_ptr.h"
#include "scratch_dir.h"
#include "test_files.h"
#include "wex/system_root.h"

namespace qorvex_test {

// Gives tests a scratch directory, a guard that swaps standard input for a pipe, and a maker of
// X.509 certificates. makeCert turns a CertSpec into a TestCert, and takes an earlier TestCert as
// issuer, so a chain is built from the root downwards. The input guard changes state of the whole
// process and puts it back in its destructor, so it has to outlive the code that reads the text.
class ScratchDir : public wextest::ScratchDir {
 public:
    explicit ScratchDir(const std::string& prefix) : wextest::ScratchDir(prefix + "_") {}
};

// Standard input replaced by a pipe holding the text, for as long as it lives.
class StdinFrom {
 public:
    // The text is written before anyone reads the pipe, so it must fit in the pipe's buffer or the
    // write blocks. Closing the write end afterwards lets the reader see end of file after the
    // last byte.
    explicit StdinFrom(const std::string& text) : saved_(::dup(STDIN_FILENO)) {
        int fds[2];
        if (saved_ < 0 || ::pipe(fds) != 0) throw std::runtime_error("pipe failed");
        const bool written =
            ::write(fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::close(fds[1]);
        ::dup2(fds[0], STDIN_FILENO);
        ::close(fds[0]);
        if (!written) throw std::runtime_error("write to pipe failed");
    }
    StdinFrom(const StdinFrom&) = delete;
    StdinFrom& operator=(const StdinFrom&) = delete;
    ~StdinFrom() {
        ::dup2(saved_, STDIN_FILENO);
        ::close(saved_);
    }

 private:
    // A duplicate of the original standard input, taken before the pipe replaces it.
    int saved_;
};

using wextest::readBytes;
using wextest::readFile;
using wextest::writeBytes;

// A certificate with its key, in OpenSSL form and as DER.
struct TestCert {
    qorvex::X509Ptr cert;
    // The subject's own key, not the issuer's; it signs certificates made with this one as issuer.
    qorvex::PkeyPtr key;
    std::vector<uint8_t> der;    // the certificate
    std::vector<uint8_t> pkcs8;  // the key as PrivateKeyInfo
};

struct CertSpec {
    std::string cn = "test";
    std::string ou = "";  // empty: none
    std::string o = "Test Org";
    std::string c = "US";
    bool ca = false;
    // Negative, so the certificate is already valid when made; a negative notAfterOffset gives an
    // expired one.
    long notBeforeOffset = -3600;  // seconds from now
    long notAfterOffset = 30L * 24 * 3600;
    long serial = 1;
};

// Signed by issuer, or self-signed without one. P-256 keys keep it fast.
inline TestCert makeCert(const CertSpec& spec, const TestCert* issuer = nullptr) {
    TestCert out;
    out.key.reset(EVP_EC_gen("P-256"));
    out.cert.reset(X509_new());
    if (!out.key || !out.cert) throw std::runtime_error("openssl allocation failed");
    X509* x = out.cert.get();
    // The version field counts from zero: 2 means version 3, which extensions need.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), spec.serial);
    X509_gmtime_adj(X509_getm_notBefore(x), spec.notBeforeOffset);
    X509_gmtime_adj(X509_getm_notAfter(x), spec.notAfterOffset);
    X509_NAME* name = X509_get_subject_name(x);
    auto add = [name](const char* field, const std::string& value) {
        if (!value.empty())
            X509_NAME_add_entry_by_txt(name, field, MBSTRING_ASC,
                                       reinterpret_cast<const unsigned char*>(value.c_str()), -1,
                                       -1, 0);
    };
    // The order of these calls is the order of the entries in the subject name.
    add("C", spec.c);
    add("O", spec.o);
    add("OU", spec.ou);
    add("CN", spec.cn);
    // A self-signed certificate copies its own subject here, so the name must be complete by now.
    X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer->cert.get()) : name);
    X509_set_pubkey(x, out.key.get());
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer ? issuer->cert.get() : x, x, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_basic_constraints,
                                              spec.ca ? "critical,CA:TRUE" : "CA:FALSE");
    X509_add_ext(x, ext, -1);
    X509_EXTENSION_free(ext);
    // The signature covers the fields and the extension set above, so signing comes after them.
    if (X509_sign(x, issuer ? issuer->key.get() : out.key.get(), EVP_sha256()) <= 0)
        throw std::runtime_error("X509_sign failed");

    unsigned char* der = nullptr;
    // Given a null pointer, the encoder allocates the buffer itself and the caller frees it.
    int n = i2d_X509(x, &der);
    out.der.assign(der, der + n);
    OPENSSL_free(der);
    PKCS8_PRIV_KEY_INFO* p8 = EVP_PKEY2PKCS8(out.key.get());
    unsigned char* p8der = nullptr;
    n = i2d_PKCS8_PRIV_KEY_INFO(p8, &p8der);
    out.pkcs8.assign(p8der, p8der + n);
    OPENSSL_free(p8der);
    PKCS8_PRIV_KEY_INFO_free(p8);
    return out;
}

}  // namespace qorvex_test
