// The toolkit status and the client-certificate information that the
// communication control consults.
#pragma once

#include <cstdint>

// Toolkit status.
enum QorvexStatus : int {
    QORVEX_NOT_WORKING = 0,
    QORVEX_WORKING = 1,
    QORVEX_REBOOT_NEEDED = 2,  // never set
    QORVEX_WORKING_NO_CA = 3,
};

[[nodiscard]] int getQorvexStatus();
// The status; the version (at most size - 1 characters, terminated) and the
// validity of the newest CA certificate (seconds since the epoch, 0 without
// one). Any out pointer may be null.
int getQorvexInfo(int* status, char* version, int size, int* caStart, int* caEnd);
// The agent's client certificate: present flag, agent id, organization (at
// most size - 1 characters), validity. 0.
int getClientCertInfo(int* present, int64_t* agentId, char* organization, int size, int* start,
                      int* end);

// Loads the toolkit from toolkitDir, sets up the key store under dataDir and
// the TLS environments (FIPS mode when fipsFlag is 1): the toolkit status
// (1 working, 3 working without a CA certificate, 0 failed).
int initQorvexEnvironment(const char* toolkitDir, const char* dataDir, int fipsFlag);
// Closes the TLS environments and unloads the toolkit; the status becomes 0.
void closeQorvexEnvironment();
