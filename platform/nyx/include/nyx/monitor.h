// The set-up, snapshot and report cycle of the monitoring tools (use and
// network dependencies): set-up keeps the configuration in the tool's cache,
// snapshots add what they see, a report writes it all out and starts over.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "nyx/tool.h"

namespace nyx {

struct Monitor {
    const char* name;     // the tool
    const char* element;  // the report's element per item
    // What the host shows now; none when the means to look are missing.
    std::function<std::optional<std::set<std::string>>(const Tool&)> collect;
};

// MODE [-zip] [-i CONFIG] [-o OUTPUT] -id PRODUCT, MODE one of setup,
// snapshot, report: the tool's exit code.
int runMonitor(const Monitor& monitor, int argc, char** argv);

}  // namespace nyx
