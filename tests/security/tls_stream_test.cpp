// TLS environments and TLS streams against the loopback TLS test server:
// the certificate matrix, mutual authentication, session reuse, the CONNECT
// tunnel, the stop pipe, reloads, and the cipher-list edit.
#include "security/secure_socket_stream.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent_pki.h"
#include "http_test_ptrs.h"
#include "http_test_server.h"
#include "net/http_client.h"
#include "net/socket_stream.h"
#include "net_test_peer.h"
#include "peer_read.h"
#include "security/keystore.h"
#include "security/qorvex_loader.h"
#include "security/tls_env.h"
#include "security_test_support.h"

namespace {

namespace fs = std::filesystem;
using agentpki::CertSpec;
using agentpki::clientSpec;
using agentpki::Db;
using agentpki::makeCert;
using agentpki::TestCert;
using wex_test::HttpTestServer;
using wex_test::Reply;
using wex_test::TlsSetup;

using nettest::ConnectionPtr;
template <typename T>
using CPtr = nettest::CPtr<T>;

// The certificates of the matrix, made once per run.
struct Pki {
    // Members are initialised in the order of their declaration, and later ones take the address
    // of root or otherRoot as their issuer. The two CAs must therefore stay first.
    TestCert root = makeCert({.cn = "Agent Root CA", .ca = true, .serial = 1});
    TestCert otherRoot = makeCert({.cn = "Other Root CA", .ca = true, .serial = 2});
    TestCert server = makeCert({.cn = "localhost", .serial = 3}, &root);
    TestCert otherHost = makeCert({.cn = "other.example", .serial = 4}, &root);
    TestCert selfSigned = makeCert({.cn = "localhost", .serial = 5});
    TestCert untrusted = makeCert({.cn = "localhost", .serial = 6}, &otherRoot);
    // Both offsets are negative, so the validity ended before the certificate was made. The name
    // and the issuer are right, which leaves the dates as the only reason for a refusal.
    TestCert expired = makeCert(
        {.cn = "localhost", .notBeforeOffset = -7200, .notAfterOffset = -3600, .serial = 7}, &root);
    TestCert client = makeCert(clientSpec("4711", 8), &root);
    // Issued by the trusted root and not expired; only the organisational unit differs from
    // kClientCertificateOrgUnit.
    TestCert wrongUnit = makeCert({.cn = "4712", .ou = "Agents", .serial = 9}, &root);
    TestCert expiredClient = makeCert({.cn = "4713",
                                       .ou = kClientCertificateOrgUnit,
                                       .notBeforeOffset = -7200,
                                       .notAfterOffset = -3600,
                                       .serial = 10},
                                      &root);
};

// The certificates are made at the first call and live until the program ends, so test cases may
// hold references and pointers to them.
const Pki& pki() {
    static const Pki instance;
    return instance;
}

TlsSetup serverSetup(const TestCert& cert, bool demandClient) {
    TlsSetup setup;
    setup.certificateChain = agentpki::certificatePem(cert);
    setup.privateKey = agentpki::keyPem(cert);
    // Only with this CA set does the server demand a client certificate; it accepts those issued
    // by the root.
    if (demandClient) setup.clientCaCertificates = agentpki::certificatePem(pki().root);
    return setup;
}

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// How far an exchange got. CertRefused and SetupFailed stand for two particular results of the TLS
// stream's open; ExchangeFailed covers everything else that did not end in a complete answer.
enum class Ending { Answered, CertRefused, SetupFailed, ExchangeFailed };

struct Exchange {
    // The default also serves the early returns of tlsGet and open results that have no ending of
    // their own.
    Ending ending = Ending::ExchangeFailed;
    std::string answer;
    int endResult = 0;  // the read result that ended the answer
};

class TlsTest : public ::testing::Test {
 protected:
    void SetUp() override {
        ASSERT_EQ(initSocketIF(), 0);
        // Makes the TLS stream available to the HTTP client, which httpsGet uses for its https
        // URLs.
        installSecureSocketStream();
        keyDir_ = base_.path() / kKeystoreDirName;
        fs::create_directories(keyDir_);
        // Replaces the mode that the umask produced, so the key directory is open to its owner
        // only, whatever the settings of the machine running the test.
        fs::permissions(keyDir_, fs::perms::owner_all, fs::perm_options::replace);
    }
    // Undoes SetUp in reverse. It also runs for tests that never started the environment or have
    // closed it already, so closing has to work in those states.
    void TearDown() override {
        closeQorvexEnvironment();
        closeSocketIF();
    }

    std::string keyDb() const { return (keyDir_ / kKeyDbFileName).string(); }

    // The agent's key database: trusting the root (or not), with an optional
    // client certificate; the toolkit is loaded for the set-up only.
    void makeKeyStore(bool trustRoot, const TestCert* client) {
        std::array<char, 256> version{};
        ASSERT_EQ(loadQorvex(QORVEX_TOOLKIT_DIR, version.data(), version.size()), 0);
        {
            // The inner block ends the life of db before the toolkit is unloaded, so the database
            // is closed while the library is still there.
            Db db(keyDb(), kDefaultKeyDbPassword, true);
            if (trustRoot) db.addCa(pki().root, "ULVO_Certificate_20240101000000");
            if (client != nullptr) db.addPrivate(*client);
        }
        // start passes no password, so the environment depends on this stash file; the reload test
        // removes it to make a reload fail.
        ASSERT_EQ(qorKm.QORKM_StashKeyDbPwd(keyDb().c_str(), kDefaultKeyDbPassword), QORKM_OK);
        // The environment has to load the toolkit by itself, as it does in the agent, so nothing
        // may be left loaded here.
        unloadQorvex();
    }

    int start(int fipsMode = 0) {
        return initQorvexEnvironment(QORVEX_TOOLKIT_DIR, base_.path().c_str(), fipsMode);
    }

    // One GET over a TLS stream on a socket stream to the port, the server
    // expected to be named serverName.
    static Exchange tlsGet(uint16_t port, const char* serverName, int timeout = 20) {
        Exchange result;
        StreamOps* socket = newSocketStream("127.0.0.1", 9, port, timeout);
        EXPECT_NE(socket, nullptr);
        // ASSERT macros work only in functions returning void, so the null case is recorded by the
        // EXPECT above and left with a plain return.
        if (socket == nullptr) return result;
        if (socket->open(socket->context) != 0) {
            closeSocketStream(socket);
            return result;
        }
        StreamOps* tls = newSecureSocketStream(socket, serverName);
        // The TLS stream is opened over a socket that is already connected. The handshake and the
        // check of the server's certificate happen here, so a refused certificate shows as the
        // result of this call, before the request is sent.
        const int opened = tls->open(tls->context);
        if (opened == STREAM_TLS_CERT_REFUSED) result.ending = Ending::CertRefused;
        if (opened == STREAM_TLS_SETUP_ERROR) result.ending = Ending::SetupFailed;
        if (opened == 0) {
            const std::string request = "GET /tls HTTP/1.0\r\n\r\n";
            const int written =
                tls->write(tls->context, request.data(), static_cast<int>(request.size()), 0);
            std::array<char, 512> chunk{};
            int got = 0;
            // After a failed write the loop is not entered. Otherwise it reads until a result of 0
            // or below, which is either the orderly end or an error, and got keeps that value.
            while (written > 0 && (got = tls->read(tls->context, chunk.data(),
                                                   static_cast<int>(chunk.size()), 0)) > 0) {
                result.answer.append(chunk.data(), static_cast<std::size_t>(got));
            }
            // When the write failed, its result is recorded in place of a read result.
            result.endResult = written > 0 ? got : written;
            // An answer counts only when the stream ended in order and at least one byte came. A
            // connection that broke after half an answer is ExchangeFailed, although answer then
            // holds text.
            result.ending = result.endResult == STREAM_END && !result.answer.empty()
                                ? Ending::Answered
                                : Ending::ExchangeFailed;
        }
        // The TLS layer is closed before the socket below it, because closing a TLS connection may
        // still send a message over that socket.
        tls->close(tls->context);
        socket->close(socket->context);
        closeSocketStream(socket);
        closeSecureSocketStream(tls);
        return result;
    }

    // One GET through the HTTP client: the body, or empty with the code.
    static std::string httpsGet(const char* host, uint16_t port, const Proxy* proxy, int* code,
                                uint16_t timeout = 20) {
        CPtr<Url> url(newUrl(HTTPS_PROTOCOL, host, port, "/scp/service"));
        ConnectionPtr connection(newHttpUrlConnection(url.get(), proxy, timeout, code));
        // No connection object means that the set-up failed; the caller finds the reason in code.
        if (connection == nullptr) return {};
        char hostValue[kHeaderValueSize] = "";
        EXPECT_EQ(getHostHeaderValueByUrl(url.get(), hostValue, sizeof hostValue), 0);
        CPtr<HeaderData> hostHeader(newHeaderData("Host", hostValue));
        setHostHeader(connection.get(), hostHeader.get());
        StreamOps* in = getInputStream(connection.get(), code);
        if (in == nullptr) return {};
        std::string body;
        std::array<char, 256> chunk{};
        // An error and the orderly end both stop the loop, so a shortened body shows only in the
        // comparison made by the caller.
        for (int got; (got = in->read(in->context, chunk.data(), chunk.size(), 0)) > 0;)
            body.append(chunk.data(), static_cast<std::size_t>(got));
        return body;
    }

    // Owns the directory that holds the key store, and removes it when the test object is
    // destroyed, which is after TearDown has closed the environment.
    sectest::TempDir base_;
    fs::path keyDir_;
};

// The Content-Length is taken from the body, so the client can tell a whole answer from a
// shortened one.
Reply answer(const std::string& body) {
    return Reply::make("HTTP/1.0 200 OK", {{"Content-Length", std::to_string(body.size())}}, body);
}

TEST_F(TlsTest, CertificateMatrix) {
    // One row of the matrix. agentClient is the certificate put into the agent's key store, or
    // null for none; clientSeen is compared only for answered exchanges, so the failing rows may
    // leave it null.
    struct Case {
        const char* what;
        const TestCert& serverCert;
        bool demandClient;
        const TestCert* agentClient;
        const char* serverName;
        Ending ending;
        const char* clientSeen;  // the client certificate's name the server saw
    };
    const Pki& p = pki();
    const Case cases[] = {
        {"good", p.server, false, nullptr, "localhost", Ending::Answered, ""},
        {"certificate names another host", p.otherHost, false, nullptr, "localhost",
         Ending::CertRefused, ""},
        {"certificate does not name the address", p.server, false, nullptr, "127.0.0.1",
         Ending::CertRefused, ""},
        {"self-signed", p.selfSigned, false, nullptr, "localhost", Ending::CertRefused, ""},
        {"untrusted CA", p.untrusted, false, nullptr, "localhost", Ending::CertRefused, ""},
        {"expired", p.expired, false, nullptr, "localhost", Ending::CertRefused, ""},
        {"client certificate demanded and presented", p.server, true, &p.client, "localhost",
         Ending::Answered, "4711"},
        {"client certificate demanded, none held", p.server, true, nullptr, "localhost",
         Ending::ExchangeFailed, nullptr},
        {"client certificate of another unit: not named", p.server, true, &p.wrongUnit, "localhost",
         Ending::ExchangeFailed, nullptr},
        {"expired client certificate: not named", p.server, true, &p.expiredClient, "localhost",
         Ending::ExchangeFailed, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row needs its own key store, so the environment of the row before is closed before
        // its files are removed. In the first round nothing is open yet.
        closeQorvexEnvironment();
        fs::remove_all(keyDir_);
        fs::create_directories(keyDir_);
        fs::permissions(keyDir_, fs::perms::owner_all, fs::perm_options::replace);
        // The root is trusted in every row, so a refusal is due to the certificate under test and
        // not to an empty trust list.
        makeKeyStore(true, c.agentClient);
        ASSERT_EQ(start(), QORVEX_WORKING);
        HttpTestServer server(serverSetup(c.serverCert, c.demandClient));
        server.addReply(answer("over tls"));
        const Exchange result = tlsGet(server.port(), c.serverName);
        // A server's refusal of the client certificate may come after the
        // client's side of the handshake (TLS 1.3): the open or the exchange fails.
        if (c.ending == Ending::ExchangeFailed && result.ending == Ending::SetupFailed) {
            SUCCEED();
        } else {
            EXPECT_EQ(result.ending, c.ending) << result.answer;
        }
        // Waits until the server has finished with the connection, so its record is complete
        // before it is read.
        ASSERT_TRUE(server.waitForDone(1));
        const auto received = server.received();
        ASSERT_EQ(received.size(), 1u);
        if (c.ending == Ending::Answered) {
            EXPECT_NE(result.answer.find("over tls"), std::string::npos);
            EXPECT_EQ(received[0].request, "GET /tls HTTP/1.0\r\n\r\n");
            EXPECT_EQ(received[0].clientCommonName, c.clientSeen);
        } else {
            // Either part alone is allowed: a handshake may count as finished on the server before
            // the client gives up. Both together would mean that the request got through over a
            // connection that had to be refused.
            EXPECT_FALSE(received[0].tlsHandshake && !received[0].request.empty());
        }
    }
}

TEST_F(TlsTest, ExpiredClientCertificateIsKeptOnRecordButNotPresented) {
    makeKeyStore(true, &pki().expiredClient);
    ASSERT_EQ(start(), QORVEX_WORKING);
    int present = 0;
    int64_t agentId = 0;
    std::array<char, 64> organization{};
    int startTime = 0, endTime = 0;
    getClientCertInfo(&present, &agentId, organization.data(), organization.size(), &startTime,
                      &endTime);
    EXPECT_EQ(present, 1);
    // The number is the certificate's common name, "4713", so the details are read even though the
    // validity has passed.
    EXPECT_EQ(agentId, 4713);
    // Confirms that the certificate on record really is the expired one.
    EXPECT_LT(endTime, static_cast<int>(std::time(nullptr)));
}

TEST_F(TlsTest, StatusTellsWhetherACaCertificateIsHeld) {
    makeKeyStore(false, nullptr);
    EXPECT_EQ(start(), QORVEX_WORKING_NO_CA);
    EXPECT_EQ(getQorvexStatus(), QORVEX_WORKING_NO_CA);
    std::array<char, 64> version{};
    // Started at -1, so the zeros expected for the two CA dates below must have been written by
    // the call.
    int status = -1, caStart = -1, caEnd = -1;
    EXPECT_EQ(getQorvexInfo(&status, version.data(), version.size(), &caStart, &caEnd),
              QORVEX_WORKING_NO_CA);
    // The string "-1" would mean that no version is known; with a working toolkit a real one is
    // expected.
    EXPECT_STRNE(version.data(), "-1");
    EXPECT_EQ(caStart, 0);
    EXPECT_EQ(caEnd, 0);
    closeQorvexEnvironment();
    EXPECT_EQ(getQorvexStatus(), QORVEX_NOT_WORKING);
    // Nothing to open connections on: the open fails before the socket is used.
    StreamOps* socket = newSocketStream("127.0.0.1", 9, nettest::unusedPort(), 5);
    StreamOps* tls = newSecureSocketStream(socket, "localhost");
    EXPECT_EQ(tls->open(tls->context), STREAM_TLS_SETUP_ERROR);
    // A descriptor of -1 shows that the socket stream was never connected, so the failed open did
    // not touch the network.
    EXPECT_EQ(static_cast<SocketStream*>(socket->context)->socket, -1);
    closeSecureSocketStream(tls);
    closeSocketStream(socket);
}

TEST_F(TlsTest, SecondConnectionResumesTheSession) {
    makeKeyStore(true, &pki().client);
    ASSERT_EQ(start(), QORVEX_WORKING);
    // One server serves both requests, since a session can be resumed only with the server that
    // issued it.
    HttpTestServer server(serverSetup(pki().server, true));
    server.addReply(answer("first"));
    server.addReply(answer("second"));
    const std::size_t mark = sectest::logMark();
    int code = -1;
    EXPECT_EQ(httpsGet("localhost", server.port(), nullptr, &code), "first");
    EXPECT_EQ(httpsGet("localhost", server.port(), nullptr, &code), "second");
    ASSERT_TRUE(server.waitForDone(2));
    const auto received = server.received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_FALSE(received[0].tlsResumed);
    EXPECT_TRUE(received[1].tlsResumed);
    EXPECT_EQ(received[1].clientCommonName, "4711");
    const std::string log = sectest::logSince(mark);
    // Two connections but one line each for these messages: the first connection finds no cached
    // peer id, and only the second one uses it.
    EXPECT_EQ(count(log, "This is NOT the first occurrence"), 1u);
    EXPECT_EQ(count(log, "Setting peer id with cached value"), 1u);
    // The session id is binary: it is logged as hexadecimal digits only.
    const std::string marker = "Session ID value: ";
    const auto at = log.find(marker);
    ASSERT_NE(at, std::string::npos) << log;
    // Takes the text between the marker and the next blank. If no blank follows, the length
    // becomes very large and substr stops at the end of the log.
    const std::string id =
        log.substr(at + marker.size(), log.find(' ', at + marker.size()) - (at + marker.size()));
    // Sixteen hexadecimal digits stand for eight bytes of session id.
    EXPECT_GE(id.size(), 16u) << id;
    EXPECT_EQ(id.find_first_not_of("0123456789ABCDEF"), std::string::npos) << id;
}

TEST_F(TlsTest, ThroughTheProxysTunnelTheUrlsHostIsChecked) {
    makeKeyStore(true, nullptr);
    ASSERT_EQ(start(), QORVEX_WORKING);
    // Both rounds use the same proxy set-up and differ only in the origin's certificate, so a
    // different outcome can come only from the check of the URL's host name.
    for (const bool namesHost : {true, false}) {
        SCOPED_TRACE(namesHost ? "certificate names the host" : "certificate names another");
        HttpTestServer origin(serverSetup(namesHost ? pki().server : pki().otherHost, false));
        origin.addReply(answer("through the tunnel"));
        // The proxy speaks plain HTTP; TLS runs inside the tunnel, between the client and the
        // origin.
        HttpTestServer proxyServer;
        Reply established;
        established.bytes = "HTTP/1.0 200 Connection established\r\n\r\n";
        established.relayTunnel = true;
        proxyServer.addReply(established);
        CPtr<Proxy> proxy(newProxy("127.0.0.1", proxyServer.port()));
        int code = -1;
        const std::string body = httpsGet("localhost", origin.port(), proxy.get(), &code);
        EXPECT_EQ(body, namesHost ? "through the tunnel" : "");
        // A refused certificate ends as a connect error, although the proxy itself answered with
        // 200.
        EXPECT_EQ(code, namesHost ? HTTP_OK : HTTP_CONNECT_ERROR);
        ASSERT_TRUE(proxyServer.waitForDone(1));
        // rfind with position 0 looks at the start of the text only, so this tests for a prefix.
        // The host name has to be passed on to the proxy as it stands in the URL.
        EXPECT_EQ(proxyServer.request(0).rfind(
                      "CONNECT localhost:" + std::to_string(origin.port()) + " HTTP/1.0", 0),
                  0u);
    }
}

TEST_F(TlsTest, StopWakesABlockedTlsReceive) {
    makeKeyStore(true, nullptr);
    ASSERT_EQ(start(), QORVEX_WORKING);
    HttpTestServer server(serverSetup(pki().server, false));
    Reply never;
    // The server takes the request and sends nothing back, which leaves the client waiting in its
    // receive.
    never.silent = true;
    server.addReply(never);
    const auto started = std::chrono::steady_clock::now();
    int code = -1;
    std::string body = "unset";
    // Passes 0 in place of the default time-out of 20. The thread writes body and code without a
    // lock, so the test may read them only after the join.
    std::thread client([&] { body = httpsGet("localhost", server.port(), nullptr, &code, 0); });
    // Once the server has the request, the client has finished the handshake and the sending, so
    // the stop meets it in the receive phase.
    ASSERT_TRUE(server.waitForRequests(1));
    EXPECT_EQ(stopSocketIF(), 0);
    client.join();
    EXPECT_EQ(body, "");
    EXPECT_NE(code, HTTP_OK);
    // Well below the server's own waiting time, so it was the stop that ended the receive and not
    // the server giving up.
    EXPECT_LT(std::chrono::steady_clock::now() - started, HttpTestServer::kIoWait / 2);
}

// The library's sends wait for room without a time-out, but a stop ends them.
TEST_F(TlsTest, StopWakesABlockedTlsSend) {
    // The send callback is called directly on a plain TCP connection; no handshake or environment
    // is needed to make it block.
    nettest::Listener listener;
    nettest::Fd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(listener.port());
    ASSERT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    nettest::Fd peer = listener.accept();  // never reads
    ASSERT_TRUE(peer.valid());
    // 64 << 20 is 67108864 bytes, far more than the socket buffers on both sides are expected to
    // take, so the send cannot finish while the peer does not read.
    const std::vector<char> big(64 << 20, 'x');
    std::atomic<int> sent{0};
    std::atomic<bool> returned{false};
    std::thread sender([&] {
        // The result is stored before returned is set, so whoever sees returned as true also sees
        // the final value of sent.
        sent = send_callback(client.get(), big.data(), static_cast<int>(big.size()));
        returned = true;
    });
    // The sender is in its send once bytes wait in the socket for a peer that
    // never reads them.
    EXPECT_TRUE(wex_test::waitForUnread(client.get(), [](int unread) { return unread > 0; }))
        << "the sender never reached its send";
    EXPECT_FALSE(returned.load()) << "the send did not block";
    EXPECT_EQ(stopSocketIF(), 0);
    sender.join();
    // The part that the socket had already taken is not reported: an interrupted send counts as
    // failed.
    EXPECT_EQ(sent.load(), -1);
}

TEST_F(TlsTest, ReloadTakesOverAndAFailedOneKeepsTheOldEnvironments) {
    makeKeyStore(true, &pki().client);
    ASSERT_EQ(start(), QORVEX_WORKING);
    // The same server stays up across both reloads, so whether a session is resumed depends on the
    // client's cached peer id alone.
    HttpTestServer server(serverSetup(pki().server, true));
    for (int i = 0; i < 4; ++i) server.addReply(answer("answer " + std::to_string(i)));
    int code = -1;
    EXPECT_EQ(httpsGet("localhost", server.port(), nullptr, &code), "answer 0");
    ASSERT_EQ(reloadSslEnvironment(), 0);
    // The reload dropped the cached peer id: a full handshake.
    EXPECT_EQ(httpsGet("localhost", server.port(), nullptr, &code), "answer 1");
    // Without its stash file no environment can be built: the old ones stay,
    // and so does the cached peer id.
    fs::remove(keyDir_ / kStashFileName);
    EXPECT_EQ(reloadSslEnvironment(), -1);
    // The old environment still answers with its client certificate, which this server demands.
    EXPECT_EQ(httpsGet("localhost", server.port(), nullptr, &code), "answer 2");
    ASSERT_TRUE(server.waitForDone(3));
    const auto received = server.received();
    // The records are in the order of the requests: index 1 is the one after the good reload,
    // index 2 the one after the failed reload. The latter resumes the session that the former set
    // up.
    EXPECT_FALSE(received[1].tlsResumed);
    EXPECT_TRUE(received[2].tlsResumed);
}

TEST_F(TlsTest, FipsModeSpeaksTlsToo) {
    makeKeyStore(true, &pki().client);
    ASSERT_EQ(start(1), QORVEX_WORKING);
    HttpTestServer server(serverSetup(pki().server, true));
    server.addReply(answer("fips"));
    // The server demands a client certificate here too, so mutual authentication is covered with
    // the FIPS argument set to 1.
    EXPECT_EQ(tlsGet(server.port(), "localhost").ending, Ending::Answered);
}

// ---- the cipher list edit, over a library whose default list is given ----

decltype(qorSsl.qor_attribute_get_buffer) realGetBuffer = nullptr;
decltype(qorSsl.qor_attribute_set_buffer) realSetBuffer = nullptr;
const char* defaultV3List = "";
std::string setV3List;

int fakeGetBuffer(qor_handle h, qor_buf_id id, const char** buffer, int* length) {
    // Only the V3 cipher list is replaced; every other buffer still comes from the library, so the
    // rest of the start runs as usual.
    if (id != QOR_V3_CIPHER_SPECS) return realGetBuffer(h, id, buffer, length);
    *buffer = defaultV3List;
    *length = static_cast<int>(std::strlen(defaultV3List));
    return QOR_OK;
}

int spySetBuffer(qor_handle h, qor_buf_id id, const char* buffer, int length) {
    // Records the list by its given length without relying on a terminating zero, then hands it
    // on, so the library really works with the edited list.
    if (id == QOR_V3_CIPHER_SPECS) setV3List.assign(buffer, static_cast<std::size_t>(length));
    return realSetBuffer(h, id, buffer, length);
}

TEST_F(TlsTest, V3CipherListLosesTheSuitesWithoutEncryption) {
    struct Case {
        const char* library;
        int status;
        const char* set;
    };
    // A suite takes two characters. "0504350102" is 05, 04, 35, 01 and 02; the last two are
    // dropped, which leaves "050435". "35" has nothing to drop but is still set. "05043" has five
    // characters and cannot be split into pairs, so no list is set.
    const Case cases[] = {
        {"0504350102", QORVEX_WORKING, "050435"},
        {"35", QORVEX_WORKING, "35"},
        {"05043", QORVEX_NOT_WORKING, ""},  // odd length: the start fails
    };
    makeKeyStore(true, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.library);
        std::array<char, 64> version{};
        // The toolkit is loaded before the start because the slots can be replaced only in a
        // filled table. This relies on the start keeping a table that is already loaded; if it
        // filled the slots again, the spy would record nothing.
        ASSERT_EQ(loadQorvex(QORVEX_TOOLKIT_DIR, version.data(), version.size()), 0);
        realGetBuffer = qorSsl.qor_attribute_get_buffer;
        realSetBuffer = qorSsl.qor_attribute_set_buffer;
        qorSsl.qor_attribute_get_buffer = fakeGetBuffer;
        qorSsl.qor_attribute_set_buffer = spySetBuffer;
        defaultV3List = c.library;
        // Cleared for each case, so the list of the previous case cannot pass for a result when
        // the start fails before setting one.
        setV3List.clear();
        EXPECT_EQ(start(), c.status);
        EXPECT_EQ(setV3List, c.set);
        closeQorvexEnvironment();
        EXPECT_EQ(qorSsl.qor_environment_open, nullptr) << "a failed start leaves nothing loaded";
    }
}

TEST(TlsHelpers, PeerIdFolding) {
    struct Case {
        std::vector<unsigned char> bytes;
        int folded;
    };
    // Of at most four bytes the last one is left out, each of the others loses its top bit, and
    // the first byte becomes the lowest. For ff 02 03 that is 7f and 02, giving 0x027f; a single
    // byte gives 0. With eight bytes only the first four count, so the result is the same as for
    // 01 02 03 04.
    const Case cases[] = {
        {{}, 0},
        {{0x7f}, 0},
        {{0x01, 0x02}, 0x01},
        {{0xff, 0x02, 0x03}, 0x027f},
        {{0x81, 0x82, 0x83, 0x84}, 0x030201},
        {{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}, 0x030201},  // four at most
    };
    for (const Case& c : cases) {
        EXPECT_EQ(getPeerIdInt(reinterpret_cast<const char*>(c.bytes.data()),
                               static_cast<int>(c.bytes.size())),
                  c.folded);
    }
}

TEST(TlsHelpers, StatusMessages) {
    // The codes are written as plain numbers, so a renumbering of the status values shows up here.
    // The texts are compared character for character.
    EXPECT_STREQ(getQorStatusMessage(0),
                 "The QORVEX is not installed or is not correctly working.");
    EXPECT_STREQ(getQorStatusMessage(1), "The QORVEX is installed and is working correclty.");
    EXPECT_STREQ(getQorStatusMessage(3),
                 "The QORVEX is installed and is roking correctly, but the WEX CA certificate is "
                 "not present.");
    EXPECT_STREQ(getQorStatusMessage(4), "The QORVEX status is unknown.");
    // A value below the known codes gets the same text as one above them, so the look-up has to be
    // bounded on both sides.
    EXPECT_STREQ(getQorStatusMessage(-1), "The QORVEX status is unknown.");
}

}  // namespace
