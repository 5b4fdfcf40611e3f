// Code-set handles: canonical names, built-in handles, the table search,
// alias files, refusal of damaged tables, and the default handle's life.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "internal.h"
#include "pon/pon.h"
#include "table_builder.h"

namespace {

using pontest::TableBuilder;
using pontest::TempDir;

// Saves and restores the variables the library reads, and starts and ends
// each test with the library uninitialised.
class PonEnv : public ::testing::Test {
 protected:
    // Each value is copied into a string, since the pointer from getenv may not survive later
    // changes to the environment. The variables keep their outside values here, so a test that
    // depends on one has to set it itself.
    void SetUp() override {
        for (const char* name : kVariables) {
            const char* v = std::getenv(name);
            saved_.emplace_back(name, v != nullptr ? std::optional<std::string>(v) : std::nullopt);
        }
        pon_uninit();
    }
    // A variable that was not set before is removed again rather than set to an empty string; the
    // empty optional keeps the two cases apart.
    void TearDown() override {
        pon_uninit();
        for (auto& [name, value] : saved_) {
            if (value)
                ::setenv(name, value->c_str(), 1);
            else
                ::unsetenv(name);
        }
    }
    // The names are string literals, so saved_ can hold plain pointers to them.
    static constexpr const char* kVariables[] = {"PON_CODESET", "PONDIR", "BINDIR", "NLSPATH"};
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// A single-byte table with two mappings, 0xA4 to U+20AC and 0xE9 to U+00E9. The high bytes of
// these code points, 0x20 and 0x00, pick the encoding rows that the damage tests aim at.
std::vector<std::uint8_t> small_table(const char* name) {
    return TableBuilder(name, PON_CS_SBCS).sbcs({{0xA4, 0x20AC}, {0xE9, 0x00E9}}).bytes();
}

TEST(PonTableName, Canonicalises) {
    struct Case {
        // The size counts the terminating zero: 4 leaves room for "ISO", and 1 for the empty
        // string alone.
        const char* name;
        std::size_t size;
        const char* expected;
    };
    const Case cases[] = {
        {"utf-8", 128, "UTF8"},     {"Utf 8", 128, "UTF8"},       {"ISO8859-1", 128, "ISO88591"},
        {"HOLLIX-850", 128, "850"}, {"hollix-1047", 128, "1047"}, {"Shift_JIS", 128, "SHIFTJIS"},
        {"ISO-8859-15", 4, "ISO"},  // the size is honoured
        {"ISO-8859-15", 1, ""},
    };
    for (const Case& c : cases) {
        // One byte more than the largest size, so that buffer[c.size] exists even for 128 and can
        // act as a guard byte.
        char buffer[129];
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(pon::detail::get_table_name(c.name, buffer, c.size), 0);
        EXPECT_STREQ(buffer, c.expected) << c.name << " size " << c.size;
        EXPECT_EQ(buffer[c.size], 'x') << "wrote past the size for " << c.name;
    }
    char unused[1];
    // Size 0 has no room even for the terminator and is reported with 1, where the calls above
    // return 0.
    EXPECT_EQ(pon::detail::get_table_name("x", unused, 0), 1);
}

TEST(PonTableName, OsNameIsTheLocaleCodeSet) {
    char os[128], direct[128];
    pon_os_cs_name(os, sizeof os);
    pon::detail::get_table_name("os", direct, sizeof direct);
    EXPECT_STREQ(os, direct);
    EXPECT_NE(os[0], '\0');
}

TEST_F(PonEnv, BuiltinHandles) {
    pon_cs_t utf8 = pon_cs_new("utf-8");
    ASSERT_NE(utf8, nullptr);
    // Spellings with the same canonical name give the same handle, not merely an equal one. That
    // is why freeing it must do nothing: other holders share the pointer.
    EXPECT_EQ(pon_cs_new("UTF8"), utf8);
    EXPECT_EQ(pon_cs_new("Utf 8"), utf8);
    EXPECT_STREQ(pon_get_cs_name(utf8), "UTF8");
    EXPECT_EQ(utf8->type, PON_CS_UTF8);
    pon_cs_free(utf8);  // ignored
    EXPECT_EQ(pon_cs_new("UTF-8"), utf8);

    pon_cs_t internal = pon_cs_new("INTERNAL37");
    ASSERT_NE(internal, nullptr);
    EXPECT_EQ(internal->type, PON_CS_OS);
    EXPECT_STREQ(pon_get_cs_name(internal), "");
    EXPECT_EQ(pon_cs_table(internal, nullptr), nullptr);
    pon_cs_free(internal);
}

TEST_F(PonEnv, TableSearchOrder) {
    TempDir dir;
    std::filesystem::create_directories(dir.path() / "pon" / "codeset");
    std::filesystem::create_directories(dir.path() / "generic" / "codeset");
    std::filesystem::create_directories(dir.path() / "bin");
    // Each table lies in one place only, so finding it shows that this place is searched. The
    // files carry canonical upper-case names, while the loop below also asks for "first" and
    // "Second".
    dir.write("pon/codeset/FIRST", small_table("FIRST"));
    dir.write("pon/SECOND", small_table("SECOND"));
    dir.write("generic/codeset/THIRD", small_table("THIRD"));
    ::setenv("PONDIR", (dir.path() / "pon").c_str(), 1);
    ::setenv("BINDIR", (dir.path() / "bin").c_str(), 1);

    for (const char* name : {"first", "Second", "THIRD"}) {
        pon_cs_t h = pon_cs_new(name);
        ASSERT_NE(h, nullptr) << name;
        EXPECT_EQ(h->type, PON_CS_SBCS);
        std::size_t size = 0;
        EXPECT_NE(pon_cs_table(h, &size), nullptr);
        // The name passed to small_table does not affect the table's size, so "X" serves for all
        // three.
        EXPECT_EQ(size, small_table("X").size());
        pon_cs_free(h);
    }
    EXPECT_EQ(pon_cs_new("FOURTH"), nullptr);
    // A name holding a slash is a path, used unchanged.
    pon_cs_t byPath = pon_cs_new((dir.path() / "pon" / "SECOND").c_str());
    ASSERT_NE(byPath, nullptr);
    EXPECT_STREQ(pon_get_cs_name(byPath), "SECOND");
    pon_cs_free(byPath);
}

TEST_F(PonEnv, AliasFiles) {
    TempDir dir;
    dir.write("REAL", small_table("REAL"));
    dir.write("A1", std::string(" REAL\r\n"));
    // A5 names A4, and so on down to A1, which names REAL. The names hold no directory and PONDIR
    // is not pointed here, so they are looked up beside the alias file.
    for (int i = 2; i <= 5; ++i) dir.write("A" + std::to_string(i), "A" + std::to_string(i - 1));
    // A table-sized file without the signature, and a short one with it, are aliases too.
    std::vector<std::uint8_t> shortTable = small_table("SHORT");
    // One byte short of 1760, the offset where the mapping area starts in these tables. The
    // contents are then taken as an alias, which leads to no file.
    shortTable.resize(1759);
    dir.write("SHORT", shortTable);

    struct Case {
        const char* file;
        const char* expected;  // null: not found
    };
    const Case cases[] = {
        {"A1", "REAL"},   // white space and line end dropped
        {"A4", "REAL"},   // four aliases and a table
        {"A5", nullptr},  // five files read, the fifth still an alias
        {"SHORT", nullptr},
    };
    for (const Case& c : cases) {
        pon_cs_t h = pon_cs_new((dir.path() / c.file).c_str());
        if (c.expected == nullptr) {
            EXPECT_EQ(h, nullptr) << c.file;
        } else {
            ASSERT_NE(h, nullptr) << c.file;
            EXPECT_STREQ(pon_get_cs_name(h), c.expected);
        }
        // For the cases that are not found h is null, so this also relies on pon_cs_free accepting
        // null.
        pon_cs_free(h);
    }
}

TEST_F(PonEnv, DamagedTablesAreRefused) {
    using Bytes = std::vector<std::uint8_t>;
    auto sbcs = [] { return small_table("GOOD"); };
    auto dbcs = [] {
        return TableBuilder("DB", PON_CS_DBCS)
            .dbcs({{0xA1, 0xFF61}}, {{{0x81, 0x40}, 0x3000}})
            .bytes();
    };
    auto mbcs = [] {
        return TableBuilder("MB", PON_CS_MBCS)
            .mbcs({{0xA1, 2}, {0x8F, 3}}, {{{0xA1, 0xB1}, 0x3042}, {{0x8F, 0xA2, 0xB7}, 0x02DC}})
            .bytes();
    };
    // Takes the table by value, so the caller's bytes stay as they were. The classes are one byte
    // per byte value from offset 1248; in a multi-byte table the class of a lead byte is its
    // sequence length.
    auto setClass = [](Bytes b, unsigned byte, std::uint8_t cls) {
        b[1248 + byte] = cls;
        return b;
    };
    struct Case {
        const char* why;
        Bytes bytes;
        bool loads;
    };
    std::vector<Case> cases;
    cases.push_back({"intact single-byte", sbcs(), true});
    cases.push_back({"intact double-byte", dbcs(), true});
    cases.push_back({"intact multi-byte", mbcs(), true});
    {
        Bytes b = sbcs();
        b.resize(b.size() - 1);  // the last encoding row now runs past the end
        cases.push_back({"truncated rows", b, false});
    }
    {
        Bytes b = sbcs();
        // Fills all 32 bytes from offset 16, which leaves no zero byte to end the name.
        std::memset(&b[16], 'N', 32);
        cases.push_back({"unterminated name", b, false});
    }
    {
        Bytes b = sbcs();
        const auto past = static_cast<std::uint32_t>(b.size() + 1);
        std::memcpy(b.data(), &past, 4);
        cases.push_back({"mapping area past the end", b, false});
    }
    {
        Bytes b = sbcs();
        // The 16-bit entries from offset 224 are indexed by the high byte of the code point. Entry
        // 0x20, at 224 + 64 = 288, is the row that holds U+20AC.
        TableBuilder::put16(b, 224 + 2 * 0x20, 0xFFFF);
        cases.push_back({"encoding row past the end", b, false});
    }
    {
        Bytes b = dbcs();
        // The entries from offset 736 are indexed by lead byte, so 0x81 is at 736 + 258 = 994.
        // Entry 0, damaged in the next case, stands for the single bytes.
        TableBuilder::put16(b, 736 + 2 * 0x81, 0xFFF0);
        cases.push_back({"lead-byte row past the end", b, false});
    }
    {
        Bytes b = dbcs();
        TableBuilder::put16(b, 736, 0xFFF0);
        cases.push_back({"single-byte row past the end", b, false});
    }
    cases.push_back({"sequence length 0", setClass(mbcs(), 0xA1, 0), false});
    cases.push_back({"sequence length beyond 4", setClass(mbcs(), 0xA1, 9), false});
    {
        Bytes b = mbcs();
        TableBuilder::put16(b, 736 + 2 * 0x8F, 0xFFF0);
        cases.push_back({"tree node past the end", b, false});
    }
    {
        Bytes b = mbcs();
        const std::uint32_t area = 1760;
        // The count is the 16-bit value at offset 14 of the second 16-byte record: 1760 + 16 + 14
        // = 1790. 15 is the smallest count that must be refused.
        TableBuilder::put16(b, area + 16 + 14, 15);  // the {0x8F} prefix record
        cases.push_back({"prefix count beyond 14", b, false});
    }
    {
        Bytes b = sbcs();
        TableBuilder::put16(b, 50, 0x1100);
        // The list receives a copy of b, so the damage done next does not reach this intact case.
        cases.push_back({"EBCDIC single-byte subtype", b, true});
        TableBuilder::put16(b, 224 + 2 * 0x20, 0xFFFF);
        cases.push_back({"EBCDIC single-byte encoding row past the end", b, false});
    }
    {
        // In double-byte mode every byte from 0x40 to 0xFE leads a pair,
        // whatever its byte class.
        const Bytes ebcdic = TableBuilder("ED", PON_CS_EBCDIC_DBCS)
                                 .dbcs({{0x4A, 0x00A2}}, {{{0x45, 0x41}, 0x4E00}})
                                 .bytes();
        cases.push_back({"EBCDIC double-byte", ebcdic, true});
        Bytes b = ebcdic;
        TableBuilder::put16(b, 736 + 2 * 0x50, 0xFFF0);
        cases.push_back({"EBCDIC double-byte: row of a lead without pairs past the end", b, false});
        // Starts again from the intact table, so that each case holds a single fault and a refusal
        // can be put down to it.
        b = ebcdic;
        TableBuilder::put16(b, 736, 0xFFF0);
        cases.push_back({"EBCDIC double-byte: single-byte row past the end", b, false});
        b = ebcdic;
        TableBuilder::put16(b, 224 + 2 * 0x4E, 0xFFF0);
        cases.push_back({"EBCDIC double-byte: encoding row past the end", b, false});
    }

    TempDir dir;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string path = dir.write("T" + std::to_string(i), cases[i].bytes);
        pon_cs_t h = pon_cs_new(path.c_str());
        // EXPECT rather than ASSERT, so one wrong case does not hide the results of those after
        // it.
        EXPECT_EQ(h != nullptr, cases[i].loads) << cases[i].why;
        pon_cs_free(h);
    }
}

TEST_F(PonEnv, DefaultHandleLifecycle) {
    TempDir dir;
    dir.write("MYSET", small_table("MYSET"));
    ::setenv("PONDIR", dir.path().c_str(), 1);

    // Without a table for PON_CODESET nor "DEFAULT": the pass-through handle.
    ::setenv("PON_CODESET", "NOSUCHSET", 1);
    pon_init();
    EXPECT_STREQ(pon_get_cs_name(nullptr), "OS");
    EXPECT_EQ(pon_get_def_cs(), pon::detail::os_cs());
    // Needed before PON_CODESET changes: pon_init has no effect on a library that is already
    // initialised, and the old default would stay.
    pon_uninit();

    ::setenv("PON_CODESET", "my-set", 1);
    pon_init();
    pon_init();  // not counted
    pon_cs_t def = pon_get_def_cs();
    EXPECT_STREQ(pon_get_cs_name(def), "MYSET");
    char out[8];
    // The null handle means the current default. Length -1 converts up to and including the zero
    // byte, so the result is three bytes for U+20AC plus the terminator, 4 in all.
    EXPECT_EQ(pon_to_utf8(nullptr, "\xA4", -1, out, sizeof out), 4);
    EXPECT_STREQ(out, "\xE2\x82\xAC");

    // Freeing the current default makes the pass-through handle the default.
    pon_cs_free(def);
    EXPECT_EQ(pon_get_def_cs(), pon::detail::os_cs());
    // The pass-through handle copies the byte unchanged, so the count is now one byte plus the
    // terminator.
    EXPECT_EQ(pon_to_utf8(nullptr, "\xA4", -1, out, sizeof out), 2);
    EXPECT_STREQ(out, "\xA4");

    pon_uninit();  // one call ends it
    EXPECT_FALSE(pon::detail::state().initialized);
}

TEST_F(PonEnv, SetDefaultSurvivesFirstUse) {
    pon_cs_t internal = pon_cs_new("INTERNAL37");
    // Set without a pon_init before it. The query that follows must return this handle and not put
    // a default chosen from the environment in its place.
    pon_set_def_cs(internal);
    EXPECT_EQ(pon_get_def_cs(), internal);
    pon_set_def_cs(nullptr);
    EXPECT_EQ(pon_get_def_cs(), pon::detail::os_cs());
    // Freed only after the default has been moved off it.
    pon_cs_free(internal);
}

TEST_F(PonEnv, DuplicateSharesTheTable) {
    TempDir dir;
    pon_cs_t h = pon_cs_new(dir.write("MYSET", small_table("MYSET")).c_str());
    ASSERT_NE(h, nullptr);
    // A count other than zero makes it visible that the duplicate starts its own at 0 instead of
    // copying it.
    h->substitutions = 3;
    pon_cs_t dup = pon_dup_handle(h);
    EXPECT_EQ(dup->table_not_owned, 1);
    EXPECT_EQ(dup->substitutions, 0);
    EXPECT_EQ(pon_cs_table(dup, nullptr), pon_cs_table(h, nullptr));
    // The original goes first on purpose: the table both handles point to must outlive the handle
    // that loaded it.
    pon_cs_free(h);
    // The duplicate stays usable after the original is gone.
    char out[8];
    // An explicit length of 1 adds no terminator, so 2 is just the UTF-8 length of U+00E9.
    EXPECT_EQ(pon_to_utf8(dup, "\xE9", 1, out, sizeof out), 2);
    pon_cs_free(dup);
}

TEST_F(PonEnv, EnvironmentSetters) {
    pon_set_dir("/some/dir");
    EXPECT_STREQ(pon_get_dir(), "/some/dir");
    pon_set_nlspath("/a/%N.cat");
    // The new entry goes in front, joined to the old value by a colon.
    pon_prepend_nlspath("/b/%L/%N");
    EXPECT_STREQ(pon_get_nlspath(), "/b/%L/%N:/a/%N.cat");
    // The entries stay in the environment once the library lets go.
    pon_init();
    pon_uninit();
    EXPECT_STREQ(std::getenv("PONDIR"), "/some/dir");
    ::unsetenv("NLSPATH");
    // An unset variable reads as an empty string, not as null.
    EXPECT_STREQ(pon_get_nlspath(), "");
}

}  // namespace
