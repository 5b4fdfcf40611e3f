// Owners of the HTTP client's records in the tests: records released with
// std::free, connections with freeHttpUrlConnection.
#pragma once

#include <cstdlib>
#include <memory>

#include "net/http_client.h"

namespace nettest {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using CPtr = std::unique_ptr<T, FreeDeleter>;
struct ConnectionFree {
    void operator()(HttpUrlConnection* c) const { freeHttpUrlConnection(c); }
};
using ConnectionPtr = std::unique_ptr<HttpUrlConnection, ConnectionFree>;

}  // namespace nettest
