// Ownership of one private temporary directory: made with mode 0700 under a
// unique name, removed with everything in it when the owner goes.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

namespace wex {

class UniqueTempDir {
 public:
    UniqueTempDir() = default;
    // Creates prefix + six unique characters; invalid() when that fails.
    explicit UniqueTempDir(std::string prefix) {
        prefix += "XXXXXX";
        if (::mkdtemp(prefix.data()) != nullptr) path_ = std::move(prefix);
    }
    UniqueTempDir(UniqueTempDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    UniqueTempDir& operator=(UniqueTempDir&& other) noexcept {
        if (this != &other) {
            remove();
            path_ = std::exchange(other.path_, {});
        }
        return *this;
    }
    UniqueTempDir(const UniqueTempDir&) = delete;
    UniqueTempDir& operator=(const UniqueTempDir&) = delete;
    ~UniqueTempDir() { remove(); }

    bool valid() const noexcept { return !path_.empty(); }
    const std::string& path() const noexcept { return path_; }

 private:
    void remove() noexcept {
        if (path_.empty()) return;
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
        path_.clear();
    }

    std::string path_;
};

}  // namespace wex
