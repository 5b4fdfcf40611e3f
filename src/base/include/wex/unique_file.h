// Ownership of one stdio stream: closed on every return path.
#pragma once

#include <cstdio>
#include <utility>

namespace wex {

class UniqueFile {
 public:
    UniqueFile() = default;
    explicit UniqueFile(std::FILE* file) noexcept : file_(file) {}
    UniqueFile(UniqueFile&& other) noexcept : file_(other.release()) {}
    UniqueFile& operator=(UniqueFile&& other) noexcept {
        reset(other.release());
        return *this;
    }
    UniqueFile(const UniqueFile&) = delete;
    UniqueFile& operator=(const UniqueFile&) = delete;
    ~UniqueFile() { reset(); }

    std::FILE* get() const noexcept { return file_; }
    bool valid() const noexcept { return file_ != nullptr; }
    explicit operator bool() const noexcept { return valid(); }
    std::FILE* release() noexcept { return std::exchange(file_, nullptr); }
    // Takes file in place of the one held; the close result of that one (0 when none).
    int reset(std::FILE* file = nullptr) noexcept {
        const int rc = file_ != nullptr ? std::fclose(file_) : 0;
        file_ = file;
        return rc;
    }
    // Closes now, so that a failing close (the last buffered write) is seen: 0 or EOF.
    int close() noexcept { return reset(); }

 private:
    std::FILE* file_ = nullptr;
};

}  // namespace wex
