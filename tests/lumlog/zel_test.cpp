// Tests of the allocator and the null-tolerant string wrappers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lumlog/zel.h"

namespace {

// A request for no bytes gives null, and for a reallocation that null does not mean the old block
// is gone: the caller still owns it and must free it.
TEST(ZelMemory, SizeZeroGivesNoneAndKeepsTheBlock) {
    EXPECT_EQ(ZelMemoryMalloc(0), nullptr);
    EXPECT_EQ(ZelMemoryCalloc(0, 4), nullptr);
    EXPECT_EQ(ZelMemoryCalloc(4, 0), nullptr);
    auto* block = static_cast<char*>(ZelMemoryMalloc(4));
    ASSERT_NE(block, nullptr);
    // Four bytes take in the terminator, so the block is exactly full and can be compared as a
    // string after the refused reallocation.
    std::memcpy(block, "abc", 4);
    EXPECT_EQ(ZelMemoryRealloc(block, 0), nullptr);
    EXPECT_STREQ(block, "abc");  // not freed by the size-0 request
    EXPECT_EQ(ZelMemoryFree(block), block);
    EXPECT_EQ(ZelMemoryFree(nullptr), nullptr);
}

// A missing text sorts after a present one. Two missing texts give a positive result whichever
// comes first, so code must not test for "both missing" by comparing with 0.
TEST(ZelString, ComparisonsOrderMissingTexts) {
    struct Case {
        const char* a;
        const char* b;
        int sign;  // expected sign of every comparison
    };
    const Case cases[] = {
        {nullptr, nullptr, 1},  // two missing texts are not equal
        {nullptr, "x", 1},     {"x", nullptr, -1}, {"abc", "abc", 0}, {"abc", "abd", -1},
    };
    auto sign = [](int v) { return (v > 0) - (v < 0); };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a ? c.a : "(none)") + " vs " + (c.b ? c.b : "(none)"));
        EXPECT_EQ(sign(ZelStringCmp(c.a, c.b)), c.sign);
        // Three characters cover the case texts whole: "abc" and "abd" differ at the third one, so
        // a limit of 2 would give 0 here instead of -1.
        EXPECT_EQ(sign(ZelStringNCmp(c.a, c.b, 3)), c.sign);
        EXPECT_EQ(sign(ZelStringICmp(c.a, c.b)), c.sign);
        EXPECT_EQ(sign(ZelStringNICmp(c.a, c.b, 3)), c.sign);
    }
    EXPECT_EQ(ZelStringICmp("Name", "nAME"), 0);
    EXPECT_NE(ZelStringCmp("Name", "name"), 0);
}

TEST(ZelString, CopiesAndConcatenationsAreBounded) {
    char buffer[16] = "ab";
    // The limit of 100 is larger than the buffer, but just the four source characters and a
    // terminator are added, 7 of the 16 bytes.
    EXPECT_EQ(ZelStringNCat(buffer, "cdef", 100), buffer);  // n beyond the source
    EXPECT_STREQ(buffer, "abcdef");
    ZelStringNCat(buffer, "ghij", 2);
    EXPECT_STREQ(buffer, "abcdefgh");
    EXPECT_STREQ(ZelStringCat(buffer, nullptr), "abcdefgh");
    EXPECT_EQ(ZelStringCat(nullptr, "x"), nullptr);
    EXPECT_STREQ(ZelStringCpy(buffer, nullptr), "");
    EXPECT_STREQ(ZelStringCpy(buffer, "xyz"), "xyz");
    char padded[6];
    std::memset(padded, 'Z', sizeof padded);
    ZelStringNCpy(padded, "ab", 5);
    // The explicit length 6 lets the comparison see past the zeros: 'a', 'b' and three zeros fill
    // the five bytes asked for, and the sixth keeps its 'Z'.
    EXPECT_EQ(std::string(padded, 6), std::string("ab\0\0\0Z", 6));
    EXPECT_EQ(ZelStringNCpy(nullptr, "ab", 2), nullptr);
}

TEST(ZelString, SearchesToleratesMissingArguments) {
    EXPECT_EQ(ZelStringLen(nullptr), 0u);
    EXPECT_EQ(ZelStringDup(nullptr), nullptr);
    char* copy = ZelStringDup("text");
    EXPECT_STREQ(copy, "text");
    ZelMemoryFree(copy);
    EXPECT_EQ(ZelStringChr(nullptr, 'a'), nullptr);
    EXPECT_EQ(ZelStringRChr(nullptr, 'a'), nullptr);
    const char* s = "a/b/c";
    EXPECT_EQ(ZelStringChr(s, '/'), s + 1);
    EXPECT_EQ(ZelStringRChr(s, '/'), s + 3);
    EXPECT_EQ(ZelStringStr(s, nullptr), nullptr);
    EXPECT_EQ(ZelStringStr(nullptr, "b"), nullptr);
    EXPECT_EQ(ZelStringStr(s, "b/"), s + 2);
    EXPECT_EQ(ZelStringStrpbrk(s, "cb"), s + 2);
    EXPECT_EQ(ZelStringStrcspn(nullptr, "/"), -1);
    // Without a reject set the whole text counts, hence 5 for "a/b/c", while a missing text gives
    // -1.
    EXPECT_EQ(ZelStringStrcspn(s, nullptr), 5);
    EXPECT_EQ(ZelStringStrcspn(s, "/"), 1);
    EXPECT_EQ(ZelStringStrspn(nullptr, "a"), -1);
    EXPECT_EQ(ZelStringStrspn(s, nullptr), 0);
    EXPECT_EQ(ZelStringStrspn(s, "a/"), 2);
}

}  // namespace
