// A whole cycle against the local management server: the daemon plugs in,
// uploads a staged 64 MiB result file and downloads its parameters; curl
// sends the same three requests (the same file, multipart) in one process.
// Both pinned to one CPU, the server to another; medians side by side of
// the server-side spans (head in to answer out) of each exchange, their
// sum, and the CPU time and peak resident size of the processes. Goal: the
// agent no slower than curl.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "agent_bench_support.h"
#include "test_files.h"
#include "wex/system_root.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using e2e::StoredRequest;

// An odd count gives the median a true middle value: with five runs agentbench::median takes
// sorted index 5 / 2 = 2, the third of five.
constexpr int kRuns = 5;
// 67,108,864 bytes. The upload is recognised by exactly this part size, so the value must stay a
// multiple of the 1 MiB block that writeBigFile writes.
constexpr std::uint64_t kUploadSize = 64ull * 1024 * 1024;
// CPU numbers count from zero, so pinning to 1 and 2 needs a machine with at least three CPUs.
constexpr int kServerCpu = 1;
constexpr int kClientCpu = 2;
constexpr const char* kResultName = "wex_hw_1700000000_1.xml";

// One run's measurements, with -1 standing for a value not measured yet. spans() fills the three
// exchange times; agentRun and curlRun add the process figures.
struct Figures {
    double pluginMs = -1;
    double uploadMs = -1;
    double paramsMs = -1;
    double cpuSeconds = -1;
    double uploadCpuSeconds = -1;
    double peakRssMb = -1;
    // Meaningful once spans() has returned the figures; before that the -1 markers would be added
    // in.
    double sum() const { return pluginMs + uploadMs + paramsMs; }
};

double spanMs(const StoredRequest& request) {
    // A duration counted in double keeps the fraction: 1,500 microseconds come out as 1.5.
    return std::chrono::duration<double, std::milli>(request.answered - request.begun).count();
}

// The spans of the first plug-in, the upload carrying the big file and the
// first parameter download; nullopt while one is missing.
std::optional<Figures> spans(const std::vector<StoredRequest>& all) {
    Figures figures;
    for (const StoredRequest& request : all) {
        // A request still under way is passed over, so a waiting caller gets nullopt and looks
        // again later.
        if (!request.complete) continue;
        // A negative value means none found so far, which keeps the first plug-in when later ones
        // follow. The parameter download works the same way.
        if (request.service == 2 && figures.pluginMs < 0) figures.pluginMs = spanMs(request);
        if (request.service == 8 && figures.paramsMs < 0) figures.paramsMs = spanMs(request);
        // The upload is picked by its part size and not by its place in the list, so service 25
        // requests with other results do not count.
        for (const auto& part : request.parts)
            if (request.service == 25 && part.size == kUploadSize) figures.uploadMs = spanMs(request);
    }
    if (figures.pluginMs < 0 || figures.uploadMs < 0 || figures.paramsMs < 0) return std::nullopt;
    return figures;
}

void writeBigFile(const fs::path& path) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // The 1 MiB block repeats the alphabet (index 27 gives 'b') and is written 64 times, so the
    // file never has to be held in memory whole.
    std::string block(1 << 20, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>('a' + i % 26);
    for (std::uint64_t written = 0; written < kUploadSize; written += block.size())
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
}

// One daemon run on a fresh scratch root. It waits twice, first for the big upload and then for
// all three exchanges, so that the CPU reading after the upload is taken before the wait for the
// rest. Returns nullopt when either wait fails; the daemon is stopped and the root torn down in
// both cases.
std::optional<Figures> agentRun() {
    agentbench::AgentRun agent;
    // The result file a scan left for the upload.
    const bool plugged = agentbench::startPlugged(
        agent, kServerCpu, kClientCpu,
        [](const fs::path& upload) { writeBigFile(upload / kResultName); });
    std::optional<Figures> figures;
    // The daemon's CPU time around the upload: from the plug-in's answer
    // (the upload follows five seconds later) to the upload's.
    const double before = agentbench::cpuSeconds(agent.pid());
    const auto uploadedBig = [](const std::vector<StoredRequest>& all) {
        for (const StoredRequest& request : e2e::ofService(all, 25))
            for (const auto& part : request.parts)
                if (part.size == kUploadSize) return true;
        return false;
    };
    // A failed plug-in skips this wait, which could otherwise take another 300 seconds.
    const bool sent = plugged && agent.serverSaw(uploadedBig, 300s);
    const double after = agentbench::cpuSeconds(agent.pid());
    if (sent && agent.serverSaw([](const auto& all) { return spans(all).has_value(); }, 300s)) {
        // The wait has just seen spans() succeed on the server's requests, so the fields below are
        // set without testing again.
        figures = spans(agent.server().requests());
        figures->uploadCpuSeconds = after - before;
        // Read while the daemon still runs: its /proc entry is gone once it has been stopped and
        // reaped.
        figures->cpuSeconds = agentbench::cpuSeconds(agent.pid());
        figures->peakRssMb = static_cast<double>(agentbench::procKb(agent.pid(), "status", "VmHWM")) / 1024;
    }
    agent.stopAgent();
    agent.tearDown();
    return figures;
}

// Runs curl; its CPU seconds (and peak resident size), or -1 when it failed.
double runCurl(const std::vector<std::string>& args, double* peakRssMb) {
    std::vector<std::string> words{"curl"};
    words.insert(words.end(), args.begin(), args.end());
    return agentbench::runForCpu(words, peakRssMb);
}

// The same three requests from a single curl process, against a server set up as in agentRun. The
// daemon is not started here, so there is no stopAgent before the tear-down.
std::optional<Figures> curlRun() {
    agentbench::AgentRun peer;  // only its scratch root and server
    peer.setUp();
    // Affinity is inherited by new threads and processes, so the pinning has to come before the
    // server's start; the thread moves to the client CPU later, just before curl is forked.
    agentbench::pinTo(kServerCpu);
    peer.startServer(e2e::Level::Plain, false);
    const fs::path dir = peer.base() / "curl";
    fs::create_directories(dir);
    const std::string common =
        "timestamp=1700000000000\r\ncustomer=Org\r\nagentId=1234567890\r\nserverGUID=\r\n"
        "agentStatus=0\r\n";
    wextest::writeFile(dir / "plugin.txt",
                       common +
                           "agentVersion=7.5.0.119\r\nosName=Linux_x86_64\r\nsecurityLevel=0\r\n"
                           "scanGroupName=Group A\r\n<request:ok>\r\n");
    wextest::writeFile(dir / "upload.txt", common + "<request:ok>\r\n");
    wextest::writeFile(dir / "params.txt", common + "<request:ok>\r\n");
    writeBigFile(dir / kResultName);
    const std::string url = "http://127.0.0.1:" + std::to_string(peer.server().port()) + "/agent";
    // Options for one transfer, put in again after each --next because curl resets them there. The
    // empty "Expect:" removes that header, so curl does not pause for a 100 Continue before
    // sending the large body.
    const std::vector<std::string> head{"-sS", "--http1.0", "-o", "/dev/null", "-H", "Expect:",
                                        "-H", "SubjectType: DOVAgent"};
    std::vector<std::string> args = head;
    // --data-binary sends the file byte for byte; plain --data would strip the CR LF line ends the
    // request text is made of.
    for (const std::string& word :
         {std::string("-H"), std::string("Service: 2"), std::string("-H"),
          std::string("Content-Type: text/plain"), std::string("--data-binary"),
          "@" + (dir / "plugin.txt").string(), url, std::string("--next")})
        args.push_back(word);
    args.insert(args.end(), head.begin(), head.end());
    // In -F, "<" sends the file's content as an ordinary form field, while "@" attaches it as a
    // file upload with its file name.
    for (const std::string& word :
         {std::string("-H"), std::string("Service: 25"), std::string("-F"),
          "request=<" + (dir / "upload.txt").string() + ";type=text/plain", std::string("-F"),
          "HW Scan=@" + (dir / kResultName).string() + ";type=application/octet-stream", url,
          std::string("--next")})
        args.push_back(word);
    args.insert(args.end(), head.begin(), head.end());
    for (const std::string& word :
         {std::string("-H"), std::string("Service: 8"), std::string("-H"),
          std::string("Content-Type: text/plain"), std::string("--data-binary"),
          "@" + (dir / "params.txt").string(), url})
        args.push_back(word);
    agentbench::pinTo(kClientCpu);
    double peak = -1;
    const double cpu = runCurl(args, &peak);
    std::optional<Figures> figures;
    // curl's exit does not prove that the server has recorded the last answer, hence the wait. A
    // failed curl (-1) skips it.
    if (cpu >= 0 && peer.serverSaw([](const auto& all) { return spans(all).has_value(); }, 60s)) {
        figures = spans(peer.server().requests());
        figures->cpuSeconds = cpu;
        // The CPU time is known for the whole process only, so the upload row gets the same figure
        // as the process row and includes the two small requests.
        figures->uploadCpuSeconds = cpu;
        figures->peakRssMb = peak;
    }
    peer.tearDown();
    return figures;
}

}  // namespace

int main() {
    // Line buffering lets the progress lines appear as they are printed even when the output goes
    // to a pipe or a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::vector<Figures> agent;
    std::vector<Figures> curl;
    // Alternating, so that both see the same machine.
    for (int run = 0; run < kRuns; ++run) {
        const auto ours = agentRun();
        const auto theirs = curlRun();
        // One incomplete run ends the benchmark with status 1, so medians are never taken over
        // fewer than kRuns pairs.
        if (!ours || !theirs) {
            std::fprintf(stderr, "agent_cycle_bench: run %d: %s did not complete its cycle\n",
                         run + 1, !ours ? "the agent" : "curl");
            return 1;
        }
        agent.push_back(*ours);
        curl.push_back(*theirs);
        std::printf("run %d: agent %.1f ms, curl %.1f ms (sum of exchanges)\n", run + 1,
                    ours->sum(), theirs->sum());
    }
    // Takes the median of one figure over the runs, separately for each row. The median of the
    // sums can therefore differ from the sum of the medians: pairs (1,5), (2,1), (3,3) have
    // medians 2 and 3, but their sums 6, 3, 6 have median 6.
    const auto column = [](const std::vector<Figures>& runs, double (*pick)(const Figures&)) {
        std::vector<double> values;
        for (const Figures& f : runs) values.push_back(pick(f));
        return agentbench::median(values);
    };
    struct Row {
        const char* name;
        double (*pick)(const Figures&);
    };
    // The order matters: the goal below reads rows[3], the sum of the exchanges, by its index. The
    // lambdas capture nothing, which lets them convert to the plain function pointers in Row.
    const Row rows[] = {
        {"plug-in exchange (ms)", [](const Figures& f) { return f.pluginMs; }},
        {"64 MiB upload exchange (ms)", [](const Figures& f) { return f.uploadMs; }},
        {"parameter exchange (ms)", [](const Figures& f) { return f.paramsMs; }},
        {"sum of the exchanges (ms)", [](const Figures& f) { return f.sum(); }},
        {"CPU of the upload (s)", [](const Figures& f) { return f.uploadCpuSeconds; }},
        {"process CPU (s)", [](const Figures& f) { return f.cpuSeconds; }},
        {"process peak RSS (MiB)", [](const Figures& f) { return f.peakRssMb; }},
    };
    std::printf("\nmedians of %d runs, client on CPU %d, server on CPU %d\n", kRuns, kClientCpu,
                kServerCpu);
    std::printf("%-30s %12s %12s %8s\n", "", "agent", "curl", "ratio");
    for (const Row& row : rows) {
        const double ours = column(agent, row.pick);
        const double theirs = column(curl, row.pick);
        // A ratio below 1 means the agent took less than curl; 0.00 is printed when curl's figure
        // is not positive.
        std::printf("%-30s %12.2f %12.2f %8.2f\n", row.name, ours, theirs,
                    theirs > 0 ? ours / theirs : 0.0);
    }
    std::printf("(agent: CPU of the upload from the plug-in's answer to the upload's; process CPU\n"
                " and peak RSS over the whole daemon run, start and scans included; curl: its\n"
                " whole process for all three requests)\n");
    // The goal changes only the printed word; a missed goal still exits with 0.
    const bool met = column(agent, rows[3].pick) <= column(curl, rows[3].pick);
    std::printf("goal (agent no slower than curl): %s\n", met ? "met" : "missed");
    return 0;
}
