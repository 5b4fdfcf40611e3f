// Shared helpers of the fuzz targets: inputs as files, scratch space in the
// build's system root, and a check that turns a wrong result into a crash.
#pragma once

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "test_files.h"
#include "wex/system_root.h"
#include "wex/unique_fd.h"
#include "wex/unique_file.h"
#include "wex/write_all.h"

namespace wex::fuzz {

[[noreturn]] inline void fail(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", file, line, what);
    std::abort();
}

// A wrong result (success on a partial parse, an unterminated buffer) must be
// reported as a crash so that libFuzzer keeps the input.
#define FUZZ_CHECK(cond) ((cond) ? (void)0 : ::wex::fuzz::fail(#cond, __FILE__, __LINE__))

// The input as an anonymous in-memory file, opened by path ("/proc/self/fd/N"):
// parsers that take a file name read it without any disk write.
class MemFile {
 public:
    MemFile(const uint8_t* data, size_t size) : fd_(::memfd_create("wexfuzz", MFD_CLOEXEC)) {
        if (!fd_.valid()) fail("memfd_create", __FILE__, __LINE__);
        if (!wex::writeAll(fd_.get(), data, size)) fail("write to memfd", __FILE__, __LINE__);
        ::lseek(fd_.get(), 0, SEEK_SET);
        path_ = "/proc/self/fd/" + std::to_string(fd_.get());
    }
    const std::string& path() const { return path_; }
    int fd() const { return fd_.get(); }

 private:
    UniqueFd fd_;
    std::string path_;
};

// The name of this process's scratch directory below the system root's
// temporary directory (the replay checks at exit that it is gone).
inline std::string scratchDirPath() {
    return wex::systemPath("/tmp") + "/wexfuzz-" + std::to_string(::getpid());
}

// A directory of this process below the system root's temporary directory,
// for parsers that need a real file of a given name; removed with what it
// holds when the process exits.
inline const std::string& scratchDir() {
    struct Owned {
        std::string path = scratchDirPath();
        Owned() {
            ::mkdir(wex::systemPath("/tmp").c_str(), 0755);
            ::mkdir(path.c_str(), 0700);
        }
        ~Owned() {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    };
    static const Owned dir;
    return dir.path;
}

// The input as a NUL-terminated text (parsers of C strings).
inline std::string asText(const uint8_t* data, size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

// Writes the input to scratchDir()/name, replacing what was there; returns the path.
inline std::string writeScratch(std::string_view name, const uint8_t* data, size_t size) {
    std::string path = scratchDir() + "/" + std::string(name);
    if (!wextest::writeFile(path, asText(data, size)))
        fail("write scratch file", __FILE__, __LINE__);
    return path;
}

// A command line from the input: first, then the words between zero bytes
// (none for an empty input).
inline std::vector<std::string> argumentWords(std::string first, const uint8_t* data,
                                              size_t size) {
    std::vector<std::string> words{std::move(first)};
    std::string word;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            words.push_back(word);
            word.clear();
        } else {
            word += static_cast<char>(data[i]);
        }
    }
    if (size != 0) words.push_back(word);
    return words;
}

}  // namespace wex::fuzz
