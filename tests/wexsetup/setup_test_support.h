// Scratch files below the build's system root for the setup program's tests.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "scratch_dir.h"
#include "test_files.h"
#include "wex/system_root.h"

namespace setup_test {

namespace fs = std::filesystem;

using wextest::readFile;

// The setup tests cannot go on without a file they write: a failed write fails the test.
inline void writeFile(const std::string& path, const std::string& text) {
    ASSERT_TRUE(wextest::writeFile(path, text, wextest::Parents::made)) << path;
}

// key=value lines, in order.
inline std::string keyLines(const std::vector<std::pair<std::string, std::string>>& keys) {
    std::string text;
    for (const auto& [k, v] : keys) text += k + " = " + v + "\n";
    return text;
}

// The value of "key = value" in a written wexagent.ini; "<none>" when the
// key has no line.
inline std::string iniValue(const std::string& text, const std::string& key) {
    std::istringstream in(text);
    std::string line;
    const std::string prefix = key + " = ";
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
    return "<none>";
}

// A directory of its own below the system root's /tmp, removed afterwards;
// the fixed files the setup program writes in /etc are removed on both ends
// too.
class Scratch {
 public:
    explicit Scratch(const std::string& name) : dir_("wexsetup_" + name + "_") { cleanEtc(); }
    ~Scratch() { cleanEtc(); }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    std::string path(const std::string& relative) const { return dir_.path(relative); }
    const std::string& dir() const { return dir_.root(); }

    static std::string etc(const std::string& name) { return wex::systemPath("/etc/" + name); }

 private:
    static void cleanEtc() {
        std::error_code ignored;
        for (const char* name : {"wexagent.ini", "wexlog.properties", "response_file.txt"})
            fs::remove(etc(name), ignored);
    }
    wextest::ScratchDir dir_;
};

}  // namespace setup_test
