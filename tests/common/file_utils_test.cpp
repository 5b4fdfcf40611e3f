// File and directory utilities on a temporary tree inside the build's system root.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/atomic_file.h"
#include "common/file_utils.h"
#include "common/list.h"
#include "scratch_dir.h"
#include "test_files.h"
#include "wex/system_root.h"

namespace {

namespace fs = std::filesystem;

// Runs the file and directory helpers on a real tree in a scratch directory and checks the outcome
// through std::filesystem, lstat and the files' contents. The fixture fixes the umask so that file
// modes are predictable, and path() places every name below root_. Many tests run one call over a
// table of cases in the same directory, so each case uses its own target or clears what the last
// one left. Directory walks take a callback and an untyped context: recordEntry notes what it is
// shown, while copyFileToDir and deleteFile act on the entries.
struct ListFree {
    void operator()(List* list) const noexcept { deleteList(list); }
};
using ListPtr = std::unique_ptr<List, ListFree>;

// Reads each record as a zero-terminated string, which is how the directory functions store names
// and paths in the list.
std::vector<std::string> texts(const List* list) {
    std::vector<std::string> out;
    for (void* r = getNext(list, nullptr); r != nullptr; r = getNext(list, r))
        out.emplace_back(static_cast<const char*>(r));
    return out;
}

// A fresh directory below the system root's /tmp, removed afterwards.
class FileUtilsTest : public ::testing::Test {
 protected:
    void SetUp() override {
        root_ = wextest::makeScratchDir("file_utils_").string();
        // With this mask a file made by write() gets 0644, which the copy test relies on. The mask
        // belongs to the whole process, so the old one is put back in TearDown.
        oldMask_ = ::umask(022);
    }
    void TearDown() override {
        ::umask(oldMask_);
        // The overloads that take an error code do not throw, so a clean-up problem cannot hide
        // the result of the test.
        std::error_code ignored;
        // Directories left without search rights would stop the clean-up.
        for (const auto& entry : fs::recursive_directory_iterator(root_, ignored)) {
            // Changing permissions follows links, so a link is left out to keep its target's mode
            // as it is.
            if (!entry.is_symlink())
                fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
        fs::remove_all(root_, ignored);
    }

    std::string path(const std::string& name) const { return root_ + "/" + name; }
    static void write(const std::string& file, const std::string& text) {
        wextest::writeFile(file, text);
    }
    static std::string read(const std::string& file) { return wextest::readFile(file); }
    // Uses lstat, so a link is reported itself and not its target. The mask keeps the permission
    // bits and the set-user, set-group and sticky bits, and drops the file type.
    static mode_t modeOf(const std::string& file) {
        struct stat st {};
        EXPECT_EQ(::lstat(file.c_str(), &st), 0) << file;
        return st.st_mode & 07777;
    }

    std::string root_;
    mode_t oldMask_ = 022;
};

TEST_F(FileUtilsTest, ChmodSetsModesCreatesMissingFilesAndLeavesLinksAlone) {
    const std::string file = path("file");
    write(file, "x");
    EXPECT_EQ(dov_chmod(file.c_str(), 0640), 0);
    EXPECT_EQ(modeOf(file), 0640u);

    const std::string missing = path("missing");
    // A file that is not there is created empty with the requested mode.
    EXPECT_EQ(dov_chmod(missing.c_str(), 0600), 0);
    EXPECT_EQ(modeOf(missing), 0600u);
    EXPECT_EQ(fs::file_size(missing), 0u);

    // A link at the final component is refused and its target keeps its mode.
    const std::string link = path("link");
    fs::create_symlink(file, link);
    EXPECT_EQ(dov_chmod(link.c_str(), 0777), -1);
    EXPECT_EQ(modeOf(file), 0640u);
    // A dangling link does not make the file it points to.
    const std::string dangling = path("dangling");
    fs::create_symlink(path("nowhere"), dangling);
    EXPECT_EQ(dov_chmod(dangling.c_str(), 0600), -1);
    EXPECT_FALSE(fs::exists(path("nowhere")));

    // Only the file itself is created, not the directories leading to it.
    EXPECT_EQ(dov_chmod(path("no/such/dir").c_str(), 0600), -1);
}

TEST_F(FileUtilsTest, RemoveTakesLinksThemselvesAndCountsMissingFilesAsRemoved) {
    const std::string missing = path("missing");
    // The wanted state is reached already, so a file that does not exist counts as success.
    EXPECT_EQ(dov_fremove(missing.c_str()), 0);
    EXPECT_FALSE(fs::exists(missing));

    const std::string target = path("target");
    write(target, "keep");
    // The read-only mode is there to be compared: removing the link must change neither the
    // target's contents nor its mode.
    ASSERT_EQ(::chmod(target.c_str(), 0400), 0);
    const std::string link = path("link");
    fs::create_symlink(target, link);
    EXPECT_EQ(dov_fremove(link.c_str()), 0);
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_EQ(read(target), "keep");
    EXPECT_EQ(modeOf(target), 0400u);

    // A read-only file can still be removed, because that takes write permission on the directory
    // and not on the file.
    EXPECT_EQ(dov_fremove(target.c_str()), 0);
    EXPECT_FALSE(fs::exists(target));

    fs::create_directories(path("full/inner"));
    // A directory is not removed by this function and gives -3.
    EXPECT_EQ(dov_fremove(path("full").c_str()), -3);
}

TEST_F(FileUtilsTest, RenameReplacesAnExistingTarget) {
    write(path("from"), "new");
    write(path("to"), "old and longer");
    EXPECT_EQ(dov_frename(path("from").c_str(), path("to").c_str()), 0);
    EXPECT_EQ(read(path("to")), "new");
    EXPECT_FALSE(fs::exists(path("from")));
    // The source went away with the first rename, so repeating the call fails with -3.
    EXPECT_EQ(dov_frename(path("from").c_str(), path("to").c_str()), -3);
}

TEST_F(FileUtilsTest, CopyResults) {
    const std::string source = path("source");
    write(source, std::string(5000, 's'));  // more than two chunks
    // 0751 differs from the 0644 of a plain new file and loses nothing to the 022 mask, so a
    // copied mode is easy to recognise.
    ASSERT_EQ(::chmod(source.c_str(), 0751), 0);
    const std::string copied(5000, 's');
    struct Case {
        const char* what;
        std::string target;
        std::string existing;  // empty: no target file before the copy
        int overwrite;
        int expected;
        std::string contents;  // of the target afterwards, when there is one
    };
    // An unreachable target without overwrite gives the same result as an existing one, and only
    // with overwrite is it reported as a failed open. The 9000-byte target shows that no old bytes
    // stay behind the 5000 new ones.
    const Case cases[] = {
        {"new target", path("t1"), "", 0, DOV_COPY_OK, copied},
        {"longer target overwritten", path("t2"), std::string(9000, 'x'), 1, DOV_COPY_OK, copied},
        {"existing target kept", path("t3"), "old", 0, DOV_COPY_TARGET_EXISTS, "old"},
        {"missing directory, no overwrite", path("none/t"), "", 0, DOV_COPY_TARGET_EXISTS, ""},
        {"missing directory, overwrite", path("none/t"), "", 1, DOV_COPY_OPEN, ""},
    };
    for (const Case& c : cases) {
        if (!c.existing.empty()) write(c.target, c.existing);
        EXPECT_EQ(dov_fcopy(source.c_str(), c.target.c_str(), c.overwrite), c.expected) << c.what;
        // Empty contents stand for a target that must not exist afterwards.
        if (c.contents.empty()) {
            EXPECT_FALSE(fs::exists(c.target)) << c.what;
            continue;
        }
        EXPECT_EQ(read(c.target), c.contents) << c.what;
        // A successful copy takes over the source's mode, while a target that was kept still has
        // the 0644 from write().
        EXPECT_EQ(modeOf(c.target), c.expected == DOV_COPY_OK ? 0751u : 0644u) << c.what;
    }
    // The source is looked at first, so a failure there must not leave an empty target.
    EXPECT_EQ(dov_fcopy(path("nothing").c_str(), path("t4").c_str(), 1), DOV_COPY_STAT_SOURCE);
    EXPECT_FALSE(fs::exists(path("t4")));
}

TEST_F(FileUtilsTest, CopyOntoItselfKeepsTheFile) {
    const std::string source = path("source");
    write(source, "precious");
    const std::string alias = path("alias");
    // A second name for the same file shows that comparing the two path strings would not be
    // enough.
    fs::create_symlink(source, alias);
    // Truncating the target before reading the source would leave an empty file, since both are
    // the same one.
    EXPECT_EQ(dov_fcopy(source.c_str(), source.c_str(), 1), DOV_COPY_OK);
    EXPECT_EQ(dov_fcopy(source.c_str(), alias.c_str(), 1), DOV_COPY_OK);
    EXPECT_EQ(read(source), "precious");
}

TEST_F(FileUtilsTest, AtomicCopyReplacesTheTargetWholeOrNotAtAll) {
    const std::string source = path("source");
    write(source, std::string(20000, 's'));  // more than one piece
    ASSERT_EQ(::chmod(source.c_str(), 0640), 0);
    // A directory can be opened but not copied as a file, so it serves as a source that fails.
    ASSERT_EQ(::mkdir(path("dir").c_str(), 0700), 0);
    struct Case {
        const char* what;
        std::string from;
        std::string target;
        std::string existing;  // empty: no target before the copy
        int expected;
        std::string contents;  // of the target afterwards; empty: none
    };
    const std::string copied(20000, 's');
    // The failing cases start with an old target that must survive whole. "onto itself" leaves
    // existing empty, because writing it would overwrite the source.
    const Case cases[] = {
        {"new target", source, path("t1"), "", 0, copied},
        {"longer target replaced", source, path("t2"), std::string(30000, 'x'), 0, copied},
        {"missing source", path("nothing"), path("t3"), "old", -1, "old"},
        {"source is a directory", path("dir"), path("t4"), "old", -1, "old"},
        {"missing target directory", source, path("none/t5"), "", -1, ""},
        {"onto itself", source, source, "", 0, copied},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.existing.empty()) write(c.target, c.existing);
        EXPECT_EQ(copyFileAtomically(c.from.c_str(), c.target.c_str()), c.expected);
        if (c.contents.empty()) {
            EXPECT_FALSE(fs::exists(c.target));
        } else {
            EXPECT_EQ(read(c.target), c.contents);
        }
        // Modes are compared only after success; the targets of the failed cases keep their own.
        if (c.expected == 0) {
            EXPECT_EQ(modeOf(c.target), 0640u);
        }
        // No temporary copy stays behind.
        for (const auto& entry : fs::directory_iterator(root_)) {
            // Temporary copies are recognised by names that begin with ".copy.", and the search at
            // position 0 tests only the beginning.
            EXPECT_EQ(entry.path().filename().string().rfind(".copy.", 0), std::string::npos);
        }
    }
}

TEST_F(FileUtilsTest, FileStreamCreatesWritesAndReadsBack) {
    const std::string file = path("stream");
    write(file, "previous contents");
    // The path is passed together with its length. Create mode discards the previous contents,
    // which are longer than the new ones, so left-over bytes would show.
    StreamOps* out = newFileStream(file.c_str(), static_cast<int>(file.size()), DOV_FILE_CREATE);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->destroy, closeFileStream);
    // The stream is a table of function pointers, each taking the context stored beside them.
    ASSERT_EQ(out->open(out->context), 0);
    EXPECT_EQ(modeOf(file), 0700u);
    EXPECT_EQ(out->write(out->context, "hello", 5, 0), 5);
    EXPECT_EQ(out->close(out->context), 0);
    // Releases the stream object as well, so out must not be used after this.
    out->destroy(out);
    EXPECT_EQ(read(file), "hello");

    // The path is cut to the given length; an existing file gets mode 0700 too.
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    // If the length were ignored, the open below would look for this longer name, which does not
    // exist.
    const std::string longer = file + "-ignored";
    StreamOps* in =
        newFileStream(longer.c_str(), static_cast<int>(file.size()), DOV_FILE_OPEN_EXISTING);
    ASSERT_NE(in, nullptr);
    ASSERT_EQ(in->open(in->context), 0);
    EXPECT_EQ(modeOf(file), 0700u);
    EXPECT_FALSE(fs::exists(longer));
    char buffer[16] = {};
    // Asks for more than there is and gets the five bytes present. The buffer was zeroed, so they
    // are terminated for the string comparison.
    EXPECT_EQ(in->read(in->context, buffer, sizeof buffer, 0), 5);
    EXPECT_STREQ(buffer, "hello");
    // The end of the data is reported by its own result and not as another successful read.
    EXPECT_EQ(in->read(in->context, buffer, sizeof buffer, 0), STREAM_END);
    closeFileStream(in);  // left open: closed here
}

TEST_F(FileUtilsTest, FileStreamOpenFailuresAreNegativeStreamResults) {
    fs::create_directories(path("dir"));
    struct Case {
        const char* what;
        std::string file;
        int mode;
        int expected;
    };
    // Only a file that does not exist has its own result; a directory, an unreachable path and an
    // unknown mode all give STREAM_ERROR.
    const Case cases[] = {
        {"missing file", path("missing"), DOV_FILE_OPEN_EXISTING, STREAM_FILE_NOT_FOUND},
        {"directory", path("dir"), DOV_FILE_OPEN_EXISTING, STREAM_ERROR},
        {"missing directory on create", path("none/file"), DOV_FILE_CREATE, STREAM_ERROR},
        {"unknown mode", path("other"), 1, STREAM_ERROR},
    };
    for (const Case& c : cases) {
        StreamOps* s = newFileStream(c.file.c_str(), static_cast<int>(c.file.size()), c.mode);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->open(s->context), c.expected) << c.what;
        char byte = 0;
        // A stream whose open failed still exists and must refuse to read instead of using a
        // handle it does not have.
        EXPECT_EQ(s->read(s->context, &byte, 1, 0), STREAM_ERROR) << c.what << ": not open";
        closeFileStream(s);
    }
    // The unknown mode must be refused before any file is made.
    EXPECT_FALSE(fs::exists(path("other")));
}

TEST_F(FileUtilsTest, FileStreamReplaceDoesNotWriteThroughALink) {
    const std::string target = path("target");
    write(target, "untouched");
    ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
    const std::string link = path("link");
    fs::create_symlink(target, link);
    // Creating over a link takes the link's place with a new regular file, so the target keeps
    // both its contents and its mode.
    StreamOps* s = newFileStream(link.c_str(), static_cast<int>(link.size()), DOV_FILE_CREATE);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->open(s->context), 0);
    EXPECT_EQ(s->write(s->context, "new", 3, 0), 3);
    EXPECT_EQ(s->close(s->context), 0);
    closeFileStream(s);
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_EQ(read(link), "new");
    EXPECT_EQ(read(target), "untouched");
    EXPECT_EQ(modeOf(target), 0644u);
}

// Despite its name the function copies: after every case the file in src must still be there.
TEST_F(FileUtilsTest, MoveFileCopiesByBaseNameAndReportsFailures) {
    fs::create_directories(path("src"));
    fs::create_directories(path("dst"));
    write(path("src/a.xml"), "A");
    const std::string src = path("src");
    const std::string dst = path("dst");
    struct Case {
        const char* what;
        std::string destDir;
        const char* fileName;
        int expected;
        const char* copied;  // file expected in dst afterwards, or null
    };
    // The name is cut after its last slash or backslash and looked up in the source directory, so
    // "some/where/a.xml" reads src/a.xml. A name without a separator gives -3, and copying into
    // the source directory itself does nothing and gives 0.
    const Case cases[] = {
        {"no separator", dst, "a.xml", -3, nullptr},
        {"same directory with trailing slash", src + "/", "/a.xml", 0, nullptr},
        {"slash", dst, "some/where/a.xml", 0, "a.xml"},
        {"backslash", dst + "/", "C:\\x\\a.xml", 0, "a.xml"},
        {"missing source", dst, "/b.xml", DOV_COPY_STAT_SOURCE, nullptr},
        {"missing destination", path("none"), "/a.xml", DOV_COPY_OPEN, nullptr},
    };
    for (const Case& c : cases) {
        // Removes the copy made by an earlier case, which would otherwise pass for the result of
        // this one.
        fs::remove(path("dst/a.xml"));
        EXPECT_EQ(moveFile(c.destDir.c_str(), c.fileName, src.c_str()), c.expected) << c.what;
        if (c.copied != nullptr) {
            EXPECT_EQ(read(dst + "/" + c.copied), "A") << c.what;
        } else {
            EXPECT_FALSE(fs::exists(path("dst/a.xml"))) << c.what;
        }
        EXPECT_EQ(read(path("src/a.xml")), "A") << c.what << ": the source stays";
    }
    // The name alone is as long as the whole path limit, so no complete path built from it can
    // fit.
    const std::string tooLong(kDovPathSize, 'n');
    EXPECT_EQ(moveFile(dst.c_str(), ("/" + tooLong).c_str(), src.c_str()), -3);
}

TEST_F(FileUtilsTest, ListDirectoryGivesEveryName) {
    write(path("one"), "");
    fs::create_directories(path("two"));
    // Each record has room for a path of the full permitted size.
    ListPtr list(createList(kDovPathSize));
    ASSERT_EQ(listDirectory(root_.c_str(), list.get()), 1);
    const auto names = texts(list.get());
    // Directory entries come in no fixed order. A multiset ignores the order but still notices a
    // name listed twice.
    EXPECT_EQ(std::multiset<std::string>(names.begin(), names.end()),
              (std::multiset<std::string>{".", "..", "one", "two"}));
    // Here 1 means success and 0 failure, the reverse of several other functions tested in this
    // suite.
    EXPECT_EQ(listDirectory(path("none").c_str(), list.get()), 0);
    EXPECT_EQ(listDirectory("", list.get()), 0);
    EXPECT_EQ(listDirectory(nullptr, list.get()), 0);
}

// Passed to the walk as its context; it collects what the callback is shown and may end the walk
// early.
struct WalkLog {
    std::vector<std::string> seen;
    std::size_t stopAt = 0;  // 1-based call that returns 0; 0 never
};

// Marks directories with a trailing slash. The entry is recorded before the comparison, so the
// size is at least 1 and a stopAt of 0 never matches; with 2, the second call returns 0.
int recordEntry(const char* dir, const char* name, int isDirectory, void* context) {
    auto* log = static_cast<WalkLog*>(context);
    log->seen.push_back(std::string(dir) + "/" + name + (isDirectory != 0 ? "/" : ""));
    return log->seen.size() == log->stopAt ? 0 : 1;
}

TEST_F(FileUtilsTest, WalkVisitsStopsAndFailsOnUnreadableDirectories) {
    write(path("a"), "");
    write(path("b"), "");
    fs::create_directories(path("sub"));
    write(path("sub/c"), "");

    WalkLog flat;
    // Without recursion only a, b and sub are seen. "." and ".." are not passed to the callback.
    EXPECT_EQ(foreachDirEntry(root_.c_str(), recordEntry, &flat, 0), 1);
    EXPECT_EQ(flat.seen.size(), 3u);

    WalkLog deep;
    EXPECT_EQ(foreachDirEntry(root_.c_str(), recordEntry, &deep, 1), 1);
    EXPECT_EQ(
        std::set<std::string>(deep.seen.begin(), deep.seen.end()),
        (std::set<std::string>{root_ + "/a", root_ + "/b", root_ + "/sub/", root_ + "/sub/c"}));

    WalkLog stopped;
    stopped.stopAt = 2;
    // A callback that returns 0 ends the walk at once, and the walk passes that 0 on to its
    // caller.
    EXPECT_EQ(foreachDirEntry(root_.c_str(), recordEntry, &stopped, 1), 0);
    EXPECT_EQ(stopped.seen.size(), 2u);

    WalkLog none;
    EXPECT_EQ(foreachDirEntry(path("missing").c_str(), recordEntry, &none, 1), 0);
    EXPECT_TRUE(none.seen.empty());
    fs::create_directories(path("empty"));
    // An empty directory is a success without calls, unlike a missing one, which gives 0.
    EXPECT_EQ(foreachDirEntry(path("empty").c_str(), recordEntry, &none, 1), 1);
}

// Paths the walk builds are held to kDovWalkPathMax characters: one that fits
// exactly is visited, one a character longer stops the walk before its callback.
TEST_F(FileUtilsTest, WalkStopsAtPathsLongerThanItsBuffer) {
    const std::string outer = path(std::string(240, 'o'));
    // The characters left for a file name after the outer path and one slash.
    const std::size_t fits = kDovWalkPathMax - outer.size() - 1;
    // File names are limited to 255 bytes, and the second case needs one character more than fits.
    // If the outer path were already too long, the unsigned subtraction would wrap to a huge value
    // and be caught here too.
    ASSERT_TRUE(fits > 0 && fits < 255) << "no file name fits this build tree";
    struct Case {
        std::size_t nameLength;
        int expected;
        std::size_t calls;
    };
    // The fitting name gives two calls, for the outer directory and for the file. One character
    // more leaves only the call for the directory, and the walk returns 0.
    const Case cases[] = {{fits, 1, 2}, {fits + 1, 0, 1}};
    for (const Case& c : cases) {
        std::error_code ignored;
        // The file from the previous case would otherwise still be there and add to the number of
        // calls.
        fs::remove_all(outer, ignored);
        fs::create_directories(outer);
        write(outer + "/" + std::string(c.nameLength, 'i'), "");
        WalkLog log;
        EXPECT_EQ(foreachDirEntry(root_.c_str(), recordEntry, &log, 1), c.expected) << c.nameLength;
        EXPECT_EQ(log.seen.size(), c.calls) << c.nameLength;
    }
}

TEST_F(FileUtilsTest, WalkCallbacksCopyFlatAndDeleteFiles) {
    fs::create_directories(path("up/deep"));
    fs::create_directories(path("flat"));
    write(path("up/one.zip"), "1");
    write(path("up/deep/two.xml"), "2");
    // Not const, because the context is passed as a plain void pointer and data() must give a
    // writable one.
    std::string dest = path("flat");
    // Files from all levels land directly in the destination, so two.xml is in flat and not in
    // flat/deep.
    EXPECT_EQ(foreachDirEntry(path("up").c_str(), copyFileToDir, dest.data(), 1), 1);
    EXPECT_EQ(read(path("flat/one.zip")), "1");
    EXPECT_FALSE(fs::exists(path("flat/deep")));
    EXPECT_EQ(read(path("flat/two.xml")), "2");

    EXPECT_EQ(foreachDirEntry(path("up").c_str(), deleteFile, nullptr, 1), 1);
    EXPECT_FALSE(fs::exists(path("up/one.zip")));
    EXPECT_FALSE(fs::exists(path("up/deep/two.xml")));
    // Only files are deleted; the directories of the tree remain.
    EXPECT_TRUE(fs::is_directory(path("up/deep")));
}

TEST_F(FileUtilsTest, RmdirRemovesTheTreeButNotWhatLinksPointTo) {
    fs::create_directories(path("outside"));
    write(path("outside/kept"), "kept");
    fs::create_directories(path("tree/a/b"));
    write(path("tree/a/b/file"), "");
    write(path("tree/top"), "");
    // A removal that followed this link would empty the directory outside the tree.
    fs::create_directory_symlink(path("outside"), path("tree/a/dirlink"));
    fs::create_symlink(path("outside/kept"), path("tree/filelink"));
    // The trailing slash must be accepted.
    EXPECT_EQ(dov_rmdir((path("tree") + "/").c_str()), 0);
    EXPECT_FALSE(fs::exists(path("tree")));
    EXPECT_EQ(read(path("outside/kept")), "kept");

    EXPECT_EQ(dov_rmdir(path("missing").c_str()), 1);
    EXPECT_EQ(dov_rmdir(nullptr), 1);
    write(path("plain"), "");
    // A plain file is not a directory to remove, so the call fails like one on a missing path.
    EXPECT_EQ(dov_rmdir(path("plain").c_str()), 1);
}

TEST_F(FileUtilsTest, MkdirCreatesParentsAndRefusesNonDirectories) {
    const std::string deep = path("x/y/z/");
    EXPECT_EQ(dov_mkdir(deep.c_str()), 0);
    for (const char* level : {"x", "x/y", "x/y/z"}) {
        EXPECT_TRUE(fs::is_directory(path(level))) << level;
        // Every level that had to be created gets 0700, not only the last one.
        EXPECT_EQ(modeOf(path(level)), 0700u) << level;
    }
    ASSERT_EQ(::chmod(path("x").c_str(), 0755), 0);
    // An existing directory counts as success and keeps the mode it has.
    EXPECT_EQ(dov_mkdir(path("x").c_str()), 0);
    EXPECT_EQ(modeOf(path("x")), 0755u);

    write(path("file"), "");
    EXPECT_EQ(dov_mkdir(path("file").c_str()), 1);
    // A plain file in the middle of the path cannot serve as a parent directory.
    EXPECT_EQ(dov_mkdir(path("file/sub").c_str()), 1);
    EXPECT_EQ(dov_mkdir(""), 1);
    EXPECT_EQ(dov_mkdir(nullptr), 1);
}

// A path of exactly length characters below root, in components the file
// system accepts (the first one of 200 characters).
std::string pathOfLength(const std::string& root, std::size_t length) {
    std::string p = root;
    while (length - p.size() > 256) p += "/" + std::string(200, 'd');
    // Each pass of the loop adds 201 characters and stops when at most 256 are missing, so this
    // last name has at most 255. For a root of 100 and a length of 1000, the 900 missing shrink to
    // 699, 498, 297 and 96, leaving a slash and 95 letters.
    p += "/" + std::string(length - p.size() - 1, 'e');
    return p;
}

TEST_F(FileUtilsTest, MkdirTakesPathsUpToTheBufferSize) {
    // One character less than the buffer leaves just enough room for the terminator.
    const std::string longest = pathOfLength(root_, kDovPathSize - 1);
    ASSERT_EQ(longest.size(), kDovPathSize - 1);
    EXPECT_EQ(dov_mkdir(longest.c_str()), 0);
    EXPECT_TRUE(fs::is_directory(longest));
    // Removing the first component takes the whole chain with it, so the check at the end of the
    // test cannot see directories from this part.
    EXPECT_EQ(dov_rmdir(path(std::string(200, 'd')).c_str()), 0);

    const std::string tooLong = pathOfLength(root_, kDovPathSize);
    ASSERT_EQ(tooLong.size(), kDovPathSize);
    EXPECT_EQ(dov_mkdir(tooLong.c_str()), 1);
    // The length must be checked before any parent is created.
    EXPECT_FALSE(fs::exists(path(std::string(200, 'd'))));
}

TEST_F(FileUtilsTest, GetFilesTakesRegularFilesEndingInTheSuffix) {
    // Only this file qualifies. The others have the suffix in the middle, lack its dot, are a
    // directory, or lie one level down, where the search does not go.
    write(path("a.xml"), "");
    write(path("b.xml.bak"), "");
    write(path("cxml"), "");
    fs::create_directories(path("d.xml"));
    fs::create_directories(path("e"));
    write(path("e/f.xml"), "");
    ListPtr list(createList(512));
    EXPECT_EQ(getFiles(list.get(), root_.c_str(), ".xml"), 1);
    EXPECT_EQ(texts(list.get()), (std::vector<std::string>{path("a.xml")}));
    EXPECT_EQ(getFiles(list.get(), path("none").c_str(), ".xml"), 0);

    // A path that does not fit the records is refused, not cut.
    ListPtr small(createList(8));
    // Eight bytes cannot hold even the root's path, so the match is reported as an error with -1,
    // distinct from the 0 for a directory that cannot be read.
    EXPECT_EQ(getFiles(small.get(), root_.c_str(), ".xml"), -1);
}

TEST_F(FileUtilsTest, TextFileHelpers) {
    struct Case {
        const char* text;
        int empty;
    };
    // Blank space and text after a # do not count as content, but anything before the # does.
    const Case cases[] = {
        {"", 1},
        {"  \n\t\n", 1},
        {"# comment only\n   # indented comment\n", 1},
        {"key=value\n", 0},
        {"   x   # after\n", 0},
        {"no newline at the end", 0},
    };
    for (const Case& c : cases) {
        write(path("f"), c.text);
        EXPECT_EQ(isFileEmpty(path("f").c_str()), c.empty) << '"' << c.text << '"';
    }
    // A file that cannot be read is treated as empty.
    EXPECT_EQ(isFileEmpty(path("missing").c_str()), 1);
    EXPECT_EQ(isFileEmpty(nullptr), 1);

    write(path("conf.ini"), "path=OLD\nother=OLD\n");
    ASSERT_EQ(::chmod(path("conf.ini").c_str(), 0640), 0);
    EXPECT_EQ(stringReplaceInFile(path("conf.ini").c_str(), "OLD", "brand new"), 0);
    // Only the first occurrence is replaced; the OLD in the second line stays.
    EXPECT_EQ(read(path("conf.ini")), "path=brand new\nother=OLD\n");
    EXPECT_EQ(modeOf(path("conf.ini")), 0640u);
    // The new text is prepared in a file with the extension replaced by .new, which must not
    // remain after success.
    EXPECT_FALSE(fs::exists(path("conf.new")));
    EXPECT_EQ(stringReplaceInFile(path("missing").c_str(), "a", "b"), 1);
    // Its own copy's name: refused rather than wiped out.
    write(path("x.new"), "keep");
    EXPECT_EQ(stringReplaceInFile(path("x.new").c_str(), "keep", "lost"), 3);
    EXPECT_EQ(read(path("x.new")), "keep");
}

TEST_F(FileUtilsTest, MapsAFile) {
    const std::string file = path("map");
    write(file, "mapped contents");
    DovMmapHandle* handle = nullptr;
    void* address = dov_file_mmap(file.c_str(), 0, dov_get_file_size(file.c_str()), 1, 0, &handle);
    ASSERT_NE(address, MAP_FAILED);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(std::string(static_cast<const char*>(address), 15), "mapped contents");
    // The handle keeps the mapped length in whole pages: with pages of 4096 bytes, the 15 bytes
    // asked for become 4096.
    EXPECT_EQ(handle->length % dov_get_page_size(), 0u);
    EXPECT_EQ(dov_file_munmap(&handle), 0);
    // Unmapping clears the caller's pointer, which is how the second call can tell that nothing is
    // mapped and return -1.
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(dov_file_munmap(&handle), -1);

    // An offset inside a page: the mapping starts at the page and still
    // reaches the last byte asked for.
    const std::size_t page = dov_get_page_size();
    // Places the word across a page boundary: with 4096-byte pages it lies at offsets 4094 to
    // 4097.
    write(file, std::string(page - 2, '.') + "span" + std::string(page, '.'));
    address = dov_file_mmap(file.c_str(), static_cast<int64_t>(page - 2), 4, 1, 0, &handle);
    ASSERT_NE(address, MAP_FAILED);
    ASSERT_NE(handle, nullptr);
    // Four bytes from offset 4094 end at 4098, so rounding the length of 4 up to a single page
    // would not be enough.
    EXPECT_GE(handle->length, page + 2);
    // The returned address is the start of the page and not of the requested offset, so the offset
    // within the page has to be added.
    EXPECT_EQ(std::string(static_cast<const char*>(address) + page - 2, 4), "span");
    EXPECT_EQ(dov_file_munmap(&handle), 0);
    EXPECT_EQ(dov_file_mmap(path("none/x").c_str(), 0, 16, 0, 0, &handle), MAP_FAILED);
    EXPECT_EQ(dov_get_file_size(path("none/x").c_str()), 0);
}

TEST(FileUtils, SmallHelpers) {
    EXPECT_STREQ(getFileName("/a/b/c.txt"), "c.txt");
    EXPECT_STREQ(getFileName("dir/"), "");
    // A path without a slash gives null, while one that ends in a slash gives an empty name;
    // callers have to tell the two apart.
    EXPECT_EQ(getFileName("plain"), nullptr);
    EXPECT_EQ(getFileName(nullptr), nullptr);

    const std::size_t page = dov_get_page_size();
    EXPECT_EQ(dov_page_off(page + 5), 5u);
    // A second argument of 1 rounds down and 0 rounds up. With 4096-byte pages, 4101 becomes 4096
    // or 8192, and an exact multiple stays as it is.
    EXPECT_EQ(dov_page_align(page + 5, 1), page);
    EXPECT_EQ(dov_page_align(page + 5, 0), 2 * page);
    EXPECT_EQ(dov_page_align(2 * page, 0), 2 * page);

    EXPECT_EQ(dov_rand(0), 0u);
    bool large = false;
    for (int i = 0; i < 1000; ++i) {
        // The bound itself is excluded, so a bound of 1 leaves only 0.
        EXPECT_EQ(dov_rand(1), 0u);
        const unsigned int r = dov_rand(100000);
        EXPECT_LT(r, 100000u);
        // 32767 is the smallest maximum that C allows for rand, so a larger value shows that the
        // result is not confined to 15 bits. About two thirds of the draws should exceed it, so
        // missing it a thousand times is practically impossible.
        large = large || r > 32767;
        EXPECT_LT(dov_rand(7), 7u);
    }
    EXPECT_TRUE(large);
}

}  // namespace
