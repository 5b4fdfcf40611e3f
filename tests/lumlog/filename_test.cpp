// Tests of the file handler's name handling: splitting "fileName" into its
// parts and making the names of the active file and its backups.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <memory>
#include <string>

#include "lumlog/lum_handler.h"
#include "lumlog/zel.h"

namespace {

// Pairs LumFileHandlerFAllocVars with LumFileHandlerFFreeVars. A failed ASSERT returns from the
// test at once, and the unique_ptr then still frees the vars.
struct VarsDeleter {
    void operator()(LumFileHandlerVars* vars) const { LumFileHandlerFFreeVars(vars); }
};
using Vars = std::unique_ptr<LumFileHandlerVars, VarsDeleter>;

Vars freshVars() {
    return Vars(static_cast<LumFileHandlerVars*>(LumFileHandlerFAllocVars()));
}

std::string text(const char* value) {
    return value == nullptr ? std::string("<none>") : std::string(value);
}

// The made name belongs to the caller: it is copied into the result before ZelMemoryFree releases
// it.
std::string fileName(const LumFileHandlerVars* vars, int number) {
    char* made = lumFHMakeFileName(vars, number);
    std::string result = text(made);
    ZelMemoryFree(made);
    return result;
}

// Yields an empty string when getcwd fails; the comparisons with the default path would then look
// for "/default.log".
std::string currentDirectory() {
    char buffer[PATH_MAX];
    return ::getcwd(buffer, sizeof buffer) != nullptr ? std::string(buffer) : std::string();
}

TEST(FileHandlerNames, FreshHandlerUsesDefaultLogInCurrentDirectory) {
    const Vars vars = freshVars();
    ASSERT_NE(vars, nullptr);
    EXPECT_EQ(text(vars->path), currentDirectory() + "/default.log");
    EXPECT_EQ(vars->maxFileBytes, 1048576);
    EXPECT_EQ(vars->maxFiles, 3);
    // The modes are octal: 0744 is rwxr--r--, and 0771 below is rwxrwx--x.
    EXPECT_EQ(vars->filePermission, 0744);
    EXPECT_EQ(vars->dirPermission, 0771);
    EXPECT_TRUE(vars->appending);
    EXPECT_TRUE(vars->logInternalErrs);
    EXPECT_EQ(vars->semKey, 31821);
    // No file is open yet; -1 is not a valid POSIX descriptor.
    EXPECT_EQ(vars->file.descriptor, -1);
}

// The digit counts only at the end of the base, after directory and extension are set aside:
// "/var/log2/x" and "trace.log1" give 0. The last '.' starts the extension, so "x.1.log" has the
// base "x.1" and gives 1.
TEST(FileHandlerNames, TrailingBaseDigit) {
    struct Case {
        const char* name;
        int expected;
    };
    const Case cases[] = {
        {"trace1.log", 1},  {"agent2", 1},  {"trace.log", 0}, {"trace", 0},   {".log", 0},
        {"/var/log2/x", 0}, {"/a.b/c7", 1}, {"", 0},          {"x.1.log", 1}, {"trace.log1", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lumFHTrailingBaseDigit(c.name), c.expected);
    }
}

TEST(FileHandlerNames, SplitsAndJoinsNames) {
    struct Case {
        const char* name;
        const char* directory;  // "." stands for the current directory
        const char* base;
        const char* extension;
        // Taken from digits that end the base, 0 if there are none.
        int number;
        const char* active;
        // The name made for number 2. That number replaces the file's own one, so "trace7.log"
        // leads to "trace2.log" and not to "trace72.log".
        const char* backup2;
    };
    const Case cases[] = {
        {"/var/log/agent/trace.log", "/var/log/agent", "trace", "log", 0,
         "/var/log/agent/trace.log", "/var/log/agent/trace2.log"},
        {"/var/log/agentlog", "/var/log", "agentlog", nullptr, 0, "/var/log/agentlog",
         "/var/log/agentlog2"},
        {"/trace.log", "/", "trace", "log", 0, "/trace.log", "/trace2.log"},
        {"trace.log", ".", "trace", "log", 0, "./trace.log", "./trace2.log"},
        {"C:\\logs\\trace.log", "C:/logs", "trace", "log", 0, "C:/logs/trace.log",
         "C:/logs/trace2.log"},
        // Digits ending the base are its number (the "fileName" hook adds '_' first).
        {"/tmp/trace7.log", "/tmp", "trace", "log", 7, "/tmp/trace7.log", "/tmp/trace2.log"},
        // A '.' of a directory is no extension.
        {"/opt/app.d/agentlog", "/opt/app.d", "agentlog", nullptr, 0, "/opt/app.d/agentlog",
         "/opt/app.d/agentlog2"},
        {"/tmp/trace.", "/tmp", "trace", "", 0, "/tmp/trace.", "/tmp/trace2."},
    };
    const std::string cwd = currentDirectory();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // New vars for each name, so that no part of the previous case can satisfy the checks.
        const Vars vars = freshVars();
        ASSERT_EQ(lumFHGetFileNameParts(vars.get(), c.name), 1);
        // Builds vars->path from the parts, so it has to follow the split.
        ASSERT_EQ(lumSetFileNameParts(vars.get()), 1);
        const std::string directory = std::string(c.directory) == "." ? cwd : c.directory;
        // substr(1) drops the '.' but keeps the slash: "./trace.log" becomes the current directory
        // plus "/trace.log".
        auto expand = [&](const char* name) {
            std::string s = name;
            return s.rfind("./", 0) == 0 ? cwd + s.substr(1) : s;
        };
        EXPECT_EQ(text(vars->directory), directory);
        EXPECT_EQ(text(vars->base), c.base);
        EXPECT_EQ(text(vars->extension), text(c.extension));
        EXPECT_EQ(vars->number, c.number);
        EXPECT_EQ(text(vars->path), expand(c.active));
        EXPECT_EQ(fileName(vars.get(), 2), expand(c.backup2));
    }
}

TEST(FileHandlerNames, RefusesMissingAndOverlongNames) {
    const Vars vars = freshVars();
    EXPECT_EQ(lumFHGetFileNameParts(vars.get(), nullptr), 0);
    EXPECT_EQ(vars->base, nullptr);
    EXPECT_EQ(lumSetFileNameParts(vars.get()), 0);
    // The default path of the fresh handler is gone too: a failed call does not leave the old name
    // in use.
    EXPECT_EQ(vars->path, nullptr);

    // With the slash this name has 255 characters and is accepted; the next one has 256 and is
    // refused.
    const std::string longest = "/" + std::string(254, 'a');
    EXPECT_EQ(lumFHGetFileNameParts(vars.get(), longest.c_str()), 1);
    const std::string tooLong = "/" + std::string(255, 'a');
    EXPECT_EQ(lumFHGetFileNameParts(vars.get(), tooLong.c_str()), 0);
    // The parts of the accepted name before it are not used again after the refusal.
    EXPECT_EQ(lumSetFileNameParts(vars.get()), 0);
    // Without a base (a name ending in '/') no file name is made.
    EXPECT_EQ(lumFHGetFileNameParts(vars.get(), "/tmp/"), 1);
    // The split itself returned 1 for this name, so a caller has to check both results.
    EXPECT_EQ(lumSetFileNameParts(vars.get()), 0);
}

}  // namespace
