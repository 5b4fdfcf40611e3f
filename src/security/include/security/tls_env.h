// The TLS environments: the toolkit start and stop, the environments every
// TLS connection is opened on (trust, client certificate, protocol and
// cipher settings, session caches, I/O callbacks), their rebuild on a
// configuration reload, the toolkit status and client-certificate records
// the communication control consults, and the process-wide peer-id cache
// that lets connections resume their sessions.
#pragma once

#include <cstdint>
#include <string>

#include "qorvex/qorvex.h"

// Toolkit status.
enum QorvexStatus : int {
    QORVEX_NOT_WORKING = 0,
    QORVEX_WORKING = 1,
    QORVEX_REBOOT_NEEDED = 2,  // never set
    QORVEX_WORKING_NO_CA = 3,
};

// The version text kept of the toolkit (255 characters and the NUL).
inline constexpr int kQorvexVersionTextSize = 256;
// Session-id caches of every environment.
inline constexpr int kSessionIdCacheSize = 8;

// Loads the toolkit, sets up the key store and builds the environments; the
// new status (0 failed with nothing left loaded, 1, or 3 without CA
// certificate).
[[nodiscard]] int initQorvexEnvironment(const char* toolkitDir, const char* baseDir, int fipsMode);
// Closes the environments and their lock and unloads the toolkit; status 0.
void closeQorvexEnvironment();
// Rebuilds the environments from the key database (the old ones stay when
// that fails) and refreshes the client-certificate record: 0 or -1.
[[nodiscard]] int reloadSslEnvironment();

[[nodiscard]] int getQorvexStatus();
// The status; the version (at most size - 1 characters, terminated) and the
// validity of the newest CA certificate (seconds since the epoch, 0 without
// one). Any out pointer may be null.
int getQorvexInfo(int* status, char* version, int size, int* caStart, int* caEnd);
// The agent's client certificate: present flag, agent id, organization (at
// most size - 1 characters), validity. 0.
int getClientCertInfo(int* present, int64_t* agentId, char* organization, int size, int* start,
                      int* end);
// The text of a status (0 to 3), or the text of an unknown status.
const char* getQorStatusMessage(int status);

// The environments under the TLS handles lock: built (FIPS mode: the FIPS
// one; otherwise the FIPS one only to start the crypto provider, and the
// non-FIPS one), rebuilt and closed. 0 or -1.
[[nodiscard]] int setupSsl(const char* keyRing, const char* stash, int fipsMode, int useClientCert,
                           const char* label);
[[nodiscard]] int reloadSsl(const char* keyRing, const char* stash, int useClientCert,
                            const char* label);
int closeSsl();
// One environment; on failure nothing is left open. 0 or -1.
[[nodiscard]] int initSslHandle(qor_handle* handle, const char* keyRing, const char* stash,
                                int fipsMode, int useClientCert, const char* label);

// A connection on the current environment and a copy of the cached peer id
// (empty when none is cached). 0 also without an environment: the
// connection is then null. -1 when the lock or the connection fails.
[[nodiscard]] int getNewSslConnectionHandle(qor_handle* connection, std::string* peerId);
// Replaces the cached peer id by these bytes: 0 or -1.
[[nodiscard]] int updatePeerId(const char* bytes, int length);
