// Self-signed certificates made by the library and PKCS#12 files written by
// it: key sizes and validities it refuses, a file OpenSSL reads back with the
// keys matching their certificates, and one the library imports again.
#include <gtest/gtest.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "km_labels.h"
#include "qorvex/qorvex.h"
#include "qorvex_test_support.h"

namespace {

using qorvex_test::ScratchDir;

// Each test gets an empty key database in its own scratch directory and works on it through one
// open handle. What the library writes is then judged from outside: OpenSSL parses the PKCS#12
// file and the certificate request, and a second database takes the exported file back. The
// request test plays the certificate authority itself, signing the public key found in the request
// and handing the result to the same handle.
class KmCreate : public ::testing::Test {
 protected:
    void SetUp() override {
        ASSERT_EQ(QORKM_Init(), QORKM_OK);
        ASSERT_EQ(QORKM_CreateNewKeyDb(dir_.path("k.kdb").c_str(), "Secret1", 0, &handle_),
                  QORKM_OK);
    }
    // Runs even when an assertion in SetUp fails, so the close may meet a handle that was never
    // filled in; its result is dropped for that reason.
    void TearDown() override { (void)QORKM_CloseKeyDb(handle_); }
    // Hands back the library's code instead of checking it, so that refusals can be compared as
    // well as successes. The label doubles as the subject's common name, and without a file name
    // null is passed.
    int create(const char* label, int32_t bits, int32_t days, const char* file = nullptr) {
        _qorkm_dnitem dn{};
        dn.commonName = const_cast<char*>(label);
        return QORKM_CreateSelfSignedCertSigExt(handle_, label, 0, 2, bits, &dn, days,
                                                QORKM_SIGALG_SHA256, nullptr, 0, file, 1);
    }
    ScratchDir dir_{"kmcreate"};
    uint32_t handle_ = 0;
};

TEST_F(KmCreate, Limits) {
    const struct {
        int32_t bits;
        int32_t days;
        int code;
    } cases[] = {
        {511, 30, QORKM_ERR_CRYPTO_UNSUPPORTED_MODULUS_SIZE},
        {16385, 30, QORKM_ERR_CRYPTO_UNSUPPORTED_MODULUS_SIZE},
        {1024, 0, QORKM_ERR_EXPIRE_DAYS_TOO_LARGE},
        {1024, 3000000, QORKM_ERR_EXPIRE_DAYS_TOO_LARGE},
        {512, 1, QORKM_OK},
    };
    // All rows share the label "x", and the only accepted one comes last. Its success shows that
    // the four refusals stored nothing under the label. 511 and 512 sit on either side of the
    // lower size limit, and zero days gets the same code as too many.
    for (const auto& c : cases)
        EXPECT_EQ(create("x", c.bits, c.days), c.code) << c.bits << " " << c.days;
    // Size and days are acceptable here, so the label taken by the last row is the only ground for
    // refusal.
    EXPECT_EQ(create("x", 1024, 30), QORKM_ERR_DATABASE_DUPLICATE_LABEL);
    // The extensions memory is freed on a refusal too (the leak checker
    // sees it otherwise).
    auto* ext = static_cast<unsigned char*>(QORKM_Malloc(4));
    _qorkm_dnitem dn{};
    EXPECT_EQ(QORKM_CreateSelfSignedCertSigExt(handle_, "y", 0, 0, 1024, &dn, 30, 4, ext, 4,
                                               nullptr, 1),
              QORKM_ERR_PARAMETER)
        << "extensions need version 3";
}

TEST_F(KmCreate, Pkcs12RoundTrip) {
    ASSERT_EQ(create("one", 1024, 30, dir_.path("one.arm").c_str()), QORKM_OK);
    ASSERT_EQ(create("two", 1024, 30), QORKM_OK);
    struct stat st {};
    ASSERT_EQ(::stat(dir_.path("one.arm").c_str(), &st), 0);

    _qorkm_labelnode* labels = nullptr;
    ASSERT_EQ(QORKM_GetKeyDbLabelList(handle_, &labels), QORKM_OK);
    const std::string p12 = dir_.path("out.p12");
    // The code is kept and checked only after the label list is freed, since a failed ASSERT
    // leaves the test at once.
    const int rc = QORKM_ExportKeysEx(handle_, QORKM_EXPORT_PKCS12, p12.c_str(), "Export-1",
                                      labels, 0);
    QORKM_FreeLabelList(labels);
    ASSERT_EQ(rc, QORKM_OK);
    ASSERT_EQ(::stat(p12.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the file holds private keys";

    const std::vector<uint8_t> bytes = qorvex_test::readBytes(p12);
    const unsigned char* p = bytes.data();
    // d2i_PKCS12 moves the pointer it is given past what it read, hence the separate p.
    PKCS12* parsed = d2i_PKCS12(nullptr, &p, static_cast<long>(bytes.size()));
    ASSERT_NE(parsed, nullptr);
    EXPECT_EQ(PKCS12_verify_mac(parsed, "Export-1", -1), 1);
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    STACK_OF(X509)* others = nullptr;
    // PKCS12_parse yields a single key with its matching certificate. Two pairs were exported, so
    // the other certificate lands in the stack, which is freed together with its elements.
    ASSERT_EQ(PKCS12_parse(parsed, "Export-1", &key, &cert, &others), 1);
    ASSERT_NE(key, nullptr);
    ASSERT_NE(cert, nullptr);
    EXPECT_EQ(X509_check_private_key(cert, key), 1) << "key and certificate pair up";
    EVP_PKEY_free(key);
    X509_free(cert);
    sk_X509_pop_free(others, X509_free);
    PKCS12_free(parsed);

    uint32_t copy = 0;
    ASSERT_EQ(QORKM_CreateNewKeyDb(dir_.path("copy.kdb").c_str(), "Secret2", 0, &copy), QORKM_OK);
    // Three passwords are in play: the source database's, the file's and the copy's. Import needs
    // only the file's, as the copy is already open.
    EXPECT_EQ(QORKM_ImportKeysFromPFXFileEx(copy, p12.c_str(), "Export-1", 1), QORKM_OK)
        << "what is written passes the FIPS policy";
    EXPECT_EQ(qorvex_test::labelsOf(copy), (std::vector<std::string>{"one", "two"}));
    (void)QORKM_CloseKeyDb(copy);
}

// A certificate authority may change the subject: the request is found by
// its public key, and its key goes with the certificate under its label.
TEST_F(KmCreate, RequestsMatchedByPublicKey) {
    _qorkm_dnitem dn{};
    dn.commonName = const_cast<char*>("asked");
    const std::string csr = dir_.path("r.csr");
    auto* ext = static_cast<unsigned char*>(QORKM_Malloc(2));
    EXPECT_EQ(QORKM_CreateNewCertReqSigExt(handle_, "r", 511, &dn, QORKM_SIGALG_SHA256, ext, 2,
                                           csr.c_str(), 0, 0),
              QORKM_ERR_CRYPTO_UNSUPPORTED_MODULUS_SIZE)
        << "the extensions are freed on a refusal too";
    // The refused attempt must not have reserved "r", or this call would fail as a duplicate.
    ASSERT_EQ(QORKM_CreateNewCertReqSigExt(handle_, "r", 1024, &dn, QORKM_SIGALG_SHA256, nullptr,
                                           0, csr.c_str(), 0, 0),
              QORKM_OK);
    EXPECT_EQ(QORKM_CreateNewCertReqSigExt(handle_, "r", 1024, &dn, QORKM_SIGALG_SHA256, nullptr,
                                           0, csr.c_str(), 0, 0),
              QORKM_ERR_DATABASE_DUPLICATE_LABEL);
    _qorkm_reqkeyrecord* rec = nullptr;
    ASSERT_EQ(QORKM_GetReqKeyItemByLabel(handle_, "r", &rec), QORKM_OK);
    const unsigned char* p = rec->request.der;
    // The decoded request holds its own copy of the data, so the record can be freed before the
    // request is used.
    X509_REQ* req = d2i_X509_REQ(nullptr, &p, rec->request.derLength);
    EXPECT_EQ(rec->keySize, 1024u);
    EXPECT_STREQ(rec->request.info.subject->commonName, "asked");
    QORKM_FreeReqKeyItem(rec);
    ASSERT_NE(req, nullptr);

    const qorvex_test::TestCert ca = qorvex_test::makeCert({.cn = "ca", .ca = true});
    X509* x = X509_new();
    // X.509 encodes version 3 as the number 2.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 7);
    X509_gmtime_adj(X509_getm_notBefore(x), 0);
    X509_gmtime_adj(X509_getm_notAfter(x), 86400);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("given"), -1, -1, 0);
    X509_set_issuer_name(x, X509_get_subject_name(ca.cert.get()));
    X509_set_pubkey(x, X509_REQ_get0_pubkey(req));
    // The signature covers the fields set above, so signing has to come last.
    X509_sign(x, ca.key.get(), EVP_sha256());
    unsigned char* der = nullptr;
    const int n = i2d_X509(x, &der);
    X509_free(x);
    X509_REQ_free(req);
    // The authority's own certificate carries a key that no pending request has, so it finds no
    // match.
    EXPECT_EQ(QORKM_ReceiveCert(handle_, ca.der.data(), static_cast<uint32_t>(ca.der.size()), 0),
              QORKM_ERR_REQKEY_FOR_CERT_NULL);
    EXPECT_EQ(QORKM_ReceiveCert(handle_, der, static_cast<uint32_t>(n), 1), QORKM_OK);
    OPENSSL_free(der);
    _qorkm_keyrecord* entry = nullptr;
    ASSERT_EQ(QORKM_GetKeyItemByLabel(handle_, "r", &entry), QORKM_OK);
    EXPECT_NE(entry->isPrivateKey, 0);
    EXPECT_NE(entry->isDefault, 0);
    EXPECT_STREQ(entry->certList->cert->subject->commonName, "given");
    QORKM_FreeKeyItem(entry);
    _qorkm_labelnode* pending = nullptr;
    EXPECT_EQ(QORKM_GetReqKeyDbLabelList(handle_, &pending), QORKM_OK);
    // An empty list is reported as success with a null head, not as an error.
    EXPECT_EQ(pending, nullptr) << "the request is consumed";
    QORKM_FreeLabelList(pending);
}

}  // namespace
