// Fresh installation: unpacking the package, the working directories, the
// customised property files and scripts, the registry and the install type.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "nyxinst/common_dir.h"
#include "nyxinst/file_index.h"
#include "nyxinst/file_ops.h"
#include "nyxinst/flows.h"
#include "nyxinst/installer.h"
#include "nyxinst/names.h"
#include "nyxinst/nyx_ini.h"
#include "nyxinst/replace_file.h"
#include "nyxinst/scanner_control.h"
#include "nyxinst/settings.h"
#include "nyxinst/text_file.h"
#include "nyxinst/text_utils.h"
#include "nyxinst/zip_file.h"
#include "wex/unique_file.h"

namespace wex::nyxinst {
namespace {

std::string configDir(const std::string& home) {
    return makeFileName(home, zrkCfgDir);
}

// lstat describes a link itself rather than what it points to, so a symbolic link gives false
// here, as do a directory and a missing path.
bool isPlainFile(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The index's paths, none read through a link planted at its name.
IndexSet indexedFiles(const std::string& indexPath) {
    IndexSet set;
    // A path that is missing, a link or a directory gives an empty set, so callers then build the
    // index from nothing. The load status is dropped, and whatever could be read is kept.
    if (isPlainFile(indexPath)) (void)load_indexed_files(indexPath, set);
    return set;
}

// Replaces the index whole (journaled), never writing through a link at its name.
int writeIndex(Installer& installer, const std::string& indexPath, const IndexSet& set) {
    // The journal entry has to come before the rewrite, since a rollback can only undo a change
    // that was recorded first. If journaling fails, the index is not touched.
    const int status = journalReplacement(installer, indexPath);
    return status != FM_OK ? status : save_indexed_files(indexPath, set, &installer);
}

// Reads the whole index, adds one path and writes the whole index back. The set keeps a path that
// is already listed from appearing twice. A failed write is only logged, so it does not stop the
// installation.
void appendToIndex(Installer& installer, const std::string& indexPath, const std::string& path) {
    IndexSet set = indexedFiles(indexPath);
    set.insert(path);
    if (writeIndex(installer, indexPath, set) != FM_OK)
        logLine("Warning! Failed to update install log file: " + indexPath);
}

// Replaces the tokens of the table in the file and saves it; the status.
template <typename Tokens>
int customiseFile(Installer& installer, const std::string& path, const Tokens& tokens) {
    logLine("Customizing property file: " + path);
    TextLines lines;
    int status = loadTextFile(lines, path);
    if (status != 0) {
        logLine("Could not load property file");
        return status;
    }
    // Tokens are replaced one after another over the whole text, so a value put in by an earlier
    // token is seen by the later ones. The results are dropped: a file that lacks a token is still
    // saved and is no error.
    for (const auto& [token, value] : tokens) (void)searchAndReplaceString(lines, token, value);
    status = saveTextFile(lines, path, &installer);
    if (status != 0) logLine("Could not save property file");
    return status;
}

}  // namespace

// These words are written to the install properties by performFreshInstallation and compared again
// by getExistingInstallType, so changing one alters how existing installations are recognised.
const char* getInstallTypeName(bool local) {
    return local ? valueInstallLocal : valueInstallGlobal;
}

bool hasUnsafePathCharacter(std::string_view text) {
    for (const char c : text) {
        // Plain char may be signed. The byte 0xC3 of a UTF-8 name would then be -61, below 0x20,
        // and be refused as a control character; as unsigned it is 195 and passes.
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '$' || c == '`' || c == '\\' || u < 0x20 || u == 0x7f) return true;
    }
    return false;
}

bool singleUserModeFileFound(const std::string& home) {
    const std::string path = makeFileName(configDir(home), kSingleUserModeFile);
    // Only the file's presence counts; its content is not read. The settings change as a side
    // effect, so this has to run before the steps that take modes and masks from them.
    const wex::UniqueFile flag(std::fopen(path.c_str(), "re"));
    if (!flag) return false;
    logLine("Single user mode file found");
    settings().useSingleUserModes();
    settings().applySingleUserMode = true;
    return true;
}

void createSingleUserModeFlag(Installer& installer, const std::string& home,
                              const std::string& indexPath) {
    if (!settings().createSingleUserModeFile) return;
    const std::string path = makeFileName(configDir(home), kSingleUserModeFile);
    logLine("Creating single user mode flag file: " + path);
    // The short circuit keeps the flag file from being written unless its creation was journaled
    // first.
    if (journalReplacement(installer, path) != FM_OK || writeNewFile(path, {}) != FM_OK) {
        logLine("Unable to create single user mode flag file");
        return;
    }
    // Without an index path the flag file still exists, but it is listed nowhere.
    if (indexPath.empty()) return;
    (void)createPath(installer, indexPath, 0755);
    appendToIndex(installer, indexPath, path);
}

// Extracts the package directories one after another, each only while status is 0, so the first
// failure is the one returned. The extracted paths collect in a memory stream and are merged into
// the index after the last step.
int extractNyxFiles(const std::string& package, Installer& installer, const NyxIni& record,
                    bool fresh, const std::string& indexPath) {
    const Settings& s = settings();
    const std::string& home = record.homeDirectory;
    logLine("Starting file extraction...");
    const ZipFile zip(package);
    // A package that cannot be opened and one that holds nothing both show up as an empty entry
    // list, hence the single error 1.
    if (zip.entries().empty()) {
        logLine("*** Error: package not found or not valid.");
        return 1;
    }
    IndexSet indexed;
    // The extracted paths are gathered in memory; the index is written whole at the end.
    wex::UniqueFile index;
    char* listed = nullptr;
    std::size_t listedSize = 0;
    if (!indexPath.empty()) {
        // Starting from the paths already listed keeps files of an earlier installation in the
        // index when this run extracts over it.
        indexed = indexedFiles(indexPath);
        (void)createPath(installer, indexPath, 0755);
        // If the stream cannot be opened, index stays null: extraction still runs, but no paths
        // are gathered and the index is not rewritten.
        index.reset(::open_memstream(&listed, &listedSize));
        if (!index) logLine("Warning! Failed to create install log file: " + indexPath);
    }
    int status = 0;
    {
        const UmaskScope mask(s.globalFilesUmask);
        status = extractFromZRK(installer, zip, home, zrkBinDir, 0755, index.get());
        if (status == 0)
            status = extractFromZRK(installer, zip, home, zrkPropertiesDir, 0755, index.get());
        if (status == 0) {
            std::string exclude;
            // Outside a fresh install, the properties file already in place holds customised
            // values, so its package entry is skipped. The list needs the full entry name, package
            // root included, because that is what extraction compares.
            if (!fresh)
                addToList(exclude, s.zrkFileRoot + zrkCfgDir + "/" + nyxProps);
            const std::string target = configDir(home);
            logLine("Extracting configs to '" + target + "'");
            status = extractFiles(installer, zip, s.zrkFileRoot + zrkCfgDir + "/", target, 0755,
                                  exclude, index.get());
        }
        if (status == 0)
            status = extractFromZRK(installer, zip, home,
                                    std::string(zrkCfgDir) + "/" + zrkCfgXssDir, 0755,
                                    index.get());
        if (status == 0)
            status = extractFromZRK(installer, zip, home, auxDirInstall, 0750, index.get());
    }
    if (index) {
        // Closing the stream flushes it and makes listed and listedSize final; reading them
        // earlier could miss buffered paths.
        index.reset();
        const std::string_view text(listed, listedSize);
        // Takes each complete line and skips empty ones. For "/a\n\n/b\n" the ends are 2, 3 and 6,
        // which gives "/a", nothing and "/b"; the search from 7 finds no line end and stops.
        for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string_view::npos;
             start = end + 1)
            if (end > start) indexed.emplace(text.substr(start, end - start));
        // The buffer belongs to the caller once the stream is closed. It is freed only after the
        // loop because text points into it, while the set holds its own strings.
        std::free(listed);
        fix_indexed_files(record, indexed);
        if (writeIndex(installer, indexPath, indexed) != FM_OK)
            logLine("Warning! Failed to create install log file: " + indexPath);
    }
    if (status != 0) {
        logLine("File extraction failed, error = " + std::to_string(status) + " (" +
                fmErrorToString(status) + ")");
        // After a failed extraction no index stays at this path, even if one was written just
        // above.
        if (!indexPath.empty()) (void)std::remove(indexPath.c_str());
    }
    return status;
}

int makeDirectory(Installer& installer, const std::string& base, const std::string& name,
                  mode_t mode) {
    // The added "/" matters because createPath stops at the last one: "/opt/nyx/cache/" creates
    // cache, while "/opt/nyx/cache" would create only /opt/nyx.
    const int status = createPath(installer, makeFileName(base, name) + "/", mode);
    if (status != 0)
        logLine("Error creating dir " + name + " in " + base + " result=" +
                std::to_string(status) + " (" + fmErrorToString(status) + ")");
    return status;
}

int createExtraDirectories(Installer& installer, const std::string& home) {
    const UmaskScope mask(settings().globalFilesUmask);
    return makeDirectory(installer, home, auxDirInstall, 0750) == 0 ? 0 : -1;
}

int updateVariablesInScriptFile(const std::string& script, const std::string& home,
                                const std::string& common, Installer* journal) {
    const std::string path = makeFileName(makeFileName(home, auxDirInstall), script);
    logLine("Updating file with variables " + path);
    struct stat st {};
    // A script that is not installed counts as success, so a package may leave out names from the
    // script list.
    if (::stat(path.c_str(), &st) != 0) {
        logLine("Script do not exists" + path);
        return 0;
    }
    logLine("Updating: " + path);
    TextLines lines;
    const int status = loadTextFile(lines, path);
    if (status != 0) return status;
    (void)searchAndReplaceString(lines, "$(NYX_DestinationDir)", home);
    (void)searchAndReplaceString(lines, "$(NYX_ConfigRootDirectory)", home);
    (void)searchAndReplaceString(lines, "$(MorvelCommonDir)", common);
    const int saved = saveTextFile(lines, path, journal);
    if (saved != 0) logLine("Could not save script file " + path);
    return saved;
}

int customiseScripts(const std::string& home, Installer* journal) {
    const std::string common = getMorvelCommonDir();
    // The scripts run as root: a quote or expansion in the directory would run code.
    if (hasUnsafePathCharacter(common)) {
        logLine("*** Error: unsafe character in common directory: " + common);
        return -1;
    }
    // Results for single scripts are dropped, so only an unsafe common directory makes this
    // function fail.
    for (const char* script : kScriptList)
        (void)updateVariablesInScriptFile(script, home, common, journal);
    return 0;
}

int getExistingInstallType(const std::string& home) {
    TextLines lines;
    // A properties file that cannot be loaded is treated as no recorded installation.
    if (loadTextFile(lines, makeFileName(makeFileName(home, auxDirInstall), installProps)) != 0)
        return 0;
    const auto at = findKeyInText(lines, keyInstallType);
    // A file without a usable type line counts as global. "NYX_InstallType=local" has its
    // separator at 15, the rest from 16 is "local", and the result is 1; any other value gives 2.
    if (!at) return 2;
    const std::string& line = lines[*at];
    const auto equals = findKeyValSeparator(line);
    if (!equals) return 2;
    return trimmed(std::string_view(line).substr(*equals + 1)) == valueInstallLocal ? 1 : 2;
}

bool isInstallationCompatible(bool local, const std::string& home) {
    const int type = getExistingInstallType(home);
    // With nothing recorded, either type is accepted. Otherwise both must agree: local true with
    // type 2 compares true with false and is refused.
    if (type == 0 || local == (type == 1)) return true;
    logLine("*** Error: incompatible install type");
    logLine(std::string("NYX already installed as ") + getInstallTypeName(type == 1) + " in " +
            home);
    return false;
}

// Each stage runs only while result is 0. The order matters: customising edits files that
// extraction has just placed, and the registry and install type are written only after that has
// succeeded.
int performFreshInstallation(Installer& installer, NyxIni& record, const std::string& indexPath,
                             bool registerExploiter, std::string_view keptExploiters) {
    Settings& s = settings();
    const std::string home = record.homeDirectory;
    const std::string config = configDir(home);
    (void)singleUserModeFileFound(home);
    logLine("Performing fresh install on " + home + " (config=" + config + ")");
    int result = extractNyxFiles(s.zrkPackage, installer, record, true, indexPath);
    if (result == 0) {
        const UmaskScope mask(s.globalFilesUmask);
        // An administrator's cache directory takes its mode from the settings; any other user gets
        // 0770.
        result = makeDirectory(installer, home, cacheDir,
                               isUserAdministrator() ? s.CacheDirRootMode : 0770);
        if (result != 0) logLine(std::string("Cannot create subdir: ") + cacheDir);
        if (result == 0) {
            result = makeDirectory(installer, makeFileName(home, zrkBinDir), etcDir, s.EtcDirMode);
            if (result != 0) logLine(std::string("Cannot create subdir: ") + etcDir);
        }
    }
    if (result == 0) {
        result = createExtraDirectories(installer, home);
        if (result != 0) logLine("Cannot create extra directories!");
    }
    if (result == 0) {
        const std::pair<const char*, std::string> tokens[] = {
            {"$(NYX_DestinationDir)", home},
            {"$(NYX_ConfigRootDirectory)", home},
            {"$(FileSeparator)", "/"},
            {"$(fscanner_mode)", s.fileScannerMode},
        };
        result = customiseFile(installer, makeFileName(config, nyxProps), tokens);
    }
    if (result == 0) {
        const std::pair<const char*, std::string> tokens[] = {
            {"$(NYX_DestinationDir)", home},
            {"$(NYX_ConfigRootDirectory)", home},
        };
        result = customiseFile(installer, makeFileName(config, traceProps), tokens);
    }
    if (result == 0) result = customiseScripts(home, &installer);
    if (result == 0 && registerExploiter) {
        NyxIni listed;
        // Kept entries go in first, so this run's exploiter is added after them. When registration
        // is skipped and nothing was kept, the list is empty and ":" is stored instead. The
        // caller's record is changed too.
        listed.exploiters = keptExploiters;
        if (!s.skipExploiterRegistration) (void)addExploiterToNyxIni(listed, record.exploiters);
        record.exploiters = listed.exploiters.empty() ? ":" : listed.exploiters;
        {
            const UmaskScope mask(s.globalFilesUmask);
            (void)createPath(installer, getNyxIniFilename(s.localInstall), 0755);
        }
        result = saveNyxIni(installer, record);
    }
    if (result == 0) {
        const std::string path = makeFileName(makeFileName(home, auxDirInstall), installProps);
        const std::string line =
            std::string(keyInstallType) + "=" + getInstallTypeName(s.localInstall) + "\n";
        // This is the line getExistingInstallType reads back on a later run. It is written last
        // among the stages that can fail, so an earlier failure leaves no new type recorded.
        if (journalReplacement(installer, path) != FM_OK || writeNewFile(path, line) != FM_OK) {
            logLine("Could not create file " + path);
            result = -1;
        } else if (!indexPath.empty()) {
            appendToIndex(installer, indexPath, path);
        }
    }
    createSingleUserModeFlag(installer, home, indexPath);
    // Only a successful global installation sets the common trace path, and its result does not
    // affect the one returned.
    if (result == 0 && !s.localInstall) (void)setCommonTracePath(installer, record, home);
    return result;
}

}  // namespace wex::nyxinst
