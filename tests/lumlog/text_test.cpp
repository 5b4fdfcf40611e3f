// Tests of the character tests, the quote-aware tokenizer and the property list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lumlog/cx_text.h"
#include "lumlog/zel.h"

namespace {

TEST(CxChars, ClassifyTheLowByte) {
    EXPECT_EQ(CxIsASCIIDigit('0'), 1);
    EXPECT_EQ(CxIsASCIIDigit('9'), 1);
    EXPECT_EQ(CxIsASCIIDigit('a'), 0);
    // Bits above the low byte are ignored, so 0x100 + '5' counts as '5'.
    EXPECT_EQ(CxIsASCIIDigit(0x100 + '5'), 1);
    EXPECT_EQ(CxIsLocalDigit('7'), 1);
    EXPECT_EQ(CxIsASCIIAlpha('Z'), 1);
    EXPECT_EQ(CxIsASCIIAlpha('z'), 1);
    // '[' directly follows 'Z' in ASCII and so checks the upper edge of the capital letters.
    EXPECT_EQ(CxIsASCIIAlpha('['), 0);
    EXPECT_EQ(CxIsASCIIAlpha(0xE9), 0);
    char text[] = "abc";
    EXPECT_EQ(CxETOA(text, 3), 3);
    EXPECT_STREQ(text, "abc");
}

std::vector<std::string> tokens(const char* text, const char* delimiters, int quoteMode) {
    std::vector<std::string> out;
    // HasNext here asks whether the iterator stands on a token now, so it is tested before each
    // Get and is already false for a text without tokens.
    for (CxStringTok t = CxStringTokIterator(text, delimiters, quoteMode);
         CxStringTokIterHasNext(t) != 0; t = CxStringTokIterNext(t)) {
        // Each token is a block of its own that the caller frees.
        char* token = CxStringTokIterGet(t);
        out.emplace_back(token != nullptr ? token : "(none)");
        ZelMemoryFree(token);
    }
    return out;
}

TEST(CxStringTok, SplitsAsTheTableSays) {
    struct Case {
        const char* text;
        const char* delimiters;
        int quoteMode;
        std::vector<std::string> expected;
    };
    // Runs of delimiters count as one and give no empty tokens; only an empty pair of quotes does,
    // in mode 1. There the quotes are dropped and delimiters between them do not split, even
    // inside a word: a"b c"d e gives "ab cd" and "e". An unclosed quote runs to the end of the
    // text.
    const Case cases[] = {
        {"a,,b", ",", 0, {"a", "b"}},
        {",,,", ",", 0, {}},
        {"", ",", 0, {}},
        {nullptr, ",", 0, {}},
        {"one", ",", 0, {"one"}},
        {" lead trail ", " ", 0, {"lead", "trail"}},
        {"-f \"x y\",z", " ,", 1, {"-f", "x y", "z"}},
        {"-f \"x y\",z", " ,", 0, {"-f", "\"x", "y\"", "z"}},
        {"a\"b c\"d e", " ", 1, {"ab cd", "e"}},
        {"\"open to end", " ", 1, {"open to end"}},
        {"\"\" x", " ", 1, {"", "x"}},
        {"no delimiters", nullptr, 0, {"no delimiters"}},
        {"a b", " ", 2, {"a", "b"}},  // only mode 1 groups by quotes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text != nullptr ? c.text : "(none)");
        EXPECT_EQ(tokens(c.text, c.delimiters, c.quoteMode), c.expected);
    }
}

// Stepping past the last token sets both offsets to the end mark, and further steps leave it
// there, so a caller may step once too often.
TEST(CxStringTok, EndIsSticky) {
    CxStringTok t = CxStringTokIterator("a", ",", 0);
    t = CxStringTokIterNext(t);
    EXPECT_EQ(t.start, CX_STRING_TOK_END);
    EXPECT_EQ(t.end, CX_STRING_TOK_END);
    EXPECT_EQ(CxStringTokIterGet(t), nullptr);
    t = CxStringTokIterNext(t);
    EXPECT_EQ(CxStringTokIterHasNext(t), 0);
}

std::vector<std::string> pairsOf(CxPropList* list) {
    std::vector<std::string> out;
    // The loop ends on a null key rather than on HasNext, which is already 0 on the last pair and
    // would drop it.
    for (CxPropListIter it = CxPropListIterator(list); CxPropListIterPeekKey(it) != nullptr;
         it = CxPropListIterNext(it)) {
        out.push_back(std::string(CxPropListIterPeekKey(it)) + "=" + CxPropListIterPeekVal(it));
    }
    return out;
}

TEST(CxPropList, PutReplacesRemoveMovesTheLastPair) {
    CxPropList list{};
    struct Put {
        const char* key;
        const char* value;
        int result;
    };
    // Keys are compared with their case, so "B" is a new pair, while the second "b" replaces the
    // value in its old place. A null key or value is refused, which leaves four pairs from seven
    // calls.
    const Put puts[] = {
        {"a", "1", 1}, {"b", "2", 1},     {"c", "3", 1},     {"b", "two", 1},
        {"B", "x", 1}, {nullptr, "v", 0}, {"k", nullptr, 0},
    };
    for (const Put& p : puts) EXPECT_EQ(CxPropListPutStr(&list, p.key, p.value), p.result);
    EXPECT_EQ(pairsOf(&list), (std::vector<std::string>{"a=1", "b=two", "c=3", "B=x"}));
    EXPECT_EQ(list.capacity, 32);

    // The flag is written on both outcomes, so one variable can serve several lookups.
    bool found = false;
    EXPECT_STREQ(CxPropListPeekStr(&list, "b", &found), "two");
    EXPECT_TRUE(found);
    EXPECT_EQ(CxPropListPeekStr(&list, "zz", &found), nullptr);
    EXPECT_FALSE(found);
    char* copy = CxPropListCopyStr(&list, "c", &found);
    EXPECT_STREQ(copy, "3");
    ZelMemoryFree(copy);

    EXPECT_EQ(CxPropListRemove(&list, "a"), 1);
    EXPECT_EQ(CxPropListRemove(&list, "a"), 0);
    // The last pair, B=x, fills the slot that "a" left, so removal does not keep the order of
    // insertion.
    EXPECT_EQ(pairsOf(&list), (std::vector<std::string>{"B=x", "b=two", "c=3"}));
    EXPECT_EQ(CxPropListHasKey(&list, "B"), 1);
    EXPECT_EQ(CxPropListHasKey(&list, "a"), 0);

    CxPropListDiscard(&list);
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.capacity, 0);
    EXPECT_EQ(list.pairs, nullptr);
}

TEST(CxPropList, GrowsPastItsFirstCapacityAndIteratorEnds) {
    CxPropList list{};
    for (int i = 0; i < 40; ++i) {
        const std::string key = "k" + std::to_string(i);
        // The key string dies at the end of each round, yet k39 is read back later, so the list
        // must keep its own copy.
        ASSERT_EQ(CxPropListPutStr(&list, key.c_str(), "v"), 1);
    }
    EXPECT_EQ(list.count, 40);
    // The 33rd pair no longer fits the first 32 slots and doubles them.
    EXPECT_EQ(list.capacity, 64);
    EXPECT_EQ(pairsOf(&list).size(), 40u);

    CxPropListIter it = CxPropListIterator(&list);
    // 39 steps lead from the first pair to the last one, k39, where HasNext turns 0 although the
    // key can still be read.
    for (int i = 0; i < 39; ++i) {
        EXPECT_EQ(CxPropListIterHasNext(it), 1);
        it = CxPropListIterNext(it);
    }
    EXPECT_EQ(CxPropListIterHasNext(it), 0);
    char* key = CxPropListIterCopyKey(it);
    EXPECT_STREQ(key, "k39");
    ZelMemoryFree(key);
    // Stepping off the last pair clears the iterator, and reading from it then gives null.
    it = CxPropListIterNext(it);
    EXPECT_EQ(it.list, nullptr);
    EXPECT_EQ(it.index, 0);
    EXPECT_EQ(CxPropListIterCopyVal(it), nullptr);
    CxPropListDiscard(&list);
}

}  // namespace
