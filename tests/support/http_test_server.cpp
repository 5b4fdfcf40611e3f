// The loopback test server: plain POSIX sockets, one thread per connection,
// a self-pipe that ends every wait when the server is destroyed.
#include "http_test_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <stdexcept>

namespace wex_test {

namespace {

// Size of the buffer that each connection loop allocates once and reuses, so one recv or
// SSL_read_ex moves at most this many bytes.
constexpr std::size_t kReadChunk = 65536;
constexpr int kBacklog = 64;
// The acceptor wakes at this interval even when idle. Stopping does not depend on it, because the
// stop pipe sits in the same poll.
constexpr Millis kAcceptPoll{200};
constexpr std::string_view kHeadEnd = "\r\n\r\n";

// poll takes an int, so a long limit is capped before the cast: 1 << 30 is 1073741824 ms, about
// twelve days, and still fits. A negative limit passes through, and poll takes that as no limit.
int pollTimeout(Millis limit) {
    return static_cast<int>(std::min<Millis::rep>(limit.count(), 1 << 30));
}

bool equalsNoCase(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal gets no end for b and would read past a
    // shorter one. The casts matter because tolower is undefined for a negative char.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// The Content-Length of a request head, 0 when absent or unreadable.
std::size_t contentLength(std::string_view head) {
    // The search starts at the end of the request line, so a colon in the target cannot be taken
    // for a header.
    std::size_t pos = head.find("\r\n");
    // pos rests on the line break before the next header. At the blank line that ends the head,
    // pos + 2 equals the size and the loop stops.
    while (pos != std::string_view::npos && pos + 2 < head.size()) {
        std::size_t start = pos + 2;
        std::size_t end = head.find("\r\n", start);
        if (end == std::string_view::npos) break;
        std::string_view line = head.substr(start, end - start);
        std::size_t colon = line.find(':');
        if (colon != std::string_view::npos &&
            equalsNoCase(line.substr(0, colon), "content-length")) {
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
            std::size_t length = 0;
            // from_chars stops at the first character that is not a digit, so "12 " gives 12. A
            // value without digits or too large for size_t sets ec, and the search goes on to the
            // next header.
            auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
            if (ec == std::errc()) return length;
        }
        pos = end;
    }
    return 0;
}

// The request with its absolute-form target ("http://host:port/path")
// rewritten to origin form; target receives "host:port". Empty when the
// request line has no such target.
std::string originForm(const std::string& request, std::string* target) {
    constexpr std::string_view kScheme = "http://";
    std::size_t space = request.find(' ');
    if (space == std::string::npos || request.compare(space + 1, kScheme.size(), kScheme) != 0)
        return {};
    std::size_t hostStart = space + 1 + kScheme.size();
    // The host ends at the slash of the path or, when the URL has no path, at the space before the
    // HTTP version.
    std::size_t pathStart = request.find_first_of("/ ", hostStart);
    if (pathStart == std::string::npos) return {};
    *target = request.substr(hostStart, pathStart - hostStart);
    std::string rest = request.substr(pathStart);
    if (rest.front() == ' ') rest.insert(0, "/");
    return request.substr(0, space + 1) + rest;
}

}  // namespace

// Joins the parts exactly as given. No Content-Length is added, so a reply that needs one must
// carry it in headers; otherwise the end of the body is marked by the server closing the
// connection.
Reply Reply::make(std::string_view statusLine, const Headers& headers, std::string_view body) {
    Reply reply;
    reply.bytes.append(statusLine).append("\r\n");
    for (const auto& [name, value] : headers)
        reply.bytes.append(name).append(": ").append(value).append("\r\n");
    reply.bytes.append("\r\n").append(body);
    return reply;
}

Reply Reply::redirect(int status, std::string_view location) {
    // Any status other than 301 gets the reason "Found", and the reply has no body.
    std::string line =
        "HTTP/1.0 " + std::to_string(status) + (status == 301 ? " Moved Permanently" : " Found");
    return make(line, {{"Location", std::string(location)}});
}

// ---- TLS mode ----

struct HttpTestServer::TlsContext {
    SSL_CTX* ctx = nullptr;
    // SSL_CTX_free accepts null, so this also holds when the constructor throws before a context
    // exists.
    ~TlsContext() { SSL_CTX_free(ctx); }
};

namespace {

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

// The BIO reads straight from the string's memory without copying it, so pem must outlive the
// returned pointer.
BioPtr memoryBio(const std::string& pem) {
    return BioPtr(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
}

// Every certificate of a PEM text, in order.
std::vector<X509*> readCertificates(const std::string& pem) {
    // The caller owns the certificates and must call X509_free on each one.
    std::vector<X509*> certs;
    BioPtr bio = memoryBio(pem);
    while (bio) {
        X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
        if (cert == nullptr) break;
        certs.push_back(cert);
    }
    // Reading past the last certificate leaves an error in the thread's OpenSSL queue. It is
    // cleared because SSL_get_error looks at that queue and would misreport a later call.
    ERR_clear_error();
    return certs;
}

// The first subject entry of the given kind, cut to 255 characters. A null certificate, as from a
// client that sent none, and a missing entry both give an empty string.
std::string nameEntry(X509* cert, int nid) {
    std::array<char, 256> text{};
    if (cert == nullptr || X509_NAME_get_text_by_NID(X509_get_subject_name(cert), nid, text.data(),
                                                     static_cast<int>(text.size())) < 0)
        return {};
    return text.data();
}

// If the flags cannot be read, the descriptor is left as it was.
void setNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

}  // namespace

HttpTestServer::HttpTestServer(const TlsSetup& tls) {
    // Writes to a client that has gone must not end the test process.
    std::signal(SIGPIPE, SIG_IGN);
    // Stored in the member before anything else can fail, so every throw below still frees the
    // context. A non-null tls_ is also what makes acceptLoop choose serveTls.
    tls_ = std::make_shared<TlsContext>();
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (ctx == nullptr) throw std::runtime_error("test server: SSL_CTX_new failed");
    tls_->ctx = ctx;
    std::vector<X509*> chain = readCertificates(tls.certificateChain);
    BioPtr keyBio = memoryBio(tls.privateKey);
    EVP_PKEY* key =
        keyBio ? PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr) : nullptr;
    // The first certificate must be the server's own and match the key. The ones after it are sent
    // along as its chain.
    bool ok = !chain.empty() && key != nullptr && SSL_CTX_use_certificate(ctx, chain[0]) == 1 &&
              SSL_CTX_use_PrivateKey(ctx, key) == 1 && SSL_CTX_check_private_key(ctx) == 1;
    for (std::size_t i = 1; ok && i < chain.size(); ++i) {
        ok = SSL_CTX_add1_chain_cert(ctx, chain[i]) == 1;
    }
    // The context took its own references above, so the local ones are released here, before the
    // throw, on success and failure alike.
    for (X509* cert : chain) X509_free(cert);
    EVP_PKEY_free(key);
    if (!ok) throw std::runtime_error("test server: unusable certificate or key");
    // Sessions may be resumed, also when the client was verified.
    static const unsigned char kContext[] = "wex test server";
    // OpenSSL refuses to resume a session with client verification on when no id context is set.
    // The minus one drops the terminating zero byte.
    SSL_CTX_set_session_id_context(ctx, kContext, sizeof kContext - 1);
    if (!tls.clientCaCertificates.empty()) {
        std::vector<X509*> cas = readCertificates(tls.clientCaCertificates);
        if (cas.empty()) throw std::runtime_error("test server: unusable client CA certificates");
        for (X509* ca : cas) {
            // The store decides which client certificates verify, while the client CA list holds
            // the names sent to the client so that it can pick a certificate.
            X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx), ca);
            SSL_CTX_add_client_CA(ctx, ca);
            X509_free(ca);
        }
        // With both flags, a client that presents no certificate fails the handshake instead of
        // passing as anonymous.
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    }
    // Comes last because start launches the acceptor, which may hand a connection to the TLS
    // context at once.
    start();
}

HttpTestServer::HttpTestServer() {
    start();
}

void HttpTestServer::start() {
    // Nothing is written to this pipe. Closing its write end makes the read end readable for every
    // thread that polls it, and it stays so, which a single written byte that someone reads would
    // not.
    std::array<int, 2> pipeFds{};
    if (::pipe2(pipeFds.data(), O_CLOEXEC) != 0)
        throw std::runtime_error("test server: pipe failed");
    stopRead_.reset(pipeFds[0]);
    stopWrite_.reset(pipeFds[1]);
    listenFd_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listenFd_.valid()) {
        throw std::runtime_error("test server: socket failed");
    }
    int on = 1;
    ::setsockopt(listenFd_.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port 0 lets the kernel pick a free port, so servers can run side by side. getsockname reads
    // the choice back into address.
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listenFd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd_.get(), kBacklog) != 0 ||
        ::getsockname(listenFd_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("test server: bind or listen failed");
    }
    port_ = ntohs(address.sin_port);
    // Started once the sockets and port_ are set, since the new thread reads listenFd_ and
    // stopRead_ without the lock.
    acceptor_ = std::thread([this] { acceptLoop(); });
}

HttpTestServer::~HttpTestServer() {
    stopWrite_.reset();  // the read end now reports end of file to every wait
    // The acceptor is joined before the workers are collected, so that no further worker can be
    // added behind the swap.
    if (acceptor_.joinable()) acceptor_.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mutex_);
        // The threads are moved out and joined without the lock, because a finishing worker needs
        // mutex_ to record its result and would otherwise deadlock with the join.
        workers.swap(workers_);
    }
    for (auto& worker : workers) worker.join();
    // The descriptors are closed after the joins, as the threads poll them until they end.
    listenFd_.reset();
    stopRead_.reset();
}

void HttpTestServer::addReply(Reply reply) {
    std::lock_guard lock(mutex_);
    // Replies are handed out in order, one per accepted connection, at the moment of accepting.
    // One added after a client has connected serves a later connection.
    replies_.push_back(std::move(reply));
}

void HttpTestServer::setKeepBodies(bool keep) {
    std::lock_guard lock(mutex_);
    // serve reads this once at its start, so a change does not reach a connection that is already
    // being read.
    keepBodies_ = keep;
}

void HttpTestServer::setHandler(std::shared_ptr<RequestHandler> handler) {
    std::lock_guard lock(mutex_);
    // While a handler is set, scripted replies stay in the queue untouched. serve holds its own
    // shared pointer, so replacing the handler does not destroy it under a running exchange.
    handler_ = std::move(handler);
}

bool HttpTestServer::waitForRequests(std::size_t count, Millis timeout) {
    std::unique_lock lock(mutex_);
    // The count is a running total, not the number since the last call. A connection that closed
    // before sending a whole head counts too, but one whose TLS handshake failed does not.
    return changed_.wait_for(lock, timeout, [&] { return requestsRead_ >= count; });
}

bool HttpTestServer::waitForDone(std::size_t count, Millis timeout) {
    std::unique_lock lock(mutex_);
    // Includes connections whose TLS handshake failed, so this total can pass that of
    // waitForRequests.
    return changed_.wait_for(lock, timeout, [&] { return done_ >= count; });
}

std::vector<Received> HttpTestServer::received() const {
    std::lock_guard lock(mutex_);
    // Returns a copy, because workers go on changing the records once the lock is released.
    return received_;
}

std::string HttpTestServer::request(std::size_t index) const {
    std::lock_guard lock(mutex_);
    // The index is the order of accepting. The string is also empty while the request is still
    // being read.
    return index < received_.size() ? received_[index].request : std::string();
}

std::size_t HttpTestServer::connectionCount() const {
    std::lock_guard lock(mutex_);
    // A record is added on accepting, so this counts connections that have not sent anything yet.
    return received_.size();
}

// True also on a hang-up or socket error, which the caller's next recv then reports. False on
// timeout, poll failure or server stop; the stop wins even when fd is ready.
bool HttpTestServer::waitReadable(int fd, Millis limit) const {
    std::array<pollfd, 2> fds{{{fd, POLLIN, 0}, {stopRead_.get(), POLLIN, 0}}};
    for (;;) {
        int ready = ::poll(fds.data(), fds.size(), pollTimeout(limit));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || fds[1].revents != 0) return false;
        return fds[0].revents != 0;
    }
}

bool HttpTestServer::waitWritable(int fd, Millis limit) const {
    std::array<pollfd, 2> fds{{{fd, POLLOUT, 0}, {stopRead_.get(), POLLIN, 0}}};
    for (;;) {
        int ready = ::poll(fds.data(), fds.size(), pollTimeout(limit));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || fds[1].revents != 0) return false;
        return fds[0].revents != 0;
    }
}

bool HttpTestServer::sleepUnlessStopped(Millis duration) const {
    if (duration.count() <= 0) return true;
    pollfd stop{stopRead_.get(), POLLIN, 0};
    // The end is fixed once, so a wait interrupted by a signal resumes with the time that is left
    // instead of starting over.
    auto until = std::chrono::steady_clock::now() + duration;
    for (;;) {
        auto left = std::chrono::duration_cast<Millis>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return true;
        int ready = ::poll(&stop, 1, pollTimeout(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready != 0) return false;
    }
}

bool HttpTestServer::sendAll(int fd, std::string_view bytes) const {
    while (!bytes.empty()) {
        // The limit applies to each wait for room in the socket buffer, not to the whole text, so
        // a slow client that keeps reading can take longer in total.
        if (!waitWritable(fd, kIoWait)) return false;
        // MSG_DONTWAIT keeps a send from blocking where the stop pipe could not end it, and
        // MSG_NOSIGNAL turns a vanished peer into an error instead of SIGPIPE.
        ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

void HttpTestServer::acceptLoop() {
    for (;;) {
        std::array<pollfd, 2> fds{{{listenFd_.get(), POLLIN, 0}, {stopRead_.get(), POLLIN, 0}}};
        int ready = ::poll(fds.data(), fds.size(), pollTimeout(kAcceptPoll));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0 || fds[1].revents != 0) return;
        if (ready == 0) continue;
        int fd = ::accept4(listenFd_.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        // Held to the end of the round, so the reply, the record index and the worker belong
        // together. The worker takes the same lock before it touches received_[index].
        std::lock_guard lock(mutex_);
        Reply reply;
        if (handler_ != nullptr) {
            // The handler answers once the request is read.
        } else if (replies_.empty()) {
            reply = Reply::make("HTTP/1.0 503 No reply scripted", {{"Content-Length", "0"}});
        } else {
            reply = std::move(replies_.front());
            replies_.pop_front();
        }
        std::size_t index = received_.size();
        received_.emplace_back();
        // The worker takes over fd and closes it through a UniqueFd. Its thread object stays in
        // workers_ until the destructor joins it.
        workers_.emplace_back([this, fd, index, r = std::move(reply)]() mutable {
            if (tls_ != nullptr) {
                serveTls(fd, index, std::move(r));
            } else {
                serve(fd, index, std::move(r));
            }
        });
    }
}

// Handles one connection from request to close. In TLS mode fd is one end of a socket pair, so
// both modes share this code.
void HttpTestServer::serve(int fd, std::size_t index, Reply reply) {
    wex::UniqueFd owned(fd);
    bool keepBodies = true;
    std::shared_ptr<RequestHandler> handler;
    {
        std::lock_guard lock(mutex_);
        keepBodies = keepBodies_;
        handler = handler_;
    }
    std::unique_ptr<RequestExchange> exchange;
    // Read the request head, then its Content-Length body.
    std::string data;
    std::string extra;  // bytes after a CONNECT head
    std::vector<char> chunk(kReadChunk);
    std::size_t headEnd = std::string::npos;
    std::size_t bodyWanted = 0;
    std::size_t bodySeen = 0;
    bool isConnect = false;
    for (;;) {
        // Ends once the head and the announced body are in. With Content-Length 10 and 4 bytes
        // arriving with the head, bodySeen is 4 and the loop reads on for the other 6.
        if (headEnd != std::string::npos && (isConnect || bodySeen >= bodyWanted)) break;
        if (!waitReadable(fd, kIoWait)) break;
        ssize_t got = ::recv(fd, chunk.data(), chunk.size(), MSG_DONTWAIT);
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (got <= 0) break;
        std::string_view piece(chunk.data(), static_cast<std::size_t>(got));
        if (headEnd == std::string::npos) {
            data.append(piece);
            // The whole text so far is searched, so an end mark split over two reads is still
            // found.
            std::size_t end = data.find(kHeadEnd);
            if (end == std::string::npos) continue;
            // Points just past the blank line: for "GET / HTTP/1.0" and its end mark, end is 14
            // and headEnd is 18.
            headEnd = end + kHeadEnd.size();
            std::string_view head(data.data(), headEnd);
            isConnect = head.starts_with("CONNECT ");
            bodyWanted = isConnect ? 0 : contentLength(head);
            std::string after = data.substr(headEnd);
            // data is cut back to the head so that begin sees just that. Body bytes are added
            // again below if they are kept.
            data.resize(headEnd);
            if (handler != nullptr) exchange = handler->begin(data);
            if (isConnect) {
                // Bytes sent right behind a CONNECT head belong to the tunnel, not to a body.
                extra = after;
                continue;
            }
            bodySeen += after.size();
            if (keepBodies) data.append(after);
            if (exchange != nullptr && !after.empty()) exchange->body(after);
        } else {
            bodySeen += piece.size();
            if (keepBodies) data.append(piece);
            // The exchange gets the body piece by piece, even when the record does not keep it.
            if (exchange != nullptr) exchange->body(piece);
        }
    }
    if (handler != nullptr) {
        // A connection that never sent a whole head gets no answer.
        if (exchange != nullptr) {
            // The argument tells the handler whether the request arrived whole or broke off early.
            reply = exchange->answer(isConnect || bodySeen >= bodyWanted);
        } else {
            reply = Reply{};
            // Cuts the reply to zero bytes, so the connection closes without an answer.
            reply.closeAfter = 0;
        }
        exchange.reset();
    }
    std::string target;
    if (isConnect) {
        std::size_t start = std::strlen("CONNECT ");
        std::size_t end = data.find(' ', start);
        if (end != std::string::npos) target = data.substr(start, end - start);
    }
    {
        // Published before the answer, so that a test can look at the request while the reply is
        // still delayed or withheld.
        std::lock_guard lock(mutex_);
        received_[index].request = data;
        received_[index].tunnel = extra;
        ++requestsRead_;
    }
    changed_.notify_all();

    std::string forwarded;
    // A request without an absolute http target gives an empty text here and is answered with the
    // ordinary reply. The forwarded text is built from data, so it has the body only when bodies
    // are kept.
    if (reply.forward && !isConnect) forwarded = originForm(data, &target);
    if (!forwarded.empty()) {
        relay(fd, target, forwarded);
    } else if (reply.silent) {
        // Hold the connection without answering until the server stops.
        while (waitReadable(fd, kIoWait)) {
            ssize_t got = ::recv(fd, chunk.data(), chunk.size(), MSG_DONTWAIT);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) break;
        }
    } else if (sleepUnlessStopped(reply.delay)) {
        std::string_view bytes = reply.bytes;
        if (reply.closeAfter) bytes = bytes.substr(0, std::min(*reply.closeAfter, bytes.size()));
        std::size_t sentTo = 0;
        bool ok = true;
        // Splits are offsets into the reply. For 10 bytes and splits 3 and 7 the client gets 3, 4
        // and 3 bytes with a pause between them. Offsets of 0, out of order or at or past the end
        // are skipped.
        for (std::size_t split : reply.splits) {
            if (split <= sentTo || split >= bytes.size()) continue;
            ok = sendAll(fd, bytes.substr(sentTo, split - sentTo)) &&
                 sleepUnlessStopped(reply.pause);
            if (!ok) break;
            sentTo = split;
        }
        if (ok) ok = sendAll(fd, bytes.substr(sentTo));
        // "HTTP/1.0 " takes 9 characters, so index 9 is the first digit of the status and '2'
        // means the tunnel was granted.
        bool accepted = reply.bytes.size() > 9 && reply.bytes[9] == '2';
        if (ok && isConnect && accepted && !reply.closeAfter) {
            if (reply.relayTunnel) {
                relay(fd, target);
            } else {
                // Record what the client sends through the tunnel until it closes.
                while (waitReadable(fd, kIoWait)) {
                    ssize_t got = ::recv(fd, chunk.data(), chunk.size(), MSG_DONTWAIT);
                    if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
                    if (got <= 0) break;
                    // Locked for each piece and released before the next wait, so a test can watch
                    // the tunnel fill while it is open.
                    std::lock_guard lock(mutex_);
                    received_[index].tunnel.append(chunk.data(), static_cast<std::size_t>(got));
                }
            }
        }
    }
    ::shutdown(fd, SHUT_RDWR);
    // Closed before done_ is raised, so waitForDone returning true means that this socket is
    // closed.
    owned.reset();
    {
        std::lock_guard lock(mutex_);
        ++done_;
    }
    changed_.notify_all();
}

// Ends TLS on fd and passes the plain bytes over a socket pair to serve, which runs in a second
// thread. This thread moves data both ways until serve closes its end.
void HttpTestServer::serveTls(int fd, std::size_t index, Reply reply) {
    wex::UniqueFd owned(fd);
    struct SslFree {
        void operator()(SSL* ssl) const { SSL_free(ssl); }
    };
    // Declared after owned, so the SSL object is freed before its descriptor is closed.
    std::unique_ptr<SSL, SslFree> ssl(SSL_new(tls_->ctx));
    // With a blocking socket SSL_accept and SSL_read_ex would wait inside OpenSSL, where the stop
    // pipe cannot reach them.
    setNonBlocking(fd);
    bool ok = ssl != nullptr && SSL_set_fd(ssl.get(), fd) == 1;
    // The handshake, waiting on the socket (and the stop pipe) as it asks.
    while (ok) {
        const int rc = SSL_accept(ssl.get());
        if (rc == 1) break;
        const int err = SSL_get_error(ssl.get(), rc);
        if (err == SSL_ERROR_WANT_READ) {
            ok = waitReadable(fd, kIoWait);
        } else if (err == SSL_ERROR_WANT_WRITE) {
            ok = waitWritable(fd, kIoWait);
        } else {
            ok = false;
        }
    }
    ERR_clear_error();
    {
        std::lock_guard lock(mutex_);
        // The reference is used under the lock alone, since the acceptor may grow received_ and
        // move its elements.
        Received& record = received_[index];
        record.tlsHandshake = ok;
        if (ok) {
            record.tlsResumed = SSL_session_reused(ssl.get()) == 1;
            X509* peer = SSL_get0_peer_certificate(ssl.get());
            record.clientCommonName = nameEntry(peer, NID_commonName);
            record.clientOrgUnit = nameEntry(peer, NID_organizationalUnitName);
        }
        // serve will not run for this connection, so it is counted as done here. After a good
        // handshake serve does the counting.
        if (!ok) ++done_;
    }
    if (!ok) {
        changed_.notify_all();
        return;
    }
    std::array<int, 2> pair{};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair.data()) != 0) {
        std::lock_guard lock(mutex_);
        ++done_;
        changed_.notify_all();
        return;
    }
    const wex::UniqueFd plain(pair[0]);
    // serve takes ownership of the other end, so it is not closed here.
    std::thread inner([this, other = pair[1], index, r = std::move(reply)]() mutable {
        serve(other, index, std::move(r));
    });
    setNonBlocking(plain.get());
    std::vector<char> chunk(kReadChunk);
    bool clientOpen = true;
    for (;;) {
        // Everything the client sent that OpenSSL holds, on to the exchange.
        while (clientOpen) {
            std::size_t got = 0;
            if (SSL_read_ex(ssl.get(), chunk.data(), chunk.size(), &got) == 1) {
                if (!sendAll(plain.get(), std::string_view(chunk.data(), got))) clientOpen = false;
                continue;
            }
            // Anything but WANT_READ means that the client has closed or failed. Shutting the
            // write side lets serve see the end of the request, while its answer can still come
            // back.
            if (SSL_get_error(ssl.get(), 0) != SSL_ERROR_WANT_READ) {
                clientOpen = false;
                ::shutdown(plain.get(), SHUT_WR);
            }
            break;
        }
        ERR_clear_error();
        // A closed client side is left out of the wait (its hang-up would wake it at once).
        std::array<pollfd, 3> fds{{{clientOpen ? fd : -1, POLLIN, 0},
                                   {plain.get(), POLLIN, 0},
                                   {stopRead_.get(), POLLIN, 0}}};
        const int ready = ::poll(fds.data(), fds.size(), pollTimeout(kIoWait));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || fds[2].revents != 0) break;
        // Only the client woke the poll, so go back and read from OpenSSL.
        if (fds[1].revents == 0) continue;
        const ssize_t got = ::recv(plain.get(), chunk.data(), chunk.size(), MSG_DONTWAIT);
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (got <= 0) {
            // The exchange is over: a clean TLS close.
            if (clientOpen) (void)SSL_shutdown(ssl.get());
            break;
        }
        // A client that has gone only loses the answer.
        std::size_t sent = 0;
        // sent grows on success alone, so a retry repeats the same buffer and length, as OpenSSL
        // requires after WANT_READ or WANT_WRITE.
        while (clientOpen && sent < static_cast<std::size_t>(got)) {
            std::size_t n = 0;
            if (SSL_write_ex(ssl.get(), chunk.data() + sent, static_cast<std::size_t>(got) - sent,
                             &n) == 1) {
                sent += n;
                continue;
            }
            const int err = SSL_get_error(ssl.get(), 0);
            // A write may need the socket readable as well as writable. The condition is true when
            // that wait fails or the error is of another kind, and the rest of the answer is then
            // dropped.
            if (err == SSL_ERROR_WANT_WRITE  ? !waitWritable(fd, kIoWait)
                : err == SSL_ERROR_WANT_READ ? !waitReadable(fd, kIoWait)
                                             : true) {
                clientOpen = false;
            }
        }
        ERR_clear_error();
    }
    ::shutdown(plain.get(), SHUT_RDWR);
    // The shutdown above ends the waits of serve on its socket. The join must come before the
    // return, because destroying a running thread object ends the process.
    inner.join();
}

void HttpTestServer::relay(int client, const std::string& target, std::string_view first) {
    std::size_t colon = target.rfind(':');
    if (colon == std::string::npos) return;
    std::string host = target.substr(0, colon);
    // The name is checked but not resolved; the connection below goes to the loopback address in
    // either case.
    if (host != "127.0.0.1" && host != "localhost") return;  // loopback only
    int port = 0;
    auto [ptr, ec] =
        std::from_chars(target.data() + colon + 1, target.data() + target.size(), port);
    if (ec != std::errc() || port <= 0 || port > 65535) return;
    const wex::UniqueFd owned(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int upstream = owned.get();
    if (upstream < 0) return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
    // The rewritten request goes out before the loop, since it was already read from the client.
    // An empty text sends nothing.
    if (!sendAll(upstream, first)) return;
    std::vector<char> chunk(kReadChunk);
    for (;;) {
        std::array<pollfd, 3> fds{
            {{client, POLLIN, 0}, {upstream, POLLIN, 0}, {stopRead_.get(), POLLIN, 0}}};
        int ready = ::poll(fds.data(), fds.size(), pollTimeout(kIoWait));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || fds[2].revents != 0) break;
        bool ok = true;
        // Side 0 is the client and side 1 the upstream, so 1 - side is the receiver. The end of
        // either side stops both directions.
        for (int side = 0; side < 2 && ok; ++side) {
            if (fds[side].revents == 0) continue;
            ssize_t got = ::recv(fds[side].fd, chunk.data(), chunk.size(), MSG_DONTWAIT);
            if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            ok = got > 0 && sendAll(fds[1 - side].fd,
                                    std::string_view(chunk.data(), static_cast<std::size_t>(got)));
        }
        if (!ok) break;
    }
    ::shutdown(upstream, SHUT_RDWR);
}

}  // namespace wex_test
