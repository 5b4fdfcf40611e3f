// Message catalogues: the catalogue compiler's parser, the path search with its
// language fall-backs, texts by handle, damaged files and the cache.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "catc_compiler.h"
#include "pon/catalog.h"
#include "pon/pon.h"
#include "table_builder.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Tests message catalogues from file to text: sources are compiled in-process or binary images are
// built by hand, written to a scratch directory, then opened and read through the pon_cat
// functions. The base fixture unsets these variables and makes the scratch directory the current
// one, so relative names and templates resolve inside it. The catalogue cache belongs to the
// process, so it is emptied at teardown and before each path search case. Derived fixtures add
// catalogues that contain their own names, which shows which file was really opened.
constexpr const char* kEnvVars[] = {"NLSPATH", "LANG", "LC_ALL", "LC_MESSAGES"};

// Replaces an existing file. A bare file name has no parent path, so no directory is made for it.
void write_file(const fs::path& path, const std::string& bytes) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The count includes the descriptor that the directory iterator itself holds, so only the
// difference between two calls means anything.
int open_fd_count() {
    int n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// Big-endian numbers of hand-made catalogue files.
void put32(std::string& bytes, std::size_t offset, std::int32_t value) {
    // The unsigned copy gives negative values their two's complement bytes: 258 is stored as 00 00
    // 01 02, and -2 as FF FF FF FE.
    const auto v = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i)
        bytes[offset + static_cast<std::size_t>(i)] = static_cast<char>(v >> (24 - 8 * i));
}

// Field offsets within the records.
constexpr std::size_t kHdrMajor = 8;
// Counts the valid sets only; deleted records stay in the chain but are not counted.
constexpr std::size_t kHdrSets = 20;
// Offset of the first set record from the start of the file.
constexpr std::size_t kHdrFirst = 24;
constexpr std::size_t kSetId = 0;
// File offset of the next set record, 0 in the last one.
constexpr std::size_t kSetNext = 4;
// Counted from the start of the file, unlike a message's text offset, which counts from the start
// of its set's text data.
constexpr std::size_t kSetDataOffset = 8;
constexpr std::size_t kSetDataSize = 12;
constexpr std::size_t kSetCount = 20;
// Non-zero marks the set as deleted.
constexpr std::size_t kSetInvalid = 24;
// Size of one message record. build fills its first two numbers, the id and the text offset, and
// leaves the rest zero.
constexpr std::size_t kMsgSize = 12;
constexpr std::size_t kMsgText = 4;

struct RawSet {
    std::int32_t id;
    std::string data;                                         // text data, terminators included
    std::vector<std::pair<std::int32_t, std::int32_t>> msgs;  // id, text offset
    // Stored in the record as it is; a non-zero value also keeps the set out of the header's
    // count.
    std::int32_t invalid = 0;
};

// A hand-made catalogue: header, then per set its record, message records
// and text data; set_at and msgs_at give the records' offsets for patching.
struct RawCat {
    std::string bytes;
    // Entry i of both vectors belongs to set i of the list given to build.
    std::vector<std::size_t> set_at;
    std::vector<std::size_t> msgs_at;
};

// Works in two passes: the first fixes where each record goes, so that in the second a set can
// name its successor's offset before that record is written. The list must hold at least one set,
// since the header points at the first.
RawCat build(const std::vector<RawSet>& sets) {
    RawCat cat;
    std::size_t offset = sizeof(MCHeaderT);
    std::int32_t valid = 0;
    for (const RawSet& s : sets) {
        cat.set_at.push_back(offset);
        cat.msgs_at.push_back(offset + sizeof(MCSetTDisk));
        offset += sizeof(MCSetTDisk) + s.msgs.size() * kMsgSize + s.data.size();
        if (s.invalid == 0) ++valid;
    }
    // Zero bytes stand in for the fields that are not written below.
    cat.bytes.assign(offset, '\0');
    cat.bytes.replace(0, PON_CAT_MAGIC_SIZE, PON_CAT_MAGIC);
    put32(cat.bytes, kHdrMajor, 1);
    put32(cat.bytes, kHdrSets, valid);
    put32(cat.bytes, kHdrFirst, static_cast<std::int32_t>(cat.set_at[0]));
    for (std::size_t i = 0; i < sets.size(); ++i) {
        const RawSet& s = sets[i];
        const std::size_t at = cat.set_at[i];
        const std::size_t data_at = cat.msgs_at[i] + s.msgs.size() * kMsgSize;
        // The order here is the order in the file: field f lands at 4 * f, so the id is at 0 and
        // the deleted mark at 24. It has to agree with the kSet offsets above, which the damage
        // cases use for patching.
        const std::int32_t fields[] = {
            s.id,
            i + 1 < sets.size() ? static_cast<std::int32_t>(cat.set_at[i + 1]) : 0,
            static_cast<std::int32_t>(data_at),
            static_cast<std::int32_t>(s.data.size()),
            static_cast<std::int32_t>(cat.msgs_at[i]),
            static_cast<std::int32_t>(s.msgs.size()),
            s.invalid};
        for (std::size_t f = 0; f < std::size(fields); ++f) put32(cat.bytes, at + 4 * f, fields[f]);
        for (std::size_t m = 0; m < s.msgs.size(); ++m) {
            put32(cat.bytes, cat.msgs_at[i] + m * kMsgSize, s.msgs[m].first);
            put32(cat.bytes, cat.msgs_at[i] + m * kMsgSize + kMsgText, s.msgs[m].second);
        }
        cat.bytes.replace(data_at, s.data.size(), s.data);
    }
    return cat;
}

struct RunResult {
    // Stays -1 until compile has finished; then 0 for success and 1 for a failure described in
    // err.
    int status = -1;
    std::string err;
};

class CatalogTest : public ::testing::Test {
 protected:
    void SetUp() override {
        for (const char* name : kEnvVars) {
            // An unset variable is kept as nullopt and an empty one as an empty string, so
            // TearDown can restore either state exactly.
            const char* v = std::getenv(name);
            saved_env_.emplace_back(name,
                                    v != nullptr ? std::optional<std::string>(v) : std::nullopt);
            ::unsetenv(name);
        }
        saved_cwd_ = fs::current_path();
        dir_ = wextest::makeScratchDir("poncat.");
        fs::current_path(dir_);
    }

    void TearDown() override {
        // Has to come first, as it writes a file into the scratch directory. The old current
        // directory is restored before the scratch directory is removed.
        empty_cache();
        fs::current_path(saved_cwd_);
        fs::remove_all(dir_);
        for (const auto& [name, value] : saved_env_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

    // Empties the process-wide cache, so that no test sees another's catalogues.
    void empty_cache() {
        // Closing fully needs an open handle but empties the whole cache, so a throwaway catalogue
        // is opened for it. Its name holds a slash, which keeps NLSPATH out of the matter.
        const fs::path last = dir_ / "last-one.cat";
        write_file(last, build({{1, "x\0"s, {{1, 0}}}}).bytes);
        if (pon_catd cat = pon_catopen(last.c_str(), 0, "C")) pon_catclose_fully(cat);
        fs::remove(last);
    }

    // Empties the cache and the temporary directory.
    void start_afresh() {
        // The entries are removed one by one because the directory itself is the current directory
        // and must stay.
        empty_cache();
        for (const auto& e : fs::directory_iterator(dir_)) fs::remove_all(e.path());
    }

    // A null value unsets the variable while an empty string sets it to empty; the search cases
    // use both.
    static void set_env(const char* name, const char* value) {
        if (value != nullptr)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }

    // Compiles source text into the catalogue at rel (relative to the
    // temporary directory, parents created), in-process.
    RunResult compile(const std::string& rel, const std::string& source) {
        // Both stages report into err, and the file is written only when both succeed, so a failed
        // compile leaves nothing new behind.
        RunResult r;
        pon::catc::Catalogue cat;
        std::istringstream in(source);
        std::vector<char> image;
        if (!pon::catc::compileSource(in, "source.msg", cat, r.err) ||
            !pon::catc::layoutCatalogue(cat, image, r.err)) {
            r.status = 1;
            return r;
        }
        write_file(dir_ / rel, std::string(image.begin(), image.end()));
        r.status = 0;
        return r;
    }

    // A failed assertion here ends only this function; the calling test goes on and fails again at
    // its own checks.
    void make_cat(const std::string& rel, const std::string& source) {
        const RunResult r = compile(rel, source);
        ASSERT_EQ(r.status, 0) << r.err;
    }

    fs::path dir_;

 private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
    fs::path saved_cwd_;
};

// ---- the compiler -------------------------------------------------------

TEST_F(CatalogTest, CompilerTexts) {
    // An octal escape takes at most three digits, so \1011 is the letter A followed by the digit
    // 1, and \60 before x is the digit 0. A number followed by a blank gives an empty text, as in
    // message 5, whereas a number alone deletes the message, as the second line for 7 does. Set 3
    // comes after set 4, so sets need not be given in rising order.
    const std::string source =
        "$ a comment line\n"
        "1 before any set goes to set 1\n"
        "$set 2 a comment after the set number\n"
        "1 \\n\\t\\v\\b\\r\\f\\\\ escapes\n"
        "2 octal \\101\\1011\\60x\n"
        "3 joined \\\n"
        "over \\\n"
        "three lines\n"
        "4  two blanks: the first separates\n"
        "5 \n"
        "6 replaced\n"
        "6 replacement\n"
        "7 deleted\n"
        "7\n"
        "8 \"quotes are plain text without $quote\"\n"
        "$quote \"\n"
        "9 \"quoted  \\\" text \"  \n"
        "10 unquoted \" keeps quotes\"\n"
        "11 \"quoted \\\n"
        "continued\"\n"
        "$quote\n"
        "12 \"quoting off again\"\n"
        "13\ttab separated\n"
        "\n"
        "$set 4\n"
        "1 gone with its set\n"
        "$delset 4 deleted\n"
        "$set 3\n"
        "1 Gr\xC3\xBC\xC3\x9F"
        "e \xE2\x82\xAC\n"
        "$set 6 has no messages\n";
    make_cat("c.cat", source);
    // The "./" makes the name a path, so the file is opened directly without a search.
    pon_catd cat = pon_catopen("./c.cat", 0, nullptr);
    ASSERT_NE(cat, nullptr);
    pon_cs_t utf8 = pon_cs_new("UTF-8");

    struct Case {
        int set;
        int msg;
        const char* expected;  // nullptr: the message does not exist
    };
    // With a quote character set, the quotes around message 9 go, the escaped one inside stays and
    // the blanks after the closing one are dropped. Message 10 does not begin with a quote, so its
    // quotes remain text.
    const Case cases[] = {
        {1, 1, "before any set goes to set 1"},
        {2, 1, "\n\t\v\b\r\f\\ escapes"},
        {2, 2, "octal AA10x"},
        {2, 3, "joined over three lines"},
        {2, 4, " two blanks: the first separates"},
        {2, 5, ""},
        {2, 6, "replacement"},
        {2, 7, nullptr},
        {2, 8, "\"quotes are plain text without $quote\""},
        {2, 9, "quoted  \" text "},
        {2, 10, "unquoted \" keeps quotes\""},
        {2, 11, "quoted continued"},
        {2, 12, "\"quoting off again\""},
        {2, 13, "tab separated"},
        {4, 1, nullptr},
        {6, 1, nullptr},
        {3, 1,
         "Gr\xC3\xBC\xC3\x9F"
         "e \xE2\x82\xAC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.set << "/" << c.msg);
        const char* got = pon_catgets(cat, c.set, c.msg, "default", utf8);
        // A message that does not exist shows itself by giving back the default text.
        EXPECT_STREQ(got, c.expected != nullptr ? c.expected : "default");
    }
}

// ---- the path search ---------------------------------------------------

// Every candidate catalogue names itself in message 1 of set 1.
class CatalogSearch : public CatalogTest {
 protected:
    // The message text is the file's own path, so reading it tells which candidate won. The
    // compiler would read a backslash in rel as an escape; the one such case expects nothing to
    // open.
    void make_named(const std::string& rel) { make_cat(rel, "1 " + rel + "\n"); }

    // The text is copied before the close, because a closed catalogue may be evicted. "(none)"
    // means nothing was opened, "(no text)" that the catalogue lacks the message.
    std::string opened(const char* name, int flags, const char* locale) {
        pon_catd cat = pon_catopen(name, flags, locale);
        if (cat == nullptr) return "(none)";
        std::string text = pon_catgets(cat, 1, 1, "(no text)", pon_cs_new("UTF-8"));
        EXPECT_EQ(pon_catclose(cat), 0);
        return text;
    }
};

TEST_F(CatalogSearch, Candidates) {
    // Turns off all three fall-backs, leaving only the canonical locale to be tried.
    constexpr int kOnlyCanonical = PON_CAT_NO_LANG2 | PON_CAT_NO_CAT_LANG | PON_CAT_NO_C;
    struct Case {
        const char* nlspath;  // nullptr: unset
        const char* locale;
        int flags;
        std::vector<std::string> files;
        const char* expected;  // nullptr: nothing opened
        // A member with a default, so that rows about the template or the locale can stop after
        // the expected file.
        const char* name = "x";
        const char* not_catalogue = nullptr;  // a file that is found but is no catalogue
    };
    // In the first row the element a/%L/%N.cat is tried down to a/C/x.cat before the second
    // element is looked at, so b/de/x loses although its language fits better. With kOnlyCanonical
    // b/de/x still opens, because %l is the language part of de_CH itself and no fall-back.
    // Missing locale parts expand to nothing, as in "de---x", and a percent sign that starts no
    // known field is copied unchanged. In "c:%N" the colon is the second character and stays in
    // the path, so c:x is opened and not x.
    const Case cases[] = {
        // Elements in order; within one, the canonical locale, the two-letter
        // language, the catalogue language, then "C".
        {"a/%L/%N.cat:b/%l/%N", "de_CH", 0, {"b/de/x", "a/C/x.cat"}, "a/C/x.cat"},
        {"a/%L/%N.cat:b/%l/%N",
         "de_CH",
         0,
         {"a/de/x.cat", "a/C/x.cat", "a/de_CH/x.cat"},
         "a/de_CH/x.cat"},
        {"a/%L/%N.cat:b/%l/%N", "de_CH", 0, {"a/de/x.cat", "a/C/x.cat"}, "a/de/x.cat"},
        {"a/%L/%N.cat:b/%l/%N", "de_CH", 0, {"b/C/x"}, "b/C/x"},
        {"a/%L/%N.cat:b/%l/%N", "de_CH", kOnlyCanonical, {"a/de/x.cat", "a/C/x.cat"}, nullptr},
        {"a/%L/%N.cat:b/%l/%N", "de_CH", kOnlyCanonical, {"b/de/x"}, "b/de/x"},
        {"%L/%N.cat", "fr_CA.ISO8859-1", 0, {"fr_FR/x.cat", "C/x.cat"}, "fr_FR/x.cat"},
        {"%L/%N.cat", "fr_CA", 0, {"fr_FR/x.cat", "fr/x.cat"}, "fr/x.cat"},
        {"%L/%N.cat", "fr_CA", PON_CAT_NO_CAT_LANG, {"fr_FR/x.cat", "C/x.cat"}, "C/x.cat"},
        {"%L/%N.cat", "fr_CA", PON_CAT_NO_LANG2, {"fr/x.cat", "fr_FR/x.cat"}, "fr_FR/x.cat"},
        // English is served by the default catalogue, even without "C" itself.
        {"%L/%N.cat", "en_US", PON_CAT_NO_C, {"C/x.cat"}, "C/x.cat"},
        {"%L/%N.cat", "fr_FR", PON_CAT_NO_C, {"C/x.cat"}, nullptr},
        // The parts of the locale name.
        {"%l/%t/%c/%N.cat", "1_A.bc", kOnlyCanonical, {"1/A/bc/x.cat"}, "1/A/bc/x.cat"},
        {"%l-%t-%c-%N", "de", kOnlyCanonical, {"de---x"}, "de---x"},
        {"p%%q%/%N%", "C", 0, {"p%%q%/x%"}, "p%%q%/x%"},
        // Separators: ';' always, ':' unless it is an element's second character.
        {"none/%N;b/%N", "C", 0, {"b/x"}, "b/x"},
        {"none/%N:b/%N", "C", 0, {"b/x"}, "b/x"},
        {"c:%N", "C", 0, {"c:x", "x"}, "c:x"},
        // Without a template, "%N.cat" in the current directory.
        {nullptr, "fr_FR.ISO8859-1", 0, {"x.cat"}, "x.cat"},
        {"", "fr_FR.ISO8859-1", 0, {"x.cat"}, "x.cat"},
        // A name holding a slash or backslash is a path, never searched.
        {"nothing/%N", "C", 0, {"sub/y.cat"}, "sub/y.cat", "sub/y.cat"},
        {nullptr, "C", 0, {"a\\b.cat"}, nullptr, "a\\b"},
        {nullptr, "C", 0, {"x.cat"}, nullptr, ""},
        // The first file found is the one loaded, even when it is no catalogue.
        {"a/%L/%N:b/%L/%N", "C", 0, {"b/C/x"}, nullptr, "x", "a/C/x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.nlspath ? c.nlspath : "(unset)") << " " << c.locale
                                        << " " << c.flags << " " << c.name);
        // The cases open mostly the same name, so a catalogue cached by an earlier row could
        // otherwise answer for this one.
        start_afresh();
        for (const std::string& f : c.files) make_named(f);
        // Relative to the current directory, which is the scratch directory, like the paths in the
        // templates.
        if (c.not_catalogue != nullptr) write_file(c.not_catalogue, "not a catalogue at all");
        set_env("NLSPATH", c.nlspath);
        EXPECT_EQ(opened(c.name, c.flags, c.locale), c.expected ? c.expected : "(none)");
    }
    EXPECT_EQ(pon_catopen(nullptr, 0, "C"), nullptr);
}

// An expansion too long for a path is not found (never cut short into
// another path), and the search goes on.
TEST_F(CatalogSearch, OverlongPathIsPassedOver) {
    // Repeating "./" lengthens a path without changing the directory it names, so the length is
    // all that sets the elements apart from a plain %N.cat.
    make_named("x.cat");
    std::string long_element;
    while (long_element.size() < 1100) long_element += "./";
    ::setenv("NLSPATH", (long_element + "%N.cat:%N.cat").c_str(), 1);
    // The first element expands to 1100 characters plus "x.cat", 1105 in all, and is passed over;
    // the second gives the file.
    EXPECT_EQ(opened("x", 0, "C"), "x.cat");
    ::setenv("NLSPATH", (long_element.substr(0, 1000) + "%N.cat").c_str(), 1);
    // The cut at 1000 falls after a whole "./", so this expansion is a well-formed path of 1005
    // characters.
    EXPECT_EQ(opened("x", 0, "C"), "x.cat");
}

// SetUp has unset NLSPATH and the file lies below m, so the template handed to the setter is what
// leads to it.
TEST_F(CatalogSearch, TemplateFromTheSetter) {
    make_named("m/C/x.cat");
    pon_set_nlspath("m/%L/%N.cat");
    EXPECT_EQ(opened("x", 0, "C"), "m/C/x.cat");
}

TEST_F(CatalogSearch, LocaleFromTheEnvironment) {
    // One catalogue for each locale the cases can select, so the text read back names the locale
    // that was used.
    for (const char* f : {"de/x.cat", "fr/x.cat", "ja_JP/x.cat", "C/x.cat"}) make_named(f);
    ::setenv("NLSPATH", "%L/%N.cat", 1);
    struct Case {
        const char* lang;
        const char* lc_all;
        const char* lc_messages;
        int flags;
        const char* locale;
        const char* expected;
    };
    // Without PON_CAT_LC_VARS only LANG counts, even when the other two are set. With it LC_ALL
    // comes before LC_MESSAGES, and LC_MESSAGES before LANG. A locale passed by the caller beats
    // them all, and Jp_JP leads to the same catalogue as ja_JP. The empty LC_ALL is tested with
    // PON_CAT_NO_C, so that falling through to LANG or LC_MESSAGES would show up as an opened
    // file.
    const Case cases[] = {
        {"de", nullptr, nullptr, 0, nullptr, "de/x.cat"},
        {nullptr, nullptr, nullptr, 0, nullptr, "C/x.cat"},
        {"", nullptr, nullptr, 0, nullptr, "C/x.cat"},
        {"de", "fr", "ja_JP", 0, nullptr, "de/x.cat"},
        {"de", "fr", "ja_JP", PON_CAT_LC_VARS, nullptr, "fr/x.cat"},
        {"de", nullptr, "ja_JP", PON_CAT_LC_VARS, nullptr, "ja_JP/x.cat"},
        // A set LC_ALL wins even when empty.
        {"de", "", "ja_JP", PON_CAT_LC_VARS | PON_CAT_NO_C, nullptr, "(none)"},
        {"de", "fr", nullptr, PON_CAT_LC_VARS, "ja_JP.eucJP", "ja_JP/x.cat"},
        {"de", nullptr, nullptr, 0, "Jp_JP", "ja_JP/x.cat"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << (c.lang ? c.lang : "-") << " " << (c.lc_all ? c.lc_all : "-") << " "
                     << (c.lc_messages ? c.lc_messages : "-") << " " << c.flags);
        set_env("LANG", c.lang);
        set_env("LC_ALL", c.lc_all);
        set_env("LC_MESSAGES", c.lc_messages);
        // The cache is not emptied between these cases, so a cached x may answer only for the
        // locale it was opened with.
        EXPECT_EQ(opened("x", c.flags, c.locale), c.expected);
    }
}

// ---- texts --------------------------------------------------------------

TEST_F(CatalogTest, Lookups) {
    // Set 1 has consecutive ids, while set 3 and the set numbers themselves have gaps, so lookups
    // can miss below, between and above the existing ids.
    make_cat("l.cat", "$set 1\n1 m1\n2 m2\n3 m3\n4 m4\n$set 3\n2 s3m2\n9 s3m9\n$set 7\n1 s7\n");
    pon_catd cat = pon_catopen("./l.cat", 0, nullptr);
    ASSERT_NE(cat, nullptr);
    pon_cs_t utf8 = pon_cs_new("UTF-8");
    struct Case {
        int set;
        int msg;
        const char* expected;
    };
    // For example, 3/1 lies below the first id of its set, 2/1 falls between two sets, and 8/1
    // lies past the last set.
    const Case cases[] = {
        {1, 1, "m1"},   {1, 4, "m4"},    {1, 5, "dflt"}, {1, 0, "dflt"},    {1, -3, "dflt"},
        {3, 2, "s3m2"}, {3, 9, "s3m9"},  {3, 1, "dflt"}, {7, 1, "s7"},      {2, 1, "dflt"},
        {0, 1, "dflt"}, {-1, 1, "dflt"}, {8, 1, "dflt"}, {1000, 1, "dflt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.set << "/" << c.msg);
        EXPECT_STREQ(pon_catgets(cat, c.set, c.msg, "dflt", utf8), c.expected);
    }
    // Held in a variable because the checks below compare addresses: the caller's own pointer must
    // come back, not a copy or a converted text.
    const char* dflt = "dflt";
    EXPECT_EQ(pon_catgets(nullptr, 1, 1, dflt, utf8), dflt);
    EXPECT_EQ(pon_catgets(cat, 1, 5, dflt, nullptr), dflt);
}

// Restores the default handle and releases a handle made for a test.
struct DefaultHandleGuard {
    // Read when the guard is made, so the guard must exist before the test changes the default.
    // The destructor restores the default before freeing the made handle, so the default never
    // refers to a freed one.
    pon_cs_t saved = pon_get_def_cs();
    pon_cs_t made = nullptr;
    ~DefaultHandleGuard() {
        pon_set_def_cs(saved);
        pon_cs_free(made);
    }
};

TEST_F(CatalogTest, TextsByHandle) {
    // The same text in two encodings. The last character has no entry in the small table below and
    // therefore comes out as a question mark.
    const char* stored =
        "Gr\xC3\xBC\xC3\x9F"
        "e \xE2\x82\xAC \xE6\x97\xA5";
    const char* latin9_text =
        "Gr\xFC\xDF"
        "e \xA4 ?";
    make_cat("t.cat", std::string("1 ") + stored + "\n");
    // A small single-byte table: ASCII, and three letters of Latin-9.
    std::map<std::uint8_t, std::uint16_t> map{{0xA4, 0x20AC}, {0xDF, 0x00DF}, {0xFC, 0x00FC}};
    // Adds the printable ASCII characters 0x20 to 0x7E, each mapped to itself.
    for (std::uint8_t b = 0x20; b < 0x7F; ++b) map.emplace(b, b);
    // Declared before the guard, so it is destroyed after it: the handle is freed while the
    // table's directory still exists.
    pontest::TempDir tables;
    DefaultHandleGuard guard;
    guard.made = pon_cs_new(
        tables.write("L9", pontest::TableBuilder("L9", PON_CS_SBCS).sbcs(map).bytes()).c_str());
    ASSERT_NE(guard.made, nullptr);
    pon_cs_t latin9 = guard.made;
    pon_cs_t utf8 = pon_cs_new("UTF-8");

    // Must be set before the first lookup, since the set's default texts are made for the code set
    // in force at that moment.
    pon_set_def_cs(latin9);
    pon_catd cat = pon_catopen("./t.cat", 0, nullptr);
    ASSERT_NE(cat, nullptr);
    const char* def = pon_catgets(cat, 1, 1, "-", nullptr);  // loads the set
    EXPECT_STREQ(def, latin9_text);
    // The default code set's texts were made when the set was loaded.
    pon_set_def_cs(utf8);
    // Equal pointers show that the stored text is handed out again and not converted anew for the
    // changed default.
    EXPECT_EQ(pon_catgets(cat, 1, 1, "-", nullptr), def);
    EXPECT_STREQ(def, latin9_text);

    EXPECT_STREQ(pon_catgets(cat, 1, 1, "-", utf8), stored);
    const char* other = pon_catgets(cat, 1, 1, "-", latin9);
    EXPECT_STREQ(other, latin9_text);
    // A text converted for an explicitly named code set is kept too, so asking twice gives the
    // same address.
    EXPECT_EQ(pon_catgets(cat, 1, 1, "-", latin9), other);
}

// Records may share one text, whole or in part; each message has room for
// its own text in every code set.
TEST_F(CatalogTest, SharedTexts) {
    std::vector<std::pair<std::int32_t, std::int32_t>> msgs;
    // Even ids start at offset 0; odd ones start at 7, just past "a long ", and so read "shared
    // text".
    for (std::int32_t id = 1; id <= 40; ++id) msgs.emplace_back(id, id % 2 == 0 ? 0 : 7);
    write_file(dir_ / "s.cat", build({{1, "a long shared text\0"s, msgs}}).bytes);
    pon_catd cat = pon_catopen("./s.cat", 0, nullptr);
    ASSERT_NE(cat, nullptr);
    pon_cs_t pass = pon_cs_new("INTERNAL37");
    ASSERT_NE(pass, nullptr);
    for (std::int32_t id = 1; id <= 40; ++id) {
        const char* expected = id % 2 == 0 ? "a long shared text" : "shared text";
        EXPECT_STREQ(pon_catgets(cat, 1, id, "-", nullptr), expected);
        // Asked in turn with the default handle, so each message needs both its texts while its
        // neighbours overlap it in the file.
        EXPECT_STREQ(pon_catgets(cat, 1, id, "-", pass), expected);
    }
    pon_cs_free(pass);
}

// ---- damaged files --------------------------------------------------------

// Two good sets; each case damages a copy. A damaged header or set chain
// refuses the catalogue; a damaged set gives its default texts while the
// other set still reads.
TEST_F(CatalogTest, DamagedFiles) {
    // The first set's text data is 8 bytes long: "one" at offset 0 and "two" at offset 4, each
    // with its terminator.
    const RawCat good = build({{1, "one\0two\0"s, {{1, 0}, {2, 4}}}, {2, "deux-un\0"s, {{1, 0}}}});
    struct Case {
        const char* what;
        void (*damage)(RawCat&);
        // False when pon_catopen itself must fail; true when only the first set is to be refused.
        bool opens;
    };
    // Several values sit right at a limit. The text offset 8 equals the size of the text data, so
    // it is the first one outside, and a data size of 7 cuts off only the terminator of "two". The
    // header cut at 20 bytes ends just before the set count.
    const Case cases[] = {
        {"magic", [](RawCat& c) { c.bytes[1] = 'N'; }, false},
        {"major version 2", [](RawCat& c) { put32(c.bytes, kHdrMajor, 2); }, false},
        {"no sets", [](RawCat& c) { put32(c.bytes, kHdrSets, 0); }, false},
        {"negative set count", [](RawCat& c) { put32(c.bytes, kHdrSets, -2); }, false},
        {"more sets than the file holds", [](RawCat& c) { put32(c.bytes, kHdrSets, 1000000); },
         false},
        {"first set past the end", [](RawCat& c) { put32(c.bytes, kHdrFirst, 1 << 30); }, false},
        {"first set before the start", [](RawCat& c) { put32(c.bytes, kHdrFirst, -28); }, false},
        {"header cut short", [](RawCat& c) { c.bytes.resize(20); }, false},
        {"set record cut short", [](RawCat& c) { c.bytes.resize(c.set_at[1] + 10); }, false},
        {"next set past the end",
         [](RawCat& c) {
             // The count is raised to three so that the reader has to follow the second set's
             // link.
             put32(c.bytes, kHdrSets, 3);
             put32(c.bytes, c.set_at[1] + kSetNext, 1 << 30);
         },
         false},
        {"chain loops through valid sets",
         [](RawCat& c) {
             put32(c.bytes, kHdrSets, 3);
             // The chain now runs from set 1 to set 2 and back to set 1, so the count of three
             // could be met without leaving the file.
             put32(c.bytes, c.set_at[1] + kSetNext, static_cast<std::int32_t>(c.set_at[0]));
         },
         false},
        {"chain loops through deleted sets",
         [](RawCat& c) {
             // The deleted record links to itself, so a walk that counts only valid sets would
             // never reach the two it looks for.
             put32(c.bytes, c.set_at[0] + kSetInvalid, 1);
             put32(c.bytes, c.set_at[0] + kSetNext, static_cast<std::int32_t>(c.set_at[0]));
         },
         false},
        {"set ids fall", [](RawCat& c) { put32(c.bytes, c.set_at[0] + kSetId, 7); }, false},
        {"text data past the end",
         [](RawCat& c) { put32(c.bytes, c.set_at[0] + kSetDataSize, 1 << 20); }, true},
        {"text data before the start",
         [](RawCat& c) { put32(c.bytes, c.set_at[0] + kSetDataOffset, -4); }, true},
        {"message records past the end",
         [](RawCat& c) { put32(c.bytes, c.set_at[0] + kSetCount, 1 << 24); }, true},
        {"negative message count", [](RawCat& c) { put32(c.bytes, c.set_at[0] + kSetCount, -1); },
         true},
        {"text offset past the text data",
         [](RawCat& c) { put32(c.bytes, c.msgs_at[0] + kMsgSize + kMsgText, 8); }, true},
        {"text offset far past the text data",
         [](RawCat& c) { put32(c.bytes, c.msgs_at[0] + kMsgText, 1 << 30); }, true},
        {"negative text offset", [](RawCat& c) { put32(c.bytes, c.msgs_at[0] + kMsgText, -1); },
         true},
        {"unterminated text", [](RawCat& c) { put32(c.bytes, c.set_at[0] + kSetDataSize, 7); },
         true},
    };
    pon_cs_t utf8 = pon_cs_new("UTF-8");
    // A new file name for each case, because catalogues opened by earlier cases are not closed and
    // stay cached.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RawCat damaged = good;
        c.damage(damaged);
        const std::string path = "./d" + std::to_string(n++) + ".cat";
        write_file(path, damaged.bytes);
        pon_catd cat = pon_catopen(path.c_str(), 0, nullptr);
        if (!c.opens) {
            EXPECT_EQ(cat, nullptr);
            continue;
        }
        ASSERT_NE(cat, nullptr);
        // The whole set is refused, so message 1 gives its default even in cases where only the
        // record of message 2 was damaged.
        EXPECT_STREQ(pon_catgets(cat, 1, 1, "default 1", utf8), "default 1");
        EXPECT_STREQ(pon_catgets(cat, 1, 2, "default 2", nullptr), "default 2");
        EXPECT_STREQ(pon_catgets(cat, 2, 1, "-", utf8), "deux-un");
        // Asking again tries no less carefully.
        EXPECT_STREQ(pon_catgets(cat, 1, 1, "default 1", utf8), "default 1");
    }
    // The undamaged original reads in full.
    write_file("good.cat", good.bytes);
    // Shows that the refusals above come from the damage and not from an image that build laid out
    // wrongly.
    pon_catd cat = pon_catopen("./good.cat", 0, nullptr);
    ASSERT_NE(cat, nullptr);
    EXPECT_STREQ(pon_catgets(cat, 1, 2, "-", utf8), "two");
}

// A deleted set record is passed over; the next valid one takes its place.
TEST_F(CatalogTest, DeletedSetIsSkipped) {
    // The 1 that ends the first set marks it as deleted, so the header counts two sets while the
    // chain has three records.
    write_file(
        "del.cat",
        build({{1, "gone\0"s, {{1, 0}}, 1}, {2, "two\0"s, {{1, 0}}}, {3, "three\0"s, {{1, 0}}}})
            .bytes);
    pon_catd cat = pon_catopen("./del.cat", 0, nullptr);
    ASSERT_NE(cat, nullptr);
    pon_cs_t utf8 = pon_cs_new("UTF-8");
    EXPECT_STREQ(pon_catgets(cat, 1, 1, "-", utf8), "-");
    EXPECT_STREQ(pon_catgets(cat, 2, 1, "-", utf8), "two");
    EXPECT_STREQ(pon_catgets(cat, 3, 1, "-", utf8), "three");
}

// Many records sharing one long text would need conversion room far beyond
// the file's size: the set is refused rather than the memory taken.
TEST_F(CatalogTest, SharedTextBeyondReasonIsRefused) {
    // The 300 records all point at one text of 1 MiB. Separate room for each would come to about
    // 300 MiB, for a file of little more than 1 MiB.
    std::vector<std::pair<std::int32_t, std::int32_t>> msgs;
    for (std::int32_t id = 1; id <= 300; ++id) msgs.emplace_back(id, 0);
    write_file("big.cat",
               build({{1, std::string(1 << 20, 'a') + '\0', msgs}, {2, "ok\0"s, {{1, 0}}}}).bytes);
    pon_catd cat = pon_catopen("./big.cat", 0, nullptr);
    ASSERT_NE(cat, nullptr);
    EXPECT_STREQ(pon_catgets(cat, 1, 1, "-", nullptr), "-");
    // The refusal covers one set only; the rest of the catalogue still reads.
    EXPECT_STREQ(pon_catgets(cat, 2, 1, "-", nullptr), "ok");
}

// ---- the cache --------------------------------------------------------------

class CatalogCache : public CatalogTest {
 protected:
    // Makes twelve catalogues, c0 to c11, each holding its own name as message 1. They are only
    // written here; the tests decide which to open.
    void SetUp() override {
        CatalogTest::SetUp();
        for (int i = 0; i <= 11; ++i) make_cat(name(i) + ".cat", "1 " + name(i) + "\n");
    }
    static std::string name(int i) { return "c" + std::to_string(i); }
    // The name has no slash and NLSPATH is unset, so the search takes "%N.cat" in the current
    // directory.
    static pon_catd open(int i) { return pon_catopen(name(i).c_str(), 0, "C"); }
    // Whether the cache still holds catalogue i once its file is gone (the
    // use this adds is ended again).
    bool cached(int i) {
        // The file is gone for good after this call, so a catalogue that was not cached cannot be
        // opened again in the same test. A positive answer also counts as a use and makes the
        // entry recent.
        fs::remove(dir_ / (name(i) + ".cat"));
        pon_catd cat = open(i);
        if (cat == nullptr) return false;
        EXPECT_EQ(pon_catclose(cat), 0);
        return true;
    }
};

TEST_F(CatalogCache, SameHandleWithoutTheFileSystem) {
    pon_catd first = open(0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(open(0), first);
    fs::remove(dir_ / "c0.cat");
    // With the file removed, only the cache can supply this handle.
    EXPECT_EQ(open(0), first);
    EXPECT_STREQ(pon_catgets(first, 1, 1, "-", pon_cs_new("UTF-8")), "c0");
}

TEST_F(CatalogCache, GrowsWhenAllInUse) {
    std::vector<pon_catd> cats;
    // Eleven catalogues are opened and none is closed, so there is no entry that could be evicted.
    for (int i = 0; i <= 10; ++i) cats.push_back(open(i));
    for (int i = 0; i <= 10; ++i) {
        SCOPED_TRACE(i);
        ASSERT_NE(cats[i], nullptr);
        EXPECT_TRUE(cached(i));
        EXPECT_STREQ(pon_catgets(cats[i], 1, 1, "-", pon_cs_new("UTF-8")), name(i).c_str());
    }
}

TEST_F(CatalogCache, EvictsLeastRecentlyUsedClosed) {
    std::vector<pon_catd> cats;
    // Ten catalogues fill the cache, so the next new one needs a free place.
    for (int i = 0; i < 10; ++i) cats.push_back(open(i));
    EXPECT_EQ(pon_catclose(cats[2]), 0);
    EXPECT_EQ(pon_catclose(cats[3]), 0);
    EXPECT_EQ(pon_catclose(cats[3]), -1);  // not in use any more
    // A hit makes 3 recent again; 2 is now the oldest closed one.
    EXPECT_EQ(open(3), cats[3]);
    EXPECT_EQ(pon_catclose(cats[3]), 0);
    // Numbers 2 and 3 are both closed at this point, and 3 was used later, so the eleventh
    // catalogue takes the place of 2.
    ASSERT_NE(open(10), nullptr);
    EXPECT_FALSE(cached(2));
    EXPECT_TRUE(cached(3));
    // These were still in use when number 10 came in, and so could not be evicted.
    for (int i : {0, 1, 4, 5, 6, 7, 8, 9, 10}) EXPECT_TRUE(cached(i)) << i;
}

// Every open counts: a catalogue opened twice and closed once stays in use,
// so the other opener's handle is never evicted under it.
TEST_F(CatalogCache, OpensAreCounted) {
    pon_catd shared = open(0);
    ASSERT_EQ(open(0), shared);
    // Ends one of two uses. The ten opens that follow bring the total to eleven, which would push
    // number 0 out if it counted as closed.
    EXPECT_EQ(pon_catclose(shared), 0);
    for (int i = 1; i <= 10; ++i) ASSERT_NE(open(i), nullptr);
    EXPECT_TRUE(cached(0));
    EXPECT_STREQ(pon_catgets(shared, 1, 1, "-", pon_cs_new("UTF-8")), "c0");
    EXPECT_EQ(pon_catclose(shared), 0);
    // The second use ended on the line before, so there is nothing left to close.
    EXPECT_EQ(pon_catclose(shared), -1);
}

TEST_F(CatalogCache, CloseResults) {
    EXPECT_EQ(pon_catclose(nullptr), -1);
    EXPECT_EQ(pon_catclose_fully(nullptr), -1);
    // An address that pon_catopen never returned must be refused with -1.
    int not_a_catalogue = 0;
    EXPECT_EQ(pon_catclose(reinterpret_cast<pon_catd>(&not_a_catalogue)), -1);
}

// Closing fully empties the cache and closes every cached catalogue's file.
TEST_F(CatalogCache, CloseFullyClosesEveryCatalogue) {
    // Taken before the first open, so the later checks can compare against it.
    const int fds_before = open_fd_count();
    std::vector<pon_catd> cats;
    for (int i = 0; i < 4; ++i) cats.push_back(open(i));
    EXPECT_EQ(pon_catclose(cats[1]), 0);
    // Still four more although one catalogue was closed: an ordinary close leaves the entry cached
    // and its file open.
    EXPECT_EQ(open_fd_count(), fds_before + 4);
    EXPECT_EQ(pon_catclose_fully(cats[2]), 0);
    // The catalogues at 0 and 3 were never closed, yet their files are closed along with the
    // others.
    EXPECT_EQ(open_fd_count(), fds_before);
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(cached(i)) << i;
    // The cache works again afterwards.
    pon_catd again = open(5);
    // Number 5 still has its file, whereas the loop above removed those of 0 to 3.
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(open(5), again);
}

}  // namespace
