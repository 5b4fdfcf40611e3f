// Listening TCP sockets on one port; an accept wait that the server stop pipe
// ends, handing each accepted client out as a socket stream.
#include "net/server_socket.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common/trace.h"
#include "lumlog/lum_event.h"
#include "net/socket_stream.h"

namespace {

// An accept wait here polls a set of listening sockets together with a process-wide pipe to which
// nothing is written: closing its write end causes a hang-up that ends the wait.
// initServerSocketIF has to run before a wait for that wait to be stoppable, and
// closeServerSocketIF belongs after the waits have ended. server_socket_open fills a
// ServerSocketStream's descriptor array from the front, and server_socket_accept relies on that
// packing. An accepted descriptor passes to the StreamOps that newClientSocketStream builds.
constexpr std::size_t kHostTextSize = 1025;
constexpr std::size_t kServiceTextSize = 32;
constexpr std::size_t kPeerAddressSize = 256;

// -1 marks an end that is not open. Stop and close take a descriptor with exchange(-1), so even
// when they run in different threads just one of them gets the number and closes it.
std::atomic<int> serverStopRead{-1};
std::atomic<int> serverStopWrite{-1};

LumObject* net() {
    return traceLoggers[TRACE_NETWORK];
}
LumObject* systemTrace() {
    return traceLoggers[TRACE_SYSTEM];
}

}  // namespace

int initServerSocketIF() {
    int fds[2];
    // O_CLOEXEC keeps the write end out of executed child programs. An inherited copy would hold
    // the pipe open, and the close in stopServerSocketIF would then wake nobody.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        Error(net(), __FILE__, "initServerSocketIF", __LINE__, "error creating pipe (%d)",
              LUM_PARM_INT, errno, 0);
        return -1;
    }
    serverStopRead.store(fds[0]);
    serverStopWrite.store(fds[1]);
    return 0;
}

// Leaves the read end open, so the hang-up persists and later accept calls report the stop as
// well. A second call finds -1 and returns 0.
int stopServerSocketIF() {
    const int end = serverStopWrite.exchange(-1);
    if (end >= 0 && close(end) != 0) {
        Error(net(), __FILE__, "stopServerSocketIF", __LINE__,
              "error closing write end of the pipe (%d)", LUM_PARM_INT, errno, 0);
        return -1;
    }
    return 0;
}

// Call this once no accept wait is running: a wait holds its own copy of the read end's number,
// and closing a descriptor does not wake a poll on it.
int closeServerSocketIF() {
    const int writeEnd = serverStopWrite.exchange(-1);
    if (writeEnd >= 0) close(writeEnd);
    const int readEnd = serverStopRead.exchange(-1);
    if (readEnd >= 0) close(readEnd);
    return 0;
}

ServerSocketStream* newServerSocketStream(uint16_t port, int clientTimeout, int backlog,
                                          int loopbackOnly) {
    auto* stream = new (std::nothrow) ServerSocketStream{};
    if (stream == nullptr) return nullptr;
    stream->port = port;
    stream->clientTimeout = clientTimeout;
    stream->backlog = backlog;
    stream->loopbackOnly = loopbackOnly;
    // Free slots hold -1 because 0 is a valid descriptor and server_socket_close closes whatever
    // is not negative.
    stream->sockets.fill(-1);
    stream->count = 0;
    stream->highest = -1;
    return stream;
}

// server_socket_close is the call that closes the descriptors, so it has to come first, while the
// pointer is still valid.
void closeServerSocketStream(ServerSocketStream* stream) {
    delete stream;
}

// An address that fails at some step is skipped with its descriptor closed, and one working
// listener is enough for success: if IPv6 is disabled and IPv4 binds, count is 1 and the result is
// 0. Sockets are appended at count, so begin with a new or closed stream.
int server_socket_open(ServerSocketStream* stream) {
    if (stream == nullptr) return -1;
    addrinfo hints{};
    // With a null host, AI_PASSIVE yields the wildcard addresses, and AF_UNSPEC asks for both IP
    // families.
    hints.ai_flags = AI_PASSIVE;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    const std::string service = std::to_string(static_cast<unsigned>(stream->port));
    addrinfo* found = nullptr;
    if (getaddrinfo(nullptr, service.c_str(), &hints, &found) != 0 || found == nullptr) {
        Error(net(), __FILE__, "server_socket_open", __LINE__, "Error getting addressinfo", 0);
        return -1;
    }
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> list(found, freeaddrinfo);
    for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
        // Keeps the index used for sockets below within the array, however many addresses were
        // found.
        if (stream->count >= kMaxListeningSockets) break;
        char hostText[kHostTextSize] = {};
        char serviceText[kServiceTextSize] = {};
        const int rc =
            getnameinfo(address->ai_addr, address->ai_addrlen, hostText, sizeof hostText,
                        serviceText, sizeof serviceText, NI_NUMERICHOST | NI_NUMERICSERV);
        if (rc != 0) {
            Error(net(), __FILE__, "server_socket_open", __LINE__,
                  "Getnameinfo failed; tcpiperrno=(%d), rc = (%d)", LUM_PARM_INT, errno,
                  LUM_PARM_INT, rc, 0);
            continue;
        }
        const bool ipv6 = address->ai_family == AF_INET6;
        LumLogDebugMin(net(), __FILE__, "server_socket_open", __LINE__,
                       "Creating a listening socket for the address [%s]:%s using %s protocol ...",
                       LUM_PARM_STRING, hostText, LUM_PARM_STRING, serviceText, LUM_PARM_STRING,
                       ipv6 ? "IPv6" : "IPv4", 0);
        const int fd =
            socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol);
        if (fd < 0) {
            Error(net(), __FILE__, "server_socket_open", __LINE__,
                  "Error creating socket, tcpiperrno=%d", LUM_PARM_INT, errno, 0);
            continue;
        }
        // Lets a restarted server bind while connections of the previous run still linger in
        // TIME_WAIT.
        const int on = 1;
        const int optRc = setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (optRc != 0) {
            Error(systemTrace(), __FILE__, "server_socket_open", __LINE__,
                  "Failed to set options on socket,rc=%d", LUM_PARM_INT, optRc, 0);
            close(fd);
            continue;
        }
        // The IPv6 socket listens for IPv6 only, so that the IPv4 socket can
        // take the same port.
        if (ipv6) (void)setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        sockaddr_storage local{};
        std::memcpy(&local, address->ai_addr,
                    address->ai_addrlen < sizeof local ? address->ai_addrlen : sizeof local);
        if (stream->loopbackOnly != 0) {
            if (ipv6) {
                reinterpret_cast<sockaddr_in6*>(&local)->sin6_addr = in6addr_loopback;
            } else if (address->ai_family == AF_INET) {
                // INADDR_LOOPBACK is in host byte order and needs htonl, while in6addr_loopback is
                // already in network order.
                reinterpret_cast<sockaddr_in*>(&local)->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            }
        }
        if (bind(fd, reinterpret_cast<const sockaddr*>(&local), address->ai_addrlen) != 0) {
            LumLogDebugMin(net(), __FILE__, "server_socket_open", __LINE__,
                           "Error doing binding, tcpiperrno=%d", LUM_PARM_INT, errno, 0);
            close(fd);
            continue;
        }
        const int listenRc = listen(fd, stream->backlog);
        if (listenRc != 0) {
            Error(net(), __FILE__, "server_socket_open", __LINE__, "Error doing listen,rc=%d",
                  LUM_PARM_INT, listenRc, 0);
            close(fd);
            continue;
        }
        stream->sockets[static_cast<std::size_t>(stream->count)] = fd;
        if (fd > stream->highest) stream->highest = fd;
        ++stream->count;
        LumLogDebugMin(net(), __FILE__, "server_socket_open", __LINE__,
                       "Listening socket succesfully created!!", 0);
    }
    if (stream->count > 0) {
        LumLogDebugMin(net(), __FILE__, "server_socket_open", __LINE__,
                       "Total number of listening socket succesfully created=%d", LUM_PARM_INT,
                       stream->count, 0);
        return 0;
    }
    Error(net(), __FILE__, "server_socket_open", __LINE__,
          "Cannot create listen socket with any protocol", 0);
    return -1;
}

void server_socket_close(ServerSocketStream* stream) {
    if (stream == nullptr) return;
    for (int& fd : stream->sockets) {
        if (fd < 0) continue;
        // shutdown acts on the socket itself, so on Linux it wakes a thread polling this listener,
        // which close alone would not do.
        shutdown(fd, SHUT_RDWR);
        close(fd);
        fd = -1;
    }
    stream->count = 0;
    stream->highest = -1;
}

// Hands out at most one client per call. Other listeners that are ready stay so, and the next
// call's poll reports them again. *clientOut is written only with kAcceptClient.
int server_socket_accept(ServerSocketStream* stream, StreamOps** clientOut) {
    if (stream == nullptr || clientOut == nullptr) return -1;
    std::vector<pollfd> fds;
    fds.reserve(static_cast<std::size_t>(stream->count) + 1);
    for (int i = 0; i < stream->count; ++i) {
        fds.push_back({stream->sockets[static_cast<std::size_t>(i)], POLLIN, 0});
    }
    // Loaded once, so that adding the pipe and testing it below agree even if the global changes
    // meanwhile. The pipe goes last: with two listeners they sit at 0 and 1 and the pipe at 2,
    // where fds.back() finds it.
    const int stopRead = serverStopRead.load();
    if (stopRead >= 0) fds.push_back({stopRead, POLLIN, 0});
    int rc;
    do {
        rc = poll(fds.data(), fds.size(), -1);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        Error(net(), __FILE__, "server_socket_accept", __LINE__, "select failure, errno=(%d)",
              LUM_PARM_INT, errno, 0);
        return -1;
    }
    LumLogDebugMid(net(), __FILE__, "server_socket_accept", __LINE__, "select returned (%d)",
                   LUM_PARM_INT, rc, 0);
    // Tested before the listeners, so a stop wins over a waiting client. A closed write end shows
    // up as POLLHUP, which poll reports unasked, hence the test for any event and not for POLLIN.
    if (stopRead >= 0 && fds.back().revents != 0) {
        LumLogDebugMin(net(), __FILE__, "server_socket_accept", __LINE__, "agent is stopping", 0);
        return kAcceptStopped;
    }
    for (int i = 0; i < stream->count; ++i) {
        if ((fds[static_cast<std::size_t>(i)].revents & POLLIN) == 0) continue;
        LumLogDebugMid(net(), __FILE__, "server_socket_accept", __LINE__, "It is an accept event",
                       0);
        alignas(sockaddr_storage) unsigned char peer[kPeerAddressSize] = {};
        // Goes in as the buffer's capacity and comes back as the length of the peer's address,
        // which getnameinfo needs.
        socklen_t peerSize = sizeof peer;
        const int client = accept4(fds[static_cast<std::size_t>(i)].fd,
                                   reinterpret_cast<sockaddr*>(peer), &peerSize, SOCK_CLOEXEC);
        if (client < 0) {
            Error(net(), __FILE__, "server_socket_accept", __LINE__, "accept() failed: %d",
                  LUM_PARM_INT, errno, 0);
            return -1;
        }
        char hostText[kHostTextSize] = {};
        // NI_NUMERICHOST avoids a name lookup that could hold up the accept loop. A failure here
        // costs the client its connection.
        const int nameRc = getnameinfo(reinterpret_cast<sockaddr*>(peer), peerSize, hostText,
                                       sizeof hostText, nullptr, 0, NI_NUMERICHOST);
        if (nameRc != 0) {
            Error(net(), __FILE__, "server_socket_accept", __LINE__, "getnameinfo() failed: %d",
                  LUM_PARM_INT, nameRc, 0);
            close(client);
            return -1;
        }
        LumLogDebugMin(net(), __FILE__, "server_socket_accept", __LINE__, "Accepted client from %s",
                       LUM_PARM_STRING, hostText, 0);
        StreamOps* wrapped = newClientSocketStream(client, stream->clientTimeout);
        if (wrapped == nullptr) {
            Error(net(), __FILE__, "server_socket_accept", __LINE__,
                  "newClientSocketStream() failed", 0);
            // The client would otherwise stay connected with nobody to serve it.
            close(client);
            return -1;
        }
        *clientOut = wrapped;
        return kAcceptClient;
    }
    // Reached when the wait ended with error events alone and no listener had a connection to
    // accept.
    return -1;
}
