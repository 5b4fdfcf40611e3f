// Shared helpers of the toolkit, object and configuration tests: temporary
// properties files, recording test classes and capture of library messages.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "element_ops.h"
#include "lum_classes.h"
#include "lumlog/lum_event.h"
#include "lumlog/lum_object.h"
#include "lumlog/lum_toolkit.h"
#include "lumlog/zel.h"
#include "scratch_dir.h"
#include "wex/unique_file.h"

namespace coretest {

// A text handed out by the library, freed.
inline std::string take(char* text) {
    std::string out = text != nullptr ? text : "(none)";
    ZelMemoryFree(text);
    return out;
}

// A file in a fresh temporary directory, removed with the object.
class TempFile {
 public:
    explicit TempFile(const std::string& content, const char* name = "test.properties") {
        dir_ = wextest::makeScratchDir("lumcore").string();
        EXPECT_FALSE(dir_.empty())
            << "no temporary directory below " << wextest::tempRoot().string();
        path_ = dir_ + "/" + name;
        if (const wex::UniqueFile f{std::fopen(path_.c_str(), "wb")}) {
            std::fwrite(content.data(), 1, content.size(), f.get());
        }
    }
    ~TempFile() {
        std::remove(path_.c_str());
        rmdir(dir_.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const char* path() const { return path_.c_str(); }

 private:
    std::string dir_;
    std::string path_;
};

// What the recording classes saw; cleared by the fixture.
struct Record {
    std::vector<std::string> hooks;      // "object:key=value" per cfgChange
    std::vector<std::string> processed;  // "object" per process call
    std::vector<std::string> messages;   // bound texts reaching the capture handler
    int closes = 0;
    int freedVars = 0;
};

inline Record& record() {
    static Record r;
    return r;
}

inline void recordingHook(LumObject* object, const char* key) {
    bool found = false;
    std::string value = take(lumIntlGetObjProp(object, key, &found));
    record().hooks.push_back(std::string(object->name) + ":" + key + "=" + value);
    LumBasicObjectFCfgChange(object, key);
}

inline int recordingProcess(LumObject* object, LumEvent*) {
    record().processed.push_back(object->name);
    return 0;
}

inline int recordingClose(LumObject*) {
    ++record().closes;
    return 0;
}

inline void* recordingAllocVars() {
    return ZelMemoryMalloc(16);
}

inline void recordingFreeVars(void* vars) {
    if (vars != nullptr) ++record().freedVars;
    ZelMemoryFree(vars);
}

inline int captureProcess(LumObject*, LumEvent* event) {
    record().messages.push_back(take(LumBindEventMsg(event, lumIntlBindI18Msg)));
    return 0;
}

// Test classes, registered after the built-in ones.
inline void registerTestClasses() {
    LumAddLoggerClass("test_logger", nullptr, nullptr, nullptr, recordingHook, nullptr);
    LumAddFilterClass("test_filter", nullptr, nullptr, nullptr, recordingHook, nullptr, nullptr,
                      nullptr);
    LumAddHandlerClass("test_handler_a", nullptr, recordingAllocVars, recordingFreeVars,
                       recordingHook, recordingProcess, nullptr, recordingClose);
    LumAddHandlerClass("test_handler_b", nullptr, nullptr, nullptr, recordingHook, recordingProcess,
                       nullptr, recordingClose);
    LumAddHandlerClass("test_capture", nullptr, nullptr, nullptr, nullptr, captureProcess, nullptr,
                       nullptr);
}

// An open toolkit with the test classes; the library's messages go to the
// capture handler instead of standard error.
class CoreTest : public ::testing::Test {
 protected:
    void SetUp() override {
        record() = Record{};
        registerTestClasses();
        ASSERT_EQ(LumOpenToolkit(propertiesPath()), 1);
        // Library messages need the error logger of the built-in logger class.
        LumObject* errorLogger = LumGetObject(LUM_ERROR_LOGGER_NAME, nullptr);
        ASSERT_NE(errorLogger, nullptr) << "built-in logger classes not registered";
        LumObject* stderrHandler = LumGetObject(LUM_STDERR_HANDLER_NAME, nullptr);
        LumRemListener(errorLogger, stderrHandler);
        LumReleaseObject(stderrHandler);
        LumObject* capture = LumGetObject("test.capture", "test_capture");
        LumAddListener(errorLogger, capture);
        LumReleaseObject(capture);
        LumReleaseObject(errorLogger);
    }
    void TearDown() override { LumCloseToolkit(); }
    virtual const char* propertiesPath() { return nullptr; }
};

}  // namespace coretest
