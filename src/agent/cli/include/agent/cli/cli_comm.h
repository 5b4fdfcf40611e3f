// The local command channel: one front-end request carried to the running
// daemon over the Unix socket "clisock" in the base data directory, and the
// daemon's one-integer answer carried back. A stop pipe lets the signals
// listener wake the daemon's wait for requests.
#pragma once

#include <sys/types.h>
#include <sys/un.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace wex::agent {

inline constexpr int kCliMaxParams = 10;
inline constexpr int kCliParamLength = 512;

// The wire record, integers in the host's byte order.
struct CliServiceRequest {
    std::int32_t serviceId;  // option id, the row of the option table
    std::int32_t parm_num;   // parameters used, 0..10
    char parms[kCliMaxParams][kCliParamLength];
};
static_assert(sizeof(CliServiceRequest) == 5128, "the record crosses the socket as it is");

// Channel results, shared with the front end's result codes.
enum CliChannelResult : int {
    CLI_CHANNEL_DONE = 3,
    CLI_CHANNEL_ERROR = 4,
    CLI_CHANNEL_STOP = 5,
    CLI_CHANNEL_NOT_RUNNING = 6,
    CLI_CHANNEL_CONNECT_TIMEOUT = 7,
    CLI_CHANNEL_READ_TIMEOUT = 9,
    CLI_CHANNEL_PEER_CLOSED = 67,
};

// A client's time from accept to its whole record (its first bytes have to
// come within it too), and the longest pause within a record, in seconds.
inline constexpr int kCliFirstBytesWait = 5;
inline constexpr int kCliRecordPauseWait = 3;
inline constexpr const char* kCliSocketName = "clisock";

struct CliRequest;

// ---- Daemon side (the main thread; stopServer from the signals listener) ----

// Stop pipe, socket bound with mode 0600 and listening: 3; 4 on failure
// (everything opened is closed), also when the socket path does not fit the
// socket address.
[[nodiscard]] int initServer();
// 3 a client was accepted; 5 a stop was requested; 4 error.
[[nodiscard]] int waitClientRequest();
// Reads one record from the accepted client: 3; 9 nothing complete in time;
// 67 the peer closed; 4 error, a peer of another user or a malformed record.
// The client connection is closed on every result but 3.
[[nodiscard]] int readService(CliServiceRequest* record);
// Sends the answer and closes the client connection: 3, or 4.
int answService(const int* answer);
// Writes a stop token to the stop pipe; only a write, so a signal context may
// call it. 3, or 4.
int stopServer();
// 1 once a stop token was written (the pipe stays readable).
[[nodiscard]] int stopRequested();
// Closes the listening socket and the stop pipe: 3.
int closeServer();

// ---- Front-end side ----

[[nodiscard]] int initClient();
// 3 connected; 6 the daemon is not running; 7 timed out; 4 error.
[[nodiscard]] int initClientOnChannel(int* fd);
// 3 sent; 4 error.
[[nodiscard]] int askService(const CliRequest* request);
// Waits without a limit for the answer into *answer: 3, or 9, 67, 4.
[[nodiscard]] int getServiceAnsw(int* answer);
int closeClient();

// ---- Shared pieces ----

// The socket path (base data directory + "/clisock") into a buffer of size;
// false when it does not fit the socket address.
[[nodiscard]] bool cliSocketPath(char* buffer, std::size_t size);
// The socket address of the channel; false when the path does not fit.
[[nodiscard]] bool cliSocketAddress(sockaddr_un* address);
// A peer may use the channel when it runs as the daemon's user or as root.
[[nodiscard]] bool isAllowedPeer(uid_t peer, uid_t own);
// A received record is used only with a count of 0..10 and every slot
// terminated within its 512 bytes.
[[nodiscard]] bool isWellFormedRecord(const CliServiceRequest& record);

int writeInt(int fd, int value);
// 3 read; 67 nothing to read (peer closed); 4 error or a short read.
int readInt(int fd, int* value);
int writeBuff(int fd, const CliServiceRequest* record);
// Exactly one record: 3, or 4 (also when a pause exceeds 3 seconds).
int readBuff(int fd, CliServiceRequest* record);
// Waits for the channel (and the stop channel unless -1) for seconds (none
// when negative), then reads a record or an int: 3, 5 stop, 9 time-out,
// 67, 4.
// A record has to be whole within the same seconds.
int readWithTimeOut(int channel, CliServiceRequest* record, int stopChannel, int seconds,
                    int* intOut);
// The same with a deadline (none when empty).
int readWithDeadline(int channel, CliServiceRequest* record, int stopChannel,
                     std::optional<std::chrono::steady_clock::time_point> deadline, int* intOut);

}  // namespace wex::agent
