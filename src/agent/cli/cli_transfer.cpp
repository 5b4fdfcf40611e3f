// The local command channel's transfers: the request record and the
// one-integer answer, read with the channel's time limits.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <cstring>

#include "agent/cli/cli_comm.h"
#include "agent/state/agent_trace.h"

namespace wex::agent {

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until deadline for poll, -1 for none, never below 0.
int millisecondsLeft(std::optional<Clock::time_point> deadline) {
    // poll reads a negative time-out as no limit, so -1 is kept for an empty deadline and a
    // deadline already passed has to become 0.
    if (!deadline) return -1;
    // The cast drops fractions, so with 0.4 ms left the result is 0 and poll looks once without
    // sleeping.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    if (left <= 0) return 0;
    // poll takes an int; the cap of 2147483647 ms is a wait of about 24.8 days.
    return left > INT32_MAX ? INT32_MAX : static_cast<int>(left);
}

// Waits until fd is readable (or stopFd, when not -1), at most until the
// deadline: 1 fd, 2 stop, 0 time-out, -1 error. poll, since descriptors of a
// busy daemon may lie beyond what select can watch.
int waitReadableUntil(int fd, int stopFd, std::optional<Clock::time_point> deadline) {
    for (;;) {
        // The second entry counts only when there is a stop descriptor; without one, poll is given
        // a count of 1 and never looks at it.
        pollfd watched[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        const nfds_t count = stopFd >= 0 ? 2 : 1;
        // The time left is worked out again on each pass, so a wait interrupted by signals still
        // ends at the same deadline.
        const int rc = ::poll(watched, count, millisecondsLeft(deadline));
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) return -1;
        if (rc == 0) return 0;
        // The stop descriptor is looked at first, so a stop wins when a client's data is ready
        // too. A hang-up on it counts as a stop as well.
        if (stopFd >= 0 && (watched[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) return 2;
        // Only an invalid descriptor is an error here. A hang-up or error on fd returns 1, and the
        // read that follows finds out which it was.
        if ((watched[0].revents & POLLNVAL) != 0) return -1;
        return 1;
    }
}

// A negative number means no deadline, while 0 gives one that has passed by the time it is used:
// the descriptor is checked once, without waiting.
std::optional<Clock::time_point> deadlineIn(int seconds) {
    if (seconds < 0) return std::nullopt;
    return Clock::now() + std::chrono::seconds(seconds);
}

// One record by the deadline (none when empty), no pause within it longer
// than the channel's pause limit: 3, 5 stop, 4 error, short or late.
int readRecordUntil(int fd, CliServiceRequest* record, int stopFd,
                    std::optional<Clock::time_point> deadline) {
    // The record is filled in place as raw bytes, so after any result but 3 it may hold part of a
    // record and must not be used.
    auto* bytes = reinterpret_cast<char*>(record);
    std::size_t total = 0;
    for (;;) {
        // The first read comes before any wait in this function, so on a blocking descriptor it
        // may block unless the caller has already waited for data.
        const ssize_t n = ::read(fd, bytes + total, sizeof *record - total);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            CLI_ERROR("readBuff - error reading buff data from channel errno = %d", errno);
            return CLI_CHANNEL_ERROR;
        }
        total += static_cast<std::size_t>(n);
        // A record may come in pieces: 4096 bytes and then 1032 make up the 5128. Never more than
        // the missing bytes are asked for, so nothing behind the record is consumed.
        if (total == sizeof *record) return CLI_CHANNEL_DONE;
        CLI_TRACE("readBuff - not all the bytes have been read from the channel readBytes %d",
                  static_cast<int>(total));
        // End of input before the last byte is an error here, even when nothing had arrived.
        if (n == 0) {
            CLI_ERROR("readBuff - error reading buff data from channel errno = %d", errno);
            return CLI_CHANNEL_ERROR;
        }
        // The pause limit holds between chunks; the deadline bounds the whole
        // record, so a client sending a byte at a time cannot hold the channel.
        const auto pauseEnd = Clock::now() + std::chrono::seconds(kCliRecordPauseWait);
        // The earlier limit wins: with 1 second left to the deadline the wait is 1 second, not 3.
        const auto until = deadline && *deadline < pauseEnd ? *deadline : pauseEnd;
        const int ready = waitReadableUntil(fd, stopFd, until);
        if (ready == 2) return CLI_CHANNEL_STOP;
        // A time-out and a failed poll both end here as 4.
        if (ready != 1) {
            CLI_ERROR("readBuff - error reading buff data from channel errno = %d", errno);
            return CLI_CHANNEL_ERROR;
        }
    }
}

// True only when one write call took the whole size. Just an interrupted call is repeated; a
// partial write is not continued but counts as failure.
bool writeWhole(int fd, const void* data, std::size_t size) {
    ssize_t n = 0;
    do {
        n = ::write(fd, data, size);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(size);
}

}  // namespace

bool isWellFormedRecord(const CliServiceRequest& record) {
    if (record.parm_num < 0 || record.parm_num > kCliMaxParams) return false;
    // The reference keeps the array type, so sizeof gives 512. All ten slots are checked, also
    // those beyond parm_num: 511 characters and a terminator pass, 512 non-zero bytes do not.
    for (const auto& slot : record.parms) {
        if (std::memchr(slot, '\0', sizeof slot) == nullptr) return false;
    }
    return true;
}

// ---- Transfer primitives ----------------------------------------------------

int writeInt(int fd, int value) {
    // The copy fixes the width on the wire at 4 bytes, which is what readInt expects.
    const std::int32_t wire = value;
    if (!writeWhole(fd, &wire, sizeof wire)) {
        CLI_ERROR("writeInt - error writing int data to channel - errno = %d", errno);
        return CLI_CHANNEL_ERROR;
    }
    return CLI_CHANNEL_DONE;
}

int readInt(int fd, int* value) {
    std::int32_t wire = 0;
    ssize_t n = 0;
    for (;;) {
        n = ::read(fd, &wire, sizeof wire);
        if (n >= 0 || errno != EINTR) break;
        CLI_TRACE("readInt - read interrupted by EINTR read bytes  %d", static_cast<int>(n));
    }
    if (n < 0) {
        CLI_TRACE("readInt - error reading int data from channel errno = %d", errno);
        return CLI_CHANNEL_ERROR;
    }
    // The peer's close has its own code, so the caller can tell it from a failed read.
    if (n == 0) {
        CLI_TRACE("readInt - nothing to read from the channel - the process may be stopping.");
        return CLI_CHANNEL_PEER_CLOSED;
    }
    // The four bytes are expected from one read; fewer are an error and are not completed by
    // another read.
    if (n != static_cast<ssize_t>(sizeof wire)) {
        CLI_TRACE("readInt - not all the bytes have been read from the channel readBytes %d",
                  static_cast<int>(n));
        return CLI_CHANNEL_ERROR;
    }
    // A null value still consumes the integer. On every other path *value stays untouched.
    if (value != nullptr) *value = wire;
    return CLI_CHANNEL_DONE;
}

int writeBuff(int fd, const CliServiceRequest* record) {
    if (record == nullptr || !writeWhole(fd, record, sizeof *record)) {
        CLI_ERROR("writeBuff - error writing buffer data to channel - errno = %d", errno);
        return CLI_CHANNEL_ERROR;
    }
    return CLI_CHANNEL_DONE;
}

// No stop channel and no overall deadline: only the pause limit between pieces applies, and the
// first read waits as long as the descriptor blocks.
int readBuff(int fd, CliServiceRequest* record) {
    const int rc = readRecordUntil(fd, record, -1, std::nullopt);
    return rc == CLI_CHANNEL_DONE ? rc : CLI_CHANNEL_ERROR;
}

int readWithTimeOut(int channelFd, CliServiceRequest* record, int stopChannel, int seconds,
                    int* intOut) {
    // The seconds become a fixed point in time once, so waiting for the first bytes and reading
    // the rest share one budget.
    return readWithDeadline(channelFd, record, stopChannel, deadlineIn(seconds), intOut);
}

int readWithDeadline(int channelFd, CliServiceRequest* record, int stopChannel,
                     std::optional<std::chrono::steady_clock::time_point> deadline, int* intOut) {
    // For the trace only, rounded up: 1500 ms left shows as 2, no deadline as -1.
    const int seconds = deadline ? (millisecondsLeft(deadline) + 999) / 1000 : -1;
    if (record != nullptr) {
        CLI_TRACE(
            "at the beginning: channel=%d buff->serviceId=%d buff->parm_num=%d "
            "buff->parms[0]=%s stopchannel=%d time=%d",
            channelFd, record->serviceId, record->parm_num, "", stopChannel, seconds);
    } else {
        CLI_TRACE("at the beginning: channel=%d stopchannel=%d time=%d", channelFd, stopChannel,
                  seconds);
    }
    // poll ignores a negative descriptor, so without this check the call would wait out the
    // deadline, or forever, instead of failing.
    if (channelFd < 0) return CLI_CHANNEL_ERROR;
    const int ready = waitReadableUntil(channelFd, stopChannel, deadline);
    if (ready < 0) {
        CLI_ERROR("readWithTimeOut:  select failed with errno = %d", errno);
        return CLI_CHANNEL_ERROR;
    }
    if (ready == 0) {
        CLI_TRACE("readWithTimeOut - CLI connection timeout");
        return CLI_CHANNEL_READ_TIMEOUT;
    }
    if (ready == 2) {
        CLI_TRACE("readWithTimeOut : exit due a stop");
        return CLI_CHANNEL_STOP;
    }
    if (record != nullptr) {
        // The same deadline goes on: of 5 seconds, first bytes after 4 leave 1 for the rest of the
        // record. A record begun but late gives 4, not 9.
        const int rc = readRecordUntil(channelFd, record, stopChannel, deadline);
        return rc == CLI_CHANNEL_DONE || rc == CLI_CHANNEL_STOP ? rc : CLI_CHANNEL_ERROR;
    }
    const int rc = readInt(channelFd, intOut);
    return rc == CLI_CHANNEL_DONE || rc == CLI_CHANNEL_PEER_CLOSED ? rc : CLI_CHANNEL_ERROR;
}

}  // namespace wex::agent
