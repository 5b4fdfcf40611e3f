// A scriptable loopback HTTP server (and HTTP proxy) for tests: each
// accepted connection gets the next scripted reply, and the exact bytes of
// every request are kept for the test to read back. A request handler may
// answer instead, seeing each body in pieces as it arrives. In TLS mode every
// connection is a TLS server handshake first (OpenSSL), optionally demanding
// a client certificate, and the same scripted exchange runs inside it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "wex/unique_fd.h"

namespace wex_test {

using Millis = std::chrono::milliseconds;

// How one connection is answered.
struct Reply {
    std::string bytes;                      // the whole answer, exactly as sent
    Millis delay{0};                        // before the first byte
    std::vector<std::size_t> splits;        // offsets (ascending) at which sending pauses
    Millis pause{0};                        // length of each pause at a split
    std::optional<std::size_t> closeAfter;  // send only this many bytes, then close
    bool silent = false;                    // never answer; hold until the server stops
    // CONNECT only: after a 2xx answer, relay the tunnel to the requested
    // loopback target instead of recording the bytes that follow.
    bool relayTunnel = false;
    // Absolute-form requests only: pass the request on in origin form to the
    // loopback host:port it names and relay that answer (bytes is not sent).
    bool forward = false;

    using Headers = std::vector<std::pair<std::string, std::string>>;
    // statusLine without CR LF; headers in order; the empty line; the body.
    static Reply make(std::string_view statusLine, const Headers& headers = {},
                      std::string_view body = {});
    // A 301/302 answer carrying Location.
    static Reply redirect(int status, std::string_view location);
};

// One request given to a handler: the body in pieces as they arrive (a
// large upload is never held whole), then the answer.
class RequestExchange {
 public:
    virtual ~RequestExchange() = default;
    virtual void body(std::string_view piece) = 0;
    // whole: the body arrived up to its Content-Length.
    virtual Reply answer(bool whole) = 0;
};

// Answers requests in place of the scripted replies. begin gets the request
// head (up to and with its empty line); it runs on the connection's thread,
// for several connections at once.
class RequestHandler {
 public:
    virtual ~RequestHandler() = default;
    virtual std::unique_ptr<RequestExchange> begin(std::string_view head) = 0;
};

// What arrived on one connection.
struct Received {
    std::string request;  // the request head and its Content-Length body
    std::string tunnel;   // bytes after a CONNECT head (when not relayed)
    // TLS mode: the handshake's outcome, whether it resumed a session, and
    // the common name and organizational unit of the client's certificate.
    bool tlsHandshake = false;
    bool tlsResumed = false;
    std::string clientCommonName;
    std::string clientOrgUnit;
};

// The server side of TLS mode, in PEM.
struct TlsSetup {
    std::string certificateChain;  // the server's certificate first, then its issuers
    std::string privateKey;
    // Not empty: a client certificate issued by one of these is demanded.
    std::string clientCaCertificates;
};

class HttpTestServer {
 public:
    // Binds 127.0.0.1 on a free port and starts accepting. Throws
    // std::runtime_error when the socket cannot be set up.
    HttpTestServer();
    // A TLS server. Throws std::runtime_error when the set-up is unusable.
    explicit HttpTestServer(const TlsSetup& tls);
    // Stops: every wait of every connection ends at once.
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    uint16_t port() const { return port_; }

    // Queues the reply for the next connection. A connection for which no
    // reply is queued gets "HTTP/1.0 503 No reply scripted".
    void addReply(Reply reply);
    // Request bodies are not kept (a sink for large uploads).
    void setKeepBodies(bool keep);
    // Every later connection is answered by handler (its body kept in the
    // record as setKeepBodies says); null goes back to the scripted replies.
    void setHandler(std::shared_ptr<RequestHandler> handler);

    // Waits (bounded) until count connections have finished reading their
    // request; false on time-out.
    bool waitForRequests(std::size_t count, Millis timeout = Millis(10000));
    // Waits (bounded) until count connections are completely handled.
    bool waitForDone(std::size_t count, Millis timeout = Millis(10000));
    std::vector<Received> received() const;
    // The request bytes of connection index (empty when there is none).
    std::string request(std::size_t index) const;
    std::size_t connectionCount() const;

    // Longest wait for a peer that neither sends nor reads, and longest
    // hold of a silent connection.
    static constexpr Millis kIoWait{20000};

 private:
    void start();
    void acceptLoop();
    void serve(int fd, std::size_t index, Reply reply);
    // TLS mode: the handshake, then the exchange over a socket pair whose
    // other end serve works on, with the records relayed in between.
    void serveTls(int fd, std::size_t index, Reply reply);
    // false when the server stops or the wait exceeds the limit.
    bool waitReadable(int fd, Millis limit) const;
    bool waitWritable(int fd, Millis limit) const;
    bool sleepUnlessStopped(Millis duration) const;
    bool sendAll(int fd, std::string_view bytes) const;
    // Connects to a loopback host:port, sends first, then relays both ways.
    void relay(int client, const std::string& target, std::string_view first = {});

    struct TlsContext;
    std::shared_ptr<TlsContext> tls_;
    wex::UniqueFd listenFd_;
    wex::UniqueFd stopRead_;
    wex::UniqueFd stopWrite_;
    uint16_t port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Reply> replies_;
    std::vector<Received> received_;
    std::size_t requestsRead_ = 0;
    std::size_t done_ = 0;
    bool keepBodies_ = true;
    std::shared_ptr<RequestHandler> handler_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

}  // namespace wex_test
