// Child processes of the agent and the setup program: starting them with or
// without a shell, with pipes, detached or waited for, and the registry from
// which the child-exit signal handler reaps them.
#pragma once

#include <cstddef>
#include <cstdio>

// Start flags.
inline constexpr int DOV_DETACH_PROCESS = 0x01;      // new session, not waited for
inline constexpr int DOV_KEEP_STOPPED = 0x02;        // a stopped child stays stopped
inline constexpr int DOV_WAITPID = 0x08;             // the caller reaps its own child
inline constexpr int DOV_NO_SHELL = 0x10;            // dov_system: split into words, no shell
inline constexpr int DOV_REGISTER_ONLY = 0x20;       // internal: register and return
inline constexpr int DOV_ALREADY_REGISTERED = 0x40;  // internal: wait for an earlier record
inline constexpr int DOV_C_LOCALE = 0x80;            // dov_popen: LC_ALL=C in the child

// At most this many words are taken from a DOV_NO_SHELL command line.
inline constexpr int kDovMaxCommandWords = 68;

// One child, copied by value between a caller and the registry.
struct ChildProcessInfo {
    int pid;
    int exited;    // 1 once the child's end has been recorded
    int flags;     // the start flags of its registration
    int signaled;  // 0 exited; 1 killed by a signal or another status
    int code;      // exit status, signal number, or -1 for another status
};

// Registry. Call init once before the first child; 0, or -1.
int dov_system_init();
// No more children; registered children (but those waited for with
// DOV_WAITPID) are killed and every waiter is woken.
void dov_system_shutdown();
// The reaper, for the process's SIGCHLD handler: reaps the children these
// operations started (registered and detached ones) and leaves others to
// their own waiters. 0, or -1. The registry lock is not re-entrant, so the
// signal must reach only a thread that never starts or waits for children.
int dov_child_exited();

// Runs a command line through /bin/sh, or split into words with DOV_NO_SHELL.
// 1 started detached, or ran and exited (its status goes to *exitCode);
// 0 not started, wait failed, or killed (the signal goes to *exitCode).
int dov_system(int reserved, const char* command, const char* workDir, int flags, int* exitCode);
// The same for an argument vector (null-terminated, argv[0] the program's
// path, no PATH search), never through a shell: for paths and values that
// come from configuration, a registry or the server.
int dov_systemv(int reserved, char* const argv[], const char* workDir, int flags, int* exitCode);
// dov_systemv with a limit of seconds (none when 0 or less): a child still
// running then is killed and the result is DOV_TIMED_OUT (*exitCode the
// signal); one still running when dov_system_shutdown runs is killed too
// (result 0), also with DOV_WAITPID.
inline constexpr int DOV_TIMED_OUT = 2;
int dov_systemv_timed(int reserved, char* const argv[], const char* workDir, int flags,
                      int seconds, int* exitCode);
// The scanner tool directory: a child whose command line or argument vector
// names it gets it as LD_LIBRARY_PATH. Null or empty: none.
void dov_set_scanner_dir(const char* dir);
// Starts argv[0] (searched in PATH) with pipes to its standard input and from
// its standard output and error when asked; the pid, or 0.
int dov_popen(char* const argv[], int* stdinFd, int* stdoutFd, ChildProcessInfo* child, int flags);
// Closes the given pipes and waits for the child; *exitCode is -1 when its
// end could not be collected. Always 0.
int dov_pclose(int* stdinFd, int* stdoutFd, ChildProcessInfo* child, int* exitCode, int flags);
// A read stream on the child's output, and its closing wait.
FILE* exec_pcmd(char* const argv[], ChildProcessInfo* child, int flags);
int close_pcmd(FILE* stream, ChildProcessInfo* child, int* exitCode, int flags);

// Closes every open descriptor above 0; safe to call in a child after fork.
// 0, or -1.
int close_open_descriptors();
int dov_stop_process(int pid);
int dov_check_process(int pid);
// The start of the process's argument text (at most 80 characters): its
// length, or -1 when it does not fit in size or cannot be read.
int dov_get_process_cmdline(int pid, char* buffer, std::size_t size);

int set_env_var(const char* name, const char* value);
int get_env_var(const char* name, char* buffer, std::size_t size);
int get_env_var_len(const char* name, std::size_t* length);
