// The TLS library against a loopback OpenSSL server: trust from a key
// database, certificate refusals, client certificates, end-of-stream codes,
// session resumption by peer id and the cipher policies.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "qorvex/kdb.h"
#include "qorvex/openssl_ptr.h"
#include "qorvex/qorvex.h"
#include "wex/system_root.h"
#include "wex/unique_fd.h"

namespace {

namespace fs = std::filesystem;

using qorvex::PkeyPtr;
using qorvex::X509Ptr;

constexpr const char* kClientLabel = "ulvo agent certificate";

// ---- certificates made for the tests ----

PkeyPtr newKey() {
    return PkeyPtr(EVP_EC_gen("P-256"));
}

X509Ptr makeCert(const char* cn, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey, bool ca,
                 long serial) {
    X509Ptr cert(X509_new());
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400L * 30);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    auto add = [&](const char* field, const char* value) {
        X509_NAME_add_entry_by_txt(name, field, MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(value), -1, -1, 0);
    };
    add("C", "DE");
    add("O", "Test Org");
    add("OU", "Agents");
    add("CN", cn);
    X509_set_issuer_name(cert.get(), issuer != nullptr ? X509_get_subject_name(issuer) : name);
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, issuer != nullptr ? issuer : cert.get(), cert.get(), nullptr, nullptr, 0);
    X509_EXTENSION* bc = X509V3_EXT_conf_nid(nullptr, &v3, NID_basic_constraints,
                                             ca ? "critical,CA:TRUE" : "CA:FALSE");
    X509_add_ext(cert.get(), bc, -1);
    X509_EXTENSION_free(bc);
    X509_sign(cert.get(), issuerKey, EVP_sha256());
    return cert;
}

std::vector<uint8_t> der(X509* cert) {
    unsigned char* out = nullptr;
    const int len = i2d_X509(cert, &out);
    std::vector<uint8_t> v(out, out + len);
    OPENSSL_free(out);
    return v;
}

std::vector<uint8_t> pkcs8(EVP_PKEY* key) {
    PKCS8_PRIV_KEY_INFO* p8 = EVP_PKEY2PKCS8(key);
    unsigned char* out = nullptr;
    const int len = i2d_PKCS8_PRIV_KEY_INFO(p8, &out);
    std::vector<uint8_t> v(out, out + len);
    OPENSSL_free(out);
    PKCS8_PRIV_KEY_INFO_free(p8);
    return v;
}

// The same certificate with one bit of its signature flipped.
X509Ptr corruptSignature(X509* cert) {
    std::vector<uint8_t> bytes = der(cert);
    bytes[bytes.size() - 3] ^= 0x01;
    const unsigned char* p = bytes.data();
    return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(bytes.size())));
}

struct Pki {
    PkeyPtr caKey, otherCaKey, serverKey, clientKey;
    X509Ptr ca, otherCa, server, selfSigned, badSignature, untrusted, client;
    Pki() {
        caKey = newKey();
        otherCaKey = newKey();
        serverKey = newKey();
        clientKey = newKey();
        ca = makeCert("Test CA", caKey.get(), nullptr, caKey.get(), true, 1);
        otherCa = makeCert("Other CA", otherCaKey.get(), nullptr, otherCaKey.get(), true, 2);
        server = makeCert("localhost", serverKey.get(), ca.get(), caKey.get(), false, 3);
        selfSigned = makeCert("localhost", serverKey.get(), nullptr, serverKey.get(), false, 4);
        badSignature = corruptSignature(server.get());
        untrusted =
            makeCert("localhost", serverKey.get(), otherCa.get(), otherCaKey.get(), false, 5);
        client = makeCert("agent-42", clientKey.get(), ca.get(), caKey.get(), false, 6);
    }
};

const Pki& pki() {
    static const Pki instance;
    return instance;
}

// ---- loopback TLS server ----

enum class Ending { kCleanClose, kCut };

struct ServerSetup {
    X509* cert = nullptr;
    int minVersion = TLS1_2_VERSION;
    int maxVersion = TLS1_3_VERSION;
    const char* cipherList = nullptr;  // TLS 1.2 and below
    bool requireClientCert = false;
    Ending ending = Ending::kCleanClose;
    bool dropBeforeHandshake = false;  // accept, then end the stream without a handshake
    int connections = 1;
};

struct ServerConnection {
    bool handshakeOk = false;
    bool reused = false;
    std::string clientCn;
};

void setTimeouts(int fd) {
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Accepts the given number of connections one after the other; each sends
// "hello\n", echoes one message and ends as configured.
class LoopbackServer {
 public:
    explicit LoopbackServer(const ServerSetup& setup) : setup_(setup) {
        // The server writes to clients that may have gone; the agent ignores
        // SIGPIPE as well.
        signal(SIGPIPE, SIG_IGN);
        ctx_ = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(ctx_, setup.cert);
        SSL_CTX_use_PrivateKey(ctx_, pki().serverKey.get());
        if (setup.minVersion < TLS1_2_VERSION) SSL_CTX_set_security_level(ctx_, 0);
        SSL_CTX_set_min_proto_version(ctx_, setup.minVersion);
        SSL_CTX_set_max_proto_version(ctx_, setup.maxVersion);
        if (setup.cipherList != nullptr) SSL_CTX_set_cipher_list(ctx_, setup.cipherList);
        SSL_CTX_set_session_id_context(ctx_, reinterpret_cast<const unsigned char*>("t"), 1);
        if (setup.requireClientCert) {
            X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx_), pki().ca.get());
            SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
        }
        listener_.reset(socket(AF_INET, SOCK_STREAM, 0));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        bind(listener_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        listen(listener_.get(), 4);
        socklen_t len = sizeof addr;
        getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        results_.resize(static_cast<size_t>(setup.connections));
        thread_ = std::thread([this] { run(); });
    }
    ~LoopbackServer() {
        if (thread_.joinable()) thread_.join();
        listener_.reset();
        SSL_CTX_free(ctx_);
    }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int connect() const {
        wex::UniqueFd fd(socket(AF_INET, SOCK_STREAM, 0));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port_);
        if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return -1;
        setTimeouts(fd.get());
        return fd.release();
    }
    const std::vector<ServerConnection>& results() {
        if (thread_.joinable()) thread_.join();
        return results_;
    }

 private:
    void run() {
        for (auto& result : results_) {
            const wex::UniqueFd fd(accept(listener_.get(), nullptr, nullptr));
            if (!fd.valid()) return;
            setTimeouts(fd.get());
            if (setup_.dropBeforeHandshake) {
                // Take the client's hello first, so that the close is an
                // orderly end of stream and not a reset.
                char hello[4096];
                (void)!recv(fd.get(), hello, sizeof hello, 0);
                continue;
            }
            SSL* ssl = SSL_new(ctx_);
            SSL_set_fd(ssl, fd.get());
            if (SSL_accept(ssl) == 1) {
                result.handshakeOk = true;
                result.reused = SSL_session_reused(ssl) == 1;
                if (X509* peer = SSL_get1_peer_certificate(ssl)) {
                    char cn[64] = {};
                    X509_NAME_get_text_by_NID(X509_get_subject_name(peer), NID_commonName, cn,
                                              sizeof cn);
                    result.clientCn = cn;
                    X509_free(peer);
                }
                SSL_write(ssl, "hello\n", 6);
                char buf[64];
                const int n = SSL_read(ssl, buf, sizeof buf);
                if (n > 0) SSL_write(ssl, buf, n);
                if (setup_.ending == Ending::kCleanClose) SSL_shutdown(ssl);
            }
            SSL_free(ssl);
            ERR_clear_error();
        }
    }

    ServerSetup setup_;
    SSL_CTX* ctx_ = nullptr;
    wex::UniqueFd listener_;
    uint16_t port_ = 0;
    std::vector<ServerConnection> results_;
    std::thread thread_;
};

// ---- client callbacks ----

// Per thread: connections on several threads receive at once.
thread_local std::string lastUserData;

int testReceive(int socket, char* buffer, int length, char* userData) {
    lastUserData = userData != nullptr ? userData : "";
    const ssize_t n = recv(socket, buffer, static_cast<size_t>(length), 0);
    return n < 0 ? -1 : static_cast<int>(n);
}

// A receive that fails at once, as a stopped or timed-out socket does.
int failingReceive(int, char*, int, char*) {
    return -1;
}

int testSend(int socket, const char* buffer, int length) {
    const ssize_t n = send(socket, buffer, static_cast<size_t>(length), MSG_NOSIGNAL);
    return n < 0 ? -1 : static_cast<int>(n);
}

// ---- key database fixture ----

struct EnvOptions {
    bool label = false;
    const char* labelText = kClientLabel;
    bool fips = false;
    bool callbacks = true;
    qor_receive_fn receive = testReceive;
    int v3CacheSize = 8;
    const char* v3Specs = nullptr;
};

class QorSslTest : public ::testing::Test {
 protected:
    void SetUp() override {
        dir_ = fs::path(wex::systemPath("/tmp")) /
               ("qorssl_test_" + std::to_string(getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        keyRing_ = (dir_ / "key.kdb").string();
        stash_ = qorvex::kdb::stashPathFor(keyRing_);
        qorvex::kdb::Database db;
        qorvex::kdb::Entry ca;
        ca.label = "wex ca";
        ca.certificateDer = der(pki().ca.get());
        ca.trusted = true;
        qorvex::kdb::Entry client;
        client.label = kClientLabel;
        client.certificateDer = der(pki().client.get());
        client.privateKeyDer = pkcs8(pki().clientKey.get());
        db.entries = {ca, client};
        ASSERT_EQ(qorvex::kdb::save(keyRing_, "secret", db), 0);
        ASSERT_EQ(qorvex::kdb::writeStash(stash_, "secret"), 0);
    }
    void TearDown() override {
        EXPECT_EQ(qor_secure_soc_close(&conn_), QOR_OK);
        EXPECT_EQ(qor_environment_close(&env_), QOR_OK);
        fs::remove_all(dir_);
    }

    int setText(qor_handle h, qor_buf_id id, const std::string& text) {
        return qor_attribute_set_buffer(h, id, text.c_str(), static_cast<int>(text.size()));
    }

    // Opens env_ the way the agent does and initialises it.
    int makeEnv(const EnvOptions& o = {}) {
        if (qor_environment_open(&env_) != QOR_OK) return -1;
        qor_attribute_set_enum(env_, QOR_ENVIRONMENT_CLOSE_OPTIONS, QOR_DELAYED_ENVIRONMENT_CLOSE);
        setText(env_, QOR_KEYRING_FILE, keyRing_);
        if (o.label) setText(env_, QOR_KEYRING_LABEL, o.labelText);
        setText(env_, QOR_KEYRING_STASH_FILE, stash_);
        if (o.fips) {
            EXPECT_EQ(qor_attribute_set_enum(env_, QOR_CRYPTO_PROVIDER, QOR_CRYPTO_PROVIDER_VYR),
                      QOR_OK);
            EXPECT_EQ(qor_attribute_set_enum(env_, QOR_FIPS_MODE, QOR_FIPS_MODE_ON), QOR_OK);
            EXPECT_EQ(qor_attribute_set_enum(env_, QOR_DES_CIPHERS, QOR_DES_CIPHERS_OFF), QOR_OK);
        }
        if (o.v3Specs != nullptr) {
            EXPECT_EQ(setText(env_, QOR_V3_CIPHER_SPECS, o.v3Specs), QOR_OK);
        }
        if (o.callbacks) {
            const qor_iocallback io{o.receive, testSend, nullptr, nullptr};
            EXPECT_EQ(qor_attribute_set_callback(env_, QOR_IO_CALLBACK, &io), QOR_OK);
        }
        qor_attribute_set_numeric_value(env_, QOR_V2_SIDCACHE_SIZE, 8);
        qor_attribute_set_numeric_value(env_, QOR_V3_SIDCACHE_SIZE, o.v3CacheSize);
        return qor_environment_init(env_);
    }

    // Opens conn_ on env_ over a new socket to the server and runs the handshake.
    int connectTo(const LoopbackServer& server, const std::string& peerId = {},
                  const std::string& serverName = {}) {
        EXPECT_EQ(qor_secure_soc_close(&conn_), QOR_OK);
        closeSocket();
        fd_.reset(server.connect());
        EXPECT_GE(fd_.get(), 0);
        EXPECT_EQ(qor_secure_soc_open(env_, &conn_), QOR_OK);
        char timeout[] = "30";
        EXPECT_EQ(qor_attribute_set_buffer(conn_, QOR_USER_DATA, timeout, sizeof timeout), QOR_OK);
        timeout[0] = 'X';  // the library must have kept its own copy
        EXPECT_EQ(qor_attribute_set_numeric_value(conn_, QOR_FD, fd_.get()), QOR_OK);
        if (!peerId.empty()) {
            EXPECT_EQ(qor_attribute_set_buffer(conn_, QOR_PEER_ID, peerId.data(),
                                               static_cast<int>(peerId.size())),
                      QOR_OK);
        }
        if (!serverName.empty()) {
            EXPECT_EQ(setText(conn_, QOR_SERVER_NAME, serverName.c_str()), QOR_OK);
        }
        return qor_secure_soc_init(conn_);
    }

    std::string readSome() {
        char buf[64];
        int n = 0;
        const int rc = qor_secure_soc_read(conn_, buf, sizeof buf, &n);
        return rc == QOR_OK ? std::string(buf, static_cast<size_t>(n)) : "rc=" + std::to_string(rc);
    }

    // Greeting, one echoed message.
    void roundTrip() {
        EXPECT_EQ(readSome(), "hello\n");
        int n = 0;
        ASSERT_EQ(qor_secure_soc_write(conn_, "ping", 4, &n), QOR_OK);
        EXPECT_EQ(n, 4);
        EXPECT_EQ(readSome(), "ping");
        EXPECT_EQ(lastUserData, "30");
    }

    std::string peerId() {
        const char* p = nullptr;
        int len = 0;
        EXPECT_EQ(qor_attribute_get_buffer(conn_, QOR_PEER_ID, &p, &len), QOR_OK);
        return p != nullptr ? std::string(p, static_cast<size_t>(len)) : "";
    }

    qor_enum_value handshakeKind() {
        qor_enum_value v{};
        EXPECT_EQ(qor_attribute_get_enum(conn_, QOR_HANDSHAKE_TYPE, &v), QOR_OK);
        return v;
    }

    std::string envText(qor_buf_id id) {
        const char* p = nullptr;
        int len = 0;
        EXPECT_EQ(qor_attribute_get_buffer(env_, id, &p, &len), QOR_OK);
        return p != nullptr ? std::string(p, static_cast<size_t>(len)) : "";
    }

    void closeSocket() { fd_.reset(); }

    fs::path dir_;
    std::string keyRing_;
    std::string stash_;
    qor_handle env_ = nullptr;
    qor_handle conn_ = nullptr;
    wex::UniqueFd fd_;
};

// ---- handshakes ----

struct HandshakeCase {
    const char* name;
    X509* (*serverCert)();
    bool requireClientCert;
    bool clientLabel;
    bool fips;
    int serverMin, serverMax;
    const char* serverCiphers;
    int expected;
    bool dropBeforeHandshake = false;
    qor_receive_fn receive = testReceive;
};

X509* trustedServer() {
    return pki().server.get();
}
X509* selfSignedServer() {
    return pki().selfSigned.get();
}
X509* badSignatureServer() {
    return pki().badSignature.get();
}
X509* untrustedServer() {
    return pki().untrusted.get();
}

TEST_F(QorSslTest, HandshakeOutcomes) {
    const HandshakeCase cases[] = {
        {"trusted chain", trustedServer, false, false, false, TLS1_2_VERSION, TLS1_3_VERSION,
         nullptr, QOR_OK},
        {"trusted chain over TLS 1.2", trustedServer, false, false, false, TLS1_2_VERSION,
         TLS1_2_VERSION, nullptr, QOR_OK},
        {"self-signed server", selfSignedServer, false, false, false, TLS1_2_VERSION,
         TLS1_3_VERSION, nullptr, QOR_ERROR_SELF_SIGNED_CERT},
        {"corrupted signature", badSignatureServer, false, false, false, TLS1_2_VERSION,
         TLS1_3_VERSION, nullptr, QOR_ERROR_BAD_CERT_SIGNATURE},
        {"issuer not trusted", untrustedServer, false, false, false, TLS1_2_VERSION, TLS1_3_VERSION,
         nullptr, QOR_ERROR_BAD_CERT},
        {"client certificate by label", trustedServer, true, true, false, TLS1_2_VERSION,
         TLS1_3_VERSION, nullptr, QOR_OK},
        {"server demands a certificate we do not name", trustedServer, true, false, false,
         TLS1_2_VERSION, TLS1_2_VERSION, nullptr, QOR_ERROR_PEER_REFUSED},
        {"FIPS policy, TLS 1.2 AES-GCM server", trustedServer, false, false, true, TLS1_2_VERSION,
         TLS1_2_VERSION, "ECDHE-ECDSA-AES128-GCM-SHA256", QOR_OK},
        {"FIPS policy, TLS 1.1-only server", trustedServer, false, false, true, TLS1_1_VERSION,
         TLS1_1_VERSION, nullptr, QOR_ERROR_NO_SHARED_PROTOCOL},
        {"FIPS policy, ChaCha20-only server", trustedServer, false, false, true, TLS1_2_VERSION,
         TLS1_2_VERSION, "ECDHE-ECDSA-CHACHA20-POLY1305", QOR_ERROR_PEER_REFUSED},
        {"default policy, ChaCha20-only server", trustedServer, false, false, false, TLS1_2_VERSION,
         TLS1_2_VERSION, "ECDHE-ECDSA-CHACHA20-POLY1305", QOR_OK},
        {"default policy, TLS 1.1-only server", trustedServer, false, false, false, TLS1_1_VERSION,
         TLS1_1_VERSION, nullptr, QOR_ERROR_NO_SHARED_PROTOCOL},
        {"server drops the connection", trustedServer, false, false, false, TLS1_2_VERSION,
         TLS1_3_VERSION, nullptr, QOR_ERROR_CONNECTION_CUT, true},
        {"receive callback fails", trustedServer, false, false, false, TLS1_2_VERSION,
         TLS1_3_VERSION, nullptr, QOR_ERROR_IO, false, failingReceive},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EnvOptions o;
        o.label = c.clientLabel;
        o.fips = c.fips;
        o.receive = c.receive;
        ASSERT_EQ(makeEnv(o), QOR_OK);
        ServerSetup setup;
        setup.cert = c.serverCert();
        setup.requireClientCert = c.requireClientCert;
        setup.minVersion = c.serverMin;
        setup.maxVersion = c.serverMax;
        setup.cipherList = c.serverCiphers;
        setup.dropBeforeHandshake = c.dropBeforeHandshake;
        LoopbackServer server(setup);
        const int rc = connectTo(server);
        EXPECT_EQ(rc, c.expected) << qor_strerror(rc);
        if (rc == QOR_OK) {
            roundTrip();
            EXPECT_EQ(readSome(), "rc=" + std::to_string(QOR_ERROR_SOCKET_CLOSED));
        }
        EXPECT_EQ(qor_secure_soc_close(&conn_), QOR_OK);
        EXPECT_EQ(conn_, nullptr);
        closeSocket();
        const auto& results = server.results();
        EXPECT_EQ(results[0].handshakeOk, c.expected == QOR_OK);
        if (c.requireClientCert && c.expected == QOR_OK) {
            EXPECT_EQ(results[0].clientCn, "agent-42");
        }
        EXPECT_EQ(qor_environment_close(&env_), QOR_OK);
    }
}

TEST_F(QorSslTest, CleanCloseAndCutConnectionHaveDistinctCodes) {
    const struct {
        Ending ending;
        int expected;
    } cases[] = {
        {Ending::kCleanClose, QOR_ERROR_SOCKET_CLOSED},
        {Ending::kCut, QOR_ERROR_CONNECTION_CUT},
    };
    ASSERT_EQ(makeEnv(), QOR_OK);
    for (const auto& c : cases) {
        ServerSetup setup;
        setup.cert = pki().server.get();
        setup.ending = c.ending;
        LoopbackServer server(setup);
        ASSERT_EQ(connectTo(server), QOR_OK);
        roundTrip();
        char buf[16];
        int n = -1;
        EXPECT_EQ(qor_secure_soc_read(conn_, buf, sizeof buf, &n), c.expected);
        EXPECT_EQ(n, 0);
    }
    EXPECT_NE(std::string(qor_strerror(QOR_ERROR_SOCKET_CLOSED)),
              qor_strerror(QOR_ERROR_CONNECTION_CUT));
}

TEST_F(QorSslTest, SessionResumedByPeerId) {
    const struct {
        const char* name;
        int serverMax;
        int cacheSize;
        qor_enum_value second;
    } cases[] = {
        {"TLS 1.3", TLS1_3_VERSION, 8, QOR_HANDSHAKE_RESUMED},
        {"TLS 1.2", TLS1_2_VERSION, 8, QOR_HANDSHAKE_RESUMED},
        {"no session cache", TLS1_3_VERSION, 0, QOR_HANDSHAKE_FULL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EnvOptions o;
        o.v3CacheSize = c.cacheSize;
        ASSERT_EQ(makeEnv(o), QOR_OK);
        ServerSetup setup;
        setup.cert = pki().server.get();
        setup.maxVersion = c.serverMax;
        setup.connections = 2;
        LoopbackServer server(setup);

        ASSERT_EQ(connectTo(server), QOR_OK);
        EXPECT_EQ(handshakeKind(), QOR_HANDSHAKE_FULL);
        const std::string id = peerId();
        EXPECT_FALSE(id.empty());
        roundTrip();  // TLS 1.3 tickets arrive with the first read

        ASSERT_EQ(connectTo(server, id), QOR_OK);
        EXPECT_EQ(handshakeKind(), c.second);
        EXPECT_EQ(peerId(), id);
        if (c.second == QOR_HANDSHAKE_RESUMED && c.serverMax == TLS1_2_VERSION) {
            EXPECT_FALSE(envText(QOR_KEYRING_FILE).empty());
            const char* sid = nullptr;
            int len = 0;
            EXPECT_EQ(qor_attribute_get_buffer(conn_, QOR_SESSION_ID, &sid, &len), QOR_OK);
            EXPECT_EQ(len, 32);  // the session id's bytes, not a text of them
        }
        roundTrip();
        EXPECT_EQ(qor_secure_soc_close(&conn_), QOR_OK);
        closeSocket();
        EXPECT_EQ(server.results()[1].reused, c.second == QOR_HANDSHAKE_RESUMED);
        EXPECT_EQ(qor_environment_close(&env_), QOR_OK);
    }
}

TEST_F(QorSslTest, ServerNameMustBeNamedByTheCertificate) {
    const struct {
        const char* why;
        const char* name;
        int expected;
    } cases[] = {
        {"no name: the chain alone decides", "", QOR_OK},
        {"the certificate's host name", "localhost", QOR_OK},
        {"another host name", "server.example", QOR_ERROR_BAD_CERT},
        {"an address the certificate does not list", "127.0.0.1", QOR_ERROR_BAD_CERT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        ASSERT_EQ(makeEnv(), QOR_OK);
        ServerSetup setup;
        setup.cert = pki().server.get();
        LoopbackServer server(setup);
        const int rc = connectTo(server, {}, c.name);
        EXPECT_EQ(rc, c.expected) << qor_strerror(rc);
        const char* back = nullptr;
        int len = 0;
        EXPECT_EQ(qor_attribute_get_buffer(conn_, QOR_SERVER_NAME, &back, &len), QOR_OK);
        EXPECT_EQ(back != nullptr ? std::string(back, static_cast<size_t>(len)) : "", c.name);
        if (rc == QOR_OK) roundTrip();
        EXPECT_EQ(qor_secure_soc_close(&conn_), QOR_OK);
        closeSocket();
        EXPECT_EQ(qor_environment_close(&env_), QOR_OK);
    }
}

TEST_F(QorSslTest, SessionIsResumedOnlyForTheSameServerName) {
    ASSERT_EQ(makeEnv(), QOR_OK);
    ServerSetup setup;
    setup.cert = pki().server.get();
    setup.maxVersion = TLS1_2_VERSION;
    setup.connections = 3;
    LoopbackServer server(setup);
    ASSERT_EQ(connectTo(server, {}, "localhost"), QOR_OK);
    const std::string id = peerId();
    roundTrip();
    ASSERT_EQ(connectTo(server, id, "localhost"), QOR_OK);
    EXPECT_EQ(handshakeKind(), QOR_HANDSHAKE_RESUMED);
    roundTrip();
    // The same peer id without the name must not skip the name's check by resuming.
    ASSERT_EQ(connectTo(server, id), QOR_OK);
    EXPECT_EQ(handshakeKind(), QOR_HANDSHAKE_FULL);
    roundTrip();
    EXPECT_EQ(qor_secure_soc_close(&conn_), QOR_OK);
    closeSocket();
}

TEST_F(QorSslTest, SessionCacheKeepsOnlyTheNewestPeers) {
    EnvOptions o;
    o.v3CacheSize = 2;
    ASSERT_EQ(makeEnv(o), QOR_OK);
    ServerSetup setup;
    setup.cert = pki().server.get();
    setup.connections = 5;
    LoopbackServer server(setup);
    std::vector<std::string> ids;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(connectTo(server), QOR_OK);
        ids.push_back(peerId());
        roundTrip();
    }
    EXPECT_NE(ids[0], ids[1]);
    // The oldest of three peers fell out of a cache of two.
    ASSERT_EQ(connectTo(server, ids[0]), QOR_OK);
    EXPECT_EQ(handshakeKind(), QOR_HANDSHAKE_FULL);
    roundTrip();
    ASSERT_EQ(connectTo(server, ids[2]), QOR_OK);
    EXPECT_EQ(handshakeKind(), QOR_HANDSHAKE_RESUMED);
    roundTrip();
}

// One connection of its own on a shared environment: handshake, greeting,
// echo. Returns the handshake kind, or 0 on any failure.
int threadConnection(qor_handle env, const LoopbackServer& server, std::string& peer) {
    const wex::UniqueFd fd(server.connect());
    qor_handle conn = nullptr;
    int kind = 0;
    if (fd.valid() && qor_secure_soc_open(env, &conn) == QOR_OK &&
        qor_attribute_set_numeric_value(conn, QOR_FD, fd.get()) == QOR_OK &&
        (peer.empty() || qor_attribute_set_buffer(conn, QOR_PEER_ID, peer.data(),
                                                  static_cast<int>(peer.size())) == QOR_OK) &&
        qor_secure_soc_init(conn) == QOR_OK) {
        char buf[16];
        int n = 0;
        qor_enum_value v{};
        const char* id = nullptr;
        int len = 0;
        if (qor_secure_soc_read(conn, buf, sizeof buf, &n) == QOR_OK &&
            qor_secure_soc_write(conn, "x", 1, &n) == QOR_OK &&
            qor_secure_soc_read(conn, buf, sizeof buf, &n) == QOR_OK &&
            qor_attribute_get_enum(conn, QOR_HANDSHAKE_TYPE, &v) == QOR_OK &&
            qor_attribute_get_buffer(conn, QOR_PEER_ID, &id, &len) == QOR_OK) {
            kind = v;
            peer.assign(id, static_cast<size_t>(len));
        }
    }
    (void)qor_secure_soc_close(&conn);
    return kind;
}

TEST_F(QorSslTest, ConnectionsOnSeveralThreadsShareOneEnvironment) {
    constexpr int kThreads = 4;
    ASSERT_EQ(makeEnv(), QOR_OK);
    ServerSetup setup;
    setup.cert = pki().server.get();
    setup.connections = 2 * kThreads;
    LoopbackServer server(setup);
    std::vector<int> first(kThreads), second(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::string peer;
            first[t] = threadConnection(env_, server, peer);
            second[t] = threadConnection(env_, server, peer);
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(first[t], QOR_HANDSHAKE_FULL) << t;
        EXPECT_EQ(second[t], QOR_HANDSHAKE_RESUMED) << t;
    }
}

TEST(QorSslLibrary, LoadsWithEverySymbolTheAgentLooksUp) {
    void* lib = dlopen(QORVEX_SSL_LIBRARY, RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    const char* names[] = {"qor_environment_open",
                           "qor_environment_init",
                           "qor_environment_close",
                           "qor_secure_soc_open",
                           "qor_secure_soc_init",
                           "qor_secure_soc_close",
                           "qor_secure_soc_read",
                           "qor_secure_soc_write",
                           "qor_attribute_set_buffer",
                           "qor_attribute_get_buffer",
                           "qor_attribute_set_numeric_value",
                           "qor_attribute_get_numeric_value",
                           "qor_attribute_set_enum",
                           "qor_attribute_get_enum",
                           "qor_attribute_get_cert_info",
                           "qor_attribute_set_callback",
                           "qor_strerror"};
    for (const char* name : names) EXPECT_NE(dlsym(lib, name), nullptr) << name;
    dlclose(lib);
}

// ---- environment set-up ----

TEST_F(QorSslTest, InitRefusesUnusableKeyRingStashOrLabel) {
    const std::string missingDb = (dir_ / "missing.kdb").string();
    const std::string garbageDb = (dir_ / "garbage.kdb").string();
    std::ofstream(garbageDb) << "this is not a key database";
    const std::string shortStash = (dir_ / "short.sth").string();
    std::ofstream(shortStash) << std::string(QOR_STASH_FILE_SIZE - 1, 'x');
    const std::string wrongStash = (dir_ / "wrong.sth").string();
    ASSERT_EQ(qorvex::kdb::writeStash(wrongStash, "not the password"), 0);

    const struct {
        const char* name;
        std::string keyRing;
        std::string stash;
        const char* label;  // null: none named
        int expected;
    } cases[] = {
        {"key ring missing", missingDb, stash_, nullptr, QOR_ERROR_NO_KEYRING_FILE},
        {"key ring not a database", garbageDb, stash_, nullptr, QOR_ERROR_BAD_KEYRING},
        {"stash file missing", keyRing_, (dir_ / "none.sth").string(), nullptr,
         QOR_ERROR_BAD_STASH_FILE},
        {"stash file short", keyRing_, shortStash, nullptr, QOR_ERROR_BAD_STASH_FILE},
        {"stash holds another password", keyRing_, wrongStash, nullptr,
         QOR_ERROR_BAD_KEYRING_PASSWORD},
        {"label not in database", keyRing_, stash_, "no such label", QOR_ERROR_BAD_KEY_LABEL},
        {"label of an entry without key", keyRing_, stash_, "wex ca", QOR_ERROR_BAD_KEY_LABEL},
        {"all usable", keyRing_, stash_, kClientLabel, QOR_OK},
    };
    const qor_iocallback io{testReceive, testSend, nullptr, nullptr};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(qor_environment_open(&env_), QOR_OK);
        ASSERT_EQ(setText(env_, QOR_KEYRING_FILE, c.keyRing), QOR_OK);
        ASSERT_EQ(setText(env_, QOR_KEYRING_STASH_FILE, c.stash), QOR_OK);
        if (c.label != nullptr) {
            ASSERT_EQ(setText(env_, QOR_KEYRING_LABEL, c.label), QOR_OK);
        }
        ASSERT_EQ(qor_attribute_set_callback(env_, QOR_IO_CALLBACK, &io), QOR_OK);
        const int rc = qor_environment_init(env_);
        EXPECT_EQ(rc, c.expected) << qor_strerror(rc);
        if (rc != QOR_OK) {
            // A refused environment serves no connection.
            EXPECT_EQ(qor_secure_soc_open(env_, &conn_), QOR_INVALID_STATE);
            EXPECT_EQ(conn_, nullptr);
        }
        EXPECT_EQ(qor_environment_close(&env_), QOR_OK);
    }
    EnvOptions noCallbacks;
    noCallbacks.callbacks = false;
    EXPECT_EQ(makeEnv(noCallbacks), QOR_ERROR_NO_IO_CALLBACK);
}

TEST_F(QorSslTest, CipherSpecReadBack) {
    // Default policy: strong suites only, never the suites without encryption.
    ASSERT_EQ(qor_environment_open(&env_), QOR_OK);
    const std::string configured = envText(QOR_V3_CIPHER_SPECS);
    EXPECT_EQ(configured.size() % 2, 0u);
    EXPECT_EQ(qor_environment_close(&env_), QOR_OK);
    ASSERT_EQ(makeEnv(), QOR_OK);
    const std::string v3 = envText(QOR_V3_CIPHER_SPECS);
    const std::string tls = envText(QOR_TLS_CIPHER_SPECS);
    EXPECT_EQ(v3, "C4C2C6C5C3C1");
    EXPECT_EQ(tls, "T2T3T1");
    EXPECT_EQ(envText(QOR_V2_CIPHER_SPECS), "");
    qor_enum_value v{};
    EXPECT_EQ(qor_attribute_get_enum(env_, QOR_CIPHER_V2, &v), QOR_OK);
    EXPECT_EQ(v, QOR_PROTOCOL_OFF);
    EXPECT_EQ(qor_attribute_get_enum(env_, QOR_CIPHER_V3, &v), QOR_OK);
    EXPECT_EQ(v, QOR_PROTOCOL_ON);
    EXPECT_EQ(qor_attribute_get_enum(env_, QOR_PROTOCOL_TLSV1, &v), QOR_OK);
    EXPECT_EQ(v, QOR_PROTOCOL_ON);
    EXPECT_EQ(qor_attribute_get_enum(env_, QOR_FIPS_MODE, &v), QOR_OK);
    EXPECT_EQ(v, QOR_FIPS_MODE_OFF);
    int seconds = 0;
    EXPECT_EQ(qor_attribute_get_numeric_value(env_, QOR_V3_SESSION_TIMEOUT, &seconds), QOR_OK);
    EXPECT_GT(seconds, 0);
    // Settings are fixed once the environment is built.
    EXPECT_EQ(setText(env_, QOR_V3_CIPHER_SPECS, "C1"), QOR_INVALID_STATE);
    EXPECT_EQ(qor_environment_close(&env_), QOR_OK);

    // A list naming suites without encryption keeps only the real ones.
    EnvOptions withNull;
    withNull.v3Specs = "0001C102";
    ASSERT_EQ(makeEnv(withNull), QOR_OK);
    EXPECT_EQ(envText(QOR_V3_CIPHER_SPECS), "C1");
    EXPECT_EQ(qor_environment_close(&env_), QOR_OK);

    // A list in the classic numbering, as a caller edits it: the RC4 codes
    // are accepted in the list but never offered.
    EnvOptions classic;
    classic.v3Specs = "050435";
    ASSERT_EQ(makeEnv(classic), QOR_OK);
    EXPECT_EQ(envText(QOR_V3_CIPHER_SPECS), "35");
    EXPECT_EQ(qor_environment_close(&env_), QOR_OK);

    // FIPS mode: approved suites only, and reported as FIPS mode.
    EnvOptions fips;
    fips.fips = true;
    ASSERT_EQ(makeEnv(fips), QOR_OK);
    EXPECT_EQ(envText(QOR_V3_CIPHER_SPECS), "C4C2C3C1");
    EXPECT_EQ(envText(QOR_TLS_CIPHER_SPECS), "T2T1");
    EXPECT_EQ(qor_attribute_get_enum(env_, QOR_FIPS_MODE, &v), QOR_OK);
    EXPECT_EQ(v, QOR_FIPS_MODE_ON);
    EXPECT_EQ(qor_attribute_get_enum(env_, QOR_CRYPTO_PROVIDER, &v), QOR_OK);
    EXPECT_EQ(v, QOR_CRYPTO_PROVIDER_VYR);
    EXPECT_EQ(qor_environment_close(&env_), QOR_OK);

    // Bad lists and switches are refused when set.
    ASSERT_EQ(qor_environment_open(&env_), QOR_OK);
    const struct {
        qor_buf_id id;
        const char* specs;
        int expected;
    } sets[] = {
        {QOR_V3_CIPHER_SPECS, "C1C", QOR_ERROR_BAD_CIPHER_SPEC},
        {QOR_V3_CIPHER_SPECS, "C1ZZ", QOR_ERROR_BAD_CIPHER_SPEC},
        {QOR_V3_CIPHER_SPECS, "T1", QOR_ERROR_BAD_CIPHER_SPEC},
        {QOR_TLS_CIPHER_SPECS, "C1", QOR_ERROR_BAD_CIPHER_SPEC},
        {QOR_V2_CIPHER_SPECS, "01", QOR_ERROR_BAD_CIPHER_SPEC},
        {QOR_V3_CIPHER_SPECS, "0504350102", QOR_OK},
        {QOR_V3_CIPHER_SPECS, "C3C1", QOR_OK},
    };
    for (const auto& s : sets) {
        SCOPED_TRACE(s.specs);
        EXPECT_EQ(setText(env_, s.id, s.specs), s.expected);
        if (s.expected == QOR_OK) {
            EXPECT_EQ(envText(s.id), s.specs);
        }
    }
    EXPECT_EQ(qor_attribute_set_enum(env_, QOR_CIPHER_V2, QOR_PROTOCOL_ON),
              QOR_ATTRIBUTE_INVALID_VALUE);
}

TEST_F(QorSslTest, LocalCertificateInfo) {
    EnvOptions o;
    o.label = true;
    ASSERT_EQ(makeEnv(o), QOR_OK);
    const qor_cert_data_elem* elements = nullptr;
    int count = 0;
    ASSERT_EQ(qor_attribute_get_cert_info(env_, QOR_LOCAL_CERT_INFO, &elements, &count), QOR_OK);
    std::map<int, std::string> found;
    for (int i = 0; i < count; ++i) {
        found[elements[i].cert_data_id] =
            std::string(elements[i].cert_data_p, static_cast<size_t>(elements[i].cert_data_l));
    }
    EXPECT_EQ(found[QOR_CERT_COMMON_NAME], "agent-42");
    EXPECT_EQ(found[QOR_CERT_COUNTRY], "DE");
    EXPECT_EQ(found[QOR_CERT_ORGANIZATION], "Test Org");
    EXPECT_EQ(found[QOR_CERT_ORGANIZATIONAL_UNIT], "Agents");
    EXPECT_EQ(found[QOR_CERT_VALIDITY_START].size(), 19u);
    EXPECT_EQ(found[QOR_CERT_VALIDITY_END].size(), 19u);
    EXPECT_LT(found[QOR_CERT_VALIDITY_START], found[QOR_CERT_VALIDITY_END]);
    EXPECT_EQ(qor_environment_close(&env_), QOR_OK);

    ASSERT_EQ(makeEnv(), QOR_OK);
    EXPECT_EQ(qor_attribute_get_cert_info(env_, QOR_LOCAL_CERT_INFO, &elements, &count),
              QOR_ERROR_NO_CERTIFICATE);
    EXPECT_EQ(count, 0);
}

// ---- handles ----

TEST_F(QorSslTest, HandlesEmptiedAndEnvironmentOutlivesItsHandle) {
    qor_handle none = nullptr;
    EXPECT_EQ(qor_environment_close(&none), QOR_OK);
    EXPECT_EQ(qor_secure_soc_close(&none), QOR_OK);
    EXPECT_EQ(qor_secure_soc_init(nullptr), QOR_INVALID_HANDLE);

    ASSERT_EQ(makeEnv(), QOR_OK);
    ServerSetup setup;
    setup.cert = pki().server.get();
    LoopbackServer server(setup);
    ASSERT_EQ(connectTo(server), QOR_OK);
    // A connection handle is not an environment and the other way round.
    qor_handle other = nullptr;
    EXPECT_EQ(qor_secure_soc_open(conn_, &other), QOR_INVALID_HANDLE);
    EXPECT_EQ(qor_attribute_set_callback(conn_, QOR_IO_CALLBACK, nullptr),
              QOR_ATTRIBUTE_INVALID_ID);

    // Closing the environment mid-connection: the connection keeps working.
    qor_handle staleEnv = env_;
    qor_handle staleConn = conn_;
    EXPECT_EQ(qor_environment_close(&env_), QOR_OK);
    EXPECT_EQ(env_, nullptr);
    roundTrip();
    EXPECT_EQ(qor_secure_soc_close(&conn_), QOR_OK);
    EXPECT_EQ(conn_, nullptr);
    EXPECT_EQ(qor_secure_soc_close(&conn_), QOR_OK);

    // Handles kept after their close are refused without their freed memory
    // being read (the address sanitizer build sees any such read).
    char buffer[8];
    int count = -1;
    EXPECT_EQ(qor_secure_soc_read(staleConn, buffer, sizeof buffer, &count), QOR_INVALID_HANDLE);
    EXPECT_EQ(qor_secure_soc_init(staleConn), QOR_INVALID_HANDLE);
    EXPECT_EQ(qor_secure_soc_close(&staleConn), QOR_INVALID_HANDLE);
    EXPECT_EQ(qor_environment_init(staleEnv), QOR_INVALID_HANDLE);
    qor_handle fresh = nullptr;
    EXPECT_EQ(qor_secure_soc_open(staleEnv, &fresh), QOR_INVALID_HANDLE);
    EXPECT_EQ(fresh, nullptr);
    EXPECT_EQ(qor_environment_close(&staleEnv), QOR_INVALID_HANDLE);
}

TEST(QorSslCodes, EveryCodeHasItsOwnText) {
    const int codes[] = {QOR_OK,
                         QOR_INVALID_HANDLE,
                         QOR_INSUFFICIENT_STORAGE,
                         QOR_INVALID_STATE,
                         QOR_ATTRIBUTE_INVALID_ID,
                         QOR_ATTRIBUTE_INVALID_VALUE,
                         QOR_ERROR_BAD_CIPHER_SPEC,
                         QOR_ERROR_NO_CIPHERS,
                         QOR_ERROR_NO_KEYRING_FILE,
                         QOR_ERROR_BAD_KEYRING,
                         QOR_ERROR_BAD_STASH_FILE,
                         QOR_ERROR_BAD_KEYRING_PASSWORD,
                         QOR_ERROR_BAD_KEY_LABEL,
                         QOR_ERROR_CRYPTO,
                         QOR_ERROR_NO_IO_CALLBACK,
                         QOR_ERROR_BAD_SOCKET,
                         QOR_ERROR_NO_CERTIFICATE,
                         QOR_ERROR_SOCKET_CLOSED,
                         QOR_ERROR_CONNECTION_CUT,
                         QOR_ERROR_IO,
                         QOR_ERROR_PROTOCOL,
                         QOR_ERROR_BAD_CERT_SIGNATURE,
                         QOR_ERROR_BAD_CERT,
                         QOR_ERROR_SELF_SIGNED_CERT,
                         QOR_ERROR_HANDSHAKE,
                         QOR_ERROR_NO_SHARED_PROTOCOL,
                         QOR_ERROR_PEER_REFUSED};
    const std::string unknown = qor_strerror(-12345);
    std::set<std::string> texts;
    for (const int code : codes) {
        const std::string text = qor_strerror(code);
        EXPECT_NE(text, unknown) << code;
        texts.insert(text);
    }
    EXPECT_EQ(texts.size(), std::size(codes));
}

}  // namespace
