// The stand-in scanner tools on their own, in a scratch home: what they read
// from a host root the test builds, the same bytes for an unchanged host,
// their refusals and exit codes, the monitors' cycle with the cache reset,
// and the configuration program's settings.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "scratch_dir.h"
#include "test_files.h"
#include "wex/system_root.h"

// Starts the scanner tools as child processes inside a scratch home and judges them by their exit
// codes and the files they leave. SetUp links the built tools into the home's bin directory, then
// builds a small host tree and a configuration file. useHost writes the switch file that points
// one tool at that tree, run starts a tool and waits for it, and the test reads the result,
// through gunzip where -zip was given. The helpers share the fixture's paths, so they work only
// after SetUp. environ is declared here because run hands the test's own environment to the child.
extern char** environ;

namespace {

namespace fs = std::filesystem;

using wextest::readFile;

// A gzip file's content, by zlib; "" when it is not one.
std::string gunzip(const fs::path& path) {
    // A file that cannot be opened gives an empty text, so a search for expected content fails in
    // the calling test, which then prints what it got.
    gzFile in = gzopen(path.c_str(), "rb");
    if (in == nullptr) return {};
    std::string text;
    char block[4096];
    // gzread returns 0 at the end and -1 on an error, and both end the loop. A content of 10000
    // bytes arrives as 4096, 4096 and 1808.
    for (int n; (n = gzread(in, block, sizeof block)) > 0;) text.append(block, static_cast<std::size_t>(n));
    gzclose(in);
    return text;
}

// GoogleTest makes a new fixture object for each test, so a switch file or setting written by one
// test is not seen by the next.
class NyxToolsTest : public ::testing::Test {
 protected:
    void SetUp() override {
        root_ = wextest::makeScratchDir("nyx_tools_");
        bin_ = root_ / "home" / "bin";
        fs::create_directories(bin_);
        // The tools are linked, not copied, which gives each a path inside the scratch home. The
        // switch files below bin/etc and the paths expected in the run record both depend on it.
        for (const char* tool : {"probehw", "probesw", "probefs", "probeuse", "probenet", "probecfg"}) {
            const fs::path built = fs::path(WEX_NYX_TOOL_DIR) / tool;
            // A fatal failure in SetUp makes GoogleTest skip the test body, so a tool that was not
            // built is reported once by its path instead of as a row of wrong exit codes.
            ASSERT_EQ(::access(built.c_str(), X_OK), 0) << built << " is missing";
            fs::create_symlink(built, bin_ / tool);
        }
        host_ = root_ / "host";
        // setHost writes below host_, so host_ has to be set first.
        setHost("8192 kB");
        config_ = root_ / "hw.xml";
        // There is no level attribute here. The hardware test relies on that when it expects no
        // pci element, and later writes a full configuration itself.
        wextest::writeFile(config_, "<nyxConfig kind=\"hardware\"/>\n", wextest::Parents::made);
    }
    void TearDown() override {
        // The error_code overload keeps a failed removal from throwing out of TearDown. remove_all
        // deletes the links themselves and does not follow them to the built tools.
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    // A host of one processor, the given memory, a disk and a loop device.
    void setHost(const std::string& memory) {
        // The angle brackets and the ampersand in the model name are there to make the scan escape
        // them in its XML attribute.
        wextest::writeFile(host_ / "proc" / "cpuinfo",
                           "processor\t: 0\nmodel name\t: Test <CPU> & Co\n",
                           wextest::Parents::made);
        // The MemFree line is a decoy: a changing value such as this must not get into the
        // hardware document.
        wextest::writeFile(host_ / "proc" / "meminfo",
                           "MemTotal:       " + memory + "\nMemFree: 17 kB\n",
                           wextest::Parents::made);
        wextest::writeFile(host_ / "proc" / "sys" / "kernel" / "hostname", "testhost\n",
                           wextest::Parents::made);
        wextest::writeFile(host_ / "sys" / "block" / "sdb" / "size", "4096\n",
                           wextest::Parents::made);
        wextest::writeFile(host_ / "sys" / "block" / "sdb" / "device" / "model", "Disk Model\n",
                           wextest::Parents::made);
        wextest::writeFile(host_ / "sys" / "block" / "loop0" / "size", "99\n",
                           wextest::Parents::made);
        // The three packages are three cases: alpha is complete, gone is removed with its
        // configuration kept, and beta is installed but has no Version field. The software scan
        // must list the first, leave out the second and warn about the third.
        wextest::writeFile(
            host_ / "var" / "lib" / "dpkg" / "status",
            "Package: alpha\nStatus: install ok installed\nVersion: 1.0\nArchitecture: all\n\n"
            "Package: gone\nStatus: deinstall ok config-files\nVersion: 2\n\n"
            "Package: beta\nStatus: install ok installed\nArchitecture: amd64\n",
            wextest::Parents::made);
    }
    void useHost(const char* tool) {
        // The switch file belongs to one tool, so a test that runs several tools against the host
        // tree must call this for each of them.
        wextest::writeFile(bin_ / "etc" / tool / "test.switch", "root=" + host_.string() + "\n",
                           wextest::Parents::made);
    }

    // Runs a tool with the words; its exit code (-1 when it did not exit).
    int run(const char* tool, std::vector<std::string> words) {
        // words is taken by value, so the program path can be put in front as argv[0] without
        // touching the caller's list.
        words.insert(words.begin(), (bin_ / tool).string());
        std::vector<char*> argv;
        // The pointers lead into the strings of words, so the vector must not change between here
        // and the spawn.
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's error output is dropped, so the messages of expected refusals do not mix
        // with the test log. Its standard output is left as it is.
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        // posix_spawn does no PATH search, which is why argv[0] is a full path. It returns the
        // error number itself instead of setting errno.
        const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) return -1;
        int status = 0;
        // A child ended by a signal also gives -1. No test here expects that value, so a crash
        // cannot pass for a refusal.
        if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
        return WEXITSTATUS(status);
    }

    fs::path root_;
    fs::path bin_;
    fs::path host_;
    fs::path config_;
};

TEST_F(NyxToolsTest, HardwareScanReportsTheHostAndRepeatsItsBytes) {
    useHost("probehw");
    const fs::path first = root_ / "first.gz";
    const fs::path second = root_ / "second.gz";
    ASSERT_EQ(run("probehw", {"-zip", "-c", config_.string(), "-o", first.string()}), 0);
    ASSERT_EQ(run("probehw", {"-zip", "-c", config_.string(), "-o", second.string()}), 0);
    // The compressed bytes are compared, not the text, so the gzip header has to repeat as well as
    // the document inside it.
    EXPECT_EQ(readFile(first), readFile(second));
    const std::string xml = gunzip(first);
    EXPECT_NE(xml.find("<host name=\"testhost\"/>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("model=\"Test &lt;CPU&gt; &amp; Co\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("<memory total=\"8192 kB\"/>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("name=\"sdb\" sectors=\"4096\" model=\"Disk Model\""), std::string::npos);
    EXPECT_EQ(xml.find("loop0"), std::string::npos);  // sized by its use, not the hardware
    EXPECT_EQ(xml.find("MemFree"), std::string::npos);
    // The configuration from SetUp asks for no level, so the device section must be missing here.
    // It appears once level is full, at the end of this test.
    EXPECT_EQ(xml.find("<pci>"), std::string::npos);

    // Only the memory size changes between the runs, so the difference found below must come from
    // the host and shows that the equality above is not that of a fixed output.
    setHost("16384 kB");
    ASSERT_EQ(run("probehw", {"-zip", "-c", config_.string(), "-o", second.string()}), 0);
    EXPECT_NE(readFile(first), readFile(second));
    // A full configuration adds devices; without -zip the document is plain.
    wextest::writeFile(config_, "<nyxConfig kind=\"hardware\" level=\"full\"/>",
                       wextest::Parents::made);
    ASSERT_EQ(run("probehw", {"-c", config_.string(), "-o", second.string()}), 0);
    EXPECT_NE(readFile(second).find("<pci>"), std::string::npos);
}

TEST_F(NyxToolsTest, RefusalsAndTheirExitCodes) {
    const fs::path out = root_ / "out";
    const fs::path list = root_ / "list.txt";
    const fs::path zip = root_ / "catalog_1.0.zip";
    // Four signature bytes and 18 zero bytes make the 22-byte end record that alone forms a valid
    // empty ZIP archive. The explicit lengths keep the zero bytes in the string.
    wextest::writeFile(zip, std::string("PK\x05\x06", 4) + std::string(18, '\0'),
                       wextest::Parents::made);
    wextest::writeFile(list, zip.string() + "\n", wextest::Parents::made);
    const fs::path notZip = root_ / "catalog_2.0.zip";
    wextest::writeFile(notZip, "plain text", wextest::Parents::made);
    const fs::path badList = root_ / "bad_list.txt";
    wextest::writeFile(badList, notZip.string() + "\n", wextest::Parents::made);
    const fs::path bad = root_ / "bad.xml";
    // This is well-formed XML with the wrong root element, so the refusal concerns the content and
    // not the syntax.
    wextest::writeFile(bad, "<other/>", wextest::Parents::made);
    struct Case {
        const char* what;
        const char* tool;
        std::vector<std::string> words;
        int expected;
    };
    // Code 1 stands for a refused command line, 2 for the configuration, 3 for the catalogue list
    // or an archive in it, and 4 for the output. Rows expecting 3 or 4 use a good configuration,
    // so an earlier check cannot answer for the later one.
    const Case cases[] = {
        {"no arguments", "probehw", {}, 1},
        {"no output", "probehw", {"-zip", "-c", config_.string()}, 1},
        {"an unknown option", "probehw", {"-x", "-c", config_.string(), "-o", out.string()}, 1},
        {"an option twice", "probehw", {"-c", config_.string(), "-c", config_.string(), "-o", out.string()}, 1},
        {"configuration missing", "probehw", {"-c", (root_ / "none").string(), "-o", out.string()}, 2},
        {"configuration unusable", "probehw", {"-c", bad.string(), "-o", out.string()}, 2},
        {"output directory missing", "probehw", {"-c", config_.string(), "-o", (root_ / "no" / "out").string()}, 4},
        {"software scan", "probesw", {"-zip", "-c", config_.string(), "-g", list.string(), "-o", out.string()}, 0},
        {"no catalogue list", "probesw", {"-c", config_.string(), "-g", (root_ / "none").string(), "-o", out.string()}, 3},
        {"a catalogue that is no archive", "probesw", {"-c", config_.string(), "-g", badList.string(), "-o", out.string()}, 3},
        {"use monitor without its product", "probeuse", {"snapshot"}, 1},
        {"use report without output", "probeuse", {"report", "-zip", "-id", "8301-K47"}, 1},
        {"an unknown mode", "probenet", {"watch", "-id", "8301-K47"}, 1},
        {"file-system scanner, unknown verb", "probefs", {"-scan"}, 1},
    };
    for (const Case& c : cases) {
        // The trace names the row in a failure message, and the non-fatal check lets the remaining
        // rows run.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(run(c.tool, c.words), c.expected);
    }
}

TEST_F(NyxToolsTest, SoftwareScanListsInstalledPackagesAndWarnings) {
    useHost("probesw");
    const fs::path zip = root_ / "Linux" / "catalog_3.0.zip";
    // Only the local header signature is real here, yet the scan must end with 0: what follows
    // those four bytes need not be a whole archive.
    wextest::writeFile(zip, std::string("PK\x03\x04", 4) + "rest", wextest::Parents::made);
    const fs::path list = root_ / "catalog_files.txt";
    wextest::writeFile(list, zip.string() + "\n", wextest::Parents::made);
    const fs::path out = root_ / "sw.gz";
    const fs::path warnings = root_ / "warnings_sw.xml";
    ASSERT_EQ(run("probesw", {"-zip", "-c", config_.string(), "-g", list.string(), "-e",
                              warnings.string(), "-o", out.string()}),
              0);
    const std::string xml = gunzip(out);
    // The list holds a full path through the Linux directory, but the report must show the bare
    // file name.
    EXPECT_NE(xml.find("<catalog name=\"catalog_3.0.zip\"/>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("name=\"alpha\" version=\"1.0\""), std::string::npos) << xml;
    EXPECT_LT(xml.find("alpha"), xml.find("beta"));
    EXPECT_EQ(xml.find("gone"), std::string::npos);  // removed, its configuration kept
    // A missing version is reported in the file named by -e and does not fail the scan, which
    // returned 0 above.
    EXPECT_NE(readFile(warnings).find("package=\"beta\""), std::string::npos);
}

TEST_F(NyxToolsTest, MonitorsNeedTheirSetUpAgainAfterACacheReset) {
    const std::vector<std::string> id = {"-id", "8301-K47"};
    // The lambda takes its list by value and appends the product option, so each call below names
    // only its mode and its own options.
    auto words = [&](std::vector<std::string> w) {
        w.insert(w.end(), id.begin(), id.end());
        return w;
    };
    const fs::path report = root_ / "report.gz";
    for (const char* tool : {"probeuse", "probenet"}) {
        SCOPED_TRACE(tool);
        // Code 51 means that no set-up was done. On the second pass probeuse has already been set
        // up, so this also shows that one monitor's set-up does not serve the other.
        EXPECT_EQ(run(tool, words({"snapshot", "-zip"})), 51);
        EXPECT_EQ(run(tool, words({"setup", "-zip", "-i", config_.string()})), 0);
        EXPECT_EQ(run(tool, words({"snapshot", "-zip"})), 0);
        EXPECT_EQ(run(tool, words({"report", "-zip", "-o", report.string()})), 0);
        EXPECT_NE(gunzip(report).find("<nyxScan tool=\""), std::string::npos);
        // A set-up with a missing configuration gives 2, the code the hardware scan uses for the
        // same case.
        EXPECT_EQ(run(tool, words({"setup", "-i", (root_ / "none").string()})), 2);
    }
    // One reset by probefs clears the state of both monitors, as the two 51 results after it show.
    EXPECT_EQ(run("probefs", {"-reset"}), 0);
    EXPECT_EQ(run("probeuse", words({"snapshot"})), 51);
    EXPECT_EQ(run("probenet", words({"report", "-zip", "-o", report.string()})), 51);
    // A host without connection tables lacks the network monitor's prerequisite.
    useHost("probenet");
    // The set-up still succeeds on this host. The missing prerequisite shows only at the snapshot,
    // as 55 and not 51.
    EXPECT_EQ(run("probenet", words({"setup", "-zip", "-i", config_.string()})), 0);
    EXPECT_EQ(run("probenet", words({"snapshot", "-zip"})), 55);
}

TEST_F(NyxToolsTest, ConfigurationProgramSetsOptionsInTheHomesProperties) {
    // No configuration directory yet: the first setting makes it.
    const fs::path props = root_ / "home" / "config" / "Nyx.properties";
    // The value holds a blank and is passed as one word, so it must reach the file unquoted and
    // unsplit.
    EXPECT_EQ(run("probecfg", {"-s", "common_trace_path", "/var/a b/NYX/logs"}), 0);
    EXPECT_EQ(readFile(props), "common_trace_path=/var/a b/NYX/logs\n");
    // The key's first line is replaced, every other line kept, the mode too.
    wextest::writeFile(props,
                       "# head\ntrace_level=3\n common_trace_path = /old\ncommon_trace_path=/dup\n",
                       wextest::Parents::made);
    fs::permissions(props, fs::perms(0640));
    // The second-last line has a blank before the key and blanks around the equals sign. It still
    // counts as the key's first line and is rewritten without them, while the later /dup line
    // stays.
    EXPECT_EQ(run("probecfg", {"-s", "common_trace_path", "/new"}), 0);
    EXPECT_EQ(readFile(props),
              "# head\ntrace_level=3\ncommon_trace_path=/new\ncommon_trace_path=/dup\n");
    // The mask limits the comparison to the read, write and execute bits of owner, group and
    // others.
    EXPECT_EQ(fs::status(props).permissions() & fs::perms::all, fs::perms(0640));

    // The installer's stop and start lines.
    const std::vector<std::vector<std::string>> accepted = {
        {"-disable", "all"},
        {"-shutdown", "all", "-timeout", "60", "-force"},
        {"-shutdown", "all", "-timeout", "120"},
        {"-enable", "all"},
    };
    for (const auto& words : accepted) EXPECT_EQ(run("probecfg", words), 0) << words.front();
    EXPECT_EQ(run("probefs", {"-shutdown"}), 0);
    const std::vector<std::vector<std::string>> refused = {
        {},
        {"-enable"},
        {"-enable", "all", "more"},
        {"-s", "only-a-key"},
        {"-s", "a=b", "v"},
        {"-s", " a", "v"},
        {"-s", "a", "two\nlines"},
        {"-shutdown", "all", "-timeout"},
        {"-shutdown", "some"},
        {"-shutdown", "-shutdown"},
    };
    for (const auto& words : refused) {
        std::string what;
        // Each word is put in brackets because the first list is empty, so front() could not name
        // it as it does for the accepted lines.
        for (const std::string& w : words) what += "[" + w + "]";
        EXPECT_EQ(run("probecfg", words), 1) << what;
    }
    // Neither the accepted stop and start lines nor the refused ones may have changed the
    // properties file since the last setting.
    EXPECT_EQ(readFile(props),
              "# head\ntrace_level=3\ncommon_trace_path=/new\ncommon_trace_path=/dup\n");
}

TEST_F(NyxToolsTest, TestSwitchRecordsAndEndsARun) {
    const fs::path record = root_ / "runs";
    wextest::writeFile(bin_ / "etc" / "probehw" / "test.switch",
                       "record=" + record.string() + "\nexit=9\n", wextest::Parents::made);
    // These words lack -o, which otherwise gives 1. Getting 9 shows that the switch takes effect
    // before the command line is judged.
    EXPECT_EQ(run("probehw", {"-zip", "-c", "a b"}), 9);
    // A record line is the program path and then the words, parted by tabs, so the blank in the
    // last word stays visible as part of it.
    EXPECT_EQ(readFile(record), (bin_ / "probehw").string() + "\t-zip\t-c\ta b\n");
    // The installer's tools: found through their own path, no working directory needed.
    for (const char* tool : {"probefs", "probecfg"})
        wextest::writeFile(bin_ / "etc" / tool / "test.switch",
                           "record=" + record.string() + "\nexit=7\n", wextest::Parents::made);
    EXPECT_EQ(run("probefs", {"-shutdown"}), 7);
    EXPECT_EQ(run("probecfg", {"-s", "common_trace_path", "/c d/NYX/logs"}), 7);
    // The record is appended to: three runs of three tools leave three lines in the order of the
    // runs.
    EXPECT_EQ(readFile(record), (bin_ / "probehw").string() + "\t-zip\t-c\ta b\n" +
                                    (bin_ / "probefs").string() + "\t-shutdown\n" +
                                    (bin_ / "probecfg").string() +
                                    "\t-s\tcommon_trace_path\t/c d/NYX/logs\n");
    // The switch ended probecfg before it did its work. Without it, a first setting creates this
    // directory.
    EXPECT_FALSE(fs::exists(root_ / "home" / "config"));
}

}  // namespace
