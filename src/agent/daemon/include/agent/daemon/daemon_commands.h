// The daemon's start prerequisites (child processes, FIPS and security
// settings, the toolkit's prerequisite script and environment, the signature
// context, the scanner tool set) around its service main loop; the stop
// option run inside the daemon; the configuration reload.
#pragma once

#include <cstdint>

namespace wex::agent {

// Set when the daemon start begins (seconds since 1970).
extern std::int32_t agent_startup_time;

// Results of isQorvexRequired.
inline constexpr int kQorvexRequired = 0;
inline constexpr int kQorvexNotRequired = 21;
inline constexpr int kQorvexRequirementError = 1;

inline constexpr const char* kQorvexCheckScript = "private_checkinstall";

// notify 1: a launcher waits on descriptor 0. serviceMain's result (20 after
// a normal stop), or 2, 28 or 58 when a prerequisite fails.
int startServiceCMD(int notify);
// startServiceCMD(1).
int startDaemon();
// The -f option: this process becomes the daemon without a launcher.
int serviceMainNotDeamon(char (*params)[512], int nparams);
// The -e option in the daemon: shuts the agent down; 5.
int stopAgentCMD(char (*params)[512], int nparams);
// 0 the security level needs the toolkit; 21 it does not; 1 the level is
// missing or not 0..2.
[[nodiscard]] int isQorvexRequired();
// Runs the toolkit's prerequisite script, tracing its output: 0 it exited
// with 0; 1 otherwise.
[[nodiscard]] int checkQorvexPrerequisites(const char* toolkitDir);
// The -reload option and the hang-up: wexagent.ini reloaded and the trace
// level, trace size and message-log size applied. 0; 26 a default replaced
// an invalid value; 22 the reload failed.
int reload_configuration_file(char (*params)[512], int nparams);

}  // namespace wex::agent
