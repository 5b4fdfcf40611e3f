// The option table and the dispatch of one option, in the front end or in
// the daemon's service loop.
#include "agent/cli/option_table.h"

#include <array>
#include <cstring>

#include "agent/boot/boot_service.h"
#include "agent/cli/cert_import.h"
#include "agent/cli/cli_options.h"
#include "agent/cli/maintenance_options.h"
#include "agent/daemon/daemon_commands.h"
#include "agent/daemon/sys_service.h"
#include "agent/state/agent_trace.h"

namespace wex::agent {

namespace {

// The option table: each row's id is its index.
constexpr std::array<CliOption, kCliOptionIdCount> kAgentCommands = {{
    {"-g", CLI_OPTION_START, 1, 0, startAsDaemon},
    {"-e", CLI_OPTION_STOP, 1, 1, stopAgentCMD},
    {"-capture", CLI_OPTION_CAPTURE, 1, 0, captureCoreData},
    {"-p", CLI_OPTION_PLUGIN, 1, 1, execPlugin},
    {"", CLI_OPTION_INVENTORY, 1, 1, scheduleInventory},
    {"-f", CLI_OPTION_FOREGROUND, 1, 0, serviceMainNotDeamon},
    {"-v", CLI_OPTION_VERSION, 1, 0, printVersion},
    {"-r", CLI_OPTION_REMOVE, 1, 0, serviceRemove},
    {"-reload", CLI_OPTION_RELOAD, 1, 1, reload_configuration_file},
    {"-i", CLI_OPTION_INSTALL, 1, 0, serviceInstall},
    {"-impcert", CLI_OPTION_IMPCERT, 1, 0, importCertificate},
    {"-sslreload", CLI_OPTION_SSLRELOAD, 1, 1, SSLReload},
    {"-s", CLI_OPTION_SCAN, 1, 1, scheduleInventory},
    {"-resetcache", CLI_OPTION_RESETCACHE, 1, 0, execResetCache},
    {"-clone", CLI_OPTION_CLONE, 1, 0, prepareAgentClone},
    {"-sw", CLI_OPTION_SW, 1, 1, execSyncSwScan},
    {"-hw", CLI_OPTION_HW, 1, 1, execSyncHwScan},
    {"-param", CLI_OPTION_PARAM, 1, 1, getNewParameters},
    {"-read_parameters", CLI_OPTION_READ_PARAMETERS, 1, 1, readParametersFile},
    {"-prepare_upload", CLI_OPTION_PREPARE_UPLOAD, 1, 1, prepareUpload},
    {"-cmds", CLI_OPTION_CMDS, 1, 0, execCmds},
    {"-dump_cmds", CLI_OPTION_DUMP_CMDS, 1, 1, dumpCmds},
    {"-set", CLI_OPTION_SET, 1, 1, setConfigValue},
    {"-swscan", CLI_OPTION_SWSCAN, 1, 1, execNyxSwScan},
    {"-scanfs", CLI_OPTION_SCANFS, 1, 1, execNyxFsScan},
    {"-innerimpcert", CLI_OPTION_INNERIMPCERT, 1, 0, innerImportCertificate},
    {"-fullhw", CLI_OPTION_FULLHW, 1, 1, execFullHwScan},
    {"-selfupdate", CLI_OPTION_SELFUPDATE, 1, 1, execSelfUpdate},
}};
// Lets findOptionById index the table instead of searching it: the build fails unless each row
// sits at the position its id names. The "-p" row is fourth, so CLI_OPTION_PLUGIN must be 3; a row
// inserted above it without renumbering the ids is caught here.
static_assert([] {
    for (std::size_t i = 0; i < kAgentCommands.size(); ++i)
        if (kAgentCommands[i].id != static_cast<int>(i)) return false;
    return true;
}());

// Options that get their parameters in the daemon.
constexpr std::array<int, 6> kDaemonOptionsWithParameters = {17, 18, 22, 23, 24, 27};

// The ids listed above are plain numbers, which the assertion does not cover: 17 is "-param" and
// 27 is "-selfupdate". When rows move, the list has to move with them.
bool takesParametersInDaemon(int id) {
    for (const int withParameters : kDaemonOptionsWithParameters)
        if (withParameters == id) return true;
    return false;
}

}  // namespace

// The match is exact and case-sensitive, and the first matching row wins. The result points into
// the constant table, so it stays valid for the whole run and must not be freed.
const CliOption* findOptionByName(const char* name) {
    if (name == nullptr) return nullptr;
    for (const CliOption& option : kAgentCommands)
        if (std::strcmp(option.name, name) == 0) return &option;
    return nullptr;
}

// Both ends are checked before the cast, since a negative id turned into std::size_t would become
// a huge index.
const CliOption* findOptionById(int id) {
    if (id < 0 || id >= kCliOptionIdCount) return nullptr;
    return &kAgentCommands[static_cast<std::size_t>(id)];
}

// Copies the row into the request and leaves its parameters alone. On an unknown name or a null
// request it returns 1 and changes nothing.
int getCommand(const char* name, CliRequest* request) {
    const CliOption* option = findOptionByName(name);
    if (option == nullptr || request == nullptr) return 1;
    request->option = *option;
    return 0;
}

int getCommand_from_id(int id, CliRequest* request) {
    const CliOption* option = findOptionById(id);
    if (option == nullptr || request == nullptr) return 1;
    request->option = *option;
    return 0;
}

// Runs the handler in the calling process without looking at runInDaemon. The request must be
// non-null and already filled by getCommand or getCommand_from_id.
int executeCommand(CliRequest* request) {
    CLI_TRACE("executeCommand : entry");
    const int rc = request->option.function(request->params, request->nparams);
    CLI_TRACE("executeCommand: return code from executed command: %d ", rc);
    return rc;
}

// Both refusals return CLI_FAILED before a handler is called; otherwise the handler's own code
// comes back unchanged.
int executeDaemonCommand(int id, int nparams, const char (&parms)[kCliMaxParams][kCliParamLength]) {
    const CliOption* option = findOptionById(id);
    if (option == nullptr) {
        CLI_ERROR("executeDaemonCommand : the service requested is not valid (id out of range)");
        return CLI_FAILED;
    }
    // A front-end option run here would start a daemon inside the daemon or
    // wait on the daemon itself.
    if (option->runInDaemon == 0) {
        CLI_ERROR("executeDaemonCommand : the service requested %d does not run in the daemon", id);
        return CLI_FAILED;
    }
    int rc = 0;
    // An option outside the list gets a null array and a count of 0, even if the record carried
    // parameters. Id 18 receives its copied slots, while id 12 receives none.
    if (takesParametersInDaemon(id)) {
        // The count was checked when the record was read.
        char copy[kCliMaxParams][kCliParamLength] = {};
        // The handler takes a writable array but parms is const, so it works on a copy. Whole
        // slots are copied, terminators included, and slots past the count stay zeroed.
        for (int i = 0; i < nparams && i < kCliMaxParams; ++i)
            std::memcpy(copy[i], parms[i], kCliParamLength);
        rc = option->function(copy, nparams);
    } else {
        rc = option->function(nullptr, 0);
    }
    CLI_TRACE("execCommand: return code from executed command: %d ", rc);
    return rc;
}

// Serves one request: wait, read, run, answer. The return value is a channel code if a transfer
// failed, otherwise the command's own result.
int handleCLIRequest() {
    CliServiceRequest record{};
    int rc = waitClientRequest();
    if (rc != CLI_CHANNEL_DONE) {
        // A stop seen on the channel is carried out here, and its result is dropped because the
        // caller gets the channel code instead.
        if (rc == CLI_CHANNEL_STOP) (void)stopAgentCMD(nullptr, 0);
        CLI_TRACE("handleCLIRequest: waitClient exited with code %d", rc);
        return rc;
    }
    rc = readService(&record);
    if (rc != CLI_CHANNEL_DONE) {
        if (rc == CLI_CHANNEL_STOP) (void)stopAgentCMD(nullptr, 0);
        CLI_TRACE("handleCLIRequest: readService exited abnormally with code %d", rc);
        return rc;
    }
    const int result = executeDaemonCommand(record.serviceId, record.parm_num, record.parms);
    CLI_TRACE("handleCLIRequest: the service %d exited with code %d", record.serviceId, result);
    // After a stop command the function leaves before answService, so no answer is written from
    // here.
    if (result == CLI_STOPPED) {
        CLI_TRACE("handleCLIRequest : exit by agent STOP");
        return CLI_STOPPED;
    }
    // The command has already run by now. If the answer cannot be delivered, its result is
    // replaced by the channel code, but its effects remain.
    rc = answService(&result);
    if (rc == CLI_CHANNEL_DONE) {
        CLI_TRACE("handleCLIRequest : exit");
        return result;
    }
    if (rc == CLI_CHANNEL_STOP) (void)stopAgentCMD(nullptr, 0);
    CLI_TRACE("handleCLIRequest: answService exited abnormally with code %d", rc);
    return rc;
}

}  // namespace wex::agent
