// Installation helpers shared by the agent and the setup program: the agent's
// base directory from an existing configuration file, "/.." resolution, file
// copies, URL decoding, starting and stopping the agent, environment lists.
#pragma once

#include <sys/types.h>

#include <cstddef>

// Paths these helpers work on hold at most kInstallPathSize - 1 characters.
inline constexpr std::size_t kInstallPathSize = 1024;

// Copies the configuration directory with its trailing "/" into buffer (at
// least kInstallPathSize bytes). 1.
int retrieveCfgDir(char* buffer);
// 1 when the path exists, else 0.
[[nodiscard]] int checkPath(const char* path);
// The value of the entry named key in the configuration directory's
// wexagent.ini, read as a property file (at most size-1 characters). 0
// found; 2 no file; 1 any other failure or key missing.
[[nodiscard]] int getAgentValueFromIni(char* buffer, std::size_t size, const char* key);
[[nodiscard]] int getAgentInstallDir(char* buffer, std::size_t size);
// agent_base_dir with "/.." resolved when possible: 0, or the lookup's result.
[[nodiscard]] int readAgentBaseDir(char* buffer, std::size_t size);
// Removes every ".." component with the component before it, in place. 0
// resolved or nothing to resolve; 1 (path unchanged) when it begins with
// ".", climbs above its first component, or is too long.
[[nodiscard]] int resolvePath(char* path);
// Turns backslashes into "/" in place.
void correctWinPath(char* path);

// Removes target (retrying for about 40 s while a removal fails) and copies
// source over it with its permission bits. 0, or -1.
[[nodiscard]] int copyFile(const char* source, const char* target);
// copyFile, the copy getting exactly mode instead: created owner-only and
// never wider than mode on the way (a private key stays private).
[[nodiscard]] int copyFileWithMode(const char* source, const char* target, mode_t mode);
// Copies source into target (created or truncated) in 2048-byte chunks and
// gives it the source's permission bits. 1 copied, 0 failed.
[[nodiscard]] int copy(const char* source, const char* target);
void oneSecondWait();
// URL-decodes in place: 1 decoded, 0 unchanged, -1 on a control or
// non-ASCII byte, a malformed "%" or "%00".
[[nodiscard]] int decodeContent(char* text);

// Results of startService and stopService.
enum ServiceResult : int {
    SERVICE_OK = 0,
    SERVICE_PROGRAM_MISSING = 1,
    SERVICE_FAILED = 2,
    SERVICE_PREREQ_MISSING = 3,
    SERVICE_CAPACITY_INCONSISTENT = 60,
};
// Runs dir + "wexagent" (dir ends with "/") with -g, resp. -e, and maps its
// exit code.
[[nodiscard]] int startService(const char* dir);
[[nodiscard]] int stopService(const char* dir);

// Puts value and ":" in front of the variable unless value is already one of
// its ":"-separated items. 0, or non-zero.
[[nodiscard]] int env_var_prepend(const char* name, const char* value);
// 1 when one of the separator-delimited tokens of list equals item; the list
// is cut up in place.
[[nodiscard]] int s1_contains_s2(char* list, const char* item, const char* separators);

int checkVMType();
int checkVMPrereq();
