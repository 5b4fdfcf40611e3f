// The launch pipe's records: the daemon tells its waiting launcher the
// start result on descriptor 0.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "agent/daemon/sys_service.h"
#include "wex/write_all.h"

namespace wex::agent {

namespace {

bool readFully(int fd, void* data, std::size_t size) {
    auto* at = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = ::read(fd, at, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

int put_msg(int fd, int code, const char* text, int length) {
    const DaemonStartMessage header{code, length > 0 ? length : 0};
    if (!wex::writeAll(fd, &header, sizeof header)) return 1;
    if (length > 0 &&
        (text == nullptr || !wex::writeAll(fd, text, static_cast<std::size_t>(length))))
        return 1;
    return 0;
}

int get_msg(int fd, int* code) {
    DaemonStartMessage header{};
    if (!readFully(fd, &header, sizeof header)) return 1;
    if (header.length > kDaemonMessageMaxText) return 1;
    if (header.length > 0) {
        std::vector<char> text(static_cast<std::size_t>(header.length));
        if (!readFully(fd, text.data(), text.size())) return 1;
        (void)wex::writeAll(1, text.data(), text.size());
    }
    if (code != nullptr) *code = header.code;
    return 0;
}

void notifyFatherProc(int code) {
    (void)put_msg(0, code, nullptr, 0);
    // The launcher sees the end of its pipe; 0 must not become the next
    // file or socket the daemon opens.
    const int null = ::open("/dev/null", O_RDWR);
    if (null > 0) {
        (void)::dup2(null, 0);
        (void)::close(null);
    } else if (null < 0) {
        (void)::close(0);
    }
}

}  // namespace wex::agent
