// The host name, falling back to an interface address for a host without one.
#include "agent/hostname.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "agent_trace.h"
#include "wex/unique_fd.h"

namespace wex::agent {

namespace {

// Room for the interface list.
constexpr std::size_t kInterfaceListSize = 2048;
// Compared as a prefix, so 127.0.0.10 and the like count as loopback too.
constexpr std::size_t kLoopbackPrefixLength = 9;

// The first interface address is_ip_ok accepts, copied into buffer.
bool firstInterfaceAddress(char* buffer, std::size_t size) {
    // The socket is never connected; it only gives the ioctl calls a descriptor, and is closed on
    // every return.
    const UniqueFd socketFd(::socket(AF_INET, SOCK_STREAM, 0));
    if (!socketFd.valid()) return false;
    // Whole records only: with a 40-byte ifreq, 2048 / 40 gives 51 records, and ifc_len offers
    // 2040 bytes.
    std::array<ifreq, kInterfaceListSize / sizeof(ifreq)> records{};
    ifconf list{};
    list.ifc_len = static_cast<int>(sizeof records);
    list.ifc_req = records.data();
    if (::ioctl(socketFd.get(), SIOCGIFCONF, &list) != 0) return false;
    // The kernel has replaced ifc_len with the bytes it filled: 80 bytes at 40 each means two
    // interfaces.
    const std::size_t count = static_cast<std::size_t>(list.ifc_len) / sizeof(ifreq);
    for (std::size_t i = 0; i < count && i < records.size(); ++i) {
        // A copy, because the address query writes its answer into the record it is given.
        ifreq request = records[i];
        if (::ioctl(socketFd.get(), SIOCGIFADDR, &request) != 0) continue;
        if (request.ifr_addr.sa_family != AF_INET) continue;
        sockaddr_in address{};
        std::memcpy(&address, &request.ifr_addr, sizeof address);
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
    // The last byte stays zero from the memset, so a longer address is cut but terminated.
    std::strncpy(buffer, address, size - 1);
    return 0;
}

int dov_get_hostname(char* buffer, std::size_t size) {
    if (buffer == nullptr || size == 0) return -1;
    std::memset(buffer, 0, size);
    const int rc = ::gethostname(buffer, size);
    // Saved now because the socket calls of the fallback may change errno before it is logged.
    const int savedErrno = errno;
    // gethostname may leave a truncated name without a terminator.
    buffer[size - 1] = '\0';
    // An empty name starts the fallback whatever gethostname returned, so an address found turns
    // its failure into 0. With no address, rc decides: 0 can then come with an empty buffer.
    if (buffer[0] == '\0' && firstInterfaceAddress(buffer, size)) return 0;
    if (rc == 0) return 0;
    detail::error(TRACE_CORE, __FILE__, __func__, __LINE__, "ERROR calling gethostname(), errno %d",
                  savedErrno);
    return -1;
}

}  // namespace wex::agent
