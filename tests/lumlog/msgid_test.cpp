// Tests of message-identifier recognition and of '*' pattern matching.
#include <gtest/gtest.h>

#include <string>

#include "lumlog/lum_filter.h"

namespace {

TEST(ParseYMSID, RecognisesEveryShapeAndRefusesTheRest) {
    struct Case {
        const char* text;
        const char* id;  // none when no shape matches
        int code;
    };
    const Case cases[] = {
        {"ABC123E rest", "ABC123E", 331},
        {"ABC1234W", "ABC1234W", 341},
        {"ABC12345I", "ABC12345I", 351},
        {"ABC123456E", "ABC123456E", 361},
        {"ABCD123I", "ABCD123I", 431},
        {"ABCD1234W", "ABCD1234W", 441},
        {"ABCD12345E", "ABCD12345E", 451},
        {"LUMLG01E No listeners", "LUMLG01E", 521},
        {"HALVO097E Some text", "HALVO097E", 531},
        {"LUMFH0077W", "LUMFH0077W", 541},
        {"ABCDEF123I", "ABCDEF123I", 631},
        {"halvo097E lower-case letters", "halvo097E", 531},
        // What follows the severity letter is not examined.
        {"ABC123Exyz", "ABC123E", 331},
        // Refusals.
        {"ABC1234 no severity", nullptr, 0},
        {"ABC1234X", nullptr, 0},
        {"AB123E", nullptr, 0},
        {"ABC12E", nullptr, 0},       // three letters need at least three digits
        {"ABCDE1E", nullptr, 0},      // five letters need at least two digits
        {"ABCDEF1234E", nullptr, 0},  // beyond the first 10 characters
        {"ABC1234567E", nullptr, 0},
        {"ABCDEFG123E", nullptr, 0},  // seven letters
        {"ABC123e", nullptr, 0},      // severity letters are capitals
        {"", nullptr, 0},
        {"LUMFH0077", nullptr, 0},  // the text ends before the severity letter
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const CxYMSIDInfo info = CxParseYMSID(c.text);
        if (c.id == nullptr) {
            EXPECT_EQ(info.length, 0);
            EXPECT_EQ(info.formatName, nullptr);
            continue;
        }
        EXPECT_STREQ(info.id, c.id);
        EXPECT_EQ(info.length, static_cast<int>(std::string(c.id).size()));
        EXPECT_EQ(info.formatCode, c.code);
        const int code = c.code;
        const std::string name = "Hollix" + std::to_string(code / 100) + "." +
                                 std::to_string(code / 10 % 10) + "." + std::to_string(code % 10);
        EXPECT_STREQ(info.formatName, name.c_str());
    }
    EXPECT_EQ(CxParseYMSID(nullptr).length, 0);
}

TEST(PatternMatch, AnchorsPiecesAndStars) {
    struct Case {
        const char* pattern;
        const char* id;
        int expected;
    };
    const Case cases[] = {
        {"*W", "LUMFH0077W", 1},
        {"*W", "LUMFH0077E", 0},
        {"*I", "HALVO097I", 1},
        // The closing piece must end the id even when it occurs earlier.
        {"*I", "ABCIX01I", 1},
        {"*W", "WXYZ123W", 1},
        {"*W", "WXYZ123E", 0},
        {"LUM*", "LUMFH0077W", 1},
        {"LUM*", "HALVO097E", 0},
        {"*FH*", "LUMFH0077W", 1},
        {"*FH*", "LUMMP0072W", 0},
        {"LUMFH0077W", "LUMFH0077W", 1},
        {"LUMFH0077W", "LUMFH0077WX", 0},
        {"LUMFH0077", "LUMFH0077W", 0},
        {"*", "anything", 1},
        {"***", "", 1},
        {"L**M*W", "LUMFH0077W", 1},
        {"L*X*W", "LUMFH0077W", 0},
        {"AB*AB", "AB", 0},
        {"AB*AB", "ABAB", 1},
        {"*0077*", "LUMFH0077W", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.id);
        EXPECT_EQ(LumPatternMatch(c.pattern, c.id), c.expected);
    }
    EXPECT_EQ(LumPatternMatch(nullptr, "A"), 0);
    EXPECT_EQ(LumPatternMatch("*", nullptr), 0);
}

}  // namespace
