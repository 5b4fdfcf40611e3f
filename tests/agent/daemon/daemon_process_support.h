// The agent program run as real processes in the build tree's system root:
// a configuration of its own per test (wexagent.ini and wexlog.properties in
// the root's /etc, put back afterwards), the front end run with a time
// limit and its output captured, the daemon found through its pid lock, and
// sanitizer reports of every process kept in files the test checks.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agent_test_support.h"
#include "conf_base_keys.h"
#include "eventually.h"
#include "wex/system_root.h"
#include "wex/unique_fd.h"

namespace daemontest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using agenttest::readFile;
using agenttest::writeFile;

struct RunResult {
    int exitCode = -1;   // -1: killed at the time limit or by a signal
    std::string output;  // standard output and error
};

// Runs the program with args, standard input from /dev/null, and waits at
// most limit.
inline RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                            std::chrono::seconds limit = 60s) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return {};
    wex::UniqueFd readEnd(fds[0]);
    wex::UniqueFd writeEnd(fds[1]);
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        ::dup2(writeEnd.get(), 1);
        ::dup2(writeEnd.get(), 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    writeEnd.reset();
    RunResult result;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    ::fcntl(readEnd.get(), F_SETFL, O_NONBLOCK);
    for (;;) {
        char buffer[4096];
        const ssize_t n = ::read(readEnd.get(), buffer, sizeof buffer);
        if (n > 0) {
            result.output.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0) break;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            break;
        }
        std::this_thread::sleep_for(20ms);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// The holder of a write lock on the file, 0 when free, -1 when it cannot be told.
inline pid_t lockHolder(const fs::path& file) {
    const wex::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return -1;
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd.get(), F_GETLK, &lock) != 0) return -1;
    return lock.l_type == F_UNLCK ? 0 : lock.l_pid;
}

// The address of a Unix socket at path.
inline sockaddr_un socketAddressOf(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    return address;
}

// How long a daemon is waited for, and how often it is looked at meanwhile.
inline constexpr std::chrono::milliseconds kDaemonPatience = 20s;
inline constexpr std::chrono::milliseconds kDaemonLook = 50ms;

// The keys of a wexagent.ini that starts a plain-communication daemon.
using ConfigKeys = std::vector<std::pair<std::string, std::string>>;

class DaemonFixture : public ::testing::Test {
 protected:
    void SetUp() override {
        // Daemons left without their launcher become children of this
        // process, so that their exit status can be had.
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        root_ = wextest::makeScratchDir("wexd_");
        ::chmod(root_.c_str(), 0755);
        base_ = root_ / "base";
        common_ = root_ / "common";
        temp_ = root_ / "temp";
        fs::create_directories(base_ / "qorvex");
        fs::permissions(base_, fs::perms(0755));
        fs::create_directories(common_);
        fs::create_directories(temp_);
        fs::permissions(temp_, fs::perms(0700));
        fs::create_symlink(fs::path(QORVEX_TOOLKIT_DIR) / "lib", base_ / "qorvex" / "lib");
        // A scanner tool set of the test's own: its bin links to the stand-in tools.
        nyx_ = root_ / "nyx";
        fs::create_directories(nyx_ / "bin");
        for (const char* tool : {"probehw", "probesw", "probefs", "probeuse", "probenet", "probecfg"}) {
            const fs::path built = fs::path(WEX_NYX_TOOL_DIR) / tool;
            ASSERT_TRUE(fs::exists(built)) << built << " is missing";
            fs::create_symlink(built, nyx_ / "bin" / tool);
        }

        etc_ = wex::systemPath("/etc");
        fs::create_directories(etc_);
        // The scanner registry too: the tests name their tool set themselves.
        for (const char* name : {"wexagent.ini", "wexlog.properties", "nyx/nyx.ini"}) {
            const fs::path file = etc_ / name;
            saved_.emplace_back(file,
                                fs::exists(file) ? std::optional(readFile(file)) : std::nullopt);
        }
        fs::remove(etc_ / "nyx" / "nyx.ini");
        writeConfig({});
        writeLogProperties();
        sanitizerLogs_ = root_ / "sanitizer";
        for (const char* var : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS"}) {
            const char* old = std::getenv(var);
            savedEnv_.emplace_back(var,
                                   old != nullptr ? std::optional<std::string>(old) : std::nullopt);
            std::string value = old != nullptr ? std::string(old) + ":" : "";
            value += "log_path=" + sanitizerLogs_.string();
            ::setenv(var, value.c_str(), 1);
        }
    }

    void TearDown() override {
        stopLeftDaemon();
        for (const auto& [file, text] : saved_) {
            if (text)
                writeFile(file, *text);
            else
                fs::remove(file);
        }
        for (const auto& [var, value] : savedEnv_) {
            if (value)
                ::setenv(var.c_str(), value->c_str(), 1);
            else
                ::unsetenv(var.c_str());
        }
        // Every process of the test, daemons included, reported nothing.
        for (const auto& entry : fs::directory_iterator(root_)) {
            if (entry.path().filename().string().rfind("sanitizer", 0) == 0)
                ADD_FAILURE() << "sanitizer report " << entry.path() << ":\n"
                              << readFile(entry.path());
        }
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // A configuration the store accepts, for a plain-communication daemon
    // in this test's directories.
    ConfigKeys defaultKeys() const {
        const std::map<std::string, std::string> ours = {
            {"server", "127.0.0.1"},
            {"port", "1"},  // nothing listens: every service call fails at once
            {"security_level", "0"},
            {"trace_level", "MAX"},
            {"agent_base_dir", base_.string()},
            {"agent_base_data_dir", base_.string()},
            {"morvel_common_dir", common_.string()},
            {"agent_temp_dir", temp_.string()},
        };
        ConfigKeys keys = conf_fixture::kBaseKeys;
        for (auto& [key, value] : keys)
            if (auto it = ours.find(key); it != ours.end()) value = it->second;
        keys.emplace_back("private_nyx_path", nyx_.string());
        return keys;
    }

    // wexagent.ini from the default keys with changes: a changed value, or
    // a key dropped when its value is "<drop>".
    void writeConfig(const std::map<std::string, std::string>& changes) {
        std::string text;
        for (auto [key, value] : defaultKeys()) {
            if (auto it = changes.find(key); it != changes.end()) value = it->second;
            if (value == "<drop>") continue;
            text += key + "=" + value + "\n";
        }
        writeFile(etc_ / "wexagent.ini", text);
    }

    // The shipped logging properties pointed at this test's common directory.
    void writeLogProperties() {
        std::string text = readFile(WEX_LOG_PROPERTIES_SOURCE);
        const std::string shipped = "/var/hollix/morvel/common";
        for (auto at = text.find(shipped); at != std::string::npos;
             at = text.find(shipped, at + common_.string().size()))
            text.replace(at, shipped.size(), common_.string());
        writeFile(etc_ / "wexlog.properties", text);
    }

    RunResult agent(const std::vector<std::string>& args, std::chrono::seconds limit = 60s) {
        return runProgram(WEXAGENT_PATH, args, limit);
    }

    // Starts the daemon through -g and gives its pid.
    pid_t startDaemon() {
        const RunResult run = agent({"-g"});
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_NE(run.output.find("HALVO001I Agent started successfully."), std::string::npos)
            << run.output;
        const pid_t pid = daemonPid();
        EXPECT_GT(pid, 0);
        return pid;
    }

    // Stops it through -e and checks that it ended normally.
    void stopDaemon(pid_t pid) {
        const RunResult run = agent({"-e"});
        EXPECT_EQ(run.exitCode, 5) << run.output;
        EXPECT_NE(run.output.find("HALVO003I Agent has been stopped successfully."),
                  std::string::npos)
            << run.output;
        EXPECT_EQ(reapDaemon(pid), 20);
        EXPECT_EQ(daemonPid(), 0);
    }

    fs::path pidFile() const { return base_ / ".agentpid.dat"; }
    fs::path socketFile() const { return base_ / "clisock"; }
    pid_t daemonPid() const { return lockHolder(pidFile()); }

    // Everything traced and logged by the test's processes so far.
    std::string logs() const {
        std::string text;
        for (const auto& entry : fs::recursive_directory_iterator(common_))
            if (entry.is_regular_file()) text += readFile(entry.path());
        return text;
    }

    // Waits for the daemon pid to end and gives its exit code (-1 killed).
    static int reapDaemon(pid_t pid, std::chrono::seconds limit = 30s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            int status = 0;
            const pid_t rc = ::waitpid(pid, &status, WNOHANG);
            if (rc == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            if (rc < 0) return -2;  // not our child
            if (std::chrono::steady_clock::now() > deadline) return -3;
            std::this_thread::sleep_for(50ms);
        }
    }

    void stopLeftDaemon() {
        const pid_t pid = daemonPid();
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            (void)reapDaemon(pid, 10s);
        }
        // Children of launchers that ended early.
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
    }

    fs::path root_, base_, common_, temp_, etc_, sanitizerLogs_, nyx_;
    std::vector<std::pair<fs::path, std::optional<std::string>>> saved_;
    std::vector<std::pair<std::string, std::optional<std::string>>> savedEnv_;
};

}  // namespace daemontest
