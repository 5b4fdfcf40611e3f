// The option table and the dispatch of one option, in the front end or in
// the daemon's service loop.
#include "agent/option_table.h"

#include <array>
#include <cstring>

#include "agent/daemon_commands.h"
#include "agent/sys_service.h"
#include "agent_trace.h"

namespace wex::agent {

namespace {

// Turns an option name or id into a function call, made in the front-end process with the
// request's own parameters or in the daemon with those of a channel record. On the front-end side,
// getCommand must fill the request before executeCommand calls the function in it. On the daemon
// side, handleCLIRequest waits, reads, executes and answers in that order, and a step that ends
// abnormally skips the later ones. Rows are found in a constant table, so the pointers the lookups
// return stay valid.
#define OPT_TRACE(...) detail::trace(TRACE_AGENT_CLI, __FILE__, __func__, __LINE__, __VA_ARGS__)
#define OPT_ERROR(...) detail::error(TRACE_AGENT_CLI, __FILE__, __func__, __LINE__, __VA_ARGS__)

// The options built so far; each keeps the id of its row in the complete table.
constexpr std::array<CliOption, 3> kAgentCommands = {{
    {"-g", CLI_OPTION_START, 1, 0, startAsDaemon},
    {"-e", CLI_OPTION_STOP, 1, 1, stopAgentCMD},
    {"-f", CLI_OPTION_FOREGROUND, 1, 0, serviceMainNotDeamon},
}};

// Options that get their parameters in the daemon.
constexpr std::array<int, 6> kDaemonOptionsWithParameters = {17, 18, 22, 23, 24, 27};

// Decides only what the daemon passes on: id 1 (-e) is not listed, so its function gets null and 0
// even if the record carried parameters.
bool takesParametersInDaemon(int id) {
    for (const int withParameters : kDaemonOptionsWithParameters)
        if (withParameters == id) return true;
    return false;
}

}  // namespace

const CliOption* findOptionByName(const char* name) {
    if (name == nullptr) return nullptr;
    for (const CliOption& option : kAgentCommands)
        if (std::strcmp(option.name, name) == 0) return &option;
    return nullptr;
}

const CliOption* findOptionById(int id) {
    for (const CliOption& option : kAgentCommands)
        if (option.id == id) return &option;
    return nullptr;
}

// The row is copied by value and a failed lookup leaves the request untouched. params and nparams
// are not set here; they remain the caller's to fill.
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

int executeCommand(CliRequest* request) {
    OPT_TRACE("executeCommand : entry");
    const int rc = request->option.function(request->params, request->nparams);
    OPT_TRACE("executeCommand: return code from executed command: %d ", rc);
    return rc;
}

int executeDaemonCommand(int id, int nparams, const char (&parms)[kCliMaxParams][kCliParamLength]) {
    const CliOption* option = findOptionById(id);
    // An id within the range can still lack a row: 3 passes both bounds but finds no option, so it
    // gives 1 just as -1 or 28 does.
    if (id < 0 || id >= kCliOptionIdCount || option == nullptr) {
        OPT_ERROR("executeDaemonCommand : the service requested is not valid (id out of range)");
        return CLI_FAILED;
    }
    int rc = 0;
    if (takesParametersInDaemon(id)) {
        // The count was checked when the record was read.
        char copy[kCliMaxParams][kCliParamLength] = {};
        // Option functions take writable parameters while the record is const, hence the copy.
        // Whole slots are copied, so nothing depends on a terminating NUL.
        for (int i = 0; i < nparams && i < kCliMaxParams; ++i)
            std::memcpy(copy[i], parms[i], kCliParamLength);
        rc = option->function(copy, nparams);
    } else {
        rc = option->function(nullptr, 0);
    }
    OPT_TRACE("execCommand: return code from executed command: %d ", rc);
    return rc;
}

int handleCLIRequest() {
    CliServiceRequest record{};
    int rc = waitClientRequest();
    if (rc != CLI_CHANNEL_DONE) {
        // A stop reported by the channel reaches no option row, so the stop function is called
        // directly here and at the two later channel steps.
        if (rc == CLI_CHANNEL_STOP) (void)stopAgentCMD(nullptr, 0);
        OPT_TRACE("handleCLIRequest: waitClient exited with code %d", rc);
        return rc;
    }
    rc = readService(&record);
    if (rc != CLI_CHANNEL_DONE) {
        if (rc == CLI_CHANNEL_STOP) (void)stopAgentCMD(nullptr, 0);
        OPT_TRACE("handleCLIRequest: readService exited abnormally with code %d", rc);
        return rc;
    }
    const int result = executeDaemonCommand(record.serviceId, record.parm_num, record.parms);
    OPT_TRACE("handleCLIRequest: the service %d exited with code %d", record.serviceId, result);
    // A stop leaves before answService is called, and its code tells the service loop to end.
    if (result == CLI_STOPPED) {
        OPT_TRACE("handleCLIRequest : exit by agent STOP");
        return CLI_STOPPED;
    }
    // A failed option is still answered: a result of 1 goes to the front end and is also returned
    // from here.
    rc = answService(&result);
    if (rc == CLI_CHANNEL_DONE) {
        OPT_TRACE("handleCLIRequest : exit");
        return result;
    }
    if (rc == CLI_CHANNEL_STOP) (void)stopAgentCMD(nullptr, 0);
    OPT_TRACE("handleCLIRequest: answService exited abnormally with code %d", rc);
    return rc;
}

}  // namespace wex::agent
