// HTTP client throughput: a 64 MiB file uploaded to a loopback sink as a
// whole process each, by our client (net_bench_upload) and by curl; and small
// requests per second in process. Run with --benchmark_repetitions=5
// --benchmark_enable_random_interleaving under taskset for medians of
// alternating runs.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "http_test_server.h"
#include "net/socket_stream.h"
#include "net_bench_client.h"
#include "run_program.h"

namespace {

constexpr std::size_t kUploadSize = 64u * 1024u * 1024u;

// The file both uploaders send, made once.
const std::string& uploadFile() {
    static const std::string path = [] {
        char name[] = "/tmp/net_bench_upload_XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0) std::abort();
        close(fd);
        std::ofstream file(name, std::ios::binary);
        const std::string body(kUploadSize, 'u');
        file.write(body.data(), static_cast<std::streamsize>(body.size()));
        std::atexit([] { std::remove(uploadFile().c_str()); });
        return std::string(name);
    }();
    return path;
}

// One upload per iteration by the program that command makes for a port.
template <typename Command>
void uploadByProcess(benchmark::State& state, Command command) {
    const std::string& file = uploadFile();
    wex_test::HttpTestServer sink;
    sink.setKeepBodies(false);
    for (auto _ : state) {
        sink.addReply(wex_test::Reply::make("HTTP/1.0 200 OK", {}, "ok"));
        if (nyx_test::runProgram(command(std::to_string(sink.port()), file), "/") != 0) {
            state.SkipWithError("upload failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(kUploadSize));
}

void BM_UploadOurClient(benchmark::State& state) {
    uploadByProcess(state, [](const std::string& port, const std::string& file) {
        return std::vector<std::string>{NET_BENCH_UPLOAD, port, file};
    });
}
BENCHMARK(BM_UploadOurClient)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UploadCurl(benchmark::State& state) {
    uploadByProcess(state, [](const std::string& port, const std::string& file) {
        return std::vector<std::string>{"curl", "-s", "-o", "/dev/null", "--http1.0", "-H",
                                        "Expect:", "--data-binary", "@" + file,
                                        "http://127.0.0.1:" + port + "/sink"};
    });
}
BENCHMARK(BM_UploadCurl)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SmallRequests(benchmark::State& state) {
    initSocketIF();
    wex_test::HttpTestServer server;
    std::unique_ptr<Url, net_bench::FreeDeleter> url(
        newUrl(HTTP_PROTOCOL, "127.0.0.1", server.port(), "/scp"));
    const std::string body = "<response:0,0,0:ok>\r\n";
    for (auto _ : state) {
        server.addReply(wex_test::Reply::make("HTTP/1.0 200 OK", {}, "<response:0,0,0:ok>\r\n"));
        if (!net_bench::exchange(*url, body, nullptr)) {
            state.SkipWithError("request failed");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    closeSocketIF();
}
BENCHMARK(BM_SmallRequests)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
