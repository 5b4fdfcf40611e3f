// The stream operations record shared by the file, line, socket, TLS,
// buffered and HTTP-body streams.
#pragma once

#include <cstddef>

// Negative results of stream operations.
enum StreamResult : int {
    STREAM_ERROR = -3,                 // file or socket error, failed create, unsupported mode
    STREAM_END = -6,                   // end of stream
    STREAM_TLS_IO_ERROR = -10,         // TLS read or write error
    STREAM_TLS_SETUP_ERROR = -11,      // TLS set-up error
    STREAM_TLS_CERT_REFUSED = -12,     // TLS handshake refused for certificate reasons
    STREAM_FILE_NOT_FOUND = -15,       // the file to be opened does not exist
};

// Six slots in this order. open returns 0 or a StreamResult; read and write
// return a byte count or a negative StreamResult; flags are passed as 0 and
// ignored; close releases the transport without freeing memory.
struct StreamOps {
    void* context;
    int (*open)(void* context);
    int (*read)(void* context, char* buffer, int length, int flags);
    int (*write)(void* context, const char* buffer, int length, int flags);
    int (*close)(void* context);
    void (*destroy)(StreamOps* stream);
};
