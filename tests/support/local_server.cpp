// The test server as a program for local runs: serves on a free loopback
// port (printed as "port N" on the first line) until its standard input
// ends, then prints how many connections it saw and the first request line
// of each.
#include <cstdio>
#include <iostream>
#include <string>

#include "http_test_server.h"

int main() {
    wex_test::HttpTestServer server;
    std::printf("port %u\n", static_cast<unsigned>(server.port()));
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    const auto received = server.received();
    std::printf("%zu connection(s)\n", received.size());
    for (const auto& r : received)
        std::printf("  %s\n", r.request.substr(0, r.request.find('\r')).c_str());
    return 0;
}
