// The communication layer as the agent core calls it: service calls to the
// management server, signed downloads, start, settings changes and stop,
// with the records the agent core fills for them.
#pragma once

#include <cstdint>

struct List;

namespace wex::agent {

// Service ids (servicesNames holds their names).
enum ServiceId : int {
    SERVICE_PING = 1,
    SERVICE_PLUGIN = 2,
    SERVICE_DOWNLOAD_CATALOG = 3,
    SERVICE_SEND_PARAMETERS = 4,
    SERVICE_UPLOAD_UNKNOWN_FILES = 7,
    SERVICE_DOWNLOAD_PARAMETERS = 8,
    SERVICE_DOWNLOAD_SYSTEM_INFO = 9,
    SERVICE_DOWNLOAD_DIVISION_INFO = 10,
    SERVICE_SELF_UPDATE = 12,
    SERVICE_REQUEST_OFFLINE_LICENSE = 18,
    SERVICE_UPLOAD_INVENTORY = 19,
    SERVICE_UPLOAD_HW_SCAN = 20,
    SERVICE_UPLOAD_REMOTE_INVENTORY = 22,
    SERVICE_DOWNLOAD_REMOTE_INVENTORY = 23,
    SERVICE_UPLOAD_NATIVE_INVENTORY = 24,
    SERVICE_UPLOAD_DATA = 25,
    SERVICE_DOWNLOAD_FILE = 26,
};
inline constexpr int kServiceCount = 27;
// Indexed by service id; the empty text for ids without a name.
extern const char* const servicesNames[kServiceCount];

// Results of ctrlCommService.
enum ServiceResult : int {
    SERVICE_OK = 0,
    SERVICE_CONNECTION_FAILED = 1,
    SERVICE_FAILED = 2,
    SERVICE_CLOCK_SET = 8,
    SERVICE_PING_NOT_NEEDED = 16,
    SERVICE_PLUG_IN_AGAIN = 17,
    SERVICE_UNKNOWN_DIVISION = 18,
    SERVICE_UNKNOWN_NODE = 19,
    SERVICE_INVALID_CATALOG = 20,
    SERVICE_INVALID_CATALOG_TIMESTAMP = 21,
    SERVICE_PLUGIN_DENIED = 22,
    SERVICE_OBSOLETE_INVENTORY = 33,
    SERVICE_INVENTORY_DIFF_FAILED = 34,
    SERVICE_NO_NEW_AGENT = 49,
    SERVICE_INVALID_AGENT = 50,
    SERVICE_WRONG_FILE_CONTENT = 83,
    SERVICE_UNKNOWN_FILE = 84,
    SERVICE_UPLOAD_LATER = 85,
};

inline constexpr int kServerTextSize = 256;

// One server's address.
struct ServerRecord {
    char host[kServerTextSize];
    char path[kServerTextSize];
    std::int32_t port;
    std::int32_t securePort;
    std::int32_t clientAuthPort;
    char securityLevel;
};

// Communication settings handed in at start and at reload.
struct CommSettings {
    char agentId[kServerTextSize];  // empty leaves the identifier unchanged
    std::int32_t securityLevel;
    char organization[kServerTextSize];
    char serverHost[kServerTextSize];
    char serverPath[kServerTextSize];
    std::uint16_t port;
    std::uint16_t securePort;
    std::uint16_t clientAuthPort;
    std::int16_t useProxy;
    char proxyHost[kServerTextSize];
    std::uint16_t proxyPort;
};

inline constexpr int kUploadPathSize = 1025;
inline constexpr int kUploadTypeSize = 199;

// One file of an Upload Data call (service 25).
struct UploadFileEntry {
    std::int32_t serviceId;  // always 25; not read
    char path[kUploadPathSize];
    char fileName[kUploadPathSize];
    char contentType[kUploadTypeSize];
    char partName[kUploadTypeSize];
};

inline constexpr int kSelfUpdateTextSize = 256;
inline constexpr int kSelfUpdateScriptNameSize = 255;
inline constexpr int kSelfUpdateScriptSize = 4096;
inline constexpr int kSelfUpdateStatusSize = 1024;

// The answer of a SelfUpdate call (service 12); the caller creates the file
// list (char[kSelfUpdateTextSize] records) and frees it.
struct SelfUpdateInfo {
    char installerArguments[kSelfUpdateTextSize];
    List* files;
    char scriptName[kSelfUpdateScriptNameSize];
    char scriptText[kSelfUpdateScriptSize];
    char statusLine[kSelfUpdateStatusSize];
};

// Sources of dovGetSignedFile.
enum SignedFileSource : int { FILE_FROM_SERVER = 1, FILE_FROM_DROP_DIRECTORY = 2 };

// What the communication control needs of the agent above it: the rescans
// the server asks for and the plug-in once the server no longer knows the
// agent. The agent hands them down once at start-up; until then a rescan is
// refused as one that cannot run now (25) and the plug-in waits for the next
// scheduled one.
struct AgentCalls {
    int (*hwRescan)();  // the results of the front end's -hw
    int (*swRescan)();  // the results of the front end's -sw
    void (*unknownAgent)();
};
// Installs the calls (null: none); the table must outlive the communication.
void setAgentCalls(const AgentCalls* calls);

// server: null for the configured server. For a Ping the payload is a
// pointer to an int pingNeeded; with 0 the call answers 16 at once. The
// time-out is in seconds, 0 meaning 180.
int ctrlCommService(ServerRecord* server, int serviceId, void* payload, void* answer,
                    std::int16_t timeout);
// 0 or 2.
int dovGetSignedFile(ServerRecord* server, char* localPath, int size, int source);

// 0, or 2 on any failure; *pollingFlag is 1 when certificate polling must be
// scheduled.
int initCommunication(int* pollingFlag);
// 0, or 2 when the lock fails or the level is unknown.
int changeCommSettings(const CommSettings* settings);
// Wakes every blocked connect and receive: 0, or -1.
int stopCommunication();
// 0.
int closeCommunication();

}  // namespace wex::agent
