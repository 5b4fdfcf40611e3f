// Pieces of service execution that tests and fuzz targets drive without a
// socket: the answer reading and the handling of a redirection.
#pragma once

#include <cstdint>
#include <string>

#include "common/stream.h"
#include "net/http_client.h"
#include "net/scp_protocol.h"

namespace wex::net {

// One executeService call as the answer half sees it.
struct ServiceCall {
    const Url* url = nullptr;      // the address the request went to
    const Proxy* proxy = nullptr;  // or null
    int serviceId = 0;
    void* request = nullptr;
    void* reply = nullptr;
    ServiceControlData* control = nullptr;
    uint16_t timeout = 0;
    std::string filePath;  // Download File: the local file, without its extension
};

// Reads an answer body from in: the service's reader part, then the status
// line into control (not for a redirected catalogue, skipStatus). 0, or an
// ScpCode (a reader's own code unchanged).
int readServiceAnswer(int serviceId, StreamOps* in, void* reply, ServiceControlData* control,
                      bool skipStatus);

// Follows the redirection a connection was answered with: fetches the target
// into a local file and reads it as the answer. 0, or an ScpCode.
int followRedirection(ServiceCall& call, HttpUrlConnection* connection);

// True for a "FileVersion" value the agent may put into a file name.
[[nodiscard]] bool isSafeFileVersion(const char* version);

}  // namespace wex::net
