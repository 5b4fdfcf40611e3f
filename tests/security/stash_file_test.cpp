// Stash files: the masked 129-byte block, its bounds, and files written by the
// toolkit's own key-management library.
#include "security/stash_file.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "qorvex/qorvex.h"
#include "security/qorvex_loader.h"
#include "security_test_support.h"

namespace {

// A file of size bytes: the masked password, a zero unless the block is full,
// then masked filler.
std::vector<unsigned char> stashBytes(const std::string& password, std::size_t size) {
    // For "s3cret" and a size of 200, bytes 0 to 5 become the password, byte 6 the zero, and bytes
    // 7 to 199 stay 'z' before the mask is applied. The filler is not zero, so a reader that
    // misses the terminator returns visibly wrong text.
    std::vector<unsigned char> plain(size, 'z');
    for (std::size_t i = 0; i < password.size() && i < size; ++i) {
        plain[i] = static_cast<unsigned char>(password[i]);
    }
    // With a password as long as the file there is no room for the zero. This is how the case of
    // 129 'q' gets a block without a terminator, and it also keeps an empty file from being
    // written to.
    if (password.size() < size) plain[password.size()] = 0;
    // The zero and the filler are masked too, so the end of the password can only be found after
    // unmasking.
    for (auto& byte : plain) byte = static_cast<unsigned char>(byte ^ QOR_STASH_MASK);
    return plain;
}

TEST(StashFile, ReadsTheMaskedPasswordWithinItsBounds) {
    struct Case {
        const char* what;
        std::string password;
        std::size_t fileSize;
        int result;
        std::string expected;
    };
    const std::string longPassword(25, 'p');
    const Case cases[] = {
        {"exact block", "bravoxu", 129, 0, "bravoxu"},
        {"200 bytes: only the first 129 count", "s3cret", 200, 0, "s3cret"},
        {"128 bytes are refused", "s3cret", 128, -1, ""},
        {"empty file", "", 0, -1, ""},
        {"25 characters are kept whole", longPassword, 129, 0, longPassword},
        {"128 characters, the longest the block holds", std::string(128, 'r'), 129, 0,
         std::string(128, 'r')},
        {"no zero in the block: all but the last byte", std::string(129, 'q'), 129, 0,
         std::string(128, 'q')},
        {"empty password", "", 129, 0, ""},
    };
    for (const Case& c : cases) {
        sectest::TempDir dir;
        const auto path = dir.path() / "key.sth";
        sectest::writeBytes(path, stashBytes(c.password, c.fileSize));
        std::array<char, kKeystorePasswordSize> password{};
        // The filler makes the refused cases meaningful: reading "" back afterwards shows that the
        // function itself cleared the buffer.
        password.fill('#');
        EXPECT_EQ(readStashFile(path.c_str(), password.data(), password.size()), c.result)
            << c.what;
        EXPECT_EQ(std::string(password.data()), c.expected) << c.what;
    }
}

TEST(StashFile, RefusesMissingFileAndBadArguments) {
    sectest::TempDir dir;
    std::array<char, kKeystorePasswordSize> password{};
    password.fill('#');
    EXPECT_EQ(readStashFile((dir.path() / "absent.sth").c_str(), password.data(), password.size()),
              -1);
    EXPECT_EQ(password[0], '\0');
    EXPECT_EQ(readStashFile(nullptr, password.data(), password.size()), -1);
    EXPECT_EQ(readStashFile(dir.path().c_str(), password.data(), password.size()),
              -1);  // a directory
    // A null buffer is refused even though the size given with it is not 0.
    EXPECT_EQ(readStashFile((dir.path() / "x").c_str(), nullptr, 20), -1);
}

// The toolkit's writer and the agent's reader agree on the format.
TEST(StashFile, ReadsWhatTheKeyManagementLibraryWrites) {
    std::array<char, 128> version{};
    // The writer is reached through the qorKm table, which is filled only while the toolkit is
    // loaded.
    ASSERT_EQ(loadQorvex(QORVEX_TOOLKIT_DIR, version.data(), version.size()), 0);
    sectest::TempDir dir;
    const auto database = dir.path() / "key.kdb";
    // The call gets the database path, but no such database is created here; the stash file is
    // expected beside it, under the same name with the ending .sth.
    ASSERT_EQ(qorKm.QORKM_StashKeyDbPwd(database.c_str(), "Agent-pw.2024"), 0);
    // Unloaded before the reading, which shows that readStashFile works without the toolkit.
    unloadQorvex();
    const auto stash = dir.path() / "key.sth";
    EXPECT_EQ(sectest::readBytes(stash).size(), static_cast<std::size_t>(QOR_STASH_FILE_SIZE));
    std::array<char, kKeystorePasswordSize> password{};
    EXPECT_EQ(readStashFile(stash.c_str(), password.data(), password.size()), 0);
    EXPECT_STREQ(password.data(), "Agent-pw.2024");
}

}  // namespace
