// Running outside programs from the threaded key-tool tests.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <string>

namespace keytool_test {

// The command through the shell; its exit status, -1 when it did not exit.
inline int runCommandLine(const std::string& command) {
    const int status = std::system(command.c_str());
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A word quoted for the shell.
inline std::string quoted(const std::string& word) {
    std::string out = "'";
    for (const char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace keytool_test
