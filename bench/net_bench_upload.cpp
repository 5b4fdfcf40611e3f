// One upload of a file as a whole process, the way curl --data-binary @file
// makes one: net_bench_upload PORT FILE posts FILE to 127.0.0.1:PORT/sink
// through our HTTP client (the body streamed from the file) and reads the
// answer; exit 0 when the answer was read to its end.
#include <charconv>
#include <cstring>
#include <memory>

#include "net/socket_stream.h"
#include "net_bench_client.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    uint16_t port = 0;
    const char* end = argv[1] + std::strlen(argv[1]);
    if (const auto [at, ec] = std::from_chars(argv[1], end, port);
        ec != std::errc() || at != end || port == 0)
        return 2;
    initSocketIF();
    const std::unique_ptr<Url, net_bench::FreeDeleter> url(
        newUrl(HTTP_PROTOCOL, "127.0.0.1", port, "/sink"));
    const bool ok = url != nullptr && net_bench::exchange(*url, "", argv[2]);
    closeSocketIF();
    return ok ? 0 : 1;
}
