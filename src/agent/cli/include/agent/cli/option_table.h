// The front end's options: the option table, the lookup of an option by name
// or id, running an option in the front-end process or in the daemon, and
// the daemon's handler of one front-end request.
#pragma once

#include <cstddef>

#include "agent/cli/cli_comm.h"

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

// Option ids: the rows of the option table.
enum CliOptionId : int {
    CLI_OPTION_START = 0,             // -g
    CLI_OPTION_STOP = 1,              // -e
    CLI_OPTION_CAPTURE = 2,           // -capture
    CLI_OPTION_PLUGIN = 3,            // -p
    CLI_OPTION_INVENTORY = 4,         // the empty option
    CLI_OPTION_FOREGROUND = 5,        // -f
    CLI_OPTION_VERSION = 6,           // -v
    CLI_OPTION_REMOVE = 7,            // -r
    CLI_OPTION_RELOAD = 8,            // -reload
    CLI_OPTION_INSTALL = 9,           // -i
    CLI_OPTION_IMPCERT = 10,          // -impcert
    CLI_OPTION_SSLRELOAD = 11,        // -sslreload
    CLI_OPTION_SCAN = 12,             // -s
    CLI_OPTION_RESETCACHE = 13,       // -resetcache
    CLI_OPTION_CLONE = 14,            // -clone
    CLI_OPTION_SW = 15,               // -sw
    CLI_OPTION_HW = 16,               // -hw
    CLI_OPTION_PARAM = 17,            // -param
    CLI_OPTION_READ_PARAMETERS = 18,  // -read_parameters
    CLI_OPTION_PREPARE_UPLOAD = 19,   // -prepare_upload
    CLI_OPTION_CMDS = 20,             // -cmds
    CLI_OPTION_DUMP_CMDS = 21,        // -dump_cmds
    CLI_OPTION_SET = 22,              // -set
    CLI_OPTION_SWSCAN = 23,           // -swscan
    CLI_OPTION_SCANFS = 24,           // -scanfs
    CLI_OPTION_INNERIMPCERT = 25,     // -innerimpcert
    CLI_OPTION_FULLHW = 26,           // -fullhw
    CLI_OPTION_SELFUPDATE = 27,       // -selfupdate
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

// The row of an option, by name or id; null when there is none.
[[nodiscard]] const CliOption* findOptionByName(const char* name);
[[nodiscard]] const CliOption* findOptionById(int id);

// 0 with the row copied into the head of the request; 1 when no row matches.
[[nodiscard]] int getCommand(const char* name, CliRequest* request);
[[nodiscard]] int getCommand_from_id(int id, CliRequest* request);
// Runs the request's option in this process: the option's result.
int executeCommand(CliRequest* request);
// Runs option id in the daemon: its result; 1 for an id outside the table
// or of an option that runs in the front end.
int executeDaemonCommand(int id, int nparams, const char (&parms)[kCliMaxParams][kCliParamLength]);
// One turn of the daemon's service loop: 5 when the daemon must stop,
// otherwise the option's result or a channel code.
int handleCLIRequest();

}  // namespace wex::agent
