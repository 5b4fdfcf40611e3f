// Many staged results against the local management server: the daemon plugs
// in and uploads N staged files of every result kind (one service call each);
// curl sends the same N multipart uploads in one process. N = 10, 100, 1,000,
// 10,000; five alternating runs each, both pinned to one CPU and the server to
// another. Medians side by side of the CPU time spent on the upload (the
// daemon's from the plug-in's answer to the last file's, curl's whole
// process) and of the span from the first upload's head to the last answer.
// Goal: the agent no slower than curl. Like the end-to-end tests it writes the
// agent configuration below the build's system root: not to be run beside them.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "agent_bench_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using e2e::StoredRequest;

constexpr int kRuns = 5;
constexpr int kServerCpu = 1;
constexpr int kClientCpu = 2;

struct Kind {
    const char* prefix;
    const char* part;
};
constexpr Kind kKinds[] = {{"wex_fullhw_", "Full HW Scan"}, {"wex_hw_", "HW Scan"},
                           {"wex_local_sw_", "SW Scan"},    {"wex_remote_sw_", "Remote SW Scan"},
                           {"wex_use_", "Use Scan"},        {"wex_dep_", "Dependency Scan"}};

struct Staged {
    std::string name;
    const char* part;
};

std::vector<Staged> stagedFiles(int count) {
    std::vector<Staged> files;
    for (int i = 0; i < count; ++i) {
        const Kind& kind = kKinds[i % std::size(kKinds)];
        files.push_back({std::string(kind.prefix) + "1700000000_" + std::to_string(i) + ".xml",
                         kind.part});
    }
    return files;
}

void stage(const fs::path& dir, const std::vector<Staged>& files) {
    fs::create_directories(dir);
    const std::string content(1024, 'r');
    for (const Staged& f : files) std::ofstream(dir / f.name, std::ios::binary) << content;
}

struct Figures {
    double cpuSeconds = -1;
    double spanMs = -1;
};

// The span over the uploads of the staged files; nullopt while one is missing.
std::optional<double> uploadSpanMs(const std::vector<StoredRequest>& all,
                                   const std::set<std::string>& names) {
    std::set<std::string> seen;
    std::optional<std::chrono::steady_clock::time_point> first;
    std::chrono::steady_clock::time_point last{};
    for (const StoredRequest& request : e2e::ofService(all, 25)) {
        if (!request.complete) continue;
        for (const auto& part : request.parts) {
            if (names.count(part.fileName) == 0) continue;
            seen.insert(part.fileName);
            if (!first || request.begun < *first) first = request.begun;
            last = std::max(last, request.answered);
        }
    }
    if (seen.size() != names.size()) return std::nullopt;
    return std::chrono::duration<double, std::milli>(last - *first).count();
}

// The server checks a wait's condition under its lock at every request: a
// count first, so that waiting does not slow the uploads it waits for.
bool uploadedAll(const std::vector<StoredRequest>& all, const std::set<std::string>& names) {
    std::size_t complete = 0;
    for (const StoredRequest& request : all)
        if (request.service == 25 && request.complete) ++complete;
    return complete >= names.size() && uploadSpanMs(all, names).has_value();
}

std::set<std::string> namesOf(const std::vector<Staged>& files) {
    std::set<std::string> names;
    for (const Staged& f : files) names.insert(f.name);
    return names;
}

std::optional<Figures> agentRun(const std::vector<Staged>& files) {
    const std::set<std::string> names = namesOf(files);
    agentbench::AgentRun agent;
    const bool plugged = agentbench::startPlugged(
        agent, kServerCpu, kClientCpu, [&](const fs::path& upload) { stage(upload, files); });
    std::optional<Figures> figures;
    const double before = agentbench::cpuSeconds(agent.pid());
    const bool sent =
        plugged && agent.serverSaw([&](const auto& all) { return uploadedAll(all, names); }, 600s);
    const double after = agentbench::cpuSeconds(agent.pid());
    if (sent) figures = Figures{after - before, *uploadSpanMs(agent.server().requests(), names)};
    agent.stopAgent();
    agent.tearDown();
    return figures;
}

std::optional<Figures> curlRun(const std::vector<Staged>& files) {
    const std::set<std::string> names = namesOf(files);
    agentbench::AgentRun peer;  // only its scratch root and server
    peer.setUp();
    agentbench::pinTo(kServerCpu);
    peer.startServer(e2e::Level::Plain, false);
    const fs::path dir = peer.base() / "curl";
    stage(dir, files);
    std::ofstream(dir / "request.txt", std::ios::binary)
        << "timestamp=1700000000000\r\ncustomer=Org\r\nagentId=1234567890\r\nserverGUID=\r\n"
           "agentStatus=0\r\n<request:ok>\r\n";
    // One transfer per file, as the agent makes one service call per file.
    const fs::path config = dir / "uploads.conf";
    {
        std::ofstream out(config);
        const std::string url =
            "http://127.0.0.1:" + std::to_string(peer.server().port()) + "/agent";
        for (std::size_t i = 0; i < files.size(); ++i) {
            if (i > 0) out << "next\n";
            out << "silent\nshow-error\nhttp1.0\noutput = \"/dev/null\"\n"
                << "header = \"Expect:\"\nheader = \"SubjectType: DOVAgent\"\n"
                << "header = \"Service: 25\"\n"
                << "form = \"request=<" << (dir / "request.txt").string() << ";type=text/plain\"\n"
                << "form = \"" << files[i].part << "=@" << (dir / files[i].name).string()
                << ";type=application/octet-stream\"\n"
                << "url = \"" << url << "\"\n";
        }
    }
    agentbench::pinTo(kClientCpu);
    const double cpu = agentbench::runForCpu({"curl", "-K", config.string()});
    std::optional<Figures> figures;
    if (cpu >= 0 &&
        peer.serverSaw([&](const auto& all) { return uploadedAll(all, names); }, 60s))
        figures = Figures{cpu, *uploadSpanMs(peer.server().requests(), names)};
    peer.tearDown();
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // Counts to run, all of them without arguments.
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i) counts.push_back(static_cast<int>(std::strtol(argv[i], nullptr, 10)));
    if (counts.empty()) counts = {10, 100, 1000, 10000};
    std::printf("%-8s %14s %14s %8s %14s %14s %8s\n", "files", "agent CPU s", "curl CPU s",
                "ratio", "agent span ms", "curl span ms", "ratio");
    bool met = true;
    for (const int count : counts) {
        const std::vector<Staged> files = stagedFiles(count);
        std::vector<double> agentCpu, curlCpu, agentSpan, curlSpan;
        // Alternating, so that both see the same machine.
        for (int run = 0; run < kRuns; ++run) {
            const auto ours = agentRun(files);
            const auto theirs = curlRun(files);
            if (!ours || !theirs) {
                std::fprintf(stderr, "agent_staged_bench: %d files, run %d: %s did not finish\n",
                             count, run + 1, !ours ? "the agent" : "curl");
                return 1;
            }
            agentCpu.push_back(ours->cpuSeconds);
            curlCpu.push_back(theirs->cpuSeconds);
            agentSpan.push_back(ours->spanMs);
            curlSpan.push_back(theirs->spanMs);
        }
        const double ac = agentbench::median(agentCpu), cc = agentbench::median(curlCpu);
        const double as = agentbench::median(agentSpan), cs = agentbench::median(curlSpan);
        std::printf("%-8d %14.3f %14.3f %8.2f %14.1f %14.1f %8.2f\n", count, ac, cc,
                    cc > 0 ? ac / cc : 0.0, as, cs, cs > 0 ? as / cs : 0.0);
        met = met && ac <= cc;
    }
    std::printf("(medians of %d alternating runs, client on CPU %d, server on CPU %d; agent CPU\n"
                " from the plug-in's answer to the last staged file's upload, its own scans\n"
                " included; curl: its whole process)\n",
                kRuns, kClientCpu, kServerCpu);
    std::printf("goal (agent CPU no more than curl's): %s\n", met ? "met" : "missed");
    return 0;
}
