// The entry flags a token keeps for its certificates in one data object:
// which entry is the default and which are not trusted. Its text is read
// from the token, so it is outside input.
#pragma once

#include <set>
#include <string>

#include "qorvex/kdb.h"

namespace qorvex::km {

// "D" marks the default entry, "U" an untrusted one; a line each.
inline std::string flagsText(const kdb::Database& db) {
    std::string out;
    for (const kdb::Entry& e : db.entries) {
        if (e.isDefault) out += "D" + e.label + "\n";
        if (!e.trusted) out += "U" + e.label + "\n";
    }
    return out;
}

inline void applyFlags(const std::string& flags, kdb::Database& db) {
    std::set<std::string> defaults, untrusted;
    size_t at = 0;
    while (at < flags.size()) {
        size_t end = flags.find('\n', at);
        if (end == std::string::npos) end = flags.size();
        const std::string line = flags.substr(at, end - at);
        if (line.size() > 1 && line[0] == 'D') defaults.insert(line.substr(1));
        if (line.size() > 1 && line[0] == 'U') untrusted.insert(line.substr(1));
        at = end + 1;
    }
    for (kdb::Entry& e : db.entries) {
        e.isDefault = defaults.count(e.label) != 0;
        e.trusted = untrusted.count(e.label) == 0;
    }
}

}  // namespace qorvex::km
