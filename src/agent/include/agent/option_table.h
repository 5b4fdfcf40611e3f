// The front end's options: the option table, the lookup of an option by name
// or id, running an option in the front-end process or in the daemon, and
// the daemon's handler of one front-end request.
#pragma once

#include <cstddef>

#include "agent/cli_comm.h"

namespace wex::agent {

// An option function gets its parameters (null in the daemon for options
// that take none) and their count; it returns a front-end result code.
using CliOptionFunction = int (*)(char (*params)[kCliParamLength], int nparams);

inline constexpr std::size_t kCliOptionNameSize = 32;

struct CliOption {
    char name[kCliOptionNameSize];
    int id;  // the option's row in the complete table
    int supported;
    int runInDaemon;  // 1: sent to the daemon; 0: runs in the front-end process
    CliOptionFunction function;
};

// One front-end request in memory.
struct CliRequest {
    CliOption option;
    char params[kCliMaxParams][kCliParamLength];
    int nparams;
};

// Option ids.
enum CliOptionId : int {
    CLI_OPTION_START = 0,       // -g
    CLI_OPTION_STOP = 1,        // -e
    CLI_OPTION_FOREGROUND = 5,  // -f
    kCliOptionIdCount = 28,
};

// Front-end result codes these options produce beyond the channel's.
enum CliResultCode : int {
    CLI_OK = 0,
    CLI_FAILED = 1,
    CLI_START_FAILED = 2,
    CLI_STOPPED = 5,
    CLI_ALREADY_RUNNING = 12,
    CLI_DAEMON_ENDED = 20,  // a daemon or launch child that ended: no message
    CLI_UNSUPPORTED = 24,
    CLI_USAGE = 25,
    CLI_RELOAD_DEFAULTS = 26,
    CLI_CONFIG_ERROR = 22,
    CLI_NYX_INIT_FAILED = 28,
    CLI_QORVEX_PREREQUISITES = 58,
    kCliResultMax = 66,
};

// The options built so far, by id.
[[nodiscard]] const CliOption* findOptionByName(const char* name);
[[nodiscard]] const CliOption* findOptionById(int id);

// 0 with the row copied into the head of the request; 1 when no row matches.
[[nodiscard]] int getCommand(const char* name, CliRequest* request);
[[nodiscard]] int getCommand_from_id(int id, CliRequest* request);
// Runs the request's option in this process: the option's result.
int executeCommand(CliRequest* request);
// Runs option id in the daemon: its result; 1 for an id without an option.
int executeDaemonCommand(int id, int nparams, const char (&parms)[kCliMaxParams][kCliParamLength]);
// One turn of the daemon's service loop: 5 when the daemon must stop,
// otherwise the option's result or a channel code.
int handleCLIRequest();

}  // namespace wex::agent
