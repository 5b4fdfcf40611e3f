// Archives made by Debian's zip, read and extracted by the installer and
// compared with what unzip makes of them.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nyx_test_support.h"
#include "nyxinst/file_ops.h"
#include "nyxinst/installer.h"
#include "nyxinst/zip_file.h"

extern char** environ;

namespace {

using namespace wex::nyxinst;
namespace fs = std::filesystem;
using nyx_test::treeOf;
using nyx_test::writeFile;

// Runs a program found on PATH in dir, stdin from a file when given, output
// discarded; its exit status.
int run(const std::vector<std::string>& args, const std::string& dir, const std::string& input = {}) {
    std::vector<std::string> strings = args;
    std::vector<char*> argv;
    for (std::string& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input.empty() ? "/dev/null" : input.c_str(),
                                     O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// A package-like tree: text, binary, compressible and executable files in nested directories.
void makeTree(const std::string& root) {
    fs::create_directories(root + "/bin/etc/probefs");
    fs::create_directories(root + "/config/xss");
    fs::create_directories(root + "/empty dir");
    writeFile(root + "/config/Nyx.properties", "trace_level=MIN\nhome=$(NYX_DestinationDir)\n");
    writeFile(root + "/config/xss/a b.xsl", "<xsl/>\n");
    std::string binary;
    unsigned state = 12345;
    for (int i = 0; i < 70000; ++i) {
        state = state * 1103515245u + 12345u;
        binary += static_cast<char>(state >> 24);
    }
    writeFile(root + "/bin/probefs.so", binary);
    writeFile(root + "/bin/etc/probefs/big.cfg", std::string(300000, 'k') + "end\n");
    writeFile(root + "/bin/probecfg", "#!/bin/sh\nexit 0\n");
    ::chmod((root + "/bin/probecfg").c_str(), 0755);
}

class ZipTools : public nyx_test::SettingsFixture {
 protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        ASSERT_EQ(run({"zip", "-v"}, scratch_.root()), 0) << "zip is missing (scripts/install-deps)";
        ASSERT_EQ(run({"unzip", "-v"}, scratch_.root()), 0) << "unzip is missing (scripts/install-deps)";
        makeTree(scratch_.path("tree"));
    }
    std::string at(const std::string& name) const { return scratch_.path(name); }
    nyx_test::ScratchDir scratch_;
};

TEST_F(ZipTools, ExtractedTreesMatchUnzip) {
    writeFile(at("comment.txt"), "an archive comment\n");
    struct Case {
        const char* what;
        std::vector<std::string> options;
        std::string input;
        int status;
    };
    const Case cases[] = {
        {"deflated and stored as zip chooses", {"-r", "-q"}, "", ZIP_OK},
        {"all stored", {"-r", "-q", "-0"}, "", ZIP_OK},
        {"best compression", {"-r", "-q", "-9"}, "", ZIP_OK},
        {"data descriptors, listed by the central directory", {"-r", "-q", "-fd"}, "", ZIP_OK},
        {"an archive comment: listed by the local headers", {"-r", "-q", "-z"}, at("comment.txt"), ZIP_OK},
        // zip also puts the sizes in the local headers: the scan meets the
        // descriptor's signature where the next header should be.
        {"data descriptors and a comment", {"-r", "-q", "-fd", "-z"}, at("comment.txt"), ZIP_BAD_SIGNATURE},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string archive = at("p" + std::to_string(++n) + ".zip");
        std::vector<std::string> args = {"zip"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(archive);
        args.push_back(".");
        ASSERT_EQ(run(args, at("tree"), c.input), 0);
        std::vector<ZipEntry> entries;
        ASSERT_EQ(ZipFile::readArchive(archive, entries), c.status);
        if (c.status != ZIP_OK) continue;

        const std::string ours = at("ours" + std::to_string(n));
        const std::string theirs = at("theirs" + std::to_string(n));
        fs::create_directories(ours);
        Installer installer(false);
        ASSERT_EQ(extractFiles(installer, ZipFile(archive), "", ours, 0755, {}, nullptr), FM_OK);
        ASSERT_EQ(run({"unzip", "-o", "-q", archive, "-d", theirs}, scratch_.root()), 0);
        EXPECT_EQ(treeOf(ours), treeOf(theirs));
        EXPECT_EQ(treeOf(ours), treeOf(at("tree")));
    }
}

TEST_F(ZipTools, AnEmptyFileFailsTheExtraction) {
    writeFile(at("tree/config/empty"), "");
    ASSERT_EQ(run({"zip", "-r", "-q", at("e.zip"), "."}, at("tree")), 0);
    const ZipFile zip(at("e.zip"));
    ASSERT_NE(zip.getEntry("config/empty"), nullptr);
    fs::create_directories(at("out"));
    Installer installer(false);
    EXPECT_EQ(extractFiles(installer, zip, "config/", at("out"), 0755, {}, nullptr), FM_CANNOT_OPEN_READ);
}

}  // namespace
