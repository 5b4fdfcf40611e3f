// Tests of the logging calls through an opened toolkit: loggability, the
// events the public calls build from their typed lists, the library's own
// reports and their re-entry guard, and the problem-determination logger.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "chain.h"
#include "lumlog/cx_platform.h"
#include "lumlog/lum_event.h"
#include "lumlog/lum_object.h"
#include "lumlog/lum_toolkit.h"
#include "lumlog/zel.h"
#include "scratch_dir.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

using Props = std::vector<std::pair<std::string, std::string>>;

// Holds copies of the parts of one event that the tests compare, so the checks can run after the
// logging call has returned. The optional messageId keeps a null identifier apart from an empty
// one, a difference the problem-determination tests check.
struct Captured {
    LumLevel level = 0;
    bool isMessage = false;
    std::string text;
    std::string catalog;
    int parmCount = 0;
    Props props;
    std::optional<std::string> messageId;

    // Searches in stored order and returns the first match. An absent key gives nullopt rather
    // than an empty string, so a test can tell a property that was not added from one added with
    // an empty value.
    std::optional<std::string> prop(const std::string& key) const {
        for (const auto& [k, v] : props) {
            if (k == key) return v;
        }
        return std::nullopt;
    }
};

// Events seen by each capturing handler, by handler name. Handlers run under
// the library's mutex; the tests read the records after the calls return.
std::map<std::string, std::vector<Captured>> gCaptured;
// Counts the runs of failingProcess under whatever handler name. SetUp resets it, so a test reads
// its own total.
int gFailingCalls = 0;

// Takes ownership of text: copies it into a std::string and releases the original with the
// library's own deallocator. Null comes back as an empty string, so a caller that must tell the
// two apart has to test the pointer first.
std::string takeText(char* text) {
    std::string s = text != nullptr ? text : "";
    ZelMemoryFree(text);
    return s;
}

// Process operation of the capturing class. It checks the enabled flag itself and records nothing
// for a disabled handler. Each path returns 0.
int captureProcess(LumObject* handler, LumEvent* event) {
    if (handler == nullptr || event == nullptr || !handler->enabled.load()) return 0;
    Captured c;
    c.level = event->level;
    c.isMessage = event->isMessage;
    // Binding fills the parameters into the text, so the tests compare the finished wording, for
    // example "min x 5" for "min %s %d".
    c.text = takeText(lumIntlBindI18Msg(event->message));
    if (event->message != nullptr) {
        if (event->message->catalog != nullptr) c.catalog = event->message->catalog;
        if (event->message->parms != nullptr) c.parmCount = event->message->parms->count;
    }
    // Copies the properties in the iterator's order and does not sort them.
    // ProblemDeterminationFieldsInOrder compares the whole vector, so this order is part of what
    // is tested.
    for (LumStringToStringMapIter at = lumIntlStringToStringMapIterator(event->properties);
         lumIntlStringToStringMapIterHasNext(at) != 0; at = lumIntlStringToStringMapIterNext(at)) {
        c.props.emplace_back(takeText(lumIntlStringToStringMapIterGetKey(at)),
                             takeText(lumIntlStringToStringMapIterGetVal(at)));
    }
    // A null identifier leaves the optional unset, while an empty one is stored as a present empty
    // string.
    if (event->messageId != nullptr) c.messageId = event->messageId;
    // Keyed by handler name because "capture" and "errors" share this one function. The name alone
    // separates ordinary events from the library's own reports.
    gCaptured[handler->name].push_back(std::move(c));
    return 0;
}

// A handler whose every write fails and is reported, as a full disk would be.
int failingProcess(LumObject* handler, LumEvent*) {
    if (handler == nullptr || !handler->enabled.load()) return 0;
    ++gFailingCalls;
    // The report is made while the handler is still processing. When the error logger also writes
    // through this handler, the call leads back here, which is the loop ReentryTest exercises.
    LumReportPlatformErr(CX_STATUS_PLATFORM, ENOSPC);
    return 0;
}

// Base configuration for the fixture. The error logger writes to "errors", apart from "capture",
// so tests can assert that no report was made, and the standard error handler is off so it adds
// nothing to captured output. Loggers differ mainly in level and class; "family" sets values for
// its dotted descendants to inherit, and "failing" sets no level.
constexpr const char* kBaseProperties =
    "capture.className=test_capture_handler\n"
    "errors.className=test_capture_handler\n"
    "failer.className=test_failing_handler\n"
    "lumlog.errorLogger.listenerNames=errors\n"
    "lumlog.stderrHandler.logging=off\n"
    "trace.className=lum_basiclogger\n"
    "trace.listenerNames=capture\n"
    "trace.level=DEBUG_MAX\n"
    "min.className=lum_basiclogger\n"
    "min.listenerNames=capture\n"
    "min.level=DEBUG_MIN\n"
    "anything.className=lum_basiclogger\n"
    "anything.listenerNames=capture\n"
    "anything.level=DEBUG_NULL\n"
    "pdbare.className=lum_pdlogger\n"
    "pdbare.listenerNames=capture\n"
    "pdbare.level=DEBUG_MAX\n"
    "pdfull.className=lum_pdlogger\n"
    "pdfull.listenerNames=capture\n"
    "pdfull.level=DEBUG_MAX\n"
    "pdfull.organization=Org\n"
    "pdfull.product=Prod\n"
    "pdfull.component=Comp\n"
    "pdfull.client=Cli\n"
    "pdfull.server=srv.example.com\n"
    "pdfull.serverFormat=FQDN\n"
    "pdfull.productInstance=Inst\n"
    "family.className=lum_pdlogger\n"
    "family.level=WARN\n"
    "family.listenerNames=capture\n"
    "family.product=FamilyProduct\n"
    "family.child.level=ERROR\n"
    "failing.className=lum_basiclogger\n"
    "failing.listenerNames=failer\n";

// Opens a fresh toolkit from a properties file in a scratch directory for each test. Derived
// fixtures change the configuration by overriding extraProperties, not by reopening the library.
class LoggerTest : public ::testing::Test {
 protected:
    void SetUp() override {
        gCaptured.clear();
        gFailingCalls = 0;
        const std::string dir = wextest::makeScratchDir("lum_logger_").string();
        ASSERT_FALSE(dir.empty());
        dir_ = dir;
        // Class registration is legal while the library is closed.
        LumAddHandlerClass("test_capture_handler", nullptr, nullptr, nullptr,
                           LumBasicObjectFCfgChange, captureProcess, nullptr, nullptr);
        LumAddHandlerClass("test_failing_handler", nullptr, nullptr, nullptr,
                           LumBasicObjectFCfgChange, failingProcess, nullptr, nullptr);
        const fs::path file = dir_ / "test.properties";
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the toolkit reads the file. The extra lines come last, and derived fixtures rely
        // on a repeated key taking the later value.
        std::ofstream(file) << kBaseProperties << extraProperties();
        ASSERT_EQ(LumOpenToolkit(file.c_str()), 1);
    }

    // The order matters: references are released while the toolkit is still open, and the
    // directory is removed after closing, when a file handler no longer writes there. PDRecordTest
    // has already closed the toolkit by this point, so the close can be a second one.
    void TearDown() override {
        for (LumObject* logger : held_) LumReleaseObject(logger);
        LumCloseToolkit();
        fs::remove_all(dir_);
    }

    // Called from SetUp, after construction, so the derived override runs. dir_ is already set at
    // that moment and may be used to build file names.
    virtual std::string extraProperties() { return ""; }

    // Fetches a named object and records the reference in held_ for TearDown to release, so
    // callers must not release it themselves. ASSERT macros need a void function, so a failure
    // here is nonfatal and callers assert on the result again.
    LumObject* logger(const char* name) {
        LumObject* object = LumGetObject(name, nullptr);
        EXPECT_NE(object, nullptr) << name;
        if (object != nullptr) held_.push_back(object);
        return object;
    }

    // The map's operator[] creates a missing entry, so a handler that received nothing gives an
    // empty vector. The reference is invalid after gCaptured.clear(), which is why the table loops
    // call this again for each case.
    static std::vector<Captured>& seen(const std::string& handler) { return gCaptured[handler]; }

    fs::path dir_;
    std::vector<LumObject*> held_;
};

TEST_F(LoggerTest, LoggabilityByLevelAndState) {
    LumObject* min = logger("min");
    LumObject* anything = logger("anything");
    LumObject* off = logger("trace");
    ASSERT_TRUE(min && anything && off);
    // "trace" is configured to pass DEBUG_MAX, so the zeros in its rows come from the disabled
    // state and not from its level.
    LumSetObjectEnabled(off, 0);
    struct Case {
        LumObject* logger;
        LumLevel level;
        int loggable;
    };
    // The threshold is inclusive: "min" stands at 3000, so 3000 passes and 2000 does not. The
    // value -9999 is not compared as a plain number, since it passes "min" although it is lower. A
    // disabled logger blocks even -9999, and a null logger gives 0.
    const Case cases[] = {
        {min, 3000, 1},  {min, 7000, 1},      {min, 2000, 0},     {min, 1000, 0},
        {min, -9999, 1}, {anything, 1000, 1}, {anything, 0, 1},   {anything, -9999, 1},
        {off, 7000, 0},  {off, -9999, 0},     {nullptr, 7000, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LumIsLoggable(c.logger, c.level), c.loggable)
            << (c.logger ? c.logger->name : "(none)") << " at " << c.level;
    }
    // The public call gives 1 for this same logger and level in the table above; the internal one,
    // called directly from a test, is expected to give 0.
    EXPECT_EQ(lumIntlIsLoggable(min, 7000), 0);
    // A non-logger object never takes events.
    LumObject* handler = LumGetObject("capture", nullptr);
    // This reference is taken without the logger() helper, so held_ does not know it and the test
    // has to release it itself.
    ASSERT_NE(handler, nullptr);
    EXPECT_EQ(LumIsLoggable(handler, 7000), 0);
    // The log function is null for an object that cannot take events. The lines below show it
    // present for an enabled logger and null again for a disabled one.
    EXPECT_EQ(LumLoggerGetFLog(handler), nullptr);
    LumReleaseObject(handler);
    EXPECT_NE(LumLoggerGetFLog(min), nullptr);
    EXPECT_EQ(LumLoggerGetFLog(off), nullptr);

    // The disabled logger passes nothing, messages included.
    LumLogMsg(off, nullptr, 0, 0, "dropped", 0);
    // The debug calls return 0 when the event is refused, here because of the disabled state and
    // on the next line because 2000 is below the 3000 of "min".
    EXPECT_EQ(LumLogDebugMin(off, "f.c", "fn", 1, "dropped", 0), 0);
    EXPECT_EQ(LumLogDebugMid(min, "f.c", "fn", 1, "below the level", 0), 0);
    EXPECT_TRUE(seen("capture").empty());
}

// Runs each public call once through a logger that passes every level used and compares the
// resulting event with a table row.
TEST_F(LoggerTest, PublicCallsBuildTheirEvents) {
    LumObject* trace = logger("trace");
    ASSERT_NE(trace, nullptr);
    struct Case {
        const char* name;
        std::function<void()> call;
        LumLevel level;
        bool isMessage;
        std::string text;
        // An unset optional means the property must be absent, not merely empty.
        std::optional<std::string> file, line, function;
    };
    // The variable arguments are pairs of a type code and a value, ended by 0: 507, "x", 502, 5, 0
    // fills "%s %d" with x and 5. A null file name drops the line number too, as DebugNoFile
    // passes 40 and expects neither. The level does not decide the message flag: Msg and Text both
    // carry -9999, yet Msg alone is a message.
    const Case cases[] = {
        {"DebugMin",
         [&] { LumLogDebugMin(trace, "a.c", "fa", 10, "min %s %d", 507, "x", 502, 5, 0); }, 3000,
         false, "min x 5", "a.c", "10", "fa"},
        {"DebugMid", [&] { LumLogDebugMid(trace, "b.c", "fb", 20, "mid %c", 506, 'q', 0); }, 2000,
         false, "mid q", "b.c", "20", "fb"},
        {"DebugMax", [&] { LumLogDebugMax(trace, "c.c", nullptr, 30, "max %.1f", 504, 1.5, 0); },
         1000, false, "max 1.5", "c.c", "30", std::nullopt},
        {"DebugNoFile", [&] { LumLogDebugMin(trace, nullptr, "fd", 40, "%ld", 503, -7, 0); }, 3000,
         false, "-7", std::nullopt, std::nullopt, "fd"},
        {"Msg", [&] { LumLogMsg(trace, "nocat", 1, 2, "msg %s", 507, "m", 0); }, -9999, true,
         "msg m", std::nullopt, std::nullopt, std::nullopt},
        {"Info", [&] { LumLogInfo(trace, nullptr, 0, 0, "info %d", 501, 1, 0); }, 4000, true,
         "info 1", std::nullopt, std::nullopt, std::nullopt},
        {"Warn", [&] { LumLogWarn(trace, "nocat", 0, 0, "warn", 0); }, 5000, true, "warn",
         std::nullopt, std::nullopt, std::nullopt},
        {"Error", [&] { LumLogError(trace, "nocat", 0, 0, "error %.2f", 505, 0.25, 0); }, 6000,
         true, "error 0.25", std::nullopt, std::nullopt, std::nullopt},
        {"Fatal", [&] { LumLogFatal(trace, "nocat", 0, 0, "fatal", 0); }, 7000, true, "fatal",
         std::nullopt, std::nullopt, std::nullopt},
        {"Text", [&] { LumLogText(trace, "text %s", 507, "t", 0); }, -9999, false, "text t",
         std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        // Clearing per case makes the count of one below refer to this call alone, and it also
        // empties the "errors" records.
        gCaptured.clear();
        c.call();
        // Fatal on purpose, because the next line indexes the first record.
        ASSERT_EQ(seen("capture").size(), 1U) << c.name;
        const Captured& got = seen("capture")[0];
        EXPECT_EQ(got.level, c.level) << c.name;
        EXPECT_EQ(got.isMessage, c.isMessage) << c.name;
        EXPECT_EQ(got.text, c.text) << c.name;
        EXPECT_EQ(got.prop(LUM_PROP_SRCFILE), c.file) << c.name;
        EXPECT_EQ(got.prop(LUM_PROP_SRCLINE), c.line) << c.name;
        EXPECT_EQ(got.prop(LUM_PROP_SRCFUNCTION), c.function) << c.name;
        EXPECT_TRUE(seen("errors").empty()) << c.name;
    }
}

TEST_F(LoggerTest, CataloguedMessageThroughALogger) {
    LumObject* trace = logger("trace");
    ASSERT_NE(trace, nullptr);
    // The library's own catalogue has no translation here: the row text is used.
    LumLogMsg(trace, LUM_MSG_CATALOG, LUM_MSG_SET, 62, lummsg[62], 507, "cls", 507, "obj", 0);
    ASSERT_EQ(seen("capture").size(), 1U);
    // The catalogue name stays on the event even though the text shown is the row passed in the
    // call. Both 507 parameters are filled in order, cls before obj.
    EXPECT_EQ(seen("capture")[0].catalog, "lummsg");
    EXPECT_EQ(seen("capture")[0].text,
              "LUMBC0062W Class 'cls' must be defined before object 'obj' can be created.");
}

// Sixty-two level codes: entries that consume no value.
#define LEVELS10 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000
// Six groups of ten plus two make 62 entries, so whatever follows the macro is entry 63 and the
// one after that is entry 64.
#define LEVELS62 LEVELS10, LEVELS10, LEVELS10, LEVELS10, LEVELS10, LEVELS10, 1000, 1000

// Covers how a typed list is read: plain values become message parameters, named values become
// properties, level codes change the event's level, and an unreadable entry ends the list. In each
// case one event still arrives.
TEST_F(LoggerTest, TypedListsFillParametersPropertiesAndLevels) {
    LumObject* trace = logger("trace");
    ASSERT_NE(trace, nullptr);
    struct Case {
        const char* name;
        std::function<void()> call;
        std::string text;
        int parms;
        LumLevel level;
        Props props;        // expected among the event's properties
        const char* error;  // the library message expected on the error logger, or none
    };
    const Case cases[] = {
        {"63 entries end cleanly",
         [&] { LumLogDebugMin(trace, nullptr, nullptr, 0, "%s", LEVELS62, 507, "last", 0); },
         "last",
         1,
         1000,
         {},
         nullptr},
        {"64th entry ignored",
         [&] {
             // The 62 level codes and "last" use up 63 entries. "extra" is the 64th: it is left
             // out of the parameters, so the count stays 1, and its loss is reported with row 70.
             // The level is 1000 because the codes in the list replace the 3000 of the debug call.
             LumLogDebugMin(trace, nullptr, nullptr, 0, "%s", LEVELS62, 507, "last", 507, "extra",
                            0);
         },
         "last",
         1,
         1000,
         {},
         lummsg[70]},
        {"named values are properties",
         [&] {
             // Code 201 is followed by a name, a type code and a value, and that value goes to the
             // properties instead of the parameters, which leaves parms at 0. Values are stored as
             // text: 1 under 501 becomes "true" and 0.5 under 505 becomes "0.500000".
             LumLogDebugMin(trace, nullptr, nullptr, 0, "plain", 201, "user", 507, "bob", 201,
                            "count", 502, 42, 201, "flag", 501, 1, 201, "ratio", 505, 0.5, 201,
                            "initial", 506, 'J', 0);
         },
         "plain",
         0,
         3000,
         {{"user", "bob"},
          {"count", "42"},
          {"flag", "true"},
          {"ratio", "0.500000"},
          {"initial", "J"}},
         nullptr},
        {"a level marker takes no value",
         [&] { LumLogDebugMin(trace, nullptr, nullptr, 0, "%s", 6000, 507, "err", 0); },
         "err",
         1,
         6000,
         {},
         nullptr},
        {"unknown marker stops the list",
         [&] {
             // The reader knows no type for 777 and so cannot tell how far to step in the argument
             // list. It keeps what it has read, which is "kept", drops the rest including "lost",
             // and reports row 71. The next case does the same for the unknown type 888 after a
             // name.
             LumLogDebugMin(trace, nullptr, nullptr, 0, "%s", 507, "kept", 777, 507, "lost", 0);
         },
         "kept",
         1,
         3000,
         {},
         lummsg[71]},
        {"unknown named type stops the list",
         [&] { LumLogDebugMin(trace, nullptr, nullptr, 0, "%s", 507, "kept", 201, "n", 888, 0); },
         "kept",
         1,
         3000,
         {},
         lummsg[71]},
        {"every value type",
         [&] {
             // Variadic arguments are promoted by the language, so the char after 506 arrives as
             // an int. The type code is the reader's guide to what to take next, and code and
             // argument must agree.
             LumLogDebugMin(trace, nullptr, nullptr, 0, "%d %c %d %ld %.2f %.3f %s", 501, 1, 506,
                            'c', 502, -2, 503, 2000000000, 504, 0.75, 505, 2.125, 507, "s", 0);
         },
         "1 c -2 2000000000 0.75 2.125 s",
         7,
         3000,
         {},
         nullptr},
    };
    for (const Case& c : cases) {
        gCaptured.clear();
        c.call();
        ASSERT_EQ(seen("capture").size(), 1U) << c.name;
        const Captured& got = seen("capture")[0];
        EXPECT_EQ(got.text, c.text) << c.name;
        EXPECT_EQ(got.parmCount, c.parms) << c.name;
        EXPECT_EQ(got.level, c.level) << c.name;
        // Looks up just the listed properties; others on the event are not checked, and an empty
        // list checks nothing.
        for (const auto& [key, value] : c.props) EXPECT_EQ(got.prop(key), value) << c.name;
        if (c.error == nullptr) {
            EXPECT_TRUE(seen("errors").empty()) << c.name;
        } else {
            // One bad list must give one report, not one per dropped entry. The text is compared
            // with the raw catalogue row, so no parameters are filled into it.
            ASSERT_EQ(seen("errors").size(), 1U) << c.name;
            EXPECT_EQ(seen("errors")[0].text, c.error) << c.name;
            EXPECT_EQ(seen("errors")[0].level, LUM_LEVEL_WARN) << c.name;
        }
    }
}

TEST_F(LoggerTest, LoggersInheritThroughDottedNames) {
    struct Case {
        const char* name;
        LumLevel passes;
        LumLevel blocked;
    };
    // "family.other" has no lines of its own and takes WARN from "family": 5000 passes, 4000 does
    // not. "family.child" sets ERROR itself, and its grandchild takes that nearer value, so 5000
    // is blocked for both.
    const Case cases[] = {
        {"family.other", 5000, 4000},
        {"family.child", 6000, 5000},
        {"family.child.grandchild", 6000, 5000},
    };
    for (const Case& c : cases) {
        gCaptured.clear();
        LumObject* object = logger(c.name);
        ASSERT_NE(object, nullptr) << c.name;
        EXPECT_STREQ(object->objClass->name, "lum_pdlogger") << c.name;
        EXPECT_EQ(LumIsLoggable(object, c.passes), 1) << c.name;
        EXPECT_EQ(LumIsLoggable(object, c.blocked), 0) << c.name;
        // Level 6000 meets the threshold of every row, so the same call works for all three
        // loggers.
        LumLogError(object, nullptr, 0, 0, "inherited", 0);
        ASSERT_EQ(seen("capture").size(), 1U) << c.name;
        // For the grandchild this value comes from two names up, past "family.child", which sets a
        // level but no product.
        EXPECT_EQ(seen("capture")[0].prop("product"), "FamilyProduct") << c.name;
    }
}

TEST_F(LoggerTest, LevelPropertyOfLoggers) {
    LumObject* trace = logger("trace");
    ASSERT_NE(trace, nullptr);
    struct Case {
        const char* value;
        LumLevel level;
        bool reported;
    };
    // Names are accepted in lower case and with alternatives such as "Information", and numbers
    // with a leading space. The rows share one logger, so order matters: the empty value follows
    // 1500, and expecting 4000 shows that the level goes to that value instead of staying where it
    // was.
    const Case cases[] = {
        {"warn", 5000, false},
        {"Information", 4000, false},
        {"DEBUG_NULL", -9999, false},
        {" 1500", 1500, false},
        {"", 4000, true},
        {"   ", 4000, true},
    };
    for (const Case& c : cases) {
        gCaptured.clear();
        // Sets the property on a live object, so the new level must take effect without reopening
        // the toolkit.
        LumSetObjProp(trace, "level", c.value);
        EXPECT_EQ(lumObjLevel(trace), c.level) << '"' << c.value << '"';
        ASSERT_EQ(seen("errors").size(), c.reported ? 1U : 0U) << '"' << c.value << '"';
        if (c.reported) {
            EXPECT_EQ(seen("errors")[0].text,
                      "LUMBC04E Property 'level' will be ignored for 'trace' because the value "
                      "is empty or blank.");
        }
    }
}

TEST_F(LoggerTest, PlatformErrorsAreReportedWithTheSystemText) {
    LumReportPlatformErr(CX_STATUS_PLATFORM, ENOENT);
    LumReportPlatformErr(CX_STATUS_OK, ENOENT);
    LumReportPlatformErr('x', EACCES);
    // Three calls give one report. An OK status is not reported even with an error number beside
    // it, and neither is a status of 'x'; the text below confirms that the ENOENT of the first
    // call got through.
    ASSERT_EQ(seen("errors").size(), 1U);
    EXPECT_EQ(seen("errors")[0].text, std::strerror(ENOENT));
    EXPECT_EQ(seen("errors")[0].level, LUM_LEVEL_WARN);
    EXPECT_EQ(seen("errors")[0].catalog, "lummsg");
}

class ReentryTest : public LoggerTest {
 protected:
    // The error logger also writes through the handler that fails.
    std::string extraProperties() override { return "lumlog.errorLogger.listenerNames=failer\n"; }
};

TEST_F(ReentryTest, AReportThatFailsAgainGoesToStandardErrorOnce) {
    LumObject* failing = logger("failing");
    ASSERT_NE(failing, nullptr);
    ::testing::internal::CaptureStderr();
    // "failing" configures no level, so this relies on a debug event of 3000 passing a logger
    // without one.
    LumLogDebugMin(failing, "f.c", "fn", 1, "record", 0);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // The record's write fails (1), its report reaches the handler and fails (2);
    // that second report is not logged again.
    EXPECT_EQ(gFailingCalls, 2);
    // Compares the whole captured output, so a second copy of the line or any further text would
    // fail the test.
    EXPECT_EQ(err, std::string(std::strerror(ENOSPC)) + "\n");
    // The guard is released: the next record behaves the same.
    ::testing::internal::CaptureStderr();
    // If the guard stayed set after the first record, this report would not reach the handler
    // again and the total would stop at 3 instead of 4.
    LumLogDebugMin(failing, "f.c", "fn", 2, "again", 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), std::string(std::strerror(ENOSPC)) + "\n");
    EXPECT_EQ(gFailingCalls, 4);
}

TEST_F(LoggerTest, ProblemDeterminationFieldsInOrder) {
    LumObject* full = logger("pdfull");
    ASSERT_NE(full, nullptr);
    LumLogDebugMin(full, "pd.c", "pdfn", 7, "trace text", 0);
    ASSERT_EQ(seen("capture").size(), 1U);
    const Captured& got = seen("capture")[0];
    // The source location comes first, then the configured fields, then the process and thread.
    // The thread is that of the test, since the handler has already run when the logging call
    // returns.
    const Props expected = {
        {LUM_PROP_SRCFILE, "pd.c"},
        {LUM_PROP_SRCLINE, "7"},
        {LUM_PROP_SRCFUNCTION, "pdfn"},
        {"organization", "Org"},
        {"product", "Prod"},
        {"component", "Comp"},
        {"client", "Cli"},
        {"server", "srv.example.com"},
        {"serverFormat", "FQDN"},
        {"productInstance", "Inst"},
        {"processId", std::to_string(::getpid())},
        {"threadId", std::to_string(CxThreadGetCurrentID())},
    };
    // Vector equality checks order, values and the absence of further properties in one step.
    EXPECT_EQ(got.props, expected);
    EXPECT_EQ(got.messageId, "");  // no identifier in the text: the empty one
}

// Starts a thread.
using LoggerThreaded = LoggerTest;

TEST_F(LoggerThreaded, ProblemDeterminationDefaultsAndChanges) {
    LumObject* bare = logger("pdbare");
    ASSERT_NE(bare, nullptr);
    char host[256] = {};
    // The host name can be unavailable on a test machine. The outcome is kept so that the
    // expectation below follows what the library could have found.
    const bool haveHost = CxStatusOk(CxSystemGetFQHostname(host, sizeof host));

    LumLogMsg(bare, nullptr, 0, 0, "HALVO097E Something failed.", 0);
    std::int64_t otherThread = 0;
    // Joining at once fixes the position of this event as the second record and makes it valid to
    // read otherThread without further locking.
    std::thread([&] {
        otherThread = CxThreadGetCurrentID();
        LumLogDebugMax(bare, nullptr, nullptr, 0, "from another thread", 0);
    }).join();
    // Changes made between calls must show in later events only. The client is set after the third
    // event on purpose, so that one must lack it and the fourth must have it.
    LumSetObjProp(bare, "server", "replaced.example.com");
    LumSetObjProp(bare, "organization", "Org");
    LumLogDebugMin(bare, nullptr, nullptr, 0, "after", 0);
    LumSetObjProp(bare, "client", "Cli");
    LumLogDebugMin(bare, nullptr, nullptr, 0, "with client", 0);

    const std::vector<Captured>& got = seen("capture");
    ASSERT_EQ(got.size(), 4U);
    // Default fields of a logger with nothing configured. Null file and function names add no
    // source fields, and unset ones such as organization are left out rather than added empty.
    const Props first = {
        {"server", haveHost ? host : ""},
        {"serverFormat", "IP"},
        {"processId", std::to_string(::getpid())},
        {"threadId", std::to_string(CxThreadGetCurrentID())},
    };
    if (haveHost) {
        EXPECT_EQ(got[0].props, first);
    } else {
        // Without a host name the server property is missing altogether, not present with an empty
        // value.
        EXPECT_EQ(got[0].prop("server"), std::nullopt);
    }
    // The identifier is taken from the first word of the message text.
    EXPECT_EQ(got[0].messageId, "HALVO097E");
    EXPECT_EQ(got[1].prop("threadId"), std::to_string(otherThread));
    EXPECT_EQ(got[2].prop("server"), "replaced.example.com");
    EXPECT_EQ(got[2].prop("organization"), "Org");
    EXPECT_EQ(got[2].prop("client"), std::nullopt);
    EXPECT_EQ(got[3].prop("client"), "Cli");
    EXPECT_EQ(got[3].prop("server"), "replaced.example.com");
}

class PDRecordTest : public LoggerTest {
 protected:
    // Redirects "pdfull" from the capturing handler to a file handler with the XML formatter, so
    // this fixture checks written output. The path uses dir_, which SetUp has set before calling
    // this.
    std::string extraProperties() override {
        return "pdfull.listenerNames=xmlfile\n"
               "xmlfile.className=lum_filehandler\n"
               "xmlfile.formatterName=xmlfmt\n"
               "xmlfile.maxFileSize=1000000\n"
               "xmlfile.fileName=" +
               (dir_ / "pd.log").string() +
               "\n"
               "xmlfmt.className=lum_xmlformatter\n";
    }
};

// The record of a problem-determination logger's trace event, as the XML
// formatter writes it: every field the logger added, in the record's order.
TEST_F(PDRecordTest, TraceRecordCarriesTheFieldsInOrder) {
    LumObject* full = logger("pdfull");
    ASSERT_NE(full, nullptr);
    LumLogDebugMin(full, "pd.c", "pdfn", 7, "trace %s", 507, "x", 0);
    // References are given back before the early close, and the list is emptied so that TearDown
    // does not release them a second time.
    for (LumObject* held : held_) LumReleaseObject(held);
    held_.clear();
    LumCloseToolkit();  // closes the file
    const std::string record = wextest::readFile(dir_ / "pd.log");
    // The time is matched by its opening text alone because its value varies. Organization has no
    // element of its own in this record and appears as a key and value pair, while the client is
    // written as Principal.
    const std::string pieces[] = {
        "<Trace Level=\"MIN\">\n",
        " <Time Millis=\"",
        " <Server Format=\"FQDN\">srv.example.com</Server>\n",
        " <ProductId>Prod</ProductId>\n",
        " <Component>Comp</Component>\n",
        " <ProductInstance>Inst</ProductInstance>\n",
        " <LogText><![CDATA[trace x]]></LogText>\n",
        " <LogAttribs><Key>organization</Key><Value>Org</Value></LogAttribs>\n",
        " <Source FileName=\"pd.c\" Method=\"pdfn\" Line=\"7\"/>\n",
        " <Thread>" + std::to_string(CxThreadGetCurrentID()) + "</Thread>\n",
        " <Process>" + std::to_string(::getpid()) + "</Process>\n",
        " <Principal>Cli</Principal>\n",
        "</Trace>\n",
    };
    std::size_t at = 0;
    for (const std::string& piece : pieces) {
        // Each search starts where the previous piece ended, so a piece that exists but stands too
        // early counts as missing. Text between pieces is allowed.
        const std::size_t found = record.find(piece, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << piece << "\n"
                                            << record;
        at = found + piece.size();
    }
}

// Turns a variadic call into the va_list that the allocator takes, with fixed set 1 and key 2. The
// list ends with 0 as in the public calls, and the caller must free the event with LumFreeEvent.
LumEvent* makeEvent(LumLevel level, const char* catalog, const char* text, ...) {
    va_list list;
    va_start(list, text);
    LumEvent* event = LumVaAllocEvent(level, catalog, 1, 2, text, list);
    va_end(list);
    return event;
}

TEST(EventTest, FieldsIdsPropertiesAndBinding) {
    // Bounds the event's time from below; a second reading taken after creation bounds it from
    // above.
    const std::int64_t before = CxSystemGetTimestamp();
    LumEvent* event = makeEvent(3000, nullptr, "%s", 507, "v", 0);
    ASSERT_NE(event, nullptr);
    EXPECT_GE(LumGetEventTime(event), before);
    EXPECT_LE(LumGetEventTime(event), CxSystemGetTimestamp());
    EXPECT_EQ(LumGetEventLevel(event), 3000);
    EXPECT_EQ(LumGetEventIsMessage(event), 0);
    LumSetEventIsMessage(event, 1);
    EXPECT_EQ(LumGetEventIsMessage(event), 1);

    std::string id = "ABC123E";
    LumSetEventMessageId(event, id.c_str());
    // Overwrites the caller's string after the call. The getter still returns the old text, which
    // proves the event keeps its own copy.
    id = "changed";
    EXPECT_EQ(takeText(LumGetEventMessageId(event)), "ABC123E");
    LumSetEventMessageId(event, nullptr);
    EXPECT_EQ(LumGetEventMessageId(event), nullptr);

    // Starts as true so that the false expected below must have been written by the call.
    bool found = true;
    EXPECT_EQ(LumGetEventProp(event, "missing", &found), nullptr);
    EXPECT_FALSE(found);
    EXPECT_EQ(LumSetEventPropInt(event, "i", -3), 1);
    // The value does not fit in 32 bits, so a cut to int on the way in or out would show.
    EXPECT_EQ(LumSetEventPropLong(event, "l", 5000000000LL), 1);
    EXPECT_EQ(LumSetEventPropBool(event, "b", 1), 1);
    EXPECT_EQ(LumSetEventPropDouble(event, "d", 0.5), 1);
    EXPECT_EQ(LumSetEventProp(event, "s", "text"), 1);
    EXPECT_EQ(LumGetEventPropInt(event, "i", &found), -3);
    EXPECT_TRUE(found);
    EXPECT_EQ(LumGetEventPropLong(event, "l", &found), 5000000000LL);
    EXPECT_EQ(LumGetEventPropBool(event, "b", &found), 1);
    EXPECT_DOUBLE_EQ(LumGetEventPropDouble(event, "d", &found), 0.5);
    // The peeked pointer is not freed here, whereas the result of LumGetEventProp on the next line
    // is handed to takeText for release.
    EXPECT_STREQ(lumPeekEventProp(event, "s"), "text");
    EXPECT_EQ(takeText(LumGetEventProp(event, "s", &found)), "text");

    // The event's locale reaches the message before the bind operation runs.
    static const char* const kLocale = "de_DE";
    lumSetEventLocale(event, kLocale);
    // Compares addresses, not characters: the event stores the pointer it was given. The locale
    // text must therefore outlive the event, and here it is static.
    EXPECT_EQ(lumGetEventLocale(event), kLocale);
    EXPECT_EQ(takeText(LumBindEventMsg(event, lumIntlBindI18Msg)), "v");
    EXPECT_EQ(event->message->locale, kLocale);
    EXPECT_EQ(LumBindEventMsg(event, nullptr), nullptr);
    LumFreeEvent(event);

    LumEvent* message = makeEvent(-9999, "cat", "text", 0);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(LumGetEventIsMessage(message), 1);
    EXPECT_STREQ(message->message->catalog, "cat");
    EXPECT_EQ(message->message->set, 1);
    EXPECT_EQ(message->message->key, 2);
    LumFreeEvent(message);
}

TEST(EventTest, AccessorsAndNullSafety) {
    EXPECT_EQ(LumGetEventTime(nullptr), 0);
    // A null event reports -9999, the same level that LumLogMsg and LumLogText give their events,
    // rather than 0.
    EXPECT_EQ(LumGetEventLevel(nullptr), -9999);
    EXPECT_EQ(LumGetEventIsMessage(nullptr), 0);
    EXPECT_EQ(LumGetEventMessageId(nullptr), nullptr);
    EXPECT_EQ(LumBindEventMsg(nullptr, lumIntlBindI18Msg), nullptr);
    bool found = true;
    EXPECT_EQ(LumGetEventProp(nullptr, "k", &found), nullptr);
    EXPECT_FALSE(found);
}

}  // namespace
