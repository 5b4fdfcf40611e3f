// The toolkit's C++ classes: wiping buffers, the exception base, RFC 2253
// texts of names (with the T.61 switch) both ways, GeneralNames, PKCS#10
// requests and SHA-1.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "qorvex/qorvex.h"
#include "qorvex_test_support.h"

namespace {

constexpr int N = 0;   // a new RDN
constexpr int J = -1;  // joins the last RDN

// The value is a std::string because one case holds a zero byte. With an MBSTRING type OpenSSL
// converts the text and picks a string type that suits the attribute, while a V_ASN1 type is
// stored as given.
struct NameEntry {
    const char* field;
    int type;  // V_ASN1_* string type
    std::string value;
    int set;   // 0 a new RDN, -1 joins the last one
};

// Builds the name with OpenSSL and gives the toolkit only its DER, so the expected names do not
// depend on the toolkit's own parser.
QorASNX500Name nameOf(const std::vector<NameEntry>& entries) {
    X509_NAME* name = X509_NAME_new();
    for (const NameEntry& e : entries)
        X509_NAME_add_entry_by_txt(name, e.field, e.type,
                                   reinterpret_cast<const unsigned char*>(e.value.data()),
                                   static_cast<int>(e.value.size()), -1, e.set);
    // Starting from null makes i2d_X509_NAME allocate the buffer, which then has to be released
    // with OPENSSL_free.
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
    // The copy constructor has to carry the mark along, or the copy of a secret would count as
    // ordinary data.
    EXPECT_TRUE(copy.isSensitiveData()) << "a copy of a secret is a secret";
    QorBuffer moved = std::move(secret);
    EXPECT_STREQ(moved.c_str(), "Secret1");
    EXPECT_TRUE(secret.empty());
    // c_str() must give an empty text here and not null, as callers may pass it on as a C string.
    EXPECT_STREQ(secret.c_str(), "") << "a moved-from buffer still reads as a text";
    moved.clear();
    EXPECT_STREQ(moved.c_str(), "");
}

TEST(QorException, KindAndCode) {
    // The arguments are file, line, error code and message. The checks below read back the last
    // two.
    const QorException e("file.cpp", 12, 32, "boom");
    EXPECT_TRUE(e.isKindOf("QorException"));
    EXPECT_FALSE(e.isKindOf("Other"));
    EXPECT_EQ(e.getError(), 32);
    EXPECT_EQ(e.getMessage().str(), "boom");
}

TEST(QorASNUtility, Rfc2253Texts) {
    // Names are listed in encoding order and written in reverse, so C, O, CN gives CN first. In
    // the T.61 row, 14 is the tag, 04 the length and 63 61 66 E9 the four bytes. With the switch
    // on, the same E9 is read as Latin-1 and becomes C3 A9 in UTF-8.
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
        {{{"CN", V_ASN1_UTF8STRING, std::string("a\0b", 3), N}}, false, "CN=a\\00b",
         "a zero byte escaped, so that the text reads whole"},
        {{}, false, "", "empty name"},
    };
    for (const Case& c : cases) {
        // The switch is global, so it is set for every row, and put back to false after the loop
        // for the tests that follow.
        QorCMSGlobal::setT61asLatin1(c.t61Latin1);
        EXPECT_EQ(QorASNUtility::getRFC2253String(nameOf(c.entries)).str(), c.expected) << c.what;
    }
    QorCMSGlobal::setT61asLatin1(false);
    // An OCTET STRING of one byte: valid DER, but not the SEQUENCE that a name must be.
    const unsigned char notAName[] = {0x04, 0x01, 0x00};
    EXPECT_THROW(QorASNX500Name(notAName, sizeof notAName), QorException);
}

TEST(QorASNUtility, Rfc2253TextsParsed) {
    struct Case {
        const char* text;
        std::vector<NameEntry> entries;  // what the text encodes
        const char* what;
    } cases[] = {
        {"CN=Test,O=Org,C=US",
         {{"C", MBSTRING_ASC, "US", N}, {"O", MBSTRING_ASC, "Org", N},
          {"CN", MBSTRING_ASC, "Test", N}},
         "the first RDN is encoded last"},
        {"cn=y+ou=x", {{"OU", MBSTRING_ASC, "x", N}, {"CN", MBSTRING_ASC, "y", J}},
         "one RDN of two values, types in any case"},
        {"CN=a\\,b\\+c;O=\"q, r\"", {{"O", MBSTRING_ASC, "q, r", N}, {"CN", MBSTRING_ASC, "a,b+c", N}},
         "escapes, quotes, semicolon"},
        {"CN = x\\20 , 2.5.4.10=#0C03616263",
         {{"O", V_ASN1_UTF8STRING, "abc", N}, {"CN", MBSTRING_ASC, "x ", N}},
         "blanks around, an escaped blank kept, a dotted type with a DER value"},
        {"CN=J\\C3\\A9r\\C3\\B4me", {{"CN", MBSTRING_UTF8, "J\xC3\xA9r\xC3\xB4me", N}},
         "hexadecimal pairs are bytes"},
        {"E=caf\xC3\xA9", {{"emailAddress", V_ASN1_UTF8STRING, "caf\xC3\xA9", N}},
         "text the attribute's own type cannot hold: UTF8String"},
        {"", {}, "the empty name"},
    };
    // An identifier longer than any fixed buffer comes back whole.
    std::string longType = "1.2";
    while (longType.size() < 300) longType += ".123456789";
    // The type starts with 3 characters and grows by 10 at a time, so it ends at 303. It has no
    // short name and must come back in dotted form, uncut.
    QorASNX500Name typed;
    QorASNUtility::setRFC2253Name(typed, (longType + "=v").c_str());
    EXPECT_EQ(QorASNUtility::getRFC2253String(typed).str(), longType + "=v");
    for (const Case& c : cases) {
        QorASNX500Name parsed;
        ASSERT_NO_THROW(QorASNUtility::setRFC2253Name(parsed, c.text)) << c.what;
        // Both sides go through the text writer, which the test above checks against literal
        // texts.
        EXPECT_EQ(QorASNUtility::getRFC2253String(parsed).str(),
                  QorASNUtility::getRFC2253String(nameOf(c.entries)).str())
            << c.what;
    }
    // The hexadecimal rows are an INTEGER, a tag without a length, and a PrintableString with a
    // byte beyond ASCII. The dotted types break the rules for identifiers: a letter, an empty arc,
    // a single arc, a leading zero, a first arc above 2, or a second arc above 39 below a first
    // arc of 1.
    for (const char* bad : {"CN", "CN=a,", "=a", "XX=a", "CN=a\"b", "CN=\"open", "CN=a\\",
                            "CN=a\\q", "CN=#0203010001", "CN=#0C", "CN=#1303414293", "1.x=a", "1..4=a", "1.4.=a", "14=a", "01.2=a", "1.40=a", "3.1=a", "2=a", "CN=a,,O=b"}) {
        QorASNX500Name parsed;
        // A try block is used instead of EXPECT_THROW because the error code is checked as well as
        // the type.
        try {
            QorASNUtility::setRFC2253Name(parsed, bad);
            ADD_FAILURE() << bad;
        } catch (const QorException& e) {
            EXPECT_EQ(e.getError(), QORKM_ERR_ASN) << bad;
        }
    }
}

// The choice index is the toolkit's; URI and iPAddress were written under the
// tags of the alternatives before them.
TEST(QorASNGeneralName, ContextTagsOfTheChoices) {
    QorASNX500Name directory;
    QorASNUtility::setRFC2253Name(directory, "CN=x");
    const unsigned char uri[] = "http://x";
    const unsigned char address[] = {10, 0, 0, 1};
    const uint32_t arcs[] = {1, 2, 840, 113549};
    // The tag number is one above the choice index: choice 5 gives 0x80 + 6 = 0x86. Choice 3 gives
    // 0xA4, as it wraps a whole name and is therefore constructed. In the last row the arcs 1 and
    // 2 share one byte, 40 + 2 = 0x2A, 840 becomes 86 48, and 113549 becomes 86 F7 0D.
    const struct {
        int choice;
        const unsigned char* value;
        std::size_t length;
        std::vector<unsigned char> prefix;
    } cases[] = {
        {3, directory.der().data(), directory.der().size(),
         {0xA4, static_cast<unsigned char>(directory.der().size()), 0x30}},
        {5, uri, sizeof uri - 1, {0x86, 8, 'h'}},
        {6, address, sizeof address, {0x87, 4, 10}},
        {7, reinterpret_cast<const unsigned char*>(arcs), sizeof arcs,
         {0x88, 6, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D}},
    };
    for (const auto& c : cases) {
        QorASNGeneralName name;
        // The length counts bytes for every choice. The four arcs go in as the 16 bytes of their
        // array, and the text without its closing zero.
        name.set(c.choice, c.value, c.length);
        const std::vector<unsigned char> der = name.encode();
        // std::equal reads as many bytes as the prefix has, so a shorter encoding must stop the
        // test first.
        ASSERT_GE(der.size(), c.prefix.size()) << c.choice;
        EXPECT_TRUE(std::equal(c.prefix.begin(), c.prefix.end(), der.begin())) << c.choice;
    }
    const unsigned char notAName[] = {0x04, 0x00};
    // The first two arcs are encoded together, so an identifier of a single arc has no encoding.
    const uint32_t oneArc[] = {1};
    QorASNGeneralName name;
    EXPECT_THROW(name.set(3, notAName, sizeof notAName), QorException);
    EXPECT_THROW(name.set(7, reinterpret_cast<const unsigned char*>(oneArc), sizeof oneArc),
                 QorException);
}

// A request for CN=r under a new P-256 key.
std::vector<unsigned char> requestDer() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509_REQ* req = X509_REQ_new();
    X509_NAME_add_entry_by_txt(X509_REQ_get_subject_name(req), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("r"), -1, -1, 0);
    X509_REQ_set_pubkey(req, key);
    // The signature covers the subject and the key, so both must be set before this.
    X509_REQ_sign(req, key, EVP_sha256());
    unsigned char* der = nullptr;
    const int n = i2d_X509_REQ(req, &der);
    std::vector<unsigned char> bytes(der, der + n);
    OPENSSL_free(der);
    X509_REQ_free(req);
    EVP_PKEY_free(key);
    return bytes;
}

TEST(QorASNPKCS10CertRequest, SubjectOfADecodedRequest) {
    std::vector<unsigned char> bytes = requestDer();
    QorASNPKCS10CertRequest decoded;
    decoded.decode(bytes.data(), bytes.size());
    EXPECT_EQ(QorASNUtility::getRFC2253String(decoded.getSubject()).str(), "CN=r");
    // PKCS#10 writes version 1 as the number 0.
    EXPECT_EQ(decoded.getVersion(), 0);
    bytes.push_back(0);
    EXPECT_THROW(decoded.decode(bytes.data(), bytes.size()), QorException) << "trailing byte";
}

// The signature BIT STRING ends both: its unused-bits byte stands before
// the signature's last length bytes.
void setUnusedBits(std::vector<unsigned char>& der, size_t signatureLength) {
    // For a request of 800 bytes with a signature of 70, the signature fills 730 to 799 and the
    // changed byte is 729.
    der[der.size() - signatureLength - 1] = 0x01;
    // One bit is now declared unused, and DER wants such bits to be zero. Setting it breaks the
    // encoding itself, not just the signature value.
    der.back() |= 0x01;
}

// The outer length in long form with a leading zero (not minimal).
void lengthNotMinimal(std::vector<unsigned char>& der) {
    // The change works on a content of 128 to 255 bytes, whose length takes the form 81 xx. It
    // becomes 82 00 xx: the same number in one byte more than needed.
    ASSERT_EQ(der[1], 0x81) << "a short test object";
    der.insert(der.begin() + 2, 0x00);
    der[1] = 0x82;
}

// Certificates and requests are read only as the one DER object: what a
// stricter peer refuses is refused here too.
TEST(StrictDer, CertificatesAndRequestsRefuseOtherEncodings) {
    const qorvex_test::TestCert cert = qorvex_test::makeCert({.cn = "strict"});
    const ASN1_BIT_STRING* certSig = nullptr;
    // certSig points into the certificate, so cert must outlive the cases that ask for its length.
    X509_get0_signature(&certSig, nullptr, cert.cert.get());
    const std::vector<unsigned char> request = requestDer();
    // d2i_X509_REQ moves the pointer it is given, so it gets a copy and request stays usable.
    const unsigned char* rp = request.data();
    X509_REQ* parsed = d2i_X509_REQ(nullptr, &rp, static_cast<long>(request.size()));
    ASSERT_NE(parsed, nullptr);
    const ASN1_BIT_STRING* reqSig = nullptr;
    X509_REQ_get0_signature(parsed, &reqSig, nullptr);
    // The length is read before the request is freed, because reqSig points into it.
    const size_t reqSigLength = static_cast<size_t>(ASN1_STRING_length(reqSig));
    X509_REQ_free(parsed);

    struct Case {
        bool isRequest;
        std::function<void(std::vector<unsigned char>&)> damage;
        const char* what;
    } cases[] = {
        {false, [](std::vector<unsigned char>&) {}, "the certificate as made"},
        {false,
         [&](std::vector<unsigned char>& d) {
             setUnusedBits(d, static_cast<size_t>(ASN1_STRING_length(certSig)));
         },
         "certificate signature with unused bits"},
        {false, [](std::vector<unsigned char>& d) { d.push_back(0); }, "certificate trailing byte"},
        {true, [](std::vector<unsigned char>&) {}, "the request as made"},
        {true, [&](std::vector<unsigned char>& d) { setUnusedBits(d, reqSigLength); },
         "request signature with unused bits"},
        {true, [](std::vector<unsigned char>& d) { lengthNotMinimal(d); },
         "request length not minimal"},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> der(c.isRequest ? request : std::vector<unsigned char>(
                                                                  cert.der.begin(), cert.der.end()));
        const std::vector<unsigned char> original = der;
        c.damage(der);
        // Whether a row must be accepted follows from the bytes: a damage function that changes
        // nothing marks the control case. The controls show that the refusals come from the
        // damage.
        const bool intact = der == original;
        if (c.isRequest) {
            QorASNPKCS10CertRequest decoded;
            if (intact)
                EXPECT_NO_THROW(decoded.decode(der.data(), der.size())) << c.what;
            else
                EXPECT_THROW(decoded.decode(der.data(), der.size()), QorException) << c.what;
            // A request is tried through its class alone, while a certificate goes on to the class
            // and the C call, which must agree.
            continue;
        }
        QorASNx509Certificate decoded;
        _qorkm_certrecord* record = nullptr;
        ASSERT_EQ(QORKM_InitCertItem(&record), QORKM_OK);
        const int rc = QORKM_ExtractCertItem(der.data(), static_cast<uint32_t>(der.size()), record);
        // The record is freed before the result is checked, whichever way the extraction went.
        QORKM_FreeCertItem(record);
        if (intact) {
            EXPECT_NO_THROW(decoded.decode(der.data(), der.size())) << c.what;
            EXPECT_EQ(rc, QORKM_OK) << c.what;
        } else {
            EXPECT_THROW(decoded.decode(der.data(), der.size()), QorException) << c.what;
            EXPECT_NE(rc, QORKM_OK) << c.what;
        }
    }
}

TEST(QorKRYUtility, Sha1KnownAnswerNeedsAnImplementation) {
    QorKRYCompositeAlgorithmFactory factory;
    // A factory with nothing attached has no SHA-1 to offer and must throw instead of returning an
    // empty digest.
    EXPECT_THROW(QorKRYUtility::digestData_SHA1(QorBuffer("abc"), factory), QorException);
    factory.attach(QorKRYAttachInfo::SOFTWARE);
    const QorBuffer digest = QorKRYUtility::digestData_SHA1(QorBuffer("abc"), factory);
    const unsigned char expected[] = {0xa9, 0x99, 0x3e, 0x36, 0x47, 0x06, 0x81, 0x6a, 0xba, 0x3e,
                                      0x25, 0x71, 0x78, 0x50, 0xc2, 0x6c, 0x9c, 0xd0, 0xd8, 0x9d};
    // The length check is fatal because memcmp would otherwise read past a shorter digest.
    ASSERT_EQ(digest.length(), sizeof expected);
    EXPECT_EQ(std::memcmp(digest.data(), expected, sizeof expected), 0);
}

}  // namespace
