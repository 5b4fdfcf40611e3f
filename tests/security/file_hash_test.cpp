// Text hashes of the common helpers, against MD5 values computed elsewhere.
#include "security/file_hash.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "security/download_signature.h"

namespace {

class FileHash : public ::testing::Test {
 protected:
    void SetUp() override { ASSERT_EQ(initDovRSAContext(QORVEX_TOOLKIT_DIR, 0), 0); }
    void TearDown() override { disposeDovRSAContext(); }
};

TEST_F(FileHash, KnownValues) {
    struct Case {
        const char* text;
        uint64_t hash;       // first 8 MD5 bytes, little-endian, bit 63 cleared
        const char* base64;  // the whole MD5 digest
    };
    const Case cases[] = {
        // MD5("abc") = 900150983cd24fb0...: 0xb04fd23c98500190 loses its top bit.
        {"abc", 0x304fd23c98500190ull, "kAFQmDzST7DWlj99KOF/cg=="},
        // MD5("") = d41d8cd98f00b204...: top bit already clear.
        {"", 0x04b2008fd98c1dd4ull, "1B2M2Y8AsgTpgAmY7PhCfg=="},
    };
    for (const Case& c : cases) {
        uint64_t hash = 0;
        EXPECT_EQ(dov_hashMD5(c.text, &hash), 0) << c.text;
        EXPECT_EQ(hash, c.hash) << c.text;

        std::array<char, 32> out{};
        out.fill('#');
        std::size_t length = 0;
        EXPECT_EQ(calculateHash(c.text, &length, out.data()), 0) << c.text;
        EXPECT_EQ(length, kCalculatedHashLength);
        EXPECT_EQ(std::string(out.data(), kCalculatedHashLength), c.base64);
        EXPECT_EQ(out[kCalculatedHashLength], '#');  // not terminated
    }
}

TEST_F(FileHash, FailsWithoutTheCryptoContext) {
    disposeDovRSAContext();
    uint64_t hash = 7;
    std::array<char, 32> out{};
    std::size_t length = 0;
    EXPECT_EQ(dov_hashMD5("abc", &hash), 1);
    EXPECT_EQ(hash, 7u);
    EXPECT_NE(calculateHash("abc", &length, out.data()), 0);
    ASSERT_EQ(initDovRSAContext(QORVEX_TOOLKIT_DIR, 0), 0);
}

}  // namespace
