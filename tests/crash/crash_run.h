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

extern char** environ;

namespace crash {

struct Outcome {
    bool killed = false;  // ended by SIGKILL
    int exitCode = -1;    // when it exited
    int rc = 0;           // the operation's result
    long calls = -1;      // calls the shim counted
    std::string output;   // what it printed
};

inline Outcome runDriver(const std::vector<std::string>& args,
                         const std::vector<std::string>& env) {
    std::vector<std::string> strings;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string var = *e;
        if (var.rfind("LD_PRELOAD=", 0) != 0 && var.rfind("WEX_CRASH_", 0) != 0 &&
            var.rfind("ASAN_OPTIONS=", 0) != 0)
            strings.push_back(var);
    }
    // The shim must come first; the ASan runtime would rather be first itself.
    const char* asan = std::getenv("ASAN_OPTIONS");
    strings.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
                      ":verify_asan_link_order=0");
    strings.push_back(std::string("LD_PRELOAD=") + WEX_CRASH_SHIM);
    strings.insert(strings.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (auto& s : strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argStrings{WEX_CRASH_DRIVER};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : argStrings) argv.push_back(s.data());
    argv.push_back(nullptr);

    Outcome out;
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return out;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    pid_t pid = -1;
    const int spawned =
        posix_spawn(&pid, WEX_CRASH_DRIVER, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    std::string text;
    char chunk[256];
    ssize_t n;
    while ((n = ::read(pipeFds[0], chunk, sizeof chunk)) > 0)
        text.append(chunk, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    out.output = text;
    if (spawned != 0) return out;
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
