// HTTP client throughput: a 64 MiB upload to a loopback sink through our
// client and through curl, and small requests per second.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "http_test_server.h"
#include "net/http_client.h"
#include "net/socket_stream.h"

namespace {

constexpr std::size_t kUploadSize = 64u * 1024u * 1024u;
constexpr uint16_t kTimeout = 60;

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

// One exchange; true when the answer was read to its end.
bool post(const Url& url, const std::string& body) {
    int code = -1;
    HttpUrlConnection* connection = newHttpUrlConnection(&url, nullptr, kTimeout, &code);
    if (connection == nullptr) return false;
    bool ok = false;
    std::unique_ptr<HeaderData, FreeDeleter> host;
    char hostValue[kHeaderValueSize] = "";
    if (setMethod(connection, body.empty() ? HTTP_GET : HTTP_POST) == 0 &&
        getHostHeaderValueByUrl(&url, hostValue, sizeof hostValue) == 0) {
        host.reset(newHeaderData("Host", hostValue));
        setHostHeader(connection, host.get());
        StreamOps* out = body.empty() ? nullptr : getOutputStream(connection);
        if (out == nullptr ||
            out->write(out->context, body.data(), static_cast<int>(body.size()), 0) > 0) {
            StreamOps* in = getInputStream(connection, &code);
            if (in != nullptr) {
                char chunk[1024];
                int got = 0;
                while ((got = in->read(in->context, chunk, sizeof chunk, 0)) > 0) {
                }
                ok = got == STREAM_END;
            }
        }
    }
    freeHttpUrlConnection(connection);
    return ok;
}

void BM_UploadOurClient(benchmark::State& state) {
    initSocketIF();
    wex_test::HttpTestServer sink;
    sink.setKeepBodies(false);
    std::unique_ptr<Url, FreeDeleter> url(newUrl(HTTP_PROTOCOL, "127.0.0.1", sink.port(), "/sink"));
    std::string body(kUploadSize, 'u');
    for (auto _ : state) {
        sink.addReply(wex_test::Reply::make("HTTP/1.0 200 OK", {}, "ok"));
        if (!post(*url, body)) {
            state.SkipWithError("upload failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(kUploadSize));
    closeSocketIF();
}
BENCHMARK(BM_UploadOurClient)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UploadCurl(benchmark::State& state) {
    char path[] = "/tmp/net_bench_upload_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) {
        state.SkipWithError("no temporary file");
        return;
    }
    close(fd);
    {
        std::ofstream file(path, std::ios::binary);
        std::string body(kUploadSize, 'u');
        file.write(body.data(), static_cast<std::streamsize>(body.size()));
    }
    wex_test::HttpTestServer sink;
    sink.setKeepBodies(false);
    std::string url = "http://127.0.0.1:" + std::to_string(sink.port()) + "/sink";
    std::string data = std::string("@") + path;
    for (auto _ : state) {
        sink.addReply(wex_test::Reply::make("HTTP/1.0 200 OK", {}, "ok"));
        pid_t child = fork();
        if (child == 0) {
            execlp("curl", "curl", "-s", "-o", "/dev/null", "--http1.0", "-H",
                   "Expect:", "--data-binary", data.c_str(), url.c_str(),
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            state.SkipWithError("curl failed (is it installed?)");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(kUploadSize));
    std::remove(path);
}
BENCHMARK(BM_UploadCurl)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SmallRequests(benchmark::State& state) {
    initSocketIF();
    wex_test::HttpTestServer server;
    std::unique_ptr<Url, FreeDeleter> url(
        newUrl(HTTP_PROTOCOL, "127.0.0.1", server.port(), "/scp"));
    const std::string body = "<response:0,0,0:ok>\r\n";
    for (auto _ : state) {
        server.addReply(wex_test::Reply::make("HTTP/1.0 200 OK", {}, "<response:0,0,0:ok>\r\n"));
        if (!post(*url, body)) {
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
