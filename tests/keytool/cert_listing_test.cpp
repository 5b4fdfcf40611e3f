// -cert -list, -details, -getdefault and -setdefault: markers, quoting,
// expiry warnings, the chain of one label, both detail forms and the default.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "keytool_test_support.h"

namespace {

using keytool_test::contains;
using keytool_test::KeyToolTest;
using keytool_test::runTool;
using keytool_test::ToolRun;
using qorvex_test::makeCert;
using qorvex_test::TestCert;

// Each test gets its own database from SetUp. Both add and createSelfSigned go through run, so
// entries are made by the tool's own commands, and a failure there shows up before any listing is
// compared.
class CertListing : public KeyToolTest {
 protected:
    void SetUp() override { db_ = keytool_test::makeDatabase(dir_.path("k.kdb"), "Secret1"); }
    // The words are taken by value, so the insertion leaves the caller's list alone. The action is
    // followed directly by -db and so never has a value of its own; a test that needs one, or that
    // must leave out -db, calls runTool itself.
    ToolRun run(const std::string& action, std::vector<std::string> words) {
        words.insert(words.begin(), {"-cert", action, "-db", db_, "-pw", "Secret1"});
        return runTool(words);
    }
    // The label also names the DER file, so it has to be usable as a file name. A failed ASSERT_EQ
    // returns only from this helper, and the calling test carries on. Only a certificate is handed
    // over, so the entry has no private key.
    void add(const TestCert& cert, const std::string& label, const char* trust = "enable") {
        const std::string file = dir_.path(label + ".der");
        qorvex_test::writeBytes(file, cert.der);
        ASSERT_EQ(run("-add", {"-label", label, "-file", file, "-trust", trust}).code, 0) << label;
    }
    // The subject is built from the label: "me" gives "CN=me,O=Us", which the detail tests expect
    // word for word. Further options go at the end.
    void createSelfSigned(const std::string& label, std::vector<std::string> more = {}) {
        std::vector<std::string> words{"-label", label, "-dn", "CN=" + label + ",O=Us",
                                       "-size", "1024"};
        words.insert(words.end(), more.begin(), more.end());
        const ToolRun r = run("-create", words);
        ASSERT_EQ(r.code, 0) << r.out;
    }
    std::string db_;
};

TEST_F(CertListing, MarkersQuotesAndKinds) {
    ToolRun r = run("-list", {});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "No key was found in the key database.\n");

    // The self-signed entry earns all three markers: default, private key and trusted. The
    // imported one is added with trust disabled and has no key, so its line starts with the tab,
    // and the blank in its label brings the quotes.
    createSelfSigned("me", {"-default_cert", "yes"});
    add(makeCert({.cn = "other", .ca = true}), "with blank", "disable");
    r = run("-list", {});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out,
              "Certificates found: \n* default, - has private key, ! trusted\n"
              "*-!\tme\n\t\"with blank\"\n");
    // The kind is the value of the action word itself.
    const auto listing = [&](const char* kind) {
        return runTool({"-cert", "-list", kind, "-db", db_, "-pw", "Secret1"});
    };
    // With this kind the private key marker is gone from the line. The search text cannot match
    // "*-!" by accident, because the star must be followed directly by the exclamation mark.
    r = listing("personal");
    EXPECT_TRUE(contains(r.out, "*!\tme\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "\t\"with blank\"\n")) << "every entry is listed\n" << r.out;
    r = listing("Personal");
    EXPECT_TRUE(contains(r.out, "*-!\tme\n")) << "compared exactly\n" << r.out;
    // An unknown kind is refused and named in the details, while "Personal" above still lists with
    // the full markers.
    r = listing("site");
    EXPECT_EQ(r.code, 228);
    EXPECT_TRUE(contains(r.out, "Details: site\n")) << r.out;
}

TEST_F(CertListing, ExpiryLimits) {
    // The three certificates end in 10 days, in 400 days and an hour ago. A limit of 30 days
    // therefore warns about "soon" and "gone", and 10000 days covers all three.
    add(makeCert({.cn = "soon", .notAfterOffset = 10L * 86400}), "soon");
    add(makeCert({.cn = "late", .notAfterOffset = 400L * 86400}), "late");
    add(makeCert({.cn = "gone", .notBeforeOffset = -7200, .notAfterOffset = -3600}), "gone");
    const struct {
        const char* value;
        int code;
        int warned;  // entries with the four expiry lines
    } cases[] = {{"0", 0, 0},     {"abc", 0, 0},    {"30", 0, 2},     {"10000", 0, 3},
                 {"10001", 217, 0}, {"010000", 217, 0}, {"-5", 217, 0}};
    for (const auto& c : cases) {
        const ToolRun r = run("-list", {"-expiry", c.value});
        EXPECT_EQ(r.code, c.code) << c.value << "\n" << r.out;
        int warned = 0;
        // Each warning holds one such heading, so counting the headings counts the warned entries.
        // Starting one past the last match keeps the loop moving.
        for (std::size_t at = r.out.find("    Validity\n"); at != std::string::npos;
             at = r.out.find("    Validity\n", at + 1))
            ++warned;
        EXPECT_EQ(warned, c.warned) << c.value << "\n" << r.out;
        // Only the 30-day case gets here.
        if (c.code == 0 && c.warned == 2) {
            EXPECT_TRUE(contains(r.out, "  soon\n    Validity\n    Not Before: ")) << r.out;
            EXPECT_TRUE(contains(r.out, "  gone\n")) << "expired ones too\n" << r.out;
        }
        if (c.code != 0) {
            EXPECT_TRUE(contains(r.out, std::string("Details: ") + c.value + "\n")) << r.out;
        }
    }
}

// The list of one label was never freed: the leak checker of the sanitizer
// build fails this test when it is not.
TEST_F(CertListing, LabelListingShowsTheChainAndFreesIt) {
    const TestCert ca = makeCert({.cn = "root", .ca = true});
    // The leaf is issued by the root, whose object must exist first because makeCert takes its
    // address.
    const TestCert leaf = makeCert({.cn = "leaf"}, &ca);
    add(ca, "root");
    add(leaf, "leaf", "disable");
    ToolRun r = run("-list", {"-label", "leaf"});
    EXPECT_EQ(r.code, 0) << r.out;
    // The requested entry comes first and its issuer after it, without the heading of the full
    // list. The leaf has no trust marker because it was added with trust disabled.
    EXPECT_EQ(r.out, "\tleaf\n!\troot\n");
    r = run("-list", {"-label", "nobody"});
    EXPECT_EQ(r.code, QORKM_ERR_KEY_GET_BY_LABEL);
    EXPECT_TRUE(contains(r.out, "Details: nobody\n")) << r.out;
}

TEST_F(CertListing, DetailsBothForms) {
    createSelfSigned("me", {"-ca", "true"});
    ToolRun r = run("-details", {"-label", "me"});
    ASSERT_EQ(r.code, 0) << r.out;
    for (const char* line :
         {"Label        : me\n", "Key Size     : 1024\n", "Version      : X509 V3\n",
          "Issuer       : CN=me,O=Us\n", "Subject      : CN=me,O=Us\n",
          "Extensions   : Present\n", "Signature Algorithm: sha1WithRSAEncryption\n",
          "Trusted      : enabled\n"})
        EXPECT_TRUE(contains(r.out, line)) << line << r.out;
    // The public key heading belongs to the -showoid form, just as the fingerprint checked for
    // below belongs to this one.
    EXPECT_FALSE(contains(r.out, "Subject Public Key")) << r.out;

    // The fingerprint is the SHA-1 of the certificate's DER.
    uint32_t h = 0;
    // The expected digest comes from the stored record, read through the library instead of the
    // tool, so the tool's output is compared with an independent calculation.
    ASSERT_EQ(QORKM_OpenKeyDb(db_.c_str(), "Secret1", &h), QORKM_OK);
    _qorkm_keyrecord* rec = nullptr;
    ASSERT_EQ(QORKM_GetKeyItemByLabel(h, "me", &rec), QORKM_OK);
    unsigned char digest[20];
    unsigned int n = 0;
    EVP_Digest(rec->certList->cert->der, rec->certList->cert->derLength, digest, &n, EVP_sha1(),
               nullptr);
    // The digest reads the DER inside the record, so the record can be freed only now.
    QORKM_FreeKeyItem(rec);
    (void)QORKM_CloseKeyDb(h);
    // Room for two hex digits, the colon and the terminator. Only the first byte is compared: 0x0A
    // would be looked for as "0A:".
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02X:", digest[0]);
    EXPECT_TRUE(contains(r.out, std::string("Finger Print : ") + hex)) << r.out;

    r = run("-details", {"-label", "me", "-showoid"});
    ASSERT_EQ(r.code, 0) << r.out;
    // These texts are matched byte for byte, blanks and spelling included, so a change to the
    // tool's wording has to be made here too.
    for (const char* line :
         {"Key Label: me\n", " IBS Certificate\n", "  Issuer:    Common Name (CN):\n",
          "    Type : 2.5.4.3\n    Value: me\n", "  Validity:\n", "   Not After : ",
          "   Paramters: Available\n", "   Subject Public Key:   \n   ", "    Exension # 1\n",
          "    critical\n", "    extOIDName: basicConstraints\n", " Signature:\n",
          "  Value:   \n   "})
        EXPECT_TRUE(contains(r.out, line)) << line << r.out;
    EXPECT_FALSE(contains(r.out, "Finger Print")) << r.out;

    // Version 1 certificates have no extensions, so neither form may mention them. The version
    // text is matched without its caption, which lets one check serve both forms.
    createSelfSigned("old", {"-x509version", "1"});
    for (const bool oid : {false, true}) {
        std::vector<std::string> words{"-label", "old"};
        if (oid) words.push_back("-showoid");
        r = run("-details", words);
        EXPECT_EQ(r.code, 0);
        EXPECT_TRUE(contains(r.out, "X509 V1\n")) << r.out;
        EXPECT_FALSE(contains(r.out, "Extensions")) << r.out;
    }
    EXPECT_EQ(run("-details", {}).code, 206);
    EXPECT_EQ(run("-details", {"-label", "gone"}).code, QORKM_ERR_KEY_GET_BY_LABEL);
}

TEST_F(CertListing, DefaultEntry) {
    // The first entry is made without asking for the default and the second asks for it, so the
    // answer must be "b".
    createSelfSigned("a");
    createSelfSigned("b", {"-default_cert", "yes"});
    ToolRun r = run("-getdefault", {});
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "Label: b\nKey Size: 1024\nVersion: X509 V3\n")) << r.out;
    // A name is printed as its values, one to a line: "CN=b,O=Us" becomes "b" and then "Us".
    EXPECT_TRUE(contains(r.out, "Issued by: b\nUs\nSubject: b\nUs\nValid From: ")) << r.out;
    EXPECT_TRUE(contains(r.out, "Trusted: enabled\n")) << r.out;

    EXPECT_EQ(run("-setdefault", {"-label", "a"}).code, 0);
    r = run("-getdefault", {});
    EXPECT_TRUE(contains(r.out, "Label: a\n")) << r.out;
    // Here "none" is simply a label that no entry has. The default set just before must survive
    // the refusal.
    EXPECT_EQ(run("-setdefault", {"-label", "none"}).code, QORKM_ERR_KEY_GET_BY_LABEL);
    r = run("-getdefault", {});
    EXPECT_TRUE(contains(r.out, "Label: a\n")) << "a failed change keeps the default\n" << r.out;

    const struct {
        std::vector<std::string> words;
        int code;
        int help;
        const char* details;
    } refusals[] = {
        {{"-cert", "-getdefault", "-crypto", "m", "-tokenlabel", "t"}, 206, 709, "-db"},
        {{"-cert", "-setdefault", "-crypto", "m", "-label", "a"}, 206, 710, "-db"},
        {{"-cert", "-setdefault", "-db", db_, "-pw", "Secret1"}, 206, 710, "-label"},
    };
    for (const auto& c : refusals) {
        r = runTool(c.words);
        EXPECT_EQ(r.code, c.code) << c.details;
        EXPECT_TRUE(contains(r.out, std::string("Details: ") + c.details + "\n")) << r.out;
    }
}

TEST_F(CertListing, NoDefaultEntry) {
    // The database is not empty: its single entry was imported without asking for the default, and
    // being alone does not make it one.
    add(makeCert({.cn = "x", .ca = true}), "x");
    const ToolRun r = run("-getdefault", {});
    EXPECT_EQ(r.code, 219);
    EXPECT_FALSE(contains(r.out, "Label:")) << r.out;
}

}  // namespace
