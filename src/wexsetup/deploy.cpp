// The deployment flow: one pass from the arguments to a started agent, each
// failing step ending the run with one catalogue message and its own code.
#include "wexsetup/deploy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "common/base_dir.h"
#include "common/common_log_dir.h"
#include "common/file_utils.h"
#include "common/install_helpers.h"
#include "common/list.h"
#include "common/text_utils.h"
#include "common/trace.h"
#include "common/wexagt.h"
#include "pon/catalog.h"
#include "pon/print.h"
#include "setup_text.h"
#include "setup_trace.h"
#include "wexsetup/boot_service.h"
#include "wexsetup/inst_params.h"
#include "wexsetup/migration.h"

namespace wex::setup {

namespace {

constexpr const char* kAgentProgram = "wexagent";
// An upgrade from exactly this release keeps the old cache directory. An old version that could
// not be read is an empty text, so it differs and the cache is removed.
constexpr const char* kReleaseKeepingCache = "7.5.0.110";
constexpr std::size_t kVersionSize = 64;
constexpr std::size_t kReadChunk = 4096;
// Limits only the text written to the trace; the child still gets its full argument vector.
constexpr std::size_t kJoinedCommandMax = 2047;
constexpr unsigned kKavagentGraceSeconds = 10;
// The most words installNyx can build: five fixed ones, then "-d" with its path, "-p" and "-r",
// which makes nine. A new option there must raise this number.
constexpr int kNyxSlots = 9;

// State of one run, shared by the steps. installDir, oldBaseDir and oldDataDir have names appended
// to them directly, so they must end in '/'. The old* fields stay empty and upgrade stays false on
// a first installation.
struct DeployState {
    char installDir[kDeployTextSize];
    char dataDir[kDeployTextSize];
    char responseFile[kDeployTextSize];
    char oldBaseDir[kDeployTextSize];
    char oldDataDir[kDeployTextSize];
    char oldVersion[kVersionSize];
    bool upgrade;
    std::string programName;
};
DeployState g{};

// Looks the message up and shows it on standard output. It needs the localization set up, so it
// must run before DovShutDown.
void printMessage(int number) {
    char text[4096];
    getNlsMsg(number, text, sizeof text);
    std::string shown = text;
    // The usage line names the program; other messages are shown as they are.
    if (number == MSG_USAGE) {
        // The marker is replaced by hand because the text goes to pon_printf as an argument, not
        // as its format. A percent sign in a message is therefore printed as it stands. Only the
        // first marker is replaced.
        const std::size_t at = shown.find("%1$s");
        if (at != std::string::npos) shown.replace(at, 4, g.programName);
    }
    (void)pon_printf(default_codeset, nullptr, "%s\n", shown.c_str());
    (void)std::fflush(stdout);
}

// A failing step: the error traced, its message shown, the run ended.
int fail(int message, int code, const std::string& error) {
    // Trace and message come before DovShutDown, which closes the logger and frees the
    // localization. The code comes back unchanged, so a caller can return the result of fail
    // directly as its exit code.
    SETUP_ERROR("%s", error.c_str());
    printMessage(message);
    return DovShutDown(code);
}

// lstat looks at the entry itself, so a link whose target is gone still counts as existing. Any
// lstat error counts as absent.
bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The vector must end in a null pointer. Words are joined with spaces and not quoted, so the
// result is for reading in the trace, not for running.
std::string joinedCommand(char* const argv[]) {
    std::string joined;
    for (char* const* a = argv; *a != nullptr; ++a) {
        joined += *a;
        joined += ' ';
    }
    if (joined.size() > kJoinedCommandMax) joined.resize(kJoinedCommandMax);
    return joined;
}

// Reads a child's output to its end, line by line: each completed line (at
// most kOutputLineSize - 1 characters kept) goes to onLine; a text after
// the last line feed is dropped. False on a read error.
template <typename OnLine>
bool readLines(int fd, OnLine onLine) {
    // Kept across reads, because a line may be split between two chunks: "ab" followed by "c\nd"
    // gives the line "abc", and "d" is dropped if the output ends there.
    std::string line;
    char chunk[kReadChunk];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        // A signal that interrupts the read is no error; without the retry the rest of the output
        // would be lost.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        for (ssize_t i = 0; i < n; ++i) {
            if (chunk[i] == '\n') {
                onLine(line);
                line.clear();
            } else if (line.size() < kOutputLineSize - 1) {
                // Characters beyond the limit are skipped up to the next line feed, so the tail of
                // an overlong line does not show up as a line of its own.
                line += chunk[i];
            }
        }
    }
}

// Environment changes that only one child may see: applied before it starts
// and undone as soon as it has.
class ChildEnvironment {
 public:
    ~ChildEnvironment() { restore(); }
    // The old value is saved before the change, so restore is right even when the change fails.
    bool set(const char* name, const char* value) {
        save(name);
        return set_env_var(name, value) == 0;
    }
    bool prepend(const char* name, const char* value) {
        save(name);
        return env_var_prepend(name, value) == 0;
    }
    // Goes backwards so that a name changed twice ends with its first value. With PATH "/bin"
    // changed to "/a:/bin" and then "/b:/a:/bin", it puts back "/a:/bin" and finally "/bin". The
    // list is then emptied, so the later call from the destructor changes nothing.
    void restore() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                (void)::setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                (void)::unsetenv(it->first.c_str());
        }
        saved_.clear();
    }

 private:
    // The value is copied, as the pointer from getenv may not survive the next change. An unset
    // variable is kept apart from an empty one, so restore can unset it again.
    void save(const char* name) {
        const char* old = std::getenv(name);
        saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};
// Links get_directory_parvis to execparv, which undoes the changes right after the start. It does
// not own the object and is null outside that one call.
ChildEnvironment* pendingEnvironment = nullptr;

// The agent program runs with an empty library path, whatever this run got.
template <typename Run>
int withEmptyLibraryPath(Run run) {
    ChildEnvironment env;
    (void)env.set("LD_LIBRARY_PATH", "");
    // The result is computed before env is destroyed, so the empty path covers the whole run, not
    // just the start of the child.
    return run();
}

// Tracing is optional: if the common directory or the logger configuration is not available, it
// returns early and the deployment goes on.
void initLogging() {
    char common[tcd::kCommonDirSize] = {};
    if (tcd::MorvelCommonDir(common) != tcd::TCD_OK) return;
    if (loggerConfiguration(nullptr, LOG_KIND_INSTALL) != 0) return;
    (void)joinInto(morvelCommonDir, {common});
    setMorvelCommonDir(common, "traceDeployagent", nullptr, nullptr, LOG_KIND_INSTALL);
    confTraceLevel("MAX");
    confTraceSize("100000");
    confTraceNumber("3", 0);
}

bool ensureSlash(char* text, std::size_t size) {
    // The pieces are read from a copy because the result is written over the same buffer. False
    // means the text did not fit together with its '/'.
    const std::string copy = text;
    return joinInto(text, size, {copy, slashIfMissing(copy)});
}

// Removes the regular files ending in "mif" of the old scanner directory.
void removeMifFiles() {
    const std::string dir = std::string(g.oldDataDir) + "scanner";
    const UniqueList list(createList(kDeployTextSize));
    if (!list) {
        SETUP_TRACE("Cannot create the list of mif files: skipped");
        return;
    }
    // A negative count is shown as 0 in the trace. Failures here, as in the unlink below, are only
    // traced and do not stop the upgrade.
    const int count = getFiles(list.get(), dir.c_str(), "mif");
    SETUP_TRACE("Found %d mif file(s) in '%s' directory", count < 0 ? 0 : count, dir.c_str());
    for (void* e = getNext(list.get(), nullptr); e != nullptr; e = getNext(list.get(), e)) {
        const char* path = static_cast<const char*>(e);
        if (::unlink(path) != 0) SETUP_TRACE("Warning: failed to remove file: %s", path);
    }
}

// Step 11b: the directory the old software-distribution client reports.
void removeClientProduct() {
    const std::string client = std::string(g.oldBaseDir) + "utilities/parvcli";
    if (!exists(client)) {
        SETUP_TRACE("PARVCLI was not found, assumming parvcli directory does not exist...");
        return;
    }
    char product[kDeployTextSize] = {};
    // Only 1 means that a directory was obtained; any other result leaves the product in place.
    if (get_directory_parvis(client.c_str(), product, sizeof product) != 1) {
        SETUP_TRACE("Warning: the product directory of %s could not be obtained", client.c_str());
        return;
    }
    // The path to delete comes from another program's output. It is removed only if
    // removableProductDir accepts it, and that refuses a path equal to or above one of these four
    // directories.
    const std::vector<std::string> kept = {g.installDir, g.dataDir, g.oldBaseDir, g.oldDataDir};
    if (!removableProductDir(product, kept)) {
        SETUP_TRACE("Warning: the product directory '%s' is not removed", product);
        return;
    }
    (void)remove_directory(product, nullptr, 0);
}

// Step 15: directories of the old application-server agent.
void removeKavagent() {
    (void)remove_directory(g.oldBaseDir, "kavtmp", 0);
    const std::string kav = std::string(g.oldBaseDir) + "kavagent";
    struct stat st {};
    // Checked before the wait, so the ten seconds are spent only when there is a directory to
    // remove.
    if (::stat(kav.c_str(), &st) != 0) {
        SETUP_TRACE("Stat info for directory %s: %s. Skipping", kav.c_str(), std::strerror(errno));
        return;
    }
    SETUP_TRACE("Giving the old agent's process time to end before removing %s", kav.c_str());
    ::sleep(kKavagentGraceSeconds);
    // A failed removal is traced as an error but does not end the run.
    if (dov_rmdir(kav.c_str()) == 0)
        SETUP_TRACE("Successfully deleted directory %s", kav.c_str());
    else
        SETUP_ERROR("Error: failed to remove %s (errno %d)", kav.c_str(), errno);
}

// Step 14: the scanner tool set's installer. 0, or its failure's exit.
int installNyx() {
    // Builds the command word by word, runs it and judges it by its exit code. Failures are
    // already reported and shut down through fail, so the caller only passes the result on.
    const std::string nyxDir = std::string(g.installDir) + "utilities/nyx/";
    std::vector<std::string> words = {nyxDir + "nyxinst", "i", kExploiterId, "-s",
                                      nyxDir + "nyx.zrk"};
    if (const char* dest = getNyxInstallPath(); dest[0] != '\0') {
        words.emplace_back("-d");
        words.emplace_back(dest);
        // The private instance option is added only along with a destination; without one the
        // setting has no effect.
        if (inst_params.nyxPrivateInstance != 0) words.emplace_back("-p");
    }
    if (getNyxSingleUserMode() == 1) words.emplace_back("-r");
    // Each word is one of the installer's slots: a longer one is refused, never cut.
    std::vector<std::array<char, kNyxSlotSize>> slots(words.size());
    // Points into slots, which got its full size up front. Growing slots later would move the
    // buffers and leave these pointers dangling.
    std::vector<char*> argv;
    for (std::size_t i = 0; i < words.size(); ++i) {
        slots[i].fill('\0');
        if (!joinInto(slots[i].data(), kNyxSlotSize, {words[i]}))
            return fail(MSG_NYX_FAILED, DEPLOY_NYX_FAILED,
                        "Install Nyx error, argument too long: " + words[i]);
        argv.push_back(slots[i].data());
    }
    argv.push_back(nullptr);
    static_assert(kNyxSlots + 1 == 10);
    SETUP_TRACE("Nyx install command: %s", joinedCommand(argv.data()).c_str());
    int out = -1;
    ChildProcessInfo child{};
    if (dov_popen(argv.data(), nullptr, &out, &child, DOV_WAITPID) == 0)
        return fail(MSG_NYX_FAILED, DEPLOY_NYX_FAILED, "Install Nyx error, dov_popen error.");
    // Starts as a failure, so an exit code that is never filled in is not taken for success.
    int code = -1;
    check_Nyx_install(out, &child, &code);
    if (code != 0)
        return fail(MSG_NYX_FAILED, DEPLOY_NYX_FAILED,
                    "Install Nyx error rc=" + std::to_string(code));
    SETUP_TRACE("Agent installed Nyx successful");
    return 0;
}

// Step 4: an existing installation. 0, or the failure's exit.
int readOldInstallation() {
    // Result 2 means there is no old installation: the run goes on as a first one with upgrade
    // still false. Any other nonzero result ends it.
    const int rc = readAgentBaseDir(g.oldBaseDir, sizeof g.oldBaseDir);
    if (rc == 2) return 0;
    if (rc != 0)
        return fail(MSG_PARAMETERS, DEPLOY_OLD_CONF_UNREADABLE,
                    "Error: Old wexagent.ini found but cannot read agent_base_dir property from "
                    "it.");
    SETUP_TRACE("Old agent base directory: %s", g.oldBaseDir);
    // Both paths are compared with their '/' in place: "/opt/wex" in the old file becomes
    // "/opt/wex/" and matches an install directory "/opt/wex/". A different install directory is
    // refused, while a different data directory below is only traced.
    if (!ensureSlash(g.oldBaseDir, sizeof g.oldBaseDir) ||
        std::strncmp(g.oldBaseDir, g.installDir, kDeployTextSize) != 0)
        return fail(MSG_INVALID_VALUE, DEPLOY_OTHER_INSTALL_DIR,
                    std::string("Error: Install path: ") + g.installDir +
                        " is different than previous install path: " + g.oldBaseDir + ".");
    if (getAgentValueFromIni(g.oldDataDir, sizeof g.oldDataDir, "agent_base_data_dir") != 0 ||
        !ensureSlash(g.oldDataDir, sizeof g.oldDataDir)) {
        SETUP_TRACE("No agent_base_data_dir in the old file: the new data directory is used");
        (void)joinInto(g.oldDataDir, {g.dataDir});
    } else if (std::strcmp(g.oldDataDir, g.dataDir) != 0) {
        SETUP_TRACE(
            "Warning: old agent_base_data_dir (%s) is different than a new one (%s). "
            "Continuing...",
            g.oldDataDir, g.dataDir);
    }
    // An unreadable version is no failure; the empty text makes cleanUpOldReleases remove the
    // cache.
    if (getAgentValueFromIni(g.oldVersion, sizeof g.oldVersion, "agent_version") != 0)
        g.oldVersion[0] = '\0';
    // Set last, after every check has passed. It turns on stopping the old agent, the cleanup and
    // the removal of its kavagent directory.
    g.upgrade = true;
    return 0;
}

// Step 11: what older releases left behind. 0, or a fatal removal's exit.
int cleanUpOldReleases() {
    // Only the cache and the signature files are fatal here. Their helpers have then already shown
    // the message and shut down, so the code is returned as it is; calling fail as well would shut
    // down twice.
    if (std::strcmp(g.oldVersion, kReleaseKeepingCache) != 0) {
        if (const int rc = remove_directory(g.oldDataDir, "cache", 1); rc != 0) return rc;
    }
    removeClientProduct();
    if (exists(std::string(g.oldBaseDir) + "parvis_tmp"))
        (void)remove_directory(g.oldBaseDir, "parvis_tmp", 0);
    else
        SETUP_TRACE("parvis_tmp does not exist and does not need to be removed");
    removeMifFiles();
    static constexpr const char* kSignatures[] = {"SARNQUIXAGENT0702.SYS2", "SARNAGENT0701.SYS2",
                                                  "WEXAGENT0203.sys2"};
    // The count is passed by hand and must match the array, here and in the two calls below.
    if (const int rc = remove_file_list(g.oldBaseDir, nullptr, kSignatures, 3, 1); rc != 0)
        return rc;
    static constexpr const char* kScannerFiles[] = {
        "matched_signatures.xml", "signatures.xml",       "probener_hw.xml", "scanner_hw_full.xml",
        "scanner_sw.xml",         "probener_hw_full.xml", "probener_sw.xml"};
    (void)remove_file_list(g.oldDataDir, "scanner", kScannerFiles, 7, 0);
    static constexpr const char* kMobility[] = {"wex_mobility.cfg"};
    char cfg[kInstallPathSize] = {};
    (void)retrieveCfgDir(cfg);
    (void)remove_file_list(cfg, nullptr, kMobility, 1, 0);
    return 0;
}

// Runs after the agent has started. Its outcome is only traced, so a failing plug-in run still
// ends in the success message.
void runPlugin() {
    // The strings are named variables because the argument vector needs writable text that lives
    // until the call has returned.
    std::string program = std::string(g.installDir) + kAgentProgram;
    std::string option = "-p";
    char* const argv[] = {program.data(), option.data(), nullptr};
    int code = -1;
    if (withEmptyLibraryPath([&] { return dov_systemv(0, argv, nullptr, DOV_WAITPID, &code); }) ==
        1)
        SETUP_TRACE("Plug-in run %s -p ended with %d", program.c_str(), code);
    else
        SETUP_TRACE("Plug-in run %s -p failed (errno %d)", program.c_str(), errno);
}

}  // namespace

// Takes the install directory, then optionally the data directory and the response file. It
// returns 1 when all are usable and 0 otherwise, which makes wexsetupMain show the usage message.
int readNewAgentBaseDir(int argc, char** argv, char* installDir, char* dataDir,
                        char* responseFile) {
    // All three are emptied first, so an early return leaves valid empty strings.
    installDir[0] = dataDir[0] = responseFile[0] = '\0';
    if (argc < 2 || argc > 4) {
        SETUP_ERROR("Error: wexsetup error (wrong number of arguments)");
        return 0;
    }
    // Every argument must fit its buffer with the '/' it may get: none is cut.
    auto tooLong = [](const char* what) {
        SETUP_ERROR("Error: the %s argument is too long", what);
        return 0;
    };
    if (argc == 4) {
        struct stat st {};
        if (::stat(argv[3], &st) != 0) {
            SETUP_ERROR("Error: response file %s does not exist", argv[3]);
            return 0;
        }
        if (!joinInto(responseFile, kDeployTextSize, {argv[3]})) return tooLong("response file");
    }
    if (argc >= 3 && !joinInto(dataDir, kDeployTextSize, {argv[2], slashIfMissing(argv[2])}))
        return tooLong("data directory");
    // Help is treated as a refused call without an error traced here: the caller shows the usage
    // text and ends with DEPLOY_BAD_ARGUMENTS. The check comes before the text could be taken as
    // an install directory.
    if (std::strcmp(argv[1], "--help") == 0) return 0;
    if (!joinInto(installDir, kDeployTextSize, {argv[1], slashIfMissing(argv[1])}))
        return tooLong("install directory");
    char resolved[kInstallPathSize] = {};
    (void)joinInto(resolved, {installDir});
    // If the path cannot be resolved, the directory stays as it was given.
    if (resolvePath(resolved) == 0) (void)joinInto(installDir, kDeployTextSize, {resolved});
    SETUP_TRACE("main : agtInstDirPath: %s", installDir);
    // Done after resolving, so a data directory that was not given is the same text as the final
    // install directory.
    if (dataDir[0] == '\0') (void)joinInto(dataDir, kDeployTextSize, {installDir});
    return 1;
}

// The logger is configured before the localization is set up. wexsetupMain must call this before
// it traces or prints anything.
void dovInit() {
    (void)dov_system_init();
    initParameters();
    initLogging();
    (void)setPonDir();
    (void)setNlsDir();
    (void)dovLocalizationInit();
}

// Does not exit the process: it closes the services, the logger last, and hands the code back.
// Callers must return at once, since nothing may be traced or printed afterwards.
int DovShutDown(int code) {
    dov_system_shutdown();
    (void)dovLocalizationFree();
    shutDownLogger();
    return code;
}

void getNlsMsg(int number, char* buffer, std::size_t size) {
    if (size == 0) return;
    // The built-in text is used when the catalogue has none. A number outside the table gives an
    // empty text instead of reading past its end.
    const char* fallback =
        number > 0 && number < kWexagtSize ? wexagt[static_cast<std::size_t>(number)] : "";
    pon_catd catalogue = pon_catopen(kWexagtCatalog, 0, nullptr);
    // The text may belong to the catalogue, so it is copied into the buffer before the catalogue
    // is closed.
    const char* text = pon_catgets(catalogue, kWexagtSet, number, fallback, default_codeset);
    (void)copyBounded(buffer, size, text != nullptr ? text : fallback);
    if (catalogue != nullptr) (void)pon_catclose_fully(catalogue);
}

// A null name removes base itself. A missing directory counts as done, and a failure with fatal 0
// is traced and also gives 0. A nonzero result therefore means that the run is already shut down
// and must end.
int remove_directory(const char* base, const char* name, int fatal) {
    const std::string path = name == nullptr
                                 ? std::string(base)
                                 : std::string(base) + std::string(slashIfMissing(base)) + name;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        SETUP_TRACE("directory: %s does not exists, %s", path.c_str(), std::strerror(errno));
        return 0;
    }
    if (dov_rmdir(path.c_str()) != 0) {
        SETUP_ERROR("Error: failed to remove %s directory", path.c_str());
        if (fatal == 0) return 0;
        printMessage(MSG_PRIVILEGES);
        return DovShutDown(DEPLOY_CACHE_NOT_REMOVED);
    }
    SETUP_TRACE("Successfully deleted directory %s", path.c_str());
    return 0;
}

// Names are taken below base or its subdirectory: "/opt/wex", "scanner" and "signatures.xml" give
// "/opt/wex/scanner/signatures.xml". Absent files are skipped. With fatal set, the first failure
// shuts the run down and leaves the remaining files in place.
int remove_file_list(const char* base, const char* subdirectory, const char* const* names,
                     int count, int fatal) {
    std::string dir = std::string(base) + std::string(slashIfMissing(base));
    if (subdirectory != nullptr)
        dir += std::string(subdirectory) + std::string(slashIfMissing(subdirectory));
    for (int i = 0; i < count; ++i) {
        const std::string path = dir + names[i];
        if (!exists(path)) continue;
        if (::unlink(path.c_str()) != 0) {
            SETUP_ERROR("Error: failed to remove file: %s ", path.c_str());
            if (fatal == 0) continue;
            printMessage(MSG_PRIVILEGES);
            return DovShutDown(DEPLOY_SIGNATURE_NOT_REMOVED);
        }
    }
    return 0;
}

// Drains the output before collecting the child; otherwise a child with much output could block on
// a full pipe while this side waits for it. A read error is only traced, and the verdict is the
// exit code alone.
void check_Nyx_install(int outputPipe, ChildProcessInfo* child, int* exitCode) {
    if (outputPipe >= 0) {
        SETUP_TRACE("Reading Nyx install command output");
        const bool ok = readLines(outputPipe, [](const std::string& line) {
            SETUP_TRACE("Nyx install stdout: \"%s\"", line.c_str());
        });
        if (!ok) SETUP_ERROR("Error: error reading from Nyx install stdout (errno: %d)", errno);
    }
    // Collected the way it was started: by its own waitpid.
    (void)dov_pclose(nullptr, outputPipe >= 0 ? &outputPipe : nullptr, child, exitCode,
                     DOV_WAITPID);
    SETUP_TRACE("Nyx install command executed (rc = %d)", *exitCode);
}

// Returns 1 once the command has been started, whatever it ended with, so callers must check
// exitCode too. With lines null the output is not read. The same flags go to dov_popen and
// dov_pclose.
int execparv(char* const argv[], std::vector<std::string>* lines, int* exitCode, int flags) {
    SETUP_TRACE("Executing command: %s", joinedCommand(argv).c_str());
    int out = -1;
    ChildProcessInfo child{};
    const int pid = dov_popen(argv, nullptr, &out, &child, flags);
    // What was set for this child alone is undone once it has started.
    if (pendingEnvironment != nullptr) pendingEnvironment->restore();
    // Checked after the environment is restored, so a failed start does not leave the child's
    // settings behind either.
    if (pid == 0) {
        SETUP_ERROR("Error: cannot run %s", argv[0]);
        return 0;
    }
    if (lines != nullptr) {
        const bool ok = readLines(out, [lines](const std::string& line) {
            lines->push_back(line);
            SETUP_TRACE("Output: \"%s\"", line.c_str());
        });
        if (!ok) SETUP_ERROR("Error: error reading the output of %s (errno: %d)", argv[0], errno);
    }
    (void)dov_pclose(nullptr, &out, &child, exitCode, flags);
    return 1;
}

// Asks the client's own tool for its product directory and returns 1 with the first line of
// output, or 0 with the buffer untouched.
int get_directory_parvis(const char* clientDir, char* buffer, std::size_t size) {
    ChildEnvironment env;
    const std::string bin = std::string(clientDir) + "/bin";
    const std::string lib = std::string(clientDir) + "/lib";
    // The tool is named without a directory, so the client's bin goes to the front of PATH.
    // Platforms name the library search path differently, hence three variables. If one change
    // fails, the destructor of env undoes the earlier ones.
    if (!env.set("PARVIS_INI_SECTION", kExploiterId) || !env.prepend("PATH", bin.c_str()) ||
        !env.prepend("LD_LIBRARY_PATH", lib.c_str()) || !env.prepend("LIBPATH", lib.c_str()) ||
        !env.prepend("SHLIB_PATH", lib.c_str()))
        return 0;
    std::string program = "wdparvvar";
    std::string option = "-g";
    std::string variable = "product_dir";
    char* const argv[] = {program.data(), option.data(), variable.data(), nullptr};
    std::vector<std::string> lines;
    int code = -1;
    pendingEnvironment = &env;
    const int ran = execparv(argv, &lines, &code, DOV_WAITPID);
    // env is local, so the pointer must not outlive this call.
    pendingEnvironment = nullptr;
    // Output counts only if the tool ran, ended with 0 and wrote at least one complete line.
    if (ran != 1 || code != 0 || lines.empty()) return 0;
    std::string first = lines.front();
    dov_trim(first.data());
    // dov_trim works on the characters and cannot change the string's size. If "/opt/p  " becomes
    // "/opt/p", the size would stay 8; this sets it to 6.
    first.resize(std::strlen(first.c_str()));
    (void)copyBounded(buffer, size, first);
    return 1;
}

// Gives the key name for a result of setParametersNew that reports a bad value. The buffer must
// hold at least 32 characters; a code not in the table keeps the default name.
void rcToString(int code, char* buffer) {
    struct Name {
        int code;
        const char* name;
    };
    static constexpr Name kNames[] = {
        {2, "SERVER"},         {3, "PORT"},
        {4, "SECUREPORT"},     {6, "ORGANIZATIONKEY"},
        {7, "USEPROXY"},       {9, "PROXYPORT"},
        {10, "SECURITYLEVEL"}, {11, "FIPSENABLED"},
        {12, "MAXCACHESIZE"},  {27, "CLIENTAUTHSECUREPORT"},
        {28, "DSD"},           {29, "MACHINE_TYPE"},
        {-1, "ALL KEYS"},
    };
    const char* name = "UNKNOW";
    for (const Name& n : kNames)
        if (n.code == code) name = n.name;
    (void)copyBounded(buffer, 32, name);
}

// Decides whether a reported directory may be deleted with all its contents. Each doubt gives
// false, and the caller then leaves the directory alone.
bool removableProductDir(const char* dir, const std::vector<std::string>& kept) {
    std::string path = dir != nullptr ? dir : "";
    if (path.empty() || path[0] != '/') return false;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    struct stat st {};
    // lstat does not follow a link, so a link to a directory is refused rather than its target
    // being accepted.
    if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode))
        return false;
    // Canonical: no "." or ".." component, no doubled '/', no link on the way.
    char real[PATH_MAX];
    if (::realpath(path.c_str(), real) == nullptr || path != real) return false;
    // Refuses the root and directories directly below it: "/opt" has one '/', "/opt/parvis" has
    // two and passes.
    if (std::count(path.begin(), path.end(), '/') < 2) return false;
    // The closing '/' makes the comparison stop at whole names. With "/opt/wex/" kept, "/opt/wex"
    // and "/opt" are refused, but "/opt/we" is not taken for a parent. A directory inside a kept
    // one is not refused by this test.
    const std::string withSlash = path + "/";
    for (const std::string& k : kept) {
        if (k.empty()) continue;
        const std::string other = k + std::string(slashIfMissing(k));
        // The directory itself, or one above it.
        if (other.compare(0, withSlash.size(), withSlash) == 0) return false;
    }
    return true;
}

// Returns the exit code of the run. Arguments, user, old installation and parameters are checked
// before the old agent is stopped, so a refusal there leaves it running.
int wexsetupMain(int argc, char** argv) {
    g = DeployState{};
    g.programName = argc > 0 && argv[0] != nullptr ? argv[0] : "wexsetup";
    // Filled from the raw argument before dovInit, so the directory is already known during
    // initialization.
    if (argc >= 2) (void)copyBounded(baseDir, sizeof baseDir, argv[1]);
    dovInit();
    SETUP_TRACE("main : entry");
    SETUP_TRACE("Input parameter argc = %d", argc);
    for (int i = 0; i < argc; ++i) SETUP_TRACE("Input parameters argv[%d] = %s", i, argv[i]);

    if (readNewAgentBaseDir(argc, argv, g.installDir, g.dataDir, g.responseFile) != 1)
        return fail(MSG_USAGE, DEPLOY_BAD_ARGUMENTS, "Error: syntax error invoking wexsetup");
    // Comes after the argument check, so an ordinary user can still get the usage message.
    if (::getuid() != 0)
        return fail(MSG_PRIVILEGES, DEPLOY_NOT_ROOT, "Error: wexsetup must be run by root");
    if (const int rc = readOldInstallation(); rc != 0) return rc;

    const int params = setParametersNew(g.installDir, g.dataDir, g.responseFile);
    if (params == SET_PARAMS_FROM_FILE) {
        SETUP_TRACE("set parameters ... successful");
    } else if (params == SET_PARAMS_DEFAULTS) {
        SETUP_TRACE("set parameters use default .. successful");
    } else {
        // Any other result is the number of the offending key, with -1 standing for all of them.
        char name[32];
        rcToString(params, name);
        printMessage(MSG_PARAMETERS);
        SETUP_ERROR("Error: value not valid or missing for key(%d) %s", params, name);
        return DovShutDown(DEPLOY_BAD_ARGUMENTS);
    }
    if (setFilesToCopy() == 0)
        return fail(MSG_FILES_FOLDER, DEPLOY_FILES_NOT_SET, "Error: file targets not set");
    // The cast makes negative results large: -1 becomes 4294967295. So both negative results and
    // those above 100 end the run, while 0 to 100 let it go on.
    if (const int rc = loadOldConfigurationFile(); static_cast<unsigned>(rc) > 100)
        return fail(MSG_CONF_NOT_LOADED, rc, "Error: old configuration not migrated");
    loadOldLogFilters();
    // The negative result serves as the exit code and also selects which of the two messages is
    // shown.
    if (const int rc = writeNewConfigurationFiles(); rc < 0) {
        SETUP_ERROR("Error writing configuration file(s), return value=%d", rc);
        printMessage(rc == MIGRATION_ADDITIONAL_FAILED ? MSG_ADDITIONAL_NOT_WRITTEN
                                                       : MSG_CONF_NOT_WRITTEN);
        return DovShutDown(rc);
    }
    // The old configuration and log filters have been loaded by now, before the cleanup removes
    // anything. The old agent is stopped first, so it is not running while its files are removed
    // and replaced.
    if (g.upgrade) {
        if (withEmptyLibraryPath([] { return stopService(g.installDir); }) != 0)
            return fail(MSG_CANNOT_STOP, DEPLOY_STOP_FAILED, "Error: the old agent did not stop");
        if (const int rc = cleanUpOldReleases(); rc != 0) return rc;
    }
    if (copyAgentFilesNew() != 0)
        return fail(MSG_COPY_FAILED, DEPLOY_CERT_COPY_FAILED, "Error copying Agent files.");
    // The init script stops the process holding the pid lock of the data directory.
    (void)copyBounded(baseDataDir, sizeof baseDataDir, g.dataDir);
    // Here 0 means failure, unlike the steps around it.
    if (setAsService(kAgentProgram, g.installDir) == 0)
        return fail(MSG_SERVICE_FAILED, DEPLOY_SERVICE_FAILED,
                    "Error: the boot service could not be installed");
    if (const int rc = installNyx(); rc != 0) return rc;
    // Done while the agent is still stopped, just before the new one is started.
    if (g.upgrade) removeKavagent();
    if (const int rc = withEmptyLibraryPath([] { return startService(g.installDir); }); rc != 0)
        return fail(MSG_START_FAILED, DEPLOY_START_FAILED,
                    "Start Service error (rc=" + std::to_string(rc) + ")");
    runPlugin();
    printMessage(MSG_SUCCESS);
    SETUP_TRACE("Agent configuration completed successfully");
    SETUP_TRACE("main : exit");
    // The last step, as the message and traces above still need the catalogue and the logger.
    return DovShutDown(DEPLOY_OK);
}

}  // namespace wex::setup
