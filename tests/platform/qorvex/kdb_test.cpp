// The key-database file and stash file formats.
#include "qorvex/kdb.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "qorvex/qorvex.h"
#include "kdb_format_one.h"
#include "qorvex_test_support.h"

namespace {

namespace kdb = qorvex::kdb;
using qorvex_test::readBytes;
using qorvex_test::ScratchDir;
using qorvex_test::writeBytes;

// Returns the permission bits together with setuid, setgid and sticky (mask 07777). A failed stat
// gives 0, so a missing file shows up as a failed comparison with 0600.
unsigned fileMode(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// Gives bare names in the order the directory iterator yields them, which is unspecified. A caller
// that expects more than one name has to sort the result before comparing.
std::vector<std::string> dirNames(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    return names;
}

// The three entries differ in what they leave empty: a trusted certificate without a key, a
// default certificate with its key, and a request with a key but no certificate. A format that
// mixed up the optional parts or the flags would fail in expectSame.
kdb::Database sampleDatabase() {
    kdb::Database db;
    db.expiry = 1893456000;
    kdb::Entry ca;
    ca.label = "ULVO_Certificate_20260101000000";
    ca.certificateDer = {0x30, 0x03, 0x02, 0x01, 0x01};
    ca.trusted = true;
    kdb::Entry personal;
    personal.label = "ulvo agent certificate";
    // 3000 bytes make the body far larger than the 108-byte header, so the cut and the flip at
    // half the file size in the damage test land inside the body.
    personal.certificateDer = std::vector<uint8_t>(3000, 0xAB);
    // The zero bytes in the middle show that lengths are stored: handled as a C string, this key
    // would end after 0x30.
    personal.privateKeyDer = {0x30, 0x00, 0x00, 0x7F};
    personal.isDefault = true;
    kdb::Entry request;
    request.label = "pending";
    request.requestDer = {0x30, 0x01, 0x00};
    request.privateKeyDer = {0x01};
    db.entries = {ca, personal, request};
    return db;
}

// Compares field by field and in entry order, so a reordered database counts as different. The
// size check is an ASSERT because the loop indexes b with a's count; it leaves this helper, not
// the calling test.
void expectSame(const kdb::Database& a, const kdb::Database& b) {
    EXPECT_EQ(a.expiry, b.expiry);
    ASSERT_EQ(a.entries.size(), b.entries.size());
    for (size_t i = 0; i < a.entries.size(); ++i) {
        SCOPED_TRACE(a.entries[i].label);
        EXPECT_EQ(a.entries[i].label, b.entries[i].label);
        EXPECT_EQ(a.entries[i].certificateDer, b.entries[i].certificateDer);
        EXPECT_EQ(a.entries[i].privateKeyDer, b.entries[i].privateKeyDer);
        EXPECT_EQ(a.entries[i].requestDer, b.entries[i].requestDer);
        EXPECT_EQ(a.entries[i].trusted, b.entries[i].trusted);
        EXPECT_EQ(a.entries[i].isDefault, b.entries[i].isDefault);
    }
}

TEST(KeyDatabaseFile, RoundTripsEntriesWithFlagsUnderItsPassword) {
    ScratchDir dir("kdb");
    const std::string path = dir.path("key.kdb");
    const kdb::Database db = sampleDatabase();
    ASSERT_EQ(kdb::save(path, "s3cret", db), QORKM_OK);
    EXPECT_EQ(fileMode(path), 0600u);

    kdb::Database back;
    ASSERT_EQ(kdb::load(path, "s3cret", back), QORKM_OK);
    expectSame(db, back);

    // The content is sealed: no label or key byte shows in the file.
    const std::vector<uint8_t> raw = readBytes(path);
    // Built from the byte range and not from a C string, so zero bytes in the sealed file do not
    // end the search early.
    const std::string text(raw.begin(), raw.end());
    EXPECT_EQ(text.find("ulvo agent certificate"), std::string::npos);

    kdb::Database untouched;
    // 7 is neither the stored expiry 1893456000 nor the 0 of an empty database, so an output that
    // was filled and one that was reset would both be noticed.
    untouched.expiry = 7;
    // The wrong password differs in the case of its last letter alone; an empty password gets the
    // same code and no special treatment.
    EXPECT_EQ(kdb::load(path, "s3creT", untouched), QORKM_ERR_DATABASE_INVALID_PASSWORD);
    EXPECT_EQ(kdb::load(path, "", untouched), QORKM_ERR_DATABASE_INVALID_PASSWORD);
    EXPECT_EQ(untouched.expiry, 7) << "a refused load leaves the output alone";
    EXPECT_EQ(kdb::load(dir.path("absent.kdb"), "s3cret", untouched), QORKM_ERR_KEYDB_NOT_EXIST);
}

TEST(KeyDatabaseFile, EmptyDatabaseAndEmptyPasswordRoundTrip) {
    ScratchDir dir("kdb");
    const std::string path = dir.path("empty.kdb");
    ASSERT_EQ(kdb::save(path, "", kdb::Database{}), QORKM_OK);
    kdb::Database back;
    // Two stale entries are put in first, so the load has to replace the list and not append to
    // it.
    back.entries.resize(2);
    ASSERT_EQ(kdb::load(path, "", back), QORKM_OK);
    EXPECT_TRUE(back.entries.empty());
    EXPECT_EQ(back.expiry, 0);
}

// Saves one good file, then damages a fresh copy of its bytes for each row and loads it with the
// right password. Because the password is right, a damaged salt or verifier must be reported as
// corruption and not as a wrong password.
TEST(KeyDatabaseFile, RefusesTruncatedAlteredAndForeignFiles) {
    ScratchDir dir("kdb");
    const std::string good = dir.path("good.kdb");
    ASSERT_EQ(kdb::save(good, "pw", sampleDatabase()), QORKM_OK);
    const std::vector<uint8_t> original = readBytes(good);
    // The flip positions below are used as unchecked vector indices and reach 108, so the file has
    // to be larger than that before the table is built.
    ASSERT_GT(original.size(), 200u);
    const size_t n = original.size();

    // A row either truncates (keep below n, flip -1) or alters one byte (keep equal to n); the
    // loop applies the cut first and the flip second.
    struct Damage {
        const char* what;
        size_t keep;  // bytes kept from the start (truncation)
        long flip;    // byte index to alter, -1 for none
        int expected;
    };
    // The fixed positions follow the header layout: 9 is the low version byte, 20 lies in the
    // salt, 50 in the verifier, 100 in the checksum, and 108 is the first byte after it. Flipping
    // byte 9 turns version 2 into 3, yet corruption is expected and not an invalid version, since
    // the checksum no longer matches. Damage to the magic is the one case reported as a foreign
    // file type.
    const Damage damages[] = {
        {"empty file", 0, -1, QORKM_ERR_DATABASE_CORRUPTION},
        {"part of the magic", 5, -1, QORKM_ERR_DATABASE_CORRUPTION},
        {"header only", 108, -1, QORKM_ERR_DATABASE_CORRUPTION},
        {"last byte missing", n - 1, -1, QORKM_ERR_DATABASE_CORRUPTION},
        {"half the body", n / 2, -1, QORKM_ERR_DATABASE_CORRUPTION},
        {"magic altered", n, 0, QORKM_ERR_DATABASE_INVALID_FILE_TYPE},
        {"format version altered", n, 9, QORKM_ERR_DATABASE_CORRUPTION},
        {"iteration count altered", n, 14, QORKM_ERR_DATABASE_CORRUPTION},
        {"salt altered", n, 20, QORKM_ERR_DATABASE_CORRUPTION},
        {"verifier altered", n, 50, QORKM_ERR_DATABASE_CORRUPTION},
        {"header checksum altered", n, 100, QORKM_ERR_DATABASE_CORRUPTION},
        {"first body byte altered", n, 108, QORKM_ERR_DATABASE_CORRUPTION},
        {"middle body byte altered", n, static_cast<long>(n / 2), QORKM_ERR_DATABASE_CORRUPTION},
        {"tag altered", n, static_cast<long>(n - 1), QORKM_ERR_DATABASE_CORRUPTION},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        std::vector<uint8_t> bytes(original.begin(), original.begin() + static_cast<long>(d.keep));
        // XOR with 1 changes the byte whatever its value was; writing a fixed value could leave it
        // as it is.
        if (d.flip >= 0) bytes[static_cast<size_t>(d.flip)] ^= 0x01;
        const std::string path = dir.path("damaged.kdb");
        writeBytes(path, bytes);
        kdb::Database out;
        EXPECT_EQ(kdb::load(path, "pw", out), d.expected);
        EXPECT_TRUE(out.entries.empty());
    }
    // 500 bytes are enough for a full header, so the wrong magic decides the result here. The
    // 5-byte row above is too short to judge and counts as corruption.
    writeBytes(dir.path("foreign.kdb"), std::vector<uint8_t>(500, 'x'));
    kdb::Database out;
    EXPECT_EQ(kdb::load(dir.path("foreign.kdb"), "pw", out), QORKM_ERR_DATABASE_INVALID_FILE_TYPE);
}

TEST(KeyDatabaseFile, ReplacesTheFileWholeAndLeavesNothingOnFailure) {
    ScratchDir dir("kdb");
    const std::string path = dir.path("key.kdb");
    // An older file with looser rights is replaced by a 0600 one.
    writeBytes(path, {1, 2, 3});
    ::chmod(path.c_str(), 0644);
    ASSERT_EQ(kdb::save(path, "pw", sampleDatabase()), QORKM_OK);
    EXPECT_EQ(fileMode(path), 0600u);
    // The exact list also proves that a successful save leaves no temporary file next to the
    // target.
    EXPECT_EQ(dirNames(dir.root()), std::vector<std::string>{"key.kdb"});

    // A target that cannot be replaced: the write fails and no temporary
    // file stays behind.
    const std::string blocked = dir.path("blocked.kdb");
    // A directory with content cannot be replaced by renaming a file over it. This holds for root
    // as well, whom missing permission bits would not stop.
    std::filesystem::create_directories(blocked + "/inside");
    EXPECT_NE(kdb::save(blocked, "pw", sampleDatabase()), QORKM_OK);
    auto names = dirNames(dir.root());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"blocked.kdb", "key.kdb"}));
    // The parent directory does not exist, and save is expected to fail and not to create it.
    EXPECT_NE(kdb::save(dir.path("missing/key.kdb"), "pw", sampleDatabase()), QORKM_OK);

    // The database saved first must still open after two failed saves in the same directory.
    kdb::Database back;
    EXPECT_EQ(kdb::load(path, "pw", back), QORKM_OK);
}

using qorvex_test::kFormatOneFile;
using qorvex_test::kFormatOnePassword;

// Header offsets the tests rely on: a two-byte version at 8, the 16-byte salt at 16, the 12-byte
// nonce at 32, the 32-byte verifier at 44 and the 32-byte checksum at 76. The body therefore
// starts at 76 + 32 = 108. A change of the layout has to be carried into these constants and into
// the damage table.
constexpr size_t kVersionAt = 8;
constexpr size_t kSaltAt = 16;
constexpr size_t kVerifierAt = kSaltAt + 16 + 12;
constexpr size_t kChecksumAt = kVerifierAt + 32;

// The version is stored with its high byte first, so 00 02 reads as 2. at() throws on a file too
// short to hold it.
uint16_t versionOf(const std::vector<uint8_t>& file) {
    return static_cast<uint16_t>(file.at(kVersionAt) << 8 | file.at(kVersionAt + 1));
}

// Writes the SHA-256 of bytes 0 to 75 into bytes 76 to 107, so the file must hold at least 108
// bytes. Call it after the last header edit; otherwise the load stops at the checksum and reports
// corruption before the changed field matters.
void fixChecksum(std::vector<uint8_t>& file) {
    unsigned int n = 0;
    ASSERT_EQ(EVP_Digest(file.data(), kChecksumAt, file.data() + kChecksumAt, &n, EVP_sha256(),
                         nullptr),
              1);
}

TEST(KeyDatabaseFile, FormatOneFilesOpenAndAreRewrittenInTheNewFormat) {
    ScratchDir dir("kdb");
    const std::string path = dir.path("old.kdb");
    writeBytes(path, kFormatOneFile);
    // Makes sure the fixture really carries version 1; with any other number the test would not
    // exercise the older format.
    ASSERT_EQ(versionOf(kFormatOneFile), 1);

    kdb::Database untouched;
    EXPECT_EQ(kdb::load(path, "crash walk passworD", untouched), QORKM_ERR_DATABASE_INVALID_PASSWORD);
    EXPECT_TRUE(untouched.entries.empty());

    kdb::Database db;
    ASSERT_EQ(kdb::load(path, kFormatOnePassword, db), QORKM_OK);
    EXPECT_EQ(db.expiry, 1893456000);
    ASSERT_EQ(db.entries.size(), 2u);
    EXPECT_EQ(db.entries[0].label, "format one trust anchor");
    EXPECT_TRUE(db.entries[0].trusted);
    EXPECT_EQ(db.entries[1].label, "format one personal");
    EXPECT_EQ(db.entries[1].certificateDer, std::vector<uint8_t>(40, 0xAB));
    EXPECT_EQ(db.entries[1].privateKeyDer, (std::vector<uint8_t>{0x30, 0x00, 0x00, 0x7F}));
    EXPECT_TRUE(db.entries[1].isDefault);

    // The next save writes the current format, which still opens the same.
    ASSERT_EQ(kdb::save(path, kFormatOnePassword, db), QORKM_OK);
    // The version goes from 1 to 2 through load and save alone, and expectSame below shows that no
    // entry changed on the way.
    EXPECT_EQ(versionOf(readBytes(path)), 2);
    kdb::Database back;
    ASSERT_EQ(kdb::load(path, kFormatOnePassword, back), QORKM_OK);
    expectSame(db, back);
    EXPECT_EQ(kdb::load(path, "crash walk passworD", untouched), QORKM_ERR_DATABASE_INVALID_PASSWORD);
}

// Recomputes the verifier independently with OpenSSL: PBKDF2-HMAC-SHA256 with 100000 iterations
// gives a 32-byte block, and HKDF expansion of that block gives the 32 bytes stored at
// kVerifierAt.
TEST(KeyDatabaseFile, NewFilesDeriveKeyAndVerifierFromOnePbkdf2Block) {
    ScratchDir dir("kdb");
    const std::string path = dir.path("key.kdb");
    ASSERT_EQ(kdb::save(path, "s3cret", sampleDatabase()), QORKM_OK);
    const std::vector<uint8_t> file = readBytes(path);
    ASSERT_EQ(versionOf(file), 2);
    // Points into file, which must stay unchanged while salt is in use.
    const uint8_t* salt = file.data() + kSaltAt;
    const std::vector<uint8_t> verifier(file.begin() + kVerifierAt,
                                        file.begin() + kVerifierAt + 32);

    // Not the second block of a longer derivation.
    std::vector<uint8_t> twoBlocks(64);
    // SHA-256 yields 32 bytes per PBKDF2 block, so 64 bytes are two blocks. The first equals what
    // a 32-byte derivation would give, so this one call serves both checks. The 6 is the length of
    // s3cret.
    ASSERT_EQ(PKCS5_PBKDF2_HMAC("s3cret", 6, salt, 16, 100000, EVP_sha256(), 64, twoBlocks.data()),
              1);
    // Each PBKDF2 block runs the full iteration count, so a verifier taken from a second block
    // would double the work of opening a file.
    EXPECT_NE(std::vector<uint8_t>(twoBlocks.begin() + 32, twoBlocks.end()), verifier);

    // HKDF-SHA256 expansion of the first block.
    std::vector<uint8_t> expected(32);
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    ASSERT_NE(kdf, nullptr);
    EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
    // The context holds its own reference to the algorithm, so the fetched one can be released at
    // once.
    EVP_KDF_free(kdf);
    ASSERT_NE(ctx, nullptr);
    // Expand-only mode uses the PBKDF2 block directly as the pseudorandom key, so no salt is
    // passed. The parameters below store pointers to mode, digest and info, which have to live
    // until the derive call.
    int mode = EVP_KDF_HKDF_MODE_EXPAND_ONLY;
    char digest[] = "SHA256";
    // This text is part of the derivation and must match byte for byte. Its length is given as
    // sizeof info - 1, that is 28, to leave out the closing zero.
    char info[] = "qorvex kdb password verifier";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode),
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, twoBlocks.data(), 32),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info, sizeof info - 1),
        OSSL_PARAM_construct_end()};
    // EXPECT and not ASSERT, so that a failed derivation still reaches the release of the context.
    EXPECT_EQ(EVP_KDF_derive(ctx, expected.data(), expected.size(), params), 1);
    EVP_KDF_CTX_free(ctx);
    EXPECT_EQ(verifier, expected);
}

// Copies n bytes starting at the given offset, so the source may be a temporary. There is no range
// check: at + n must not exceed the file size.
std::vector<uint8_t> bytesAt(const std::vector<uint8_t>& file, size_t at, size_t n) {
    return std::vector<uint8_t>(file.begin() + static_cast<long>(at),
                                file.begin() + static_cast<long>(at + n));
}

// A save under the password the file was opened or saved with keeps its salt
// (one derivation serves open and save); the nonce is new every time, and a
// new password or a new file gets a new salt.
TEST(KeyDatabaseFile, ResavingUnderTheSamePasswordKeepsTheSaltOnly) {
    ScratchDir dir("kdb");
    const std::string path = dir.path("key.kdb");
    const kdb::Database db = sampleDatabase();
    ASSERT_EQ(kdb::save(path, "pw", db), QORKM_OK);
    const std::vector<uint8_t> first = readBytes(path);
    kdb::Database back;
    ASSERT_EQ(kdb::load(path, "pw", back), QORKM_OK);
    ASSERT_EQ(kdb::save(path, "pw", back), QORKM_OK);
    const std::vector<uint8_t> second = readBytes(path);
    constexpr size_t kNonceAt = kSaltAt + 16;
    EXPECT_EQ(bytesAt(first, kSaltAt, 16), bytesAt(second, kSaltAt, 16));
    // The verifier depends on password and salt, so keeping both keeps it too.
    EXPECT_EQ(bytesAt(first, kVerifierAt, 32), bytesAt(second, kVerifierAt, 32));
    // An unchanged password and salt lead to the same derived key, so the new nonce is what keeps
    // two saves from sharing a key and nonce pair.
    EXPECT_NE(bytesAt(first, kNonceAt, 12), bytesAt(second, kNonceAt, 12));

    ASSERT_EQ(kdb::save(path, "another", back), QORKM_OK);
    const std::vector<uint8_t> third = readBytes(path);
    EXPECT_NE(bytesAt(second, kSaltAt, 16), bytesAt(third, kSaltAt, 16));
    kdb::Database out;
    EXPECT_EQ(kdb::load(path, "pw", out), QORKM_ERR_DATABASE_INVALID_PASSWORD);
    EXPECT_TRUE(out.entries.empty());
    ASSERT_EQ(kdb::load(path, "another", out), QORKM_OK);
    expectSame(db, out);

    const std::string other = dir.path("other.kdb");
    // Same password and same database object as the save before, but another path: matching
    // passwords alone must not carry a salt over to a new file.
    ASSERT_EQ(kdb::save(other, "another", back), QORKM_OK);
    EXPECT_NE(bytesAt(third, kSaltAt, 16), bytesAt(readBytes(other), kSaltAt, 16));
}

// With the checksum made valid again, the version field itself decides. Versions 1 and 2 are both
// known, but a file marked as the other one fails its password check although the password is
// right. 0 and 3 lie just outside the known range and are refused as versions.
TEST(KeyDatabaseFile, RefusesHeadersOfAnotherVersionEvenWithAMatchingChecksum) {
    ScratchDir dir("kdb");
    const std::string current = dir.path("current.kdb");
    ASSERT_EQ(kdb::save(current, "pw", sampleDatabase()), QORKM_OK);
    const std::string old = dir.path("old.kdb");
    writeBytes(old, kFormatOneFile);
    struct Case {
        const char* what;
        std::string source;
        const char* password;
        uint16_t version;
        int expected;
    };
    const Case cases[] = {
        {"current file marked format 1", current, "pw", 1, QORKM_ERR_DATABASE_INVALID_PASSWORD},
        {"format-1 file marked current", old, kFormatOnePassword, 2,
         QORKM_ERR_DATABASE_INVALID_PASSWORD},
        {"version 3", current, "pw", 3, QORKM_ERR_DATABASE_INVALID_VERSION},
        {"version 0", old, kFormatOnePassword, 0, QORKM_ERR_DATABASE_INVALID_VERSION},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = readBytes(c.source);
        // High byte first, as versionOf reads it: version 3 is written as 00 03.
        bytes[kVersionAt] = static_cast<uint8_t>(c.version >> 8);
        bytes[kVersionAt + 1] = static_cast<uint8_t>(c.version);
        fixChecksum(bytes);
        const std::string path = dir.path("altered.kdb");
        writeBytes(path, bytes);
        kdb::Database out;
        EXPECT_EQ(kdb::load(path, c.password, out), c.expected);
        EXPECT_TRUE(out.entries.empty());
    }
}

// The last extension of the file name is replaced, or .sth is appended when there is none. In
// a.b.c just the last part goes, and the dot in dir.x/key belongs to the directory and does not
// count.
TEST(StashFile, NamesFollowTheDatabase) {
    const struct {
        const char* db;
        const char* stash;
    } cases[] = {
        {"key.kdb", "key.sth"},
        {"key", "key.sth"},
        {"a.b.c", "a.b.sth"},
        {"dir.x/key", "dir.x/key.sth"},
        {"/var/keydb/key.kdb", "/var/keydb/key.sth"},
    };
    for (const auto& c : cases) EXPECT_EQ(kdb::stashPathFor(c.db), c.stash) << c.db;
}

// Builds the expected stash content: the password, filled up with zeros to size, with each byte
// XORed with QOR_STASH_MASK. The padding therefore appears as the mask byte itself. A password
// longer than size is cut.
std::vector<uint8_t> masked(const std::string& plain, size_t size) {
    std::vector<uint8_t> out(size, 0);
    for (size_t i = 0; i < size; ++i) {
        const uint8_t b = i < plain.size() ? static_cast<uint8_t>(plain[i]) : 0;
        out[i] = static_cast<uint8_t>(b ^ QOR_STASH_MASK);
    }
    return out;
}

TEST(StashFile, ReaderTakesTheFirst129BytesAndBoundsThePassword) {
    ScratchDir dir("stash");
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int expected;
        std::string password;
    };
    std::vector<uint8_t> longTail = masked("pw", QOR_STASH_FILE_SIZE);
    longTail.resize(200, 0x41);  // bytes after the 129th are ignored
    // Fills the whole file without a terminating zero, so the reader has to stop at
    // QORKM_STASH_PASSWORD_MAX by itself.
    const std::string noZero(QOR_STASH_FILE_SIZE, 'z');
    const Case cases[] = {
        {"exact size", masked("bravoxu", QOR_STASH_FILE_SIZE), QORKM_OK, "bravoxu"},
        {"one byte short", masked("bravoxu", QOR_STASH_FILE_SIZE - 1), QORKM_ERR_DATABASE_READ, ""},
        {"empty", {}, QORKM_ERR_DATABASE_READ, ""},
        {"200 bytes", longTail, QORKM_OK, "pw"},
        {"no zero byte", masked(noZero, QOR_STASH_FILE_SIZE), QORKM_OK,
         std::string(QORKM_STASH_PASSWORD_MAX, 'z')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.path("key.sth");
        writeBytes(path, c.bytes);
        std::string password = "unchanged";
        EXPECT_EQ(kdb::readStash(path, password), c.expected);
        // The output is compared for successful reads alone; the empty password in the failing
        // rows is a placeholder.
        if (c.expected == QORKM_OK) {
            EXPECT_EQ(password, c.password);
        }
    }
    std::string password;
    EXPECT_EQ(kdb::readStash(dir.path("none.sth"), password), QORKM_ERR_PWDFILE_NOT_EXIST);
}

TEST(StashFile, WriterMasksAllBytesIntoAPrivateFile) {
    ScratchDir dir("stash");
    const std::string path = dir.path("key.sth");
    ::umask(022);
    ASSERT_EQ(kdb::writeStash(path, "bravoxu"), QORKM_OK);
    // Under the umask 022 set above, a file created with the usual 0666 would end up as 0644, so
    // 0600 must come from the writer itself.
    EXPECT_EQ(fileMode(path), 0600u);
    EXPECT_EQ(readBytes(path), masked("bravoxu", QOR_STASH_FILE_SIZE));
    std::string back;
    ASSERT_EQ(kdb::readStash(path, back), QORKM_OK);
    EXPECT_EQ(back, "bravoxu");

    // Passwords that a reader could not give back whole are refused.
    const std::string longest(QORKM_STASH_PASSWORD_MAX, 'p');
    EXPECT_EQ(kdb::writeStash(path, longest), QORKM_OK);
    ASSERT_EQ(kdb::readStash(path, back), QORKM_OK);
    EXPECT_EQ(back, longest);
    EXPECT_EQ(kdb::writeStash(path, longest + "p"), QORKM_ERR_PARAMETER);
    // The explicit length 3 keeps the embedded zero in the string. A reader that stops at the
    // first zero would return just "a".
    EXPECT_EQ(kdb::writeStash(path, std::string("a\0b", 3)), QORKM_ERR_PARAMETER);
    ASSERT_EQ(kdb::readStash(path, back), QORKM_OK);
    EXPECT_EQ(back, longest) << "a refused write keeps the old file";
}

}  // namespace
