// The daemon's launch (the -g option forks and re-executes the program with
// a pipe as standard input and waits for the start result on it), the pid
// lock on ".agentpid.dat" in the base data directory, and the daemon's
// service main loop.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace wex::agent {

// Header of one launch-pipe record; length text bytes follow it.
struct DaemonStartMessage {
    std::int32_t code;    // 0 started, otherwise a front-end result code
    std::int32_t length;  // text bytes that follow
};
static_assert(sizeof(DaemonStartMessage) == 8, "the header crosses the pipe as it is");

// The longest text a launch-pipe record may carry; a longer one is refused.
inline constexpr std::int32_t kDaemonMessageMaxText = 65536;

inline constexpr const char* kPidFileName = ".agentpid.dat";
// Tests of the pid lock before isDaemonRunning reports a running daemon.
inline constexpr int kPidLockTests = 16;

// Results of serviceMain.
inline constexpr int kServiceMainStopped = 20;
inline constexpr int kServiceMainFailed = 2;

// The -g option (runs in the front-end process): in the launcher, the last
// code the daemon sent (0 when none); 2 when the launch failed.
int startAsDaemon(char (*params)[512], int nparams);
// Sends {code, 0} to the waiting launcher on descriptor 0, which then holds
// /dev/null: later calls reach nobody.
void notifyFatherProc(int code);
// 0 written; 1 a write failed.
int put_msg(int fd, int code, const char* text, int length);
// 0 and the record's code (its text goes to standard output); 1 at the end
// of the pipe, on an error or for a malformed record.
int get_msg(int fd, int* code);
// 0 not running; 1 running (the lock is held for 16 tests a second apart);
// 2 error.
[[nodiscard]] int isDaemonRunning();
// notify 1: a launcher waits on descriptor 0. 20 after a normal stop; 2 on a
// failure before the loop.
int serviceMain(int notify);
// The daemon start: startDaemon()'s result.
int dispatchService();

// Puts the toolkit's library directory in front of LD_LIBRARY_PATH, for a
// process started next: true, or false (traced) when it cannot be had.
[[nodiscard]] bool prepareLibraryPath();

// The pid lock file's path into buffer; false when it does not fit.
[[nodiscard]] bool pidFilePath(char* buffer, std::size_t size);
// fcntl record locks on a descriptor.
int lock_reg(int fd, int command, short type, off_t start, short whence, off_t length);
// 0 free, the holder's pid when locked, -1 on error.
pid_t lock_test(int fd, short type, off_t start, short whence, off_t length);

}  // namespace wex::agent
