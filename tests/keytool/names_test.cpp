// Distinguished names given as text, the dumps of names and bytes, and the
// small text tests of the commands.
#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

#include "keytool/qorcmd.h"
#include "keytool_test_support.h"

namespace {

using keytool_test::CapturedStreams;
using wex::keytool::QorCmd;

// Parses distinguished names with QorCmd::getDnDetails and compares the return code, the printed
// message and the resulting fields, then checks the dumps of names and bytes and two small text
// helpers. getDnDetails hands its record out through a raw pointer that the caller must release;
// the tests put it at once into a unique_ptr with DnFree, so it is freed even when an ASSERT
// leaves the test early. Printed text is collected with CapturedStreams.
struct DnFree {
    void operator()(_qorkm_dnitem* d) const { QORKM_FreeDNItem(d); }
};

std::string field(const char* text) {
    return text != nullptr ? text : "<none>";
}

// Small differences in the text matter: "cn=x,o=" leaves O unset because the '=' is the last
// character, but "cn=x,o=,c=US" sets O to an empty value. An escaped comma does not split the
// text, and its backslash is removed in CN but kept in OU.
TEST(DistinguishedNames, Parsing) {
    struct Case {
        const char* text;
        int code;
        std::string cn, ou, o, l, st, postal, c, email, dc;
        std::string printed;
        const char* what;
    } cases[] = {
        {"CN=Test,O=Org", 0, "Test", "", "Org", "<none>", "<none>", "<none>", "<none>", "<none>",
         "", "", "upper-case keys"},
        {"cn=a,ou=x,ou=y,dc=com", 0, "a", "x,y", "<none>", "<none>", "<none>", "<none>",
         "<none>", "<none>", "com", "", "repeated OU and DC in order"},
        {"cn=a\\,b,ou=c\\,d", 0, "a,b", "c\\,d", "<none>", "<none>", "<none>", "<none>",
         "<none>", "<none>", "", "", "escaped comma: plain in CN, kept in OU"},
        {"cn=a\\b", 0, "ab", "", "<none>", "<none>", "<none>", "<none>", "<none>", "<none>", "",
         "", "other backslashes dropped"},
        {"cn=x,l=L,st=S,postalcode=P,c=US,email=e@x", 0, "x", "", "<none>", "L", "S", "P", "US",
         "e@x", "", "", "every field"},
        {"cn=x,o=", 0, "x", "", "<none>", "<none>", "<none>", "<none>", "<none>", "<none>", "", "",
         "a last '=' ends the text"},
        {"cn=x,o=,c=US", 0, "x", "", "", "<none>", "<none>", "<none>", "US", "<none>", "", "",
         "an empty value"},
        {"cn=x,tail", 0, "x", "", "<none>", "<none>", "<none>", "<none>", "<none>", "<none>", "",
         "", "a trailing fragment without '=' is ignored"},
        {"cn=a, o=b", 209, "", "", "", "", "", "", "", "", "", "dn error on: o\n",
         "a blank makes the key unknown"},
        {"cn=a,zz=b", 209, "", "", "", "", "", "", "", "", "", "dn error on:zz\n", "unknown key"},
        {"cn=a,cn=b", 209, "", "", "", "", "", "", "", "", "", "", "a second CN"},
        {"o=b", 209, "", "", "", "", "", "", "", "", "", "", "no CN"},
        {"", 209, "", "", "", "", "", "", "", "", "", "", "empty text"},
    };
    for (const Case& c : cases) {
        QorCmd cmd;
        _qorkm_dnitem* raw = nullptr;
        int code = 0;
        std::string printed;
        {
            // The capture lives only for the call, and its text is copied to printed before the
            // block ends.
            CapturedStreams captured;
            code = cmd.getDnDetails(raw, c.text);
            printed = captured.out();
        }
        // Ownership is taken before the first check, so no later exit from the loop body can lose
        // the record. A null pointer is fine here, since unique_ptr does not call its deleter for
        // it.
        const std::unique_ptr<_qorkm_dnitem, DnFree> dn(raw);
        EXPECT_EQ(code, c.code) << c.what;
        EXPECT_EQ(printed, c.printed) << c.what;
        if (c.code != 0) {
            // A failed parse must leave no half-filled record behind. The field columns of such
            // rows are placeholders, and the loop skips them.
            EXPECT_EQ(raw, nullptr) << c.what;
            continue;
        }
        ASSERT_NE(raw, nullptr) << c.what;
        EXPECT_EQ(field(dn->commonName), c.cn) << c.what;
        EXPECT_EQ(field(dn->orgUnit), c.ou) << c.what;
        EXPECT_EQ(field(dn->organization), c.o) << c.what;
        EXPECT_EQ(field(dn->locality), c.l) << c.what;
        EXPECT_EQ(field(dn->stateOrProvince), c.st) << c.what;
        EXPECT_EQ(field(dn->postalCode), c.postal) << c.what;
        EXPECT_EQ(field(dn->country), c.c) << c.what;
        EXPECT_EQ(field(dn->email), c.email) << c.what;
        EXPECT_EQ(field(dn->domainComponent), c.dc) << c.what;
    }
}

// The fields are given as CN, OU, C, postal code, ST but printed as CN, OU, ST, C, which shows
// that the order comes from the dump and not from the text.
TEST(DistinguishedNames, Dumps) {
    QorCmd cmd;
    _qorkm_dnitem* raw = nullptr;
    ASSERT_EQ(cmd.getDnDetails(raw, "cn=Agent,ou=Ops,c=US,postalcode=123,st=CA"), 0);
    const std::unique_ptr<_qorkm_dnitem, DnFree> dn(raw);
    CapturedStreams captured;
    cmd.dumpdnoid("Subject:\n", *dn);
    EXPECT_EQ(captured.out(),
              "Subject:\n"
              "   Common Name (CN):\n    Type : 2.5.4.3\n    Value: Agent\n"
              "   Organizational Unit (OU):\n    Type : 2.5.4.11\n    Value: Ops\n"
              "   State (ST):\n    Type : ?\n    Value: CA\n"
              "   Country or region (C):\n    Type : 2.5.4.6\n    Value: US\n")
        << "table order, no postal code, nothing unset";
}

TEST(DistinguishedNames, NameAndByteDumps) {
    QorCmd cmd;
    X509_NAME* name = X509_NAME_new();
    // The two lengths of -1 and the final 0 take the whole string, append it at the end and start
    // a new name component. O is added before CN, yet the dump prints CN first.
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Org"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Agent"), -1, -1, 0);
    // A null pointer makes i2d_X509_NAME allocate the buffer itself, which is why OPENSSL_free has
    // to release it.
    unsigned char* der = nullptr;
    const int n = i2d_X509_NAME(name, &der);
    X509_NAME_free(name);
    const QorASNX500Name x500(der, static_cast<size_t>(n));
    OPENSSL_free(der);

    std::string bytes;
    // Twenty bytes fill one row of 16 and start a second with 4. The last one, 0xAB, is negative
    // where char is signed and must still print as two digits.
    for (int i = 0; i < 20; ++i) bytes += static_cast<char>(i == 19 ? 0xAB : i);
    CapturedStreams captured;
    cmd.dumpdn("Issuer: ", x500);
    cmd.hexdump("Key:", QorBuffer(bytes));
    // Without a label and without bytes, just the three blanks and the line end remain.
    cmd.hexdump(nullptr, QorBuffer());
    EXPECT_EQ(captured.out(),
              "Issuer: CN=Agent,O=Org\n"
              "Key:   \n    00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F\n    10 11 12 AB\n"
              "   \n");
}

// A minus counts only in front of at least one digit, a plus is refused, and null is answered with
// false. trim removes blanks, tabs and line ends at both ends but keeps those inside.
TEST(TextTests, DigitStringsAndTrim) {
    struct Digits {
        const char* text;
        bool expected;
    } digits[] = {{"-12", true}, {"7", true}, {"-", false}, {"", false},
                  {"12a", false}, {"+1", false}, {nullptr, false}};
    for (const Digits& d : digits)
        EXPECT_EQ(QorCmd::isdigstr(d.text), d.expected) << (d.text ? d.text : "null");
    EXPECT_EQ(QorCmd::trim(" \t a b \r\n"), "a b");
    EXPECT_EQ(QorCmd::trim(" \t\r\n"), "");
}

}  // namespace
