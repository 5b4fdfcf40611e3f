// Whole-file reads and writes and scratch directories for the common layer's tests.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "wex/system_root.h"

namespace file_text {

// The file's bytes; empty when it cannot be read.
inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A new directory of its own below the system root's temporary directory
// (never the real /tmp): prefix plus a unique suffix.
inline std::filesystem::path makeScratchDir(const std::string& prefix) {
    const std::string base = wex::systemPath("/tmp");
    std::filesystem::create_directories(base);
    std::string pattern = base + "/" + prefix + ".XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp " + pattern);
    return pattern;
}

}  // namespace file_text
