// Stand-in software scanner: the installed packages from the host's package
// database, with the catalogues it was given, as one XML document. Every
// catalogue of the list must be a ZIP archive; packages without a version go
// to the warnings file when one is asked for.
//   probesw [-zip] -c CONFIG -g CATALOG_LIST [-e WARNINGS] -o OUTPUT
#include <algorithm>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "nyx/tool.h"

namespace {

using nyx::attribute;

// One paragraph of the package database. An empty version is allowed and leads to a warning; an
// empty name keeps the paragraph out of the list.
struct Package {
    std::string name;
    std::string version;
    std::string architecture;
    // Orders by name, then architecture, so the same package for two architectures has a fixed
    // order. The version takes no part in the comparison.
    bool operator<(const Package& other) const {
        return std::tie(name, architecture) < std::tie(other.name, other.architecture);
    }
};

// A ZIP archive begins with a local file header or, when empty, with the end
// record.
bool isZip(const std::string& bytes) {
    // Looks at the first four bytes and nothing further; shorter content cannot match either
    // signature.
    return bytes.rfind("PK\x03\x04", 0) == 0 || bytes.rfind("PK\x05\x06", 0) == 0;
}

// The package database's paragraphs of installed packages.
std::vector<Package> installedPackages(const nyx::Tool& tool) {
    std::vector<Package> packages;
    const auto lines = nyx::readLines(nyx::hostFile(tool, "/var/lib/dpkg/status"));
    // A host without this database yields an empty package list, and the scan still succeeds.
    if (!lines) return packages;
    Package current;
    bool installed = false;
    // Closes the paragraph read so far and resets the state for the next one. Both variables must
    // be reset, or a paragraph lacking a field would inherit it from the one before. After a reset
    // there is no name, so several blank lines in a row add nothing.
    auto flush = [&] {
        if (installed && !current.name.empty()) packages.push_back(current);
        current = Package{};
        installed = false;
    };
    for (const std::string& line : *lines) {
        if (line.empty()) {
            flush();
            continue;
        }
        // The key must stand at the start of the line. Continuation lines begin with a blank, so a
        // description that mentions "Version:" cannot overwrite the field.
        if (line.rfind("Package:", 0) == 0) current.name = nyx::fieldOf(line, "Package", ':');
        if (line.rfind("Version:", 0) == 0) current.version = nyx::fieldOf(line, "Version", ':');
        if (line.rfind("Architecture:", 0) == 0)
            current.architecture = nyx::fieldOf(line, "Architecture", ':');
        // The status must match in full: a removed package whose configuration remains, "deinstall
        // ok config-files", is left out.
        if (line.rfind("Status:", 0) == 0)
            installed = nyx::fieldOf(line, "Status", ':') == "install ok installed";
    }
    // The last paragraph may end with the file instead of a blank line, so it is closed here.
    flush();
    std::sort(packages.begin(), packages.end());
    return packages;
}

}  // namespace

int main(int argc, char** argv) {
    nyx::Tool tool;
    std::vector<std::string> words;
    if (const auto forced = nyx::startTool(tool, "probesw", argc, argv, words)) return *forced;
    const auto args = nyx::parseArgs(words, {{"-zip"}, {"-c", "-g", "-e", "-o"}, 0});
    if (!args || !args->has("-c") || !args->has("-g") || !args->has("-o"))
        return nyx::fail(tool, nyx::kExitUsage,
                         "usage: probesw [-zip] -c CONFIG -g CATALOG_LIST [-e WARNINGS] -o OUTPUT");
    const auto config = nyx::readFile(args->value("-c"));
    if (!config || !nyx::isConfig(*config))
        return nyx::fail(tool, nyx::kExitConfigCorrupted, "unusable configuration " + args->value("-c"));
    const auto catalogs = nyx::readLines(args->value("-g"));
    // A list that cannot be read and a list without lines end the same way.
    if (!catalogs || catalogs->empty())
        return nyx::fail(tool, nyx::kExitCatalogCorrupted, "no catalogue in " + args->value("-g"));
    // Every catalogue is checked before the packages are read or anything is written, so one bad
    // entry leaves both output files untouched. A blank line in the list counts as an entry and
    // fails, because no file can be opened under an empty name.
    for (const std::string& catalog : *catalogs) {
        const auto bytes = nyx::readFile(catalog);
        if (!bytes || !isZip(*bytes))
            return nyx::fail(tool, nyx::kExitCatalogCorrupted, "unusable catalogue " + catalog);
    }

    const std::vector<Package> packages = installedPackages(tool);
    std::ostringstream out;
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<nyxScan " << attribute("tool", "probesw") << " "
        << attribute("kind", nyx::configAttribute(*config, "kind")) << ">\n  <catalogs>\n";
    // The file name alone is reported, so the directory the catalogues lie in does not affect the
    // document.
    for (const std::string& catalog : *catalogs)
        out << "    <catalog " << attribute("name", nyx::fs::path(catalog).filename().string())
            << "/>\n";
    out << "  </catalogs>\n  <packages>\n";
    // The warnings are collected in any case and written when -e is given; without a finding the
    // file holds an empty warnings element.
    std::ostringstream warnings;
    warnings << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<warnings>\n";
    for (const Package& p : packages) {
        out << "    <package " << attribute("name", p.name) << " "
            << attribute("version", p.version) << " " << attribute("arch", p.architecture)
            << "/>\n";
        if (p.version.empty())
            warnings << "  <warning " << attribute("package", p.name) << " reason=\"no version\"/>\n";
    }
    out << "  </packages>\n</nyxScan>\n";
    warnings << "</warnings>\n";
    // The warnings go first: if they cannot be written, the run ends before the main output is
    // replaced.
    if (args->has("-e") && !nyx::writeOutput(args->value("-e"), warnings.str(), false))
        return nyx::fail(tool, nyx::kExitIoError, "cannot write " + args->value("-e"));
    if (!nyx::writeOutput(args->value("-o"), out.str(), args->flags.count("-zip") != 0))
        return nyx::fail(tool, nyx::kExitIoError, "cannot write " + args->value("-o"));
    return nyx::kExitOk;
}
