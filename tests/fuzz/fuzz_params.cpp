// A parameter file of -read_parameters as any bytes, applied with a local
// directory against scratch caches, scanner directory and command queue:
// the result is one of the processing's, a refusal changes nothing it
// should not, and an applied list never leaves a periodic command with a
// period of 0 or a service time-out below 30 s.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "agent/state/cache.h"
#include "agent/state/platform_identity.h"
#include "agent/commands/cmdfuncs.h"
#include "agent/schedule/command_queue.h"
#include "agent/commands/params.h"
#include "agent/state/prop_agent.h"
#include "agent/state/prop_cmds.h"
#include "agent/commands/scanner_files.h"
#include "agent/schedule/scheduler.h"
#include "agent/state/taskmgr.h"
#include "agent/schedule/time_source.h"
#include "common/file_utils.h"
#include "fuzz_cache_support.h"
#include "fuzz_queue_support.h"

namespace {

using namespace wex::agent;

using wex::fuzz::clockNow;
using wex::fuzz::forgetQueue;

std::string cacheDirPath;
std::string dropDir;
std::string scannerPath;

void writeFile(const std::string& path, const char* text) {
    const std::string t(text);
    (void)wex::fuzz::writeScratch(path.substr(wex::fuzz::scratchDir().size() + 1),
                                  reinterpret_cast<const uint8_t*>(t.data()), t.size());
}

// Commands whose schedule repeats: a period of 0 would make them due at every pass.
constexpr int kPeriodic[] = {CMD_CHECK_CONNECTION,  CMD_DOWNLOAD_PARAMETERS,
                             CMD_SYSTEM_CONFIGURATION_UPDATE, CMD_UPLOAD_DATA,
                             CMD_USE_SNAPSHOT,      CMD_USE_REPORT,
                             CMD_SELF_UPDATE,       CMD_DEPENDENCY_SCAN,
                             CMD_DEPENDENCY_REPORT};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::string cmdsPath = wex::fuzz::useScratchCacheDir(kCmdsPropertiesFile);
    cacheDirPath = cmdsPath.substr(0, cmdsPath.rfind('/'));
    dropDir = wex::fuzz::scratchDir() + "/drop";
    scannerPath = wex::fuzz::scratchDir() + "/scanner";
    FUZZ_CHECK(dov_mkdir((dropDir + "/Linux").c_str()) == 0);
    writeFile(dropDir + "/Linux/catalog_1.0.zip", "catalogue");
    writeFile(dropDir + "/Linux/catalog_1.1.zip", "catalogue");
    writeFile(dropDir + "/wex_hw_config_2.0.xml", "configuration");
    writeFile(dropDir + "/wex_use_config_1.0.xml", "configuration");
    FUZZ_CHECK(scannerPath.size() < kBaseDirPathSize);
    (void)copyBounded(scannerDir, kBaseDirPathSize, scannerPath);
    setAgentTimeSource(&wex::fuzz::kScriptedClock);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Every input starts as a new process with fresh caches and no scanner files.
    (void)::unlink((cacheDirPath + "/" + kAgentPropertiesFile).c_str());
    (void)::unlink((cacheDirPath + "/" + kCmdsPropertiesFile).c_str());
    (void)dov_rmdir(scannerPath.c_str());
    FUZZ_CHECK(dov_mkdir(scannerPath.c_str()) == 0);
    clockNow = wex::fuzz::kQueueStart;
    detail::resetFullHwScanScheduled();
    forgetQueue();
    FUZZ_CHECK(init_taskmgr() == 0);
    FUZZ_CHECK(createCache() == 0);
    FUZZ_CHECK(dovAgentInitCommands() == 0);
    const wex::fuzz::MemFile file(data, size);
    std::int64_t timeoutBefore = 0;
    FUZZ_CHECK(getAgentCacheIntValue(AGENT_SERVICE_TIMEOUT, &timeoutBefore) == 0);

    ReadParametersArgs args{file.path().c_str(), dropDir.c_str()};
    const int rc = dovAgentReadParametersCommand(nullptr, &args);
    FUZZ_CHECK(rc == 1 || rc == 0 || rc == -1);
    std::int64_t timeout = 0;
    FUZZ_CHECK(getAgentCacheIntValue(AGENT_SERVICE_TIMEOUT, &timeout) == 0);
    FUZZ_CHECK(timeout == timeoutBefore || timeout >= 30);
    for (int id : kPeriodic) {
        const CommandSlot& slot = detail::commandQueue.block.slots[static_cast<std::size_t>(id)];
        FUZZ_CHECK(slot.Active == 0 || slot.Period > 0);
    }
    // A stored catalogue version names a file that is present.
    std::int64_t major = 0;
    std::int64_t minor = 0;
    FUZZ_CHECK(getAgentCacheIntValue(kLocalCatalogMajorId, &major) == 0);
    FUZZ_CHECK(getAgentCacheIntValue(kLocalCatalogMinorId, &minor) == 0);
    if (major != 0 || minor != 0) {
        const std::string catalogue = scannerPath + "/Linux/catalog_" + std::to_string(major) +
                                      "." + std::to_string(minor) + ".zip";
        struct stat st {};
        FUZZ_CHECK(::stat(catalogue.c_str(), &st) == 0);
    }
    FUZZ_CHECK(dovAgentCleanCommands() == 0);
    forgetQueue();
    FUZZ_CHECK(deleteCache() == 0);
    return 0;
}
