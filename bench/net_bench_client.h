// One exchange through our HTTP client, shared by the in-process request
// benchmark and the whole-process upload program.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>

#include "net/http_client.h"

namespace net_bench {

inline constexpr uint16_t kTimeout = 60;

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

// A GET without body and file, else a POST of body and then the file's bytes
// (streamed from it); true when the answer was read to its end.
inline bool exchange(const Url& url, const std::string& body, const char* file) {
    int code = -1;
    HttpUrlConnection* connection = newHttpUrlConnection(&url, nullptr, kTimeout, &code);
    if (connection == nullptr) return false;
    const bool post = !body.empty() || file != nullptr;
    bool ok = false;
    std::unique_ptr<HeaderData, FreeDeleter> host;
    char hostValue[kHeaderValueSize] = "";
    if (setMethod(connection, post ? HTTP_POST : HTTP_GET) == 0 &&
        getHostHeaderValueByUrl(&url, hostValue, sizeof hostValue) == 0) {
        host.reset(newHeaderData("Host", hostValue));
        setHostHeader(connection, host.get());
        StreamOps* out = post ? getOutputStream(connection) : nullptr;
        bool sent = !post;
        if (out != nullptr) {
            sent = body.empty() ||
                   out->write(out->context, body.data(), static_cast<int>(body.size()), 0) > 0;
            sent = sent && (file == nullptr || appendFileToBody(out, file) == 1);
        }
        if (sent) {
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

}  // namespace net_bench
