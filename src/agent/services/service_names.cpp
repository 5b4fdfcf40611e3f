// The name tables of the service protocol: service names, ScpCode texts,
// and the file names of downloaded scanner files, scanner output files and
// upload parts.
#include <array>
#include <cstring>
#include <string_view>

#include "agent/services/comm_service.h"
#include "agent/services/service_exec.h"
#include "common/trace.h"
#include "lumlog/lum_event.h"

// Turns small integers into fixed text by using them as positions in constant arrays: service ids,
// file types and result codes. The three name getters share nameOf, which checks the range, fills
// the caller's buffer and logs an unknown type, so each getter adds only its table and its
// message. No state changes between calls. Since the position carries the meaning, a row inserted
// in the middle renumbers those after it.
const char* const wex::agent::servicesNames[wex::agent::kServiceCount] = {
    "",
    "Ping",
    "Plugin",
    "Download Catalog",
    "Send Parameters",
    "",
    "",
    "Upload Unknown Files",
    "Download Parameters",
    "Download System Info",
    "Download Division Info",
    "",
    "SelfUpdate",
    "",
    "",
    "",
    "",
    "",
    "",
    "Upload Inventory",
    "Upload HW Scan",
    "",
    "Upload Remote Inventory",
    "Download Remote Inventory",
    "Upload Native Inventory",
    "Upload Data",
    "Download File",
};

// Row 0 is the text for an unknown code, so a code's text sits one row further on, at code + 1.
const char* const scpErrorMessages[kScpMessageCount] = {
    "Scp: Unknown error",
    "Scp: Service OK",
    "Scp: Connect error",
    "Scp: HTTP error",
    "Scp: I/O error",
    "Scp: Data format error",
    "Scp: Protocol not supported",
    "Scp: Internal error",
    "Scp: Service redirected OK",
    "Scp: Processing error",
    "",
    "",
    "",
    "",
};

namespace {

constexpr const char* kFile = "service_names.cpp";

// Types index the tables; null marks an unknown type.
constexpr std::array<const char*, 10> kDownloadedFileNames = {
    "wex_hw_config_",  "wex_fullhw_config_", "wex_local_sw_config_", "wex_remote_sw_config_",
    "wex_use_config_", "catalog_",           nullptr,                "wex_dep_config_",
    nullptr,           nullptr,
};
// Numbered differently from the downloaded files above: the wex_use_ row is 6 here but
// wex_use_config_ is 4 there, and the wex_dep_ row is 9 here but 7 there.
constexpr std::array<const char*, 10> kNyxOutputFileBaseNames = {
    "wex_hw_", "wex_fullhw_", "wex_local_sw_", "wex_remote_sw_", nullptr,
    nullptr,   "wex_use_",    nullptr,         nullptr,          "wex_dep_",
};
constexpr std::array<const char*, 10> kUploadContentNames = {
    "HW Scan", "Full HW Scan", "SW Scan", "Remote SW Scan", nullptr,
    nullptr,   "Use Scan",     nullptr,   nullptr,          "Dependency Scan",
};

// buffer must have room for kScpNameBufferSize bytes, because that much is cleared whatever the
// name's length.
int nameOf(const std::array<const char*, 10>& table, int type, char* buffer, const char* function,
           const char* unknownMessage) {
    if (buffer == nullptr) return SCP_INTERNAL_ERROR;
    std::memset(buffer, 0, kScpNameBufferSize);
    const char* name = type >= 0 && static_cast<std::size_t>(type) < table.size()
                           ? table[static_cast<std::size_t>(type)]
                           : nullptr;
    // A gap in the table and a type outside it end alike: the buffer holds empty text and the
    // caller gets SCP_INTERNAL_ERROR.
    if (name == nullptr) {
        Error(traceLoggers[TRACE_NETWORK], kFile, function, __LINE__, unknownMessage,
              LUM_PARM_INT, type, LUM_PARM_END);
        return SCP_INTERNAL_ERROR;
    }
    // Copies no terminator; the cleared buffer supplies it, so a new name must be shorter than
    // kScpNameBufferSize.
    std::memcpy(buffer, name, std::strlen(name));
    return SCP_OK;
}

}  // namespace

int getDownloadedFileName(int type, char* buffer) {
    return nameOf(kDownloadedFileNames, type, buffer, "getDownloadedFileName",
                  "Wrong downloaded file type: %d. Cannot create name!");
}

int getNyxOutputFileBaseName(int type, char* buffer) {
    return nameOf(kNyxOutputFileBaseNames, type, buffer, "getNyxOutputFileBaseName",
                  "Wrong NYX output file type: %d - cannot create name!");
}

int getUploadFileServiceContentName(int type, char* buffer) {
    return nameOf(kUploadContentNames, type, buffer, "getUploadFileServiceContentName",
                  "Wrong upload file type %d - cannot create uploading file content name!");
}

int getScpCodeByHttpCode(int httpCode) {
    switch (httpCode) {
        case HTTP_OK: return SCP_OK;
        case HTTP_PROTOCOL_NOT_SUPPORTED: return SCP_PROTOCOL_NOT_SUPPORTED;
        case HTTP_INTERNAL_ERROR: return SCP_INTERNAL_ERROR;
        case HTTP_CONNECT_ERROR: return SCP_CONNECT_ERROR;
        case HTTP_IO_ERROR: return SCP_IO_ERROR;
        case HTTP_DATA_FORMAT_ERROR: return SCP_DATA_FORMAT_ERROR;
        default: return SCP_INTERNAL_ERROR;
    }
}

const char* getScpMessage(int code) {
    // Code 12 reads row 13, the last one listed above; codes 9 to 12 give empty text, not the
    // unknown-error text.
    if (code >= SCP_OK && code <= 12) return scpErrorMessages[code + 1];
    return scpErrorMessages[0];
}
