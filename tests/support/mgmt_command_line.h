// The command line of the management-server program.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace wex_test {

struct MgmtCommandLine {
    std::filesystem::path answers;
    std::filesystem::path store;
    std::vector<std::string> tls;        // certificate and key PEM files
    std::vector<std::string> mutualTls;  // certificate, key and client CA PEM files
    bool proxy = false;
};

inline constexpr const char* kMgmtUsage =
    "usage: wex_mgmt_server --answers DIR --store DIR [--tls CERT,KEY] "
    "[--mtls CERT,KEY,CLIENTCA] [--proxy]";

// args without the program name. False with *error set for an unknown or
// repeated option, a missing value, a missing --answers or --store, or a
// --tls/--mtls list of the wrong length or with an empty name.
bool parseMgmtCommandLine(const std::vector<std::string>& args, MgmtCommandLine* out,
                          std::string* error);

}  // namespace wex_test
