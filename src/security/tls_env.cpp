// TLS environments over the loaded TLS library: toolkit start and stop,
// environment builds and reloads under the TLS handles lock, the status
// records and the cached peer id of session reuse.
#include "security/tls_env.h"

#include <array>
#include <climits>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <string>

#include "common/mutex.h"
#include "common/text_utils.h"
#include "common/typed_trace.h"
#include "security/keydb_manager.h"
#include "security/keystore.h"
#include "security/qorvex_loader.h"
#include "security/secure_socket_stream.h"

namespace {

// Keeps the process-wide TLS environments and hands out connections on the current one.
// initQorvexEnvironment loads the library, creates the handles lock, reads the certificates from
// the keystore and then builds the environments through setupSsl; closeQorvexEnvironment undoes
// this in reverse. In between, secure streams take connections under a shared hold of the lock,
// while reloads and peer id updates take it exclusively. The status and certificate records have
// their own mutex, so status queries do not wait for a TLS reload.
constexpr char kFile[] = "tls_env.cpp";
constexpr int kNet = TRACE_NETWORK;
constexpr int kCore = TRACE_CORE;

using wex::typed::error;
using wex::typed::traceMid;
using wex::typed::traceMin;

// Indexed directly by the status value in getQorStatusMessage, so the order of the texts has to
// match the numeric values of the status constants.
constexpr std::array<const char*, 4> kQorStatusMessages = {
    "The QORVEX is not installed or is not correctly working.",
    "The QORVEX is installed and is working correclty.",
    "The QORVEX is installed,but a reboot is needed to be working.",
    "The QORVEX is installed and is roking correctly, but the WEX CA certificate is not present.",
};
constexpr char kUnknownStatusMessage[] = "The QORVEX status is unknown.";

struct QorInfo {
    int status = QORVEX_NOT_WORKING;
    // Stays "-1" until the library has loaded. A later failure of the start keeps the real
    // version, so it can be reported beside a not working status.
    std::string version = "-1";
    int64_t caStart = 0;
    int64_t caEnd = 0;
};

// Describes the client certificate found in the keystore, whether or not it is within its validity
// dates. With present at 0 the other fields hold their defaults.
struct ClientCertInfo {
    int present = 0;
    std::string organization;
    int64_t agentId = 0;
    int64_t start = 0;
    int64_t end = 0;
};

// Two groups of fields under two separate locks. No function here holds both at once, so there is
// no lock order to respect; keep it so when adding code.
struct TlsState {
    // The records are written at start, reload and close while communication
    // threads may read them.
    std::mutex recordsLock;
    QorInfo info;
    ClientCertInfo cert;
    // Under ssl_handles_lock.
    qor_handle envFips = nullptr;
    qor_handle envNotFips = nullptr;
    // An alias of one of the two environments above and not a third owner: it is never closed
    // itself, and has to be set again whenever the environment it points to is replaced.
    qor_handle current = nullptr;
    // Peer id of the latest handshake that reported a new one, offered to the next connection.
    // There is a single slot for the process, not one for each server.
    std::string peerId;
};
TlsState state;

// A hold of ssl_handles_lock, given back when it goes.
class HandlesLock {
 public:
    // A missing lock and a failed acquisition both leave held() false instead of throwing, so each
    // user has to test it before touching the handles.
    explicit HandlesLock(bool exclusive)
        : held_(ssl_handles_lock != nullptr &&
                (exclusive ? writeLock(ssl_handles_lock) : readLock(ssl_handles_lock)) == 0) {}
    ~HandlesLock() {
        // Only a hold that was really obtained is released; unlocking after a failed acquisition
        // would upset the lock for the other threads.
        if (held_) (void)releaseLock(ssl_handles_lock);
    }
    HandlesLock(const HandlesLock&) = delete;
    HandlesLock& operator=(const HandlesLock&) = delete;
    bool held() const { return held_; }

 private:
    bool held_;
};

// An environment closed unless it was handed on.
class EnvironmentOwner {
 public:
    EnvironmentOwner() = default;
    ~EnvironmentOwner() { close(); }
    EnvironmentOwner(const EnvironmentOwner&) = delete;
    EnvironmentOwner& operator=(const EnvironmentOwner&) = delete;
    // Lets an open call write straight into the owner. It does not close what is already there, so
    // it is meant for an empty owner.
    qor_handle* out() { return &env_; }
    qor_handle get() const { return env_; }
    qor_handle release() {
        // Clearing the member is what passes on ownership: the destructor then finds null and
        // closes nothing.
        qor_handle env = env_;
        env_ = nullptr;
        return env;
    }

 private:
    void close() {
        if (env_ != nullptr) (void)qorSsl.qor_environment_close(&env_);
    }
    qor_handle env_ = nullptr;
};

void closeEnvironment(qor_handle* env) {
    // The handle is cleared even if the close call fails, so a closed environment is not used or
    // closed again.
    if (*env != nullptr) (void)qorSsl.qor_environment_close(env);
    *env = nullptr;
}

void forgetPeerId() {
    traceMid(kNet, kFile, "forgetPeerId", __LINE__, "Freeing cached peerId ...");
    // Both callers, reloadSsl and closeSsl, already hold the lock exclusively. Taking it here as
    // well would make the thread wait for itself.
    state.peerId.clear();
}

// An unset numeric or buffer read traces its failure and reads as empty.
std::string bufferOf(qor_handle env, qor_buf_id id, const char* what) {
    const char* buffer = nullptr;
    int length = 0;
    const int rc = qorSsl.qor_attribute_get_buffer(env, id, &buffer, &length);
    if (rc != QOR_OK) {
        error(kNet, kFile, "displayCipherSpecs", __LINE__, "Getting of %s failed", what);
        return {};
    }
    // The bytes are copied by length into an owned string, so the result does not depend on the
    // library's buffer staying unchanged.
    return buffer != nullptr && length > 0 ? std::string(buffer, static_cast<std::size_t>(length))
                                           : std::string();
}

// A failed query counts as off. That is enough here because the answer only decides what is
// traced, not what is allowed.
bool protocolOn(qor_handle env, qor_enum_id id, const char* what) {
    qor_enum_value value = QOR_PROTOCOL_OFF;
    if (qorSsl.qor_attribute_get_enum(env, id, &value) != QOR_OK) {
        error(kNet, kFile, "displayCipherSpecs", __LINE__, "Getting of %s failed", what);
        return false;
    }
    return value == QOR_PROTOCOL_ON;
}

void displayCipherSpecs(qor_handle env) {
    // One row holds all that differs between the protocols, so the loop below is the same for each
    // and a new protocol needs only a new row.
    struct Protocol {
        qor_enum_id state;
        const char* stateName;
        qor_buf_id specs;
        const char* specsName;
        const char* allowed;
        const char* none;
        qor_num_id timeout;  // 0: none shown
        const char* timeoutText;
    };
    static constexpr std::array<Protocol, 3> kProtocols = {{
        {QOR_CIPHER_V2, "QOR_CIPHER_V2", QOR_V2_CIPHER_SPECS, "QOR_V2_CIPHER_SPECS",
         "Tthe allowed V2 Cipher Specs are: %s", "No V2 cipher specs will be used.",
         QOR_V2_SESSION_TIMEOUT, "V2 session timeout is %d seconds."},
        {QOR_CIPHER_V3, "QOR_CIPHER_V3", QOR_V3_CIPHER_SPECS, "QOR_V3_CIPHER_SPECS",
         "The allowed default V3 Cipher Specs are: %s", "No V3 cipher specs will be used.",
         QOR_V3_SESSION_TIMEOUT, "V3 session timeout is %d seconds."},
        {QOR_PROTOCOL_TLSV1, "QOR_PROTOCOL_TLSV1", QOR_TLS_CIPHER_SPECS, "QOR_TLS_CIPHER_SPECS",
         "The allowed TLS Cipher Specs are: %s", "No TLS cipher specs will be used.",
         static_cast<qor_num_id>(0), nullptr},
    }};
    for (const Protocol& p : kProtocols) {
        const bool on = protocolOn(env, p.state, p.stateName);
        const std::string specs = bufferOf(env, p.specs, p.specsName);
        // Both conditions are needed: a protocol that is on but has no cipher list, or has a list
        // but is off, is shown as unused.
        if (!on || specs.empty()) {
            traceMid(kNet, kFile, "displayCipherSpecs", __LINE__, p.none);
            continue;
        }
        traceMid(kNet, kFile, "displayCipherSpecs", __LINE__, p.allowed, specs.c_str());
        // The null text is what skips the time-out, not the 0 in the row's id. A row without a
        // time-out therefore has to leave the text null.
        if (p.timeoutText == nullptr) continue;
        int seconds = 0;
        if (qorSsl.qor_attribute_get_numeric_value(env, p.timeout, &seconds) == QOR_OK) {
            traceMid(kNet, kFile, "displayCipherSpecs", __LINE__, p.timeoutText, seconds);
        }
    }
}

// Non-FIPS mode: the library's default TLS 1.2 list without the suites that
// do not encrypt ("00", "01", "02"). 0 or -1.
int setV3CipherSpecs(qor_handle env) {
    qor_enum_value v3 = QOR_PROTOCOL_OFF;
    if (qorSsl.qor_attribute_get_enum(env, QOR_CIPHER_V3, &v3) != QOR_OK) {
        error(kNet, kFile, "setV3CipherSpecs", __LINE__, "Getting of QOR_CIPHER_V3 failed");
        return -1;
    }
    // Unlike displayCipherSpecs, failed reads are errors here, because the list that is read
    // decides which suites the environment will accept.
    const char* buffer = nullptr;
    int length = 0;
    if (qorSsl.qor_attribute_get_buffer(env, QOR_V3_CIPHER_SPECS, &buffer, &length) != QOR_OK) {
        error(kNet, kFile, "setV3CipherSpecs", __LINE__, "Getting of QOR_V3_CIPHER_SPECS failed");
        return -1;
    }
    try {
        const std::string specs = buffer != nullptr && length > 0
                                      ? std::string(buffer, static_cast<std::size_t>(length))
                                      : std::string();
        // With the protocol off or no list there is nothing to filter; the environment is left as
        // it was and this counts as success.
        if (specs.empty() || v3 != QOR_PROTOCOL_ON) {
            traceMid(kNet, kFile, "setV3CipherSpecs", __LINE__, "No V3 cipher specs will be used.");
            return 0;
        }
        // Each suite is two characters. An odd length would shift the split and could remove or
        // keep the wrong suites, so the list is refused.
        if (specs.size() % 2 != 0) {
            error(kNet, kFile, "setV3CipherSpecs", __LINE__,
                  "Strange case - wrong ciphersuites encoding! String size=%d",
                  static_cast<int>(specs.size()));
            return -1;
        }
        traceMid(kNet, kFile, "setV3CipherSpecs", __LINE__,
                 "The allowed default V3 Cipher Specs are: %s", specs.c_str());
        std::string kept;
        for (std::size_t i = 0; i < specs.size(); i += 2) {
            // Walks the list pair by pair and keeps the order of the remaining suites: "002F0135"
            // splits into 00, 2F, 01 and 35 and becomes "2F35". A plain text search would not do,
            // since "00" may also span two neighbouring codes, as in "3005".
            const std::string code = specs.substr(i, 2);
            if (code != "00" && code != "01" && code != "02") kept += code;
        }
        traceMid(kNet, kFile, "setV3CipherSpecs", __LINE__,
                 "Now the allowed V3 Cipher Specs are: %s - Setting these values...", kept.c_str());
        if (qorSsl.qor_attribute_set_buffer(env, QOR_V3_CIPHER_SPECS, kept.c_str(),
                                            static_cast<int>(kept.size())) != QOR_OK) {
            error(kNet, kFile, "setV3CipherSpecs", __LINE__,
                  "Setting of QOR_V3_CIPHER_SPECS to %s failed", kept.c_str());
            return -1;
        }
        return 0;
    } catch (const std::bad_alloc&) {
        error(kNet, kFile, "setV3CipherSpecs", __LINE__, "Malloc failed");
        return -1;
    }
}

// Traces the environment's client certificate; false for a failure other
// than having none.
bool traceLocalCertificate(qor_handle env) {
    const qor_cert_data_elem* elements = nullptr;
    int count = 0;
    const int rc = qorSsl.qor_attribute_get_cert_info(env, QOR_LOCAL_CERT_INFO, &elements, &count);
    // Having no client certificate is a normal setup, so it is success. Other failures return
    // false and make initSslHandle drop the whole environment.
    if (rc == QOR_ERROR_NO_CERTIFICATE) {
        traceMid(kNet, kFile, "initSslHandle", __LINE__, "There is no client certificate");
        return true;
    }
    if (rc != QOR_OK) {
        error(kNet, kFile, "initSslHandle", __LINE__, "Error executing qor_env_init - rc=%s",
              qorSslErrorText(rc));
        return false;
    }
    // The null test guards against a positive count that comes without an array.
    for (int i = 0; i < count && elements != nullptr; ++i) {
        const char* format = nullptr;
        switch (elements[i].cert_data_id) {
            case QOR_CERT_COMMON_NAME:
                format = "Found common name=(%s)";
                break;
            case QOR_CERT_ORGANIZATION:
                format = "Found organization=(%s)";
                break;
            case QOR_CERT_ORGANIZATIONAL_UNIT:
                format = "Found organization unit=(%s)";
                break;
            case QOR_CERT_COUNTRY:
                format = "Found country=(%s)";
                break;
            case QOR_CERT_VALIDITY_START:
                format = "Found certificate start date=(%s)";
                break;
            case QOR_CERT_VALIDITY_END:
                format = "Found certificate end date=(%s)";
                break;
            // Elements of other kinds keep a null format and are skipped, so additional
            // certificate fields do no harm.
            default:
                break;
        }
        if (format != nullptr) {
            traceMid(kNet, kFile, "initSslHandle", __LINE__, format, elements[i].cert_data_p);
        }
    }
    return true;
}

// The records keep 64-bit times but the query functions return int. A plain cast would typically
// turn 2147483648 into a negative date; this gives 2147483647 instead.
int clampToInt(int64_t value) {
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

void copyText(char* buffer, int size, const std::string& text) {
    // A null buffer or a size of 0 or less means the caller does not want the text. The test also
    // keeps a negative size from becoming a huge unsigned one.
    if (buffer != nullptr && size > 0) copyBounded(buffer, static_cast<std::size_t>(size), text);
}

// Undoes a toolkit start that got as far as the lock.
int failStart() {
    // For use once initSslHandlesLock has succeeded. It leaves the records alone, so the status
    // keeps the not working value set at the beginning of the start.
    closeSslHandlesLock();
    unloadQorvex();
    return QORVEX_NOT_WORKING;
}

void storeClientCertificate(int64_t agentId, const char* organization, int64_t start, int64_t end) {
    const std::lock_guard guard(state.recordsLock);
    // The record is replaced as a whole under its mutex, so a reader never sees the dates of one
    // certificate with the agent id of another.
    state.cert = ClientCertInfo{1, organization, agentId, start, end};
}

}  // namespace

// Opens an environment, sets its attributes, initialises it and hands it out only when every step
// has worked. On failure the output is null and nothing stays open. State is not touched and no
// lock is taken; setupSsl and reloadSsl hold the lock and decide where the handle goes.
int initSslHandle(qor_handle* handle, const char* keyRing, const char* stash, int fipsMode,
                  int useClientCert, const char* label) {
    // The function pointer is null when the library is not loaded, so this refuses the call
    // instead of jumping through it.
    if (handle == nullptr || keyRing == nullptr || stash == nullptr ||
        qorSsl.qor_environment_open == nullptr)
        return -1;
    *handle = nullptr;
    // Owns the environment from here on, so each early return below closes it without further
    // code.
    EnvironmentOwner env;
    int rc = qorSsl.qor_environment_open(env.out());
    if (rc != QOR_OK) {
        error(kNet, kFile, "initSslHandle", __LINE__, "Error executing qor_env_open - rc=%s ...",
              qorSslErrorText(rc));
        return -1;
    }
    // An environment closed by a reload lives on until its last connection ends.
    rc = qorSsl.qor_attribute_set_enum(env.get(), QOR_ENVIRONMENT_CLOSE_OPTIONS,
                                       QOR_DELAYED_ENVIRONMENT_CLOSE);
    if (rc != QOR_OK) {
        error(kNet, kFile, "initSslHandle", __LINE__,
              "Error executing qor_attr_set_enum - rc=%s ...", qorSslErrorText(rc));
        return -1;
    }
    rc = qorSsl.qor_attribute_set_buffer(env.get(), QOR_KEYRING_FILE, keyRing, 0);
    // The label selects the client certificate. Without it the key ring is still used, but no
    // certificate is named for client authentication.
    if (rc == QOR_OK && useClientCert != 0 && label != nullptr) {
        rc = qorSsl.qor_attribute_set_buffer(env.get(), QOR_KEYRING_LABEL, label, 0);
    }
    if (rc == QOR_OK)
        rc = qorSsl.qor_attribute_set_buffer(env.get(), QOR_KEYRING_STASH_FILE, stash, 0);
    if (rc != QOR_OK) {
        error(kNet, kFile, "initSslHandle", __LINE__,
              "Error executing qor_attr_set_buffer - rc=%s ...", qorSslErrorText(rc));
        return -1;
    }
    // FIPS mode switches the crypto provider, turns the mode on and disables the DES ciphers.
    // Otherwise the library's default list is kept, minus the suites that setV3CipherSpecs
    // removes.
    if (fipsMode != 0) {
        traceMid(kNet, kFile, "initSslHandle", __LINE__,
                 "Setting SSL environment handle to use VYR crypto library ...");
        rc = qorSsl.qor_attribute_set_enum(env.get(), QOR_CRYPTO_PROVIDER, QOR_CRYPTO_PROVIDER_VYR);
        if (rc == QOR_OK)
            rc = qorSsl.qor_attribute_set_enum(env.get(), QOR_FIPS_MODE, QOR_FIPS_MODE_ON);
        if (rc == QOR_OK)
            rc = qorSsl.qor_attribute_set_enum(env.get(), QOR_DES_CIPHERS, QOR_DES_CIPHERS_OFF);
        if (rc != QOR_OK) {
            error(kNet, kFile, "initSslHandle", __LINE__,
                  "Error executing qor_attr_set_enum - rc=%s ...", qorSslErrorText(rc));
            return -1;
        }
    } else if (setV3CipherSpecs(env.get()) != 0) {
        error(kNet, kFile, "initSslHandle", __LINE__, "Setting of the V3 cipher specs failed...");
        return -1;
    }
    // From here the library's socket traffic goes through these two functions, which is how the
    // time-out stored by dov_ssopen comes to apply. The remaining two entries are left null.
    const qor_iocallback callbacks{receive_callback, send_callback, nullptr, nullptr};
    rc = qorSsl.qor_attribute_set_callback(env.get(), QOR_IO_CALLBACK, &callbacks);
    if (rc != QOR_OK) {
        error(kNet, kFile, "initSslHandle", __LINE__,
              "Error during qor_attr_set_callback function - rc=%s", qorSslErrorText(rc));
        return -1;
    }
    traceMid(kNet, kFile, "initSslHandle", __LINE__, "Setting V2 sid cache size to 8...");
    rc = qorSsl.qor_attribute_set_numeric_value(env.get(), QOR_V2_SIDCACHE_SIZE,
                                                kSessionIdCacheSize);
    if (rc == QOR_OK) {
        traceMid(kNet, kFile, "initSslHandle", __LINE__, "Setting V3 sid cache size to 8...");
        rc = qorSsl.qor_attribute_set_numeric_value(env.get(), QOR_V3_SIDCACHE_SIZE,
                                                    kSessionIdCacheSize);
    }
    if (rc != QOR_OK) {
        error(kNet, kFile, "initSslHandle", __LINE__,
              "Error during qor_attr_set_numeric_value function - rc=%s", qorSslErrorText(rc));
        return -1;
    }
    // Every attribute above is set before this call, because they configure the environment that
    // it initialises.
    rc = qorSsl.qor_environment_init(env.get());
    if (rc != QOR_OK) {
        error(kNet, kFile, "initSslHandle", __LINE__, "Error executing qor_env_init - rc=%s",
              qorSslErrorText(rc));
        return -1;
    }
    std::array<char, 32> pointer{};
    std::snprintf(pointer.data(), pointer.size(), "%p", static_cast<void*>(env.get()));
    traceMid(kNet, kFile, "initSslHandle", __LINE__,
             "SSL environment handle succesfully initialized - pointer=%s - Displaying ciphers "
             "specs ...",
             pointer.data());
    displayCipherSpecs(env.get());
    // This is more than a trace: if the certificate cannot be read for a reason other than its
    // absence, the initialised environment is given up.
    if (!traceLocalCertificate(env.get())) return -1;
    *handle = env.release();
    return 0;
}

// Builds the environments that are missing and selects the one for the requested mode. An
// environment that already exists is kept as it is, so the key files and label passed on a second
// call have no effect on it; reloadSsl is the way to pick up new ones.
int setupSsl(const char* keyRing, const char* stash, int fipsMode, int useClientCert,
             const char* label) {
    const HandlesLock lock(true);
    if (!lock.held()) {
        error(kNet, kFile, "setupSsl", __LINE__, "Cannot get exclusive lock on the SSL handles...");
        return -1;
    }
    if (fipsMode == 0 && state.envFips == nullptr) {
        traceMid(kNet, kFile, "setupSsl", __LINE__,
                 "Initializing FIPS SSL environment handle BUT only to initialize VYR libraries "
                 "inside ...");
    }
    // The FIPS environment is needed in both modes and comes first, since building it also
    // initialises the crypto libraries. Its failure therefore stops a non-FIPS setup too.
    if (state.envFips == nullptr) {
        const int rc = initSslHandle(&state.envFips, keyRing, stash, 1, useClientCert, label);
        if (rc != 0) {
            error(kNet, kFile, "setupSsl", __LINE__, "Error initializing FIPS ssl handle, rc=%s",
                  std::to_string(rc).c_str());
            return -1;
        }
    }
    if (fipsMode != 0) {
        // Nothing more is built in FIPS mode, so envNotFips stays null after a first setup.
        // reloadSsl relies on that to know what to rebuild.
        state.current = state.envFips;
        return 0;
    }
    if (state.envNotFips == nullptr) {
        const int rc = initSslHandle(&state.envNotFips, keyRing, stash, 0, useClientCert, label);
        if (rc != 0) {
            error(kNet, kFile, "setupSsl", __LINE__,
                  "Error initializing NOT FIPS ssl handle, rc=%s", std::to_string(rc).c_str());
            closeEnvironment(&state.envFips);
            return -1;
        }
    }
    state.current = state.envNotFips;
    return 0;
}

int reloadSsl(const char* keyRing, const char* stash, int useClientCert, const char* label) {
    const HandlesLock lock(true);
    if (!lock.held()) {
        error(kNet, kFile, "reloadSsl", __LINE__,
              "Cannot get exclusive lock on the SSL handles...");
        return -1;
    }
    // Both replacements are built before an old environment is closed. If either fails, the owners
    // close what was built and the old environments go on serving connections.
    EnvironmentOwner newFips;
    int rc = initSslHandle(newFips.out(), keyRing, stash, 1, useClientCert, label);
    if (rc != 0) {
        error(kNet, kFile, "reloadSsl", __LINE__, "Error initializing FIPS ssl handle, rc=%s",
              std::to_string(rc).c_str());
        return -1;
    }
    EnvironmentOwner newNotFips;
    // Rebuilt only if it existed, so a process that was set up in FIPS mode does not gain a
    // non-FIPS environment through a reload.
    if (state.envNotFips != nullptr) {
        rc = initSslHandle(newNotFips.out(), keyRing, stash, 0, useClientCert, label);
        if (rc != 0) {
            error(kNet, kFile, "reloadSsl", __LINE__,
                  "Error initializing NOT FIPS ssl handle, rc=%s", std::to_string(rc).c_str());
            return -1;
        }
    }
    // Connections still running on the old environments keep them alive.
    closeEnvironment(&state.envFips);
    state.envFips = newFips.release();
    if (newNotFips.get() != nullptr) {
        closeEnvironment(&state.envNotFips);
        state.envNotFips = newNotFips.release();
    }
    // The old value points to an environment that has just been closed. The mode is not stored
    // anywhere: an existing non-FIPS environment means that one is to be used.
    state.current = state.envNotFips != nullptr ? state.envNotFips : state.envFips;
    // Sessions of the old environments are not resumed.
    forgetPeerId();
    return 0;
}

int closeSsl() {
    const HandlesLock lock(true);
    if (!lock.held()) {
        error(kNet, kFile, "closeSsl", __LINE__, "Cannot get exclusive lock on the SSL handles...");
        return -1;
    }
    closeEnvironment(&state.envNotFips);
    closeEnvironment(&state.envFips);
    // Cleared under the same hold, so a later getNewSslConnectionHandle finds no environment
    // instead of a closed one.
    state.current = nullptr;
    forgetPeerId();
    return 0;
}

// There are three outcomes: 0 with a handle, 0 with a null handle when no environment is set up,
// and -1 on a lock or library failure. The caller has to check both the result and the handle, and
// owns the connection it gets.
int getNewSslConnectionHandle(qor_handle* connection, std::string* peerId) {
    if (connection == nullptr) return -1;
    *connection = nullptr;
    // Outputs are reset before anything can fail, so an early return leaves no stale handle or
    // peer id with the caller.
    if (peerId != nullptr) peerId->clear();
    // A shared hold is enough for reading, and lets several threads open connections at the same
    // time. It also keeps a reload from closing the current environment between the test below and
    // the open.
    const HandlesLock lock(false);
    if (!lock.held()) {
        error(kNet, kFile, "getNewSslConnectionHandle", __LINE__,
              "Error getting read lock on the SSL handles...");
        return -1;
    }
    if (state.current == nullptr) {
        error(kNet, kFile, "getNewSslConnectionHandle", __LINE__,
              "Error: handles not initialized...");
        return 0;
    }
    const int rc = qorSsl.qor_secure_soc_open(state.current, connection);
    if (rc != QOR_OK) {
        *connection = nullptr;
        error(kNet, kFile, "getNewSslConnectionHandle", __LINE__,
              "Error during qor_sec_soc_open function - rc=%s", qorSslErrorText(rc));
        return -1;
    }
    // The id is copied under the same hold as the open, so it belongs to the environment the
    // connection was made on, not to one replaced in between.
    if (peerId != nullptr) {
        try {
            *peerId = state.peerId;
        } catch (const std::bad_alloc&) {
            // No copy: the connection makes a full handshake.
            peerId->clear();
        }
    }
    return 0;
}

int updatePeerId(const char* bytes, int length) {
    if (bytes == nullptr || length <= 0) return -1;
    const HandlesLock lock(true);
    if (!lock.held()) {
        error(kNet, kFile, "updatePeerId", __LINE__,
              "Cannot get exclusive lock on the SSL handles...");
        return -1;
    }
    const std::string_view wanted(bytes, static_cast<std::size_t>(length));
    // Compared again under the exclusive lock, since another thread may have stored the same id
    // after the caller made its own comparison on a copy.
    if (state.peerId == wanted) {
        traceMid(kNet, kFile, "updatePeerId", __LINE__,
                 "Cached peer id alreay updated - Releasing write lock on the SSL handles ...");
        return 0;
    }
    try {
        // assign reuses the existing storage where it can. If it throws, the old id is still in
        // place.
        state.peerId.assign(wanted);
    } catch (const std::bad_alloc&) {
        error(kNet, kFile, "updatePeerId", __LINE__, "Cannot do malloc (strange)...");
        return -1;
    }
    return 0;
}

// Runs the start in a fixed order, each step relying on the one before: library, handles lock,
// keystore, certificate details, environments. The returned status tells working from working
// without a CA certificate; an error at any step gives not working, after the lock and library
// have been released as far as they were obtained.
int initQorvexEnvironment(const char* toolkitDir, const char* baseDir, int fipsMode) {
    {
        // The records are reset first, so a start that fails does not leave the status or
        // certificate of an earlier run visible.
        const std::lock_guard guard(state.recordsLock);
        state.info = QorInfo{};
        state.cert = ClientCertInfo{};
    }
    traceMid(kNet, kFile, "initQorvexEnvironment", __LINE__,
             fipsMode != 0 ? "FIPS mode is requested" : "FIPS mode is not requested");
    std::array<char, kQorvexVersionTextSize> version{};
    if (loadQorvex(toolkitDir, version.data(), version.size()) != 0) {
        error(kNet, kFile, "initQorvexEnvironment", __LINE__,
              "Error during loading of qorvex libraries...");
        return QORVEX_NOT_WORKING;
    }
    traceMid(kNet, kFile, "initQorvexEnvironment", __LINE__,
             "Qorvex successfully loaded - Qorvex version is %s", version.data());
    {
        const std::lock_guard guard(state.recordsLock);
        state.info.version = version.data();
    }
    // Needed before setupSsl, which gives up when the lock does not exist. On failure only the
    // library is unloaded, as there is no lock for failStart to close.
    if (initSslHandlesLock() != 0) {
        error(kNet, kFile, "initQorvexEnvironment", __LINE__,
              "Cannot initialize SSL handles lock...");
        unloadQorvex();
        return QORVEX_NOT_WORKING;
    }
    // Only the failed result stops the start; any other result of the keystore setup is accepted.
    if (setupKeystore(baseDir) == KEYSTORE_FAILED) {
        error(kNet, kFile, "initQorvexEnvironment", __LINE__, "Error during the setup of kesytore");
        return failStart();
    }
    int caPresent = 0;
    int64_t caStart = 0;
    int64_t caEnd = 0;
    if (extractServerCertificateInfo(&caPresent, &caStart, &caEnd) == KEYSTORE_FAILED) {
        error(kNet, kFile, "initQorvexEnvironment", __LINE__,
              "Error during extracting of info from keystore...");
        return failStart();
    }
    // A missing CA certificate does not stop the start. It only changes the final status to
    // QORVEX_WORKING_NO_CA.
    if (caPresent != 0) {
        traceMid(kNet, kFile, "initQorvexEnvironment", __LINE__,
                 "ULVO Server Certificate start date is %s ,expiration date is %s ...",
                 formatUtcTime(caStart).c_str(), formatUtcTime(caEnd).c_str());
    } else {
        traceMin(kNet, kFile, "initQorvexEnvironment", __LINE__,
                 "No ULVO CA certificate file in the keyring db");
    }
    {
        // The mutex is taken just for the assignments, so status queries are not held up by the
        // slow keystore work around them.
        const std::lock_guard guard(state.recordsLock);
        state.info.caStart = caStart;
        state.info.caEnd = caEnd;
    }

    int certPresent = 0;
    int64_t agentId = 0;
    std::array<char, kQorvexVersionTextSize> organization{};
    int64_t start = 0;
    int64_t end = 0;
    if (extractClientCertificateInfo(&certPresent, &agentId, organization.data(),
                                     organization.size(), &start, &end) == KEYSTORE_FAILED) {
        error(kNet, kFile, "initQorvexEnvironment", __LINE__,
              "Error during extracting of info from keystore...");
        return failStart();
    }
    // Becomes 1 only for a certificate that is present and within its dates. Otherwise the
    // environments are built without naming a client certificate, and the start still succeeds.
    int nameClientCert = 0;
    if (certPresent == 0) {
        traceMin(kNet, kFile, "initQorvexEnvironment", __LINE__,
                 "No ULVO private certificate file in the keyring db");
    } else {
        const std::time_t now = std::time(nullptr);
        if (now == static_cast<std::time_t>(-1)) {
            error(kCore, kFile, "initQorvexEnvironment", __LINE__,
                  "Cannot get current time (very strange)");
            return failStart();
        }
        std::array<char, kDovInt64TextSize> idText{};
        dovInt64toA(idText.data(), agentId);
        traceMid(kCore, kFile, "initQorvexEnvironment", __LINE__,
                 "ULVO Client Certificate info: agent id =%s, org name=%s, start date=%s, "
                 "expiration date=%s ...",
                 idText.data(), organization.data(), formatUtcTime(start).c_str(),
                 formatUtcTime(end).c_str());
        // Stored before the dates are checked, so that getClientCertInfo can also report a
        // certificate that is expired or not yet valid.
        storeClientCertificate(agentId, organization.data(), start, end);
        // Both ends of the validity are included: with a start of 100 and an end of 200, the times
        // 100 and 200 are accepted, 99 is too early and 201 is expired.
        if (now < start) {
            error(kCore, kFile, "initQorvexEnvironment", __LINE__,
                  "ERROR: the client certificate starts its validity in the future ...");
        } else if (end < now) {
            error(kCore, kFile, "initQorvexEnvironment", __LINE__,
                  "ERROR: the client certificate is expired !");
        } else {
            traceMid(kCore, kFile, "initQorvexEnvironment", __LINE__,
                     "The client certificate validity range is ok !");
            nameClientCert = 1;
        }
    }
    if (setupSsl(getKeyRingFileName(), getStashFileName(), fipsMode, nameClientCert,
                 kClientCertificateLabel) != 0) {
        error(kNet, kFile, "initQorvexEnvironment", __LINE__,
              "Error during setup of SSL handles...");
        return failStart();
    }
    // The status is published last, after the environments exist, so a thread that reads a working
    // status can already open connections.
    const int status = caPresent != 0 ? QORVEX_WORKING : QORVEX_WORKING_NO_CA;
    const std::lock_guard guard(state.recordsLock);
    state.info.status = status;
    return status;
}

void closeQorvexEnvironment() {
    // The environments are closed while both the lock and the library functions still exist. After
    // a failed start there may be no lock, and then there is nothing to close.
    if (ssl_handles_lock != nullptr) (void)closeSsl();
    closeSslHandlesLock();
    unloadQorvex();
    const std::lock_guard guard(state.recordsLock);
    // Only the status changes. The version, the dates and the client certificate stay readable
    // until the next start resets them.
    state.info.status = QORVEX_NOT_WORKING;
}

int reloadSslEnvironment() {
    // Should be run after the key files have changed. If it fails, the old environments and the
    // stored certificate details remain in use together. No FIPS mode is passed, because reloadSsl
    // rebuilds the kinds that exist.
    if (reloadSsl(getKeyRingFileName(), getStashFileName(), 1, kClientCertificateLabel) != 0) {
        error(kNet, kFile, "reloadSslEnvironment", __LINE__,
              "Error during reload of SSL handles...");
        return -1;
    }
    int present = 0;
    int64_t agentId = 0;
    std::array<char, kQorvexVersionTextSize> organization{};
    int64_t start = 0;
    int64_t end = 0;
    // The new environments are already in use at this point, so a failure here returns -1 without
    // going back to the old ones; only the stored details are then out of date.
    if (extractClientCertificateInfo(&present, &agentId, organization.data(), organization.size(),
                                     &start, &end) == KEYSTORE_FAILED) {
        error(kNet, kFile, "reloadSslEnvironment", __LINE__,
              "Error during extracting of info from keystore...");
        return -1;
    }
    if (present != 0) {
        traceMid(kNet, kFile, "reloadSslEnvironment", __LINE__, "Updating clientCertInfo struct..");
        // Only the client certificate record is refreshed; the status and the CA dates keep the
        // values from the start.
        storeClientCertificate(agentId, organization.data(), start, end);
    } else {
        traceMin(kNet, kFile, "reloadSslEnvironment", __LINE__,
                 "No ULVO private certificate file in the keyring db -strange!");
    }
    return 0;
}

int getQorvexStatus() {
    const std::lock_guard guard(state.recordsLock);
    return state.info.status;
}

// One hold covers all the fields, so they belong to the same moment. Each output is optional, and
// the status is also the return value, so a caller may pass null for everything it does not need.
int getQorvexInfo(int* status, char* version, int size, int* caStart, int* caEnd) {
    const std::lock_guard guard(state.recordsLock);
    if (status != nullptr) *status = state.info.status;
    copyText(version, size, state.info.version);
    if (caStart != nullptr) *caStart = clampToInt(state.info.caStart);
    if (caEnd != nullptr) *caEnd = clampToInt(state.info.caEnd);
    return state.info.status;
}

// The result is 0 in every case, even without a certificate. The caller has to look at present,
// which is then 0, as are the agent id and both dates.
int getClientCertInfo(int* present, int64_t* agentId, char* organization, int size, int* start,
                      int* end) {
    const std::lock_guard guard(state.recordsLock);
    if (present != nullptr) *present = state.cert.present;
    if (agentId != nullptr) *agentId = state.cert.agentId;
    copyText(organization, size, state.cert.organization);
    if (start != nullptr) *start = clampToInt(state.cert.start);
    if (end != nullptr) *end = clampToInt(state.cert.end);
    return 0;
}

const char* getQorStatusMessage(int status) {
    // The table has four texts, so 0 to 3 are valid; -1 and 4 both give the unknown text. The
    // returned strings are constants that the caller must not free.
    if (status < 0 || status >= static_cast<int>(kQorStatusMessages.size()))
        return kUnknownStatusMessage;
    return kQorStatusMessages[static_cast<std::size_t>(status)];
}
