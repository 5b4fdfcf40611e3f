// The HTTP client's answer reading over any bytes: status line, headers and
// body through the connection's own buffered stream, over an in-memory
// transport instead of a socket.
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_memory_stream.h"
#include "fuzz_support.h"
#include "net/http_client.h"
#include "net/socket_stream.h"

namespace {

bool terminatedWithin(const char* text, size_t size) {
    return std::memchr(text, '\0', size) != nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t* answer = data + 1;
    const size_t answerSize = size - 1;
    // The first byte picks the size of each transport read and the method.
    wex::fuzz::MemoryStream transport(answer, answerSize, data[0] % 64 + 1);
    Url* url = newUrl(HTTP_PROTOCOL, "server.example", 80, "/scp/service");
    FUZZ_CHECK(url != nullptr);
    int code = -1;
    HttpUrlConnection* connection = newHttpUrlConnection(url, nullptr, 10, &code);
    FUZZ_CHECK(connection != nullptr && code == HTTP_OK);
    // The socket stream made for the address gives way to the memory stream.
    closeSocketStream(connection->transport->stream);
    connection->transport->stream = transport.ops();
    const bool post = (data[0] & 0x80) != 0;
    FUZZ_CHECK(setMethod(connection, post ? HTTP_POST : HTTP_GET) == 0);
    if (post) {
        StreamOps* body = getOutputStream(connection);
        FUZZ_CHECK(body != nullptr && body->write(body->context, "x|y", 3, 0) == 3);
    }

    StreamOps* input = getInputStream(connection, &code);
    if (input == nullptr) {
        // A failed answer is one of the reader's codes, with nothing to read.
        FUZZ_CHECK(code == HTTP_INTERNAL_ERROR || code == HTTP_IO_ERROR ||
                   code == HTTP_DATA_FORMAT_ERROR);
        FUZZ_CHECK(connection->bufferedStream == nullptr && transport.closed());
    } else {
        FUZZ_CHECK(code == HTTP_OK || code == HTTP_REDIRECTION);
        FUZZ_CHECK((code == HTTP_REDIRECTION) ==
                   (checkHttpRedirection(connection->responseStatus) == 1));
        FUZZ_CHECK(terminatedWithin(connection->responseVersion, kHttpVersionSize));
        FUZZ_CHECK(terminatedWithin(connection->responseReason, kHttpReasonSize));
        FUZZ_CHECK(connection->responseReason[0] != '\0');
        FUZZ_CHECK(connection->responseHeaderCount >= 0 &&
                   connection->responseHeaderCount <= kHttpMaxHeaders);
        for (int i = 0; i < connection->responseHeaderCount; ++i) {
            const HeaderData& h = connection->responseHeaders[i];
            FUZZ_CHECK(terminatedWithin(h.name, kHeaderNameSize));
            FUZZ_CHECK(terminatedWithin(h.value, kHeaderValueSize));
        }
        // The body is what follows the headers, to the end of the answer.
        std::string body;
        char piece[257];
        int rc = 0;
        for (;;) {
            const int want = 1 + static_cast<int>(body.size() % 256);
            rc = input->read(input->context, piece, want, 0);
            if (rc <= 0) break;
            FUZZ_CHECK(rc <= want);
            body.append(piece, static_cast<size_t>(rc));
        }
        FUZZ_CHECK(rc == STREAM_END || rc == STREAM_ERROR);
        FUZZ_CHECK(body.size() <= answerSize);
        const std::string_view whole(reinterpret_cast<const char*>(answer), answerSize);
        FUZZ_CHECK(whole.substr(answerSize - body.size()) == body);
        // A body cut short of its Content-Length is an error, never its end.
        const HttpBodyReader& reader = connection->bodyReader;
        FUZZ_CHECK(reader.received == static_cast<int64_t>(body.size()));
        if (reader.expected >= 0 && reader.received < reader.expected)
            FUZZ_CHECK(rc == STREAM_ERROR);
        if (rc == STREAM_ERROR) FUZZ_CHECK(reader.expected > reader.received);

        HeaderData found{};
        if (getResponseHeaderByName(connection, "Location", &found) == 0) {
            Url* next = getRedirectionURL(connection);
            if (next != nullptr) {
                FUZZ_CHECK(next->protocol == HTTP_PROTOCOL || next->protocol == HTTPS_PROTOCOL);
                FUZZ_CHECK(terminatedWithin(next->host, kUrlHostSize));
                FUZZ_CHECK(terminatedWithin(next->path, kUrlPathSize) && next->path[0] == '/');
            }
            std::free(next);
        }
    }
    // The buffered stream borrows the transport: it goes first.
    connection->bufferedStream.reset();
    connection->transport->stream = nullptr;
    freeHttpUrlConnection(connection);
    std::free(url);
    return 0;
}
