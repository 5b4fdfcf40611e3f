// Whole-file reads and writes of the tests, and the rest of a descriptor.
// Header-only and free of the test framework: fuzz targets and benchmarks
// use it too.
#pragma once

#include <errno.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace wextest {

// The file's bytes, unchanged; empty when it cannot be read.
inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The file's bytes, or nothing when it cannot be opened: for the callers that
// must tell a missing file from an empty one.
inline std::optional<std::string> readFileIfThere(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The same as bytes, for the tests that compare binary records.
inline std::vector<unsigned char> readBytes(const std::filesystem::path& path) {
    const std::string text = readFile(path);
    return {text.begin(), text.end()};
}

// Whether the directories above a written file are made first.
enum class Parents { kept, made };

// Replaces the file's content with bytes; true when all of them were written.
inline bool writeFile(const std::filesystem::path& path, std::string_view bytes,
                      Parents parents = Parents::kept) {
    if (parents == Parents::made && path.has_parent_path()) {
        std::error_code ignored;
        std::filesystem::create_directories(path.parent_path(), ignored);
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    return !out.fail();
}

// The same from bytes, for binary records (a braced list of them too).
inline bool writeBytes(const std::filesystem::path& path, const std::vector<unsigned char>& bytes,
                       Parents parents = Parents::kept) {
    return writeFile(
        path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), parents);
}

// Adds bytes at the end of the file (made when missing); true when all were written.
inline bool appendFile(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    return !out.fail();
}

// Everything left to read on the descriptor, up to its end or an error.
inline std::string readAll(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

}  // namespace wextest
