// The nyxinst program run as a process in the build's system root on the
// package the build makes (the stand-in tools inside record their command
// lines through their test switch): fresh installation, upgrades with
// rollback, removal, private mode, and its command line.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <set>

#include "nyx_test_support.h"
#include "run_program.h"
#include "nyxinst/installer.h"
#include "nyxinst/nyx_ini.h"
#include "nyxinst/replace_file.h"
#include "nyxinst/zip_file.h"

namespace {

using nyx_test::readFile;
using nyx_test::writeFile;
namespace fs = std::filesystem;

// The directory inside the package below which all its entries lie. Its array size counts the
// closing NUL, so the prefix length is sizeof minus 1, here 22.
constexpr char kPrefix[] = "nyximage/linux-x86_64/";
constexpr const char* kTools[] = {"probehw", "probesw", "probefs", "probeuse", "probenet", "probecfg"};

using RunResult = nyx_test::ProgramRun;

// ZIP headers store numbers with the lowest byte first, so the loop starts at the highest: bytes
// 50 4b 01 02 give 0x02014b50. The cast stops bytes from 0x80 up being sign-extended, and at()
// throws on a position past the end instead of reading there.
std::uint32_t le32(const std::string& bytes, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes.at(at + i));
    return v;
}

// The two-byte form of the same reading, used for entry counts and for the lengths of names, extra
// fields and comments.
std::uint16_t le16(const std::string& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes.at(at)) |
                                      static_cast<unsigned char>(bytes.at(at + 1)) << 8);
}

// A copy of the package whose first file below prefix has a wrong CRC-32 in
// both of its headers, so that its extraction, and only it, fails.
bool writeDamagedCopy(const std::string& from, const std::string& to, const std::string& prefix) {
    std::string zip = readFile(from);
    // The end record comes last in the archive, so the search runs backwards. It has 22 fixed
    // bytes; a match too near the end to hold them is rejected before its fields are read.
    const auto end = zip.rfind(std::string("PK\x05\x06", 4));
    if (end == std::string::npos || end + 22 > zip.size()) return false;
    // The end record keeps the offset of the central directory at 16 and the number of entries at
    // 10. The walk goes through the central directory because only there do the headers follow one
    // another without file data between them.
    std::size_t at = le32(zip, end + 16);
    for (std::uint16_t n = le16(zip, end + 10); n > 0; --n) {
        if (le32(zip, at) != 0x02014b50) return false;
        const std::string name = zip.substr(at + 46, le16(zip, at + 28));
        // Directories and empty files are passed over, so the damage falls on an entry that has
        // bytes to check; offset 24 holds the uncompressed size.
        if (name.starts_with(prefix) && !name.ends_with("/") && le32(zip, at + 24) != 0) {
            // Flipping the lowest bit is enough to make the checksum wrong. The central header
            // keeps it at 16 and the local header, found through the offset at 42, at 14. Both get
            // the same change, so the headers still agree and the error shows only when the data
            // is unpacked.
            zip[at + 16] = static_cast<char>(zip[at + 16] ^ 1);
            const std::size_t local = le32(zip, at + 42);
            zip[local + 14] = static_cast<char>(zip[local + 14] ^ 1);
            writeFile(to, zip);
            return true;
        }
        // A central header is 46 fixed bytes followed by name, extra field and comment, whose
        // lengths stand at 28, 30 and 32. Leaving one out would land the next step inside an
        // entry, where the signature check ends the walk.
        at += 46 + le16(zip, at + 28) + le16(zip, at + 30) + le16(zip, at + 32);
    }
    // Reached when no file matches the prefix. The caller asserts on the result, so a test does
    // not go on with a package that was not damaged.
    return false;
}

// Each test runs the built program against a home and a common directory in its own scratch tree.
// The registries lie at fixed places that the tests share, so they are cleared before and after
// each test.
class NyxinstProgram : public testing::Test {
 protected:
    void SetUp() override {
        ASSERT_TRUE(fs::is_regular_file(package_)) << package_ << " is missing";
        // Written before any run, so that the program takes the scratch directory as the common
        // one instead of the default. The guard restores the former settings when the fixture is
        // destroyed.
        writeFile(guard_.file(), "morvel_common_dir=" + common_ + "\n");
        clearRegistries();
    }
    void TearDown() override { clearRegistries(); }

    // Removes the whole directories of both the global and the local registry, so that backups
    // beside the files go too and no test starts with another's exploiters.
    static void clearRegistries() {
        std::error_code ignored;
        fs::remove_all(wex::nyxinst::getNyxIniLocation(false), ignored);
        fs::remove_all(wex::nyxinst::getNyxIniLocation(true), ignored);
    }

    // Makes the home's probefs and probecfg record their command lines, the
    // one named fail with code.
    void watchTools(const std::string& home, const std::string& failing = {}, int code = 3) const {
        for (const char* tool : {"probefs", "probecfg"}) {
            const fs::path dir = fs::path(home) / "bin" / "etc" / tool;
            // The directories are made here because a test may plant the switches before the first
            // installation, when there is no home yet.
            fs::create_directories(dir);
            // Both switches are rewritten on each call, so a failure asked for in one case is gone
            // in the next unless it is asked for again.
            writeFile(dir / "test.switch", "record=" + calls_ + "\n" +
                                               (failing == tool ? "exit=" + std::to_string(code) + "\n"
                                                                : std::string()));
        }
    }
    // A recorded command line: the program, then each word after a tab.
    std::string call(const std::string& tool, const std::vector<std::string>& words) const {
        // Tabs separate the words so that a blank inside one, as in the home's own path, does not
        // look like a boundary between two.
        std::string line = dest_ + "/bin/" + tool;
        for (const std::string& w : words) line += "\t" + w;
        return line;
    }

    // Takes the arguments by value because the program's path has to go in front of them. Output
    // and errors are captured in separate files, so a test can check on which stream a message
    // came.
    RunResult run(std::vector<std::string> args) const {
        args.insert(args.begin(), NYXINST_PROGRAM);
        return nyx_test::runCapturing(std::move(args), scratch_.path("stdout"),
                                      scratch_.path("stderr"));
    }

    RunResult install(const std::string& id, const std::string& package) const {
        return run({"i", id, "-s", package, "-d", dest_, "-kvu", "-g"});
    }

    // The raw text, for tests that require the registry to be unchanged to the byte; exploiters()
    // goes through the loader instead.
    static std::string registry() { return readFile(wex::nyxinst::getNyxIniFilename(false)); }
    static std::string exploiters() {
        wex::nyxinst::NyxIni ini;
        // A non-fatal check, since the fatal form returns without a value and cannot be used in a
        // function that returns a string.
        EXPECT_EQ(wex::nyxinst::loadNyxIniFromFile(wex::nyxinst::getNyxIniFilename(false), &ini),
                  0);
        return ini.exploiters;
    }
    // Reading the log also deletes it, so each call returns only the commands recorded since the
    // one before. No log at all means that no watched tool ran, and gives an empty list.
    std::vector<std::string> calls() const {
        std::vector<std::string> lines;
        std::istringstream in(fs::exists(calls_) ? readFile(calls_) : std::string());
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        fs::remove(calls_);
        return lines;
    }

    nyx_test::CommonDirSettingsGuard guard_;
    // Must stay above the paths below, whose initialisers ask it for their names; members are
    // initialised in the order of declaration.
    nyx_test::ScratchDir scratch_;
    const std::string package_ = NYX_PACKAGE;
    const std::string calls_ = scratch_.path("calls.log");
    // Blanks in both: the scripts and the tools' command lines keep them whole.
    const std::string common_ = scratch_.path("common dir");
    const std::string dest_ = scratch_.path("dest dir");
};

TEST_F(NyxinstProgram, PackageHoldsTheToolSetBelowOneRoot) {
    const wex::nyxinst::ZipFile zip(package_);
    std::set<std::string> names;
    for (const wex::nyxinst::ZipEntry& e : zip.entries()) {
        EXPECT_TRUE(e.name.starts_with(kPrefix)) << e.name;
        // The min keeps substr from throwing on an entry shorter than the prefix, which the check
        // above has already reported. For a proper entry the rest remains, such as bin/probehw.
        names.insert(e.name.substr(std::min(e.name.size(), sizeof kPrefix - 1)));
    }
    // Names ending in a slash are entries of their own, so the package has to list its directories
    // and not merely imply them through the files.
    std::vector<std::string> wanted = {"bin/", "properties/", "config/", "config/xss/", "install/",
                                       "config/Nyx.properties", "config/NyxTrace.properties",
                                       "config/NyxHWConfig.xml"};
    for (const char* tool : kTools) wanted.push_back(std::string("bin/") + tool);
    for (const char* script : {"rmdirs.bat", "probecfg.sh", "rmdirs.sh", "createlib.sh",
                               "removelib.sh"})
        wanted.push_back(std::string("install/") + script);
    for (const std::string& name : wanted) EXPECT_EQ(names.count(name), 1u) << name;
    // Counts files at any depth below a directory. Only a minimum of one is required where the
    // test does not fix the file names.
    const auto below = [&names](const std::string& dir) {
        return std::count_if(names.begin(), names.end(), [&dir](const std::string& n) {
            return n.size() > dir.size() && n.starts_with(dir) && !n.ends_with("/");
        });
    };
    EXPECT_GE(below("properties/"), 1);
    EXPECT_GE(below("config/xss/"), 1);
}

TEST_F(NyxinstProgram, FreshInstallLaysOutAndCustomisesThePackage) {
    // The mask the program inherits.
    const wex::nyxinst::UmaskScope mask(022);
    // Planted before the installation, because the program runs probecfg during it and the call
    // would otherwise go unrecorded.
    watchTools(dest_);
    const RunResult r = install("8301-K47", package_);
    ASSERT_EQ(r.exit, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Installation successful, committing changes"), std::string::npos);
    EXPECT_EQ(exploiters(), "8301-K47:");

    // Every file of the package's parts, the tools as built; files without tokens unchanged.
    const fs::path source = NYX_PACKAGE_SOURCE;
    for (const char* tool : kTools)
        EXPECT_EQ(readFile(dest_ + "/bin/" + tool), readFile(fs::path(WEX_NYX_TOOL_DIR) / tool))
            << tool;
    // Counted so that an empty source directory cannot let the loop pass without comparing
    // anything.
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(source)) {
        if (!entry.is_regular_file()) continue;
        ++files;
        const std::string name = fs::relative(entry.path(), source).string();
        const std::string original = readFile(entry.path());
        const std::string installed = readFile(dest_ + "/" + name);
        // A file with tokens cannot equal its source after the installation, so here it is only
        // required that none is left; the values put in their place are checked one by one below.
        if (original.find("$(") == std::string::npos)
            EXPECT_EQ(installed, original) << name;
        else
            EXPECT_EQ(installed.find("$("), std::string::npos) << name << ":\n" << installed;
    }
    EXPECT_GE(files, 10u);
    const std::string props = readFile(dest_ + "/config/Nyx.properties");
    // The newline in front ties the match to the start of a line, so a longer key that ends in the
    // same words does not count.
    EXPECT_NE(props.find("\ntrace_file_path=" + dest_ + "/logs\n"), std::string::npos) << props;
    EXPECT_NE(props.find("\nfscanner.mode=provider_cache\n"), std::string::npos);
    EXPECT_NE(props.find("\nfscanner.provider_remote_cache.home=" + dest_ + "/cache_data\n"),
              std::string::npos);
    EXPECT_NE(readFile(dest_ + "/config/NyxTrace.properties")
                  .find("\nhandlers.traceFile.fileName=" + dest_ + "/logs/nyx_trace.log\n"),
              std::string::npos);
    // The scripts' tokens sit in double quotes: the blanks of both directories stay in one word.
    EXPECT_NE(readFile(dest_ + "/install/probecfg.sh").find("NYX_HOME=\"" + dest_ + "\"\n"),
              std::string::npos);
    for (const char* script : {"rmdirs.sh", "rmdirs.bat"})
        EXPECT_NE(readFile(dest_ + "/install/" + script).find("COMMON_DIR=\"" + common_ + "\"\n"),
                  std::string::npos)
            << script;
    EXPECT_EQ(readFile(dest_ + "/install/nyx_install.properties"), "NYX_InstallType=global\n");

    const std::string index = readFile(dest_ + "/NYX_files");
    EXPECT_EQ(index.rfind("# File created by NYX: 14/06/22nyx_2.7.0.2042\n", 0), 0u);
    for (const char* file : {"/bin/probecfg", "/config/xss/software.xss",
                             "/properties/probes.properties", "/install/rmdirs.bat"})
        EXPECT_NE(index.find(dest_ + file + "\n"), std::string::npos) << file;
    EXPECT_TRUE(fs::is_directory(dest_ + "/cache_data"));
    EXPECT_TRUE(fs::is_directory(dest_ + "/bin/etc"));
    EXPECT_FALSE(fs::exists(dest_ + "/$_NYX_$"));
    // Backups serve the rollback; once the changes are committed none may be left in the home.
    for (const auto& entry : fs::recursive_directory_iterator(dest_))
        EXPECT_NE(entry.path().extension(), ".bak") << entry.path();
    // A global installation tells the scanner its common trace directory, blanks and all;
    // the tool keeps it where the installer reads it back.
    const std::string logs = common_ + "/NYX/logs";
    // The whole list is compared, so a fresh installation must not run the stop and restart
    // commands of an upgrade.
    EXPECT_EQ(calls(), (std::vector<std::string>{call("probecfg", {"-s", "common_trace_path", logs})}));
    EXPECT_NE(readFile(dest_ + "/config/Nyx.properties").find("\ncommon_trace_path=" + logs + "\n"),
              std::string::npos);
    EXPECT_TRUE(fs::is_directory(logs));
    // The shared directories are open to all, though the mask takes others' write bit.
    for (const std::string& dir : {common_, common_ + "/NYX", logs})
        EXPECT_EQ(nyx_test::modeOf(dir), 01777u) << dir;
}

TEST_F(NyxinstProgram, SecondExploiterAndSameVersionRunTheUpgrade) {
    ASSERT_EQ(install("A", package_).exit, 0);
    // Set only after the first installation, so that the recorded calls all belong to the upgrade.
    watchTools(dest_);
    // Each planted file shows a different duty of the upgrade: the cache is emptied, a properties
    // file unknown to the package goes, and edited configuration and tools are replaced by the
    // package's own.
    writeFile(dest_ + "/cache_data/old", "x");
    writeFile(dest_ + "/properties/stale.properties", "gone");
    writeFile(dest_ + "/config/xss/software.xss", "edited");
    writeFile(dest_ + "/bin/probehw", "edited");
    // The installed file is kept: a bare version word, no trace level, a key of its own value.
    writeFile(dest_ + "/config/Nyx.properties",
              "version\ntrace_file_path= /t \ntrace_file=f\nxfsscanner.timeout=5\n");
    const RunResult r = install("B", package_);
    ASSERT_EQ(r.exit, 0) << r.out;
    // Both runs use the same package, so this message and the full upgrade come for an equal
    // version too.
    EXPECT_NE(r.out.find("Installed NYX is older, performing upgrade"), std::string::npos);
    EXPECT_EQ(exploiters(), "A:B:");
    EXPECT_FALSE(fs::exists(dest_ + "/cache_data/old"));
    EXPECT_FALSE(fs::exists(dest_ + "/properties/stale.properties"));
    const fs::path source = NYX_PACKAGE_SOURCE;
    EXPECT_EQ(readFile(dest_ + "/config/xss/software.xss"),
              readFile(source / "config" / "xss" / "software.xss"));
    EXPECT_EQ(readFile(dest_ + "/bin/probehw"), readFile(fs::path(WEX_NYX_TOOL_DIR) / "probehw"));
    // The order matters: the scanners are disabled before they are shut down, and enabled again
    // only at the end. The common trace path is not set again, unlike in a fresh installation.
    EXPECT_EQ(calls(), (std::vector<std::string>{
                           call("probefs", {"-shutdown"}),
                           call("probecfg", {"-disable", "all"}),
                           call("probecfg", {"-shutdown", "all", "-timeout", "60", "-force"}),
                           call("probecfg", {"-shutdown", "all", "-timeout", "120"}),
                           call("probecfg", {"-enable", "all"}),
                       }));
    // The merge carried the installed trace settings over and added the new keys.
    const std::string trace = readFile(dest_ + "/config/NyxTrace.properties");
    // Joined from two installed keys: the path, trimmed of its blanks to /t, and the file name f.
    EXPECT_NE(trace.find("\nhandlers.traceFile.fileName=/t/f\n"), std::string::npos) << trace;
    // Its tokens replaced, as a fresh installation does.
    EXPECT_EQ(trace.find("$("), std::string::npos) << trace;
    EXPECT_NE(trace.find("\nnyx.loggers.trcLogger.level=DEBUG_\n"), std::string::npos);
    const std::string props = readFile(dest_ + "/config/Nyx.properties");
    // The bare word version in the installed file is completed in place, so it is still the first
    // line and now has a value.
    EXPECT_EQ(props.rfind("version=2.7.0.2042\n", 0), 0u) << props;
    EXPECT_NE(props.find("\nbuild_date=14/06/22\n"), std::string::npos);
    // For a key in both files the installed value wins: 5 stays and the package's 180 must not
    // appear beside it. Keys known only to the package are added.
    EXPECT_NE(props.find("\nxfsscanner.timeout=5\n"), std::string::npos);
    EXPECT_EQ(props.find("xfsscanner.timeout=180"), std::string::npos);
    EXPECT_NE(props.find("\nfscanner.changepriority=normal\n"), std::string::npos);
    EXPECT_NE(props.find("\nprobeuse.cache_dir=" + dest_ + "/cache_data/probeuse\n"),
              std::string::npos);
    for (const auto& entry : fs::recursive_directory_iterator(dest_))
        EXPECT_NE(entry.path().extension(), ".bak") << entry.path();
}

TEST_F(NyxinstProgram, FailedUpgradeIsRolledBackByteForByte) {
    ASSERT_EQ(install("A", package_).exit, 0);
    // A successful upgrade would delete this file, since the package does not hold it, so finding
    // it afterwards shows that the rollback restored it.
    writeFile(dest_ + "/properties/own.properties", "kept");
    const std::string damaged = scratch_.path("damaged.zrk");
    // install/ is unpacked last, after config/xss went twice: the originals must come back.
    ASSERT_TRUE(writeDamagedCopy(package_, damaged, std::string(kPrefix) + "install/"));
    struct Case {
        const char* what;
        std::string package;
        const char* failing;  // the tool whose every run fails
        const char* message;
        std::size_t stopCalls;  // recorded before the restart
    } cases[] = {
        {"stop failure", package_, "probefs", "Cannot stop NYX for update", 1},
        {"extraction failure after config/xss", damaged, "", "File extraction failed", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Comes before the snapshot because the switches lie inside the home and would otherwise
        // show as a difference. The call log lies outside it, so recording leaves the tree
        // unchanged.
        watchTools(dest_, c.failing);
        const auto tree = nyx_test::treeOf(dest_);
        const std::string ini = registry();
        const RunResult r = install("B", c.package);
        EXPECT_EQ(r.exit, 1);
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("Installation failed, rolling back"), std::string::npos);
        EXPECT_EQ(nyx_test::treeOf(dest_), tree);
        EXPECT_EQ(registry(), ini);
        // The scanners come back on the restored installation.
        const auto got = calls();
        // One more than the stop calls, for the restart. When probefs fails, the stop ends after
        // that first command, which gives 2; with the damaged package all four stop commands run
        // first, which gives 5.
        EXPECT_EQ(got.size(), c.stopCalls + 1);
        // Fatal, because front() and back() on an empty vector are undefined.
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.front(), call("probefs", {"-shutdown"}));
        EXPECT_EQ(got.back(), call("probecfg", {"-enable", "all"}));
    }
}

TEST_F(NyxinstProgram, RemovalOfOneThenTheLastExploiter) {
    ASSERT_EQ(install("A", package_).exit, 0);
    ASSERT_EQ(install("B", package_).exit, 0);
    watchTools(dest_);
    RunResult r = run({"r", "A", "-kvu", "-g"});
    ASSERT_EQ(r.exit, 0) << r.out;
    EXPECT_NE(r.out.find("Exploiter list not empty, updating INI file only"), std::string::npos);
    EXPECT_EQ(exploiters(), "B:");
    // The other exploiter still uses the installation, so its scanners must not be stopped.
    EXPECT_TRUE(calls().empty());
    EXPECT_FALSE(fs::exists(wex::nyxinst::getNyxIniFilename(false) + ".bak"));

    // A file outside the installation named in its index survives the removal.
    const std::string outside = scratch_.path("outside");
    writeFile(outside, "mine");
    // Three lines that must not lead to a deletion outside: an absolute path elsewhere, a path
    // that begins with the home but leaves it through .., and a relative path. The first two name
    // the same file.
    writeFile(dest_ + "/NYX_files", readFile(dest_ + "/NYX_files") + outside + "\n" + dest_ +
                                        "/../outside\nrelative/path\n");
    r = run({"r", "B", "-kvu", "-g"});
    ASSERT_EQ(r.exit, 0) << r.out;
    // Only the switch planted for probecfg stays: its directory is none the removal knows.
    const std::string planted = "bin/etc/probecfg/test.switch";
    EXPECT_EQ(nyx_test::treeOf(dest_),
              (std::map<std::string, std::string>{{"bin", "d"},
                                                  {"bin/etc", "d"},
                                                  {"bin/etc/probecfg", "d"},
                                                  {planted, "record=" + calls_ + "\n"}}));
    // The part of the common directory that belongs to the installation goes with the last
    // exploiter.
    EXPECT_FALSE(fs::exists(common_ + "/NYX"));
    EXPECT_FALSE(fs::exists(wex::nyxinst::getNyxIniFilename(false)));
    EXPECT_TRUE(fs::exists(outside));
    // The same stop as in an upgrade but without disabling first, and with no enable at the end,
    // since nothing is left to start.
    EXPECT_EQ(calls(), (std::vector<std::string>{
                           call("probefs", {"-shutdown"}),
                           call("probecfg", {"-shutdown", "all", "-timeout", "60", "-force"}),
                           call("probecfg", {"-shutdown", "all", "-timeout", "120"}),
                       }));

    // The registry file went with the last exploiter, so a second removal has no record of a home
    // and must fail with a message.
    r = run({"r", "B", "-kvu", "-g"});
    EXPECT_EQ(r.exit, 1);
    EXPECT_NE(r.out.find("*** Error: INI file not found: nothing to remove."), std::string::npos);
}

// A link planted inside the home is never followed: deletions remove it as a
// link, and the index is written as a file of its own.
TEST_F(NyxinstProgram, PlantedLinksAreNeverFollowed) {
    const std::string outside = scratch_.path("outside");
    struct Case {
        const char* what;
        const char* link;  // below the home, to the outside directory or file
        bool toFile;
        std::vector<std::string> run;
    } cases[] = {
        {"cache_data emptied by an upgrade", "cache_data", false, {"i", "B"}},
        {"logs removed with the last exploiter", "logs", false, {"r", "A"}},
        {"index written by an upgrade", "NYX_files", true, {"i", "B"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases remove or upgrade the installation, so each one starts again from empty
        // registries, no home and no outside directory.
        clearRegistries();
        fs::remove_all(dest_);
        fs::remove_all(outside);
        ASSERT_EQ(install("A", package_).exit, 0);
        fs::create_directories(outside);
        writeFile(outside + "/mine", "precious");
        const std::string target = c.toFile ? outside + "/mine" : outside;
        const std::string link = dest_ + "/" + c.link;
        // The real directory or index has to go first, because a link cannot be created under a
        // name that is taken.
        fs::remove_all(link);
        fs::create_symlink(target, link);
        std::vector<std::string> args = c.run;
        // Only the installation gets a package and a destination here; the removal finds the home
        // in the registry.
        if (args[0] == "i") args.insert(args.end(), {"-s", package_, "-d", dest_});
        args.insert(args.end(), {"-kvu", "-g"});
        const RunResult r = run(args);
        EXPECT_EQ(r.exit, 0) << r.out;
        // The exact comparison covers both kinds of harm: a deletion that went through the link,
        // and index text written into the linked file.
        EXPECT_EQ(nyx_test::treeOf(outside),
                  (std::map<std::string, std::string>{{"mine", "precious"}}));
        // The link itself is gone, or replaced by the installer's own index.
        EXPECT_FALSE(fs::is_symlink(link));
        if (c.toFile) {
            EXPECT_EQ(readFile(link).rfind("# File created by NYX: ", 0), 0u);
        }
    }
}

// The lock file beside the journal is opened without following a link at its
// name: a run refuses to start rather than create or lock the link's target.
TEST_F(NyxinstProgram, ALinkAtTheLockFileIsNotFollowed) {
    // The lock's name is derived from the journal's, so the test asks the installer's own
    // functions for both instead of repeating the path.
    const std::string lock = wex::nyxinst::journalLockName(wex::nyxinst::getJournalFilename(false));
    const std::string outside = scratch_.path("outside lock");
    struct Case {
        const char* what;
        // A missing target matters separately: an open that creates files and follows links would
        // make the file at the far end.
        bool targetExists;
    } cases[] = {{"to a file", true}, {"to a missing name", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(outside);
        if (c.targetExists) writeFile(outside, "precious");
        // An earlier run may have left its lock file, and the link needs the name free.
        fs::remove(lock);
        fs::create_symlink(outside, lock);
        const RunResult r = install("A", package_);
        EXPECT_EQ(r.exit, 1) << r.out;
        // ELOOP is the error open gives when it is told not to follow links and meets one. The
        // whole error output is compared, so this must be the only message.
        EXPECT_EQ(r.err, "*** Error: cannot lock " + lock + ": " + std::strerror(ELOOP) + "\n");
        EXPECT_TRUE(fs::is_symlink(lock));
        EXPECT_EQ(fs::exists(outside), c.targetExists);
        if (c.targetExists) {
            EXPECT_EQ(readFile(outside), "precious");
        }
        // The lock is taken before any other work: a refused run leaves no home, no registry and
        // no journal. The journal is looked up without following links, so a dangling link there
        // would be noticed too.
        EXPECT_FALSE(fs::exists(dest_));
        EXPECT_FALSE(fs::exists(wex::nyxinst::getNyxIniLocation(false)));
        EXPECT_FALSE(fs::exists(fs::symlink_status(wex::nyxinst::getJournalFilename(false))));
        fs::remove(lock);
    }
    // With the link gone the run goes on, and its lock file is its own.
    const RunResult r = install("A", package_);
    ASSERT_EQ(r.exit, 0) << r.out << r.err;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(lock)));
    EXPECT_EQ(nyx_test::modeOf(lock), 0600u);
}

TEST_F(NyxinstProgram, PrivateInstallAndRemoval) {
    const std::string priv = scratch_.path("private");
    // A private installation leaves no entry in the global registry. Its removal further down
    // therefore has to be given the directory with -d.
    RunResult r = run({"i", "P", "-s", package_, "-d", priv, "-p", "-kvu", "-g"});
    ASSERT_EQ(r.exit, 0) << r.out;
    EXPECT_TRUE(fs::exists(priv + "/bin/probecfg"));
    EXPECT_FALSE(fs::exists(wex::nyxinst::getNyxIniFilename(false)));

    // A directory that holds no index of ours is not deleted.
    const std::string foreign = scratch_.path("foreign");
    fs::create_directories(foreign);
    writeFile(foreign + "/data", "keep");
    // The removal deletes a private home as a whole, so it must first find the installer's index
    // there; without one it refuses and the file stays.
    r = run({"r", "P", "-d", foreign, "-p", "-kvu", "-g"});
    EXPECT_EQ(r.exit, 1);
    EXPECT_TRUE(fs::exists(foreign + "/data"));

    // A private directory may not be, hold or lie in the regular installation.
    ASSERT_EQ(install("A", package_).exit, 0);
    // The three directories are the installation itself, one inside it and one that contains it.
    // In each case the refusal must also leave the exploiter list as it was.
    for (const std::string& dir : {dest_, dest_ + "/sub", scratch_.root()}) {
        SCOPED_TRACE(dir);
        r = run({"i", "P", "-s", package_, "-d", dir, "-p", "-kvu", "-g"});
        EXPECT_EQ(r.exit, 1);
        EXPECT_EQ(exploiters(), "A:");
    }

    // Removing the private copy must not touch the regular installation beside it.
    r = run({"r", "P", "-d", priv, "-p", "-kvu", "-g"});
    EXPECT_EQ(r.exit, 0) << r.out;
    EXPECT_FALSE(fs::exists(priv));
    EXPECT_TRUE(fs::exists(dest_ + "/bin/probecfg"));
}

TEST_F(NyxinstProgram, LocalInstallationKeepsToItsType) {
    watchTools(dest_);
    // Two install types are given and the later one, -l, takes effect after a warning. The slash
    // at the end of the destination is dropped before it is registered, as the message of the
    // refused installation below shows.
    RunResult r = run({"i", "A", "-s", package_, "-d", dest_ + "/", "-kvu", "-g", "-l"});
    ASSERT_EQ(r.exit, 0) << r.out;
    EXPECT_NE(r.out.find("Warning: install type has been specified multiple times"),
              std::string::npos);
    EXPECT_TRUE(fs::exists(wex::nyxinst::getNyxIniFilename(true)));
    EXPECT_FALSE(fs::exists(wex::nyxinst::getNyxIniFilename(false)));
    EXPECT_EQ(readFile(dest_ + "/install/nyx_install.properties"), "NYX_InstallType=local\n");
    // The common trace path is left alone; the scripts still learn the common directory.
    EXPECT_TRUE(calls().empty());
    EXPECT_NE(readFile(dest_ + "/install/rmdirs.sh").find("COMMON_DIR=\"" + common_ + "\"\n"),
              std::string::npos);

    // A global installation is refused while a local one is registered, and it must not leave a
    // global registry behind.
    r = install("B", package_);
    EXPECT_EQ(r.exit, 1);
    EXPECT_NE(r.out.find("*** Error: incompatible install type\nNYX already installed as local in " +
                         dest_ + "\n"),
              std::string::npos)
        << r.out;
    EXPECT_FALSE(fs::exists(wex::nyxinst::getNyxIniFilename(false)));
}

TEST_F(NyxinstProgram, DamagedRegistryKeepsItsOtherExploiters) {
    ASSERT_EQ(install("A", package_).exit, 0);
    const std::string file = wex::nyxinst::getNyxIniFilename(false);
    std::string text = registry();
    const auto at = text.find("NYX_Version");
    ASSERT_NE(at, std::string::npos);
    // The count runs through the newline, so the whole version line goes and no blank line is left
    // in its place.
    text.erase(at, text.find('\n', at) - at + 1);
    writeFile(file, text);
    const RunResult r = install("B", package_);
    ASSERT_EQ(r.exit, 0) << r.out;
    // Code 2 is the loader's status for a missing key. The names it did read are kept, so A stays
    // in the list although the record counts as outdated.
    EXPECT_NE(r.out.find("INI file not found or outdated (code=2)"), std::string::npos);
    EXPECT_EQ(exploiters(), "A:B:");
}

TEST_F(NyxinstProgram, BadCommandLines) {
    const std::string usage = "Usage: nyxinst i|r|t <exploiterID>";
    // An empty out means that standard output must be empty, while an empty err means no error
    // text. The option -l is refused here, although the local installation test passes it after
    // -kvu and -g and it is accepted.
    struct Case {
        std::vector<std::string> args;
        const char* out;  // on standard output
        const char* err;  // on standard error
    } cases[] = {
        {{}, "Usage:", ""},
        {{"i"}, "Usage:", ""},
        {{"t", "8301-K47"}, "Usage:", "Invalid command: t\n"},
        {{"x", "id"}, "Usage:", "Invalid command: x\n"},
        {{"ir", "id"}, "Usage:", "Invalid command: ir\n"},
        {{"i", "a:b", "-s", "p"}, "", "Exploiter name must not contain ':'\n"},
        {{"i", "a\nb", "-s", "p"}, "", "Exploiter name must not contain control characters\n"},
        {{"i", "id", "-s"}, "Usage:", "Missing argument for option: -s\n"},
        {{"i", "id", "-s", "p", "-q", "x"}, "Usage:", "Invalid option: -q\n"},
        {{"i", "id", "-s", "p", "-dd"}, "Usage:", "Invalid option: -dd\n"},
        {{"i", "id", "-s", "p", "-l"}, "Usage:", "Invalid option: -l\n"},
        {{"i", "id", "-p", "-s", "p"}, "", "For privatePath -d parameter is mandatory\n"},
        {{"i", "id"}, "Error: an ZRK file is required to install or upgrade\nUsage:", ""},
        {{"i", "id", "-f", "provider_x"}, "Invalid provider specified: provider_x\nUsage:", ""},
        // The destination goes into scripts run as root and into the registry.
        {{"i", "id", "-d", "rel/dir", "-s", "p"}, "", "Invalid target directory: rel/dir\n"},
        {{"i", "id", "-d", "/", "-s", "p"}, "", "Invalid target directory: /\n"},
        {{"i", "id", "-d", "//./", "-s", "p"}, "", "Invalid target directory: //./\n"},
        {{"r", "id", "-d", "/a/$(x)"}, "", "Invalid target directory: /a/$(x)\n"},
        {{"r", "id", "-d", "/a\"b"}, "", "Invalid target directory: /a\"b\n"},
        {{"r", "id", "-d", "/a`b"}, "", "Invalid target directory: /a`b\n"},
        {{"r", "id", "-d", "/a\\b"}, "", "Invalid target directory: /a\\b\n"},
        {{"r", "id", "-d", "/a\tb"}, "", "Invalid target directory: /a\tb\n"},
    };
    const std::string rootLink = scratch_.path("root-link");
    // The path has an ordinary name but leads to the root directory, so looking at the text alone
    // would let it through.
    fs::create_directory_symlink("/", rootLink);
    const std::vector<std::string> linkArgs = {"r", "id", "-d", rootLink + "/"};
    const RunResult viaLink = run(linkArgs);
    EXPECT_EQ(viaLink.exit, 1);
    EXPECT_EQ(viaLink.err, "Invalid target directory: " + rootLink + "/\n");
    for (const Case& c : cases) {
        std::string what;
        for (const std::string& a : c.args) what += "[" + a + "]";
        SCOPED_TRACE(what);
        const RunResult r = run(c.args);
        EXPECT_EQ(r.exit, 1);
        EXPECT_EQ(r.err, c.err);
        // Searching for an empty string succeeds in any text, so the cases without output need a
        // comparison of their own.
        if (*c.out == '\0')
            EXPECT_EQ(r.out, "");
        else
            EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
        // Compared in both directions: the usage text must appear where it is expected and must be
        // absent where only an error message is.
        EXPECT_EQ(r.out.find(usage) != std::string::npos,
                  std::string(c.out).find("Usage:") != std::string::npos);
    }
    // Wrong arguments are refused before anything is written, so even after all the cases there is
    // no registry directory.
    EXPECT_FALSE(fs::exists(wex::nyxinst::getNyxIniLocation(false)));
}

TEST_F(NyxinstProgram, QueryAndLogFile) {
    // The query stands alone on its command line; with an exploiter name after it, t is rejected
    // as an invalid command.
    RunResult r = run({"t"});
    EXPECT_EQ(r.exit, 0);
    EXPECT_EQ(r.out.rfind("NYX installer version: 14/06/22nyx_2.7.0.2042\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("Status of shared (global) installation:\nINI file = "),
              std::string::npos);
    // Lines before -o go to standard output, those after it to the file.
    const std::string log = scratch_.path("run.log");
    // Options take effect in the order given, so the target directory is reported before -o
    // redirects the output and the install type after it. The removal then fails because there is
    // no registry, and that error goes to the file as well.
    r = run({"r", "id", "-d", "/a b/", "-o", log, "-kvu", "-g"});
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(r.out, "Target directory: /a b/\n");
    const std::string logged = readFile(log);
    EXPECT_NE(logged.find("Install type: global\n"), std::string::npos) << logged;
    EXPECT_NE(logged.find("*** Error: INI file not found: nothing to remove."), std::string::npos);
}

}  // namespace
