// Tests of first-failure data capture: the trigger handler's properties and
// trigger decision, the disk quota policies on a scratch tree (with links
// that must not be followed), and captures by copy and by zip archive.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "element_ops.h"
#include "lumlog/lum_ffdc.h"
#include "lumlog/lum_handler.h"
#include "output_fixture.h"

namespace {

namespace fs = std::filesystem;
using lumtest::Event;
using lumtest::makeEvent;
using lumtest::Object;
using lumtest::readFile;
using lumtest::take;
using lumtest::writeFile;

// 2009-03-05 12:00:00 UTC, the same day in the fixture's zone.
constexpr std::int64_t kMarch5Noon = 1236254400000;
// Must stay the day of kMarch5Noon. The tests expect lumMakeFFDCDir to derive this name from the
// event's time, so the two constants change together.
constexpr const char* kMarch5Dir = "2009.03.05";

// The installed zip program found on PATH, empty when there is none.
std::string zipProgram() {
    // getenv gives null when PATH is unset, and a string_view may not be built from null, so that
    // case becomes an empty list and the search returns an empty string.
    const char* path = std::getenv("PATH");
    std::string_view rest = path != nullptr ? path : "";
    while (!rest.empty()) {
        // In the last entry no colon is found. The npos result then makes substr(0, colon) take
        // the whole remainder.
        const std::size_t colon = rest.find(':');
        const fs::path candidate = fs::path(rest.substr(0, colon)) / "zip";
        // Relative entries are passed over, and so is an empty entry, which yields just "zip". A
        // test may change the working directory after the lookup, and a relative result would then
        // point elsewhere.
        if (!candidate.is_relative() && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate.string();
        }
        // Without a further colon the remainder becomes empty, which ends the loop. A trailing
        // colon ends it too, because substr at the very end yields an empty view.
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    return {};
}

// The event's own time is overwritten, so trigger decisions and directory names depend on the
// value given here and not on the clock. If makeEvent yields nothing, the empty holder is returned
// as it is.
Event errorEvent(std::int64_t time) {
    Event event(makeEvent(LUM_LEVEL_ERROR, nullptr, 0, 0, "failure", LUM_PARM_END));
    if (event) event->time = time;
    return event;
}

// Writes a file of exactly the given length and moves its access and modification times ageSeconds
// into the past, so a larger age means an older file. Missing parent directories are made first.
void writeSized(const fs::path& path, std::size_t bytes, std::int64_t ageSeconds) {
    fs::create_directories(path.parent_path());
    writeFile(path, std::string(bytes, 'x'));
    const timespec when[2] = {{::time(nullptr) - ageSeconds, 0}, {::time(nullptr) - ageSeconds, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), when, 0);
}

// Runs the working directory in the scratch tree for relative names.
class Cwd {
 public:
    // The initializer records the current directory before the body changes it. If the change
    // fails, the throwing overload leaves the constructor, no destructor runs and the directory is
    // still the old one.
    explicit Cwd(const fs::path& to) : from_(fs::current_path()) { fs::current_path(to); }
    // Runs when the test body ends, before TearDown, so the process has left the scratch tree by
    // then. The error_code overload is used because an exception leaving a destructor would end
    // the program.
    ~Cwd() {
        std::error_code ignored;
        fs::current_path(from_, ignored);
    }
    // A copy would restore the directory a second time, at whatever moment that copy happened to
    // die.
    Cwd(const Cwd&) = delete;
    Cwd& operator=(const Cwd&) = delete;

 private:
    fs::path from_;
};

// Holds one handler and its trigger filter at a time. A test calls make, adjusts properties
// through set, and then either sends an event through process or calls single functions inside
// reported. Calling make again, as the table tests do for each row, replaces both references.
class FFDCTest : public lumtest::OutputTest {
 protected:
    void TearDown() override {
        // Both references are given back before the base TearDown runs.
        handler_.reset();
        filter_.reset();
        OutputTest::TearDown();
    }
    // The cast is unchecked, so it suits only handlers of class lum_ffdc_trigger_handler, the
    // class used by the one test that calls it.
    LumFFDCTriggerVars* vars() { return static_cast<LumFFDCTriggerVars*>(handler_->vars); }
    // Joins a new handler to a level filter by name: the filter is called name + ".trigger" and
    // the handler receives that text as its triggerFilter property. With level ERROR, errorEvent
    // passes and the LUM_LEVEL_INFO events of these tests do not. Table tests pass a new name for
    // each row.
    void make(const std::string& name, const char* className) {
        handler_ = object(name, className);
        ASSERT_NE(handler_, nullptr);
        filter_ = object(name + ".trigger", "lum_levelfilter");
        ASSERT_NE(filter_, nullptr);
        LumSetObjProp(filter_.get(), "level", "ERROR");
        LumSetObjProp(handler_.get(), "triggerFilter", (name + ".trigger").c_str());
    }
    void set(const char* key, const std::string& value) {
        LumSetObjProp(handler_.get(), key, value.c_str());
    }
    // Runs the handler's process operation under the API mutex, as a logger would.
    std::string process(LumEvent* event) {
        // GoogleTest allows one capture of standard error at a time, so process and reported must
        // not be nested or called while a test is capturing by itself.
        testing::internal::CaptureStderr();
        EXPECT_EQ(lumAPIMutexLock(), 1);
        // Goes straight to the operation in the handler's class table, so no logger has to be
        // built and the test chooses the exact event.
        handler_->objClass->first.process(handler_.get(), event);
        lumAPIMutexUnlock();
        return testing::internal::GetCapturedStderr();
    }
    template <class F>
    std::string reported(F&& run) {
        // Gives single functions the same mutex and capture as process. Whatever run returns is
        // dropped, so callers store results in variables their lambda captures by reference.
        testing::internal::CaptureStderr();
        EXPECT_EQ(lumAPIMutexLock(), 1);
        run();
        lumAPIMutexUnlock();
        return testing::internal::GetCapturedStderr();
    }

    Object handler_;
    Object filter_;
};

TEST_F(FFDCTest, PropertiesFollowTheirRules) {
    make("ffdc.props", "lum_ffdc_trigger_handler");
    // The defaults are read before the first set, since the rows below change them one after
    // another.
    EXPECT_EQ(vars()->maxDiskSpace, LUM_FFDC_DEFAULT_MAX_DISK);
    EXPECT_STREQ(vars()->quotaPolicy, LUM_FFDC_QUOTA_AUTODELETE);
    struct Case {
        const char* key;
        const char* value;
        std::int64_t maxDisk;
        std::int64_t repeat;
        const char* policy;
        double first;
        double second;
        int warn;
    };
    // Rows build on each other: each lists the full state expected after its own value, so a
    // refused value shows as an unchanged row. The limit 5000000000 needs more than 32 bits, and
    // "-1" and "12ab" then leave it alone. Policy names are case sensitive. The fractions 1.5 and
    // 0 are refused. For warnOnDiskSpace, "1.9" is cut to 1, 257 is held at 127, and "x" keeps
    // that 127. Reordering rows means recomputing the expectations.
    const Case cases[] = {
        {"maxDiskSpace", "5000000000", 5000000000, 0, "QUOTA_AUTODELETE", 0.75, 0.9, 0},
        {"maxDiskSpace", "-1", 5000000000, 0, "QUOTA_AUTODELETE", 0.75, 0.9, 0},
        {"maxDiskSpace", "12ab", 5000000000, 0, "QUOTA_AUTODELETE", 0.75, 0.9, 0},
        {"triggerRepeatTime", "60000", 5000000000, 60000, "QUOTA_AUTODELETE", 0.75, 0.9, 0},
        {"triggerRepeatTime", "0", 5000000000, 60000, "QUOTA_AUTODELETE", 0.75, 0.9, 0},
        {"quotaPolicy", "quota_suspend", 5000000000, 60000, "QUOTA_AUTODELETE", 0.75, 0.9, 0},
        {"quotaPolicy", "QUOTA_SUSPEND", 5000000000, 60000, "QUOTA_SUSPEND", 0.75, 0.9, 0},
        {"firstWarning", "1.5", 5000000000, 60000, "QUOTA_SUSPEND", 0.75, 0.9, 0},
        {"firstWarning", "0.5", 5000000000, 60000, "QUOTA_SUSPEND", 0.5, 0.9, 0},
        {"secondWarning", "0", 5000000000, 60000, "QUOTA_SUSPEND", 0.5, 0.9, 0},
        {"secondWarning", "0.8", 5000000000, 60000, "QUOTA_SUSPEND", 0.5, 0.8, 0},
        {"warnOnDiskSpace", "1.9", 5000000000, 60000, "QUOTA_SUSPEND", 0.5, 0.8, 1},
        {"warnOnDiskSpace", "257", 5000000000, 60000, "QUOTA_SUSPEND", 0.5, 0.8, 127},
        {"warnOnDiskSpace", "x", 5000000000, 60000, "QUOTA_SUSPEND", 0.5, 0.8, 127},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        set(c.key, c.value);
        EXPECT_EQ(LumFFDCTriggerHandlerGetMaxDisk(handler_.get()), c.maxDisk);
        EXPECT_EQ(LumFFDCTriggerHandlerGetInterval(handler_.get()), c.repeat);
        EXPECT_EQ(take(LumFFDCTriggerHandlerGetQuotaPolicy(handler_.get())), c.policy);
        EXPECT_DOUBLE_EQ(LumFFDCTriggerHandlerGetFirstWarning(handler_.get()), c.first);
        EXPECT_DOUBLE_EQ(LumFFDCTriggerHandlerGetSecondWarning(handler_.get()), c.second);
        // Read from the handler's variables, unlike the other five values, which come through
        // getter functions.
        EXPECT_EQ(vars()->warnOnDiskSpace, c.warn);
    }
    set("baseDir", "C:\\ffdc\\dir");
    // The property text is C:\ffdc\dir once the C++ escapes are resolved, and it comes back with
    // forward slashes.
    EXPECT_EQ(take(LumFFDCTriggerHandlerGetBaseDir(handler_.get())), "C:/ffdc/dir");
    EXPECT_EQ(take(LumFFDCTriggerHandlerGetFilterName(handler_.get())), "ffdc.props.trigger");
}

TEST_F(FFDCTest, RepeatTimeSpacesCaptures) {
    struct Case {
        const char* repeat;  // none: the default 0
        // Milliseconds between the two error events, added to kMarch5Noon.
        std::int64_t laterBy;
        int second;
    };
    // With an interval of 60000 a second error after 10000 ms is refused and one after 61000 ms is
    // accepted. With the default 0 the same millisecond is still refused and the next one
    // accepted, so the gap must be greater than the interval. In the last row, adding the interval
    // to an event time would overflow 64 bits; an error one day later must still be refused.
    const Case cases[] = {
        {"60000", 10000, 0},
        {"60000", 61000, 1},
        {nullptr, 0, 0},
        {nullptr, 1, 1},
        {"9223372036854775807", 86400000, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        // A new handler for each row, so that no remembered trigger time is carried into the next
        // one.
        make("ffdc.repeat" + std::to_string(n++), "lum_ffdc_trigger_handler");
        set("baseDir", (root_ / "base").string());
        if (c.repeat != nullptr) set("triggerRepeatTime", c.repeat);
        // The decision function is called directly below and not through process, so the test
        // opens the handler itself first.
        reported([&] { LumFFDCTriggerHandlerFOpen(handler_.get()); });
        Event info(makeEvent(LUM_LEVEL_INFO, nullptr, 0, 0, "quiet", LUM_PARM_END));
        info->time = kMarch5Noon;
        Event first = errorEvent(kMarch5Noon);
        Event second = errorEvent(kMarch5Noon + c.laterBy);
        // The order of these three calls matters. The information event carries the same time as
        // the first error; if it counted as a capture, that error would come zero milliseconds
        // later and be refused.
        EXPECT_EQ(lumShouldFFDCActionOccur(handler_.get(), info.get()), 0);
        EXPECT_EQ(lumShouldFFDCActionOccur(handler_.get(), first.get()), 1);
        EXPECT_EQ(lumShouldFFDCActionOccur(handler_.get(), second.get()), c.second);
    }
}

TEST_F(FFDCTest, OpenWithoutFilterOrBaseReports) {
    // Built with object and not with make, so neither a trigger filter nor a base directory is
    // set.
    handler_ = object("ffdc.bare", "lum_ffdc_trigger_handler");
    const std::string text = reported([&] { LumFFDCTriggerHandlerFOpen(handler_.get()); });
    // Both messages come from one open, so the first missing setting must not stop the check for
    // the second.
    EXPECT_NE(text.find("LUMFF0011E"), std::string::npos) << text;
    EXPECT_NE(text.find("LUMFF0012E"), std::string::npos) << text;
    Event event = errorEvent(kMarch5Noon);
    // Without a filter even an error event selects nothing.
    EXPECT_EQ(lumShouldFFDCActionOccur(handler_.get(), event.get()), 0);
}

// A base directory of 1000 bytes: three dated captures of 300 bytes (oldest
// first) and 100 bytes of other files, with links to data outside that must
// be neither counted nor removed.
class QuotaTest : public FFDCTest {
 protected:
    void SetUp() override {
        FFDCTest::SetUp();
        base_ = root_ / "base";
        outside_ = root_ / "outside";
        // The ages 3000, 2000 and 1000 seconds make old1.log the oldest. Directory names sort in
        // the same order, so these tests do not tell sorting by name from sorting by age.
        writeSized(base_ / "2026.01.01" / "old1.log", 300, 3000);
        writeSized(base_ / "2026.01.02" / "old2.log", 300, 2000);
        // One level deeper than the other captures, so counting and removal have to descend into
        // subdirectories.
        writeSized(base_ / "2026.01.03" / "sub" / "new.log", 300, 1000);
        writeSized(base_ / "notes.txt", 100, 9000);  // not a capture: never removed
        // Larger and much older than anything in the base directory. If links were followed, it
        // would add 5000 bytes to the count and be the first choice for removal.
        writeSized(outside_ / "precious.log", 5000, 99000);
        // The link has a dated name, so by its name alone it would pass for a capture directory.
        // The second link sits inside a real capture.
        fs::create_directory_symlink(outside_, base_ / "2026.01.04");
        fs::create_symlink(outside_ / "precious.log", base_ / "2026.01.02" / "link.log");
    }
    std::set<std::string> remaining() {
        std::set<std::string> names;
        for (auto it = fs::recursive_directory_iterator(base_); it != fs::end(it); ++it) {
            // is_regular_file looks through a link at its target, so link.log has to be excluded
            // explicitly. The directory link needs no such test, because the iterator does not
            // enter linked directories by default.
            if (it->is_regular_file() && !it->is_symlink()) {
                names.insert(fs::relative(it->path(), base_).string());
            }
        }
        return names;
    }
    fs::path base_;
    fs::path outside_;
};

TEST_F(QuotaTest, PoliciesOnAFullTree) {
    // 3 * 300 + 100 = 1000. Following either link would add another 5000.
    EXPECT_EQ(lumCountFFDCSpaceUsed(base_.c_str()), 1000);
    struct Case {
        const char* policy;
        int available;
        const char* message;  // none: nothing reported
        std::set<std::string> left;
    };
    const std::set<std::string> all = {"2026.01.01/old1.log", "2026.01.02/old2.log",
                                       "2026.01.03/sub/new.log", "notes.txt"};
    // The tree is full at 1000 bytes and each row asks for 200 more. The rows share the tree made
    // in SetUp, so QUOTA_AUTODELETE, the one row that removes something, has to stay last.
    const Case cases[] = {
        {"QUOTA_IGNORE", 1, nullptr, all},
        {"QUOTA_SUSPEND", 0, "LUMFF0061E", all},
        // 250 bytes above 750: the oldest capture goes, the rest and the links stay.
        {"QUOTA_AUTODELETE",
         1,
         nullptr,
         {"2026.01.02/old2.log", "2026.01.03/sub/new.log", "notes.txt"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.policy);
        make("ffdc.quota" + std::to_string(n++), "lum_ffdc_trigger_handler");
        set("baseDir", base_.string());
        set("maxDiskSpace", "1000");
        set("quotaPolicy", c.policy);
        // Neither of the two possible answers, so a value that was never assigned cannot pass for
        // one.
        int available = -1;
        const std::string text =
            reported([&] { available = lumIsFFDCSpaceAvailable(handler_.get(), 200); });
        EXPECT_EQ(available, c.available);
        if (c.message != nullptr) {
            EXPECT_NE(text.find(c.message), std::string::npos) << text;
        }
        EXPECT_EQ(remaining(), c.left);
        // Shows that cleanup did not go through a link to its target; file_size would throw if the
        // file were gone. The next check shows that the link itself, inside a surviving capture,
        // was left in place.
        EXPECT_EQ(fs::file_size(outside_ / "precious.log"), 5000u);
        EXPECT_TRUE(fs::is_symlink(base_ / "2026.01.02" / "link.log"));
    }
    // After the last row 300 + 300 + 100 = 700 bytes remain, below the default first warning level
    // of 0.75 * 1000 = 750, which is the cleanup target.
    EXPECT_LE(lumCountFFDCSpaceUsed(base_.c_str()), 750);
}

TEST_F(QuotaTest, CleanupThatCannotReachTheTargetRefuses) {
    // 900 of the 1000 bytes lie in captures; a target of 50 cannot be reached
    // without touching other files, so the capture is refused.
    make("ffdc.unreachable", "lum_ffdc_trigger_handler");
    set("baseDir", base_.string());
    set("maxDiskSpace", "1000");
    set("firstWarning", "0.05");
    set("warnOnDiskSpace", "1");
    int available = -1;
    const std::string text =
        reported([&] { available = lumIsFFDCSpaceAvailable(handler_.get(), 200); });
    // The target is 0.05 * 1000 = 50, but notes.txt alone keeps 100 bytes. The refusal comes from
    // missing that target, since 100 + 200 = 300 would fit under the limit of 1000.
    EXPECT_EQ(available, 0);
    EXPECT_NE(text.find("LUMFF0015I"), std::string::npos) << text;
    EXPECT_NE(text.find("LUMFF0014W"), std::string::npos) << text;
    EXPECT_NE(text.find("LUMFF0060W"), std::string::npos) << text;
    // The captures are gone although the request was refused: cleanup removes what it may before
    // it finds that this was not enough.
    EXPECT_EQ(remaining(), std::set<std::string>{"notes.txt"});
    EXPECT_EQ(fs::file_size(outside_ / "precious.log"), 5000u);
}

// The quota policy is left at its default, QUOTA_AUTODELETE, with a limit of one byte. A base of
// "/" that was accepted would therefore start counting and cleaning at the root of the file
// system, so the refusal has to come before any of that.
TEST_F(FFDCTest, RootOrEmptyBaseDirectoryIsRefused) {
    for (const char* base : {"", "/", "//"}) {
        SCOPED_TRACE(std::string("base '") + base + "'");
        // The length of the base, 0, 1 or 2, makes the object name unique without putting slashes
        // into it.
        make(std::string("ffdc.root") + std::to_string(std::string(base).size()),
             "lum_ffdc_trigger_handler");
        set("baseDir", base);
        set("maxDiskSpace", "1");
        int available = -1;
        char* directory = nullptr;
        Event event = errorEvent(kMarch5Noon);
        reported([&] {
            available = lumIsFFDCSpaceAvailable(handler_.get(), 1000);
            directory = lumMakeFFDCDir(handler_.get(), event.get());
        });
        EXPECT_EQ(available, 0);
        EXPECT_EQ(directory, nullptr);
        // Null when the refusal holds; the release matters only when the expectation above has
        // failed.
        ZelMemoryFree(directory);
    }
}

TEST_F(FFDCTest, WarningLevels) {
    struct Case {
        std::size_t used;
        const char* warn;
        const char* expected;  // none: no message 160
    };
    // Of 1000 bytes, 800 passes the first level of 750 and 950 passes the second of 900, and the
    // message names the level passed. A warnOnDiskSpace of 2 gives no message even at 950, and 500
    // lies below both levels.
    const Case cases[] = {
        {800, "1", "75.00"},
        {950, "1", "90.00"},
        {950, "2", nullptr},
        {500, "1", nullptr},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        // Each row has its own base directory, so bytes written for earlier rows are not counted.
        // The number n is raised only after it has named both the directory and the handler.
        const fs::path base = root_ / ("warn" + std::to_string(n));
        writeSized(base / "2026.01.01" / "f", c.used, 10);
        make("ffdc.warn" + std::to_string(n++), "lum_ffdc_trigger_handler");
        set("baseDir", base.string());
        set("maxDiskSpace", "1000");
        set("warnOnDiskSpace", c.warn);
        // Asks for no additional bytes, so the usage stays under the limit in each row and only
        // the warning is in question.
        const std::string text = reported([&] { lumIsFFDCSpaceAvailable(handler_.get(), 0); });
        if (c.expected == nullptr) {
            EXPECT_EQ(text.find("LUMFF0060W"), std::string::npos) << text;
        } else {
            EXPECT_NE(text.find("LUMFF0060W"), std::string::npos) << text;
            EXPECT_NE(text.find(c.expected), std::string::npos) << text;
        }
    }
}

TEST_F(FFDCTest, DatedDirectoryIsSharedThroughTheEvent) {
    make("ffdc.dated", "lum_ffdc_trigger_handler");
    set("baseDir", (root_ / "base").string());
    Event event = errorEvent(kMarch5Noon);
    const std::string first = take(lumMakeFFDCDir(handler_.get(), event.get()));
    // The returned path ends with a slash, so a file name can be appended directly.
    EXPECT_EQ(first, (root_ / "base" / kMarch5Dir).string() + "/");
    EXPECT_TRUE(fs::is_directory(first));
    // The first call also leaves the path in the event as a property. Another handler that
    // receives the same event finds it there and writes into the same directory.
    EXPECT_EQ(take(LumGetEventProp(event.get(), LUM_FFDC_DIR_PROP, nullptr)), first);
    Event preset = errorEvent(kMarch5Noon);
    LumSetEventProp(preset.get(), LUM_FFDC_DIR_PROP, "/elsewhere/");
    // A path already in the event wins over the handler's own baseDir and is returned unchanged.
    EXPECT_EQ(take(lumMakeFFDCDir(handler_.get(), preset.get())), "/elsewhere/");
}

// Supplies three source files whose names exercise the file list: a plain one, one with a blank
// that needs quotes, and one that could be taken for an option. Their contents differ, so a
// mixed-up copy shows.
class CaptureTest : public FFDCTest {
 protected:
    void SetUp() override {
        FFDCTest::SetUp();
        src_ = root_ / "src";
        fs::create_directories(src_);
        writeFile(src_ / "a.txt", "alpha");
        writeFile(src_ / "b c.txt", "bravo charlie");
        writeFile(src_ / "-dash.txt", "dash");
    }
    // The files argument is one text with names separated by blanks; a name that contains a blank
    // goes in double quotes.
    void capture(const std::string& name, const std::string& files) {
        make(name, "lum_ffdc_filecopy_handler");
        set("baseDir", (root_ / "base").string());
        set("filesToCopy", files);
    }
    // Holds only for events of kMarch5Noon's day.
    fs::path dated() { return root_ / "base" / kMarch5Dir; }
    fs::path src_;
};

TEST_F(CaptureTest, CopiesEachFileAndReportsMissingOnes) {
    // -dash.txt is listed without a directory, so it is found only while src is the working
    // directory.
    Cwd cwd(src_);
    capture("ffdc.copy", (src_ / "a.txt").string() + " \"" + (src_ / "b c.txt").string() +
                             "\" -dash.txt " + (src_ / "missing.txt").string());
    Event first = errorEvent(kMarch5Noon);
    std::string text = process(first.get());
    EXPECT_NE(text.find("LUMFF0062W"), std::string::npos) << text;
    EXPECT_NE(text.find("missing.txt"), std::string::npos) << text;
    const std::map<std::string, std::string> expected = {
        {"a.txt", "alpha"}, {"b c.txt", "bravo charlie"}, {"-dash.txt", "dash"}};
    // The comparison covers the whole directory, so the missing source must not leave an empty
    // file behind, and its failure must not stop the other copies.
    EXPECT_EQ(lumtest::filesIn(dated()), expected);
    // Copies can be read and written by their owner alone.
    EXPECT_EQ(fs::status(dated() / "a.txt").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // A later capture the same day replaces each copy whole, even when shorter.
    writeFile(src_ / "b c.txt", "b");
    // One second later is still the same day, and it is late enough for the default repeat time of
    // 0, which refuses a second event in the same millisecond.
    Event second = errorEvent(kMarch5Noon + 1000);
    process(second.get());
    // Overwriting in place without truncating would leave the old "bravo charlie", since the new
    // content equals its first letter.
    EXPECT_EQ(readFile(dated() / "b c.txt"), "b");
    // An event the trigger does not select captures nothing.
    fs::remove_all(dated());
    // The directory is removed beforehand so that any capture would bring it back. The event is
    // later than both errors, which leaves its level as the only ground for refusal.
    Event quiet(makeEvent(LUM_LEVEL_INFO, nullptr, 0, 0, "quiet", LUM_PARM_END));
    quiet->time = kMarch5Noon + 5000;
    process(quiet.get());
    EXPECT_FALSE(fs::exists(dated()));
}

TEST_F(CaptureTest, SuspendedQuotaCapturesNothing) {
    capture("ffdc.full", (src_ / "a.txt").string());
    set("maxDiskSpace", "3");
    set("quotaPolicy", "QUOTA_SUSPEND");
    Event event = errorEvent(kMarch5Noon);
    const std::string text = process(event.get());
    EXPECT_NE(text.find("LUMFF0061E"), std::string::npos) << text;
    // a.txt has 5 bytes against a limit of 3. Not even an empty dated directory may remain after
    // the refusal.
    EXPECT_FALSE(fs::exists(dated()));
}

// These run a zip program or script.
using CaptureThreaded = CaptureTest;

TEST_F(CaptureThreaded, ZipArchiveHoldsNamesBeginningWithDash) {
    const std::string zip = zipProgram();
    if (zip.empty()) GTEST_SKIP() << "no zip program";
    // Relative names from inside the scratch tree: both the base directory
    // (so the archive path) and one file begin with '-'.
    Cwd cwd(root_);
    // The file moves to the new working directory, because its relative name is resolved there.
    fs::rename(src_ / "-dash.txt", root_ / "-dash.txt");
    make("ffdc.zip", "lum_ffdc_filecopy_handler");
    set("baseDir", "-base");
    set("filesToCopy", (src_ / "a.txt").string() + " -dash.txt");
    set("zipCmdPath", zip);
    set("zipFileName", "capture");
    Event event = errorEvent(kMarch5Noon);
    const std::string text = process(event.get());
    const fs::path archive = root_ / "-base" / kMarch5Dir / "capture.zip";
    // Fatal, because the checks below read this file.
    ASSERT_TRUE(fs::exists(archive)) << text;
    const std::string bytes = readFile(archive);
    // A zip archive stores its entry names uncompressed, so they can be searched for in the raw
    // bytes.
    EXPECT_NE(bytes.find("a.txt"), std::string::npos);
    EXPECT_NE(bytes.find("-dash.txt"), std::string::npos);
    EXPECT_EQ(text.find("LUMFF0064E"), std::string::npos) << text;
    EXPECT_EQ(text.find("status"), std::string::npos) << text;
    // Only the archive is made: no copies beside it.
    EXPECT_EQ(lumtest::filesIn(archive.parent_path()).size(), 1u);
}

TEST_F(CaptureThreaded, ReapedZipChildIsNoFailure) {
    const std::string zip = zipProgram();
    if (zip.empty()) GTEST_SKIP() << "no zip program";
    // With child exits ignored the system reaps the child itself and the
    // wait ends with ECHILD, as when the daemon's reaper got there first.
    struct sigaction ignore {};
    // The disposition applies to the whole process. It is put back directly after the capture,
    // before any expectation is evaluated.
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &previous), 0);
    capture("ffdc.reaped", (src_ / "a.txt").string());
    set("zipCmdPath", zip);
    set("zipFileName", "capture.ZIP");
    Event event = errorEvent(kMarch5Noon);
    const std::string text = process(event.get());
    ::sigaction(SIGCHLD, &previous, nullptr);
    // While SIGCHLD is ignored, waiting still blocks until the child has ended and only then fails
    // with ECHILD, so the archive is complete here. The upper-case extension is kept and no second
    // one is added.
    EXPECT_TRUE(fs::exists(dated() / "capture.ZIP")) << text;
    // The exit status is lost in this situation, and its absence must not be reported as a
    // failure.
    EXPECT_EQ(text, "");
}

TEST_F(CaptureThreaded, ZipStatusIsReported) {
    struct Case {
        const char* script;
        bool archive;
        // Parts of text that must appear in the error output; absent lists those that must not.
        std::vector<const char*> reported;
        std::vector<const char*> absent;
    };
    // $3 is the archive path: the vector is " ", "-q", "-j", archive, files.
    const Case cases[] = {
        {"#!/bin/sh\n: > \"$3\"\nexit 1\n", true, {"ended with status 1"}, {"LUMFF0064E"}},
        {"#!/bin/sh\nexit 3\n", false, {"ended with status 3", "LUMFF0064E"}, {}},
        {"#!/bin/sh\n: > \"$3\"\nexit 0\n", true, {}, {"status", "LUMFF0064E"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        const fs::path script = root_ / ("zip" + std::to_string(n) + ".sh");
        writeFile(script, c.script);
        // The script is run as a program, so it needs execute permission.
        fs::permissions(script, fs::perms::owner_all);
        // An archive left by the previous row would otherwise satisfy the exists check of a row
        // that makes none.
        fs::remove_all(root_ / "base");
        capture("ffdc.status" + std::to_string(n++), (src_ / "a.txt").string());
        set("zipCmdPath", script.string());
        set("zipFileName", "capture");
        Event event = errorEvent(kMarch5Noon);
        const std::string text = process(event.get());
        EXPECT_EQ(fs::exists(dated() / "capture.zip"), c.archive);
        for (const char* part : c.reported) EXPECT_NE(text.find(part), std::string::npos) << text;
        for (const char* part : c.absent) EXPECT_EQ(text.find(part), std::string::npos) << text;
    }
}

TEST_F(CaptureTest, ArchiveWithoutZipProgramCapturesNothingSilently) {
    capture("ffdc.nozip", (src_ / "a.txt").string());
    set("zipFileName", "capture");
    Event event = errorEvent(kMarch5Noon);
    const std::string text = process(event.get());
    EXPECT_EQ(text, "");
    // Setting an archive name switches plain copying off, and there is no fallback to it: without
    // zipCmdPath a.txt is not copied either.
    EXPECT_TRUE(lumtest::filesIn(dated()).empty());
}

TEST_F(CaptureTest, ZipSettingsFollowTheirRules) {
    make("ffdc.settings", "lum_ffdc_filecopy_handler");
    const fs::path tool = root_ / "tool";
    // An empty file is enough for the setter to accept it as the zip program. No event is
    // processed in this test, so it is never run.
    writeFile(tool, "");
    struct NameCase {
        const char* value;
        const char* expected;  // none: no archive
    };
    // An existing extension is recognized in either case, but only at the end, so "a.zip.txt" gets
    // another one. The empty value comes after others on purpose: it must clear the previous name,
    // giving null.
    const NameCase names[] = {{"capture", "capture.zip"},
                              {"capture.ZIP", "capture.ZIP"},
                              {"a.zip.txt", "a.zip.txt.zip"},
                              {"", nullptr}};
    for (const NameCase& c : names) {
        set("zipFileName", c.value);
        char* got = LumFileCopyHandlerGetZipFile(handler_.get());
        // EXPECT_STREQ treats null as equal to null only, so an empty string would not pass for
        // "no archive".
        EXPECT_STREQ(got, c.expected) << c.value;
        ZelMemoryFree(got);
    }
    set("zipCmdPath", tool.string());
    struct PathCase {
        std::string value;
        bool accepted;
    };
    // The first three values contain characters special to a shell and the fourth names no file.
    // Each refusal must keep the path set before the loop, so the getter returns the tool in all
    // five rows.
    const PathCase paths[] = {
        {tool.string() + ";rm", false},
        {tool.string() + "$x", false},
        {"`" + tool.string() + "`", false},
        {(root_ / "absent").string(), false},
        {tool.string(), true},
    };
    for (const PathCase& c : paths) {
        SCOPED_TRACE(c.value);
        // Captured here and not through reported, because these tests set properties without
        // holding the API mutex.
        testing::internal::CaptureStderr();
        set("zipCmdPath", c.value);
        const std::string text = testing::internal::GetCapturedStderr();
        EXPECT_EQ(text.find("LUMFF0065E") != std::string::npos, !c.accepted) << text;
        EXPECT_EQ(take(LumFileCopyHandlerGetZipCmdPath(handler_.get())), tool.string());
    }
}

TEST_F(CaptureTest, ConfiguredFromPropertiesThroughALogger) {
    const fs::path props = root_ / "ffdc.properties";
    writeFile(props,
              "cap.logger.className=lum_basiclogger\n"
              "cap.logger.level=INFO\n"
              "cap.logger.listenerNames=cap.ffdc\n"
              "cap.ffdc.className=lum_ffdc_filecopy_handler\n"
              "cap.ffdc.baseDir=" +
                  (root_ / "base").string() +
                  "\n"
                  "cap.ffdc.triggerFilter=cap.trigger\n"
                  "cap.ffdc.filesToCopy=" +
                  (src_ / "a.txt").string() +
                  "\n"
                  "cap.trigger.className=lum_levelfilter\n"
                  "cap.trigger.level=ERROR\n");
    // The whole chain comes from the properties text, including the objects that make and capture
    // would otherwise create.
    ASSERT_EQ(LumLoadAdditionalProperties(props.c_str()), 1);
    Object logger(LumGetObject("cap.logger", nullptr));
    ASSERT_NE(logger, nullptr);
    LumLogInfo(logger.get(), nullptr, 0, 0, "only information", LUM_PARM_END);
    // The base directory may already exist but must be empty. It is tested for existence first
    // because is_empty throws on a missing path.
    EXPECT_FALSE(fs::exists(root_ / "base") && !fs::is_empty(root_ / "base"));
    LumLogError(logger.get(), nullptr, 0, 0, "a failure", LUM_PARM_END);
    std::vector<std::string> captured;
    // The event carries the real time, so the day is unknown to the test. It accepts any directory
    // with the dated shape and gathers the files of all of them.
    for (const auto& day : fs::directory_iterator(root_ / "base")) {
        EXPECT_EQ(lumIsFFDCDateDir(day.path().filename().c_str()), 1) << day.path();
        for (const auto& [name, content] : lumtest::filesIn(day.path())) {
            captured.push_back(name + "=" + content);
        }
    }
    EXPECT_EQ(captured, std::vector<std::string>{"a.txt=alpha"});
}

TEST(FFDCZipArgument, DashNamesAreGuarded) {
    struct Case {
        const char* path;
        const char* expected;
    };
    // Only a dash at the very start is guarded. In "/x/-y" the argument begins with a slash and
    // cannot be taken for an option.
    const Case cases[] = {
        {"-q", "./-q"}, {"-dash.txt", "./-dash.txt"}, {"a-b", "a-b"}, {"/x/-y", "/x/-y"}};
    for (const Case& c : cases) {
        char* got = lumFCHZipArgument(c.path);
        EXPECT_STREQ(got, c.expected);
        // The result is released even when the text came back unchanged, so the function must
        // return memory the caller may free in both cases.
        ZelMemoryFree(got);
    }
}

TEST_F(FFDCTest, OutOfMemoryGoesToTheErrorLogger) {
    // Any valid address will do; the function has to hand it back untouched and say nothing.
    int kept = 0;
    const std::string none = reported([&] { EXPECT_EQ(lumFFDCCheckPtr(&kept), &kept); });
    EXPECT_EQ(none, "");
    const std::string text = reported([] { EXPECT_EQ(lumFFDCCheckPtr(nullptr), nullptr); });
    EXPECT_NE(text.find("LUMFF0010E Out of memory."), std::string::npos) << text;
}

TEST(FFDCDateDir, Shape) {
    EXPECT_EQ(lumIsFFDCDateDir("2009.03.05"), 1);
    // Each name breaks one part of the shape: a one-digit month, other separators, an extra
    // character at the end, no text, and letters in place of digits. The third would pass if only
    // a prefix were compared.
    for (const char* name : {"2009.3.05", "2009-03-05", "2009.03.05x", "", "abcd.ef.gh"}) {
        EXPECT_EQ(lumIsFFDCDateDir(name), 0) << name;
    }
}

}  // namespace
