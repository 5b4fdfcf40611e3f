// Scanner tasks end to end with the stand-in tools: what each scan type
// stages in the upload directory and under which names, the hardware scan's
// change detection over a host whose hardware the test controls, the
// sub-capacity file, and the results of runs that go wrong.
#include "agent/scan/system_scan.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <cstdio>
#include <algorithm>
#include <cctype>
#include <functional>

#include "agent/state/prop_agent.h"
#include "agent/state/status.h"
#include "scan_test_support.h"

namespace {

using namespace wex::agent;
using agenttest::LogCapture;
using agenttest::readFile;
using agenttest::writeFile;
using scantest::ScanTest;
namespace fs = std::filesystem;

// MD5 by OpenSSL, as 32 upper-case digits.
std::string md5Text(const std::string& bytes) {
    // EVP_MAX_MD_SIZE leaves room for the longest digest OpenSSL makes; EVP_Digest sets length to
    // the 16 bytes MD5 fills, and only those are printed.
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_md5(), nullptr),
              1);
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        // Two digits and the NUL. The zero padding in the format keeps a byte such as 0x0A at
        // "0A", without which the text would come out shorter than 32 digits.
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X", digest[i]);
        text += pair;
    }
    return text;
}

// Fixture for the scanner tasks. Each test starts with a small host tree below root_, and the
// switch file of probehw names that tree as its root, so a test changes the hardware by rewriting
// files there.
class TaskTest : public ScanTest {
 protected:
    // The base SetUp has to run first, because host_ is built from root_. The tree is written
    // before any scan can read it.
    void SetUp() override {
        ScanTest::SetUp();
        host_ = root_ / "host";
        setHardware("16384 kB", "2048");
        setSwitch("probehw", "root=" + host_.string() + "\n");
    }
    // The hardware the stand-in sees: memory and one disk of the given size.
    void setHardware(const std::string& memory, const std::string& sectors) {
        // Called again in the middle of a test, this finds the directories in place, which
        // create_directories accepts. CPU and host name are rewritten with the same text, so only
        // the two arguments can make a later scan differ.
        fs::create_directories(host_ / "proc" / "sys" / "kernel");
        fs::create_directories(host_ / "sys" / "block" / "sda");
        writeFile(host_ / "proc" / "cpuinfo", "processor\t: 0\nmodel name\t: Test CPU\n");
        writeFile(host_ / "proc" / "meminfo", "MemTotal:       " + memory + "\n");
        writeFile(host_ / "proc" / "sys" / "kernel" / "hostname", "scanhost\n");
        writeFile(host_ / "sys" / "block" / "sda" / "size", sectors + "\n");
    }
    // The one staged name of prefix, a time stamp in decimal digits and suffix.
    std::string stagedLike(const std::string& prefix, const std::string& suffix) const {
        // Stays empty when no name fits, which callers read as "not staged".
        std::string found;
        for (const std::string& name : staged()) {
            // The length test comes first: it demands at least one character of stamp and keeps
            // the subtraction in compare from wrapping below zero. For "wex_hw_" and "-.gz", 7 + 4
            // = 11, so a name needs 12 characters or more.
            if (name.size() <= prefix.size() + suffix.size() || name.rfind(prefix, 0) != 0 ||
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
                continue;
            // With those two, "wex_hw_1700000000-.gz" leaves "1700000000".
            const std::string stamp =
                name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
            // A name with anything but digits in the middle is passed over here, so tests also
            // compare the size of staged() to notice stray files. The unsigned char parameter
            // matters because isdigit is undefined for negative values.
            if (!std::all_of(stamp.begin(), stamp.end(),
                             [](unsigned char c) { return std::isdigit(c) != 0; }))
                continue;
            // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that
            // returns a value. After a duplicate the last match is returned.
            EXPECT_TRUE(found.empty()) << "twice: " << name;
            found = name;
        }
        return found;
    }
    fs::path host_;
};

// The steps share one agent state and one host, and each builds on what the one before left
// behind, so rows cannot be reordered or dropped without rethinking the expectations after them.
TEST_F(TaskTest, HardwareScanIsStagedOnlyWhenSomethingChanged) {
    const fs::path output = scanner_ / "wex_hw_output.gz";
    const fs::path subcapacity = conf_ / kSubcapacityFile;
    // One run: change is applied just before it, force is handed to runNyxtask, and the two flags
    // say which files must then be in the upload directory.
    struct Step {
        const char* what;
        std::function<void()> change;
        int force;
        int expected;
        bool scanStaged;
        bool subcapacityStaged;
    };
    // Once the sub-capacity file exists, a change to either file stages both. "A bigger disk"
    // therefore repeats 32768 kB, to change the disk alone, and still expects the companion
    // although its content is the same.
    const Step steps[] = {
        {"first scan after installation", [] {}, 0, NYX_TASK_DONE, true, false},
        {"nothing changed", [] {}, 0, NYX_TASK_NOTHING_NEW, false, false},
        {"nothing changed, forced", [] {}, 1, NYX_TASK_DONE, true, false},
        {"more memory", [&] { setHardware("32768 kB", "2048"); }, 0, NYX_TASK_DONE, true, false},
        {"a sub-capacity file appears", [&] { writeFile(subcapacity, "<cfg>1</cfg>\n"); }, 0,
         NYX_TASK_DONE, true, true},
        {"nothing changed with the sub-capacity file", [] {}, 0, NYX_TASK_NOTHING_NEW, false, false},
        {"forced: the sub-capacity file goes with it", [] {}, 1, NYX_TASK_DONE, true, true},
        {"only the sub-capacity file changed", [&] { writeFile(subcapacity, "<cfg>2</cfg>\n"); },
         0, NYX_TASK_DONE, true, true},
        {"a bigger disk", [&] { setHardware("32768 kB", "4096"); }, 0, NYX_TASK_DONE, true, true},
        {"stored checksums emptied",
         [] {
             // With nothing stored to compare against, unchanged files count as new again. A
             // failed ASSERT here leaves only the lambda; the step itself goes on.
             ASSERT_EQ(setAgentCacheCharValue(AGENT_HW_SCAN_CHECKSUM, ""), 0);
             ASSERT_EQ(setAgentCacheCharValue(AGENT_WEX_SUBCAPACITY_CHECKSUM, ""), 0);
         },
         0, NYX_TASK_DONE, true, true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        // Emptied before each run, so that staged() shows this step's files and not those of an
        // earlier one.
        clearUploads();
        s.change();
        // Read after the change and before the run, to show below that a run with nothing new
        // leaves the stored digest alone.
        const std::string before = textValue(AGENT_HW_SCAN_CHECKSUM);
        EXPECT_EQ(runNyxtask(SCAN_HW, s.force), s.expected);
        const std::string scan = stagedLike("wex_hw_", "-.gz");
        const std::string companion = stagedLike("wex_subcapacity_", "-.cfg");
        EXPECT_EQ(!scan.empty(), s.scanStaged);
        EXPECT_EQ(!companion.empty(), s.subcapacityStaged);
        // Catches extra files whose names stagedLike would not recognise, such as a leftover
        // temporary copy.
        EXPECT_EQ(staged().size(), (s.scanStaged ? 1u : 0u) + (s.subcapacityStaged ? 1u : 0u));
        const std::string bytes = readFile(output);
        if (s.scanStaged) {
            EXPECT_EQ(readFile(upload_ / scan), bytes);
            EXPECT_EQ(bytes.substr(0, 2), "\x1f\x8b");  // the tool's gzip
            // The digests describe the last staged files.
            EXPECT_EQ(textValue(AGENT_HW_SCAN_CHECKSUM), md5Text(bytes));
        } else {
            EXPECT_EQ(textValue(AGENT_HW_SCAN_CHECKSUM), before);
        }
        // The offsets 7 and 16 are the lengths of "wex_hw_" and "wex_subcapacity_"; each stamp
        // ends at the first '-'. In "wex_hw_1700-.gz" the '-' is at 11, and 11 - 7 = 4 characters
        // give "1700".
        if (s.subcapacityStaged) {
            // One stamp for the pair.
            EXPECT_EQ(scan.substr(7, scan.find('-') - 7),
                      companion.substr(16, companion.find('-') - 16));
            EXPECT_EQ(readFile(upload_ / companion), readFile(subcapacity));
            EXPECT_EQ(textValue(AGENT_WEX_SUBCAPACITY_CHECKSUM), md5Text(readFile(subcapacity)));
        }
    }
    // The digests outlive the process.
    EXPECT_NE(readFile(agentFile()).find("hwScanChecksum=" + md5Text(readFile(output))),
              std::string::npos);
}

// The scans that compare no digests. Configurations and catalogues are put in place first, then
// the types run in table order, with setup and snapshot ahead of their report.
TEST_F(TaskTest, OtherTypesAreStagedOnEveryRunWithoutDigests) {
    // Each version number set in the agent's state is paired with a configuration file whose name
    // carries it: 1 goes with "_1.0.xml".
    setInt(AGENT_SW_SCAN_CONFIG_VERSION, 1);
    writeConfig(scanner_ / "wex_local_sw_config_1.0.xml", " kind=\"local\"");
    setInt(AGENT_REMOTE_SW_SCAN_CONFIG_VERSION, 1);
    writeConfig(scanner_ / "wex_remote_sw_config_1.0.xml", " kind=\"remote\"");
    setInt(AGENT_USE_SIGNATURES_VERSION, 1);
    writeConfig(scanner_ / "wex_use_config_1.0.xml");
    setInt(AGENT_DEPENDENCY_SCAN_CONFIG_VERSION, 1);
    writeConfig(scanner_ / "wex_dep_config_1.0.xml");
    // Catalogues for four systems are provided, yet the list checked at the end may name only the
    // Linux ones.
    for (const char* os : {"Linux", "HPUX", "Vexa", "Solaris"}) provideCatalogs(os, 2, 1);
    struct Case {
        int type;
        const char* staged;  // the staged name's prefix; "" nothing
        const char* output;  // the tool's output file
    };
    // The full hardware scan appears twice on purpose: the second run sees the same hardware and
    // must stage its output again, where SCAN_HW would report nothing new.
    const Case cases[] = {
        {SCAN_FULL_HW, "wex_fullhw_", "wex_fullhw_output.gz"},
        {SCAN_FULL_HW, "wex_fullhw_", "wex_fullhw_output.gz"},
        {SCAN_LOCAL_SW, "wex_local_sw_", "wex_local_sw_output.gz"},
        {SCAN_REMOTE_SW, "wex_remote_sw_", "wex_remote_sw_output.gz"},
        {SCAN_USE_SETUP, "", ""},
        {SCAN_USE_SNAPSHOT, "", ""},
        {SCAN_USE_REPORT, "wex_use_", "wex_use_output.gz"},
        {SCAN_DEP_SETUP, "", ""},
        {SCAN_DEP_SNAPSHOT, "", ""},
        {SCAN_DEP_REPORT, "wex_dep_", "wex_dep_output.gz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        clearUploads();
        EXPECT_EQ(runNyxtask(c.type, 0), NYX_TASK_DONE);
        // Setup and snapshot runs succeed without producing anything to upload.
        if (*c.staged == '\0') {
            EXPECT_TRUE(staged().empty());
            continue;
        }
        const std::string name = stagedLike(c.staged, "-.gz");
        // Fatal, because an empty name would turn the path below into the upload directory itself.
        ASSERT_FALSE(name.empty());
        EXPECT_EQ(staged().size(), 1u);
        EXPECT_EQ(readFile(upload_ / name), readFile(scanner_ / c.output));
    }
    // No SCAN_HW ran in this test, so the digest must still be unset; the full hardware scan does
    // not store one.
    EXPECT_EQ(textValue(AGENT_HW_SCAN_CHECKSUM), "");
    // The software scan's output names its catalogues: the list it was given.
    EXPECT_EQ(readFile(scanner_ / "catalog_files.txt"),
              catalog("Linux", 2, 1).string() + "\n" + catalog("Linux", 2, 0).string() + "\n");
}

// Each case must leave the upload directory empty and the hardware digest unset, whichever way the
// run ends.
TEST_F(TaskTest, RunsThatGoWrongStageNothing) {
    struct Case {
        const char* what;
        int type;
        const char* toolSwitch;  // of the tool the type runs
        const char* tool;
        int expected;
        const char* logged;
    };
    // The first row is no failure: without a software configuration the scan is skipped. The two
    // "exit=0" rows have a tool that reports success but leaves no output; the hardware scan then
    // stops at the digest, the full scan, which takes none, at the copy.
    const Case cases[] = {
        {"no software configuration yet", SCAN_LOCAL_SW, "", "probesw", NYX_TASK_NOTHING_NEW,
         "Skip running the scan."},
        {"prerequisite missing", SCAN_HW, "exit=55\n", "probehw", NYX_TASK_PREREQUISITE,
         "Prerequisite missing"},
        {"tool failed", SCAN_HW, "exit=7\n", "probehw", NYX_TASK_FAILED,
         "execution failed with return code 7."},
        {"unknown exit code", SCAN_FULL_HW, "exit=200\n", "probehw", NYX_TASK_FAILED,
         "NYX scanner: Full HW scan: failed."},
        {"no output to digest", SCAN_HW, "exit=0\n", "probehw", NYX_TASK_FAILED,
         "for checksum calculation. Exiting."},
        {"no output to copy", SCAN_FULL_HW, "exit=0\n", "probehw", NYX_TASK_FAILED,
         "Error: copying"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setSwitch(c.tool, c.toolSwitch);
        // Removes output of earlier runs, which would otherwise give the "exit=0" rows something
        // to stage. Removing a file that does not exist is no error.
        fs::remove(scanner_ / "wex_hw_output.gz");
        fs::remove(scanner_ / "wex_fullhw_output.gz");
        // Opened before the run and anew for each case, so the expected message is looked for
        // around that run.
        LogCapture log(logDir());
        EXPECT_EQ(runNyxtask(c.type, 0), c.expected);
        EXPECT_TRUE(staged().empty());  // no temporary copy either
        EXPECT_NE(log.text().find(c.logged), std::string::npos);
        EXPECT_EQ(textValue(AGENT_HW_SCAN_CHECKSUM), "");
    }
    (void)unsetAgentErrors(0xFFF0);
}

// A digest that cannot be computed must fail the scan, not count as "changed" and stage the output
// anyway.
TEST_F(TaskTest, WithoutTheDigestLibraryTheHardwareScanFails) {
    disposeDovRSAContext();
    LogCapture log(logDir());
    EXPECT_EQ(runNyxtask(SCAN_HW, 0), NYX_TASK_FAILED);
    EXPECT_TRUE(staged().empty());
    EXPECT_NE(log.text().find("MD5 checksum fail"), std::string::npos);
    // Sets up again the context disposed of above, so that it is there for whatever runs next in
    // this process.
    ASSERT_EQ(initDovRSAContext(QORVEX_TOOLKIT_DIR, 0), 0);
}

TEST(Hexdump, SixteenBytesGiveThirtyTwoDigitsAndTheNul) {
    // Bytes below 0x10 show whether the leading zero is kept; those from 0x80 up show whether a
    // byte is widened with its sign.
    const unsigned char digest[16] = {0x00, 0x01, 0x7F, 0x80, 0xAB, 0xCD, 0xEF, 0xFF,
                                      0x10, 0x20, 0x30, 0x40, 0x5A, 0xA5, 0x0F, 0xF0};
    // 32 digits, the NUL, and one more character that hexdump must not touch; the '#' fill makes a
    // write to it visible.
    char text[34];
    std::memset(text, '#', sizeof text);
    // The result counts the bytes converted, not the digits written.
    EXPECT_EQ(hexdump(digest, text, 16), 16);
    EXPECT_STREQ(text, "00017F80ABCDEFFF102030405AA50FF0");
    EXPECT_EQ(text[32], '\0');
    EXPECT_EQ(text[33], '#');
}

}  // namespace
