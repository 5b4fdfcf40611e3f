// The service-specific parts of requests and answers: one payload writer
// and one payload reader per service, selected by service id, and the
// records of the services whose payloads have fields of their own.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/list.h"
#include "common/prop_file.h"
#include "common/stream.h"
#include "net/scp_protocol.h"

namespace wex::net {

// (output stream, request) -> 0, or 3 when a write fails.
using SendFunction = int (*)(StreamOps* out, void* request);
// (input stream, reply, line buffer) -> 0, or an ScpCode: 4 data format,
// 6 internal, or a reader's own code.
using ReceiveFunction = int (*)(StreamOps* in, void* reply, StringBuffer* line);

// Entries of the payload tables, indexed by service id.
inline constexpr int kPayloadTableSize = 27;
// Longest property line a generic writer sends (cut beyond).
inline constexpr int kGenericLineSize = 1024;

// 0 and the table entry (null when the service has none); 6 and null for an
// id outside the table.
int getSendFunction(int serviceId, SendFunction* writer);
int getReceiveFunction(int serviceId, ReceiveFunction* reader);
// Replace an entry: 0, or 6 for an id outside the table.
int setSendFunction(int index, SendFunction writer);
int setReceiveFunction(int index, ReceiveFunction reader);

// ---- Services the agent issues ----------------------------------------------

// Plugin (2) and Download File (26): request a PropList*; every entry as one
// encoded "key=value" line.
int sendGenericData(StreamOps* out, void* request);
// Download Parameters (8): reply a PropList** (the list is created when
// null). Adds every "key=value" line before the status line, which is left
// in line.
int receiveGenericData(StreamOps* in, void* reply, StringBuffer* line);
// SelfUpdate (12): request a PropList*, written like sendGenericData.
int sendSelfUpdateData(StreamOps* out, void* request);
// SelfUpdate (12): reply a wex::agent::SelfUpdateInfo* whose file list the
// caller made; called with the answer's first line already in line.
int receiveSelfUpdateData(StreamOps* in, void* reply, StringBuffer* line);
// Download File (26): reply a PropList** holding "fileDestinationPath"; the
// body goes into that file, the status line stays in line.
int receiveDownloadFileData(StreamOps* in, void* reply, StringBuffer* line);

// A name the server hands the agent for a local file: not empty, not ".",
// no '/', no "..", no control characters and no blanks.
[[nodiscard]] bool isSafeFileName(const char* name);
// The last component of a server path (all of it without a '/').
[[nodiscard]] std::string_view lastPathComponent(std::string_view path);
// A server path whose file the agent stores under its last component: no
// control characters or blanks anywhere, and a last component that is a
// safe file name.
[[nodiscard]] bool isSafeServerFilePath(const char* path);

// ---- Services the agent does not issue --------------------------------------

inline constexpr int kPayloadTextSize = 256;
inline constexpr int kPayloadPathSize = 1024;

// Download Catalog (3).
struct DownloadCatalogRequest {
    char text[kPayloadTextSize];
    std::int32_t number;
    std::int64_t catalogTimestamp;
};
struct CatalogComponent {
    std::int64_t id;
    std::int32_t values[3];
};
// A catalogue file record; text and signatures are owned by the record.
struct CatalogModule {
    std::int64_t id;
    std::int64_t componentId;
    char name[kPayloadTextSize];
    char version[kPayloadTextSize];
    std::int64_t size;
    std::int64_t checksum;
    char* text;        // nullable
    List* signatures;  // int64_t records
};
struct DownloadCatalogReply {
    std::int32_t state;  // the answer's first number; 2 once redirected
    std::int64_t catalogTimestamp;
    List* components;  // CatalogComponent, created by the reader when null
    List* modules;     // CatalogModule, created by the reader when null
    std::int64_t trailer;
};
int sendDownloadCatalogData(StreamOps* out, void* request);
// Reply a DownloadCatalogReply*; first line already in line. 11 when the
// catalogue is not newer than the one held.
int receiveDownloadCatalogData(StreamOps* in, void* reply, StringBuffer* line);
// Frees the lists of a reply and what their records own.
void freeDownloadCatalogReply(DownloadCatalogReply* reply);
// Writes a catalogue in the answer's form (tables with escaped fields): 0, or
// 3 when a write fails.
int sendCatalogToFile(StreamOps* out, const DownloadCatalogReply* catalog);

// Request Offline License (18).
struct OfflineLicenseEntry {
    char name[kPayloadTextSize];
    std::uint64_t id;
    std::int64_t startTime;  // seconds
    std::int64_t endTime;    // seconds
    std::uint64_t count;
    std::int32_t hasLimit;
    std::uint64_t limit;
};
struct OfflineLicenseRequest {
    std::int64_t number;
    List* entries;  // OfflineLicenseEntry
};
int sendRequestOfflineLicenseData(StreamOps* out, void* request);

// Upload Inventory (19).
struct InventoryRecord {
    std::uint64_t id;
    std::int32_t present;  // 0: text and value are sent as no value
    char text[kPayloadTextSize];
    std::uint64_t value;
    std::uint64_t count;
    std::int32_t kind;
};
struct UploadInventoryRequest {
    std::int64_t numbers[3];
    List* records;  // InventoryRecord
};
int sendUploadInventoryData(StreamOps* out, void* request);

// Upload HW Scan (20): the upload list is the third field.
struct UploadHwScanRequest {
    std::int64_t number;
    std::int32_t reserved;
    List* uploads;
};
int sendUploadHwScanData(StreamOps* out, void* request);

// Download Remote Inventory (23).
struct RemoteInventoryQuery {
    char name[kPayloadTextSize];
    char host[kPayloadTextSize];
    std::int32_t number;
};
struct RemoteInventoryFile {
    char name[kPayloadTextSize];
    char path[kPayloadPathSize];
    char target[kPayloadPathSize];
    std::int64_t number;
};
// Request a List* of RemoteInventoryQuery.
int sendDownloadRemoteInventoryData(StreamOps* out, void* request);
// Reply a List* of RemoteInventoryFile; first line already in line.
int receiveDownloadRemoteInventoryData(StreamOps* in, void* reply, StringBuffer* line);

// The current line must decode to "DOVAdmin", the next to text and the next
// be the number: 0, 5 on a mismatch, 4 on a format failure, 6 without line.
int parseAndCheckHeader(StreamOps* in, StringBuffer* line, const char* text, std::int64_t number);

// Text helpers of the records: the text (or the empty text) into buffer, at
// most size - 1 characters, *given 1 when a text was given; a new copy, or
// null.
void setNullableString(const char* text, char* buffer, int size, int* given);
char* allocateAndSetNullableString(const char* text);
// 1, or 0 when the copies cannot be made.
int appendToComponentsList(List* list, const CatalogComponent* record);
int appendToModulesList(List* list, const CatalogModule* record);

}  // namespace wex::net
