// The daemon's pid lock: the file's path, the record locks and the test
// whether a daemon holds it.
#include "agent/boot/daemon_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "agent/state/agent_trace.h"
#include "common/base_dir.h"
#include "common/text_utils.h"
#include "wex/unique_fd.h"

namespace wex::agent {

namespace {

// Tells whether a daemon is alive by asking the kernel who holds a record lock on one file, not by
// the file's existence or contents. isDaemonRunning opens the file through openPidFile, which gets
// its path from pidFilePath, then repeats lock_test until the lock is free, the query fails or the
// tests run out.
constexpr mode_t kPidFileMode = 0644;

}  // namespace

int openPidFile() {
    char path[kBaseDirPathSize] = {};
    if (!pidFilePath(path, sizeof path)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    int fd = -1;
    do {
        fd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC, kPidFileMode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool pidFilePath(char* buffer, std::size_t size) {
    if (buffer == nullptr || size == 0) return false;
    std::string path(baseDataDir, strnlen(baseDataDir, kBaseDirPathSize - 1));
    path += '/';
    path += kPidFileName;
    std::memset(buffer, 0, size);
    // An equal size fails too, since the terminating zero needs a byte. The buffer is already
    // cleared, so false comes with an empty string.
    if (path.size() >= size) return false;
    (void)copyBounded(buffer, size, path);
    return true;
}

int lock_reg(int fd, int command, short type, off_t start, short whence, off_t length) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_start = start;
    lock.l_whence = whence;
    lock.l_len = length;
    return ::fcntl(fd, command, &lock);
}

pid_t lock_test(int fd, short type, off_t start, short whence, off_t length) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_start = start;
    lock.l_whence = whence;
    lock.l_len = length;
    // F_GETLK takes no lock: the kernel writes the conflicting lock into the struct, or sets
    // F_UNLCK. The calling process's own locks never conflict and so read as free.
    if (::fcntl(fd, F_GETLK, &lock) < 0) return -1;
    return lock.l_type == F_UNLCK ? 0 : lock.l_pid;
}

int isDaemonRunning() {
    // Closing this descriptor drops every record lock the calling process has on the file, so the
    // lock's holder must not call this.
    const UniqueFd fd(openPidFile());
    if (!fd.valid()) {
        START_ERROR("ERROR - Couldn't open agentpid.dat. Errno:%d", errno);
        START_TRACE("agt_service: return 2.");
        return 2;
    }
    pid_t holder = 0;
    for (int test = 1;; ++test) {
        holder = lock_test(fd.get(), F_WRLCK, 0, SEEK_SET, 0);
        // The 16th test ends the loop without sleeping, so a lock held throughout costs about 15
        // seconds.
        if (holder <= 0 || test >= kPidLockTests) break;
        START_TRACE("WARNING- pid file stil locked: Ret code:%d, iteration:%d",
                    static_cast<int>(holder), test);
        ::sleep(1);
    }
    if (holder == 0) {
        START_TRACE("agt_service: DAEMON NOT RUNNING, return 0.");
        return 0;
    }
    if (holder > 0) {
        START_TRACE("agt_service: DAEMON ALREADY RUNNING return 1.");
        return 1;
    }
    START_ERROR(
        "ERROR - Unknown error checking if agentpid.dat was lockable. Ret code:%d, Errno:%d",
        static_cast<int>(holder), errno);
    START_TRACE("agt_service: unknown error, return 2.");
    return 2;
}

}  // namespace wex::agent
