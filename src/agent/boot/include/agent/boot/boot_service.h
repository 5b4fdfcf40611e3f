// The boot service: the init script that starts the agent at boot and stops
// it at shutdown, and its start and kill links in the run-level directories.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace wex::agent {

// Fixed paths, below the system root when used.
inline constexpr const char* kInitScript = "/etc/init.d/wex";
struct RunLevelLink {
    const char* path;
};
inline constexpr std::array<RunLevelLink, 7> kRunLevelLinks = {{
    {"/etc/rc0.d/K01wex"},
    {"/etc/rc1.d/K01wex"},
    {"/etc/rc2.d/S01wex"},
    {"/etc/rc3.d/S01wex"},
    {"/etc/rc4.d/S01wex"},
    {"/etc/rc5.d/S01wex"},
    {"/etc/rc6.d/K01wex"},
}};

// Writes the init script for program (a file name) installed in dir (ending
// with "/") and makes the links: 1 written; 0 the script cannot be written
// or the directory holds characters a shell script cannot carry safely.
int setAsService(const char* program, const char* dir);
// The init script's text for program in dir; empty when dir or program holds
// a character outside the safe set.
[[nodiscard]] std::string initScriptText(const char* program, const char* dir);

// -i and -r: 0 done; 12 the daemon runs; 1 error. Parameters are ignored.
int serviceInstall(char (*params)[512], int nparams);
int serviceRemove(char (*params)[512], int nparams);

int installService();
int enableService();
int removeService();
int disableService();
// 1 every link exists; 0 a link cannot be made (the later ones are not tried).
int makeLinks();
// 1 every removal succeeded; 0 otherwise.
int removeLinks();
// Seed material for identifiers: the time of day and the host name.
struct RandomSeed {
    std::int32_t seconds;
    std::int32_t microseconds;
    char host[256];
};
// Fills the record; gethostname's result.
int fillRandomData(RandomSeed* record);

// Runs a shell command line and waits: 1 it exited with 0; 0 otherwise.
int dov_execute(const char* command, int logger, const char* function);

}  // namespace wex::agent
