// One service call as one HTTP/1.0 exchange: the service defaults, the
// request (headers, common properties, payload, upload parts), the answer
// and its status line, redirections, plain GET downloads, and the name
// tables of downloaded, scanner-output and uploaded files.
#pragma once

#include <cstdint>

#include "common/list.h"
#include "common/stream.h"
#include "net/http_client.h"
#include "net/scp_protocol.h"

// Results of service execution.
enum ScpCode : int {
    SCP_OK = 0,
    SCP_CONNECT_ERROR = 1,
    SCP_HTTP_ERROR = 2,
    SCP_IO_ERROR = 3,
    SCP_DATA_FORMAT_ERROR = 4,
    SCP_PROTOCOL_NOT_SUPPORTED = 5,
    SCP_INTERNAL_ERROR = 6,
    SCP_REDIRECTED_OK = 7,
    SCP_PROCESSING_ERROR = 8,
    // Of a reader: the catalogue is not newer than the one held.
    SCP_OLD_CATALOG = 11,
};
// "Scp: Unknown error", then the text of code n at n + 1, then four empty texts.
inline constexpr int kScpMessageCount = 14;
extern const char* const scpErrorMessages[kScpMessageCount];

// Buffer size of the name tables' output.
inline constexpr int kScpNameBufferSize = 1024;
// Texts of the service defaults (255 characters and the NUL).
inline constexpr int kServiceTextSize = 256;

// Request properties of Download File (service 26).
inline constexpr const char* kFileVersionProperty = "FileVersion";
inline constexpr const char* kFileHashProperty = "FileHash";
inline constexpr const char* kFileDestinationPathProperty = "fileDestinationPath";
inline constexpr const char* kFileTypeProperty = "fileType";

// One attached file of service 22 (not issued by the agent).
struct RemoteInventoryEntry {
    char text[kServiceTextSize];
    int32_t number;
    char text2[kServiceTextSize];
    char text3[kServiceTextSize];
    char text4[kServiceTextSize];
    char path[1025];
    char fileName[1025];
    char contentType[199];
    char partName[199];
};

// 1, or -1 when a copy cannot be allocated (nothing is kept then). url and
// proxy may be null.
int initServices(const Url* url, const Proxy* proxy, int64_t agentId, const char* organization,
                 const char* hostName, const char* downloadPath);
// Every non-null argument replaces its stored value: 0, or 8 when a copy
// cannot be allocated (nothing changes then).
int changeDefaultSettings(const Url* url, const Proxy* proxy, const int64_t* agentId,
                          const char* organization, const char* hostName,
                          const char* downloadPath);
void closeServices();

// url or proxy null: the defaults. uploads: a List of UploadFileEntry (of
// RemoteInventoryEntry for service 22) or null. control receives the status
// line. timeout in seconds, 0 meaning 180. An ScpCode (or a reader's code).
int executeService(const Url* url, const Proxy* proxy, int serviceId, void* request,
                   List* uploads, void* reply, ServiceControlData* control, uint16_t timeout);
// GET of url into path (appendName: the URL's last component is appended):
// an ScpCode; no file is left behind on failure.
int retrieveFile(const Url* url, const Proxy* proxy, char* path, int pathSize, uint16_t timeout,
                 int appendName);
// Removes what cut downloads left in directory (and its subdirectories down
// to depth more levels, never through a link): partial files of processes
// that no longer run, and signatures without their file. The count removed.
int removeStaleDownloads(const char* directory, int depth);

// 1, or -1 on any failure.
int processMultipartContent(StreamOps* out, List* uploads);
int processRemoteInventoryFile(StreamOps* out, List* entries);
// Copies body lines into the file until the status line, which stays in
// line: 0, or 6.
int dovWriteStreamToFile(const char* path, StreamOps* in, StringBuffer* line);

int getScpCodeByHttpCode(int httpCode);
const char* getScpMessage(int code);
// 0, or 6 when the URL's last component has no extension.
int getFileExtentionFromUrl(const Url* url, char* out, int size);

// Into a zero-filled kScpNameBufferSize-byte buffer: 0, or 6 for an unknown type.
int getDownloadedFileName(int type, char* buffer);
int getNyxOutputFileBaseName(int type, char* buffer);
int getUploadFileServiceContentName(int type, char* buffer);
