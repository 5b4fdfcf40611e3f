// The HTTP/1.0 client against the loopback test server: exact request
// bytes (direct, proxied, CONNECT), answers split at every byte, slow and
// truncated answers, header limits, redirections, time-outs and the stop.
#include "net/http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http_test_ptrs.h"
#include "http_test_server.h"
#include "net/socket_stream.h"
#include "security/secure_socket_stream.h"
#include "wex/system_root.h"

namespace {

using wex_test::HttpTestServer;
using wex_test::Millis;
using wex_test::Reply;

using nettest::ConnectionPtr;
template <typename T>
using CPtr = nettest::CPtr<T>;

// The fixed headers, in the order in which the client sends them after Host. Requests are compared
// byte for byte, so a changed, added or reordered default header has to be changed here as well.
constexpr const char* kConnectionHeaders =
    "User-Agent: WEX Agent http/lib1.0\r\n"
    "Connection: close\r\n"
    "Pragma: no-cache\r\n"
    "Cache-Control: no-cache\r\n";

// Brings the socket layer up and down around each test, so the tests that use a server or a
// connection belong to this fixture. Tests of pure parsing and formatting below use plain TEST.
class HttpClientTest : public ::testing::Test {
 protected:
    void SetUp() override {
        ASSERT_EQ(initSocketIF(), 0);
        // https transports take the security library's TLS stream, as in the agent.
        installSecureSocketStream();
    }
    void TearDown() override { closeSocketIF(); }
};

// What one exchange gave.
struct Outcome {
    // Stays -1 if neither call sets it. As both write here, `connected` is needed to tell whether
    // a failure came from opening or from the exchange itself.
    int code = -1;           // of newHttpUrlConnection, or of getInputStream
    bool connected = false;  // newHttpUrlConnection succeeded
    int status = 0;
    std::string reason;
    std::string body;
    // Remains 0 if the body was never read, which is what the case tables expect for exchanges
    // that fail before the body.
    int endResult = 0;  // the read result that ended the body
    // Copied out of the connection, which is freed when exchange returns.
    std::vector<HeaderData> headers;
    CPtr<Url> redirect;
};

struct Request {
    int method = HTTP_GET;
    std::string body;
    uint16_t timeout = 20;
    // The headers are borrowed: whoever fills the list keeps them alive until exchange has
    // returned.
    std::vector<const HeaderData*> headers;
};

// Runs one request from opening to the end of the body and gathers what the tests compare. The
// order matters: method and headers are set first, the body is written next, and getInputStream
// comes last because it carries out the request. A failure returns early with the code set so far
// and the remaining fields at their defaults.
Outcome exchange(const Url& url, const Proxy* proxy, const Request& request) {
    Outcome outcome;
    ConnectionPtr connection(newHttpUrlConnection(&url, proxy, request.timeout, &outcome.code));
    if (connection == nullptr) return outcome;
    outcome.connected = true;
    EXPECT_EQ(setMethod(connection.get(), request.method), 0);
    char hostValue[kHeaderValueSize] = "";
    EXPECT_EQ(getHostHeaderValueByUrl(&url, hostValue, sizeof hostValue), 0);
    // Held in a local until the function ends, so the header still exists while getInputStream
    // sends the request.
    CPtr<HeaderData> host(newHeaderData("Host", hostValue));
    setHostHeader(connection.get(), host.get());
    for (const HeaderData* header : request.headers)
        EXPECT_EQ(setRequestHeader(connection.get(), header), 0);
    // An empty POST does not ask for the output stream at all; the request must still announce
    // "Content-Length: 0", which DirectRequestBytes checks.
    if (request.method == HTTP_POST && !request.body.empty()) {
        StreamOps* out = getOutputStream(connection.get());
        EXPECT_NE(out, nullptr);
        if (out == nullptr) return outcome;
        EXPECT_EQ(
            out->write(out->context, request.body.data(), static_cast<int>(request.body.size()), 0),
            static_cast<int>(request.body.size()));
    }
    // Overwrites the code from opening. Failures that show up during the exchange, such as a
    // time-out, a malformed status line or a refused TLS handshake, are reported here.
    StreamOps* in = getInputStream(connection.get(), &outcome.code);
    if (in == nullptr) return outcome;
    outcome.status = connection->responseStatus;
    outcome.reason = connection->responseReason;
    outcome.headers.assign(connection->responseHeaders,
                           connection->responseHeaders + connection->responseHeaderCount);
    EXPECT_EQ(in->write, nullptr);  // only reading is left
    std::vector<char> chunk(700);
    for (;;) {
        int got = in->read(in->context, chunk.data(), static_cast<int>(chunk.size()), 0);
        // The loop ends on a negative result, and a read of 0 bytes merely continues it. The value
        // that ended it is kept, because STREAM_END and STREAM_ERROR tell a complete body from one
        // that was cut off.
        if (got < 0) {
            outcome.endResult = got;
            break;
        }
        outcome.body.append(chunk.data(), static_cast<std::size_t>(got));
    }
    // Asked for whatever the status was; the result stays null if there is no usable Location
    // header. The outcome takes ownership of the address.
    outcome.redirect.reset(getRedirectionURL(connection.get()));
    return outcome;
}

CPtr<Url> loopbackUrl(const HttpTestServer& server, const char* path = "/scp/service") {
    return CPtr<Url>(newUrl(HTTP_PROTOCOL, "127.0.0.1", server.port(), path));
}

// The Host value with its port, as the client writes it for a port other than the protocol's
// default.
std::string hostValueOf(const HttpTestServer& server) {
    return "127.0.0.1:" + std::to_string(server.port());
}

TEST_F(HttpClientTest, DirectRequestBytes) {
    struct Case {
        int method;
        std::string body;
        bool multipart;
        // "@HOST@" marks the place of the Host header, whose port is not known until the case's
        // server is running.
        std::string expected;  // after the Host header
    };
    const Case cases[] = {
        {HTTP_GET, "", false,
         std::string("GET /scp/service HTTP/1.0\r\n") + "@HOST@" + kConnectionHeaders + "\r\n"},
        {HTTP_POST, "a|b\r\n", false,
         std::string("POST /scp/service HTTP/1.0\r\n") + "@HOST@" + kConnectionHeaders +
             "Content-Length: 5\r\n\r\na|b\r\n"},
        {HTTP_POST, "", false,
         std::string("POST /scp/service HTTP/1.0\r\n") + "@HOST@" + kConnectionHeaders +
             "Content-Length: 0\r\n\r\n"},
        {HTTP_POST, "x", true,
         std::string("POST /scp/service HTTP/1.0\r\n") + "@HOST@" + kConnectionHeaders +
             "Content-Type: multipart/mixed; boundary=---------------------------7d732c1530bd4\r\n"
             "Content-Length: 1\r\n\r\nx"},
    };
    for (const Case& c : cases) {
        // A new server for each case keeps the request under test at index 0.
        HttpTestServer server;
        server.addReply(Reply::make("HTTP/1.0 200 OK", {}, "done"));
        auto url = loopbackUrl(server);
        Request request;
        request.method = c.method;
        request.body = c.body;
        // An extra header is expected between the fixed ones and Content-Length, which the client
        // writes last.
        if (c.multipart) request.headers.push_back(&contentTypeMultipart);
        Outcome outcome = exchange(*url, nullptr, request);
        EXPECT_EQ(outcome.code, HTTP_OK);
        EXPECT_EQ(outcome.body, "done");
        EXPECT_EQ(outcome.endResult, STREAM_END);
        std::string expected = c.expected;
        // 6 is the length of "@HOST@"; the replacement brings its own line end, since the marker
        // has none.
        expected.replace(expected.find("@HOST@"), 6, "Host: " + hostValueOf(server) + "\r\n");
        ASSERT_TRUE(server.waitForRequests(1));
        EXPECT_EQ(server.request(0), expected);
    }
}

TEST_F(HttpClientTest, LargePostBodyArrivesWhole) {
    HttpTestServer server;
    server.addReply(Reply::make("HTTP/1.0 200 OK"));
    // The odd 17 bytes keep the size from being a multiple of a power-of-two buffer, so the last
    // transfer is a partial one.
    std::string body(3 * 1024 * 1024 + 17, '\0');
    // The pattern repeats after 251 bytes. As 251 is an odd prime, a block of 4096 or another
    // power of two that was lost, repeated or swapped would not line up with it and would show in
    // the comparison.
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 131 % 251);
    auto url = loopbackUrl(server);
    Request request;
    request.method = HTTP_POST;
    request.body = body;
    Outcome outcome = exchange(*url, nullptr, request);
    EXPECT_EQ(outcome.code, HTTP_OK);
    ASSERT_TRUE(server.waitForRequests(1));
    std::string received = server.request(0);
    ASSERT_GE(received.size(), body.size());
    // Comparing the end is enough for the body; the length header is checked separately because
    // the head before it is not compared here.
    EXPECT_TRUE(received.ends_with(body));
    EXPECT_NE(received.find("Content-Length: " + std::to_string(body.size()) + "\r\n"),
              std::string::npos);
}

// Files added to a body are read while the request goes out: their bytes
// land between the texts written around them and count in Content-Length; a
// file that shrank after it was added fails the request instead of sending
// fewer bytes than announced.
TEST_F(HttpClientTest, BodyFilesAreSentFromTheFile) {
    const std::string dir = wex::systemPath("/tmp") + "/http_body_files";
    // Removes what an earlier, interrupted run may have left in the directory.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string first = dir + "/first";
    const std::string second = dir + "/second";
    std::string firstBytes(200 * 1024 + 3, '\0');
    for (std::size_t i = 0; i < firstBytes.size(); ++i)
        firstBytes[i] = static_cast<char>(i * 131 % 251);
    // The temporary stream is closed at the end of the statement, so the bytes are in the file
    // before it is added to a body.
    std::ofstream(first, std::ios::binary) << firstBytes;
    std::ofstream(second, std::ios::binary) << "two";

    // The order of the two rounds matters: the second cuts the first file to 100 bytes, and the
    // first round needs it whole.
    for (const bool shrink : {false, true}) {
        HttpTestServer server;
        server.addReply(Reply::make("HTTP/1.0 200 OK", {}, "done"));
        auto url = loopbackUrl(server);
        int code = 0;
        ConnectionPtr connection(newHttpUrlConnection(url.get(), nullptr, 20, &code));
        ASSERT_NE(connection, nullptr);
        ASSERT_EQ(setMethod(connection.get(), HTTP_POST), 0);
        StreamOps* out = getOutputStream(connection.get());
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(out->write(out->context, "<a>", 3, 0), 3);
        // appendFileToBody has three results: 1 for a file that was added, -1 for a path that
        // cannot serve as a body file, and 0 if the stream is not a request body, so that nothing
        // was added.
        ASSERT_EQ(appendFileToBody(out, first.c_str()), 1);
        ASSERT_EQ(appendFileToBody(out, second.c_str()), 1);
        ASSERT_EQ(out->write(out->context, "<b>", 3, 0), 3);
        // The refused paths must leave the body as it was: the comparison below expects nothing
        // after "<b>".
        EXPECT_EQ(appendFileToBody(out, (dir + "/missing").c_str()), -1);
        EXPECT_EQ(appendFileToBody(out, dir.c_str()), -1) << "a directory is no body file";
        StreamOps plain{nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
        EXPECT_EQ(appendFileToBody(&plain, first.c_str()), 0) << "not a request body";
        // The file's size was counted when it was added, 204803 bytes, and just 100 are left when
        // the request is sent. The announced length can no longer be met, so the exchange has to
        // fail.
        if (shrink) std::filesystem::resize_file(first, 100);

        StreamOps* in = getInputStream(connection.get(), &code);
        if (shrink) {
            EXPECT_EQ(in, nullptr);
            EXPECT_EQ(code, HTTP_IO_ERROR);
            continue;
        }
        ASSERT_NE(in, nullptr);
        ASSERT_TRUE(server.waitForRequests(1));
        // The pieces in the order of the calls: 3 + 204803 + 3 + 3 bytes, so Content-Length must
        // be 204812.
        const std::string body = "<a>" + firstBytes + "two<b>";
        const std::string received = server.request(0);
        EXPECT_TRUE(received.ends_with("\r\n\r\n" + body));
        EXPECT_NE(received.find("Content-Length: " + std::to_string(body.size()) + "\r\n"),
                  std::string::npos);
    }
    std::filesystem::remove_all(dir);
}

// A proxy gets the full address in the request line, with the port even if it is 80, whereas the
// Host header leaves the default port out. A numeric IPv6 host is put in brackets in both places.
TEST_F(HttpClientTest, ProxiedRequestsCarryTheAbsoluteAddress) {
    struct Case {
        const char* host;
        uint16_t port;
        const char* requestLine;
        const char* hostHeader;
    };
    const Case cases[] = {
        {"server.invalid", 80, "GET http://server.invalid:80/scp HTTP/1.0\r\n",
         "Host: server.invalid\r\n"},
        {"server.invalid", 8080, "GET http://server.invalid:8080/scp HTTP/1.0\r\n",
         "Host: server.invalid:8080\r\n"},
        {"::1", 9090, "GET http://[::1]:9090/scp HTTP/1.0\r\n", "Host: [::1]:9090\r\n"},
    };
    for (const Case& c : cases) {
        HttpTestServer proxyServer;
        proxyServer.addReply(Reply::make("HTTP/1.0 200 OK", {}, "via proxy"));
        // The name cannot be resolved, and need not be: the client connects to the proxy and
        // passes the name on as text.
        CPtr<Url> url(newUrl(HTTP_PROTOCOL, c.host, c.port, "/scp"));
        CPtr<Proxy> proxy(newProxy("127.0.0.1", proxyServer.port()));
        Outcome outcome = exchange(*url, proxy.get(), Request{});
        EXPECT_EQ(outcome.code, HTTP_OK) << c.host;
        EXPECT_EQ(outcome.body, "via proxy");
        ASSERT_TRUE(proxyServer.waitForRequests(1));
        EXPECT_EQ(proxyServer.request(0),
                  std::string(c.requestLine) + c.hostHeader + kConnectionHeaders + "\r\n");
    }
}

TEST_F(HttpClientTest, ProxyForwardsToTheOrigin) {
    HttpTestServer origin;
    origin.addReply(Reply::make("HTTP/1.0 200 OK", {{"FileVersion", "7"}}, "from origin"));
    HttpTestServer proxyServer;
    Reply forward;
    forward.forward = true;
    proxyServer.addReply(forward);
    auto url = loopbackUrl(origin);
    CPtr<Proxy> proxy(newProxy("127.0.0.1", proxyServer.port()));
    Request request;
    request.method = HTTP_POST;
    request.body = "x|y";
    Outcome outcome = exchange(*url, proxy.get(), request);
    EXPECT_EQ(outcome.code, HTTP_OK);
    EXPECT_EQ(outcome.body, "from origin");
    ASSERT_EQ(outcome.headers.size(), 1u);
    EXPECT_STREQ(outcome.headers[0].value, "7");
    // What proxy and origin must both receive. Forwarding changes the request line from the full
    // address to the path and leaves headers and body alone.
    const std::string tail = "Host: " + hostValueOf(origin) + "\r\n" + kConnectionHeaders +
                             "Content-Length: 3\r\n\r\nx|y";
    ASSERT_TRUE(proxyServer.waitForRequests(1));
    EXPECT_EQ(proxyServer.request(0),
              "POST http://" + hostValueOf(origin) + "/scp/service HTTP/1.0\r\n" + tail);
    ASSERT_TRUE(origin.waitForRequests(1));
    EXPECT_EQ(origin.request(0), "POST /scp/service HTTP/1.0\r\n" + tail);
}

// An https address behind a proxy makes newHttpUrlConnection send a CONNECT first, so the proxy's
// answer already decides whether there is a connection. A complete answer with another status, a
// redirection included, is a connect error; a status line without a reason is a format error; an
// answer that breaks off is an I/O error.
TEST_F(HttpClientTest, HttpsThroughProxyOpensTunnelFirst) {
    struct Case {
        std::string proxyAnswer;
        int code;
        bool closeAfterAnswer = false;
    };
    const Case cases[] = {
        // The tunnel stands: the transport is the TLS stream over it, whose
        // handshake waits for the first exchange.
        {"HTTP/1.0 200 Connection established\r\n\r\n", HTTP_OK},
        {"HTTP/1.0 407 Proxy Authentication Required\r\n\r\n", HTTP_CONNECT_ERROR},
        {"HTTP/1.0 302 Found\r\nLocation: http://x/\r\n\r\n", HTTP_CONNECT_ERROR},
        {"HTTP/1.0 200\r\n\r\n", HTTP_DATA_FORMAT_ERROR},
        {"HTTP/1.0 200 OK\r\n", HTTP_IO_ERROR, true},
    };
    for (const Case& c : cases) {
        HttpTestServer proxyServer;
        Reply reply;
        reply.bytes = c.proxyAnswer;
        // Closing right after the first line cuts the answer before its empty line, so the client
        // meets the end while still reading headers.
        if (c.closeAfterAnswer) reply.closeAfter = c.proxyAnswer.size();
        proxyServer.addReply(reply);
        CPtr<Url> url(newUrl(HTTPS_PROTOCOL, "secure.invalid", 9443, "/scp"));
        CPtr<Proxy> proxy(newProxy("127.0.0.1", proxyServer.port()));
        int code = -1;
        ConnectionPtr connection(newHttpUrlConnection(url.get(), proxy.get(), 20, &code));
        EXPECT_EQ(connection != nullptr, c.code == HTTP_OK);
        EXPECT_EQ(code, c.code) << c.proxyAnswer;
        // The proxy's side of the exchange ends when the client closes, so the connection must be
        // dropped before waiting for the server to be done.
        connection.reset();  // closes the tunnel
        ASSERT_TRUE(proxyServer.waitForDone(1));
        auto received = proxyServer.received();
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0].request, std::string("CONNECT secure.invalid:9443 HTTP/1.0\r\n"
                                                   "Host: secure.invalid:9443\r\n") +
                                           kConnectionHeaders + "\r\n");
        EXPECT_EQ(received[0].tunnel, "");  // nothing went through the tunnel
    }
}

TEST_F(HttpClientTest, TunnelRelaysToTheTarget) {
    HttpTestServer target;
    target.addReply(Reply::make("HTTP/1.0 200 OK", {}, "from target"));
    HttpTestServer proxyServer;
    Reply established;
    established.bytes = "HTTP/1.0 200 Connection established\r\n\r\n";
    established.relayTunnel = true;
    proxyServer.addReply(established);

    // For a CONNECT the address of the proxy is the host and port, and the target goes into the
    // path as "host:port". The request line takes it from there, and the Host header is set to the
    // same target.
    CPtr<Url> connectUrl(newUrl(HTTP_PROTOCOL, "127.0.0.1", proxyServer.port(),
                                ("127.0.0.1:" + std::to_string(target.port())).c_str()));
    int code = -1;
    ConnectionPtr connect(newHttpUrlConnection(connectUrl.get(), nullptr, 20, &code));
    ASSERT_NE(connect, nullptr);
    ASSERT_EQ(setMethod(connect.get(), HTTP_CONNECT), 0);
    CPtr<HeaderData> host(newHeaderData("Host", hostValueOf(target).c_str()));
    setHostHeader(connect.get(), host.get());
    // Sends the CONNECT, reads the answer and gives the socket itself, so that what follows goes
    // to the target unchanged and without HTTP framing by the client.
    StreamOps* socket = getTunneledStream(connect.get(), &code);
    ASSERT_NE(socket, nullptr);
    EXPECT_EQ(code, HTTP_OK);
    const std::string request = "GET /through HTTP/1.0\r\n\r\n";
    EXPECT_EQ(socket->write(socket->context, request.data(), static_cast<int>(request.size()), 0),
              static_cast<int>(request.size()));
    std::string answer;
    char chunk[256];
    // Reads until the target closes: 0 and negative results both end the loop.
    for (int got; (got = socket->read(socket->context, chunk, sizeof chunk, 0)) > 0;)
        answer.append(chunk, static_cast<std::size_t>(got));
    // The test ends the tunnel itself, in this order: closing the connection needs the stream
    // object, which closeSocketStream then releases.
    socket->close(socket->context);
    closeSocketStream(socket);
    EXPECT_EQ(answer, "HTTP/1.0 200 OK\r\n\r\nfrom target");
    ASSERT_TRUE(target.waitForRequests(1));
    EXPECT_EQ(target.request(0), request);
}

// Without TLS environments (the toolkit is not started) the handshake cannot
// begin: the exchange fails to connect and nothing goes out in plain text.
TEST_F(HttpClientTest, HttpsWithoutTlsEnvironmentFailsCleanly) {
    HttpTestServer server;
    CPtr<Url> url(newUrl(HTTPS_PROTOCOL, "127.0.0.1", server.port(), "/scp"));
    int code = -1;
    ConnectionPtr connection(newHttpUrlConnection(url.get(), nullptr, 20, &code));
    // Opening succeeds because it makes just the TCP connection; the handshake is put off until
    // the exchange, where the failure then appears.
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(code, HTTP_OK);
    EXPECT_EQ(getInputStream(connection.get(), &code), nullptr);
    EXPECT_EQ(code, HTTP_CONNECT_ERROR);
    connection.reset();
    ASSERT_TRUE(server.waitForDone(1));
    EXPECT_EQ(server.request(0), "");  // no plain text went out

    // 7 is neither of the two known protocols. It has to be refused with its own code, not treated
    // as plain http.
    CPtr<Url> other(newUrl(7, "127.0.0.1", server.port(), "/scp"));
    EXPECT_EQ(newHttpUrlConnection(other.get(), nullptr, 20, &code), nullptr);
    EXPECT_EQ(code, HTTP_PROTOCOL_NOT_SUPPORTED);
}

// Without a TLS stream installed, an https transport is refused before
// anything is sent; plain http is unaffected.
TEST_F(HttpClientTest, HttpsWithoutTheTlsStreamIsRefused) {
    // The factory is shared by the whole process, so the test puts it back at its end. The checks
    // in between are EXPECTs, which do not leave the function when they fail.
    setSecureStreamFactory(nullptr);
    HttpTestServer server;
    CPtr<Url> url(newUrl(HTTPS_PROTOCOL, "127.0.0.1", server.port(), "/scp"));
    int code = -1;
    EXPECT_EQ(newHttpUrlConnection(url.get(), nullptr, 20, &code), nullptr);
    EXPECT_EQ(code, HTTP_INTERNAL_ERROR);
    CPtr<Url> plain(newUrl(HTTP_PROTOCOL, "127.0.0.1", server.port(), "/scp"));
    ConnectionPtr connection(newHttpUrlConnection(plain.get(), nullptr, 20, &code));
    EXPECT_NE(connection, nullptr);
    EXPECT_EQ(code, HTTP_OK);
    installSecureSocketStream();
}

TEST_F(HttpClientTest, AnswersSplitAtEveryByte) {
    // The body has a line end inside, "body\r\nend", 9 bytes in all. It must come through
    // untouched even though the head before it is read line by line.
    const std::string answer =
        "HTTP/1.0 200 OK\r\nFileVersion: 3\r\nContent-Length: 9\r\n\r\nbody\r\nend";
    HttpTestServer server;
    // One connection per split offset, and one split at every offset.
    for (std::size_t split = 1; split < answer.size(); ++split) {
        // A split at n sends the first n bytes, pauses, and sends the rest, so the cut falls once
        // inside every token and between every CR and LF.
        Reply reply;
        reply.bytes = answer;
        reply.splits = {split};
        reply.pause = Millis(2);
        server.addReply(reply);
    }
    Reply everyByte;
    everyByte.bytes = answer;
    // Offsets 1 to size - 1, which makes this answer arrive one byte at a time.
    for (std::size_t split = 1; split < answer.size(); ++split) everyByte.splits.push_back(split);
    everyByte.pause = Millis(1);
    server.addReply(everyByte);
    auto url = loopbackUrl(server);
    // There are size - 1 answers with one split and one split everywhere, so this loop uses up
    // exactly the replies that were queued. An index below size - 1 in a failure message stands
    // for the split at index + 1.
    for (std::size_t i = 0; i < answer.size(); ++i) {
        Outcome outcome = exchange(*url, nullptr, Request{});
        ASSERT_EQ(outcome.code, HTTP_OK) << i;
        EXPECT_EQ(outcome.status, 200) << i;
        EXPECT_EQ(outcome.reason, "OK") << i;
        ASSERT_EQ(outcome.headers.size(), 2u) << i;
        EXPECT_STREQ(outcome.headers[0].name, "FileVersion");
        EXPECT_STREQ(outcome.headers[0].value, "3");
        EXPECT_EQ(outcome.body, "body\r\nend") << i;
        EXPECT_EQ(outcome.endResult, STREAM_END) << i;
    }
}

// Content-Length decides how a closed connection is judged. Ten bytes announced and four received
// is STREAM_ERROR, while the same four bytes without the header are a complete body. The length is
// no upper bound, as "0123" arrives whole under a length of 2, and an unreadable length such as
// "1x" counts as none.
TEST_F(HttpClientTest, SlowAndTruncatedAnswers) {
    const std::string withLength = "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n0123456789";
    const std::string withoutLength = "HTTP/1.0 200 OK\r\n\r\n0123456789";
    // The length of the head with its empty line, found by taking off the ten body bytes. A close
    // at this offset leaves the body empty; two bytes less also cuts off the empty line, so the
    // head itself is incomplete.
    const std::size_t headWith = withLength.size() - 10;
    const std::size_t headWithout = withoutLength.size() - 10;
    struct Case {
        const char* name;
        std::string bytes;
        // The number of bytes after which the server closes; without a value the whole answer is
        // sent. 8 stops after "HTTP/1.0", and 25 stops 8 characters into the header that follows
        // the 17-byte status line.
        std::optional<std::size_t> closeAfter;
        Millis delay;
        int code;
        std::string body;
        // 0 in the cases that fail before the body, since exchange then returns without reading
        // one.
        int endResult;
    };
    const Case cases[] = {
        {"slow", withLength, std::nullopt, Millis(1500), HTTP_OK, "0123456789", STREAM_END},
        {"complete", withLength, std::nullopt, Millis(0), HTTP_OK, "0123456789", STREAM_END},
        {"short body", withLength, headWith + 4, Millis(0), HTTP_OK, "0123", STREAM_ERROR},
        {"no body", withLength, headWith, Millis(0), HTTP_OK, "", STREAM_ERROR},
        {"ends at close", withoutLength, headWithout + 4, Millis(0), HTTP_OK, "0123", STREAM_END},
        {"cut in status", withLength, 8, Millis(0), HTTP_IO_ERROR, "", 0},
        {"cut in headers", withLength, 25, Millis(0), HTTP_IO_ERROR, "", 0},
        {"no empty line", withLength, headWith - 2, Millis(0), HTTP_IO_ERROR, "", 0},
        {"nothing", withLength, 0, Millis(0), HTTP_IO_ERROR, "", 0},
        {"longer body", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\n0123", std::nullopt, Millis(0),
         HTTP_OK, "0123", STREAM_END},
        {"bad length", "HTTP/1.0 200 OK\r\nContent-Length: 1x\r\n\r\n01", std::nullopt, Millis(0),
         HTTP_OK, "01", STREAM_END},
    };
    for (const Case& c : cases) {
        HttpTestServer server;
        Reply reply;
        reply.bytes = c.bytes;
        reply.closeAfter = c.closeAfter;
        reply.delay = c.delay;
        server.addReply(reply);
        auto url = loopbackUrl(server);
        Outcome outcome = exchange(*url, nullptr, Request{});
        EXPECT_EQ(outcome.code, c.code) << c.name;
        EXPECT_EQ(outcome.body, c.body) << c.name;
        EXPECT_EQ(outcome.endResult, c.endResult) << c.name;
    }
}

// Exceeding a limit has different effects. A 21st header or an overlong Location, FileHash or
// FileVersion fails the exchange as a format error, as a shortened value would be wrong; other
// long values are accepted; and a line beyond kScpMaxLineLength is an I/O error.
TEST_F(HttpClientTest, StatusLineAndHeaderFailures) {
    auto headers = [](int count) {
        Reply::Headers list;
        for (int i = 0; i < count; ++i) list.emplace_back("X-" + std::to_string(i), "v");
        return list;
    };
    const std::string longValue(200, 'a');
    struct Case {
        const char* name;
        Reply reply;
        int code;
    };
    const Case cases[] = {
        {"no reason", Reply::make("HTTP/1.0 200"), HTTP_DATA_FORMAT_ERROR},
        {"empty reason", Reply::make("HTTP/1.0 200 "), HTTP_DATA_FORMAT_ERROR},
        {"status not a number", Reply::make("HTTP/1.0 OK fine"), HTTP_DATA_FORMAT_ERROR},
        {"garbage", Reply::make("garbage"), HTTP_DATA_FORMAT_ERROR},
        {"empty status line", Reply::make(""), HTTP_DATA_FORMAT_ERROR},
        {"20 headers", Reply::make("HTTP/1.0 200 OK", headers(20)), HTTP_OK},
        {"21 headers", Reply::make("HTTP/1.0 200 OK", headers(21)), HTTP_DATA_FORMAT_ERROR},
        {"long Location",
         Reply::make("HTTP/1.0 302 Found", {{"Location", "http://h/" + longValue}}),
         HTTP_DATA_FORMAT_ERROR},
        {"long FileHash", Reply::make("HTTP/1.0 200 OK", {{"FileHash", longValue}}),
         HTTP_DATA_FORMAT_ERROR},
        {"long FileVersion", Reply::make("HTTP/1.0 200 OK", {{"FileVersion", longValue}}),
         HTTP_DATA_FORMAT_ERROR},
        {"long other header", Reply::make("HTTP/1.0 200 OK", {{"X-Other", longValue}}), HTTP_OK},
        {"127-character Location",
         Reply::make("HTTP/1.0 302 Found", {{"Location", "http://h/" + longValue.substr(0, 118)}}),
         HTTP_REDIRECTION},
        {"line beyond the bound",
         Reply::make("HTTP/1.0 200 OK", {{"X-Big", std::string(kScpMaxLineLength, 'b')}}),
         HTTP_IO_ERROR},
    };
    for (const Case& c : cases) {
        HttpTestServer server;
        server.addReply(c.reply);
        auto url = loopbackUrl(server);
        Outcome outcome = exchange(*url, nullptr, Request{});
        EXPECT_EQ(outcome.code, c.code) << c.name;
    }
}

// Odd header lines do not fail the exchange and still take up an entry. A line without a colon is
// stored with an empty name, so code that walks the headers must expect one.
TEST_F(HttpClientTest, ResponseHeadersAsStored) {
    HttpTestServer server;
    Reply reply;
    reply.bytes =
        "HTTP/1.0 200 OK\r\nEmpty:\r\nNoColon\r\nSpaced:   v  \r\n"
        "X-Other: " +
        std::string(200, 'z') + "\r\n\r\n";
    server.addReply(reply);
    auto url = loopbackUrl(server);
    Outcome outcome = exchange(*url, nullptr, Request{});
    ASSERT_EQ(outcome.code, HTTP_OK);
    ASSERT_EQ(outcome.headers.size(), 4u);
    EXPECT_STREQ(outcome.headers[0].name, "Empty");
    EXPECT_STREQ(outcome.headers[0].value, "");
    EXPECT_STREQ(outcome.headers[1].name, "");
    EXPECT_STREQ(outcome.headers[2].name, "Spaced");
    // Blanks before a value are dropped, those behind it are kept.
    EXPECT_STREQ(outcome.headers[2].value, "v  ");
    // 200 characters are cut to 127 without an error, since this header is not one of those that
    // must be whole.
    EXPECT_EQ(std::string(outcome.headers[3].value), std::string(127, 'z'));
}

// The client reports a redirection and hands out the new address; it does not follow it. Both
// requests here go to the same server and take its replies in the order in which they were added.
TEST_F(HttpClientTest, RedirectionGivesTheNewAddress) {
    HttpTestServer server;
    server.addReply(Reply::redirect(302, "https://[::1]:8443/agent/scp"));
    server.addReply(Reply::redirect(301, "http://next.invalid/p"));
    auto url = loopbackUrl(server);
    Outcome first = exchange(*url, nullptr, Request{});
    EXPECT_EQ(first.code, HTTP_REDIRECTION);
    EXPECT_EQ(first.status, 302);
    ASSERT_NE(first.redirect, nullptr);
    EXPECT_EQ(first.redirect->protocol, HTTPS_PROTOCOL);
    EXPECT_STREQ(first.redirect->host, "::1");
    EXPECT_EQ(first.redirect->port, 8443);
    EXPECT_STREQ(first.redirect->path, "/agent/scp");
    Outcome second = exchange(*url, nullptr, Request{});
    EXPECT_EQ(second.code, HTTP_REDIRECTION);
    ASSERT_NE(second.redirect, nullptr);
    EXPECT_STREQ(second.redirect->host, "next.invalid");
    // The address names no port, so the default of its protocol is filled in.
    EXPECT_EQ(second.redirect->port, 80);
}

TEST(HttpRedirectionTest, LocationForms) {
    struct Case {
        const char* location;  // null: no Location header
        bool found;
        int protocol;
        const char* host;
        int port;
        const char* path;
    };
    const Case cases[] = {
        {"https://[::1]:8443/a/b", true, HTTPS_PROTOCOL, "::1", 8443, "/a/b"},
        {"http://host/x", true, HTTP_PROTOCOL, "host", 80, "/x"},
        {"https://host/", true, HTTPS_PROTOCOL, "host", 443, "/"},
        {"http://host:9/", true, HTTP_PROTOCOL, "host", 9, "/"},
        {"http:host/x", true, HTTP_PROTOCOL, "host", 80, "/x"},
        {"http://[::1]", true, HTTP_PROTOCOL, "::1", 80, "/"},
        {"http://[::1]/q", true, HTTP_PROTOCOL, "::1", 80, "/q"},
        {"http://host/a:b", true, HTTP_PROTOCOL, "host", 80, "/a:b"},
        {"http://host", false, 0, "", 0, ""},
        {"host/x", false, 0, "", 0, ""},
        {"ftp://host/x", false, 0, "", 0, ""},
        {"http://host:abc/x", false, 0, "", 0, ""},
        {"http://host:8080", false, 0, "", 0, ""},
        {"http://host:70000/", false, 0, "", 0, ""},
        {"http://[::1/x", false, 0, "", 0, ""},
        {"http://[::1]:80", false, 0, "", 0, ""},
        {nullptr, false, 0, "", 0, ""},
    };
    for (const Case& c : cases) {
        // Filled by hand and never connected: getRedirectionURL needs just the stored headers, so
        // this test runs without the fixture.
        HttpUrlConnection connection{};
        if (c.location != nullptr) {
            HeaderData& header = connection.responseHeaders[connection.responseHeaderCount++];
            ASSERT_EQ(parseHttpHeader(&header, (std::string("Location: ") + c.location).c_str()),
                      0);
        }
        CPtr<Url> url(getRedirectionURL(&connection));
        const char* shown = c.location == nullptr ? "(none)" : c.location;
        // An ASSERT, because the checks below read through the pointer. For the refused forms the
        // loop goes on to the next case.
        ASSERT_EQ(url != nullptr, c.found) << shown;
        if (!c.found) continue;
        EXPECT_EQ(url->protocol, c.protocol) << shown;
        EXPECT_STREQ(url->host, c.host) << shown;
        EXPECT_EQ(url->port, c.port) << shown;
        EXPECT_STREQ(url->path, c.path) << shown;
    }
}

TEST(HttpHostHeaderTest, PortShownUnlessDefault) {
    struct Case {
        int protocol;
        const char* host;
        uint16_t port;
        // The size counts the terminator: "server:8080" has 11 characters, so 12 bytes are enough
        // and 11 give -1.
        int size;
        int result;
        const char* value;
    };
    const Case cases[] = {
        {HTTP_PROTOCOL, "server", 80, 128, 0, "server"},
        {HTTP_PROTOCOL, "server", 8080, 128, 0, "server:8080"},
        {HTTPS_PROTOCOL, "server", 443, 128, 0, "server"},
        {HTTPS_PROTOCOL, "server", 80, 128, 0, "server:80"},
        {HTTPS_PROTOCOL, "fe80::1", 9443, 128, 0, "[fe80::1]:9443"},
        {HTTP_PROTOCOL, "10.0.0.1", 80, 128, 0, "10.0.0.1"},
        {5, "server", 8080, 128, 0, "server"},
        {HTTP_PROTOCOL, "server", 8080, 12, 0, "server:8080"},
        {HTTP_PROTOCOL, "server", 8080, 11, -1, ""},
    };
    // The default port depends on the protocol: 80 is left out for http and written for https.
    // With a protocol that is neither, no port is written, whatever its value.
    for (const Case& c : cases) {
        CPtr<Url> url(newUrl(c.protocol, c.host, c.port, "/"));
        std::vector<char> buffer(static_cast<std::size_t>(c.size), '\0');
        EXPECT_EQ(getHostHeaderValueByUrl(url.get(), buffer.data(), c.size), c.result) << c.host;
        // After a failure the content of the buffer is not promised, so it is not looked at.
        if (c.result == 0) {
            EXPECT_STREQ(buffer.data(), c.value) << c.host;
        }
    }
}

// Both parsers shorten parts that are too long instead of refusing them: the version to 10
// characters, a header name to 63 and its value to 127. A status line without a reason is refused.
TEST(HttpParseTest, ResponseLineAndHeaderGrammar) {
    struct LineCase {
        const char* line;
        int result;
        const char* version;
        int status;
        const char* reason;
    };
    const LineCase lines[] = {
        {"HTTP/1.0 200 OK", 0, "HTTP/1.0", 200, "OK"},
        {"HTTP/1.1 404 Not Found", 0, "HTTP/1.1", 404, "Not Found"},
        {"HTTP/1.0-very-long 200 OK", 0, "HTTP/1.0-v", 200, "OK"},
        {"HTTP/1.0 200", -1, "", 0, ""},
        {"HTTP/1.0 200 ", -1, "", 0, ""},
        {"HTTP/1.0 x OK", -1, "", 0, ""},
        {"HTTP/1.0", -1, "", 0, ""},
    };
    for (const LineCase& c : lines) {
        HttpUrlConnection connection{};
        EXPECT_EQ(parseHttpResponseLine(&connection, c.line), c.result) << c.line;
        // The fields are compared for accepted lines alone; a refused line promises nothing about
        // them.
        if (c.result != 0) continue;
        EXPECT_STREQ(connection.responseVersion, c.version);
        EXPECT_EQ(connection.responseStatus, c.status);
        EXPECT_STREQ(connection.responseReason, c.reason);
    }
    struct HeaderCase {
        std::string line;
        int result;
        std::string name;
        std::string value;
    };
    const HeaderCase headers[] = {
        {"Name: value", 0, "Name", "value"},
        {"Name:\t value ", 0, "Name", "value "},
        {"Name:", -1, "Name", ""},
        {"Name:   ", -1, "Name", ""},
        {"no colon", -1, "", ""},
        {"A:b:c", 0, "A", "b:c"},
        {std::string(70, 'n') + ": v", 0, std::string(63, 'n'), "v"},
        {"V: " + std::string(130, 'v'), 0, "V", std::string(127, 'v')},
    };
    // Unlike above, the fields are checked for refused lines too. "Name:" gives -1 but leaves the
    // name in place, and this is what ResponseHeadersAsStored relies on for its header with an
    // empty value. The split is at the first colon, so "A:b:c" has the value "b:c".
    for (const HeaderCase& c : headers) {
        HeaderData header{};
        EXPECT_EQ(parseHttpHeader(&header, c.line.c_str()), c.result) << c.line;
        EXPECT_EQ(std::string(header.name), c.name) << c.line;
        EXPECT_EQ(std::string(header.value), c.value) << c.line;
    }
}

TEST(HttpMessageTest, CodesAndTexts) {
    const std::pair<int, const char*> cases[] = {
        {0, "Http: OK"},
        {1, "Http: Protocol not supported"},
        {2, "Http: Internal error"},
        {3, "Http: Connect error"},
        {4, "Http: I/O error"},
        {5, "Http: Data format Error"},
        {6, "Http: Redirection"},
        {7, "Http: Unknown error"},
        {-1, "Http: Unknown error"},
    };
    for (const auto& [code, text] : cases) EXPECT_STREQ(getHttpMessage(code), text) << code;
    // Of the redirecting statuses just 301 and 302 count. 303 and 307 must give 0, so an answer
    // with one of them is not taken for a redirection.
    for (int status : {200, 300, 301, 302, 303, 307})
        EXPECT_EQ(checkHttpRedirection(status), status == 301 || status == 302 ? 1 : 0);
}

// Records every write call of a multipart writer.
struct Recorder {
    std::string bytes;
    // The number of successful writes after which further ones are refused; -1 means no failure.
    int failAt = -1;
    int calls = 0;
    // Holds the address of this object, so a Recorder has to be used where it was created and not
    // copied.
    StreamOps ops{this, nullptr, nullptr, &Recorder::write, nullptr, nullptr};
    static int write(void* context, const char* buffer, int length, int) {
        auto* self = static_cast<Recorder*>(context);
        if (self->failAt >= 0 && self->calls >= self->failAt) return STREAM_ERROR;
        ++self->calls;
        self->bytes.append(buffer, static_cast<std::size_t>(length));
        return length;
    }
};

TEST(HttpMultipartTest, PartHeads) {
    const std::string boundary = "---------------------------7d732c1530bd4";
    // Guards the literal above, which is typed out here and compared with what the writers send; a
    // lost dash would otherwise look like an error in each case.
    ASSERT_EQ(boundary.size(), 40u);
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas in the table cannot capture; whatever they need
        // is written into them.
        int (*write)(StreamOps*);
        int result;
        std::string bytes;
    };
    const Case cases[] = {
        {"first", [](StreamOps* s) { return startFirstMultipartBody(s, "text/plain"); }, 1,
         boundary + "\r\nContent-Type: text/plain\r\n\r\n"},
        {"next",
         [](StreamOps* s) {
             return startNextMultipartBody(s, "application/octet-stream", "HW Scan", "hw.xml");
         },
         1,
         "\r\n" + boundary +
             "\r\nContent-Disposition: form-data; name=\"HW Scan\"; filename=\"hw.xml\"\r\n"
             "Content-Type: application/octet-stream\r\n\r\n"},
        {"names of 96",
         [](StreamOps* s) {
             // The limit applies to both names together: "HW Scan" has 7 characters and 89 more
             // make 96, which is accepted.
             return startNextMultipartBody(s, "t", "HW Scan", std::string(89, 'f').c_str());
         },
         1,
         "\r\n" + boundary + "\r\nContent-Disposition: form-data; name=\"HW Scan\"; filename=\"" +
             std::string(89, 'f') + "\"\r\nContent-Type: t\r\n\r\n"},
        {"names beyond 96",
         [](StreamOps* s) {
             // 7 and 90 make 97, one too many. The refusal comes before the first write, so no
             // half-written part is left in the body.
             return startNextMultipartBody(s, "t", "HW Scan", std::string(90, 'f').c_str());
         },
         -1, ""},
        {"scp", [](StreamOps* s) { return startNextScpBody(s); }, 1,
         "\r\n" + boundary + "\r\nContent-Type: text/plain\r\n\r\n"},
        {"end", [](StreamOps* s) { return endMultipartBody(s); }, 1, "\r\n" + boundary + "--\r\n"},
    };
    for (const Case& c : cases) {
        Recorder recorder;
        EXPECT_EQ(c.write(&recorder.ops), c.result) << c.name;
        EXPECT_EQ(recorder.bytes, c.bytes) << c.name;
        // The successful run tells how many writes the part takes. The part is then written again
        // once for each of them, with the failure at that write, so that no result of a write can
        // go unchecked. Cases that are refused anyway are left out.
        for (int failAt = 0; c.result == 1 && failAt < recorder.calls; ++failAt) {
            Recorder failing;
            failing.failAt = failAt;
            EXPECT_EQ(c.write(&failing.ops), -1) << c.name << " " << failAt;
        }
    }
}

TEST_F(HttpClientTest, RequestHeaderLimit) {
    HttpTestServer server;
    auto url = loopbackUrl(server);
    int code = -1;
    ConnectionPtr connection(newHttpUrlConnection(url.get(), nullptr, 20, &code));
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(getOutputStream(connection.get()), nullptr);  // GET has no body
    // The count starts at 4 because a new connection already holds the four fixed headers of
    // kConnectionHeaders. The loop fills the remaining places, and the next header must be
    // refused. Using the same header again and again also shows that duplicates take up a place.
    for (int i = 4; i < kHttpMaxHeaders; ++i)
        EXPECT_EQ(setRequestHeader(connection.get(), &pragmaHeader), 0);
    EXPECT_EQ(setRequestHeader(connection.get(), &pragmaHeader), -1);
}

TEST_F(HttpClientTest, ConnectFailuresAndTimeOuts) {
    // A port nobody listens on: bind one, then close it.
    uint16_t closedPort = 0;
    {
        // Leaving the block stops the server, and its port then refuses connections.
        HttpTestServer gone;
        closedPort = gone.port();
    }
    CPtr<Url> refused(newUrl(HTTP_PROTOCOL, "127.0.0.1", closedPort, "/"));
    Outcome outcome = exchange(*refused, nullptr, Request{});
    EXPECT_EQ(outcome.code, HTTP_CONNECT_ERROR);

    CPtr<Proxy> deadProxy(newProxy("127.0.0.1", closedPort));
    CPtr<Url> viaProxy(newUrl(HTTPS_PROTOCOL, "server.invalid", 443, "/"));
    int code = -1;
    // With https the proxy must be reached while the connection is being opened, so a dead proxy
    // already gives null here and no exchange is needed.
    EXPECT_EQ(newHttpUrlConnection(viaProxy.get(), deadProxy.get(), 5, &code), nullptr);
    EXPECT_EQ(code, HTTP_CONNECT_ERROR);

    HttpTestServer silent;
    Reply never;
    never.silent = true;
    silent.addReply(never);
    auto url = loopbackUrl(silent);
    Request request;
    // The server takes the request and does not answer, so the wait for the status line runs out
    // after one second. A receive that timed out is an I/O error, unlike the connect error of the
    // closed port.
    request.timeout = 1;
    Outcome timedOut = exchange(*url, nullptr, request);
    EXPECT_EQ(timedOut.code, HTTP_IO_ERROR);
}

TEST_F(HttpClientTest, StopWakesABlockedReceive) {
    HttpTestServer silent;
    Reply never;
    never.silent = true;
    silent.addReply(never);
    auto url = loopbackUrl(silent);
    Outcome outcome;
    // Taken before the thread starts, so the measured time covers the whole exchange.
    auto started = std::chrono::steady_clock::now();
    std::thread client([&] {
        Request request;
        request.timeout = 0;  // the default of 180 seconds
        outcome = exchange(*url, nullptr, request);
    });
    // Once the server has the request, the client has nothing left to do but wait for the answer.
    // A stop before that point would test an interrupted connect or send instead.
    ASSERT_TRUE(silent.waitForRequests(1));
    EXPECT_EQ(stopSocketIF(), 0);
    // The client thread writes `outcome`, so it may not be read before the join.
    client.join();
    EXPECT_EQ(outcome.code, HTTP_IO_ERROR);
    // Well before the server's own hold ends.
    EXPECT_LT(std::chrono::steady_clock::now() - started, HttpTestServer::kIoWait / 2);
}

}  // namespace
