// The deployment flow of the setup program: arguments, configuration files,
// clean-up of older installations, certificates, boot service, the scanner
// tool set's installer, the agent's start and plug-in.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "common/child_process.h"

namespace wex::setup {

// Exit codes of the run (the process status keeps the low eight bits).
enum DeployResult : int {
    DEPLOY_OK = 0,
    DEPLOY_BAD_ARGUMENTS = -1,
    DEPLOY_OLD_CONF_UNREADABLE = -2,
    DEPLOY_FILES_NOT_SET = -2,
    DEPLOY_CERT_COPY_FAILED = -4,
    DEPLOY_CACHE_NOT_REMOVED = -7,
    DEPLOY_START_FAILED = -8,
    DEPLOY_STOP_FAILED = -10,
    DEPLOY_NOT_ROOT = -14,
    DEPLOY_SERVICE_FAILED = -29,
    DEPLOY_OTHER_INSTALL_DIR = -41,
    DEPLOY_SIGNATURE_NOT_REMOVED = -43,
    DEPLOY_NYX_FAILED = -505,
};

// Catalogue messages of the run.
enum DeployMessage : int {
    MSG_CANNOT_STOP = 4,
    MSG_SUCCESS = 14,
    MSG_SERVICE_FAILED = 22,
    MSG_CONF_NOT_LOADED = 27,
    MSG_INVALID_VALUE = 61,
    MSG_FILES_FOLDER = 73,
    MSG_CONF_NOT_WRITTEN = 74,
    MSG_COPY_FAILED = 75,
    MSG_START_FAILED = 77,
    MSG_PRIVILEGES = 79,
    MSG_ADDITIONAL_NOT_WRITTEN = 82,
    MSG_PARAMETERS = 90,
    MSG_NYX_FAILED = 104,
    MSG_USAGE = 111,
};

inline constexpr std::size_t kDeployTextSize = 512;
inline constexpr std::size_t kNyxSlotSize = 513;
inline constexpr std::size_t kOutputLineSize = 1024;
inline constexpr const char* kExploiterId = "8301-K47";

// 1 when the arguments are usable (each output a kDeployTextSize buffer).
[[nodiscard]] int readNewAgentBaseDir(int argc, char** argv, char* installDir, char* dataDir,
                                      char* responseFile);
void dovInit();
// Stops the child-process layer, localisation and logging; returns code.
int DovShutDown(int code);
// The catalogue text of message number (at most size-1 characters).
void getNlsMsg(int number, char* buffer, std::size_t size);
// 0, or (fatal only) DovShutDown(-7) after message 79.
[[nodiscard]] int remove_directory(const char* base, const char* name, int fatal);
// 0, or (fatal only) DovShutDown(-43) after message 79.
[[nodiscard]] int remove_file_list(const char* base, const char* subdirectory,
                                   const char* const* names, int count, int fatal);
// Reads the installer's output into the trace and waits for it.
void check_Nyx_install(int outputPipe, ChildProcessInfo* child, int* exitCode);
// The old software-distribution client's product directory: 1 found, else 0.
[[nodiscard]] int get_directory_parvis(const char* clientDir, char* buffer, std::size_t size);
// Runs argv, its output lines into lines when given. 1 ran (exit code
// stored), 0 not started.
[[nodiscard]] int execparv(char* const argv[], std::vector<std::string>* lines, int* exitCode,
                           int flags);
// The name of a parameter error code for the trace (buffer of at least 32 bytes).
void rcToString(int code, char* buffer);
// Whether the client's directory may be removed: absolute, canonical, no
// link, two components at least, and neither one of the given directories
// nor above one of them.
[[nodiscard]] bool removableProductDir(const char* dir, const std::vector<std::string>& kept);

// The program.
int wexsetupMain(int argc, char** argv);

}  // namespace wex::setup
