// The key-management library's C interface, used the way the agent's key
// store uses it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "qorvex/kdb.h"
#include "qorvex/qorvex.h"
#include "km_labels.h"
#include "qorvex_test_support.h"

namespace {

using qorvex_test::CertSpec;
using qorvex_test::makeCert;
using qorvex_test::readBytes;
using qorvex_test::ScratchDir;
using qorvex_test::TestCert;
using qorvex_test::writeBytes;

// The tests share one chain of root, intermediate and client certificate, built once and only read
// afterwards, while databases are made anew for each test in its scratch directory. Fixture
// helpers create or open databases, remember their handles for closing, and fill them with CA
// certificates or a client entry. A private key leaves and enters a database only as an item
// encrypted under that database's password; the plain PKCS#8 bytes are compared with those of the
// test certificate. Refusals are checked together with their side effects: what the database still
// lists and whether output pointers are null.
std::vector<uint8_t> itemBytes(const _qorkm_item* item) {
    return {item->data, item->data + item->length};
}

class KeyManagement : public ::testing::Test {
 protected:
    // The order is fixed by the signatures: the root signs the intermediate, which signs the
    // client. If the assertion fails the pointers stay null, and deleting them at the end of the
    // suite does no harm.
    static void SetUpTestSuite() {
        ASSERT_EQ(QORKM_Init(), QORKM_OK);
        root_ = new TestCert(makeCert({.cn = "Test Root CA", .ca = true, .serial = 1}));
        intermediate_ =
            new TestCert(makeCert({.cn = "Test Intermediate", .ca = true, .serial = 2}, root_));
        // The subject fields and the serial number are compared as text in
        // CertificateRecordCarriesTheDecodedFields, so a change here has to be made there too.
        client_ = new TestCert(makeCert(
            {.cn = "123456789", .ou = "ULVO AGENT", .o = "Customer Inc", .serial = 0x1234ABCD},
            intermediate_));
    }
    static void TearDownTestSuite() {
        delete client_;
        delete intermediate_;
        delete root_;
    }
    void TearDown() override {
        // Results are ignored because a test may already have closed one of its handles, as
        // CreateOpenCloseAndRemove does.
        for (uint32_t h : handles_) (void)QORKM_CloseKeyDb(h);
    }

    // Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
    // After a failure the test runs on with whatever handle came back, so the first reported
    // failure is the one to look at.
    uint32_t create(const std::string& path, const char* password) {
        uint32_t h = 0;
        EXPECT_EQ(QORKM_CreateNewKeyDb(path.c_str(), password, 0, &h), QORKM_OK);
        EXPECT_NE(h, 0u);
        handles_.push_back(h);
        return h;
    }
    uint32_t open(const std::string& path, const char* password) {
        uint32_t h = 0;
        EXPECT_EQ(QORKM_OpenKeyDb(path.c_str(), password, &h), QORKM_OK);
        handles_.push_back(h);
        return h;
    }
    // The client certificate with its key, stored as the key tool would.
    void insertClient(uint32_t handle, const char* password, const TestCert& cert,
                      const char* label = "ulvo agent certificate") {
        // The item only borrows the certificate's key bytes; the casts are there because the C
        // structures have no const members. Nothing in it may be freed through the library.
        _qorkm_item pki{const_cast<unsigned char*>(cert.pkcs8.data()),
                        static_cast<uint32_t>(cert.pkcs8.size())};
        _qorkm_item* epki = nullptr;
        // The password must be the one of the database behind the handle. The two arrive as
        // separate arguments, and insertion refuses a key encrypted under a different one.
        ASSERT_EQ(QORKM_GetEPKIItemFromPrivateKey(&pki, password, &epki), QORKM_OK);
        _qorkm_certrecord certRec{};
        certRec.der = const_cast<unsigned char*>(cert.der.data());
        certRec.derLength = static_cast<uint32_t>(cert.der.size());
        // Only the client certificate goes in. Its issuers are not attached, so a chain can be
        // listed only from CA entries stored separately in the same database.
        _qorkm_certlistnode node{&certRec, nullptr};
        _qorkm_keyrecord rec{};
        rec.label = const_cast<char*>(label);
        rec.isPrivateKey = 1;
        rec.isDefault = 1;
        rec.encryptedPrivateKey = epki;
        rec.certList = &node;
        EXPECT_EQ(QORKM_InsertKeyItem(handle, &rec), QORKM_OK);
        // The encrypted item was allocated by the library and still belongs to the caller after
        // insertion. The record itself lives on the stack and needs no release.
        QORKM_FreeEPKIItem(epki);
    }
    // For stores that must succeed; tests that expect a refusal call QORKM_StoreCACert directly.
    void storeCA(uint32_t handle, const TestCert& cert, const char* label) {
        EXPECT_EQ(QORKM_StoreCACert(handle, cert.der.data(), static_cast<uint32_t>(cert.der.size()),
                                    label),
                  QORKM_OK);
    }

    ScratchDir dir_{"km"};
    // Handles from create() and open(), closed in TearDown while the scratch directory still
    // exists, since members are destroyed only later.
    std::vector<uint32_t> handles_;
    // Static because SetUpTestSuite runs before there is a fixture object.
    static TestCert* root_;
    static TestCert* intermediate_;
    static TestCert* client_;
};
TestCert* KeyManagement::root_ = nullptr;
TestCert* KeyManagement::intermediate_ = nullptr;
TestCert* KeyManagement::client_ = nullptr;

TEST_F(KeyManagement, CreateOpenCloseAndRemove) {
    const std::string path = dir_.path("key.kdb");
    const uint32_t h = create(path, "bravoxu");
    EXPECT_TRUE(qorvex_test::labelsOf(h).empty()) << "a new database holds no entry";
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    uint32_t other = 0;
    // An existing database is refused, not overwritten, even when the password is the right one.
    EXPECT_EQ(QORKM_CreateNewKeyDb(path.c_str(), "bravoxu", 0, &other),
              QORKM_ERR_DATABASE_ALREADY_EXISTS);
    EXPECT_EQ(QORKM_OpenKeyDb(path.c_str(), "wrong", &other), QORKM_ERR_DATABASE_INVALID_PASSWORD);
    EXPECT_EQ(QORKM_OpenKeyDb(dir_.path("none.kdb").c_str(), "bravoxu", &other),
              QORKM_ERR_KEYDB_NOT_EXIST);
    const uint32_t second = open(path, "bravoxu");
    EXPECT_NE(second, h) << "every open gets its own handle";

    EXPECT_EQ(QORKM_CloseKeyDb(second), QORKM_OK);
    // A closed handle stays invalid. The delete that follows names an entry that does not exist
    // either, yet the handle is what gets reported.
    EXPECT_EQ(QORKM_CloseKeyDb(second), QORKM_ERR_INVALID_DB_HANDLE);
    EXPECT_EQ(QORKM_DeleteKey(second, "x"), QORKM_ERR_INVALID_DB_HANDLE);

    // Removal takes the companion files along; the agent then creates anew.
    ASSERT_EQ(QORKM_StashKeyDbPwd(path.c_str(), "bravoxu"), QORKM_OK);
    // One arbitrary byte is enough, as removal goes by the file's name: the extension of key.kdb
    // is replaced to give key.rdb and key.sth.
    writeBytes(dir_.path("key.rdb"), {1});
    // The first handle is still open at this point, and that does not hinder the removal.
    EXPECT_EQ(QORKM_RemoveKeyDb(path.c_str()), QORKM_OK);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(std::filesystem::exists(dir_.path("key.sth")));
    EXPECT_FALSE(std::filesystem::exists(dir_.path("key.rdb")));
    // Companions a vanished database left behind go as well, so that a
    // database created anew under the name does not meet a stale stash.
    writeBytes(dir_.path("key.sth"), {1});
    writeBytes(dir_.path("key.rdb"), {1});
    // The call cleans up and still reports the missing database, so a caller cannot read this code
    // as "nothing was deleted".
    EXPECT_EQ(QORKM_RemoveKeyDb(path.c_str()), QORKM_ERR_KEYDB_NOT_EXIST);
    EXPECT_FALSE(std::filesystem::exists(dir_.path("key.sth")));
    EXPECT_FALSE(std::filesystem::exists(dir_.path("key.rdb")));
    create(path, "bravoxu");
}

TEST_F(KeyManagement, StashFileHoldsThePasswordForTheReaders) {
    const std::string path = dir_.path("key.kdb");
    // No key.kdb exists in this test: stashing works from the path and the password alone and does
    // not check one against the other.
    ASSERT_EQ(QORKM_StashKeyDbPwd(path.c_str(), "bravoxu"), QORKM_OK);
    const std::vector<uint8_t> bytes = readBytes(dir_.path("key.sth"));
    // The size is a constant of the format and does not follow from the seven characters of the
    // password.
    ASSERT_EQ(bytes.size(), size_t{QOR_STASH_FILE_SIZE});
    std::string password;
    ASSERT_EQ(qorvex::kdb::readStash(dir_.path("key.sth"), password), QORKM_OK);
    EXPECT_EQ(password, "bravoxu");
}

TEST_F(KeyManagement, CaCertificatesAreStoredOnceAndExported) {
    const std::string path = dir_.path("key.kdb");
    const uint32_t h = create(path, "pw");
    const uint32_t len = static_cast<uint32_t>(root_->der.size());
    storeCA(h, *root_, "ULVO_Certificate_20260101000000");
    // Each refusal changes one thing: here a known certificate comes under a free label, in the
    // next call a new certificate comes under a taken label, and the two codes differ.
    EXPECT_EQ(QORKM_StoreCACert(h, root_->der.data(), len, "ULVO_Certificate_20260102000000"),
              QORKM_ERR_DATABASE_DUPLICATE_KEY_SIGNATURE)
        << "the same certificate under a new label";
    EXPECT_EQ(QORKM_StoreCACert(h, intermediate_->der.data(),
                                static_cast<uint32_t>(intermediate_->der.size()),
                                "ULVO_Certificate_20260101000000"),
              QORKM_ERR_DATABASE_DUPLICATE_LABEL);
    const std::vector<uint8_t> junk = {0x30, 0x03, 0x01, 0x01, 0x00};
    EXPECT_EQ(QORKM_StoreCACert(h, junk.data(), 5, "junk"), QORKM_ERR_ASN);
    // A good certificate with one byte too many: the given length must end exactly where the
    // encoding ends.
    std::vector<uint8_t> trailing = root_->der;
    trailing.push_back(0);
    EXPECT_EQ(QORKM_StoreCACert(h, trailing.data(), static_cast<uint32_t>(trailing.size()), "t"),
              QORKM_ERR_ASN);
    storeCA(h, *intermediate_, "ULVO_Certificate_20260103000000");
    // The list keeps the order of insertion, and none of the refused certificates appears in it.
    EXPECT_EQ(qorvex_test::labelsOf(h), (std::vector<std::string>{"ULVO_Certificate_20260101000000",
                                                   "ULVO_Certificate_20260103000000"}));

    // Changes are on disk at once: another handle sees them.
    const uint32_t again = open(path, "pw");
    EXPECT_EQ(qorvex_test::labelsOf(again).size(), 2u);
    _qorkm_keyrecord* rec = nullptr;
    ASSERT_EQ(QORKM_GetKeyItemByLabel(again, "ULVO_Certificate_20260101000000", &rec), QORKM_OK);
    // An entry made by QORKM_StoreCACert is trusted and has no key; its key pointer is null, so
    // readers must test for that before using it.
    EXPECT_EQ(rec->isTrusted, 1);
    EXPECT_EQ(rec->isPrivateKey, 0);
    EXPECT_EQ(rec->encryptedPrivateKey, nullptr);
    ASSERT_NE(rec->certList, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(rec->certList->cert->der,
                                   rec->certList->cert->der + rec->certList->cert->derLength),
              root_->der);
    QORKM_FreeKeyItem(rec);
    // A change through one handle does not wipe out one made through another.
    storeCA(again, *client_, "third");
    // The deletion goes through the handle opened first, which must therefore see what the other
    // one stored. Storing the same client certificate again as "fourth" works only if the second
    // handle in turn sees the deletion; otherwise it would be a duplicate.
    EXPECT_EQ(QORKM_DeleteKey(h, "third"), QORKM_OK);
    storeCA(again, *client_, "fourth");
    EXPECT_EQ(QORKM_DeleteKey(h, "fourth"), QORKM_OK);

    // Base64 export decodes back to the same DER; binary export is the DER.
    const std::string arm = dir_.path("cert.arm");
    // The last argument selects the form: 1 writes Base64, 0 writes plain DER.
    ASSERT_EQ(QORKM_ExportCert(h, "ULVO_Certificate_20260101000000", arm.c_str(), 1), QORKM_OK);
    unsigned char* data = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(QORKM_Base64DecodeFileToBuf(arm.c_str(), &data, &length), QORKM_OK);
    EXPECT_EQ(std::vector<uint8_t>(data, data + length), root_->der);
    QORKM_Free(data);
    const std::string der = dir_.path("cert.der");
    ASSERT_EQ(QORKM_ExportCert(h, "ULVO_Certificate_20260101000000", der.c_str(), 0), QORKM_OK);
    EXPECT_EQ(readBytes(der), root_->der);
    EXPECT_EQ(QORKM_ExportCert(h, "nope", der.c_str(), 1), QORKM_ERR_KEY_GET_BY_LABEL);

    EXPECT_EQ(QORKM_DeleteKey(h, "ULVO_Certificate_20260101000000"), QORKM_OK);
    EXPECT_EQ(QORKM_DeleteKey(h, "ULVO_Certificate_20260101000000"), QORKM_ERR_KEY_GET_BY_LABEL);
    // rec still holds the address freed further up, so the null check below proves that a failed
    // lookup resets the output pointer.
    EXPECT_EQ(QORKM_GetKeyItemByLabel(h, "ULVO_Certificate_20260101000000", &rec),
              QORKM_ERR_KEY_GET_BY_LABEL);
    EXPECT_EQ(rec, nullptr);
    EXPECT_EQ(qorvex_test::labelsOf(h), std::vector<std::string>{"ULVO_Certificate_20260103000000"});
}

TEST_F(KeyManagement, CertificateRecordCarriesTheDecodedFields) {
    _qorkm_certrecord* rec = nullptr;
    // The record is allocated first and filled by a second call, which lets the test below run a
    // failing decode over a filled record.
    ASSERT_EQ(QORKM_InitCertItem(&rec), QORKM_OK);
    ASSERT_EQ(
        QORKM_ExtractCertItem(client_->der.data(), static_cast<uint32_t>(client_->der.size()), rec),
        QORKM_OK);
    // The record uses the everyday number, 3, where the encoding itself holds 2.
    EXPECT_EQ(rec->version, 3);
    // Serial numbers come as upper-case hexadecimal without a prefix: 0x1234ABCD becomes
    // "1234ABCD".
    EXPECT_STREQ(rec->serialNumber, "1234ABCD");
    ASSERT_NE(rec->subject, nullptr);
    EXPECT_STREQ(rec->subject->commonName, "123456789");
    EXPECT_STREQ(rec->subject->orgUnit, "ULVO AGENT");
    EXPECT_STREQ(rec->subject->organization, "Customer Inc");
    EXPECT_STREQ(rec->subject->country, "US");
    // A field the subject lacks is null, not an empty string.
    EXPECT_EQ(rec->subject->locality, nullptr);
    EXPECT_STREQ(rec->issuer->commonName, "Test Intermediate");
    EXPECT_EQ(rec->keySize, 256u);
    EXPECT_EQ(rec->extensionsPresent, 1);
    ASSERT_NE(rec->extensions, nullptr);
    // This is the identifier of the basic constraints extension, expected at the head of the list.
    EXPECT_STREQ(rec->extensions->oid, "2.5.29.19");
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    // The test certificates start an hour in the past and run for 30 days. They were made at suite
    // start, before now was taken, so two minutes of slack are allowed on both dates.
    EXPECT_NEAR(static_cast<double>(rec->notBefore), static_cast<double>(now - 3600), 120.0);
    EXPECT_NEAR(static_cast<double>(rec->notAfter), static_cast<double>(now + 30L * 24 * 3600),
                120.0);
    EXPECT_EQ(std::vector<uint8_t>(rec->der, rec->der + rec->derLength), client_->der);
    const std::vector<uint8_t> junk = {1, 2, 3};
    EXPECT_EQ(QORKM_ExtractCertItem(junk.data(), 3, rec), QORKM_ERR_ASN);
    EXPECT_STREQ(rec->serialNumber, "1234ABCD") << "a failed decode keeps the record";
    QORKM_FreeCertItem(rec);

    // Repeated OU and DC values are joined with commas.
    _qorkm_dnitem* dn = nullptr;
    {
        TestCert multi = makeCert({.cn = "m", .ou = "A"});
        X509_NAME* name = X509_get_subject_name(multi.cert.get());
        X509_NAME_add_entry_by_txt(name, "OU", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("B"), -1, -1, 0);
        X509_NAME_add_entry_by_txt(name, "DC", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("example"), -1, -1, 0);
        X509_NAME_add_entry_by_txt(name, "DC", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("com"), -1, -1, 0);
        // The subject was changed in place. Signing again makes OpenSSL renew its cached encoding;
        // without it i2d_X509 would write the old subject.
        X509_sign(multi.cert.get(), multi.key.get(), EVP_sha256());
        unsigned char* der = nullptr;
        const int n = i2d_X509(multi.cert.get(), &der);
        ASSERT_EQ(QORKM_InitCertItem(&rec), QORKM_OK);
        ASSERT_EQ(QORKM_ExtractCertItem(der, static_cast<uint32_t>(n), rec), QORKM_OK);
        OPENSSL_free(der);
        // dn points into the record, so it must not be used once the record is freed.
        dn = rec->subject;
        EXPECT_STREQ(dn->orgUnit, "A,B");
        EXPECT_STREQ(dn->domainComponent, "example,com");
        QORKM_FreeCertItem(rec);
    }
}

TEST_F(KeyManagement, Base64FilesDecode) {
    // Eight characters with one padding sign give 8 / 4 * 3 - 1 = 5 bytes, the number every
    // accepted case must produce.
    const std::string b64 = "MAMCAQE=";  // 30 03 02 01 01
    // Line breaks, also CRLF in the middle of a group of four, are skipped, while armour is
    // optional but must be closed once opened. A file with no data counts as a decoding error, not
    // as an empty result.
    const struct {
        const char* what;
        std::string text;
        int expected;
    } cases[] = {
        {"armoured", "-----BEGIN CERTIFICATE-----\r\nMAMC\r\nAQE=\r\n-----END CERTIFICATE-----\r\n",
         QORKM_OK},
        {"bare", b64 + "\n", QORKM_OK},
        {"not base64", "MAMC!QE=", QORKM_ERR_BASE64_DECODING},
        {"data after padding", "MAM=CAQE", QORKM_ERR_BASE64_DECODING},
        {"empty", "", QORKM_ERR_BASE64_DECODING},
        {"armour without end", "-----BEGIN CERTIFICATE-----\nMAMCAQE=\n",
         QORKM_ERR_BASE64_DECODING},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir_.path("in.arm");
        writeBytes(path, std::vector<uint8_t>(c.text.begin(), c.text.end()));
        unsigned char* data = nullptr;
        uint32_t length = 0;
        EXPECT_EQ(QORKM_Base64DecodeFileToBuf(path.c_str(), &data, &length), c.expected);
        if (c.expected == QORKM_OK) {
            EXPECT_EQ(std::vector<uint8_t>(data, data + length),
                      (std::vector<uint8_t>{0x30, 0x03, 0x02, 0x01, 0x01}));
        } else {
            // A failed decode leaves the pointer null, and the QORKM_Free that follows is called
            // with it all the same.
            EXPECT_EQ(data, nullptr);
        }
        QORKM_Free(data);
    }
    unsigned char* data = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(QORKM_Base64DecodeFileToBuf(dir_.path("none.arm").c_str(), &data, &length),
              QORKM_ERR_FILE_OPEN_NOT_EXIST);
}

TEST_F(KeyManagement, KeyItemListFollowsTheIssuerChain) {
    const uint32_t h = create(dir_.path("key.kdb"), "pw");
    storeCA(h, *root_, "ULVO_Certificate_20260101000000");
    // An unrelated CA with the intermediate's name but another key must not
    // be taken for the issuer.
    TestCert impostor = makeCert({.cn = "Test Intermediate", .ca = true, .serial = 9});
    // Stored ahead of the real intermediate, so a search by name alone that took the first match
    // would pick the wrong issuer.
    storeCA(h, impostor, "impostor");
    storeCA(h, *intermediate_, "ULVO_Intermediate_20260101000000_1");
    insertClient(h, "pw", *client_);

    _qorkm_keyitemlist* list = nullptr;
    ASSERT_EQ(QORKM_GetKeyItemListByLabel(h, "ulvo agent certificate", &list), QORKM_OK);
    std::vector<std::string> chain;
    for (auto* n = list; n != nullptr; n = n->next) chain.emplace_back(n->item->label);
    // The order runs from the entry to the root, although the root was stored first.
    EXPECT_EQ(chain, (std::vector<std::string>{"ulvo agent certificate",
                                               "ULVO_Intermediate_20260101000000_1",
                                               "ULVO_Certificate_20260101000000"}));
    EXPECT_EQ(list->item->isPrivateKey, 1);
    EXPECT_EQ(list->item->isDefault, 1);
    EXPECT_EQ(list->item->keyType, QORKM_KEYTYPE_EC);
    QORKM_FreeKeyItemList(list);

    // A certificate alone is a chain of one.
    list = nullptr;
    ASSERT_EQ(QORKM_GetKeyItemListByLabel(h, "impostor", &list), QORKM_OK);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->next, nullptr);
    QORKM_FreeKeyItemList(list);
    EXPECT_EQ(QORKM_GetKeyItemListByLabel(h, "nope", &list), QORKM_ERR_KEY_GET_BY_LABEL);

    // An expired issuer makes the chain fail with 48.
    const uint32_t h2 = create(dir_.path("expired.kdb"), "pw");
    // Valid from three days ago until yesterday. The leaf below keeps the default dates, so the
    // issuer is the only expired certificate in the chain.
    TestCert oldCa = makeCert({.cn = "Old CA",
                               .ca = true,
                               .notBeforeOffset = -3 * 24 * 3600,
                               .notAfterOffset = -24 * 3600,
                               .serial = 5});
    TestCert leaf = makeCert({.cn = "42", .ou = "ULVO AGENT", .serial = 6}, &oldCa);
    storeCA(h2, oldCa, "ULVO_Certificate_20250101000000");
    insertClient(h2, "pw", leaf);
    // The pointer still held the list freed above; cleared here, it can show that a failed call
    // hands out nothing.
    list = nullptr;
    EXPECT_EQ(QORKM_GetKeyItemListByLabel(h2, "ulvo agent certificate", &list),
              QORKM_ERR_VALIDATION_KEY_VALIDITY_PERIOD);
    EXPECT_EQ(list, nullptr);

    // The entry's own validity is not the chain's: an expired or not yet
    // valid client certificate under a valid CA still lists its chain, so
    // that its holder can tell and report the dates.
    const struct {
        const char* name;
        long notBefore, notAfter;
    } leaves[] = {
        {"expired entry", -3 * 24 * 3600, -24 * 3600},
        {"entry valid only tomorrow", 24 * 3600, 3 * 24 * 3600},
    };
    // Serves as file name and certificate serial. The name is built before the increment, so
    // 20.kdb holds the certificate with serial 20 and 21.kdb the one with 21.
    long serial = 20;
    for (const auto& c : leaves) {
        SCOPED_TRACE(c.name);
        const std::string name = dir_.path(std::to_string(serial) + ".kdb");
        // Both rounds use the same labels and CA certificates, which a shared database would
        // refuse as duplicates.
        const uint32_t h3 = create(name, "pw");
        storeCA(h3, *root_, "ULVO_Certificate_20260101000000");
        storeCA(h3, *intermediate_, "ULVO_Intermediate_20260101000000_1");
        TestCert dated = makeCert({.cn = "43",
                                   .ou = "ULVO AGENT",
                                   .notBeforeOffset = c.notBefore,
                                   .notAfterOffset = c.notAfter,
                                   .serial = serial++},
                                  intermediate_);
        insertClient(h3, "pw", dated);
        list = nullptr;
        ASSERT_EQ(QORKM_GetKeyItemListByLabel(h3, "ulvo agent certificate", &list), QORKM_OK);
        size_t length = 0;
        for (auto* n = list; n != nullptr; n = n->next) ++length;
        // The client entry, the intermediate and the root.
        EXPECT_EQ(length, 3u);
        QORKM_FreeKeyItemList(list);
    }
}

// The agent's client-certificate import: copy the chain, re-encrypt the key
// under the destination password, insert the entry.
TEST_F(KeyManagement, PrivateCertificateMovesBetweenDatabasesUnderTheNewPassword) {
    const uint32_t src = create(dir_.path("source.kdb"), "source-pw");
    storeCA(src, *root_, "root");
    storeCA(src, *intermediate_, "intermediate");
    insertClient(src, "source-pw", *client_);
    const std::string dstPath = dir_.path("key.kdb");
    const uint32_t dst = create(dstPath, "bravoxu");

    _qorkm_keyrecord* entry = nullptr;
    ASSERT_EQ(QORKM_GetKeyItemByLabel(src, "ulvo agent certificate", &entry), QORKM_OK);
    ASSERT_EQ(entry->isPrivateKey, 1);
    ASSERT_NE(entry->encryptedPrivateKey, nullptr);

    // The key is handed out encrypted under the source password only.
    _qorkm_item* pki = nullptr;
    EXPECT_NE(QORKM_GetPrivKeyInfoItemFromEPKIItem(entry->encryptedPrivateKey, "bravoxu", &pki),
              QORKM_OK);
    EXPECT_EQ(pki, nullptr);
    // The entry is still encrypted under "source-pw", and the empty list below shows that the
    // refusal left nothing half stored.
    EXPECT_NE(QORKM_InsertKeyItem(dst, entry), QORKM_OK)
        << "a key under another database's password is refused";
    EXPECT_TRUE(qorvex_test::labelsOf(dst).empty());

    ASSERT_EQ(QORKM_GetPrivKeyInfoItemFromEPKIItem(entry->encryptedPrivateKey, "source-pw", &pki),
              QORKM_OK);
    EXPECT_EQ(itemBytes(pki), client_->pkcs8);
    _qorkm_item* reencrypted = nullptr;
    ASSERT_EQ(QORKM_GetEPKIItemFromPrivateKey(pki, "bravoxu", &reencrypted), QORKM_OK);
    // The plain key is needed only for the re-encryption, so it is released right after it.
    QORKM_FreePrivKeyInfoItem(pki);
    // The entry owns its key item, so the original is set aside and put back before
    // QORKM_FreeKeyItem. That way the re-encrypted item and the original are each freed once.
    _qorkm_item* original = entry->encryptedPrivateKey;
    entry->encryptedPrivateKey = reencrypted;
    EXPECT_EQ(QORKM_InsertKeyItem(dst, entry), QORKM_OK);
    // Label and certificate are both taken now, and the code for the certificate is the one
    // returned.
    EXPECT_EQ(QORKM_InsertKeyItem(dst, entry), QORKM_ERR_DATABASE_DUPLICATE_KEY_SIGNATURE);
    QORKM_FreeEPKIItem(reencrypted);
    entry->encryptedPrivateKey = original;
    QORKM_FreeKeyItem(entry);

    // Reopened, the destination hands the key out under its own password.
    const uint32_t check = open(dstPath, "bravoxu");
    ASSERT_EQ(QORKM_GetKeyItemByLabel(check, "ulvo agent certificate", &entry), QORKM_OK);
    EXPECT_EQ(entry->isDefault, 1);
    ASSERT_EQ(QORKM_GetPrivKeyInfoItemFromEPKIItem(entry->encryptedPrivateKey, "bravoxu", &pki),
              QORKM_OK);
    EXPECT_EQ(itemBytes(pki), client_->pkcs8);
    QORKM_FreePrivKeyInfoItem(pki);
    EXPECT_STREQ(entry->certList->cert->subject->orgUnit, "ULVO AGENT");
    QORKM_FreeKeyItem(entry);
}

TEST_F(KeyManagement, InsertRefusesIncompleteRecords) {
    const uint32_t h = create(dir_.path("key.kdb"), "pw");
    // The record is completed one field at a time, so each code belongs to the next missing part.
    // Once isPrivateKey is set, the missing key is reported although the certificate list is null
    // as well.
    _qorkm_keyrecord rec{};
    EXPECT_EQ(QORKM_InsertKeyItem(h, &rec), QORKM_ERR_NULL_PARAMETER) << "no label";
    rec.label = const_cast<char*>("x");
    EXPECT_EQ(QORKM_InsertKeyItem(h, &rec), QORKM_ERR_KEYREC_CERTIFICATE_NULL);
    rec.isPrivateKey = 1;
    EXPECT_EQ(QORKM_InsertKeyItem(h, &rec), QORKM_ERR_KEYREC_PRIVATE_KEY_NULL);
    EXPECT_TRUE(qorvex_test::labelsOf(h).empty());
}

TEST_F(KeyManagement, ImportKeysCopiesListedEntriesOrNone) {
    const std::string srcPath = dir_.path("source.kdb");
    const uint32_t src = create(srcPath, "s");
    storeCA(src, *root_, "root");
    insertClient(src, "s", *client_, "client");
    const uint32_t dst = create(dir_.path("key.kdb"), "d");

    // The nodes live on the stack and point to literals, so this list must never go to
    // QORKM_FreeLabelList.
    _qorkm_labelnode second{const_cast<char*>("missing"), nullptr};
    _qorkm_labelnode first{const_cast<char*>("root"), &second};
    // "root" exists in the source and comes first, yet it is not copied because the second label
    // is unknown.
    EXPECT_EQ(QORKM_ImportKeys(dst, srcPath.c_str(), "s", &first), QORKM_ERR_KEY_GET_BY_LABEL);
    EXPECT_TRUE(qorvex_test::labelsOf(dst).empty());
    // The list still names the unknown label, so the password is reported ahead of it.
    EXPECT_EQ(QORKM_ImportKeys(dst, srcPath.c_str(), "wrong", &first),
              QORKM_ERR_DATABASE_INVALID_PASSWORD);

    // Changing the second node turns the list into "root", "client".
    second.label = const_cast<char*>("client");
    ASSERT_EQ(QORKM_ImportKeys(dst, srcPath.c_str(), "s", &first), QORKM_OK);
    EXPECT_EQ(qorvex_test::labelsOf(dst), (std::vector<std::string>{"root", "client"}));
    _qorkm_keyrecord* rec = nullptr;
    ASSERT_EQ(QORKM_GetKeyItemByLabel(dst, "client", &rec), QORKM_OK);
    _qorkm_item* pki = nullptr;
    // Import re-encrypts the key: the source used "s", and the copy opens with the destination's
    // "d".
    EXPECT_EQ(QORKM_GetPrivKeyInfoItemFromEPKIItem(rec->encryptedPrivateKey, "d", &pki), QORKM_OK);
    QORKM_FreePrivKeyInfoItem(pki);
    QORKM_FreeKeyItem(rec);
    // A null list is accepted, and the call succeeds even though the destination already holds
    // both entries of the source.
    EXPECT_EQ(QORKM_ImportKeys(dst, srcPath.c_str(), "s", nullptr), QORKM_OK);

    void* block = QORKM_Malloc(16);
    ASSERT_NE(block, nullptr);
    QORKM_Free(block);
    // Strings from qor_strdup go back through qor_free, blocks from QORKM_Malloc through
    // QORKM_Free.
    char* copy = qor_strdup("label");
    EXPECT_STREQ(copy, "label");
    qor_free(copy);
}

TEST(VersionLibrary, CarriesTheProductVersionLine) {
    const std::string text = qorkjni_SCCSInfo;
    // "@(#)" is the marker the SCCS what command looks for in a file.
    const auto at = text.find("@(#)ProductVersion: ");
    ASSERT_NE(at, std::string::npos);
    // The search starts at the marker, so a line break earlier in the text does not count.
    EXPECT_NE(text.find('\n', at), std::string::npos);
}

}  // namespace
