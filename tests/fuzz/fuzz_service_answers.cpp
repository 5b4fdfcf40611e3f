// The service answer readers over any bytes: each payload reader, and the
// answer half of service execution (reader part and status line), over an
// in-memory stream; Download File answers are written below the scratch
// directory, which must hold no file after a failure.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <string_view>

#include "agent/services/comm_service.h"
#include "fuzz_memory_stream.h"
#include "fuzz_support.h"
#include "agent/services/service_exec.h"
#include "agent/services/service_payloads.h"
#include "service_exec_internal.h"

namespace {

using namespace wex::net;

// Confirms that a fixed-size field holds a terminator before anything reads it as a C text.
bool terminatedWithin(const char* text, size_t size) {
    return std::memchr(text, '\0', size) != nullptr;
}

// Files in the scratch directory (the download and any partial copy of it).
int filesInScratch() {
    // Counts each entry except "." and "..", hidden names included, so a temporary copy is noticed
    // whatever it is called. The checks for 0 or 1 rely on nothing else being kept in the scratch
    // directory.
    DIR* dir = ::opendir(wex::fuzz::scratchDir().c_str());
    FUZZ_CHECK(dir != nullptr);
    int count = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) ++count;
    }
    ::closedir(dir);
    return count;
}

// Collects what a writer sends.
struct Capture {
    std::string bytes;
    // The stream context is the Capture's own address, so a Capture must stay where it was
    // created: the ops of a copy would still append to the original. Only the write slot is
    // filled, so it serves writers only.
    StreamOps ops{this, nullptr, nullptr, write, nullptr, nullptr};
    static int write(void* context, const char* buffer, int length, int) {
        static_cast<Capture*>(context)->bytes.append(buffer, static_cast<size_t>(length));
        // Reports the full length, so the writer under test never sees a short or failed write.
        return length;
    }
};

// The first line of an answer, fetched as service execution does before a
// reader that expects it.
StringBuffer* firstLine(StreamOps* in) {
    // The caller owns the returned buffer. The fetch result is dropped on purpose: with empty or
    // cut-off input the reader gets whatever was read and has to cope with it.
    StringBuffer* line = newStringBuffer(1024);
    FUZZ_CHECK(line != nullptr);
    static_cast<void>(fetchLine(in, line));
    return line;
}

// Checks the fields only after success. A filled status line means that the answer brought no
// update, so the installer arguments must be empty and the script and file list are not looked at.
void checkSelfUpdate(int rc, const wex::agent::SelfUpdateInfo& info) {
    FUZZ_CHECK(rc == SCP_OK || rc == SCP_DATA_FORMAT_ERROR || rc == SCP_INTERNAL_ERROR);
    if (rc != SCP_OK) return;
    FUZZ_CHECK(terminatedWithin(info.installerArguments, sizeof info.installerArguments));
    FUZZ_CHECK(terminatedWithin(info.statusLine, sizeof info.statusLine));
    if (info.statusLine[0] != '\0') {
        FUZZ_CHECK(info.installerArguments[0] == '\0');
        return;
    }
    FUZZ_CHECK(terminatedWithin(info.scriptName, sizeof info.scriptName));
    FUZZ_CHECK(terminatedWithin(info.scriptText, sizeof info.scriptText));
    FUZZ_CHECK(isSafeFileName(info.scriptName));
    for (void* at = getNext(info.files, nullptr); at != nullptr; at = getNext(info.files, at)) {
        // The elements are the character arrays themselves, each kSelfUpdateTextSize long, so the
        // element address is already the text and needs no further dereference.
        const char* name = static_cast<const char*>(at);
        FUZZ_CHECK(terminatedWithin(name, wex::agent::kSelfUpdateTextSize));
        FUZZ_CHECK(isSafeServerFilePath(name));
    }
}

// Also run after a failed read, so pairs collected before the error must be complete as well.
void checkProps(const PropList* list) {
    for (auto* e = static_cast<PropEntry*>(getNext(list, nullptr)); e != nullptr;
         e = static_cast<PropEntry*>(getNext(list, e))) {
        FUZZ_CHECK(e->key != nullptr && e->value != nullptr);
        FUZZ_CHECK(std::strchr(e->key, '#') == nullptr && std::strchr(e->value, '#') == nullptr);
    }
}

// A catalogue read back from its own serialisation gives the same text.
void checkCatalogRoundTrip(const DownloadCatalogReply& catalog) {
    // Writes the catalogue, reads that text into a second reply and writes it again. Comparing the
    // two texts covers each serialised value without comparing the structures member by member.
    Capture written;
    FUZZ_CHECK(sendCatalogToFile(&written.ops, &catalog) == SCP_OK);
    const size_t end = written.bytes.find("\r\n");
    FUZZ_CHECK(end != std::string::npos);
    // The reader expects its first line already fetched, so the text is split at the first CR LF.
    // The line goes into a buffer, and the stream starts two bytes further on, behind the line
    // end.
    wex::fuzz::MemoryStream rest(reinterpret_cast<const uint8_t*>(written.bytes.data()) + end + 2,
                                 written.bytes.size() - end - 2, 64);
    StringBuffer* line = newStringBuffer(1024);
    FUZZ_CHECK(line != nullptr &&
               appendString(line, written.bytes.data(), static_cast<int>(end)) ==
                   static_cast<int>(end));
    DownloadCatalogReply again{};
    // The reader can answer SCP_OLD_CATALOG, so the second reply starts one below the catalogue's
    // own time stamp: for 500 it holds 499, and the same catalogue still counts as newer.
    again.catalogTimestamp = catalog.catalogTimestamp - 1;
    FUZZ_CHECK(receiveDownloadCatalogData(rest.ops(), &again, line) == SCP_OK);
    Capture rewritten;
    FUZZ_CHECK(sendCatalogToFile(&rewritten.ops, &again) == SCP_OK);
    FUZZ_CHECK(rewritten.bytes == written.bytes);
    freeDownloadCatalogReply(&again);
    freeStringBuffer(line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The low four bits pick the reader and the high four the read size, 1 to 16. For 0x32 that is
    // case 2 fed in pieces of 4 bytes.
    const int selector = data[0] & 0x0f;
    const int piece = (data[0] >> 4) + 1;
    wex::fuzz::MemoryStream stream(data + 1, size - 1, piece);
    StreamOps* in = stream.ops();
    // Cases 2 and 26 write here. The file is removed before and after each input, because their
    // file counts assume that the directory starts empty.
    const std::string target = wex::fuzz::scratchDir() + "/wex_hw_config_1.0.xml";
    ::unlink(target.c_str());

    switch (selector) {
        case 0: {  // Download Parameters
            // This reader gets an empty buffer and fetches its lines itself, unlike the readers
            // that take firstLine(). On success the buffer must hold the status line that ended
            // the properties.
            StringBuffer* line = newStringBuffer(1024);
            PropList* reply = nullptr;
            const int rc = receiveGenericData(in, &reply, line);
            FUZZ_CHECK(rc == SCP_OK || rc == SCP_DATA_FORMAT_ERROR || rc == SCP_INTERNAL_ERROR);
            if (rc == SCP_OK)
                FUZZ_CHECK(std::string_view(getString(line)).starts_with("<response:"));
            checkProps(reply);
            deletePropList(reply);
            freeStringBuffer(line);
            break;
        }
        case 1: {  // SelfUpdate
            StringBuffer* line = firstLine(in);
            wex::agent::SelfUpdateInfo info{};
            info.files = createList(wex::agent::kSelfUpdateTextSize);
            FUZZ_CHECK(info.files != nullptr);
            // The reader runs first, as an argument, and info is taken by reference, so the check
            // sees the filled structure.
            checkSelfUpdate(receiveSelfUpdateData(in, &info, line), info);
            deleteList(info.files);
            freeStringBuffer(line);
            break;
        }
        case 2: {  // Download File's writer
            StringBuffer* line = newStringBuffer(1024);
            PropList* reply = nullptr;
            // The reply list is also an input here: it tells the writer where to put the file, so
            // the property must be added before the call.
            FUZZ_CHECK(addPropToList(&reply, kFileDestinationPathProperty, target.c_str()) == 0);
            const int rc = receiveDownloadFileData(in, &reply, line);
            FUZZ_CHECK(rc == SCP_OK || rc == SCP_INTERNAL_ERROR);
            struct stat st {};
            if (rc == SCP_OK) {
                // The mask keeps the permission bits together with the set-id and sticky bits, so
                // the mode must be exactly 0644 with none of those set.
                FUZZ_CHECK(::stat(target.c_str(), &st) == 0 && (st.st_mode & 07777) == 0644);
                // One entry means that only the finished file is left and any partial copy is
                // gone. After a failure neither may remain.
                FUZZ_CHECK(filesInScratch() == 1);
            } else {
                FUZZ_CHECK(filesInScratch() == 0);
            }
            deletePropList(reply);
            freeStringBuffer(line);
            break;
        }
        case 3: {  // Download Catalog
            StringBuffer* line = firstLine(in);
            // The zeroed reply gives the reader a time stamp of 0 to compare with, and lets the
            // free call below run after a failure as well.
            DownloadCatalogReply catalog{};
            const int rc = receiveDownloadCatalogData(in, &catalog, line);
            FUZZ_CHECK(rc == SCP_OK || rc == SCP_DATA_FORMAT_ERROR || rc == SCP_INTERNAL_ERROR ||
                       rc == SCP_OLD_CATALOG);
            if (rc == SCP_OK) checkCatalogRoundTrip(catalog);
            freeDownloadCatalogReply(&catalog);
            freeStringBuffer(line);
            break;
        }
        case 4: {  // Download Remote Inventory
            StringBuffer* line = firstLine(in);
            List* files = createList(sizeof(RemoteInventoryFile));
            const int rc = receiveDownloadRemoteInventoryData(in, files, line);
            FUZZ_CHECK(rc == SCP_OK || rc == SCP_DATA_FORMAT_ERROR || rc == SCP_INTERNAL_ERROR);
            // The walk does not depend on rc, so entries added before an error must hold
            // terminated texts too.
            for (void* at = getNext(files, nullptr); at != nullptr; at = getNext(files, at)) {
                const auto* f = static_cast<const RemoteInventoryFile*>(at);
                FUZZ_CHECK(terminatedWithin(f->name, sizeof f->name));
                FUZZ_CHECK(terminatedWithin(f->path, sizeof f->path));
                FUZZ_CHECK(terminatedWithin(f->target, sizeof f->target));
            }
            deleteList(files);
            freeStringBuffer(line);
            break;
        }
        case 5: {  // the header check of exported catalogues
            StringBuffer* line = firstLine(in);
            // The first line is handed over already fetched. This is the one case in which
            // SCP_PROTOCOL_NOT_SUPPORTED is an accepted result.
            const int rc = parseAndCheckHeader(in, line, "catalog", 42);
            FUZZ_CHECK(rc == SCP_OK || rc == SCP_DATA_FORMAT_ERROR ||
                       rc == SCP_PROTOCOL_NOT_SUPPORTED);
            freeStringBuffer(line);
            break;
        }
        default: {  // the answer half of service execution
            constexpr int kServices[] = {1, 8, 12, 26, 3, 23, 25, 2, 26, 8};
            // Selectors 0 to 5 have their own cases, so 6 to 15 index the ten entries as 0 to 9.
            // For 0x1b the selector is 11, the index 5 and the service 23. A new case above, or a
            // change to the table, has to keep this range in step.
            const int service = kServices[selector - 6];
            ServiceControlData control{};
            PropList* props = nullptr;
            wex::agent::SelfUpdateInfo info{};
            info.files = createList(wex::agent::kSelfUpdateTextSize);
            DownloadCatalogReply catalog{};
            List* inventory = createList(sizeof(RemoteInventoryFile));
            FUZZ_CHECK(info.files != nullptr && inventory != nullptr);
            // The reply is untyped, so it must point to what the chosen service fills in. Most
            // take the address of the property list pointer, while 23 takes the list itself; a
            // wrong pairing would make the reader write through the wrong type.
            void* reply = &props;
            if (service == 12) reply = &info;
            if (service == 3) reply = &catalog;
            if (service == 23) reply = inventory;
            if (service == 26)
                FUZZ_CHECK(addPropToList(&props, kFileDestinationPathProperty, target.c_str()) == 0);
            const int rc = readServiceAnswer(service, in, reply, &control, false);
            FUZZ_CHECK(rc == SCP_OK || rc == SCP_DATA_FORMAT_ERROR || rc == SCP_INTERNAL_ERROR ||
                       rc == SCP_OLD_CATALOG);
            if (rc == SCP_OK) {
                // A success carries a parsed status line.
                FUZZ_CHECK(control.ok == 0 || control.ok == 1);
                FUZZ_CHECK(terminatedWithin(control.message, sizeof control.message));
                FUZZ_CHECK(control.path[0] == '\0');
            }
            if (service == 12) checkSelfUpdate(rc, info);
            // A late failure, for example in the status line after the file part, must also leave
            // no file behind.
            if (service == 26) FUZZ_CHECK(filesInScratch() == (rc == SCP_OK ? 1 : 0));
            checkProps(props);
            // All reply objects are set up whatever the service, so all are released here, used or
            // not.
            deletePropList(props);
            deleteList(info.files);
            freeDownloadCatalogReply(&catalog);
            deleteList(inventory);
            break;
        }
    }
    ::unlink(target.c_str());
    return 0;
}
