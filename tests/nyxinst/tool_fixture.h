// Stand-in scanner tools for the tests: shell scripts that record how they
// were called and exit as told.
#pragma once

#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "nyx_test_support.h"

namespace nyx_test {

// A tool at path that appends one line per call to record: its program
// path, then each argument in brackets, then LD_LIBRARY_PATH. It exits with
// the code given for its argument text, else with fallback.
inline void writeTool(const std::string& path, const std::string& record,
                      const std::map<std::string, int>& exitCodes = {}, int fallback = 0) {
    std::string script =
        "#!/bin/sh\n{ printf '%s' \"$0\"; for a in \"$@\"; do printf ' [%s]' \"$a\"; done; "
        "printf ' LD=%s\\n' \"${LD_LIBRARY_PATH-unset}\"; } >> '" +
        record +
        "'\n"
        "case \"$*\" in\n";
    for (const auto& [args, code] : exitCodes)
        script += "  '" + args + "') exit " + std::to_string(code) + " ;;\n";
    script += "esac\nexit " + std::to_string(fallback) + "\n";
    writeFile(path, script);
    ::chmod(path.c_str(), 0755);
}

// The recorded calls, one per line.
inline std::vector<std::string> recordedCalls(const std::string& record) {
    std::vector<std::string> calls;
    std::istringstream in(readFile(record));
    for (std::string line; std::getline(in, line);) calls.push_back(line);
    return calls;
}

}  // namespace nyx_test
