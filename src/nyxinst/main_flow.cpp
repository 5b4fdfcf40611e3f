// The installer's main flow: settings from the command line, the summary,
// lookup and verification of the registry, and the chosen flow.
#include "nyxinst/main_flow.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <vector>

#include "nyxinst/command_line.h"
#include "nyxinst/common_dir.h"
#include "nyxinst/file_ops.h"
#include "nyxinst/flows.h"
#include "nyxinst/installer.h"
#include "nyxinst/names.h"
#include "nyxinst/nyx_ini.h"
#include "nyxinst/nyx_version.h"
#include "nyxinst/scanner_control.h"
#include "nyxinst/settings.h"
#include "safe_path.h"

namespace wex::nyxinst {
namespace {

// Carries one run from the command line to the exit code. nyxinstMain turns the options into the
// shared settings() and an installerRecord, locks and settles the journal, then loads the registry
// into existing and checks the home it names. The resulting lookup code, together with the
// command, selects a fresh installation, an update, an uninstall or a private variant of these.
// doInstallOrUpdate commits or rolls back what the journal recorded, and a successful uninstall
// commits too. The order matters: the lock comes before the journal is touched, the journal is
// settled before the registry is read, and permissions follow a successful install.
constexpr char kProbeTestFile[] = "$_NYX_$";
// These two codes share the variable lookup with the NYXINI_ results of loadNyxIniFromFile, so
// they must stay different from all of those.
constexpr int kLookupHomeNotWritable = 5;
constexpr int kLookupBroken = 6;

constexpr const char* kUsageLines[] = {
    "  i                 install/upgrade specified ZRK",
    "  r                 remove NYX for specified exploiter",
    "  t                 display install info",
    "  <exploiterID>     name of exploiter that is installing/removing NYX",
    "  -s <zrklock_path> full path of ZRK file (required to install or upgrade)",
    "  -o <log file>     redirect output to a file",
    "  -d <target_dir>   directory where NYX must be installed",
    "  -f <fs_provider>  default provider for file system scanner",
    "  -n                does not add <exploiterID> to the NYX install registry",
    "  -r                enable single user mode",
    "  -p                private mode",
};

// Returns 1 so that a caller can hand the result straight on as the exit code.
int usage() {
    std::cout << "Usage: nyxinst i|r|t <exploiterID> [-o <log file>] [-s <zrklock_path>] "
                 "[-d <target_dir>] [-f <fs_provider>] [-n] [-r]\n\n";
    for (const char* line : kUsageLines) std::cout << line << '\n';
    std::cout << '\n';
    std::cout.flush();
    return 1;
}

// Any load status but NYXINI_OK reads as "Not installed" here, including a registry with a bad
// version or a missing key. The home is not checked on disk, unlike in verifyHome.
void displayInstallInfo(bool local) {
    (void)getDefaultInstallDir(local);
    const std::string file = getNyxIniFilename(local);
    std::cout << "INI file = " << file << '\n';
    NyxIni ini;
    if (loadNyxIniFromFile(file, &ini) != NYXINI_OK) {
        std::cout << "Not installed\n";
        return;
    }
    std::cout << "Install dir = " << ini.homeDirectory << '\n'
              << "Install version = " << getVersionString(ini.version) << '\n'
              << "Exploiter list = " << ini.exploiters << '\n';
}

// nyxinstMain calls this before it takes the run lock, so a query works while another run is in
// progress. It returns 0 even if neither installation exists.
int queryInfo() {
    std::cout << "NYX installer version: " << kVersionText << '\n'
              << "Default install type: " << (isUserAdministrator() ? "global" : "local") << '\n'
              << "Morvel common dir = " << getMorvelCommonDir() << '\n'
              << "\nStatus of shared (global) installation:\n";
    displayInstallInfo(false);
    std::cout << "\nStatus of installation for current user:\n";
    displayInstallInfo(true);
    std::cout.flush();
    return 0;
}

// Leading decimal digits as a number (0 for none), and where they end.
int leadingNumber(const std::string& text, std::size_t& at) {
    long value = 0;
    bool negative = false;
    // The sign is consumed even when no digit follows, which gives 0. A negative number is passed
    // on as such, and parseBuiltInVersion rejects the version because of it.
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) negative = text[at++] == '-';
    // The bound keeps the value below 1000000000, so it fits an int. "1234567890" stops at
    // 123456789, with at left on the final 0.
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && value < 100000000)
        value = value * 10 + (text[at++] - '0');
    return static_cast<int>(negative ? -value : value);
}

// Whether the directory's home can take a new file.
bool canCreateFileIn(const std::string& home) {
    // Creating a real file also catches a read-only mount, which the mode bits would not show. The
    // probe is deleted at once, and a failure to delete it counts as not writable too.
    const std::string path = makeFileName(home, kProbeTestFile);
    if (writeNewFile(path, {}) != FM_OK) return false;
    return ::unlink(path.c_str()) == 0;
}

// Writability is tested first, so a home that fails both tests yields kLookupHomeNotWritable. The
// difference matters to an install: kLookupBroken forces an update of the existing home, while
// kLookupHomeNotWritable leads to a fresh installation that keeps the listed exploiters.
int verifyHome(const std::string& home) {
    if (!canCreateFileIn(home)) {
        logLine("*** Error: cannot create file in INI home dir.");
        return kLookupHomeNotWritable;
    }
    const std::string probecfg = makeFileName(makeFileName(home, zrkBinDir), probecfgExe);
    struct stat st {};
    if (::stat(probecfg.c_str(), &st) != 0) {
        logLine("*** Error: cannot find " + probecfg + " in INI home dir.");
        return kLookupBroken;
    }
    // An empty file has the right name but cannot be run, so it counts like a missing one.
    if (st.st_size <= 0) {
        logLine("*** Error: found " + probecfg + " with invalid size.");
        return kLookupBroken;
    }
    logLine("NYX directory verified ok");
    return 0;
}

bool pathExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Whether one of the two directories is the other or lies below it.
bool overlaps(const std::string& a, const std::string& b) {
    // The test works in both directions: "/opt/a" and "/opt/a/b" overlap whichever of them is
    // passed first.
    const std::string x = normalisedPath(a);
    const std::string y = normalisedPath(b);
    return x == y || isBelow(x, y) || isBelow(y, x);
}

// Builds the rows for applyPathModes: a base directory, a path below it (empty for the base
// itself), the mode and a scope word. Several modes come from settings(), so the options must have
// been applied before this is called.
std::vector<PathMode> permissionTable(const std::string& home, bool destinationExisted) {
    const Settings& s = settings();
    const std::string& cfg = home;
    const std::string ini = getNyxIniLocation(s.localInstall);
    std::vector<PathMode> table;
    // The home's own mode is set if this run created the directory, or if single user mode was
    // requested for a global installation. Otherwise an existing home keeps the mode it has.
    if (!destinationExisted || (s.applySingleUserMode && !s.localInstall))
        table.emplace_back(home, "", 0755, "all");
    table.emplace_back(cfg, "cache_data", s.CacheDirRootMode, "global");
    table.emplace_back(cfg, "cache_data", 0770, "local");
    // The two directories need the execute bits of 0755 to be entered, while the plain files get
    // 0644. The comparison goes through std::string because == on two const char pointers would
    // compare addresses.
    for (const char* path : {"config", "config/xss", "config/Nyx.properties",
                             "config/NyxTrace.properties", "config/NyxHWConfig.xml"})
        table.emplace_back(cfg, path, path == std::string("config") ||
                                              path == std::string("config/xss")
                                          ? 0755
                                          : 0644,
                           "all");
    table.emplace_back(home, "bin", 0755, "all");
    for (const char* path :
         {"bin/customscanners", "bin/etc", "bin/etc/probefs", "bin/etc/probehw", "bin/etc/probeuse",
          "bin/etc/probenet", "bin/etc/probevpd", "bin/etc/probesw", "bin/etc/probecfg"})
        table.emplace_back(home, path, s.EtcDirMode, "all");
    table.emplace_back(home, "bin/plugins", 0755, "all");
    table.emplace_back(home, "install", 0750, "all");
    table.emplace_back(home, "install/nyx_install.properties", 0640, "all");
    table.emplace_back(home, "install/probecfg.sh", 0750, "all");
    table.emplace_back(home, "logs", s.LogDirMode, "all");
    table.emplace_back(home, "_uninst", 0750, "all");
    table.emplace_back(ini, "", 0755, "all");
    table.emplace_back(ini, kNyxIniName, 0644, "all");
    return table;
}

void applyPermissions(const std::string& home, bool destinationExisted) {
    // The umask belongs to the whole process, so the old one is put back as soon as the modes are
    // applied.
    const mode_t old = ::umask(settings().globalFilesUmask);
    applyPathModes(permissionTable(home, destinationExisted), settings().localInstall);
    ::umask(old);
}

// The list without the exploiters: each remaining one followed by ':'.
std::string keptExploitersOf(const std::string& list) {
    // An empty list and a lone ":" both mean that nobody is registered. "a:b" becomes "a:b:", and
    // "a:b:" is returned as it is, so another name can be appended directly.
    if (list.empty() || list == ":") return {};
    return list.back() == ':' ? list : list + ":";
}

std::unique_ptr<std::ofstream>& logFile() {
    // This static owns the log stream, while settings().logstream is a plain pointer to it. Being
    // static, the stream outlives nyxinstMain's locals. A second 'o' option destroys the earlier
    // stream, so logstream has to be pointed at the new one right after the move.
    static std::unique_ptr<std::ofstream> file;
    return file;
}

}  // namespace

void parseBuiltInVersion(const std::string& text, NyxIni& record) {
    const auto underscore = text.find('_');
    // Without an underscore the record keeps the version and date it came with.
    if (text.empty() || underscore == std::string::npos) return;
    int numbers[4] = {0, 0, 0, 0};
    int count = 0;
    bool dotAfter = false;
    std::size_t at = underscore + 1;
    numbers[count++] = leadingNumber(text, at);
    // Each round looks for the next dot from where the last number ended, so other characters
    // between a number and its dot are skipped: "_2b.1" still gives 2 and 1. Numbers after the
    // fourth are ignored.
    for (std::size_t dot = text.find('.', underscore); dot != std::string::npos && count < 4;
         dot = text.find('.', at)) {
        dotAfter = true;
        at = dot + 1;
        numbers[count++] = leadingNumber(text, at);
    }
    // The version is replaced as a whole or not at all. It needs at least one dot, a first number
    // above 0 and no negative part, so "_2" leaves the record's version alone.
    if (dotAfter && numbers[0] > 0 && numbers[1] >= 0 && numbers[2] >= 0 && numbers[3] >= 0)
        record.version = {numbers[0], numbers[1], numbers[2], numbers[3], 0};
    // The date is taken independently of whether the version was accepted. The size test comes
    // first, as it keeps the two index reads in range.
    if (text.size() > 9 && text[2] == '/' && text[5] == '/') record.buildDate = text.substr(0, 8);
}

// Result 0 commits the journal and anything else rolls it back; the flow's own result is returned
// either way. Only the update flow is given restart, so a fresh installation restarts nothing, and
// keptExploiters matters only to the fresh one.
int doInstallOrUpdate(bool registryUsable, Installer& installer, NyxIni& existing,
                      NyxIni& installerRecord, const std::string& indexPath, bool disableScanners,
                      const std::string& keptExploiters) {
    bool restart = false;
    int result = registryUsable
                     ? updateExistingInstallation(installer, existing, installerRecord, indexPath,
                                                  disableScanners, restart)
                     : performFreshInstallation(installer, installerRecord, indexPath, true,
                                                keptExploiters);
    // Not through a link planted at its name.
    struct stat st {};
    if (::lstat(indexPath.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        (void)::chmod(indexPath.c_str(), 0644);
    if (result != 0) {
        logLine("Installation failed, rolling back");
        (void)installer.rollbackEventLog();
    } else {
        logLine("Installation successful, committing changes");
        (void)installer.commitEventLog();
    }
    // The scanners come back on whatever was restored or kept.
    if (restart) restartNyx(existing.homeDirectory);
    return result;
}

// Every way out returns 0 or 1; inner results such as -1 or a lookup code are folded into 1 at the
// end.
int nyxinstMain(int argc, char** argv) {
    std::setlocale(LC_ALL, "C");
    Settings& s = settings();
    std::string providers;
    for (const char* p : {kProviderStandard, kProviderCache, kProviderRemoteCache})
        addToList(providers, p);
    // This is only the default and must come before the option loop, where 'l' and 'g' override
    // it. If both are given, the later one wins.
    if (!isUserAdministrator()) s.localInstall = true;
    // The journal gets its file later, in keepJournalIn, once the run lock is held.
    Installer journal(true);
    const std::vector<std::string> args(argv, argv + argc);
    if (args.size() == 2 && args[1] == "t") return queryInfo();
    s.zrkFileRoot = std::string(kZrkBuildRoot) + interp + "/";

    const CommandLine cl = parseCommandLine(args, providers);
    NyxIni installerRecord;
    // A fallback that parseBuiltInVersion overwrites when it can read kVersionText.
    installerRecord.version = {2, 1, 0, 0, 0};
    installerRecord.exploiters = cl.exploiter;
    parseBuiltInVersion(kVersionText, installerRecord);

    bool privateMode = false;
    // Tells a missing 'd' option from one with an empty value: the first takes the default
    // directory, the second ends in the usage text.
    bool haveDestination = false;
    // The options take effect even if parsing failed, so an error meant for the log reaches a file
    // named by an 'o' option.
    for (const CliOption& o : cl.options) {
        switch (o.letter) {
            case 'l':
                s.localInstall = true;
                break;
            case 'g':
                s.localInstall = false;
                break;
            case 'z':
                s.ignoreNonFatalErrors = true;
                break;
            case 'r':
                s.useSingleUserModes();
                s.applySingleUserMode = true;
                s.createSingleUserModeFile = true;
                break;
            case 'p':
                privateMode = true;
                break;
            case 'n':
                s.skipExploiterRegistration = true;
                break;
            case 'd':
                installerRecord.homeDirectory = o.value;
                haveDestination = true;
                logLine("Target directory: " + o.value);
                break;
            case 's':
                s.zrkPackage = o.value;
                logLine("ZRK file: " + o.value);
                break;
            case 'f':
                s.fileScannerMode = o.value;
                logLine("File scanner mode: " + o.value);
                break;
            case 'o': {
                // The stream becomes the log only if it opened; otherwise the run goes on with the
                // previous log. Messages of options handled before this one have already gone to
                // the earlier log.
                auto file = std::make_unique<std::ofstream>(o.value, std::ios::trunc);
                if (*file) {
                    logFile() = std::move(file);
                    s.logstream = logFile().get();
                } else {
                    logLine("Can't open log file: " + o.value);
                }
                break;
            }
            default:
                break;
        }
    }
    if ((!cl.failed || cl.afterLoop) && cl.installTypeChoices > 1)
        logLine("Warning: install type has been specified multiple times");
    if (cl.failed) {
        if (cl.stream == CliStream::Error) std::cerr << cl.message << std::endl;
        if (cl.stream == CliStream::Log) logLine(cl.message);
        if (cl.usage) (void)usage();
        return 1;
    }

    const std::string defaultDir = getDefaultInstallDir(s.localInstall);
    const std::string iniFile = getNyxIniFilename(s.localInstall);
    logLine(std::string("NYX version: ") + kVersionText);
    logLine(std::string("Install type: ") + getInstallTypeName(s.localInstall));
    logLine(std::string("Register exploiter: ") + (s.skipExploiterRegistration ? "no" : "yes"));
    logLine("Default dest: " + defaultDir);
    logLine("INI location: " + iniFile);
    // This is a reference, so the default directory and the removal of the trailing slash below
    // also change installerRecord.
    std::string& destination = installerRecord.homeDirectory;
    if (!haveDestination) destination = defaultDir;
    if (destination.empty()) {
        logLine("*** Error: no destination directory.");
        return usage();
    }
    if (destination.back() == '/') destination.pop_back();
    // A copy is taken because destination refers into installerRecord, which is later handed on by
    // non-const reference.
    const std::string privateDir = destination;

    // One run at a time, held to the end: another run's start would roll back
    // this run's journal while it is still being written.
    const std::string journalFile = getJournalFilename(s.localInstall);
    const wex::UniqueFd runLock = lockJournal(journalFile);
    if (!runLock.valid()) {
        // errno is saved first, since building the message could overwrite it.
        const int error = errno;
        // On standard error, as the command line's errors: nothing was started.
        std::cerr << (error == EWOULDBLOCK
                          ? "*** Error: another nyxinst run is in progress (lock " +
                                journalLockName(journalFile) + " held), try again later."
                          : "*** Error: cannot lock " + journalLockName(journalFile) + ": " +
                                std::strerror(error))
                  << std::endl;
        return 1;
    }
    // What a killed run left half done is undone (or finished) before anything is read.
    journal.keepJournalIn(journalFile);
    logLine("Looking for INI file: " + iniFile);
    NyxIni existing;
    // Even when loading fails, existing holds the values read up to then. The fallback below, the
    // private mode check and the kept exploiters use them.
    int lookup = loadNyxIniFromFile(iniFile, &existing);
    // The config root is optional in the registry; without it, the home takes its place.
    if (existing.configRootDirectory.empty())
        existing.configRootDirectory = existing.homeDirectory;
    if (lookup == 0) {
        logLine("INI file found, verifying...");
        lookup = verifyHome(existing.homeDirectory);
    } else {
        logLine("INI file not found or outdated (code=" + std::to_string(lookup) + ")");
    }
    bool registryUsable = lookup == 0;

    char command = cl.command;
    // Keeps what the user asked for, because private mode can turn command from 'i' into 'r'
    // below.
    const char privateAction = command;
    if (privateMode) {
        logLine("Private mode enabled");
        const std::string regular = existing.homeDirectory.empty() ? defaultDir
                                                                   : existing.homeDirectory;
        // A private copy inside (or around) the shared one would be removed with it.
        if (overlaps(privateDir, regular)) {
            logLine("*** Error: private directory overlaps the regular installation: " +
                    privateDir);
            return 1;
        }
        // A private install means that the exploiter leaves the regular installation, so the
        // regular part of the run becomes a removal.
        if (command == 'i') {
            logLine("Changing Global install to remove");
            command = 'r';
        }
    }

    int result = 0;
    // The private action runs at one of two places: before the regular removal for an install,
    // after it for a removal. This flag keeps the second place from repeating the first.
    bool privateDone = false;
    const auto runPrivateAction = [&] {
        logLine("Now perform privateMode");
        privateDone = true;
        if (privateAction == 'i') {
            logLine("Performing private installation");
            // A separate Installer keeps the events of the private copy apart from those in
            // journal.
            Installer privateInstaller(false);
            privateInstaller.setHome(privateDir);
            NyxIni record;
            record.homeDirectory = privateDir;
            record.configRootDirectory = privateDir;
            logLine("Performing private installation to " + privateDir);
            const int rc = performFreshInstallation(
                privateInstaller, record, makeFileName(privateDir, NYX_FILE_INDEX), false);
            logLine("PrivMode Action finished with RC: " + std::to_string(rc));
            return rc;
        }
        Installer privateRemover(true);
        privateRemover.setHome(privateDir);
        // Only a directory holding this installer's index is deleted.
        if (!holdsInstallerIndex(privateDir)) {
            logLine("*** Error: no private installation in " + privateDir);
            return 1;
        }
        (void)stopNyxBeforeUpdate(privateDir, true, true);
        (void)clearAndRemoveDir(privateRemover, privateDir, "", true);
        logLine("Performing private remove");
        return 0;
    };
    // A private installation comes first: the regular one is only left once it exists.
    if (privateMode && privateAction == 'i') {
        result = runPrivateAction();
        if (result != 0) {
            logLine("Done.");
            return 1;
        }
    }

    // A removal that was cut short leaves an installation without its tools
    // or its home: the rest of it still goes.
    if (command == 'r' && (lookup == kLookupBroken || lookup == kLookupHomeNotWritable)) {
        logLine("NYX broken in existing location, forcing removal.");
        s.ignoreUpdateErrors = true;
        registryUsable = true;
    }
    // An install is forced only for missing or empty tools, a removal also for a home that is not
    // writable. A registry that failed to load forces neither.
    if (command == 'i' && lookup == kLookupBroken) {
        logLine("NYX broken in existing location, forcing update.");
        existing.version = installerRecord.version;
        if (existing.version.build > 0) --existing.version.build;
        s.ignoreUpdateErrors = true;
        registryUsable = true;
    }
    // A config root known from the registry is carried over, even into a fresh installation.
    installerRecord.configRootDirectory = !existing.configRootDirectory.empty()
                                              ? existing.configRootDirectory
                                              : installerRecord.homeDirectory;
    // With a usable registry the work happens in the home it names, not in the directory given by
    // 'd'.
    const std::string& home = registryUsable ? existing.homeDirectory : destination;
    // This must be read before a flow creates the directory, because permissionTable sets the
    // home's mode depending on it.
    const bool destinationExisted = pathExists(home);
    const int order = existing.version.compare(installerRecord.version);
    // Worked out before the flow runs, since the flow receives both records by non-const
    // reference. With equal versions the dates decide: 10204 against 10203 gives 1, an upgrade,
    // and equal dates give 0, which also counts as one.
    const bool upgradeExpected =
        registryUsable && (order < 0 || (order == 0 && convertBuildDate(installerRecord.buildDate) -
                                                                convertBuildDate(existing.buildDate) >=
                                                            0));
    const std::string indexPath = makeFileName(home, NYX_FILE_INDEX);
    logLine("Log file is: " + indexPath);
    journal.setHome(home);

    if (command == 'i') {
        // An incompatible installation is refused before any flow starts, so nothing needs rolling
        // back.
        if (!isInstallationCompatible(s.localInstall, destination)) {
            result = -1;
        } else {
            // A damaged registry still names who uses the tools: they stay listed.
            const bool keepListed = lookup == NYXINI_KEY_MISSING ||
                                    lookup == NYXINI_BAD_VERSION ||
                                    lookup == kLookupHomeNotWritable;
            result = doInstallOrUpdate(registryUsable, journal, existing, installerRecord,
                                       indexPath, true,
                                       keepListed ? keptExploitersOf(existing.exploiters) : "");
        }
        if (result == 0) {
            logLine("currentNyxHome = '" + home + "' currentCfgHome = '" + home + "'");
            // The journal is already committed at this point, so the modes are not part of any
            // rollback.
            applyPermissions(home, destinationExisted);
            // An upgrade empties the cache but keeps the directory itself. The call is not
            // recursive, so subdirectories with content stay.
            if (upgradeExpected) (void)clearAndRemoveFiles(journal, home, cacheDir, false);
        }
    } else {
        if (registryUsable) {
            result = performUninstall(journal, existing, installerRecord, indexPath);
        } else {
            logLine("*** Error: INI file not found: nothing to remove.");
            // lookup is not 0 in this branch, so the run ends with exit code 1 unless private mode
            // replaces the result.
            result = lookup;
            // A removal killed after the registry went leaves its directory,
            // empty: that goes too.
            if (lookup == NYXINI_CANNOT_OPEN)
                (void)removeDirectory(getNyxIniLocation(s.localInstall));
        }
        if (result == 0) {
            logLine("Uninstallation successful, removing temporary files");
            (void)journal.commitEventLog();
        }
    }
    // In private mode the private action alone decides the exit code. A private install that got
    // this far has succeeded, so a regular installation that was not there to remove does not turn
    // it into a failure.
    if (privateMode && !privateDone) result = runPrivateAction();
    else if (privateMode) result = 0;
    logLine("Done.");
    return result == 0 ? 0 : 1;
}

}  // namespace wex::nyxinst
