// The daemon's pid lock on ".agentpid.dat" in the base data directory: the
// daemon holds it for its life; the boot service and the front end test it.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace wex::agent {

inline constexpr const char* kPidFileName = ".agentpid.dat";
// Tests of the pid lock before isDaemonRunning reports a running daemon.
inline constexpr int kPidLockTests = 16;

// 0 not running; 1 running (the lock is held for 16 tests a second apart);
// 2 error.
[[nodiscard]] int isDaemonRunning();
// The pid file opened (created 0644 when missing) for reading and writing,
// or -1 with errno set.
int openPidFile();

// The pid lock file's path into buffer; false when it does not fit.
[[nodiscard]] bool pidFilePath(char* buffer, std::size_t size);
// fcntl record locks on a descriptor.
int lock_reg(int fd, int command, short type, off_t start, short whence, off_t length);
// 0 free, the holder's pid when locked, -1 on error.
pid_t lock_test(int fd, short type, off_t start, short whence, off_t length);

}  // namespace wex::agent
