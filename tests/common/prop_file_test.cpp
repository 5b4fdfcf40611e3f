// Property files: the reading grammar, lookups and changes, writing back, and
// the response-file value rules.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/prop_file.h"
#include "common/trace.h"
#include "lumlog/lum_toolkit.h"
#include "scratch_dir.h"
#include "test_files.h"
#include "wex/system_root.h"

namespace {

namespace fs = std::filesystem;
using Pairs = std::vector<std::pair<std::string, std::string>>;

using wextest::readFile;

using wextest::writeFile;

// Walks the list with getNext, where a null cursor asks for the first entry and a null result ends
// the walk. The cursor is itself the entry, hence the cast. Keys and values are copied in list
// order with duplicates kept, so a comparison checks content and order at once.
Pairs pairs(PropList* list) {
    Pairs out;
    for (void* p = getNext(list, nullptr); p != nullptr; p = getNext(list, p)) {
        const auto* e = static_cast<const PropEntry*>(p);
        out.emplace_back(e->key, e->value);
    }
    return out;
}

// Gives each test its own scratch directory and one list slot, both cleaned up in TearDown. Tests
// load the slot through read() and inspect it with pairs() or the lookup calls.
class PropFileTest : public ::testing::Test {
 protected:
    void SetUp() override { dir_ = wextest::makeScratchDir("prop_file_").string(); }
    // Runs after a failed ASSERT too, so the list may still be null here. The error_code overload
    // keeps a failed directory removal from throwing out of the teardown.
    void TearDown() override {
        deletePropList(list_);
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    // Parses text by way of a real file and returns the parser's result code. The previous list is
    // deleted and the pointer cleared first, so a test may call this repeatedly without leaking,
    // and a list left from an earlier case can't pass for the new result.
    int read(const std::string& text) {
        deletePropList(list_);
        list_ = nullptr;
        writeFile(dir_ / "in.properties", text);
        return createPropList((dir_ / "in.properties").c_str(), &list_);
    }

    fs::path dir_;
    // Owned by the fixture: a test must not delete it. Lists that a test builds in its own
    // variable are deleted by that test.
    PropList* list_ = nullptr;
};

// Each case parses one small file and compares the result code and, on success, the whole list.
// Result 1 stands for a grammar error, 2 for a file that is not there and 4 for a null path.
TEST_F(PropFileTest, ReadGrammar) {
    struct Case {
        const char* what;
        std::string text;
        int rc;
        Pairs entries;
    };
    const std::string longValue(3000, 'v');
    // Is 1 + 509 + 1 + 100 = 611 characters long. The first 511 end exactly at the second quote,
    // so the pairing test sees a matched pair, although the full value ends in x. Stripping then
    // works on the full value: the opening quote goes, the second one stays inside.
    const std::string longQuoted = "\"" + std::string(509, 'q') + "\"" + std::string(100, 'x');
    // Texts with a NUL byte pass their length (9 and 10), because a std::string built from the
    // bare literal would stop at the NUL and drop the rest. The # cut comes before the quote test:
    // "v # c" shrinks to an opening quote and v, which is unpaired. Failing cases leave entries
    // empty, as it is not compared.
    const std::vector<Case> cases = {
        {"plain pairs trimmed", "a=1\n  b =  2 \nc=3", 0, {{"a", "1"}, {"b", "2"}, {"c", "3"}}},
        {"comments and blanks skipped", "# only\n\n   \ntext # no equals\nk=v\n", 0, {{"k", "v"}}},
        {"line without = and #", "k=v\nnovalue\n", 1, {}},
        {"quoted value unwrapped", "k=\"quoted value\"\n", 0, {{"k", "quoted value"}}},
        {"two quotes are empty", "k=\"\"\n", 0, {{"k", ""}}},
        {"quotes and blanks stripped", "k=\" \" \"\n", 0, {{"k", ""}}},
        {"inner quote stays", "k=in\"ner\n", 0, {{"k", "in\"ner"}}},
        {"opening quote only", "k=\"open\n", 1, {}},
        {"closing quote only", "k=close\"\n", 1, {}},
        {"comment inside quotes cuts the value", "k=\"v # c\"\n", 1, {}},
        {"= inside the value", "k=a=b\n", 0, {{"k", "a=b"}}},
        {"# cuts the value", "k=v#c\n", 0, {{"k", "v"}}},
        {"empty value", "k=\n", 0, {{"k", ""}}},
        {"duplicates kept in order", "k=1\nk=2\n", 0, {{"k", "1"}, {"k", "2"}}},
        {"line longer than the buffer",
         "k=" + longValue + "\nz=1\n",
         0,
         {{"k", longValue}, {"z", "1"}}},
        {"line starting with a NUL byte", std::string("\0x=1\nk=v\n", 9), 0, {{"k", "v"}}},
        {"a NUL byte ends the text, not the line", std::string("a=1\0x\nb=2\n", 10), 0,
         {{"a", "1"}, {"b", "2"}}},
        {"bytes that do not convert are kept", "k= \x9A\xFF \n", 0, {{"k", "\x9A\xFF"}}},
        {"quote test sees 511 characters",
         "k=" + longQuoted + "\n",
         0,
         {{"k", std::string(509, 'q') + "\"" + std::string(100, 'x')}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(read(c.text), c.rc);
        if (c.rc == 0) {
            ASSERT_NE(list_, nullptr);
            EXPECT_EQ(pairs(list_), c.entries);
        } else {
            // One bad line discards everything: "k=v" followed by "novalue" yields no list at all,
            // not a list with k.
            EXPECT_EQ(list_, nullptr);
        }
    }
    // A non-null junk value, so the check below proves that a failed call sets the output to null
    // itself. It must not be dereferenced or deleted.
    PropList* none = reinterpret_cast<PropList*>(&none);
    EXPECT_EQ(createPropList((dir_ / "missing").c_str(), &none), 2);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(createPropList(nullptr, &none), 4);
}

// Unpaired quotes are reported to the user as catalogue message 70 on the
// console and in the message log.
TEST_F(PropFileTest, UnpairedQuotesIssueMessage70) {
    const fs::path console = dir_ / "console.log", messages = dir_ / "messages.log";
    const fs::path props = dir_ / "wexlog.properties";
    std::string text;
    for (const auto& [name, file] :
         {std::pair{"agentConsoleLogger", console}, std::pair{"agentMessageLogger", messages}}) {
        const std::string n = name;
        text += "agentLogger." + n + ".className=lum_pdlogger\n";
        text += "agentLogger." + n + ".listenerNames=" + n + "Handler\n";
        text += "agentLogger." + n + ".level=INFO\n";
        text += n + "Handler.className=lum_filehandler\n";
        text += n + "Handler.formatterName=plain\n";
        text += n + "Handler.fileName=" + file.string() + "\n";
    }
    const fs::path trace = dir_ / "trace.log";
    // Both trace loggers name the same handler, so it is defined once after the loop, unlike the
    // console and message loggers, which get one handler and file each.
    for (const std::string n : {"agentTraceLogger", "agentTraceErrorLogger"}) {
        text += "agentLogger." + n + ".className=lum_pdlogger\n";
        text += "agentLogger." + n + ".listenerNames=traceHandler\n";
        text += "agentLogger." + n + ".level=DEBUG_MIN\n";
    }
    text += "traceHandler.className=lum_filehandler\n";
    text += "traceHandler.formatterName=plain\n";
    text += "traceHandler.fileName=" + trace.string() + "\n";
    text += "plain.className=lum_basicformatter\n";
    writeFile(props, text);
    // Success is 1 here, unlike the property calls, which return 0. The handlers are assigned
    // after the toolkit is open and before the parse that has to report through them; the log
    // files are read once it is closed.
    ASSERT_EQ(LumOpenToolkit(props.c_str()), 1);
    assignAgentComponentHandlers();
    EXPECT_EQ(read("good=1\nbad_key=\"open\n"), 1);
    LumCloseToolkit();
    forgetAgentComponentHandlers();
    const std::string expected =
        "HALVO065E Not matching double quotes were found for the key. bad_key. This is an error.";
    EXPECT_NE(readFile(console).find(expected), std::string::npos) << readFile(console);
    EXPECT_NE(readFile(messages).find(expected), std::string::npos) << readFile(messages);
    // The trace wording differs from the catalogue text, so it needs its own search string. All
    // three checks search for a substring, which leaves room for other output in the files.
    EXPECT_NE(readFile(trace).find("Not matching double quotes were found for key bad_key."),
              std::string::npos)
        << readFile(trace);
}

// The strict parser differs from the file reader: a # anywhere rejects the line, blank lines are
// errors rather than skipped, and an unpaired quote is simply stripped. So k="open gives 0 and
// open here, but 1 in ReadGrammar.
TEST_F(PropFileTest, StrictLines) {
    struct Case {
        const char* line;
        int rc;
        const char* key;
        const char* value;
    };
    const Case cases[] = {
        {"", 3, nullptr, nullptr},
        {"   ", 3, nullptr, nullptr},
        {"k=v # c", 3, nullptr, nullptr},
        {"#k=v", 3, nullptr, nullptr},
        {"novalue", 3, nullptr, nullptr},
        {" k = \"v\" ", 0, "k", "v"},
        {"k==v", 0, "k", "=v"},
        {"k=\"open", 0, "k", "open"},  // no pairing test
        {"k=", 0, "k", ""},
    };
    for (const auto& c : cases) {
        // The parser takes a writable buffer, so the literal is copied. The copy stays in scope
        // until key and value have been compared.
        std::string line = c.line;
        char* key = nullptr;
        char* value = nullptr;
        EXPECT_EQ(parselnStrict(line.data(), &key, &value), c.rc) << c.line;
        if (c.rc == 0) {
            EXPECT_STREQ(key, c.key);
            EXPECT_STREQ(value, c.value);
        }
    }
    EXPECT_EQ(parselnStrict(nullptr, nullptr, nullptr), 3);
}

// Lookup and removal both act on the first match only: with k=1 and k=2 loaded, removing k once
// uncovers the value 2. Keys are case-sensitive, and additions go to the end.
TEST_F(PropFileTest, LookupAddRemove) {
    ASSERT_EQ(read("k=1\nother=x\nk=2\n"), 0);
    EXPECT_STREQ(getPropValue(list_, "k"), "1");
    EXPECT_EQ(getPropValue(list_, "K"), nullptr);
    EXPECT_EQ(getPropValueNoTrace(list_, "missing"), nullptr);
    EXPECT_EQ(getPropValue(nullptr, "k"), nullptr);
    EXPECT_EQ(rmPropEntry(list_, "k"), 0);
    EXPECT_STREQ(getPropValue(list_, "k"), "2");
    EXPECT_EQ(rmPropEntry(list_, "missing"), 1);
    EXPECT_EQ(rmPropEntry(nullptr, "k"), 1);
    EXPECT_EQ(addPropToList(&list_, "new", "v"), 0);
    EXPECT_EQ(addPropToList(&list_, nullptr, "v"), 4);
    EXPECT_EQ(pairs(list_), (Pairs{{"other", "x"}, {"k", "2"}, {"new", "v"}}));
    // Adding through a null list pointer creates the list, which is why the call takes the
    // pointer's address.
    PropList* fresh = nullptr;
    EXPECT_EQ(addPropToList(&fresh, "a", "b"), 0);
    EXPECT_EQ(pairs(fresh), (Pairs{{"a", "b"}}));
    deletePropList(fresh);
    deletePropList(nullptr);
}

// The last argument selects replacing (1) or appending (0). Each write starts with an empty line,
// so an append yields two blocks separated by one. Comments, padding and quotes are not written
// back, while order and duplicates survive.
TEST_F(PropFileTest, WriteBack) {
    ASSERT_EQ(read("# comment\n a = \"1\" \nb=x=y\na=2\n"), 0);
    const fs::path out = dir_ / "out.properties";
    EXPECT_EQ(writeProps(out.c_str(), list_, 1), 0);
    EXPECT_EQ(readFile(out), "\na=1\nb=x=y\na=2\n");
    EXPECT_EQ(writeProps(out.c_str(), list_, 0), 0);
    EXPECT_EQ(readFile(out), "\na=1\nb=x=y\na=2\n\na=1\nb=x=y\na=2\n");
    EXPECT_EQ(writeProps(out.c_str(), list_, 1), 0);  // truncates again
    EXPECT_EQ(readFile(out), "\na=1\nb=x=y\na=2\n");
    EXPECT_EQ(writeProps(nullptr, list_, 1), 4);
    EXPECT_EQ(writeProps(out.c_str(), nullptr, 1), 4);
    EXPECT_EQ(writeProps((dir_ / "no/such/dir").c_str(), list_, 1), 6);
    EXPECT_EQ(writeProps((dir_ / "no/such/dir").c_str(), list_, 0), 6);
    // A write that fails after the open is no success either.
    EXPECT_EQ(writeProps("/dev/full", list_, 0), 6);
}

// A value holding a line break would come back as extra entries.
TEST_F(PropFileTest, WriteRefusesLineBreaks) {
    const fs::path out = dir_ / "out.properties";
    writeFile(out, "\nold=1\n");
    // Written out as it is, the first value would read back as k=a plus a separate entry
    // agentState=0. Adding such a value succeeds; the refusal comes at write time, in both modes,
    // and leaves the old file content as it was.
    for (const char* bad : {"a\nagentState=0", "a\rb"}) {
        PropList* list = nullptr;
        ASSERT_EQ(addPropToList(&list, "k", bad), 0);
        EXPECT_EQ(writeProps(out.c_str(), list, 1), 4) << bad;
        EXPECT_EQ(writeProps(out.c_str(), list, 0), 4) << bad;
        deletePropList(list);
    }
    EXPECT_EQ(readFile(out), "\nold=1\n");
}

// Rewrites go through a synced temporary file: a link stays a link, the
// target keeps its mode, no temporary file stays behind.
TEST_F(PropFileTest, WriteReplacesSafely) {
    const fs::path target = dir_ / "agent.real";
    const fs::path link = dir_ / "agent.properties";
    writeFile(target, "\nold=1\n");
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    // The link target is relative and resolves against the link's own directory, not the working
    // directory of the test.
    fs::create_symlink("agent.real", link);
    PropList* list = nullptr;
    ASSERT_EQ(addPropToList(&list, "new", "2"), 0);
    EXPECT_EQ(writeProps(link.c_str(), list, 1), 0);
    deletePropList(list);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(readFile(target), "\nnew=2\n");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // Counts the directory entries: just the target and the link, so a leftover temporary file
    // would make it 3.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);

    // A new file gets what a plain create would give it under the umask.
    const mode_t saved = ::umask(027);
    const fs::path fresh = dir_ / "fresh.properties";
    PropList* one = nullptr;
    ASSERT_EQ(addPropToList(&one, "a", "b"), 0);
    EXPECT_EQ(writeProps(fresh.c_str(), one, 1), 0);
    deletePropList(one);
    ::umask(saved);
    ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
    // A plain create asks for 0666, and the umask 027 takes away group write and all access for
    // others: 0640.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(PropFileTest, BooleanWordsScanGroupsAndDecodable) {
    struct Bool {
        const char* text;
        int rc;
        const char* word;
    };
    const Bool bools[] = {{"false", 0, "NO"}, {"No", 0, "NO"},   {"n", 0, "NO"},
                          {"TRUE", 0, "YES"}, {"yes", 0, "YES"}, {"Y", 0, "YES"},
                          {"1", 1, ""},       {"yess", 1, ""},   {"", 1, ""}};
    for (const auto& b : bools) {
        // Cleared for each case, so an unrecognised word must leave it empty. Whole words or
        // single letters match in either case; "yess" does not.
        char buffer[8] = "";
        EXPECT_EQ(get_bool_value(buffer, b.text, "YES", "NO"), b.rc) << b.text;
        EXPECT_STREQ(buffer, b.word) << b.text;
    }
    EXPECT_EQ(isValidScanGroup(std::string(120, 'g').c_str()), 1);
    EXPECT_EQ(isValidScanGroup(std::string(121, 'g').c_str()), 0);
    for (const char* bad : {"", "a#b", "a&b", "a;b", "a<b", "a>b"})
        EXPECT_EQ(isValidScanGroup(bad), 0) << bad;
    EXPECT_EQ(isValidScanGroup(nullptr), 0);
    // An escape needs a percent sign and two hex digits, with letters in upper case: %3A passes,
    // while %3a and a cut-off %4 fail. Other characters must be printable ASCII, so space and ~
    // pass but a tab does not. Empty text is accepted, null is not.
    const std::pair<const char*, int> texts[] = {
        {"host%3A8080", 1}, {"host%3a8080", 0}, {"end%", 0},     {"end%4", 0},
        {"a b~", 1},        {"tab\there", 0},   {"\xC3\xA9", 0}, {"", 1}};
    for (const auto& [t, rc] : texts) EXPECT_EQ(decodable(t), rc) << t;
    EXPECT_EQ(decodable(nullptr), 0);
    std::string s = "xx-abc-yx";
    // The second argument is a set of characters, not a string to match. Both ends are stripped in
    // place until a character outside the set is met: "xx-" goes in front and "-yx" behind.
    trim_any_of(s.data(), "xy-");
    EXPECT_STREQ(s.c_str(), "abc");
}

TEST_F(PropFileTest, ResponseFileRules) {
    fs::path existing = dir_ / "cert.kdb";
    writeFile(existing, "x");
    // A null normalised value means the text is not compared. Otherwise it is what the buffer must
    // hold afterwards, which for a rejected value is the unchanged input.
    struct Case {
        const char* name;
        std::string value;
        int valid;
        const char* normalised;
    };
    // The accepted boolean words depend on the property: useProxy turns TRUE into y, whereas
    // installCertificate turns false into no. An empty port is valid, and the word none is
    // accepted as a certificate path without such a file existing.
    const std::vector<Case> cases = {
        {"port", "", 1, ""},
        {"PORT", "65535", 1, "65535"},
        {"proxyPort", "65536", 0, "65536"},
        {"secure_port", "-1", 0, "-1"},
        {"client_auth_secure_port", "12a", 0, "12a"},
        {"security_level", "2", 1, "2"},
        {"security_level", "3", 0, "3"},
        {"useProxy", "TRUE", 1, "y"},
        {"fips_enabled", "No", 1, "n"},
        {"dsd", "maybe", 0, "maybe"},
        {"installCertificate", "false", 1, "no"},
        {"agt_tmp_path", "/a b", 0, "/a b"},
        {"Nyx_DestinationDirectory", "/a\tb", 0, "/a\tb"},
        {"agt_install_path", "/opt/wex", 1, "/opt/wex"},
        {"certificate_path", "none", 1, "none"},
        {"certificate_path", existing.string(), 1, existing.c_str()},
        {"certificate_path", (dir_ / "nothing").string(), 0, nullptr},
        {"scanGroup", "a<b", 0, "a<b"},
        {"server", "a%20b", 1, "a%20b"},
        {"serverAddress", "a%2fb", 0, "a%2fb"},
        {"anything", "\"whatever\n", 1, "\"whatever\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        // Validation rewrites the value in place, so it gets a writable copy. The replacements in
        // this table are no longer than their input, for instance TRUE to y, and therefore fit.
        std::string v = c.value;
        EXPECT_EQ(validateProp(c.name, v.data()), c.valid);
        if (c.normalised != nullptr) {
            EXPECT_STREQ(v.c_str(), c.normalised);
        }
    }
    EXPECT_EQ(validateProp(nullptr, nullptr), 0);
    EXPECT_EQ(validateProp("port", nullptr), 1);

    // Through the list the longer word replaces a shorter value.
    ASSERT_EQ(read("installCertificate=y\nport=x\n"), 0);
    // Starts at a value that is neither result, so the check for 1 shows that the call set it.
    int valid = -1;
    EXPECT_STREQ(getAndValidatePropValue(list_, "installCertificate", &valid), "yes");
    EXPECT_EQ(valid, 1);
    EXPECT_STREQ(getPropValue(list_, "installCertificate"), "yes");
    // A value that fails validation is still returned, so callers have to look at the flag and not
    // just at the pointer.
    EXPECT_STREQ(getAndValidatePropValue(list_, "port", &valid), "x");
    EXPECT_EQ(valid, 0);
    EXPECT_EQ(getAndValidatePropValue(list_, nullptr, &valid), nullptr);
}

}  // namespace
