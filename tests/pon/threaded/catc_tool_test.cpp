// The catalogue compiler as a program: its command line, several sources,
// and that bad source leaves an existing catalogue untouched. These tests
// start poncatc.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "pon/catalog.h"
#include "pon/handle.h"
#include "table_builder.h"

// POSIX leaves this declaration to the program; posix_spawn() gets it so that the child inherits
// the test's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Distance between message records in the catalogue; the number of a message is in the first four
// bytes of its record.
constexpr std::size_t kMsgSize = 12;

struct RunResult {
    // Stays -1 when the program could not be started, and is -1 too when it did not exit normally,
    // so neither looks like an exit code.
    int status = -1;
    std::string err;
};

// Runs each test inside its own temporary directory, so a relative name such as o.cat means the
// same file to the test and to the compiler it starts.
class CatalogCompilerTool : public ::testing::Test {
 protected:
    void SetUp() override {
        saved_cwd_ = fs::current_path();
        fs::current_path(dir_.path());
    }
    void TearDown() override {
        // The catalogues opened here stay cached: empty the cache with them.
        if (opened_ != nullptr) pon_catclose_fully(opened_);
        // Leaves the directory before dir_ is destroyed and removes it.
        fs::current_path(saved_cwd_);
    }

    pon_catd open_cat(const char* path) {
        pon_catd cat = pon_catopen(path, 0, nullptr);
        // Only the latest catalogue is remembered for TearDown(), so a test that opens a second
        // one has to close the first itself.
        if (cat != nullptr) opened_ = cat;
        return cat;
    }

    // Runs the compiler with args and waits for it. Its standard error goes to a file that each
    // run truncates, so err holds the messages of this run alone.
    RunResult compile_files(const std::vector<std::string>& args) {
        const std::string err_path = (dir_.path() / "stderr.txt").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<std::string> all{PONCATC_PATH};
        all.insert(all.end(), args.begin(), args.end());
        // The pointers lead into the strings of all, which must not change until the program is
        // started. The null pointer ends the list.
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        RunResult r;
        pid_t pid = 0;
        const int rc = ::posix_spawn(&pid, PONCATC_PATH, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // The error comes back as the return value, and there is no child to wait for.
        if (rc != 0) return r;
        int wstatus = 0;
        ::waitpid(pid, &wstatus, 0);
        r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
        // Read after waitpid(), when the child can write no more.
        r.err = wextest::readFile(err_path);
        return r;
    }

    // Compiles source text into the catalogue at rel (relative to the
    // temporary directory, parents created).
    RunResult compile(const std::string& rel, const std::string& source) {
        const fs::path out = dir_.path() / rel;
        fs::create_directories(out.parent_path());
        const fs::path src = dir_.path() / "source.msg";
        wextest::writeFile(src, source, wextest::Parents::made);
        return compile_files({out.string(), src.string()});
    }

    pontest::TempDir dir_;

 private:
    fs::path saved_cwd_;
    pon_catd opened_ = nullptr;
};

// Sets and messages come out in ascending order whatever the source order,
// and later sources override earlier ones.
TEST_F(CatalogCompilerTool, CompilerOrdersSetsAndMessages) {
    wextest::writeFile(dir_.path() / "one.msg", "$set 9\n5 e\n3 c\n$set 2\n40 x\n7 b\n1 a\n",
                       wextest::Parents::made);
    wextest::writeFile(dir_.path() / "two.msg", "$set 9\n3 C\n$set 5\n2 m\n",
                       wextest::Parents::made);
    const RunResult r = compile_files({"o.cat", "one.msg", "two.msg"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string image = wextest::readFile(dir_.path() / "o.cat");

    // Puts a big-endian number together byte by byte; at() throws if the offset lies outside the
    // image.
    auto get32 = [&](std::size_t off) {
        std::int32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v = static_cast<std::int32_t>(static_cast<std::uint32_t>(v) << 8 |
                                          static_cast<unsigned char>(image.at(off + i)));
        return v;
    };
    MCHeaderT header;
    // Copied out because the image need not be aligned for the structure, then brought to host
    // byte order.
    std::memcpy(&header, image.data(), sizeof header);
    ntoh_MCHeaderT(&header);
    ASSERT_EQ(header.num_sets, 3);
    std::map<std::int32_t, std::vector<std::int32_t>> seen;
    std::vector<std::int32_t> set_order;
    std::int32_t at = header.first_set;
    // Follows the next_set offsets, but num_sets ends the loop, so the link read from the last set
    // is not followed.
    for (int i = 0; i < header.num_sets; ++i) {
        MCSetTDisk set;
        std::memcpy(&set, image.data() + at, sizeof set);
        ntoh_MCSetTDisk(&set);
        set_order.push_back(set.set_id);
        for (int m = 0; m < set.num_msgs; ++m)
            seen[set.set_id].push_back(
                get32(static_cast<std::size_t>(set.msg_offset) + m * kMsgSize));
        at = set.next_set;
    }
    EXPECT_EQ(set_order, (std::vector<std::int32_t>{2, 5, 9}));
    EXPECT_EQ(seen[2], (std::vector<std::int32_t>{1, 7, 40}));
    EXPECT_EQ(seen[5], (std::vector<std::int32_t>{2}));
    // Message 3 of set 9 is in both sources and is kept once; 5 comes from the first source alone.
    EXPECT_EQ(seen[9], (std::vector<std::int32_t>{3, 5}));

    pon_catd cat = open_cat("./o.cat");
    ASSERT_NE(cat, nullptr);
    // The upper-case text is that of two.msg, the later source.
    EXPECT_STREQ(pon_catgets(cat, 9, 3, "-", pon_cs_new("UTF-8")), "C");
    EXPECT_STREQ(pon_catgets(cat, 2, 40, "-", pon_cs_new("UTF-8")), "x");
}

// Bad source is refused with its line, and nothing is written: an existing
// catalogue stays as it was.
TEST_F(CatalogCompilerTool, CompilerRefusesBadSource) {
    struct Case {
        // A std::string carries its length, which the case with a NUL byte in the middle needs.
        std::string source;
        const char* where;  // expected in the error text
    };
    const Case cases[] = {
        {"1 fine\n2 bad \\q escape\n", ":2: unknown escape"},
        {"1 \\400\n", ":1: octal escape"},
        {"1 a\\0b\n", ":1: a message text cannot hold a NUL"},
        {"$quote \"\n1 \"open\n", ":2: missing closing quote"},
        {"$quote \"\n1 \"closed\" more\n", ":2: text after the closing quote"},
        {"$set\n", ":1: expected a set number"},
        {"$set 0\n", ":1: set number out of range"},
        {"$set x1\n", ":1: expected a set number"},
        {"$delset\n", ":1: expected a set number"},
        {"$sets 1\n", ":1: unknown directive $sets"},
        {"hello\n", ":1: expected a message number"},
        {" 1 leading blank\n", ":1: expected a message number"},
        {"1x text\n", ":1: expected a message number"},
        {"0 zero\n", ":1: message number out of range"},
        {"99999999999 big\n", ":1: message number out of range"},
        {"1 ends in a continuation \\", ":1: continuation line missing"},
        {"1 nul\0byte\n"s, ":1: NUL byte"},
        {"$ nothing but a comment\n", "no sets to write"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        // Written anew for each case, so that damage done by one cannot show up in the next.
        wextest::writeFile(dir_.path() / "keep.cat", "previous contents", wextest::Parents::made);
        const RunResult r = compile("keep.cat", c.source);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.where), std::string::npos) << r.err;
        EXPECT_EQ(wextest::readFile(dir_.path() / "keep.cat"), "previous contents");
        // A refused source leaves no temporary output beside the catalogue either.
        EXPECT_FALSE(fs::exists(dir_.path() / "keep.cat.tmp"));
    }
    // Usage errors.
    EXPECT_EQ(compile_files({"only-output.cat"}).status, 2);
    // A source file that does not exist gives 1, like bad source, while leaving out the source
    // argument gives 2.
    EXPECT_EQ(compile_files({"x.cat", "missing.msg"}).status, 1);
}

}  // namespace
