// -random -create: lengths, limits and the characters of the passwords.
#include <gtest/gtest.h>

#include <string>

#include "keytool_test_support.h"

namespace {

using keytool_test::KeyToolTest;
using keytool_test::runTool;

// Calls the tool with -random -create for a table of lengths and checks the exit code, the printed
// size and the character range, with or without -strong. Failing rows must print neither details
// nor help. A second test compares two runs with equal options.
class RandomPassword : public KeyToolTest {};

TEST_F(RandomPassword, Lengths) {
    struct Case {
        const char* length;  // null: -length without a value
        bool strong;
        int code;
        size_t printed;  // characters before the line end
        const char* what;
    } cases[] = {
        {"8", false, 0, 8, "plain"},
        {"1", false, 0, 1, "shortest"},
        {"1024", false, 0, 1024, "longest plain"},
        {"12abc", false, 0, 12, "leading digits"},
        {"1025", false, 226, 0, "plain above the cap"},
        {"99999999999999999999999", false, 226, 0, "no overflow to a small number"},
        {"4294967304", false, 226, 0, "2^32 + 8 is not 8"},
        {"0", false, 224, 0, "zero"},
        {"-5", false, 224, 0, "negative: no leading digits"},
        {"abc", false, 224, 0, "no digits"},
        {nullptr, false, 224, 0, "no value"},
        {"13", true, 225, 0, "strong too short"},
        {"14", true, 0, 14, "strong shortest"},
        {"125", true, 0, 125, "strong longest"},
        {"126", true, 226, 0, "strong too long"},
    };
    for (const Case& c : cases) {
        // A null length leaves -length as the last word, so the tool finds no value behind it.
        std::vector<std::string> words{"-random", "-create", "-length"};
        if (c.length != nullptr) words.emplace_back(c.length);
        if (c.strong) words.emplace_back("-strong");
        const auto run = runTool(words);
        EXPECT_EQ(run.code, c.code) << c.what;
        if (c.code != 0) {
            EXPECT_EQ(run.out.find("Details:"), std::string::npos) << c.what;
            EXPECT_TRUE(run.err.empty()) << "no help: " << c.what;
            continue;
        }
        // The output is the password plus one line feed, so length 8 gives 9 characters. This has
        // to be an ASSERT, because back() and the indexing below rely on the size.
        ASSERT_EQ(run.out.size(), c.printed + 1) << c.what;
        EXPECT_EQ(run.out.back(), '\n');
        for (size_t i = 0; i < c.printed; ++i) {
            // '!' to '~' is printable ASCII without the space.
            EXPECT_GE(run.out[i], '!') << c.what;
            EXPECT_LE(run.out[i], '~') << c.what;
        }
        if (c.strong) {
            EXPECT_EQ(QORKM_CheckPasswordStrength(run.out.substr(0, c.printed).c_str()), QORKM_OK)
                << c.what;
        }
    }
}

TEST_F(RandomPassword, EachRunDiffers) {
    // At 32 characters a chance match of two random passwords is negligible.
    EXPECT_NE(runTool({"-random", "-create", "-length", "32"}).out,
              runTool({"-random", "-create", "-length", "32"}).out);
}

}  // namespace
