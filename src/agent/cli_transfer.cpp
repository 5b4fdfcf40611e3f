// The local command channel's transfers: the request record and the
// one-integer answer, read with the channel's time limits.
#include <sys/select.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "agent/cli_comm.h"
#include "agent_trace.h"

namespace wex::agent {

namespace {

// Moves fixed-size binary values over an open descriptor and turns the outcome into CLI_CHANNEL
// codes. A request travels as the raw bytes of CliServiceRequest and an answer as one 32-bit
// integer, so both ends must agree on layout and byte order. readWithTimeOut first waits for the
// channel or a stop descriptor, then hands over to readBuff or readInt. Neither of these checks
// the content, so isWellFormedRecord has to be called before a record's count and strings are
// used.
#define CLI_TRACE(...) detail::trace(TRACE_AGENT_CLI, __FILE__, __func__, __LINE__, __VA_ARGS__)
#define CLI_ERROR(...) detail::error(TRACE_AGENT_CLI, __FILE__, __func__, __LINE__, __VA_ARGS__)

// Waits until fd is readable (or stopFd, when not -1), at most seconds when
// not negative: 1 fd, 2 stop, 0 time-out, -1 error.
int waitReadable(int fd, int stopFd, int seconds) {
    // select overwrites the set and may change the limit, so both are built afresh on each pass.
    for (;;) {
        fd_set readSet;
        FD_ZERO(&readSet);
        FD_SET(fd, &readSet);
        // select wants the highest descriptor plus one: with fd 5 and stopFd 9 it gets 10. Both
        // must be below FD_SETSIZE.
        int highest = fd;
        if (stopFd >= 0) {
            FD_SET(stopFd, &readSet);
            if (stopFd > highest) highest = stopFd;
        }
        timeval limit{seconds, 0};
        // A negative limit becomes a null pointer, which waits without end; 0 only polls.
        const int rc =
            ::select(highest + 1, &readSet, nullptr, nullptr, seconds >= 0 ? &limit : nullptr);
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) return -1;
        if (rc == 0) return 0;
        // The stop descriptor is tested first, so a stop wins when a request is ready at the same
        // moment.
        if (stopFd >= 0 && FD_ISSET(stopFd, &readSet)) return 2;
        return 1;
    }
}

// Only an interrupted write is repeated. A short write counts as a failure and the rest is not
// sent.
bool writeWhole(int fd, const void* data, std::size_t size) {
    ssize_t n = 0;
    do {
        n = ::write(fd, data, size);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(size);
}

}  // namespace

// The count may be 0 up to and including kCliMaxParams. Every slot needs a terminator, even those
// beyond the count, so that each can be read as a C string.
bool isWellFormedRecord(const CliServiceRequest& record) {
    if (record.parm_num < 0 || record.parm_num > kCliMaxParams) return false;
    for (const auto& slot : record.parms) {
        if (std::memchr(slot, '\0', sizeof slot) == nullptr) return false;
    }
    return true;
}

// ---- Transfer primitives ----------------------------------------------------

int writeInt(int fd, int value) {
    // The fixed-width copy keeps the answer at four bytes, matching what readInt expects.
    const std::int32_t wire = value;
    if (!writeWhole(fd, &wire, sizeof wire)) {
        CLI_ERROR("writeInt - error writing int data to channel - errno = %d", errno);
        return CLI_CHANNEL_ERROR;
    }
    return CLI_CHANNEL_DONE;
}

// Expects the integer in a single read: 0 bytes means the peer closed, and 1 to 3 bytes are an
// error. The caller's value is written only on success, and a null pointer discards it.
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
    if (n == 0) {
        CLI_TRACE("readInt - nothing to read from the channel - the process may be stopping.");
        return CLI_CHANNEL_PEER_CLOSED;
    }
    if (n != static_cast<ssize_t>(sizeof wire)) {
        CLI_TRACE("readInt - not all the bytes have been read from the channel readBytes %d",
                  static_cast<int>(n));
        return CLI_CHANNEL_ERROR;
    }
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

// Collects a record that may arrive in pieces. If 100 bytes come first, the next read stores at
// offset 100 and asks for 100 fewer. After an error the record may be partly overwritten.
int readBuff(int fd, CliServiceRequest* record) {
    auto* bytes = reinterpret_cast<char*>(record);
    std::size_t total = 0;
    for (;;) {
        const ssize_t n = ::read(fd, bytes + total, sizeof *record - total);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            CLI_ERROR("readBuff - error reading buff data from channel errno = %d", errno);
            return CLI_CHANNEL_ERROR;
        }
        total += static_cast<std::size_t>(n);
        if (total == sizeof *record) return CLI_CHANNEL_DONE;
        // Taken anew after each incomplete read, so the limit applies to the gap between pieces
        // and not to the whole record.
        const std::time_t noted = std::time(nullptr);
        CLI_TRACE("readBuff - not all the bytes have been read from the channel readBytes %d",
                  static_cast<int>(total));
        // A closed peer stays readable: the gap check ends the loop.
        if (waitReadable(fd, -1, kCliRecordPauseWait) != 1 ||
            std::time(nullptr) - noted > kCliRecordPauseWait || n == 0) {
            CLI_ERROR("readBuff - error reading buff data from channel errno = %d", errno);
            return CLI_CHANNEL_ERROR;
        }
    }
}

int readWithTimeOut(int channelFd, CliServiceRequest* record, int stopChannel, int seconds,
                    int* intOut) {
    // The trace reads the record before anything is received, so the caller must pass an
    // initialised one.
    if (record != nullptr) {
        CLI_TRACE(
            "at the beginning: channel=%d buff->serviceId=%d buff->parm_num=%d "
            "buff->parms[0]=%s stopchannel=%d time=%d",
            channelFd, record->serviceId, record->parm_num, "", stopChannel, seconds);
    } else {
        CLI_TRACE("at the beginning: channel=%d stopchannel=%d time=%d", channelFd, stopChannel,
                  seconds);
    }
    // Has to come before the wait, because FD_SET on a negative descriptor is undefined.
    if (channelFd < 0) return CLI_CHANNEL_ERROR;
    const int ready = waitReadable(channelFd, stopChannel, seconds);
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
    // A non-null record selects the record transfer and intOut is then ignored. A peer that closes
    // midway is a plain error here, while the integer branch reports it as
    // CLI_CHANNEL_PEER_CLOSED.
    if (record != nullptr)
        return readBuff(channelFd, record) == CLI_CHANNEL_DONE ? CLI_CHANNEL_DONE
                                                               : CLI_CHANNEL_ERROR;
    const int rc = readInt(channelFd, intOut);
    return rc == CLI_CHANNEL_DONE || rc == CLI_CHANNEL_PEER_CLOSED ? rc : CLI_CHANNEL_ERROR;
}

}  // namespace wex::agent
