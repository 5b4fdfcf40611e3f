// What a socket's peer has not taken yet of what was sent on it, so a test
// can wait until the peer read a first piece alone, or until a send filled
// the buffers, without guessing how long that takes.
#pragma once

#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <chrono>
#include <thread>

namespace wex_test {

// The bytes sent on fd its peer has not taken yet (on a local socket not
// read, on TCP not acknowledged or not sent), or -1.
inline int unreadBytes(int fd) {
    int unread = 0;
    return ::ioctl(fd, SIOCOUTQ, &unread) == 0 ? unread : -1;
}

// Waits until the sent bytes on fd satisfy done(unread); false after limit
// (a broken test) or when the socket cannot say.
template <typename Done>
bool waitForUnread(int fd, Done done, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const int unread = unreadBytes(fd);
        if (unread < 0) return false;
        if (done(unread)) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

inline bool waitUntilPeerRead(int fd) {
    return waitForUnread(fd, [](int unread) { return unread == 0; });
}

}  // namespace wex_test
