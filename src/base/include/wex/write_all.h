// Writing a whole buffer to a descriptor, across short writes and interruptions.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string_view>

namespace wex {

// True when all size bytes are written; written (when given) receives how
// many were, either way. A write that takes nothing fails with EIO rather
// than looping.
inline bool writeAll(int fd, const void* data, std::size_t size,
                     std::size_t* written = nullptr) noexcept {
    const auto* bytes = static_cast<const char*>(data);
    std::size_t done = 0;
    bool ok = true;
    while (done < size) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (written != nullptr) *written = done;
    return ok;
}

inline bool writeAll(int fd, std::string_view text) noexcept {
    return writeAll(fd, text.data(), text.size());
}

}  // namespace wex
