// Listening TCP sockets on one port, an accept that the server stop pipe
// interrupts, and a socket stream for each accepted client.
#pragma once

#include <array>
#include <cstdint>

#include "common/stream.h"

inline constexpr int kMaxListeningSockets = 1024;

struct ServerSocketStream {
    uint16_t port;
    int clientTimeout;  // seconds, given to every accepted client's stream
    int backlog;
    int loopbackOnly;
    std::array<int, kMaxListeningSockets> sockets;  // in creation order; -1 when free
    int count;
    int highest;  // highest listening descriptor; -1 when none
};

// Results of server_socket_accept.
inline constexpr int kAcceptClient = 2;
inline constexpr int kAcceptStopped = 1;

// The server stop pipe: 0, or -1 when it cannot be created.
int initServerSocketIF();
// Closes its write end: every waiting and later accept returns 1. 0, or -1.
int stopServerSocketIF();
int closeServerSocketIF();

ServerSocketStream* newServerSocketStream(uint16_t port, int clientTimeout, int backlog,
                                          int loopbackOnly);
// Frees the record; close the sockets first.
void closeServerSocketStream(ServerSocketStream* stream);
// 0 when at least one listening socket exists, -1 otherwise.
int server_socket_open(ServerSocketStream* stream);
void server_socket_close(ServerSocketStream* stream);
// 2 with a client stream (newClientSocketStream; free with dov_sclose and
// closeSocketStream) in clientOut, 1 when the stop pipe fired, -1 on failure.
int server_socket_accept(ServerSocketStream* stream, StreamOps** clientOut);
