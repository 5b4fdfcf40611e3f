// Stand-in use monitor: the names of the programs running on the host, seen
// over snapshots, reported together.
//   probeuse setup -i CONFIG -id PRODUCT | snapshot -id PRODUCT
//          | report -zip -o OUTPUT -id PRODUCT
#include <cctype>
#include <string>

#include "nyx/monitor.h"

namespace {

std::optional<std::set<std::string>> runningPrograms(const nyx::Tool& tool) {
    const nyx::fs::path proc = nyx::hostFile(tool, "/proc");
    std::error_code ec;
    nyx::fs::directory_iterator it(proc, ec);
    if (ec) return std::nullopt;
    std::set<std::string> names;
    for (const auto& entry : it) {
        const std::string pid = entry.path().filename().string();
        if (pid.empty() || !std::isdigit(static_cast<unsigned char>(pid[0]))) continue;
        // A process may end while it is looked at.
        const auto comm = nyx::readFile(entry.path() / "comm");
        if (!comm) continue;
        const std::string name = comm->substr(0, comm->find('\n'));
        if (!name.empty()) names.insert(name);
    }
    return names;
}

}  // namespace

int main(int argc, char** argv) {
    return nyx::runMonitor({"probeuse", "program", runningPrograms}, argc, argv);
}
