// Tests of locale and language names: canonical forms, catalogue languages,
// the user's language, locale handles and the setlocale front end.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "locale_internal.h"
#include "table_builder.h"
#include "pon/locale.h"

namespace {

using pontest::EnvVar;

// The size goes straight to pon_canonical_loc, so it may not exceed the 32 bytes of the buffer. It
// may not be 0 either: nothing would be written, and the string would be built from uninitialised
// bytes.
std::string canonical_loc(const char* name, std::size_t size = 32) {
    char buffer[32];
    pon_canonical_loc(name, buffer, size);
    return buffer;
}

std::string canonical_lang(const char* name) {
    char buffer[32];
    pon_canonical_lang(name, buffer, sizeof buffer);
    return buffer;
}

struct NameCase {
    const char* name;
    const char* expected;
};

TEST(LocaleNames, CanonicalLocale) {
    // A name is either recognised and rewritten or returned exactly as given, never half
    // corrected: "es-MX" becomes "es_MX", but "es-MX1" keeps its hyphen. The run-together form
    // needs the digits at its end, so "ENUS437" is split and "enUS" is not.
    const NameCase cases[] = {
        // aliases from older systems
        {"C", "C"},
        {"american", "C"},
        {"ar_AA", "ar"},
        {"Ar_AA", "ar"},
        {"cz", "cs"},
        {"japanese", "ja_JP"},
        {"Jp_JP", "ja_JP"},
        {"su", "fi"},
        // language alone, whatever follows it
        {"de", "de"},
        {"DE", "de"},
        {"de.UTF-8", "de"},
        {"de@euro", "de"},
        // language and territory, cases fixed, the rest dropped
        {"fr_FR.ISO8859-1", "fr_FR"},
        {"En_us", "en_US"},
        {"JA_jp", "ja_JP"},
        {"de_DE@euro", "de_DE"},
        {"zh_TW.BIG5", "zh_TW"},
        {"es-MX", "es_MX"},
        {"pt-br.UTF-8", "pt_BR"},
        // language and territory run together before a code page
        {"ENUS437", "en_US"},
        {"jaJP932", "ja_JP"},
        // not recognisable: kept whole
        {"enUS", "enUS"},
        {"POSIX", "POSIX"},
        {"english", "english"},
        {"fr_FRA", "fr_FRA"},
        {"de1", "de1"},
        {"es-MX1", "es-MX1"},
        {"C.UTF-8", "C.UTF-8"},
        {"1de_DE", "1de_DE"},
        {"e", "e"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(canonical_loc(c.name), c.expected) << "name '" << c.name << "'";
    }
}

TEST(LocaleNames, CanonicalLocaleIsCutToTheBuffer) {
    // The size counts the terminator: 3 leaves room for "fr", 6 for the five characters of
    // "fr_FR", and 1 for the terminator alone.
    EXPECT_EQ(canonical_loc("fr_FR", 3), "fr");
    EXPECT_EQ(canonical_loc("fr_FR.UTF-8", 6), "fr_FR");
    EXPECT_EQ(canonical_loc("fr_FR", 1), "");

    // With size 0 not even a terminator may be written, which the old contents reveal.
    char untouched[4] = "xyz";
    EXPECT_EQ(pon_canonical_loc("fr_FR", untouched, 0), 0);
    EXPECT_STREQ(untouched, "xyz");
}

TEST(LocaleNames, NullNameGivesEmptyText) {
    EXPECT_EQ(canonical_loc(nullptr), "");
    EXPECT_EQ(canonical_lang(nullptr), "");
}

TEST(LocaleNames, CatalogueLanguage) {
    // Several locales share one catalogue: fr_CA uses that of fr_FR, pt_PT that of pt_BR and zh_HK
    // that of zh_CN, while English maps to "C". Aliases are resolved on the way, so "cz" gives
    // "cs", and names that are not recognised pass through.
    const NameCase cases[] = {
        {"C", "C"},
        {"american", "C"},
        {"en", "C"},
        {"en_US", "C"},
        {"EN_GB.ISO8859-1", "C"},
        {"fr", "fr_FR"},
        {"fr_CA", "fr_FR"},
        {"fr_FR", "fr_FR"},
        {"pt_PT", "pt_BR"},
        {"pt_BR.UTF-8", "pt_BR"},
        {"zh_HK", "zh_CN"},
        {"zh_TW", "zh_TW"},
        {"zh_TW.BIG5", "zh_TW"},
        {"ja_JP.PCK", "ja_JP"},
        {"japanese", "ja_JP"},
        {"de_DE", "de"},
        {"ko_KR", "ko"},
        {"es", "es"},
        {"cz", "cs"},
        {"POSIX", "POSIX"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(canonical_lang(c.name), c.expected) << "name '" << c.name << "'";
    }
}

TEST(LocaleNames, CatalogueLanguageIsCutToTheBuffer) {
    char buffer[3];
    pon_canonical_lang("fr_CA", buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "fr");
}

TEST(LocaleNames, OsLanguageName) {
    // Unlike the canonical forms, the value of LANG is handed over as it stands, code set
    // included, and only cut to the size. Unset and empty both read as "C".
    EnvVar lang("LANG");
    struct Case {
        const char* value;  // null: unset
        std::size_t size;
        const char* expected;
    } const cases[] = {
        {nullptr, 32, "C"},       {"", 32, "C"},  {"de_DE.UTF-8", 32, "de_DE.UTF-8"},
        {"de_DE.UTF-8", 3, "de"}, {"fr", 2, "f"},
    };
    for (const auto& c : cases) {
        if (c.value != nullptr) {
            lang.set(c.value);
        } else {
            lang.unset();
        }
        char buffer[32];
        EXPECT_EQ(pon_os_lang_name(buffer, c.size), 0);
        EXPECT_STREQ(buffer, c.expected) << "LANG '" << (c.value ? c.value : "(unset)") << "'";
    }

    lang.set("de");
    char untouched[4] = "xyz";
    pon_os_lang_name(untouched, 0);
    EXPECT_STREQ(untouched, "xyz");
}

TEST(LocaleNames, LocaleHandleHoldsCanonicalName) {
    pon_loc_t handle = pon_loc_new("En_us.ISO8859-1");
    ASSERT_NE(handle, nullptr);
    EXPECT_STREQ(handle, "en_US");
    EXPECT_EQ(pon_loc_free(handle), 0);

    // An unrecognised name is kept, cut to the handle's size.
    const std::string long_name(40, 'x');
    handle = pon_loc_new(long_name.c_str());
    ASSERT_NE(handle, nullptr);
    // The handle holds PON_LOC_SIZE bytes with the terminator, so one character less of the name
    // remains.
    EXPECT_EQ(std::string(handle), long_name.substr(0, PON_LOC_SIZE - 1));
    pon_loc_free(handle);

    EXPECT_EQ(pon_loc_free(nullptr), 0);
}

// The operating system as the setlocale front end sees it: which names were
// asked for and which of them it accepts.
struct FakeOs {
    std::vector<std::string> tried;
    std::vector<int> categories;
    std::set<std::string> accepted;
};
// A plain function pointer carries no context, so fake_setlocale reaches the running fixture's
// FakeOs through this global. SetUp points it at os_ and TearDown clears it.
FakeOs* fake_os = nullptr;
char fake_answer[] = "current";

// A null name is a query: it is answered without being recorded. Other names are recorded before
// the decision, so refused ones appear in tried as well. The answer "current" differs from the
// names asked for, which shows whether a caller passes it on or returns the name.
char* fake_setlocale(int category, const char* name) {
    if (name == nullptr) return fake_answer;
    fake_os->tried.emplace_back(name);
    fake_os->categories.push_back(category);
    return fake_os->accepted.count(name) != 0 ? fake_answer : nullptr;
}

class SetLocale : public ::testing::Test {
 protected:
    void SetUp() override {
        // Kept as a copy, because later setlocale calls may overwrite the text that the C library
        // returns.
        saved_locale_ = std::setlocale(LC_ALL, nullptr);
        fake_os = &os_;
    }
    void TearDown() override {
        // The fake is taken out before fake_os is cleared, since it dereferences that pointer for
        // any name that is not null.
        pon::detail::set_setlocale_function(nullptr);
        fake_os = nullptr;
        std::setlocale(LC_ALL, saved_locale_.c_str());
    }
    // Tests that do not call this run against the C library's own setlocale.
    void use_fake_os() { pon::detail::set_setlocale_function(&fake_setlocale); }

    FakeOs os_;
    std::string saved_locale_;
};

TEST_F(SetLocale, TriesOperatingSystemSpellingsInOrder) {
    // For "de_CH.ISO8859-1" the name itself comes first, then the exact entry de_CH, then the
    // group de, de_AT, de_CH, and "C" last. The search ends at the first accepted name. An entry
    // may be tried twice, as de_CH is here, and "C" is the result even when the fake refuses it.
    struct Case {
        const char* name;
        std::set<std::string> accepted;
        std::vector<std::string> tried;
        const char* result;
    } const cases[] = {
        // exact entry, then the whole group in table order, then "C"
        {"de_CH.ISO8859-1", {}, {"de_CH.ISO8859-1", "de_CH", "de", "de_AT", "de_CH", "C"}, "C"},
        {"de_CH.ISO8859-1", {"de_AT"}, {"de_CH.ISO8859-1", "de_CH", "de", "de_AT"}, "de_AT"},
        {"de_CH.ISO8859-1", {"de_CH"}, {"de_CH.ISO8859-1", "de_CH"}, "de_CH"},
        // several exact entries; the last group of the table: only its first entry
        {"zh_TW.UTF-8", {}, {"zh_TW.UTF-8", "zh_TW", "zh_TW.big5", "zh_TW.BIG5", "zh", "C"}, "C"},
        {"zh_TW.UTF-8", {"zh_TW.big5"}, {"zh_TW.UTF-8", "zh_TW", "zh_TW.big5"}, "zh_TW.big5"},
        {"zh_CN.GB18030", {}, {"zh_CN.GB18030", "zh", "C"}, "C"},
        // no exact entry: the group alone
        {"ja_JP.eucJP", {}, {"ja_JP.eucJP", "ja", "ja_JP.PCK", "ja_JP.SJIS", "C"}, "C"},
        {"ko_KR.eucKR", {"ko.UTF-8"}, {"ko_KR.eucKR", "ko", "ko.UTF-8"}, "ko.UTF-8"},
        {"tr_TR", {}, {"tr_TR", "tr", "C"}, "C"},
        // English is served by "C"
        {"en_GB", {"C"}, {"en_GB", "C"}, "C"},
        {"en_US.ISO8859-1",
         {"en_US.UTF-8"},
         {"en_US.ISO8859-1", "en_US", "en_US.UTF-8"},
         "en_US.UTF-8"},
        // aliases are resolved before the table is searched
        {"cz", {}, {"cz", "cz", "cz", "C"}, "C"},
        {"su", {"su"}, {"su"}, "su"},
        // a language the table lacks
        {"xx_YY", {}, {"xx_YY", "C"}, "C"},
        {"C", {}, {"C", "C"}, "C"},
    };
    use_fake_os();
    for (const auto& c : cases) {
        // The fake only appends, and os_ is shared by the whole loop, so leftovers would count
        // against the next case.
        os_.tried.clear();
        os_.categories.clear();
        os_.accepted = c.accepted;
        const char* result = pon_setlocale(LC_MESSAGES, c.name);
        ASSERT_NE(result, nullptr) << c.name;
        EXPECT_STREQ(result, c.result) << c.name;
        // Comparing the vectors checks order and repeats too, such as the three attempts at "cz".
        EXPECT_EQ(os_.tried, c.tried) << c.name;
        // The fallback attempts have to ask for the caller's category as well.
        for (int category : os_.categories) EXPECT_EQ(category, LC_MESSAGES) << c.name;
    }
}

TEST_F(SetLocale, AcceptedNameIsReturnedItself) {
    use_fake_os();
    os_.accepted = {"de_DE"};
    const char name[] = "de_DE";
    // EXPECT_EQ on character pointers compares addresses: the caller's own pointer comes back,
    // neither a copy nor the text the fake answered with.
    EXPECT_EQ(pon_setlocale(LC_ALL, name), name);
    EXPECT_EQ(os_.tried, std::vector<std::string>{"de_DE"});
}

TEST_F(SetLocale, NullNameAsksForTheCurrentSetting) {
    use_fake_os();
    EXPECT_EQ(pon_setlocale(LC_ALL, nullptr), fake_answer);
    EXPECT_TRUE(os_.tried.empty());
}

TEST_F(SetLocale, MissingLocaleFallsBackToC) {
    // Only "C", "C.UTF-8" and "POSIX" are assumed to exist on the host.
    const char* const missing[] = {"de_CH.ISO8859-1", "zh_TW.UTF-8", "xx_YY", "japanese"};
    for (const char* name : missing) {
        // Starting from another locale proves that the fallback changes the setting; from "C" the
        // check below would pass even if nothing had been set.
        std::setlocale(LC_ALL, "C.UTF-8");
        EXPECT_STREQ(pon_setlocale(LC_ALL, name), "C") << name;
        // The C library is asked as well, because the returned name alone does not show what is in
        // force.
        EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "C") << name;
    }
}

TEST_F(SetLocale, AvailableLocaleIsSetDirectly) {
    std::setlocale(LC_ALL, "C");
    const char name[] = "C.UTF-8";
    EXPECT_EQ(pon_setlocale(LC_CTYPE, name), name);
    // The returned pointer is just the argument, so the effect is read back from the C library.
    // Only part of the name is compared, leaving its spelling open.
    EXPECT_NE(std::strstr(std::setlocale(LC_CTYPE, nullptr), "UTF"), nullptr);
    EXPECT_STREQ(pon_setlocale(LC_CTYPE, nullptr), std::setlocale(LC_CTYPE, nullptr));
}

}  // namespace
