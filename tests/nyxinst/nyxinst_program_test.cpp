// The nyxinst program run as a process in the build's system root: fresh
// installation, upgrades with rollback, removal, private mode, and its
// command line.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "nyx_test_support.h"
#include "nyxinst/nyx_ini.h"

extern char** environ;

namespace {

using nyx_test::readFile;
using nyx_test::writeFile;
namespace fs = std::filesystem;

constexpr char kPrefix[] = "nyximage/linux-x86_64/";

struct RunResult {
    int exit = -1;
    std::string out;
    std::string err;
};

class NyxinstProgram : public testing::Test {
 protected:
    void SetUp() override {
        writeFile(guard_.file(), "morvel_common_dir=" + scratch_.path("common") + "\n");
        clearRegistries();
        writePackage(package_, {});
    }
    void TearDown() override { clearRegistries(); }

    static void clearRegistries() {
        std::error_code ignored;
        fs::remove_all(wex::nyxinst::getNyxIniLocation(false), ignored);
        fs::remove_all(wex::nyxinst::getNyxIniLocation(true), ignored);
    }

    // A tool that records its command line and fails for a line listed in the fail file.
    std::string toolScript() const {
        return "#!/bin/sh\n{ printf '%s' \"$0\"; for a in \"$@\"; do printf ' [%s]' \"$a\"; "
               "done; printf '\\n'; } >> '" +
               calls_ + "'\nif [ -f '" + failFile_ + "' ] && grep -qxF -- \"$*\" '" + failFile_ +
               "'; then exit 3; fi\nexit 0\n";
    }

    std::vector<nyx_test::FixtureEntry> packageEntries(const std::string& version) const {
        const std::string p = kPrefix;
        // Directories come first, as zip lists them.
        return {
            nyx_test::entryOf(p + "bin/", "", 0),
            nyx_test::entryOf(p + "properties/", "", 0),
            nyx_test::entryOf(p + "config/", "", 0),
            nyx_test::entryOf(p + "config/xss/", "", 0),
            nyx_test::entryOf(p + "install/", "", 0),
            nyx_test::entryOf(p + "bin/probecfg", toolScript()),
            nyx_test::entryOf(p + "bin/probefs", toolScript()),
            nyx_test::entryOf(p + "properties/scan.properties", "scan=" + version + "\n"),
            nyx_test::entryOf(p + "config/Nyx.properties",
                              "version=2.6.0.0\ntrace_level=3\ntrace_file_path="
                              "$(NYX_DestinationDir)/logs\ntrace_file=trace.log\n"
                              "fscanner.mode=$(fscanner_mode)\n"),
            nyx_test::entryOf(p + "config/NyxTrace.properties",
                              "handlers.traceFile.fileName=x\nnyx.loggers.trcLogger.level=INFO\n"
                              "root=$(NYX_DestinationDir)\n"),
            nyx_test::entryOf(p + "config/NyxHWConfig.xml", "<hw/>\n"),
            nyx_test::entryOf(p + "config/xss/a.xss", "xss " + version + "\n"),
            nyx_test::entryOf(p + "install/probecfg.sh",
                              "#!/bin/sh\nHOME_DIR=\"$(NYX_DestinationDir)\"\n"
                              "COMMON=\"$(MorvelCommonDir)\"\n"),
        };
    }

    void writePackage(const std::string& path, const std::string& version,
                      bool damageInstall = false) const {
        auto entries = packageEntries(version);
        if (damageInstall) entries.back().crcDelta = 1;
        writeFile(path, nyx_test::buildZip(entries));
    }

    RunResult run(std::vector<std::string> args) const {
        args.insert(args.begin(), NYXINST_PROGRAM);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const std::string out = scratch_.path("stdout");
        const std::string err = scratch_.path("stderr");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = -1;
        RunResult result;
        int status = 0;
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0 &&
            ::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
            result.exit = WEXITSTATUS(status);
        posix_spawn_file_actions_destroy(&actions);
        result.out = readFile(out);
        result.err = readFile(err);
        return result;
    }

    RunResult install(const std::string& id, const std::string& package) const {
        return run({"i", id, "-s", package, "-d", dest_, "-kvu", "-g"});
    }

    static std::string registry() { return readFile(wex::nyxinst::getNyxIniFilename(false)); }
    static std::string exploiters() {
        wex::nyxinst::NyxIni ini;
        EXPECT_EQ(wex::nyxinst::loadNyxIniFromFile(wex::nyxinst::getNyxIniFilename(false), &ini),
                  0);
        return ini.exploiters;
    }
    std::vector<std::string> calls() const {
        std::vector<std::string> lines;
        std::istringstream in(fs::exists(calls_) ? readFile(calls_) : std::string());
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        fs::remove(calls_);
        return lines;
    }

    nyx_test::CommonDirSettingsGuard guard_;
    nyx_test::ScratchDir scratch_;
    const std::string calls_ = scratch_.path("calls.log");
    const std::string failFile_ = scratch_.path("fail");
    const std::string package_ = scratch_.path("nyx.zrk");
    const std::string dest_ = scratch_.path("dest");
};

TEST_F(NyxinstProgram, FreshInstallCustomisesAndRegisters) {
    const RunResult r = install("8301-K47", package_);
    ASSERT_EQ(r.exit, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Installation successful, committing changes"), std::string::npos);
    EXPECT_EQ(exploiters(), "8301-K47:");
    const std::string props = readFile(dest_ + "/config/Nyx.properties");
    EXPECT_NE(props.find("trace_file_path=" + dest_ + "/logs"), std::string::npos) << props;
    EXPECT_NE(props.find("fscanner.mode=provider_cache"), std::string::npos);
    EXPECT_EQ(readFile(dest_ + "/install/probecfg.sh"),
              "#!/bin/sh\nHOME_DIR=\"" + dest_ + "\"\nCOMMON=\"" + scratch_.path("common") +
                  "\"\n");
    EXPECT_EQ(readFile(dest_ + "/install/nyx_install.properties"), "NYX_InstallType=global\n");
    const std::string index = readFile(dest_ + "/NYX_files");
    EXPECT_EQ(index.rfind("# File created by NYX: 14/06/22nyx_2.7.0.2042\n", 0), 0u);
    EXPECT_NE(index.find(dest_ + "/config/xss/a.xss\n"), std::string::npos);
    EXPECT_TRUE(fs::is_directory(dest_ + "/cache_data"));
    EXPECT_TRUE(fs::is_directory(dest_ + "/bin/etc"));
    EXPECT_FALSE(fs::exists(dest_ + "/$_NYX_$"));
    for (const auto& entry : fs::recursive_directory_iterator(dest_))
        EXPECT_NE(entry.path().extension(), ".bak") << entry.path();
    // A global installation tells the scanner its common trace directory (blanks kept whole).
    EXPECT_EQ(calls(), (std::vector<std::string>{dest_ + "/bin/probecfg [-s] [common_trace_path] [" +
                                                 scratch_.path("common") + "/NYX/logs]"}));
}

TEST_F(NyxinstProgram, SecondExploiterAndSameVersionRunTheUpgrade) {
    ASSERT_EQ(install("A", package_).exit, 0);
    (void)calls();
    writeFile(dest_ + "/cache_data/old", "x");
    writeFile(dest_ + "/properties/stale.properties", "gone");
    // The installed file is kept: a bare version word, no trace level, a key of its own value.
    writeFile(dest_ + "/config/Nyx.properties",
              "version\ntrace_file_path= /t \ntrace_file=f\nxfsscanner.timeout=5\n");
    const RunResult r = install("B", package_);
    ASSERT_EQ(r.exit, 0) << r.out;
    EXPECT_NE(r.out.find("Installed NYX is older, performing upgrade"), std::string::npos);
    EXPECT_EQ(exploiters(), "A:B:");
    EXPECT_FALSE(fs::exists(dest_ + "/cache_data/old"));
    EXPECT_FALSE(fs::exists(dest_ + "/properties/stale.properties"));
    const std::string bin = dest_ + "/bin/";
    const std::vector<std::string> got = calls();
    const std::vector<std::string> stop = {
        bin + "probefs [-shutdown]",
        bin + "probecfg [-disable] [all]",
        bin + "probecfg [-shutdown] [all] [-timeout] [60] [-force]",
        bin + "probecfg [-shutdown] [all] [-timeout] [120]",
    };
    ASSERT_GE(got.size(), stop.size() + 1);
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 4), stop);
    EXPECT_EQ(got.back(), bin + "probecfg [-enable] [all]");
    // The merge carried the installed trace settings over and added the new keys.
    const std::string trace = readFile(dest_ + "/config/NyxTrace.properties");
    EXPECT_NE(trace.find("handlers.traceFile.fileName=/t/f\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find("nyx.loggers.trcLogger.level=DEBUG_\n"), std::string::npos);
    const std::string props = readFile(dest_ + "/config/Nyx.properties");
    EXPECT_EQ(props.rfind("version=2.7.0.2042\n", 0), 0u) << props;
    EXPECT_NE(props.find("\nbuild_date=14/06/22\n"), std::string::npos);
    EXPECT_NE(props.find("\nxfsscanner.timeout=5\n"), std::string::npos);
    EXPECT_EQ(props.find("xfsscanner.timeout=180"), std::string::npos);
    EXPECT_NE(props.find("\nfscanner.changepriority=normal\n"), std::string::npos);
    for (const auto& entry : fs::recursive_directory_iterator(dest_))
        EXPECT_NE(entry.path().extension(), ".bak") << entry.path();
}

TEST_F(NyxinstProgram, FailedUpgradeIsRolledBackByteForByte) {
    ASSERT_EQ(install("A", package_).exit, 0);
    writeFile(dest_ + "/properties/own.properties", "kept");
    const auto tree = nyx_test::treeOf(dest_);
    const std::string ini = registry();
    const std::string damaged = scratch_.path("damaged.zrk");
    writePackage(damaged, "new", /*damageInstall=*/true);
    struct Case {
        const char* what;
        std::string package;
        std::string failing;  // tool command line that fails
        const char* message;
    } cases[] = {
        {"stop failure", package_, "-shutdown all -timeout 60 -force",
         "Cannot stop NYX for update"},
        // config/xss is unpacked twice before install/ fails: the original must come back.
        {"extraction failure after config/xss", damaged, "", "File extraction failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(failFile_, c.failing + "\n");
        (void)calls();
        const RunResult r = install("B", c.package);
        EXPECT_EQ(r.exit, 1);
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("Installation failed, rolling back"), std::string::npos);
        EXPECT_EQ(nyx_test::treeOf(dest_), tree);
        EXPECT_EQ(registry(), ini);
        // The scanners come back on the restored installation.
        const auto got = calls();
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.back(), dest_ + "/bin/probecfg [-enable] [all]");
    }
}

TEST_F(NyxinstProgram, RemovalOfOneThenTheLastExploiter) {
    ASSERT_EQ(install("A", package_).exit, 0);
    ASSERT_EQ(install("B", package_).exit, 0);
    (void)calls();
    RunResult r = run({"r", "A", "-kvu", "-g"});
    ASSERT_EQ(r.exit, 0) << r.out;
    EXPECT_NE(r.out.find("Exploiter list not empty, updating INI file only"), std::string::npos);
    EXPECT_EQ(exploiters(), "B:");
    EXPECT_TRUE(calls().empty());
    EXPECT_FALSE(fs::exists(wex::nyxinst::getNyxIniFilename(false) + ".bak"));

    // A file outside the installation named in its index survives the removal.
    const std::string outside = scratch_.path("outside");
    writeFile(outside, "mine");
    writeFile(dest_ + "/NYX_files", readFile(dest_ + "/NYX_files") + outside + "\n" + dest_ +
                                        "/../outside\nrelative/path\n");
    r = run({"r", "B", "-kvu", "-g"});
    ASSERT_EQ(r.exit, 0) << r.out;
    EXPECT_FALSE(fs::exists(dest_));
    EXPECT_FALSE(fs::exists(wex::nyxinst::getNyxIniFilename(false)));
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_EQ(calls(), (std::vector<std::string>{
                           dest_ + "/bin/probefs [-shutdown]",
                           dest_ + "/bin/probecfg [-shutdown] [all] [-timeout] [60] [-force]",
                           dest_ + "/bin/probecfg [-shutdown] [all] [-timeout] [120]",
                       }));

    r = run({"r", "B", "-kvu", "-g"});
    EXPECT_EQ(r.exit, 1);
    EXPECT_NE(r.out.find("*** Error: INI file not found: nothing to remove."), std::string::npos);
}

TEST_F(NyxinstProgram, PrivateInstallAndRemoval) {
    const std::string priv = scratch_.path("private");
    RunResult r = run({"i", "P", "-s", package_, "-d", priv, "-p", "-kvu", "-g"});
    ASSERT_EQ(r.exit, 0) << r.out;
    EXPECT_TRUE(fs::exists(priv + "/bin/probecfg"));
    EXPECT_FALSE(fs::exists(wex::nyxinst::getNyxIniFilename(false)));

    // A directory that holds no index of ours is not deleted.
    const std::string foreign = scratch_.path("foreign");
    fs::create_directories(foreign);
    writeFile(foreign + "/data", "keep");
    r = run({"r", "P", "-d", foreign, "-p", "-kvu", "-g"});
    EXPECT_EQ(r.exit, 1);
    EXPECT_TRUE(fs::exists(foreign + "/data"));

    // A private directory may not be, hold or lie in the regular installation.
    ASSERT_EQ(install("A", package_).exit, 0);
    for (const std::string& dir : {dest_, dest_ + "/sub", scratch_.root()}) {
        SCOPED_TRACE(dir);
        r = run({"i", "P", "-s", package_, "-d", dir, "-p", "-kvu", "-g"});
        EXPECT_EQ(r.exit, 1);
        EXPECT_EQ(exploiters(), "A:");
    }

    r = run({"r", "P", "-d", priv, "-p", "-kvu", "-g"});
    EXPECT_EQ(r.exit, 0) << r.out;
    EXPECT_FALSE(fs::exists(priv));
    EXPECT_TRUE(fs::exists(dest_ + "/bin/probecfg"));
}

TEST_F(NyxinstProgram, LocalInstallationKeepsToItsType) {
    RunResult r = run({"i", "A", "-s", package_, "-d", dest_ + "/", "-kvu", "-g", "-l"});
    ASSERT_EQ(r.exit, 0) << r.out;
    EXPECT_NE(r.out.find("Warning: install type has been specified multiple times"),
              std::string::npos);
    EXPECT_TRUE(fs::exists(wex::nyxinst::getNyxIniFilename(true)));
    EXPECT_FALSE(fs::exists(wex::nyxinst::getNyxIniFilename(false)));
    EXPECT_EQ(readFile(dest_ + "/install/nyx_install.properties"), "NYX_InstallType=local\n");
    // Neither the common trace path nor the scripts' common directory are touched.
    EXPECT_TRUE(calls().empty());
    EXPECT_NE(readFile(dest_ + "/install/probecfg.sh").find(scratch_.path("common")),
              std::string::npos);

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
    text.erase(at, text.find('\n', at) - at + 1);
    writeFile(file, text);
    const RunResult r = install("B", package_);
    ASSERT_EQ(r.exit, 0) << r.out;
    EXPECT_NE(r.out.find("INI file not found or outdated (code=2)"), std::string::npos);
    EXPECT_EQ(exploiters(), "A:B:");
}

TEST_F(NyxinstProgram, BadCommandLines) {
    const std::string usage = "Usage: nyxinst i|r|t <exploiterID>";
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
        if (*c.out == '\0')
            EXPECT_EQ(r.out, "");
        else
            EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find(usage) != std::string::npos,
                  std::string(c.out).find("Usage:") != std::string::npos);
    }
    EXPECT_FALSE(fs::exists(wex::nyxinst::getNyxIniLocation(false)));
}

TEST_F(NyxinstProgram, QueryAndLogFile) {
    RunResult r = run({"t"});
    EXPECT_EQ(r.exit, 0);
    EXPECT_EQ(r.out.rfind("NYX installer version: 14/06/22nyx_2.7.0.2042\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("Status of shared (global) installation:\nINI file = "),
              std::string::npos);
    // Lines before -o go to standard output, those after it to the file.
    const std::string log = scratch_.path("run.log");
    r = run({"r", "id", "-d", "/a b/", "-o", log, "-kvu", "-g"});
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(r.out, "Target directory: /a b/\n");
    const std::string logged = readFile(log);
    EXPECT_NE(logged.find("Install type: global\n"), std::string::npos) << logged;
    EXPECT_NE(logged.find("*** Error: INI file not found: nothing to remove."), std::string::npos);
}

}  // namespace
