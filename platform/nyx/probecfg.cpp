// Stand-in configuration program of the tool set. It sets the tool set's
// options in its home's config/Nyx.properties, where the installer reads the
// common trace path back; enabling, disabling and shutting down have nothing
// to act on, as no tool of ours outlives its run.
//   probecfg -enable all | -disable all | -shutdown all [-timeout N] [-force]
//          | -s KEY VALUE
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

#include "nyx/tool.h"

namespace {

constexpr char kSetUsage[] = "usage: probecfg -s KEY VALUE";

bool hasControl(const std::string& text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

std::string keyOf(const std::string& line) {
    const std::string key = line.substr(0, line.find('='));
    const auto first = key.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return key.substr(first, key.find_last_not_of(" \t\r") - first + 1);
}

// Sets KEY=VALUE in place of the key's first line (appended when there is
// none); the other lines stay as they are, the file replaced whole, its mode kept.
int setSetting(const nyx::Tool& tool, const std::string& key, const std::string& value) {
    const nyx::fs::path dir = tool.home / "config";
    const nyx::fs::path file = dir / "Nyx.properties";
    std::error_code ec;
    nyx::fs::create_directories(dir, ec);
    std::vector<std::string> lines;
    if (const auto read = nyx::readLines(file)) lines = *read;
    else if (nyx::fs::exists(file, ec))
        return nyx::fail(tool, nyx::kExitIoError, "cannot read " + file.string());
    const std::string setting = key + "=" + value;
    bool replaced = false;
    std::string text;
    for (const std::string& line : lines) {
        if (!replaced && keyOf(line) == key) {
            text += setting + "\n";
            replaced = true;
        } else {
            text += line + "\n";
        }
    }
    if (!replaced) text += setting + "\n";
    struct stat st {};
    const mode_t mode = ::stat(file.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    if (!nyx::writeOutput(file, text, false, mode))
        return nyx::fail(tool, nyx::kExitIoError, "cannot write " + file.string());
    return nyx::kExitOk;
}

int onAll(const nyx::Tool& tool, const std::vector<std::string>& rest, const char* verb) {
    if (rest != std::vector<std::string>{"all"})
        return nyx::fail(tool, nyx::kExitUsage, std::string("usage: probecfg ") + verb + " all");
    return nyx::kExitOk;
}

int shutdown(const nyx::Tool& tool, const std::vector<std::string>& rest) {
    const auto args = nyx::parseArgs(rest, {{"-force"}, {"-timeout"}, 1});
    if (!args || args->modes != std::vector<std::string>{"all"})
        return nyx::fail(tool, nyx::kExitUsage, "usage: probecfg -shutdown all [-timeout N] [-force]");
    return nyx::kExitOk;
}

int set(const nyx::Tool& tool, const std::vector<std::string>& rest) {
    // A line feed in either would add a line of its own to the file.
    if (rest.size() != 2 || keyOf(rest[0]) != rest[0] || rest[0].empty() ||
        hasControl(rest[0]) || hasControl(rest[1]))
        return nyx::fail(tool, nyx::kExitUsage, kSetUsage);
    return setSetting(tool, rest[0], rest[1]);
}

}  // namespace

int main(int argc, char** argv) {
    return nyx::runVerbs(
        "probecfg",
        {{"-enable", [](const nyx::Tool& t, const auto& r) { return onAll(t, r, "-enable"); }},
         {"-disable", [](const nyx::Tool& t, const auto& r) { return onAll(t, r, "-disable"); }},
         {"-shutdown", shutdown},
         {"-s", set}},
        argc, argv);
}
