// Shared helpers of the security tests: the captured agent trace, temporary
// directories and the openssl command line as the trusted signer.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace sectest {

// Everything the agent's trace loggers wrote since the mark.
std::size_t logMark();
std::string logSince(std::size_t mark);

// A fresh directory removed again by the destructor.
class TempDir {
 public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

 private:
    std::filesystem::path path_;
};

// Runs a shell command line; its exit status.
int run(const std::string& command);
void writeBytes(const std::filesystem::path& path, const std::vector<unsigned char>& bytes);
std::vector<unsigned char> readBytes(const std::filesystem::path& path);

}  // namespace sectest
