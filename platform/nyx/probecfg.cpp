// Stand-in configuration program of the tool set: enables, disables and
// shuts down its tools and sets its options, kept in var/probecfg/settings.
//   probecfg -enable all | -disable all | -shutdown all [-timeout N] [-force]
//          | -s KEY VALUE
#include <map>
#include <string>
#include <vector>

#include "nyx/tool.h"

namespace {

nyx::fs::path settingsFile(const nyx::Tool& tool) {
    return nyx::stateDir(tool, "probecfg") / "settings";
}

// Sets one key, the file rewritten whole.
int setSetting(const nyx::Tool& tool, const std::string& key, const std::string& value) {
    std::map<std::string, std::string> settings;
    if (const auto lines = nyx::readLines(settingsFile(tool))) {
        for (const std::string& line : *lines) {
            const auto eq = line.find('=');
            if (eq != std::string::npos) settings[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    settings[key] = value;
    std::string text;
    for (const auto& [k, v] : settings) text += k + "=" + v + "\n";
    if (!nyx::writeOutput(settingsFile(tool), text, false))
        return nyx::fail(tool, nyx::kExitIoError, "cannot write " + settingsFile(tool).string());
    return nyx::kExitOk;
}

int setState(const nyx::Tool& tool, const std::vector<std::string>& rest, const char* state) {
    if (rest.empty() || rest.front() != "all")
        return nyx::fail(tool, nyx::kExitUsage, "usage: probecfg -enable|-disable all");
    return setSetting(tool, "state", state);
}

int shutdown(const nyx::Tool& tool, const std::vector<std::string>& rest) {
    const auto args = nyx::parseArgs(rest, {{"-force"}, {"-timeout"}, 1});
    if (!args || args->modes != std::vector<std::string>{"all"})
        return nyx::fail(tool, nyx::kExitUsage, "usage: probecfg -shutdown all [-timeout N] [-force]");
    return setSetting(tool, "state", "stopped");
}

int set(const nyx::Tool& tool, const std::vector<std::string>& rest) {
    if (rest.size() != 2 || rest[0].empty() || rest[0].find('=') != std::string::npos)
        return nyx::fail(tool, nyx::kExitUsage, "usage: probecfg -s KEY VALUE");
    return setSetting(tool, rest[0], rest[1]);
}

}  // namespace

int main(int argc, char** argv) {
    return nyx::runVerbs(
        "probecfg",
        {{"-enable", [](const nyx::Tool& t, const auto& r) { return setState(t, r, "enabled"); }},
         {"-disable", [](const nyx::Tool& t, const auto& r) { return setState(t, r, "disabled"); }},
         {"-shutdown", shutdown},
         {"-s", set}},
        argc, argv);
}
