// Configuration store: loads with each key's rule and default, reloads,
// in-place changes with the exact bytes afterwards, and the -set rules.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/config_store.h"
#include "conf_base_keys.h"
#include "scratch_dir.h"
#include "test_files.h"
#include "wex/system_root.h"

namespace {

namespace fs = std::filesystem;

// SetUp hands this path to dov_conf_init; the row with a relative agent_temp_dir expects it back
// as the replacement value.
constexpr const char* kTempDefault = "/tmp/ulvo-default";

using conf_fixture::kBaseKeys;

// The base file with one key's line replaced (a line of nullopt drops the
// key), plus extra lines at the end.
std::string baseFile(const std::string& key = "", std::optional<std::string> line = {},
                     const std::string& extra = "") {
    // The text ends in a line feed whatever was replaced, so extra can start a new line at once
    // but has to bring its own line ends.
    std::string text = "# agent configuration\n";
    for (const auto& [k, v] : kBaseKeys) {
        if (k == key) {
            // The replacement is written whole rather than as a key and a value, so a case can
            // supply malformed lines such as "agentid =" or put a different key in this place.
            if (line) text += *line + "\n";
        } else {
            // The "key = value" spacing matters to tests that search the text, for instance for
            // "trace_level = MIN" or "organization = Org\n".
            text += k + " = " + v + "\n";
        }
    }
    return text + extra;
}

using wextest::readFile;

using wextest::writeFile;

// Value of a key, or nullopt when it has none.
std::optional<std::string> value(int key) {
    // Large enough for the longest value read back here, the 3000 characters of the userdata1 row;
    // a smaller buffer would cut it and fail the comparison.
    char buffer[4096];
    const int rc = getConfigurationValue(key, buffer, sizeof buffer);
    // Having no value and having an empty one are different results: dsd_enabled gives nullopt
    // when absent, while scan_exclude_dirs defaults to "" and comes back with kConfOk.
    if (rc == kConfEmptyValue) return std::nullopt;
    // ASSERT_EQ returns from the enclosing function without a value, so it cannot be used in a
    // helper that returns one.
    EXPECT_EQ(rc, kConfOk) << key;
    return std::string(buffer);
}

// Gives every test its own directory and a store that has been set up. The store's functions take
// no handle, so its contents are shared by the whole process and have to be cleared between tests.
class ConfigStoreTest : public ::testing::Test {
 protected:
    void SetUp() override {
        dir_ = wextest::makeScratchDir("conf_store_").string();
        file_ = dir_ / "wexagent.ini";
        // A fatal check, because without a successful set-up the store answers kConfError to
        // loads, reads and changes, and the failures that followed would only hide the cause.
        ASSERT_EQ(dov_conf_init(kTempDefault), kConfOk);
    }
    void TearDown() override {
        // The store outlives the fixture object, so values left here would be visible to the next
        // test.
        deleteConfigurationVariables();
        // The overload with an error code reports a failed removal through it, so a clean-up
        // problem does not throw out of TearDown.
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    // Writes the text to the fixture's file, then loads it. The load also tells the store which
    // file setConfigurationValue rewrites later. Existing values are not cleared first; a test
    // that needs an empty store calls deleteConfigurationVariables itself.
    int load(const std::string& text, int reload = 0, int mode = kConfModeAgent) {
        writeFile(file_, text);
        return loadConfFile(file_.c_str(), reload, mode);
    }

    fs::path dir_;
    fs::path file_;
};

// One row per file: the load's result and one key's value afterwards.
TEST_F(ConfigStoreTest, LoadAppliesEachKeysRuleAndDefault) {
    // rc is the result for the whole file, while expected concerns a single key, so a row can show
    // a failed load that still stored the value.
    struct Case {
        const char* what;
        std::string text;
        int rc;
        int key;
        std::optional<std::string> expected;
    };
    // This is 2^63, one more than the largest signed 64-bit number, which the row before its use
    // accepts.
    const std::string huge = "9223372036854775808";
    // Two outcomes recur in these rows. With kConfError the bad text stays in the store (port
    // 65536 reads back as "65536"); with kConfDefaultUsed it is replaced (trace_files 11 reads
    // back as "6"). The NUL row passes the length 16 explicitly, 11 characters, the NUL and 4
    // more, because a string built from the bare literal would end at the NUL.
    const std::vector<Case> cases = {
        {"valid file", baseFile(), kConfOk, AGENTID, "1234567890"},
        {"optional keys get defaults silently", baseFile(), kConfOk, SCAN_EXCLUDE_DIRS, ""},
        {"assume_auto_fs default", baseFile(), kConfOk, ASSUME_AUTO_FS, "none"},
        {"dsd_enabled absent stays absent", baseFile(), kConfOk, DSD_ENABLED, std::nullopt},
        {"agentid %agent_id", baseFile("agentid", "agentid = %agent_id"), kConfOk, AGENTID,
         "%agent_id"},
        {"agentid single zero", baseFile("agentid", "agentid = 0"), kConfOk, AGENTID, "0"},
        {"agentid largest", baseFile("agentid", "agentid = 9223372036854775807"), kConfOk, AGENTID,
         "9223372036854775807"},
        {"agentid beyond 64 bits", baseFile("agentid", "agentid = " + huge), kConfError, AGENTID,
         huge},
        {"agentid digits then letter", baseFile("agentid", "agentid = 12a"), kConfError, AGENTID,
         "12a"},
        {"agentid signed", baseFile("agentid", "agentid = -5"), kConfError, AGENTID, "-5"},
        {"agentid empty", baseFile("agentid", "agentid ="), kConfError, AGENTID, std::nullopt},
        {"port 65536", baseFile("port", "port = 65536"), kConfError, PORT, "65536"},
        {"port with letter", baseFile("port", "port = 80x"), kConfError, PORT, "80x"},
        {"a NUL byte ends a line's text, not the line",
         baseFile("port", std::string("port = 9988\0junk", 16)), kConfOk, PATH, "/wex"},
        {"port missing", baseFile("port", std::nullopt), kConfError, PORT, std::nullopt},
        {"trace_files 11", baseFile("trace_files", "trace_files = 11"), kConfDefaultUsed,
         TRACE_FILES, "6"},
        {"security_level 3", baseFile("security_level", "security_level = 3"), kConfDefaultUsed,
         SECURITY_LEVEL, "0"},
        {"secure_port missing", baseFile("secure_port", std::nullopt), kConfDefaultUsed,
         SECURE_PORT, "9999"},
        {"use_proxy yes is not y/n", baseFile("use_proxy", "use_proxy = yes"), kConfError,
         USE_PROXY, "yes"},
        {"trace_level is case-sensitive", baseFile("trace_level", "trace_level = min"), kConfError,
         TRACE_LEVEL, "min"},
        {"trace_size below range", baseFile("trace_size", "trace_size = 65535"), kConfError,
         TRACE_SIZE, "65535"},
        {"assume_auto_fs unknown word", baseFile("", {}, "assume_auto_fs = nfs\n"),
         kConfDefaultUsed, ASSUME_AUTO_FS, "none"},
        {"relative temp dir", baseFile("agent_temp_dir", "agent_temp_dir = tmp"), kConfDefaultUsed,
         AGENT_TEMP_DIR, kTempDefault},
        {"morvel_common_dir missing counts", baseFile("morvel_common_dir", std::nullopt),
         kConfDefaultUsed, MORVEL_COMMON_DIR, std::nullopt},
        {"value keeps = and #", baseFile("server", "server =  a=b # c "), kConfOk, SERVER,
         "a=b # c"},
        {"indented comment with =", baseFile("", {}, "   # agentid = 5\n"), kConfOk, AGENTID,
         "1234567890"},
        {"capitalised key is unknown", baseFile("", {}, "Server = other\n"), kConfOk, SERVER,
         "srv.example"},
        {"later line wins", baseFile("", {}, "port = 7777\n"), kConfOk, PORT, "7777"},
        {"empty later line keeps value", baseFile("", {}, "port =\n"), kConfOk, PORT, "9988"},
        {"line without = ignored", baseFile("", {}, "garbage\n"), kConfOk, PORT, "9988"},
        {"leading line feed", "\n" + baseFile(), kConfOk, ORGANIZATION, "Org"},
        {"CRLF line ends",
         [] {
             // Every line feed becomes a carriage return and line feed pair; the expected "/wex"
             // shows that the carriage return does not end up in the value.
             std::string t = baseFile(), out;
             for (char c : t) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
             return out;
         }(),
         kConfOk, PATH, "/wex"},
        {"fips_enabled takes any text", baseFile("fips_enabled", "fips_enabled = maybe"), kConfOk,
         FIPS_ENABLED, "maybe"},
        {"scan_group missing", baseFile("scan_group", std::nullopt), kConfError, SCAN_GROUP,
         std::nullopt},
        {"agent_base_dir missing", baseFile("agent_base_dir", std::nullopt), kConfError,
         AGENT_BASE_DIR, std::nullopt},
        {"agent_base_data_dir not checked in mode 3", baseFile("agent_base_data_dir", std::nullopt),
         kConfOk, AGENT_BASE_DATA_DIR, std::nullopt},
        {"msglog_size above range", baseFile("msglog_size", "msglog_size = 16777217"), kConfError,
         MSGLOG_SIZE, "16777217"},
        {"msglog_files 0", baseFile("msglog_files", "msglog_files = 0"), kConfDefaultUsed,
         MSGLOG_FILES, "6"},
        {"proxy missing", baseFile("proxy", std::nullopt), kConfDefaultUsed, PROXY, "none"},
        {"proxy_port 0", baseFile("proxy_port", "proxy_port = 0"), kConfDefaultUsed, PROXY_PORT,
         "3128"},
        {"userdata2 default", baseFile(), kConfOk, USERDATA2, ""},
        {"private_nyx_path never stored", baseFile(), kConfOk, PRIVATE_NYX_PATH, std::nullopt},
        {"line longer than a read chunk",
         baseFile("", {}, "userdata1 = " + std::string(3000, 'u') + "\n"), kConfOk, USERDATA1,
         std::string(3000, 'u')},
        {"any agent_version in mode 3", baseFile("agent_version", "agent_version = 1.0"), kConfOk,
         AGENT_VERSION, "1.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this, a row would start from the values of the row before, and an expected
        // nullopt or default could be hidden by an old value.
        deleteConfigurationVariables();
        EXPECT_EQ(load(c.text), c.rc);
        // Read even when the load failed, since the rows also fix what a failed load leaves
        // behind.
        EXPECT_EQ(value(c.key), c.expected);
    }
}

TEST_F(ConfigStoreTest, LoadErrorsAndModes) {
    EXPECT_EQ(loadConfFile((dir_ / "missing.ini").c_str(), 0, kConfModeAgent), kConfCannotOpen);
    // agent_version must name the mode's version in modes 4..10.
    EXPECT_EQ(load(baseFile(), 0, 10), kConfOk);
    deleteConfigurationVariables();
    // The same file passes in mode 10 and fails in mode 9, so the difference can only come from
    // the mode.
    EXPECT_EQ(load(baseFile(), 0, 9), kConfError);
    // agent_base_data_dir is checked from mode 6 on only.
    deleteConfigurationVariables();
    std::string v5 = baseFile("agent_base_data_dir", std::nullopt);
    v5.replace(v5.find("7.5.0.10"), 8, "7.2.2.0");
    EXPECT_EQ(load(v5, 0, 5), kConfOk);
    deleteConfigurationVariables();
    // Mode 11 lies outside the range in which the version is compared, so the failure comes from
    // the missing directory and not from agent_version.
    EXPECT_EQ(load(baseFile("agent_base_data_dir", std::nullopt), 0, 11), kConfError);
    // Mode 1 skips client_auth_secure_port, mode 3 checks it.
    deleteConfigurationVariables();
    EXPECT_EQ(load(baseFile("client_auth_secure_port", "client_auth_secure_port = 0"), 0, 1),
              kConfOk);
    // Checks the values already in memory without reading the file again: the 0 that mode 1 let
    // through is now found out of range and replaced by 9977.
    EXPECT_EQ(checkConf(kConfModeAgent), kConfDefaultUsed);
    EXPECT_EQ(value(CLIENT_AUTH_SECURE_PORT), "9977");
}

TEST_F(ConfigStoreTest, UninitialisedStoreRefusesEverything) {
    // A null temporary directory default is accepted; the failure on the next call is therefore
    // due to the empty table alone.
    ASSERT_EQ(dov_conf_init(nullptr), kConfOk);
    // A fresh set-up over an empty table fails and leaves the store unusable.
    EXPECT_EQ(dov_conf_init(nullptr, std::span<const ConfKeyDef>()), kConfError);
    char buffer[16];
    EXPECT_EQ(getConfigurationValue(PORT, buffer, sizeof buffer), kConfError);
    EXPECT_EQ(loadConfFile(file_.c_str(), 0, kConfModeAgent), kConfError);
    EXPECT_EQ(setConfigurationValue(PORT, "1"), kConfError);
    // An empty buffer is answered before the store's state is looked at, which is why this result
    // differs from the one for "port=1" below.
    EXPECT_EQ(parseBuffer("", 0, nullptr), kConfNothingToParse);
    EXPECT_EQ(parseBuffer("port=1", 0, nullptr), kConfError);
    // Sets the store up again so that TearDown does not run on the unusable one.
    ASSERT_EQ(dov_conf_init(kTempDefault), kConfOk);
}

TEST_F(ConfigStoreTest, GetCopiesAndTerminates) {
    ASSERT_EQ(load(baseFile()), kConfOk);
    // Filled with a visible character so that a missing terminator would show. The ten digits of
    // agentid are cut to three plus the terminator, and the result is still kConfOk: a caller
    // cannot tell from it that the value was shortened.
    char small[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(getConfigurationValue(AGENTID, small, sizeof small), kConfOk);
    EXPECT_STREQ(small, "123");
    // Keys run from 0 to one less than the count, so the count itself and -1 are the nearest
    // numbers outside on either side.
    EXPECT_EQ(getConfigurationValue(kAgentConfKeyCount, small, sizeof small), kConfUnknownKey);
    EXPECT_EQ(getConfigurationValue(-1, small, sizeof small), kConfUnknownKey);
    // Marks the buffer again, so that the check below proves the call for a key without a value
    // wrote an empty string.
    small[0] = 'x';
    EXPECT_EQ(getConfigurationValue(DSD_ENABLED, small, sizeof small), kConfEmptyValue);
    EXPECT_EQ(small[0], '\0');
    char name[64];
    EXPECT_EQ(getConfigurationKey(CLIENT_AUTH_SECURE_PORT, name, sizeof name), kConfOk);
    EXPECT_STREQ(name, "client_auth_secure_port");
}

TEST_F(ConfigStoreTest, ParseBufferResultsAndSink) {
    struct Case {
        const char* buffer;
        int reload;
        int rc;
    };
    // For buffers of several lines the result is that of the last line: "port=80\n\n" reports
    // nothing to parse although its first line sets port. The last two rows pass the reload flag,
    // under which trace_level is taken and server is refused.
    const Case cases[] = {
        {"port=80", 0, kConfOk},
        {"garbage", 0, kConfNoSeparator},
        {"", 0, kConfNothingToParse},
        {"# port=1", 0, kConfNothingToParse},
        {"port=80\n\n", 0, kConfNothingToParse},  // last line blank
        {"port=80\nAgentid=5", 0, kConfUnknownKey},
        {"agentid=  ", 0, kConfEmptyValue},
        {"trace_level=MAX", 1, kConfOk},
        {"server=other", 1, kConfRefused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.buffer);
        EXPECT_EQ(parseBuffer(c.buffer, c.reload, nullptr), c.rc);
    }

    std::vector<std::string> messages;
    // The lambda captures nothing and reaches the vector through the context pointer. It builds
    // the string from the given length, so the test also checks that the length covers the whole
    // message.
    ConfParseSink sink{&messages, [](void* context, const char* message, int length, int) {
                           static_cast<std::vector<std::string>*>(context)->emplace_back(
                               message, static_cast<std::size_t>(length));
                       }};
    EXPECT_EQ(parseBuffer("port = 81\nport", 0, &sink), kConfNoSeparator);
    // The faulty line is reported twice, first by itself and then as part of the complete buffer,
    // after the message for the port line that succeeded.
    const std::vector<std::string> expected = {
        "Parameter 'port' successfully set to requested value '81'\n",
        "Missing separator in expression 'port'\n",
        "Missing separator in expression 'port = 81\nport'\n",
    };
    EXPECT_EQ(messages, expected);

    // A long expression gives its whole message, line end included.
    messages.clear();
    // The expression is 5001 characters long, so a message built in a fixed buffer of a few
    // thousand bytes would come out shortened.
    const std::string longLine = "x" + std::string(5000, 'y');
    EXPECT_EQ(parseBuffer(longLine.c_str(), 0, &sink), kConfNoSeparator);
    // Fatal because back() on an empty vector is undefined.
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), "Missing separator in expression '" + longLine + "'\n");
}

TEST_F(ConfigStoreTest, ReloadFollowsTheReloadRules) {
    // Both extra keys get values other than their defaults, so that a reset and a kept value can
    // be told apart after the reload.
    ASSERT_EQ(load(baseFile("", {}, "scan_exclude_dirs = /mnt\nuserdata1 = u1\n")), kConfOk);
    ASSERT_EQ(value(SCAN_EXCLUDE_DIRS), "/mnt");
    // server is not taken by a reload; trace_level is; empty values of keys
    // 23..28 reset to their defaults; a key the reload does not find keeps
    // its value.
    std::string text = baseFile("server", "server = other.example");
    // 17 is the length of "trace_level = MIN"; the count has to match the searched text or
    // neighbouring characters would be lost or left over.
    text = text.replace(text.find("trace_level = MIN"), 17, "trace_level = MAX");
    // Both keys are present but empty. That differs from leaving them out: dsd_enabled without a
    // line stays without a value on a load, while the empty line here turns it into "n".
    text += "scan_exclude_dirs =\ndsd_enabled =\n";
    // Removes the whole line, 19 characters with its line feed, so organization is truly absent
    // from the reloaded text and not merely empty.
    text.replace(text.find("organization = Org\n"), 19, "");
    EXPECT_EQ(load(text, 1), kConfOk);
    EXPECT_EQ(value(SERVER), "srv.example");
    EXPECT_EQ(value(TRACE_LEVEL), "MAX");
    EXPECT_EQ(value(SCAN_EXCLUDE_DIRS), "");
    EXPECT_EQ(value(DSD_ENABLED), "n");
    EXPECT_EQ(value(USERDATA1), "u1");
    EXPECT_EQ(value(ORGANIZATION), "Org");
}

// setConfigurationValue's rewrite: the file's exact bytes afterwards.
TEST_F(ConfigStoreTest, SetRewritesTheFileInPlace) {
    struct Case {
        const char* what;
        std::string before;
        int key;
        const char* value;
        std::string after;
    };
    // A shorter value is padded to the old width: "12345" becomes "80" and three blanks, so the
    // following bytes do not move. The separator is always written as " = ", so "port =1234" grows
    // by one byte even though the value keeps its length. With duplicate keys the last line that
    // has a value is changed, because that is the one a load takes; changing another would have no
    // effect after the next start.
    const Case cases[] = {
        {"shorter value padded", "port = 12345\nserver = s\n", PORT, "80",
         "port = 80   \nserver = s\n"},
        {"longer value shifts the rest", "port = 1\nserver = s\n", PORT, "65000",
         "port = 65000\nserver = s\n"},
        {"same length, no blank before", "port =1234\n", PORT, "4321", "port = 4321\n"},
        {"CRLF kept", "port = 1\r\nx = y\r\n", PORT, "22", "port = 22\r\nx = y\r\n"},
        {"last line without line feed", "a = b\nport = 1", PORT, "22", "a = b\nport = 22"},
        {"commented key skipped", "# port = 1\nport = 2\n", PORT, "3", "# port = 1\nport = 3\n"},
        {"key that only starts alike", "portx = 1\nport = 2\n", PORT, "3", "portx = 1\nport = 3\n"},
        {"duplicate: the line the load takes", "port = 1\nport = 2\n", PORT, "3",
         "port = 1\nport = 3\n"},
        {"duplicate with empty later line", "port = 1\nport =\n", PORT, "3", "port = 3\nport =\n"},
        {"absent key with comment", "port = 1\n", AGENTID, "5",
         "port = 1\n\n\n\n# Agent Identifier\nagentid = 5\n"},
        {"absent key without comment", "port = 1", SERVER, "s", "port = 1\nserver = s\n"},
    };
    // These short files lack required keys, so the results of both loads are dropped; what counts
    // is that a load reporting problems still stores values and remembers the file.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        (void)load(c.before);
        EXPECT_EQ(setConfigurationValue(c.key, c.value), kConfOk);
        EXPECT_EQ(readFile(file_), c.after);
        EXPECT_EQ(value(c.key), c.value);
        // The next load sees the change.
        deleteConfigurationVariables();
        (void)loadConfFile(file_.c_str(), 0, kConfModeAgent);
        // The memory was cleared after the change, so this value can only have come from the file.
        EXPECT_EQ(value(c.key), c.value);
    }
}

TEST_F(ConfigStoreTest, SetAppendsScanGroupWithItsComment) {
    (void)load("port = 1\n");
    ASSERT_EQ(setConfigurationValue(SCAN_GROUP, "G"), kConfOk);
    // The appended block is an empty line, the comment text and then the key's line, after the
    // existing content, which stays as it was.
    EXPECT_EQ(readFile(file_),
              std::string("port = 1\n\n") + kScanGroupComment + "scan_group = G\n");
}

TEST_F(ConfigStoreTest, SetErrors) {
    EXPECT_EQ(setConfigurationValue(PORT, "1"), kConfError);  // no file loaded yet
    // Before a load the unknown key gives the same error as a known one; once a file is loaded it
    // gives kConfUnknownKey, so the check for a file comes first.
    EXPECT_EQ(setConfigurationValue(kAgentConfKeyCount, "1"), kConfError);
    ASSERT_EQ(load(baseFile()), kConfOk);
    EXPECT_EQ(setConfigurationValue(kAgentConfKeyCount, "1"), kConfUnknownKey);
    // A line break would add keys of its own to the file.
    const std::string before = readFile(file_);
    EXPECT_EQ(setConfigurationValue(SCAN_GROUP, "a\nagentid = 1"), kConfError);
    EXPECT_EQ(setConfigurationValue(SCAN_GROUP, "a\rb"), kConfError);
    EXPECT_EQ(readFile(file_), before);
    EXPECT_EQ(value(SCAN_GROUP), "Group A");
    // A file that has gone away: the memory keeps its value.
    fs::remove(file_);
    EXPECT_EQ(setConfigurationValue(PORT, "1"), kConfError);
    EXPECT_EQ(value(PORT), "9988");
}

// A failure must not leave the file mutex held: the next call would hang.
TEST_F(ConfigStoreTest, FailuresReleaseTheFileMutex) {
    EXPECT_EQ(loadConfFile((dir_ / "missing.ini").c_str(), 0, kConfModeAgent), kConfCannotOpen);
    // The repeat is the actual test: if the first failure had kept the mutex, this call would
    // never return.
    EXPECT_EQ(loadConfFile((dir_ / "missing.ini").c_str(), 0, kConfModeAgent), kConfCannotOpen);
    ASSERT_EQ(load(baseFile()), kConfOk);
    fs::remove(file_);
    EXPECT_EQ(setConfigurationValue(PORT, "1"), kConfError);
    EXPECT_EQ(setConfigurationValue(PORT, "1"), kConfError);
    // Writes the file anew, then shows that a load and a change both still work after the failed
    // changes.
    EXPECT_EQ(load(baseFile()), kConfOk);
    EXPECT_EQ(setConfigurationValue(PORT, "1"), kConfOk);
}

// The rewrite goes through a temporary file renamed over the target: a link
// stays a link, the mode stays, nothing is left beside it.
TEST_F(ConfigStoreTest, SetReplacesTheFileSafely) {
    const fs::path target = dir_ / "real.ini";
    writeFile(target, baseFile());
    // Set explicitly, since chmod is not subject to the umask; the check at the end can then
    // compare with a fixed mode.
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    // As root the owner can be given away; the rewrite must give it back.
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(target.c_str(), 1, 1), 0);
    }
    // The link's target is relative, so it resolves inside the scratch directory: wexagent.ini
    // leads to real.ini.
    fs::create_symlink("real.ini", file_);
    ASSERT_EQ(loadConfFile(file_.c_str(), 0, kConfModeAgent), kConfOk);
    ASSERT_EQ(setConfigurationValue(PORT, "1"), kConfOk);
    EXPECT_TRUE(fs::is_symlink(file_));
    // Looks in the target and not through the link. The old value 9988 has four characters, so the
    // new 1 is followed by three blanks.
    EXPECT_NE(readFile(target).find("port = 1   \n"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The mask drops the file type bits, which st_mode holds together with the permissions.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (root) {
        EXPECT_EQ(st.st_uid, 1u);
        EXPECT_EQ(st.st_gid, 1u);
    }
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
    // The link and its target; a temporary file left behind would be a third name. The iterator
    // does not return "." and "..".
    EXPECT_EQ(names.size(), 2u);
}

TEST_F(ConfigStoreTest, SetRulesOfTheSetOption) {
    struct Case {
        const char* value;
        int key;
        int accepted;
    };
    // The outcome depends on the key as well as the text: 65536 is too large for port but allowed
    // for trace_size. Numbers are checked without trimming the end, so " 80" passes and "80 " does
    // not. The identity and directory keys are refused even with plausible values.
    const Case cases[] = {
        {"80", PORT, 1},
        {"0", PORT, 0},
        {"65536", PORT, 0},
        {" 80", PORT, 1},
        {"80 ", PORT, 0},
        {"1", AGENTID, 0},
        {"Org", ORGANIZATION, 0},
        {"/p", PATH, 0},
        {"/b", AGENT_BASE_DIR, 0},
        {"/d", AGENT_BASE_DATA_DIR, 0},
        {"/t", AGENT_TEMP_DIR, 0},
        {"y", FIPS_ENABLED, 1},
        {"yes", FIPS_ENABLED, 0},
        {"N", USE_PROXY, 1},
        {"MAX", TRACE_LEVEL, 1},
        {"max", TRACE_LEVEL, 0},
        {"65536", TRACE_SIZE, 1},
        {"16777217", MSGLOG_SIZE, 0},
        {"10", TRACE_FILES, 1},
        {"0", MSGLOG_FILES, 0},
        {"2", SECURITY_LEVEL, 1},
        {"remote", ASSUME_AUTO_FS, 1},
        {"nfs", ASSUME_AUTO_FS, 0},
        {"Y", DSD_ENABLED, 1},
        {"free text", SCAN_GROUP, 1},
        {"1.0", AGENT_VERSION, 1},
        {"a\nagentid = 1", SCAN_GROUP, 0},
        {"a\rb", USERDATA1, 0},
        // What the next load would find empty: refused for a critical key,
        // whose loss would stop every later start.
        {"", SERVER, 0},
        {"   ", SCAN_GROUP, 0},
        {"\t ", SERVER, 0},
        {"", AGENT_VERSION, 0},
        {"", USERDATA1, 1},
        {"  ", PROXY, 1},
        {"", MORVEL_COMMON_DIR, 1},
        {nullptr, PORT, 0},
        {"1", kAgentConfKeyCount, 0},
    };
    for (const auto& c : cases) {
        // Building a std::string from a null pointer is undefined, and one row passes null on
        // purpose.
        SCOPED_TRACE(std::string(c.value ? c.value : "(null)") + " for " + std::to_string(c.key));
        EXPECT_EQ(acceptReloadableVal(c.value, c.key), c.accepted);
    }

    // The positions are written as plain numbers, so moving a key in the table across one of them
    // makes this loop fail. Adding a reloadable key means extending the list here too.
    for (int key = 0; key < kAgentConfKeyCount; ++key) {
        const bool live =
            key == 0 || key == 14 || key == 15 || key == 17 || (key >= 23 && key <= 28);
        EXPECT_EQ(isKeyReloadable(key), live ? 1 : 0) << key;
    }
    EXPECT_EQ(isKeyReloadable(kAgentConfKeyCount), 0);

    struct Name {
        const char* name;
        int key;
    };
    // A 0 means the name is not taken, which includes real keys such as agentid and path. User
    // data names match by their beginning: "userdata3" and "userdataX" both give USERDATA1, while
    // the shorter "userdat" gives 0.
    const Name names[] = {
        {"scan_group", SCAN_GROUP},
        {"trace_level", TRACE_LEVEL},
        {"server", SERVER},
        {"userdata3", USERDATA1},
        {"userdataX", USERDATA1},
        {"afs", ASSUME_AUTO_FS},
        {"assume_auto_fs", ASSUME_AUTO_FS},
        {"dsd", DSD_ENABLED},
        {"fips_enabled", FIPS_ENABLED},
        {"agentid", 0},
        {"path", 0},
        {"Server", 0},
        {"userdat", 0},
    };
    for (const auto& n : names) EXPECT_EQ(discardAllButUnsupported(n.name), n.key) << n.name;

    EXPECT_EQ(keyFromString("private_nyx_path"), PRIVATE_NYX_PATH);
    EXPECT_EQ(keyFromString("agent_version"), AGENT_VERSION);
    EXPECT_EQ(keyFromString("Port"), kConfKeyUnknown);
}

TEST_F(ConfigStoreTest, Id64AndIntegerRules) {
    struct Case {
        const char* text;
        int valid;
    };
    // The word is compared without regard to case, but a number may have no sign or blank.
    // 18446744073709551617 is 2^64 + 1 and would wrap round to 1 in 64-bit arithmetic, so it
    // catches a missing overflow check. Leading zeros do not count towards the size, so a limit on
    // the number of digits would be wrong.
    const Case ids[] = {
        {"%AGENT_ID", 1},
        {"%Agent_Id", 1},
        {"%AGENT", 0},
        {"0", 1},
        {"000", 1},
        {"42", 1},
        {"", 0},
        {"4 2", 0},
        {"+4", 0},
        {"9223372036854775807", 1},
        {"9223372036854775808", 0},
        {"18446744073709551617", 0},
        {"00009223372036854775807", 1},
    };
    for (const auto& c : ids) EXPECT_EQ(checkID64(c.text), c.valid) << c.text;
    EXPECT_EQ(checkInteger("99999999999999999999", 1, 65535), 0);  // clamped, then out of range
    // A sign is allowed here, unlike in checkID64, and the value 0 lies within 0 to 2.
    EXPECT_EQ(checkInteger("-0", 0, 2), 1);
    // Refused for having no digits, although a plain conversion would yield 0, which is in range.
    EXPECT_EQ(checkInteger("", 0, 2), 0);
}

TEST_F(ConfigStoreTest, AgentUseProxyWords) {
    struct Case {
        const char* value;
        int expected;
    };
    const Case cases[] = {{"Y", 1}, {"y", 1}, {"yes", 1}, {"N", 0}, {"no", 0}, {"maybe", 0}};
    for (const auto& c : cases) {
        // parseBuffer stores the text without applying the key's rule, so even "maybe" gets in.
        // That is how agentUseProxy can meet "yes", which a load of the file reports as an error.
        ASSERT_EQ(parseBuffer((std::string("use_proxy=") + c.value).c_str(), 0, nullptr), kConfOk);
        EXPECT_EQ(agentUseProxy(), c.expected) << c.value;
    }
    deleteConfigurationVariables();
    EXPECT_EQ(agentUseProxy(), 0);
}

TEST_F(ConfigStoreTest, TrimStringDropsOuterWhiteSpaceOnly) {
    // The bytes E2 80 83 form one wide space in UTF-8 and are removed together. E2 80 alone is the
    // start of such a character, so in the later row it stays while the ordinary blank after it
    // goes.
    const std::pair<std::string, std::string> cases[] = {
        {"  a b  ", "a b"},
        {"\t\r\n", ""},
        {"", ""},
        {"x", "x"},
        {" =\t", "="},
        {" caf\xC3\xA9\xE2\x80\x83", "caf\xC3\xA9"},  // a wide space at the end
        // Bytes that do not convert are kept as they are, not replaced.
        {" /var/\x9A\xFFx\xE2\x80 ", "/var/\x9A\xFFx\xE2\x80"},
        {"\xFF", "\xFF"},
        // An incomplete character at the end is none of the white space.
        {"\xE8", "\xE8"},
        {"\t\xE8", "\xE8"},
        {"x \xE8", "x \xE8"}};
    for (const auto& [in, out] : cases) {
        // trimString changes its argument in place, so it needs a writable copy of the constant
        // case.
        std::string text = in;
        trimString(text.data());
        // Read back up to the terminator, because the string object keeps its old length after the
        // characters were moved or cut.
        EXPECT_EQ(std::string(text.c_str()), out) << in;
    }
}

// The setup program's table: one key more, other numbers, same code.
TEST_F(ConfigStoreTest, AnotherProgramsTable) {
    // Takes entries 0 to 28 unchanged; the two entries added below take 29 and 30, giving a table
    // of 31.
    std::vector<ConfKeyDef> table(kAgentConfKeys.begin(), kAgentConfKeys.begin() + 29);
    ConfKeyDef division{
        "division", 29,    true,  nullptr, false, ConfRule::Any,    0,      0, ConfRule::Refused, 0,
        0,          false, false, false,   false, confModes(3, 11), nullptr};
    ConfKeyDef nyx = kAgentConfKeys[PRIVATE_NYX_PATH];
    // The copied entry still carries its number from the agent's table, which has to follow its
    // new place behind division.
    nyx.index = 30;
    table.push_back(division);
    table.push_back(nyx);
    ASSERT_EQ(dov_conf_init(kTempDefault, table), kConfOk);
    EXPECT_EQ(keyFromString("division"), 29);
    EXPECT_EQ(keyFromString("private_nyx_path"), 30);
    // An unknown name gives a number beyond the table that is no valid key: 32 here, where the
    // last key is 30.
    EXPECT_EQ(keyFromString("nothing"), 32);
    char buffer[8];
    EXPECT_EQ(getConfigurationValue(31, buffer, sizeof buffer), kConfUnknownKey);
    EXPECT_EQ(acceptReloadableVal("x", 29), 0);

    // Puts a division line where scan_group stood, so the file has the one key and lacks the
    // other. Mode 2 accepts it and the agent's mode does not; the plain base file, with the keys
    // the other way round, fails in mode 2.
    const std::string old = baseFile("scan_group", "division = Old Group");
    EXPECT_EQ(load(old, 0, 2), kConfOk);
    deleteConfigurationVariables();
    EXPECT_EQ(load(old, 0, kConfModeAgent), kConfError);
    deleteConfigurationVariables();
    EXPECT_EQ(load(baseFile(), 0, 2), kConfError);  // division missing
    deleteConfigurationVariables();
    // With both keys present the file passes in mode 11.
    EXPECT_EQ(load(baseFile("", {}, "division = D\n"), 0, 11), kConfOk);
    EXPECT_EQ(value(29), "D");
    // Puts the agent's table back while the local vector still exists, so TearDown does not work
    // with the other program's table.
    ASSERT_EQ(dov_conf_init(kTempDefault), kConfOk);
}

}  // namespace
