// Socket streams against a loopback peer: connect, receive and send with
// time-outs, complete sends, end of stream, and the stop pipe.
#include "net/socket_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "net_test_peer.h"

namespace {

using nettest::Fd;
using nettest::Listener;

constexpr auto kJoinBound = std::chrono::seconds(30);

// A socket stream table freed (and closed) at the end of the scope.
struct StreamHolder {
    StreamOps* ops = nullptr;
    explicit StreamHolder(StreamOps* table) : ops(table) {}
    StreamHolder(const StreamHolder&) = delete;
    StreamHolder& operator=(const StreamHolder&) = delete;
    ~StreamHolder() {
        if (ops == nullptr) return;
        ops->close(ops->context);
        closeSocketStream(ops);
    }
    SocketStream* context() const { return static_cast<SocketStream*>(ops->context); }
    int open() const { return ops->open(ops->context); }
    int read(char* buffer, int length) const { return ops->read(ops->context, buffer, length, 0); }
    int write(const std::string& data) const {
        return ops->write(ops->context, data.data(), static_cast<int>(data.size()), 0);
    }
};

StreamOps* streamTo(const std::string& host, uint16_t port, int timeout) {
    return newSocketStream(host.c_str(), static_cast<int>(host.size()), port, timeout);
}

// Fills the accept queue of a listener with backlog 0 so that a further
// connect gets no answer: its SYN is dropped until the queue has room.
std::vector<Fd> fillAcceptQueue(const Listener& listener) {
    std::vector<Fd> held;
    for (int i = 0; i < 64; ++i) {
        Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(listener.port());
        ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
        pollfd p{fd.get(), POLLOUT, 0};
        if (::poll(&p, 1, 300) == 0) return held;  // this one stalls: the queue is full
        held.push_back(std::move(fd));
    }
    return held;
}

class SocketStreamTest : public ::testing::Test {
 protected:
    void SetUp() override { ASSERT_EQ(initSocketIF(), 0); }
    void TearDown() override { closeSocketIF(); }
};

TEST_F(SocketStreamTest, NewStreamCopiesHostAndDoesNotConnect) {
    const std::string host = "127.0.0.1trailing";
    StreamHolder stream(newSocketStream(host.c_str(), 9, 8080, 7));
    ASSERT_NE(stream.ops, nullptr);
    EXPECT_STREQ(stream.context()->host, "127.0.0.1");
    EXPECT_EQ(stream.context()->port, 8080);
    EXPECT_EQ(stream.context()->timeout, 7);
    EXPECT_EQ(stream.context()->socket, -1);
    EXPECT_EQ(stream.ops->open, &dov_sopen);
    EXPECT_EQ(stream.ops->read, &dov_sread);
    EXPECT_EQ(stream.ops->write, &dov_swrite);
    EXPECT_EQ(stream.ops->close, &dov_sclose);
    EXPECT_EQ(stream.ops->destroy, nullptr);
}

TEST_F(SocketStreamTest, ExchangeThenPeerCloseEndsStream) {
    Listener listener;
    ASSERT_NE(listener.port(), 0);
    StreamHolder stream(streamTo("127.0.0.1", listener.port(), 10));
    ASSERT_EQ(stream.open(), 0);
    EXPECT_GE(stream.context()->socket, 0);
    Fd peer = listener.accept();
    ASSERT_GE(peer.get(), 0);

    EXPECT_EQ(stream.write("request"), 7);
    EXPECT_EQ(nettest::readExactly(peer.get(), 7), "request");

    ASSERT_EQ(::send(peer.get(), "answer", 6, 0), 6);
    char buffer[16] = {};
    std::string got;
    while (got.size() < 6) {
        const int rc = stream.read(buffer, sizeof buffer);
        ASSERT_GT(rc, 0);
        got.append(buffer, static_cast<std::size_t>(rc));
    }
    EXPECT_EQ(got, "answer");

    peer.reset();
    EXPECT_EQ(stream.read(buffer, sizeof buffer), STREAM_END);

    EXPECT_EQ(stream.ops->close(stream.ops->context), 0);
    EXPECT_EQ(stream.context()->socket, -1);
    // The open entry may be called again after a close.
    ASSERT_EQ(stream.open(), 0);
    EXPECT_GE(listener.accept().get(), 0);
}

TEST_F(SocketStreamTest, OpenFailuresLeaveStreamClosed) {
    struct Case {
        const char* name;
        std::string host;
        uint16_t port;
    };
    const Case cases[] = {
        {"refused", "127.0.0.1", nettest::unusedPort()},
        {"empty host", "", 80},
        {"bad literal", "127.0.0.1.5.6", 80},
        {"ipv6 refused", "::1", nettest::unusedPort()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StreamHolder stream(streamTo(c.host, c.port, 5));
        ASSERT_NE(stream.ops, nullptr);
        EXPECT_EQ(stream.open(), STREAM_ERROR);
        EXPECT_EQ(stream.context()->socket, -1);
    }
}

// A name is looked up and its addresses tried in turn until one connects
// (an IPv6 address of "localhost" finds no IPv4-only listener).
TEST_F(SocketStreamTest, HostNameConnectsThroughAnyAddress) {
    Listener listener;
    StreamHolder stream(streamTo("localhost", listener.port(), 10));
    ASSERT_EQ(stream.open(), 0);
    EXPECT_GE(listener.accept().get(), 0);
}

TEST_F(SocketStreamTest, ReceiveTimeOuts) {
    Listener listener;
    StreamHolder stream(streamTo("127.0.0.1", listener.port(), 1));
    ASSERT_EQ(stream.open(), 0);
    Fd peer = listener.accept();
    ASSERT_GE(peer.get(), 0);
    char buffer[8];
    // A peer that sends nothing: the receive fails after the time-out.
    EXPECT_EQ(stream.read(buffer, sizeof buffer), STREAM_ERROR);

    // Time-out 0 does not wait: only data already there is received.
    stream.context()->timeout = 0;
    EXPECT_EQ(stream.read(buffer, sizeof buffer), STREAM_ERROR);
    ASSERT_EQ(::send(peer.get(), "xy", 2, 0), 2);
    stream.context()->timeout = 10;
    ASSERT_EQ(stream.read(buffer, 1), 1);
    stream.context()->timeout = 0;
    ASSERT_EQ(stream.read(buffer + 1, 1), 1);
    EXPECT_EQ(std::string(buffer, 2), "xy");
}

TEST_F(SocketStreamTest, ConnectTimeOutExpiresAndZeroWaitsOn) {
    Listener listener(0);
    std::vector<Fd> held = fillAcceptQueue(listener);
    // Linux drops a SYN while the accept queue is full, whatever the host's settings.
    ASSERT_FALSE(held.empty()) << "the accept queue of a backlog-0 listener did not fill";

    StreamHolder timed(streamTo("127.0.0.1", listener.port(), 1));
    EXPECT_EQ(timed.open(), STREAM_ERROR);

    // Time-out 0 keeps waiting: once the queue has room the connect completes.
    StreamHolder unlimited(streamTo("127.0.0.1", listener.port(), 0));
    auto opened = std::async(std::launch::async, [&] { return unlimited.open(); });
    EXPECT_EQ(opened.wait_for(std::chrono::milliseconds(1500)), std::future_status::timeout);
    for (std::size_t i = 0; i <= held.size(); ++i) (void)listener.accept(100);
    held.clear();
    ASSERT_EQ(opened.wait_for(kJoinBound), std::future_status::ready);
    EXPECT_EQ(opened.get(), 0);
}

// Sends that the peer takes in pieces: every byte arrives, in order.
TEST_F(SocketStreamTest, LargeSendsAreFinished) {
    Listener listener;
    StreamHolder stream(streamTo("127.0.0.1", listener.port(), 10));
    ASSERT_EQ(stream.open(), 0);
    Fd peer = listener.accept();
    ASSERT_GE(peer.get(), 0);
    // Small buffers: the send is taken in many pieces.
    const int small = 65536;
    ::setsockopt(stream.context()->socket, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ::setsockopt(peer.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);

    std::string data(8 << 20, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 % 251);
    auto received = std::async(std::launch::async,
                               [&] { return nettest::readExactly(peer.get(), data.size()); });
    EXPECT_EQ(stream.write(data), static_cast<int>(data.size()));
    ASSERT_EQ(received.wait_for(kJoinBound), std::future_status::ready);
    EXPECT_TRUE(received.get() == data);
}

// The time-out bounds each wait without progress, not the whole send.
TEST_F(SocketStreamTest, SendTimeOutBoundsEachStall) {
    Listener listener;
    StreamHolder stream(streamTo("127.0.0.1", listener.port(), 1));
    ASSERT_EQ(stream.open(), 0);
    Fd peer = listener.accept();
    ASSERT_GE(peer.get(), 0);
    const int small = 65536;
    ::setsockopt(stream.context()->socket, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ::setsockopt(peer.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);

    // A slow reader that takes the data over about three time-outs; the
    // buffers hold far less than the data.
    const std::string data(8 << 20, 'u');
    auto received = std::async(std::launch::async, [&] {
        std::string got;
        char chunk[65536];
        const auto start = std::chrono::steady_clock::now();
        while (got.size() < data.size() && nettest::waitReadable(peer.get())) {
            if (std::chrono::steady_clock::now() - start < std::chrono::seconds(3)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            const ssize_t n = ::recv(peer.get(), chunk, sizeof chunk, 0);
            if (n <= 0) break;
            got.append(chunk, static_cast<std::size_t>(n));
        }
        return got.size();
    });
    EXPECT_EQ(stream.write(data), static_cast<int>(data.size()));
    ASSERT_EQ(received.wait_for(kJoinBound), std::future_status::ready);
    EXPECT_EQ(received.get(), data.size());

    // A peer that stops reading: the send fails once a wait exceeds the time-out.
    const std::string more(16 << 20, 'v');
    EXPECT_EQ(stream.write(more), STREAM_ERROR);
}

TEST_F(SocketStreamTest, SendToClosedPeerFailsWithoutSignal) {
    Listener listener;
    StreamHolder stream(streamTo("127.0.0.1", listener.port(), 5));
    ASSERT_EQ(stream.open(), 0);
    listener.accept().reset();
    const std::string data(1 << 20, 'z');
    int rc = 0;
    for (int i = 0; i < 20 && rc >= 0; ++i) rc = stream.write(data);
    EXPECT_EQ(rc, STREAM_ERROR);
}

// One stop wakes a blocked receive, a blocked send and a blocked connect at
// once, and every later open and receive fails before using the network.
TEST_F(SocketStreamTest, StopWakesEveryBlockedSocket) {
    constexpr int kLong = 120;
    Listener listener;
    StreamHolder reader(streamTo("127.0.0.1", listener.port(), kLong));
    // Send time-out 0: no limit, but the stop still ends the wait.
    StreamHolder writer(streamTo("127.0.0.1", listener.port(), 0));
    ASSERT_EQ(reader.open(), 0);
    ASSERT_EQ(writer.open(), 0);
    Fd readerPeer = listener.accept();
    Fd writerPeer = listener.accept();
    ASSERT_GE(readerPeer.get(), 0);
    ASSERT_GE(writerPeer.get(), 0);

    Listener full(0);
    std::vector<Fd> held = fillAcceptQueue(full);
    ASSERT_FALSE(held.empty()) << "the accept queue of a backlog-0 listener did not fill";
    StreamHolder connector(streamTo("127.0.0.1", full.port(), kLong));

    char buffer[8];
    auto read = std::async(std::launch::async, [&] { return reader.read(buffer, sizeof buffer); });
    const std::string data(32 << 20, 'w');
    auto written = std::async(std::launch::async, [&] { return writer.write(data); });
    auto opened = std::async(std::launch::async, [&] { return connector.open(); });
    // Give the three calls time to block; the result is the same if one has not yet.
    EXPECT_EQ(read.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    EXPECT_EQ(written.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

    ASSERT_EQ(stopSocketIF(), 0);
    ASSERT_EQ(read.wait_for(kJoinBound), std::future_status::ready);
    ASSERT_EQ(written.wait_for(kJoinBound), std::future_status::ready);
    ASSERT_EQ(opened.wait_for(kJoinBound), std::future_status::ready);
    EXPECT_EQ(read.get(), STREAM_ERROR);
    EXPECT_EQ(written.get(), STREAM_ERROR);
    EXPECT_EQ(opened.get(), STREAM_ERROR);

    // Data waiting on the socket does not matter once the layer stops.
    ASSERT_EQ(::send(readerPeer.get(), "late", 4, 0), 4);
    EXPECT_EQ(reader.read(buffer, sizeof buffer), STREAM_ERROR);
    StreamHolder later(streamTo("127.0.0.1", listener.port(), kLong));
    EXPECT_EQ(later.open(), STREAM_ERROR);

    // A new layer works again.
    closeSocketIF();
    ASSERT_EQ(initSocketIF(), 0);
    EXPECT_EQ(later.open(), 0);
}

// Waits have no limit on descriptor numbers.
TEST_F(SocketStreamTest, DescriptorsAbove1024CanBeWaitedOn) {
    constexpr int kHigh = 1500;
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    // The soft limit is raised for the test when the hard limit allows it;
    // only a hard limit below the number is the machine's own condition.
    const rlim_t needed = static_cast<rlim_t>(kHigh) + 1;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < needed)
        GTEST_SKIP() << "hard descriptor limit " << limit.rlim_max << " below " << needed;
    struct RestoreLimit {
        rlimit saved;
        ~RestoreLimit() { ::setrlimit(RLIMIT_NOFILE, &saved); }
    } restore{limit};
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < needed) {
        rlimit raised = limit;
        raised.rlim_cur = needed;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &raised), 0);
    }
    Listener listener;
    StreamHolder stream(streamTo("127.0.0.1", listener.port(), 10));
    ASSERT_EQ(stream.open(), 0);
    Fd peer = listener.accept();
    ASSERT_GE(peer.get(), 0);
    const int high = ::fcntl(stream.context()->socket, F_DUPFD_CLOEXEC, kHigh);
    ASSERT_GE(high, kHigh);
    ::close(stream.context()->socket);
    stream.context()->socket = high;

    ASSERT_EQ(::send(peer.get(), "hi", 2, 0), 2);
    char buffer[4];
    std::string got;
    while (got.size() < 2) {
        const int rc = stream.read(buffer, sizeof buffer);
        ASSERT_GT(rc, 0);
        got.append(buffer, static_cast<std::size_t>(rc));
    }
    EXPECT_EQ(got, "hi");
    EXPECT_EQ(stream.write("ok"), 2);
    EXPECT_EQ(nettest::readExactly(peer.get(), 2), "ok");
}

int openDescriptors() {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++count;
    }
    return count;
}

// A stopped and closed layer is back in its first state: sockets work
// without a new initialisation, as they do before the first one.
TEST(SocketLayer, CloseEndsTheStoppedState) {
    ASSERT_EQ(initSocketIF(), 0);
    ASSERT_EQ(stopSocketIF(), 0);
    ASSERT_EQ(closeSocketIF(), 0);
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    Fd other(pair[1]);
    StreamHolder stream(newClientSocketStream(pair[0], 5));
    EXPECT_EQ(stream.write("after"), 5);
    EXPECT_EQ(nettest::readExactly(other.get(), 5), "after");
    ASSERT_EQ(::send(other.get(), "back", 4, 0), 4);
    char buffer[4];
    EXPECT_EQ(stream.read(buffer, sizeof buffer), 4);
}

// A second initialisation replaces the pipe of the first instead of leaking
// it, and leaves the layer ready even when the first one was stopped.
TEST(SocketLayer, SecondInitReplacesThePipe) {
    ASSERT_EQ(initSocketIF(), 0);
    const int withOnePipe = openDescriptors();
    ASSERT_EQ(stopSocketIF(), 0);
    ASSERT_EQ(initSocketIF(), 0);
    EXPECT_EQ(openDescriptors(), withOnePipe);
    ASSERT_EQ(initSocketIF(), 0);
    EXPECT_EQ(openDescriptors(), withOnePipe);

    Listener listener;
    StreamHolder stream(streamTo("127.0.0.1", listener.port(), 5));
    EXPECT_EQ(stream.open(), 0);
    EXPECT_EQ(stream.write("x"), 1);
    // Only the one pipe is left to close.
    const int beforeClose = openDescriptors();
    ASSERT_EQ(closeSocketIF(), 0);
    EXPECT_EQ(openDescriptors(), beforeClose - 2);
}

TEST(SocketLiterals, RecogniseNumericAddresses) {
    struct Case {
        const char* text;
        bool ipv4;
        bool ipv6;
    };
    const Case cases[] = {
        {"127.0.0.1", true, false}, {"10.1.2.3", true, false},       {"::1", false, true},
        {"fe80::1:2", false, true}, {"::ffff:1.2.3.4", false, true}, {"localhost", false, false},
        {"1.2.3", false, false},    {"256.1.1.1", false, false},     {"[::1]", false, false},
        {"", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(isIpv4Literal(c.text), c.ipv4);
        EXPECT_EQ(isIpv6Literal(c.text), c.ipv6);
    }
    EXPECT_FALSE(isIpv4Literal(nullptr));
    EXPECT_FALSE(isIpv6Literal(nullptr));
}

TEST(ClientSocketStream, WrapsConnectedSocket) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    Fd other(pair[1]);
    StreamHolder stream(newClientSocketStream(pair[0], 5));
    ASSERT_NE(stream.ops, nullptr);
    EXPECT_EQ(stream.context()->host, nullptr);
    EXPECT_EQ(stream.context()->socket, pair[0]);
    EXPECT_EQ(stream.write("ping"), 4);
    EXPECT_EQ(nettest::readExactly(other.get(), 4), "ping");
}

}  // namespace
