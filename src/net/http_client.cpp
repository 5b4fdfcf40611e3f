// The HTTP/1.0 client: transports (direct, proxy, CONNECT tunnel), request
// writing, response reading and the body stream, redirection addresses and
// multipart part heads.
#include "net/http_client.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <array>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "common/text_utils.h"
#include "common/trace.h"
#include "lumlog/lum_event.h"
#include "net/socket_stream.h"

// Runs an HTTP/1.0 exchange: newHttpUrlConnection builds a transport, the caller sets method,
// headers and body, and getInputStream connects, sends the request, reads the answer's head and
// returns a stream of the body. For https behind a proxy a separate CONNECT exchange runs first,
// and its socket is handed to the TLS stream. Url, Proxy and request headers are held as plain
// pointers, so they must outlive the connection. TLS streams come from one process-wide factory,
// which has to be installed before an https transport is made.
const char* const protocolNames[2] = {"Http", "Https"};
const char* const httpMethods[3] = {"GET", "POST", "CONNECT"};

// Goes into slot 0 of the request headers, where setHttpUserAgentHeader can replace it.
const HeaderData userAgentHeader = {"User-Agent", "WEX Agent http/lib1.0"};
// Asks the server to end the connection after the answer, so a body without an announced length
// ends with the stream.
const HeaderData connectionHeader = {"Connection", "close"};
const HeaderData pragmaHeader = {"Pragma", "no-cache"};
const HeaderData cacheControlHeader = {"Cache-Control", "no-cache"};
// This boundary has to agree with the kMultipartBoundary written by the part functions; in MIME a
// delimiter line is two dashes followed by the boundary.
const HeaderData contentTypeMultipart = {
    "Content-Type", "multipart/mixed; boundary=---------------------------7d732c1530bd4"};

namespace {

// Indexed by the HTTP_ result codes in getHttpMessage, so the order must follow their values.
constexpr const char* kHttpMessages[] = {
    "Http: OK",
    "Http: Protocol not supported",
    "Http: Internal error",
    "Http: Connect error",
    "Http: I/O error",
    "Http: Data format Error",
    "Http: Redirection",
};
constexpr const char* kUnknownMessage = "Http: Unknown error";
constexpr std::string_view kCrLf = "\r\n";
// The version matters to the reader: a server may not send a chunked body to an HTTP/1.0 client,
// and readHttpBody decodes no chunks.
constexpr std::string_view kVersion = "HTTP/1.0";
constexpr int kLineStep = 1024;
constexpr int kLocationStep = 1024;
// Longest status line text logged for an unparsable answer.
constexpr std::size_t kLoggedLineLength = 1023;
// "host:port" of a CONNECT target with its NUL.
constexpr std::size_t kTunnelTargetSize = 1024;
// Room of a Host header value built for a CONNECT.
constexpr int kHostValueSize = 128;
// Part name and file name of a multipart head together.
constexpr std::size_t kMaxPartNames = 96;
constexpr int kHttpsDefaultPort = 443;
constexpr int kHttpDefaultPort = 80;
// The bound parsePort applies, so that a parsed port fits uint16_t.
constexpr int kMaxPort = 65535;
// Pieces in which a body file is read while the request goes out.
constexpr int64_t kBodyFileChunk = 64 * 1024;
// This range decides whether a CONNECT succeeded. For an ordinary request getInputStream leaves
// the judgement of the status to its caller.
constexpr int kMinAcceptedStatus = 200;
constexpr int kMaxAcceptedStatus = 206;

// Headers the client's callers act on: a value cut to the field would
// silently change the answer, so a cut one fails it.
constexpr std::string_view kUsedHeaders[] = {"Location", "FileVersion", "FileHash"};

constexpr const char* kFile = __FILE__;

// Copies at most size - 1 bytes and terminates; true when the text was cut.
bool copyText(char* target, std::size_t size, std::string_view text) {
    return copyBounded(target, size, text) < text.size();
}

// Building a string_view from a null pointer is undefined, so null becomes the empty text here.
std::string_view textOf(const char* text) {
    return text == nullptr ? std::string_view() : text;
}

// Sends exactly the size taken when the file was added: a file that has
// shrunk since would break the announced length, and fails the request.
bool sendBodyFile(StreamOps* stream, const HttpBodyFile& file);

// Returns 0 for an empty piece without calling the stream, the full length after a complete write,
// and -1 otherwise. Callers therefore test for a negative result, not for zero.
int writePiece(StreamOps* stream, std::string_view piece) {
    if (piece.empty()) return 0;
    // The write slot takes an int length, which a larger piece would overflow.
    if (piece.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return -1;
    int length = static_cast<int>(piece.size());
    int written = stream->write(stream->context, piece.data(), length, 0);
    // A short write would lose the rest of the request: a failure too.
    return written == length ? written : -1;
}

// Stops at the first piece that fails. Earlier pieces may already be out, so after false the
// request cannot be continued.
bool writePieces(StreamOps* stream, std::initializer_list<std::string_view> pieces) {
    return std::all_of(pieces.begin(), pieces.end(),
                       [&](std::string_view piece) { return writePiece(stream, piece) >= 0; });
}

// A valid Content-Length: decimal digits (blanks around allowed) within int64.
int64_t parseContentLength(std::string_view value) {
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    // The result -1 means an unknown length, the value that switches off the check in
    // readHttpBody.
    if (value.empty()) return -1;
    int64_t result = 0;
    for (char c : value) {
        if (c < '0' || c > '9') return -1;
        // Tests for overflow before multiplying. After 922337203685477580 a digit 7 still passes
        // and gives the largest int64, while for 8 the limit drops to 922337203685477579 and the
        // value is refused.
        if (result > (std::numeric_limits<int64_t>::max() - (c - '0')) / 10) return -1;
        result = result * 10 + (c - '0');
    }
    return result;
}

// Folds just A to Z, independent of the locale, which is enough for header names.
bool equalsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) {
                   return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
               };
               return lower(x) == lower(y);
           });
}

// Counts what passes through and turns an early end into an error: with 100 bytes announced and 60
// received, STREAM_END becomes STREAM_ERROR, so a cut body is not taken for a complete one. With
// expected at -1 the end is passed on unchanged.
int readHttpBody(void* context, char* buffer, int length, int /*flags*/) {
    auto* reader = static_cast<HttpBodyReader*>(context);
    int got = readBufferStr(reader->stream, buffer, length);
    if (got > 0) {
        reader->received += got;
        return got;
    }
    if (got == STREAM_END && reader->expected >= 0 && reader->received < reader->expected) {
        std::array<char, kDovInt64TextSize> expected{};
        std::array<char, kDovInt64TextSize> received{};
        dovInt64toA(expected.data(), reader->expected);
        dovInt64toA(received.data(), reader->received);
        Error(traceLoggers[TRACE_NETWORK], kFile, "readHttpBody", __LINE__,
              "Http body ended after %s of %s bytes", LUM_PARM_STRING, received.data(),
              LUM_PARM_STRING, expected.data(), LUM_PARM_END);
        return STREAM_ERROR;
    }
    return got;
}

// The write slot of the stream from getOutputStream. Its address also serves as the mark by which
// appendFileToBody recognizes such a stream.
int appendBody(void* context, const char* buffer, int length, int /*flags*/) {
    auto* connection = static_cast<HttpUrlConnection*>(context);
    int appended = appendString(connection->body.get(), buffer, length);
    return appended < 0 ? STREAM_ERROR : appended;
}

bool sendBodyFile(StreamOps* stream, const HttpBodyFile& file) {
    std::vector<char> chunk(kBodyFileChunk);
    int64_t sent = 0;
    while (sent < file.size) {
        // A file of 150000 bytes goes out as 65536, 65536 and 18928. Bytes added to the file since
        // it was measured are never asked for.
        const auto want =
            static_cast<std::size_t>(std::min<int64_t>(file.size - sent, kBodyFileChunk));
        // Reading at an explicit offset leaves the descriptor's own position alone, so sending the
        // same body again starts at the beginning.
        const ssize_t got = ::pread(file.fd.get(), chunk.data(), want, sent);
        if (got < 0 && errno == EINTR) continue;
        // Zero here means the file ended before its recorded size.
        if (got <= 0) return false;
        if (writePiece(stream, std::string_view(chunk.data(), static_cast<std::size_t>(got))) < 0)
            return false;
        sent += got;
    }
    return true;
}

// Returns -1 for a refused text; 0 is an accepted port. The copy supplies the NUL that a
// string_view lacks.
int parsePort(std::string_view text) {
    std::string copy(text);
    int port = 0;
    if (stringToInt(copy.c_str(), &port) != 1 || port < 0 || port > kMaxPort) return -1;
    return port;
}

// Closes and frees a socket stream.
void dropSocketStream(StreamOps* stream) {
    // Null is accepted because a transport whose socket was taken over by getTunneledStream holds
    // no stream.
    if (stream == nullptr) return;
    stream->close(stream->context);
    closeSocketStream(stream);
}

// The TLS stream over an open socket stream; its certificate must name the
// host of the URL, which under a tunnel is not the socket's peer.
std::atomic<const SecureStreamFactory*> secureStreams{nullptr};

// Null stands for a missing factory as well as a failed open. In both cases the socket stream
// stays with the caller, which has to drop it.
StreamOps* newSecureStreamOver(StreamOps* socketStream, const Url* url) {
    const SecureStreamFactory* factory = secureStreams.load(std::memory_order_acquire);
    return factory != nullptr ? factory->open(socketStream, url->host) : nullptr;
}

void failTls(int* code) {
    Error(traceLoggers[TRACE_NETWORK], kFile, "newHttpHandleCon", __LINE__,
          "Https transport not available, http message=%s", LUM_PARM_STRING,
          getHttpMessage(HTTP_INTERNAL_ERROR), LUM_PARM_END);
    *code = HTTP_INTERNAL_ERROR;
}

StreamOps* newSocketStreamTo(const char* host, uint16_t port, uint16_t timeout) {
    return newSocketStream(host, static_cast<int>(std::strlen(host)), port, timeout);
}

// A transport record without a stream yet; null (code 2) when memory is short.
std::unique_ptr<HttpHandleCon> newTransport(const Url* url, const Proxy* proxy, uint16_t timeout,
                                            int* code) {
    std::unique_ptr<HttpHandleCon> transport(new (std::nothrow)
                                                 HttpHandleCon{url, proxy, timeout, nullptr});
    if (transport == nullptr) *code = HTTP_INTERNAL_ERROR;
    return transport;
}

// The https transport through a proxy: a CONNECT tunnel, then TLS over it.
HttpHandleCon* tunnelTransport(const Url* url, const Proxy* proxy, uint16_t timeout, int* code) {
    // The target takes the place of the path: host "files" and port 443 give the request line
    // "CONNECT files:443 HTTP/1.0".
    std::string target = std::string(url->host) + ":" + std::to_string(url->port);
    // A target of 1024 bytes or more is refused, since its NUL would no longer fit the limit.
    if (target.size() + 1 > kTunnelTargetSize) {
        *code = HTTP_INTERNAL_ERROR;
        return nullptr;
    }
    std::unique_ptr<Url, decltype(&std::free)> connectUrl(
        newUrl(HTTP_PROTOCOL, proxy->host, proxy->port, target.c_str()), &std::free);
    if (connectUrl == nullptr) {
        *code = HTTP_INTERNAL_ERROR;
        return nullptr;
    }
    int connectCode = HTTP_OK;
    // The URL names the proxy itself with HTTP_PROTOCOL, and the proxy argument is null. This
    // keeps newHttpHandleCon from coming back to the tunnel and sendHttpRequest from writing an
    // absolute address.
    HttpUrlConnection* raw = newHttpUrlConnection(connectUrl.get(), nullptr, timeout, &connectCode);
    if (raw == nullptr) {
        Error(traceLoggers[TRACE_NETWORK], kFile, "newHttpHandleCon", __LINE__,
              "Http url connection failure, http message=%s", LUM_PARM_STRING,
              getHttpMessage(connectCode), LUM_PARM_END);
        *code = connectCode;
        return nullptr;
    }
    struct ConnectionFree {
        void operator()(HttpUrlConnection* c) const noexcept { freeHttpUrlConnection(c); }
    };
    // Declared after connectUrl and so destroyed before it, which is required: freeing the
    // transport still reads the URL's protocol.
    std::unique_ptr<HttpUrlConnection, ConnectionFree> connect(raw);
    std::array<char, kHostValueSize> hostValue{};
    // The Host value comes from the final URL, not from the proxy's, so it names the server behind
    // the tunnel.
    if (setMethod(connect.get(), HTTP_CONNECT) != 0 ||
        getHostHeaderValueByUrl(url, hostValue.data(), kHostValueSize) != 0) {
        *code = HTTP_INTERNAL_ERROR;
        return nullptr;
    }
    std::unique_ptr<HeaderData, decltype(&std::free)> host(newHeaderData("Host", hostValue.data()),
                                                           &std::free);
    if (host == nullptr) {
        *code = HTTP_INTERNAL_ERROR;
        return nullptr;
    }
    setHostHeader(connect.get(), host.get());
    int tunnelCode = HTTP_OK;
    // On success the socket belongs to this function until the TLS stream takes it, so both
    // failure paths below drop it by hand.
    StreamOps* socket = getTunneledStream(connect.get(), &tunnelCode);
    if (socket == nullptr) {
        Error(traceLoggers[TRACE_NETWORK], kFile, "newHttpHandleCon", __LINE__,
              "getTunneledStream failure, http message=%s", LUM_PARM_STRING,
              getHttpMessage(tunnelCode), LUM_PARM_END);
        *code = tunnelCode;
        return nullptr;
    }
    // The record comes before the secure stream: nothing may fail once it exists.
    auto transport = newTransport(url, proxy, timeout, code);
    if (transport == nullptr) {
        dropSocketStream(socket);
        return nullptr;
    }
    transport->stream = newSecureStreamOver(socket, url);
    if (transport->stream == nullptr) {
        dropSocketStream(socket);
        failTls(code);
        return nullptr;
    }
    return transport.release();
}

}  // namespace

// The release store pairs with the acquire loads, so a thread that sees the factory also sees its
// setup. A transport returns its stream to the factory installed when it is freed, so the same one
// must stay while https transports exist.
void setSecureStreamFactory(const SecureStreamFactory* factory) {
    secureStreams.store(factory, std::memory_order_release);
}

// The record comes from calloc and is released with free. Host and path longer than their fields
// are cut without notice, and null texts become empty.
Url* newUrl(int protocol, const char* host, uint16_t port, const char* path) {
    auto* url = static_cast<Url*>(std::calloc(1, sizeof(Url)));
    if (url == nullptr) return nullptr;
    url->protocol = protocol;
    copyText(url->host, sizeof url->host, textOf(host));
    url->port = port;
    copyText(url->path, sizeof url->path, textOf(path));
    return url;
}

Proxy* newProxy(const char* host, uint16_t port) {
    auto* proxy = static_cast<Proxy*>(std::calloc(1, sizeof(Proxy)));
    if (proxy == nullptr) return nullptr;
    copyText(proxy->host, sizeof proxy->host, textOf(host));
    proxy->port = port;
    return proxy;
}

// Name and value are copied and cut to their fields, so the arguments may go away after the call;
// the result is released with free.
HeaderData* newHeaderData(const char* name, const char* value) {
    auto* header = static_cast<HeaderData*>(std::calloc(1, sizeof(HeaderData)));
    if (header == nullptr) return nullptr;
    copyText(header->name, sizeof header->name, textOf(name));
    copyText(header->value, sizeof header->value, textOf(value));
    return header;
}

// Lets a smart pointer end a transport through freeHttpHandleCon, which closes the streams in the
// right order.
void HttpHandleConFree::operator()(HttpHandleCon* transport) const noexcept {
    freeHttpHandleCon(transport);
}

// A plain http transport returns with its socket unopened, and initBufferStream opens it later. An
// https one is opened here, because the TLS stream needs a connected socket. The transport keeps
// url and proxy as pointers. On failure the result is null and code tells why.
HttpHandleCon* newHttpHandleCon(const Url* url, const Proxy* proxy, uint16_t timeout, int* code) {
    int ignored = 0;
    if (code == nullptr) code = &ignored;
    if (url == nullptr) {
        *code = HTTP_INTERNAL_ERROR;
        return nullptr;
    }
    if (url->protocol != HTTP_PROTOCOL && url->protocol != HTTPS_PROTOCOL) {
        *code = HTTP_PROTOCOL_NOT_SUPPORTED;
        return nullptr;
    }
    // The TLS session must reach the real server, so the proxy merely relays bytes through a
    // tunnel.
    if (proxy != nullptr && url->protocol == HTTPS_PROTOCOL) {
        HttpHandleCon* transport = tunnelTransport(url, proxy, timeout, code);
        if (transport != nullptr) *code = HTTP_OK;
        return transport;
    }
    // The record comes first, so that no stream made below can be left
    // without an owner by a later allocation failure.
    auto transport = newTransport(url, proxy, timeout, code);
    if (transport == nullptr) return nullptr;
    // A proxy that gets this far serves plain http: the socket goes to the proxy, while the
    // transport keeps the original URL for the request line.
    const char* host = proxy != nullptr ? proxy->host : url->host;
    uint16_t port = proxy != nullptr ? proxy->port : url->port;
    StreamOps* socket = newSocketStreamTo(host, port, timeout);
    if (socket == nullptr) {
        *code = HTTP_INTERNAL_ERROR;
        return nullptr;
    }
    if (url->protocol == HTTPS_PROTOCOL) {
        if (socket->open(socket->context) != 0) {
            dropSocketStream(socket);
            *code = HTTP_CONNECT_ERROR;
            return nullptr;
        }
        transport->stream = newSecureStreamOver(socket, url);
        if (transport->stream == nullptr) {
            // A failed TLS stream has not taken the socket over, so it is closed here.
            dropSocketStream(socket);
            failTls(code);
            return nullptr;
        }
    } else {
        transport->stream = socket;
    }
    *code = HTTP_OK;
    return transport.release();
}

// Reads url to choose the way of closing, so the Url must still exist when a transport with a
// stream is freed.
void freeHttpHandleCon(HttpHandleCon* transport) {
    if (transport == nullptr) return;
    StreamOps* stream = transport->stream;
    if (stream != nullptr && transport->url != nullptr &&
        transport->url->protocol == HTTPS_PROTOCOL) {
        // The TLS connection first (a no-op once the buffered stream closed
        // it), then the socket it ran over.
        stream->close(stream->context);
        // Only the factory makes https streams, so it is installed here.
        dropSocketStream(secureStreams.load(std::memory_order_acquire)->release(stream));
    } else {
        // Closing an already closed socket stream does nothing.
        dropSocketStream(stream);
    }
    delete transport;
}

HttpUrlConnection* newHttpUrlConnection(const Url* url, const Proxy* proxy, uint16_t timeout,
                                        int* code) {
    int ignored = 0;
    if (code == nullptr) code = &ignored;
    if (timeout == 0) timeout = kHttpDefaultTimeout;
    auto* connection = new (std::nothrow) HttpUrlConnection{};
    if (connection == nullptr) {
        *code = HTTP_INTERNAL_ERROR;
        return nullptr;
    }
    // The transport sets code itself when it fails, so just the half-made connection is left to
    // delete.
    connection->transport.reset(newHttpHandleCon(url, proxy, timeout, code));
    if (connection->transport == nullptr) {
        delete connection;
        return nullptr;
    }
    connection->method = HTTP_GET;
    // These four entries point to static constants and count towards kHttpMaxHeaders. The user
    // agent must stay first, as its setter writes slot 0.
    connection->requestHeaders[0] = &userAgentHeader;
    connection->requestHeaders[1] = &connectionHeader;
    connection->requestHeaders[2] = &pragmaHeader;
    connection->requestHeaders[3] = &cacheControlHeader;
    connection->requestHeaderCount = 4;
    connection->bodyReader.expected = -1;
    *code = HTTP_OK;
    return connection;
}

// The order matters: the buffered stream closes through the transport's stream and has to go while
// that still exists. The stream returned by getInputStream dies here too.
void freeHttpUrlConnection(HttpUrlConnection* connection) {
    if (connection == nullptr) return;
    connection->body.reset();
    connection->bufferedStream.reset();  // closes the socket below it
    connection->outputStream.reset();
    connection->inputStream.reset();
    connection->transport.reset();
    delete connection;
}

// Choosing HTTP_POST creates the body buffer, so it must come before getOutputStream. Going back
// to another method keeps the buffer, but sendHttpRequest then ignores it.
int setMethod(HttpUrlConnection* connection, int method) {
    if (connection == nullptr || method < HTTP_GET || method > HTTP_CONNECT) return -1;
    connection->method = method;
    if (method == HTTP_POST && connection->body == nullptr) {
        connection->body.reset(newStringBuffer(kHttpBodyStep));
        if (connection->body == nullptr) return -1;
    }
    return 0;
}

// Stores the pointer, not a copy, so the header must live until the request has been sent. Returns
// -1 once the slots are full.
int setRequestHeader(HttpUrlConnection* connection, const HeaderData* header) {
    if (connection == nullptr || header == nullptr ||
        connection->requestHeaderCount >= kHttpMaxHeaders)
        return -1;
    connection->requestHeaders[connection->requestHeaderCount++] = header;
    return 0;
}

// Kept apart from the other headers and sent before them; null leaves the Host line out.
void setHostHeader(HttpUrlConnection* connection, const HeaderData* header) {
    if (connection != nullptr) connection->hostHeader = header;
}

void setRequestMultipart(HttpUrlConnection* connection) {
    setRequestHeader(connection, &contentTypeMultipart);
}

void setHttpUserAgentHeader(HttpUrlConnection* connection, const HeaderData* header) {
    if (connection != nullptr && header != nullptr) connection->requestHeaders[0] = header;
}

// Made on the first call and reused afterwards; the connection owns it. Null without a body
// buffer, that is, before HTTP_POST was chosen, or when memory is short. Writes collect in memory
// and nothing reaches the network yet.
StreamOps* getOutputStream(HttpUrlConnection* connection) {
    if (connection == nullptr || connection->body == nullptr) return nullptr;
    if (connection->outputStream == nullptr) {
        connection->outputStream.reset(new (std::nothrow) StreamOps{
            connection, nullptr, nullptr, appendBody, nullptr, nullptr});
    }
    return connection->outputStream.get();
}

// Returns 1 when the file was attached, 0 when out is not a body stream of this client, and -1
// when the file cannot be used. The file is kept open rather than copied into memory.
int appendFileToBody(StreamOps* out, const char* path) {
    // The comparison of the write slot has to come before the cast below, since it proves that
    // context is an HttpUrlConnection.
    if (out == nullptr || out->write != appendBody || path == nullptr) return 0;
    auto* connection = static_cast<HttpUrlConnection*>(out->context);
    wex::UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return -1;
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) return -1;
    if (!S_ISREG(status.st_mode)) {
        // No system call failed here, so errno is set by hand to give the caller a reason.
        errno = EINVAL;
        return -1;
    }
    // The current body size marks where the file belongs: after 200 bytes of text it gets position
    // 200, and text appended later follows the file. The size recorded here is the one announced
    // and sent.
    connection->bodyFiles.push_back(
        HttpBodyFile{getSize(connection->body.get()), std::move(fd), status.st_size});
    return 1;
}

// Connects, sends and reads the head in one call, and refuses a second call after a success. A
// redirection also returns a stream, with HTTP_REDIRECTION in code, so callers must look at both.
// The stream belongs to the connection.
StreamOps* getInputStream(HttpUrlConnection* connection, int* code) {
    int ignored = 0;
    if (code == nullptr) code = &ignored;
    if (connection == nullptr || connection->transport == nullptr ||
        connection->transport->stream == nullptr || connection->bufferedStream != nullptr) {
        *code = HTTP_INTERNAL_ERROR;
        return nullptr;
    }
    // This call opens the socket, so its null result is reported as a connect error.
    std::unique_ptr<BufferedStream, BufferedStreamFree> buffered(
        initBufferStream(kHttpChunkSize, 1, connection->transport->stream));
    if (buffered == nullptr) {
        *code = HTTP_CONNECT_ERROR;
        return nullptr;
    }
    auto input = std::unique_ptr<StreamOps>(new (std::nothrow) StreamOps{});
    if (input == nullptr) {
        *code = HTTP_INTERNAL_ERROR;
        return nullptr;
    }
    StreamOps ops = bufferedStreamOps(buffered.get());
    // The flush must come before the first read, which reuses the buffer and would wipe a request
    // still waiting in it.
    if (sendHttpRequest(&ops, connection) != 0 || flushBufferedStream(buffered.get()) < 0) {
        *code = HTTP_IO_ERROR;
        return nullptr;
    }
    // Set before the head is read, because readHttpResponse stores the announced length in it.
    // Body bytes buffered along with the head stay in the same buffer and are delivered first.
    connection->bodyReader = HttpBodyReader{buffered.get(), -1, 0};
    if (readHttpResponse(&ops, connection, code) != 0) return nullptr;
    // Only reading is left to the caller.
    *input = StreamOps{&connection->bodyReader, nullptr, readHttpBody, nullptr, nullptr, nullptr};
    // Moving the owner does not move the BufferedStream, so the pointer in bodyReader stays valid.
    connection->bufferedStream = std::move(buffered);
    connection->inputStream = std::move(input);
    return connection->inputStream.get();
}

// Sends the CONNECT and reads the answer straight on the socket. On success the caller owns the
// returned open socket; on failure it stays with the connection, which frees it.
StreamOps* getTunneledStream(HttpUrlConnection* connection, int* code) {
    int ignored = 0;
    if (code == nullptr) code = &ignored;
    if (connection == nullptr || connection->transport == nullptr ||
        connection->transport->stream == nullptr) {
        *code = HTTP_INTERNAL_ERROR;
        return nullptr;
    }
    StreamOps* socket = connection->transport->stream;
    if (socket->open(socket->context) != 0) {
        *code = HTTP_CONNECT_ERROR;
        return nullptr;
    }
    // Unbuffered, so that nothing behind the answer's empty line is consumed.
    if (sendHttpRequest(socket, connection) != 0) {
        socket->close(socket->context);
        *code = HTTP_IO_ERROR;
        return nullptr;
    }
    if (readHttpResponse(socket, connection, code) != 0) {
        socket->close(socket->context);
        return nullptr;
    }
    if (connection->responseStatus < kMinAcceptedStatus ||
        connection->responseStatus > kMaxAcceptedStatus) {
        socket->close(socket->context);
        *code = HTTP_CONNECT_ERROR;
        return nullptr;
    }
    // Detaching the socket keeps freeHttpUrlConnection from closing it under the new owner.
    connection->transport->stream = nullptr;
    *code = HTTP_OK;
    return socket;
}

// Names are compared with exact case and the first match is copied out. Returns 0 when found and 3
// otherwise, for bad arguments too, in which case header is left unchanged.
int getResponseHeaderByName(const HttpUrlConnection* connection, const char* name,
                            HeaderData* header) {
    if (connection == nullptr || name == nullptr || header == nullptr) return 3;
    for (int i = 0; i < connection->responseHeaderCount; ++i) {
        if (std::strcmp(connection->responseHeaders[i].name, name) == 0) {
            *header = connection->responseHeaders[i];
            return 0;
        }
    }
    return 3;
}

int findHeaderValueByKey(const char* name, const HttpUrlConnection* connection,
                         StringBuffer* buffer) {
    HeaderData header{};
    if (buffer == nullptr || getResponseHeaderByName(connection, name, &header) != 0) return -1;
    return appendStringNullTerminated(buffer, header.value) < 0 ? -1 : 0;
}

// Takes an absolute http or https address apart and returns a new Url that the caller frees. A
// missing header, a relative address such as "/next", another scheme or a bad port gives null.
Url* getRedirectionURL(const HttpUrlConnection* connection) {
    std::unique_ptr<StringBuffer, StringBufferFree> location(newStringBuffer(kLocationStep));
    if (location == nullptr || findHeaderValueByKey("Location", connection, location.get()) != 0)
        return nullptr;
    std::string_view text(getString(location.get()),
                          static_cast<std::size_t>(getSize(location.get())));
    std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return nullptr;
    std::string_view scheme = text.substr(0, colon);
    int protocol = HTTP_PROTOCOL;
    int port = kHttpDefaultPort;
    // Tested first, since "https" also starts with "http" and would otherwise get the wrong
    // protocol and port.
    if (scheme.starts_with("https")) {
        protocol = HTTPS_PROTOCOL;
        port = kHttpsDefaultPort;
    } else if (!scheme.starts_with("http")) {
        return nullptr;
    }
    std::string_view rest = text.substr(colon + 1);
    if (rest.starts_with("//")) rest.remove_prefix(2);
    std::string_view host;
    std::string_view pathRest;
    // Brackets enclose an IPv6 literal, whose own colons must not be taken for the port separator.
    // They are left out of the host, and getHostHeaderValueByUrl and sendHttpRequest put them
    // back.
    if (rest.find('[') != std::string_view::npos) {
        std::size_t open = rest.find('[');
        std::size_t close = rest.find(']', open);
        if (close == std::string_view::npos) return nullptr;
        host = rest.substr(open + 1, close - open - 1);
        std::string_view after = rest.substr(close + 1);
        if (after.starts_with(":")) {
            std::size_t slash = after.find('/');
            if (slash == std::string_view::npos) return nullptr;
            // In ":8080/a" the slash is at 5, so the 4 characters from position 1 are the port.
            port = parsePort(after.substr(1, slash - 1));
            if (port < 0) return nullptr;
            pathRest = after.substr(slash + 1);
        } else {
            std::size_t slash = after.find('/');
            pathRest = slash == std::string_view::npos ? after : after.substr(slash + 1);
        }
    } else {
        // The port's ':' belongs to the authority: a ':' in the path is data.
        std::size_t slash = rest.find('/');
        std::size_t portColon = rest.substr(0, slash).find(':');
        if (portColon != std::string_view::npos) {
            if (slash == std::string_view::npos) return nullptr;
            host = rest.substr(0, portColon);
            // In "host:8080/a" the colon is at 4 and the slash at 9, so 9 - 4 - 1 = 4 characters,
            // "8080", are the port and "a" is the rest of the path.
            port = parsePort(rest.substr(portColon + 1, slash - portColon - 1));
            if (port < 0) return nullptr;
        } else {
            if (slash == std::string_view::npos) return nullptr;
            host = rest.substr(0, slash);
        }
        pathRest = rest.substr(slash + 1);
    }
    // The slash was cut off with the host and is put back here, so an empty rest still gives "/".
    std::string path = "/" + std::string(pathRest);
    std::string hostText(host);
    return newUrl(protocol, hostText.c_str(), static_cast<uint16_t>(port), path.c_str());
}

// Leaves the port out when it is the protocol's default: http gives "host" for port 80 and
// "host:8080" for 8080, while https with port 80 gives "host:80". Returns -1, with nothing
// written, when the value and its NUL do not fit.
int getHostHeaderValueByUrl(const Url* url, char* buffer, int size) {
    if (url == nullptr || buffer == nullptr || size < 1) return -1;
    std::string portText;
    bool defaultPort = (url->protocol == HTTP_PROTOCOL && url->port == kHttpDefaultPort) ||
                       (url->protocol == HTTPS_PROTOCOL && url->port == kHttpsDefaultPort) ||
                       (url->protocol != HTTP_PROTOCOL && url->protocol != HTTPS_PROTOCOL);
    if (!defaultPort) portText = std::to_string(url->port);
    // Without brackets the colons of the literal would run into the one before the port.
    bool bracketed = isIpv6Literal(url->host);
    std::string value = bracketed ? "[" + std::string(url->host) + "]" : std::string(url->host);
    if (!portText.empty()) value += ":" + portText;
    if (value.size() + 1 > static_cast<std::size_t>(size)) return -1;
    std::memcpy(buffer, value.c_str(), value.size() + 1);
    return 0;
}

// A code outside the table gets the unknown text, so the result is never null.
const char* getHttpMessage(int code) {
    if (code < 0 || code >= static_cast<int>(std::size(kHttpMessages))) return kUnknownMessage;
    return kHttpMessages[code];
}

// Just 301 and 302 count; another 3xx status is reported as HTTP_OK and left to the caller to
// inspect.
int checkHttpRedirection(int status) {
    return status == 301 || status == 302 ? 1 : 0;
}

int writeHttpHeader(StreamOps* stream, const HeaderData* header) {
    if (stream == nullptr || header == nullptr) return -1;
    return writePieces(stream, {header->name, ":", " ", header->value, kCrLf}) ? 0 : -1;
}

// Writes the request line, headers, an empty line and, for HTTP_POST, the body. It does not flush,
// so a buffered caller must. After -1 part of the request may already be out.
int sendHttpRequest(StreamOps* stream, HttpUrlConnection* connection) {
    if (stream == nullptr || connection == nullptr || connection->transport == nullptr) return -1;
    const HttpHandleCon& transport = *connection->transport;
    const Url& url = *transport.url;
    if (!writePieces(stream, {httpMethods[connection->method], " "})) return -1;
    if (transport.proxy != nullptr && url.protocol == HTTP_PROTOCOL) {
        // An IPv6 literal host needs its brackets in an absolute address.
        bool bracketed = isIpv6Literal(url.host);
        std::string port = std::to_string(url.port);
        if (!writePieces(stream, {"http://", bracketed ? "[" : "", url.host, bracketed ? "]" : "",
                                  ":", port}))
            return -1;
    }
    if (!writePieces(stream, {url.path, " ", kVersion, kCrLf})) return -1;
    if (connection->hostHeader != nullptr && writeHttpHeader(stream, connection->hostHeader) != 0)
        return -1;
    for (int i = 0; i < connection->requestHeaderCount; ++i) {
        if (writeHttpHeader(stream, connection->requestHeaders[i]) != 0) return -1;
    }
    bool post = connection->method == HTTP_POST && connection->body != nullptr;
    if (post) {
        // The announced length must equal what is written below: the text plus the recorded file
        // sizes. With 250 bytes of text and a file of 1000 it is 1250.
        int64_t total = getSize(connection->body.get());
        for (const HttpBodyFile& file : connection->bodyFiles) total += file.size;
        std::string length = std::to_string(total);
        if (!writePieces(stream, {"Content-Length", ":", " ", length, kCrLf})) return -1;
    }
    if (writePiece(stream, kCrLf) < 0) return -1;
    if (post) {
        std::string_view body(getString(connection->body.get()),
                              static_cast<std::size_t>(getSize(connection->body.get())));
        // Weaves the files into the text. With 250 bytes and one file at 200, bytes 0 to 199 go
        // out, then the file, then the last 50. Positions never decrease because text and files
        // are appended in order, and two files at one position have an empty piece between them.
        std::size_t from = 0;
        for (const HttpBodyFile& file : connection->bodyFiles) {
            const auto at = static_cast<std::size_t>(file.at);
            if (writePiece(stream, body.substr(from, at - from)) < 0 ||
                !sendBodyFile(stream, file))
                return -1;
            from = at;
        }
        if (writePiece(stream, body.substr(from)) < 0) return -1;
    }
    return 0;
}

// In "HTTP/1.0 200 OK" the blanks at 8 and 12 enclose the status; the reason is all that follows
// and may hold blanks itself. A line without a reason is refused. Fields are stored after all
// checks, so a refused line changes nothing.
int parseHttpResponseLine(HttpUrlConnection* connection, const char* line) {
    if (connection == nullptr || line == nullptr) return -1;
    std::string_view text(line);
    std::size_t first = text.find(' ');
    if (first == std::string_view::npos) return -1;
    std::size_t second = text.find(' ', first + 1);
    if (second == std::string_view::npos) return -1;
    std::string status(text.substr(first + 1, second - first - 1));
    std::string_view reason = text.substr(second + 1);
    int value = 0;
    if (stringToInt(status.c_str(), &value) != 1 || reason.empty()) return -1;
    copyText(connection->responseVersion, sizeof connection->responseVersion,
             text.substr(0, first));
    connection->responseStatus = value;
    copyText(connection->responseReason, sizeof connection->responseReason, reason);
    return 0;
}

namespace {

// parseHttpHeader, also telling whether the value was cut to its field.
int parseHeader(HeaderData* header, std::string_view line, bool* cut) {
    *header = HeaderData{};
    *cut = false;
    // Splits at the first colon, so a value such as an address may contain more of them.
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return -1;
    copyText(header->name, sizeof header->name, line.substr(0, colon));
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    // The name is already stored at this point, so an empty value returns -1 but leaves an entry
    // with a name.
    if (value.empty()) return -1;
    *cut = copyText(header->value, sizeof header->value, value);
    return 0;
}

}  // namespace

// The caller is not told when the value was cut.
int parseHttpHeader(HeaderData* header, const char* line) {
    if (header == nullptr || line == nullptr) return -1;
    bool cut = false;
    return parseHeader(header, line, &cut);
}

// Reads lines up to and including the empty one and leaves the body unread. A redirection also
// returns 0, with HTTP_REDIRECTION in code; -1 means the answer could not be used.
int readHttpResponse(StreamOps* stream, HttpUrlConnection* connection, int* code) {
    int ignored = 0;
    if (code == nullptr) code = &ignored;
    if (stream == nullptr || connection == nullptr) {
        *code = HTTP_INTERNAL_ERROR;
        return -1;
    }
    std::unique_ptr<StringBuffer, StringBufferFree> line(newStringBuffer(kLineStep));
    if (line == nullptr) {
        *code = HTTP_INTERNAL_ERROR;
        return -1;
    }
    int fetched = fetchLine(stream, line.get());
    if (fetched != 1) {
        *code = fetched == 0 ? HTTP_INTERNAL_ERROR : HTTP_IO_ERROR;
        return -1;
    }
    // The status line comes first, since nothing after it can be interpreted when this is not an
    // HTTP answer.
    if (parseHttpResponseLine(connection, getString(line.get())) != 0) {
        std::string logged(getString(line.get()));
        if (logged.size() > kLoggedLineLength) logged.resize(kLoggedLineLength);
        Error(traceLoggers[TRACE_NETWORK], kFile, "readHttpResponse", __LINE__,
              "Http response message=%s", LUM_PARM_STRING, logged.c_str(), LUM_PARM_END);
        *code = HTTP_DATA_FORMAT_ERROR;
        return -1;
    }
    int result = checkHttpRedirection(connection->responseStatus) ? HTTP_REDIRECTION : HTTP_OK;
    connection->responseHeaderCount = 0;
    connection->bodyReader.expected = -1;
    bool haveLength = false;
    for (;;) {
        fetched = fetchLine(stream, line.get());
        if (fetched != 1) {
            *code = fetched == 0 ? HTTP_INTERNAL_ERROR : HTTP_IO_ERROR;
            return -1;
        }
        if (getSize(line.get()) == 0) break;
        // Checked before the slot is taken, as responseHeaders holds a fixed number of entries.
        if (connection->responseHeaderCount >= kHttpMaxHeaders) {
            Error(traceLoggers[TRACE_NETWORK], kFile, "readHttpResponse", __LINE__,
                  "Http response has more than %d header lines", LUM_PARM_INT, kHttpMaxHeaders,
                  LUM_PARM_END);
            *code = HTTP_DATA_FORMAT_ERROR;
            return -1;
        }
        // The slot is used whatever parseHeader returns: a line without a colon leaves an empty
        // entry instead of failing the answer, but still counts towards the limit.
        HeaderData& header = connection->responseHeaders[connection->responseHeaderCount++];
        std::string_view text(getString(line.get()), static_cast<std::size_t>(getSize(line.get())));
        // A NUL inside the line ends the text, as for any C text.
        text = text.substr(0, std::strlen(getString(line.get())));
        bool cut = false;
        parseHeader(&header, text, &cut);
        if (cut && std::find(std::begin(kUsedHeaders), std::end(kUsedHeaders),
                             std::string_view(header.name)) != std::end(kUsedHeaders)) {
            Error(traceLoggers[TRACE_NETWORK], kFile, "readHttpResponse", __LINE__,
                  "Http response header %s is longer than %d characters", LUM_PARM_STRING,
                  header.name, LUM_PARM_INT, kHeaderValueSize - 1, LUM_PARM_END);
            *code = HTTP_DATA_FORMAT_ERROR;
            return -1;
        }
        // The first Content-Length counts and later ones are ignored. A cut or malformed value
        // gives -1, and the body then ends wherever the stream does.
        if (!haveLength && equalsNoCase(header.name, "Content-Length")) {
            haveLength = true;
            connection->bodyReader.expected = cut ? -1 : parseContentLength(header.value);
        }
    }
    *code = result;
    return 0;
}

// Opens the multipart body, so no line break precedes the boundary. The caller writes the part's
// content next. Like the other part functions it returns 1 on success and -1 on failure.
int startFirstMultipartBody(StreamOps* stream, const char* contentType) {
    if (stream == nullptr) return -1;
    HeaderData type{};
    copyText(type.name, sizeof type.name, "Content-Type");
    copyText(type.value, sizeof type.value, textOf(contentType));
    if (!writePieces(stream, {kMultipartBoundary, kCrLf})) return -1;
    if (writeHttpHeader(stream, &type) != 0) return -1;
    return writePiece(stream, kCrLf) < 0 ? -1 : 1;
}

// The leading line break ends the content of the previous part, so this must follow an earlier
// one.
int startNextMultipartBody(StreamOps* stream, const char* contentType, const char* partName,
                           const char* fileName) {
    if (stream == nullptr) return -1;
    std::string_view part = textOf(partName);
    std::string_view file = textOf(fileName);
    // The fixed text around the names takes 31 bytes, so the longest value has 31 + 96 = 127, or
    // 128 with its NUL. The check precedes the first write, so refused names leave the body
    // untouched.
    if (part.size() + file.size() > kMaxPartNames) return -1;
    if (!writePieces(stream, {kCrLf, kMultipartBoundary, kCrLf})) return -1;
    HeaderData disposition{};
    copyText(disposition.name, sizeof disposition.name, "Content-Disposition");
    std::string value =
        "form-data; name=\"" + std::string(part) + "\"; filename=\"" + std::string(file) + "\"";
    copyText(disposition.value, sizeof disposition.value, value);
    HeaderData type{};
    copyText(type.name, sizeof type.name, "Content-Type");
    copyText(type.value, sizeof type.value, textOf(contentType));
    if (writeHttpHeader(stream, &disposition) != 0 || writeHttpHeader(stream, &type) != 0)
        return -1;
    return writePiece(stream, kCrLf) < 0 ? -1 : 1;
}

// Starts a plain text part with a content type alone, without a part name or file name.
int startNextScpBody(StreamOps* stream) {
    if (stream == nullptr) return -1;
    HeaderData type{};
    copyText(type.name, sizeof type.name, "Content-Type");
    copyText(type.value, sizeof type.value, "text/plain");
    if (!writePieces(stream, {kCrLf, kMultipartBoundary, kCrLf})) return -1;
    if (writeHttpHeader(stream, &type) != 0) return -1;
    return writePiece(stream, kCrLf) < 0 ? -1 : 1;
}

// The two dashes behind the boundary mark the end of the whole body, so this comes after the last
// part's content.
int endMultipartBody(StreamOps* stream) {
    if (stream == nullptr) return -1;
    return writePieces(stream, {kCrLf, kMultipartBoundary, "--", kCrLf}) ? 1 : -1;
}
