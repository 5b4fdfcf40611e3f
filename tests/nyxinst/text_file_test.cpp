// Text and property files as lines: key lookups, rewrites, token
// replacement, and the whole-file save.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nyx_test_support.h"
#include "nyxinst/file_ops.h"
#include "nyxinst/text_file.h"

namespace {

using namespace wex::nyxinst;
using nyx_test::readFile;
using nyx_test::writeFile;

// Checks the editing of text and property files held as a list of lines. Lookups read a TextLines
// value, rewrites change it in place and return a count, and load and save move it from and to
// disk. The file tests load a text, save the lines to a second file and compare the bytes. A save
// replaces the whole file, so the result of a load has to be checked before its lines are saved.
TEST(TextLines, KeysAndValues) {
    const TextLines lines = {"a=1", " b = 2 ", "a=3", "#c=4", "plain"};
    // For a key that occurs twice the two lookups disagree: the index is that of a=3, while
    // getValueForKey below gives the 1 of the first line. Don't combine them for such a key.
    EXPECT_EQ(findKeyInText(lines, "a"), 2u);  // the last line with the key
    EXPECT_EQ(findKeyInText(lines, "plain"), 4u);
    EXPECT_FALSE(findKeyInText(lines, "c").has_value());
    EXPECT_EQ(getValueForKey(lines, "a"), "1");  // the first
    EXPECT_EQ(getValueForKey(lines, "b"), "2");
    EXPECT_EQ(getValueForKey(lines, "#c"), "4");  // a comment is a line like any
    EXPECT_EQ(getValueForKey(lines, "plain"), "");
    // The first equals sign separates, so in "x==y" the second one belongs to the value.
    EXPECT_EQ(findKeyValSeparator("x==y"), 1u);
    EXPECT_FALSE(findKeyValSeparator("xy").has_value());
}

TEST(TextLines, Rewrites) {
    struct Case {
        const char* what;
        TextLines lines;
        // A plain function pointer, so the lambdas in the table can't capture anything.
        int (*op)(TextLines&);
        // Key rewrites count changed lines, while the token replacement counts replacements: one
        // line with two tokens gives 2.
        int count;
        TextLines after;
    };
    // A rewritten line loses the blanks around key and separator, "b = 2" becoming "b=5", and a
    // line without a separator stays as it is. In the last row the search must go on behind the
    // inserted text: "yxy" becomes "yxxy", and looking at the new x again would never end.
    const Case cases[] = {
        {"set an existing key",
         {"a=1", "b = 2", "a=3"},
         [](TextLines& l) { return setValueForKey(l, "b", "5"); },
         1,
         {"a=1", "b=5", "a=3"}},
        {"set every line of the key",
         {"a=1", " a =2", "a"},
         [](TextLines& l) { return setValueForKey(l, "a", "x"); },
         2,
         {"a=x", "a=x", "a"}},
        {"set a missing key adds nothing",
         {"a=1"},
         [](TextLines& l) { return setValueForKey(l, "c", "5"); },
         0,
         {"a=1"}},
        {"keys containing a text",
         {"trace.file=x", "my.trace.dir = y", "other=trace"},
         [](TextLines& l) { return searchStringInKeyAndReplaceValue(l, "trace", "/tmp"); },
         2,
         {"trace.file=/tmp", "my.trace.dir=/tmp", "other=trace"}},
        {"a token twice in a line",
         {"a$(FileSeparator)b$(FileSeparator)c"},
         [](TextLines& l) { return searchAndReplaceString(l, "$(FileSeparator)", "/"); },
         2,
         {"a/b/c"}},
        {"a value holding its token",
         {"x", "yxy"},
         [](TextLines& l) { return searchAndReplaceString(l, "x", "xx"); },
         2,
         {"xx", "yxxy"}},
    };
    for (const Case& c : cases) {
        TextLines lines = c.lines;
        EXPECT_EQ(c.op(lines), c.count) << c.what;
        EXPECT_EQ(lines, c.after) << c.what;
    }
}

TEST(TextLines, UpgradeTableAsStored) {
    EXPECT_STREQ(NyxPropertiesUpdate[0].key, "vpdscanner.default_config_file");
    EXPECT_STREQ(NyxPropertiesUpdate[20].key, "fsscanner.cputhreshold");
    EXPECT_STREQ(NyxPropertiesUpdate[25].key, "swcanner.excludeDirs");
    EXPECT_STREQ(NyxPropertiesUpdate[25].value, "");
    // Index 27 has a null key and a null value, so a loop over the table can stop at the null key.
    // Adding or removing a row shifts the indexes checked here.
    EXPECT_EQ(NyxPropertiesUpdate[27].key, nullptr);
    EXPECT_EQ(NyxPropertiesUpdate[27].value, nullptr);
}

using TextFiles = nyx_test::ScratchFixture;

TEST_F(TextFiles, LoadAndSave) {
    struct Case {
        const char* text;
        TextLines lines;
        const char* saved;
    };
    // Saving ends each line with a line feed, so "last" gains one. Two line feeds load as two
    // empty lines, but an empty file as no lines at all.
    const Case cases[] = {
        {"a=1\nb=2\n", {"a=1", "b=2"}, "a=1\nb=2\n"},
        {"a=1\nlast", {"a=1", "last"}, "a=1\nlast\n"},  // no final line end
        {"\n\n", {"", ""}, "\n\n"},
        {"dos\r\n", {"dos\r"}, "dos\r\n"},  // scripts keep their line ends
        {"", {}, ""},
    };
    for (const Case& c : cases) {
        writeFile(at("f"), c.text);
        // The old content shows that loading replaces the list instead of adding to it; the
        // failing loads below must empty it as well.
        TextLines lines = {"stale"};
        ASSERT_EQ(loadTextFile(lines, at("f")), 0);
        EXPECT_EQ(lines, c.lines) << c.text;
        ASSERT_EQ(saveTextFile(lines, at("g")), 0);
        EXPECT_EQ(readFile(at("g")), c.saved) << c.text;
    }
    TextLines lines = {"stale"};
    EXPECT_EQ(loadTextFile(lines, at("missing")), 1);
    EXPECT_TRUE(lines.empty());
    // Opened but not readable: no partial list that a save would make the whole file.
    std::filesystem::create_directory(at("dir"));
    lines = {"stale"};
    EXPECT_EQ(loadTextFile(lines, at("dir")), 1);
    EXPECT_TRUE(lines.empty());
}

TEST_F(TextFiles, SaveReplacesTheFileWholeAndKeepsItsMode) {
    writeFile(at("script.sh"), "old\n");
    ::chmod(at("script.sh").c_str(), 0750);
    // The script had 0750 before, so a replacement file left with the mode of an ordinary new file
    // would fail the mode check below.
    ASSERT_EQ(saveTextFile({"new"}, at("script.sh")), 0);
    EXPECT_EQ(readFile(at("script.sh")), "new\n");
    EXPECT_EQ(nyx_test::modeOf(at("script.sh")), 0750u);
    EXPECT_EQ(saveTextFile({"x"}, at("no/dir/f")), 1);
    // A directory in the way: the write fails and nothing is left beside it.
    std::filesystem::create_directory(at("dir"));
    EXPECT_EQ(saveTextFile({"x"}, at("dir")), FM_CANNOT_WRITE);
    // The scratch directory should hold script.sh and dir. A temporary file left by one of the
    // failed saves would make it three.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch_.root()),
                            std::filesystem::directory_iterator()),
              2);
}

}  // namespace
