// Archives made by Debian's zip, read and extracted by the installer and
// compared with what unzip makes of them.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nyx_test_support.h"
#include "nyxinst/file_ops.h"
#include "nyxinst/installer.h"
#include "nyxinst/zip_file.h"
#include "run_program.h"

namespace {

using namespace wex::nyxinst;
namespace fs = std::filesystem;
using nyx_test::treeOf;
using nyx_test::writeFile;

// A package-like tree: text, binary, compressible and executable files in nested directories.
void makeTree(const std::string& root) {
    fs::create_directories(root + "/bin/etc/probefs");
    fs::create_directories(root + "/config/xss");
    // Holds no file, so it can reach the extracted tree just through its own directory entry; the
    // blank in the name tests that as well.
    fs::create_directories(root + "/empty dir");
    writeFile(root + "/config/Nyx.properties", "trace_level=MIN\nhome=$(NYX_DestinationDir)\n");
    writeFile(root + "/config/xss/a b.xsl", "<xsl/>\n");
    std::string binary;
    unsigned state = 12345;
    for (int i = 0; i < 70000; ++i) {
        // A fixed seed gives the same bytes in each run. Unsigned arithmetic wraps around by
        // definition, and the top byte is taken because the low bits of such a generator repeat
        // after a short period. The result hardly compresses, unlike big.cfg below.
        state = state * 1103515245u + 12345u;
        binary += static_cast<char>(state >> 24);
    }
    writeFile(root + "/bin/probefs.so", binary);
    // The different last four bytes show whether the end of a long run of equal bytes is extracted
    // too.
    writeFile(root + "/bin/etc/probefs/big.cfg", std::string(300000, 'k') + "end\n");
    writeFile(root + "/bin/probecfg", "#!/bin/sh\nexit 0\n");
    ::chmod((root + "/bin/probecfg").c_str(), 0755);
}

class ZipTools : public nyx_test::ScratchFixture {
 protected:
    // A fatal failure here keeps the test body from running, so a machine without zip or unzip
    // gets the message instead of errors that follow from it.
    void SetUp() override {
        ScratchFixture::SetUp();
        ASSERT_EQ(nyx_test::runProgram({"zip", "-v"}, scratch_.root()), 0)
            << "zip is missing (scripts/install-deps)";
        ASSERT_EQ(nyx_test::runProgram({"unzip", "-v"}, scratch_.root()), 0)
            << "unzip is missing (scripts/install-deps)";
        makeTree(scratch_.path("tree"));
    }
};

TEST_F(ZipTools, ExtractedTreesMatchUnzip) {
    writeFile(at("comment.txt"), "an archive comment\n");
    struct Case {
        const char* what;
        std::vector<std::string> options;
        // A file for the program's standard input: with -z, zip reads the archive comment from
        // there.
        std::string input;
        int status;
    };
    const Case cases[] = {
        {"deflated and stored as zip chooses", {"-r", "-q"}, "", ZIP_OK},
        {"all stored", {"-r", "-q", "-0"}, "", ZIP_OK},
        {"best compression", {"-r", "-q", "-9"}, "", ZIP_OK},
        {"data descriptors, listed by the central directory", {"-r", "-q", "-fd"}, "", ZIP_OK},
        {"an archive comment: listed by the local headers",
         {"-r", "-q", "-z"},
         at("comment.txt"),
         ZIP_OK},
        // zip also puts the sizes in the local headers: the scan meets the
        // descriptor's signature where the next header should be.
        {"data descriptors and a comment",
         {"-r", "-q", "-fd", "-z"},
         at("comment.txt"),
         ZIP_BAD_SIGNATURE},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string archive = at("p" + std::to_string(++n) + ".zip");
        std::vector<std::string> args = {"zip"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(archive);
        args.push_back(".");
        // Runs inside the tree with "." as its argument, so the names in the archive are relative
        // to the tree and can be compared directly.
        ASSERT_EQ(nyx_test::runProgram(args, at("tree"), c.input), 0);
        std::vector<ZipEntry> entries;
        ASSERT_EQ(ZipFile::readArchive(archive, entries), c.status);
        // The row with ZIP_BAD_SIGNATURE ends here, as its failed listing leaves nothing to
        // extract.
        if (c.status != ZIP_OK) continue;

        const std::string ours = at("ours" + std::to_string(n));
        const std::string theirs = at("theirs" + std::to_string(n));
        fs::create_directories(ours);
        Installer installer(false);
        ASSERT_EQ(extractFiles(installer, ZipFile(archive), "", ours, 0755, {}, nullptr), FM_OK);
        // With -o unzip overwrites without asking, so it can't stop to wait for an answer.
        ASSERT_EQ(
            nyx_test::runProgram({"unzip", "-o", "-q", archive, "-d", theirs}, scratch_.root()), 0);
        EXPECT_EQ(treeOf(ours), treeOf(theirs));
        // Comparing with the source as well catches a file that both extractions lack because it
        // was not packed.
        EXPECT_EQ(treeOf(ours), treeOf(at("tree")));
    }
}

// makeTree writes no empty file, since one is enough to make an extraction fail; this test adds it
// on purpose.
TEST_F(ZipTools, AnEmptyFileFailsTheExtraction) {
    writeFile(at("tree/config/empty"), "");
    ASSERT_EQ(nyx_test::runProgram({"zip", "-r", "-q", at("e.zip"), "."}, at("tree")), 0);
    const ZipFile zip(at("e.zip"));
    // The entry is listed, so the failure below comes from opening its stream and not from a name
    // that wasn't found. The name has no leading "./" although zip was given ".".
    ASSERT_NE(zip.getEntry("config/empty"), nullptr);
    fs::create_directories(at("out"));
    Installer installer(false);
    EXPECT_EQ(extractFiles(installer, zip, "config/", at("out"), 0755, {}, nullptr),
              FM_CANNOT_OPEN_READ);
}

}  // namespace
