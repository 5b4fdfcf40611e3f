// Temporary directories of the logging library tests: below the build's
// system root, never the machine's own /tmp.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "wex/system_root.h"

namespace lumtest {

// The system root's temporary directory, made when first asked for.
inline const std::string& tempRoot() {
    static const std::string root = [] {
        std::string dir = wex::systemPath("/tmp");
        std::error_code ignored;
        std::filesystem::create_directories(dir, ignored);
        return dir;
    }();
    return root;
}

// A new directory below tempRoot() named prefix plus six random characters;
// empty when it cannot be made.
inline std::string makeTempDir(const std::string& prefix) {
    std::string pattern = tempRoot() + "/" + prefix + "XXXXXX";
    return ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

}  // namespace lumtest
