// Agent identifier generation and the expansion of the agentid placeholder.
#include "common/agent_id.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

#include "common/text_utils.h"
#include "common/trace.h"
#include "lumlog/lum_event.h"

namespace {

constexpr std::size_t kNodeHostNameSize = 128;
constexpr std::size_t kHashHostNameSize = 256;
constexpr std::string_view kPlaceholder = "AGENT_ID";

struct AgentIdState {
    NodeAddressSource source;
};
AgentIdState state;

LumObject* installLogger() {
    return traceLoggers[TRACE_INSTALL];
}

// The host name, always terminated (gethostname need not terminate a name it
// cuts); false when it cannot be had.
bool hostName(char* buffer, std::size_t size) {
    std::memset(buffer, 0, size);
    if (::gethostname(buffer, size - 1) != 0) return false;
    buffer[size - 1] = '\0';
    return true;
}

struct AddrInfoFree {
    void operator()(addrinfo* info) const noexcept { ::freeaddrinfo(info); }
};

// Takes only the first address the lookup returns, and copies it out because the list is freed on
// return. Loopback is not filtered here; getNodeID does that.
bool hostNameAddress(sockaddr_storage& address) {
    char name[kNodeHostNameSize];
    if (!hostName(name, sizeof name)) {
        LumLogDebugMid(installLogger(), __FILE__, "getNodeID", __LINE__,
                       "Unable to getting hostname - go on", LUM_PARM_END);
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(name, nullptr, &hints, &found);
    std::unique_ptr<addrinfo, AddrInfoFree> result(found);
    if (rc != 0 || !result || result->ai_addr == nullptr ||
        result->ai_addrlen > sizeof(sockaddr_storage)) {
        LumLogDebugMid(installLogger(), __FILE__, "getNodeID", __LINE__,
                       "Unable to getting address info: %s (%d) - errno %d  - go on",
                       LUM_PARM_STRING, rc != 0 ? ::gai_strerror(rc) : "no address", LUM_PARM_INT,
                       rc, LUM_PARM_INT, errno, LUM_PARM_END);
        return false;
    }
    address = sockaddr_storage{};
    std::memcpy(&address, result->ai_addr, result->ai_addrlen);
    return true;
}

// Walks the interfaces in the system's order and takes the first IPv4 or IPv6 address of one that
// is up and not loopback. address is written only on success.
bool firstInterfaceAddress(sockaddr_storage& address) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return false;
    std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> owner(list, ::freeifaddrs);
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr) continue;
        if ((entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0) continue;
        const int family = entry->ifa_addr->sa_family;
        // getifaddrs gives no address length, so the family decides how much to copy; other
        // families, such as link-layer entries, are skipped.
        std::size_t size = 0;
        if (family == AF_INET) {
            size = sizeof(sockaddr_in);
        } else if (family == AF_INET6) {
            size = sizeof(sockaddr_in6);
        } else {
            continue;
        }
        sockaddr_storage candidate{};
        std::memcpy(&candidate, entry->ifa_addr, size);
        // The flag test covers the interface only; a 127.x address can also be assigned to an
        // ordinary one.
        if (isLoopbackAddress(candidate)) continue;
        address = candidate;
        return true;
    }
    return false;
}

bool fromHostName(sockaddr_storage& address) {
    return state.source.hostAddress ? state.source.hostAddress(address) : hostNameAddress(address);
}

bool fromInterfaces(sockaddr_storage& address) {
    return state.source.interfaceAddress ? state.source.interfaceAddress(address)
                                         : firstInterfaceAddress(address);
}

void traceAddress(const sockaddr_storage& address) {
    const socklen_t size =
        address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    char host[NI_MAXHOST] = {};
    char port[NI_MAXSERV] = {};
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&address), size, host, sizeof host, port,
                      sizeof port, NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
        return;
    }
    LumLogDebugMid(installLogger(), __FILE__, "getNodeID", __LINE__,
                   "The address is [%s]:%s with %s protocol ...", LUM_PARM_STRING, host,
                   LUM_PARM_STRING, port, LUM_PARM_STRING,
                   address.ss_family == AF_INET6 ? "IPv6" : "IPv4", LUM_PARM_END);
}

// Node bytes of an IPv4 or IPv6 address; false for any other family.
bool nodeFromAddress(const sockaddr_storage& address, unsigned char node[kNodeIdSize]) {
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        std::memcpy(node, &v4.sin_addr.s_addr, kNodeIdSize);
        return true;
    }
    if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        const unsigned char* bytes = v6.sin6_addr.s6_addr;
        // Folds sixteen bytes into four by adding every fourth one and keeping the low eight bits:
        // 2001:db8::1 is 20 01 0d b8, then zeros, then a last byte 01, which gives 20 01 0d b9.
        for (std::size_t k = 0; k < kNodeIdSize; ++k) {
            node[k] =
                static_cast<unsigned char>(bytes[k] + bytes[k + 4] + bytes[k + 8] + bytes[k + 12]);
        }
        return true;
    }
    return false;
}

}  // namespace

void setNodeAddressSource(NodeAddressSource source) {
    state.source = std::move(source);
}

bool isLoopbackAddress(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        const auto* bytes = reinterpret_cast<const unsigned char*>(&v4.sin_addr.s_addr);
        return bytes[0] == 127;
    }
    if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        if (IN6_IS_ADDR_LOOPBACK(&v6.sin6_addr)) return true;
        return IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr) && v6.sin6_addr.s6_addr[12] == 127;
    }
    return false;
}

// Mixes the current time and the host name rather than drawing from a random generator, so calls
// on one host differ only through the clock. A failing host name lookup does not stop it.
void createRandomID(unsigned char node[kNodeIdSize]) {
    struct SeedRecord {
        int32_t seconds;
        int32_t microseconds;
        char hostName[kHashHostNameSize];
    };
    SeedRecord seed{};
    timeval now{};
    ::gettimeofday(&now, nullptr);
    seed.seconds = static_cast<int32_t>(now.tv_sec);
    seed.microseconds = static_cast<int32_t>(now.tv_usec);
    (void)hostName(seed.hostName, sizeof seed.hostName);
    unsigned char bytes[sizeof seed];
    std::memcpy(bytes, &seed, sizeof seed);
    std::memset(node, 0, kNodeIdSize);
    // Byte i is XORed into node byte i % kNodeIdSize, so seconds and microseconds, four bytes
    // each, land on top of each other and the host name follows from offset 8; the zeros after the
    // name change nothing.
    for (std::size_t i = 0; i < sizeof bytes; ++i) node[i % kNodeIdSize] ^= bytes[i];
}

// Fills node in every case. The interfaces are tried only when the host name gives a loopback
// address; a name that does not resolve, or an address of another family, leads to createRandomID.
void getNodeID(unsigned char node[kNodeIdSize]) {
    LumLogDebugMax(installLogger(), __FILE__, "getNodeID", __LINE__, "getNodeID: entry",
                   LUM_PARM_END);
    sockaddr_storage address{};
    bool found = fromHostName(address);
    // A name that resolves to a loopback address (127.0.1.1 on many hosts)
    // would give every such host the same node bytes.
    if (found && isLoopbackAddress(address)) {
        LumLogDebugMid(installLogger(), __FILE__, "getNodeID", __LINE__,
                       "The host name resolves to a loopback address - using an interface address",
                       LUM_PARM_END);
        address = sockaddr_storage{};
        found = fromInterfaces(address);
    }
    if (found) traceAddress(address);
    if (!found || !nodeFromAddress(address, node)) {
        LumLogDebugMid(installLogger(), __FILE__, "getNodeID", __LINE__,
                       "For some reason we couldn't get the host id. Get a random id now",
                       LUM_PARM_END);
        createRandomID(node);
    }
    LumLogDebugMax(installLogger(), __FILE__, "getNodeID", __LINE__, "getNodeID: exit",
                   LUM_PARM_END);
}

// Builds a 64-bit id from node bytes, host name and time. Apart from the 0 returned for the
// certificate level, the result is always positive: bit 63 is clear and bit 62 set, so ids start
// at 2^62.
int64_t createID(int securityLevel) {
    if (securityLevel == kAgentIdCertificateLevel) return 0;
    unsigned char node[kNodeIdSize] = {};
    getNodeID(node);
    LumLogDebugMid(installLogger(), __FILE__, "createID", __LINE__, "Node id retrieved=%d.%d.%d.%d",
                   LUM_PARM_INT, int{node[0]}, LUM_PARM_INT, int{node[1]}, LUM_PARM_INT,
                   int{node[2]}, LUM_PARM_INT, int{node[3]}, LUM_PARM_END);

    timeval now{};
    ::gettimeofday(&now, nullptr);
    // Milliseconds of the epoch, wrapping at 32 bits.
    const uint32_t ms = static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u +
                                              static_cast<uint64_t>(now.tv_usec) / 1000u);

    unsigned char h[4] = {};
    char name[kHashHostNameSize];
    if (hostName(name, sizeof name)) {
        // Only whole groups of four bytes count.
        const std::size_t groups = std::strlen(name) / 4;
        // Adds the name up in four columns: "web01" has one group, so h becomes 'w', 'e', 'b', '0'
        // and the last character is ignored. A name under four characters leaves h at zero, and
        // the XOR below then changes nothing.
        for (std::size_t k = 0; k < 4; ++k) {
            unsigned int sum = 0;
            for (std::size_t g = 0; g < groups; ++g)
                sum += static_cast<unsigned char>(name[k + 4 * g]);
            h[k] = static_cast<unsigned char>(sum);
        }
    } else {
        std::srand(static_cast<unsigned int>(now.tv_sec | now.tv_usec));
        const int skip = std::rand() & 0xFF;
        for (int i = 0; i < skip; ++i) (void)std::rand();
        for (unsigned char& byte : h) byte = static_cast<unsigned char>(std::rand() & 0xFF);
    }

    // Lowest byte first. The top two bits of the time are dropped to make room for a fixed 01
    // pattern: a top byte of 0xFF becomes 0x7F. The time part thus repeats after 2^30
    // milliseconds, about 12 days.
    const unsigned char bytes[8] = {
        node[0],
        node[1],
        static_cast<unsigned char>(node[2] ^ h[0]),
        static_cast<unsigned char>(node[3] ^ h[1]),
        static_cast<unsigned char>((ms & 0xFF) ^ h[2]),
        static_cast<unsigned char>(((ms >> 8) & 0xFF) ^ h[3]),
        static_cast<unsigned char>((ms >> 16) & 0xFF),
        static_cast<unsigned char>(((ms >> 24) & 0x3F) | 0x40),
    };
    uint64_t id = 0;
    // Taken from index 7 down, so bytes[0] ends up lowest: node bytes 192 and 168 make the low 16
    // bits 0xA8C0, whatever the host's byte order.
    for (int i = 7; i >= 0; --i) id = (id << 8) | bytes[i];
    return static_cast<int64_t>(id);
}

// Copies text to out, turning %AGENT_ID into a new id and %% into a single %. Returns 1 when the
// whole text was expanded. On 0, out may hold the part done so far, still terminated since it was
// zeroed first.
int decodeAgentID(const char* text, char* out, std::size_t outSize, int securityLevel) {
    LumLogDebugMax(installLogger(), __FILE__, "decodeAgentID", __LINE__, "decodeAgentID()",
                   LUM_PARM_END);
    if (out == nullptr || outSize == 0) return 0;
    std::memset(out, 0, outSize);
    if (text == nullptr) return 0;
    // One byte always stays for the terminating NUL.
    std::size_t room = outSize - 1;
    char* next = out;
    const char* p = text;
    while (*p != '\0') {
        // Reached only with text left: with outSize 4, "abc" fits and returns 1, while "abcd"
        // returns 0 with "abc" in out.
        if (room == 0) return 0;
        if (*p == '%') {
            if (p[1] == '%') {
                *next++ = '%';
                --room;
                p += 2;
                continue;
            }
            // substr cuts to what is left, so a short tail just compares unequal. Each placeholder
            // calls createID anew, so two in one text can expand to different ids.
            if (std::string_view(p + 1).substr(0, kPlaceholder.size()) == kPlaceholder) {
                const int64_t id = createID(securityLevel);
                if (id < 0) {
                    Error(installLogger(), __FILE__, "decodeAgentID", __LINE__,
                          "error generating the agentid.", LUM_PARM_END);
                    return 0;
                }
                char digits[kDovInt64TextSize];
                const std::size_t length =
                    static_cast<std::size_t>(dovInt64toA(digits, id) - digits);
                // An id that does not fit is left out whole rather than cut to a different number.
                if (length > room) return 0;
                std::memcpy(next, digits, length);
                next += length;
                room -= length;
                p += 1 + kPlaceholder.size();
                continue;
            }
            Error(installLogger(), __FILE__, "decodeAgentID", __LINE__,
                  "invalid agentid value error: %s", LUM_PARM_STRING, p + 1, LUM_PARM_END);
            return 0;
        }
        if (*p == '<') {
            if (std::string_view(p + 1) == "AGENT_ID>") {
                Error(installLogger(), __FILE__, "decodeAgentID", __LINE__,
                      "invalid agentid value error: %s", LUM_PARM_STRING, p, LUM_PARM_END);
                return 0;
            }
            // Any other '<' is dropped: a<b gives ab.
            ++p;
            continue;
        }
        *next++ = *p++;
        --room;
    }
    return 1;
}
