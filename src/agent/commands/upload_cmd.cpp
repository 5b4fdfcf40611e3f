// The upload of staged scan results: each result kind's files in name order,
// one service call per file (a hardware scan with its sub-capacity files);
// the server's answer decides whether the files go or stay for the next run.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/commands/command_functions.h"
#include "agent/commands/upload.h"
#include "agent/scan/scan_util.h"
#include "agent/services/comm_service.h"
#include "agent/services/service_exec.h"
#include "agent/state/agent_trace.h"
#include "agent/state/prop_agent.h"
#include "common/abs_time.h"
#include "common/base_dir.h"
#include "common/file_utils.h"
#include "common/list.h"

namespace wex::agent {

// Sends staged scan files to the server and deletes those it accepts or rejects for good. A run
// reads the directory once, and uploadKind picks one result kind's files from that shared list by
// name. Each file, or a hardware scan with its companions, goes out in its own service call, and
// settle turns the answer into delete, keep or stop. Files staged without a server time must be
// renamed first, since the send loop passes over them; this happens while the directory is read.
// Deleted names leave the shared list so that later kinds do not offer them again.
#define UP_MAX(...) wex::typed::traceMax(TRACE_INVENTORY, __FILE__, __func__, __LINE__, __VA_ARGS__)

// Compares the records as plain text up to the terminator, so each list record must hold a
// terminated name.
int cmpListElemString(const void* a, const void* b) {
    return std::strcmp(static_cast<const char*>(a), static_cast<const char*>(b));
}

namespace {

constexpr std::size_t kDirEntrySize = 1024;
// One byte less than a record, so that a name copied into a zeroed record always stays terminated.
constexpr std::size_t kNameMax = kDirEntrySize - 1;
// The mark of a file without server time: its stem ends in "-" directly before the extension, as
// in "wex_hw_1700000000-.zip".
constexpr std::string_view kNoServerTime = "-.";
constexpr std::string_view kSubcapacityName = "wex_subcapacity_";
constexpr const char* kResultType = "application/octet-stream";
constexpr const char* kSubcapacityType = "text/xml";

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// The directory's entry names, sorted when asked; null after a logged failure.
UniqueList readDirectory(const char* directory) {
    UniqueList list(createList(kDirEntrySize));
    if (list == nullptr) {
        INVENTORY_ERROR("Error, cannot create the directory list");
        return nullptr;
    }
    if (listDirectory(directory, list.get()) != 1) {
        INVENTORY_ERROR("Error while reading directory: %s", directory);
        return nullptr;
    }
    return list;
}

// The length is bounded by the record size, so reading stops at the record's end even if a name
// fills it without a terminator.
std::vector<std::string> namesOf(const List* list) {
    std::vector<std::string> names;
    for (const void* r = getNext(list, nullptr); r != nullptr; r = getNext(list, r))
        names.emplace_back(static_cast<const char*>(r),
                           strnlen(static_cast<const char*>(r), kDirEntrySize));
    return names;
}

// Gives a file staged without the server's time (stem "-" extension, the
// stem ending in "_" and the agent time in seconds) the server's time; true
// when the file now has the name left in name.
bool addServerTime(const char* directory, std::string& name) {
    INVENTORY_TRACE("DataUpload: Update server time in file: %s", name.c_str());
    const std::size_t dot = name.rfind('.');
    const std::size_t underscore = name.rfind('_', dot);
    std::int64_t agentTime = -1;
    // Accepts only a "-" right before the last dot and at least one character between the last "_"
    // and that "-". The tests for a missing dot come first because name[dot - 1] would otherwise
    // read outside the string.
    if (dot != std::string::npos && dot > 0 && name[dot - 1] == '-' &&
        underscore != std::string::npos && underscore + 1 < dot - 1) {
        const char* first = name.data() + underscore + 1;
        const char* last = name.data() + dot - 1;
        const auto [end, ec] = std::from_chars(first, last, agentTime);
        // The whole span must be digits: "17x" stops early and is refused. The upper limit keeps
        // the conversion to milliseconds below from overflowing.
        if (ec != std::errc() || end != last || agentTime < 0 || agentTime > INT64_MAX / 1000)
            agentTime = -1;
    }
    if (agentTime < 0) {
        INVENTORY_ERROR("Error, DataUpload: no agent time in file name: %s", name.c_str());
        return false;
    }
    // serverTimeFromAgentTime works in milliseconds, while file names carry seconds, hence the
    // factor on the way in and the division on the way out.
    const std::int64_t serverTime = serverTimeFromAgentTime(agentTime * 1000) / 1000;
    UP_MAX("DataUpload: AgentTime: %s ServerTime: %s", std::to_string(agentTime).c_str(),
           std::to_string(serverTime).c_str());
    // Drops the "-" and puts it back with the server time: "wex_hw_1700000000-.zip" becomes
    // "wex_hw_1700000000-1700000005.zip" if the server's clock is five seconds ahead. The agent
    // time stays in the name.
    std::string renamed =
        name.substr(0, dot - 1) + "-" + std::to_string(serverTime) + name.substr(dot);
    if (renamed.size() > kNameMax) renamed.resize(kNameMax);
    const std::string from = std::string(directory) + "/" + name;
    const std::string to = std::string(directory) + "/" + renamed;
    if (dov_frename(from.c_str(), to.c_str()) != 0) {
        INVENTORY_ERROR("Error while moving file %s to %s", from.c_str(), to.c_str());
        return false;
    }
    INVENTORY_TRACE("DataUpload: Moved file %s to %s", from.c_str(), to.c_str());
    // The caller's name changes only after the rename succeeded, so it matches the file on disk in
    // both outcomes.
    name = renamed;
    return true;
}

// Copies text into a fixed field, always terminated; false when cut.
template <std::size_t N>
bool copyField(char (&field)[N], std::string_view text) {
    const std::size_t n = text.copy(field, N - 1);
    field[n] = '\0';
    return n == text.size();
}

// Adds one file to the list for a service call and returns false if it could not be added. Only a
// cut path or file name refuses the file; the content type and part name are copied without that
// check.
bool addFile(List* upload, const char* directory, const std::string& name, const char* type,
             const char* part) {
    UploadFileEntry entry{};
    entry.serviceId = SERVICE_UPLOAD_DATA;
    const bool whole = copyField(entry.path, std::string(directory) + "/" + name) &&
                       copyField(entry.fileName, name);
    (void)copyField(entry.contentType, type);
    (void)copyField(entry.partName, part);
    // A path cut short would name another file.
    if (!whole) {
        INVENTORY_ERROR("Error, DataUpload: path too long: %s", name.c_str());
        return false;
    }
    return append(upload, &entry) == 0;
}

// Deleted files' names go to gone, so later kinds of the run skip them.
void deleteFiles(const List* upload, std::vector<std::string>& gone) {
    // A file that cannot be deleted is not added to gone. It stays in the staged list and on disk,
    // and a later run can offer it again.
    for (const void* r = getNext(upload, nullptr); r != nullptr; r = getNext(upload, r)) {
        const auto* entry = static_cast<const UploadFileEntry*>(r);
        if (dov_fremove(entry->path) != 0) {
            INVENTORY_ERROR("DataUpload: Cannot delete following file: %s", entry->path);
        } else {
            UP_MAX("DataUpload: Following file has been deleted: %s", entry->path);
            gone.emplace_back(entry->fileName);
        }
    }
}

// What one service answer means for the files of its call: false when the
// walk stops.
bool settle(int service, const List* upload, std::vector<std::string>& gone) {
    switch (service) {
        case SERVICE_OK:
            INVENTORY_TRACE(
                "DataUpload: Data has been uploaded successfully and will be deleted from "
                "upload directory.");
            deleteFiles(upload, gone);
            return true;
        // Sending the same content again would bring the same answer, so the file is deleted and
        // the walk goes on. An unknown file below is treated likewise.
        case SERVICE_WRONG_FILE_CONTENT:
            INVENTORY_ERROR(
                "Error, DataUpload: Data has NOT been uploaded successfully because of wrong "
                "file content and will be deleted from upload directory.");
            deleteFiles(upload, gone);
            return true;
        case SERVICE_UNKNOWN_FILE:
            INVENTORY_ERROR(
                "Error, DataUpload: Data has NOT been uploaded successfully because of unknown "
                "file being uploaded and will be deleted from upload directory.");
            deleteFiles(upload, gone);
            return true;
        // The files stay for a later run, but the walk continues, because this answer concerns
        // these files and not the connection.
        case SERVICE_UPLOAD_LATER:
            INVENTORY_TRACE(
                "Warning, DataUpload: Data not uploaded since server is not yet ready to "
                "receive it. Please verify in documentation what additional tasks need to be "
                "completed for the given virtualization technology. File(s) will be "
                "re-uploaded.");
            return true;
        // Other answers, a lost connection among them, keep the files and stop the walk, so the
        // remaining files are not tried against a failing service.
        default:
            INVENTORY_ERROR(
                "Warning, DataUpload: Data has NOT been uploaded successfully. It will be "
                "re-uploaded.");
            return false;
    }
}

// The staged files' names in send order (ascending bytes), read once for a
// whole run; false after a logged failure.
bool readStaged(const char* directory, bool rename, std::vector<std::string>& names) {
    UniqueList list = readDirectory(directory);
    if (list == nullptr) return false;
    if (rename) {
        // Renamed in place of a second listing: nothing else writes the
        // directory while the upload holds its task permission.
        std::vector<std::string> current = namesOf(list.get());
        bool moved = false;
        // addServerTime stands on the left of the "or", so it is called for every marked name.
        // With moved on the left, the first success would skip the rest.
        for (std::string& name : current)
            if (contains(name, kNoServerTime)) moved = addServerTime(directory, name) || moved;
        if (moved) {
            // The old list still has the names from before the renames, so it is rebuilt from
            // current. A name whose rename failed keeps its mark and is skipped when sending.
            list.reset(createList(kDirEntrySize));
            if (list == nullptr) {
                INVENTORY_ERROR("Error, cannot create the directory list");
                return false;
            }
            std::vector<char> record(kDirEntrySize);
            for (const std::string& name : current) {
                // The buffer is reused for each name. Without clearing it, a short name after a
                // longer one would keep the tail of the longer one.
                std::fill(record.begin(), record.end(), '\0');
                name.copy(record.data(), kNameMax);
                if (append(list.get(), record.data()) != 0) {
                    INVENTORY_ERROR("Error, cannot create the directory list");
                    return false;
                }
            }
        }
    }
    // Sorting also brings equal names together, which the removal of duplicates below relies on,
    // as it compares neighbours only.
    listSort(list.get(), cmpListElemString);
    names = namesOf(list.get());
    // A rename may have replaced a file of the same name.
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return true;
}

// Sends one kind's files of the staged names; names loses the files deleted.
int uploadKind(int scanType, const char* directory, int renameWithServerTime,
               std::optional<std::vector<std::string>>& staged) {
    SERVICES_TRACE("uploadData - Uploading data of type: %d", scanType);
    if (directory == nullptr || directory[0] == '\0') {
        INVENTORY_ERROR("Error, null or empty output directory");
        return 0;
    }
    const std::int16_t timeout = serviceTimeoutForCall();
    char baseName[kScpNameBufferSize];
    if (getNyxOutputFileBaseName(scanType, baseName) != 0) {
        INVENTORY_ERROR("Error, cannot get NYX output base name for type: %d", scanType);
        return 0;
    }
    char partName[kScpNameBufferSize];
    if (getUploadFileServiceContentName(scanType, partName) != 0) {
        INVENTORY_ERROR("Error, cannot get uploading file content name: %d", scanType);
        return 0;
    }
    // An unset value means the directory has not been read; a set but empty one means it held no
    // files and is not read again. The rename flag therefore matters only for the call that does
    // the reading.
    if (!staged) {
        std::vector<std::string> names;
        // A failed listing returns 0 and leaves staged unset, so the next kind of the run tries to
        // read the directory again. Only service failures are reported to the caller.
        if (!readStaged(directory, renameWithServerTime != 0, names)) return 0;
        staged = std::move(names);
    }
    const std::vector<std::string>& names = *staged;
    // Collected once before the walk, so that each hardware scan can search this short list for
    // its companions.
    std::vector<std::string> subcapacity;
    if (scanType == SCAN_HW)
        for (const std::string& name : names)
            if (contains(name, kSubcapacityName)) subcapacity.push_back(name);

    // names refers to the shared list itself, so nothing may be erased from it during the walk.
    // Deleted names are gathered here and removed afterwards.
    std::vector<std::string> gone;
    int result = 0;
    bool offered = false;
    for (const std::string& name : names) {
        // The base name may stand anywhere in the file name. Files still without a server time are
        // passed over and stay for a run that can rename them.
        if (!contains(name, baseName) || contains(name, kNoServerTime)) continue;
        offered = true;
        UniqueList upload(createList(sizeof(UploadFileEntry)));
        if (upload == nullptr) {
            INVENTORY_ERROR("Error, cannot create the upload list");
            break;
        }
        // A file whose path does not fit is skipped and the walk goes on with the next one.
        if (!addFile(upload.get(), directory, name, kResultType, partName)) continue;
        INVENTORY_TRACE("DataUpload: Uploading following file: %s",
                        (std::string(directory) + "/" + name).c_str());
        if (scanType == SCAN_HW) {
            // The scan's time stamp pairs it with its sub-capacity files.
            const std::size_t underscore = name.rfind('_');
            const std::size_t dot = name.find('.', underscore);
            // Takes the part from the last "_" up to the dot: "wex_hw_1700000000-1700000005.zip"
            // gives "_1700000000-1700000005". Sub-capacity files whose names contain this text
            // travel in the same call, and so share its answer and are kept or deleted with the
            // scan.
            const std::string suffix = name.substr(underscore, dot - underscore);
            for (const std::string& other : subcapacity) {
                if (!contains(other, suffix)) continue;
                if (addFile(upload.get(), directory, other, kSubcapacityType, partName))
                    INVENTORY_TRACE("DataUpload: Uploading additionally following file: %s",
                                    (std::string(directory) + "/" + other).c_str());
            }
        }
        const int service =
            ctrlCommService(nullptr, SERVICE_UPLOAD_DATA, upload.get(), nullptr, timeout);
        if (!settle(service, upload.get(), gone)) {
            // The service's own code becomes the result, and files not yet reached stay staged.
            result = service;
            break;
        }
    }
    if (result == 0 && !offered) INVENTORY_TRACE("DataUpload: No files to upload.");
    if (!gone.empty()) {
        // binary_search needs sorted names, and gone can be out of order because companion files
        // are added after their scan.
        std::sort(gone.begin(), gone.end());
        std::erase_if(*staged, [&](const std::string& name) {
            return std::binary_search(gone.begin(), gone.end(), name);
        });
    }
    return result;
}

}  // namespace

// Uploads a single kind with a listing of its own, so each call sees the directory as it is at
// that moment.
int uploadData(int scanType, const char* directory, int renameWithServerTime) {
    std::optional<std::vector<std::string>> staged;
    return uploadKind(scanType, directory, renameWithServerTime, staged);
}

// Sends the full hardware scan first and then the other kinds in table order. A failure of the
// first is logged and does not change the result; a failure of a later kind ends the command with
// CMD_FAILED.
int dovAgentUploadDataCommand(CommandRequest* /*request*/, void* /*arg*/) {
    SERVICES_TRACE("dovAgentUploadDataCommand - Running upload data command.");
    SERVICES_TRACE(
        "dovAgentUploadDataCommand - Check if there are any Full HW Scan results to be "
        "uploaded.");
    // One listing serves every kind of the run.
    std::optional<std::vector<std::string>> staged;
    // This first call asks for the rename, and it covers the files of all kinds because the
    // listing is shared. The calls below pass 0 and rely on this one having run before them.
    if (uploadKind(SCAN_FULL_HW, uploadDir, 1, staged) != 0)
        SERVICES_ERROR(
            "dovAgentUploadDataCommand - Uploading Full HW scan data failed! Trying to "
            "upload rest of data.");
    struct Kind {
        int type;
        const char* check;
        const char* failed;
    };
    static constexpr Kind kKinds[] = {
        {SCAN_HW,
         "dovAgentUploadDataCommand - Check if there are any HW Scan results to be uploaded.",
         "dovAgentUploadDataCommand - Uploading HW scan data failed!"},
        {SCAN_LOCAL_SW,
         "dovAgentUploadDataCommand - Check if there are any SW Scan results to be uploaded.",
         "dovAgentUploadDataCommand - Uploading SW scan data failed!"},
        {SCAN_REMOTE_SW,
         "dovAgentUploadDataCommand - Check if there are any Remote SW Scan results to be "
         "uploaded.",
         "dovAgentUploadDataCommand - Uploading Remote SW scan data failed!"},
        {SCAN_USE_REPORT,
         "dovAgentUploadDataCommand - Check if there are any Use Scan results to be uploaded.",
         "dovAgentUploadDataCommand - Uploading Use scan data failed!"},
        {SCAN_DEP_REPORT,
         "dovAgentUploadDataCommand - Check if there are any Dependency Scan results to be "
         "uploaded.",
         "dovAgentUploadDataCommand - Uploading Dependency scan data failed!"},
    };
    for (const Kind& kind : kKinds) {
        SERVICES_TRACE(kind.check);
        if (uploadKind(kind.type, uploadDir, 0, staged) != 0) {
            SERVICES_ERROR(kind.failed);
            // The kinds after the failed one are not tried, and their files stay staged for the
            // next run.
            return CMD_FAILED;
        }
    }
    return CMD_DONE;
}

}  // namespace wex::agent
