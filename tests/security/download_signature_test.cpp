// Download signatures made by the openssl command line, checked by the agent;
// the crypto library's start in both modes; MD5 and Base64 helpers.
#include "security/download_signature.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "security/qorvex_loader.h"
#include "security_test_support.h"
#include "wex/unique_fd.h"
#include "wex/unique_file.h"

namespace {

namespace fs = std::filesystem;
using sectest::run;

const std::string kToolkitDir = QORVEX_TOOLKIT_DIR;

using File = wex::UniqueFile;

using wextest::readFile;

// Writes the high half of each byte first, so 0x90 becomes "90", the usual notation for digests.
std::string hex(const unsigned char* bytes, std::size_t length) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0F];
    }
    return text;
}

// Two 512-bit test keys, made once; the first is the agent's verifying key.
class Signatures : public ::testing::Test {
 protected:
    // Makes three files per key: the private key as .pem, its public half as PKCS#1 DER, and that
    // DER as Base64 text. The last is the form setSignaturePublicKey takes. Key generation is done
    // once because it is slow compared with the checks.
    static void SetUpTestSuite() {
        keys_ = new sectest::TempDir;
        for (const char* name : {"good", "other"}) {
            const std::string base = (keys_->path() / name).string();
            ASSERT_EQ(run("openssl genrsa -out " + base + ".pem 512 2>/dev/null"), 0);
            ASSERT_EQ(run("openssl rsa -in " + base + ".pem -RSAPublicKey_out -outform DER -out " +
                          base + ".der 2>/dev/null"),
                      0);
            ASSERT_EQ(run("openssl base64 -in " + base + ".der -out " + base + ".b64"), 0);
        }
        goodKeyText_ = readFile(keys_->path() / "good.b64");
    }
    static void TearDownTestSuite() {
        delete keys_;
        keys_ = nullptr;
    }
    // The key text has to be set before the start, because the start reads it and fails when it
    // holds no usable key.
    void SetUp() override {
        ASSERT_TRUE(setSignaturePublicKey(goodKeyText_.c_str()));
        ASSERT_EQ(initDovRSAContext(kToolkitDir.c_str(), 0), 0);
    }
    void TearDown() override {
        disposeDovRSAContext();
        (void)setSignaturePublicKey(nullptr);
    }

    // Signs content with the named key: the download and its signature file.
    static void makeSigned(const fs::path& dir, const std::vector<unsigned char>& content,
                           const char* key) {
        // The signature covers the content as written here. A test that wants a mismatch changes
        // one of the two files afterwards.
        sectest::writeBytes(dir / "download", content);
        ASSERT_EQ(run("openssl dgst -sha1 -sign " + (keys_->path() / key).string() + ".pem -out " +
                      (dir / "download.sign2").string() + " " + (dir / "download").string()),
                  0);
    }
    // As the download code does: the first 64 bytes of the signature file.
    static int verify(const fs::path& dir) {
        // The array starts as zeros, so a signature file shorter than 64 bytes is padded with
        // zeros instead of leaving undefined bytes.
        std::array<unsigned char, kDovSignatureSize> signature{};
        const auto bytes = sectest::readBytes(dir / "download.sign2");
        std::copy_n(bytes.begin(), std::min(bytes.size(), signature.size()), signature.begin());
        File file(std::fopen((dir / "download").c_str(), "rb"));
        // A value of its own, so that a download that cannot be opened is not mistaken for a
        // refused signature, which is -1.
        if (!file) return -2;
        return verifySignature(file.get(), signature.data());
    }

    // Shared by the suite's tests and static, so that the static makeSigned can find the private
    // keys. It is a pointer so that the directory goes away with the suite and not at program
    // exit.
    static sectest::TempDir* keys_;
    static std::string goodKeyText_;
};
sectest::TempDir* Signatures::keys_ = nullptr;
std::string Signatures::goodKeyText_;

TEST_F(Signatures, AcceptsOnlyTheUntouchedFileSignedWithTheAgentKey) {
    enum class Change { None, FlipContentByte, FlipSignatureByte, TruncateSignature };
    struct Case {
        const char* what;
        std::size_t size;
        const char* key;
        Change change;
        int expected;
    };
    // Going by the labels, a read piece is 1024 bytes. 3000 bytes are then two full pieces and a
    // rest of 952, 2048 bytes end exactly on a piece boundary, and 0 bytes give no piece at all.
    const Case cases[] = {
        {"valid, several read pieces", 3000, "good", Change::None, 0},
        {"valid, small", 10, "good", Change::None, 0},
        {"valid, exactly two read pieces", 2048, "good", Change::None, 0},
        {"empty download, valid signature", 0, "good", Change::None, 0},
        {"signed with another key", 3000, "other", Change::None, -1},
        {"one byte of the download changed", 3000, "good", Change::FlipContentByte, -1},
        {"one byte of the signature changed", 3000, "good", Change::FlipSignatureByte, -1},
        {"signature file too short", 3000, "good", Change::TruncateSignature, -1},
    };
    for (const Case& c : cases) {
        sectest::TempDir dir;
        std::vector<unsigned char> content(c.size);
        for (std::size_t i = 0; i < content.size(); ++i)
            content[i] = static_cast<unsigned char>(i * 7);
        // Signing comes before the change below; the other way round, the signature would fit the
        // altered content and be accepted.
        makeSigned(dir.path(), content, c.key);
        if (c.change == Change::FlipContentByte) {
            // Byte 1500 is in the second read piece, so a check that hashed just the first piece
            // would miss it. It changes from 4 (1500 * 7 modulo 256) to 5.
            content[1500] ^= 0x01;
            sectest::writeBytes(dir.path() / "download", content);
        } else if (c.change != Change::None) {
            auto signature = sectest::readBytes(dir.path() / "download.sign2");
            // A 512-bit key gives 64-byte signatures, which makes index 20 valid and 40 bytes a
            // real truncation.
            ASSERT_EQ(signature.size(), kDovSignatureSize);
            if (c.change == Change::FlipSignatureByte) signature[20] ^= 0x80;
            // verify() fills the 24 missing bytes with zeros, so the refusal comes from the
            // comparison and not from a length check.
            if (c.change == Change::TruncateSignature) signature.resize(40);
            sectest::writeBytes(dir.path() / "download.sign2", signature);
        }
        EXPECT_EQ(verify(dir.path()), c.expected) << c.what;
    }
}

// The file is handed over at offset 1500 of 2000. Hashing from there would cover the last 500
// bytes and fail, so a result of 0 means that verifySignature goes back to the beginning itself.
TEST_F(Signatures, ReadsTheWholeFileWhateverItsPosition) {
    sectest::TempDir dir;
    makeSigned(dir.path(), std::vector<unsigned char>(2000, 'a'), "good");
    std::array<unsigned char, kDovSignatureSize> signature{};
    const auto bytes = sectest::readBytes(dir.path() / "download.sign2");
    std::copy_n(bytes.begin(), signature.size(), signature.begin());
    File file(std::fopen((dir.path() / "download").c_str(), "rb"));
    ASSERT_TRUE(file);
    ASSERT_EQ(std::fseek(file.get(), 1500, SEEK_SET), 0);
    EXPECT_EQ(verifySignature(file.get(), signature.data()), 0);
    // A null file or signature is answered with the same -1 as a wrong signature, so callers need
    // one test for refusal.
    EXPECT_EQ(verifySignature(nullptr, signature.data()), -1);
    EXPECT_EQ(verifySignature(file.get(), nullptr), -1);
}

// The same files are refused without the context and accepted once it is back, so nothing else can
// be the cause. The key text is not set again: it outlives disposeDovRSAContext.
TEST_F(Signatures, NothingVerifiesWithoutTheContext) {
    sectest::TempDir dir;
    makeSigned(dir.path(), {1, 2, 3}, "good");
    disposeDovRSAContext();
    EXPECT_EQ(verify(dir.path()), -1);
    ASSERT_EQ(initDovRSAContext(kToolkitDir.c_str(), 0), 0);
    EXPECT_EQ(verify(dir.path()), 0);
}

// The verifying key is a value of the deployment: download.pub in the key
// store directory, as a PEM key of either kind or the Base64 DER text; a
// file that holds no key fails the start instead of falling back.
TEST_F(Signatures, DeploymentKeyFileReplacesTheBuiltInKey) {
    // The good key is written in two PEM forms next to the Base64 text: -pubout gives the general
    // public key structure, -RSAPublicKey_out the bare RSA one. All three describe one key, so one
    // signed download serves the whole table.
    const std::string good = (keys_->path() / "good").string();
    const std::string spki = good + "-spki.pem";
    const std::string pkcs1 = good + "-pkcs1.pem";
    ASSERT_EQ(run("openssl rsa -in " + good + ".pem -pubout -out " + spki + " 2>/dev/null"), 0);
    ASSERT_EQ(run("openssl rsa -in " + good + ".pem -RSAPublicKey_out -out " + pkcs1 +
                  " 2>/dev/null"),
              0);
    struct Case {
        const char* what;
        std::string content;  // of download.pub; none: no file
        bool present;
        // Expected from loadDownloadPublicKey and also from the start that follows it.
        int loaded;
        // Looked at when the start succeeds. With no file the start works, but the built-in key
        // does not match the good key, hence -1.
        int verified;  // a download signed with the good key
    } const cases[] = {
        {"PEM public key", readFile(spki), true, 0, 0},
        {"PEM RSA public key", readFile(pkcs1), true, 0, 0},
        {"Base64 DER text", goodKeyText_, true, 0, 0},
        {"no file: the built-in key", "", false, 0, -1},
        {"empty file", "", true, -1, -1},
        {"not a key", "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n", true, -1, -1},
        {"a certificate", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n", true,
         -1, -1},
    };
    sectest::TempDir signedDir;
    makeSigned(signedDir.path(), {4, 5, 6}, "good");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Context and key text are both cleared, or a row could pass on the key that the row
        // before it had loaded.
        disposeDovRSAContext();
        (void)setSignaturePublicKey(nullptr);
        sectest::TempDir keystore;
        if (c.present)
            sectest::writeBytes(keystore.path() / kDownloadKeyFileName,
                                std::vector<unsigned char>(c.content.begin(), c.content.end()));
        EXPECT_EQ(loadDownloadPublicKey(keystore.path().c_str()), c.loaded);
        const int started = initDovRSAContext(kToolkitDir.c_str(), 0);
        // A file without a usable key blocks the start too, so a caller that overlooked the result
        // of the load still gets no context.
        EXPECT_EQ(started, c.loaded);
        if (started == 0) {
            EXPECT_EQ(verify(signedDir.path()), c.verified);
        }
    }
    disposeDovRSAContext();
    (void)setSignaturePublicKey(nullptr);
    // Goes back to the built-in key and a running context after the last row, which may have ended
    // without one.
    ASSERT_EQ(initDovRSAContext(kToolkitDir.c_str(), 0), 0);
}

// The download code hands over 64 signature bytes; a deployment key with
// longer signatures must not make the check read beyond them.
TEST_F(Signatures, KeyWithLongerSignaturesIsRefusedNotOverread) {
    sectest::TempDir dir;
    const std::string base = (dir.path() / "big").string();
    ASSERT_EQ(run("openssl genrsa -out " + base + ".pem 1024 2>/dev/null"), 0);
    ASSERT_EQ(run("openssl rsa -in " + base + ".pem -RSAPublicKey_out -outform DER -out " + base +
                  ".der 2>/dev/null && openssl base64 -in " + base + ".der -out " + base + ".b64"),
              0);
    disposeDovRSAContext();
    // Both the text and the start accept the 1024-bit key; the refusal comes later, when a
    // signature is checked.
    ASSERT_TRUE(setSignaturePublicKey(readFile(base + ".b64").c_str()));
    ASSERT_EQ(initDovRSAContext(kToolkitDir.c_str(), 0), 0);
    sectest::writeBytes(dir.path() / "download", {1, 2, 3});
    // Signed here and not through makeSigned, which takes its keys from the suite's directory.
    ASSERT_EQ(
        run("openssl dgst -sha1 -sign " + base + ".pem -out " +
            (dir.path() / "download.sign2").string() + " " + (dir.path() / "download").string()),
        0);
    // The 64 bytes the caller owns end right before an inaccessible page, so
    // a read past them crashes instead of passing unnoticed.
    const auto bytes = sectest::readBytes(dir.path() / "download.sign2");
    // 1024 bits make 128 bytes, twice what the caller of verifySignature provides.
    ASSERT_EQ(bytes.size(), 128u);
    // Protection works on whole pages and their size depends on the system, so it is asked for at
    // run time.
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    void* area =
        ::mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(area, MAP_FAILED);
    auto* start = static_cast<unsigned char*>(area);
    ASSERT_EQ(::mprotect(start + page, page, PROT_NONE), 0);
    // With pages of 4096 bytes the signature starts at offset 4032 and its last byte is at 4095.
    // Byte 65 would already be in the page made inaccessible above.
    unsigned char* signature = start + page - kDovSignatureSize;
    std::copy_n(bytes.begin(), kDovSignatureSize, signature);
    File file(std::fopen((dir.path() / "download").c_str(), "rb"));
    ASSERT_TRUE(file);
    EXPECT_EQ(verifySignature(file.get(), signature), -1);
    ::munmap(area, 2 * page);
}

// The crypto library's own rules, through the agent's table.
TEST(VyrLibrary, StatusRecordAndContextRules) {
    ASSERT_EQ(loadVYR(kToolkitDir.c_str()), 0);
    VYR_Status status{};
    VYR_Context* context = qorVyr.qorvyr_init(&status, "/opt/toolkit");
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(status.majorCode, VYR_MAJOR_OK);

    // Nothing but values may be used before the context is attached.
    EXPECT_EQ(qorVyr.qorvyr_evp_md_ctx_new(&status, context), nullptr);
    EXPECT_EQ(status.majorCode, VYR_MAJOR_ERROR);
    EXPECT_EQ(status.minorCode, VYR_MINOR_NOT_ATTACHED);
    EXPECT_NE(status.description[0], '\0');

    qorVyr.qorvyr_set_value(&status, context, VYR_VALUE_FIPS_MODE, "maybe");
    EXPECT_EQ(status.majorCode, VYR_MAJOR_ERROR);
    // An unknown value number is told apart by its minor code. The valid call that follows
    // succeeds, so an earlier error in the status record does not stick.
    qorVyr.qorvyr_set_value(&status, context, 4711, "on");
    EXPECT_EQ(status.minorCode, VYR_MINOR_UNKNOWN_VALUE);
    qorVyr.qorvyr_set_value(&status, context, VYR_VALUE_FIPS_MODE, "on");
    EXPECT_EQ(status.majorCode, VYR_MAJOR_OK);
    // The mode is set before this call, and from here on the status record reports it in its mode
    // flags.
    qorVyr.qorvyr_attach(&status, context);
    EXPECT_EQ(status.majorCode, VYR_MAJOR_OK);
    EXPECT_EQ(status.modeFlags & VYR_MODE_FIPS, VYR_MODE_FIPS);

    std::array<char, 8> small{};
    qorVyr.qorvyr_get_value(&status, context, VYR_VALUE_VERSION, small.data(), small.size());
    EXPECT_EQ(status.majorCode, VYR_MAJOR_OK);
    // Seven characters and the terminating zero fill the eight bytes: a version text that is
    // longer is cut instead of overrunning the buffer.
    EXPECT_EQ(std::string(small.data()).size(), small.size() - 1);  // bounded and terminated
    std::array<char, kVyrVersionSize> mode{};
    qorVyr.qorvyr_get_value(&status, context, VYR_VALUE_FIPS_MODE, mode.data(), mode.size());
    EXPECT_STREQ(mode.data(), "on");

    qorVyr.qorvyr_self_test(&status, context);
    EXPECT_EQ(status.majorCode, VYR_MAJOR_OK);
    const char seed[] = "some more bytes";
    // sizeof counts the terminating zero as well, so 16 bytes are handed over.
    qorVyr.qorvyr_rand_seed(&status, context, seed, sizeof seed);
    EXPECT_EQ(status.majorCode, VYR_MAJOR_OK);
    EXPECT_EQ(qorVyr.qorvyr_evp_get_digestbyname(&status, context, "NO-SUCH-DIGEST"), nullptr);
    EXPECT_EQ(status.majorCode, VYR_MAJOR_ERROR);
    // Cleanup runs code of the library, so it has to come before the unload.
    qorVyr.qorvyr_cleanup(&status, context);
    unloadVYR();
}

// Uses the lower-level start, which returns the context to the test, in order to ask the parsed
// key for its size.
TEST(VyrStart, BuiltInKeyIsA512BitRsaKey) {
    (void)setSignaturePublicKey(nullptr);
    ASSERT_EQ(loadVYR(kToolkitDir.c_str()), 0);
    VYR_Context* context = initVyrCrypto(kToolkitDir.c_str(), 0);
    ASSERT_NE(context, nullptr);
    VYR_EVP_PKEY* key = read_public_key(context);
    ASSERT_NE(key, nullptr);
    VYR_Status status{};
    // 64 bytes are 512 bits, the signature length that the download code hands over.
    EXPECT_EQ(qorVyr.qorvyr_evp_pkey_size(&status, context, key), 64);
    // Released in reverse order of creation: the key needs its context, and both need the library
    // to be loaded.
    qorVyr.qorvyr_evp_pkey_free(&status, context, key);
    qorVyr.qorvyr_cleanup_context(&status, context);
    unloadVYR();
}

// Setting the text succeeds for both strings because it is not examined there; the start is what
// decodes it and reports the failure.
TEST(VyrStart, UnusableKeyTextFailsTheStart) {
    const char* const texts[] = {
        "bm90IGEga2V5\n",        // Base64 of "not a key"
        "!!! not base64 !!!\n",  // not Base64 at all
    };
    for (const char* text : texts) {
        ASSERT_TRUE(setSignaturePublicKey(text));
        // Taken before the start, so the search below sees this start's messages and not those of
        // the previous text.
        const std::size_t mark = sectest::logMark();
        EXPECT_EQ(initDovRSAContext(kToolkitDir.c_str(), 0), -1) << text;
        EXPECT_NE(sectest::logSince(mark).find("Couldn't set public key ..."), std::string::npos);
        disposeDovRSAContext();
    }
    (void)setSignaturePublicKey(nullptr);
    // Passing null brings the built-in key back, and a failed start does not prevent a later one.
    EXPECT_EQ(initDovRSAContext(kToolkitDir.c_str(), 0), 0);
    disposeDovRSAContext();
}

TEST(VyrStart, ModesAndTheSelfTest) {
    (void)setSignaturePublicKey(nullptr);
    // Holds the library across the agent's unloads, so the test-only switch stays put.
    const std::string path = kToolkitDir + "/lib/" + kQorVyrLibName;
    // The loader counts references, so with this handle open the agent's own unload does not
    // remove the library from memory. Without it, the switch set below would be lost at the next
    // load.
    void* library = dlopen(path.c_str(), RTLD_NOW);
    ASSERT_NE(library, nullptr) << dlerror();
    // The header's declaration supplies the type of the function; the address comes from the
    // opened library, so the test need not be linked against it.
    auto setValue = reinterpret_cast<decltype(&VYR_SetValue)>(dlsym(library, "VYR_SetValue"));
    ASSERT_NE(setValue, nullptr);

    std::size_t mark = sectest::logMark();
    ASSERT_EQ(initDovRSAContext(kToolkitDir.c_str(), 0), 0);
    std::string log = sectest::logSince(mark);
    EXPECT_NE(log.find("Vyr is NOT operating in fips mode..."), std::string::npos) << log;
    EXPECT_EQ(log.find("Performing FIPS 140-2 self test..."), std::string::npos) << log;
    EXPECT_NE(log.find("Vyr version is "), std::string::npos) << log;
    disposeDovRSAContext();

    mark = sectest::logMark();
    ASSERT_EQ(initDovRSAContext(kToolkitDir.c_str(), 1), 0);
    log = sectest::logSince(mark);
    EXPECT_NE(log.find("Vyr is operating in fips mode..."), std::string::npos) << log;
    EXPECT_NE(log.find("Self test passed!"), std::string::npos) << log;
    disposeDovRSAContext();

    VYR_Status status{};
    // No context is given, so the switch holds for the whole library and also affects the context
    // that the next start creates.
    setValue(&status, nullptr, VYR_VALUE_TEST_FAIL_SELF_TEST, "on");
    ASSERT_EQ(status.majorCode, VYR_MAJOR_OK);
    mark = sectest::logMark();
    // Same call as the restricted start that succeeded above; the switch is the one difference.
    EXPECT_EQ(initDovRSAContext(kToolkitDir.c_str(), 1), -1);
    log = sectest::logSince(mark);
    EXPECT_NE(log.find("Self Test Function Failed  - VYR Status=majRC:(2)"), std::string::npos)
        << log;
    EXPECT_NE(log.find("Couldn't set context ..."), std::string::npos) << log;
    EXPECT_EQ(log.find("Self test passed!"), std::string::npos) << log;
    disposeDovRSAContext();
    // Outside the restricted mode no self test runs, so the start succeeds.
    EXPECT_EQ(initDovRSAContext(kToolkitDir.c_str(), 0), 0);
    disposeDovRSAContext();

    // Switched back before the handle is released, so that later tests in this process are not
    // affected should the library stay loaded.
    setValue(&status, nullptr, VYR_VALUE_TEST_FAIL_SELF_TEST, "off");
    dlclose(library);
}

// An empty directory stands for a toolkit without the library. The start reports the failure by
// result and log message, and disposing afterwards is still allowed.
TEST(VyrStart, MissingLibraryFailsTheStart) {
    sectest::TempDir empty;
    const std::size_t mark = sectest::logMark();
    EXPECT_EQ(initDovRSAContext(empty.path().c_str(), 0), -1);
    EXPECT_NE(sectest::logSince(mark).find("Error during loading of VYR libraries..."),
              std::string::npos);
    disposeDovRSAContext();
}

// The MD5 functions compute through the crypto library and fail without its context, so each test
// here begins with a start.
class Digests : public ::testing::Test {
 protected:
    void SetUp() override { ASSERT_EQ(initDovRSAContext(kToolkitDir.c_str(), 0), 0); }
    void TearDown() override { disposeDovRSAContext(); }
};

TEST_F(Digests, Md5OfBufferFileAndDescriptor) {
    std::array<unsigned char, kDovMd5DigestSize> digest{};
    ASSERT_EQ(hashMd5FromBuffer("abc", 3, digest.data()), 0);
    // These are the well-known MD5 values for "abc" and for empty input, an outside reference and
    // not the agent's own result.
    EXPECT_EQ(hex(digest.data(), digest.size()), "900150983cd24fb0d6963f7d28e17f72");
    ASSERT_EQ(hashMd5FromBuffer("", 0, digest.data()), 0);
    EXPECT_EQ(hex(digest.data(), digest.size()), "d41d8cd98f00b204e9800998ecf8427e");

    // From the current position to the end, for piece sizes around the file's.
    sectest::TempDir dir;
    std::vector<unsigned char> content(1000);
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<unsigned char>(i);
    sectest::writeBytes(dir.path() / "data", content);
    std::array<unsigned char, kDovMd5DigestSize> expected{};
    // The reference covers the bytes from 100 to the end, 100 + 900 = 1000, matching the position
    // both files are moved to below.
    ASSERT_EQ(hashMd5FromBuffer(content.data() + 100, 900, expected.data()), 0);
    // For 900 bytes these sizes give single bytes, 14 pieces of 64 with a rest of 4, exactly 9
    // pieces of 100, and 512 with a rest of 388. 512 is the largest size accepted.
    for (int chunk : {1, 64, 100, 512}) {
        File file(std::fopen((dir.path() / "data").c_str(), "rb"));
        ASSERT_TRUE(file);
        ASSERT_EQ(std::fseek(file.get(), 100, SEEK_SET), 0);
        // Cleared so that the digest left by the previous call cannot satisfy the comparison.
        digest.fill(0);
        EXPECT_EQ(hashMd5(chunk, file.get(), digest.data()), 0) << chunk;
        EXPECT_EQ(digest, expected) << chunk;

        // Opened separately, because a descriptor has its own position and the stream above has
        // already been read to its end.
        const wex::UniqueFd fd(::open((dir.path() / "data").c_str(), O_RDONLY));
        ASSERT_TRUE(fd.valid());
        ASSERT_EQ(::lseek(fd.get(), 100, SEEK_SET), 100);
        digest.fill(0);
        EXPECT_EQ(hashMd5LL(chunk, fd.get(), digest.data()), 0) << chunk;
        EXPECT_EQ(digest, expected) << chunk;
    }
}

TEST_F(Digests, RefusesBadPiecesAndMissingContext) {
    sectest::TempDir dir;
    sectest::writeBytes(dir.path() / "data", {1, 2, 3});
    File file(std::fopen((dir.path() / "data").c_str(), "rb"));
    ASSERT_TRUE(file);
    std::array<unsigned char, kDovMd5DigestSize> digest{};
    // The values just outside the accepted range of 1 to 512, and a negative one.
    for (int chunk : {0, -1, 513}) {
        EXPECT_EQ(hashMd5(chunk, file.get(), digest.data()), -1) << chunk;
        EXPECT_EQ(hashMd5LL(chunk, ::fileno(file.get()), digest.data()), -1) << chunk;
    }
    EXPECT_EQ(hashMd5LL(64, -1, digest.data()), -1);
    disposeDovRSAContext();
    // A recognizable pattern, so that the check below can tell an untouched digest from one that
    // was cleared or partly filled.
    digest.fill(0xAB);
    EXPECT_EQ(hashMd5FromBuffer("abc", 3, digest.data()), -1);
    EXPECT_EQ(hashMd5(64, file.get(), digest.data()), -1);
    EXPECT_EQ(digest[0], 0xAB);  // unchanged on failure
    ASSERT_EQ(initDovRSAContext(kToolkitDir.c_str(), 0), 0);
}

// Needs no fixture: this encoder works without the crypto library's context.
TEST(Base64Encode, EncodesWithPaddingAndHonoursTheOutputSize) {
    struct Case {
        std::string input;
        // The size told to the encoder. The real array has 16 bytes, so a write beyond the stated
        // size lands on sentinels and can be seen.
        std::size_t outSize;
        int result;
        std::string written;  // what the output holds afterwards (before the sentinel bytes)
        bool terminated;
    };
    const Case cases[] = {
        {"x", 3, 2, "", false},  // too small: nothing written
        {"x", 4, 0, "eA==", false},
        {"x", 5, 0, "eA==", true},
        {"", 1, 0, "", true},
        {"", 0, 0, "", false},
        {"fo", 5, 0, "Zm8=", true},
        {"foo", 5, 0, "Zm9v", true},
        {"foob", 8, 0, "Zm9vYg==", false},
        {"foobar", 9, 0, "Zm9vYmFy", true},
        {"foobar", 7, 2, "", false},
    };
    for (const Case& c : cases) {
        std::array<char, 16> out{};
        out.fill('#');
        std::size_t outLength = 99;
        EXPECT_EQ(encodeBase64(reinterpret_cast<const unsigned char*>(c.input.data()),
                               c.input.size(), c.outSize, out.data(), &outLength),
                  c.result)
            << c.input << "/" << c.outSize;
        // Four characters for each group of three bytes begun: 4 bytes give 4 * (6 / 3) = 8, and 0
        // bytes give 4 * (2 / 3) = 0 in integer division. The length is also reported when the
        // output is too small, so a caller can learn the size needed.
        EXPECT_EQ(outLength, 4 * ((c.input.size() + 2) / 3)) << c.input;
        EXPECT_EQ(std::string(out.data(), c.written.size()), c.written) << c.input;
        // The terminating zero is written when a byte is left over. "x" needs 4 characters: size 4
        // leaves the sentinel in place, size 5 holds the zero.
        EXPECT_EQ(out[c.written.size()], c.terminated ? '\0' : '#') << c.input << "/" << c.outSize;
    }
    // Without an output buffer the result is the one for too little room, and the length pointer
    // may be null.
    EXPECT_EQ(encodeBase64(reinterpret_cast<const unsigned char*>("x"), 1, 4, nullptr, nullptr), 2);
}

TEST(Base64Decode, DecodesGroupsOfFour) {
    struct Case {
        std::string text;
        int result;
        std::string decoded;
    };
    const Case cases[] = {
        {"TWFu", 0, "Man"},   {"TWE=", 0, "Ma"}, {"TQ==", 0, "M"}, {"TWFuTWE=", 0, "ManMa"},
        {"+ TWFu", 0, "Man"},  // the leading "+ " is skipped
        {"TWFuTW", 0, "Man"},  // an incomplete last group is not read
        {"", 1, ""},          {"+ ", 1, ""},     {"TW!u", 1, ""},  // outside the alphabet
        {"T=Fu", 1, ""},                                           // "=" only third or fourth
        {"=AAA", 1, ""},      {"TW u", 1, ""},
    };
    for (const Case& c : cases) {
        std::array<unsigned char, 32> out{};
        std::size_t outLength = 99;
        EXPECT_EQ(decodeBase64(c.text.c_str(), c.text.size(), out.data(), &outLength), c.result)
            << c.text;
        // For refused text the contents of the buffer and the length are left unspecified.
        if (c.result != 0) continue;
        EXPECT_EQ(outLength, c.decoded.size()) << c.text;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data()), outLength), c.decoded);
        EXPECT_EQ(out[outLength], 0) << c.text;
    }
    // A length beyond the text stops at its terminating zero.
    std::array<unsigned char, 32> out{};
    // The first group is valid, but the text ends where the second should begin, so the whole call
    // fails instead of returning the three bytes decoded so far.
    EXPECT_EQ(decodeBase64("TWFu", 24, out.data(), nullptr), 1);
}

TEST_F(Digests, LibraryBase64DecodingIntoGivenOrNewBuffer) {
    VYR_Context* context = initVyrCrypto(kToolkitDir.c_str(), 0);
    ASSERT_NE(context, nullptr);
    // The line breaks are skipped: 8 characters give 6 bytes and 4 give 3, hence the 9 expected
    // below.
    const std::string text = "Zm9vYmFy\nTWFu\n";
    std::array<unsigned char, 32> given{};
    // The function takes the address of a pointer. One that points to a buffer has that buffer
    // filled; a null one is set to newly allocated memory.
    unsigned char* buffer = given.data();
    EXPECT_EQ(ulvo_do_b64decode_string(context, text.c_str(), text.size(), &buffer), 9);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(given.data()), 9), "foobarMan");

    unsigned char* made = nullptr;
    ASSERT_EQ(ulvo_do_b64decode_string(context, text.c_str(), text.size(), &made), 9);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(made), 9), "foobarMan");
    // The new buffer belongs to the caller and is released with free, not delete.
    std::free(made);

    made = nullptr;
    // The first group is valid and the second is not. The pointer stays null, so after a failure
    // there is nothing to release.
    EXPECT_EQ(ulvo_do_b64decode_string(context, "Zm9v!!!!\n", 9, &made), -1);
    EXPECT_EQ(made, nullptr);
    EXPECT_EQ(ulvo_do_b64decode_string(nullptr, text.c_str(), text.size(), &made), -1);
    VYR_Status status{};
    qorVyr.qorvyr_cleanup_context(&status, context);
}

}  // namespace
