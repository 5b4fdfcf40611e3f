// Removal: the exploiter leaves the registry; with the last one the whole
// installation is deleted. Deletions are not journaled.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <vector>

#include "line_reader.h"
#include "nyxinst/common_dir.h"
#include "nyxinst/file_index.h"
#include "nyxinst/file_ops.h"
#include "nyxinst/flows.h"
#include "nyxinst/installer.h"
#include "nyxinst/names.h"
#include "nyxinst/nyx_ini.h"
#include "nyxinst/scanner_control.h"
#include "nyxinst/settings.h"
#include "safe_path.h"

namespace wex::nyxinst {
namespace {

// Takes an exploiter off the registry and, when no other remains, deletes the installation.
// performUninstall stops the scanners, lets cleanFilesFromList delete the files named by the
// index, and then has the directories removed by removeLeftovers, or by clearKnownDirectories if
// the index gave nothing. clearAndRemoveDir and clearAndRemoveFiles first ask clearablePath
// whether a link lies on the way, then hand over to deleteTree. The registry file is deleted after
// the home, so an interrupted removal can still find the installation on the next run.
constexpr char kIndexHead[] = "# File created by NYX: ";

// These strings are built at start-up in the order written, and each one uses those above it, so
// the order must be kept.
const std::string kClientDir = std::string(auxDirInstall) + "/PARV_CLI";
const std::string kClientPlatformDir = kClientDir + "/" + interp;
const std::string kClientBin = kClientPlatformDir + "/bin";
const std::string kClientLib = kClientPlatformDir + "/lib";
const std::string kMessageCatalogues = kClientPlatformDir + "/msg_cat";
const std::string kDefaultCatalogue = kMessageCatalogues + "/C";
constexpr const char* kToolConfigDirs[] = {"bin/etc/probehw",  "bin/etc/probeuse",
                                           "bin/etc/probenet", "bin/etc/probefs",
                                           "bin/etc/probesw",  "bin/etc/probevpd"};
constexpr char kUninstallDir[] = "_uninst";

void rmdirBelow(const std::string& home, const std::string& relative) {
    (void)removeDirectory(makeFileName(home, relative));
}

// What is left once the index's files are gone.
void removeLeftovers(Installer& installer, const std::string& home) {
    (void)clearAndRemoveDir(installer, home, kUninstallDir, false);
    // Inner directories go before the ones that hold them, since a directory can only be removed
    // once it is empty.
    for (const std::string& dir : {kClientBin, kClientLib, kDefaultCatalogue}) rmdirBelow(home, dir);
    for (const std::string& dir : {kMessageCatalogues, kClientPlatformDir, kClientDir})
        (void)clearAndRemoveDir(installer, home, dir, false);
    (void)clearAndRemoveDir(installer, home, auxDirInstall, false);
    for (const char* dir : kToolConfigDirs) (void)clearAndRemoveDir(installer, home, dir, false);
    (void)clearAndRemoveDir(installer, home, binEtcDir, false);
    for (const char* dir : {"bin/plugins", "bin/customscanners", "bin"}) rmdirBelow(home, dir);
    (void)clearAndRemoveDir(installer, home, zrkPropertiesDir, true);
    (void)clearAndRemoveDir(installer, home, zrkCfgDir, true);
    (void)clearAndRemoveDir(installer, home, logDir, false);
    (void)clearAndRemoveDir(installer, home, cacheDir, true);
    (void)removeDirectory(home);
}

// Without an index: every known directory emptied, the home last.
void clearKnownDirectories(Installer& installer, const std::string& home) {
    // Directories that removeLeftovers merely removes are also cleared of their files here,
    // because no index has done that. The inner ones again come first.
    for (const std::string& dir : {std::string(kUninstallDir), kClientBin, kClientLib,
                                   kDefaultCatalogue, kMessageCatalogues, kClientPlatformDir,
                                   kClientDir, std::string(auxDirInstall)})
        (void)clearAndRemoveDir(installer, home, dir, false);
    for (const char* dir : kToolConfigDirs) (void)clearAndRemoveDir(installer, home, dir, false);
    for (const char* dir : {"bin/etc", "bin/plugins", "bin/customscanners", "bin"})
        (void)clearAndRemoveDir(installer, home, dir, false);
    (void)clearAndRemoveDir(installer, home, zrkPropertiesDir, true);
    (void)clearAndRemoveDir(installer, home, "config/xss", false);
    (void)clearAndRemoveDir(installer, home, zrkCfgDir, true);
    (void)clearAndRemoveDir(installer, home, logDir, false);
    (void)clearAndRemoveDir(installer, home, cacheDir, true);
    (void)clearAndRemoveDir(installer, home, "", false);
}

}  // namespace

// std::remove also takes an empty directory, which deleteTree relies on for subdirectories when it
// is not recursive.
int deleteFile(const std::string& path) {
    logLine("DEL: " + path);
    return std::remove(path.c_str());
}

void deleteTree(const std::string& directory, bool recursive, bool keep) {
    struct stat top {};
    if (::lstat(directory.c_str(), &top) != 0) return;
    // A link in place of the directory goes as a link: nothing is deleted through it.
    if (S_ISLNK(top.st_mode)) {
        (void)deleteFile(directory);
        return;
    }
    std::vector<std::string> names;
    (void)enumerateFiles(directory, names);
    for (const std::string& name : names) {
        const std::string path = makeFileName(directory, name);
        struct stat st {};
        // lstat does not follow links, so a link to a directory counts as a file below and is
        // itself deleted, not its target. An entry that has vanished meanwhile is skipped.
        if (::lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode) && recursive)
            deleteTree(path, true, keep);
        else
            (void)deleteFile(path);
    }
    // keep is passed down as well, so a recursive call with keep deletes the files and leaves all
    // the directories. If something could not be deleted, the directory stays and nothing is
    // logged for it.
    if (!keep && removeDirectory(directory) == 0) logLine("RMDIR: " + directory);
}

namespace {

// The directory to clear, when no link leads to it below the home (or base).
std::optional<std::string> clearablePath(const Installer& installer, const std::string& base,
                                         const std::string& relative) {
    // An empty relative path stands for the base itself.
    const std::string path = relative.empty() ? base : makeFileName(base, relative);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    const std::string at = normalisedPath(path);
    const auto slash = at.find_last_of('/');
    // The check covers the parent, for "/opt/nyx/bin" that is "/opt/nyx". The last component is
    // left out because deleteTree deals with a link there itself.
    const std::string parent = slash == std::string::npos || slash == 0 ? at : at.substr(0, slash);
    if (!linkFreeBelow(boundaryFor(installer, at, normalisedPath(base)), parent, false)) {
        logLine("Not removing " + path + ": reached through a link");
        return std::nullopt;
    }
    return path;
}

}  // namespace

// Returns 0 in every case: a missing directory or one reached through a link is skipped, not
// reported as a failure.
int clearAndRemoveDir(Installer& installer, const std::string& base, const std::string& relative,
                      bool recursive) {
    if (const auto path = clearablePath(installer, base, relative))
        deleteTree(*path, recursive, false);
    return 0;
}

int clearAndRemoveFiles(Installer& installer, const std::string& base, const std::string& relative,
                        bool recursive) {
    if (const auto path = clearablePath(installer, base, relative))
        deleteTree(*path, recursive, true);
    return 0;
}

// Returns whether the index held any line that is not a comment; false makes performUninstall
// clear the known directories instead. failed is set on an error but not reset, so the caller has
// to start it at false.
bool cleanFilesFromList(const std::string& indexPath, const std::string& home, bool& failed) {
    if (indexPath.empty()) return false;
    const std::string root = normalisedPath(home);
    bool seen = false;
    const LineRead read = forEachLine(indexPath, [&](std::string_view text) {
        if (!text.empty() && text.front() == '#') return true;
        seen = true;
        const std::string line(text);
        logLine("RM FILE: " + line);
        // Only what this installation holds: an edited index names nothing else.
        if (line.empty() || line.front() != '/') return true;
        // Resolving ".." must come before the test below: "/opt/nyx/../x" becomes "/opt/x", which
        // is not below "/opt/nyx" and is skipped.
        const std::string path =
            normalisedPath(std::filesystem::path(line).lexically_normal().string());
        if (!isBelow(path, root) || !linkFreeBelow(root, path, true)) return true;
        // Missing files and listed directories are no failure.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR && errno != EISDIR)
            failed = true;
        return true;
    });
    if (read == LineRead::CannotOpen) return false;
    // The index goes after the files it names, so a run interrupted earlier finds it again.
    if (seen && ::unlink(indexPath.c_str()) != 0 && errno != ENOENT) failed = true;
    return seen;
}

bool holdsInstallerIndex(const std::string& dir) {
    bool found = false;
    (void)forEachLine(makeFileName(dir, NYX_FILE_INDEX), [&found](std::string_view text) {
        // The first line alone decides, as returning false ends the reading. A missing or empty
        // index leaves found at false.
        found = text.starts_with(kIndexHead);
        return false;
    });
    return found;
}

int performUninstall(Installer& installer, NyxIni& existing, const NyxIni& installerRecord,
                     const std::string& indexPath) {
    const Settings& s = settings();
    const std::string home = existing.homeDirectory;
    const std::string& id = installerRecord.exploiters;
    if (!isExploiterInNyxIni(existing, id)) {
        logLine("NYX not installed for exploiter " + id + ", nothing to do");
        // An unknown exploiter normally ends the removal with success. A list of just ":" has no
        // users left, so the deletion goes ahead; the removal below then returns -1, which is not
        // taken as a remaining user.
        if (existing.exploiters != ":") return 0;
        logLine("Exploiter list empty, ok to remove anyway");
    }
    if (removeExploiterFromNyxIni(existing, id) == 1) {
        logLine("Exploiter list not empty, updating INI file only");
        return saveNyxIni(installer, existing);
    }
    setupNyxBinPath(home);
    const int stopped = stopNyxBeforeUpdate(home, false, true);
    // Nothing has been deleted yet, and the name has left the list only in memory. The registry on
    // disk still has it, so the removal can be repeated.
    if (stopped != 0) {
        logLine("Could not shutdown NYX.");
        return stopped;
    }
    bool failed = false;
    if (!indexPath.empty()) (void)apply_fix_to_nyx_files(existing, indexPath, &installer);
    if (cleanFilesFromList(indexPath, home, failed))
        removeLeftovers(installer, home);
    else
        clearKnownDirectories(installer, home);
    // The common directory belongs to global installations, so removing a local one leaves it
    // alone. Its log directory is cleared first, as the second call does not descend.
    if (!s.localInstall) {
        const std::string common = getMorvelCommonDir();
        (void)clearAndRemoveDir(installer, common, std::string(nyxCommonDir) + "/" + logDir, false);
        (void)clearAndRemoveDir(installer, common, nyxCommonDir, false);
    }
    const std::string ini = getNyxIniFilename(s.localInstall);
    // A registry file that is already gone is fine, which lets a repeated removal finish.
    if (deleteFile(ini) != 0 && errno != ENOENT) failed = true;
    const std::string location = getNyxIniLocation(s.localInstall);
    (void)removeDirectory(location);
    logLine("RMDIR: " + location);
    return failed ? 1 : 0;
}

}  // namespace wex::nyxinst
