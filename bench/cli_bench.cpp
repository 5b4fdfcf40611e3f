// The round trip of a front-end option served by a running daemon over the
// local command channel (connect, request record, the daemon runs the
// option, answer), median and 99th percentile; and the same option as a
// whole front-end process. The daemon runs in the build tree's system root
// with a configuration of the benchmark's own (the previous one is put back).
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agent/cli/cli_comm.h"
#include "agent/cli/option_table.h"
#include "common/base_dir.h"
#include "common/text_utils.h"
#include "conf_base_keys.h"
#include "test_files.h"
#include "wex/system_root.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The Daemon class deletes this whole tree before and after the run, so nothing lasting may be
// kept in it.
const fs::path kRoot = fs::path(wex::systemPath("/tmp")) / "cli-bench";
const fs::path kEtc = wex::systemPath("/etc");

// Runs a shell command and gives its exit status, so an option that exits with 59 yields 59. The
// result is -1 when system() fails or the shell did not exit normally.
int run(const std::string& command) {
    const int status = std::system(command.c_str());
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One request of option over the channel: true when the daemon answered expected.
bool roundTrip(const wex::agent::CliRequest& request, int expected) {
    int answer = -1;
    // The steps depend on each other, and the chain stops at the first that fails. closeClient
    // below runs either way, so that the next call can open the channel anew.
    const bool ok = wex::agent::initClient() == wex::agent::CLI_CHANNEL_DONE &&
                    wex::agent::askService(&request) == wex::agent::CLI_CHANNEL_DONE &&
                    wex::agent::getServiceAnsw(&answer) == wex::agent::CLI_CHANNEL_DONE &&
                    answer == expected;
    (void)wex::agent::closeClient();
    return ok;
}

// Expected both as the answer over the channel and as the exit status of the front-end process.
constexpr int kPlainReloadAnswer = 59;  // -sslreload under plain communication

// A daemon of the benchmark's own for the whole run.
class Daemon {
 public:
    // Builds the scratch tree, saves and replaces the two configuration files, starts the daemon
    // and then polls until it answers. The saving must come before the first write to kEtc, or the
    // destructor would put back the benchmark's own files.
    Daemon() {
        // Clears what an interrupted run may have left; create_symlink below throws if its link
        // already exists.
        fs::remove_all(kRoot);
        const fs::path base = kRoot / "base";
        fs::create_directories(base / "qorvex");
        fs::create_directories(kRoot / "common");
        fs::create_directories(kRoot / "temp");
        fs::permissions(kRoot / "temp", fs::perms(0700));
        fs::create_symlink(fs::path(QORVEX_TOOLKIT_DIR) / "lib", base / "qorvex" / "lib");
        fs::create_directories(kRoot / "nyx" / "bin");
        for (const char* tool :
             {"probehw", "probesw", "probefs", "probeuse", "probenet", "probecfg"})
            fs::create_symlink(fs::path(WEX_NYX_TOOL_DIR) / tool, kRoot / "nyx" / "bin" / tool);
        fs::create_directories(kEtc);
        // A file that is not there is saved as nullopt, which tells the destructor to remove the
        // benchmark's copy instead of restoring a text.
        for (const char* name : {"wexagent.ini", "wexlog.properties"})
            saved_.emplace_back(kEtc / name, wextest::readFileIfThere(kEtc / name));
        std::string ini;
        // The binding is a copy, so values can be replaced here without touching the shared table.
        for (auto [key, value] : conf_fixture::kBaseKeys) {
            if (key == "server") value = "127.0.0.1";
            if (key == "port") value = "1";
            if (key == "security_level") value = "0";
            if (key == "agent_base_dir" || key == "agent_base_data_dir") value = base.string();
            if (key == "morvel_common_dir") value = (kRoot / "common").string();
            if (key == "agent_temp_dir") value = (kRoot / "temp").string();
            ini += key + "=" + value + "\n";
        }
        ini += "private_nyx_path=" + (kRoot / "nyx").string() + "\n";
        wextest::writeFile(kEtc / "wexagent.ini", ini);
        std::string properties = *wextest::readFileIfThere(WEX_LOG_PROPERTIES_SOURCE);
        const std::string shipped = "/var/hollix/morvel/common";
        const std::string common = (kRoot / "common").string();
        // The search goes on behind the inserted path, so the loop ends even if that path itself
        // contains the shipped one.
        for (auto at = properties.find(shipped); at != std::string::npos;
             at = properties.find(shipped, at + common.size()))
            properties.replace(at, shipped.size(), common);
        wextest::writeFile(kEtc / "wexlog.properties", properties);
        started_ = run(std::string(WEXAGENT_PROGRAM) + " -g > /dev/null 2>&1 < /dev/null") == 0;
        (void)copyBounded(baseDataDir, sizeof baseDataDir, base.string());
        // The daemon serves once its first hardware scan has run.
        wex::agent::CliRequest request{};
        (void)wex::agent::getCommand("-sslreload", &request);
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        // A daemon that failed to start is not polled. If the 60 seconds run out, started_ stays
        // true and the benchmark's own round trip reports the failure.
        while (started_ && !roundTrip(request, kPlainReloadAnswer) && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The daemon is called with -e first, while its configuration and tree are still in place;
    // only then are the saved files put back and the tree removed.
    ~Daemon() {
        if (started_) (void)run(std::string(WEXAGENT_PROGRAM) + " -e > /dev/null 2>&1");
        for (const auto& [file, text] : saved_) {
            if (text)
                wextest::writeFile(file, *text);
            else
                fs::remove(file);
        }
        // With an error code remove_all reports file system errors without throwing; an exception
        // leaving a destructor would end the program.
        std::error_code ec;
        fs::remove_all(kRoot, ec);
    }
    bool started() const { return started_; }

 private:
    bool started_ = false;
    std::vector<std::pair<fs::path, std::optional<std::string>>> saved_;
};

// Built at the first call and shared by both benchmarks, so a run that executes neither starts no
// daemon. As a static object it is destroyed at normal program exit, which restores the
// configuration.
Daemon& daemon() {
    static Daemon d;
    return d;
}

// Sorts the caller's samples in place and picks by index: 2,000 samples give index 1000 for the
// median and 1980 for the 99th percentile. Without samples no counters are set.
void percentiles(benchmark::State& state, std::vector<double>& micros) {
    if (micros.empty()) return;
    std::sort(micros.begin(), micros.end());
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

// -sslreload: served by the daemon's main thread, answered at once under
// plain communication.
void BM_ChannelRoundTrip(benchmark::State& state) {
    if (!daemon().started()) {
        state.SkipWithError("the daemon did not start");
        return;
    }
    // The option is looked up once, outside the loop, so the samples hold only the channel's work.
    wex::agent::CliRequest request{};
    if (wex::agent::getCommand("-sslreload", &request) != 0) {
        state.SkipWithError("no -sslreload option");
        return;
    }
    std::vector<double> micros;
    for (auto _ : state) {
        // Each pass is timed here as well, because percentiles need the single values and the
        // library's own timing covers the loop as a whole.
        const auto begin = Clock::now();
        if (!roundTrip(request, kPlainReloadAnswer)) {
            // SkipWithError does not leave the loop by itself, so the break is needed.
            state.SkipWithError("the round trip failed");
            break;
        }
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
    }
    percentiles(state, micros);
}
// Real time, because the daemon works in another process and its share would not show in this
// one's CPU time. The fixed 2,000 passes leave 19 samples above the 99th percentile.
BENCHMARK(BM_ChannelRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(2000);

// The same option as a user runs it: a whole front-end process.
void BM_FrontEndProcess(benchmark::State& state) {
    if (!daemon().started()) {
        state.SkipWithError("the daemon did not start");
        return;
    }
    std::vector<double> micros;
    // system() runs this through a shell, so the shell's start is part of each sample.
    const std::string command = std::string(WEXAGENT_PROGRAM) + " -sslreload > /dev/null 2>&1";
    for (auto _ : state) {
        const auto begin = Clock::now();
        if (run(command) != kPlainReloadAnswer) {
            state.SkipWithError("the option failed");
            break;
        }
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
    }
    percentiles(state, micros);
}
// With 100 samples the 99th percentile falls on index 99, which is the slowest pass.
BENCHMARK(BM_FrontEndProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(100);

}  // namespace

BENCHMARK_MAIN();
