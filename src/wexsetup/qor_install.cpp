// Toolkit package installation: the package unpacked by zcat into tar, an
// administration and a response file for the package tool, then pkgadd; every
// program started from an argument vector, none through a shell.
#include "wexsetup/qor_install.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "common/atomic_file.h"
#include "setup_trace.h"
#include "wex/unique_fd.h"

// Unpacks a compressed package in its own directory and installs it with pkgadd. installQORVEX
// runs the steps in a fixed order, since pkgadd needs the unpacked files and the two answer files,
// and it stops at the first failure. start and finish keep launching apart from waiting, so zcat
// and tar can run at the same time with a pipe between them. What tar and pkgadd print is appended
// to qor_out.log.
extern char** environ;

namespace wex::setup {

namespace {

constexpr std::size_t kPathLimit = 512;
constexpr std::string_view kPackageSuffix = ".tar.Z";
constexpr const char* kZcat = "/usr/bin/zcat";
constexpr const char* kTar = "/usr/bin/tar";
constexpr const char* kPackageTool = "pkgadd";
// pkgadd runs with -n and cannot ask, so its decisions are fixed here: quit ends the installation
// when a check fails, nocheck skips the check.
constexpr const char* kAdminText =
    "basedir=default\nconflict=nochange\nsetuid=nocheck\naction=nocheck\npartial=nocheck\n"
    "instance=overwrite\nidepend=quit\nrdepend=quit\nspace=quit\n";
constexpr const char* kResponseText = "QOR_UPGRADE_ONLY=1\nQOR_ENFORCE_PREREQUISITES=1\n";
constexpr int kPackageToolPartial = 4;

// One program of an argument vector: its descriptors, directory and search.
struct Spawn {
    // The first entry names the program: a full path, or a bare name when searchPath is set. The
    // descriptors below are borrowed, and the caller closes them.
    std::vector<std::string> args;
    int in = -1;   // -1: /dev/null
    int out = -1;  // -1: /dev/null; also standard error
    bool searchPath = false;
};

// Starts the program; its pid, or -1.
pid_t start(const Spawn& s, const char* dir) {
    // A private copy, because the spawn calls want writable char pointers. argv points into these
    // strings, so they must not change or move before the spawn.
    std::vector<std::string> args = s.args;
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return -1;
    // Changes the directory in the child only. Relative arguments such as "admin" and "."
    // therefore resolve in dir while the parent stays where it is.
    posix_spawn_file_actions_addchdir_np(&actions, dir);
    if (s.in >= 0)
        posix_spawn_file_actions_adddup2(&actions, s.in, STDIN_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (s.out >= 0) {
        // dup2 clears close-on-exec on the copy, so descriptors opened with O_CLOEXEC still reach
        // the program as its standard streams.
        posix_spawn_file_actions_adddup2(&actions, s.out, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, s.out, STDERR_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    }
    pid_t pid = -1;
    // The spawn functions return the error number and not -1, so 0 is the only success.
    const int rc = s.searchPath
                       ? posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ)
                       : posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// Waits for pid: its exit code, or -1 when it did not end normally.
int finish(pid_t pid) {
    int status = 0;
    // A signal may interrupt the wait; without the retry the child would be left unreaped.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Unpacks the package: zcat's output piped into tar in dir.
bool unpack(const std::string& package, const char* dir, int log) {
    int fds[2];
    // Close-on-exec keeps the pipe's original descriptors out of both children. If tar inherited
    // the write end, it would never see the end of its input.
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    wex::UniqueFd readEnd(fds[0]);
    wex::UniqueFd writeEnd(fds[1]);
    const pid_t zcat = start(Spawn{{kZcat, package}, -1, writeEnd.get(), false}, dir);
    // zcat has its own copy by now. Were the parent's kept open, tar would wait forever after zcat
    // ends.
    writeEnd.reset();
    if (zcat < 0) return false;
    const pid_t tar = start(Spawn{{kTar, "-xvf", "-"}, readEnd.get(), log, false}, dir);
    // Closed before waiting: if tar fails to start or dies early, zcat's next write fails and it
    // ends, where otherwise it could block on a full pipe and hang the wait.
    readEnd.reset();
    // Both programs are waited for before either result is judged, so no child is left behind.
    const int zcatCode = finish(zcat);
    const int tarCode = tar < 0 ? -1 : finish(tar);
    // A package that does not decompress or unpack completely is no package.
    return zcatCode == 0 && tarCode == 0;
}

bool writeSmallFile(const std::string& path, const char* text) {
    return path.size() < kPathLimit && replaceFileAtomically(path.c_str(), text) == 0;
}

}  // namespace

int installQORVEX(const char* packageDir, const char* packageName) {
    char date[32] = "Not available";
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (now != static_cast<std::time_t>(-1) && localtime_r(&now, &local) != nullptr)
        (void)std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &local);
    SETUP_TRACE("Logging QORVEX install - Start date = %s", date);
    // The null checks come first because strlen must not see a null pointer. Lengths adding up to
    // 511 pass, 512 is refused.
    if (packageDir == nullptr || packageName == nullptr ||
        std::strlen(packageDir) + std::strlen(packageName) >= kPathLimit ||
        std::strlen(packageName) >= kPathLimit) {
        SETUP_ERROR("Error: the package path is too long.");
        return QOR_INSTALL_FAILED;
    }
    const std::string dir = packageDir;
    // Joined without a separator, so packageDir has to end with a slash.
    const std::string package = dir + packageName;
    struct stat st {};
    if (::stat(package.c_str(), &st) != 0) {
        SETUP_TRACE("Warning: package %s not found: %s", package.c_str(), std::strerror(errno));
        return QOR_PACKAGE_MISSING;
    }
    // The package tool wants the name without the archive suffix: "abc.tar.Z" becomes "abc", and a
    // name without the suffix is used unchanged.
    std::string base = packageName;
    if (base.size() >= kPackageSuffix.size() &&
        base.compare(base.size() - kPackageSuffix.size(), kPackageSuffix.size(), kPackageSuffix) ==
            0)
        base.resize(base.size() - kPackageSuffix.size());
    const std::string logPath = dir + "qor_out.log";
    // Append mode keeps the output of earlier runs and lets tar and pkgadd write to the same file
    // in turn.
    wex::UniqueFd log(::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (log.get() < 0 || !unpack(package, packageDir, log.get())) {
        SETUP_ERROR("Error: cannot decompress Qorvex package.");
        return QOR_INSTALL_FAILED;
    }
    if (!writeSmallFile(dir + "/admin", kAdminText) ||
        !writeSmallFile(dir + "/response", kResponseText)) {
        SETUP_ERROR("Error: cannot write the package tool's files in %s.", packageDir);
        return QOR_INSTALL_FAILED;
    }
    const Spawn tool{{kPackageTool, "-n", "-a", "admin", "-d", ".", "-r", "response", base},
                     -1,
                     log.get(),
                     true};
    std::string command;
    // The joined text serves the messages only; the program receives the separate arguments.
    for (const std::string& a : tool.args) command += a + " ";
    SETUP_TRACE("Executing command %s in %s", command.c_str(), packageDir);
    const pid_t pid = start(tool, packageDir);
    const int code = pid < 0 ? -1 : finish(pid);
    // Exit code 4 counts as installed, like 0. A tool that did not start or was killed gives -1
    // and falls through to the error.
    if (code == 0 || code == kPackageToolPartial) {
        SETUP_TRACE("Qorvex is correctly installed.");
        return QOR_INSTALLED;
    }
    SETUP_ERROR("Error: Problem on executing install command (%s), on the path (%s).",
                command.c_str(), packageDir);
    return QOR_INSTALL_FAILED;
}

}  // namespace wex::setup
