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

class KmCreate : public ::testing::Test {
 protected:
    void SetUp() override {
        ASSERT_EQ(QORKM_Init(), QORKM_OK);
        ASSERT_EQ(QORKM_CreateNewKeyDb(dir_.path("k.kdb").c_str(), "Secret1", 0, &handle_),
                  QORKM_OK);
    }
    void TearDown() override { (void)QORKM_CloseKeyDb(handle_); }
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
    for (const auto& c : cases)
        EXPECT_EQ(create("x", c.bits, c.days), c.code) << c.bits << " " << c.days;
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
    const int rc = QORKM_ExportKeysEx(handle_, QORKM_EXPORT_PKCS12, p12.c_str(), "Export-1",
                                      labels, 0);
    QORKM_FreeLabelList(labels);
    ASSERT_EQ(rc, QORKM_OK);
    ASSERT_EQ(::stat(p12.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the file holds private keys";

    const std::vector<uint8_t> bytes = qorvex_test::readBytes(p12);
    const unsigned char* p = bytes.data();
    PKCS12* parsed = d2i_PKCS12(nullptr, &p, static_cast<long>(bytes.size()));
    ASSERT_NE(parsed, nullptr);
    EXPECT_EQ(PKCS12_verify_mac(parsed, "Export-1", -1), 1);
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    STACK_OF(X509)* others = nullptr;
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
    EXPECT_EQ(QORKM_ImportKeysFromPFXFileEx(copy, p12.c_str(), "Export-1", 1), QORKM_OK)
        << "what is written passes the FIPS policy";
    EXPECT_EQ(qorvex_test::labelsOf(copy), (std::vector<std::string>{"one", "two"}));
    (void)QORKM_CloseKeyDb(copy);
}

}  // namespace
