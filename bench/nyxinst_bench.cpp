// Package extraction: a 100 MiB archive of mixed files made with zip,
// extracted as a whole process each, through the installer's reader and
// extractFiles (every CRC-32 checked; nyxinst_bench_extract) and by
// unzip -o -q; MB/s of each and the ratio ours / unzip's. Run with
// --benchmark_repetitions=5 --benchmark_enable_random_interleaving under
// taskset for medians of alternating runs.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "nyxinst/zip_file.h"
#include "run_program.h"
#include "test_files.h"
#include "wex/system_root.h"

namespace {

namespace fs = std::filesystem;
using namespace wex::nyxinst;

constexpr std::uint64_t kMiB = 1024 * 1024;
const fs::path kRoot = wex::systemPath("/tmp") + "/nyxinst-bench";
const fs::path kTree = kRoot / "tree";
const fs::path kArchive = kRoot / "package.zip";
const fs::path kOut = kRoot / "out";
std::uint64_t gBytes = 0;  // uncompressed bytes in the archive

// Text that deflates well, as configuration and scripts do.
std::string textBytes(std::uint64_t size, std::uint32_t& seed) {
    static const char* words[] = {
        "scanner ",          "probe ",   "config=",  "value\n",   "/opt/morvel/nyx ",
        "trace_level=MIN\n", "0:0:0:0 ", "catalog ", "<entry/>\n"};
    std::string out;
    out.reserve(size);
    while (out.size() < size) {
        seed = seed * 1664525u + 1013904223u;
        out += words[(seed >> 16) % 9];
    }
    out.resize(size);
    return out;
}

// Bytes that do not compress, as binaries and catalogues nearly do not.
std::string randomBytes(std::uint64_t size, std::uint32_t& seed) {
    std::string out(size, '\0');
    for (char& c : out) {
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<char>(seed >> 24);
    }
    return out;
}

// 40 MiB of text in large files, 40 MiB of binaries, 20 MiB in 2000 small files.
bool makePackage() {
    if (fs::exists(kArchive)) return true;
    fs::remove_all(kRoot);
    std::uint32_t seed = 2042;
    for (int i = 0; i < 8; ++i)
        wextest::writeFile(kTree / "config" / ("catalog" + std::to_string(i) + ".xml"),
                           textBytes(5 * kMiB, seed), wextest::Parents::made);
    for (int i = 0; i < 4; ++i)
        wextest::writeFile(kTree / "bin" / ("lib" + std::to_string(i) + ".so"),
                           randomBytes(10 * kMiB, seed), wextest::Parents::made);
    for (int i = 0; i < 2000; ++i) {
        const fs::path dir = kTree / "bin" / "etc" / ("probe" + std::to_string(i % 20));
        const std::uint64_t size = 10 * 1024 + 240;
        wextest::writeFile(dir / ("f" + std::to_string(i)),
                           i % 2 ? textBytes(size, seed) : randomBytes(size, seed),
                           wextest::Parents::made);
    }
    return nyx_test::runProgram({"zip", "-q", "-r", kArchive.string(), "."}, kTree.string()) == 0;
}

void BM_ExtractOurs(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(kOut);
        fs::create_directories(kOut);
        state.ResumeTiming();
        if (nyx_test::runProgram({NYXINST_BENCH_EXTRACT, kArchive.string(), kOut.string()},
                                 kRoot.string()) != 0) {
            state.SkipWithError("extraction failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * gBytes));
}
BENCHMARK(BM_ExtractOurs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_ExtractUnzip(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(kOut);
        state.ResumeTiming();
        if (nyx_test::runProgram({"unzip", "-o", "-q", kArchive.string(), "-d", kOut.string()},
                                 kRoot.string()) != 0) {
            state.SkipWithError("unzip failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * gBytes));
}
BENCHMARK(BM_ExtractUnzip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Keeps each run's bytes per second for the ratio at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const auto it = run.counters.find("bytes_per_second");
            if (it != run.counters.end()) rates[run.benchmark_name()] = it->second;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (!makePackage()) {
        std::fprintf(stderr, "cannot make the package with zip\n");
        return 1;
    }
    const ZipFile package(kArchive.string());
    for (const ZipEntry& e : package.entries()) gBytes += e.uncompressedSize;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto ours = reporter.rates.find("BM_ExtractOurs/iterations:5/real_time");
    const auto theirs = reporter.rates.find("BM_ExtractUnzip/iterations:5/real_time");
    if (ours != reporter.rates.end() && theirs != reporter.rates.end() && theirs->second > 0)
        std::printf("%.1f MB/s ours, %.1f MB/s unzip: ratio ours / unzip = %.2f\n",
                    ours->second / 1e6, theirs->second / 1e6, ours->second / theirs->second);
    benchmark::Shutdown();
    fs::remove_all(kOut);
    return 0;
}
