// Upgrade of an existing installation: stop the scanners, unpack again while
// keeping the installed Nyx.properties, merge it, update the registry.
#include <sys/stat.h>

#include <cstdio>
#include <vector>

#include "nyxinst/common_dir.h"
#include "nyxinst/file_ops.h"
#include "nyxinst/flows.h"
#include "nyxinst/installer.h"
#include "nyxinst/names.h"
#include "nyxinst/nyx_ini.h"
#include "nyxinst/scanner_control.h"
#include "nyxinst/settings.h"
#include "nyxinst/text_file.h"

namespace wex::nyxinst {
namespace {

// Moves every file below dir to its backup name (journaled), so that a
// rollback brings the old content back and a commit deletes it.
void backUpTree(Installer& installer, const std::string& dir) {
    // The names are collected before the first file is moved, so backups made in the loop are not
    // picked up in turn.
    std::vector<std::string> names;
    (void)enumerateFiles(dir, names);
    for (const std::string& name : names) {
        const std::string path = makeFileName(dir, name);
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) continue;
        // Because of lstat a link to a directory is treated as a file and not descended into.
        if (S_ISDIR(st.st_mode))
            backUpTree(installer, path);
        else
            (void)prepareTarget(installer, path);
    }
}

// Keeps a line's text up to its first "=" and puts value after it.
void replaceValue(std::string& line, const std::string& value) {
    // A line without "=" gains one. The key's spacing stays as it was, unlike with setValueForKey.
    const auto equals = findKeyValSeparator(line);
    if (equals) line.erase(*equals);
    line += "=" + value;
}

// Works on the properties file kept from the installed version: refresh version and build date,
// add missing defaults, expand tokens, then save. Only a failure there returns early; the trace
// file and the scripts come after it, and the first error among them is returned.
int mergeProperties(Installer& installer, const std::string& home, const NyxIni& installerRecord) {
    const Settings& s = settings();
    const std::string config = makeFileName(home, zrkCfgDir);
    const std::string path = makeFileName(config, nyxProps);
    logLine("Customizing properties file: " + path);
    TextLines lines;
    int result = loadTextFile(lines, path);
    if (result != 0) {
        logLine("Could not load property file");
        return result;
    }
    // Taken from the installed settings here because the trace file further down is set up from
    // them.
    const std::string traceLevel = getValueForKey(lines, "trace_level");
    const std::string traceFilePath = getValueForKey(lines, "trace_file_path");
    const std::string traceFile = getValueForKey(lines, "trace_file");

    const NyxVersion& v = installerRecord.version;
    if (const auto at = findKeyInText(lines, "version"))
        replaceValue(lines[*at], std::to_string(v.major) + "." + std::to_string(v.minor) + "." +
                                     std::to_string(v.release) + "." + std::to_string(v.build));
    if (const auto at = findKeyInText(lines, "build_date"))
        replaceValue(lines[*at], installerRecord.buildDate);
    else
        lines.push_back("build_date=" + installerRecord.buildDate);
    for (const PropertyDefault& row : NyxPropertiesUpdate) {
        // A row with a null key or value ends the table.
        if (row.key == nullptr || row.value == nullptr) break;
        // Only absent keys are added, so values set in the installation survive. This comes before
        // the token replacement so that tokens in the defaults are expanded too.
        if (!findKeyInText(lines, row.key)) lines.push_back(std::string(row.key) + "=" + row.value);
    }
    (void)searchAndReplaceString(lines, "$(NYX_DestinationDir)", home);
    (void)searchAndReplaceString(lines, "$(NYX_ConfigRootDirectory)", home);
    (void)searchAndReplaceString(lines, "$(MorvelCommonDir)", getMorvelCommonDir());
    (void)searchAndReplaceString(lines, "$(FileSeparator)", "/");
    (void)searchAndReplaceString(lines, "$(fscanner_mode)", s.fileScannerMode);
    // The kept file is the installation's own: a rollback must bring it back.
    result = backupFile(installer, path);
    // The file is written only once its backup has succeeded.
    if (result == 0) result = saveTextFile(lines, path, &installer);
    if (result != 0) {
        logLine("Could not save property file");
        return result;
    }

    logLine("Looking for Trace Dir");
    if (const auto at = findKeyInText(lines, "trace_file_path")) {
        const auto equals = findKeyValSeparator(lines[*at]);
        if (equals) logLine("Trace Dir: " + lines[*at].substr(*equals + 1));
    }

    const std::string tracePath = makeFileName(config, traceProps);
    logLine("Customizing property file: " + tracePath);
    TextLines trace;
    result = loadTextFile(trace, tracePath);
    if (result != 0) {
        logLine("Could not load property file");
    } else {
        // The package's copy comes with the tokens a fresh installation replaces.
        (void)searchAndReplaceString(trace, "$(NYX_DestinationDir)", home);
        (void)searchAndReplaceString(trace, "$(NYX_ConfigRootDirectory)", home);
        (void)setValueForKey(trace, "handlers.traceFile.fileName", traceFilePath + "/" + traceFile);
        (void)searchStringInKeyAndReplaceValue(trace, ".loggers.trcLogger.level",
                                               "DEBUG_" + traceLevel);
        result = saveTextFile(trace, tracePath, &installer);
        logLine(result != 0 ? "Could not save property file" : "File saved successfully");
    }
    // The scripts are customised even if the trace file failed, but that earlier error is kept as
    // the result.
    if (!s.localInstall) {
        const int scripts = customiseScripts(home, &installer);
        if (result == 0) result = scripts;
    }
    return result;
}

}  // namespace

// Counterpart of the "-disable all" step in stopNyxBeforeUpdate. A failure is only logged, so the
// caller does not learn of it.
void restartNyx(const std::string& home) {
    const std::string bin = makeFileName(home, zrkBinDir);
    if (myExec(makeFileName(bin, probecfgExe), bin, "-enable all") != 0)
        logLine("*** Error: could not restart NYX.");
}

// An upgrade runs stop, backup, extraction and merge in that order, each step only if those before
// it succeeded. Otherwise just the exploiter entry and the build date may change. The record in
// existing is altered in memory and saved at the end.
int updateExistingInstallation(Installer& installer, NyxIni& existing,
                               const NyxIni& installerRecord, const std::string& indexPath,
                               bool disable, bool& restart) {
    const Settings& s = settings();
    const std::string home = existing.homeDirectory;
    const int order = existing.version.compare(installerRecord.version);
    // Equal versions are decided by build date, and a difference of 0 counts as an upgrade, so
    // running the same package again reinstalls it.
    const bool upgrade =
        order < 0 || (order == 0 && convertBuildDate(installerRecord.buildDate) -
                                            convertBuildDate(existing.buildDate) >=
                                        0);
    (void)singleUserModeFileFound(home);
    int result = 0;
    bool changed = false;
    restart = false;
    if (!upgrade) {
        logLine("Installed NYX is not older than this version, updating exploiters only");
    } else {
        logLine("Installed NYX is older, performing upgrade");
        setupNyxBinPath(home);
        // The programs are stopped before their files are replaced; if that fails, nothing is
        // backed up or unpacked.
        result = stopNyxBeforeUpdate(home, disable, true);
        if (result != 0) logLine("Cannot stop NYX for update");
        if (result == 0) {
            backUpTree(installer, makeFileName(home, zrkPropertiesDir));
            // The index is recreated from scratch; a rollback needs the old one.
            struct stat st {};
            if (!indexPath.empty() && ::lstat(indexPath.c_str(), &st) == 0)
                result = backupFile(installer, indexPath);
        }
        if (result == 0) {
            // Needs the backups made above, since the properties tree is filled again from the
            // package.
            result = extractNyxFiles(s.zrkPackage, installer, existing, false, indexPath);
            if (result != 0) logLine("File extraction failed");
        }
        if (result == 0) result = mergeProperties(installer, home, installerRecord);
        // Set even after a failed step, but then only in memory, because saving requires a result
        // of 0.
        existing.version = installerRecord.version;
        changed = true;
        // Set after a failed stop or extraction too, as some programs may already be down by then.
        restart = true;
    }
    if (result == 0 && !s.localInstall) (void)updateCommonTracePath(installer, home);
    const std::string& id = installerRecord.exploiters;
    // A package older than the installation can still add its exploiter if the record does not
    // list it yet.
    if (result == 0 && (upgrade || !isExploiterInNyxIni(existing, id))) {
        if (s.skipExploiterRegistration) {
            logLine("Exploiter registration skipped");
        } else {
            logLine("Adding exploiter " + id + " to INI file");
            (void)addExploiterToNyxIni(existing, id);
            changed = true;
        }
    }
    // Without an upgrade this applies when the package has a lower version but a later build date.
    // The old date has to stay in the record until here, because the upgrade decision compares
    // against it.
    if (result == 0 && (upgrade || convertBuildDate(installerRecord.buildDate) >
                                       convertBuildDate(existing.buildDate))) {
        logLine("Updating BuildDate informations to: " + installerRecord.buildDate);
        existing.buildDate = installerRecord.buildDate;
        changed = true;
    }
    // The record is written once, after all changes, and not at all when a step failed or nothing
    // changed.
    if (result == 0 && changed) {
        result = saveNyxIni(installer, existing);
        if (result != 0) logLine("*** Error: could not add exploiter to INI file.");
    }
    createSingleUserModeFlag(installer, home, indexPath);
    return result;
}

}  // namespace wex::nyxinst
