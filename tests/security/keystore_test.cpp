// The key store and the key-database operations against this build's
// toolkit: set-up, dropped-in CA certificates, damaged files, the client
// certificate's checks, and the backup-protected replacement.
#include "security/keystore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "agent_pki.h"
#include "qorvex/kdb.h"
#include "security/keydb_manager.h"
#include "security/qorvex_loader.h"
#include "security_test_support.h"

namespace {

namespace fs = std::filesystem;
using agentpki::CertSpec;
using agentpki::clientSpec;
using agentpki::Db;
using agentpki::makeCert;
using agentpki::TestCert;

// Built on first use and kept for the whole run, so the tests that call it share one root.
// Certificates issued from it in different tests therefore chain to the same key; callers get a
// const reference and must not expect a fresh root per test.
const TestCert& rootCa() {
    static const TestCert cert = makeCert({.cn = "Agent Root CA", .ca = true, .serial = 1});
    return cert;
}

const TestCert& intermediateCa() {
    // Passing rootCa() as the issuer makes this the middle link of a chain of three: root, issuing
    // CA, client certificate.
    static const TestCert cert =
        makeCert({.cn = "Agent Issuing CA", .ca = true, .serial = 2}, &rootCa());
    return cert;
}

// Gives each test its own temporary base directory with a key store directory inside, and the
// toolkit loaded through the global qorKm table. The tests prepare files there, run setupKeystore
// on the base directory, and then check the result on disk, through the getters or in the log.
class KeystoreTest : public ::testing::Test {
 protected:
    void SetUp() override {
        std::array<char, 256> version{};
        ASSERT_EQ(loadQorvex(QORVEX_TOOLKIT_DIR, version.data(), version.size()), 0);
        keyDir_ = base_.path() / kKeystoreDirName;
        fs::create_directories(keyDir_);
        // Set explicitly because the mode from create_directories depends on the umask. With group
        // or others write permission set-up refuses a dropped CA certificate, and tests that
        // expect it to be added would fail.
        fs::permissions(keyDir_, fs::perms::owner_all, fs::perm_options::replace);
    }
    void TearDown() override {
        // The default password is process state that outlives the fixture. Without this reset, a
        // password taken from one test's default.sth could seal the database of the next test.
        ASSERT_TRUE(setDefaultKeyDbPassword(nullptr));
        unloadQorvex();
    }

    std::string base() const { return base_.path().string(); }
    std::string file(const char* name) const { return (keyDir_ / name).string(); }
    std::string keyDb() const { return file(kKeyDbFileName); }

    // The agent's database with the default password and its stash file.
    void makeAgentDb() {
        { Db db(keyDb(), kDefaultKeyDbPassword, true); }
        // The toolkit takes the database path and puts the stash file beside it. Set-up finds that
        // file on the next start and recovers the password from it.
        ASSERT_EQ(qorKm.QORKM_StashKeyDbPwd(keyDb().c_str(), kDefaultKeyDbPassword), QORKM_OK);
    }

    std::vector<std::string> agentLabels() const {
        // Opens an existing file (last argument false) with the built-in password, so this works
        // only for databases sealed with it. A new handle on each call shows what set-up left on
        // disk.
        Db db(keyDb(), kDefaultKeyDbPassword, false);
        return db.labels();
    }

    sectest::TempDir base_;
    fs::path keyDir_;
};

// The default password is a value of the deployment: default.sth in the key
// store directory gives the password a new database gets; a file that cannot
// be read fails the set-up and leaves no default password to use.
TEST_F(KeystoreTest, DeploymentDefaultPasswordFile) {
    struct Case {
        const char* what;
        int stashBytes;  // of default.sth: -1 none, 0 a proper stash file
        int setup;
        // Null marks the row where set-up must fail, so there is no key.sth to read.
        const char* stashed;  // in key.sth afterwards
    } const cases[] = {
        {"no file: the built-in password", -1, KEYSTORE_OK, kDefaultKeyDbPassword},
        {"stash file of the deployment", 0, KEYSTORE_OK, "deploy-Pw9"},
        {"file too short", 128, KEYSTORE_FAILED, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row must look like a first start. A key.sth left by the first row would make set-up
        // recover the built-in password from it, and default.sth of the second row would have no
        // effect.
        fs::remove_all(keyDir_);
        fs::create_directories(keyDir_);
        fs::permissions(keyDir_, fs::perms::owner_all, fs::perm_options::replace);
        // Clears the password held in memory from the previous row; wiping the directory does not
        // touch it.
        ASSERT_TRUE(setDefaultKeyDbPassword(nullptr));
        if (c.stashBytes == 0) {
            // default.kdb is never created: the call needs only its path to derive the name
            // default.sth.
            ASSERT_EQ(qorKm.QORKM_StashKeyDbPwd(file("default.kdb").c_str(), "deploy-Pw9"),
                      QORKM_OK);
        }
        if (c.stashBytes > 0) {
            sectest::writeBytes(file(kDefaultPasswordStashName),
                                std::vector<unsigned char>(static_cast<std::size_t>(c.stashBytes), 1));
        }
        if (c.stashBytes >= 0) {
            // Guards the test itself. If the file were written under another name, set-up would
            // see no deployment password and the row would test the wrong case.
            ASSERT_TRUE(fs::exists(file(kDefaultPasswordStashName)));
        }
        EXPECT_EQ(setupKeystore(base().c_str()), c.setup);
        if (c.stashed == nullptr) {
            // A bad deployment file must not fall back to the built-in password, and no database
            // may be created without a password to seal it.
            EXPECT_EQ(getDefaultKeyDbPassword(), nullptr);
            EXPECT_FALSE(fs::exists(keyDb()));
            continue;
        }
        EXPECT_STREQ(getDefaultKeyDbPassword(), c.stashed);
        std::string stashed;
        // Decodes the stash file directly, not through the key store, to show that the
        // deployment's password was stored for the next start and not just held in memory.
        ASSERT_EQ(qorvex::kdb::readStash(file(kStashFileName), stashed), QORKM_OK);
        EXPECT_EQ(stashed, c.stashed);
    }
}

TEST_F(KeystoreTest, FirstStartCreatesAnEmptyDatabaseAndItsStashFile) {
    ASSERT_EQ(setupKeystore(base().c_str()), KEYSTORE_OK);
    EXPECT_EQ(std::string(getKeyRingFileName()), keyDb());
    EXPECT_EQ(std::string(getStashFileName()), file(kStashFileName));
    std::string stashed;
    ASSERT_EQ(qorvex::kdb::readStash(file(kStashFileName), stashed), QORKM_OK);
    EXPECT_EQ(stashed, kDefaultKeyDbPassword);
    EXPECT_TRUE(agentLabels().empty());

    // Without a CA certificate: none, and no export file is left behind.
    int present = -1;
    // Starting from -1 proves that the zeros below are written by the call and are not left over
    // from initialisation.
    int64_t start = -1, end = -1;
    EXPECT_EQ(extractServerCertificateInfo(&present, &start, &end), KEYSTORE_OK);
    EXPECT_EQ(present, 0);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, 0);
    // The two entries are the database and its stash file; a leftover export file would make it
    // three.
    EXPECT_EQ(std::distance(fs::directory_iterator(keyDir_), fs::directory_iterator{}), 2);

    // The next start reads the password from the stash file.
    const std::size_t mark = sectest::logMark();
    // The same call now takes the other branch, because key.sth exists. The log text is checked
    // from the mark on, so messages of the first start cannot satisfy it.
    ASSERT_EQ(setupKeystore(base().c_str()), KEYSTORE_OK);
    EXPECT_NE(sectest::logSince(mark).find("The stash file is present -> recover the password"),
              std::string::npos);
}

TEST_F(KeystoreTest, DroppedCaCertificateIsAddedOnceAndDeleted) {
    makeAgentDb();
    const TestCert ca = makeCert({.cn = "Dropped CA", .ca = true, .serial = 7});
    agentpki::writeFile(file(kCaDropFileName), agentpki::certificatePem(ca));
    ASSERT_EQ(setupKeystore(base().c_str()), KEYSTORE_OK);
    EXPECT_FALSE(fs::exists(file(kCaDropFileName)));
    const auto labels = agentLabels();
    // ASSERT, not EXPECT, because the lines below index labels[0].
    ASSERT_EQ(labels.size(), 1u);
    // sizeof counts the terminating null, hence the minus one. The min keeps substr from throwing
    // when a label is shorter than the prefix: the stamp is then empty and the length check
    // reports it.
    const std::string stamp =
        labels[0].substr(std::min(labels[0].size(), sizeof kCaLabelPrefix - 1));
    EXPECT_EQ(labels[0].rfind(kCaLabelPrefix, 0), 0u) << labels[0];
    // Fourteen digits are a date and time down to the second, as in 20240101000000: four for the
    // year and two each for month, day, hour, minute and second.
    EXPECT_EQ(stamp.size(), 14u) << labels[0];
    EXPECT_EQ(stamp.find_first_not_of("0123456789"), std::string::npos) << labels[0];

    // The same certificate again: accepted without a second entry.
    agentpki::writeFile(file(kCaDropFileName), agentpki::certificatePem(ca));
    ASSERT_EQ(setupKeystore(base().c_str()), KEYSTORE_OK);
    // The file is consumed even when its certificate is already stored, so it does not come up
    // again at each start.
    EXPECT_FALSE(fs::exists(file(kCaDropFileName)));
    EXPECT_EQ(agentLabels().size(), 1u);

    int present = 0;
    int64_t start = 0, end = 0;
    ASSERT_EQ(extractServerCertificateInfo(&present, &start, &end), KEYSTORE_OK);
    EXPECT_EQ(present, 1);
    EXPECT_GT(end, start);
    // The generated certificate starts one hour before now and ends 30 days after now: 2592000 +
    // 3600 = 2595600 seconds. The tolerance allows for the clock moving on while it is made.
    EXPECT_NEAR(static_cast<double>(end - start), 30.0 * 24 * 3600 + 3600, 5.0);
}

// A CA certificate is trusted from now on: only the agent's user may put it there.
TEST_F(KeystoreTest, CaCertificateInADirectoryOthersMayWriteIsRefusedAndKept) {
    makeAgentDb();
    const TestCert ca = makeCert({.cn = "Planted CA", .ca = true, .serial = 8});
    const std::string text = agentpki::certificatePem(ca);
    // Either bit alone must be enough for a refusal. The trace prints the mode in decimal: 2 for
    // others_write, 16 for group_write.
    for (const fs::perms extra : {fs::perms::others_write, fs::perms::group_write}) {
        SCOPED_TRACE(static_cast<int>(extra));
        agentpki::writeFile(file(kCaDropFileName), text);
        fs::permissions(keyDir_, fs::perms::owner_all | extra, fs::perm_options::replace);
        const std::size_t mark = sectest::logMark();
        // A refused certificate does not stop the start: the result stays OK, and only the log and
        // the missing label show the refusal.
        EXPECT_EQ(setupKeystore(base().c_str()), KEYSTORE_OK);
        fs::permissions(keyDir_, fs::perms::owner_all, fs::perm_options::replace);
        EXPECT_NE(sectest::logSince(mark).find("is not trusted"), std::string::npos);
        EXPECT_TRUE(agentLabels().empty());
        // Kept for whoever looks into it, and untouched by the CA export.
        int present = 1;
        // The two time outputs are optional; null skips them.
        EXPECT_EQ(extractServerCertificateInfo(&present, nullptr, nullptr), KEYSTORE_OK);
        EXPECT_EQ(present, 0);
        EXPECT_EQ(sectest::readBytes(file(kCaDropFileName)),
                  std::vector<unsigned char>(text.begin(), text.end()));
    }
}

TEST_F(KeystoreTest, DamagedFilesGetTheirFailureAndLeaveTheKeyStoreAsItWas) {
    struct Case {
        const char* what;
        const char* damaged;  // the file replaced by the bad bytes
        std::vector<unsigned char> bytes;
        // A bad cert.arm is only left out, so the start succeeds; a bad database or stash file
        // fails it.
        int result;
        // Three rows share KEYSTORE_FAILED and two share KEYSTORE_OK, so the log text shows which
        // step rejected the file.
        const char* logged;
    };
    const Case cases[] = {
        {"cert.arm that is not Base64",
         kCaDropFileName,
         {'n', 'o', '!', '\n'},
         KEYSTORE_OK,
         "hasn't been added to db"},
        {"cert.arm of Base64 that is no certificate",
         kCaDropFileName,
         {'A', 'A', 'E', 'C', 'A', 'w', 'Q', 'F', '\n'},
         KEYSTORE_OK,
         "hasn't been added to db"},
        {"key database of garbage", kKeyDbFileName, std::vector<unsigned char>(300, 0x5a),
         KEYSTORE_FAILED, "ERROR - The vornix key db file was NOT opened"},
        {"key database cut short",
         kKeyDbFileName,
         {'Q', 'K', 'D', 'B'},
         KEYSTORE_FAILED,
         "ERROR - The vornix key db file was NOT opened"},
        {"stash file of 128 bytes", kStashFileName, std::vector<unsigned char>(128, 0xf5),
         KEYSTORE_FAILED, "ERROR - The stahsed password was NOT recovered"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(keyDir_);
        fs::create_directories(keyDir_);
        fs::permissions(keyDir_, fs::perms::owner_all, fs::perm_options::replace);
        // Starts from a good database and stash file, so that the file replaced below is the only
        // bad one.
        makeAgentDb();
        {
            // The inner block ends the handle's life before the file is overwritten and read back.
            Db db(keyDb(), kDefaultKeyDbPassword, false);
            // With an entry inside, the database differs from an empty one, so set-up quietly
            // recreating it would show up in the byte comparison.
            db.addCa(rootCa(), "ULVO_Certificate_1");
        }
        sectest::writeBytes(file(c.damaged), c.bytes);
        // Taken after the damage: in the rows with a damaged database or stash file, the bad bytes
        // themselves must still be there afterwards.
        const auto dbBefore = sectest::readBytes(keyDb());
        const auto stashBefore = sectest::readBytes(file(kStashFileName));
        const std::size_t mark = sectest::logMark();
        EXPECT_EQ(setupKeystore(base().c_str()), c.result);
        EXPECT_NE(sectest::logSince(mark).find(c.logged), std::string::npos);
        EXPECT_EQ(sectest::readBytes(keyDb()), dbBefore);
        EXPECT_EQ(sectest::readBytes(file(kStashFileName)), stashBefore);
    }
}

// A stash file holds passwords longer than 19 characters; the key store must
// open a database sealed with one.
TEST_F(KeystoreTest, LongStashedPasswordOpensTheDatabase) {
    // Cut to 19 characters this would be "a-password-of-forty", which does not open the database,
    // so a truncating copy makes set-up fail.
    const std::string password = "a-password-of-forty-characters-1234567!";
    {
        Db db(keyDb(), password, true);
        db.addCa(rootCa(), "ULVO_Certificate_20240101000000");
    }
    ASSERT_EQ(qorKm.QORKM_StashKeyDbPwd(keyDb().c_str(), password.c_str()), QORKM_OK);
    ASSERT_EQ(setupKeystore(base().c_str()), KEYSTORE_OK);
    int present = 0;
    EXPECT_EQ(extractServerCertificateInfo(&present, nullptr, nullptr), KEYSTORE_OK);
    EXPECT_EQ(present, 1);
}

TEST_F(KeystoreTest, NewestCaCertificateIsTheOneAddedLast) {
    makeAgentDb();
    // The two lifetimes differ so that the result tells which certificate was picked: 1000000 +
    // 3600 = 1003600 seconds for the older, 2003600 for the newer.
    const TestCert older =
        makeCert({.cn = "Older CA", .ca = true, .notAfterOffset = 1000000, .serial = 11});
    const TestCert newer =
        makeCert({.cn = "Newer CA", .ca = true, .notAfterOffset = 2000000, .serial = 12});
    agentpki::writeFile(file(kCaDropFileName), agentpki::certificatePem(older));
    ASSERT_EQ(setupKeystore(base().c_str()), KEYSTORE_OK);
    // Labels carry the time in seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    agentpki::writeFile(file(kCaDropFileName), agentpki::certificatePem(newer));
    ASSERT_EQ(setupKeystore(base().c_str()), KEYSTORE_OK);
    // Both certificates stay in the database; the newer one does not replace the older, so the
    // export really has to choose.
    ASSERT_EQ(agentLabels().size(), 2u);
    int present = 0;
    int64_t start = 0, end = 0;
    ASSERT_EQ(extractServerCertificateInfo(&present, &start, &end), KEYSTORE_OK);
    EXPECT_NEAR(static_cast<double>(end - start), 2000000.0 + 3600, 5.0);
}

TEST_F(KeystoreTest, ClientCertificateChecks) {
    struct Case {
        const char* what;
        // The serial number also names the row's database file, so it must be unique within the
        // table.
        CertSpec spec;
        bool expiredIssuer;
        const char* password;  // the one the database is opened with
        int result;
        // Separate from the result: a readable database whose certificate is not the agent's gives
        // KEYSTORE_OK with 0 here.
        int present;
        int64_t agentId;
    };
    // Agent id 0 with present 1 is a valid certificate, while the rows without one list id 0 as
    // well. A caller must therefore decide by present, not by the id.
    const Case cases[] = {
        {"an agent certificate", clientSpec("123456789", 21), false, "db-pw", KEYSTORE_OK, 1,
         123456789},
        {"agent id 0", clientSpec("0", 22), false, "db-pw", KEYSTORE_OK, 1, 0},
        {"unit that only begins like the agent's",
         {.cn = "55", .ou = "ULVO", .serial = 23},
         false,
         "db-pw",
         KEYSTORE_OK,
         0,
         0},
        {"common name that is no number", clientSpec("agent-55", 24), false, "db-pw", KEYSTORE_OK,
         0, 0},
        {"wrong password", clientSpec("55", 25), false, "other-pw", KEYSTORE_WRONG_PASSWORD, 0, 0},
        {"expired issuer", clientSpec("56", 26), true, "db-pw", KEYSTORE_CHAIN_EXPIRED, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = (base_.path() / (std::to_string(c.spec.serial) + ".kdb")).string();
        // Valid from two hours ago until one hour ago, so it has expired on any run. It is made
        // for each row but used only where expiredIssuer is set.
        const TestCert expired = makeCert({.cn = "Old CA",
                                           .ca = true,
                                           .notBeforeOffset = -7200,
                                           .notAfterOffset = -3600,
                                           .serial = 90});
        const TestCert& issuer = c.expiredIssuer ? expired : intermediateCa();
        TestCert client = makeCert(c.spec, &issuer);
        {
            // The database is sealed with the same password in each row; only the password used
            // for reading varies, which isolates the wrong-password case.
            Db db(path, "db-pw", true);
            db.addCa(issuer, "issuer");
            db.addPrivate(client);
        }
        int present = -1;
        int64_t agentId = -1;
        std::array<char, 256> organization{};
        int64_t start = 0, end = 0;
        EXPECT_EQ(extractClientCertificateInfoFromFile(path.c_str(), c.password, &present, &agentId,
                                                       organization.data(), organization.size(),
                                                       &start, &end),
                  c.result);
        // Present starts at -1, so the failing rows also check that the call sets it to 0.
        EXPECT_EQ(present, c.present);
        if (c.present == 1) {
            EXPECT_EQ(agentId, c.agentId);
            EXPECT_STREQ(organization.data(), "Customer Inc");
            EXPECT_LT(start, end);
        }
    }
}

// Adds a populated key store to the base fixture: a root CA and a client certificate with id 111,
// with the key store manager initialised on it. The tests go through the replacement in its order:
// backup, remove, import, then restoreKeystore after a failure or removeBackup after success.
class ClientCertificateReplacement : public KeystoreTest {
 protected:
    void SetUp() override {
        // Must come first: it loads the toolkit and creates the directory that makeAgentDb writes
        // to.
        KeystoreTest::SetUp();
        makeAgentDb();
        Db db(keyDb(), kDefaultKeyDbPassword, false);
        db.addCa(rootCa(), "ULVO_Certificate_20240101000000");
        db.addPrivate(oldClient_);
        ASSERT_EQ(initKeystoreManager(base().c_str()), KEYSTORE_OK);
    }

    // A source database as the import takes it: the new certificate with its issuers.
    std::string sourceDb(const TestCert& client, bool withIssuers = true) {
        const std::string path = (base_.path() / "new.kdb").string();
        // Removes a file left by an earlier call in the same test; nothing happens if there is
        // none.
        fs::remove(path);
        Db db(path, kSourcePassword, true);
        if (withIssuers) {
            db.addCa(rootCa(), "root");
            db.addCa(intermediateCa(), "intermediate");
        }
        db.addPrivate(client);
        return path;
    }

    // Yields -1 when no client certificate is stored, otherwise its id: 111 for the old one, 222
    // for the new one.
    int64_t agentIdNow() { return agentpki::storedClientId(); }

    static constexpr char kSourcePassword[] = "source-password";
    // Issued by the root directly, whereas the new certificate comes from the intermediate CA. The
    // import therefore has to bring an issuer that the database does not hold yet.
    TestCert oldClient_ = makeCert(clientSpec("111", 31), &rootCa());
    TestCert newClient_ = makeCert(clientSpec("222", 32), &intermediateCa());
};

TEST_F(ClientCertificateReplacement, FailedImportIsUndoneFromTheBackup) {
    const std::string source = sourceDb(newClient_);
    // Gives the database a known mode, so that the check on the backup's mode below does not
    // depend on the umask.
    fs::permissions(keyDb(), fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::replace);
    ASSERT_EQ(backupKeystore(), KEYSTORE_OK);
    const fs::path backup = file(kKeyDbBackupFileName);
    EXPECT_EQ(sectest::readBytes(backup), sectest::readBytes(keyDb()));
    EXPECT_EQ(fs::status(backup).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_EQ(removeClientCertificate(), KEYSTORE_OK);
    EXPECT_EQ(agentIdNow(), -1);
    // By now the old certificate is gone and nothing has replaced it, which is the state the
    // backup exists for.
    EXPECT_EQ(importClientCertificate(source.c_str(), "not the password"), KEYSTORE_FAILED);

    // The backup is renamed over the database, not copied: one step.
    struct stat backupStat {};
    ASSERT_EQ(::stat(backup.c_str(), &backupStat), 0);
    restoreKeystore();
    struct stat restored {};
    ASSERT_EQ(::stat(keyDb().c_str(), &restored), 0);
    // A rename keeps the inode number of the backup. Copying its bytes into the existing database
    // would leave that file's own number.
    EXPECT_EQ(restored.st_ino, backupStat.st_ino);
    EXPECT_FALSE(fs::exists(backup));
    EXPECT_EQ(agentIdNow(), 111);
}

TEST_F(ClientCertificateReplacement, ImportBringsTheChainAndReencryptsTheKey) {
    const std::string source = sourceDb(newClient_);
    ASSERT_EQ(backupKeystore(), KEYSTORE_OK);
    ASSERT_EQ(removeClientCertificate(), KEYSTORE_OK);
    ASSERT_EQ(importClientCertificate(source.c_str(), kSourcePassword), KEYSTORE_OK);
    // Only after the import has succeeded; until then the backup is the one way back to the old
    // certificate.
    removeBackup();
    EXPECT_FALSE(fs::exists(file(kKeyDbBackupFileName)));
    EXPECT_EQ(agentIdNow(), 222);

    Db db(keyDb(), kDefaultKeyDbPassword, false);
    const auto labels = db.labels();
    // The root (already there: skipped), the issuing CA under a new CA label,
    // the client certificate.
    EXPECT_EQ(labels.size(), 3u);
    int intermediates = 0;
    // rfind with position 0 matches only at the start of the label, so this counts labels that
    // begin with the prefix.
    for (const auto& label : labels)
        intermediates += label.rfind(kIntermediateLabelPrefix, 0) == 0 ? 1 : 0;
    EXPECT_EQ(intermediates, 0) << "the root is already present under its own label";
    _qorkm_keyrecord* entry = nullptr;
    // ASSERT because entry is dereferenced next; on failure it would still be null.
    ASSERT_EQ(qorKm.QORKM_GetKeyItemByLabel(db.handle(), kClientCertificateLabel, &entry),
              QORKM_OK);
    _qorkm_item* plain = nullptr;
    // Decrypting with the database's own password shows that the import re-encrypted the key,
    // which the source held under kSourcePassword. EXPECT lets the frees below run even if this
    // fails.
    EXPECT_EQ(qorKm.QORKM_GetPrivKeyInfoItemFromEPKIItem(entry->encryptedPrivateKey,
                                                         kDefaultKeyDbPassword, &plain),
              QORKM_OK);
    qorKm.QORKM_FreePrivKeyInfoItem(plain);
    // Freed last, since the encrypted key used above belongs to this record.
    qorKm.QORKM_FreeKeyItem(entry);
}

TEST_F(ClientCertificateReplacement, ChainOfTheCertificateAloneIsRefused) {
    // The subject is a proper agent's, so the missing issuer is the reason for the refusal and not
    // the name.
    const TestCert selfSigned = makeCert(clientSpec("333", 33));
    const std::string source = sourceDb(selfSigned, false);
    // Takes the old certificate out first, as in a real replacement, so that its label cannot be
    // the cause of the failure.
    ASSERT_EQ(removeClientCertificate(), KEYSTORE_OK);
    const std::size_t mark = sectest::logMark();
    EXPECT_EQ(importClientCertificate(source.c_str(), kSourcePassword), KEYSTORE_FAILED);
    EXPECT_NE(sectest::logSince(mark).find("The certificate chain has only one element!"),
              std::string::npos);
}

TEST_F(ClientCertificateReplacement, MissingFilesAreReportedNotCreated) {
    EXPECT_EQ(removeClientCertificate(), KEYSTORE_OK);
    EXPECT_EQ(removeClientCertificate(), KEYSTORE_FAILED);  // the label is gone
    const auto before = sectest::readBytes(keyDb());
    const std::size_t mark = sectest::logMark();
    // This call gives no result to check, so the log line and the unchanged bytes are the
    // evidence.
    restoreKeystore();  // no backup: the database stays
    removeBackup();     // nothing to remove
    EXPECT_NE(sectest::logSince(mark).find("rename failed"), std::string::npos);
    EXPECT_EQ(sectest::readBytes(keyDb()), before);
}

// ---- key-database operations against a library that puts entries into new databases ----

decltype(qorKm) savedKm;
// Number of entries fakeLabelList reports; each test sets it before creating a database.
int listed = 0;
// Counts calls of deleteFailingSecond and also decides which one fails, so it must be zero before
// each creation that is to hit the failure.
int deleteCalls = 0;

// Stands in for the toolkit's label list. Counting down and putting each node at the head gives
// ascending order: for 3 the list reads default CA 1, 2, 3. For 0 it is null. Nodes and labels are
// on the heap because they must outlive the call.
int fakeLabelList(uint32_t, _qorkm_labelnode** list) {
    _qorkm_labelnode* head = nullptr;
    for (int i = listed; i > 0; --i) {
        auto* node = static_cast<_qorkm_labelnode*>(std::calloc(1, sizeof(_qorkm_labelnode)));
        node->label = strdup(("default CA " + std::to_string(i)).c_str());
        node->next = head;
        head = node;
    }
    *list = head;
    return QORKM_OK;
}

// Fails on the second call only and deletes nothing; other calls report success.
int deleteFailingSecond(uint32_t, const char*) {
    return ++deleteCalls == 2 ? QORKM_ERR_DATABASE_WRITE : QORKM_OK;
}

// Replaces two functions in the qorKm table to imitate a toolkit whose new databases already hold
// entries. The rest of the table stays real, so files are still created on disk.
class KeyDbDefaultsTest : public KeystoreTest {
 protected:
    void SetUp() override {
        KeystoreTest::SetUp();
        // Saved after the base set-up, because loading the toolkit fills the table.
        savedKm = qorKm;
        deleteCalls = 0;
        qorKm.QORKM_GetKeyDbLabelList = fakeLabelList;
        qorKm.QORKM_DeleteKey = deleteFailingSecond;
    }
    void TearDown() override {
        // Puts the real functions back before the base class resets the password and unloads the
        // toolkit.
        qorKm = savedKm;
        KeystoreTest::TearDown();
    }
};

TEST_F(KeyDbDefaultsTest, FailingDeleteOfADefaultEntryFailsTheCreate) {
    listed = 3;
    KeyDbManagerPtr manager(newVornix(keyDb().c_str(), "pw"));
    ASSERT_NE(manager, nullptr);
    const std::size_t mark = sectest::logMark();
    EXPECT_EQ(manager->createDb(manager->db.get()), KEYDB_FAILED);
    EXPECT_EQ(deleteCalls, 2);  // the first failure ends the clean-up
    // The second label in the list goes with the second delete call, the one that fails.
    EXPECT_NE(sectest::logSince(mark).find("qorkm_delete_key of (default CA 2) returned"),
              std::string::npos);

    // The key store's set-up does not go on with such a database.
    fs::remove(keyDb());
    // Without this the count would go on from 2 to 3, 4 and 5, no delete would fail, and set-up
    // would succeed.
    deleteCalls = 0;
    EXPECT_EQ(setupKeystore(base().c_str()), KEYSTORE_FAILED);
}

TEST_F(KeyDbDefaultsTest, EveryDefaultEntryIsDeleted) {
    // One entry means one delete call, which succeeds because only the second is made to fail.
    listed = 1;
    KeyDbManagerPtr manager(newVornix(keyDb().c_str(), "pw"));
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(manager->createDb(manager->db.get()), KEYDB_OK);
    EXPECT_EQ(deleteCalls, 1);
}

TEST_F(KeystoreTest, MostRecentLabelOfAnEmptyDatabaseIsNone) {
    Db db(keyDb(), "pw", true);
    std::array<char, kKeyDbLabelSize> label{};
    // The three checks go from an empty database to one with a foreign label to one with a label
    // in the agent's form; only the last counts as a CA label.
    EXPECT_EQ(dov_vrxGetMostRecentLabel(db.handle(), label.data()), KEYDB_NO_CA_LABEL);
    db.addCa(rootCa(), "some other label");
    EXPECT_EQ(dov_vrxGetMostRecentLabel(db.handle(), label.data()), KEYDB_NO_CA_LABEL);
    db.addCa(intermediateCa(), "ULVO_Certificate_20200101000000");
    EXPECT_EQ(dov_vrxGetMostRecentLabel(db.handle(), label.data()), KEYDB_OK);
    EXPECT_STREQ(label.data(), "ULVO_Certificate_20200101000000");
}

TEST_F(KeystoreTest, OpenWithAWrongPasswordAndRecreateOverAnExistingFile) {
    {
        Db db(keyDb(), "right", true);
        db.addCa(rootCa(), "x");
    }
    KeyDbManagerPtr wrong(newVornix(keyDb().c_str(), "wrong"));
    ASSERT_NE(wrong, nullptr);
    // A wrong password has its own result, distinct from the general KEYDB_FAILED.
    EXPECT_EQ(wrong->openDb(wrong->db.get()), KEYDB_WRONG_PASSWORD);
    KeyDbManagerPtr anew(newVornix(keyDb().c_str(), "new"));
    ASSERT_EQ(anew->createDb(anew->db.get()), KEYDB_OK);
    // Destroys the manager before the file is opened again through a separate handle.
    anew.reset();
    Db db(keyDb(), "new", false);
    // Opening with the new password and finding no entry "x" shows that the old database was
    // replaced, not reused.
    EXPECT_TRUE(db.labels().empty());
}

}  // namespace
