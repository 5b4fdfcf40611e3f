// Configuration-file templates: the whole wexagent.ini text of one record,
// optional keys, refused line breaks, and the filtering section.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "common/conf_templates.h"
#include "common/config_store.h"
#include "scratch_dir.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;

using wextest::readFile;

// Checks the configuration writers by comparing the files they leave on disk with text built here,
// byte for byte where the whole layout matters. fullRecord() supplies a valid record with every
// optional field filled; a test then empties or changes single fields, writes the record into a
// scratch directory and reads the result back. The expected text is a template whose placeholders
// expectedFullText() expands through replaceAll(). One test also feeds the written file to the
// configuration store, which has to be initialised before the load and emptied between loads. Both
// writers return 1 on success and 0 on failure.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    // The search resumes behind the inserted text, so a replacement that contains the searched
    // text isn't expanded again and the loop ends.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

template <std::size_t N>
void set(char (&field)[N], const std::string& value) {
    // The length must stay below N to leave room for the terminator, which the copy includes
    // through its + 1. A failed assertion returns from this helper only: the field keeps its old
    // content and the caller runs on.
    ASSERT_LT(value.size(), N);
    std::memcpy(field, value.c_str(), value.size() + 1);
}

std::unique_ptr<MainConfFileParams> fullRecord() {
    auto p = std::make_unique<MainConfFileParams>();
    // Everything not set below is then an empty string or zero, so the written text depends on the
    // listed values alone.
    std::memset(p.get(), 0, sizeof *p);
    set(p->agent_version, "9.2.0.0");
    // Larger than 32 bits can hold, so a narrowing on the way to the file would show up in the
    // expected text.
    p->agentid = 1234567890123;
    set(p->scan_group, "Sales");
    set(p->server, "srv.example.com");
    p->port = 9988;
    p->secure_port = 9999;
    p->client_auth_secure_port = 9977;
    p->security_level = 1;
    set(p->fips_enabled, "n");
    set(p->path, "/agent/servlet");
    set(p->organization, "Org");
    set(p->use_proxy, "y");
    set(p->proxy, "proxy.example.com");
    p->proxy_port = 3128;
    set(p->morvel_common_dir, "/var/hollix/morvel/common");
    p->trace_size = 1048576;
    set(p->trace_level, "MIN");
    p->trace_files = 6;
    p->msglog_size = 2097152;
    p->msglog_files = 4;
    set(p->agent_base_dir, "/opt/agent/bin/..");
    set(p->agent_base_data_dir, "/var/agent/data/../");
    set(p->agent_temp_dir, "/tmp/ulvo");
    set(p->scan_exclude_dirs, "/proc;/dev;");
    set(p->userdata1, "u1");
    set(p->userdata2, "u2");
    set(p->userdata3, "u3");
    set(p->assume_auto_fs, "local");
    set(p->dsd_enabled, "n");
    set(p->private_nyx_path, "/opt/nyx");
    return p;
}

// {H79} and {H62}: lines of that many '#'; {B37}: '#' and 37 blanks; {BOX}:
// the title box's empty line; {TITLE}: its title line.
constexpr char kExpectedTemplate[] = R"({H79}
# Configuration of the inventory agent.
#
# This file was written by the agent's configuration program. Each parameter
# is a line of its name, " = " and its value, below a comment that explains it.
# Parameters marked "Reloadable: Yes" may be changed while the agent runs;
# the others take effect when the agent starts again.
# Lines that begin with "#" are comments.
#
{H79}
{H62}
{BOX}
{TITLE}
{BOX}
{H62}

############################################
########## Common Configuration Section ####
############################################

{B37}
#              AGENT PARAMETERS{7}
{B37}
# Agent Version
# (Reloadable: No)
agent_version = 9.2.0.0

# Agent Identifier
# (Reloadable: No)
agentid = 1234567890123

# Scan Group (division) that the agent should be a member of.
# This is a recommendation and is only used for the initial registration with
# the server. The server may ignore the recommendation and reassign the agent
# into a default scan group that has been designated by the inventory
# administrator on the server. The inventory administrator may also reassign
# the agent to another scan group at anytime. This value may not reflect the
# current scan group that the agent is actually assigned to if it has
# reassigned on the server.
# (Reloadable: No)
scan_group = Sales

# Organization
# (Reloadable: No)
organization = Org

# Directories to be excluded from software scan (dir_name1;dir_name2;...;)
# (Reloadable: Yes)
scan_exclude_dirs = /proc;/dev;

# Assume all auto fs to be of this type (none, local, remote)
# (Reloadable: Yes)
assume_auto_fs = local

# Custom user data{1}
# (Reloadable: Yes)
userdata1 = u1

# Custom user data{1}
# (Reloadable: Yes)
userdata2 = u2

# Custom user data{1}
# (Reloadable: Yes)
userdata3 = u3

# Trace size (in bytes, values between 64KB and 16MB allowed)
# This parameter has no effect unless parameter trace_files is greater than one
# (Reloadable: Yes)
trace_size = 1048576

# Trace level (MIN,MID,MAX)
# (Reloadable: Yes)
trace_level = MIN

# Number of trace files (values between 1 and 10 allowed)
# 2 additional files will be created to trace errors only
# (Reloadable: No)
trace_files = 6

# Message log size (in bytes, values between 64KB and 16MB allowed)
# This parameter has no effect unless parameter msglog_files is greater than one
# (Reloadable: Yes)
msglog_size = 2097152

# Number of message log files (values between 1 and 10 allowed)
# (Reloadable: No)
msglog_files = 4

# Morvel Common Directory
# (Reloadable: No)
morvel_common_dir = /var/hollix/morvel/common

# Agent Base Directory
# Please do not modify this parameter!
# (Reloadable: No)
agent_base_dir = /opt/agent/

# Agent Base Data Directory
# Please do not modify this parameter!
# (Reloadable: No)
agent_base_data_dir = /var/agent/

# Agent Temporary Directory
# (Reloadable: No)
agent_temp_dir = /tmp/ulvo

# Location of private NYX instance.
# Please do not modify this parameter!
# (Reloadable: No)
private_nyx_path = /opt/nyx

# Enable specific node detection algorithm to support Sun DSD machines [y/n].
# This property should be set to 'y' on DSD machines only.
# (Reloadable: Yes)
dsd_enabled = n

#################################################################
########## Specific Section for HTTP communication type #########
#################################################################

{B37}
#              SERVER PARAMETERS{6}
{B37}
# Preferred Server
# (Reloadable: No)
server = srv.example.com

# Server Port
# (Reloadable: No)
port = 9988

# Servlet Path
# (Reloadable: No)
path = /agent/servlet

# Use Proxy [y/n]
# (Reloadable: No)
use_proxy = y

# Proxy
# (Reloadable: No)
proxy = proxy.example.com

# Proxy Port
# (Reloadable: No)
proxy_port = 3128

# Secure Port without client authentication
# (Reloadable: No)
secure_port = 9999

# Secure Port with client authentication
# (Reloadable: No)
client_auth_secure_port = 9977

# Security Level (0 none, 1 ssl, 2 ssl client)
# (Reloadable: No)
security_level = 1

# Fips Enabled [y/n]
# (Reloadable: No)
fips_enabled = n

{B37}
)";

// The placeholders are expanded to fixed widths. The title line is 1 + 18 + 24 + 18 + 1 = 62
// characters, as wide as the {H62} rules and the {BOX} lines around it.
std::string expectedFullText() {
    std::string text = kExpectedTemplate;
    text = replaceAll(text, "{H79}", std::string(79, '#'));
    text = replaceAll(text, "{H62}", std::string(62, '#'));
    text = replaceAll(text, "{B37}", "#" + std::string(37, ' '));
    text = replaceAll(text, "{BOX}", "#" + std::string(60, ' ') + "#");
    text = replaceAll(
        text, "{TITLE}",
        "#" + std::string(18, ' ') + "AGENT CONFIGURATION FILE" + std::string(18, ' ') + "#");
    // These stand for blanks at the end of a line, which count in the exact comparison. In the
    // section headings they fill up to the width of {B37}: 14 blanks, the 16 characters of "AGENT
    // PARAMETERS" and 7 blanks make 37 after the '#', and "SERVER PARAMETERS" with its 17
    // characters takes 6.
    for (int n : {1, 6, 7}) {
        text = replaceAll(text, "{" + std::to_string(n) + "}", std::string(n, ' '));
    }
    return text;
}

class ConfTemplates : public ::testing::Test {
 protected:
    void SetUp() override {
        dir_ = wextest::makeScratchDir("wexconftpl.");
        // With no bits masked, a file created with a wider mode such as 0666 would keep it and
        // fail the check for 0644. TearDown() puts the old mask back because it applies to the
        // whole process.
        savedMask_ = ::umask(0);
    }
    void TearDown() override {
        ::umask(savedMask_);
        fs::remove_all(dir_);
    }
    // The writers get their directory with a trailing slash in these tests; fs::path drops none
    // but adds none either, so it is appended here.
    std::string dirText() const { return dir_.string() + "/"; }
    fs::path dir_;
    mode_t savedMask_ = 0;
};

TEST_F(ConfTemplates, FullRecordGivesTheWholeFile) {
    ASSERT_EQ(writeMainConfFile(dirText().c_str(), *fullRecord()), 1);
    const fs::path file = dir_ / "wexagent.ini";
    EXPECT_EQ(readFile(file), expectedFullText());
    // Readable by all, writable by its owner only, whatever the umask.
    EXPECT_EQ(fs::status(file).permissions(), fs::perms(0644));
}

TEST_F(ConfTemplates, EmptyOptionalFieldsAreLeftOut) {
    auto p = fullRecord();
    // The arrays decay to char pointers, so fields of different sizes fit in one list. A NUL in
    // the first byte is what makes a field count as empty.
    for (char* field : {p->scan_exclude_dirs, p->userdata1, p->userdata2, p->userdata3,
                        p->assume_auto_fs, p->private_nyx_path}) {
        field[0] = '\0';
    }
    // An existing file is replaced, and a missing directory is made with its parents.
    const fs::path nested = dir_ / "a" / "b";
    ASSERT_EQ(writeMainConfFile((nested.string() + "/").c_str(), *p), 1);
    const std::string text = readFile(nested / "wexagent.ini");
    // "Custom user data" is explanatory text and not a key: the comment above an omitted parameter
    // has to go as well.
    for (const char* key : {"scan_exclude_dirs", "userdata1", "userdata2", "userdata3",
                            "assume_auto_fs", "private_nyx_path", "Custom user data"}) {
        EXPECT_EQ(text.find(key), std::string::npos) << key;
    }
    // Five optional blocks lie between these two in the full file. With all of them left out
    // exactly one blank line remains, so each block carries its own separator.
    EXPECT_NE(text.find("organization = Org\n\n# Trace size"), std::string::npos);
    EXPECT_NE(text.find("agent_temp_dir = /tmp/ulvo\n\n# Enable specific"), std::string::npos);

    // The long file is written first and the shorter one over it. Equality with the text from the
    // nested directory shows that no tail of the longer file survives.
    ASSERT_EQ(writeMainConfFile(dirText().c_str(), *fullRecord()), 1);
    ASSERT_EQ(writeMainConfFile(dirText().c_str(), *p), 1);
    EXPECT_EQ(readFile(dir_ / "wexagent.ini"), text);
}

TEST_F(ConfTemplates, BaseDirectoriesKeepTheirFullLength) {
    struct Case {
        std::string given, written;
    };
    // The path has 5 + 300 = 305 characters and must come out uncut.
    const std::string deep = "/opt/" + std::string(300, 'd');
    const Case cases[] = {
        {deep, deep},                          // longer than any short path buffer
        {"./agent/bin/..", "./agent/bin/.."},  // relative: left as given
        {"/opt/agent/x/../bin", "/opt/agent/bin"},
    };
    for (const Case& c : cases) {
        auto p = fullRecord();
        set(p->agent_base_dir, c.given);
        ASSERT_EQ(writeMainConfFile(dirText().c_str(), *p), 1);
        // The line feeds on both sides pin the whole line. A shortened path, or one with a slash
        // too many, would not match.
        EXPECT_NE(readFile(dir_ / "wexagent.ini").find("\nagent_base_dir = " + c.written + "\n\n"),
                  std::string::npos)
            << c.given;
    }
}

// What the template writes is what the configuration store reads back; the
// optional keys left out take their defaults without a complaint.
TEST_F(ConfTemplates, WrittenFileLoadsIntoTheConfigurationStore) {
    // Has to come before the first load.
    ASSERT_EQ(dov_conf_init("/tmp/ulvo"), kConfOk);
    auto p = fullRecord();
    ASSERT_EQ(writeMainConfFile(dirText().c_str(), *p), 1);
    const std::string file = (dir_ / "wexagent.ini").string();
    EXPECT_EQ(loadConfFile(file.c_str(), 0, 3), kConfOk);
    char value[kConfTextSize] = {};
    struct Case {
        int key;
        const char* expected;
    };
    // Only the first element names its type: the compiler deduces the list's element type from it,
    // and the bare braces that follow convert to it. AGENT_BASE_DIR is expected in its resolved
    // form, since the writer has already turned "/opt/agent/bin/.." into "/opt/agent/".
    for (const Case& c : {Case{SERVER, "srv.example.com"},
                          {AGENTID, "1234567890123"},
                          {AGENT_BASE_DIR, "/opt/agent/"},
                          {USERDATA2, "u2"},
                          {SCAN_EXCLUDE_DIRS, "/proc;/dev;"},
                          {PROXY_PORT, "3128"}}) {
        ASSERT_EQ(getConfigurationValue(c.key, value, sizeof value), kConfOk) << c.key;
        EXPECT_STREQ(value, c.expected) << c.key;
    }
    // Drops the values of the first load, so that the second one can't find "u2" left over from
    // it.
    deleteConfigurationVariables();

    for (char* field : {p->scan_exclude_dirs, p->userdata1, p->userdata2, p->userdata3,
                        p->assume_auto_fs, p->private_nyx_path}) {
        field[0] = '\0';
    }
    ASSERT_EQ(writeMainConfFile(dirText().c_str(), *p), 1);
    EXPECT_EQ(loadConfFile(file.c_str(), 0, 3), kConfOk);
    (void)getConfigurationValue(USERDATA2, value, sizeof value);
    // Rules out the old value only; which default the store gives is not fixed here.
    EXPECT_STRNE(value, "u2");
    deleteConfigurationVariables();
}

// A value with a line break would add a key of its own to the file.
TEST_F(ConfTemplates, LineBreakInAValueIsRefused) {
    ASSERT_EQ(writeMainConfFile(dirText().c_str(), *fullRecord()), 1);
    // Taken from a valid file, so each refused write can be shown to leave the previous
    // configuration as it was, neither emptied nor half written.
    const std::string before = readFile(dir_ / "wexagent.ini");
    struct Case {
        const char* why;
        void (*change)(MainConfFileParams&);
    };
    // Covers LF and CR, a break in the middle of a value and one at its very end. Written as
    // given, the first would produce "server = srv" followed by a separate line "security_level =
    // 0".
    const Case cases[] = {
        {"server LF", [](MainConfFileParams& p) { set(p.server, "srv\nsecurity_level = 0"); }},
        {"userdata CR", [](MainConfFileParams& p) { set(p.userdata2, "x\rproxy = evil"); }},
        {"trace level", [](MainConfFileParams& p) { set(p.trace_level, "MIN\n"); }},
        {"temp dir", [](MainConfFileParams& p) { set(p.agent_temp_dir, "/tmp\n"); }},
    };
    for (const Case& c : cases) {
        // A fresh record for each case, so a refusal can come only from the one field changed.
        auto p = fullRecord();
        c.change(*p);
        EXPECT_EQ(writeMainConfFile(dirText().c_str(), *p), 0) << c.why;
        EXPECT_EQ(readFile(dir_ / "wexagent.ini"), before) << c.why;
    }
}

TEST_F(ConfTemplates, UnwritableDirectoryFails) {
    // A plain file takes the directory's place: the first call below uses it as the directory
    // itself, the second as a parent, where no sub-directory can be made.
    std::ofstream(dir_ / "file") << "x";
    EXPECT_EQ(writeMainConfFile((dir_ / "file").string().append("/").c_str(), *fullRecord()), 0);
    EXPECT_EQ(writeMainConfFile((dir_ / "file" / "sub/").string().c_str(), *fullRecord()), 0);
}

TEST_F(ConfTemplates, FilterSectionIsAppendedWithBlankLinesAfterEachThird) {
    const fs::path file = dir_ / "wexlog.properties";
    std::ofstream(file) << "existing=1\n";
    LogFilterEntry entries[7] = {};
    for (int i = 0; i < 7; ++i) {
        set(entries[i].key, "agentLogger.agentTraceLogger.C" + std::to_string(i) + ".level");
        set(entries[i].value, "DEBUG_MAX");
        // Only entry 1 is enabled, so its line alone is expected without the leading '#'.
        entries[i].enabled = i == 1 ? 1 : 0;
    }
    ASSERT_EQ(writeLumlogConfFile(dirText().c_str(), entries, 7), 1);
    // The old line stays in front, which shows that the section is appended and the file not
    // rewritten.
    std::string expected = "existing=1\n\n\n" + std::string(80, '#') +
                           "\n# -COMPONENT FILTERING-\n" + std::string(80, '#') + "\n";
    for (const char* line :
         {"#  This section can be modified by the user to enable Agent component filtering.",
          "#  If a specific trace level must be set for a component the related section",
          "#  has to be uncommented and the desired level has to be specified.",
          "#  The values that can be used are DEBUG_MIN for MIN level, DEBUG_MID for MID",
          "#  level and DEBUG_MAX for MAX level.",
          "#  The description and isInherited settings are for internal use and don't have",
          "#  to be changed."}) {
        expected += std::string(line) + "\n";
    }
    expected += std::string(79, '#') + "\n\n";
    for (int i = 0; i < 7; ++i) {
        expected += std::string(i == 1 ? "" : "#") + "agentLogger.agentTraceLogger.C" +
                    std::to_string(i) + ".level=DEBUG_MAX\n";
        // Indexes 2 and 5 end a full group of three. The seventh entry stands alone in the last
        // group and gets no blank line, so the closing rule follows it directly.
        if (i == 2 || i == 5) expected += "\n";
    }
    expected += std::string(79, '#') + "\n#  End of Agent component filtering section\n" +
                std::string(79, '#') + "\n\n";
    EXPECT_EQ(readFile(file), expected);

    set(entries[3].value, "DEBUG_MAX\nagentLogger.level=DEBUG_MAX");
    // Entry 3 is disabled, yet its value is still checked: the '#' would cover only the first
    // line, and the text after the break would become an active setting.
    EXPECT_EQ(writeLumlogConfFile(dirText().c_str(), entries, 7), 0);
    EXPECT_EQ(readFile(file), expected);
    // Passes one entry only, which leaves the broken entry 3 out of range, so the failure is due
    // to the directory. Unlike writeMainConfFile(), this writer doesn't succeed by making it.
    EXPECT_EQ(writeLumlogConfFile((dir_ / "missing/").string().c_str(), entries, 1), 0);
}

}  // namespace
