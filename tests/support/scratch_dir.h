// Scratch directories of the tests: always below the system root's temporary
// directory (inside the build tree), never the machine's own /tmp.
#pragma once

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "wex/system_root.h"

namespace wextest {

// The system root's temporary directory, made when missing.
inline std::filesystem::path tempRoot() {
    const std::filesystem::path base = wex::systemPath("/tmp");
    std::error_code ignored;
    std::filesystem::create_directories(base, ignored);
    return base;
}

// A new private directory (mode 0700) below tempRoot() named prefix plus six
// random characters, kept after the test; throws when it cannot be made, so
// that no test goes on writing elsewhere.
inline std::filesystem::path makeScratchDir(std::string_view prefix) {
    std::string pattern = (tempRoot() / (std::string(prefix) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    return pattern;
}

// A scratch directory removed with its contents when it goes.
class ScratchDir {
 public:
    explicit ScratchDir(std::string_view prefix = "scratch_") : path_(makeScratchDir(prefix)) {}
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }

    const std::filesystem::path& path() const { return path_; }
    // A name inside it.
    std::string path(std::string_view name) const { return (path_ / name).string(); }
    const std::string& root() const { return root_; }

 private:
    std::filesystem::path path_;
    std::string root_ = path_.string();
};

}  // namespace wextest
