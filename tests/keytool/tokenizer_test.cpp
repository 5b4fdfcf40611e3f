// The command-line tokenizer and the splitting and masking of script lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keytool/qorcapicmdexception.h"
#include "keytool/qorcapitokenizer.h"
#include "keytool/qorscriptline.h"

namespace {

using wex::keytool::QORCAPICMDException;
using wex::keytool::QorCapiTokenizer;
using wex::keytool::QorScriptLine;

// Feeds command lines and script lines to the keytool parsing classes and compares the results
// with tables of expected values. Tokens puts a program name in front of a word list, hands the
// argument array to a QorCapiTokenizer and keeps the strings alive while a test asks about
// options. Tokenizing happens in its constructor, so a malformed line shows up as an exception
// thrown while the object is built. The ScriptLine tests need no such holder, since split and
// masked work directly on one text line.
struct Tokens {
    explicit Tokens(std::vector<std::string> w) : words(std::move(w)) {
        argv.push_back("qor7capicmd");
        // The pointers lead into the strings of words, so words must not change after this loop
        // and the object is used in place, not copied.
        for (const std::string& s : words) argv.push_back(s.c_str());
        tokenizer.tokenize(static_cast<int>(argv.size()), argv.data());
    }
    std::vector<std::string> words;
    std::vector<const char*> argv;
    QorCapiTokenizer tokenizer;
};

// The marker <default> comes back both for an absent option and for one without a value, so the
// tests pair this with isPresent. A null result becomes <null>, because a string must not be built
// from a null pointer.
std::string valueOf(QorCapiTokenizer& t, const char* key) {
    const char* v = t.getParam(key, "<default>");
    return v != nullptr ? v : "<null>";
}

TEST(Tokenizer, OptionsAndValues) {
    struct Case {
        std::vector<std::string> words;
        const char* key;
        std::string value;  // "<default>" when absent or empty
        // Separates the two reasons for <default>: -pw followed by -db is present without a value,
        // while -db missing from the line is not present.
        bool present;
        const char* what;
    } cases[] = {
        {{"-cert", "-list", "personal"}, "-list", "personal", true, "the action takes a value"},
        {{"-keydb", "-x", "-db", "a", "-db", "b"}, "-db", "a", true, "first occurrence wins"},
        {{"-keydb", "-x", "-DB", "Name.KDB"}, "-db", "Name.KDB", true, "keys lower, values kept"},
        {{"-keydb", "-x", "-pw", "-123"}, "-pw", "-123", true, "a negative number is a value"},
        {{"-keydb", "-x", "-pw", "-"}, "-pw", "-", true, "a lone minus is a value"},
        {{"-keydb", "-x", "-pw", "-db", "k"}, "-pw", "<default>", true,
         "an option after -pw leaves it empty"},
        {{"-keydb", "-x", "-pw", "-db", "k"}, "-db", "k", true, "and is an option itself"},
        {{"-keydb", "-x", "-pw", "-a1"}, "-a1", "<default>", true, "minus, letter, digit: option"},
        {{"-keydb", "-x"}, "-db", "<default>", false, "absent"},
    };
    for (const Case& c : cases) {
        // A fresh tokenizer for each row, because reading a key changes what nextArg later
        // reports.
        Tokens t(c.words);
        EXPECT_EQ(t.tokenizer.isPresent(c.key), c.present) << c.what;
        EXPECT_EQ(valueOf(t.tokenizer, c.key), c.value) << c.what;
    }
}

TEST(Tokenizer, WordsAndUnreadKeys) {
    Tokens t({"-Cert", "-LIST", "all", "-zeta", "-Alpha", "-zeta", "-mid", "v"});
    EXPECT_STREQ(t.tokenizer.getCmd(), "-Cert") << "object kept as typed";
    EXPECT_STREQ(t.tokenizer.getAction(), "-LIST");
    EXPECT_TRUE(t.tokenizer.isPresent("-list")) << "the action is an option too";
    // Fetching the value also counts as reading the key, which is why -mid is missing from the
    // unread list below.
    EXPECT_EQ(valueOf(t.tokenizer, "-mid"), "v");
    // A null pointer ends the walk over the keys nobody asked for. Each key is copied into a
    // string at once.
    std::vector<std::string> unread;
    while (const char* key = t.tokenizer.nextArg()) unread.emplace_back(key);
    EXPECT_EQ(unread, (std::vector<std::string>{"-alpha", "-zeta"}))
        << "byte order, read ones gone, a repeated key once, the action never";

    // With a single word there is an object but no action, so getAction gives null and no unread
    // key is left.
    Tokens objectOnly({"-version"});
    EXPECT_EQ(objectOnly.tokenizer.getAction(), nullptr);
    EXPECT_EQ(objectOnly.tokenizer.nextArg(), nullptr);
}

TEST(Tokenizer, MalformedLines) {
    struct Case {
        std::vector<std::string> words;
        // The help number differs by kind of mistake: 500 when there are no words at all, 0 when a
        // word stands where an option is expected. In both cases the error is 201.
        int help;
        std::string details;
    } cases[] = {
        {{}, 500, ""},
        {{"-keydb", "create"}, 0, "create"},
        {{"-keydb", "-create", "-db", "a", "b"}, 0, "b"},
        {{"-keydb", "-create", "-db", "a", ""}, 0, ""},
    };
    for (const Case& c : cases) {
        try {
            // The constructor tokenizes, so the failure on the next line is reached only when a
            // bad line was accepted.
            Tokens t(c.words);
            ADD_FAILURE() << "accepted: " << c.details;
        } catch (const QORCAPICMDException& e) {
            EXPECT_EQ(e.getError(), 201);
            EXPECT_EQ(e.getHelp(), c.help);
            EXPECT_EQ(e.getMessage().str(), c.details);
        }
    }
}

TEST(ScriptLine, Words) {
    struct Case {
        std::string line;
        QorScriptLine::Status status;
        std::vector<std::string> words;
        const char* what;
    } cases[] = {
        {"-cert  -add   -label x", QorScriptLine::Status::Ok, {"-cert", "-add", "-label", "x"},
         "runs of blanks"},
        {"-cert -add -label \"two words\" -db k", QorScriptLine::Status::Ok,
         {"-cert", "-add", "-label", "two words", "-db", "k"}, "a quoted value keeps its blank"},
        {"-cert -add -label \"one\"", QorScriptLine::Status::Ok, {"-cert", "-add", "-label", "one"},
         "quotes of one word dropped"},
        {"\"-cert\" -add", QorScriptLine::Status::Ok, {"\"-cert\"", "-add"},
         "the first word as written"},
        {"-a\t-b -c", QorScriptLine::Status::Ok, {"-a\t-b", "-c"}, "a tab is no separator"},
        {"-cert -add -label \"a  b\"x -db", QorScriptLine::Status::Ok,
         {"-cert", "-add", "-label", "a  b", "x", "-db"}, "splitting goes on after the quote"},
        {"-cert -add -label \"never closed", QorScriptLine::Status::UnclosedQuote,
         {"-cert", "-add", "-label", "never closed"}, "unclosed quote"},
    };
    for (const Case& c : cases) {
        std::vector<QorScriptLine::Word> words;
        // The words are compared even when the status is not Ok: an unclosed quote still yields
        // the text up to the line's end as the last word.
        EXPECT_EQ(QorScriptLine::split(c.line, words), c.status) << c.what;
        std::vector<std::string> texts;
        for (const auto& w : words) texts.push_back(w.text);
        EXPECT_EQ(texts, c.words) << c.what;
    }
    // Two words plus 29 times -x make 31, the largest count accepted here. The extra -y makes 32
    // and gives TooManyWords.
    std::string many = "-random -create";
    for (int i = 0; i < 29; ++i) many += " -x";
    std::vector<QorScriptLine::Word> words;
    EXPECT_EQ(QorScriptLine::split(many, words), QorScriptLine::Status::Ok) << "31 words";
    EXPECT_EQ(QorScriptLine::split(many + " -y", words), QorScriptLine::Status::TooManyWords);
}

TEST(ScriptLine, PasswordsMasked) {
    struct Case {
        std::string line;
        // The mask is eight stars whatever the password's length, so both a and Secret1 give the
        // same text. The rest of the line stays as written.
        std::string shown;
        const char* what;
    } cases[] = {
        {"-keydb -create -db k -pw Secret1", "-keydb -create -db k -pw ********", "value"},
        {"-keydb -create -PW Secret1 -stash", "-keydb -create -PW ******** -stash", "any case"},
        {"-cert -import -target_pw \"my secret\" -db k", "-cert -import -target_pw ******** -db k",
         "a quoted value whole"},
        {"-x -y -new_pw a -secondaryDBpw b", "-x -y -new_pw ******** -secondaryDBpw ********",
         "every password option"},
        {"-x -y -pw -Secret1 -db k", "-x -y -pw ******** -db k", "a password looking like an option"},
        {"-x -y -pw -db k", "-x -y -pw -db k", "an option of the tool is kept"},
        {"-x -y -pw \"never closed", "-x -y -pw ********", "an unclosed quote to the end"},
        {"-x -y -pw", "-x -y -pw", "nothing after the option"},
    };
    for (const Case& c : cases) EXPECT_EQ(QorScriptLine::masked(c.line), c.shown) << c.what;
}

}  // namespace
