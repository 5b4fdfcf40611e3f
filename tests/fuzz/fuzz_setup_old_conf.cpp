// An older agent's wexagent.ini migrated by the setup program: recognised in
// one check mode or refused, and a migrated file written that the store
// loads back cleanly.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "common/config_store.h"
#include "common/text_utils.h"
#include "fuzz_support.h"
#include "wex/system_root.h"
#include "wexsetup/inst_params.h"
#include "wexsetup/migration.h"
#include "wexsetup/setup_conf.h"

namespace {

using namespace wex::setup;

bool knownMode(int mode) {
    for (const CheckModeVersion& m : kCheckModes)
        if (m.mode == mode) return true;
    return false;
}

void writeFile(const std::string& path, const uint8_t* data, size_t size) {
    FUZZ_CHECK(wextest::writeFile(path, wex::fuzz::asText(data, size)));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    (void)::mkdir(wex::systemPath("").c_str(), 0755);
    (void)::mkdir(wex::systemPath("/etc").c_str(), 0755);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string install = wex::fuzz::scratchDir() + "/inst";
    static const std::string data_dir = wex::fuzz::scratchDir() + "/data";
    static const std::string conf = wex::systemPath("/etc/wexagent.ini");
    // Every run starts from the defaults and a known common directory.
    FUZZ_CHECK(setParametersNew(install.c_str(), data_dir.c_str(),
                                (wex::fuzz::scratchDir() + "/none").c_str()) ==
               SET_PARAMS_DEFAULTS);
    FUZZ_CHECK(setFilesToCopy() == 1);
    (void)copyBounded(morvelCommonDir, sizeof morvelCommonDir, "/var/common");
    // The fixed files go again after every input: nothing is left for the next
    // input or for the tests that share the system root.
    struct Cleanup {
        ~Cleanup() {
            (void)::unlink(conf.c_str());
            (void)::unlink(wex::systemPath("/etc/wexlog.properties").c_str());
        }
    } cleanup;
    writeFile(conf, data, size);
    const int rc = loadOldConfigurationFile();
    FUZZ_CHECK(rc == MIGRATION_OK || rc == MIGRATION_CORRUPT);
    if (rc != MIGRATION_OK) return 0;
    FUZZ_CHECK(knownMode(migration.devisedAgentVersion));
    FUZZ_CHECK(std::strcmp(migration.agentVersion, kThisAgentVersion) == 0);
    const int written = writeNewConfigurationFiles();
    FUZZ_CHECK(written == MIGRATION_OK || written == MIGRATION_NOT_WRITTEN);
    if (written != MIGRATION_OK) return 0;
    // The file written is one the agent's checks accept as it is.
    FUZZ_CHECK(dov_conf_init("/tmp/ulvo", kSetupConfKeys) == kConfOk);
    FUZZ_CHECK(loadConfFile(conf.c_str(), 0, kConfModeMax) == kConfOk);
    deleteConfigurationVariables();
    return 0;
}
