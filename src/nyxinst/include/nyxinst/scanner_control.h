// Places and scanner tools of an installation: the default directory, the
// permission pass, running the tools, the stop sequence before an upgrade or
// removal, and the scanner's trace directory below the common directory.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace wex::nyxinst {

class Installer;
struct NyxIni;

// One permission record of the pass after an installation.
class PathMode {
 public:
    PathMode() = default;
    PathMode(std::string root, std::string relative, mode_t pathMode, std::string pathScope)
        : rootDirectory(std::move(root)),
          relativePath(std::move(relative)),
          mode(pathMode),
          scope(std::move(pathScope)) {}

    std::string rootDirectory;
    std::string relativePath;  // empty: the root itself
    mode_t mode = 0;
    std::string scope;  // "all", "global" or "local"
};

// Sets the mode of every existing path in scope; a path reached through a
// link below its root is left alone and logged.
void applyPathModes(const std::vector<PathMode>& modes, bool local);
std::string getDefaultInstallDir(bool local);
bool isUserAdministrator();
// <home>/bin first on LD_LIBRARY_PATH, for the tools started afterwards.
void setupNyxBinPath(const std::string& home);
// Runs program (no shell) with the argument text split at blanks, a part in
// double quotes as one word; output discarded. The wait status, non-zero
// when it cannot be started.
int myExec(const std::string& program, const std::string& workingDirectory,
           const std::string& arguments);
bool isNonFatalOk(int status);
// Stops the scanners before an upgrade or removal; 0, or 7 at the first
// failure not ignored.
[[nodiscard]] int stopNyxBeforeUpdate(const std::string& home, bool disable, bool stopFileScanner);
int updateCommonTracePath(Installer& installer, const std::string& home);
int setCommonTracePath(Installer& installer, const NyxIni& record, const std::string& home);
[[nodiscard]] int saveNyxIni(Installer& installer, const NyxIni& record);
[[nodiscard]] int createCommonDir(Installer& installer, const std::string& path);
// The value of the file's common_trace_path line; empty when none.
std::string readCommonTracePath(const std::string& file);

}  // namespace wex::nyxinst
