// Tests of the portability layer: files, paths and directory making,
// directories, mutexes, child processes, system queries.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "lumlog/cx_platform.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;

// Exercises the portability layer on the real system, with real files, directories, child
// processes and a thread, and uses stat, getpid and std::filesystem as independent checks. Many
// calls return a CxStatus whose code is compared on failure, while several path calls return 0 or
// an error code directly. The fixture gives each test its own scratch directory, removes it
// afterwards, and serves the file, directory-making and directory-walk tests under other names.
// Files and mutexes are opened or created before use, and closing or destroying one empties the
// handle, so that a second attempt is refused.
class TempDir : public ::testing::Test {
 protected:
    void SetUp() override {
        const std::string dir = wextest::makeScratchDir("lumlog-").string();
        ASSERT_FALSE(dir.empty());
        root_ = dir;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    std::string path(const std::string& name) const { return (root_ / name).string(); }
    fs::path root_;
};

using CxFileTest = TempDir;

TEST_F(CxFileTest, WriteReadSeekTruncateAndInfo) {
    CxFile file{};
    const std::string name = path("data.log");
    ASSERT_TRUE(CxStatusOk(CxFileOpen(&file, name.c_str(), O_CREAT | O_RDWR)));
    struct stat st {};
    ASSERT_EQ(::stat(name.c_str(), &st), 0);
    // The open call takes no mode. The new file is readable and writable by its owner only, which
    // a umask that clears just group and other bits leaves unchanged.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    std::int64_t count = 0;
    ASSERT_TRUE(CxStatusOk(CxFileWrite(&file, "hello world", 11, &count)));
    EXPECT_EQ(count, 11);
    std::uint64_t size = 0;
    ASSERT_TRUE(CxStatusOk(CxFileGetSize(&file, &size)));
    EXPECT_EQ(size, 11u);
    // "hello " takes six bytes, so reading from offset 6 gives "world". Getting 5 bytes when 16
    // were asked for is a success, and count, not a terminator, marks where the data ends.
    ASSERT_TRUE(CxStatusOk(CxFileSeek(&file, 6, SEEK_SET)));
    char buffer[16] = {};
    ASSERT_TRUE(CxStatusOk(CxFileRead(&file, buffer, sizeof buffer, &count)));
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(count)), "world");
    // The end of the file is reported as success with a count of 0, so a read loop has to test the
    // count as well as the status.
    ASSERT_TRUE(CxStatusOk(CxFileRead(&file, buffer, sizeof buffer, &count)));
    EXPECT_EQ(count, 0);  // end of file
    EXPECT_TRUE(CxStatusOk(CxFileFlush(&file)));

    CxFileInfo info{};
    ASSERT_TRUE(CxStatusOk(CxFileNameGetInfo(&info, name.c_str())));
    EXPECT_EQ(info.size, 11);
    EXPECT_GT(info.modifyTime, 0);
    std::int64_t named = 0;
    ASSERT_TRUE(CxStatusOk(CxFileNameGetSize(name.c_str(), &named)));
    EXPECT_EQ(named, 11);

    // Takes no length: the whole content goes, and the size drops from 11 to 0.
    ASSERT_TRUE(CxStatusOk(CxFileTrunc(&file)));
    ASSERT_TRUE(CxStatusOk(CxFileGetSize(&file, &size)));
    EXPECT_EQ(size, 0u);
    EXPECT_TRUE(CxStatusOk(CxFileClose(&file)));
    // The descriptor is reset on close, so a second close cannot hit a number the system has since
    // given to another file.
    EXPECT_EQ(file.descriptor, -1);
    EXPECT_EQ(CxFileClose(&file).code, CX_ERR_INVALID);
}

TEST_F(CxFileTest, NamesAreLocalisedAndFailuresCarryTheErrorNumber) {
    const std::string from = path("a.log");
    const std::string to = path("b.log");
    CxFile file{};
    ASSERT_TRUE(CxStatusOk(CxFileOpen(&file, from.c_str(), O_CREAT | O_WRONLY)));
    CxFileClose(&file);
    std::string backslashed = to;
    // Every slash is turned round, the leading one included, so the rename succeeds only if the
    // layer converts the name back.
    std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
    ASSERT_TRUE(CxStatusOk(CxFileNameRename(from.c_str(), backslashed.c_str())));
    EXPECT_TRUE(fs::exists(to));
    ASSERT_TRUE(CxStatusOk(CxFileNameRemove(to.c_str())));

    // The rename moved this file away, so the open fails in the system. The kind then says that
    // the code is an errno value, unlike the layer's own CX_ERR_INVALID below.
    const CxStatus missing = CxFileOpen(&file, from.c_str(), O_RDONLY);
    EXPECT_EQ(missing.kind, CX_STATUS_PLATFORM);
    EXPECT_EQ(missing.code, ENOENT);
    EXPECT_EQ(file.descriptor, -1);
    CxFileInfo info{};
    EXPECT_EQ(CxFileNameGetInfo(&info, "").code, CX_ERR_INVALID);
    // Too long for the 255-character copy: refused rather than cut to another name.
    const std::string longName = path(std::string(300, 'x'));
    EXPECT_EQ(CxFileOpen(&file, longName.c_str(), O_CREAT | O_WRONLY).code, CX_ERR_INVALID);
    // Neither the renamed file nor one with a shortened name may be left behind.
    EXPECT_TRUE(fs::is_empty(root_));
}

TEST(CxFileName, LocalizeCopiesAtMostSizeCharacters) {
    // One byte more than the size passed below: the size counts characters without the terminator,
    // so a buffer needs size + 1 bytes.
    char target[8];
    EXPECT_EQ(CxFileNameLocalize("a\\b\\c", target, 7), 1);
    EXPECT_STREQ(target, "a/b/c");
    // A name that is too long is cut and still returns 1: ten characters become the first seven.
    EXPECT_EQ(CxFileNameLocalize("abcdefghij", target, 7), 1);
    EXPECT_STREQ(target, "abcdefg");
    EXPECT_EQ(CxFileNameLocalize(nullptr, target, 7), 0);
    EXPECT_EQ(CxFileNameLocalize("a", target, 0), 0);
    EXPECT_EQ(CxFileNameGetNative("x\\y", target, 7), 1);
    EXPECT_STREQ(target, "x/y");
}

TEST(CxFilePath, InitAcceptsAtMost254Characters) {
    struct Case {
        std::string text;
        bool ok;
        int lastSep;
    };
    // lastSep is the zero-based index of the last separator, or -1 without one: in c:\dir\file the
    // backslashes are at 2 and 6, giving 6. An empty path is accepted with length 0, while a
    // refused one gets length -1.
    const Case cases[] = {
        {std::string(254, 'a'), true, -1},
        {std::string(255, 'a'), false, -1},
        {"c:\\dir\\file", true, 6},
        {"/", true, 0},
        {"", true, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 20));
        CxFilePath p;
        EXPECT_EQ(CxInitFilePath(&p, c.text.c_str()), c.ok);
        EXPECT_EQ(p.length, c.ok ? static_cast<int>(c.text.size()) : -1);
        EXPECT_EQ(p.lastSep, c.lastSep);
    }
    CxFilePath p;
    // A refused path is left in a state that later queries recognise, so they return
    // CX_ERR_INVALID.
    EXPECT_FALSE(CxInitFilePath(&p, nullptr));
    EXPECT_EQ(CxFilePathIsDir(&p), CX_ERR_INVALID);
    EXPECT_EQ(CxFilePathExists(&p), CX_ERR_INVALID);
}

TEST(CxFilePath, ParentOfEachShape) {
    struct Case {
        const char* path;
        int result;
        const char* parent;
    };
    // The parent of a top-level name is "/" and not an empty text. A name without a separator has
    // no parent and returns 0, so its parent text is not compared.
    const Case cases[] = {
        {"/a/b/c", 1, "/a/b"},
        {"/newdir", 1, "/"},
        {"rel/x", 1, "rel"},
        {"plain", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        CxFilePath p;
        CxFilePath parent;
        ASSERT_TRUE(CxInitFilePath(&p, c.path));
        ASSERT_EQ(CxFilePathParent(&p, &parent), c.result);
        if (c.result == 1) {
            EXPECT_STREQ(parent.text, c.parent);
        }
    }
}

using CxMkdirsTest = TempDir;

TEST_F(CxMkdirsTest, MakesMissingParentsWithTheModeDespiteTheMask) {
    // This mask would cut 0771 down to 0700, so finding 0771 below proves that the mode does not
    // depend on it. The mask belongs to the whole process and is put back after the call.
    const mode_t old = ::umask(077);
    CxFilePath p;
    ASSERT_TRUE(CxInitFilePath(&p, path("a/b/c").c_str()));
    // Made beforehand so that only b and c are missing. Its mode is not checked, because Mkdirs
    // did not make it.
    fs::create_directory(path("a"));
    EXPECT_EQ(CxFilePathMkdirs(&p, 0771), 0);
    ::umask(old);
    for (const char* made : {"a/b", "a/b/c"}) {
        struct stat st {};
        ASSERT_EQ(::stat(path(made).c_str(), &st), 0) << made;
        EXPECT_EQ(st.st_mode & 0777, 0771u) << made;
    }
    EXPECT_EQ(CxFilePathIsDir(&p), 0);
    EXPECT_EQ(CxFilePathMkdirs(&p, 0700), 0);  // already there
}

TEST_F(CxMkdirsTest, AFileInTheWayGivesNotADirectory) {
    CxFile file{};
    ASSERT_TRUE(CxStatusOk(CxFileOpen(&file, path("f").c_str(), O_CREAT | O_WRONLY)));
    CxFileClose(&file);
    CxFilePath p;
    ASSERT_TRUE(CxInitFilePath(&p, path("f").c_str()));
    EXPECT_EQ(CxFilePathIsDir(&p), CX_ERR_NOT_DIR);
    EXPECT_EQ(CxFilePathExists(&p), 0);
    EXPECT_EQ(CxFilePathMkdirs(&p, 0700), CX_ERR_NOT_DIR);
    // The plain file is now two levels above the target, and the same code must come back from
    // there.
    ASSERT_TRUE(CxInitFilePath(&p, path("f/sub/deeper").c_str()));
    EXPECT_EQ(CxFilePathMkdirs(&p, 0700), CX_ERR_NOT_DIR);
    ASSERT_TRUE(CxInitFilePath(&p, path("missing").c_str()));
    // A missing path gives the errno value itself, not one of the layer's own codes.
    EXPECT_EQ(CxFilePathExists(&p), ENOENT);
}

using CxDirectoryTest = TempDir;

TEST_F(CxDirectoryTest, WalkListsEveryEntryAndEndsEmpty) {
    for (const char* name : {"one", "two"}) {
        CxFile file{};
        ASSERT_TRUE(CxStatusOk(CxFileOpen(&file, path(name).c_str(), O_CREAT | O_WRONLY)));
        CxFileClose(&file);
    }
    CxDirectory dir{};
    ASSERT_TRUE(CxStatusOk(CxDirectoryOpen(&dir, root_.c_str())));
    std::vector<std::string> names;
    char name[CX_FILE_PATH_SIZE];
    for (;;) {
        ASSERT_TRUE(CxStatusOk(CxDirectoryGetNext(&dir, name, sizeof name)));
        // The end of the directory is an empty name with a good status, so the status alone would
        // never end this loop.
        if (name[0] == '\0') break;
        names.emplace_back(name);
    }
    // The system lists entries in no fixed order, so they are sorted before the comparison. "."
    // and ".." are passed on too.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "one", "two"}));
    EXPECT_TRUE(CxStatusOk(CxDirectoryClose(&dir)));
    EXPECT_EQ(dir.stream, nullptr);
    // A plain file and a missing name give the same code here, so the caller cannot tell them
    // apart.
    EXPECT_EQ(CxDirectoryOpen(&dir, path("one").c_str()).code, CX_ERR_INVALID);
    EXPECT_EQ(CxDirectoryOpen(&dir, path("none").c_str()).code, CX_ERR_INVALID);
}

TEST(CxMutex, LifecycleAndMissingMutex) {
    CxMutex mutex{};
    EXPECT_EQ(CxMutexLock(&mutex).code, CX_ERR_INVALID);
    ASSERT_TRUE(CxStatusOk(CxMutexCreate(&mutex)));
    EXPECT_TRUE(CxStatusOk(CxMutexLock(&mutex)));
    EXPECT_TRUE(CxStatusOk(CxMutexUnlock(&mutex)));
    EXPECT_TRUE(CxStatusOk(CxMutexDestroy(&mutex)));
    // Destroying clears the pointer, which is how the second destroy is recognised and refused,
    // just like the lock on the zeroed mutex above.
    EXPECT_EQ(mutex.mutex, nullptr);
    EXPECT_EQ(CxMutexDestroy(&mutex).code, CX_ERR_INVALID);
}

TEST(CxProcessThreaded, ChildExitCodesAndSignals) {
    struct Case {
        std::vector<std::string> argv;
        int exitCode;
        int signal;
    };
    const Case cases[] = {
        {{"/bin/sh", "-c", "exit 3"}, 3, 0},
        {{"/bin/sh", "-c", "kill -9 $$"}, 0, 9},
        {{"/nonexistent/program"}, CX_PROCESS_EXEC_FAILED, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argv.back());
        std::vector<char*> argv;
        for (const std::string& a : c.argv) argv.push_back(const_cast<char*>(a.c_str()));
        // The argument list has to end with a null pointer. The other entries point into the
        // strings of the case, which outlive the call.
        argv.push_back(nullptr);
        std::int64_t pid = 0;
        // Creation succeeds even for the program that does not exist. That failure appears only
        // later, as the exit code CX_PROCESS_EXEC_FAILED.
        ASSERT_TRUE(CxStatusOk(CxProcessCreate(&pid, argv[0], argv.data())));
        ASSERT_GT(pid, 0);
        CxProcessResult result{};
        ASSERT_TRUE(CxStatusOk(CxProcessWaitFor(pid, &result, true)));
        // This is 1 for a killed child as well. It is signalled that tells the two endings apart:
        // the shell that kills itself has signal 9 and exit code 0.
        EXPECT_EQ(result.exited, 1);
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_EQ(result.signalled, c.signal != 0 ? 1 : 0);
        EXPECT_EQ(result.signal, c.signal);
        EXPECT_TRUE(CxStatusOk(CxProcessRelease(pid)));
    }
    std::int64_t pid = 0;
    EXPECT_EQ(CxProcessCreate(&pid, "", nullptr).code, CX_ERR_INVALID);
    // The id was 0 before the call, so -1 shows that a refused creation overwrites it.
    EXPECT_EQ(pid, -1);
    CxProcessResult result{};
    EXPECT_EQ(CxProcessWaitFor(-1, &result, true).code, CX_ERR_INVALID);
    EXPECT_EQ(CxProcessRelease(-1).code, CX_ERR_INVALID);
}

TEST(CxSystem, QueriesOfTheProcessAndHost) {
    EXPECT_EQ(CxProcessGetCurrentID(), static_cast<std::int64_t>(::getpid()));
    EXPECT_EQ(CxProcessGetEnv(nullptr), nullptr);
    ::setenv("LUMLOG_TEST_VAR", "value", 1);
    EXPECT_STREQ(CxProcessGetEnv("LUMLOG_TEST_VAR"), "value");
    char cwd[PATH_MAX];
    ASSERT_TRUE(CxStatusOk(CxProcessGetCwd(cwd, sizeof cwd)));
    EXPECT_EQ(fs::path(cwd), fs::current_path());
    // One byte cannot hold even "/" and its terminator. The 'x' shows that the failing call stores
    // an empty text and does not leave the buffer as it was.
    char tiny[1] = {'x'};
    EXPECT_FALSE(CxStatusOk(CxProcessGetCwd(tiny, sizeof tiny)));
    EXPECT_EQ(tiny[0], '\0');
    EXPECT_EQ(CxProcessGetCwd(nullptr, 10).code, CX_ERR_INVALID);

    const std::int64_t now = CxSystemGetTimestamp();
    EXPECT_GT(now, 1'600'000'000'000);  // milliseconds, not seconds
    char host[256];
    const CxStatus status = CxSystemGetFQHostname(host, sizeof host);
    // Whether the lookup works depends on the machine, so both outcomes pass, but a failure must
    // carry this one code.
    if (CxStatusOk(status)) {
        EXPECT_GT(std::string(host).size(), 0u);
    } else {
        EXPECT_EQ(status.code, CX_ERR_HOST_LOOKUP);
    }
    EXPECT_EQ(CxSystemGetFQHostname(nullptr, 10).code, CX_ERR_INVALID);
}

TEST(CxThreadThreaded, SleepRoundsToWholeSecondsAndThreadsRun) {
    struct Case {
        std::int64_t ms;
        unsigned seconds;
    };
    // Half a second rounds up: 1499 gives 1 and 1500 gives 2. Anything under 500 becomes 0, and a
    // negative time must also give 0, since the result is unsigned and would otherwise wrap to a
    // huge wait.
    for (const Case& c : {Case{1499, 1}, Case{1500, 2}, Case{499, 0}, Case{0, 0}, Case{-5, 0}}) {
        EXPECT_EQ(cxThreadSleepSeconds(c.ms), c.seconds) << c.ms;
    }
    EXPECT_EQ(CxHasThreadSupport(), 1);
    CxThread thread{};
    int value = 0;
    auto start = [](void* arg) -> void* {
        *static_cast<int*>(arg) = 42;
        return nullptr;
    };
    ASSERT_TRUE(CxStatusOk(CxThreadCreate(&thread, 0, start, &value)));
    // The join must come before value is read: it guarantees that the thread has finished writing,
    // and that value is still in scope while it does.
    ASSERT_TRUE(CxStatusOk(CxThreadJoin(&thread)));
    EXPECT_EQ(value, 42);
    EXPECT_GT(CxThreadGetCurrentID(), 0);
}

}  // namespace
