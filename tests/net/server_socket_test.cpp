// Server sockets on loopback: listening sockets on a free port, accepted
// clients as socket streams, and the stop pipe that ends the accept wait.
#include "net/server_socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <future>
#include <string>

#include "net/socket_stream.h"
#include "net_test_peer.h"

namespace {

using nettest::Fd;

// Runs the server socket layer against real loopback connections. A test makes a record for port
// 0, opens it so that the system picks a free port, reads that port back with ipv4Port and
// connects a plain client with connectTo. server_socket_accept then hands out the client as a
// stream table that the test closes and frees. The fixture sets up both socket layers and takes
// them down around each test, so a stop given in one does not reach the next. ServerHolder closes
// the listening sockets before it frees their record, and does so before TearDown runs.
struct ServerHolder {
    ServerSocketStream* stream;
    explicit ServerHolder(ServerSocketStream* s) : stream(s) {}
    // A copy would close and free the same record a second time.
    ServerHolder(const ServerHolder&) = delete;
    ServerHolder& operator=(const ServerHolder&) = delete;
    ~ServerHolder() {
        // Also runs on records that were never opened or that the test has already closed, so
        // closing has to be repeatable.
        server_socket_close(stream);
        closeServerSocketStream(stream);
    }
};

// The port and address of the IPv4 listening socket; port 0 when none.
uint16_t ipv4Port(const ServerSocketStream& stream, in_addr* bound = nullptr) {
    for (int i = 0; i < stream.count; ++i) {
        // Large enough for an address of either family; the family is checked before the cast to
        // the IPv4 form.
        sockaddr_storage address{};
        socklen_t size = sizeof address;
        const int fd = stream.sockets[static_cast<std::size_t>(i)];
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) continue;
        if (address.ss_family != AF_INET) continue;
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
        // Left in network byte order, so callers convert before they compare.
        if (bound != nullptr) *bound = v4->sin_addr;
        return ntohs(v4->sin_port);
    }
    return 0;
}

// The kernel completes the connect from the listen queue, so a test can connect first and accept
// afterwards on the same thread. On failure the result holds no descriptor, which callers see as a
// negative number.
Fd connectTo(uint16_t port) {
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        return Fd();
    }
    return fd;
}

class ServerSocketTest : public ::testing::Test {
 protected:
    // Accepted clients are socket streams, so the socket layer is needed next to the server one.
    // TearDown closes them in reverse order.
    void SetUp() override {
        ASSERT_EQ(initServerSocketIF(), 0);
        ASSERT_EQ(initSocketIF(), 0);
    }
    void TearDown() override {
        closeSocketIF();
        closeServerSocketIF();
    }
};

TEST_F(ServerSocketTest, NewRecordIsEmpty) {
    ServerHolder server(newServerSocketStream(0, 5, 8, 1));
    ASSERT_NE(server.stream, nullptr);
    EXPECT_EQ(server.stream->count, 0);
    // -1 stands for no socket, as 0 is a valid descriptor number.
    EXPECT_EQ(server.stream->highest, -1);
    for (int fd : server.stream->sockets) ASSERT_EQ(fd, -1);
}

TEST_F(ServerSocketTest, AcceptsLoopbackClientAsSocketStream) {
    // The time-out of 7 differs from the 5 used elsewhere and is looked for again in the accepted
    // stream. The last argument, 1, limits listening to loopback.
    ServerHolder server(newServerSocketStream(0, 7, 8, 1));
    ASSERT_EQ(server_socket_open(server.stream), 0);
    ASSERT_GE(server.stream->count, 1);
    // Worked out again from the open sockets, to compare with the value the record keeps.
    int highest = -1;
    for (int i = 0; i < server.stream->count; ++i) {
        highest = std::max(highest, server.stream->sockets[static_cast<std::size_t>(i)]);
    }
    EXPECT_EQ(server.stream->highest, highest);
    in_addr bound{};
    const uint16_t port = ipv4Port(*server.stream, &bound);
    ASSERT_NE(port, 0);
    EXPECT_EQ(ntohl(bound.s_addr), INADDR_LOOPBACK);  // loopback only

    Fd client = connectTo(port);
    ASSERT_GE(client.get(), 0);
    StreamOps* accepted = nullptr;
    ASSERT_EQ(server_socket_accept(server.stream, &accepted), kAcceptClient);
    ASSERT_NE(accepted, nullptr);
    auto* context = static_cast<SocketStream*>(accepted->context);
    EXPECT_EQ(context->timeout, 7);
    // An accepted stream never had a host to connect to.
    EXPECT_EQ(context->host, nullptr);

    ASSERT_EQ(::send(client.get(), "hello", 5, 0), 5);
    char buffer[8] = {};
    EXPECT_EQ(accepted->read(accepted->context, buffer, 5, 0), 5);
    EXPECT_EQ(std::string(buffer, 5), "hello");
    EXPECT_EQ(accepted->write(accepted->context, "back", 4, 0), 4);
    EXPECT_EQ(nettest::readExactly(client.get(), 4), "back");
    // The caller owns the accepted table. Its close entry needs the context, so it has to run
    // before the table is freed.
    accepted->close(accepted->context);
    closeSocketStream(accepted);

    server_socket_close(server.stream);
    EXPECT_EQ(server.stream->count, 0);
    EXPECT_EQ(server.stream->highest, -1);
    // With the listening socket gone, a new connect to the same port is refused.
    EXPECT_FALSE(connectTo(port).get() >= 0);
}

TEST_F(ServerSocketTest, AllAddressesListenOnEveryFamily) {
    ServerHolder server(newServerSocketStream(0, 5, 8, 0));
    ASSERT_EQ(server_socket_open(server.stream), 0);
    in_addr bound{};
    const uint16_t port = ipv4Port(*server.stream, &bound);
    ASSERT_NE(port, 0);
    // The wildcard address includes loopback, so connectTo still reaches this server.
    EXPECT_EQ(bound.s_addr, htonl(INADDR_ANY));
    Fd client = connectTo(port);
    ASSERT_GE(client.get(), 0);
    StreamOps* accepted = nullptr;
    ASSERT_EQ(server_socket_accept(server.stream, &accepted), kAcceptClient);
    accepted->close(accepted->context);
    closeSocketStream(accepted);
}

TEST_F(ServerSocketTest, StopEndsWaitingAndLaterAccepts) {
    ServerHolder server(newServerSocketStream(0, 5, 8, 1));
    ASSERT_EQ(server_socket_open(server.stream), 0);
    StreamOps* accepted = nullptr;
    // The accept blocks, so it runs on its own thread. It writes to accepted, which this thread
    // reads only after get() has returned.
    auto waiting = std::async(std::launch::async,
                              [&] { return server_socket_accept(server.stream, &accepted); });
    // Still waiting after 200 ms shows that the accept blocks when there is no client, and that
    // the stop below is what ends it.
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    ASSERT_EQ(stopServerSocketIF(), 0);
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(waiting.get(), kAcceptStopped);
    EXPECT_EQ(accepted, nullptr);

    // A pending client does not matter once the layer stops.
    Fd client = connectTo(ipv4Port(*server.stream));
    ASSERT_GE(client.get(), 0);
    EXPECT_EQ(server_socket_accept(server.stream, &accepted), kAcceptStopped);
    EXPECT_EQ(accepted, nullptr);
}

TEST_F(ServerSocketTest, OpenFailsWhenPortTaken) {
    ServerHolder first(newServerSocketStream(0, 5, 8, 1));
    ASSERT_EQ(server_socket_open(first.stream), 0);
    const uint16_t port = ipv4Port(*first.stream);
    // Another socket already listens on the IPv4 port; the IPv6 loopback
    // may still be free, so only the IPv4 address must be missing.
    ServerHolder second(newServerSocketStream(port, 5, 8, 1));
    // Either result is allowed, depending on whether the IPv6 address could be opened. A failed
    // open must leave no sockets in the record.
    const int rc = server_socket_open(second.stream);
    EXPECT_EQ(ipv4Port(*second.stream), 0);
    if (rc != 0) {
        EXPECT_EQ(second.stream->count, 0);
    }
}

TEST_F(ServerSocketTest, AcceptWithoutListeningSocketsFails) {
    ServerHolder server(newServerSocketStream(0, 5, 8, 1));
    StreamOps* accepted = nullptr;
    // With the stop given first, the accept returns at once although the record has no socket to
    // wait on.
    ASSERT_EQ(stopServerSocketIF(), 0);
    EXPECT_EQ(server_socket_accept(server.stream, &accepted), kAcceptStopped);
    // A null record gives -1 even in the stopped state, so it is told apart from a stop.
    EXPECT_EQ(server_socket_accept(nullptr, &accepted), -1);
}

}  // namespace
