// The HTTP/1.0 client of the service protocol: addresses, connection
// headers, one connection object per exchange (direct, through an HTTP
// proxy, or through a CONNECT tunnel), the response reader and the
// multipart part heads of uploads.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common/stream.h"
#include "net/buffered_stream.h"
#include "net/scp_protocol.h"
#include "wex/unique_fd.h"

// Field sizes (characters plus the NUL).
inline constexpr int kUrlHostSize = 512;
inline constexpr int kUrlPathSize = 1024;
inline constexpr int kHeaderNameSize = 64;
inline constexpr int kHeaderValueSize = 128;
inline constexpr int kHttpVersionSize = 11;
inline constexpr int kHttpReasonSize = 128;
// Request and response headers a connection holds.
inline constexpr int kHttpMaxHeaders = 20;
// The buffered stream of one exchange.
inline constexpr int kHttpChunkSize = 4096;
// Growth step of a POST body.
inline constexpr int kHttpBodyStep = 4096;
// Time-out used when the caller passes 0.
inline constexpr int kHttpDefaultTimeout = 180;

enum HttpProtocol : int { HTTP_PROTOCOL = 0, HTTPS_PROTOCOL = 1 };
enum HttpMethod : int { HTTP_GET = 0, HTTP_POST = 1, HTTP_CONNECT = 2 };

// HTTP client result codes (texts from getHttpMessage).
enum HttpResult : int {
    HTTP_OK = 0,
    HTTP_PROTOCOL_NOT_SUPPORTED = 1,
    HTTP_INTERNAL_ERROR = 2,
    HTTP_CONNECT_ERROR = 3,
    HTTP_IO_ERROR = 4,
    HTTP_DATA_FORMAT_ERROR = 5,
    HTTP_REDIRECTION = 6,
};

struct Url {
    int protocol;
    char host[kUrlHostSize];
    uint16_t port;
    char path[kUrlPathSize];
};
extern const char* const protocolNames[2];

struct Proxy {
    char host[kUrlHostSize];
    uint16_t port;
};

struct HeaderData {
    char name[kHeaderNameSize];
    char value[kHeaderValueSize];
};

// The connection headers, in this order at the head of every request.
extern const HeaderData userAgentHeader;
extern const HeaderData connectionHeader;
extern const HeaderData pragmaHeader;
extern const HeaderData cacheControlHeader;
extern const HeaderData contentTypeMultipart;
// The multipart delimiter (also the content type's boundary parameter).
inline constexpr const char* kMultipartBoundary = "---------------------------7d732c1530bd4";
extern const char* const httpMethods[3];

// The transport of one exchange.
struct HttpHandleCon {
    const Url* url;      // borrowed
    const Proxy* proxy;  // borrowed, or null
    uint16_t timeout;    // seconds
    StreamOps* stream;   // socket stream (or TLS stream over one)
};

struct HttpHandleConFree {
    void operator()(HttpHandleCon* transport) const noexcept;
};
struct BufferedStreamFree {
    void operator()(BufferedStream* stream) const noexcept { closeBufferedStream(stream); }
};
struct StringBufferFree {
    void operator()(StringBuffer* buffer) const noexcept { freeStringBuffer(buffer); }
};

// State of the response body stream: a body announced with a valid
// Content-Length must deliver that many bytes before the end of the stream.
struct HttpBodyReader {
    BufferedStream* stream;  // borrowed from the connection
    int64_t expected;        // -1 without a valid Content-Length
    int64_t received;
};

// A file whose bytes follow the first `at` bytes of the request body; they are
// read from the file while the request goes out, so an upload is never held
// in memory. The size is taken when the file is added.
struct HttpBodyFile {
    int64_t at;
    wex::UniqueFd fd;
    int64_t size;
};

// One exchange.
struct HttpUrlConnection {
    std::unique_ptr<HttpHandleCon, HttpHandleConFree> transport;
    std::unique_ptr<BufferedStream, BufferedStreamFree> bufferedStream;
    int method;
    const HeaderData* requestHeaders[kHttpMaxHeaders];
    int requestHeaderCount;
    std::unique_ptr<StringBuffer, StringBufferFree> body;
    std::vector<HttpBodyFile> bodyFiles;
    char responseVersion[kHttpVersionSize];
    int responseStatus;
    char responseReason[kHttpReasonSize];
    HeaderData responseHeaders[kHttpMaxHeaders];
    int responseHeaderCount;
    const HeaderData* hostHeader;  // borrowed
    std::unique_ptr<StreamOps> inputStream;
    std::unique_ptr<StreamOps> outputStream;
    HttpBodyReader bodyReader;
};

// How an https transport gets its TLS stream over the connected socket
// stream. The TLS stream lives above this library (its handshake runs on the
// toolkit's environments), so it installs itself here once at start-up;
// without it an https exchange fails as "Https transport not available".
struct SecureStreamFactory {
    // The TLS stream over inner, whose certificate must name serverName
    // (may be null); null when memory is short.
    StreamOps* (*open)(StreamOps* inner, const char* serverName);
    // Frees a stream open made (not the TLS connection) and hands back the
    // inner socket stream it ran over, for its owner to close.
    StreamOps* (*release)(StreamOps* stream);
};
// Installs the factory (null: none); the table must outlive every transport.
void setSecureStreamFactory(const SecureStreamFactory* factory);

// Records with their texts cut to the fields; null when memory is short.
// Released with std::free.
Url* newUrl(int protocol, const char* host, uint16_t port, const char* path);
Proxy* newProxy(const char* host, uint16_t port);
HeaderData* newHeaderData(const char* name, const char* value);

HttpHandleCon* newHttpHandleCon(const Url* url, const Proxy* proxy, uint16_t timeout, int* code);
void freeHttpHandleCon(HttpHandleCon* transport);

// A time-out of 0 means kHttpDefaultTimeout seconds.
HttpUrlConnection* newHttpUrlConnection(const Url* url, const Proxy* proxy, uint16_t timeout,
                                        int* code);
void freeHttpUrlConnection(HttpUrlConnection* connection);

int setMethod(HttpUrlConnection* connection, int method);
int setRequestHeader(HttpUrlConnection* connection, const HeaderData* header);
void setHostHeader(HttpUrlConnection* connection, const HeaderData* header);
void setRequestMultipart(HttpUrlConnection* connection);
void setHttpUserAgentHeader(HttpUrlConnection* connection, const HeaderData* header);

// Write appends to the POST body; null for other methods.
StreamOps* getOutputStream(HttpUrlConnection* connection);
// Adds the bytes of the file at path to a request body stream of
// getOutputStream at the current end, to be read when the request is sent:
// 1 added, 0 when out is not a request body stream (the caller writes the
// bytes itself), -1 when the file cannot be opened as a regular file (errno).
int appendFileToBody(StreamOps* out, const char* path);
// Sends the request and reads status line and headers; the returned stream
// reads the body. Null on failure (code set). Code 6 for a redirection.
StreamOps* getInputStream(HttpUrlConnection* connection, int* code);
// CONNECT exchange: the tunnelled socket stream (the caller owns it), or null.
StreamOps* getTunneledStream(HttpUrlConnection* connection, int* code);

int getResponseHeaderByName(const HttpUrlConnection* connection, const char* name,
                            HeaderData* header);
int findHeaderValueByKey(const char* name, const HttpUrlConnection* connection,
                         StringBuffer* buffer);
Url* getRedirectionURL(const HttpUrlConnection* connection);
int getHostHeaderValueByUrl(const Url* url, char* buffer, int size);

const char* getHttpMessage(int code);
int checkHttpRedirection(int status);

int sendHttpRequest(StreamOps* stream, HttpUrlConnection* connection);
int readHttpResponse(StreamOps* stream, HttpUrlConnection* connection, int* code);
int writeHttpHeader(StreamOps* stream, const HeaderData* header);
int parseHttpHeader(HeaderData* header, const char* line);
int parseHttpResponseLine(HttpUrlConnection* connection, const char* line);

int startFirstMultipartBody(StreamOps* stream, const char* contentType);
int startNextMultipartBody(StreamOps* stream, const char* contentType, const char* partName,
                           const char* fileName);
int startNextScpBody(StreamOps* stream);
int endMultipartBody(StreamOps* stream);
