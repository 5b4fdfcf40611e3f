// libqor7ssl.so: client TLS environments and connections over OpenSSL. All
// socket I/O goes through the caller's callbacks; trust and the client
// certificate come from one of our key databases opened with its stash file.
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "qorvex/kdb.h"
#include "qorvex/openssl_ptr.h"
#include "qorvex/qorvex.h"

// The one handle type of the interface; environments and connections derive
// from it and are told apart by their magic number.
struct qor_object {
    // Both derived types inherit this as their base, and the struct has no virtual functions, so
    // dynamic_cast is not available. The value must be set before a handle is registered and must
    // match its derived type, because the downcasts rely on it.
    uint32_t magic;
};

namespace {

constexpr uint32_t kEnvironmentMagic = 0x514f5245;  // "QORE"
constexpr uint32_t kConnectionMagic = 0x514f5243;   // "QORC"
// Written into a handle just before it is deleted, so the stored value matches neither live type.
constexpr uint32_t kDeadMagic = 0xdeadbeef;
// Counted in bytes. A peer id is binary data, so zero bytes inside it count too.
constexpr int kMaxPeerIdLength = 64;
// A DNS name has at most 253 characters; room for a textual IPv6 address too.
constexpr size_t kMaxServerNameLength = 255;
// Length of the random id a handshake makes when the caller set none. It must stay within
// kMaxPeerIdLength, so that the id can be read from one connection and set on another.
constexpr int kPeerIdLength = 8;

struct SslCtxFree {
    void operator()(SSL_CTX* p) const { SSL_CTX_free(p); }
};
struct SslFree {
    void operator()(SSL* p) const { SSL_free(p); }
};
struct SessionFree {
    // Drops one reference. The session goes away when its last holder, such as an SSL or the
    // cache, releases it too.
    void operator()(SSL_SESSION* p) const { SSL_SESSION_free(p); }
};
using CtxPtr = std::unique_ptr<SSL_CTX, SslCtxFree>;
using SslPtr = std::unique_ptr<SSL, SslFree>;
using qorvex::PkeyPtr;
using qorvex::X509Ptr;
using SessionPtr = std::unique_ptr<SSL_SESSION, SessionFree>;

// Our two-character suite codes. "00", "01" and "02" are the suites without
// encryption, "04" and "05" the broken RC4 ones: known, so that a list naming
// them can be set and edited, but never offered.
struct Suite {
    // Two characters, and the key findSuite compares. The spec-list loops step by two, so a code
    // of another length could not be found.
    std::string_view code;
    const char* name;  // OpenSSL name; null for a suite OpenSSL lacks
    // Separates the two attribute lists: a code with this set is accepted in the TLS list alone,
    // and one without it in the V3 list alone. OpenSSL configures the two kinds through different
    // calls.
    bool tls13;
    bool approved;  // allowed in FIPS mode
    // Such a suite is dropped when the DES attribute is off, whatever the spec list says.
    bool des;
    // Excludes the suite even when it has an OpenSSL name, as "01" and "02" do.
    bool noEncryption;
};
constexpr std::array kSuites{
    Suite{"00", nullptr, false, false, false, true},
    Suite{"01", "NULL-MD5", false, false, false, true},
    Suite{"02", "NULL-SHA", false, false, false, true},
    Suite{"04", nullptr, false, false, false, false},
    Suite{"05", nullptr, false, false, false, false},
    Suite{"0A", "DES-CBC3-SHA", false, false, true, false},
    Suite{"2F", "AES128-SHA", false, false, false, false},
    Suite{"35", "AES256-SHA", false, false, false, false},
    Suite{"3C", "AES128-SHA256", false, false, false, false},
    Suite{"9C", "AES128-GCM-SHA256", false, false, false, false},
    Suite{"9D", "AES256-GCM-SHA384", false, false, false, false},
    Suite{"C1", "ECDHE-RSA-AES128-GCM-SHA256", false, true, false, false},
    Suite{"C2", "ECDHE-RSA-AES256-GCM-SHA384", false, true, false, false},
    Suite{"C3", "ECDHE-ECDSA-AES128-GCM-SHA256", false, true, false, false},
    Suite{"C4", "ECDHE-ECDSA-AES256-GCM-SHA384", false, true, false, false},
    Suite{"C5", "ECDHE-RSA-CHACHA20-POLY1305", false, false, false, false},
    Suite{"C6", "ECDHE-ECDSA-CHACHA20-POLY1305", false, false, false, false},
    Suite{"T1", "TLS_AES_128_GCM_SHA256", true, true, false, false},
    Suite{"T2", "TLS_AES_256_GCM_SHA384", true, true, false, false},
    Suite{"T3", "TLS_CHACHA20_POLY1305_SHA256", true, false, false, false},
};
// Strong suites only by default.
constexpr const char* kDefaultV3Specs = "C4C2C6C5C3C1";
// Order is preference: openSslList keeps it, so T2 is offered before T3 and T1.
constexpr const char* kDefaultTlsSpecs = "T2T3T1";
constexpr int kDefaultV2Timeout = 100;
// In seconds, so one day. It limits both OpenSSL's session lifetime and our own cache lookup.
constexpr int kDefaultV3Timeout = 86400;
constexpr int kDefaultSidCacheSize = 256;

// The result points into the static table, so it stays valid for the life of the process. Null
// means an unknown code.
const Suite* findSuite(std::string_view code) {
    for (const Suite& s : kSuites) {
        if (s.code == code) return &s;
    }
    return nullptr;
}

// A cipher-spec list is valid when it is whole codes we know, of the
// protocol family the attribute names.
bool validSpecList(std::string_view specs, bool tls13) {
    // An odd length cannot be whole codes: "C4C" fails here, before the loop could take a
    // one-character piece at its end.
    if (specs.size() % 2 != 0) return false;
    for (size_t i = 0; i < specs.size(); i += 2) {
        const Suite* s = findSuite(specs.substr(i, 2));
        // For the V3 list, "C4C2" passes and "C4T2" fails, since T2 belongs to TLS 1.3. An empty
        // list passes without entering the loop, and repeated codes are accepted.
        if (s == nullptr || s->tls13 != tls13) return false;
    }
    return true;
}

struct CodeText {
    int code;
    const char* text;
};
// Searched by qor_strerror. A new result code needs an entry here, or callers get the fallback
// text.
constexpr std::array kErrorTexts{
    CodeText{QOR_OK, "No error"},
    CodeText{QOR_INVALID_HANDLE, "The handle is not valid"},
    CodeText{QOR_INSUFFICIENT_STORAGE, "Insufficient storage"},
    CodeText{QOR_INVALID_STATE, "The handle is in the wrong state for this call"},
    CodeText{QOR_ATTRIBUTE_INVALID_ID, "The attribute identifier is not valid for this handle"},
    CodeText{QOR_ATTRIBUTE_INVALID_VALUE, "The attribute value or length is not valid"},
    CodeText{QOR_ERROR_BAD_CIPHER_SPEC, "The cipher-spec list is not valid"},
    CodeText{QOR_ERROR_NO_CIPHERS, "No cipher suite or protocol is left to use"},
    CodeText{QOR_ERROR_NO_KEYRING_FILE, "The key ring file is not set or does not exist"},
    CodeText{QOR_ERROR_BAD_KEYRING, "The key ring file cannot be read or is not a key database"},
    CodeText{QOR_ERROR_BAD_STASH_FILE, "The stash file is not set, missing or not valid"},
    CodeText{QOR_ERROR_BAD_KEYRING_PASSWORD, "The stashed password does not open the key ring"},
    CodeText{QOR_ERROR_BAD_KEY_LABEL,
             "No certificate with a private key is stored under the label"},
    CodeText{QOR_ERROR_CRYPTO, "Internal cryptographic failure"},
    CodeText{QOR_ERROR_NO_IO_CALLBACK, "No I/O callbacks are set"},
    CodeText{QOR_ERROR_BAD_SOCKET, "The socket descriptor is not set"},
    CodeText{QOR_ERROR_NO_CERTIFICATE, "There is no such certificate"},
    CodeText{QOR_ERROR_SOCKET_CLOSED, "The peer closed the connection"},
    CodeText{QOR_ERROR_CONNECTION_CUT, "The connection ended without a TLS close"},
    CodeText{QOR_ERROR_IO, "A socket receive or send failed"},
    CodeText{QOR_ERROR_PROTOCOL, "TLS protocol failure"},
    CodeText{QOR_ERROR_BAD_CERT_SIGNATURE, "A certificate signature is not valid"},
    CodeText{QOR_ERROR_BAD_CERT, "The server certificate cannot be verified"},
    CodeText{QOR_ERROR_SELF_SIGNED_CERT, "The server certificate is self-signed and not trusted"},
    CodeText{QOR_ERROR_HANDSHAKE, "The TLS handshake failed"},
    CodeText{QOR_ERROR_NO_SHARED_PROTOCOL, "No protocol version or cipher suite in common"},
    CodeText{QOR_ERROR_PEER_REFUSED, "The server refused the handshake"},
};

void wipe(std::string& s) {
    // The bytes must be overwritten before clear(), which sets the size to 0 and may leave the old
    // contents in the buffer. OPENSSL_cleanse is used because a compiler may drop a plain memset
    // of memory that is not read again.
    if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
    s.clear();
}

// Pads to at least two characters: 7 gives "07" and 12 stays "12". Meant for the non-negative
// fields of a calendar time.
std::string twoDigits(int v) {
    std::string s = std::to_string(v);
    return s.size() < 2 ? "0" + s : s;
}

// "YYYY-MM-DD HH:MM:SS", UTC.
std::string timeText(const ASN1_TIME* t) {
    struct tm tmv {};
    // The null check matters because ASN1_TIME_to_tm treats a null time as the current time. A
    // missing or unparsable time gives an empty string, which buildCertInfo leaves out.
    if (t == nullptr || ASN1_TIME_to_tm(t, &tmv) != 1) return {};
    // struct tm counts years from 1900 and months from 0, so a tm_mon of 2 is printed as "03".
    return std::to_string(tmv.tm_year + 1900) + "-" + twoDigits(tmv.tm_mon + 1) + "-" +
           twoDigits(tmv.tm_mday) + " " + twoDigits(tmv.tm_hour) + ":" + twoDigits(tmv.tm_min) +
           ":" + twoDigits(tmv.tm_sec);
}

// Takes the first subject entry of the given type, since the search starts at -1. A subject with
// several organizational units therefore yields just the first. Empty means absent or not
// convertible to UTF-8.
std::string subjectEntry(X509* cert, int nid) {
    X509_NAME* name = X509_get_subject_name(cert);
    const int pos = X509_NAME_get_index_by_NID(name, nid, -1);
    if (pos < 0) return {};
    ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, pos));
    unsigned char* utf8 = nullptr;
    const int len = ASN1_STRING_to_UTF8(&utf8, data);
    if (len < 0) return {};
    // The length is passed explicitly, so a value with an embedded zero is copied whole. The
    // buffer was allocated by OpenSSL and has to go back through OPENSSL_free.
    std::string out(reinterpret_cast<const char*>(utf8), static_cast<size_t>(len));
    OPENSSL_free(utf8);
    return out;
}

// Shared by the environment handle and the connections opened from it. Setters change the
// attributes until init succeeds and are refused afterwards, so connections can read them without
// a lock. The session cache goes on changing and has its own mutex.
struct Environment {
    // Attributes, set before init.
    std::string keyRing;
    std::string label;
    // Tells a label that was never set from one set to empty text. Without a label, init loads
    // trust alone and no client certificate.
    bool labelSet = false;
    std::string stash;
    // Holds what the caller asked for until init, which replaces it with the codes the context
    // would really offer. A getter called later reports the reduced list.
    std::string v3Specs = kDefaultV3Specs;
    std::string tlsSpecs = kDefaultTlsSpecs;
    qor_enum_value closeMode = QOR_NORMAL_ENVIRONMENT_CLOSE;
    qor_enum_value provider = QOR_CRYPTO_PROVIDER_DEFAULT;
    qor_enum_value fips = QOR_FIPS_MODE_OFF;
    qor_enum_value des = QOR_DES_CIPHERS_ON;
    qor_enum_value v3 = QOR_PROTOCOL_ON;
    qor_enum_value tls = QOR_PROTOCOL_ON;
    int v2Timeout = kDefaultV2Timeout;
    int v3Timeout = kDefaultV3Timeout;
    int v2CacheSize = kDefaultSidCacheSize;
    int v3CacheSize = kDefaultSidCacheSize;
    qor_iocallback io{};
    // Set together with io, after both function pointers were checked. Init refuses to succeed
    // without it.
    bool ioSet = false;

    // Built by init.
    bool initialised = false;
    // Null until init succeeds. It is built in a local variable and moved here as one of the last
    // steps, so a failed attempt does not leave a half-configured context.
    CtxPtr ctx;
    // Kept for the certificate query. Null when no label was set.
    X509Ptr clientCert;
    // Owns the characters that certElements points to, so neither vector may be changed without
    // rebuilding the other.
    std::vector<std::string> certTexts;
    std::vector<qor_cert_data_elem> certElements;

    // Sessions by peer id, oldest first; connections on several threads
    // store and take them.
    std::mutex cacheLock;
    struct Cached {
        std::string peerId;
        SessionPtr session;
    };
    std::deque<Cached> sessions;

    // Keeps at most one session per key, the newest. With a limit of 2, storing A, B, A leaves B,
    // A, because the repeated key moves to the back; storing C then drops B. The session is
    // released on return if it is not cached.
    void storeSession(const std::string& peerId, SessionPtr owned) {
        std::lock_guard<std::mutex> guard(cacheLock);
        std::erase_if(sessions, [&](const Cached& c) { return c.peerId == peerId; });
        // A size of 0 turns caching off.
        if (v3CacheSize <= 0) return;
        sessions.push_back(Cached{peerId, std::move(owned)});
        while (sessions.size() > static_cast<size_t>(v3CacheSize)) sessions.pop_front();
    }

    // A new reference to the session cached for the peer id, if it is
    // still within the session time-out.
    SessionPtr findSession(const std::string& peerId) {
        std::lock_guard<std::mutex> guard(cacheLock);
        const auto it = std::find_if(sessions.begin(), sessions.end(),
                                     [&](const Cached& c) { return c.peerId == peerId; });
        if (it == sessions.end()) return nullptr;
        const time_t now = time(nullptr);
        // With a session time of 1000 and a time-out of 100, the session is still returned at 1100
        // and is erased at 1101. Expired entries are removed when they are looked up; there is no
        // separate sweep.
        if (SSL_SESSION_get_time(it->session.get()) + static_cast<time_t>(v3Timeout) < now) {
            sessions.erase(it);
            return nullptr;
        }
        // The cache keeps its own reference and the returned pointer will release one, so the
        // count must go up first. It happens under the lock, or another thread could evict and
        // free the session in between.
        SSL_SESSION_up_ref(it->session.get());
        return SessionPtr(it->session.get());
    }
};

struct EnvironmentHandle : qor_object {
    // Deleting the handle drops this one reference. Connections hold their own.
    std::shared_ptr<Environment> env;
};

// Its address is stored in the BIO and in the SSL, so the object must stay where it was allocated
// and outlive both.
struct Connection : qor_object {
    // Keeps the environment alive after its handle is closed.
    std::shared_ptr<Environment> env;
    // Copied from the environment when the connection is opened.
    qor_iocallback io{};
    // Handed to the receive callback as a pointer into this buffer, or as null when empty. The
    // send callback does not get it.
    std::vector<char> userData;
    // Negative means not set. The value is just passed to the callbacks; no system call is made on
    // it here.
    int fd = -1;
    // Up to 64 bytes set by the caller, or random bytes made by the handshake. It is part of the
    // session cache key.
    std::string peerId;
    // When not empty, the handshake requires the server certificate to name it, and it becomes
    // part of the session cache key.
    std::string serverName;
    std::string sessionId;  // the session id's bytes
    // Declared after env and the strings, so it is destroyed before them. A non-null value also
    // records that the one handshake was started.
    SslPtr ssl;
    // True only after a successful handshake. Reading, writing and the close message depend on it.
    bool initialised = false;
    bool eof = false;       // the receive callback reported the end of the stream
    bool ioFailed = false;  // a callback reported failure
    bool broken = false;    // no close_notify may be sent any more
    qor_enum_value handshake = QOR_HANDSHAKE_FULL;
};

// The handles given out and not yet closed. A closed handle is looked up
// here, never read: its memory is gone.
struct LiveHandles {
    std::mutex mutex;
    std::unordered_set<const qor_object*> handles;
};
// A function-local static is constructed on first use, and the language makes that construction
// safe between threads. It also avoids depending on the order in which globals are initialised.
LiveHandles& liveHandles() {
    static LiveHandles live;
    return live;
}

// The insertion may throw when memory runs out. The open functions catch that and delete the
// handle, which has not yet been given to the caller.
void addLiveHandle(const qor_object* h) {
    LiveHandles& live = liveHandles();
    const std::lock_guard<std::mutex> hold(live.mutex);
    live.handles.insert(h);
}

// Must run before the handle is deleted. Otherwise the set would still contain the address, and a
// lookup would read freed memory.
void removeLiveHandle(const qor_object* h) {
    LiveHandles& live = liveHandles();
    const std::lock_guard<std::mutex> hold(live.mutex);
    live.handles.erase(h);
}

// The lock covers the lookup and is released on return. Callers must therefore not close a handle
// while another thread is still using it.
bool isLiveHandle(qor_handle h, uint32_t magic) {
    if (h == nullptr) return false;
    LiveHandles& live = liveHandles();
    const std::lock_guard<std::mutex> hold(live.mutex);
    // The order of the two tests matters: the magic number is read only after the set has
    // confirmed that the address is live.
    return live.handles.count(h) != 0 && h->magic == magic;
}

EnvironmentHandle* asEnvironment(qor_handle h) {
    if (!isLiveHandle(h, kEnvironmentMagic)) return nullptr;
    // The cast is valid because the magic number has just shown which derived type this object is.
    return static_cast<EnvironmentHandle*>(h);
}

Connection* asConnection(qor_handle h) {
    if (!isLiveHandle(h, kConnectionMagic)) return nullptr;
    return static_cast<Connection*>(h);
}

// ---- BIO over the caller's callbacks ----

int bioWrite(BIO* bio, const char* data, int length) {
    auto* conn = static_cast<Connection*>(BIO_get_data(bio));
    // The retry flags stay clear on every path, so a failed call is final for OpenSSL and not
    // something to repeat later. The callbacks are therefore expected to block until they have a
    // result.
    BIO_clear_retry_flags(bio);
    if (length <= 0) return 0;
    // The callback may send fewer bytes than asked. OpenSSL then calls again with the rest.
    const int n = conn->io.send(conn->fd, data, length);
    // Zero counts as a failure here, unlike in bioRead, where it marks the end of the stream. A
    // count above length cannot be right and would make OpenSSL skip data that was never sent.
    if (n <= 0 || n > length) {
        conn->ioFailed = true;
        return -1;
    }
    return n;
}

int bioRead(BIO* bio, char* buffer, int length) {
    auto* conn = static_cast<Connection*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    if (length <= 0) return 0;
    char* userData = conn->userData.empty() ? nullptr : conn->userData.data();
    const int n = conn->io.receive(conn->fd, buffer, length, userData);
    // The flag is needed as well as the return value: BIO_CTRL_EOF reports it to OpenSSL, and the
    // mapping functions use it to tell a cut connection from a failed one.
    if (n == 0) {
        conn->eof = true;
        return 0;
    }
    // A count above length is rejected, because OpenSSL would otherwise treat bytes beyond the
    // received data as input.
    if (n < 0 || n > length) {
        conn->ioFailed = true;
        return -1;
    }
    return n;
}

long bioCtrl(BIO* bio, int cmd, long, void*) {
    auto* conn = static_cast<Connection*>(BIO_get_data(bio));
    switch (cmd) {
        // The handshake flushes its output and takes a result of 0 as an error, so success must be
        // reported although nothing is buffered here.
        case BIO_CTRL_FLUSH:
            return 1;
        case BIO_CTRL_EOF:
            // The data pointer is null until the handshake sets it, hence the check.
            return conn != nullptr && conn->eof ? 1 : 0;
        default:
            return 0;
    }
}

int bioCreate(BIO* bio) {
    // OpenSSL refuses to read or write through a BIO that is not marked initialised. The
    // connection pointer is attached separately, after BIO_new.
    BIO_set_init(bio, 1);
    return 1;
}

// Nothing to release: the BIO merely borrows the Connection, which in turn owns the SSL and
// through it this BIO.
int bioDestroy(BIO*) {
    return 1;
}

BIO_METHOD* makeCallbackMethod() {
    // The index gives the BIO a type number of its own, and the flag marks it as an end point of a
    // chain, not a filter.
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "qorvex callbacks");
    if (m == nullptr) return nullptr;
    BIO_meth_set_write(m, bioWrite);
    BIO_meth_set_read(m, bioRead);
    BIO_meth_set_ctrl(m, bioCtrl);
    BIO_meth_set_create(m, bioCreate);
    BIO_meth_set_destroy(m, bioDestroy);
    return m;
}

// Made once for the life of the process.
const BIO_METHOD* callbackMethod() {
    static BIO_METHOD* method = makeCallbackMethod();
    return method;
}

// ---- server name ----

// Sessions are cached per peer id and server name, so a session made with
// one name is never resumed for a connection that expects another.
std::string sessionKey(const Connection& conn) {
    return conn.serverName.empty() ? conn.peerId : conn.peerId + '\0' + conn.serverName;
}

// Makes the chain verification also require the certificate to name the
// server: an address literal against its IP entries, a host name against its
// DNS names (sent in the handshake too, for servers hosting several names).
bool expectServerName(SSL* ssl, const std::string& name) {
    // The parameters belong to the SSL and must not be freed here.
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    // This call doubles as the test for an address literal: it fails for text that is not an IPv4
    // or IPv6 address, and the name is then handled as a host name. A literal returns before the
    // handshake extension is set, because that extension carries host names and not addresses.
    if (X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str()) == 1) return true;
    return SSL_set_tlsext_host_name(ssl, name.c_str()) == 1 &&
           SSL_set1_host(ssl, name.c_str()) == 1;
}

// ---- session cache hook ----

// Runs inside OpenSSL (also during a read, for a ticket after the
// handshake): no exception may leave it.
int onNewSession(SSL* ssl, SSL_SESSION* session) noexcept {
    auto* conn = static_cast<Connection*>(SSL_get_app_data(ssl));
    if (conn == nullptr || conn->peerId.empty()) return 0;
    // The reference is ours from here: cached, or released when caching fails.
    SessionPtr owned(session);
    try {
        // A server may send several tickets on one connection. They share a key, so the latest
        // replaces the earlier ones.
        conn->env->storeSession(sessionKey(*conn), std::move(owned));
    } catch (...) {
        // Not cached: the next handshake with the peer is a full one.
    }
    return 1;
}

// ---- result mapping ----

int mapVerifyResult(long result) {
    // Separates bad signatures and untrusted self-signed certificates from the rest. Other
    // reasons, such as an expired certificate, a missing issuer or a wrong host name, all become
    // QOR_ERROR_BAD_CERT.
    switch (result) {
        case X509_V_ERR_CERT_SIGNATURE_FAILURE:
        case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
        case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
        case X509_V_ERR_CRL_SIGNATURE_FAILURE:
            return QOR_ERROR_BAD_CERT_SIGNATURE;
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
            return QOR_ERROR_SELF_SIGNED_CERT;
        default:
            return QOR_ERROR_BAD_CERT;
    }
}

// Goes from the most specific evidence to the least. It must run before the error queue is
// cleared, since the later steps read it.
int mapHandshakeFailure(Connection& conn) {
    // Checked first because a rejected certificate shows up in the error queue merely as a general
    // verification failure, while this result keeps the exact reason.
    const long verify = SSL_get_verify_result(conn.ssl.get());
    if (verify != X509_V_OK) return mapVerifyResult(verify);
    // The callback flags come before the error queue, because they record directly what happened
    // on the socket.
    if (conn.ioFailed) return QOR_ERROR_IO;
    if (conn.eof) return QOR_ERROR_CONNECTION_CUT;
    const unsigned long e = ERR_peek_last_error();
    // An empty queue gives 0, which is not the SSL library either, so it also ends here.
    if (ERR_GET_LIB(e) != ERR_LIB_SSL) return QOR_ERROR_HANDSHAKE;
    const int reason = ERR_GET_REASON(e);
    // The named reasons must be tested before the alert range, since one of them lies inside it. A
    // protocol_version alert, number 70, arrives as reason 1070 and means no shared protocol. A
    // handshake_failure alert, number 40, arrives as 1040, matches no case and becomes
    // QOR_ERROR_PEER_REFUSED.
    switch (reason) {
        case SSL_R_UNSUPPORTED_PROTOCOL:
        case SSL_R_NO_PROTOCOLS_AVAILABLE:
        case SSL_R_TLSV1_ALERT_PROTOCOL_VERSION:
        case SSL_R_WRONG_VERSION_NUMBER:
        case SSL_R_VERSION_TOO_LOW:
        case SSL_R_NO_SHARED_CIPHER:
        case SSL_R_NO_CIPHERS_AVAILABLE:
        case SSL_R_WRONG_CIPHER_RETURNED:
            return QOR_ERROR_NO_SHARED_PROTOCOL;
        case SSL_R_UNEXPECTED_EOF_WHILE_READING:
            return QOR_ERROR_CONNECTION_CUT;
        default:
            break;
    }
    // Alerts received from the peer carry their own reason range. A plain
    // handshake_failure alert can mean no common suite or a refused client
    // certificate; the server does not say which.
    if (reason >= SSL_AD_REASON_OFFSET) return QOR_ERROR_PEER_REFUSED;
    return QOR_ERROR_HANDSHAKE;
}

// Shared by read and write. Call it before clearing the error queue, and only after a failed call.
int mapIoFailure(Connection& conn, int sslError) {
    // The peer closed the TLS session properly. The connection is not marked broken, so closing
    // the handle still sends our own close message.
    if (sslError == SSL_ERROR_ZERO_RETURN) return QOR_ERROR_SOCKET_CLOSED;
    // After any other failure the TLS state cannot be relied on, and OpenSSL forbids SSL_shutdown
    // after a fatal error.
    conn.broken = true;
    if (conn.ioFailed) return QOR_ERROR_IO;
    if (conn.eof) return QOR_ERROR_CONNECTION_CUT;
    const unsigned long e = ERR_peek_last_error();
    if (ERR_GET_LIB(e) == ERR_LIB_SSL && ERR_GET_REASON(e) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
        return QOR_ERROR_CONNECTION_CUT;
    }
    if (sslError == SSL_ERROR_SYSCALL) return QOR_ERROR_IO;
    return QOR_ERROR_PROTOCOL;
}

// Translates the key database's codes into those of this interface. Codes not listed count as an
// unreadable key ring.
int mapLoadResult(int rc) {
    switch (rc) {
        case QORKM_OK:
            return QOR_OK;
        case QORKM_ERR_DATABASE_INVALID_PASSWORD:
        case QORKM_ERR_DATABASE_PASSWORD_CORRUPTION:
            return QOR_ERROR_BAD_KEYRING_PASSWORD;
        case QORKM_ERR_KEYDB_NOT_EXIST:
        case QORKM_ERR_FILE_OPEN_NOT_EXIST:
        case QORKM_ERR_FILENAME_NULL:
            return QOR_ERROR_NO_KEYRING_FILE;
        case QORKM_ERR_MEMORY_ALLOCATE:
            return QOR_INSUFFICIENT_STORAGE;
        default:
            return QOR_ERROR_BAD_KEYRING;
    }
}

// ---- environment init ----

bool suiteAllowed(const Environment& env, const Suite& s) {
    if (s.noEncryption || s.name == nullptr) return false;
    if (s.des && env.des == QOR_DES_CIPHERS_OFF) return false;
    if (env.fips == QOR_FIPS_MODE_ON && !s.approved) return false;
    return true;
}

// The OpenSSL list for the allowed codes of a spec list, in its order.
std::string openSslList(const Environment& env, std::string_view specs) {
    std::string list;
    // Writing the bound as i + 1 < size keeps the pair inside the text and also works for an empty
    // list, where size - 1 would wrap around.
    for (size_t i = 0; i + 1 < specs.size(); i += 2) {
        const Suite* s = findSuite(specs.substr(i, 2));
        if (s == nullptr || !suiteAllowed(env, *s)) continue;
        if (!list.empty()) list += ':';
        list += s->name;
    }
    return list;
}

// The codes of a spec list that the built context would actually offer.
std::string effectiveSpecs(std::string_view specs, const STACK_OF(SSL_CIPHER) * offered) {
    std::string out;
    for (size_t i = 0; i + 1 < specs.size(); i += 2) {
        const Suite* s = findSuite(specs.substr(i, 2));
        if (s == nullptr || s->name == nullptr) continue;
        for (int k = 0; k < sk_SSL_CIPHER_num(offered); ++k) {
            const char* name = SSL_CIPHER_get_name(sk_SSL_CIPHER_value(offered, k));
            if (name != nullptr && std::strcmp(name, s->name) == 0) {
                out += s->code;
                // One match is enough; going on could add the same code twice.
                break;
            }
        }
    }
    return out;
}

// Reads the stash file for the password, opens the key database with it, adds the trusted
// certificates to the context and then installs the labelled client certificate, if one was asked
// for. On success with a label it also sets env.clientCert.
int loadTrustAndKey(Environment& env, SSL_CTX* ctx) {
    if (env.keyRing.empty()) return QOR_ERROR_NO_KEYRING_FILE;
    if (env.stash.empty()) return QOR_ERROR_BAD_STASH_FILE;
    std::string password;
    if (qorvex::kdb::readStash(env.stash, password) != 0) {
        wipe(password);
        return QOR_ERROR_BAD_STASH_FILE;
    }
    qorvex::kdb::Database db;
    const int loaded = qorvex::kdb::load(env.keyRing, password, db);
    // Wiped as soon as the database is loaded and before the result is looked at, so that a failed
    // load does not skip it.
    wipe(password);
    if (loaded != QORKM_OK) return mapLoadResult(loaded);

    X509_STORE* store = SSL_CTX_get_cert_store(ctx);
    for (const auto& entry : db.entries) {
        // Only entries marked as trusted become anchors. A personal certificate without that mark
        // does not make its holder trusted.
        if (!entry.trusted || entry.certificateDer.empty()) continue;
        // d2i_X509 moves the pointer it is given past the parsed bytes, so it gets a copy and not
        // the container's own pointer.
        const unsigned char* p = entry.certificateDer.data();
        X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(entry.certificateDer.size())));
        if (!cert) return QOR_ERROR_BAD_KEYRING;
        // The store takes its own reference, so the local certificate can be released at the end
        // of each round.
        if (X509_STORE_add_cert(store, cert.get()) != 1) {
            // The same anchor stored twice is harmless.
            const unsigned long e = ERR_peek_last_error();
            if (ERR_GET_REASON(e) != X509_R_CERT_ALREADY_IN_HASH_TABLE) return QOR_ERROR_CRYPTO;
            ERR_clear_error();
        }
    }

    // Failures in the label step are kept here instead of returned, so that control still reaches
    // the wiping loop below.
    int result = QOR_OK;
    if (env.labelSet) {
        const auto it = std::find_if(db.entries.begin(), db.entries.end(),
                                     [&](const auto& e) { return e.label == env.label; });
        // The label must lead to both a certificate and a private key. An entry with just one of
        // them, such as a trust anchor, cannot identify the client.
        if (it == db.entries.end() || it->certificateDer.empty() || it->privateKeyDer.empty()) {
            result = QOR_ERROR_BAD_KEY_LABEL;
        } else {
            const unsigned char* p = it->certificateDer.data();
            X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(it->certificateDer.size())));
            const unsigned char* k = it->privateKeyDer.data();
            PkeyPtr key(
                d2i_AutoPrivateKey(nullptr, &k, static_cast<long>(it->privateKeyDer.size())));
            // The final check compares the key with the certificate, so a mismatched pair is
            // reported at init and not by a server later. The certificate must be installed before
            // the key can be checked against it.
            if (!cert || !key || SSL_CTX_use_certificate(ctx, cert.get()) != 1 ||
                SSL_CTX_use_PrivateKey(ctx, key.get()) != 1 ||
                SSL_CTX_check_private_key(ctx) != 1) {
                result = QOR_ERROR_BAD_KEY_LABEL;
            } else {
                // The context already holds its own reference; this one serves buildCertInfo and
                // the certificate query.
                env.clientCert = std::move(cert);
            }
        }
    }
    for (auto& entry : db.entries) {
        if (!entry.privateKeyDer.empty()) {
            // The context holds the parsed key by now, so the encoded copy is no longer needed.
            // Freeing the vectors alone would leave the key bytes in memory.
            OPENSSL_cleanse(entry.privateKeyDer.data(), entry.privateKeyDer.size());
        }
    }
    return result;
}

// Fills certTexts and certElements from the client certificate, and does nothing when there is
// none. Fields that are missing are skipped, so callers must find an element by its id and not by
// its position.
void buildCertInfo(Environment& env) {
    X509* cert = env.clientCert.get();
    if (cert == nullptr) return;
    const std::array<std::pair<qor_cert_data_id, std::string>, 6> items{{
        {QOR_CERT_COMMON_NAME, subjectEntry(cert, NID_commonName)},
        {QOR_CERT_COUNTRY, subjectEntry(cert, NID_countryName)},
        {QOR_CERT_ORGANIZATION, subjectEntry(cert, NID_organizationName)},
        {QOR_CERT_ORGANIZATIONAL_UNIT, subjectEntry(cert, NID_organizationalUnitName)},
        {QOR_CERT_VALIDITY_START, timeText(X509_get0_notBefore(cert))},
        {QOR_CERT_VALIDITY_END, timeText(X509_get0_notAfter(cert))},
    }};
    env.certTexts.clear();
    env.certElements.clear();
    env.certTexts.reserve(items.size());  // pointers into it must stay put
    for (const auto& [id, text] : items) {
        if (text.empty()) continue;
        env.certTexts.push_back(text);
        std::string& kept = env.certTexts.back();
        // The element stores a bare pointer. Had the vector been reallocated, short strings would
        // have moved together with their characters, leaving this pointer dangling; the
        // reservation above prevents that.
        env.certElements.push_back(
            qor_cert_data_elem{id, kept.data(), static_cast<int32_t>(kept.size())});
    }
}

// Builds the context in a local variable and publishes it at the end. While it has not succeeded,
// the caller may correct the attributes and call it again.
int initEnvironment(Environment& env) {
    if (env.initialised) return QOR_INVALID_STATE;
    env.clientCert.reset();  // left from an earlier failed attempt
    ERR_clear_error();
    CtxPtr ctx(SSL_CTX_new(TLS_client_method()));
    if (!ctx) return QOR_INSUFFICIENT_STORAGE;

    // Comes before the callback check, so with both the key ring and the callbacks missing, the
    // key ring error is the one reported.
    if (const int rc = loadTrustAndKey(env, ctx.get()); rc != QOR_OK) {
        env.clientCert.reset();
        return rc;
    }
    if (!env.ioSet) return QOR_ERROR_NO_IO_CALLBACK;
    // For a client this makes the handshake fail when the server's chain does not lead to one of
    // the loaded anchors.
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);

    // TLS 1.0 and 1.1 stay off; V3 here is TLS 1.2 and TLSV1 is TLS 1.3.
    const std::string v3List = env.v3 == QOR_PROTOCOL_ON ? openSslList(env, env.v3Specs) : "";
    const std::string tlsList = env.tls == QOR_PROTOCOL_ON ? openSslList(env, env.tlsSpecs) : "";
    bool v3Usable = !v3List.empty() && SSL_CTX_set_cipher_list(ctx.get(), v3List.c_str()) == 1;
    bool tlsUsable = !tlsList.empty() && SSL_CTX_set_ciphersuites(ctx.get(), tlsList.c_str()) == 1;
    // A list that OpenSSL refused leaves entries in the error queue. One unusable protocol is
    // acceptable as long as the other works, so they are dropped.
    ERR_clear_error();
    if (!v3Usable && !tlsUsable) return QOR_ERROR_NO_CIPHERS;
    if (!tlsUsable) SSL_CTX_set_ciphersuites(ctx.get(), "");
    // The range covers just the usable protocols: both give 1.2 to 1.3, V3 alone gives 1.2 to 1.2,
    // and TLS alone gives 1.3 to 1.3.
    const int minVersion = v3Usable ? TLS1_2_VERSION : TLS1_3_VERSION;
    const int maxVersion = tlsUsable ? TLS1_3_VERSION : TLS1_2_VERSION;
    if (SSL_CTX_set_min_proto_version(ctx.get(), minVersion) != 1 ||
        SSL_CTX_set_max_proto_version(ctx.get(), maxVersion) != 1) {
        return QOR_ERROR_CRYPTO;
    }

    // Client caching has to be on, or OpenSSL does not call the new-session hook. The second flag
    // keeps sessions out of OpenSSL's own store, so Environment::sessions is the one place that
    // limits and expires them.
    SSL_CTX_set_session_cache_mode(ctx.get(),
                                   SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(ctx.get(), onNewSession);
    SSL_CTX_set_timeout(ctx.get(), env.v3Timeout);

    // Read back what the context would really offer.
    SslPtr probe(SSL_new(ctx.get()));
    if (!probe) return QOR_INSUFFICIENT_STORAGE;
    STACK_OF(SSL_CIPHER)* offered = SSL_get1_supported_ciphers(probe.get());
    if (offered == nullptr) return QOR_ERROR_NO_CIPHERS;
    env.v3Specs = v3Usable ? effectiveSpecs(env.v3Specs, offered) : "";
    env.tlsSpecs = tlsUsable ? effectiveSpecs(env.tlsSpecs, offered) : "";
    // Frees the list but not the ciphers in it, which belong to OpenSSL.
    sk_SSL_CIPHER_free(offered);
    // A protocol left without suites is reported as off, so the switches agree with the lists
    // after init.
    if (env.v3Specs.empty()) env.v3 = QOR_PROTOCOL_OFF;
    if (env.tlsSpecs.empty()) env.tls = QOR_PROTOCOL_OFF;
    if (env.v3 == QOR_PROTOCOL_OFF && env.tls == QOR_PROTOCOL_OFF) return QOR_ERROR_NO_CIPHERS;

    buildCertInfo(env);
    env.ctx = std::move(ctx);
    // Set last: from here on the setters refuse changes and connections may be opened.
    env.initialised = true;
    return QOR_OK;
}

// ---- connection handshake ----

int handshake(Connection& conn) {
    // One handshake per connection, successful or not.
    if (conn.initialised || conn.ssl) return QOR_INVALID_STATE;
    // The checks up to the creation of the SSL leave conn.ssl null, so after such a failure the
    // caller can set the missing value and try again on the same connection.
    if (conn.fd < 0) return QOR_ERROR_BAD_SOCKET;
    if (conn.io.receive == nullptr || conn.io.send == nullptr) return QOR_ERROR_NO_IO_CALLBACK;
    const BIO_METHOD* method = callbackMethod();
    if (method == nullptr) return QOR_INSUFFICIENT_STORAGE;
    ERR_clear_error();
    conn.ssl.reset(SSL_new(conn.env->ctx.get()));
    if (!conn.ssl) return QOR_INSUFFICIENT_STORAGE;
    BIO* bio = BIO_new(method);
    if (bio == nullptr) return QOR_INSUFFICIENT_STORAGE;
    // Must be set before the first read or write, since both callbacks use it without a null
    // check.
    BIO_set_data(bio, &conn);
    // The same BIO serves both directions. OpenSSL takes over a single reference in that case, so
    // it must not be freed here.
    SSL_set_bio(conn.ssl.get(), bio, bio);  // the SSL owns the BIO
    // Lets onNewSession find the connection. It has to be set before SSL_connect, which may
    // already deliver a session.
    SSL_set_app_data(conn.ssl.get(), &conn);

    if (conn.peerId.empty()) {
        // A fresh random id matches no cached session, so this handshake is a full one. The caller
        // can read the id afterwards and set it on a later connection to resume.
        unsigned char id[kPeerIdLength];
        if (RAND_bytes(id, sizeof id) != 1) return QOR_ERROR_CRYPTO;
        conn.peerId.assign(reinterpret_cast<const char*>(id), sizeof id);
    } else if (SessionPtr cached = conn.env->findSession(sessionKey(conn))) {
        // The SSL takes its own reference and ours is released at the end of the branch. This is
        // merely an offer: the server may decline it and carry on with a full handshake.
        SSL_set_session(conn.ssl.get(), cached.get());
    }
    if (!conn.serverName.empty() && !expectServerName(conn.ssl.get(), conn.serverName)) {
        return QOR_ATTRIBUTE_INVALID_VALUE;
    }

    if (SSL_connect(conn.ssl.get()) != 1) {
        conn.broken = true;
        const int rc = mapHandshakeFailure(conn);
        ERR_clear_error();
        return rc;
    }
    // Asks what really happened, since an offered session need not have been accepted.
    conn.handshake =
        SSL_session_reused(conn.ssl.get()) ? QOR_HANDSHAKE_RESUMED : QOR_HANDSHAKE_FULL;
    if (SSL_SESSION* s = SSL_get_session(conn.ssl.get())) {
        unsigned int len = 0;
        const unsigned char* id = SSL_SESSION_get_id(s, &len);
        // Copied so that the getter does not depend on the session object. The length may be 0,
        // and the getter then hands out a null buffer.
        conn.sessionId.assign(reinterpret_cast<const char*>(id), len);
    }
    conn.initialised = true;
    return QOR_OK;
}

// Text attributes may come with a length of 0 (zero-terminated) or with the
// terminating zero counted; either way the text ends at the first zero.
std::string textArgument(const char* buffer, int length) {
    if (length == 0) return std::string(buffer);
    std::string s(buffer, static_cast<size_t>(length));
    if (const auto z = s.find('\0'); z != std::string::npos) s.resize(z);
    return s;
}

int setEnvironmentBuffer(Environment& env, qor_buf_id id, const char* buffer, int length) {
    switch (id) {
        case QOR_KEYRING_FILE:
            env.keyRing = textArgument(buffer, length);
            return QOR_OK;
        case QOR_KEYRING_LABEL:
            env.label = textArgument(buffer, length);
            env.labelSet = true;
            return QOR_OK;
        case QOR_KEYRING_STASH_FILE:
            env.stash = textArgument(buffer, length);
            return QOR_OK;
        case QOR_V2_CIPHER_SPECS:
            // There are no SSL 2 suites to choose from, so just the empty list is accepted and
            // nothing needs to be stored.
            return textArgument(buffer, length).empty() ? QOR_OK : QOR_ERROR_BAD_CIPHER_SPEC;
        case QOR_V3_CIPHER_SPECS:
        case QOR_TLS_CIPHER_SPECS: {
            const bool tls13 = id == QOR_TLS_CIPHER_SPECS;
            std::string specs = textArgument(buffer, length);
            // Validation comes before the assignment, so a rejected list leaves the earlier one in
            // force.
            if (!validSpecList(specs, tls13)) return QOR_ERROR_BAD_CIPHER_SPEC;
            (tls13 ? env.tlsSpecs : env.v3Specs) = std::move(specs);
            return QOR_OK;
        }
        default:
            return QOR_ATTRIBUTE_INVALID_ID;
    }
}

int setConnectionBuffer(Connection& conn, qor_buf_id id, const char* buffer, int length) {
    switch (id) {
        case QOR_USER_DATA:
            // Binary data: here a length of 0 means empty and clears the earlier data, not
            // zero-terminated text.
            conn.userData.assign(buffer, buffer + length);
            return QOR_OK;
        case QOR_PEER_ID:
            // An explicit length is required, because the id may contain zero bytes.
            if (length <= 0 || length > kMaxPeerIdLength) return QOR_ATTRIBUTE_INVALID_VALUE;
            conn.peerId.assign(buffer, static_cast<size_t>(length));
            return QOR_OK;
        case QOR_SERVER_NAME:
            if (length < 0 || static_cast<size_t>(length) > kMaxServerNameLength) {
                return QOR_ATTRIBUTE_INVALID_VALUE;
            }
            conn.serverName = textArgument(buffer, length);
            // Checked again because with a length of 0 the size is known only once the text has
            // been read.
            return conn.serverName.size() <= kMaxServerNameLength ? QOR_OK
                                                                  : QOR_ATTRIBUTE_INVALID_VALUE;
        default:
            return QOR_ATTRIBUTE_INVALID_ID;
    }
}

// Gives out a pointer into the string without copying. It is valid until the string changes or its
// owner is destroyed, and the caller must not free it.
void handOut(const std::string& s, const char** buffer, int* length) {
    *buffer = s.c_str();
    *length = static_cast<int>(s.size());
}

// Ties each attribute to its own values. All attributes share one enum type, so the compiler would
// not notice, say, a FIPS value given for a protocol switch.
bool validEnumFor(qor_enum_id id, qor_enum_value v) {
    switch (id) {
        case QOR_ENVIRONMENT_CLOSE_OPTIONS:
            return v == QOR_NORMAL_ENVIRONMENT_CLOSE || v == QOR_DELAYED_ENVIRONMENT_CLOSE;
        case QOR_CRYPTO_PROVIDER:
            return v == QOR_CRYPTO_PROVIDER_DEFAULT || v == QOR_CRYPTO_PROVIDER_VYR;
        case QOR_FIPS_MODE:
            return v == QOR_FIPS_MODE_ON || v == QOR_FIPS_MODE_OFF;
        case QOR_DES_CIPHERS:
            return v == QOR_DES_CIPHERS_ON || v == QOR_DES_CIPHERS_OFF;
        case QOR_CIPHER_V2:
            return v == QOR_PROTOCOL_OFF;  // SSL 2 does not exist here
        case QOR_CIPHER_V3:
        case QOR_PROTOCOL_TLSV1:
            return v == QOR_PROTOCOL_ON || v == QOR_PROTOCOL_OFF;
        default:
            return false;
    }
}

// Used by both the setter and the getter, so they agree on which attributes exist. SSL 2 has no
// slot and is handled by the callers before they come here.
qor_enum_value* environmentEnum(Environment& env, qor_enum_id id) {
    switch (id) {
        case QOR_ENVIRONMENT_CLOSE_OPTIONS:
            return &env.closeMode;
        case QOR_CRYPTO_PROVIDER:
            return &env.provider;
        case QOR_FIPS_MODE:
            return &env.fips;
        case QOR_DES_CIPHERS:
            return &env.des;
        case QOR_CIPHER_V3:
            return &env.v3;
        case QOR_PROTOCOL_TLSV1:
            return &env.tls;
        default:
            return nullptr;
    }
}

// Null means that the id is not a numeric attribute of an environment; the descriptor, for
// example, belongs to a connection.
int* environmentNumber(Environment& env, qor_num_id id) {
    switch (id) {
        case QOR_V2_SESSION_TIMEOUT:
            return &env.v2Timeout;
        case QOR_V3_SESSION_TIMEOUT:
            return &env.v3Timeout;
        case QOR_V2_SIDCACHE_SIZE:
            return &env.v2CacheSize;
        case QOR_V3_SIDCACHE_SIZE:
            return &env.v3CacheSize;
        default:
            return nullptr;
    }
}

}  // namespace

extern "C" {

// The caller's handle is null unless the call succeeds. Exceptions are turned into result codes,
// because they must not cross the C interface.
QORVEX_API int qor_environment_open(qor_handle* env) {
    if (env == nullptr) return QOR_ATTRIBUTE_INVALID_VALUE;
    *env = nullptr;
    auto* h = new (std::nothrow) EnvironmentHandle();
    if (h == nullptr) return QOR_INSUFFICIENT_STORAGE;
    h->magic = kEnvironmentMagic;
    try {
        h->env = std::make_shared<Environment>();
    } catch (...) {
        delete h;
        return QOR_INSUFFICIENT_STORAGE;
    }
    try {
        // Registered last, when the magic number and the environment are in place, as other calls
        // accept the handle from this moment.
        addLiveHandle(h);
    } catch (...) {
        delete h;
        return QOR_INSUFFICIENT_STORAGE;
    }
    *env = h;
    return QOR_OK;
}

// Attributes must be set before this call and connections opened after it.
QORVEX_API int qor_environment_init(qor_handle env) {
    EnvironmentHandle* h = asEnvironment(env);
    if (h == nullptr) return QOR_INVALID_HANDLE;
    try {
        return initEnvironment(*h->env);
    } catch (...) {
        return QOR_INSUFFICIENT_STORAGE;
    }
}

QORVEX_API int qor_environment_close(qor_handle* env) {
    if (env == nullptr) return QOR_ATTRIBUTE_INVALID_VALUE;
    // Closing a null handle succeeds, and the pointer is set to null after a close, so repeating
    // the call on the same variable is harmless.
    if (*env == nullptr) return QOR_OK;
    EnvironmentHandle* h = asEnvironment(*env);
    if (h == nullptr) return QOR_INVALID_HANDLE;
    // Removal comes before the magic number is overwritten and the memory freed, so that no lookup
    // can find a dying handle.
    removeLiveHandle(h);
    h->magic = kDeadMagic;
    delete h;  // open connections still hold the environment itself
    *env = nullptr;
    return QOR_OK;
}

QORVEX_API int qor_secure_soc_open(qor_handle env, qor_handle* conn) {
    if (conn == nullptr) return QOR_ATTRIBUTE_INVALID_VALUE;
    *conn = nullptr;
    EnvironmentHandle* h = asEnvironment(env);
    if (h == nullptr) return QOR_INVALID_HANDLE;
    if (!h->env->initialised) return QOR_INVALID_STATE;
    auto* c = new (std::nothrow) Connection();
    if (c == nullptr) return QOR_INSUFFICIENT_STORAGE;
    c->magic = kConnectionMagic;
    c->env = h->env;
    // Copied now, although the environment's callbacks can no longer change after init, so the BIO
    // functions reach them directly.
    c->io = h->env->io;
    try {
        addLiveHandle(c);
    } catch (...) {
        delete c;
        return QOR_INSUFFICIENT_STORAGE;
    }
    *conn = c;
    return QOR_OK;
}

// An exception, such as a failed allocation while copying an id, is reported as a lack of storage.
QORVEX_API int qor_secure_soc_init(qor_handle conn) {
    Connection* c = asConnection(conn);
    if (c == nullptr) return QOR_INVALID_HANDLE;
    try {
        return handshake(*c);
    } catch (...) {
        return QOR_INSUFFICIENT_STORAGE;
    }
}

QORVEX_API int qor_secure_soc_close(qor_handle* conn) {
    if (conn == nullptr) return QOR_ATTRIBUTE_INVALID_VALUE;
    if (*conn == nullptr) return QOR_OK;
    Connection* c = asConnection(*conn);
    if (c == nullptr) return QOR_INVALID_HANDLE;
    // Skipped when no handshake succeeded or the stream has failed, since OpenSSL allows no
    // shutdown message in those states. The message goes out through the send callback, so the
    // socket must still be open at this point.
    if (c->ssl && c->initialised && !c->broken) {
        // Tell the peer we are done; its answer is not waited for.
        SSL_shutdown(c->ssl.get());
    }
    ERR_clear_error();
    removeLiveHandle(c);
    c->magic = kDeadMagic;
    delete c;
    *conn = nullptr;
    return QOR_OK;
}

QORVEX_API int qor_secure_soc_read(qor_handle conn, char* buffer, int length, int* count) {
    Connection* c = asConnection(conn);
    if (c == nullptr) return QOR_INVALID_HANDLE;
    if (buffer == nullptr || count == nullptr || length < 0) return QOR_ATTRIBUTE_INVALID_VALUE;
    *count = 0;
    if (!c->initialised) return QOR_INVALID_STATE;
    if (length == 0) return QOR_OK;
    // SSL_get_error looks at this thread's error queue, so an entry left by unrelated code would
    // make a later result look like a protocol failure.
    ERR_clear_error();
    size_t n = 0;
    // May return fewer bytes than asked for, since one call delivers data from a single record.
    // Callers who need an exact amount must loop.
    if (SSL_read_ex(c->ssl.get(), buffer, static_cast<size_t>(length), &n) == 1) {
        *count = static_cast<int>(n);
        return QOR_OK;
    }
    // The _ex functions report failure as 0, and that is the value SSL_get_error expects. It must
    // be called before the queue is cleared.
    const int rc = mapIoFailure(*c, SSL_get_error(c->ssl.get(), 0));
    ERR_clear_error();
    return rc;
}

QORVEX_API int qor_secure_soc_write(qor_handle conn, const char* buffer, int length, int* count) {
    Connection* c = asConnection(conn);
    if (c == nullptr) return QOR_INVALID_HANDLE;
    if (buffer == nullptr || count == nullptr || length < 0) return QOR_ATTRIBUTE_INVALID_VALUE;
    *count = 0;
    if (!c->initialised) return QOR_INVALID_STATE;
    if (length == 0) return QOR_OK;
    ERR_clear_error();
    size_t n = 0;
    // Partial writes are not enabled on the context, so success means that the whole buffer was
    // sent and the count equals length.
    if (SSL_write_ex(c->ssl.get(), buffer, static_cast<size_t>(length), &n) == 1) {
        *count = static_cast<int>(n);
        return QOR_OK;
    }
    const int rc = mapIoFailure(*c, SSL_get_error(c->ssl.get(), 0));
    ERR_clear_error();
    return rc;
}

QORVEX_API int qor_attribute_set_buffer(qor_handle h, qor_buf_id id, const char* buffer,
                                        int length) {
    // Arguments are checked before the handle, so a null buffer gives this result even with an
    // invalid handle.
    if (buffer == nullptr || length < 0) return QOR_ATTRIBUTE_INVALID_VALUE;
    try {
        if (EnvironmentHandle* e = asEnvironment(h)) {
            // The context was built from these values, so changing them later would have no effect
            // on it and would race with connections reading them.
            if (e->env->initialised) return QOR_INVALID_STATE;
            return setEnvironmentBuffer(*e->env, id, buffer, length);
        }
        if (Connection* c = asConnection(h)) {
            if (c->initialised) return QOR_INVALID_STATE;
            return setConnectionBuffer(*c, id, buffer, length);
        }
    } catch (...) {
        return QOR_INSUFFICIENT_STORAGE;
    }
    return QOR_INVALID_HANDLE;
}

QORVEX_API int qor_attribute_get_buffer(qor_handle h, qor_buf_id id, const char** buffer,
                                        int* length) {
    if (buffer == nullptr || length == nullptr) return QOR_ATTRIBUTE_INVALID_VALUE;
    *buffer = nullptr;
    *length = 0;
    // Static, so that the pointer handed out for the SSL 2 list stays valid after the call.
    static const std::string kEmpty;
    if (EnvironmentHandle* e = asEnvironment(h)) {
        Environment& env = *e->env;
        switch (id) {
            case QOR_KEYRING_FILE:
                handOut(env.keyRing, buffer, length);
                return QOR_OK;
            case QOR_KEYRING_LABEL:
                handOut(env.label, buffer, length);
                return QOR_OK;
            case QOR_KEYRING_STASH_FILE:
                handOut(env.stash, buffer, length);
                return QOR_OK;
            case QOR_V2_CIPHER_SPECS:
                handOut(kEmpty, buffer, length);
                return QOR_OK;
            case QOR_V3_CIPHER_SPECS:
                // Before init this is the list as set, and after init the part of it that would be
                // offered.
                handOut(env.v3Specs, buffer, length);
                return QOR_OK;
            case QOR_TLS_CIPHER_SPECS:
                handOut(env.tlsSpecs, buffer, length);
                return QOR_OK;
            default:
                return QOR_ATTRIBUTE_INVALID_ID;
        }
    }
    if (Connection* c = asConnection(h)) {
        switch (id) {
            case QOR_USER_DATA:
                // An empty buffer is reported as null with length 0, since data() of an empty
                // vector has no defined value.
                if (!c->userData.empty()) {
                    *buffer = c->userData.data();
                    *length = static_cast<int>(c->userData.size());
                }
                return QOR_OK;
            case QOR_PEER_ID:
                // After a handshake without an id set, this returns the random one that was made.
                if (!c->peerId.empty()) handOut(c->peerId, buffer, length);
                return QOR_OK;
            case QOR_SERVER_NAME:
                if (!c->serverName.empty()) handOut(c->serverName, buffer, length);
                return QOR_OK;
            case QOR_SESSION_ID:
                // Unlike the other buffers, the session id does not exist before a successful
                // handshake.
                if (!c->initialised) return QOR_INVALID_STATE;
                if (!c->sessionId.empty()) handOut(c->sessionId, buffer, length);
                return QOR_OK;
            default:
                return QOR_ATTRIBUTE_INVALID_ID;
        }
    }
    return QOR_INVALID_HANDLE;
}

QORVEX_API int qor_attribute_set_numeric_value(qor_handle h, qor_num_id id, int value) {
    if (EnvironmentHandle* e = asEnvironment(h)) {
        int* slot = environmentNumber(*e->env, id);
        if (slot == nullptr) return QOR_ATTRIBUTE_INVALID_ID;
        // The id is checked before the state, so an unknown attribute is reported as such even
        // after init.
        if (e->env->initialised) return QOR_INVALID_STATE;
        // Zero is allowed; as the V3 cache size it switches session caching off.
        if (value < 0) return QOR_ATTRIBUTE_INVALID_VALUE;
        *slot = value;
        return QOR_OK;
    }
    if (Connection* c = asConnection(h)) {
        if (id != QOR_FD) return QOR_ATTRIBUTE_INVALID_ID;
        if (c->initialised) return QOR_INVALID_STATE;
        if (value < 0) return QOR_ATTRIBUTE_INVALID_VALUE;
        c->fd = value;
        return QOR_OK;
    }
    return QOR_INVALID_HANDLE;
}

// Unlike the setter it works in any state. A descriptor that was never set reads as -1.
QORVEX_API int qor_attribute_get_numeric_value(qor_handle h, qor_num_id id, int* value) {
    if (value == nullptr) return QOR_ATTRIBUTE_INVALID_VALUE;
    if (EnvironmentHandle* e = asEnvironment(h)) {
        int* slot = environmentNumber(*e->env, id);
        if (slot == nullptr) return QOR_ATTRIBUTE_INVALID_ID;
        *value = *slot;
        return QOR_OK;
    }
    if (Connection* c = asConnection(h)) {
        if (id != QOR_FD) return QOR_ATTRIBUTE_INVALID_ID;
        *value = c->fd;
        return QOR_OK;
    }
    return QOR_INVALID_HANDLE;
}

QORVEX_API int qor_attribute_set_enum(qor_handle h, qor_enum_id id, qor_enum_value value) {
    if (EnvironmentHandle* e = asEnvironment(h)) {
        // Handled apart because there is no slot for it: switching it off is accepted without
        // effect and switching it on is refused.
        if (id == QOR_CIPHER_V2) {
            if (e->env->initialised) return QOR_INVALID_STATE;
            return validEnumFor(id, value) ? QOR_OK : QOR_ATTRIBUTE_INVALID_VALUE;
        }
        qor_enum_value* slot = environmentEnum(*e->env, id);
        if (slot == nullptr) return QOR_ATTRIBUTE_INVALID_ID;
        if (e->env->initialised) return QOR_INVALID_STATE;
        if (!validEnumFor(id, value)) return QOR_ATTRIBUTE_INVALID_VALUE;
        *slot = value;
        return QOR_OK;
    }
    // A connection has no enum attribute that can be set; its handshake type is a result and
    // read-only.
    if (asConnection(h) != nullptr) return QOR_ATTRIBUTE_INVALID_ID;
    return QOR_INVALID_HANDLE;
}

QORVEX_API int qor_attribute_get_enum(qor_handle h, qor_enum_id id, qor_enum_value* value) {
    if (value == nullptr) return QOR_ATTRIBUTE_INVALID_VALUE;
    if (EnvironmentHandle* e = asEnvironment(h)) {
        if (id == QOR_CIPHER_V2) {
            *value = QOR_PROTOCOL_OFF;
            return QOR_OK;
        }
        // After init, a protocol that ended up without usable suites reads as off, even if the
        // caller had switched it on.
        qor_enum_value* slot = environmentEnum(*e->env, id);
        if (slot == nullptr) return QOR_ATTRIBUTE_INVALID_ID;
        *value = *slot;
        return QOR_OK;
    }
    if (Connection* c = asConnection(h)) {
        if (id != QOR_HANDSHAKE_TYPE) return QOR_ATTRIBUTE_INVALID_ID;
        // The field starts out as a full handshake, so reading it earlier would report something
        // that has not happened.
        if (!c->initialised) return QOR_INVALID_STATE;
        *value = c->handshake;
        return QOR_OK;
    }
    return QOR_INVALID_HANDLE;
}

QORVEX_API int qor_attribute_get_cert_info(qor_handle h, qor_cert_info_kind kind,
                                           const qor_cert_data_elem** elements, int* count) {
    if (elements == nullptr || count == nullptr) return QOR_ATTRIBUTE_INVALID_VALUE;
    *elements = nullptr;
    *count = 0;
    Environment* env = nullptr;
    if (EnvironmentHandle* e = asEnvironment(h)) {
        // A plain pointer is enough, as the handle keeps the environment alive during the call.
        // The elements handed out belong to the environment and last until its final holder is
        // closed, so a connection can still read them after the environment handle is gone.
        env = e->env.get();
    } else if (Connection* c = asConnection(h)) {
        env = c->env.get();
    } else {
        return QOR_INVALID_HANDLE;
    }
    if (kind != QOR_LOCAL_CERT_INFO) return QOR_ATTRIBUTE_INVALID_ID;
    if (!env->initialised) return QOR_INVALID_STATE;
    // Init succeeded without a label, so there is no client certificate to describe.
    if (!env->clientCert) return QOR_ERROR_NO_CERTIFICATE;
    *elements = env->certElements.data();
    *count = static_cast<int>(env->certElements.size());
    return QOR_OK;
}

QORVEX_API int qor_attribute_set_callback(qor_handle h, qor_callback_id id, const void* callback) {
    EnvironmentHandle* e = asEnvironment(h);
    if (e == nullptr)
        return asConnection(h) != nullptr ? QOR_ATTRIBUTE_INVALID_ID : QOR_INVALID_HANDLE;
    if (id != QOR_IO_CALLBACK) return QOR_ATTRIBUTE_INVALID_ID;
    if (e->env->initialised) return QOR_INVALID_STATE;
    if (callback == nullptr) return QOR_ATTRIBUTE_INVALID_VALUE;
    qor_iocallback io{};
    // The structure is copied, so the caller's own need not outlive the call. It must be a
    // complete qor_iocallback, since the untyped pointer carries no size to check.
    std::memcpy(&io, callback, sizeof io);
    // Both functions are required: a handshake sends and receives, and the BIO calls them without
    // checking.
    if (io.receive == nullptr || io.send == nullptr) return QOR_ATTRIBUTE_INVALID_VALUE;
    e->env->io = io;
    e->env->ioSet = true;
    return QOR_OK;
}

// Returns a string literal in each case, never null, so the caller may keep the pointer and must
// not free it.
QORVEX_API const char* qor_strerror(int code) {
    for (const CodeText& t : kErrorTexts) {
        if (t.code == code) return t.text;
    }
    return "Unknown error code";
}

}  // extern "C"
