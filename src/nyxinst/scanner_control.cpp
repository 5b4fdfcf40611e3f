// Scanner control: running the tool set's own programs, the stop sequence,
// the permission pass and the scanner's trace directory.
#include "nyxinst/scanner_control.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "nyxinst/common_dir.h"
#include "nyxinst/file_ops.h"
#include "nyxinst/names.h"
#include "nyxinst/nyx_ini.h"
#include "nyxinst/settings.h"
#include "safe_path.h"
#include "wex/search_path.h"
#include "wex/system_root.h"
#include "wex/unique_file.h"

// Runs the tool set's programs through myExec, which splits an argument string into words, spawns
// the program with this process's environment and returns its wait status. The stop sequence and
// the trace path setting are built on it. The directory functions create shared log directories
// and force their modes, mostly logging failures instead of ending the run. Modes and tolerance
// for errors come from the process-wide settings.
extern char** environ;

namespace wex::nyxinst {

namespace {

constexpr int kStopFailed = 7;
// Being nonzero, this counts as a failure in isNonFatalOk just like a bad exit.
constexpr int kNotStarted = -1;
constexpr char kTraceKey[] = "common_trace_path=";

// "all" matches both kinds of installation; a scope other than the three known words matches
// neither.
bool inScope(const std::string& scope, bool local) {
    return scope == "all" || (local ? scope == "local" : scope == "global");
}

// Counterpart of splitArguments: the quotes keep a path with a space in one word.
std::string quotedWhenBlank(const std::string& text) {
    return text.find(' ') == std::string::npos ? text : "\"" + text + "\"";
}

// Words at blanks; a part in double quotes belongs to one word, without the quotes.
std::vector<std::string> splitArguments(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    bool quoted = false;
    for (const char c : text) {
        if (c == '"') {
            quoted = !quoted;
            // A quote alone starts a word, so "" yields an empty argument instead of vanishing.
            inWord = true;
        } else if (c == ' ' && !quoted) {
            if (inWord) words.push_back(std::move(word));
            // A moved-from string has no specified content, so it is cleared before the next word.
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) words.push_back(std::move(word));
    return words;
}

// Ties the spawn actions to a scope; copying is barred because two owners would destroy the same
// object twice.
class SpawnActions {
 public:
    SpawnActions() { ::posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

 private:
    posix_spawn_file_actions_t actions_;
};

// Creates the missing levels of a shared directory with the whole mode: the
// file-creation mask would take the write bits of the others off 01777.
int createSharedPath(Installer& installer, const std::string& path, mode_t mode) {
    int created = 0;
    const int status = createPathNew(installer, path, mode, &created);
    // The new levels, deepest first.
    std::string level = path;
    while (level.size() > 1 && level.back() == '/') level.pop_back();
    // With path "/a/b/c" and two levels created, "/a/b/c" and then "/a/b" get the mode, while
    // "/a", which was there before, keeps its own.
    for (int i = 0; i < created; ++i) {
        (void)changeFileMode(installer, level, mode);
        const auto slash = level.find_last_of('/');
        // Stops at the first level under "/" or at the start of a relative path, so the root
        // directory is not touched.
        if (slash == std::string::npos || slash == 0) break;
        level.erase(slash);
    }
    return status;
}

std::string commonLogsDir(const std::string& common) {
    return makeFileName(makeFileName(common, nyxCommonDir), logDir);
}

}  // namespace

void applyPathModes(const std::vector<PathMode>& modes, bool local) {
    for (const PathMode& m : modes) {
        if (!inScope(m.scope, local)) continue;
        const std::string path = makeFileName(m.rootDirectory, m.relativePath);
        struct stat st {};
        // An entry that is not there is skipped without a log line.
        if (::lstat(path.c_str(), &st) != 0) continue;
        // Nothing below the root is changed through a link planted there.
        const bool direct =
            linkFreeBelow(normalisedPath(m.rootDirectory), normalisedPath(path), true);
        // chmod follows links, so the link check has to come first. A failure is logged and the
        // remaining entries are still handled.
        if (!direct || ::chmod(path.c_str(), m.mode) != 0)
            logLine("Unable to change permissions to '" + path + "' file/directory");
    }
}

// A local installation without a known home directory falls through to the system-wide path after
// logging the error.
std::string getDefaultInstallDir(bool local) {
    if (local) {
        const std::string home = getHomeDir();
        if (!home.empty()) return makeFileName(home, "morvel/nyx");
        logLine("*** Error: cannot retrieve home directory for current user.");
    }
    return wex::systemPath("/opt/morvel/nyx");
}

bool isUserAdministrator() {
    return ::getuid() == 0;
}

// Changes this process's own environment, which myExec passes on, so it has to run before the
// programs that need these libraries.
void setupNyxBinPath(const std::string& home) {
    const std::string value =
        wex::prependedSearchPath(makeFileName(home, zrkBinDir), std::getenv("LD_LIBRARY_PATH"));
    ::setenv("LD_LIBRARY_PATH", value.c_str(), 1);
}

// The program is started by the path given, with no search through PATH. The returned value is the
// raw wait status, not the exit code: on Linux an exit code of 1 comes back as 256.
int myExec(const std::string& program, const std::string&, const std::string& arguments) {
    std::vector<std::string> words = splitArguments(arguments);
    std::vector<char*> argv;
    std::string argv0 = program;
    argv.push_back(argv0.data());
    // argv points into words and argv0, so neither may change or go away before the spawn.
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    // The actions run in the order added: stdout is opened on /dev/null first, then stderr is made
    // a copy of it, so both outputs are dropped.
    SpawnActions actions;
    ::posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_adddup2(actions.get(), STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    int status = kNotStarted;
    if (::posix_spawn(&pid, program.c_str(), actions.get(), nullptr, argv.data(), environ) == 0) {
        pid_t waited;
        // A signal can interrupt the wait while the child still runs, so it is repeated.
        while ((waited = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
        }
        // Without a collected child there is no valid status to report.
        if (waited != pid) status = kNotStarted;
    }
    std::string line = "Exec '" + quotedWhenBlank(program);
    if (!arguments.empty()) line += " " + arguments;
    logLine(line + "' returned " + std::to_string(status));
    return status;
}

bool isNonFatalOk(int status) {
    return status == 0 || settings().ignoreNonFatalErrors;
}

int stopNyxBeforeUpdate(const std::string& home, bool disable, bool stopFileScanner) {
    const std::string bin = makeFileName(home, zrkBinDir);
    const std::string probecfg = makeFileName(bin, probecfgExe);
    int status = 0;
    if (stopFileScanner) status = myExec(makeFileName(bin, probefsExe), bin, "-shutdown");
    // Captures status by reference, so each test sees the latest step. Once a failure is not
    // tolerated, status stays as it is and all later steps are skipped.
    const auto acceptable = [&status] {
        return settings().ignoreUpdateErrors || isNonFatalOk(status);
    };
    if (disable && acceptable()) status = myExec(probecfg, bin, "-disable all");
    // The forced shutdown always comes before the plain one.
    if (acceptable()) status = myExec(probecfg, bin, "-shutdown all -timeout 60 -force");
    if (acceptable()) status = myExec(probecfg, bin, "-shutdown all -timeout 120");
    // A tolerated failure of the last step is turned into success; whatever is left nonzero
    // becomes the one code kStopFailed.
    if (acceptable()) status = 0;
    return status != 0 ? kStopFailed : 0;
}

int updateCommonTracePath(Installer& installer, const std::string& home) {
    const Settings& s = settings();
    const std::string common = getMorvelCommonDir();
    // This status and the next are only logged; outside single-user mode the function returns 0
    // even when a directory could not be created.
    int status = createCommonDir(installer, common);
    logLine("Updated Morvel Common Dir='" + common + "' result=" + std::to_string(status));
    const std::string logs = commonLogsDir(common);
    status = createSharedPath(installer, logs, s.CommonLogDirMode);
    logLine("Updated NYX Common Logs Dir='" + logs + "' result=" + std::to_string(status));
    if (!s.applySingleUserMode) return 0;

    // The single | runs both mode changes even if one fails, where || would skip the second; the
    // result is zero only if both gave zero.
    const int result =
        changeFileMode(installer, makeFileName(common, nyxCommonDir), s.CommonLogDirMode) |
        changeFileMode(installer, logs, s.CommonLogDirMode);
    const std::string trace =
        readCommonTracePath(makeFileName(makeFileName(home, zrkCfgDir), nyxProps));
    // A trace directory set elsewhere in the properties is created as well, but its outcome does
    // not affect the result.
    if (!trace.empty() && trace != logs) {
        logLine("Updating logs dir='" + trace + "'");
        (void)createSharedPath(installer, trace, s.CommonLogDirMode);
    }
    return result;
}

int setCommonTracePath(Installer& installer, const NyxIni&, const std::string& home) {
    (void)updateCommonTracePath(installer, home);
    const std::string common = getMorvelCommonDir();
    // The path is quoted when it has a space, since myExec would otherwise split it into two
    // arguments.
    const std::string arguments = "-s common_trace_path " + quotedWhenBlank(commonLogsDir(common));
    setupNyxBinPath(home);
    const std::string bin = makeFileName(home, zrkBinDir);
    const int status = myExec(makeFileName(bin, probecfgExe), bin, arguments);
    logLine("Setting common trace path='" + common + "' result=" + std::to_string(status));
    return status;
}

int saveNyxIni(Installer& installer, const NyxIni& record) {
    const std::string path = getNyxIniFilename(settings().localInstall);
    logLine("Saving INI file to " + path);
    return saveNyxIniToFile(installer, path, record);
}

int createCommonDir(Installer& installer, const std::string& path) {
    return createSharedPath(installer, path, settings().MorvelCommonDirMode);
}

// The first line that starts with the key decides. An empty result can mean an unreadable file, a
// missing key or a blank value, and the caller treats them alike.
std::string readCommonTracePath(const std::string& file) {
    const wex::UniqueFile in(std::fopen(file.c_str(), "re"));
    if (!in) return {};
    // Lines of up to 998 characters, as the tools write them.
    char line[999];
    const std::size_t keyLength = sizeof kTraceKey - 1;
    while (std::fgets(line, sizeof line, in.get()) != nullptr) {
        if (std::string_view(line).substr(0, keyLength) != kTraceKey) continue;
        std::string value(line + keyLength);
        // Removes the line end that fgets keeps, along with other trailing white space.
        while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back())) != 0)
            value.pop_back();
        return value;
    }
    return {};
}

}  // namespace wex::nyxinst
