// Stand-in hardware scanner: processors, memory and disks of this host (and,
// for a configuration of level "full", its PCI devices and network
// interfaces) as one XML document. Only values that stay put while the
// hardware does are reported, so an unchanged host gives the same bytes.
//   probehw [-zip] -c CONFIG -o OUTPUT
#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "nyx/tool.h"

namespace {

using nyx::attribute;
using nyx::fs::path;

// Block devices whose size follows their use, not the hardware.
bool isVirtualDisk(const std::string& name) {
    // A name counts as virtual when a prefix matches at position 0: "loop0" and "dm-3" are
    // dropped, "sda" and "nvme0n1" stay.
    for (const char* prefix : {"loop", "ram", "zram", "dm-", "md", "nbd"})
        if (name.rfind(prefix, 0) == 0) return true;
    return false;
}

// Directory iteration has no defined order, so the names are sorted to keep the document the same
// from run to run. A directory that cannot be opened sets ec and gives an empty list, which leaves
// its section of the document empty instead of failing the scan.
std::vector<std::string> sortedEntries(const path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : nyx::fs::directory_iterator(dir, ec))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// An unreadable file and an empty one both give an empty text, so a missing value shows up as an
// empty attribute. Without a newline, find returns npos and substr takes the whole file. Blanks
// inside the line are kept.
std::string firstLine(const path& file) {
    const auto text = nyx::readFile(file);
    if (!text) return {};
    return text->substr(0, text->find('\n'));
}

// Counts the "processor" lines for the total and groups the "model name" lines by their text.
// Eight logical processors of one model give count="8" on the outer element and a single inner
// element with count="8". Without readable data the total is 0 and no model is listed.
void processors(const nyx::Tool& tool, std::ostringstream& out) {
    const auto info = nyx::readFile(nyx::hostFile(tool, "/proc/cpuinfo"));
    std::map<std::string, int> models;
    int count = 0;
    if (info) {
        std::istringstream in(*info);
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("processor", 0) == 0) ++count;
            // The line is handed to fieldOf whole, since that function compares the trimmed key:
            // the tab before the colon does no harm.
            if (line.rfind("model name", 0) == 0) ++models[nyx::fieldOf(line, "model name", ':')];
        }
    }
    out << "  <processors " << attribute("count", std::to_string(count)) << ">\n";
    // The map iterates in key order, so the models come out sorted whatever order the host lists
    // them in.
    for (const auto& [model, n] : models)
        out << "    <processor " << attribute("model", model) << " "
            << attribute("count", std::to_string(n)) << "/>\n";
    out << "  </processors>\n";
}

void memory(const nyx::Tool& tool, std::ostringstream& out) {
    const auto info = nyx::readFile(nyx::hostFile(tool, "/proc/meminfo"));
    // The value keeps its unit, as in "16384 kB"; an unreadable table gives an empty total.
    const std::string total = info ? nyx::fieldOf(*info, "MemTotal", ':') : "";
    out << "  <memory " << attribute("total", total) << "/>\n";
}

void disks(const nyx::Tool& tool, std::ostringstream& out) {
    const path block = nyx::hostFile(tool, "/sys/block");
    out << "  <disks>\n";
    for (const std::string& name : sortedEntries(block)) {
        if (isVirtualDisk(name)) continue;
        // A disk without a model file is still reported, with an empty model.
        out << "    <disk " << attribute("name", name) << " "
            << attribute("sectors", firstLine(block / name / "size")) << " "
            << attribute("model", firstLine(block / name / "device" / "model")) << "/>\n";
    }
    out << "  </disks>\n";
}

void pciDevices(const nyx::Tool& tool, std::ostringstream& out) {
    const path devices = nyx::hostFile(tool, "/sys/bus/pci/devices");
    out << "  <pci>\n";
    for (const std::string& slot : sortedEntries(devices))
        out << "    <device " << attribute("slot", slot) << " "
            << attribute("vendor", firstLine(devices / slot / "vendor")) << " "
            << attribute("device", firstLine(devices / slot / "device")) << "/>\n";
    out << "  </pci>\n";
}

void interfaces(const nyx::Tool& tool, std::ostringstream& out) {
    const path net = nyx::hostFile(tool, "/sys/class/net");
    out << "  <interfaces>\n";
    // An interface without an addr_assign_type file reads as an empty text, which differs from
    // "1", so it is kept.
    for (const std::string& name : sortedEntries(net)) {
        // The loopback has no hardware; a random address changes at every boot.
        if (name == "lo" || firstLine(net / name / "addr_assign_type") == "1") continue;
        out << "    <interface " << attribute("name", name) << " "
            << attribute("address", firstLine(net / name / "address")) << "/>\n";
    }
    out << "  </interfaces>\n";
}

}  // namespace

int main(int argc, char** argv) {
    nyx::Tool tool;
    std::vector<std::string> words;
    // This must come first: it fills words and sets the host root that the hostFile calls below
    // depend on. A returned value ends the run with that exit code before any argument is checked.
    if (const auto forced = nyx::startTool(tool, "probehw", argc, argv, words)) return *forced;
    const auto args = nyx::parseArgs(words, {{"-zip"}, {"-c", "-o"}, 0});
    if (!args || !args->has("-c") || !args->has("-o"))
        return nyx::fail(tool, nyx::kExitUsage, "usage: probehw [-zip] -c CONFIG -o OUTPUT");
    const auto config = nyx::readFile(args->value("-c"));
    if (!config || !nyx::isConfig(*config))
        return nyx::fail(tool, nyx::kExitConfigCorrupted, "unusable configuration " + args->value("-c"));
    // An absent level comes back empty and is reported as "basic". The comparison further down is
    // exact, so any text other than "full" leaves out the PCI devices and interfaces, while the
    // document still shows the level as written.
    const std::string level = nyx::configAttribute(*config, "level");

    // The document is collected in memory and written in one go at the end, so a run that stops
    // earlier leaves an existing output file as it was.
    std::ostringstream out;
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<nyxScan " << attribute("tool", "probehw") << " "
        << attribute("level", level.empty() ? "basic" : level) << ">\n"
        << "  <host " << attribute("name", firstLine(nyx::hostFile(tool, "/proc/sys/kernel/hostname")))
        << "/>\n";
    processors(tool, out);
    memory(tool, out);
    disks(tool, out);
    if (level == "full") {
        pciDevices(tool, out);
        interfaces(tool, out);
    }
    out << "</nyxScan>\n";
    if (!nyx::writeOutput(args->value("-o"), out.str(), args->flags.count("-zip") != 0))
        return nyx::fail(tool, nyx::kExitIoError, "cannot write " + args->value("-o"));
    return nyx::kExitOk;
}
