// Client TCP streams over poll: connect and receive with time-outs, complete
// sends, and the stop pipe whose closed write end wakes every waiter.
#include "net/socket_stream.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "common/trace.h"
#include "lumlog/lum_event.h"

namespace {

// Each connection is a StreamOps table whose context is a SocketStream, and its dov_ entries turn
// the results of the connect, receive and send helpers into stream codes. An outgoing stream
// starts with a host and gets its socket in dov_sopen; an accepted one starts with a socket and no
// host, so dov_sopen refuses it. Waits for the network go through waitSocket, which also watches
// one process-wide stop pipe. initSocketIF creates that pipe, stopSocketIF ends the waits, and
// closeSocketIF resets the layer. dov_sclose has to come before closeSocketStream, which frees
// memory only.
constexpr std::size_t kHostTextSize = 1025;
constexpr std::size_t kServiceTextSize = 32;

// Pipe ends; -1 when closed. Atomic because other threads read them while
// stopSocketIF closes the write end.
std::atomic<int> stopPipeRead{-1};
std::atomic<int> stopPipeWrite{-1};
// Set with the closing of the write end, so that sends that make progress
// need not poll the pipe before every piece.
std::atomic<bool> stopping{false};

LumObject* net() {
    return traceLoggers[TRACE_NETWORK];
}

SocketStream* contextOf(void* context) {
    return static_cast<SocketStream*>(context);
}

// The most whole seconds whose milliseconds fit a 32-bit int: 2147483 * 1000 = 2147483000, while
// one second more would overflow.
constexpr int kMaxWaitSeconds = INT_MAX / 1000;

// A time-out in seconds as poll milliseconds (negative reads as 0).
int pollMillis(int seconds) {
    // 0 makes poll return at once. Callers for which a time-out of 0 means no limit turn it into
    // -1 before they get here.
    if (seconds <= 0) return 0;
    return (seconds > kMaxWaitSeconds ? kMaxWaitSeconds : seconds) * 1000;
}

// Ready says only that poll reported something on the socket, which may be an error or a hang-up,
// so the caller has to look at revents or let the next socket call tell.
enum class Wait { Ready, Stopped, TimedOut, Failed };

// Waits for events on the socket, or the stop pipe, for at most waitMs (-1:
// no limit). EINTR resumes the wait with the time left.
Wait waitSocket(int socket, short events, int waitMs, short* revents) {
    using Clock = std::chrono::steady_clock;
    // Fixed before the loop, so repeated signals cannot stretch the wait: of 5000 ms, a signal
    // after 2000 leaves 3000 for the next poll. The steady clock ignores changes to the system
    // time.
    const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs < 0 ? 0 : waitMs);
    for (;;) {
        pollfd fds[2] = {{socket, events, 0}, {stopPipeRead.load(), POLLIN, 0}};
        const nfds_t count = fds[1].fd >= 0 ? 2 : 1;
        int left = waitMs;
        if (waitMs > 0) {
            const auto remaining =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            // Clamped at 0, since a negative value would make poll wait without limit. The last
            // poll with 0 still notices a socket that has become ready.
            left = remaining.count() > 0 ? static_cast<int>(remaining.count()) : 0;
        }
        const int rc = poll(fds, count, left);
        if (rc < 0) {
            if (errno == EINTR) continue;
            return Wait::Failed;
        }
        if (rc == 0) return Wait::TimedOut;
        // The stop is looked at first and wins over a ready socket. The closed write end arrives
        // as POLLHUP, so any event counts.
        if (count == 2 && fds[1].revents != 0) return Wait::Stopped;
        *revents = fds[0].revents;
        return Wait::Ready;
    }
}

void traceStopping(const char* function, int line) {
    LumLogDebugMin(net(), __FILE__, function, line, "agent is stopping", 0);
}

// Waits as waitSocket does; anything but readiness is traced with the
// caller's texts (failedText takes errno) and gives false.
bool waitReady(int socket, short events, int waitMs, short* revents, const char* function, int line,
               const char* failedText, const char* timedOutText) {
    switch (waitSocket(socket, events, waitMs, revents)) {
        case Wait::Failed:
            // errno is still that of the failed poll, because waitSocket returns straight after
            // it.
            Error(net(), __FILE__, function, line, failedText, LUM_PARM_INT, errno, 0);
            return false;
        case Wait::TimedOut:
            Error(net(), __FILE__, function, line, timedOutText, 0);
            return false;
        case Wait::Stopped:
            traceStopping(function, line);
            return false;
        case Wait::Ready:
            break;
    }
    return true;
}

}  // namespace

StreamOps* newSocketStream(const char* host, int hostLength, uint16_t port, int timeout) {
    if (hostLength < 0 || (host == nullptr && hostLength > 0)) return nullptr;
    // The smart pointers free whatever was allocated if a later allocation fails; ownership moves
    // to the raw pointers only when nothing can fail any more.
    auto table = std::unique_ptr<StreamOps>(new (std::nothrow) StreamOps{});
    auto context = std::unique_ptr<SocketStream>(new (std::nothrow) SocketStream{});
    if (!table || !context) return nullptr;
    const auto size = static_cast<std::size_t>(hostLength) + 1;
    std::unique_ptr<char[]> copy(new (std::nothrow) char[size]());
    if (!copy) return nullptr;
    if (hostLength > 0) std::memcpy(copy.get(), host, static_cast<std::size_t>(hostLength));
    context->host = copy.release();
    context->port = port;
    context->timeout = timeout;
    context->socket = -1;
    table->context = context.release();
    table->open = dov_sopen;
    table->read = dov_sread;
    table->write = dov_swrite;
    table->close = dov_sclose;
    // With no destroy entry, the stream's memory is given back through closeSocketStream.
    table->destroy = nullptr;
    return table.release();
}

// Takes over an already connected socket only on success. On a null return the descriptor still
// belongs to the caller, who has to close it.
StreamOps* newClientSocketStream(int socket, int timeout) {
    auto table = std::unique_ptr<StreamOps>(new (std::nothrow) StreamOps{});
    auto context = std::unique_ptr<SocketStream>(new (std::nothrow) SocketStream{});
    if (!table || !context) return nullptr;
    context->host = nullptr;
    context->port = 0;
    context->timeout = timeout;
    context->socket = socket;
    table->context = context.release();
    table->open = dov_sopen;
    table->read = dov_sread;
    table->write = dov_swrite;
    table->close = dov_sclose;
    table->destroy = nullptr;
    return table.release();
}

void closeSocketStream(StreamOps* stream) {
    if (stream == nullptr) return;
    std::unique_ptr<StreamOps> table(stream);
    std::unique_ptr<SocketStream> context(contextOf(stream->context));
    // The host goes first, since its pointer lives in the context. It was allocated as an array
    // and so needs the array form of unique_ptr.
    if (context) std::unique_ptr<char[]> host(context->host);
}

// Tries the resolved addresses in order until one connects. The time-out counts for each address
// separately: with 10 seconds and three silent addresses, the call can take about 30.
int dov_sopen(void* context) {
    SocketStream* stream = contextOf(context);
    if (stream == nullptr || stream->host == nullptr) {
        Error(net(), __FILE__, "dov_sopen", __LINE__, "dov_sopen() - ERROR: no host to connect to",
              0);
        return STREAM_ERROR;
    }
    LumLogDebugMin(net(), __FILE__, "dov_sopen", __LINE__,
                   "Opening socket towards %s using timeout of %u seconds", LUM_PARM_STRING,
                   stream->host, LUM_PARM_INT, stream->timeout, 0);
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    // For a literal address, AI_NUMERICHOST makes getaddrinfo parse the text without a name
    // lookup; other text is resolved for both families.
    if (isIpv4Literal(stream->host)) {
        hints.ai_family = AF_INET;
        hints.ai_flags = AI_NUMERICHOST;
    } else if (isIpv6Literal(stream->host)) {
        hints.ai_family = AF_INET6;
        hints.ai_flags = AI_NUMERICHOST;
    } else {
        hints.ai_family = AF_UNSPEC;
    }
    const std::string service = std::to_string(static_cast<unsigned>(stream->port));
    addrinfo* found = nullptr;
    if (getaddrinfo(stream->host, service.c_str(), &hints, &found) != 0 || found == nullptr) {
        Error(net(), __FILE__, "dov_sopen", __LINE__,
              "An error occured while getting address info. This could indicate that you have "
              "invalid server address in your wexagent.ini file (ip: %s, port:%s).",
              LUM_PARM_STRING, stream->host, LUM_PARM_STRING, service.c_str(), 0);
        return STREAM_ERROR;
    }
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> list(found, freeaddrinfo);
    for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
        char hostText[kHostTextSize] = {};
        char serviceText[kServiceTextSize] = {};
        // Unlike a socket or connect failure, which moves on to the next address, a failure here
        // ends the whole open.
        if (getnameinfo(address->ai_addr, address->ai_addrlen, hostText, sizeof hostText,
                        serviceText, sizeof serviceText, NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
            Error(net(), __FILE__, "dov_sopen", __LINE__, "Getnameinfo failed", 0);
            stream->socket = -1;
            return STREAM_ERROR;
        }
        LumLogDebugMin(net(), __FILE__, "dov_sopen", __LINE__,
                       "Connecting to [%s]:%s using %s protocol ...", LUM_PARM_STRING, hostText,
                       LUM_PARM_STRING, serviceText, LUM_PARM_STRING,
                       address->ai_family == AF_INET ? "IPv4" : "IPv6", 0);
        stream->socket =
            socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol);
        if (stream->socket < 0) {
            stream->socket = -1;
            Error(net(), __FILE__, "dov_sopen", __LINE__, "socket() failure", 0);
            continue;
        }
        if (connect_non_blocking(stream->socket, address->ai_addr, address->ai_addrlen,
                                 stream->timeout) == 0) {
            break;
        }
        Error(net(), __FILE__, "dov_sopen", __LINE__, "connect_non_blocking() failure", 0);
        close(stream->socket);
        // The return below tells success by this field alone, so each failed attempt has to leave
        // -1 behind.
        stream->socket = -1;
    }
    return stream->socket == -1 ? STREAM_ERROR : 0;
}

// An expired time-out, a stop and a failed receive all come back as STREAM_ERROR; STREAM_END is
// kept for a peer that closed its side.
int dov_sread(void* context, char* buffer, int length, int /*flags*/) {
    SocketStream* stream = contextOf(context);
    // Nothing asked is not the end of the stream.
    if (stream != nullptr && buffer != nullptr && length == 0) return 0;
    const int rc = stream == nullptr
                       ? -1
                       : receive_non_blocking(stream->socket, buffer, length, 0, stream->timeout);
    if (rc == 0) return STREAM_END;
    if (rc < 0) {
        Error(net(), __FILE__, "dov_sread", __LINE__,
              "dov_sread() - ERROR: receive_non_blocking() failure or timeout expired ", 0);
        return STREAM_ERROR;
    }
    return rc;
}

// A positive result equals length, as send_non_blocking returns only when everything was taken.
// After an error some bytes may already have gone out, and their number is not reported, so
// sending the same buffer again could duplicate data.
int dov_swrite(void* context, const char* buffer, int length, int /*flags*/) {
    SocketStream* stream = contextOf(context);
    // Answered here because send_non_blocking rejects a length of 0 as an error.
    if (stream != nullptr && length == 0) return 0;
    const int rc = stream == nullptr
                       ? -1
                       : send_non_blocking(stream->socket, buffer, length, 0, stream->timeout);
    if (rc <= 0) {
        Error(net(), __FILE__, "dov_swrite", __LINE__, "dov_swrite() - ERROR: send failure", 0);
        return STREAM_ERROR;
    }
    return rc;
}

int dov_sclose(void* context) {
    SocketStream* stream = contextOf(context);
    if (stream == nullptr || stream->socket < 0) return 0;
    const int rc = close(stream->socket);
    // Reset even when close fails, so the number, which the system may hand out again, is not
    // closed twice. The host is kept, so dov_sopen can connect the stream anew.
    stream->socket = -1;
    return rc;
}

// Bounds the connect by starting it in non-blocking mode and waiting in poll. The socket stays the
// caller's to close, on failure too.
int connect_non_blocking(int socket, const void* address, unsigned addressLength, int timeout) {
    // F_SETFL replaces the whole set of status flags, so the old ones are read first, extended by
    // O_NONBLOCK and later put back unchanged.
    const int saved = fcntl(socket, F_GETFL, 0);
    if (saved < 0 || fcntl(socket, F_SETFL, saved | O_NONBLOCK) < 0) {
        Error(net(), __FILE__, "connect_non_blocking", __LINE__,
              "connect_non_blocking(): fcntl failure", 0);
        return -1;
    }
    // The connected (or failed) socket is blocking again on every way out.
    struct RestoreFlags {
        int socket;
        int flags;
        ~RestoreFlags() { (void)fcntl(socket, F_SETFL, flags); }
    } restore{socket, saved};
    // A stopped layer fails every connect before it touches the network.
    const int stopRead = stopPipeRead.load();
    if (stopRead >= 0) {
        pollfd stop{stopRead, POLLIN, 0};
        // With a time-out of 0 this only looks: the result is above 0 if the write end has been
        // closed, and 0 while the layer is running.
        if (poll(&stop, 1, 0) > 0) {
            traceStopping("connect_non_blocking", __LINE__);
            return -1;
        }
    }
    if (connect(socket, static_cast<const sockaddr*>(address), addressLength) == 0) {
        return 0;
    }
    // EINPROGRESS means that the handshake has begun and its outcome will follow; other errors are
    // final.
    if (errno != EINPROGRESS) {
        Error(net(), __FILE__, "connect_non_blocking", __LINE__,
              "connect_non_blocking(): connect failure, errno=(%d)", LUM_PARM_INT, errno, 0);
        return -1;
    }
    short revents = 0;
    if (!waitReady(socket, POLLOUT, timeout == 0 ? -1 : pollMillis(timeout), &revents,
                   "connect_non_blocking", __LINE__,
                   "connect_non_blocking(): select failure, errno=(%d)",
                   "connect_non_blocking(): select returned 0, the timeout expired")) {
        return -1;
    }
    // An event set without these bits, such as POLLNVAL alone for an invalid descriptor, says
    // nothing about the handshake and counts as failure.
    if ((revents & (POLLOUT | POLLERR | POLLHUP)) == 0) {
        Error(net(), __FILE__, "connect_non_blocking", __LINE__,
              "connect_non_blocking(): select failure", 0);
        return -1;
    }
    // POLLOUT tells that the handshake is over, not that it succeeded; the outcome is in SO_ERROR.
    // A refused port wakes the wait too, and pending is then ECONNREFUSED.
    int pending = 0;
    socklen_t pendingSize = sizeof pending;
    if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &pending, &pendingSize) != 0) {
        Error(net(), __FILE__, "connect_non_blocking", __LINE__,
              "connect_non_blocking(): getsockopt failure, errno=%d", LUM_PARM_INT, errno, 0);
        return -1;
    }
    if (pending == 0) return 0;
    if (pending == EHOSTUNREACH) {
        Error(net(), __FILE__, "connect_non_blocking", __LINE__,
              "connect_non_blocking(): Network problem: host unreached, e.g. probably by firewall "
              "setting, error code=(%d).",
              LUM_PARM_INT, pending, 0);
    }
    Error(net(), __FILE__, "connect_non_blocking", __LINE__,
          "connect_non_blocking(): getsockopt return a socket error status code=(%d)", LUM_PARM_INT,
          pending, 0);
    return -1;
}

// Does one successful recv at most, so the result can be less than length and a caller needing
// more has to call again. 0 means that the peer ended the stream.
int receive_non_blocking(int socket, char* buffer, int length, int /*flags*/, int timeout) {
    if (socket < 0 || buffer == nullptr || length < 0) return -1;
    short revents = 0;
    // Here a time-out of 0 accepts only what has already arrived, whereas for connect and send it
    // means no limit.
    if (!waitReady(socket, POLLIN, pollMillis(timeout), &revents, "receive_non_blocking", __LINE__,
                   "select internal ERROR, errno=(%d)", "ERROR: read time out expired")) {
        return -1;
    }
    ssize_t received;
    do {
        // The socket itself is in blocking mode, so without MSG_DONTWAIT a readiness that has
        // vanished since the poll could block past the time-out. Here it ends as an error instead.
        received = recv(socket, buffer, static_cast<std::size_t>(length), MSG_DONTWAIT);
    } while (received < 0 && errno == EINTR);
    if (received < 0) {
        Error(net(), __FILE__, "receive_non_blocking", __LINE__, "ERROR: recv() failure", 0);
        return -1;
    }
    if (received == 0) {
        LumLogDebugMin(net(), __FILE__, "receive_non_blocking", __LINE__,
                       "recv function returned 0, stream ended", 0);
        return 0;
    }
    return static_cast<int>(received);
}

// Repeats send until the whole buffer is taken. The time-out limits each wait for room, not the
// whole call, so a slow peer that keeps reading can make it last longer.
int send_non_blocking(int socket, const char* buffer, int length, int /*flags*/, int timeout) {
    if (socket < 0 || buffer == nullptr || length <= 0) return -1;
    // A send time-out of 0 means no limit: the wait still ends on a stop.
    const int waitMs = timeout == 0 ? -1 : pollMillis(timeout);
    int sent = 0;
    // The first send is tried without a poll; waiting starts only once the socket has refused
    // data.
    bool mustWait = false;
    while (sent < length) {
        if (stopping.load()) {
            traceStopping("send_non_blocking", __LINE__);
            return -1;
        }
        if (mustWait) {
            // The socket took nothing: wait for room, or for the stop pipe.
            short revents = 0;
            if (!waitReady(socket, POLLOUT, waitMs, &revents, "send_non_blocking", __LINE__,
                           "poll failure while sending, errno=(%d)",
                           "ERROR: send time out expired")) {
                return -1;
            }
        }
        // Non-blocking so that a full socket buffer returns to the wait
        // above; no SIGPIPE when the peer has gone.
        const ssize_t rc = send(socket, buffer + sent, static_cast<std::size_t>(length - sent),
                                MSG_DONTWAIT | MSG_NOSIGNAL);
        if (rc < 0) {
            // Only a full buffer leads to the wait. After EINTR the flag is false and the loop
            // sends again at once, following another look at the stop mark.
            mustWait = errno == EAGAIN || errno == EWOULDBLOCK;
            if (mustWait || errno == EINTR) continue;
            Error(net(), __FILE__, "send_non_blocking", __LINE__,
                  "ERROR: send() failure, errno=(%d)", LUM_PARM_INT, errno, 0);
            return -1;
        }
        // A partial send moves the start on: if 4000 of 10000 bytes were taken, the next round
        // offers the 6000 from offset 4000.
        sent += static_cast<int>(rc);
        mustWait = false;
    }
    return sent;
}

bool isIpv4Literal(const char* text) {
    in_addr address{};
    return text != nullptr && inet_pton(AF_INET, text, &address) == 1;
}

// Takes the bare address only: "::1" passes, but "[::1]" in brackets or "fe80::1%eth0" with a zone
// does not.
bool isIpv6Literal(const char* text) {
    in6_addr address{};
    return text != nullptr && inet_pton(AF_INET6, text, &address) == 1;
}

namespace {

// Closes both pipe ends that are still open and clears the stop mark, so the
// layer is back in its first state.
void closeStopPipe() {
    // exchange takes the descriptor out of the global before closing it, so a stopSocketIF running
    // at the same time cannot close the same number.
    const int writeEnd = stopPipeWrite.exchange(-1);
    if (writeEnd >= 0) close(writeEnd);
    const int readEnd = stopPipeRead.exchange(-1);
    if (readEnd >= 0) close(readEnd);
    stopping.store(false);
}

}  // namespace

// The new pipe is made before the old one is closed, so a failure leaves the layer as it was.
// Failure is 1 here, not -1 as in the stream helpers.
int initSocketIF() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        Error(net(), __FILE__, "initSocketIF", __LINE__, "error creating pipe (%d)", LUM_PARM_INT,
              errno, 0);
        return 1;
    }
    // A second initialisation replaces the pipe of the first.
    closeStopPipe();
    stopPipeRead.store(fds[0]);
    stopPipeWrite.store(fds[1]);
    return 0;
}

// The read end stays open and in the hang-up state, so waits that begin later end at once too,
// until closeSocketIF or a new initSocketIF. The mark is set even if no pipe is open.
int stopSocketIF() {
    const int end = stopPipeWrite.exchange(-1);
    stopping.store(true);
    if (end >= 0 && close(end) != 0) {
        Error(net(), __FILE__, "stopSocketIF", __LINE__, "error closing write end (%d)",
              LUM_PARM_INT, errno, 0);
        return 1;
    }
    return 0;
}

// Belongs after the waiting threads have finished: the stop state is cleared with the pipe, so
// later sends go ahead again and later waits watch the socket alone.
int closeSocketIF() {
    closeStopPipe();
    return 0;
}
