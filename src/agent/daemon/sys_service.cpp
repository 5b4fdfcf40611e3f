// Daemon launch, pid lock and the daemon's service main loop.
#include "agent/daemon/sys_service.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "agent/cli/cli_comm.h"
#include "agent/cli/option_table.h"
#include "agent/daemon/agent_main.h"
#include "agent/daemon/agent_threads.h"
#include "agent/daemon/daemon_commands.h"
#include "agent/daemon/signals.h"
#include "agent/state/agent_trace.h"
#include "agent/state/prop_agent.h"
#include "common/base_dir.h"
#include "common/child_process.h"
#include "common/text_utils.h"
#include "security/qorvex_loader.h"
#include "wex/search_path.h"
#include "wex/unique_fd.h"

namespace wex::agent {

namespace {

constexpr mode_t kDaemonUmask = 022;
constexpr std::size_t kProgramPathSize = 512;

// Held, never closed, for the daemon's whole life: the lock goes with the process.
int pidLockFd = -1;

// The launch child: becomes the daemon by re-executing the program with
// the pipe's write end as its standard input. Returns only on failure.
int becomeDaemon(int readEnd, int writeEnd, const sigset_t& emptyMask) {
    (void)::close(readEnd);
    if (::dup2(writeEnd, 0) < 0) {
        START_ERROR("ERROR - Couldn't dup communication pipe. Errno:%d", errno);
        (void)put_msg(writeEnd, CLI_START_FAILED, nullptr, 0);
        (void)::close(writeEnd);
        return CLI_DAEMON_ENDED;
    }
    (void)::close(writeEnd);
    switch (isDaemonRunning()) {
        case 1:
            notifyFatherProc(CLI_ALREADY_RUNNING);
            return CLI_DAEMON_ENDED;
        case 2:
            notifyFatherProc(CLI_START_FAILED);
            return CLI_DAEMON_ENDED;
        default:
            break;
    }
    if (::setsid() < 0) {
        if (errno == EPERM)
            START_ERROR("ERROR - Failed starting as damon. Don't have the needed authority");
        else
            START_ERROR("ERROR - Failed starting as damon. Unknown error. Errno:%d", errno);
        notifyFatherProc(CLI_START_FAILED);
        return CLI_DAEMON_ENDED;
    }
    // A program named relative to the launcher's directory is re-executed
    // by its full path, since the daemon leaves that directory.
    std::string path(global_argv, strnlen(global_argv, sizeof global_argv));
    if (!path.empty() && path[0] != '/' && path.find('/') != std::string::npos) {
        char cwd[kProgramPathSize] = {};
        if (::getcwd(cwd, sizeof cwd) == nullptr) {
            START_ERROR("ERROR - Couldn't get the current directory. Errno:%d", errno);
            notifyFatherProc(CLI_START_FAILED);
            return CLI_DAEMON_ENDED;
        }
        path = std::string(cwd) + "/" + path;
    }
    char program[kProgramPathSize] = {};
    if (copyBounded(program, sizeof program, path) != path.size()) {
        START_ERROR("ERROR - The program path %s is too long", path.c_str());
        notifyFatherProc(CLI_START_FAILED);
        return CLI_DAEMON_ENDED;
    }
    // Nothing of the launcher's surroundings stays: no directory it may
    // have been started from (a relative library search would look there),
    // no file-creation mask that leaves caches and downloads open to all.
    if (::chdir("/") != 0) {
        START_ERROR("ERROR - Couldn't change to the root directory. Errno:%d", errno);
        notifyFatherProc(CLI_START_FAILED);
        return CLI_DAEMON_ENDED;
    }
    (void)::umask(kDaemonUmask);
    (void)close_open_descriptors();
    (void)::sigprocmask(SIG_SETMASK, &emptyMask, nullptr);
    char* const argv[] = {program, nullptr};
    ::execvp(program, argv);
    START_ERROR("ERROR - Execv failed. Errno:%d", errno);
    notifyFatherProc(CLI_START_FAILED);
    return CLI_DAEMON_ENDED;
}

}  // namespace

bool prepareLibraryPath() {
    char libDir[kBaseDirPathSize] = {};
    if (getQORLibDir(qorvexDir, libDir, sizeof libDir) != 0) {
        START_ERROR("Couldn't retrieve Qorvex installation directory");
        return false;
    }
    const char* old = std::getenv("LD_LIBRARY_PATH");
    const std::string value = wex::prependedSearchPath(libDir, old);
    if (old != nullptr && *old != '\0') {
        START_TRACE("Environment variable %s before adding Qorvex path: %s", "LD_LIBRARY_PATH",
                    old);
        START_TRACE("Environment variable after adding Qorvex path: %s", value.c_str());
    } else {
        START_TRACE("Setting a new environment variable %s", ("LD_LIBRARY_PATH=" + value).c_str());
    }
    if (::setenv("LD_LIBRARY_PATH", value.c_str(), 1) != 0) {
        START_ERROR("Couldn't put environment variable %s", ("LD_LIBRARY_PATH=" + value).c_str());
        return false;
    }
    return true;
}

int startAsDaemon(char (*)[512], int) {
    START_TRACE("startAsDaemon: Entry");
    sigset_t emptyMask;
    sigemptyset(&emptyMask);
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        START_ERROR("ERROR - Couldn't create pipe. Errno:%d", errno);
        return CLI_START_FAILED;
    }
    UniqueFd readEnd(pipeFds[0]);
    UniqueFd writeEnd(pipeFds[1]);
    if (!prepareLibraryPath()) return CLI_START_FAILED;
    // A child that fails ends through exit: nothing buffered may be written twice.
    (void)std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        START_ERROR("ERROR - Couldn't fork. Errno:%d", errno);
        return CLI_START_FAILED;
    }
    if (pid == 0) return becomeDaemon(readEnd.release(), writeEnd.release(), emptyMask);
    writeEnd.reset();
    int code = CLI_START_FAILED;
    int received = 0;
    bool reported = false;
    while (get_msg(readEnd.get(), &received) == 0) {
        code = received;
        reported = true;
    }
    // A daemon that ended before it reported its start did not start.
    if (!reported) START_ERROR("ERROR - The daemon ended before it reported its start");
    return code;
}

int serviceMain(int notify) {
    START_TRACE("serviceMain: Entry");
    pidLockFd = openPidFile();
    if (pidLockFd < 0 || lock_reg(pidLockFd, F_SETLK, F_WRLCK, 0, SEEK_SET, 0) < 0) {
        START_ERROR("ERROR - Couldn't get a write lock on agentpid.dat");
        return kServiceMainFailed;
    }
    const pid_t pid = ::getpid();
    static std::mutex mainMutex;
    const std::lock_guard<std::mutex> serving(mainMutex);

    block_signals();
    if (initServer() != CLI_CHANNEL_DONE) {
        START_ERROR("ERROR - Failure initialzing the CLI channel");
        return kServiceMainFailed;
    }
    const int rc = serviceInitialization();
    if (rc != 0) {
        START_ERROR("ERROR - serviceInitialization failed. Return code:%d", rc);
        (void)closeServer();
        return kServiceMainFailed;
    }
    if (setAgentCacheIntValue(AGENT_PID, pid) != 0)
        START_ERROR("ERROR - Cannot set new pid into agent.properties cache");
    // Started before the launcher hears of the start: a daemon without its
    // scheduler or its signal handling has not started.
    if (dovAgentStartThreads() != 0) {
        START_ERROR("ERROR - The agent threads cannot be started");
        (void)dovAgentStopThreads();
        (void)closeServer();
        return kServiceMainFailed;
    }
    if (notify == 1) notifyFatherProc(0);
    (void)startAgent();
    while (handleCLIRequest() != CLI_STOPPED) {
    }
    (void)closeServer();
    START_TRACE("serviceMain : Exit");
    return kServiceMainStopped;
}

int dispatchService() {
    return startDaemon();
}

}  // namespace wex::agent
