// Tests of the properties file grammar, the typed property conversions, the
// token iterator and the text joiner.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core_fixture.h"
#include "lumlog/lum_logmanager.h"
#include "lumlog/lum_properties.h"

namespace {

using coretest::take;
using coretest::TempFile;

// One property to look up after the read. The key in the file is split at its last point:
// "a.b.c=v" is configuration "a.b" with property "c".
struct Expected {
    const char* cfg;
    const char* prop;
    const char* value;
};

struct GrammarCase {
    const char* what;
    // A std::string rather than a C text, because some cases hold 0 bytes.
    std::string file;
    int result;
    std::vector<Expected> values;  // present after the read (also after a failure)
    // Matched as a part of the output, so a message number is enough. Null is a check too: nothing
    // at all may then be written to standard error.
    const char* stderrText;        // expected on standard error, or none
};

// Fetches a value the way the library's users would and reports through found whether it was
// there. It gives back its reference to the configuration before returning.
std::string valueOf(const char* cfgName, const char* prop, bool* found) {
    *found = false;
    // Has to be asked first: lumIntlLogMgrGetCfg also returns a configuration for a name not seen
    // before, so calling it directly would hide that the reader made none.
    if (lumIntlLogMgrHasCfg(cfgName) == 0) return "(no configuration)";
    LumObjCfg* cfg = lumIntlLogMgrGetCfg(cfgName);
    std::string value = take(lumIntlGetInheritedObjCfgProp(cfg, prop, found));
    lumIntlReleaseObjCfg(cfg);
    return value;
}

// The table is a local static built on the first call, which comes from the suite registration
// during static initialization; this way it does not depend on the order of globals. Rows with 0
// bytes give an explicit length, since a plain literal would end at the first one: "a.b=x\0y\n"
// counts as 8 bytes.
const std::vector<GrammarCase>& grammarCases() {
    static const std::vector<GrammarCase> cases = {
        {"last line without line end", "a.b=c", 1, {{"a", "b", "c"}}, nullptr},
        {"blanks after separator skipped, trailing kept",
         "a.b = c d  \n",
         1,
         {{"a", "b", "c d  "}},
         nullptr},
        {"blank as separator", "a.b c\n", 1, {{"a", "b", "c"}}, nullptr},
        {"colon separator and blanks around it", "a.b  :  c\n", 1, {{"a", "b", "c"}}, nullptr},
        {"tab, vertical tab and form feed are blanks",
         "\t\v\fa.b\t=\tc\n",
         1,
         {{"a", "b", "c"}},
         nullptr},
        {"empty value", "a.b=\n", 1, {{"a", "b", ""}}, nullptr},
        {"key without separator at line end", "a.b\n", 0, {}, nullptr},
        {"key alone at end of file takes an empty value", "a.b", 1, {{"a", "b", ""}}, nullptr},
        {"separator at column 1 starts the key", "=x\n", 0, {}, nullptr},
        {"separator after leading blanks", " =x\n", 0, {}, nullptr},
        {"comments skipped, '#' inside a value kept",
         "# c.d=e\n! f.g=h\n   # i.j=k\na.b=x#y!z\n",
         1,
         {{"a", "b", "x#y!z"}},
         nullptr},
        {"comment as last line without line end", "a.b=c\n# end", 1, {{"a", "b", "c"}}, nullptr},
        {"continuation skips the next line's blanks",
         "a.b=one\\\n   two\n",
         1,
         {{"a", "b", "onetwo"}},
         nullptr},
        {"empty line after a continuation is dropped",
         "a.b=one\\\n\n  two\n",
         1,
         {{"a", "b", "onetwo"}},
         nullptr},
        {"continuation onto a blank line ends the value",
         "a.b=one\\\n   \nc.d=e\n",
         1,
         {{"a", "b", "one"}, {"c", "d", "e"}},
         nullptr},
        {"unicode escapes",
         "a.b=\\u0041\nc.d=x\\u00e9y\ne.f=\\U20AC\n",
         1,
         {{"a", "b", "A"}, {"c", "d", "x\xc3\xa9y"}, {"e", "f", "\xe2\x82\xac"}},
         nullptr},
        {"bad hex digit", "a.b=\\u00g1\n", 0, {}, nullptr},
        {"kept value escapes", "a.b=\\\"q\\'\\\\\\ x\n", 1, {{"a", "b", "\"q'\\ x"}}, nullptr},
        {"tab escape is refused with message 52",
         "k.v=x\\ty\n",
         0,
         {},
         "LUM0052E The value of property 'k.v' in the properties file could not be parsed, "
         "because it contains a backslash character that is not part of a valid escape "
         "sequence.\n"},
        {"separator escape in a value is refused", "k.v=x\\=y\n", 0, {}, "LUM0052E"},
        {"key escapes", "a\\ b.c\\=d\\:e\\\\=v\n", 1, {{"a b", "c=d:e\\", "v"}}, nullptr},
        {"bad key escape", "a\\tb.c=v\n", 0, {}, nullptr},
        {"dotted key names the last part", "a.b.c=v\n", 1, {{"a.b", "c", "v"}}, nullptr},
        {"key without a point", "ab=v\n", 0, {}, nullptr},
        {"key with nothing before its point", ".b=v\n", 0, {}, nullptr},
        {"key with nothing after its point", "a.=v\n", 0, {}, nullptr},
        {"CR LF, LF CR and empty lines are single line ends",
         "a.b=1\r\n\r\nc.d=2\n\re.f=3\r",
         1,
         {{"a", "b", "1"}, {"c", "d", "2"}, {"e", "f", "3"}},
         nullptr},
        {"a later line replaces the value", "a.b=1\na.b=2\n", 1, {{"a", "b", "2"}}, nullptr},
        {"lines before an error stay", "a.b=1\nbroken\nc.d=2\n", 0, {{"a", "b", "1"}}, nullptr},
        // A 0 byte would cut the text it is in: the file is refused, not read short.
        {"0 byte in a key", std::string("a.b=1\nc.d\0e=2\n", 14), 0, {{"a", "b", "1"}}, nullptr},
        {"0 byte in a value", std::string("a.b=x\0y\n", 8), 0, {}, nullptr},
        {"0 byte escaped in a value", "a.b=x\\u0000y\n", 0, {}, nullptr},
        {"0 byte in a comment is harmless", std::string("# \0\na.b=1\n", 10), 1,
         {{"a", "b", "1"}}, nullptr},
        {"bytes above 127 pass unchanged",
         "\xc3\xa9.b=\xe2\x82\xac\n",
         1,
         {{"\xc3\xa9", "b", "\xe2\x82\xac"}},
         nullptr},
    };
    return cases;
}

// Each case gets its own log manager, so configurations read by one cannot satisfy the
// expectations of another.
class GrammarTest : public ::testing::TestWithParam<GrammarCase> {
 protected:
    void SetUp() override { ASSERT_EQ(lumInitLogMgr(), 1); }
    void TearDown() override { lumCloseLogMgr(); }
};

TEST_P(GrammarTest, ReadsTheFile) {
    const GrammarCase& c = GetParam();
    TempFile file(c.file);
    // Capturing starts right before the read and ends right after it, so messages from other calls
    // stay out of the comparison.
    testing::internal::CaptureStderr();
    // With a null list the properties go into the log manager's configurations, which is where
    // valueOf looks.
    const int result = lumDoReadProps(file.path(), nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, c.result);
    // Runs for failing files as well: lines accepted before the error must still be in place.
    for (const Expected& e : c.values) {
        bool found = false;
        EXPECT_EQ(valueOf(e.cfg, e.prop, &found), e.value) << e.cfg << " " << e.prop;
        EXPECT_TRUE(found) << e.cfg << " " << e.prop;
    }
    if (c.stderrText != nullptr) {
        EXPECT_NE(err.find(c.stderrText), std::string::npos) << err;
    } else {
        EXPECT_EQ(err, "");
    }
}

// Test names may hold just letters, digits and underscores, so the cases are named by their index
// rather than by their description.
INSTANTIATE_TEST_SUITE_P(Lines, GrammarTest, ::testing::ValuesIn(grammarCases()),
                         [](const auto& param) { return "case" + std::to_string(param.index); });

TEST(PropertiesReader, MarksConfigurationsItMadeAndFailsOnMissingFile) {
    ASSERT_EQ(lumInitLogMgr(), 1);
    // Made by hand before the read. The file then sets a property in it, yet its fromFile mark
    // must stay false, while "made.here" first appears through the file.
    LumObjCfg* before = lumIntlLogMgrGetCfg("made.before");
    TempFile file("made.before.x=1\nmade.here.y=2\n");
    EXPECT_EQ(lumDoReadProps(file.path(), nullptr), 1);
    LumObjCfg* here = lumIntlLogMgrGetCfg("made.here");
    EXPECT_FALSE(before->fromFile);
    EXPECT_TRUE(here->fromFile);
    // Both references are given back while the log manager still exists.
    lumIntlReleaseObjCfg(before);
    lumIntlReleaseObjCfg(here);
    EXPECT_EQ(lumDoReadProps("/nonexistent/dir/none.properties", nullptr), 0);
    lumCloseLogMgr();
}

// With a list as target the key is kept whole: "plain" needs no point, and "a.b" is not split into
// configuration and property. No log manager is started for this.
TEST(PropertiesReader, FillsAPropertyListTargetWithWholeKeys) {
    TempFile file("plain=1\na.b=two words\n");
    CxPropList list{};
    EXPECT_EQ(lumDoReadProps(file.path(), &list), 1);
    bool found = false;
    // The texts are compared in place and not released here, so they have to be read before the
    // list is discarded.
    EXPECT_STREQ(CxPropListPeekStr(&list, "plain", &found), "1");
    EXPECT_STREQ(CxPropListPeekStr(&list, "a.b", &found), "two words");
    CxPropListDiscard(&list);
}

TEST(PropertyListRead, ReadsWholeKeysAndKeepsWhatCameBeforeAnError) {
    struct Case {
        const char* what;
        const char* file;  // none: no file at that path
        bool withList;
        int result;
        std::vector<std::string> pairs;  // key=value in list order
    };
    const Case cases[] = {
        {"plain keys need no point", "plain=1\na.b=two words\nplain=again", true, 1,
         {"plain=again", "a.b=two words"}},
        {"escapes and continuation", "k\\=ey=\\u0041\\\n   b\n", true, 1, {"k=ey=Ab"}},
        {"an error keeps the pairs before it", "one=1\nbad\\t=x\nthree=3\n", true, 0, {"one=1"}},
        {"a bad value escape", "one=1\ntwo=\\t\n", true, 0, {"one=1"}},
        {"no list", "a.b=1\n", false, 0, {}},
        {"no file", nullptr, true, 0, {}},
    };
    for (const Case& c : cases) {
        // The file is created just for rows that have one, and it must live until the read is
        // done; rows without one use a path that does not exist.
        std::optional<TempFile> file;
        if (c.file != nullptr) file.emplace(c.file);
        const char* path = file ? file->path() : "/nonexistent/dir/none.properties";
        CxPropList list{};
        testing::internal::CaptureStderr();  // message 52 of the bad escape
        EXPECT_EQ(CxPropListRead(path, c.withList ? &list : nullptr), c.result) << c.what;
        testing::internal::GetCapturedStderr();
        std::vector<std::string> pairs;
        // When no list was passed or no file was there, the count is still 0 from the
        // initialization and the pairs compare as empty.
        for (int i = 0; i < list.count; ++i) {
            pairs.push_back(std::string(list.pairs[i].key) + "=" + list.pairs[i].value);
        }
        EXPECT_EQ(pairs, c.pairs) << c.what;
        CxPropListDiscard(&list);
    }
}

// ---- Typed conversions ----

struct ReadCase {
    const char* text;  // none: key missing
    int asBool;
    // The found flags are needed beside the values because 0 is also a valid result: "false" gives
    // 0 and found, "yes" gives 0 and not found.
    bool boolFound;
    int asInt;
    bool intFound;
    std::int64_t asLong;
    bool longFound;
};

TEST(TypedProperties, ReadsTextsAsTheirTypes) {
    // Numbers are read from the front and trailing text is ignored, so "12abc" is 12. Out of range
    // counts as not found rather than being clipped: 2147483648 fails as an int but succeeds as a
    // long. INT_MIN is written as -2147483647 - 1 because 2147483648 is no int literal.
    const ReadCase cases[] = {
        {"TRUE", 1, true, 0, false, 0, false},
        {"false", 0, true, 0, false, 0, false},
        {"yes", 0, false, 0, false, 0, false},
        {"12abc", 0, false, 12, true, 12, true},
        {"  -7", 0, false, -7, true, -7, true},
        {"+42", 0, false, 42, true, 42, true},
        {"-2147483648", 0, false, -2147483647 - 1, true, -2147483648LL, true},
        {"2147483648", 0, false, 0, false, 2147483648LL, true},
        {"-9223372036854775808", 0, false, 0, false, INT64_MIN, true},
        {"9223372036854775808", 0, false, 0, false, 0, false},
        {"abc", 0, false, 0, false, 0, false},
        {"", 0, false, 0, false, 0, false},
        {nullptr, 0, false, 0, false, 0, false},
    };
    for (const ReadCase& c : cases) {
        // A new map for each row, so the row without a text really tests a missing key.
        LumStringToStringMap* map = lumIntlAllocStringToStringMap();
        if (c.text != nullptr) LumSetMapProp(map, "k", c.text);
        const char* label = c.text != nullptr ? c.text : "(missing)";
        // Starts as true so that a getter which forgets to write it is noticed in rows that expect
        // false.
        bool found = true;
        EXPECT_EQ(LumGetMapPropBool(map, "k", &found), c.asBool) << label;
        EXPECT_EQ(found, c.boolFound) << label;
        EXPECT_EQ(LumGetMapPropInt(map, "k", &found), c.asInt) << label;
        EXPECT_EQ(found, c.intFound) << label;
        EXPECT_EQ(LumGetMapPropLong(map, "k", &found), c.asLong) << label;
        EXPECT_EQ(found, c.longFound) << label;
        // Returns the first byte. An empty text gives '\0' with found set, and a missing key gives
        // '\0' with found cleared, so the flag alone tells them apart.
        EXPECT_EQ(LumGetMapPropChar(map, "k", &found), c.text != nullptr ? c.text[0] : '\0');
        EXPECT_EQ(found, c.text != nullptr) << label;
        lumIntlFreeStringToStringMap(map);
    }
}

TEST(TypedProperties, ReadsFloatingValuesAndToleratesMissingMaps) {
    LumStringToStringMap* map = lumIntlAllocStringToStringMap();
    // The leading blank is skipped and the trailing x ignored, as with the integers.
    LumSetMapProp(map, "f", " 1.5x");
    LumSetMapProp(map, "bad", "x1");
    bool found = false;
    EXPECT_FLOAT_EQ(LumGetMapPropFloat(map, "f", &found), 1.5F);
    EXPECT_TRUE(found);
    EXPECT_DOUBLE_EQ(LumGetMapPropDouble(map, "f", &found), 1.5);
    EXPECT_DOUBLE_EQ(LumGetMapPropDouble(map, "bad", &found), 0.0);
    EXPECT_FALSE(found);
    // A missing map reads like a missing key. The two calls below add that the found pointer may
    // be null and that storing into no map returns 0.
    EXPECT_EQ(LumGetMapProp(nullptr, "f", &found), nullptr);
    EXPECT_FALSE(found);
    EXPECT_EQ(LumGetMapPropInt(nullptr, "f", nullptr), 0);
    EXPECT_EQ(LumSetMapProp(nullptr, "f", "1"), 0);
    lumIntlFreeStringToStringMap(map);
}

TEST(TypedProperties, StoresValuesInTheirDefaultFormats) {
    LumStringToStringMap* map = lumIntlAllocStringToStringMap();
    struct StoreCase {
        const char* key;
        // Lambdas without captures convert to a plain function pointer, which lets setters with
        // different value types share one table.
        int (*store)(LumStringToStringMap*);
        const char* text;
    };
    // The value 2 is stored as "false": the text "true" is for 1, not for anything nonzero.
    // 5000000000 does not fit 32 bits and shows that the long setter does not cut it. Floating
    // values get six decimals.
    const StoreCase cases[] = {
        {"b1", [](LumStringToStringMap* m) { return LumSetMapPropBool(m, "b1", 1); }, "true"},
        {"b2", [](LumStringToStringMap* m) { return LumSetMapPropBool(m, "b2", 2); }, "false"},
        {"c", [](LumStringToStringMap* m) { return LumSetMapPropChar(m, "c", 'x'); }, "x"},
        {"i", [](LumStringToStringMap* m) { return LumSetMapPropInt(m, "i", -5); }, "-5"},
        {"l", [](LumStringToStringMap* m) { return LumSetMapPropLong(m, "l", 5000000000LL); },
         "5000000000"},
        {"f", [](LumStringToStringMap* m) { return LumSetMapPropFloat(m, "f", 1.5F); }, "1.500000"},
        {"d", [](LumStringToStringMap* m) { return LumSetMapPropDouble(m, "d", -0.25); },
         "-0.250000"},
    };
    for (const StoreCase& c : cases) {
        EXPECT_EQ(c.store(map), 1) << c.key;
        bool found = false;
        EXPECT_EQ(take(LumGetMapProp(map, c.key, &found)), c.text) << c.key;
    }
    lumIntlFreeStringToStringMap(map);
}

// ---- Token iterator ----

std::vector<std::string> tokens(const char* text, const char* delimiters) {
    std::vector<std::string> out;
    for (LumStrTokIter it = LumStrTokIterator(text, delimiters); LumStrTokIterHasNext(it) != 0;
         it = LumStrTokIterNext(it)) {
        out.push_back(take(LumStrTokIterGet(it)));
    }
    return out;
}

TEST(TokenIterator, SplitsAtDelimitersOrIntoBytes) {
    struct Case {
        const char* text;
        const char* delimiters;
        std::vector<std::string> expected;
    };
    // Runs of delimiters, also at the start and end, yield no empty tokens. A null or empty
    // delimiter text splits into single bytes.
    const Case cases[] = {
        {"  a bb\t\nccc ", " \t\n", {"a", "bb", "ccc"}},
        {"one", " ", {"one"}},
        {"abc", nullptr, {"a", "b", "c"}},
        {"ab", "", {"a", "b"}},
        {"   ", " ", {}},
        {"", " ", {}},
        {nullptr, " ", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tokens(c.text, c.delimiters), c.expected) << (c.text ? c.text : "(none)");
    }
    // A text made of delimiters leaves the iterator without a token, and reading it then gives
    // null.
    EXPECT_EQ(LumStrTokIterGet(LumStrTokIterator("  ", " ")), nullptr);
}

TEST(TextJoiner, JoinsTheTextsThatArePresent) {
    // The null entry counts toward the 4 passed below, but it adds neither text nor separator: the
    // result is "a, b, c", not "a, , b, c".
    const char* some[] = {"a", nullptr, "b", "c"};
    const char* none[] = {nullptr, nullptr};
    EXPECT_EQ(take(LumStrACat(4, some, ", ")), "a, b, c");
    EXPECT_EQ(take(LumStrACat(4, some, nullptr)), "abc");
    EXPECT_EQ(take(LumStrACat(2, none, "-")), "");
    // With a count of 0 the array may be null, and the result is an empty text.
    EXPECT_EQ(take(LumStrACat(0, nullptr, "-")), "");
}

}  // namespace
