// The program itself: exit statuses as the shell sees them, the prompt on a
// typed password, and where its code was loaded from.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "keytool/qorcapicmd_loaded_from.h"
#include "keytool_process_support.h"
#include "keytool_test_support.h"

namespace {

using keytool_test::KeyToolTest;
using keytool_test::quoted;
using keytool_test::runCommandLine;

// Starts the built program and the openssl command line as separate processes and judges them by
// their exit statuses and by the files they leave in the test's directory. run serves the calls
// where only the status counts; where output matters, a test redirects it to a file and reads that
// back. Later steps feed on the files of earlier ones, so a step that others depend on uses ASSERT
// and ends the test at once.
class Program : public KeyToolTest {
 protected:
    // arguments becomes part of a shell line unchanged, so the caller must quote paths and any
    // value with a blank, such as 'CN=Test CA,O=Test'. Both output streams are discarded.
    int run(const std::string& arguments) {
        return runCommandLine(quoted(KEYTOOL_PROGRAM) + " " + arguments + " > /dev/null 2>&1");
    }
};

TEST_F(Program, ExitStatuses) {
    // If the program were absent, the statuses below would be the shell's own and would only
    // confuse.
    ASSERT_TRUE(std::filesystem::exists(KEYTOOL_PROGRAM)) << KEYTOOL_PROGRAM;
    EXPECT_EQ(run(""), 201);
    EXPECT_EQ(run("-random -create -length 8"), 0);
    EXPECT_EQ(run("-random -create -length 8 -pfx x"), 201);
    const std::string script = dir_.path("s");
    // The script holds a single command line with an invalid length. The expected 300 does not fit
    // into the one byte of an exit status, so 300 - 256 = 44 arrives.
    keytool_test::writeFile(script, "-random -create -length 0 -continueonerror\n");
    EXPECT_EQ(run("-test -textfile -file " + quoted(script) + " -logfile " +
                  quoted(dir_.path("l"))),
              300 & 0xFF)
        << "300 reaches the shell as its low eight bits";
}

TEST_F(Program, CreatedDatabasesOpenElsewhere) {
    const std::string p12 = dir_.path("new.p12");
    ASSERT_EQ(run("-keydb -create -type pkcs12 -pw Secret1 -db " + quoted(p12)), 0);
    // Reading the file with openssl and the same password shows that the format holds for others,
    // not just for the tool that wrote it.
    EXPECT_EQ(runCommandLine(quoted(KEYTOOL_OPENSSL) + " pkcs12 -noout -passin pass:Secret1 -in " +
                             quoted(p12) + " > /dev/null 2>&1"),
              0)
        << "the PKCS#12 file reads with its password";
    const std::string db = dir_.path("new.kdb");
    ASSERT_EQ(run("-keydb -create -pw Secret1 -stash -db " + quoted(db)), 0);
    // "-pw -" takes the password from standard input, which echo supplies here. The status of a
    // pipeline is that of its last command, so the tool's own result is compared.
    EXPECT_EQ(runCommandLine("echo Secret1 | " + quoted(KEYTOOL_PROGRAM) +
                             " -keydb -expiry -pw - -db " + quoted(db) + " > /dev/null 2>&1"),
              0);
}

TEST_F(Program, SelfSignedCertificateReadsElsewhere) {
    const std::string db = dir_.path("c.kdb");
    const std::string pem = dir_.path("c.arm");
    ASSERT_EQ(run("-keydb -create -pw Secret1 -db " + quoted(db)), 0);
    // Each option here has its counterpart in the text checked below: -ca gives CA:TRUE, -size
    // gives (2048 bit), and the two names of -san_dnsname become two DNS entries.
    ASSERT_EQ(run("-cert -create -pw Secret1 -db " + quoted(db) +
                  " -label c -dn CN=host.example,O=Test -size 2048 -sigalg sha256 -ca true"
                  " -san_dnsname host.example,alt.example -file " +
                  quoted(pem)),
              0);
    const std::string text = dir_.path("c.txt");
    ASSERT_EQ(runCommandLine(quoted(KEYTOOL_OPENSSL) + " x509 -noout -text -in " + quoted(pem) +
                             " > " + quoted(text) + " 2>&1"),
              0);
    const std::string shown = keytool_test::readFile(text);
    // The strings follow the layout of openssl's text output, such as the blanks around '=' in "CN
    // = host.example", so another layout there would fail the test although the certificate is
    // right.
    for (const char* part : {"CA:TRUE", "DNS:host.example, DNS:alt.example", "(2048 bit)",
                             "sha256WithRSAEncryption", "CN = host.example"})
        EXPECT_NE(shown.find(part), std::string::npos) << part << "\n" << shown;
    // The certificate is given both as the trusted CA and as the one to check, which works only
    // because it signed itself.
    EXPECT_EQ(runCommandLine(quoted(KEYTOOL_OPENSSL) + " verify -CAfile " + quoted(pem) + " " +
                             quoted(pem) + " > /dev/null 2>&1"),
              0)
        << "self-signed and valid";
}

// The request cycle with the openssl command line on the other side: our
// requests and certificates read there, its requests and certificates here.
TEST_F(Program, RequestsAndCertificatesBothWays) {
    const std::string db = dir_.path("r.kdb");
    const std::string tool = quoted(KEYTOOL_PROGRAM);
    const std::string openssl = quoted(KEYTOOL_OPENSSL);
    // Starts with a blank so that it can be added directly behind an action.
    const std::string open = " -db " + quoted(db) + " -pw Secret1";
    // Returns the path already quoted, ready for a command line; a path for readFile must come
    // from dir_.path instead, as quotes would become part of the name.
    const auto file = [&](const char* name) { return quoted(dir_.path(name)); };
    // openssl's verdict on a certificate of our CA entry.
    const auto verified = [&](const char* name) {
        return runCommandLine(openssl + " verify -CAfile " + file("ca.pem") + " " + file(name) +
                              " > /dev/null 2>&1");
    };
    ASSERT_EQ(run("-keydb -create" + open), 0);
    ASSERT_EQ(run("-cert -create" + open + " -label ca -dn 'CN=Test CA,O=Test' -size 2048"
                  " -sigalg sha256 -ca true"),
              0);
    // Writes the CA's certificate to ca.pem, which verified needs; any call of verified must come
    // after this line.
    ASSERT_EQ(run("-cert -extract" + open + " -label ca -target " + file("ca.pem")), 0);

    ASSERT_EQ(run("-certreq -create" + open + " -label web -dn CN=web.example,O=Test -size 2048"
                  " -sigalg sha256 -file " + file("web.csr")),
              0);
    // Lets openssl check the signature that the request carries, made with the key of the web
    // entry.
    EXPECT_EQ(runCommandLine(openssl + " req -verify -noout -in " + file("web.csr") +
                             " > /dev/null 2>&1"),
              0);
    ASSERT_EQ(run("-cert -sign" + open + " -label ca -sigalg sha256 -file " + file("web.csr") +
                  " -target " + file("web.pem")),
              0);
    EXPECT_EQ(verified("web.pem"), 0);
    // Brings the signed certificate back into the database where the request for web was created,
    // which completes that entry for the list at the end.
    EXPECT_EQ(run("-cert -receive" + open + " -file " + file("web.pem")), 0);

    // A request of openssl signed here; a certificate of an openssl CA for
    // a request of ours received here.
    ASSERT_EQ(runCommandLine(openssl + " req -new -newkey rsa:2048 -nodes -subj /CN=outside" +
                             " -keyout " + file("o.key") + " -out " + file("o.csr") +
                             " > /dev/null 2>&1"),
              0);
    ASSERT_EQ(run("-cert -sign" + open + " -label ca -sigalg sha256 -file " + file("o.csr") +
                  " -target " + file("o.pem")),
              0);
    EXPECT_EQ(verified("o.pem"), 0);
    ASSERT_EQ(run("-certreq -create" + open + " -label mail -dn CN=mail.example -size 2048"
                  " -sigalg sha256 -file " + file("mail.csr")),
              0);
    // This CA is never added to r.kdb, so the -receive of mail.pem below must succeed without the
    // issuer in the database.
    ASSERT_EQ(runCommandLine(openssl + " req -x509 -newkey rsa:2048 -nodes -subj '/CN=Other CA'" +
                             " -keyout " + file("other.key") + " -out " + file("other.pem") +
                             " > /dev/null 2>&1"),
              0);
    ASSERT_EQ(runCommandLine(openssl + " x509 -req -days 30 -in " + file("mail.csr") + " -CA " +
                             file("other.pem") + " -CAkey " + file("other.key") + " -out " +
                             file("mail.pem") + " > /dev/null 2>&1"),
              0);
    EXPECT_EQ(run("-cert -receive" + open + " -file " + file("mail.pem")), 0);

    const std::string listed = dir_.path("list.txt");
    // Calls the tool directly because run would throw the list away.
    ASSERT_EQ(runCommandLine(tool + " -cert -list" + open + " > " + quoted(listed)), 0);
    const std::string text = keytool_test::readFile(listed);
    // The entry created as a CA is marked "-!", the two received certificates only "-". The tab
    // and the line end around each label make sure that the whole label matches.
    for (const char* line : {"-!\tca\n", "-\tweb\n", "-\tmail\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << text;
}

// PKCS#12 files of ours read by openssl, and openssl's (current and legacy
// protection) imported here.
TEST_F(Program, Pkcs12BothWays) {
    const std::string db = dir_.path("p.kdb");
    const std::string openssl = quoted(KEYTOOL_OPENSSL);
    const std::string open = " -db " + quoted(db) + " -pw Secret1";
    const auto file = [&](const char* name) { return quoted(dir_.path(name)); };
    ASSERT_EQ(run("-keydb -create" + open), 0);
    ASSERT_EQ(run("-cert -create" + open + " -label mine -dn CN=mine -size 2048"), 0);
    // The export gets a password different from the database's, so opening it with Export-1 shows
    // that -target_pw was used.
    ASSERT_EQ(run("-cert -export" + open + " -target " + file("out.p12") +
                  " -target_pw Export-1"),
              0);
    const std::string dump = dir_.path("dump.txt");
    // With -nodes the key is written in the clear, which is what makes the "BEGIN PRIVATE KEY"
    // heading appear; an encrypted key would have another heading.
    ASSERT_EQ(runCommandLine(openssl + " pkcs12 -in " + file("out.p12") +
                             " -passin pass:Export-1 -nodes -out " + quoted(dump) +
                             " > /dev/null 2>&1"),
              0);
    const std::string text = keytool_test::readFile(dump);
    EXPECT_NE(text.find("BEGIN PRIVATE KEY"), std::string::npos) << text;
    EXPECT_NE(text.find("subject=CN = mine"), std::string::npos) << text;

    ASSERT_EQ(runCommandLine(openssl + " req -x509 -newkey rsa:2048 -nodes -subj /CN=theirs" +
                             " -keyout " + file("t.key") + " -out " + file("t.pem") +
                             " > /dev/null 2>&1"),
              0);
    // protection is put straight behind the password in the command line, hence the blank it
    // starts with. The empty one leaves openssl at its defaults.
    const struct {
        const char* name;
        const char* protection;
    } files[] = {{"plain.p12", ""},
                 {"legacy.p12", " -keypbe PBE-SHA1-3DES -certpbe PBE-SHA1-3DES -macalg sha1"}};
    for (const auto& f : files) {
        // -name stores the friendly name that must show up as the label after the import.
        ASSERT_EQ(runCommandLine(openssl + " pkcs12 -export -name theirs -in " + file("t.pem") +
                                 " -inkey " + file("t.key") + " -passout pass:P12pass" +
                                 f.protection + " -out " + file(f.name) + " > /dev/null 2>&1"),
                  0)
            << f.name;
        // Each file is imported into a database of its own, so an entry from the first pass cannot
        // make the second one succeed.
        const std::string target = dir_.path(std::string(f.name) + ".kdb");
        ASSERT_EQ(run("-cert -import -db " + file(f.name) + " -pw P12pass -target " +
                      quoted(target) + " -target_pw Secret1"),
                  0)
            << f.name;
        const std::string listed = dir_.path("imported.txt");
        ASSERT_EQ(runCommandLine(quoted(KEYTOOL_PROGRAM) + " -cert -list -db " + quoted(target) +
                                 " -pw Secret1 > " + quoted(listed)),
                  0);
        EXPECT_NE(keytool_test::readFile(listed).find("-\ttheirs\n"), std::string::npos)
            << f.name << "\n"
            << keytool_test::readFile(listed);
    }
}

// The function is linked into this test, so the path it reports is that of the test program, not
// of KEYTOOL_PROGRAM. canonical follows the /proc/self/exe link to the real file. The caller owns
// the returned text and releases it with free.
TEST_F(Program, LoadedFrom) {
    char* path = qorcapicmd_loaded_from();
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(std::filesystem::path(path), std::filesystem::canonical("/proc/self/exe"));
    ::free(path);
}

}  // namespace
