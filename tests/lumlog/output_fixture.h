// Shared set-up of the handler, formatter and filter tests: an open toolkit,
// a scratch directory, events built by hand and file helpers.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cstdarg>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "lumlog/lum_event.h"
#include "lumlog/lum_object.h"
#include "lumlog/lum_toolkit.h"
#include "lumlog/zel.h"
#include "scratch_dir.h"
#include "test_files.h"

namespace lumtest {

namespace fs = std::filesystem;

// An event of the given level; the typed list follows the text and ends with 0.
inline LumEvent* makeEvent(LumLevel level, const char* catalog, int set, int key, const char* text,
                           ...) {
    va_list list;
    va_start(list, text);
    LumEvent* event = LumVaAllocEvent(level, catalog, set, key, text, list);
    va_end(list);
    return event;
}

struct EventDeleter {
    void operator()(LumEvent* event) const { LumFreeEvent(event); }
};
using Event = std::unique_ptr<LumEvent, EventDeleter>;

struct TextDeleter {
    void operator()(char* text) const { ZelMemoryFree(text); }
};
inline std::string take(char* text) {
    std::unique_ptr<char, TextDeleter> owned(text);
    return owned ? std::string(owned.get()) : std::string("<none>");
}

// The object reference a test holds; released at the end of the scope.
struct ObjectDeleter {
    void operator()(LumObject* object) const { LumReleaseObject(object); }
};
using Object = std::unique_ptr<LumObject, ObjectDeleter>;

using wextest::readFile;
using wextest::writeFile;

// Regular files of a directory (name to content).
inline std::map<std::string, std::string> filesIn(const fs::path& directory) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(directory)) {
        if (entry.is_regular_file()) {
            files[entry.path().filename().string()] = readFile(entry.path());
        }
    }
    return files;
}

// A fixed zone for the date texts: one hour east of UTC, two in summer.
inline void setZone(const char* zone) {
    ::setenv("TZ", zone, 1);
    ::tzset();
}
inline constexpr const char* kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";

class OutputTest : public ::testing::Test {
 protected:
    void SetUp() override {
        const std::string dir = wextest::makeScratchDir("lumout-").string();
        ASSERT_FALSE(dir.empty());
        root_ = dir;
        ASSERT_EQ(LumOpenToolkit(nullptr), 1);
        setZone(kCentralEurope);
    }
    void TearDown() override {
        LumCloseToolkit();
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    // A new object of the class, held by the test; names are unique per test.
    Object object(const std::string& name, const char* className) {
        return Object(LumGetObject(name.c_str(), className));
    }

    fs::path root_;
};

}  // namespace lumtest
