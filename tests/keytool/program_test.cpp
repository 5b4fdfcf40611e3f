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

class Program : public KeyToolTest {
 protected:
    int run(const std::string& arguments) {
        return runCommandLine(quoted(KEYTOOL_PROGRAM) + " " + arguments + " > /dev/null 2>&1");
    }
};

TEST_F(Program, ExitStatuses) {
    ASSERT_TRUE(std::filesystem::exists(KEYTOOL_PROGRAM)) << KEYTOOL_PROGRAM;
    EXPECT_EQ(run(""), 201);
    EXPECT_EQ(run("-random -create -length 8"), 0);
    EXPECT_EQ(run("-random -create -length 8 -pfx x"), 201);
    const std::string script = dir_.path("s");
    keytool_test::writeText(script, "-random -create -length 0 -continueonerror\n");
    EXPECT_EQ(run("-test -textfile -file " + quoted(script) + " -logfile " +
                  quoted(dir_.path("l"))),
              300 & 0xFF)
        << "300 reaches the shell as its low eight bits";
}

TEST_F(Program, CreatedDatabasesOpenElsewhere) {
    const std::string p12 = dir_.path("new.p12");
    ASSERT_EQ(run("-keydb -create -type pkcs12 -pw Secret1 -db " + quoted(p12)), 0);
    EXPECT_EQ(runCommandLine(quoted(KEYTOOL_OPENSSL) + " pkcs12 -noout -passin pass:Secret1 -in " +
                             quoted(p12) + " > /dev/null 2>&1"),
              0)
        << "the PKCS#12 file reads with its password";
    const std::string db = dir_.path("new.kdb");
    ASSERT_EQ(run("-keydb -create -pw Secret1 -stash -db " + quoted(db)), 0);
    EXPECT_EQ(runCommandLine("echo Secret1 | " + quoted(KEYTOOL_PROGRAM) +
                             " -keydb -expiry -pw - -db " + quoted(db) + " > /dev/null 2>&1"),
              0);
}

TEST_F(Program, SelfSignedCertificateReadsElsewhere) {
    const std::string db = dir_.path("c.kdb");
    const std::string pem = dir_.path("c.arm");
    ASSERT_EQ(run("-keydb -create -pw Secret1 -db " + quoted(db)), 0);
    ASSERT_EQ(run("-cert -create -pw Secret1 -db " + quoted(db) +
                  " -label c -dn CN=host.example,O=Test -size 2048 -sigalg sha256 -ca true"
                  " -san_dnsname host.example,alt.example -file " +
                  quoted(pem)),
              0);
    const std::string text = dir_.path("c.txt");
    ASSERT_EQ(runCommandLine(quoted(KEYTOOL_OPENSSL) + " x509 -noout -text -in " + quoted(pem) +
                             " > " + quoted(text) + " 2>&1"),
              0);
    const std::string shown = keytool_test::readText(text);
    for (const char* part : {"CA:TRUE", "DNS:host.example, DNS:alt.example", "(2048 bit)",
                             "sha256WithRSAEncryption", "CN = host.example"})
        EXPECT_NE(shown.find(part), std::string::npos) << part << "\n" << shown;
    EXPECT_EQ(runCommandLine(quoted(KEYTOOL_OPENSSL) + " verify -CAfile " + quoted(pem) + " " +
                             quoted(pem) + " > /dev/null 2>&1"),
              0)
        << "self-signed and valid";
}

TEST_F(Program, LoadedFrom) {
    char* path = qorcapicmd_loaded_from();
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(std::filesystem::path(path), std::filesystem::canonical("/proc/self/exe"));
    ::free(path);
}

}  // namespace
