// A small management server for local runs and end-to-end tests, built on
// the loopback test server: each service is answered from a directory of
// answer files, and every request is kept in a store directory (its head,
// its decoded protocol lines, its uploaded parts streamed to files).
//
// Answer files, in the answers directory:
//   <service>.answer            the answer of a service (Service header)
//   26-<fileType>.answer        a Download File answer for one file type
//   files/<path>                served as is to a GET of /files/<path>
// An answer file holds the status line, header lines, an empty line and the
// body; its line ends become CR LF and Content-Length is added when absent.
// A header "Body-File: NAME" puts the file NAME beside the answer file in
// front of the body (its line ends made CR LF too). "@BASE_URL@" stands for
// the scheme and Host of the request (for redirections).
//
// The store gets one directory per request, NNNN-service-S (NNNN-get for a
// GET), holding "head", "lines" (one decoded line each), "answer" (the
// status line sent) and the uploaded parts under their file names, and
// "requests.log" with one line per request.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "http_test_server.h"
#include "mgmt_request.h"

namespace wex_test {

struct MgmtServerOptions {
    std::filesystem::path answers;
    std::filesystem::path store;
    std::optional<TlsSetup> tls;        // a TLS listener with this set-up
    std::optional<TlsSetup> mutualTls;  // a TLS listener demanding a client certificate
    bool proxy = false;                 // a proxy (CONNECT and forwarding) in front
};

struct StoredRequest {
    std::size_t number = 0;
    std::filesystem::path dir;
    std::string listener;  // "plain", "tls" or "mtls"
    std::string method;
    std::string target;
    std::string host;  // the Host header
    int service = 0;  // the Service header, 0 when absent
    std::vector<std::string> lines;
    std::vector<UploadedPart> parts;
    bool complete = false;
    std::string answer;  // the status line sent
    // When the head arrived and when the whole body was read and answered.
    std::chrono::steady_clock::time_point begun;
    std::chrono::steady_clock::time_point answered;

    // The value of "key=value" among the lines, nullopt when absent.
    std::optional<std::string> property(const std::string& key) const;
};

class MgmtServer {
 public:
    // Throws std::runtime_error when a listener cannot be set up or the
    // store cannot be created.
    explicit MgmtServer(MgmtServerOptions options);
    ~MgmtServer();
    MgmtServer(const MgmtServer&) = delete;
    MgmtServer& operator=(const MgmtServer&) = delete;

    uint16_t port() const;
    uint16_t tlsPort() const;        // 0 without a TLS listener
    uint16_t mutualTlsPort() const;  // 0 without one
    uint16_t proxyPort() const;      // 0 without a proxy

    std::vector<StoredRequest> requests() const;
    // The request lines the proxy saw (CONNECT targets and forwarded requests).
    std::vector<std::string> proxied() const;
    // The common names of the client certificates of the mutual TLS
    // listener's completed handshakes.
    std::vector<std::string> mutualTlsClients() const;
    // Waits (bounded) until pred holds for the requests answered so far.
    bool waitFor(const std::function<bool(const std::vector<StoredRequest>&)>& pred,
                 std::chrono::milliseconds timeout) const;
    // A listing of every request for people: number, service, listener,
    // answer, lines and parts.
    std::string summary() const;

    struct State;

 private:
    std::shared_ptr<State> state_;
    std::unique_ptr<HttpTestServer> plain_;
    std::unique_ptr<HttpTestServer> tls_;
    std::unique_ptr<HttpTestServer> mutualTls_;
    std::unique_ptr<HttpTestServer> proxy_;
};

// The name of a service number for listings ("" for one the agent does not call).
std::string serviceName(int service);

}  // namespace wex_test
