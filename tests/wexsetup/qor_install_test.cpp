// Toolkit package installation: a gzip tar named ".tar.Z" unpacked by zcat
// and tar, the package tool's files written, and pkgadd, which this
// platform lacks, giving the failure result.
#include <string>

#include <gtest/gtest.h>

#include "run_program.h"
#include "setup_test_support.h"
#include "wexsetup/qor_install.h"

namespace {

using namespace wex::setup;
using setup_test::readFile;
using setup_test::writeFile;
namespace fs = std::filesystem;

class QorInstall : public testing::Test {
 protected:
    setup_test::Scratch scratch_{"qor_install"};
    std::string dir_ = scratch_.dir() + "/";
};

TEST_F(QorInstall, UnpacksAndWritesThePackageToolsFiles) {
    writeFile(scratch_.path("src/QORVEXpkg/pkginfo"), "PKG=QORVEX\n");
    ASSERT_EQ(nyx_test::runProgram({"tar", "-czf", dir_ + "QORVEXpkg.tar.Z", "QORVEXpkg"},
                                   scratch_.path("src")),
              0);
    fs::remove_all(scratch_.path("src"));
    // No package tool here: everything up to it is done, then the failure result.
    EXPECT_EQ(installQORVEX(dir_.c_str(), "QORVEXpkg.tar.Z"), QOR_INSTALL_FAILED);
    EXPECT_EQ(readFile(dir_ + "QORVEXpkg/pkginfo"), "PKG=QORVEX\n");
    EXPECT_EQ(readFile(dir_ + "admin"),
              "basedir=default\nconflict=nochange\nsetuid=nocheck\naction=nocheck\n"
              "partial=nocheck\ninstance=overwrite\nidepend=quit\nrdepend=quit\nspace=quit\n");
    EXPECT_EQ(readFile(dir_ + "response"), "QOR_UPGRADE_ONLY=1\nQOR_ENFORCE_PREREQUISITES=1\n");
    // tar's listing went to the log.
    EXPECT_NE(readFile(dir_ + "qor_out.log").find("QORVEXpkg/pkginfo"), std::string::npos);
}

TEST_F(QorInstall, RefusedPackages) {
    EXPECT_EQ(installQORVEX(dir_.c_str(), "missing.tar.Z"), QOR_PACKAGE_MISSING);
    EXPECT_FALSE(fs::exists(dir_ + "admin"));
    EXPECT_FALSE(fs::exists(dir_ + "qor_out.log"));
    const std::string longName(512 - dir_.size(), 'n');
    EXPECT_EQ(installQORVEX(dir_.c_str(), longName.c_str()), QOR_INSTALL_FAILED);
    writeFile(dir_ + "broken.tar.Z", "not compressed\n");
    EXPECT_EQ(installQORVEX(dir_.c_str(), "broken.tar.Z"), QOR_INSTALL_FAILED);
    EXPECT_FALSE(fs::exists(dir_ + "admin"));
}

}  // namespace
