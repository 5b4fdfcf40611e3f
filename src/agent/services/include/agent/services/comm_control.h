// Communication control inside the communication layer: the start with the
// settings, the service call on the chosen server address and the mapping
// of its outcome, and the downloads of the self-update path. The agent
// core's entry points are in agent/comm_service.h.
#pragma once

#include <cstdint>

#include "agent/services/comm_service.h"

namespace wex::agent {

inline constexpr int kQorvexVersionSize = 256;

// What initHttpCommunication learns at start.
struct CommStartInfo {
    std::int64_t agentId;
    int qorvexStatus;
    int caStart;  // seconds since the epoch
    int caEnd;
    char qorvexVersion[kQorvexVersionSize];
    int pollingFlag;  // 1: certificate polling must be scheduled
};

// Results of ctrlHttpCommService that ctrlCommService maps further.
enum CommServiceStep : int {
    COMM_STEP_OK = 3,             // becomes 0
    COMM_STEP_CLOCK_SET = 4,      // becomes 8
    COMM_STEP_UNKNOWN_AGENT = 5,  // becomes 17 after the unknown-agent plug-in
    COMM_STEP_HW_RESCAN = 82,     // becomes 0 after a hardware rescan
    COMM_STEP_SW_RESCAN = 86,     // becomes 0 after a software rescan
};

// Fixed time-out of the plain downloads, seconds.
inline constexpr int kDownloadTimeout = 180;

int initHttpCommunication(const CommSettings* settings, CommStartInfo* info);
// Only the security level and the agent id text of settings are read.
int changeHttpCommSettings(const CommSettings* settings);
int closeHttpCommunication();
int ctrlHttpCommService(ServerRecord* server, int serviceId, void* request, List* uploads,
                        void* reply, std::int16_t timeout);
// 0, 1 or 2. localPath receives the full path when appendName is set.
int dovGetFileFromServer(ServerRecord* server, char* localPath, int size, int appendName);
int dovGetFile(ServerRecord* server, char* localPath, int size, int appendName);
int dovGetSignedFileFromServer(ServerRecord* server, char* localDirectory, int size);
int dovMoveFile(ServerRecord* server, const char* fileName);

// The security level in force (0 plain, 1 TLS, 2 TLS with a client
// certificate) and the configured server record.
[[nodiscard]] int currentSecurityLevel();
[[nodiscard]] const ServerRecord& defaultServer();

}  // namespace wex::agent
