// Runs the catalogue compiler (PONCATC_PATH, set by the build for the tests
// that use it) on message source text.
#pragma once

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace lumtest {

// Writes source into dir/name.msg, compiles it into dir/name.cat and returns
// that path.
inline std::string compileCatalogue(const std::filesystem::path& dir, const std::string& name,
                                    const std::string& source) {
    const std::filesystem::path src = dir / (name + ".msg");
    const std::filesystem::path out = dir / (name + ".cat");
    std::ofstream(src) << source;
    std::vector<std::string> args{PONCATC_PATH, out.string(), src.string()};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    EXPECT_EQ(::posix_spawn(&pid, PONCATC_PATH, nullptr, nullptr, argv.data(), environ), 0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return out.string();
}

}  // namespace lumtest
