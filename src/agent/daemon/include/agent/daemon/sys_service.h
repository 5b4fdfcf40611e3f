// The daemon's launch (the -g option forks and re-executes the program with
// a pipe as standard input and waits for the start result on it) and the
// daemon's service main loop; the pid lock is the boot service's too.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "agent/boot/daemon_lock.h"

namespace wex::agent {

// Header of one launch-pipe record; length text bytes follow it.
struct DaemonStartMessage {
    std::int32_t code;    // 0 started, otherwise a front-end result code
    std::int32_t length;  // text bytes that follow
};
static_assert(sizeof(DaemonStartMessage) == 8, "the header crosses the pipe as it is");

// The longest text a launch-pipe record may carry; a longer one is refused.
inline constexpr std::int32_t kDaemonMessageMaxText = 65536;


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
// notify 1: a launcher waits on descriptor 0. 20 after a normal stop; 2 on a
// failure before the loop.
int serviceMain(int notify);
// The daemon start: startDaemon()'s result.
int dispatchService();

// Puts the toolkit's library directory in front of LD_LIBRARY_PATH, for a
// process started next: true, or false (traced) when it cannot be had.
[[nodiscard]] bool prepareLibraryPath();

}  // namespace wex::agent
