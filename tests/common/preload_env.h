// The environment for a child process with a shim preloaded: the caller's own
// without earlier preloads, ASan options or variables starting with
// dropPrefix, then the shim and the extra variables.
#pragma once

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace wex_test {

inline std::vector<std::string> preloadEnvironment(const std::string& shim,
                                                   const std::vector<std::string>& extra,
                                                   std::string_view dropPrefix) {
    std::vector<std::string> strings;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view var = *e;
        if (var.rfind("LD_PRELOAD=", 0) != 0 && var.rfind(dropPrefix, 0) != 0 &&
            var.rfind("ASAN_OPTIONS=", 0) != 0)
            strings.emplace_back(var);
    }
    // The shim must come first; the ASan runtime would rather be first itself.
    const char* asan = std::getenv("ASAN_OPTIONS");
    strings.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
                      ":verify_asan_link_order=0");
    strings.push_back("LD_PRELOAD=" + shim);
    strings.insert(strings.end(), extra.begin(), extra.end());
    return strings;
}

// NULL-terminated pointers into strings, for exec and spawn.
inline std::vector<char*> pointersOf(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace wex_test
