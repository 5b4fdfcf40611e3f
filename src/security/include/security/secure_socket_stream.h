// The TLS stream: TLS over a connected client socket stream, presented as a
// StreamOps of its own. The handshake and records are the TLS library's; its
// socket I/O runs through two callbacks over the socket layer's receive and
// send, which honour the time-out and the stop pipe.
#pragma once

#include <string>

#include "common/stream.h"
#include "qorvex/qorvex.h"

// Context of a TLS stream (StreamOps.context).
struct SecureSocketStream {
    StreamOps* inner;       // the connected socket stream; owned by the creator
    qor_handle connection;  // null until the open entry obtains one, and again after close
    // Host the server's certificate must name (the URL's, also through a
    // proxy's tunnel); empty: the chain alone decides.
    std::string serverName;
};

// A TLS stream table over a socket stream (open dov_ssopen, read dov_ssread,
// write dov_sswrite, close dov_ssclose, destroy empty); null when memory is
// short. serverName may be null.
[[nodiscard]] StreamOps* newSecureSocketStream(StreamOps* inner, const char* serverName);
// Frees the context and the table; neither the TLS connection nor the inner stream.
void closeSecureSocketStream(StreamOps* stream);
// Makes this TLS stream the HTTP client's for https transports; the
// programs call it once at start-up, before any connection.
void installSecureSocketStream();

// The handshake on the current TLS environment: 0, STREAM_TLS_SETUP_ERROR,
// or STREAM_TLS_CERT_REFUSED when the server's certificate was refused.
int dov_ssopen(void* context);
// One TLS read: the count, STREAM_END when the peer closed the TLS
// connection, STREAM_TLS_IO_ERROR otherwise.
int dov_ssread(void* context, char* buffer, int length, int flags);
// One TLS write: the count, or STREAM_TLS_IO_ERROR.
int dov_sswrite(void* context, const char* buffer, int length, int flags);
// Releases the TLS connection; the socket stays open for its owner. 0.
int dov_ssclose(void* context);

// The TLS library's I/O: userData is the time-out in seconds as decimal
// text. The count, 0 when the peer closed, -1 on failure, time-out or stop.
int receive_callback(int socket, char* buffer, int length, char* userData);
// The whole buffer, waiting for room without limit but ending on a stop:
// the count or -1.
int send_callback(int socket, const char* buffer, int length);

// A peer id folded into an int for log lines: the low 7 bits of at most the
// first three bytes (of at most four), little end first; 0 for one byte or none.
int getPeerIdInt(const char* bytes, int length);
