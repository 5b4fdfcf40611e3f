// The monitoring tools' cycle. A snapshot or report without a set-up (none
// yet, or the cache was reset since) ends with the cache-reset code.
#include "nyx/monitor.h"

#include <sstream>

namespace nyx {

namespace {

// Its presence alone marks a finished set-up: later modes test that it exists and don't read it
// again.
constexpr const char* kSetupFile = "setup.xml";
constexpr const char* kSeenFile = "seen.txt";

// A list that can't be read counts as empty, so the caller gets a set either way.
std::set<std::string> seen(const fs::path& cache) {
    std::set<std::string> items;
    if (const auto lines = readLines(cache / kSeenFile))
        items.insert(lines->begin(), lines->end());
    return items;
}

// One item per line in set order, so {b, a} is stored as "a\nb\n"; an item holding a line feed
// would come back as two.
bool storeSeen(const fs::path& cache, const std::set<std::string>& items) {
    std::string text;
    for (const std::string& item : items) text += item + "\n";
    return writeOutput(cache / kSeenFile, text, false);
}

}  // namespace

int runMonitor(const Monitor& monitor, int argc, char** argv) {
    Tool tool;
    std::vector<std::string> words;
    // Must run first, as it fills tool and words, which everything below relies on.
    if (const auto forced = startTool(tool, monitor.name, argc, argv, words)) return *forced;
    const auto args = parseArgs(words, {{"-zip"}, {"-i", "-o", "-id"}, 1});
    const std::string usage = std::string("usage: ") + monitor.name +
                              " setup|snapshot|report [-zip] [-i CONFIG] [-o OUTPUT] -id PRODUCT";
    if (!args || args->modes.size() != 1 || !args->has("-id") || args->value("-id").empty())
        return fail(tool, kExitUsage, usage);
    const std::string& mode = args->modes.front();
    const fs::path cache = cacheDir(tool);

    if (mode == "setup") {
        if (!args->has("-i") || args->has("-o")) return fail(tool, kExitUsage, usage);
        const auto config = readFile(args->value("-i"));
        if (!config || !isConfig(*config))
            return fail(tool, kExitConfigCorrupted, "unusable configuration " + args->value("-i"));
        // The list is emptied too, so a repeated set-up drops items not yet reported.
        if (!writeOutput(cache / kSetupFile, *config, false) || !storeSeen(cache, {}))
            return fail(tool, kExitIoError, "cannot write the cache");
        return kExitOk;
    }
    if (mode != "snapshot" && mode != "report") return fail(tool, kExitUsage, usage);
    // The second test makes -o required for report and refused for snapshot: snapshot with -o
    // compares true with false and ends in usage.
    if (args->has("-i") || args->has("-o") != (mode == "report")) return fail(tool, kExitUsage, usage);
    if (!fs::exists(cache / kSetupFile)) return fail(tool, kExitCacheReset, "no set-up in the cache");
    std::set<std::string> items = seen(cache);
    if (mode == "snapshot") {
        // No value leaves the stored list untouched, while an empty set is a valid result.
        const auto now = monitor.collect(tool);
        if (!now) return fail(tool, kExitPrerequisite, "cannot look at the host");
        // A union, so items that have since vanished stay: {a, b} stored and {b, c} now give {a,
        // b, c}.
        items.insert(now->begin(), now->end());
        return storeSeen(cache, items) ? kExitOk : fail(tool, kExitIoError, "cannot write the cache");
    }
    std::ostringstream out;
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<nyxScan " << attribute("tool", monitor.name) << " "
        << attribute("product", args->value("-id")) << ">\n";
    for (const std::string& item : items)
        out << "  <" << monitor.element << " " << attribute("name", item) << "/>\n";
    out << "</nyxScan>\n";
    // Written before the list is cleared, so a failed write keeps the items for another report.
    if (!writeOutput(args->value("-o"), out.str(), args->flags.count("-zip") != 0))
        return fail(tool, kExitIoError, "cannot write " + args->value("-o"));
    // The set-up file stays, so snapshots can go on without a new set-up.
    return storeSeen(cache, {}) ? kExitOk : fail(tool, kExitIoError, "cannot write the cache");
}

}  // namespace nyx
