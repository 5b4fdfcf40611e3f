// -cert -add and -cert -delete: single certificates in Base64 and DER,
// PKCS#7 and S/MIME messages, trust, labels, and their refusals.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "keytool/qorcertcmd.h"
#include "keytool_test_support.h"
#include "wex/unique_fd.h"
#include "wex/write_all.h"

namespace {

using keytool_test::KeyToolTest;
using keytool_test::runTool;
using keytool_test::ToolRun;
using qorvex_test::CertSpec;
using qorvex_test::makeCert;
using qorvex_test::TestCert;

// Encodes DER as Base64 text in CR LF lines. 100 bytes give 136 characters, so lines of 64, 64 and
// 8. The last line ends in CR LF too, which lets callers append a PEM footer directly. Empty input
// gives an empty string.
std::string base64(const std::vector<uint8_t>& der) {
    // Four characters for each started group of three bytes, plus one for the NUL that
    // EVP_EncodeBlock writes after them. Without the extra byte that NUL would land past the
    // string's end.
    std::string out(4 * ((der.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), der.data(),
                                  static_cast<int>(der.size()));
    // The return value leaves out the NUL, so this cuts it off again.
    out.resize(static_cast<std::size_t>(n));
    // Lines of 64, as mail carries them.
    std::string lines;
    // substr stops at the end of the string, so a short last line needs no special case.
    for (std::size_t i = 0; i < out.size(); i += 64) lines += out.substr(i, 64) + "\r\n";
    return lines;
}

// Builds a signed-data message that carries certificates and no signer, in the order given.
// AddMessages relies on that order: the first certificate gets the typed label.
std::vector<uint8_t> pkcs7Of(const std::vector<const TestCert*>& certs) {
    PKCS7* p7 = PKCS7_new();
    // The type has to be set first: both the inner content and the certificates are stored in the
    // structure that this call creates.
    PKCS7_set_type(p7, NID_pkcs7_signed);
    PKCS7_content_new(p7, NID_pkcs7_data);
    // The message takes its own reference to each certificate, so the TestCert objects stay the
    // owners and PKCS7_free below does not take them away.
    for (const TestCert* c : certs) PKCS7_add_certificate(p7, c->cert.get());
    unsigned char* der = nullptr;
    // With a null pointer passed in, i2d allocates the buffer itself, hence the OPENSSL_free once
    // the bytes are copied.
    const int n = i2d_PKCS7(p7, &der);
    std::vector<uint8_t> out(der, der + n);
    OPENSSL_free(der);
    PKCS7_free(p7);
    return out;
}

// Fixture for the -cert tests. Each test gets a new database in its own directory, so labels may
// repeat between tests and entries() starts out empty.
class Cert : public KeyToolTest {
 protected:
    void SetUp() override {
        db_ = keytool_test::makeDatabase(dir_.path("k.kdb"), "Secret1");
    }
    // Runs "-cert action" on the fixture's database. A word with a leading "@" becomes a path in
    // the test's directory, so "@a.arm" turns into the full path of a.arm. Other databases or
    // passwords need runTool directly, as these are fixed here.
    ToolRun run(const std::string& action, std::vector<std::string> words) {
        for (std::string& w : words)
            if (w.rfind("@", 0) == 0) w = dir_.path(w.substr(1));
        words.insert(words.begin(), {"-cert", action, "-db", db_, "-pw", "Secret1"});
        return runTool(words);
    }
    // label=trusted pairs of the database, in order.
    std::string entries() {
        // Lists the entries as "a=t;c=u;", t for trusted and u for not. A database that cannot be
        // opened gives "unopened", so a check for "" cannot pass by mistake when the open fails.
        uint32_t h = 0;
        std::string out;
        if (QORKM_OpenKeyDb(db_.c_str(), "Secret1", &h) != QORKM_OK) return "unopened";
        _qorkm_labelnode* list = nullptr;
        if (QORKM_GetKeyDbLabelList(h, &list) == QORKM_OK) {
            for (const _qorkm_labelnode* n = list; n != nullptr; n = n->next) {
                _qorkm_keyrecord* r = nullptr;
                // An entry that is listed but cannot be fetched is left out, so it shows up as a
                // missing pair in the comparison.
                if (QORKM_GetKeyItemByLabel(h, n->label, &r) != QORKM_OK) continue;
                out += std::string(n->label) + "=" + (r->isTrusted != 0 ? "t" : "u") + ";";
                QORKM_FreeKeyItem(r);
            }
        }
        QORKM_FreeLabelList(list);
        (void)QORKM_CloseKeyDb(h);
        return out;
    }
    std::string db_;
};

// Four ways to name format and trust. The label " a\t" is stored as "a", so -add trims blanks and
// tabs. Without -trust an entry is trusted.
TEST_F(Cert, AddSingleCertificates) {
    const TestCert a = makeCert({.cn = "a", .ca = true});
    const TestCert b = makeCert({.cn = "b", .ca = true});
    const TestCert c = makeCert({.cn = "c", .ca = true});
    const TestCert d = makeCert({.cn = "d", .ca = true});
    keytool_test::writeFile(dir_.path("a.arm"), "-----BEGIN CERTIFICATE-----\n" + base64(a.der) +
                                                    "-----END CERTIFICATE-----\n");
    qorvex_test::writeBytes(dir_.path("b.der"), b.der);
    qorvex_test::writeBytes(dir_.path("c.der"), c.der);
    qorvex_test::writeBytes(dir_.path("d.der"), d.der);
    EXPECT_EQ(run("-add", {"-label", " a\t", "-file", "@a.arm"}).code, 0);
    EXPECT_EQ(run("-add", {"-label", "b", "-file", "@b.der"}).code, 0)
        << "DER without -format: tried again as binary";
    EXPECT_EQ(run("-add", {"-label", "c", "-file", "@c.der", "-format", "binary", "-trust",
                           "disable"})
                  .code,
              0);
    // The value is matched by case: "Enable" is accepted with code 0, yet the entry ends up
    // untrusted, as d=u below shows.
    EXPECT_EQ(run("-add", {"-label", "d", "-file", "@d.der", "-trust", "Enable"}).code, 0);
    EXPECT_EQ(entries(), "a=t;b=t;c=u;d=u;");
}

// A message may hold several certificates. The first takes the typed label, the others are
// labelled with their subject names.
TEST_F(Cert, AddMessages) {
    const TestCert one = makeCert({.cn = "one", .ca = true});
    const TestCert two = makeCert({.cn = "two", .o = "Org, Inc", .ca = true});
    const TestCert three = makeCert({.cn = "three", .ca = true});
    // Plain Base64 without BEGIN and END lines, as the mail header announces it.
    const std::string body = base64(pkcs7Of({&one, &two, &three}));
    keytool_test::writeFile(dir_.path("m.eml"),
                            "MIME-Version: 1.0\r\nContent-Type: application/pkcs7-mime\r\n"
                            "Content-Transfer-Encoding: base64\r\n\r\n" +
                                body);
    // Code 201 reports an option that was not read. It does not undo the work: the entries are
    // checked next and all three are there.
    ToolRun r = run("-add", {"-label", "first", "-file", "@m.eml", "-format", "binary"});
    EXPECT_EQ(r.code, 201) << "-format is not read for a message\n" << r.out << r.err;
    // The comma inside "Org, Inc" is escaped with a backslash in the label, which keeps it apart
    // from the commas between name parts.
    EXPECT_EQ(entries(), "first=t;CN=two,O=Org\\, Inc,C=US=t;CN=three,O=Test Org,C=US=t;");

    // LF LF ends the header too; a name with ".p7" anywhere is a message.
    const TestCert four = makeCert({.cn = "four", .ca = true});
    // Here ".p7" stands in the middle of the name and the extension is .pem, yet the file has to
    // be taken as a message.
    keytool_test::writeFile(dir_.path("x.p7.pem"),
                            "Content-Type: application/pkcs7-mime\n\n" + base64(pkcs7Of({&four})));
    r = run("-add", {"-label", "four", "-file", "@x.p7.pem"});
    EXPECT_EQ(r.code, 0) << r.out;
    // A search instead of a full comparison, since the three entries from the first message are
    // still in the database.
    EXPECT_NE(entries().find("four=t;"), std::string::npos);
}

// A PKCS#7 file as such (DER or PEM, no message header), and certificates
// read from a pipe, whose status gives no size.
TEST_F(Cert, AddPkcs7FilesAndPipes) {
    const TestCert five = makeCert({.cn = "five", .ca = true});
    const TestCert six = makeCert({.cn = "six", .ca = true});
    qorvex_test::writeBytes(dir_.path("five.p7b"), pkcs7Of({&five}));
    keytool_test::writeFile(
        dir_.path("six.p7b"),
        "-----BEGIN PKCS7-----\n" + base64(pkcs7Of({&six})) + "-----END PKCS7-----\n");
    ToolRun r = run("-add", {"-label", "five", "-file", "@five.p7b"});
    EXPECT_EQ(r.code, 0) << "DER PKCS#7\n" << r.out;
    r = run("-add", {"-label", "six", "-file", "@six.p7b"});
    EXPECT_EQ(r.code, 0) << "PEM PKCS#7\n" << r.out;

    const TestCert seven = makeCert({.cn = "seven", .ca = true});
    const TestCert eight = makeCert({.cn = "eight", .ca = true});
    // One row for each encoding sent through the pipe. The options differ because the DER row
    // names its format and the PEM row leaves it to the default.
    struct Case {
        std::string bytes;
        std::vector<std::string> options;
        const char* label;
        const char* what;
    } cases[] = {
        {std::string(seven.der.begin(), seven.der.end()), {"-format", "binary"}, "seven",
         "DER from a pipe"},
        {"-----BEGIN CERTIFICATE-----\n" + base64(eight.der) + "-----END CERTIFICATE-----\n",
         {}, "eight", "PEM from a pipe"},
    };
    for (const Case& c : cases) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        // Has to stay open until runTool returns, because the tool reaches the pipe through this
        // descriptor's number under /dev/fd.
        const wex::UniqueFd readEnd(fds[0]);
        {
            // The inner block closes the write end before the tool starts. While it is open, a
            // reader would wait for more bytes and never see the end of the file.
            const wex::UniqueFd writeEnd(fds[1]);
            // All bytes are written before anyone reads, so a case has to fit in the pipe's
            // buffer. One certificate does; a much larger input would block here.
            ASSERT_TRUE(wex::writeAll(writeEnd.get(), c.bytes.data(), c.bytes.size()));
        }
        // The path is passed without "@", so run() leaves it as it is.
        std::vector<std::string> words{"-label", c.label, "-file",
                                       "/dev/fd/" + std::to_string(readEnd.get())};
        words.insert(words.end(), c.options.begin(), c.options.end());
        r = run("-add", words);
        EXPECT_EQ(r.code, 0) << c.what << "\n" << r.out;
    }
    EXPECT_EQ(entries(), "five=t;six=t;seven=t;eight=t;");
}

// Each row is one refused call with its exit code and the text after "Details: ". At the end the
// database has to be empty still.
TEST_F(Cert, Refusals) {
    // Binary bytes without a blank line: never read as DER.
    qorvex_test::writeBytes(dir_.path("ca.p7b"), {0x30, 0x06, 0x06, 0x01, 0x0a, 0x0d, 0x0a, 0x0d});
    // A header with its blank line but no body after it. bad.eml is the opposite case: it has a
    // body, but one that is not Base64.
    keytool_test::writeFile(dir_.path("nobody.eml"), "Subject: x\r\n\r\n");
    keytool_test::writeFile(dir_.path("bad.eml"), "Subject: x\n\n!!!!\n");
    keytool_test::writeFile(dir_.path("p.p12"), "not a database");
    // The first word is the action, the rest its options. Details with a leading "@" stand for the
    // full path, as the tool reports it. A missing message file gives 89, while a missing .der
    // file gives 211.
    const struct {
        std::vector<std::string> words;
        int code;
        std::string details;
    } cases[] = {
        {{"-add", "-file", "@ca.p7b"}, 206, "-label"},
        {{"-add", "-label", "x"}, 206, "-file"},
        {{"-add", "-label", "x", "-file", "@gone.eml"}, 89, "@gone.eml"},
        {{"-add", "-label", "x", "-file", "@nobody.eml"}, 119, "@nobody.eml"},
        {{"-add", "-label", "x", "-file", "@bad.eml"}, 119, "@bad.eml"},
        {{"-add", "-label", "x", "-file", "@ca.p7b"}, 119, "@ca.p7b"},
        {{"-add", "-label", "x", "-file", "@gone.der"}, 211, ""},
        {{"-delete"}, 206, "-label"},
        {{"-delete", "-label", "x"}, 117, "x"},
    };
    for (const auto& c : cases) {
        // Splits off the action, which run() takes separately. For the bare "-delete" row the rest
        // is empty.
        std::vector<std::string> rest(c.words.begin() + 1, c.words.end());
        const ToolRun r = run(c.words[0], rest);
        const std::string details =
            c.details.rfind("@", 0) == 0 ? dir_.path(c.details.substr(1)) : c.details;
        EXPECT_EQ(r.code, c.code) << c.words[0] << " " << c.words.back() << "\n" << r.out;
        // A row without details, the missing .der file, checks the code alone.
        if (!details.empty()) {
            EXPECT_NE(r.out.find("Details: " + details + "\n"), std::string::npos) << r.out;
        }
    }
    // Goes through runTool because run() would put in the fixture's own database. The file's
    // content does not matter: the refusal is code 1 and the bytes stay as they were.
    const ToolRun p12 = runTool({"-cert", "-add", "-db", dir_.path("p.p12"), "-pw", "x",
                                 "-label", "x", "-file", dir_.path("ca.p7b")});
    EXPECT_EQ(p12.code, 1) << "nothing can be added to a PKCS#12 file\n" << p12.out;
    EXPECT_NE(p12.out.find("Details: DB must be CMS type\n"), std::string::npos) << p12.out;
    EXPECT_EQ(keytool_test::readFile(dir_.path("p.p12")), "not a database");
    // An empty string and not "unopened", so the database still opens and none of the refused
    // calls left an entry.
    EXPECT_EQ(entries(), "");
}

// Unlike -add, which trims the label, -delete looks for "a " with its blank and finds nothing.
TEST_F(Cert, DeleteTakesTheLabelAsTyped) {
    const TestCert a = makeCert({.cn = "a", .ca = true});
    qorvex_test::writeBytes(dir_.path("a.der"), a.der);
    ASSERT_EQ(run("-add", {"-label", "a", "-file", "@a.der"}).code, 0);
    EXPECT_EQ(run("-delete", {"-label", "a "}).code, QORKM_ERR_KEY_GET_BY_LABEL);
    // run() passes the right password each time, so the wrong one needs a call of its own.
    const ToolRun wrong =
        runTool({"-cert", "-delete", "-db", db_, "-pw", "Wrong1", "-label", "a"});
    EXPECT_EQ(wrong.code, QORKM_ERR_DATABASE_INVALID_PASSWORD);
    // The entry has survived both failed deletes; only the exact label with the right password
    // removes it.
    EXPECT_EQ(entries(), "a=t;");
    EXPECT_EQ(run("-delete", {"-label", "a"}).code, 0);
    EXPECT_EQ(entries(), "");
}

// readWholeFile appends to the buffer and returns the number of bytes it read: "x" plus "abc"
// gives "xabc" and 3, not 4. A missing file throws instead of returning a count.
TEST_F(Cert, ReadWholeFileInReadOnlyDirectory) {
    const std::string sub = dir_.path("ro");
    ASSERT_EQ(::mkdir(sub.c_str(), 0700), 0);
    keytool_test::writeFile(sub + "/f", "abc");
    // Mode 0500 allows reading and entering the directory but not creating files in it, so the
    // read must not depend on writing anything beside the file.
    ASSERT_EQ(::chmod(sub.c_str(), 0500), 0);
    QorBuffer out(std::string_view("x"));
    EXPECT_EQ(wex::keytool::readWholeFile(out, (sub + "/f").c_str()), 3);
    EXPECT_STREQ(out.c_str(), "xabc") << "appended";
    EXPECT_THROW((void)wex::keytool::readWholeFile(out, (sub + "/none").c_str()), QorException);
    // Write permission on the directory is needed again before the file in it can be removed.
    ASSERT_EQ(::chmod(sub.c_str(), 0700), 0);
}

// The created entry's certificate, parsed, with its default flag.
struct Created {
    // Null when the database did not open, the label was not found or the DER did not parse.
    // Callers assert on it before they use the certificate.
    qorvex::X509Ptr cert;
    bool isDefault = false;
};

Created createdEntry(const std::string& db, const char* label) {
    Created out;
    uint32_t h = 0;
    if (QORKM_OpenKeyDb(db.c_str(), "Secret1", &h) != QORKM_OK) return out;
    _qorkm_keyrecord* r = nullptr;
    if (QORKM_GetKeyItemByLabel(h, label, &r) == QORKM_OK) {
        // EXPECT and not ASSERT, since ASSERT can only be used in functions that return void. It
        // checks that a created entry holds its private key.
        EXPECT_NE(r->isPrivateKey, 0) << label;
        out.isDefault = r->isDefault != 0;
        const _qorkm_certrecord* c = r->certList != nullptr ? r->certList->cert : nullptr;
        if (c != nullptr) {
            // d2i_X509 moves the pointer it is given, so it gets a copy and the record's own
            // pointer stays put. The parsed certificate owns its data and outlives
            // QORKM_FreeKeyItem below.
            const unsigned char* p = c->der;
            out.cert.reset(d2i_X509(nullptr, &p, c->derLength));
        }
        QORKM_FreeKeyItem(r);
    }
    (void)QORKM_CloseKeyDb(h);
    return out;
}

// DER of the extension's value, empty without it; its critical flag.
std::vector<uint8_t> extensionValue(X509* x, int nid, bool* critical = nullptr) {
    const int at = X509_get_ext_by_NID(x, nid, -1);
    // The critical flag is left untouched in this case, so a caller that reuses one variable would
    // still see the value from its last call.
    if (at < 0) return {};
    X509_EXTENSION* e = X509_get_ext(x, at);
    if (critical != nullptr) *critical = X509_EXTENSION_get_critical(e) != 0;
    const ASN1_OCTET_STRING* v = X509_EXTENSION_get_data(e);
    return {v->data, v->data + v->length};
}

// Refusals of -create, all before an entry is stored. The expiry shows two kinds: "0" and "3d"
// give 231, while -5 and a period of some 8,200 years give 129. The details for "-ca Yes" are in
// lower case, unlike the word typed.
TEST_F(Cert, CreateRefusals) {
    const struct {
        std::vector<std::string> words;
        int code;
        std::string details;
    } cases[] = {
        {{"-dn", "CN=x"}, 206, "-label"},
        {{"-label", "x"}, 206, "-dn"},
        {{"-label", "x", "-dn", "CN=x", "-x509version", "4"}, 207, "4"},
        {{"-label", "x", "-dn", "CN=x", "-x509version", "0"}, 207, "0"},
        {{"-label", "x", "-dn", "CN=x", "-expire", "0"}, 231, "0"},
        {{"-label", "x", "-dn", "CN=x", "-expire", "3d"}, 231, "3d"},
        {{"-label", "x", "-dn", "CN=x", "-expire", "-5"}, 129, "-5"},
        {{"-label", "x", "-dn", "CN=x", "-expire", "3000000"}, 129, "x"},
        {{"-label", "x", "-dn", "CN=x", "-ca", "Yes"}, 229, "yes"},
        {{"-label", "x", "-dn", "CN=x", "-sigalg", "SHA256"}, 221, "SHA256"},
        {{"-label", "x", "-dn", "CN=x", "-sigalg", "md5", "-fips"}, 227, "md5"},
        {{"-label", "x", "-dn", "CN=x", "-san_ipaddr", "10.0.0.1"}, 201, "-san_ipaddr"},
        {{"-label", "x", "-dn", "CN=x", "-size", "100"}, 41, "x"},
        {{"-label", "x", "-dn", "CN=x", "-size", "16385"}, 41, "x"},
    };
    for (const auto& c : cases) {
        const ToolRun r = run("-create", c.words);
        EXPECT_EQ(r.code, c.code) << c.words.back() << "\n" << r.out;
        EXPECT_NE(r.out.find("Details: " + c.details + "\n"), std::string::npos) << r.out;
    }
    // The -san_ipaddr row gives 201 as well, but here nothing is stored, while the "mail" entry in
    // the next test is created in spite of its 201.
    EXPECT_EQ(entries(), "");
    // Both the database and the algorithm are wrong here, so the code tells which check comes
    // first.
    const ToolRun missing = runTool({"-cert", "-create", "-db", dir_.path("none.kdb"), "-pw",
                                     "Secret1", "-label", "x", "-dn", "CN=x", "-sigalg", "sha3"});
    EXPECT_EQ(missing.code, 221) << "options are checked before the database is opened";
    EXPECT_FALSE(std::filesystem::exists(dir_.path("none.kdb")));
}

TEST_F(Cert, CreateExtensionsAndVersions) {
    // Covers several readings at once: the label is trimmed, "TRUE" counts as true, the comma at
    // the end of the host list adds no empty name, and 36500 days are accepted.
    ToolRun r = run("-create", {"-label", " ca ", "-dn", "CN=ca,O=Test Org,C=US", "-ca", "TRUE",
                                "-san_dnsname", "a.example, b.example,", "-sigalg", "sha256",
                                "-default_cert", "yes", "-expire", "36500"});
    ASSERT_EQ(r.code, 0) << r.out;
    Created ca = createdEntry(db_, "ca");
    ASSERT_TRUE(ca.cert);
    EXPECT_TRUE(ca.isDefault);
    // The version field counts from zero: 2 means version 3, and 1 further down means version 2.
    EXPECT_EQ(X509_get_version(ca.cert.get()), 2);
    EXPECT_EQ(X509_check_issued(ca.cert.get(), ca.cert.get()), X509_V_OK);
    bool critical = false;
    // A SEQUENCE of three bytes that holds only the BOOLEAN true, so no path length is set.
    EXPECT_EQ(extensionValue(ca.cert.get(), NID_basic_constraints, &critical),
              (std::vector<uint8_t>{0x30, 0x03, 0x01, 0x01, 0xff}));
    EXPECT_TRUE(critical);
    // The outer length 0x17 is 23: 2 + 9 for "a.example" and 2 + 10 for " b.example", whose
    // leading blank counts. 0x82 is the tag of a DNS name.
    const std::vector<uint8_t> dns{0x30, 0x17, 0x82, 0x09, 'a', '.', 'e', 'x', 'a', 'm', 'p',
                                   'l',  'e',  0x82, 0x0a, ' ', 'b', '.', 'e', 'x', 'a', 'm',
                                   'p',  'l',  'e'};
    EXPECT_EQ(extensionValue(ca.cert.get(), NID_subject_alt_name, &critical), dns)
        << "two names in order, the blank kept";
    // The flag was true after the call for the basic constraints, so false here was really written
    // by the last call.
    EXPECT_FALSE(critical);
    EXPECT_EQ(X509_get_signature_nid(ca.cert.get()), NID_sha256WithRSAEncryption);

    r = run("-create", {"-label", "plain", "-dn", "CN=plain", "-ca", "False"});
    ASSERT_EQ(r.code, 0) << r.out;
    Created plain = createdEntry(db_, "plain");
    ASSERT_TRUE(plain.cert);
    // DER leaves out a value equal to its default, so "not a CA" is an empty SEQUENCE. That
    // differs from having no extension, which would give an empty vector.
    EXPECT_EQ(extensionValue(plain.cert.get(), NID_basic_constraints),
              (std::vector<uint8_t>{0x30, 0x00}));
    // This call names neither algorithm nor size, so this and the next check pin the defaults:
    // SHA-1 with RSA and 1024 bits.
    EXPECT_EQ(X509_get_signature_nid(plain.cert.get()), NID_sha1WithRSAEncryption);
    EXPECT_EQ(EVP_PKEY_get_bits(X509_get0_pubkey(plain.cert.get())), 1024);

    // "2x" is read as 2, its leading digits. The -expire option is stricter and refuses "3d".
    r = run("-create", {"-label", "v2", "-dn", "CN=v2", "-x509version", "2x"});
    ASSERT_EQ(r.code, 0) << r.out;
    Created v2 = createdEntry(db_, "v2");
    ASSERT_TRUE(v2.cert);
    EXPECT_EQ(X509_get_version(v2.cert.get()), 1);
    EXPECT_EQ(X509_get_ext_count(v2.cert.get()), 0) << "no option, no extensions";

    // E-mail wins; the host names stay unread.
    r = run("-create", {"-label", "mail", "-dn", "CN=mail", "-san_emailaddr", "a@b.example",
                        "-san_dnsname", "x.example"});
    EXPECT_EQ(r.code, 201) << r.out << r.err;
    Created mail = createdEntry(db_, "mail");
    ASSERT_TRUE(mail.cert);
    const std::string address = "a@b.example";
    // The address has 11 characters, so the SEQUENCE length is 13, and 0x81 tags an e-mail
    // address. One length byte is enough while the lengths stay below 128.
    std::vector<uint8_t> email{0x30, static_cast<uint8_t>(address.size() + 2), 0x81,
                               static_cast<uint8_t>(address.size())};
    email.insert(email.end(), address.begin(), address.end());
    EXPECT_EQ(extensionValue(mail.cert.get(), NID_subject_alt_name), email);
    // Three entries were created after "ca" without -default_cert, and none of them took the
    // default flag away.
    EXPECT_TRUE(createdEntry(db_, "ca").isDefault);
    EXPECT_EQ(run("-create", {"-label", "ca", "-dn", "CN=again"}).code,
              QORKM_ERR_DATABASE_DUPLICATE_LABEL);
}

// Checks how a choice number and a text become an encoded name. The choice is not the tag number:
// choice 2 gives tag 2, but choice 3 gives tag 4, a directory name.
TEST(GeneralNameValue, Choices) {
    QorASNGeneralName name;
    const QorBuffer text(std::string_view("h.example"));
    EXPECT_NO_THROW(wex::keytool::setGeneralNameValue(name, text, 2, 0));
    EXPECT_EQ(name.encode().front(), 0x82);
    // A directoryName comes as RFC 2253 text.
    EXPECT_NO_THROW(wex::keytool::setGeneralNameValue(
        name, QorBuffer(std::string_view("CN=x,O=y")), 3, 0));
    EXPECT_EQ(name.encode().front(), 0xA4);
    // The text "h.example" is used in each row. Choice 3 worked above with "CN=x,O=y" and fails
    // here because this text is no distinguished name.
    const struct {
        int choice;
        int kind;
        int code;
    } bad[] = {{4, 0, QORASN_ERR_UNSUPPORTED_CHOICE},
               {2, 6, QORASN_ERR_UNSUPPORTED_CHOICE},
               {6, 0, QORKM_ERR_ASN},
               {3, 0, QORKM_ERR_ASN}};
    for (const auto& b : bad) {
        try {
            wex::keytool::setGeneralNameValue(name, text, b.choice, b.kind);
            // Reached only if the call did not throw, so a value that is wrongly accepted fails
            // the test.
            ADD_FAILURE() << b.choice << " " << b.kind;
        } catch (const QorException& e) {
            EXPECT_EQ(e.getError(), b.code) << b.choice << " " << b.kind;
        }
    }
}

}  // namespace
