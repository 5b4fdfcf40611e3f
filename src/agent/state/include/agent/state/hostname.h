// The host's name as the agent reports it to the server.
#pragma once

#include <cstddef>

namespace wex::agent {

// The host name, or when it is empty the first IPv4 address of an interface
// that is not the loopback: 0, or -1 when the host name cannot be read.
[[nodiscard]] int dov_get_hostname(char* buffer, std::size_t size);
// -1 for an address text beginning with "127.0.0.1"; else the buffer is
// cleared, receives the address (size - 1 characters at most) and 0.
[[nodiscard]] int is_ip_ok(char* buffer, std::size_t size, const char* address);

}  // namespace wex::agent
