// The certificate import against the key store of this build's toolkit: each
// refusal with its code and the input file kept, an import into an empty key
// store and a newer certificate replacing the current one; and the reload's
// checks and configuration edits.
#include "agent/cli/cert_import.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <map>
#include <string>

#include "agent_pki.h"
#include "agent_test_support.h"
#include "common/config_store.h"
#include "conf_base_keys.h"
#include "security/keystore.h"
#include "security/qorvex_loader.h"
#include "security_test_support.h"

namespace {

namespace fs = std::filesystem;
using agentpki::CertSpec;
using agentpki::clientSpec;
using agentpki::Db;
using agentpki::makeCert;
using agentpki::TestCert;
using wex::agent::impCert;
using wex::agent::reloadConfiguration;

// The CA certificate is generated on the first call and then shared, so client certificates signed
// by it match the CA that source() puts into the database. Its serial is 1; the clients use 10 and
// up.
const TestCert& issuer() {
    static const TestCert cert = makeCert({.cn = "Agent CA", .ca = true, .serial = 1});
    return cert;
}

class CertImportTest : public ::testing::Test {
 protected:
    void SetUp() override {
        std::array<char, 256> version{};
        // The key-management functions are reached through a table that this load fills, so it
        // precedes the key store calls below and every Db the tests open.
        ASSERT_EQ(loadQorvex(QORVEX_TOOLKIT_DIR, version.data(), version.size()), 0);
        fs::create_directories(base_.path() / kKeystoreDirName);
        // create_directories leaves the mode to the umask. Replacing the permissions gives the
        // owner full access and nobody else any, whatever umask the test runs under.
        fs::permissions(base_.path() / kKeystoreDirName, fs::perms::owner_all,
                        fs::perm_options::replace);
        ASSERT_EQ(setupKeystore(base().c_str()), KEYSTORE_OK);
        ASSERT_EQ(initKeystoreManager(base().c_str()), KEYSTORE_OK);
        ASSERT_EQ(dov_conf_init(nullptr), kConfOk);
        writeConfig({});
    }
    void TearDown() override {
        deleteConfigurationVariables();
        unloadQorvex();
    }

    std::string base() const { return base_.path().string(); }
    fs::path confFile() const { return base_.path() / "wexagent.ini"; }

    // Writes a full configuration file and loads it. A value from changes wins over the two
    // defaults set here, which win over the fixture's value: {"agentid", "77"} gives agentid=77
    // instead of %AGENT_ID. A key that kBaseKeys lacks is not written, even when changes names it.
    void writeConfig(const std::map<std::string, std::string>& changes) {
        std::string text;
        for (auto [key, value] : conf_fixture::kBaseKeys) {
            if (key == "organization") value = "Customer Inc";
            if (key == "agentid") value = "%AGENT_ID";
            if (auto it = changes.find(key); it != changes.end()) value = it->second;
            text += key + "=" + value + "\n";
        }
        agenttest::writeFile(confFile(), text);
        // Drops what an earlier call loaded, since one test may switch configurations several
        // times.
        deleteConfigurationVariables();
        ASSERT_EQ(loadConfFile(confFile().c_str(), 0, kConfModeAgent), kConfOk);
    }

    // A source database holding the client certificate (none when null).
    std::string source(const TestCert* client, const char* name = "in.kdb") {
        // The file is removed first so that a repeated call creates a new database under the same
        // name. The Db closes its handle when this function returns, before the caller imports the
        // file.
        const std::string path = (base_.path() / name).string();
        fs::remove(path);
        Db db(path, kPassword, true);
        db.addCa(issuer(), "issuer");
        if (client != nullptr) db.addPrivate(*client);
        return path;
    }

    static int64_t storedId() { return agentpki::storedClientId(); }

    static constexpr char kPassword[] = "import-pw";
    sectest::TempDir base_;
};

// Each row departs from an acceptable import in one respect, so the expected code can be tied to
// that respect.
TEST_F(CertImportTest, RefusalsKeepTheInputFileAndTheKeyStore) {
    struct Case {
        const char* what;
        CertSpec spec;
        bool withCertificate;
        const char* password;
        std::map<std::string, std::string> config;
        int result;
    };
    // The offsets are in seconds: this validity starts in one hour and ends in two.
    CertSpec future = clientSpec("55", 11);
    future.notBeforeOffset = 3600;
    future.notAfterOffset = 7200;
    CertSpec otherOrg = clientSpec("55", 12);
    otherOrg.o = "Other Inc";
    const Case cases[] = {
        {"wrong password", clientSpec("55", 10), true, "wrong", {}, 7},
        {"validity starting in the future", future, true, kPassword, {}, 8},
        {"another organization", otherOrg, true, kPassword, {}, 2},
        {"another agent id", clientSpec("55", 13), true, kPassword, {{"agentid", "77"}}, 3},
        {"no private certificate", clientSpec("55", 14), false, kPassword, {}, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Rewritten for each row, so the agent id 77 of one row does not reach the next. The other
        // rows keep %AGENT_ID, which accepts the certificate's 55.
        writeConfig(c.config);
        const TestCert client = makeCert(c.spec, &issuer());
        const std::string path = source(c.withCertificate ? &client : nullptr);
        EXPECT_EQ(impCert(path.c_str(), c.password), c.result);
        EXPECT_TRUE(fs::exists(path));
        // The key store is shared by the rows, so this also shows that no earlier row left a
        // certificate behind.
        EXPECT_EQ(storedId(), -1) << "nothing was imported";
    }
}

TEST_F(CertImportTest, ImportsThenReplacesOnlyByANewerCertificate) {
    const TestCert first = makeCert(clientSpec("55", 20), &issuer());
    std::string path = source(&first);
    EXPECT_EQ(impCert(path.c_str(), kPassword), 0);
    EXPECT_FALSE(fs::exists(path)) << "an imported file is removed";
    EXPECT_EQ(storedId(), 55);

    // The same validity is no newer certificate.
    path = source(&first);
    // Organization and id still fit here, so code 10 comes from the comparison with the stored
    // certificate.
    EXPECT_EQ(impCert(path.c_str(), kPassword), 10);
    EXPECT_TRUE(fs::exists(path));

    // The configured id must match from now on.
    writeConfig({{"agentid", "55"}});
    CertSpec newer = clientSpec("55", 21);
    newer.notBeforeOffset = -1800;
    newer.notAfterOffset = 60L * 24 * 3600;
    const TestCert second = makeCert(newer, &issuer());
    path = source(&second);
    EXPECT_EQ(impCert(path.c_str(), kPassword), 0);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(fs::exists(base_.path() / kKeystoreDirName / kKeyDbBackupFileName));
    int present = 0;
    int64_t id = 0, start = 0, end = 0;
    ASSERT_EQ(extractClientCertificateInfo(&present, &id, nullptr, 0, &start, &end), KEYSTORE_OK);
    // Both certificates carry id 55, so the validity tells them apart: 60 days are 5184000
    // seconds, and the start 1800 seconds back makes 5185800.
    EXPECT_EQ(end - start, 60L * 24 * 3600 + 1800);
}

TEST_F(CertImportTest, ReloadChecksAndConfigurationEdits) {
    writeConfig({{"security_level", "0"}});
    // There is no certificate at this point either, yet the result is 21 and not 6: the security
    // level is checked before the certificate.
    EXPECT_EQ(reloadConfiguration(), 21) << "plain communication has nothing to reload";
    writeConfig({{"security_level", "1"}});
    EXPECT_EQ(reloadConfiguration(), 6) << "no certificate yet";
    EXPECT_EQ(wex::agent::SSLReload(nullptr, 0), 35);

    const TestCert client = makeCert(clientSpec("4242", 30), &issuer());
    const std::string path = source(&client);
    ASSERT_EQ(impCert(path.c_str(), kPassword), 0);
    // Without a running communication layer the settings cannot change; the
    // configuration file already says level 2 and the certificate's id.
    EXPECT_EQ(reloadConfiguration(), -1);
    // The variables are dropped and read again from the file, so the values below prove what was
    // written to disk and not what the process still held in memory.
    deleteConfigurationVariables();
    ASSERT_EQ(loadConfFile(confFile().c_str(), 0, kConfModeAgent), kConfOk);
    char value[64] = {};
    ASSERT_EQ(getConfigurationValue(SECURITY_LEVEL, value, sizeof value), kConfOk);
    EXPECT_STREQ(value, "2");
    ASSERT_EQ(getConfigurationValue(AGENTID, value, sizeof value), kConfOk);
    EXPECT_STREQ(value, "4242");
}

}  // namespace
