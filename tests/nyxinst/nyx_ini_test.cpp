// Registry records, versions, build dates, exploiter lists and the common
// directory's settings file.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "nyx_test_support.h"
#include "nyxinst/common_dir.h"
#include "nyxinst/file_ops.h"
#include "nyxinst/installer.h"
#include "nyxinst/nyx_ini.h"
#include "nyxinst/replace_file.h"
#include "wex/system_root.h"

namespace {

using namespace wex::nyxinst;
namespace fs = std::filesystem;
using nyx_test::readFile;
using nyx_test::writeFile;

// Feeds each text to the parser twice, once with a record to fill and once with a null pointer, so
// that the status is known to come out the same whether or not the caller wants the numbers.
TEST(NyxVersions, Parse) {
    struct Case {
        const char* text;
        int status;
        NyxVersion version;
    };
    const Case cases[] = {
        {"7.2.1.15", 0, {7, 2, 1, 15, 0}},
        {"1.", 0, {1, 0, 0, 0, 0}},
        {"", 0, {}},
        {"  7.2.1.15 \t", 0, {7, 2, 1, 15, 0}},
        {"1.2.3.4.5", 0, {1, 2, 3, 4, 5}},
        {"2147483647", 0, {2147483647, 0, 0, 0, 0}},
        {"1..2", -1, {}},         // two consecutive dots
        {"v1.2", -1, {}},         // a leading letter
        {"1.2a", -1, {}},         // a letter after the last number
        {"1 2", -1, {}},          // blanks inside
        {"1.2.3.4.5.6", -1, {}},  // more than five numbers
        {"2147483648", -1, {}},   // beyond the 32-bit range
        {"99999999999999999999", -1, {}},
    };
    for (const Case& c : cases) {
        // The nines show what was written. On success they must all be gone, as "1." has to give
        // 1.0.0.0.0 with the absent numbers cleared; on failure all five must still be there, so a
        // caller's earlier version survives a bad text.
        NyxVersion out{9, 9, 9, 9, 9};
        EXPECT_EQ(parseVersionString(c.text, &out), c.status) << c.text;
        EXPECT_EQ(parseVersionString(c.text, nullptr), c.status) << c.text;
        if (c.status == 0)
            EXPECT_EQ(out, c.version) << c.text;
        else
            EXPECT_EQ(out, (NyxVersion{9, 9, 9, 9, 9})) << "written on failure: " << c.text;
    }
    EXPECT_EQ(parseVersionString(nullptr, nullptr), -1);
}

TEST(NyxVersions, CompareTextAndBuildDates) {
    EXPECT_LT((NyxVersion{7, 2, 1, 15, 0}).compare({7, 2, 2, 0, 0}), 0);
    EXPECT_GT((NyxVersion{7, 2, 1, 15, 1}).compare({7, 2, 1, 15, 0}), 0);
    EXPECT_EQ((NyxVersion{7, 2, 1, 15, 0}).compare({7, 2, 1, 15, 0}), 0);
    // A comparison by subtraction would overflow here and could turn the sign round. The smallest
    // int is spelled as a difference because 2147483648 does not fit an int.
    EXPECT_LT((NyxVersion{-2147483647 - 1, 0, 0, 0, 0}).compare({2147483647, 0, 0, 0, 0}), 0);
    // The text form shows a fifth number of 3 but drops one of 0, so two versions that differ only
    // there still get different texts.
    EXPECT_EQ(getVersionString({7, 2, 1, 15, 3}), "7.2.1.15.3");
    EXPECT_EQ(getVersionString({7, 2, 1, 15, 0}), "7.2.1.15");

    struct Case {
        const char* text;
        int number;
    };
    // The six digits are read as one decimal number, year first, so later dates within a century
    // give larger numbers; 09/12/31 loses its leading zero and becomes 91231. Zero is the answer
    // to any other shape, and also to 00/00/00, so a caller cannot tell those apart.
    const Case dates[] = {
        {"09/12/31", 91231}, {"14/06/22", 140622}, {"2009/12/31", 0}, {"00/00/00", 0},
        {"09-12-31", 0},     {"9/12/31", 0},       {"", 0},
    };
    for (const Case& c : dates) EXPECT_EQ(convertBuildDate(c.text), c.number) << c.text;
}

// A list holds names that each end in a colon. Adding, finding and removing work on whole names
// between colons, not on substrings.
TEST(NyxExploiters, AddFindRemove) {
    struct Case {
        const char* list;
        const char* id;
        int removed;
        const char* after;
    };
    // The result tells the caller what to do next: 1 when the name went and text remains, 0 when
    // the list became empty, -1 when the name was not found and the list is unchanged. An empty
    // name matches nothing, even in a list of one bare colon.
    const Case removals[] = {
        {"ab:c:b:", "b", 1, "ab:c:"}, {"c:", "c", 0, ""}, {"a:b:", "x", -1, "a:b:"},
        {"a::b:", "b", 1, "a::"},     {":", "", -1, ":"}, {"a:b", "b", 1, "a:"},
    };
    for (const Case& c : removals) {
        NyxIni ini;
        ini.exploiters = c.list;
        EXPECT_EQ(removeExploiterFromNyxIni(ini, c.id), c.removed) << c.list << " - " << c.id;
        EXPECT_EQ(ini.exploiters, c.after) << c.list << " - " << c.id;
    }
    NyxIni ini;
    ini.exploiters = "a:b:";
    // The return value says whether the name was there before: false means it was appended, true
    // means the list was left alone, so a repeated installation adds no duplicate.
    EXPECT_FALSE(addExploiterToNyxIni(ini, "c"));
    EXPECT_EQ(ini.exploiters, "a:b:c:");
    EXPECT_TRUE(addExploiterToNyxIni(ini, "b"));
    EXPECT_EQ(ini.exploiters, "a:b:c:");
    EXPECT_TRUE(isExploiterInNyxIni(ini, "a"));
    // The text a:b does occur inside a:b:c:, but it spans two names and so is no match.
    EXPECT_FALSE(isExploiterInNyxIni(ini, "a:b"));
    // A hand-edited list without its last separator keeps both names apart.
    ini.exploiters = "a:b";
    // Plain appending would give a:bc: and merge two names; the missing colon has to be supplied
    // first.
    EXPECT_FALSE(addExploiterToNyxIni(ini, "c"));
    EXPECT_EQ(ini.exploiters, "a:b:c:");
    EXPECT_TRUE(isExploiterInNyxIni(ini, "b"));
    // The beginning of a longer name must not count as that name.
    ini.exploiters = "8301-K47:";
    EXPECT_FALSE(isExploiterInNyxIni(ini, "8301"));
}

class Registry : public nyx_test::ScratchFixture {
 protected:
    // Sets every field, with a fifth version number of 3, so that a value lost on the way to the
    // file and back shows up. It is returned by value, so a test can spoil one field of its own
    // copy.
    static NyxIni record() {
        NyxIni ini;
        ini.version = {7, 2, 1, 15, 3};
        ini.buildDate = "09/12/31";
        ini.exploiters = "A1:B2:";
        ini.homeDirectory = "/opt/morvel/nyx";
        ini.configRootDirectory = "/opt/morvel/nyx";
        return ini;
    }
};

// The writer refuses a value with a line break; at load such a value is
// left out (and logged), the rest kept, so the next save succeeds.
TEST_F(Registry, AValueWithALineBreakIsLeftOutAtLoad) {
    // The status differs by key: the loader can do without the build date and the configuration
    // root, but dropping the home leaves a required key missing. A carriage return is used because
    // a newline would simply end the line in the file.
    struct Case {
        const char* what;
        const char* line;
        int status;
    } cases[] = {
        {"configuration root", "NYX_ConfigRootDirectory = /opt/a\rb\n", NYXINI_OK},
        {"build date", "NYX_BuildDate = 09/1\r2/31\n", NYXINI_OK},
        {"home", "NYX_HomeDirectory = /opt/\rmorvel\n", NYXINI_KEY_MISSING},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this the message logged for an earlier case would satisfy the log check of a
        // later one.
        clearLog();
        // The valid home line is left out when the case brings its own; otherwise the valid home
        // would be loaded and the dropped one would not be reported as missing.
        writeFile(at("nyx.ini"), std::string("NYX_Version = 7.2.1.0015\nNYX_Exploiters = A1:\n") +
                                     (std::string(c.line).starts_with("NYX_Home")
                                          ? ""
                                          : "NYX_HomeDirectory = /opt/morvel/nyx\n") +
                                     c.line);
        NyxIni ini;
        ASSERT_EQ(loadNyxIniFromFile(at("nyx.ini"), &ini), c.status);
        EXPECT_EQ(ini.exploiters, "A1:");
        for (const std::string* value :
             {&ini.buildDate, &ini.homeDirectory, &ini.configRootDirectory})
            EXPECT_EQ(value->find('\r'), std::string::npos) << *value;
        EXPECT_NE(logged().find("holds a line break, ignored"), std::string::npos) << logged();
        Installer installer(false);
        EXPECT_EQ(saveNyxIniToFile(installer, at("nyx.ini"), ini), 0);
    }
}

TEST_F(Registry, WritesTheFiveLinesAndReadsThemBack) {
    Installer installer(true);
    ASSERT_EQ(saveNyxIniToFile(installer, at("nyx.ini"), record()), 0);
    // The fourth number is padded to four digits, so 15 is written as 0015, unlike the text from
    // getVersionString. The parser reads it back as 15, which keeps the round trip exact except
    // for the fifth number.
    EXPECT_EQ(
        readFile(at("nyx.ini")),
        "NYX_Version = 7.2.1.0015\nNYX_BuildDate = 09/12/31\nNYX_HomeDirectory = /opt/morvel/nyx\n"
        "NYX_Exploiters = A1:B2:\nNYX_ConfigRootDirectory = /opt/morvel/nyx\n");
    NyxIni back;
    ASSERT_EQ(loadNyxIniFromFile(at("nyx.ini"), &back), NYXINI_OK);
    NyxIni expected = record();
    expected.version.fifth = 0;  // not written
    EXPECT_EQ(back.version, expected.version);
    EXPECT_EQ(back.buildDate, expected.buildDate);
    EXPECT_EQ(back.exploiters, expected.exploiters);
    EXPECT_EQ(back.homeDirectory, expected.homeDirectory);
    EXPECT_EQ(back.configRootDirectory, expected.configRootDirectory);
    // A new file is journaled as created; 0666 less the mask.
    EXPECT_EQ(installer.events, (std::vector<EventLogEntry>{{EventLogOp::Created, at("nyx.ini")}}));
    EXPECT_EQ(nyx_test::modeOf(at("nyx.ini")), 0666u & ~currentUmask());
}

TEST_F(Registry, Reads) {
    struct Case {
        const char* what;
        // A std::string rather than a C string, because the last case has a NUL inside its 19
        // bytes. A loader that stopped at the NUL would accept version 1 and report 2 for the
        // missing keys instead of 3.
        std::string text;
        int status;
        const char* home;
    };
    const Case cases[] = {
        {"no blanks around =", "NYX_Version=1.2\nNYX_Exploiters=a:\nNYX_HomeDirectory=/h\n", 0,
         "/h"},
        {"build date and root may be missing",
         "NYX_Version = 1\nNYX_Exploiters =\nNYX_HomeDirectory = /h\n", 0, "/h"},
        {"a key repeated: the last wins",
         "NYX_Version = 1\nNYX_Exploiters = a:\nNYX_HomeDirectory = /h\nNYX_HomeDirectory = /g\n",
         0, "/g"},
        {"comment-like and unknown keys are ignored",
         "#NYX_HomeDirectory = /c\nNYX_Version = 1\nNYX_Exploiters = a:\nNYX_HomeDirectory = "
         "/h\nx\n",
         0, "/h"},
        {"home missing", "NYX_Version = 1\nNYX_Exploiters = a:\n", 2, ""},
        {"exploiters missing", "NYX_Version = 1\nNYX_HomeDirectory = /h\n", 2, "/h"},
        {"keys are case-sensitive",
         "nyx_version = 1\nNYX_Exploiters = a:\nNYX_HomeDirectory = /h\n", 2, "/h"},
        {"a bad version stops the reading", "NYX_Version = 1.x\nNYX_HomeDirectory = /h\n", 3, ""},
        {"a NUL inside the version", std::string("NYX_Version = 1\0.2\n", 19), 3, ""},
    };
    for (const Case& c : cases) {
        writeFile(at("nyx.ini"), c.text);
        NyxIni ini;
        // A missing key does not stop the reading, so the home is filled in even with status 2. A
        // bad version does stop it: the home line that follows stays unread and the field empty.
        EXPECT_EQ(loadNyxIniFromFile(at("nyx.ini"), &ini), c.status) << c.what;
        EXPECT_EQ(loadNyxIniFromFile(at("nyx.ini"), nullptr), c.status) << c.what;
        EXPECT_EQ(ini.homeDirectory, c.home) << c.what;
    }
    EXPECT_EQ(loadNyxIniFromFile(at("missing"), nullptr), NYXINI_CANNOT_OPEN);
}

// Replacing an existing registry carries its mode over and journals two steps, backup then
// creation. The rollback uses them to put the old text back under its name, which also uses up the
// backup.
TEST_F(Registry, RewriteKeepsABackupAndTheMode) {
    writeFile(at("nyx.ini"), "old registry\n");
    ::chmod(at("nyx.ini").c_str(), 0644);
    Installer installer(true);
    ASSERT_EQ(saveNyxIniToFile(installer, at("nyx.ini"), record()), 0);
    EXPECT_EQ(readFile(at("nyx.ini.bak")), "old registry\n");
    EXPECT_EQ(nyx_test::modeOf(at("nyx.ini")), 0644u);
    EXPECT_EQ(installer.events, (std::vector<EventLogEntry>{{EventLogOp::Backup, at("nyx.ini")},
                                                            {EventLogOp::Created, at("nyx.ini")}}));
    installer.rollbackEventLog();
    EXPECT_EQ(readFile(at("nyx.ini")), "old registry\n");
    EXPECT_FALSE(fs::exists(at("nyx.ini.bak")));
}

TEST_F(Registry, RefusesAValueThatWouldAddALine) {
    writeFile(at("nyx.ini"), "old registry\n");
    // The first value would add a second home line, and since the last one wins at load, it would
    // replace the real home.
    for (const char* bad : {"/h\nNYX_HomeDirectory = /evil", "/h\r"}) {
        NyxIni ini = record();
        ini.homeDirectory = bad;
        Installer installer(true);
        // The refusal has to come before the backup and the journal entry, so that a failed save
        // leaves the old file, no .bak and nothing to roll back.
        EXPECT_EQ(saveNyxIniToFile(installer, at("nyx.ini"), ini), FM_CANNOT_WRITE);
        EXPECT_EQ(readFile(at("nyx.ini")), "old registry\n");
        EXPECT_TRUE(installer.events.empty());
        EXPECT_FALSE(fs::exists(at("nyx.ini.bak")));
    }
    Installer installer(false);
    // A missing parent directory is not created by the save; it gives its own error code and
    // journals nothing.
    EXPECT_EQ(saveNyxIniToFile(installer, at("no/dir/nyx.ini"), record()), FM_CANNOT_OPEN_WRITE);
    EXPECT_TRUE(installer.events.empty());
}

TEST_F(Registry, LocationsLieBelowTheSystemRoot) {
    EXPECT_EQ(getNyxIniLocation(false), wex::systemPath("/etc/nyx"));
    EXPECT_EQ(getNyxIniFilename(false), wex::systemPath("/etc/nyx/nyx.ini"));
    const std::string home = getHomeDir();
    ASSERT_FALSE(home.empty());
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The added slash keeps out a sibling directory whose name merely begins like the root.
    EXPECT_EQ(home.rfind(std::string(wex::kSystemRoot) + "/", 0), 0u) << home;
    EXPECT_EQ(getNyxIniFilename(true), home + "/.nyx/nyx.ini");
}

class CommonDir : public nyx_test::SettingsFixture {
 protected:
    // Declared before file_, which takes its path from it. It puts the shared settings file back
    // when the fixture is destroyed, whatever the test did to it.
    nyx_test::CommonDirSettingsGuard guard_;
    const std::string file_ = guard_.file();
};

TEST_F(CommonDir, CreatesTheSettingsFileWithTheDefault) {
    // The guard has already made the parent directory; removing it makes the lookup create both
    // the directory and the file.
    fs::remove_all(fs::path(file_).parent_path());
    EXPECT_EQ(getMorvelCommonDir(), defaultMorvelCommonDir());
    EXPECT_EQ(readFile(file_), "morvel_common_dir=" + defaultMorvelCommonDir() + "\n");
    EXPECT_EQ(nyx_test::modeOf(file_), 0664u);
}

TEST_F(CommonDir, ASettingsFileThatCannotBeReadIsNotReplaced) {
    fs::remove_all(fs::path(file_).parent_path());
    // A directory under the file's name exists but cannot be read as a file, even by root, whom
    // permission bits would not stop.
    fs::create_directories(file_);
    EXPECT_EQ(getMorvelCommonDir(), defaultMorvelCommonDir());
    EXPECT_TRUE(fs::is_directory(file_));
    fs::remove(file_);
}

TEST_F(CommonDir, ReadsTheFirstKeyLine) {
    fs::create_directories(fs::path(file_).parent_path());
    struct Case {
        const char* text;
        std::string dir;
    };
    // Blanks around key and value are dropped. The first key line with an equals sign decides, so
    // /a wins over /b, the reverse of the registry, where the last line wins. A key without an
    // equals sign is passed over and the search goes on to /c.
    const Case cases[] = {
        {"morvel_common_dir=/var/common\n", "/var/common"},
        {"# shared\n other=1\n morvel_common_dir = /a \nmorvel_common_dir=/b\n", "/a"},
        {"other=1\n", defaultMorvelCommonDir()},
        // A line without a value names no directory: never the file-system root.
        {"morvel_common_dir=\n", defaultMorvelCommonDir()},
        {"morvel_common_dir\nmorvel_common_dir=/c\n", "/c"},
    };
    for (const Case& c : cases) {
        writeFile(file_, c.text);
        EXPECT_EQ(getMorvelCommonDir(), c.dir) << c.text;
        // Only an absent file is written with the default; one that lacks the key keeps its text.
        EXPECT_EQ(readFile(file_), c.text) << "the lookup rewrote the file";
    }
}

}  // namespace
