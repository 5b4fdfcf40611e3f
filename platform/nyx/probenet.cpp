// Stand-in network dependency monitor: the remote ends of the host's
// established TCP connections, seen over snapshots, reported together. A
// host without the connection tables misses the tool's prerequisite.
//   probenet setup -zip -i CONFIG -id PRODUCT | snapshot -zip -id PRODUCT
//          | report -zip -o OUTPUT -id PRODUCT
#include <cstdint>
#include <sstream>
#include <string>

#include "nyx/monitor.h"

namespace {

constexpr const char* kEstablished = "01";

// "0100007F:1F90" (little-endian IPv4, port) as "127.0.0.1:8080".
std::string endpoint(const std::string& hex) {
    const auto colon = hex.find(':');
    if (colon != 8) return {};
    try {
        const std::uint32_t address = static_cast<std::uint32_t>(std::stoul(hex.substr(0, 8), nullptr, 16));
        const unsigned long port = std::stoul(hex.substr(colon + 1), nullptr, 16);
        std::ostringstream out;
        out << (address & 0xFF) << "." << ((address >> 8) & 0xFF) << "." << ((address >> 16) & 0xFF)
            << "." << (address >> 24) << ":" << port;
        return out.str();
    } catch (const std::exception&) {
        return {};
    }
}

std::optional<std::set<std::string>> remoteEnds(const nyx::Tool& tool) {
    const auto lines = nyx::readLines(nyx::hostFile(tool, "/proc/net/tcp"));
    if (!lines) return std::nullopt;
    std::set<std::string> ends;
    for (std::size_t i = 1; i < lines->size(); ++i) {
        std::istringstream in((*lines)[i]);
        std::string slot, local, remote, state;
        if (!(in >> slot >> local >> remote >> state) || state != kEstablished) continue;
        const std::string end = endpoint(remote);
        if (!end.empty()) ends.insert(end);
    }
    return ends;
}

}  // namespace

int main(int argc, char** argv) {
    return nyx::runMonitor({"probenet", "connection", remoteEnds}, argc, argv);
}
