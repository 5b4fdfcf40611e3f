// Ownership of one file descriptor: closed on every return path.
#pragma once

#include <unistd.h>

#include <utility>

namespace wex {

class UniqueFd {
 public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }
    int release() noexcept { return std::exchange(fd_, -1); }
    // Takes fd in place of the one held; the close result of that one (0 when none).
    int reset(int fd = -1) noexcept {
        const int rc = fd_ >= 0 ? ::close(fd_) : 0;
        fd_ = fd;
        return rc;
    }
    // Closes now, so that a failing close (a late write error) is seen: 0 or -1.
    int close() noexcept { return reset(); }

 private:
    int fd_ = -1;
};

}  // namespace wex
