// Stand-in file-system scanner: its cache reset empties the tool set's cache
// (the monitors then ask for a new set-up); a shutdown leaves nothing running.
//   probefs -reset | -shutdown
#include <string>
#include <system_error>
#include <vector>

#include "nyx/tool.h"

namespace {

int reset(const nyx::Tool& tool, const std::vector<std::string>& rest) {
    if (!rest.empty()) return nyx::fail(tool, nyx::kExitUsage, "usage: probefs -reset");
    std::error_code ec;
    nyx::fs::remove_all(tool.home / "var" / "cache", ec);
    if (ec) return nyx::fail(tool, nyx::kExitIoError, "cannot reset the cache: " + ec.message());
    return nyx::kExitOk;
}

int shutdown(const nyx::Tool& tool, const std::vector<std::string>& rest) {
    if (!rest.empty()) return nyx::fail(tool, nyx::kExitUsage, "usage: probefs -shutdown");
    return nyx::kExitOk;  // nothing of ours outlives a run
}

}  // namespace

int main(int argc, char** argv) {
    return nyx::runVerbs("probefs", {{"-reset", reset}, {"-shutdown", shutdown}}, argc, argv);
}
