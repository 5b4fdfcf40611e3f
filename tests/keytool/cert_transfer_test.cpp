// -cert -export, -import, -extract, -receive, -modify and -sign, and the
// -certreq commands: entries between databases and files, the request cycle
// through a CA entry of the database, and their refusals.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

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

// The failure report names the details, when there are any.
void expectDetails(const std::string& out, const std::string& details) {
    // An empty string means the row makes no claim about details, so nothing is checked.
    if (details.empty()) return;
    EXPECT_TRUE(contains(out, "Details: " + details + "\n")) << out;
}

// Deleter for ReqPtr, so a request is freed even when an ASSERT leaves the test early.
struct ReqFree {
    void operator()(X509_REQ* r) const { X509_REQ_free(r); }
};
using ReqPtr = std::unique_ptr<X509_REQ, ReqFree>;

// Tries PEM first and then DER, so one helper reads what -extract and -sign write in either
// format. The result is null if neither fits, and callers assert on it.
qorvex::X509Ptr readCertificate(const std::string& path) {
    const std::string text = keytool_test::readFile(path);
    // The BIO reads straight from the string without copying it, so the string has to outlive it.
    BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (x == nullptr) {
        // d2i_X509 moves this pointer forward, so it works on a local one.
        const auto* p = reinterpret_cast<const unsigned char*>(text.data());
        x = d2i_X509(nullptr, &p, static_cast<long>(text.size()));
    }
    return qorvex::X509Ptr(x);
}

// Reads PEM only, the form in which the request commands write their files here. Anything else
// gives null.
ReqPtr readRequest(const std::string& path) {
    const std::string text = keytool_test::readFile(path);
    BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    X509_REQ* r = PEM_read_bio_X509_REQ(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return ReqPtr(r);
}

// Gives the name in the order in which it is encoded, with slashes, as in
// "/C=DE/O=Us/CN=web.example". Names longer than the buffer are cut short, so it suits only the
// short subjects used here.
std::string subjectOf(X509* x) {
    char text[256];
    X509_NAME_oneline(X509_get_subject_name(x), text, sizeof text);
    return text;
}

// Fixture for entries that move between databases and files. run() and req() both lead to on(),
// which turns "@" words into paths and puts the database and its password in front. Each test
// starts with an empty database.
class Transfer : public KeyToolTest {
 protected:
    void SetUp() override { db_ = keytool_test::makeDatabase(dir_.path("k.kdb"), "Secret1"); }
    // The password is fixed, so this serves only databases made with "Secret1". Tests of a wrong
    // password call runTool themselves.
    ToolRun on(const std::string& db, const std::string& object, const std::string& action,
               std::vector<std::string> words) {
        for (std::string& w : words) w = at(w);
        words.insert(words.begin(), {object, action, "-db", db, "-pw", "Secret1"});
        return runTool(words);
    }
    // "@name" is a file of the test's directory.
    std::string at(const std::string& word) const {
        // Only a leading "@" counts. Full paths such as the targets returned by makeDatabase pass
        // through unchanged.
        return word.rfind("@", 0) == 0 ? dir_.path(word.substr(1)) : word;
    }
    ToolRun run(const std::string& action, std::vector<std::string> words) {
        return on(db_, "-cert", action, std::move(words));
    }
    ToolRun req(const std::string& action, std::vector<std::string> words) {
        return on(db_, "-certreq", action, std::move(words));
    }
    // Creates a self-signed entry with subject "CN=label,O=Us" to sign with. The ASSERT leaves
    // only this helper, so after a failure the test goes on and its later checks fail too.
    void createCa(const std::string& label) {
        const ToolRun r = run("-create", {"-label", label, "-dn", "CN=" + label + ",O=Us", "-size",
                                          "1024", "-ca", "true", "-sigalg", "sha256"});
        ASSERT_EQ(r.code, 0) << r.out;
    }
    // label=hasKey pairs of a database, in order.
    static std::string entries(const std::string& db) {
        uint32_t h = 0;
        // "unopened" keeps a failed open apart from an empty database, which gives "".
        if (QORKM_OpenKeyDb(db.c_str(), "Secret1", &h) != QORKM_OK) return "unopened";
        std::string out;
        _qorkm_labelnode* list = nullptr;
        (void)QORKM_GetKeyDbLabelList(h, &list);
        for (const _qorkm_labelnode* n = list; n != nullptr; n = n->next) {
            _qorkm_keyrecord* r = nullptr;
            if (QORKM_GetKeyItemByLabel(h, n->label, &r) != QORKM_OK) continue;
            out += std::string(n->label) + (r->isPrivateKey != 0 ? "+" : "") +
                   (r->isDefault != 0 ? "*" : "") + ";";
            QORKM_FreeKeyItem(r);
        }
        QORKM_FreeLabelList(list);
        (void)QORKM_CloseKeyDb(h);
        return out;
    }
    std::string db_;
};

// Exports one entry, then the whole database, to database and PKCS#12 targets. "ca" has a private
// key and "other" is a certificate alone, so both kinds are copied.
TEST_F(Transfer, ExportToDatabaseAndPkcs12) {
    createCa("ca");
    const TestCert other = makeCert({.cn = "other", .ca = true});
    qorvex_test::writeBytes(dir_.path("o.der"), other.der);
    ASSERT_EQ(run("-add", {"-label", "other", "-file", "@o.der"}).code, 0);

    const std::string target = keytool_test::makeDatabase(dir_.path("t.kdb"), "Secret1");
    ToolRun r = run("-export", {"-label", "ca", "-target", target, "-target_pw", "Secret1"});
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(entries(target), "ca+;");
    // Without -label the whole database is copied. "ca" is already in the target and fails as a
    // duplicate; "other" would have fitted, but must not be stored either.
    r = run("-export", {"-target", target, "-target_pw", "Secret1"});
    EXPECT_EQ(r.code, QORKM_ERR_DATABASE_DUPLICATE_KEY_SIGNATURE) << r.out;
    EXPECT_EQ(entries(target), "ca+;") << "all or none";
    // This target does not exist yet, so the export has to create it with the given password.
    r = run("-export", {"-target", "@new.kdb", "-target_pw", "Secret1"});
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(entries(dir_.path("new.kdb")), "ca+;other;") << "every entry";

    r = run("-export", {"-target", "@all.p12", "-target_pw", "Out12345"});
    ASSERT_EQ(r.code, 0) << r.out;
    const std::vector<uint8_t> p12 = qorvex_test::readBytes(dir_.path("all.p12"));
    // d2i_PKCS12 moves the pointer, so it gets a copy instead of the vector's own address.
    const unsigned char* p = p12.data();
    PKCS12* parsed = d2i_PKCS12(nullptr, &p, static_cast<long>(p12.size()));
    ASSERT_NE(parsed, nullptr);
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    STACK_OF(X509)* ca = nullptr;
    // The certificate that belongs to the key comes back in cert and the rest in ca. Which is
    // which does not matter for the next count, so it adds the two.
    EXPECT_EQ(PKCS12_parse(parsed, "Out12345", &key, &cert, &ca), 1);
    EXPECT_NE(key, nullptr);
    EXPECT_EQ(sk_X509_num(ca) + (cert != nullptr ? 1 : 0), 2) << "both certificates";
    // The key, the certificate and the stack with its members belong to the caller after parsing
    // and are freed one by one.
    EVP_PKEY_free(key);
    X509_free(cert);
    sk_X509_pop_free(ca, X509_free);
    PKCS12_free(parsed);
}

// A PKCS#7 target once received PKCS#12 bytes under its name.
TEST_F(Transfer, ExportAndImportRefuseOtherFiles) {
    createCa("ca");
    // Both commands write to -target, so both have to turn down the name before any bytes are
    // written there.
    for (const char* action : {"-export", "-import"}) {
        const ToolRun r = run(action, {"-target", "@out.p7b", "-target_pw", "Out12345"});
        EXPECT_EQ(r.code, 230) << action << "\n" << r.out;
        EXPECT_FALSE(keytool_test::readFile(dir_.path("out.p7b")).size() > 0) << action;
    }
}

// A copy with nothing to copy (an empty source, the source and target
// swapped) fails and leaves an existing target as it was.
TEST_F(Transfer, NothingToCopyLeavesTheTargetAlone) {
    // Makes two good targets first, one of each kind, so that a later failure has something it
    // could damage.
    createCa("ca");
    ASSERT_EQ(run("-export", {"-target", "@kept.p12", "-target_pw", "Out12345"}).code, 0);
    const std::string kept = keytool_test::makeDatabase(dir_.path("kept.kdb"), "Secret1");
    ASSERT_EQ(run("-export", {"-target", kept, "-target_pw", "Secret1"}).code, 0);
    // Compares whole files and not entries. PKCS#12 encryption uses random salts, so even a
    // rewrite with the same entries would show up as different bytes.
    const std::vector<uint8_t> p12Before = qorvex_test::readBytes(dir_.path("kept.p12"));
    const std::vector<uint8_t> kdbBefore = qorvex_test::readBytes(kept);
    const std::string empty = keytool_test::makeDatabase(dir_.path("empty.kdb"), "Secret1");
    // Each action is run against each kind of target, always with the empty database as the
    // source.
    struct Case {
        const char* action;
        std::string target;
        const char* what;
    } cases[] = {
        {"-import", dir_.path("kept.p12"), "import, -db and -target swapped"},
        {"-export", dir_.path("kept.p12"), "export of an empty database to PKCS#12"},
        {"-import", kept, "import of an empty database"},
        {"-export", kept, "export of an empty database"},
    };
    for (const Case& c : cases) {
        // The two targets have different passwords, so the right one is picked by path. With a
        // wrong one the call could fail for another reason than the empty source.
        const ToolRun r = runTool({"-cert", c.action, "-db", empty, "-pw", "Secret1", "-target",
                                   c.target, "-target_pw", c.target == kept ? "Secret1" : "Out12345"});
        // The same code as for a label that is not found; the details line is what names the empty
        // source.
        EXPECT_EQ(r.code, QORKM_ERR_KEY_GET_BY_LABEL) << c.what << "\n" << r.out;
        EXPECT_NE(r.out.find("Details: no entries to copy\n"), std::string::npos) << r.out;
        EXPECT_EQ(qorvex_test::readBytes(dir_.path("kept.p12")), p12Before) << c.what;
        EXPECT_EQ(qorvex_test::readBytes(kept), kdbBefore) << c.what;
    }
    // The kept database is not only unchanged but still opens and holds its entry with the key.
    EXPECT_EQ(entries(kept), "ca+;");
}

// The new name applies in the target only when -label picks a single entry. Without -label the
// entries keep their names.
TEST_F(Transfer, ImportWithNewLabel) {
    createCa("ca");
    const std::string target = keytool_test::makeDatabase(dir_.path("t.kdb"), "Secret1");
    ToolRun r = runTool({"-cert", "-import", "-db", db_, "-pw", "Secret1", "-label", "ca",
                         "-new_label", "renamed", "-target", target, "-target_pw", "Secret1"});
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(entries(target), "renamed+;");
    // The target does not exist before the call. Code 201 again reports an option that was not
    // read, after the copy was made.
    r = runTool({"-cert", "-import", "-db", db_, "-pw", "Secret1", "-new_label", "x", "-target",
                 dir_.path("u.kdb"), "-target_pw", "Secret1"});
    EXPECT_EQ(r.code, 201) << "-new_label is read only with -label\n" << r.out;
    EXPECT_EQ(entries(dir_.path("u.kdb")), "ca+;") << "imported before the report";
}

// The default format is PEM, and "binary" gives DER. Both files have to hold the same certificate.
TEST_F(Transfer, ExtractBothFormats) {
    createCa("ca");
    ASSERT_EQ(run("-extract", {"-label", "ca", "-target", "@ca.pem"}).code, 0);
    ASSERT_EQ(run("-extract", {"-label", "ca", "-target", "@ca.der", "-format", "binary"}).code,
              0);
    EXPECT_TRUE(contains(keytool_test::readFile(dir_.path("ca.pem")), "-----BEGIN CERTIFICATE"));
    const qorvex::X509Ptr a = readCertificate(dir_.path("ca.pem"));
    const qorvex::X509Ptr b = readCertificate(dir_.path("ca.der"));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(X509_cmp(a.get(), b.get()), 0);

    // The format is matched by case, so "ASCII" is refused. In the last row -target is valid, so
    // the missing label is what fails.
    const struct {
        std::vector<std::string> words;
        int code;
        const char* details;
    } refusals[] = {
        {{"-target", "@x"}, 206, "-label"},
        {{"-label", "ca"}, 206, "-target"},
        {{"-label", "ca", "-target", "@ca.pem"}, 233, "@ca.pem"},
        {{"-label", "ca", "-target", "@y", "-format", "ASCII"}, 210, "ASCII"},
        {{"-label", "gone", "-target", "@z"}, QORKM_ERR_KEY_GET_BY_LABEL, ""},
    };
    for (const auto& c : refusals) {
        const ToolRun r = run("-extract", c.words);
        EXPECT_EQ(r.code, c.code) << c.details << "\n" << r.out;
        // at() turns "@ca.pem" into the full path that the report prints and leaves "-label" or an
        // empty string alone.
        expectDetails(r.out, at(c.details));
    }
    // An existing target is refused before the database is opened.
    const ToolRun wrong = runTool({"-cert", "-extract", "-db", db_, "-pw", "Wrong1", "-label",
                                   "ca", "-target", dir_.path("ca.pem")});
    EXPECT_EQ(wrong.code, 233);
}

// Follows one flag through -modify. The entry comes from -add without -trust.
TEST_F(Transfer, ModifyTrust) {
    const TestCert ca = makeCert({.cn = "ca", .ca = true});
    qorvex_test::writeBytes(dir_.path("ca.der"), ca.der);
    ASSERT_EQ(run("-add", {"-label", "ca", "-file", "@ca.der"}).code, 0);
    // Gives -2 if the database does not open and -1 if the flag was never written, so neither
    // failure can pass for 0 or 1.
    const auto trusted = [&] {
        uint32_t h = 0;
        int32_t flag = -1;
        if (QORKM_OpenKeyDb(db_.c_str(), "Secret1", &h) != QORKM_OK) return -2;
        (void)QORKM_IsTrusted(h, "ca", &flag);
        (void)QORKM_CloseKeyDb(h);
        return static_cast<int>(flag);
    };
    // The entry was trusted after -add, so the 0 checked next comes from this call.
    EXPECT_EQ(run("-modify", {"-label", "ca", "-trust", "disable"}).code, 0);
    EXPECT_EQ(trusted(), 0);
    EXPECT_EQ(run("-modify", {"-label", "ca"}).code, 0);
    EXPECT_EQ(trusted(), 0) << "nothing changes without -trust";
    // -modify refuses a value in the wrong case with 220, where -add takes "Enable" and stores the
    // entry as untrusted.
    EXPECT_EQ(run("-modify", {"-label", "ca", "-trust", "Enable"}).code, 220);
    EXPECT_EQ(run("-modify", {"-label", "ca", "-new_label", "x"}).code, 201);
    EXPECT_EQ(run("-modify", {"-label", "gone", "-trust", "enable"}).code,
              QORKM_ERR_KEY_GET_BY_LABEL);
    EXPECT_EQ(run("-modify", {"-trust", "enable"}).code, 206);
    // Switches the flag back on, which also shows that the refused calls before it left the entry
    // usable.
    EXPECT_EQ(run("-modify", {"-label", "ca", "-trust", "enable"}).code, 0);
    EXPECT_EQ(trusted(), 1);
}

// Follows one request from its creation through signing and receiving to a renewal. The steps
// build on each other: web.csr is signed twice, and the second certificate replaces the one from
// the first round.
TEST_F(Transfer, RequestCycle) {
    createCa("ca");
    // An empty list counts as success, code 0, and "done" is still printed.
    ToolRun r = req("-list", {});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "No certificate requests were found.\n---------\ndone\n");

    // The label is typed with blanks and a tab around it; the list below shows it as plain "web".
    r = req("-create", {"-label", "  web \t", "-dn", "CN=web.example,O=Us,C=DE", "-file",
                        "@web.csr", "-size", "1024", "-sigalg", "sha256"});
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out, "done\n");
    const ReqPtr request = readRequest(dir_.path("web.csr"));
    ASSERT_TRUE(request);
    // A request is signed with its own key, so checking it against the key inside proves that the
    // two belong together.
    EXPECT_EQ(X509_REQ_verify(request.get(), X509_REQ_get0_pubkey(request.get())), 1);
    r = req("-list", {});
    EXPECT_EQ(r.out, "Certificates requests found: \n---------\n\tweb\n---------\ndone\n");

    // Without -showoid the report is a short table with a fingerprint. With it the long form with
    // attributes and key value replaces that table, and the fingerprint is gone.
    r = req("-details", {"-label", "web"});
    ASSERT_EQ(r.code, 0) << r.out;
    for (const char* line : {"Label        : web\n", "Key Size     : 1024\n",
                             "Subject      : CN=web.example,O=Us,C=DE\n", "Finger Print : ",
                             "Signature Algorithm: sha256WithRSAEncryption\n"})
        EXPECT_TRUE(contains(r.out, line)) << line << r.out;
    EXPECT_FALSE(contains(r.out, "Value:")) << r.out;
    r = req("-details", {"-label", "web", "-showoid"});
    for (const char* line : {"Key Label: web\n", " Certificate Request Information\n",
                             "  Subject:    Common Name (CN):\n", "  Attributes\n",
                             "   Subject Public Key:", "  Value:"})
        EXPECT_TRUE(contains(r.out, line)) << line << r.out;
    EXPECT_FALSE(contains(r.out, "Finger Print")) << r.out;

    // Extracting writes the stored request again, equal to the last byte, so the label alone is
    // enough to get the file back.
    ASSERT_EQ(req("-extract", {"-label", "web", "-target", "@again.csr"}).code, 0);
    EXPECT_EQ(keytool_test::readFile(dir_.path("again.csr")),
              keytool_test::readFile(dir_.path("web.csr")));
    // -recreate also gives the same file, still signed with SHA-256. The sha1 typed here has no
    // effect except for the 201, and the label is trimmed as in -create.
    r = req("-recreate", {"-label", " web ", "-target", "@third.csr", "-sigalg", "sha1"});
    EXPECT_EQ(r.code, 201) << "-sigalg is not read\n" << r.out;
    EXPECT_EQ(keytool_test::readFile(dir_.path("third.csr")),
              keytool_test::readFile(dir_.path("web.csr")));

    // Signed by the CA entry and received: the request's key comes with it.
    r = run("-sign", {"-file", "@web.csr", "-label", "ca", "-target", "@web.pem", "-expire",
                      "30", "-sigalg", "sha256", "-sernum", "0x1F"});
    ASSERT_EQ(r.code, 0) << r.out;
    const qorvex::X509Ptr issued = readCertificate(dir_.path("web.pem"));
    ASSERT_TRUE(issued);
    // The name was typed with CN first and is encoded the other way round, country first, as RFC
    // 2253 text prescribes.
    EXPECT_EQ(subjectOf(issued.get()), "/C=DE/O=Us/CN=web.example");
    // The serial number may be given in hexadecimal: 0x1F is 31.
    EXPECT_EQ(ASN1_INTEGER_get(X509_get0_serialNumber(issued.get())), 0x1F);
    // Only the exact word "yes" makes an entry the default. "Yes" is accepted with code 0, but
    // "web" gets no "*" below.
    r = run("-receive", {"-file", "@web.pem", "-default_cert", "Yes"});
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(entries(db_), "ca+;web+;") << "Yes is not yes";
    // Receiving turned the pending request into the entry "web" with its key, so the list is empty
    // again.
    r = req("-list", {});
    EXPECT_TRUE(contains(r.out, "No certificate requests were found.")) << "consumed\n" << r.out;
    // The very certificate that is already stored counts as no renewal, so receiving it twice is
    // an error.
    r = run("-receive", {"-file", "@web.pem"});
    EXPECT_EQ(r.code, QORKM_ERR_REQKEY_FOR_CERT_NULL) << "neither pending nor a renewal\n" << r.out;

    // A new certificate for the same key and subject renews the entry.
    r = run("-sign", {"-file", "@web.csr", "-label", "ca", "-target", "@renewed.der", "-format",
                      "binary", "-expire", "60"});
    ASSERT_EQ(r.code, 0) << r.out;
    // No request is pending any more, so the entry can only be found through its key and subject.
    r = run("-receive", {"-file", "@renewed.der", "-format", "binary"});
    ASSERT_EQ(r.code, 0) << r.out;
    const qorvex::X509Ptr renewed = readCertificate(dir_.path("renewed.der"));
    // Reads the entry through the library, since entries() shows only the label and flags, which a
    // renewal leaves as they were.
    uint32_t h = 0;
    ASSERT_EQ(QORKM_OpenKeyDb(db_.c_str(), "Secret1", &h), QORKM_OK);
    _qorkm_keyrecord* rec = nullptr;
    ASSERT_EQ(QORKM_GetKeyItemByLabel(h, "web", &rec), QORKM_OK);
    const unsigned char* p = rec->certList->cert->der;
    // Parses its own copy, so the record can be freed before the comparison.
    qorvex::X509Ptr stored(d2i_X509(nullptr, &p, rec->certList->cert->derLength));
    QORKM_FreeKeyItem(rec);
    (void)QORKM_CloseKeyDb(h);
    ASSERT_TRUE(stored && renewed);
    // The stored certificate is the new one and not the first, so the entry was really replaced.
    EXPECT_EQ(X509_cmp(stored.get(), renewed.get()), 0);

    // A certificate no request asked for.
    const TestCert stranger = makeCert({.cn = "stranger"});
    qorvex_test::writeBytes(dir_.path("s.der"), stranger.der);
    // The key matches neither a pending request nor an entry. The details name "certreq" instead
    // of a label or file.
    r = run("-receive", {"-file", "@s.der"});
    EXPECT_EQ(r.code, QORKM_ERR_REQKEY_FOR_CERT_NULL);
    EXPECT_TRUE(contains(r.out, "Details: certreq\n")) << r.out;
}

TEST_F(Transfer, RequestRefusals) {
    // Leaves a pending request "x". One row below needs it for a label that is already taken, and
    // another to show that -target is missed before anything else.
    ASSERT_EQ(req("-create", {"-label", "x", "-dn", "CN=x", "-file", "@x.csr", "-size", "512"})
                  .code,
              0);
    // The subject needs a common name: "O=no cn" gives 209. A size that is no number gives 41, and
    // md5 is turned down with 227 when -fips is set.
    const struct {
        const char* action;
        std::vector<std::string> words;
        int code;
        const char* details;
    } cases[] = {
        {"-create", {"-file", "@a", "-dn", "CN=a"}, 206, "-label"},
        {"-create", {"-label", "a", "-dn", "CN=a"}, 206, "-file"},
        {"-create", {"-label", "a", "-file", "@a"}, 206, "-dn"},
        {"-create", {"-label", "a", "-file", "@a", "-dn", "O=no cn"}, 209, "O=no cn"},
        {"-create", {"-label", "a", "-file", "@a", "-dn", "CN=a", "-sigalg", "md5", "-fips"}, 227,
         "md5"},
        {"-create", {"-label", "a", "-file", "@a", "-dn", "CN=a", "-sigalg", "SHA256"}, 221,
         "SHA256"},
        {"-create", {"-label", "a", "-file", "@a", "-dn", "CN=a", "-size", "big"}, 41, ""},
        {"-create", {"-label", "x", "-file", "@a", "-dn", "CN=a", "-size", "512"}, 29, ""},
        {"-delete", {}, 206, "-label"},
        {"-delete", {"-label", "gone"}, QORKM_ERR_KEY_GET_BY_LABEL, ""},
        {"-details", {}, 206, "-label"},
        {"-extract", {}, 206, "-target"},
        {"-extract", {"-target", "@a"}, 206, "-label"},
        {"-recreate", {"-label", "x"}, 206, "-target"},
        {"-recreate", {"-target", "@a", "-label", "gone"}, QORKM_ERR_KEY_GET_BY_LABEL, ""},
    };
    for (const auto& c : cases) {
        const ToolRun r = req(c.action, c.words);
        EXPECT_EQ(r.code, c.code) << c.action << " " << c.details << "\n" << r.out;
        // The details in these rows contain no "@" path, so they are passed on as they are.
        expectDetails(r.out, c.details);
        EXPECT_FALSE(contains(r.out, "done\n")) << "no done after a failure\n" << r.out;
    }
    // Deletes the one request made at the start. The list is then empty, so none of the refused
    // -create calls left a request behind.
    EXPECT_EQ(req("-delete", {"-label", "x"}).code, 0);
    EXPECT_TRUE(contains(req("-list", {}).out, "No certificate requests"));
}

// A request of an outside tool asking to be a CA: signed, but without its
// extensions; one whose signature does not verify is refused.
TEST_F(Transfer, SignOutsideRequests) {
    createCa("ca");
    // Only the key of this certificate is used, to stand for a requester whose key is not in the
    // database.
    const TestCert subject = makeCert({.cn = "outside"});
    ReqPtr request(X509_REQ_new());
    // Version numbers count from zero here as well; 0 is version 1, the one defined for requests.
    X509_REQ_set_version(request.get(), 0);
    // The first -1 lets OpenSSL measure the text, the second appends the entry at the end of the
    // name.
    X509_NAME_add_entry_by_txt(X509_REQ_get_subject_name(request.get()), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("outside"), -1, -1, 0);
    X509_REQ_set_pubkey(request.get(), subject.key.get());
    STACK_OF(X509_EXTENSION)* exts = sk_X509_EXTENSION_new_null();
    sk_X509_EXTENSION_push(exts, X509V3_EXT_conf_nid(nullptr, nullptr, NID_basic_constraints,
                                                     "critical,CA:TRUE"));
    // The extensions are encoded into the request, so the stack still belongs to this test and is
    // freed next.
    X509_REQ_add_extensions(request.get(), exts);
    sk_X509_EXTENSION_pop_free(exts, X509_EXTENSION_free);
    // Has to come after the name, key and extensions, because the signature covers them all. The
    // call returns the signature's length, or 0 on failure.
    ASSERT_GT(X509_REQ_sign(request.get(), subject.key.get(), EVP_sha256()), 0);
    unsigned char* der = nullptr;
    const int n = i2d_X509_REQ(request.get(), &der);
    std::vector<uint8_t> bytes(der, der + n);
    OPENSSL_free(der);
    qorvex_test::writeBytes(dir_.path("o.der"), bytes);

    ToolRun r = run("-sign", {"-file", "@o.der", "-label", "ca", "-target", "@o.pem", "-format",
                              "ascii"});
    ASSERT_EQ(r.code, 0) << "DER read whatever -format says\n" << r.out;
    const qorvex::X509Ptr issued = readCertificate(dir_.path("o.pem"));
    ASSERT_TRUE(issued);
    // -1 means not found. The request asked for "CA:TRUE", and copying that would have turned the
    // requester into a CA.
    EXPECT_EQ(X509_get_ext_by_NID(issued.get(), NID_basic_constraints, -1), -1);
    // The request was signed with SHA-256, but the certificate follows the tool's own default and
    // not the request.
    EXPECT_EQ(X509_get_signature_nid(issued.get()), NID_sha1WithRSAEncryption);

    // The signature is the last field of a request, so the third byte from the end is part of its
    // value. Tags and lengths stay intact: the request still parses and only the verification
    // fails.
    bytes[bytes.size() - 3] ^= 0x01;  // inside the signature
    qorvex_test::writeBytes(dir_.path("bad.der"), bytes);
    r = run("-sign", {"-file", "@bad.der", "-label", "ca", "-target", "@bad.pem"});
    // The details name the label of the signing entry and not the request file.
    EXPECT_EQ(r.code, QORKM_ERR_REQUEST_SIGNATURE) << r.out;
    EXPECT_TRUE(contains(r.out, "Details: ca\n")) << r.out;
}

// -cert -sign took 0 and negative days, and wrote over any target, the
// database itself included.
TEST_F(Transfer, SignRefusals) {
    // Provides a working CA entry, a valid request and an occupied target, so that each row below
    // differs from a good call in one point.
    createCa("ca");
    ASSERT_EQ(req("-create", {"-label", "r", "-dn", "CN=r", "-file", "@r.csr", "-size", "512"})
                  .code,
              0);
    keytool_test::writeFile(dir_.path("taken.pem"), "mine");
    // "abc" and "0" give 231 while "-30" gives 129, as with -create. "@k.kdb" is the database
    // being used, and it is refused like any other existing file.
    const struct {
        std::vector<std::string> words;
        int code;
        int help;
        const char* details;
    } cases[] = {
        {{"-label", "ca", "-target", "@t"}, 206, 713, "-file"},
        {{"-file", "@r.csr", "-target", "@t"}, 206, 713, "-label"},
        {{"-file", "@r.csr", "-label", "ca"}, 206, 713, "-target"},
        {{"-file", "@r.csr", "-label", "ca", "-target", "@t", "-expire", "abc"}, 231, 713, "abc"},
        {{"-file", "@r.csr", "-label", "ca", "-target", "@t", "-expire", "0"}, 231, 713, "0"},
        {{"-file", "@r.csr", "-label", "ca", "-target", "@t", "-expire", "-30"}, 129, 713, "-30"},
        {{"-file", "@r.csr", "-label", "ca", "-target", "@taken.pem"}, 233, 0, "@taken.pem"},
        {{"-file", "@r.csr", "-label", "ca", "-target", "@k.kdb"}, 233, 0, "@k.kdb"},
        {{"-file", "@r.csr", "-label", "ca", "-target", "@t", "-sigalg", "md5", "-fips"}, 227, 0,
         ""},
        {{"-file", "@r.csr", "-label", "ca", "-target", "@t", "-sigalg", "SHA256"}, 221, 0,
         "SHA256"},
        {{"-file", "@r.csr", "-label", "gone", "-target", "@t"}, QORKM_ERR_KEY_GET_BY_LABEL, 0,
         ""},
        {{"-file", "@none.csr", "-label", "ca", "-target", "@t"}, 211, 0, ""},
    };
    for (const auto& c : cases) {
        const ToolRun r = run("-sign", c.words);
        EXPECT_EQ(r.code, c.code) << c.details << "\n" << r.out;
        expectDetails(r.out, at(c.details));
    }
    // The occupied file still holds its own text, so the refusal came before anything was written.
    EXPECT_EQ(keytool_test::readFile(dir_.path("taken.pem")), "mine");
    EXPECT_EQ(entries(db_), "ca+;") << "the database stays";
    // The same request, label and algorithm pass without -fips. This shows that the 227 above came
    // from -fips and not from md5 or the inputs.
    const ToolRun md5 =
        run("-sign", {"-file", "@r.csr", "-label", "ca", "-target", "@md5.pem", "-sigalg", "md5"});
    EXPECT_EQ(md5.code, 0) << md5.out;
}

}  // namespace
