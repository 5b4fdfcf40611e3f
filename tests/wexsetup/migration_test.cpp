// Migration of older configuration files by the check mode they load in,
// the new wexagent.ini and the logging-properties link.
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "conf_base_keys.h"
#include "setup_test_support.h"
#include "wexsetup/inst_params.h"
#include "wexsetup/migration.h"

namespace {

using namespace wex::setup;
using setup_test::iniValue;
using setup_test::readFile;
using setup_test::writeFile;
using Keys = std::vector<std::pair<std::string, std::string>>;
namespace fs = std::filesystem;

// Checks how an old wexagent.ini is recognised by the keys and version it holds, and how its
// values are joined with those of the response file. The response file is read first, then
// loadOldConfigurationFile fills the global migration state, and a writer turns both into the new
// file, which the tests read back key by key. Old files are made from one base list by removing
// and replacing keys; the helpers work on copies, so the base list stays as it is for the next
// case.
Keys without(Keys keys, std::initializer_list<const char*> names) {
    for (const char* name : names)
        std::erase_if(keys, [&](const auto& kv) { return kv.first == name; });
    return keys;
}
// The old entry is erased before the new one is added, so no key appears twice and it stays clear
// which value counts. A replaced key moves to the end of the list, and if `more` names a key
// twice, the last one stays.
Keys with(Keys keys, const Keys& more) {
    for (const auto& kv : more) {
        std::erase_if(keys, [&](const auto& old) { return old.first == kv.first; });
        keys.push_back(kv);
    }
    return keys;
}

// The response values differ from those expected from the old files, port 1000 against 9988 for
// example, so a written value shows which side it came from.
class Migration : public testing::Test {
 protected:
    void SetUp() override {
        writeFile(response_,
                  "server=resp.example\norganization=RespOrg\nuri=/resp\nport=1000\n"
                  "client_auth_secure_port=1111\nscanGroup=RespGroup\nuserdata1=ignored\n");
        readResponseFile();
    }
    // A run reads the response file once, before the migration.
    void readResponseFile() {
        // ASSERT leaves only this helper, not the test that called it; the failure is still
        // recorded.
        ASSERT_EQ(setParametersNew(install_.c_str(), data_.c_str(), response_.c_str()),
                  SET_PARAMS_FROM_FILE);
        ASSERT_EQ(setFilesToCopy(), 1);
    }

    // Reads the file anew at each call, so it has to be called after the writer has run.
    std::string written() const { return readFile(setup_test::Scratch::etc("wexagent.ini")); }

    setup_test::Scratch scratch_{"migration"};
    std::string install_ = scratch_.path("inst");
    std::string data_ = scratch_.path("data");
    std::string response_ = scratch_.path("response.txt");
};

TEST_F(Migration, OldFilesOfEachGeneration) {
    // The agent id is 2^62 + 1, which neither a 32-bit integer nor a double can hold exactly, so a
    // detour through either would show as a changed id.
    const Keys agent = with(conf_fixture::kBaseKeys, {{"agentid", "4611686018427387905"},
                                                      {"userdata2", "u2"},
                                                      {"scan_exclude_dirs", "/a;/b"},
                                                      {"assume_auto_fs", "local"},
                                                      {"dsd_enabled", "y"},
                                                      {"trace_level", "MAX"},
                                                      {"trace_size", "70000"}});
    // Older generations are made by taking away keys they did not have, as the missing keys are
    // what the recognition goes by.
    const Keys noDataDir = without(agent, {"agent_base_data_dir"});
    // Here "division" stands in for the scan group, and its value "East" is expected as scan_group
    // in the new file.
    const Keys oldest =
        with(without(agent, {"scan_group", "agent_base_data_dir"}), {{"division", "East"}});
    using Expect = std::map<std::string, std::string>;
    // Expected whichever generation the old file is from. The version is the exception among
    // carried values: it is the new agent's, not the old file's.
    const Expect carried = {{"agentid", "4611686018427387905"},
                            {"server", "srv.example"},
                            {"port", "9988"},
                            {"proxy", "none"},
                            {"trace_level", "MAX"},
                            {"trace_size", "70000"},
                            {"msglog_files", "6"},
                            {"userdata1", "<none>"},
                            {"userdata2", "u2"},
                            {"scan_exclude_dirs", "/a;/b"},
                            {"assume_auto_fs", "local"},
                            {"dsd_enabled", "y"},
                            {"agent_version", "7.5.0.110"}};
    struct Case {
        const char* what;
        Keys file;
        // The expected check mode. Without a data directory the version decides: 7.2.2 gives 5,
        // 7.2.1 gives 4 and 7.2.0 gives 3. Without a scan group it is 2, and without a client port
        // as well it is 1.
        int mode;
        // Values that depend on the generation. In mode 1 the organization, path and client port
        // come from the response file, while server and port are still the old file's. At security
        // level 2 the client port is taken from the old secure port instead, so both read 7777.
        Expect values;
    } cases[] = {
        {"the previous agent",
         agent,
         11,
         {{"scan_group", "Group A"},
          {"organization", "Org"},
          {"path", "/wex"},
          {"client_auth_secure_port", "9977"}}},
        {"7.2.2 without a data directory",
         with(noDataDir, {{"agent_version", "7.2.2.0"}}),
         5,
         {{"scan_group", "Group A"}}},
        {"7.2.1 without a data directory",
         with(noDataDir, {{"agent_version", "7.2.1.0"}}),
         4,
         {{"scan_group", "Group A"}}},
        {"7.2 without a data directory",
         with(noDataDir, {{"agent_version", "7.2.0.9"}}),
         3,
         {{"scan_group", "Group A"}}},
        {"7.1: division, client port",
         oldest,
         2,
         {{"scan_group", "East"}, {"organization", "Org"}, {"client_auth_secure_port", "9977"}}},
        {"2.3: division, no client port, level 1",
         without(oldest, {"client_auth_secure_port"}),
         1,
         {{"scan_group", "East"},
          {"organization", "RespOrg"},
          {"path", "/resp"},
          {"client_auth_secure_port", "1111"}}},
        {"2.3 at security level 2: the secure port authenticates",
         with(without(oldest, {"client_auth_secure_port"}),
              {{"security_level", "2"}, {"secure_port", "7777"}}),
         1,
         {{"client_auth_secure_port", "7777"}, {"secure_port", "7777"}}},
    };
    for (const Case& c : cases) {
        // Puts the parameters back to the response file's values, so that nothing an earlier case
        // loaded can pass for this one's result.
        readResponseFile();
        // Also replaces the new file the previous case wrote at this same path, which would
        // otherwise be loaded as the old one.
        writeFile(setup_test::Scratch::etc("wexagent.ini"), setup_test::keyLines(c.file));
        ASSERT_EQ(loadOldConfigurationFile(), MIGRATION_OK) << c.what;
        EXPECT_EQ(migration.devisedAgentVersion, c.mode) << c.what;
        ASSERT_EQ(writeNewConfigurationFiles(), MIGRATION_OK) << c.what;
        const std::string text = written();
        Expect all = carried;
        // Overrides a copy, so `carried` is unchanged for the next case.
        for (const auto& [k, v] : c.values) all[k] = v;
        for (const auto& [k, v] : all) EXPECT_EQ(iniValue(text, k), v) << c.what << ": " << k;
        // The new installation's directories, whatever the old file said.
        EXPECT_EQ(iniValue(text, "agent_base_dir"), install_ + "/") << c.what;
        EXPECT_EQ(iniValue(text, "agent_base_data_dir"), data_ + "/") << c.what;
    }
}

TEST_F(Migration, CorruptOldFiles) {
    const Keys files[] = {
        with(conf_fixture::kBaseKeys, {{"port", "99999"}}),
        without(conf_fixture::kBaseKeys, {"agentid"}),
        {},
    };
    for (const Keys& file : files) {
        // The empty list stands for a file that exists but holds no key line at all.
        writeFile(setup_test::Scratch::etc("wexagent.ini"),
                  file.empty() ? "garbage\n" : setup_test::keyLines(file));
        // A damaged file has to be told apart from a missing one, which loads as MIGRATION_OK and
        // counts as a first installation; mixing them up would silently drop the old settings.
        EXPECT_EQ(loadOldConfigurationFile(), MIGRATION_CORRUPT);
    }
}

TEST_F(Migration, FirstInstallation) {
    ASSERT_EQ(loadOldConfigurationFile(), MIGRATION_OK);
    // Mode 0 means that there was no old file to migrate.
    EXPECT_EQ(migration.devisedAgentVersion, 0);
    // The id is made during loading, so only its sign can be checked here; the map below takes the
    // value itself from the migration state.
    EXPECT_GT(migration.agentID, 0);
    // A stale file where the link goes is replaced by the link.
    writeFile(setup_test::Scratch::etc("wexlog.properties"), "old=1\n");
    ASSERT_EQ(writeNewConfigurationFiles(), MIGRATION_OK);
    const std::string text = written();
    const std::map<std::string, std::string> expected = {
        {"agent_version", "7.5.0.110"},
        {"agentid", std::to_string(migration.agentID)},
        {"scan_group", "RespGroup"},
        {"server", "resp.example"},
        {"organization", "RespOrg"},
        {"path", "/resp"},
        {"port", "1000"},
        {"client_auth_secure_port", "1111"},
        {"trace_level", "MIN"},
        {"trace_size", "1000000"},
        {"trace_files", "10"},
        {"msglog_size", "1000000"},
        {"msglog_files", "4"},
        {"userdata1", "<none>"},
        {"private_nyx_path", "<none>"},
        {"dsd_enabled", "n"},
    };
    for (const auto& [k, v] : expected) EXPECT_EQ(iniValue(text, k), v) << k;
    struct stat st {};
    ASSERT_EQ(::stat(setup_test::Scratch::etc("wexagent.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    // The link points at the installation's properties, which need not exist.
    std::error_code ec;
    // Reads the link itself without following it, so this works although the target was never
    // created.
    EXPECT_EQ(fs::read_symlink(setup_test::Scratch::etc("wexlog.properties"), ec).string(),
              install_ + "/utilities/default/wexlog.properties");
    // A failed read gives an empty path and sets ec, so this separates "no link there" from a link
    // to the wrong place.
    EXPECT_FALSE(ec);
    // Nothing of the temporary link is left beside it.
    for (const auto& entry : fs::directory_iterator(fs::path(setup_test::Scratch::etc(""))))
        EXPECT_EQ(entry.path().filename().string().find("wexlog.properties.new"),
                  std::string::npos);
}

TEST_F(Migration, ComponentFiltersOfTheOldLoggingProperties) {
    writeFile(setup_test::Scratch::etc("wexlog.properties"),
              "agentLogger.agentTraceLogger.CORE.level=DEBUG_MIN\nother=1\n");
    ASSERT_EQ(loadOldConfigurationFile(), MIGRATION_OK);
    // The filters are loaded by a call of their own, after the configuration file, even when that
    // file does not exist.
    loadOldLogFilters();
    int enabled = 0;
    for (const LogFilterEntry& e : migration.lumlogFilters) {
        if (e.enabled == 0) continue;
        ++enabled;
        EXPECT_STREQ(e.key, "agentLogger.agentTraceLogger.CORE.level");
        EXPECT_STREQ(e.value, "DEBUG_MIN");
    }
    // The checks in the loop run only for enabled entries, so with none enabled they would pass
    // unseen; the count rules that out, and shows that "other=1" enabled nothing.
    EXPECT_EQ(enabled, 1);
    // An entry the old file does not mention keeps its descriptive text as its value, whereas the
    // enabled one holds the level instead. A writer must therefore look at `enabled` before using
    // the value as a level.
    EXPECT_STREQ(migration.lumlogFilters[0].value, "logger for 3RDPARTY component");
    EXPECT_STREQ(migration.lumlogFilters[3].value, "logger for NETWORK agent component");
}

TEST_F(Migration, TheOlderWriterUsesTheDefaultFilesDirectory) {
    ASSERT_EQ(loadOldConfigurationFile(), MIGRATION_OK);
    const std::string dir = install_ + "/utilities/default/";
    writeFile(dir + "wexlog.properties", "handlers=x\n");
    ASSERT_EQ(writeConfigurationFiles(), MIGRATION_OK);
    EXPECT_EQ(iniValue(readFile(dir + "wexagent.ini"), "server"), "resp.example");
    const std::string props = readFile(dir + "wexlog.properties");
    // rfind with position 0 can only match at the very start, so this is a prefix test: the
    // existing lines stay first and the filters follow them.
    EXPECT_EQ(props.rfind("handlers=x\n", 0), 0u);
    // The filters come disabled, as comments.
    EXPECT_NE(props.find("#agentLogger.agentTraceLogger.INSTALL.level=DEBUG_MAX"),
              std::string::npos);
    // This writer works only in the default files directory. The configuration file in the system
    // location must not appear as a side effect.
    EXPECT_FALSE(fs::exists(setup_test::Scratch::etc("wexagent.ini")));
}

}  // namespace
