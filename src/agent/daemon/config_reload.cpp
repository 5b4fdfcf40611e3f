// The configuration reload of the -reload option and the hang-up signal.
#include <cstring>
#include <string>

#include "agent/cli/option_table.h"
#include "agent/daemon/agent_main.h"
#include "agent/daemon/daemon_commands.h"
#include "agent/state/agent_trace.h"
#include "common/base_dir.h"
#include "common/config_store.h"
#include "common/trace.h"

namespace wex::agent {

namespace {

constexpr std::size_t kLogValueSize = 64;

// The value of a trace or message-log key when it has one.
bool logSetting(int key, char (&value)[kLogValueSize]) {
    std::memset(value, 0, sizeof value);
    return getConfigurationValue(key, value, static_cast<int>(sizeof value)) == kConfOk;
}

}  // namespace

int reload_configuration_file(char (*)[512], int) {
    // Built here, not in conf_file: the hang-up runs on the signals listener.
    std::string path(confDir, strnlen(confDir, kBaseDirPathSize - 1));
    path += '/';
    path += kConfFileName;
    const int rc = loadConfFile(path.c_str(), 1, kConfModeAgent);
    if (rc != kConfOk && rc != kConfDefaultUsed) {
        detail::error(TRACE_START_STOP, __FILE__, __func__, __LINE__,
                      "ERROR - reload_configuration_file: reloading the configuration file.");
        return CLI_CONFIG_ERROR;
    }
    char value[kLogValueSize];
    if (logSetting(TRACE_LEVEL, value)) confTraceLevel(value);
    if (logSetting(TRACE_SIZE, value)) confTraceSize(value);
    if (logSetting(MSGLOG_SIZE, value)) confMsgLogSize(value);
    return rc == kConfDefaultUsed ? CLI_RELOAD_DEFAULTS : CLI_OK;
}

}  // namespace wex::agent
