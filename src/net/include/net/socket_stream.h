// Client TCP streams: name resolution, connect, send and receive with
// time-outs, and the process-wide stop pipe that wakes every blocked socket.
#pragma once

#include <cstdint>

#include "common/stream.h"

// Context of a client TCP stream (StreamOps.context).
struct SocketStream {
    char* host;  // owned copy (hostLength + 1 bytes); null over an accepted socket
    uint16_t port;
    int timeout;  // seconds, for connect, receive and each send wait
    int socket;   // -1 while not connected
};

// A socket stream table (open dov_sopen, read dov_sread, write dov_swrite,
// close dov_sclose, destroy empty); it does not connect. Null when memory is
// short. Freed by closeSocketStream.
StreamOps* newSocketStream(const char* host, int hostLength, uint16_t port, int timeout);
// The same table over an already connected socket; its open entry must not be called.
StreamOps* newClientSocketStream(int socket, int timeout);
// Frees the host copy, the context and the table; does not close the socket.
void closeSocketStream(StreamOps* stream);

// 0 connected, or STREAM_ERROR when no resolved address could be connected.
int dov_sopen(void* context);
// One receive: the byte count, STREAM_END when the peer closed, STREAM_ERROR
// on failure, time-out or stop.
int dov_sread(void* context, char* buffer, int length, int flags);
// Sends the whole buffer: length on success (0 for length 0), STREAM_ERROR
// on failure, a wait without progress longer than the time-out, or a stop.
int dov_swrite(void* context, const char* buffer, int length, int flags);
// Closes the socket (descriptor -1); the result of close, 0 when not open.
int dov_sclose(void* context);

// 0 connected, -1 failed. A time-out of 0 waits without limit. The socket is
// blocking again afterwards.
int connect_non_blocking(int socket, const void* address, unsigned addressLength, int timeout);
// Bytes received (0 when the peer closed), -1 on failure, time-out or stop.
// A time-out of 0 does not wait: only data already there is received.
int receive_non_blocking(int socket, char* buffer, int length, int flags, int timeout);
// Sends all length bytes: length, or -1 on failure, stop, or when one wait
// for the socket to take more data exceeds the time-out (0: no limit).
int send_non_blocking(int socket, const char* buffer, int length, int flags, int timeout);

bool isIpv4Literal(const char* text);
bool isIpv6Literal(const char* text);

// The stop pipe: 0, or 1 when it cannot be created. A pipe of an earlier
// call is closed and the layer is no longer stopped.
int initSocketIF();
// Closes the write end: every waiting and later connect, send and receive
// fails at once. 0, or 1 when the close fails.
int stopSocketIF();
// Closes what is left of the pipe; the layer is no longer stopped. 0.
int closeSocketIF();
