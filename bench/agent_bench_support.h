// The end-to-end cycle's set-up outside a test: a scratch system root with
// the real daemon and the management server (the cycle tests' fixture, its
// set-up and tear-down called by hand), and the process figures read from
// /proc.
#pragma once

#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cycle_support.h"
#include "test_files.h"

namespace agentbench {

class AgentRun : public e2e::CycleFixture {
 public:
    void TestBody() override {}
    void setUp() { SetUp(); }
    void tearDown() { TearDown(); }
    using CycleFixture::agentValue;
    using CycleFixture::serverSaw;
    using CycleFixture::startAgent;
    using CycleFixture::startServer;
    using CycleFixture::stopAgent;
    pid_t pid() const { return pid_; }
    e2e::MgmtServer& server() { return *server_; }
    const std::filesystem::path& base() const { return base_; }
};

// The calling thread (and what it starts from now on) on one CPU.
inline bool pinTo(int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return ::sched_setaffinity(0, sizeof set, &set) == 0;
}

// Sets the run up, starts the server on serverCpu and the daemon on
// clientCpu with what stage leaves in the upload directory, and waits for
// the plug-in (the upload follows five seconds after its answer): true once
// it was answered.
template <typename Stage>
bool startPlugged(AgentRun& agent, int serverCpu, int clientCpu, Stage&& stage) {
    using namespace std::chrono_literals;
    agent.setUp();
    pinTo(serverCpu);
    agent.startServer(e2e::Level::Plain, false);
    std::filesystem::create_directories(agent.base() / "upload");
    stage(agent.base() / "upload");
    pinTo(clientCpu);
    agent.startAgent();
    return agent.serverSaw([](const auto& all) { return !e2e::ofService(all, 2).empty(); },
                           300s);
}

// A kB figure of a /proc/PID file: "smaps_rollup" ("Rss", "Pss") or
// "status" ("VmHWM", the peak resident size); -1 when unreadable.
inline long procKb(pid_t pid, const std::string& file, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(field + ":", 0) != 0) continue;
        std::istringstream words(line.substr(field.size() + 1));
        long kb = -1;
        words >> kb;
        return kb;
    }
    return -1;
}

// User and system CPU seconds of a process so far; -1 when unreadable.
inline double cpuSeconds(pid_t pid) {
    const std::string text = wextest::readFile("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    // Fields 3.. follow the name; utime and stime are fields 14 and 15.
    for (int i = 3; i < 14 && fields >> field; ++i) {
    }
    long user = 0;
    long system = 0;
    if (!(fields >> user >> system)) return -1;
    return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Runs words[0] (found on PATH) with words as its arguments and waits: its
// user and system CPU seconds (and peak resident size when asked), or -1
// when it failed.
inline double runForCpu(std::vector<std::string> words, double* peakRssMb = nullptr) {
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return -1;
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    if (peakRssMb != nullptr) *peakRssMb = static_cast<double>(usage.ru_maxrss) / 1024;
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Whether a process has mapped a file whose name holds part.
inline bool maps(pid_t pid, const std::string& part) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(in, line);)
        if (line.find(part) != std::string::npos) return true;
    return false;
}

template <typename T>
T median(std::vector<T> values) {
    if (values.empty()) return T{};
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace agentbench
