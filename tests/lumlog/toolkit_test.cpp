// Tests of the toolkit: opening with a properties file, the library's own
// objects, closing, and the API mutex that outlives every open and close.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core_fixture.h"
#include "lum_locked.h"
#include "lumlog/lum_logmanager.h"
#include "wex/unique_file.h"

namespace {

using coretest::record;
using coretest::take;
using coretest::TempFile;

std::string cfgValue(const char* cfgName, const char* key) {
    LumObjCfg* cfg = LumLogMgrGetCfg(cfgName);
    bool found = false;
    std::string value = take(LumGetObjCfgProp(cfg, key, &found));
    LumReleaseObjCfg(cfg);
    return found ? value : "(not found)";
}

TEST(Toolkit, AMissingPropertiesFileGivesMessage51AndLeavesItClosed) {
    const char* path = "/nonexistent/dir/wexlog.properties";
    testing::internal::CaptureStderr();
    EXPECT_EQ(LumOpenToolkit(path), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(std::string("LUM0051E The log manager could not read the properties "
                                   "file ") +
                       path + ".\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(LumIsToolkitOpen(), 0);
    EXPECT_EQ(lumToolkitLogger(), nullptr);
}

TEST(Toolkit, AMalformedFileClosesItAgain) {
    TempFile file("good.one=1\nbroken line\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(LumOpenToolkit(file.path()), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("LUM0051E"), std::string::npos);
    EXPECT_EQ(LumIsToolkitOpen(), 0);
}

TEST(Toolkit, OpensWithAFileEndingInsideALineAndReadsItOnlyOnce) {
    TempFile file("agentLogger.level=INFO\nagentLogger.agentTraceLogger.level=DEBUG_MIN");
    TempFile other("agentLogger.level=FATAL\n");
    ASSERT_EQ(LumOpenToolkit(file.path()), 1);
    EXPECT_EQ(LumIsToolkitOpen(), 1);
    EXPECT_EQ(cfgValue("agentLogger.agentTraceLogger", "level"), "DEBUG_MIN");
    EXPECT_EQ(LumOpenToolkit(other.path()), 1);
    EXPECT_EQ(cfgValue("agentLogger", "level"), "INFO");
    EXPECT_EQ(LumLoadAdditionalProperties(other.path()), 1);
    EXPECT_EQ(cfgValue("agentLogger", "level"), "FATAL");
    LumCloseToolkit();
    EXPECT_EQ(LumIsToolkitOpen(), 0);
    EXPECT_EQ(lumToolkitLogger(), nullptr);
    // Closed: the configurations went with it.
    ASSERT_EQ(LumOpenToolkit(nullptr), 1);
    EXPECT_EQ(cfgValue("agentLogger", "level"), "(not found)");
    LumCloseToolkit();
    // A closed toolkit is opened by reading an additional file.
    ASSERT_EQ(LumLoadAdditionalProperties(other.path()), 1);
    EXPECT_EQ(LumIsToolkitOpen(), 1);
    EXPECT_EQ(cfgValue("agentLogger", "level"), "FATAL");
    LumCloseToolkit();
}

TEST(Toolkit, MakesTheErrorLoggerWithTheStderrHandlerAndDefaultFormatter) {
    ASSERT_EQ(LumOpenToolkit(nullptr), 1);
    LumObject* logger = LumGetObject(LUM_ERROR_LOGGER_NAME, nullptr);
    if (logger == nullptr) {
        LumCloseToolkit();
        FAIL() << "built-in logger classes not registered";
    }
    EXPECT_EQ(lumToolkitLogger(), logger);
    EXPECT_STREQ(logger->objClass->name, "lum_basiclogger");
    LumListenerGroupIter it = LumGetListeners(logger);
    ASSERT_NE(it, nullptr);
    LumObject* handler = LumListenerGroupIterGet(it);
    ASSERT_NE(handler, nullptr);
    EXPECT_STREQ(handler->name, LUM_STDERR_HANDLER_NAME);
    EXPECT_STREQ(handler->objClass->name, "lum_stderrhandler");
    ASSERT_NE(handler->second.formatter, nullptr);
    EXPECT_STREQ(handler->second.formatter->name, LUM_DEFAULT_FORMATTER_NAME);
    LumReleaseObject(handler);
    LumReleaseObject(logger);
    LumCloseToolkit();
}

TEST(Toolkit, ConfigurationsInTheFileApplyToTheLibrarysOwnObjects) {
    TempFile file("lumlog.errorLogger.level=FATAL\n");
    ASSERT_EQ(LumOpenToolkit(file.path()), 1);
    LumObject* logger = lumToolkitLogger();
    if (logger == nullptr) {
        LumCloseToolkit();
        FAIL() << "built-in logger classes not registered";
    }
    EXPECT_EQ(lumObjLevel(logger), 7000);
    LumCloseToolkit();
}

TEST(Toolkit, ClassesRegisteredBeforeOpeningComeAfterTheBuiltInOnes) {
    ASSERT_EQ(LumIsToolkitOpen(), 0);
    EXPECT_EQ(LumAddFormatterClass("early_formatter", nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr),
              1);
    EXPECT_EQ(LumAddFormatterClass("early_formatter", nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr),
              0);
    ASSERT_EQ(LumOpenToolkit(nullptr), 1);
    std::vector<std::string> names;
    for (LumStringGroupIter it = LumGetFormatterClasses(); LumStringGroupIterHasNext(it);
         it = LumStringGroupIterNext(it)) {
        names.push_back(take(LumStringGroupIterGet(it)));
    }
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.back(), "early_formatter");
    LumObject* f = LumGetObject("early", "early_formatter");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->objClass->first.format, LumBasicFormatterFFormat);
    EXPECT_EQ(f->objClass->bind, lumIntlBindI18Msg);
    LumReleaseObject(f);
    LumCloseToolkit();
    // Closing freed the class table: the name is free again.
    EXPECT_EQ(lumToolkitGetClassDef("early_formatter"), nullptr);
}

TEST(Toolkit, ClosingFreesPrivateVariablesAndClosesHandlersStillHeld) {
    record() = coretest::Record{};
    coretest::registerTestClasses();
    ASSERT_EQ(LumOpenToolkit(nullptr), 1);
    LumObject* logger = LumGetObject("held.logger", "test_logger");
    LumObject* handler = LumGetObject("held.handler", "test_handler_a");
    LumAddListener(logger, handler);
    LumReleaseObject(handler);
    LumObject* formatter = handler->second.formatter;
    if (formatter != nullptr) {
        EXPECT_STREQ(formatter->name, LUM_DEFAULT_FORMATTER_NAME);
    }
    LumCloseToolkit();
    EXPECT_EQ(record().freedVars, 1);
    EXPECT_EQ(record().closes, 1);
    EXPECT_EQ(lumToolkitGetObjInstance("held.logger"), nullptr);
}

int loudClose(LumObject* handler) {
    lumIntlLogVA(LUM_LEVEL_ERROR, 20, lummsg[20], LUM_PARM_END);
    return coretest::recordingClose(handler);
}

// Handlers closed while the registry is freed may report; the error logger is
// destroyed by the same teardown, so those reports must be dropped.
TEST(Toolkit, ClosingDropsReportsOfHandlersClosedDuringTheTeardown) {
    record() = coretest::Record{};
    ASSERT_EQ(LumAddHandlerClass("test_loud", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 loudClose),
              1);
    ASSERT_EQ(LumOpenToolkit(nullptr), 1);
    if (lumToolkitLogger() == nullptr) {
        LumCloseToolkit();
        FAIL() << "built-in logger classes not registered";
    }
    // Held by a caller that never releases it: destroyed when the registry goes,
    // after the error logger that was registered first.
    ASSERT_NE(LumGetObject("loud", "test_loud"), nullptr);
    testing::internal::CaptureStderr();
    LumCloseToolkit();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(record().closes, 1);
    EXPECT_EQ(err, "");
}

// The whole spine from a properties file: configurations inherited through
// dotted names make the loggers, their listeners, handler and formatter.
TEST(Toolkit, LogsThroughObjectsMadeFromThePropertiesFile) {
    TempFile log("", "trace.log");
    const std::string logPath = log.path();
    TempFile file(
        "# loggers\n"
        "agentLogger.className=lum_basiclogger\n"
        "agentLogger.listenerNames=agentHandler\n"
        "agentLogger.agentTraceLogger.level=DEBUG_MID\n"
        "agentHandler.className=lum_filehandler\n"
        "agentHandler.formatterName=agentFormatter\n"
        "agentHandler.fileName=" +
        logPath +
        "\n"
        "agentFormatter.className=lum_basicformatter");
    ASSERT_EQ(LumOpenToolkit(file.path()), 1);
    if (lumToolkitGetClassDef("lum_filehandler") == nullptr ||
        lumToolkitGetClassDef("lum_basiclogger") == nullptr) {
        LumCloseToolkit();
        FAIL() << "built-in classes not registered";
    }
    LumObject* trace = LumGetObject("agentLogger.agentTraceLogger", nullptr);
    ASSERT_NE(trace, nullptr);
    EXPECT_STREQ(trace->objClass->name, "lum_basiclogger");
    EXPECT_EQ(lumObjLevel(trace), 2000);
    LumLogDebugMid(trace, "core.cpp", "fn", 7, "kept %s", LUM_PARM_STRING, "record", LUM_PARM_END);
    LumLogDebugMax(trace, "core.cpp", "fn", 8, "dropped", LUM_PARM_END);
    LumReleaseObject(trace);
    LumCloseToolkit();
    std::string content;
    if (const wex::UniqueFile f{std::fopen(logPath.c_str(), "rb")}) {
        char buffer[4096];
        const std::size_t n = std::fread(buffer, 1, sizeof buffer, f.get());
        content.assign(buffer, n);
    }
    EXPECT_NE(content.find("kept record"), std::string::npos) << content;
    EXPECT_EQ(content.find("kept record"), content.rfind("kept record"));
    EXPECT_EQ(content.find("dropped"), std::string::npos) << content;
}

// The API mutex is never destroyed: calls that are legal while the library is
// closed (class registration, the FFDC extensions, reopening) race safely
// with other threads' opens and closes.
TEST(ToolkitThreaded, TheApiMutexOutlivesOpenAndClose) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 200;
    std::atomic<bool> stop{false};
    std::atomic<long> calls{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            while (!stop.load()) {
                LumInitFFDCExtensions();
                LumLogMgrHasCfg("anything");
                // A held configuration outlives a close; an object pointer would not.
                LumReleaseObjCfg(LumLogMgrGetCfg("racer"));
                (void)LumIsToolkitOpen();
                calls.fetch_add(1);
            }
        });
    }
    // On a loaded machine the racers may start late: open and close on until
    // each could have raced at least once.
    for (int round = 0; round < kRounds || calls.load() < kThreads; ++round) {
        ASSERT_EQ(LumOpenToolkit(nullptr), 1);
        LumCloseToolkit();
    }
    stop.store(true);
    for (std::thread& thread : threads) thread.join();
    EXPECT_GT(calls.load(), 0);
    // A closed library still takes registrations and can be opened again.
    EXPECT_EQ(LumAddLoggerClass("late_logger", nullptr, nullptr, nullptr, nullptr, nullptr), 1);
    ASSERT_EQ(LumOpenToolkit(nullptr), 1);
    EXPECT_NE(lumToolkitGetClassDef("late_logger"), nullptr);
    LumCloseToolkit();
}

// True when another thread can take the API mutex within a bounded wait.
// When it cannot, every later call of this process would hang: the test
// reports the failure and ends the process instead.
void expectApiMutexFree(const char* after) {
    std::promise<void> taken;
    std::future<void> done = taken.get_future();
    std::thread probe([&taken] {
        if (lumAPIMutexLock() == 1) {
            lumAPIMutexUnlock();
            taken.set_value();
        }
    });
    if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "the API mutex is still held after " << after;
        std::fflush(stdout);
        std::_Exit(1);
    }
    probe.join();
}

TEST(ToolkitThreaded, ABodyThatThrowsGivesTheApiMutexBack) {
    EXPECT_THROW(lumlog::detail::underLock(0, []() -> int { throw std::bad_alloc(); }),
                 std::bad_alloc);
    expectApiMutexFree("underLock threw");
    EXPECT_THROW(lumlog::detail::underLockVoid([] { throw std::runtime_error("body"); }),
                 std::runtime_error);
    expectApiMutexFree("underLockVoid threw");
    ASSERT_EQ(LumOpenToolkit(nullptr), 1);
    LumCloseToolkit();
}

}  // namespace
