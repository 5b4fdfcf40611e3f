// Child processes: start them with or without a shell, with pipes, detached or
// waited for; a registry of the children being waited for, guarded by pipe
// semaphores so that the child-exit signal handler can record their ends.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "child_process_internal.h"
#include "common/child_process.h"
#include "common/list.h"
#include "common/text_utils.h"
#include "common/trace.h"
#include "wex/unique_fd.h"

extern char** environ;

namespace {

constexpr const char* kShell = "/bin/sh";
constexpr const char* kDevNull = "/dev/null";
constexpr const char* kFdListing = "/proc/self/fd";
// execvp's search path when PATH is unset.
constexpr const char* kDefaultSearchPath = "/bin:/usr/bin";
// Longest text exec_pcmd joins from the argument vector for its messages.
constexpr std::size_t kJoinedCommandSize = 2048;
// Longest argument text dov_get_process_cmdline reports.
constexpr std::size_t kProcessArgsMax = 80;
// Bytes of directory entries read from the descriptor listing at a time.
constexpr std::size_t kDirentBufferSize = 4096;
// Highest descriptor the child closes one by one when the listing is unusable.
constexpr int kFallbackMaxFd = 65536;

LumObject* systemLogger() {
    return traceLoggers[TRACE_SYSTEM];
}
LumObject* startStopLogger() {
    return traceLoggers[TRACE_START_STOP];
}

// The scanner tool directory; children whose command line names it get it as
// their library path. Empty until the scanner integration supplies it.
std::mutex scannerDirMutex;
std::string scannerToolDir;

std::string scannerToolDirectory() {
    const std::lock_guard<std::mutex> hold(scannerDirMutex);
    return scannerToolDir;
}

// ---------------------------------------------------------------------------
// Pipe semaphores: every byte in the pipe is one unit of the count. A read and
// a write are safe in a signal handler, which a POSIX mutex is not.

struct PipeSem {
    int readFd = -1;
    int writeFd = -1;
};

int postSem(const PipeSem& sem) {
    const char unit = 1;
    for (;;) {
        if (write(sem.writeFd, &unit, 1) == 1) return 0;
        if (errno != EINTR) return 1;
    }
}

int waitSem(const PipeSem& sem) {
    char unit = 0;
    for (;;) {
        if (read(sem.readFd, &unit, 1) == 1) return 0;
        if (errno != EINTR) return 1;
    }
}

void closeSem(PipeSem& sem) {
    if (sem.readFd >= 0) close(sem.readFd);
    if (sem.writeFd >= 0) close(sem.writeFd);
    sem = PipeSem{};
}

int createSem(PipeSem& sem, int count) {
    int fds[2];
    // Close-on-exec: no child inherits the registry's semaphores.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        Error(systemLogger(), __FILE__, "createSem", __LINE__, "ERROR - creating pipe %d", 502,
              errno, 0);
        return 1;
    }
    sem.readFd = fds[0];
    sem.writeFd = fds[1];
    for (int i = 0; i < count; ++i) {
        const int rc = postSem(sem);
        if (rc != 0) {
            Error(systemLogger(), __FILE__, "createSem", __LINE__, "ERROR - incrementing semaphore",
                  0);
            closeSem(sem);
            return rc;
        }
    }
    return 0;
}

// A condition variable for threads that use a PipeSem as their mutex.
struct PipeCond {
    int waiters = 0;       // registered as waiting and not yet released
    int released = 0;      // released and not yet out of their wait
    PipeSem countersLock;  // count 1, guards released
    PipeSem gate;          // count 1, guards waiters; a broadcast keeps it closed
    PipeSem queue;         // count 0, where waiters sleep
};

int createCond(PipeCond& cond) {
    cond.waiters = 0;
    cond.released = 0;
    if (createSem(cond.countersLock, 1) != 0) {
        Error(systemLogger(), __FILE__, "createCond", __LINE__, "ERROR - creating first semaphore",
              0);
        return 1;
    }
    if (createSem(cond.gate, 1) != 0) {
        Error(systemLogger(), __FILE__, "createCond", __LINE__, "ERROR - creating second semaphore",
              0);
        closeSem(cond.countersLock);
        return 1;
    }
    if (createSem(cond.queue, 0) != 0) {
        Error(systemLogger(), __FILE__, "createCond", __LINE__, "ERROR - creating third semaphore",
              0);
        closeSem(cond.countersLock);
        closeSem(cond.gate);
        return 1;
    }
    return 0;
}

// Called with mutex held; returns with it held again.
int waitCond(PipeCond& cond, const PipeSem& mutex) {
    waitSem(cond.gate);
    ++cond.waiters;
    postSem(cond.gate);
    postSem(mutex);
    waitSem(cond.queue);
    waitSem(cond.countersLock);
    const int taken = cond.released--;
    postSem(cond.countersLock);
    if (taken == 1) postSem(cond.gate);  // the last released waiter reopens the gate
    waitSem(mutex);
    return 0;
}

int broadcastCond(PipeCond& cond) {
    waitSem(cond.countersLock);
    if (cond.waiters <= 0) {
        postSem(cond.countersLock);
        return 0;
    }
    if (cond.released == 0) waitSem(cond.gate);  // closed to new waiters until all have left
    const int n = cond.waiters;
    cond.released += n;
    cond.waiters = 0;
    postSem(cond.countersLock);
    for (int i = 0; i < n; ++i) postSem(cond.queue);
    return 0;
}

// ---------------------------------------------------------------------------
// Registry. Everything below is guarded by registryMutex, also in the reaper.

std::atomic<int> dov_system_initialized{0};
int dov_system_enabled = 0;
PipeSem registryMutex;
PipeCond registryCond;
List* child_processes = nullptr;  // ChildProcessInfo records being waited for
List* detached_pids = nullptr;    // int pids of detached children, reaped too
// Readable from a shutdown until the next init: wakes the timed waits.
PipeSem stopPipe;

// dov_system_pre: 1 with the registry held when the layer is enabled, else 0.
int enterRegistry() {
    if (dov_system_initialized.load() == 0) return 0;
    if (waitSem(registryMutex) != 0) return 0;
    if (dov_system_enabled != 0) return 1;
    postSem(registryMutex);
    return 0;
}

void leaveRegistry() {
    postSem(registryMutex);
}

// Releases the registry on every way out of a start.
class RegistryHold {
 public:
    RegistryHold() = default;
    RegistryHold(const RegistryHold&) = delete;
    RegistryHold& operator=(const RegistryHold&) = delete;
    ~RegistryHold() { leaveRegistry(); }
};

ChildProcessInfo* findChild(int pid) {
    if (child_processes == nullptr) return nullptr;
    for (void* r = getNext(child_processes, nullptr); r != nullptr;
         r = getNext(child_processes, r)) {
        auto* record = static_cast<ChildProcessInfo*>(r);
        if (record->pid == pid) return record;
    }
    return nullptr;
}

void removeChild(int pid) {
    if (ChildProcessInfo* record = findChild(pid)) listRemove(child_processes, record);
}

// dov_handle_child_status: records a wait status in the registry's record.
void recordStatus(ChildProcessInfo& record, int status) {
    if (WIFSTOPPED(status)) {
        if ((record.flags & DOV_KEEP_STOPPED) == 0) kill(record.pid, SIGKILL);
    } else if (WIFEXITED(status)) {
        record.exited = 1;
        record.signaled = 0;
        record.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        record.exited = 1;
        record.signaled = 1;
        record.code = WTERMSIG(status);
    } else {
        record.exited = 1;
        record.signaled = 1;
        record.code = -1;
    }
}

// dov_system_wait, called with the registry held: the registry's own record
// once the child has ended, or null (registered only, disabled, record gone,
// wait failed).
ChildProcessInfo* waitForChild(ChildProcessInfo& child, int flags) {
    if ((flags & DOV_ALREADY_REGISTERED) == 0) {
        child.exited = 0;
        child.flags = flags;
        if (child_processes == nullptr || append(child_processes, &child) != 0) return nullptr;
    }
    if ((flags & DOV_REGISTER_ONLY) != 0) return nullptr;
    const int pid = child.pid;
    if ((flags & DOV_WAITPID) != 0) {
        for (;;) {
            leaveRegistry();
            int status = 0;
            const pid_t rc = waitpid(pid, &status, WUNTRACED);
            const int waitErrno = errno;
            waitSem(registryMutex);
            if (dov_system_enabled == 0) return nullptr;
            ChildProcessInfo* record = findChild(pid);
            if (record == nullptr) return nullptr;
            if (rc == pid) recordStatus(*record, status);
            if (record->exited == 1) return record;
            // Not ours to wait for any more (someone else took its end).
            if (rc < 0 && waitErrno != EINTR) return nullptr;
        }
    }
    if (dov_system_enabled == 0) return nullptr;
    ChildProcessInfo* record = findChild(pid);
    while (record != nullptr && record->exited != 1) {
        waitCond(registryCond, registryMutex);
        if (dov_system_enabled == 0) return nullptr;
        record = findChild(pid);
    }
    return record;
}

// ---------------------------------------------------------------------------
// Descriptors.

using wex::UniqueFd;

// Moves a descriptor above the standard ones, so the child's dup2 onto 0, 1
// and 2 cannot overwrite another descriptor it still needs.
bool raiseAboveStdio(UniqueFd& fd) {
    if (fd.get() < 0 || fd.get() > 2) return true;
    const int raised = fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
    if (raised < 0) return false;
    fd.reset(raised);
    return true;
}

bool makePipe(UniqueFd& readEnd, UniqueFd& writeEnd) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    readEnd.reset(fds[0]);
    writeEnd.reset(fds[1]);
    return raiseAboveStdio(readEnd) && raiseAboveStdio(writeEnd);
}

// Closes every descriptor from lowest up, but keep and the listing's own;
// only async-signal-safe calls, so a child may use it before exec.
int closeDescriptorsFrom(int lowest, int keep) {
    const int dirFd = open(kFdListing, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return -1;
    alignas(dirent64) char entries[kDirentBufferSize];
    int rc = 0;
    for (;;) {
        const long n = syscall(SYS_getdents64, dirFd, entries, sizeof entries);
        if (n < 0) {
            if (errno == EINTR) continue;
            rc = -1;
            break;
        }
        if (n == 0) break;
        for (long pos = 0; pos < n;) {
            unsigned short length = 0;
            std::memcpy(&length, entries + pos + offsetof(dirent64, d_reclen), sizeof length);
            const char* name = entries + pos + offsetof(dirent64, d_name);
            pos += length;
            if (name[0] == '.') continue;
            int fd = 0;
            bool number = name[0] != '\0';
            for (const char* c = name; *c != '\0'; ++c) {
                if (*c < '0' || *c > '9' || fd > (INT_MAX - 9) / 10) {
                    number = false;
                    break;
                }
                fd = fd * 10 + (*c - '0');
            }
            if (number && fd >= lowest && fd != dirFd && fd != keep) close(fd);
        }
    }
    close(dirFd);
    return rc;
}

// ---------------------------------------------------------------------------
// Starting a child. Everything the child needs is prepared before fork; the
// child itself makes only async-signal-safe calls until exec.

constexpr int kKeepFd = -2;   // leave the inherited descriptor
constexpr int kCloseFd = -1;  // close it

struct ExecPlan {
    std::vector<std::string> paths;  // tried in order
    bool searchLike = false;         // execvp rules: go on after a miss, shell for scripts
    std::vector<char*> argv;         // null-terminated
    std::vector<char*> shellArgv;    // execvp's fallback for a file without #!; [1] is the path
    std::vector<std::string> envOverrides;  // "NAME=value" entries replacing their names
    std::vector<char*> envp;                // null-terminated; empty means environ
    std::string workDir;
    bool hasWorkDir = false;
    bool newSession = false;
    sigset_t emptyMask{};
};

struct ChildIo {
    int stdinFd = kKeepFd;                // dup onto 0
    int stdoutFd = kKeepFd;               // dup onto 1 and 2
    std::array<int, 2> closeFds{-1, -1};  // the parent's pipe ends
    bool closeOthers = false;             // close every descriptor above 2 but errorFd
    int errorFd = -1;                     // where a failed start writes its errno
};

void prepareEnvironment(ExecPlan& plan) {
    sigemptyset(&plan.emptyMask);
    if (plan.envOverrides.empty()) return;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const bool replaced = std::any_of(
            plan.envOverrides.begin(), plan.envOverrides.end(), [&](const std::string& o) {
                const std::size_t eq = o.find('=');
                return text.size() > eq && text.compare(0, eq + 1, o, 0, eq + 1) == 0;
            });
        if (!replaced) plan.envp.push_back(*entry);
    }
    for (std::string& o : plan.envOverrides) plan.envp.push_back(o.data());
    plan.envp.push_back(nullptr);
}

[[noreturn]] void failChild(const ChildIo& io, int err) {
    if (io.errorFd >= 0) {
        [[maybe_unused]] const ssize_t n = write(io.errorFd, &err, sizeof err);
    }
    kill(getpid(), SIGKILL);
    _exit(127);
}

bool tryNextPath(int err) {
    return err == ENOENT || err == ENOTDIR || err == EACCES || err == ESTALE || err == ENODEV ||
           err == ETIMEDOUT;
}

[[noreturn]] void runChild(ExecPlan& plan, const ChildIo& io) {
    for (const int fd : io.closeFds)
        if (fd >= 0) close(fd);
    if (io.stdinFd >= 0)
        dup2(io.stdinFd, 0);
    else if (io.stdinFd == kCloseFd)
        close(0);
    if (io.stdoutFd >= 0) {
        dup2(io.stdoutFd, 1);
        dup2(io.stdoutFd, 2);
    } else if (io.stdoutFd == kCloseFd) {
        close(1);
        close(2);
    }
    if (io.closeOthers && closeDescriptorsFrom(3, io.errorFd) != 0) {
        for (int fd = 3; fd < kFallbackMaxFd; ++fd)
            if (fd != io.errorFd) close(fd);
    }
    if (plan.hasWorkDir && chdir(plan.workDir.c_str()) != 0) failChild(io, errno);
    if (plan.newSession) setsid();
    sigprocmask(SIG_SETMASK, &plan.emptyMask, nullptr);
    char** envp = plan.envp.empty() ? environ : plan.envp.data();
    int err = ENOENT;
    bool sawDenied = false;
    for (const std::string& path : plan.paths) {
        execve(path.c_str(), plan.argv.data(), envp);
        err = errno;
        if (!plan.searchLike) break;
        if (err == ENOEXEC) {
            plan.shellArgv[1] = const_cast<char*>(path.c_str());
            execve(kShell, plan.shellArgv.data(), envp);
            err = errno;
            break;
        }
        if (err == EACCES) sawDenied = true;
        if (!tryNextPath(err)) break;
    }
    if (sawDenied && err != EACCES && tryNextPath(err)) err = EACCES;
    failChild(io, err);
}

struct SpawnResult {
    int pid = -1;  // -1 when fork failed
    int forkErrno = 0;
    int execErrno = 0;  // nonzero when the child could not start the program
};

SpawnResult spawn(ExecPlan& plan, ChildIo io) {
    SpawnResult result;
    UniqueFd errorRead;
    UniqueFd errorWrite;
    if (makePipe(errorRead, errorWrite)) io.errorFd = errorWrite.get();
    const pid_t pid = fork();
    if (pid < 0) {
        result.forkErrno = errno;
        return result;
    }
    if (pid == 0) runChild(plan, io);
    result.pid = pid;
    errorWrite.reset();
    if (errorRead.get() >= 0) {
        int err = 0;
        ssize_t n = 0;
        do {
            n = read(errorRead.get(), &err, sizeof err);
        } while (n < 0 && errno == EINTR);
        if (n == static_cast<ssize_t>(sizeof err)) result.execErrno = err;
    }
    return result;
}

bool namesScannerDirectory(std::string_view text, const std::string& dir) {
    return !dir.empty() && text.find(dir) != std::string_view::npos;
}

void addScannerLibraryPath(ExecPlan& plan, const std::string& dir) {
    plan.envOverrides.push_back("LD_LIBRARY_PATH=" + dir);
}

// Kills and collects a child that could not be registered, so it neither runs
// unwatched nor stays a zombie.
void discardChild(int pid) {
    kill(pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// How a watched child's wait ended.
enum class Watch { Ended, TimedOut, Stopping };

// Waits until the child (its pidfd) ends, the deadline passes or the layer
// shuts down; no lock is held.
Watch watchChild(int pidFd, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return Watch::TimedOut;
        std::array<pollfd, 2> fds{{{pidFd, POLLIN, 0}, {stopPipe.readFd, POLLIN, 0}}};
        const int timeout = static_cast<int>(std::min<long long>(left.count(), INT_MAX));
        const int n = poll(fds.data(), fds.size(), timeout);
        if (n < 0 && errno != EINTR) return Watch::Ended;  // fall back to the plain wait
        if (n <= 0) continue;
        if (fds[0].revents != 0) return Watch::Ended;
        if (fds[1].revents != 0) return Watch::Stopping;
    }
}

// waitForChild with a time limit, called with the registry held: a child
// still running at the deadline, or when the layer shuts down, is killed.
// Its pidfd, opened before anyone could reap it, names it even after its pid
// is free again, so the kill never reaches another process.
ChildProcessInfo* waitWithLimit(ChildProcessInfo& child, int flags, int seconds, bool& timedOut) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    const UniqueFd pidFd(static_cast<int>(syscall(SYS_pidfd_open, child.pid, 0)));
    if (!pidFd.valid()) {
        Error(systemLogger(), __FILE__, "dov_systemv_timed", __LINE__,
              "dov_systemv_timed: no process descriptor (errno %d), waiting without a limit", 502,
              errno, 0);
        return waitForChild(child, flags);
    }
    (void)waitForChild(child, flags | DOV_REGISTER_ONLY);
    if (findChild(child.pid) == nullptr) return nullptr;
    leaveRegistry();
    const Watch watch = watchChild(pidFd.get(), deadline);
    if (watch != Watch::Ended) (void)syscall(SYS_pidfd_send_signal, pidFd.get(), SIGKILL, nullptr, 0);
    waitSem(registryMutex);
    if (dov_system_enabled == 0 || findChild(child.pid) == nullptr) return nullptr;
    ChildProcessInfo* record = waitForChild(child, flags | DOV_ALREADY_REGISTERED);
    // Killed by us, not ended by itself just before.
    timedOut = watch == Watch::TimedOut && record != nullptr && record->signaled == 1 &&
               record->code == SIGKILL;
    return record;
}

// The common part of dov_system and dov_systemv once the plan is made; a
// positive limitSeconds bounds the wait.
int runAndWait(ExecPlan& plan, const char* workDir, int flags, int* exitCode, int limitSeconds) {
    if (workDir != nullptr) {
        plan.workDir = workDir;
        plan.hasWorkDir = true;
    }
    plan.newSession = (flags & DOV_DETACH_PROCESS) != 0;
    prepareEnvironment(plan);
    UniqueFd devNull(open(kDevNull, O_RDWR | O_CLOEXEC));
    if (devNull.get() < 0)
        Error(systemLogger(), __FILE__, "dov_spawn_process", __LINE__,
              "dov_spawn_process: /dev/null could not be opened - errno: %d", 502, errno, 0);
    if (!raiseAboveStdio(devNull)) devNull.reset();
    ChildIo io;
    io.stdoutFd = devNull.get() >= 0 ? devNull.get() : kCloseFd;
    io.closeOthers = true;

    if (enterRegistry() == 0) return 0;
    RegistryHold hold;
    const SpawnResult spawned = spawn(plan, io);
    if (spawned.pid < 0) {
        Error(systemLogger(), __FILE__, "dov_spawn_process", __LINE__,
              "dov_spawn_process: failure executing fork() system call - errno: %d", 502,
              spawned.forkErrno, 0);
        return 0;
    }
    ChildProcessInfo local{};
    local.pid = spawned.pid;
    if ((flags & DOV_DETACH_PROCESS) != 0) {
        // Not waited for, but still this process's child: the reaper takes it.
        if (detached_pids != nullptr) append(detached_pids, &local.pid);
        return 1;
    }
    bool timedOut = false;
    ChildProcessInfo* record = limitSeconds > 0 && (flags & DOV_REGISTER_ONLY) == 0
                                   ? waitWithLimit(local, flags, limitSeconds, timedOut)
                                   : waitForChild(local, flags);
    if (record == nullptr) {
        if (dov_system_enabled != 0) {
            if (findChild(local.pid) == nullptr)
                discardChild(local.pid);  // it could not be registered
            else
                removeChild(local.pid);  // its end could not be collected
        }
        return 0;
    }
    local = *record;
    listRemove(child_processes, record);
    if (exitCode != nullptr) *exitCode = local.code;
    if (timedOut) return DOV_TIMED_OUT;
    return local.signaled == 0 ? 1 : 0;
}

std::string joinWords(char* const argv[]) {
    std::string joined;
    for (char* const* word = argv; word != nullptr && *word != nullptr; ++word) {
        joined += *word;
        joined += ' ';
    }
    return joined;
}

}  // namespace

namespace wex {

int splitCommandWords(char* line, char* words[]) {
    auto isBlank = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    };
    auto isQuote = [](char c) { return c == '"' || c == '\''; };
    int count = 0;
    char* p = line;
    char pending = '\0';  // a quote that ended the previous, unquoted word
    while (p != nullptr && count < kDovMaxCommandWords) {
        char quote = std::exchange(pending, '\0');
        if (quote == '\0') {
            while (isBlank(*p)) *p++ = '\0';
            if (*p == '\0') break;
            if (isQuote(*p)) quote = *p++;
        }
        words[count++] = p;
        if (quote != '\0') {
            char* close = std::strchr(p, quote);
            if (close == nullptr) break;  // unterminated: the rest of the line is one word
            *close = '\0';
            p = close + 1;
        } else {
            while (*p != '\0' && !isBlank(*p) && !isQuote(*p)) ++p;
            if (isQuote(*p))
                pending = *p;
            else if (*p == '\0')
                continue;
            *p++ = '\0';
        }
    }
    words[count] = nullptr;
    return count;
}

int registeredChildCount() {
    if (enterRegistry() == 0) return 0;
    RegistryHold hold;
    return child_processes != nullptr ? static_cast<int>(entries(child_processes)) : 0;
}

}  // namespace wex

// Empties the stop pipe for a registry started again.
static void drainStopPipe() {
    char units[64];
    while (read(stopPipe.readFd, units, sizeof units) > 0) {
    }
}

// Makes the registry's two lists; on failure reports it and leaves none.
static bool createRegistryLists() {
    child_processes = createList(sizeof(ChildProcessInfo));
    detached_pids = createList(sizeof(int));
    if (child_processes != nullptr && detached_pids != nullptr) return true;
    Error(startStopLogger(), __FILE__, "dov_system_init", __LINE__,
          "dov_system_init: failure creating process info list", 0);
    deleteList(child_processes);
    deleteList(detached_pids);
    child_processes = nullptr;
    detached_pids = nullptr;
    return false;
}

int dov_system_init() {
    if (dov_system_initialized.load() != 0) {
        // Started again after a shutdown: the semaphores stay, the registry is new.
        waitSem(registryMutex);
        int rc = 0;
        if (dov_system_enabled == 0) {
            if (createRegistryLists()) {
                dov_system_enabled = 1;
                drainStopPipe();
            } else {
                rc = -1;
            }
        }
        leaveRegistry();
        return rc;
    }
    if (!createRegistryLists()) return -1;
    auto undoLists = [] {
        deleteList(child_processes);
        deleteList(detached_pids);
        child_processes = nullptr;
        detached_pids = nullptr;
    };
    if (createSem(registryMutex, 1) != 0) {
        Error(startStopLogger(), __FILE__, "dov_system_init", __LINE__,
              "dov_system_init: failure creating mutex", 0);
        undoLists();
        return -1;
    }
    if (createCond(registryCond) != 0) {
        Error(startStopLogger(), __FILE__, "dov_system_init", __LINE__,
              "dov_system_init: failure creating cond var", 0);
        closeSem(registryMutex);
        undoLists();
        return -1;
    }
    int stopFds[2];
    if (pipe2(stopFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        Error(startStopLogger(), __FILE__, "dov_system_init", __LINE__,
              "dov_system_init: failure creating the stop pipe", 0);
        closeSem(registryMutex);
        closeSem(registryCond.countersLock);
        closeSem(registryCond.gate);
        closeSem(registryCond.queue);
        undoLists();
        return -1;
    }
    stopPipe = PipeSem{stopFds[0], stopFds[1]};
    dov_system_enabled = 1;
    dov_system_initialized.store(1);
    return 0;
}

void dov_system_shutdown() {
    if (dov_system_initialized.load() == 0) return;
    waitSem(registryMutex);
    dov_system_enabled = 0;
    if (child_processes != nullptr) {
        for (;;) {
            ChildProcessInfo* victim = nullptr;
            for (void* r = getNext(child_processes, nullptr); r != nullptr && victim == nullptr;
                 r = getNext(child_processes, r)) {
                auto* record = static_cast<ChildProcessInfo*>(r);
                if ((record->flags & DOV_WAITPID) == 0) victim = record;
            }
            if (victim == nullptr) break;
            // A child whose end is recorded has been reaped: its pid may
            // already belong to another process.
            if (victim->exited == 0 && kill(victim->pid, SIGKILL) != 0) {
                Error(startStopLogger(), __FILE__, "dov_system_shutdown", __LINE__,
                      "dov_system_shutdown: failure killing process (pid = %d) - errno: %d", 502,
                      victim->pid, 502, errno, 0);
            }
            listRemove(child_processes, victim);
        }
        deleteList(child_processes);
        child_processes = nullptr;
    }
    deleteList(detached_pids);
    detached_pids = nullptr;
    // Timed waits kill their children, also those the caller reaps itself.
    const char unit = 1;
    [[maybe_unused]] const ssize_t n = write(stopPipe.writeFd, &unit, 1);
    broadcastCond(registryCond);
    leaveRegistry();
}

int dov_child_exited() {
    if (dov_system_initialized.load() == 0) return -1;
    const int savedErrno = errno;  // a signal handler leaves errno as it was
    if (waitSem(registryMutex) != 0) {
        errno = savedErrno;
        return -1;
    }
    if (dov_system_enabled == 0) {
        leaveRegistry();
        errno = savedErrno;
        return -1;
    }
    int result = 0;
    // Only the children started here: another part of the process may be
    // waiting for a child of its own.
    for (void* r = getNext(child_processes, nullptr); r != nullptr;
         r = getNext(child_processes, r)) {
        auto* record = static_cast<ChildProcessInfo*>(r);
        while (record->exited == 0) {
            int status = 0;
            const pid_t rc = waitpid(record->pid, &status, WNOHANG | WUNTRACED);
            if (rc == record->pid) {
                recordStatus(*record, status);
                continue;  // a stopped child that was killed may already be gone
            }
            if (rc < 0 && errno == EINTR) continue;
            if (rc < 0 && errno != ECHILD) result = -1;
            break;
        }
    }
    void* r = getNext(detached_pids, nullptr);
    while (r != nullptr) {
        const int pid = *static_cast<int*>(r);
        pid_t rc = 0;
        do {
            rc = waitpid(pid, nullptr, WNOHANG);
        } while (rc < 0 && errno == EINTR);
        if (rc == pid || (rc < 0 && errno == ECHILD)) {
            listRemove(detached_pids, r);
            r = getNext(detached_pids, nullptr);
            continue;
        }
        if (rc < 0) result = -1;
        r = getNext(detached_pids, r);
    }
    broadcastCond(registryCond);
    leaveRegistry();
    errno = savedErrno;
    return result;
}

int dov_system(int /*reserved*/, const char* command, const char* workDir, int flags,
               int* exitCode) {
    if (command == nullptr) return 0;
    ExecPlan plan;
    std::string line(command);
    if ((flags & DOV_NO_SHELL) != 0) {
        std::array<char*, kDovMaxCommandWords + 1> words{};
        const int count = wex::splitCommandWords(line.data(), words.data());
        plan.argv.assign(words.begin(), words.begin() + count + 1);
        if (count > 0) plan.paths.emplace_back(words[0]);  // no PATH search
    } else {
        static char shName[] = "sh";
        static char shOption[] = "-c";
        plan.paths.emplace_back(kShell);
        plan.argv = {shName, shOption, line.data(), nullptr};
    }
    const std::string scanner = scannerToolDirectory();
    if (namesScannerDirectory(command, scanner)) addScannerLibraryPath(plan, scanner);
    return runAndWait(plan, workDir, flags, exitCode, 0);
}

namespace {

// dov_systemv and dov_systemv_timed: seconds <= 0 waits without a limit.
int systemVector(char* const argv[], const char* workDir, int flags, int seconds,
                 int* exitCode) {
    if (argv == nullptr || argv[0] == nullptr) {
        Error(systemLogger(), __FILE__, "dov_systemv", __LINE__,
              "dov_systemv: empty argument vector", 0);
        return 0;
    }
    ExecPlan plan;
    const std::string toolDir = scannerToolDirectory();
    bool scanner = false;
    for (char* const* word = argv; *word != nullptr; ++word) {
        plan.argv.push_back(*word);
        scanner = scanner || namesScannerDirectory(*word, toolDir);
    }
    plan.argv.push_back(nullptr);
    plan.paths.emplace_back(argv[0]);
    if (scanner) addScannerLibraryPath(plan, toolDir);
    return runAndWait(plan, workDir, flags, exitCode, seconds);
}

}  // namespace

int dov_systemv(int /*reserved*/, char* const argv[], const char* workDir, int flags,
                int* exitCode) {
    return systemVector(argv, workDir, flags, 0, exitCode);
}

int dov_systemv_timed(int /*reserved*/, char* const argv[], const char* workDir, int flags,
                      int seconds, int* exitCode) {
    return systemVector(argv, workDir, flags, seconds, exitCode);
}

void dov_set_scanner_dir(const char* dir) {
    const std::lock_guard<std::mutex> hold(scannerDirMutex);
    scannerToolDir = dir != nullptr ? dir : "";
}

int dov_popen(char* const argv[], int* stdinFd, int* stdoutFd, ChildProcessInfo* child, int flags) {
    if (enterRegistry() == 0) return 0;
    RegistryHold hold;
    if (child == nullptr) {
        Error(systemLogger(), __FILE__, "dov_popen", __LINE__, "dov_popen: Bad new_child argument",
              0);
        return 0;
    }
    *child = ChildProcessInfo{};
    if (argv == nullptr || argv[0] == nullptr) {
        Error(systemLogger(), __FILE__, "dov_popen", __LINE__, "dov_popen: empty argument vector",
              0);
        return 0;
    }

    ExecPlan plan;
    for (char* const* word = argv; *word != nullptr; ++word) plan.argv.push_back(*word);
    plan.argv.push_back(nullptr);
    // The PATH search is made here, since the child may not allocate.
    const std::string_view file(argv[0]);
    if (file.find('/') != std::string_view::npos) {
        plan.paths.emplace_back(file);
    } else if (!file.empty()) {
        const char* searchPath = std::getenv("PATH");
        std::string_view dirs(searchPath != nullptr ? searchPath : kDefaultSearchPath);
        for (;;) {
            const std::size_t colon = dirs.find(':');
            const std::string_view dir = dirs.substr(0, colon);
            plan.paths.push_back(std::string(dir.empty() ? "." : dir) + "/" + std::string(file));
            if (colon == std::string_view::npos) break;
            dirs.remove_prefix(colon + 1);
        }
    }
    plan.searchLike = true;
    static char shellPath[] = "/bin/sh";
    plan.shellArgv.push_back(shellPath);
    plan.shellArgv.push_back(nullptr);  // the script's path, set in the child
    plan.shellArgv.insert(plan.shellArgv.end(), plan.argv.begin() + 1, plan.argv.end());
    plan.newSession = (flags & DOV_DETACH_PROCESS) != 0;
    if ((flags & DOV_C_LOCALE) != 0) plan.envOverrides.emplace_back("LC_ALL=C");
    prepareEnvironment(plan);

    UniqueFd inRead;
    UniqueFd inWrite;
    UniqueFd outRead;
    UniqueFd outWrite;
    if (stdinFd != nullptr && !makePipe(inRead, inWrite)) {
        Error(systemLogger(), __FILE__, "dov_popen", __LINE__,
              "dov_popen: failure opening pipe to command input - errno: %d", 502, errno, 0);
        return 0;
    }
    if (stdoutFd != nullptr && !makePipe(outRead, outWrite)) {
        Error(systemLogger(), __FILE__, "dov_popen", __LINE__,
              "dov_popen: failure opening pipe to command output - errno: %d", 502, errno, 0);
        return 0;
    }
    UniqueFd devNull;
    if (stdinFd == nullptr || stdoutFd == nullptr) {
        devNull.reset(open(kDevNull, O_RDWR | O_CLOEXEC));
        if (devNull.get() < 0)
            Error(systemLogger(), __FILE__, "dov_popen", __LINE__,
                  "dov_popen: /dev/null could not be opened - errno: %d", 502, errno, 0);
        if (!raiseAboveStdio(devNull)) devNull.reset();
    }
    ChildIo io;
    io.closeFds = {inWrite.get(), outRead.get()};
    io.stdinFd = stdinFd != nullptr ? inRead.get() : devNull.get() >= 0 ? devNull.get() : kCloseFd;
    // Without an output pipe the child writes to /dev/null, never to whatever
    // file it opens first.
    io.stdoutFd = stdoutFd != nullptr  ? outWrite.get()
                  : devNull.get() >= 0 ? devNull.get()
                                       : kCloseFd;

    const SpawnResult spawned = spawn(plan, io);
    if (spawned.pid < 0) {
        Error(systemLogger(), __FILE__, "dov_popen", __LINE__,
              "dov_popen: failure on fork() system call - errno: %d", 502, spawned.forkErrno, 0);
        return 0;
    }
    if (spawned.execErrno != 0)
        Error(systemLogger(), __FILE__, "dov_popen", __LINE__,
              "dov_popen: Error while calling execvp, file == %s", 507, argv[0], 0);
    child->pid = spawned.pid;
    if ((flags & DOV_DETACH_PROCESS) != 0) {
        if (detached_pids != nullptr) append(detached_pids, &child->pid);
    } else {
        waitForChild(*child, flags | DOV_REGISTER_ONLY);
        if (findChild(child->pid) == nullptr) {
            discardChild(child->pid);
            *child = ChildProcessInfo{};
            return 0;
        }
    }
    if (stdinFd != nullptr) *stdinFd = inWrite.release();
    if (stdoutFd != nullptr) *stdoutFd = outRead.release();
    return spawned.pid;
}

int dov_pclose(int* stdinFd, int* stdoutFd, ChildProcessInfo* child, int* exitCode, int flags) {
    if (enterRegistry() == 0) return 0;
    RegistryHold hold;
    for (int* fd : {stdinFd, stdoutFd}) {
        if (fd != nullptr && *fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    }
    if ((flags & DOV_DETACH_PROCESS) != 0) return 0;
    ChildProcessInfo* record = nullptr;
    if (child != nullptr) {
        ChildProcessInfo wanted = *child;
        record = waitForChild(wanted, flags | DOV_ALREADY_REGISTERED);
    }
    if (record != nullptr) {
        *child = *record;
        listRemove(child_processes, record);
        if (exitCode != nullptr) *exitCode = child->code;
    } else {
        if (child != nullptr && dov_system_enabled != 0) removeChild(child->pid);
        if (exitCode != nullptr) *exitCode = -1;
        Error(systemLogger(), __FILE__, "dov_pclose", __LINE__,
              "Error: dov_pclose failed retrieving child process exit value", 0);
    }
    return 0;
}

FILE* exec_pcmd(char* const argv[], ChildProcessInfo* child, int flags) {
    std::array<char, kJoinedCommandSize> text{};
    copyBounded(text.data(), text.size(), joinWords(argv));
    int outFd = -1;
    if (dov_popen(argv, nullptr, &outFd, child, flags) == 0) {
        Error(traceLoggers[TRACE_INSTALL], __FILE__, "exec_pcmd", __LINE__,
              "Error: dov_popen failed executing command: \"%s\"", 507, text.data(), 0);
        return nullptr;
    }
    FILE* stream = fdopen(outFd, "r");
    if (stream == nullptr) {
        Error(traceLoggers[TRACE_INSTALL], __FILE__, "exec_pcmd", __LINE__,
              "Error: fdopen call failed (errno=%d)", 502, errno, 0);
        close(outFd);
    }
    return stream;
}

int close_pcmd(FILE* stream, ChildProcessInfo* child, int* exitCode, int flags) {
    if (stream != nullptr) std::fclose(stream);
    return dov_pclose(nullptr, nullptr, child, exitCode, flags);
}

int close_open_descriptors() {
    return closeDescriptorsFrom(1, -1);
}

int dov_stop_process(int pid) {
    if (kill(pid, SIGTERM) != 0) {
        Error(systemLogger(), __FILE__, "dov_stop_process", __LINE__,
              "dov_stop_process: failure while stopping the process - errno: %d", 502, errno, 0);
        return -1;
    }
    return 0;
}

int dov_check_process(int pid) {
    if (kill(pid, 0) == 0) return 0;
    const int err = errno;
    Error(systemLogger(), __FILE__, "dov_check_process", __LINE__,
          "dov_check_process: failure while executing kill() - errno: %d", 502, err, 0);
    return err == ESRCH ? -1 : 0;
}

int dov_get_process_cmdline(int pid, char* buffer, std::size_t size) {
    if (buffer == nullptr || size == 0) return -1;
    const std::string dir = "/proc/" + std::to_string(pid);
    std::string text;
    {
        std::ifstream in(dir + "/cmdline", std::ios::binary);
        if (!in) return -1;
        std::array<char, kProcessArgsMax + 1> raw{};
        in.read(raw.data(), static_cast<std::streamsize>(raw.size()));
        text.assign(raw.data(), static_cast<std::size_t>(in.gcount()));
    }
    // The arguments are NUL-separated; the argument text joins them with blanks.
    if (!text.empty() && text.back() == '\0') text.pop_back();
    std::replace(text.begin(), text.end(), '\0', ' ');
    if (text.empty()) {
        // Processes without arguments (kernel threads, zombies): their name.
        std::ifstream in(dir + "/comm");
        std::getline(in, text);
    }
    if (text.size() > kProcessArgsMax) text.resize(kProcessArgsMax);
    if (text.size() >= size) return -1;
    return static_cast<int>(copyBounded(buffer, size, text));
}

int set_env_var(const char* name, const char* value) {
    if (name == nullptr || value == nullptr) {
        Error(systemLogger(), __FILE__, "set_env_var", __LINE__, "Error: set_env_var bad args", 0);
        return 1;
    }
    // setenv keeps its own copy, so nothing is handed over and lost when the
    // variable is set again.
    if (setenv(name, value, 1) != 0) {
        const int err = errno;
        const std::string entry = std::string(name) + "=" + value;
        Error(systemLogger(), __FILE__, "set_env_var", __LINE__,
              "Error: error setting env var using putenv(%s) - errno: %d", 507, entry.c_str(), 502,
              err, 0);
        return 1;
    }
    return 0;
}

int get_env_var(const char* name, char* buffer, std::size_t size) {
    if (name == nullptr || buffer == nullptr || size == 0) {
        Error(systemLogger(), __FILE__, "get_env_var", __LINE__, "Error: get_env_var bad args", 0);
        return 1;
    }
    if (const char* value = std::getenv(name)) copyBounded(buffer, size, value);
    return 0;
}

int get_env_var_len(const char* name, std::size_t* length) {
    if (name == nullptr || length == nullptr) {
        Error(systemLogger(), __FILE__, "get_env_var_len", __LINE__,
              "Error: get_env_var_len bad args", 0);
        return 1;
    }
    const char* value = std::getenv(name);
    *length = value != nullptr ? std::strlen(value) : 0;
    return 0;
}
