// The daemon's memory when idle with the toolkit loaded (TLS to the local
// management server): resident and proportional set sizes from
// /proc/PID/smaps_rollup, medians over several daemon runs (goal: PSS 5 MB
// or less).
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "agent_bench_support.h"

namespace {

using namespace std::chrono_literals;
constexpr int kRuns = 3;
constexpr int kSamples = 5;

}  // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::vector<long> rss;
    std::vector<long> pss;
    bool toolkit = true;
    for (int run = 0; run < kRuns; ++run) {
        agentbench::AgentRun agent;
        agent.setUp();
        agent.startServer(e2e::Level::ServerAuth, false);
        agent.startAgent();
        if (agent.pid() <= 0) {
            std::fprintf(stderr, "agent_memory_bench: the daemon did not start\n");
            agent.tearDown();
            return 1;
        }
        // Idle: the start's plug-in, upload and parameters are through (a
        // build without those commands waits out the limit), and the
        // downloads and the scans they start are over.
        (void)agent.serverSaw([](const auto& all) { return !e2e::ofService(all, 8).empty(); },
                              120s);
        std::this_thread::sleep_for(30s);
        toolkit = toolkit && agentbench::maps(agent.pid(), "libqor7ssl");
        std::vector<long> runRss;
        std::vector<long> runPss;
        for (int i = 0; i < kSamples; ++i) {
            runRss.push_back(agentbench::procKb(agent.pid(), "smaps_rollup", "Rss"));
            runPss.push_back(agentbench::procKb(agent.pid(), "smaps_rollup", "Pss"));
            std::this_thread::sleep_for(1s);
        }
        rss.push_back(agentbench::median(runRss));
        pss.push_back(agentbench::median(runPss));
        std::printf("run %d: RSS %ld kB, PSS %ld kB\n", run + 1, rss.back(), pss.back());
        agent.stopAgent();
        agent.tearDown();
    }
    const long medianPss = agentbench::median(pss);
    std::printf("idle daemon, toolkit %s: median RSS %ld kB, median PSS %ld kB (goal PSS <= 5120 kB: %s)\n",
                toolkit ? "loaded" : "NOT loaded", agentbench::median(rss), medianPss,
                medianPss <= 5120 ? "met" : "missed");
    return toolkit ? 0 : 1;
}
