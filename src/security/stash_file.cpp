// Stash file reader: QOR_STASH_FILE_SIZE bytes, each masked with
// QOR_STASH_MASK; bytes after the block are ignored.
#include "security/stash_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "qorvex/qorvex.h"
#include "wex/unique_fd.h"

namespace {

// Reads up to buffer.size() bytes; the count read, or -1 on error.
template <std::size_t N>
long readBlock(int fd, std::array<unsigned char, N>& buffer) {
    std::size_t done = 0;
    while (done < N) {
        const ssize_t got = ::read(fd, buffer.data() + done, N - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<long>(done);
}

}  // namespace

int readStashFile(const char* path, char* password, std::size_t size) {
    if (password == nullptr || size == 0) return -1;
    password[0] = '\0';
    if (path == nullptr) return -1;
    wex::UniqueFd file(::open(path, O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return -1;
    std::array<unsigned char, QOR_STASH_FILE_SIZE> block{};
    const long got = readBlock(file.get(), block);
    int result = -1;
    if (got == static_cast<long>(block.size())) {
        std::size_t length = 0;
        for (unsigned char& byte : block) byte = static_cast<unsigned char>(byte ^ QOR_STASH_MASK);
        while (length < block.size() && block[length] != 0 && length + 1 < size) ++length;
        std::memcpy(password, block.data(), length);
        password[length] = '\0';
        result = 0;
    }
    // The block holds the password in the clear once unmasked.
    explicit_bzero(block.data(), block.size());
    return result;
}
