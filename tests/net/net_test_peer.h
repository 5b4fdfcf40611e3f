// Loopback helpers for the stream tests: a listening peer on 127.0.0.1 with a
// free port, and bounded waits on descriptors.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "wex/unique_fd.h"

namespace nettest {

using Fd = wex::UniqueFd;

inline constexpr int kWaitMs = 20000;  // bound of every wait in the tests

// True when fd becomes readable within kWaitMs.
inline bool waitReadable(int fd, int ms = kWaitMs) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
}

// A TCP listener on 127.0.0.1 with a port chosen by the system.
class Listener {
 public:
    explicit Listener(int backlog = 16) {
        fd_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
        if (::listen(fd_.get(), backlog) != 0) return;
        socklen_t size = sizeof address;
        ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
    }
    uint16_t port() const { return port_; }
    int fd() const { return fd_.get(); }
    // The next client, or an empty Fd when none arrives within the bound.
    Fd accept(int ms = kWaitMs) {
        if (!waitReadable(fd_.get(), ms)) return Fd();
        return Fd(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    }

 private:
    Fd fd_;
    uint16_t port_ = 0;
};

// A port of 127.0.0.1 on which nothing listens (bound, then released).
inline uint16_t unusedPort() {
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
}

// Reads exactly size bytes (bounded waits); fewer when the peer closes or stalls.
inline std::string readExactly(int fd, std::size_t size) {
    std::string data;
    char chunk[65536];
    while (data.size() < size && waitReadable(fd)) {
        const std::size_t want = std::min(sizeof chunk, size - data.size());
        const ssize_t got = ::recv(fd, chunk, want, 0);
        if (got <= 0) break;
        data.append(chunk, static_cast<std::size_t>(got));
    }
    return data;
}

}  // namespace nettest
