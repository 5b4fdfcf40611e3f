// The host name, falling back to an interface address for a host without one.
#include "agent/state/hostname.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "agent/state/agent_trace.h"

namespace wex::agent {

namespace {

// Compared as a prefix, so 127.0.0.10 and the like count as loopback too.
constexpr std::size_t kLoopbackPrefixLength = 9;

// The first interface address is_ip_ok accepts, copied into buffer.
bool firstInterfaceAddress(char* buffer, std::size_t size) {
    ifaddrs* first = nullptr;
    if (::getifaddrs(&first) != 0) return false;
    const std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> owner(first, ::freeifaddrs);
    for (const ifaddrs* entry = first; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
        sockaddr_in address{};
        std::memcpy(&address, entry->ifa_addr, sizeof address);
        char text[INET_ADDRSTRLEN] = "";
        if (::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text) == nullptr) continue;
        if (is_ip_ok(buffer, size, text) == 0) return true;
    }
    return false;
}

}  // namespace

int is_ip_ok(char* buffer, std::size_t size, const char* address) {
    if (buffer == nullptr || size == 0 || address == nullptr) return -1;
    if (std::strncmp(address, "127.0.0.1", kLoopbackPrefixLength) == 0) return -1;
    std::memset(buffer, 0, size);
    std::strncpy(buffer, address, size - 1);
    return 0;
}

int dov_get_hostname(char* buffer, std::size_t size) {
    if (buffer == nullptr || size == 0) return -1;
    std::memset(buffer, 0, size);
    const int rc = ::gethostname(buffer, size);
    const int savedErrno = errno;
    buffer[size - 1] = '\0';
    if (buffer[0] == '\0' && firstInterfaceAddress(buffer, size)) return 0;
    if (rc == 0) return 0;
    detail::error(TRACE_CORE, __FILE__, __func__, __LINE__, "ERROR calling gethostname(), errno %d",
                  savedErrno);
    return -1;
}

}  // namespace wex::agent
