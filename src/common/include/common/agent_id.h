// Agent identifier generation: a positive 64-bit number built from the host's
// network address, the time and the host name, and the expansion of the
// "%AGENT_ID" placeholder of the agentid configuration value.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <functional>

// Security level that identifies the agent by its certificate instead.
inline constexpr int kAgentIdCertificateLevel = 2;
inline constexpr std::size_t kNodeIdSize = 4;

// Where the node bytes come from. Each source fills the address and returns
// true, or returns false when it has none; an empty member means the host's
// own source.
struct NodeAddressSource {
    // The first address the host name resolves to.
    std::function<bool(sockaddr_storage& address)> hostAddress;
    // The first address of an interface that is up and not a loopback one.
    std::function<bool(sockaddr_storage& address)> interfaceAddress;
};
// Replaces the address sources (tests); a default-made record restores the
// host's own.
void setNodeAddressSource(NodeAddressSource source);

// 1 for 127.0.0.0/8, ::1 and IPv4-mapped loopback addresses.
[[nodiscard]] bool isLoopbackAddress(const sockaddr_storage& address);

// 0 for the certificate security level; otherwise a new identifier with
// bit 63 clear and bit 62 set.
[[nodiscard]] int64_t createID(int securityLevel);
// The 4 node bytes: from the host name's address, or the first non-loopback
// interface address when that one is a loopback address, else random.
void getNodeID(unsigned char node[kNodeIdSize]);
// The 4 node bytes folded from the time of day and the host name.
void createRandomID(unsigned char node[kNodeIdSize]);
// Expands text into out (cleared first; outSize bytes, always terminated):
// "%%" gives "%", "%AGENT_ID" a new identifier, a "<" is dropped. 1 when the
// whole text was expanded, 0 on an error or when out is too small.
[[nodiscard]] int decodeAgentID(const char* text, char* out, std::size_t outSize,
                                int securityLevel);
