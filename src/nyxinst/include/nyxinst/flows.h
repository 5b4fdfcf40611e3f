// The installer's flows: fresh installation, upgrade and removal of one
// installation, and the deletion helpers they share.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace wex::nyxinst {

class Installer;
struct NyxIni;

// Script files below install/ customised for their home, in this order.
inline constexpr const char* kScriptList[] = {"rmdirs.bat", "probecfg.sh", "rmdirs.sh",
                                              "createlib.sh", "removelib.sh"};
inline constexpr char kSingleUserModeFile[] = "SingleUserMode";
inline constexpr char keyInstallType[] = "NYX_InstallType";
inline constexpr char valueInstallLocal[] = "local";
inline constexpr char valueInstallGlobal[] = "global";

const char* getInstallTypeName(bool local);
// Whether text holds a character that may not be pasted into a script run as
// root or into the registry: '"', '$', a backquote, a backslash or a control one.
bool hasUnsafePathCharacter(std::string_view text);

// With config/SingleUserMode in home, switches single-user permissions on.
bool singleUserModeFileFound(const std::string& home);
// Creates config/SingleUserMode when asked to, listed in the index.
void createSingleUserModeFlag(Installer& installer, const std::string& home,
                              const std::string& indexPath);
// Customises the scripts of the list for home and the common directory; -1
// when the common directory holds an unsafe character. With a journal the
// rewrites' temporary files are journaled.
int customiseScripts(const std::string& home, Installer* journal = nullptr);

// Unpacks the package into the record's home; 0, 1 for a package that cannot
// be read or holds nothing, else the first failed extraction's status.
[[nodiscard]] int extractNyxFiles(const std::string& package, Installer& installer,
                                  const NyxIni& record, bool fresh, const std::string& indexPath);
[[nodiscard]] int makeDirectory(Installer& installer, const std::string& base,
                                const std::string& name, mode_t mode);
[[nodiscard]] int createExtraDirectories(Installer& installer, const std::string& home);
int updateVariablesInScriptFile(const std::string& script, const std::string& home,
                                const std::string& common, Installer* journal = nullptr);
// 0 none recorded, 1 local, 2 global.
int getExistingInstallType(const std::string& home);
bool isInstallationCompatible(bool local, const std::string& home);
// A new installation in the record's home. keptExploiters (each followed by
// ':') are listed before this exploiter in the registry written.
[[nodiscard]] int performFreshInstallation(Installer& installer, NyxIni& record,
                                           const std::string& indexPath, bool registerExploiter,
                                           std::string_view keptExploiters = {});
// Upgrades (or only re-registers into) the existing installation. restart
// tells the caller to start the scanners again once the journal is settled.
[[nodiscard]] int updateExistingInstallation(Installer& installer, NyxIni& existing,
                                             const NyxIni& installerRecord,
                                             const std::string& indexPath, bool disable,
                                             bool& restart);
// Starts the scanners of home again after an upgrade; failures only log.
void restartNyx(const std::string& home);

// Removal of the exploiter, and of the installation with the last one.
// 1 when the registry or an installed file that exists cannot be deleted.
[[nodiscard]] int performUninstall(Installer& installer, NyxIni& existing,
                                   const NyxIni& installerRecord, const std::string& indexPath);
// Deletes the files the index lists (absolute paths below home only), then
// the index; whether it listed a line. failed is set when a listed file
// that exists could not be deleted.
bool cleanFilesFromList(const std::string& indexPath, const std::string& home, bool& failed);
void deleteTree(const std::string& directory, bool recursive, bool keep);
int deleteFile(const std::string& path);
int clearAndRemoveDir(Installer& installer, const std::string& base, const std::string& relative,
                      bool recursive);
int clearAndRemoveFiles(Installer& installer, const std::string& base,
                        const std::string& relative, bool recursive);
// Whether dir holds an index this installer wrote.
bool holdsInstallerIndex(const std::string& dir);

}  // namespace wex::nyxinst
