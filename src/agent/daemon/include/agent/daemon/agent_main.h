// The entry of the wexagent program: the choice between the daemon and the
// front end, configuration, localisation, logging and directories at start,
// and the daemon's initialisation and shutdown sequences.
#pragma once

#include <cstddef>

#include "pon/catalog.h"

namespace wex::agent {

inline constexpr const char* kAgentVersion = "7.5.0.119";
inline constexpr const char* kAgentBuildLevel = "20140414-2200";
inline constexpr const char* kConfFileName = "wexagent.ini";
inline constexpr const char* kLogPropertiesName = "wexlog.properties";

inline constexpr std::size_t kAgentPathSize = 1024;

// Written by the main thread at start only.
extern char global_argv[kAgentPathSize];  // the program path as given
extern char conf_file[kAgentPathSize];    // confDir + "/wexagent.ini"
extern int cloneCmdDeleteFiles;           // set by -clone: clean up after it
extern pon_catd user_msg_cat;             // open only to print an early error

// Start kinds.
enum AgentExecType : int {
    AGENT_EXEC_TERMINAL = 0,  // standard input is a terminal: the front end
    AGENT_EXEC_DAEMON = 2,    // otherwise; with no option this process is the daemon
};

// Exit codes of the start itself.
inline constexpr int kExitNoDirectory = 1;
inline constexpr int kExitConfiguration = 22;
inline constexpr int kExitLogging = 23;

// The whole program: the exit code.
int wexagentMain(int argc, char** argv);
// Hands the layers below the agent what they call upward: the TLS stream to
// the HTTP client, the rescans and the unknown-agent plug-in to the
// communication control. wexagentMain does it first.
void installAgentCalls();
[[nodiscard]] int getAgentExecType();

// 0 ready; -1 the caches cannot be created; 1 any other failure.
[[nodiscard]] int serviceInitialization();
// 0.
int serviceFinalization();
// Threads started, the first hardware scan, the first plug-in scheduled. 0.
int startAgent();
// 1 ok; 0 failure.
[[nodiscard]] int initAgentInfo();
void printConfigurationParameters();

// Runs scan(0, 0), the first hardware scan, under the hardware-scan task
// permission, waiting for it at most waitSeconds and no longer than a stop
// request: the scan's result, or -1 when the permission was not had.
int runFirstHardwareScan(int (*scan)(int type, int force), int waitSeconds);
// The first scan's longest wait for its permission, in seconds.
inline constexpr int kFirstScanTaskWait = 300;

// Prints message n of the agent's catalogue on standard output, before
// logging exists.
void printEarlyMessage(int message);

}  // namespace wex::agent
