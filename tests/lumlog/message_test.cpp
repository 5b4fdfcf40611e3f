// Tests of typed parameters, message formatting over the printf engine,
// message binding through catalogues built by the catalogue compiler and
// through default texts, the level names and the library message table.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalogue_compiler.h"
#include "lumlog/lum_event.h"
#include "lumlog/zel.h"
#include "pon/handle.h"
#include "scratch_dir.h"

// Exercises the message half of the logging library: tables of hand-built parameters go into a
// list or a message, and the text that comes back is compared with an expected one. Text, lists
// and messages that the library allocates go into owners that call its own free functions, and a
// null result becomes an empty optional, so a refused format can stand in a table like any other
// outcome. The catalogue tests first compile a source text into a scratch directory and then bind
// messages against the resulting path. Level parsing and the message table need no such setup and
// are compared directly.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// The library allocated the text, so it goes back through ZelMemoryFree and not through delete.
struct TextFree {
    void operator()(char* text) const { ZelMemoryFree(text); }
};
using Text = std::unique_ptr<char, TextFree>;

// Takes ownership of a returned text, copies it and frees the original on return. Null becomes
// nullopt, which keeps a refusal apart from an empty result: the format "" gives "", while "%s %s"
// with one parameter gives nullopt.
std::optional<std::string> take(char* text) {
    Text owned(text);
    if (!owned) return std::nullopt;
    return std::string(owned.get());
}

// Takes an int so that the stored byte can be something other than 0 or 1; the tables use -1 and
// 65 to show how the byte is read.
LumParm boolParm(int v) {
    LumParm p{};
    p.type = LUM_PARM_BOOL;
    p.value.byteValue = static_cast<signed char>(v);
    return p;
}
// Shares byteValue with the bool parameter, so the type tag alone tells the two apart.
LumParm charParm(char v) {
    LumParm p{};
    p.type = LUM_PARM_CHAR;
    p.value.byteValue = static_cast<signed char>(v);
    return p;
}
LumParm intParm(int v) {
    LumParm p{};
    p.type = LUM_PARM_INT;
    p.value.intValue = v;
    return p;
}
// Carried in intValue just like an int, whatever width the platform gives to long; the tag is the
// difference. Values must therefore fit 32 bits, as -2000000000 does.
LumParm longParm(std::int32_t v) {
    LumParm p{};
    p.type = LUM_PARM_LONG;
    p.value.intValue = v;
    return p;
}
LumParm floatParm(float v) {
    LumParm p{};
    p.type = LUM_PARM_FLOAT;
    p.value.floatValue = v;
    return p;
}
LumParm doubleParm(double v) {
    LumParm p{};
    p.type = LUM_PARM_DOUBLE;
    p.value.doubleValue = v;
    return p;
}
// Borrows the pointer without copying, so the text must live as long as this parameter is used.
// Null is accepted on purpose: a table row checks that "%s" refuses it.
LumParm stringParm(const char* v) {
    LumParm p{};
    p.type = LUM_PARM_STRING;
    p.value.stringValue = const_cast<char*>(v);
    return p;
}

struct ListFree {
    void operator()(LumParmList* list) const { lumIntlFreeParmList(list); }
};
using ParmList = std::unique_ptr<LumParmList, ListFree>;

// Appends in vector order, so the first element becomes position 1. An empty vector gives an empty
// list, which is not the same argument as a null list. A failed append is recorded but does not
// stop the test.
ParmList makeList(const std::vector<LumParm>& parms) {
    ParmList list(lumIntlAllocParmList());
    for (const LumParm& p : parms) EXPECT_EQ(lumIntlParmListAppend(list.get(), &p), 1);
    return list;
}

struct MsgFree {
    void operator()(LumI18Msg* message) const { lumIntlFreeI18Msg(message); }
};
using Msg = std::unique_ptr<LumI18Msg, MsgFree>;

// ---- typed parameters -------------------------------------------------------

TEST(LumParmTest, CopyKeepsTypeAndValueAndDuplicatesStrings) {
    // One value for each type that has a helper. 70000 needs more than 16 bits, so a copy that
    // narrowed the long would compare unequal.
    const std::vector<LumParm> all = {boolParm(1),      charParm('q'),    intParm(-5),
                                      longParm(70000),  floatParm(1.25F), doubleParm(-2.5),
                                      stringParm("abc")};
    for (const LumParm& p : all) {
        LumParm* copy = LumCopyParm(&p);
        ASSERT_NE(copy, nullptr);
        // The result is 1 for equal and 0 for different, the reverse of the strcmp habit.
        EXPECT_EQ(LumCmpParms(copy, &p), 1) << p.type;
        // Strings compare by content, so a copy that merely shared the pointer would pass the
        // check above. This one demands a buffer of its own.
        if (p.type == LUM_PARM_STRING) {
            EXPECT_NE(copy->value.stringValue, p.value.stringValue);
        }
        LumFreeParm(copy);
    }
    EXPECT_EQ(LumCopyParm(nullptr), nullptr);
}

TEST(LumParmTest, CompareTable) {
    struct Case {
        // An empty optional stands for a null pointer argument, which lets one table cover null on
        // either side.
        std::optional<LumParm> a, b;
        int equal;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, 1},
        {intParm(1), std::nullopt, 0},
        {std::nullopt, intParm(1), 0},
        {intParm(7), intParm(7), 1},
        {intParm(7), longParm(7), 0},  // same value, different types
        {boolParm(1), boolParm(0), 0},
        {charParm('x'), charParm('x'), 1},
        {floatParm(0.5F), floatParm(0.5F), 1},
        {doubleParm(0.1), doubleParm(0.2), 0},
        {stringParm("same"), stringParm("same"), 1},
        {stringParm("same"), stringParm("Same"), 0},
        {LumParm{999, {}}, LumParm{999, {}}, 0},  // unknown types never compare equal
    };
    for (const Case& c : cases) {
        // Points into the table row itself, so nothing is copied and the pointer stays good for
        // the whole iteration.
        const LumParm* a = c.a ? &*c.a : nullptr;
        const LumParm* b = c.b ? &*c.b : nullptr;
        EXPECT_EQ(LumCmpParms(a, b), c.equal) << (a ? a->type : 0) << " vs " << (b ? b->type : 0);
    }
}

// ---- LumAprintf -------------------------------------------------------------

TEST(LumAprintfTest, FormatsTypedParameters) {
    struct Case {
        const char* format;
        std::vector<LumParm> parms;
        std::optional<std::string> expected;  // none: refused
    };
    // Two rows worth tracing: "%u" reads the int -1 as 32 unsigned bits and prints 4294967295, and
    // "%*d" uses up two parameters, 5 as the width and 42 as the value, giving three blanks and
    // "42". The refused rows expect no text at all, not a partly formatted one.
    const Case cases[] = {
        {"plain text", {}, "plain text"},
        {"", {}, ""},
        {"100%%", {}, "100%"},
        {"%2$s-%1$s", {stringParm("x"), stringParm("y")}, "y-x"},
        {"%s and %s", {stringParm("one"), stringParm("two")}, "one and two"},
        {"%d|%5d|%-4d|", {intParm(-3), intParm(42), intParm(7)}, "-3|   42|7   |"},
        {"%ld", {longParm(-2000000000)}, "-2000000000"},
        {"%u", {intParm(-1)}, "4294967295"},
        {"%x", {intParm(255)}, "ff"},
        {"%d", {boolParm(1)}, "1"},
        {"%d", {boolParm(-1)}, "-1"},  // the bool's byte is sign-extended
        {"%c%c", {charParm('o'), charParm('k')}, "ok"},
        {"%.2f", {floatParm(1.5F)}, "1.50"},
        {"%f", {doubleParm(-0.25)}, "-0.250000"},
        {"%*d", {intParm(5), intParm(42)}, "   42"},
        {"%3$s%1$s%2$s", {stringParm("b"), stringParm("c"), stringParm("a")}, "abc"},
        // Too few parameters: nothing is formatted.
        {"%s %s", {stringParm("only")}, std::nullopt},
        {"%2$s", {stringParm("only")}, std::nullopt},
        // A conversion that reads another C type than the parameter holds.
        {"%s", {intParm(1234)}, std::nullopt},
        {"%s", {doubleParm(1.0)}, std::nullopt},
        {"%s", {charParm('a')}, std::nullopt},
        {"%d", {stringParm("12")}, std::nullopt},
        {"%f", {intParm(3)}, std::nullopt},
        {"%d", {doubleParm(3.0)}, std::nullopt},
        {"%p", {stringParm("x")}, std::nullopt},
        {"%n", {intParm(0)}, std::nullopt},
        {"%ls", {stringParm("narrow")}, std::nullopt},
        {"%s", {stringParm(nullptr)}, std::nullopt},
        {"%*d", {stringParm("w"), intParm(1)}, std::nullopt},
        // Extra parameters are left unused.
        {"%s", {stringParm("used"), intParm(9)}, "used"},
    };
    for (const Case& c : cases) {
        ParmList list = makeList(c.parms);
        // The optionals are compared whole, so a null return matches only a row that expects a
        // refusal.
        EXPECT_EQ(take(LumAprintf(c.format, list.get())), c.expected) << c.format;
    }
}

// A catalogue text may name one position twice; the slot keeps one value, so
// conversions that read it as different kinds of value are refused (a text
// pointer read from an int, narrow text read as wide) rather than crash.
TEST(LumAprintfTest, APositionNamedTwiceMustBeReadAsOneKindOfValue) {
    struct Case {
        const char* format;
        std::vector<LumParm> parms;
        std::optional<std::string> expected;  // none: refused
    };
    // In the rows with -5 the same slot is read at two widths: %lld prints -5, so the sign is
    // carried into the wider type, and %u prints 4294967296 - 5 = 4294967291. Both orders are
    // listed because the first reading must not settle the width of the second. In "%1$*1$d" the 3
    // is both width and value, giving two blanks and "3".
    const Case cases[] = {
        {"%1$s%1$d", {intParm(1234)}, std::nullopt},
        {"%1$d%1$s", {stringParm("text")}, std::nullopt},
        {"%1$ls%1$s", {stringParm("narrow")}, std::nullopt},
        {"%1$s%1$ls", {stringParm("narrow")}, std::nullopt},
        {"%1$f%1$d", {intParm(3)}, std::nullopt},
        {"%1$d%1$f", {doubleParm(3.0)}, std::nullopt},
        {"%1$p%1$d", {intParm(3)}, std::nullopt},
        {"%1$n%1$d", {intParm(3)}, std::nullopt},
        {"%2$*1$s", {stringParm("w"), stringParm("x")}, std::nullopt},  // width is also text
        {"%1$*1$s", {stringParm("x")}, std::nullopt},
        {"%1$.*1$s", {stringParm("x")}, std::nullopt},
        {"%s %1$d", {intParm(5)}, std::nullopt},  // sequential and positional meet
        // One kind read twice is fine, integers at any width.
        {"%1$s=%1$s", {stringParm("a")}, "a=a"},
        {"%1$d (0x%1$x)", {intParm(255)}, "255 (0xff)"},
        {"%1$ld %1$hd %1$c", {intParm(65)}, "65 65 A"},
        {"%1$*1$d", {intParm(3)}, "  3"},
        {"%1$lld|%1$u", {intParm(-5)}, "-5|4294967291"},  // each at its own width
        {"%1$u|%1$lld", {intParm(-5)}, "4294967291|-5"},
        {"%1$.2f %1$g", {doubleParm(0.5)}, "0.50 0.5"},
    };
    for (const Case& c : cases) {
        ParmList list = makeList(c.parms);
        EXPECT_EQ(take(LumAprintf(c.format, list.get())), c.expected) << c.format;
        // A single parameter can also be formatted without a list. That route must agree with the
        // list route, refusals included: "%1$s%1$d" with 1234 gives null from both.
        if (c.parms.size() == 1) {
            EXPECT_EQ(take(lumParmToUTF8Str(c.format, &c.parms[0])), c.expected) << c.format;
        }
    }
}

// A null format is refused even when a list is there. A null list counts as having no parameters:
// literal text passes through, but "%d" has nothing to read and is refused.
TEST(LumAprintfTest, NoFormatOrNoListArgument) {
    ParmList list = makeList({intParm(1)});
    EXPECT_EQ(take(LumAprintf(nullptr, list.get())), std::nullopt);
    EXPECT_EQ(take(LumAprintf("no conversions", nullptr)), "no conversions");
    EXPECT_EQ(take(LumAprintf("%d", nullptr)), std::nullopt);
}

TEST(LumAprintfTest, OneParameterAloneByTypeOrFormat) {
    struct Case {
        const char* format;
        LumParm parm;
        std::optional<std::string> expected;
    };
    // With a null format the type picks the conversion. That makes a bool come out differently by
    // route: 65 prints as "A" here, whereas an explicit "%d" prints the number. Type 999 has no
    // conversion to pick, so the result is null.
    const Case cases[] = {
        {nullptr, boolParm(65), "A"},  // a bool prints as the character of its code
        {nullptr, charParm('z'), "z"},
        {nullptr, intParm(-17), "-17"},
        {nullptr, longParm(123456), "123456"},
        {nullptr, floatParm(2.5F), "2.500000"},
        {nullptr, doubleParm(0.125), "0.125000"},
        {nullptr, stringParm("text"), "text"},
        {"%05d", intParm(42), "00042"},
        {"[%s]", stringParm("in"), "[in]"},
        {"%s", intParm(42), std::nullopt},
        {nullptr, LumParm{999, {}}, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(take(lumParmToUTF8Str(c.format, &c.parm)), c.expected) << c.parm.type;
        // The samples are plain ASCII, so the local form is expected to have the same bytes as the
        // UTF-8 form.
        EXPECT_EQ(take(lumParmToLocalStr(c.format, &c.parm)), c.expected) << c.parm.type;
    }
    EXPECT_EQ(lumParmToUTF8Str(nullptr, nullptr), nullptr);
}

// ---- messages ---------------------------------------------------------------

TEST(LumI18MsgTest, ParametersAreCopiedInOrderAndCopiesAreDeep) {
    std::string value = "original";
    // Positions follow the order of the calls below: the string is 1, the int 2, and so on to the
    // long at 7. Swapping two calls would pair a conversion with the wrong type.
    Msg message(LumAllocI18Msg(nullptr, 2, 3, "%1$s %2$d %3$c %4$d %5$.1f %6$.1f %7$d"));
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(LumAddI18MsgParmString(message.get(), value.c_str()), 1);
    EXPECT_EQ(LumAddI18MsgParmInt(message.get(), 12), 1);
    EXPECT_EQ(LumAddI18MsgParmChar(message.get(), 'c'), 1);
    EXPECT_EQ(LumAddI18MsgParmBool(message.get(), 1), 1);
    EXPECT_EQ(LumAddI18MsgParmFloat(message.get(), 0.5F), 1);
    EXPECT_EQ(LumAddI18MsgParmDouble(message.get(), 1.5), 1);
    EXPECT_EQ(LumAddI18MsgParmLong(message.get(), -9), 1);
    // The new text is as long as the old one, so it can overwrite the characters in place. A
    // message that had kept the caller's pointer would then print "changed!" below.
    value = "changed!";
    Msg copy(LumCopyI18Msg(message.get()));
    ASSERT_NE(copy, nullptr);
    // The source is destroyed before the copy is bound, so texts or parameters shared between the
    // two would be read after being freed.
    message.reset();
    EXPECT_EQ(take(LumBindI18Msg(copy.get())), "original 12 c 1 0.5 1.5 -9");
    EXPECT_EQ(copy->set, 2);
    EXPECT_EQ(copy->key, 3);
    // Null is answered quietly: adding returns 0, while copying and binding return null.
    EXPECT_EQ(LumAddI18MsgParmInt(nullptr, 1), 0);
    EXPECT_EQ(LumCopyI18Msg(nullptr), nullptr);
    EXPECT_EQ(LumBindI18Msg(nullptr), nullptr);
}

TEST(LumI18MsgTest, SettersReplaceCopies) {
    Msg message(LumAllocI18Msg("cat", 1, 1, "old"));
    std::string text = "new %s";
    LumSetI18MsgTxt(message.get(), text.c_str());
    // A null name clears the catalogue "cat" given at allocation, so binding falls back on the
    // default text set just above.
    LumSetI18MsgCat(message.get(), nullptr);
    LumSetI18MsgSet(message.get(), 4);
    LumSetI18MsgKey(message.get(), 5);
    // Changes the caller's buffer after the setter has run; the message must still bind "new %s"
    // from its own copy.
    text = "gone";
    LumAddI18MsgParmString(message.get(), "one");
    EXPECT_EQ(message->catalog, nullptr);
    EXPECT_EQ(message->set, 4);
    EXPECT_EQ(message->key, 5);
    EXPECT_EQ(take(LumBindI18Msg(message.get())), "new one");
}

TEST(LumI18MsgTest, BindsDefaultTexts) {
    struct Case {
        const char* text;
        std::vector<LumParm> parms;
        std::optional<std::string> expected;
    };
    // A default text that cannot be formatted is still returned, conversions and all, so a record
    // keeps some readable text. Only a message without any text binds to null.
    const Case cases[] = {
        {"%2$s-%1$s", {stringParm("x"), stringParm("y")}, "y-x"},
        // Formatting fails: the default text as it stands.
        {"%s needs %s", {stringParm("one")}, "%s needs %s"},
        {"%s", {intParm(5)}, "%s"},
        {"count %d", {}, "count %d"},
        {nullptr, {stringParm("x")}, std::nullopt},
    };
    for (const Case& c : cases) {
        Msg message(LumAllocI18Msg(nullptr, 0, 0, c.text));
        for (const LumParm& p : c.parms) {
            // Appends straight to the list inside the message, so one loop serves parameters of
            // any type. The list belongs to the message and is not freed here.
            ASSERT_EQ(lumIntlParmListAppend(lumGetI18MsgParmList(message.get()), &p), 1);
        }
        EXPECT_EQ(take(lumIntlBindI18Msg(message.get())), c.expected)
            << (c.text != nullptr ? c.text : "(none)");
    }
}

TEST(LumI18MsgTest, LibraryMessageBindsItsRowWithPositions) {
    // Row 0 of the table names the catalogue, and a row's index doubles as its key: 61 is passed
    // as the key and selects the default text. The key and the row must be changed together.
    Msg message(LumAllocI18Msg(lummsg[0], LUM_MSG_SET, 61, lummsg[61]));
    LumAddI18MsgParmString(message.get(), "lumlog.obj");
    LumAddI18MsgParmString(message.get(), "lum_consolehandler");
    LumAddI18MsgParmString(message.get(), "lum_filehandler");
    EXPECT_EQ(take(LumBindI18Msg(message.get())),
              "LUMBC0061W Object 'lumlog.obj' exists but is of class 'lum_consolehandler' "
              "instead of 'lum_filehandler' .");
}

TEST(LumI18MsgTest, PrintsAsLocalTextCutToItsLimit) {
    struct Case {
        std::string text;
        std::string printed;
    };
    // The text is data and not a format, so "%s" is printed as it stands. In the last row 100
    // characters too many go in and exactly LUM_LOCAL_TEXT_MAX come out.
    const Case cases[] = {
        {"plain record\n", "plain record\n"},
        {"%s stays literal", "%s stays literal"},
        {std::string(LUM_LOCAL_TEXT_MAX + 100, 'x'), std::string(LUM_LOCAL_TEXT_MAX, 'x')},
    };
    for (const Case& c : cases) {
        ::testing::internal::CaptureStderr();
        lumI18PrintUTF8AsLocal(stderr, c.text.c_str());
        // Anything still buffered has to reach the captured stream before the capture ends.
        std::fflush(stderr);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.printed);
    }
}

// ---- catalogues built by the catalogue compiler ---------------------------

class CatalogMessageThreaded : public ::testing::Test {
 protected:
    // The member is assigned only after the check. If no directory could be made, dir_ stays
    // empty, and TearDown, which runs even then, has no path to delete.
    void SetUp() override {
        const std::string dir = wextest::makeScratchDir("lum_msg_").string();
        ASSERT_FALSE(dir.empty());
        dir_ = dir;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Compiles message source into name.cat and returns the catalogue's path.
    std::string compile(const std::string& name, const std::string& source) {
        return lumtest::compileCatalogue(dir_, name, source);
    }

    fs::path dir_;
};

TEST_F(CatalogMessageThreaded, BindsCatalogueTextsOrDefaults) {
    // "$set" opens a set, and each line after it starts with its key. The translations share no
    // wording with the defaults, so the result shows which of the two was used.
    const std::string cat = compile("app",
                                    "$set 1\n"
                                    "1 Datei %1$s hat %2$d Zeilen\n"
                                    "2 Umgestellt: %2$s vor %1$s\n"
                                    "3 Kaputt: %s\n"
                                    "4 Zu viele: %s %s %s\n"
                                    "$set 2\n"
                                    "1 Zweiter Satz %s\n");
    // Lies in the scratch directory but is never compiled, so opening it must fail.
    const std::string missing = (dir_ / "missing.cat").string();
    struct Case {
        std::string catalog;
        int set, key;
        const char* text;
        std::vector<LumParm> parms;
        std::string expected;
    };
    // Two fallbacks must stay apart. When no translation is found, the default is formatted: key 9
    // with "used" gives "default used". When a translation is found but cannot take the
    // parameters, the default comes back raw: key 3 with 99 gives "Broken: %d", not "Broken: 99".
    const Case cases[] = {
        {cat,
         1,
         1,
         "File %1$s has %2$d lines",
         {stringParm("a.txt"), intParm(3)},
         "Datei a.txt hat 3 Zeilen"},
        {cat, 1, 2, "Swapped", {stringParm("x"), stringParm("y")}, "Umgestellt: y vor x"},
        {cat, 2, 1, "second set %s", {stringParm("s")}, "Zweiter Satz s"},
        // The catalogue lacks the key or the set: the default text, formatted.
        {cat, 1, 9, "default %s", {stringParm("used")}, "default used"},
        {cat, 7, 1, "no set %d", {intParm(7)}, "no set 7"},
        // No such catalogue: the default text, formatted.
        {missing, 1, 1, "fallback %d", {intParm(1)}, "fallback 1"},
        // The translation's %s meets an integer: refused, the default unformatted.
        {cat, 1, 3, "Broken: %d", {intParm(99)}, "Broken: %d"},
        // The translation wants more parameters than the message has.
        {cat, 1, 4, "Too many: %s", {stringParm("1")}, "Too many: %s"},
    };
    for (const Case& c : cases) {
        Msg message(LumAllocI18Msg(c.catalog.c_str(), c.set, c.key, c.text));
        for (const LumParm& p : c.parms) {
            ASSERT_EQ(lumIntlParmListAppend(lumGetI18MsgParmList(message.get()), &p), 1);
        }
        EXPECT_EQ(take(LumBindI18Msg(message.get())), c.expected) << c.set << "/" << c.key;
    }
}

// ---- levels -----------------------------------------------------------------

TEST(LumLevelTest, LevelFromText) {
    struct Case {
        const char* text;
        LumLevel level;
    };
    // Names match in any letter case but must be complete, so "WAR" fails. Numbers may have
    // leading blanks, a sign and trailing text: " 42" gives 42 and "+12abc" gives 12. Names may
    // not have blanks in front, so " INFO" fails. A number too large for 32 bits is refused and
    // not wrapped. Failure is -9999, the same value that "DEBUG_NULL" gives.
    const Case cases[] = {
        {nullptr, -9999},       {"FATAL", 7000},     {"error", 6000},
        {"Warning", 5000},      {"warn", 5000},      {"INFORMATION", 4000},
        {"info", 4000},         {"DEBUG_MIN", 3000}, {"min", 3000},
        {"DEBUG_MID", 2000},    {"Mid", 2000},       {"DEBUG_MAX", 1000},
        {"MAXIMUM", 1000},      {"all", 0},          {"OFF", 9999},
        {"DEBUG_NULL", -9999},  {" 42", 42},         {"-7", -7},
        {"+12abc", 12},         {"3000", 3000},      {"WAR", -9999},
        {" INFO", -9999},       {"", -9999},         {"verbose", -9999},
        {"99999999999", -9999},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LumGetLevelFromString(c.text), c.level) << (c.text ? c.text : "(none)");
    }
}

// ---- the library message table -------------------------------------------

// A message id: LUM, an optional two-letter area, digits, a severity, a blank.
bool startsWithMessageId(const std::string& text) {
    if (text.rfind("LUM", 0) != 0) return false;
    std::size_t i = 3;
    // The area is taken as a pair of capitals or not at all, and the length is tested before
    // either character is read. For "LUMBC0061W ..." the index moves from 3 to 5.
    if (i + 1 < text.size() && std::isupper(static_cast<unsigned char>(text[i])) &&
        std::isupper(static_cast<unsigned char>(text[i + 1]))) {
        i += 2;
    }
    const std::size_t digits = i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    // Allows two to four digits and makes sure two more characters exist before they are read. In
    // "LUMBC0061W Object" the digits fill 5 to 8, so index 9 is the severity and 10 the blank.
    if (i - digits < 2 || i - digits > 4 || i + 2 > text.size()) return false;
    return (text[i] == 'E' || text[i] == 'W' || text[i] == 'I') && text[i + 1] == ' ';
}

TEST(LumMsgTableTest, RowsAreIdsDescriptionsOrFillers) {
    EXPECT_STREQ(lummsg[0], "lummsg");
    int messages = 0;
    int descriptions = 0;
    // Starts at 1 because row 0 is the catalogue name and fits none of the three kinds.
    for (int row = 1; row < LUM_MSG_TABLE_SIZE; ++row) {
        const std::string text = lummsg[row];
        char filler[16];
        // A filler carries its own row number in three digits, so row 7 would read "unused007". A
        // row inserted or removed by mistake shifts the rest and shows up here.
        std::snprintf(filler, sizeof filler, "unused%03d", row);
        // Fillers are sorted out first; otherwise an unused row between 100 and 142 would be
        // counted as a description.
        if (text.rfind("unused", 0) == 0) {
            EXPECT_EQ(text, filler);
        } else if (row >= 100 && row <= 142) {
            ++descriptions;
            EXPECT_EQ(text.rfind("LUM", 0), std::string::npos) << row;
        } else {
            ++messages;
            EXPECT_TRUE(startsWithMessageId(text)) << row << ": " << text;
        }
        // Compares pointers and not contents: the lookup must hand out the table's own entry.
        EXPECT_EQ(lumMsgText(row), lummsg[row]);
    }
    // The nearest indexes outside the table at either end must give null and not read beyond it.
    EXPECT_EQ(lumMsgText(-1), nullptr);
    EXPECT_EQ(lumMsgText(LUM_MSG_TABLE_SIZE), nullptr);
    // The totals pin the make-up of the table. Turning a filler into a message, or the reverse,
    // needs the count here changed as well.
    EXPECT_EQ(descriptions, 10);
    EXPECT_EQ(messages, 42);
    for (int row = 90; row <= 95; ++row) EXPECT_EQ(std::string(lummsg[row]).rfind("unused", 0), 0U);
    // Two rows are compared in full, because the checks above look only at how a text begins.
    EXPECT_STREQ(lummsg[70],
                 "LUMBC0070W The logging method parameter list did not end with a NULL.");
    EXPECT_STREQ(lummsg[33],
                 "LUMBC0033E A \"NULL\" value for parameter %1$s was passed to the function %2$s. "
                 "The function call will be ignored.");
}

}  // namespace
