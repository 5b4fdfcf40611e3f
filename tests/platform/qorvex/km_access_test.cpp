// The key-management library's access calls: database descriptions, password
// entry, random passwords and their strength, PKCS#12 and PKCS#7 import
// with the FIPS policy, and the trace.
#include <gtest/gtest.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "qorvex/qorvex.h"
#include "km_labels.h"
#include "qorvex_test_support.h"
#include "wex/unique_fd.h"

namespace {

using qorvex_test::makeCert;
using qorvex_test::ScratchDir;
using qorvex_test::StdinFrom;
using qorvex_test::TestCert;
using qorvex_test::writeBytes;

// The descriptor keeps a pointer into path and no copy, so the string passed in must outlive it.
// The remaining fields start as zero.
_qorkm_dbdescriptor fileDescription(const std::string& path) {
    _qorkm_dbdescriptor d{};
    d.kind = QORKM_DB_KIND_CMS;
    d.fileName = path.c_str();
    return d;
}

// Copies the typed text before handing the library's buffer back through QORKM_Free. A null result
// is recorded as a failure and becomes an empty string, so the test can go on.
std::string takePassword(const char* prompt) {
    char* typed = QORKM_GetPassword(prompt);
    EXPECT_NE(typed, nullptr);
    std::string out = typed != nullptr ? typed : "";
    QORKM_Free(typed);
    return out;
}

// Each test gets its own scratch directory and a list of handles to close. TearDown runs before
// the members are destroyed, so the databases are closed while their directory still exists.
class KeyManagementAccess : public ::testing::Test {
 protected:
    static void SetUpTestSuite() { ASSERT_EQ(QORKM_Init(), QORKM_OK); }
    void TearDown() override {
        // Runs after failed tests too. The FIPS switch belongs to the process, so it is turned off
        // here to keep a test that stopped halfway from changing the next one.
        for (uint32_t h : handles_) (void)QORKM_CloseKeyDb(h);
        (void)QORKM_SetFIPSOn(0);
    }
    // Creates a database and registers its handle for TearDown. Handles a test opens through other
    // calls have to be added to handles_ by the test itself.
    uint32_t create(const std::string& path, const char* password) {
        uint32_t h = 0;
        EXPECT_EQ(QORKM_CreateNewKeyDb(path.c_str(), password, 0, &h), QORKM_OK);
        handles_.push_back(h);
        return h;
    }

    ScratchDir dir_{"km_access"};
    std::vector<uint32_t> handles_;
};

// Apart from the empty password, each refused row breaks a single rule, so its code belongs to
// that rule. The empty one breaks them all and shows that the length is judged first. A missing
// letter has no code of its own and gives the general strength failure.
TEST_F(KeyManagementAccess, PasswordStrength) {
    struct Case {
        const char* password;
        int expected;
        const char* what;
    } cases[] = {
        {"Abcdefghij1!xy", QORKM_OK, "14 characters with letter, digit, punctuation"},
        {"Abcdefghi1!xy", QORKM_ERR_PWD_TOO_SHORT, "13 characters"},
        {"", QORKM_ERR_PWD_TOO_SHORT, "empty"},
        {"12345678901!@#", QORKM_ERR_PASSWORD_STRENGTH_FAILED, "no letter"},
        {"Abcdefghijk!xy", QORKM_ERR_PWD_NO_NUMBER, "no digit"},
        {"Abcdefghijk1xy", QORKM_ERR_PWD_NO_CONTROL_KEY, "no punctuation"},
        {"Abcdefghijk1 xy", QORKM_ERR_PWD_NO_CONTROL_KEY, "a blank is no punctuation"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QORKM_CheckPasswordStrength(c.password), c.expected) << c.what;
}

TEST_F(KeyManagementAccess, RandomDataIsPrintableWithoutBlankAndFillsExactly) {
    // One byte more than requested serves as a guard; its value 1 lies outside the printable
    // range, so a character written there would be noticed.
    std::vector<char> buffer(4001, '\x01');
    ASSERT_EQ(QORKM_GenerateRandomData(4000, buffer.data()), QORKM_OK);
    std::vector<bool> seen(128, false);
    for (size_t i = 0; i < 4000; ++i) {
        // ASSERT, because the character is used as an index into the 128 flags right after; the
        // range check keeps that index valid.
        ASSERT_GE(buffer[i], '!') << i;
        ASSERT_LE(buffer[i], '~') << i;
        seen[static_cast<unsigned char>(buffer[i])] = true;
    }
    EXPECT_EQ(buffer[4000], '\x01') << "nothing written past the length";
    size_t distinct = 0;
    for (bool s : seen) distinct += s ? 1 : 0;
    // From '!' (33) to '~' (126) there are 94 characters. With even draws, the chance that 4000 of
    // them miss any one is about 94 * (93/94)^4000, roughly 2.5e-17, so the check does not fail by
    // bad luck.
    EXPECT_EQ(distinct, 94u) << "4000 draws reach all 94 characters";
}

TEST_F(KeyManagementAccess, DescriptionsOfFilesAndStores) {
    const std::string path = dir_.path("key.kdb");
    const std::string open = dir_.path("open.kdb");
    // -1 is neither of the two answers, so a call that returned success without setting the value
    // would be caught.
    int32_t required = -1;
    auto missing = fileDescription(path);
    EXPECT_EQ(QORKM_IsPasswordRequired(&missing, &required), QORKM_ERR_KEYDB_NOT_EXIST);
    EXPECT_EQ(QORKM_IsFilePresent(path.c_str()), 0);

    (void)create(path, "Secret1");
    (void)create(open, "");
    EXPECT_EQ(QORKM_IsFilePresent(path.c_str()), 1);
    auto sealed = fileDescription(path);
    EXPECT_EQ(QORKM_IsPasswordRequired(&sealed, &required), QORKM_OK);
    EXPECT_EQ(required, 1);
    auto unsealed = fileDescription(open);
    EXPECT_EQ(QORKM_IsPasswordRequired(&unsealed, &required), QORKM_OK);
    EXPECT_EQ(required, 0) << "a database made with the empty password needs none";

    uint32_t h = 0;
    EXPECT_EQ(QORKM_OpenKeyDbX(&sealed, "wrong", &h), QORKM_ERR_DATABASE_INVALID_PASSWORD);
    ASSERT_EQ(QORKM_OpenKeyDbX(&sealed, "Secret1", &h), QORKM_OK);
    handles_.push_back(h);
    // h is a file database, so it is refused as the first argument.
    EXPECT_EQ(QORKM_SetSecondaryKeyDb(h, h), QORKM_ERR_SECONDARY_KEYDB_TO_OTHER)
        << "only a token takes a secondary database";

    _qorkm_dbdescriptor csp{};
    csp.kind = QORKM_DB_KIND_CSP;
    csp.cryptoModule = "";
    csp.tokenLabel = "label";
    EXPECT_EQ(QORKM_IsPasswordRequired(&csp, &required), QORKM_ERR_CRYPTOGRAPHIC_TOKEN_NOT_SUPPORT);
    EXPECT_EQ(QORKM_OpenKeyDbX(&csp, "", &h), QORKM_ERR_CRYPTOGRAPHIC_TOKEN_NOT_SUPPORT);
    _qorkm_dbdescriptor module{};
    module.kind = QORKM_DB_KIND_PKCS11;
    // No library exists at this path, so loading fails before the token label or the password can
    // matter.
    module.cryptoModule = "/nonexistent/module.so";
    module.tokenLabel = "t";
    EXPECT_EQ(QORKM_OpenKeyDbX(&module, "1234", &h),
              QORKM_ERR_CRYPTOGRAPHIC_TOKEN_LIBRARY_NOT_LOADED);
    _qorkm_dbdescriptor unknown{};
    unknown.kind = 3;
    EXPECT_EQ(QORKM_OpenKeyDbX(&unknown, "", &h), QORKM_ERR_INVALID_DATABASE_TYPE);
}

// The four calls read one shared input in turn, so their order matters: each check depends on what
// the call before it consumed. The 300 characters have to exceed QORKM_PASSWORD_LINE_MAX for the
// cut to show.
TEST_F(KeyManagementAccess, PasswordLineFromInput) {
    const std::string longLine(300, 'x');
    const StdinFrom input("Secret1\r\n" + longLine + "\nnext\n");
    EXPECT_EQ(takePassword(""), "Secret1") << "line end and carriage return dropped";
    EXPECT_EQ(takePassword(""), std::string(QORKM_PASSWORD_LINE_MAX, 'x'))
        << "a long line is cut";
    EXPECT_EQ(takePassword(""), "next") << "the rest of the long line was dropped";
    EXPECT_EQ(takePassword(""), "") << "end of input: the empty text";
}

// Tracing starts before the database is created, so the password passes through both a create and
// an open call while the trace is on.
TEST_F(KeyManagementAccess, TraceNamesCallsNeverPasswords) {
    const std::string traceFile = dir_.path("trace.txt");
    ASSERT_EQ(QORKM_StartTrace("km_test", traceFile.c_str(), 0, 0), QORKM_OK);
    const std::string path = dir_.path("traced.kdb");
    (void)create(path, "TopSecret-77");
    uint32_t h = 0;
    EXPECT_EQ(QORKM_OpenKeyDb(path.c_str(), "TopSecret-77", &h), QORKM_OK);
    handles_.push_back(h);
    // The trace is stopped before its file is read back.
    QORKM_StopTrace();
    const std::string text = qorvex_test::readFile(traceFile);
    EXPECT_NE(text.find("km_test"), std::string::npos);
    EXPECT_NE(text.find("QORKM_OpenKeyDb(" + path + ") = 0"), std::string::npos);
    // Searches for the front part of the password, so a shortened copy would be found as well.
    EXPECT_EQ(text.find("TopSecret"), std::string::npos);
}

// PKCS#12 files made in process: the default protection (PBES2 with
// AES-256 and an HMAC-SHA-256 MAC) and an older one (3DES, SHA-1 MAC).
class Pkcs12Import : public KeyManagementAccess {
 protected:
    // This static function hides the one of the base fixture, so the library has to be initialised
    // here again. personal_ is made with ca_, which must exist first; both are shared by the tests
    // of the suite.
    static void SetUpTestSuite() {
        ASSERT_EQ(QORKM_Init(), QORKM_OK);
        ca_ = new TestCert(makeCert({.cn = "Import CA", .ca = true, .serial = 7}));
        personal_ = new TestCert(makeCert({.cn = "Import Personal", .serial = 8}, ca_));
    }
    static void TearDownTestSuite() {
        delete personal_;
        delete ca_;
    }
    // Writes the personal key and certificate, with the CA as chain, under the friendly name "my
    // key" and returns the path. legacy selects the older protection for key, certificates and MAC
    // alike.
    std::string writePkcs12(const char* name, const char* password, bool legacy) {
        STACK_OF(X509)* chain = sk_X509_new_null();
        // The stack borrows the CA certificate without taking a reference. It is therefore
        // released with sk_X509_free, which frees the stack and leaves the certificate to ca_.
        sk_X509_push(chain, ca_->cert.get());
        const int pbe = legacy ? NID_pbe_WithSHA1And3_Key_TripleDES_CBC : NID_aes_256_cbc;
        // A MAC iteration count of -1 makes OpenSSL leave the MAC out, so the legacy branch can
        // add its own SHA-1 MAC below. 0 selects the library's default counts.
        PKCS12* p12 = PKCS12_create_ex(password, "my key", personal_->key.get(),
                                       personal_->cert.get(), chain, pbe, pbe, 0, legacy ? -1 : 0, 0,
                                       nullptr, nullptr);
        sk_X509_free(chain);
        if (p12 == nullptr) throw std::runtime_error("PKCS12_create");
        if (legacy) PKCS12_set_mac(p12, password, -1, nullptr, 0, 2048, EVP_sha1());
        // With a null pointer i2d_PKCS12 allocates the buffer itself. The bytes are copied into
        // the file before OPENSSL_free releases it.
        unsigned char* der = nullptr;
        const int n = i2d_PKCS12(p12, &der);
        PKCS12_free(p12);
        const std::string path = dir_.path(name);
        writeBytes(path, std::vector<uint8_t>(der, der + n));
        OPENSSL_free(der);
        return path;
    }
    static TestCert* ca_;
    static TestCert* personal_;
};
TestCert* Pkcs12Import::ca_ = nullptr;
TestCert* Pkcs12Import::personal_ = nullptr;

// The wrong password comes first on the same database, so the exact label list afterwards also
// shows that the failed import added nothing.
TEST_F(Pkcs12Import, KeyCertificateAndChainArrive) {
    const std::string p12 = writePkcs12("modern.p12", "P12pass", false);
    const uint32_t h = create(dir_.path("target.kdb"), "DbPass1");
    EXPECT_EQ(QORKM_ImportKeysFromPFXFileEx(h, p12.c_str(), "wrong", 0),
              QORKM_ERR_PKCS12_PWD_CORRUPTION);
    ASSERT_EQ(QORKM_ImportKeysFromPFXFileEx(h, p12.c_str(), "P12pass", 1), QORKM_OK)
        << "the default protection passes the FIPS policy";
    // The personal entry takes its label from the friendly name; the CA has none in the file and
    // appears under its common name.
    EXPECT_EQ(qorvex_test::labelsOf(h), (std::vector<std::string>{"my key", "Import CA"}));
    _qorkm_keyrecord* rec = nullptr;
    ASSERT_EQ(QORKM_GetKeyItemByLabel(h, "my key", &rec), QORKM_OK);
    EXPECT_EQ(rec->isPrivateKey, 1);
    EXPECT_EQ(rec->isTrusted, 0);
    // The record belongs to the caller and is freed before rec is reused for the next lookup.
    QORKM_FreeKeyItem(rec);
    ASSERT_EQ(QORKM_GetKeyItemByLabel(h, "Import CA", &rec), QORKM_OK);
    EXPECT_EQ(rec->isPrivateKey, 0);
    EXPECT_EQ(rec->isTrusted, 1);
    QORKM_FreeKeyItem(rec);
}

// The policy can come from the flag of a single call or from the process switch, and either one is
// enough to refuse the file.
TEST_F(Pkcs12Import, FipsRefusesOlderProtections) {
    const std::string p12 = writePkcs12("legacy.p12", "P12pass", true);
    const uint32_t h = create(dir_.path("fips.kdb"), "DbPass1");
    EXPECT_EQ(QORKM_ImportKeysFromPFXFileEx(h, p12.c_str(), "P12pass", 1),
              QORKM_ERR_PKCS12_FIPS_PROTECTION);
    EXPECT_EQ(QORKM_SetFIPSOn(1), QORKM_OK);
    EXPECT_EQ(QORKM_ImportKeysFromPFXFileEx(h, p12.c_str(), "P12pass", 0),
              QORKM_ERR_PKCS12_FIPS_PROTECTION)
        << "the process policy applies without the flag";
    EXPECT_TRUE(qorvex_test::labelsOf(h).empty()) << "a refused file adds nothing";
    EXPECT_EQ(QORKM_SetFIPSOn(0), QORKM_OK);
    // Same file, password and database as before, now accepted, which shows that the policy alone
    // caused the refusals.
    EXPECT_EQ(QORKM_ImportKeysFromPFXFileEx(h, p12.c_str(), "P12pass", 0), QORKM_OK);
    EXPECT_EQ(qorvex_test::labelsOf(h).size(), 2u);
}

// Builds a signed-data structure that carries two certificates and no signer, and imports it
// through the same call as PKCS#12 files.
TEST_F(Pkcs12Import, Pkcs7CertificatesAndForeignFiles) {
    PKCS7* p7 = PKCS7_new();
    PKCS7_set_type(p7, NID_pkcs7_signed);
    PKCS7_content_new(p7, NID_pkcs7_data);
    // PKCS7_add_certificate takes a reference of its own, so freeing p7 does not affect the
    // certificates shared by the suite.
    PKCS7_add_certificate(p7, ca_->cert.get());
    PKCS7_add_certificate(p7, personal_->cert.get());
    unsigned char* der = nullptr;
    const int n = i2d_PKCS7(p7, &der);
    PKCS7_free(p7);
    const std::string path = dir_.path("chain.p7b");
    writeBytes(path, std::vector<uint8_t>(der, der + n));
    OPENSSL_free(der);
    const uint32_t h = create(dir_.path("p7.kdb"), "DbPass1");
    ASSERT_EQ(QORKM_ImportKeysFromPFXFileEx(h, path.c_str(), "", 0), QORKM_OK);
    // Without friendly names both entries are labelled by common name, in the order they were
    // added.
    EXPECT_EQ(qorvex_test::labelsOf(h), (std::vector<std::string>{"Import CA", "Import Personal"}));

    const std::string junk = dir_.path("junk.p12");
    // Well-formed DER, a sequence holding the integer 5, but neither PKCS#12 nor PKCS#7, so the
    // content and not broken encoding leads to the refusal.
    writeBytes(junk, {0x30, 0x03, 0x02, 0x01, 0x05});
    EXPECT_EQ(QORKM_ImportKeysFromPFXFileEx(h, junk.c_str(), "", 0),
              QORKM_ERR_INVALID_PKCS12_DATA);
    EXPECT_EQ(QORKM_ImportKeysFromPFXFileEx(h, dir_.path("none.p12").c_str(), "", 0),
              QORKM_ERR_FILE_OPEN_NOT_EXIST);
}

}  // namespace
