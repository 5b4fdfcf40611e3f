// Running the crash-write driver in a child process under the crash shim,
// and what became of it.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "preload_env.h"

namespace crash {

struct Outcome {
    bool killed = false;  // ended by SIGKILL
    int exitCode = -1;    // when it exited
    int rc = 0;           // the operation's result
    long calls = -1;      // calls the shim counted
    std::string output;   // what it printed
};

// Starts the driver on args with the shim preloaded and its standard output
// on outFd; its pid, -1 when it did not start.
inline pid_t startDriver(const std::vector<std::string>& args, const std::vector<std::string>& env,
                         int outFd) {
    std::vector<std::string> strings = wex_test::preloadEnvironment(WEX_CRASH_SHIM, env, "WEX_CRASH_");
    std::vector<char*> envp = wex_test::pointersOf(strings);
    std::vector<std::string> argStrings{WEX_CRASH_DRIVER};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv = wex_test::pointersOf(argStrings);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
    pid_t pid = -1;
    const int spawned =
        posix_spawn(&pid, WEX_CRASH_DRIVER, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

inline Outcome runDriver(const std::vector<std::string>& args,
                         const std::vector<std::string>& env) {
    Outcome out;
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return out;
    const pid_t pid = startDriver(args, env, pipeFds[1]);
    ::close(pipeFds[1]);
    std::string text;
    char chunk[256];
    ssize_t n;
    while ((n = ::read(pipeFds[0], chunk, sizeof chunk)) > 0)
        text.append(chunk, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    out.output = text;
    if (pid < 0) return out;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return out;
    out.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    if (WIFEXITED(status)) out.exitCode = WEXITSTATUS(status);
    // The operation may print messages of its own before the driver's line.
    const auto line = text.rfind("rc=");
    if (line == std::string::npos ||
        std::sscanf(text.c_str() + line, "rc=%d calls=%ld", &out.rc, &out.calls) != 2)
        out.calls = -1;
    return out;
}

}  // namespace crash
