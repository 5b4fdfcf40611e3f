// Parsing the management-server program's options.
#include "mgmt_command_line.h"

#include <algorithm>
#include <set>

namespace wex_test {

namespace {

// Turns the program's argument list into options in one left-to-right pass. Each option may appear
// once, a valued option consumes the argument after it, and the two certificate options split that
// value at commas. Empty items are kept by the split, so "a,,b" yields three items and the caller
// can reject the empty name.
std::vector<std::string> splitCommas(const std::string& text) {
    std::vector<std::string> items;
    std::size_t at = 0;
    for (;;) {
        const std::size_t comma = text.find(',', at);
        items.push_back(text.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
        if (comma == std::string::npos) return items;
        at = comma + 1;
    }
}

}  // namespace

bool parseMgmtCommandLine(const std::vector<std::string>& args, MgmtCommandLine* out,
                          std::string* error) {
    MgmtCommandLine line;
    std::set<std::string> seen;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& option = args[i];
        // Values are stepped over by the ++i below and do not enter this set, so a value that
        // equals an option's name is not counted as a repeat.
        if (!seen.insert(option).second) {
            *error = "option given twice: " + option;
            return false;
        }
        if (option == "--proxy") {
            line.proxy = true;
            continue;
        }
        const bool known = option == "--answers" || option == "--store" || option == "--tls" ||
                           option == "--mtls";
        if (!known) {
            *error = "unknown option: " + option;
            return false;
        }
        if (i + 1 >= args.size() || args[i + 1].empty()) {
            *error = "option without its value: " + option;
            return false;
        }
        const std::string& value = args[++i];
        if (option == "--answers") {
            line.answers = value;
        } else if (option == "--store") {
            line.store = value;
        } else {
            std::vector<std::string> files = splitCommas(value);
            const std::size_t wanted = option == "--tls" ? 2 : 3;
            if (files.size() != wanted ||
                std::any_of(files.begin(), files.end(), [](const auto& f) { return f.empty(); })) {
                *error = option + " takes " + std::to_string(wanted) + " file names: " + value;
                return false;
            }
            (option == "--tls" ? line.tls : line.mutualTls) = std::move(files);
        }
    }
    // Tested after the loop, so the options may come in any order. *out is assigned only past this
    // point, which leaves the caller's object untouched on failure.
    if (line.answers.empty() || line.store.empty()) {
        *error = "--answers and --store are required";
        return false;
    }
    *out = std::move(line);
    return true;
}

}  // namespace wex_test
