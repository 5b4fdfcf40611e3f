// The toolkit's C++ classes: wiping buffers, the exception base, RFC 2253
// texts of names (with the T.61 switch) and SHA-1.
#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <cstring>
#include <string>
#include <vector>

#include "qorvex/qorvex.h"

namespace {

constexpr int N = 0;   // a new RDN
constexpr int J = -1;  // joins the last RDN

struct NameEntry {
    const char* field;
    int type;  // V_ASN1_* string type
    std::string value;
    int set;   // 0 a new RDN, -1 joins the last one
};

QorASNX500Name nameOf(const std::vector<NameEntry>& entries) {
    X509_NAME* name = X509_NAME_new();
    for (const NameEntry& e : entries)
        X509_NAME_add_entry_by_txt(name, e.field, e.type,
                                   reinterpret_cast<const unsigned char*>(e.value.data()),
                                   static_cast<int>(e.value.size()), -1, e.set);
    unsigned char* der = nullptr;
    const int n = i2d_X509_NAME(name, &der);
    X509_NAME_free(name);
    QorASNX500Name out(der, static_cast<size_t>(n));
    OPENSSL_free(der);
    return out;
}

TEST(QorBuffer, TextViewAndSensitiveCopies) {
    QorBuffer secret("Secret1");
    secret.setSensitiveData();
    EXPECT_STREQ(secret.c_str(), "Secret1");
    EXPECT_EQ(secret.length(), 7u);
    const QorBuffer copy = secret;
    EXPECT_TRUE(copy.isSensitiveData()) << "a copy of a secret is a secret";
    QorBuffer moved = std::move(secret);
    EXPECT_STREQ(moved.c_str(), "Secret1");
    EXPECT_TRUE(secret.empty());
    EXPECT_STREQ(secret.c_str(), "") << "a moved-from buffer still reads as a text";
    moved.clear();
    EXPECT_STREQ(moved.c_str(), "");
}

TEST(QorException, KindAndCode) {
    const QorException e("file.cpp", 12, 32, "boom");
    EXPECT_TRUE(e.isKindOf("QorException"));
    EXPECT_FALSE(e.isKindOf("Other"));
    EXPECT_EQ(e.getError(), 32);
    EXPECT_EQ(e.getMessage().str(), "boom");
}

TEST(QorASNUtility, Rfc2253Texts) {
    struct Case {
        std::vector<NameEntry> entries;
        bool t61Latin1;
        std::string expected;
        const char* what;
    } cases[] = {
        {{{"C", MBSTRING_ASC, "US", N}, {"O", MBSTRING_ASC, "Org", N},
          {"CN", MBSTRING_ASC, "Test", N}},
         false, "CN=Test,O=Org,C=US", "last RDN first"},
        {{{"CN", MBSTRING_ASC, "a,b+c", N}}, false, "CN=a\\,b\\+c", "specials escaped"},
        {{{"OU", MBSTRING_ASC, "x", N}, {"CN", MBSTRING_ASC, "y", J}}, false, "CN=y+OU=x",
         "one RDN of two values"},
        {{{"CN", MBSTRING_UTF8, "J\xC3\xA9r\xC3\xB4me", N}}, false, "CN=J\xC3\xA9r\xC3\xB4me",
         "UTF-8 as written"},
        {{{"CN", V_ASN1_T61STRING, "caf\xE9", N}}, false, "CN=#1404636166E9",
         "T.61 beyond ASCII: the encoding"},
        {{{"CN", V_ASN1_T61STRING, "caf\xE9", N}}, true, "CN=caf\xC3\xA9",
         "T.61 read as Latin-1"},
        {{{"CN", V_ASN1_T61STRING, "plain", N}}, false, "CN=plain", "ASCII T.61 is text"},
        {{}, false, "", "empty name"},
    };
    for (const Case& c : cases) {
        QorCMSGlobal::setT61asLatin1(c.t61Latin1);
        EXPECT_EQ(QorASNUtility::getRFC2253String(nameOf(c.entries)).str(), c.expected) << c.what;
    }
    QorCMSGlobal::setT61asLatin1(false);
    const unsigned char notAName[] = {0x04, 0x01, 0x00};
    EXPECT_THROW(QorASNX500Name(notAName, sizeof notAName), QorException);
}

TEST(QorKRYUtility, Sha1KnownAnswerNeedsAnImplementation) {
    QorKRYCompositeAlgorithmFactory factory;
    EXPECT_THROW(QorKRYUtility::digestData_SHA1(QorBuffer("abc"), factory), QorException);
    factory.attach(QorKRYAttachInfo::SOFTWARE);
    const QorBuffer digest = QorKRYUtility::digestData_SHA1(QorBuffer("abc"), factory);
    const unsigned char expected[] = {0xa9, 0x99, 0x3e, 0x36, 0x47, 0x06, 0x81, 0x6a, 0xba, 0x3e,
                                      0x25, 0x71, 0x78, 0x50, 0xc2, 0x6c, 0x9c, 0xd0, 0xd8, 0x9d};
    ASSERT_EQ(digest.length(), sizeof expected);
    EXPECT_EQ(std::memcmp(digest.data(), expected, sizeof expected), 0);
}

}  // namespace
