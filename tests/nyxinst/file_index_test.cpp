// The installed-file index: load, sorted save, the run-time files, and the
// extraction of one package directory into it.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "nyx_test_support.h"
#include "nyxinst/file_index.h"
#include "nyxinst/file_ops.h"
#include "nyxinst/installer.h"
#include "nyxinst/nyx_ini.h"
#include "nyxinst/settings.h"
#include "nyxinst/zip_file.h"
#include "wex/unique_file.h"

namespace {

using namespace wex::nyxinst;
namespace fs = std::filesystem;
using nyx_test::readFile;
using nyx_test::writeFile;

using FileIndex = nyx_test::ScratchFixture;

// The text names /opt/a twice and ends without a line break after /opt/b; the set keeps one
// /opt/a, and the unfinished last line still counts. Starting with /earlier shows that a load adds
// to the set it is given rather than replacing it.
TEST_F(FileIndex, LoadSkipsHeaderEmptyAndCommentLines) {
    writeFile(at("NYX_files"), indexHeaderLine() + "/opt/a\n\n# a comment\n/opt/a\n/opt/b");
    IndexSet set = {"/earlier"};
    EXPECT_TRUE(load_indexed_files(at("NYX_files"), set));
    EXPECT_EQ(set, (IndexSet{"/earlier", "/opt/a", "/opt/b"}));
    // A missing index counts as an empty one: the call succeeds and the three entries stay as they
    // were.
    EXPECT_TRUE(load_indexed_files(at("missing"), set));
    EXPECT_EQ(set.size(), 3u);
}

TEST_F(FileIndex, SaveWritesTheHeaderAndTheSortedSet) {
    EXPECT_EQ(indexHeaderLine(), "# File created by NYX: 14/06/22nyx_2.7.0.2042\n");
    writeFile(at("NYX_files"), "old\n");
    ::chmod(at("NYX_files").c_str(), 0644);
    // The paths go in out of order and must come out sorted, and the "old" line must be gone: a
    // save replaces the content, it does not append.
    ASSERT_EQ(save_indexed_files(at("NYX_files"), {"/b", "/a"}), 0);
    EXPECT_EQ(readFile(at("NYX_files")), indexHeaderLine() + "/a\n/b\n");
    EXPECT_EQ(nyx_test::modeOf(at("NYX_files")), 0644u);
    // The save makes no parent directories; the caller has to see to them.
    EXPECT_EQ(save_indexed_files(at("no/dir/NYX_files"), {"/a"}), FM_CANNOT_OPEN_WRITE);
}

TEST_F(FileIndex, FixAddsTheRunTimeFiles) {
    NyxIni ini;
    ini.homeDirectory = "/opt/n";
    // No index exists yet, which is no error here: the names are all built from homeDirectory, and
    // the file is made with just these lines.
    EXPECT_EQ(apply_fix_to_nyx_files(ini, at("NYX_files")), 0);
    EXPECT_EQ(readFile(at("NYX_files")),
              indexHeaderLine() +
                  "/opt/n/bin/libnyx.so\n/opt/n/bin/probenet\n/opt/n/bin/probenet.so\n"
                  "/opt/n/bin/probeuse\n/opt/n/bin/probeuse.so\n/opt/n/config/Nyx.tmp\n"
                  "/opt/n/config/SingleUserMode\n/opt/n/nyx.log\n/opt/n/nyx.log.bak\n");
}

// Rewriting an index that was there but could not be read would forget the
// installed files, which a removal then leaves behind.
TEST_F(FileIndex, AnIndexThatCannotBeReadIsLeftAlone) {
    // A directory at the index's name opens the way to a read error even for root, whom permission
    // bits would not stop.
    fs::create_directory(at("NYX_files"));
    writeFile(at("NYX_files/inside"), "x");
    NyxIni ini;
    ini.homeDirectory = "/opt/n";
    IndexSet set;
    EXPECT_FALSE(load_indexed_files(at("NYX_files"), set));
    // The status is the one for reading, so the fix gave up at the load and never came to the
    // save.
    EXPECT_EQ(apply_fix_to_nyx_files(ini, at("NYX_files")), FM_CANNOT_OPEN_READ);
    EXPECT_TRUE(fs::is_directory(at("NYX_files")));
}

TEST_F(FileIndex, ExtractFromZrkFillsOneDirectoryAndTheOpenIndex) {
    // This root and "config" together select "root/plat/config/". The entry below "configs" shares
    // the letters but not the separator, so it must stay out.
    settings().zrkFileRoot = "root/plat/";
    std::vector<nyx_test::FixtureEntry> entries = {
        nyx_test::entryOf("root/plat/config/", "", 0),
        nyx_test::entryOf("root/plat/config/Nyx.properties", "a=1\n"),
        nyx_test::entryOf("root/plat/config/xss/", "", 0),
        nyx_test::entryOf("root/plat/config/xss/x.xsl", "<x/>"),
        nyx_test::entryOf("root/plat/bin/probecfg", "#!/bin/sh\n"),
        nyx_test::entryOf("root/plat/configs/other", "not config"),
    };
    writeFile(at("p.zip"), nyx_test::buildZip(entries));
    const ZipFile zip(at("p.zip"));
    fs::create_directories(at("home"));
    Installer installer(true);
    wex::UniqueFile index(std::fopen(at("home/NYX_files").c_str(), "w"));
    ASSERT_EQ(extractFromZRK(installer, zip, at("home"), "config", 0755, index.get()), FM_OK);
    // The index is written through a buffered stream, so it has to be closed before its content is
    // read back.
    index.close();
    // Files are listed in archive order under their installed paths; the directory entries get no
    // line.
    EXPECT_EQ(readFile(at("home/NYX_files")),
              at("home/config/Nyx.properties") + "\n" + at("home/config/xss/x.xsl") + "\n");
    EXPECT_EQ(readFile(at("home/config/xss/x.xsl")), "<x/>");
    EXPECT_FALSE(fs::exists(at("home/bin")));
    EXPECT_FALSE(fs::exists(at("home/configs")));
}

}  // namespace
