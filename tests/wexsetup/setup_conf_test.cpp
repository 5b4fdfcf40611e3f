// The setup program's configuration-store table: "division" at 29, required by
// the check modes of the oldest configuration generations only.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "conf_base_keys.h"
#include "setup_test_support.h"
#include "wexsetup/setup_conf.h"

namespace {

using namespace wex::setup;
using Keys = std::vector<std::pair<std::string, std::string>>;

// Checks which numbers the configuration keys have, and which check modes accept a file that lacks
// or adds certain keys. The tests work on the variables that dov_conf_init sets up and
// deleteConfigurationVariables drops. load() drops them first, then writes a key file and returns
// the loader's code, so one case does not see the values of the case before it.
class SetupConfStore : public testing::Test {
 protected:
    void SetUp() override { ASSERT_EQ(dov_conf_init("/tmp/ulvo", kSetupConfKeys), kConfOk); }
    void TearDown() override { deleteConfigurationVariables(); }

    int load(const Keys& keys, int mode) {
        deleteConfigurationVariables();
        setup_test::writeFile(file_, setup_test::keyLines(keys));
        return loadConfFile(file_.c_str(), 0, mode);
    }
    static Keys without(Keys keys, const std::string& name) {
        // The list arrives by value, so erasing here leaves the shared kBaseKeys as it was.
        std::erase_if(keys, [&](const auto& kv) { return kv.first == name; });
        return keys;
    }
    static Keys with(Keys keys, const std::string& name, const std::string& value) {
        // This appends and does not replace: a name already in the list would end up on two lines
        // of the file.
        keys.emplace_back(name, value);
        return keys;
    }

    // Declared before file_, whose initializer asks it for a path.
    setup_test::Scratch scratch_{"setup_conf"};
    std::string file_ = scratch_.path("wexagent.ini");
};

TEST_F(SetupConfStore, KeyNumbersOfTheLongerTable) {
    EXPECT_EQ(keyFromString("division"), 29);
    EXPECT_EQ(keyFromString("private_nyx_path"), 30);
    EXPECT_EQ(keyFromString("dsd_enabled"), 28);
    // An unknown name gives 32, while the highest known key is 30; 31 is refused as a key below.
    EXPECT_EQ(keyFromString("no_such_key"), 32);
    char value[16];
    EXPECT_EQ(getConfigurationValue(31, value, sizeof value), kConfUnknownKey);
    // Key 30 is known but no file has been loaded, so the answer is "empty" and not "unknown" as
    // for 31.
    EXPECT_EQ(getConfigurationValue(30, value, sizeof value), kConfEmptyValue);
    EXPECT_EQ(isValidValue(31, 11), 0);
    // division is never changed by a reload or -set; private_nyx_path is.
    EXPECT_EQ(acceptReloadableVal("East", SETUP_DIVISION), 0);
    EXPECT_EQ(acceptReloadableVal("/opt/nyx", SETUP_PRIVATE_NYX_PATH), 1);
    EXPECT_EQ(acceptReloadableVal("x", 31), 0);
    // division gets no value from its default, so it still counts as missing afterwards.
    setDefaultValue(SETUP_DIVISION);
    EXPECT_EQ(isMissingValue(SETUP_DIVISION), 1);
    // Here the default is an empty string that counts as set: the read that gave kConfEmptyValue
    // above now gives kConfOk.
    setDefaultValue(SETUP_PRIVATE_NYX_PATH);
    EXPECT_EQ(getConfigurationValue(SETUP_PRIVATE_NYX_PATH, value, sizeof value), kConfOk);
    EXPECT_STREQ(value, "");
}

TEST_F(SetupConfStore, ModesThatRequireDivision) {
    // Lacks scan_group and has division: modes 1 and 2 accept that, while 3, 9 and 11 refuse it.
    const Keys oldest = with(without(conf_fixture::kBaseKeys, "scan_group"), "division", "East");
    const Keys agent = with(conf_fixture::kBaseKeys, "division", "East");
    struct Case {
        const char* what;
        Keys keys;
        int mode;
        int expected;
    } cases[] = {
        {"division without scan_group, mode 2", oldest, 2, kConfOk},
        {"division without scan_group, mode 1", oldest, 1, kConfOk},
        {"division without scan_group, mode 3", oldest, 3, kConfError},
        {"division without scan_group, mode 9", oldest, 9, kConfError},
        {"division without scan_group, mode 11", oldest, 11, kConfError},
        {"every agent key and division, mode 11", agent, 11, kConfOk},
        {"agent keys without division, mode 2", conf_fixture::kBaseKeys, 2, kConfError},
        {"agent keys without division, mode 11", conf_fixture::kBaseKeys, 11, kConfOk},
        {"no userdata1 is no fault", without(agent, "userdata1"), 11, kConfOk},
        {"no trace_files takes its default", without(agent, "trace_files"), 11, kConfDefaultUsed},
    };
    for (const Case& c : cases) EXPECT_EQ(load(c.keys, c.mode), c.expected) << c.what;
}

TEST_F(SetupConfStore, DivisionIsStoredInEveryMode) {
    // Mode 11 does not require division, yet the value must still be readable after the load.
    ASSERT_EQ(load(with(conf_fixture::kBaseKeys, "division", "East"), 11), kConfOk);
    char value[32];
    ASSERT_EQ(getConfigurationValue(SETUP_DIVISION, value, sizeof value), kConfOk);
    EXPECT_STREQ(value, "East");
}

}  // namespace
