// The local command channel: the daemon's side, and the socket's path.
#include "agent/cli/cli_comm.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "agent/state/agent_trace.h"
#include "common/base_dir.h"
#include "common/text_utils.h"
#include "wex/unique_fd.h"

namespace wex::agent {

namespace {

constexpr mode_t kSocketMode = 0600;
constexpr int kListenBacklog = 5;

// The single instance holds at most one client at a time. Its descriptors close themselves, except
// stopWrite: that is a plain atomic integer so another thread can load it, and closeServer has to
// close it by hand.
struct ChannelState {
    UniqueFd server;  // listening socket
    UniqueFd client;  // the accepted connection
    std::chrono::steady_clock::time_point recordDeadline;  // its whole record by then
    UniqueFd stopRead;
    // Read by the signals listener while the main thread owns the pipe.
    std::atomic<int> stopWrite{-1};
};
ChannelState channel;

// Closes the client connection, keeping the caller's errno for its report.
void dropClient() {
    const int saved = errno;
    channel.client.reset();
    errno = saved;
}

}  // namespace

// Builds the path that daemon and front end share, so both sides must have the same baseDataDir.
// On failure a usable buffer is left as an empty string.
bool cliSocketPath(char* buffer, std::size_t size) {
    if (buffer == nullptr || size == 0) return false;
    std::memset(buffer, 0, size);
    // The bounded length keeps the read inside baseDataDir even if it holds no terminating null.
    std::string path(baseDataDir, strnlen(baseDataDir, kBaseDirPathSize - 1));
    path += '/';
    path += kCliSocketName;
    // A path cut to the address would leave the real one behind, stale.
    if (path.size() >= size) return false;
    (void)copyBounded(buffer, size, path);
    return true;
}

// False means the path does not fit sun_path with its null: with 108 bytes there, a path of 107
// characters fits and one of 108 is refused.
bool cliSocketAddress(sockaddr_un* address) {
    *address = sockaddr_un{};
    address->sun_family = AF_UNIX;
    return cliSocketPath(address->sun_path, sizeof address->sun_path);
}

// With the daemon running as user 1000, peers 1000 and 0 are accepted and 1001 is refused; a
// daemon running as root accepts root alone.
bool isAllowedPeer(uid_t peer, uid_t own) {
    return peer == own || peer == 0;
}

// ---- Daemon side ------------------------------------------------------------

int initServer() {
    // Everything is built in local guards and moved into channel only after listen succeeds, so a
    // failure at any step closes the new descriptors and leaves channel as it was.
    CLI_TRACE("initServer : entry");
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        CLI_ERROR("initServer: failure creating the stop pipe - errno = %d", errno);
        return CLI_CHANNEL_ERROR;
    }
    UniqueFd stopRead(pipeFds[0]);
    UniqueFd stopWrite(pipeFds[1]);

    // The file at this path is removed before the bind, because bind fails with EADDRINUSE on a
    // name that exists, even one left by a daemon that is gone.
    sockaddr_un address{};
    if (!cliSocketAddress(&address)) {
        CLI_ERROR("initServer: the socket path %s/%s is too long for a socket address", baseDataDir,
                  kCliSocketName);
        return CLI_CHANNEL_ERROR;
    }
    (void)::unlink(address.sun_path);
    CLI_TRACE("baseDataDir = %s ; unixSock = %s", baseDataDir, address.sun_path);

    UniqueFd server(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!server.valid()) {
        CLI_ERROR("initServer: failure creating the socket - errno = %d", errno);
        return CLI_CHANNEL_ERROR;
    }
    CLI_TRACE("baseDataDir = %s ; address.sun_path = %s", baseDataDir, address.sun_path);
    // Created owner-only whatever the file-creation mask; no other thread
    // runs yet, so the mask may change for the moment of the bind.
    const mode_t oldMask = ::umask(0177);
    // The mask 0177 removes every right but the owner's read and write, so 0777 becomes 0600 from
    // the moment the file exists.
    const int bound =
        ::bind(server.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // Kept before the mask is put back, which has to happen whether or not the bind succeeded.
    const int bindErrno = errno;
    ::umask(oldMask);
    if (bound != 0) {
        CLI_ERROR("initServer: bind failure errno = %d", bindErrno);
        return CLI_CHANNEL_ERROR;
    }
    // Done before listen: until then connections are refused, so no client gets in before the mode
    // is final.
    if (::chmod(address.sun_path, kSocketMode) != 0) {
        CLI_ERROR("initServer: cannot set the mode of %s - errno = %d", address.sun_path, errno);
        (void)::unlink(address.sun_path);
        return CLI_CHANNEL_ERROR;
    }
    if (::listen(server.get(), kListenBacklog) != 0) {
        CLI_ERROR(
            "initServer: an error occurred moving the socket to the listen state - errno = %d",
            errno);
        return CLI_CHANNEL_ERROR;
    }
    // From the store of stopWrite on, stopServer can reach the pipe. The release gives up the
    // guard's ownership, leaving the close to closeServer.
    channel.server = std::move(server);
    channel.stopRead = std::move(stopRead);
    channel.stopWrite.store(stopWrite.release());
    return CLI_CHANNEL_DONE;
}

// Blocks without a time limit until a client connects or a stop is asked for. The loop goes round
// again only when a signal interrupts poll.
int waitClientRequest() {
    for (;;) {
        const int serverFd = channel.server.get();
        const int stopFd = channel.stopRead.get();
        // Descriptors below zero mean initServer has not succeeded or closeServer has already run.
        if (serverFd < 0 || stopFd < 0) return CLI_CHANNEL_ERROR;
        pollfd watched[2] = {{serverFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        const int rc = ::poll(watched, 2, -1);
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) {
            CLI_ERROR("waitClientRequest: select failed with errno = %d", errno);
            return CLI_CHANNEL_ERROR;
        }
        // Tested before the stop pipe, so a client that arrives together with a stop is still
        // accepted. The stop is not lost: nothing here reads the pipe, so it stays readable for
        // the next call.
        if ((watched[0].revents & POLLIN) != 0) {
            int fd = -1;
            do {
                fd = ::accept4(serverFd, nullptr, nullptr, SOCK_CLOEXEC);
            } while (fd < 0 && errno == EINTR);
            if (fd < 0) {
                CLI_ERROR("waitClientRequest : failure on the accept CLI channel errno  %d", errno);
                return CLI_CHANNEL_ERROR;
            }
            // Resetting also closes any connection left from an earlier request.
            channel.client.reset(fd);
            // From here the client has one span for its whole record.
            channel.recordDeadline =
                std::chrono::steady_clock::now() + std::chrono::seconds(kCliFirstBytesWait);
            return CLI_CHANNEL_DONE;
        }
        // A closed write end counts as a stop as well, since no stop could arrive through it any
        // more.
        if ((watched[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            CLI_TRACE("waitClientRequest : the agent has been asked to stop");
            return CLI_CHANNEL_STOP;
        }
        return CLI_CHANNEL_ERROR;
    }
}

// Needs a connection accepted by waitClientRequest. On success it stays open for answService to
// reply on; each failure after the first check closes it, so the front end sees its peer close
// instead of waiting.
int readService(CliServiceRequest* record) {
    if (record == nullptr || !channel.client.valid()) return CLI_CHANNEL_ERROR;
    // The socket is owner-only, but a peer is checked too: the daemon may run
    // as root and run what the record asks for.
    ucred peer{};
    // SO_PEERCRED returns the identity the kernel recorded when the peer connected, not something
    // the peer writes into its record.
    socklen_t length = sizeof peer;
    if (::getsockopt(channel.client.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
        CLI_ERROR("readService: cannot identify the peer - errno = %d", errno);
        dropClient();
        return CLI_CHANNEL_ERROR;
    }
    if (!isAllowedPeer(peer.uid, ::geteuid())) {
        CLI_ERROR("readService: request of user %d (process %d) refused",
                  static_cast<int>(peer.uid), static_cast<int>(peer.pid));
        dropClient();
        return CLI_CHANNEL_ERROR;
    }
    // The deadline was fixed at accept, so a client sending a few bytes at a time does not gain
    // more time with each one.
    const int rc = readWithDeadline(channel.client.get(), record, channel.stopRead.get(),
                                    channel.recordDeadline, nullptr);
    if (rc == CLI_CHANNEL_DONE) {
        if (isWellFormedRecord(*record)) return CLI_CHANNEL_DONE;
        CLI_ERROR("readService: malformed request refused (service %d, parameter count %d)",
                  record->serviceId, record->parm_num);
        dropClient();
        return CLI_CHANNEL_ERROR;
    }
    // The drop keeps errno, which the last error line below still reports for the failed read.
    dropClient();
    if (rc == CLI_CHANNEL_READ_TIMEOUT) {
        CLI_TRACE("readService: read timeout expired");
        return CLI_CHANNEL_READ_TIMEOUT;
    }
    if (rc == CLI_CHANNEL_PEER_CLOSED) {
        CLI_TRACE("readService: probably agent stopped");
        return CLI_CHANNEL_PEER_CLOSED;
    }
    CLI_ERROR("readService: error reading the service ID, errno: %d", errno);
    return CLI_CHANNEL_ERROR;
}

// Closes the connection whether or not the answer could be written, so each request gets at most
// one answer.
int answService(const int* answer) {
    const int rc = answer != nullptr && channel.client.valid()
                       ? writeInt(channel.client.get(), *answer)
                       : CLI_CHANNEL_ERROR;
    channel.client.reset();
    if (rc != CLI_CHANNEL_DONE) {
        CLI_ERROR("answService - error sending responseData");
        return CLI_CHANNEL_ERROR;
    }
    return CLI_CHANNEL_DONE;
}

// Only makes the pipe readable; waitClientRequest and stopRequested look at that and not at the
// token's value. It fails when no server is set up.
int stopServer() {
    const int token = 1;
    const int fd = channel.stopWrite.load();
    if (fd < 0) return CLI_CHANNEL_ERROR;
    ssize_t n = 0;
    do {
        n = ::write(fd, &token, sizeof token);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(sizeof token) ? CLI_CHANNEL_DONE : CLI_CHANNEL_ERROR;
}

// Polls with a zero timeout and leaves the token in the pipe, so it can be called repeatedly and
// waitClientRequest still sees the stop.
int stopRequested() {
    const int fd = channel.stopRead.get();
    if (fd < 0) return 0;
    pollfd poll{fd, POLLIN, 0};
    return ::poll(&poll, 1, 0) == 1 && (poll.revents & POLLIN) != 0 ? 1 : 0;
}

int closeServer() {
    channel.client.reset();
    channel.server.reset();
    channel.stopRead.reset();
    // The exchange makes later stopServer calls find -1 and fail, and keeps a second closeServer
    // from closing a number that may by then belong to another file.
    const int fd = channel.stopWrite.exchange(-1);
    if (fd >= 0) (void)::close(fd);
    return CLI_CHANNEL_DONE;
}

}  // namespace wex::agent
