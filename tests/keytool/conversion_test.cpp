// PKCS#12 and PKCS#7 files made by the openssl command line, converted into
// a temporary database: its private directory, what arrives, the FIPS
// policy, and the directory's removal when the command ends.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "keytool/qorcapicmdexception.h"
#include "keytool/qorcmd.h"
#include "keytool_process_support.h"
#include "keytool_test_support.h"
#include "km_labels.h"
#include "wex/system_root.h"

namespace {

using keytool_test::KeyToolTest;
using keytool_test::quoted;
using keytool_test::runCommandLine;
using qorvex_test::makeCert;
using qorvex_test::TestCert;
using wex::keytool::QorCmd;

// SetUp makes a CA and a certificate issued under it, and each test hands their PEM files to the
// openssl command line to get an input file. convert then runs open_db in this process and records
// code, labels and directory state while the QorCmd is still alive, because the directory goes
// when the command does. The tests judge that record afterwards and scan for leftover directories.
// The PKCS#7 test also goes through runTool, adding the same certificates to an existing database.
void writePem(const std::string& path, const TestCert& cert, bool withKey) {
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    PEM_write_X509(f, cert.cert.get());
    // The key follows the certificate in the same file because pkcs12 -export takes both from its
    // one -in file. With a null cipher it is written unencrypted, so openssl asks for no pass
    // phrase.
    if (withKey) PEM_write_PrivateKey(f, cert.key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
}

// Plain values copied out of the command, so they can still be checked once it is destroyed. After
// a failure labels stays empty and code holds the exception's error.
struct Conversion {
    int code = 0;
    std::string name;
    std::vector<std::string> labels;
    bool privateDir = false;  // the database's directory was 0700 while the command lived
    std::string dir;
};

class Pkcs12Conversion : public KeyToolTest {
 protected:
    void SetUp() override {
        ASSERT_FALSE(std::string(KEYTOOL_OPENSSL).empty());
        ca_ = makeCert({.cn = "Conversion CA", .ca = true, .serial = 3});
        // Issued by ca_, which must therefore be made first.
        personal_ = makeCert({.cn = "Conversion Personal", .serial = 4}, &ca_);
        writePem(dir_.path("ca.pem"), ca_, false);
        writePem(dir_.path("personal.pem"), personal_, true);
    }
    // The protection text goes into the shell line unquoted, so one string can carry several
    // options; an empty one keeps openssl's defaults. Only the personal certificate is given a
    // name, so the tests expect the CA under its common name.
    std::string pkcs12(const std::string& name, const std::string& protection) {
        const std::string out = dir_.path(name);
        const std::string command = std::string(KEYTOOL_OPENSSL) + " pkcs12 -export -in " +
                                    quoted(dir_.path("personal.pem")) + " -certfile " +
                                    quoted(dir_.path("ca.pem")) +
                                    " -name 'my key' -passout pass:P12pass " + protection +
                                    " -out " + quoted(out);
        // ASSERT cannot be used in a function that returns a value. After a failure the path is
        // still returned and the caller's own checks fail next.
        EXPECT_EQ(runCommandLine(command), 0) << command;
        return out;
    }
    // open_db with conversion, as a command would; the handle is closed and
    // the command released before this returns.
    Conversion convert(std::vector<std::string> words) {
        // The tokenizer expects a whole command line, so {"-db", p12} becomes qor7capicmd -cert
        // -import -db p12.
        words.insert(words.begin(), {"qor7capicmd", "-cert", "-import"});
        Conversion result;
        {
            QorCmd command;
            // The last two arguments are target (false) and convert (true). A tool exception comes
            // back as o.code instead of leaving this block.
            const keytool_test::Opened o = keytool_test::openDatabase(command, words, false, true);
            result.code = o.code;
            result.name = o.name;
            if (o.code == 0) {
                EXPECT_TRUE(o.cms);
                result.labels = qorvex_test::labelsOf(o.handle);
            }
            result.dir = std::filesystem::path(result.name).parent_path().string();
            struct stat st {};
            // Must run before the block ends, while the directory still exists. The mask drops the
            // file type bits, so the permissions have to be exactly 0700; an empty name gives
            // false without calling stat.
            result.privateDir = !result.name.empty() && ::stat(result.dir.c_str(), &st) == 0 &&
                                S_ISDIR(st.st_mode) && (st.st_mode & 0777) == 0700;
            // Closed here so that the database is no longer open when command is destroyed at the
            // end of the block.
            if (o.handle != 0) {
                EXPECT_EQ(QORKM_CloseKeyDb(o.handle), QORKM_OK);
            }
        }
        return result;
    }
    // The tests of this binary run one at a time, so any such directory is ours.
    static bool conversionDirsLeft() {
        // rfind from position 0 matches only at the start, so a name that merely contains the word
        // does not count.
        for (const auto& entry : std::filesystem::directory_iterator(wex::systemPath("/tmp")))
            if (entry.path().filename().string().rfind("qorcapicmd", 0) == 0) return true;
        return false;
    }

    TestCert ca_;
    TestCert personal_;
};

TEST_F(Pkcs12Conversion, KeyAndChainInAPrivateDatabaseRemovedAfterTheCommand) {
    const std::string p12 = pkcs12("a.p12", "");
    const Conversion c = convert({"-db", p12, "-pw", "P12pass"});
    ASSERT_EQ(c.code, 0);
    // The comparison covers order too: the personal entry comes first, then its issuer.
    EXPECT_EQ(c.labels, (std::vector<std::string>{"my key", "Conversion CA"}));
    EXPECT_TRUE(c.privateDir) << c.dir;
    EXPECT_EQ(std::filesystem::path(c.dir).parent_path(), std::filesystem::path(wex::systemPath("/tmp")));
    EXPECT_EQ(std::filesystem::path(c.name).filename().string().rfind("k", 0), 0u);
    EXPECT_FALSE(std::filesystem::exists(c.dir)) << "removed with the command";
    EXPECT_FALSE(conversionDirsLeft());
}

TEST_F(Pkcs12Conversion, FailuresLeaveNothingBehind) {
    const std::string p12 = pkcs12("b.p12", "");
    Conversion c = convert({"-db", p12, "-pw", "wrong"});
    EXPECT_EQ(c.code, QORKM_ERR_PKCS12_PWD_CORRUPTION);
    EXPECT_FALSE(conversionDirsLeft()) << "removed on failure too";

    const std::string legacy =
        pkcs12("legacy.p12", "-keypbe PBE-SHA1-3DES -certpbe PBE-SHA1-3DES -macalg sha1");
    c = convert({"-db", legacy, "-pw", "P12pass", "-fips"});
    EXPECT_EQ(c.code, 232) << "FIPS refuses the older protection";
    EXPECT_FALSE(conversionDirsLeft());
    // The same file passes without -fips in the same process, so the refusal came from the policy
    // and the policy did not outlast the command before.
    c = convert({"-db", legacy, "-pw", "P12pass"});
    EXPECT_EQ(c.code, 0);
    EXPECT_EQ(c.labels.size(), 2u);
    c = convert({"-db", p12, "-pw", "P12pass", "-fips"});
    EXPECT_EQ(c.code, 0) << "the default protection passes FIPS";
    // What older tools write: RC2 for the certificates, 3DES for the key,
    // a SHA-1 MAC.
    const std::string older = pkcs12("older.p12", "-legacy");
    c = convert({"-db", older, "-pw", "P12pass"});
    EXPECT_EQ(c.code, 0);
    EXPECT_EQ(c.labels, (std::vector<std::string>{"my key", "Conversion CA"}));
    c = convert({"-db", older, "-pw", "P12pass", "-fips"});
    EXPECT_EQ(c.code, 232);
}

TEST_F(Pkcs12Conversion, Pkcs7Certificates) {
    const std::string p7 = dir_.path("chain.p7b");
    // The order of the two -certfile options is the label order expected below. Only certificates
    // are taken from personal.pem, not its key, and no password is needed to open the result.
    const std::string command = std::string(KEYTOOL_OPENSSL) + " crl2pkcs7 -nocrl -certfile " +
                                quoted(dir_.path("ca.pem")) + " -certfile " +
                                quoted(dir_.path("personal.pem")) + " -out " + quoted(p7);
    ASSERT_EQ(runCommandLine(command), 0) << command;
    const Conversion c = convert({"-db", p7});
    ASSERT_EQ(c.code, 0);
    EXPECT_EQ(c.labels, (std::vector<std::string>{"Conversion CA", "Conversion Personal"}));
    EXPECT_FALSE(conversionDirsLeft());

    // The same files added to a database, as PEM and as DER.
    const std::string der = dir_.path("chain-der.p7b");
    ASSERT_EQ(runCommandLine(std::string(KEYTOOL_OPENSSL) + " pkcs7 -in " + quoted(p7) +
                             " -outform DER -out " + quoted(der)),
              0);
    const std::string db = keytool_test::makeDatabase(dir_.path("add.kdb"), "Secret1");
    // Each file goes into an empty database, which is removed and made again at the end of the
    // round. Without that the DER round would start with the PEM round's two entries, and a count
    // of 2 would prove nothing.
    for (const std::string& file : {p7, der}) {
        // One -label is given for a file with two certificates, and both must still arrive.
        const keytool_test::ToolRun r = keytool_test::runTool(
            {"-cert", "-add", "-db", db, "-pw", "Secret1", "-label", "first", "-file", file});
        EXPECT_EQ(r.code, 0) << file << "\n" << r.out;
        uint32_t h = 0;
        ASSERT_EQ(QORKM_OpenKeyDb(db.c_str(), "Secret1", &h), QORKM_OK);
        EXPECT_EQ(qorvex_test::labelsOf(h).size(), 2u) << file;
        EXPECT_EQ(QORKM_CloseKeyDb(h), QORKM_OK);
        ASSERT_EQ(QORKM_RemoveKeyDb(db.c_str()), QORKM_OK);
        (void)keytool_test::makeDatabase(db, "Secret1");
    }
}

}  // namespace
