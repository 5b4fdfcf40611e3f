// The payload writers and readers of the services, and the tables that
// select them by service id.
#include "agent/services/service_payloads.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "agent/services/comm_service.h"
#include "agent/services/service_exec.h"
#include "common/text_utils.h"
#include "common/trace.h"
#include "lumlog/lum_event.h"

namespace wex::net {
namespace {

// Writes service requests as lines of text and reads answer lines back into reply structures, with
// a writer and a reader picked by service id from two tables. Readers pull lines through fetchLine
// or nextLine, split table rows with splitFields and decode text with copyDecoded, which refuses
// what does not fit. The self-update, catalogue and remote inventory readers and
// parseAndCheckHeader expect the first line to be in the line buffer already. A reader that fails
// midway leaves in the reply what it has added so far, and the caller still owns it.
constexpr const char* kFile = "service_payloads.cpp";
// A line with this start ends the property list in receiveGenericData, and as the first line of a
// self-update answer it means there is nothing to update.
constexpr std::string_view kStatusLineStart = "<response:";
// Growth step of the self-update and catalogue line buffers.
constexpr int kLineStep = 1024;
constexpr int kCatalogLineStep = 2098176;
// Longest piece of an unexpected line that is logged.
constexpr std::size_t kLoggedLineLength = 255;

using agent::SelfUpdateInfo;

LumObject* netLog() {
    return traceLoggers[TRACE_NETWORK];
}

// The position is the service id, so rows must stay in order. A null row is a valid id without a
// writer, not an error. The table is not const because setSendFunction replaces rows.
std::array<SendFunction, kPayloadTableSize> sendFunctions = {
    nullptr,                        // 0
    nullptr,                        // 1 Ping
    sendGenericData,                // 2 Plugin
    sendDownloadCatalogData,        // 3 Download Catalog
    nullptr,                        // 4
    nullptr,                        // 5
    nullptr,                        // 6
    nullptr,                        // 7
    nullptr,                        // 8 Download Parameters
    nullptr,                        // 9
    nullptr,                        // 10
    nullptr,                        // 11
    sendSelfUpdateData,             // 12 SelfUpdate
    nullptr,                        // 13
    nullptr,                        // 14
    nullptr,                        // 15
    nullptr,                        // 16
    nullptr,                        // 17
    sendRequestOfflineLicenseData,  // 18
    sendUploadInventoryData,        // 19 Upload Inventory
    sendUploadHwScanData,           // 20 Upload HW Scan
    nullptr,                        // 21
    nullptr,                        // 22
    sendDownloadRemoteInventoryData,  // 23 Download Remote Inventory
    nullptr,                          // 24
    nullptr,                          // 25 Upload Data
    sendGenericData,                  // 26 Download File
};

// Filled by id constant rather than by position; the empty initializer leaves the other rows null,
// which getReceiveFunction hands out with SCP_OK.
std::array<ReceiveFunction, kPayloadTableSize> receiveFunctions = [] {
    std::array<ReceiveFunction, kPayloadTableSize> table{};
    table[agent::SERVICE_DOWNLOAD_CATALOG] = receiveDownloadCatalogData;
    table[agent::SERVICE_DOWNLOAD_PARAMETERS] = receiveGenericData;
    table[agent::SERVICE_SELF_UPDATE] = receiveSelfUpdateData;
    table[agent::SERVICE_DOWNLOAD_REMOTE_INVENTORY] = receiveDownloadRemoteInventoryData;
    table[agent::SERVICE_DOWNLOAD_FILE] = receiveDownloadFileData;
    return table;
}();

bool inTable(int id) {
    return id >= 0 && id < kPayloadTableSize;
}

struct ListFree {
    void operator()(List* list) const noexcept { deleteList(list); }
};
using ListPtr = std::unique_ptr<List, ListFree>;
struct LineFree {
    void operator()(StringBuffer* buffer) const noexcept { freeStringBuffer(buffer); }
};
using LinePtr = std::unique_ptr<StringBuffer, LineFree>;

// Takes the length from the buffer rather than from a terminator, so a NUL inside the line stays
// visible to the checks that compare or search the text.
std::string_view textOf(const StringBuffer* line) {
    return {getString(line), static_cast<std::size_t>(getSize(line))};
}

// The start of a line for a log record.
std::string loggedLine(const StringBuffer* line) {
    // At most 255 bytes are taken, then the text is cut at its first NUL, since the logger
    // receives it as a C string: "ab", NUL, "cd" is logged as "ab".
    std::string text(textOf(line).substr(0, kLoggedLineLength));
    text.resize(std::strlen(text.c_str()));
    return text;
}

// The next line of an answer: true for a complete line, or for a last line
// that the end of the stream cut short of its CR LF. An empty end, a stream
// error or a buffer that cannot grow is a cut answer.
bool nextLine(StreamOps* in, StringBuffer* line) {
    const int got = fetchLine(in, line);
    return got == 1 || (got == STREAM_END && getSize(line) > 0);
}

// A decoded field copied whole into a field of size bytes: false when it is
// no value, holds a NUL, or does not fit (a cut name would be another file).
bool copyDecoded(char* target, std::size_t size, char* token, int length) {
    char* decoded = token;
    const int n = decodeScpToken(&decoded, length);
    if (n < 0) return false;
    // A null pointer together with a length that is not negative is a null value, not a decoding
    // failure; it is stored as empty text.
    if (decoded == nullptr) {
        target[0] = '\0';
        return true;
    }
    const std::string_view text(decoded, static_cast<std::size_t>(n));
    // The comparison is >= to keep a byte for the terminator: a field of 8 bytes takes at most 7
    // characters. A longer text is refused before anything is written to target.
    if (text.size() >= size || text.find('\0') != std::string_view::npos) return false;
    copyBounded(target, size, text);
    return true;
}

bool copyDecodedLine(char* target, std::size_t size, StringBuffer* line) {
    return copyDecoded(target, size, getString(line), getSize(line));
}

// Logs the offending line and hands back the code, so a reader can refuse an answer in one return
// statement. The caller passes its own __LINE__, as one taken in here would be the same for all
// failures. The line's text is an argument of "%s: %s" and not part of the format, so a percent
// sign in it does no harm.
int failFormat(const char* function, int lineNumber, const char* what, const StringBuffer* line) {
    const std::string text = line == nullptr ? std::string() : loggedLine(line);
    Error(netLog(), kFile, function, lineNumber, "%s: %s", LUM_PARM_STRING, what, LUM_PARM_STRING,
          text.c_str(), LUM_PARM_END);
    return SCP_DATA_FORMAT_ERROR;
}

int writeOk(int written) {
    return written < 0 ? SCP_IO_ERROR : SCP_OK;
}

// Writes every entry of a property list as one encoded "key=value" line.
int writePropLines(StreamOps* out, PropList* list) {
    for (auto* entry = static_cast<PropEntry*>(getNext(list, nullptr)); entry != nullptr;
         entry = static_cast<PropEntry*>(getNext(list, entry))) {
        std::array<char, kGenericLineSize> text{};
        // A missing key or value counts as empty text, so an entry with key "a" and no value goes
        // out as "a=". The pair is bounded by kGenericLineSize before it is encoded.
        std::string pair = std::string(entry->key != nullptr ? entry->key : "") + "=" +
                           (entry->value != nullptr ? entry->value : "");
        copyBounded(text.data(), text.size(), pair);
        if (writeLineEncoded(out, text.data()) < 0) return SCP_IO_ERROR;
    }
    return SCP_OK;
}

std::string int64Text(int64_t value) {
    std::array<char, kScpInt64TextSize> text{};
    dovInt64ToString(text.data(), value);
    return text.data();
}

std::string uint64Text(uint64_t value) {
    std::array<char, kScpInt64TextSize> text{};
    dovUInt64ToString(text.data(), value);
    return text.data();
}

// Seconds as milliseconds text: the seconds followed by "000", unless 0.
std::string millisText(int64_t seconds) {
    // Appending digits avoids a multiplication that could overflow: 15 becomes "15000" and -3
    // becomes "-3000". Zero is handled apart, as it would otherwise read "0000".
    return seconds == 0 ? "0" : int64Text(seconds) + "000";
}

std::string escaped(const char* text) {
    // Leaves room for each character to grow to six and 8 bytes on top, so a text of 3 characters
    // gets 26 bytes. For a null text the length counts as 0, but escape still receives the null
    // itself.
    std::string buffer(std::strlen(text != nullptr ? text : "") * 6 + 8, '\0');
    if (escape(text, buffer.data(), static_cast<int>(buffer.size())) != 0) return {};
    buffer.resize(std::strlen(buffer.c_str()));
    return buffer;
}

// One field of a '|'-separated line of a table.
struct Fields {
    // The list holds pointers to the fields, and deleting it frees only the list, not the text
    // behind them.
    ListPtr list{createList(sizeof(char*))};
    // Walks from the first record each time and gives null past the end. The row parsers don't
    // test for that null, which is why they call splitFields first with the number of fields they
    // go on to read.
    char* at(int64_t index) const {
        void* record = getNext(list.get(), nullptr);
        for (int64_t i = 0; i < index && record != nullptr; ++i) record = getNext(list.get(), record);
        return record == nullptr ? nullptr : *static_cast<char**>(record);
    }
};

// Splits line at '|' into exactly count fields.
bool splitFields(StringBuffer* line, int count, Fields& fields) {
    // The count must match exactly: a row of 3 or 5 fields is refused where 4 are expected. Only
    // after this has returned true may the fields be used without a null check.
    return fields.list != nullptr && tokenizeBuffer(line, '|', fields.list.get()) == 1 &&
           entries(fields.list.get()) == count;
}

// field must not be null and must end with a NUL, since its length is measured here. Decoding
// works through the same pointer the list holds, so decode a field once.
bool decodeField(char* field, char* target, std::size_t size) {
    return copyDecoded(target, size, field, static_cast<int>(std::strlen(field)));
}

}  // namespace

// Gives two separate answers: the return code says whether the id is within the table, and *writer
// says whether that service has a payload to write. SCP_OK with a null writer is therefore a
// normal result; an id outside the table sets *writer to null as well.
int getSendFunction(int serviceId, SendFunction* writer) {
    if (writer == nullptr) return SCP_INTERNAL_ERROR;
    *writer = inTable(serviceId) ? sendFunctions[static_cast<std::size_t>(serviceId)] : nullptr;
    return inTable(serviceId) ? SCP_OK : SCP_INTERNAL_ERROR;
}

int getReceiveFunction(int serviceId, ReceiveFunction* reader) {
    if (reader == nullptr) return SCP_INTERNAL_ERROR;
    *reader = inTable(serviceId) ? receiveFunctions[static_cast<std::size_t>(serviceId)] : nullptr;
    return inTable(serviceId) ? SCP_OK : SCP_INTERNAL_ERROR;
}

// Replaces the writer for the whole process, and null takes it away. There is no lock around the
// table, so do this before other threads look functions up.
int setSendFunction(int index, SendFunction writer) {
    if (!inTable(index)) return SCP_INTERNAL_ERROR;
    sendFunctions[static_cast<std::size_t>(index)] = writer;
    return SCP_OK;
}

int setReceiveFunction(int index, ReceiveFunction reader) {
    if (!inTable(index)) return SCP_INTERNAL_ERROR;
    receiveFunctions[static_cast<std::size_t>(index)] = reader;
    return SCP_OK;
}

namespace {

bool holdsControlOrBlank(std::string_view text) {
    // The unsigned parameter matters: where char is signed, bytes from 0x80 up would be negative,
    // fall below 0x20 and make each non-ASCII name count as holding a control character.
    return std::any_of(text.begin(), text.end(), [](unsigned char c) {
        return c < 0x20 || c == 0x7f || c == ' ';
    });
}

}  // namespace

bool isSafeFileName(const char* name) {
    if (name == nullptr) return false;
    const std::string_view text(name);
    // Two dots are refused anywhere in the name, so "a..b" fails as well as "..". A single dot
    // fails only when it is the whole name: "setup.sh" passes.
    if (text.empty() || text == "." || text.find('/') != std::string_view::npos ||
        text.find("..") != std::string_view::npos)
        return false;
    return !holdsControlOrBlank(text);
}

// Without a slash the whole path is the answer, and after a trailing slash it is empty: "a/b"
// gives "b", "a/" gives "". The result is a view into path and lives no longer than it.
std::string_view lastPathComponent(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool isSafeServerFilePath(const char* path) {
    if (path == nullptr) return false;
    const std::string_view text(path);
    if (holdsControlOrBlank(text)) return false;
    // The last component must pass as a plain file name, while the part before it is tested for
    // control characters and blanks only. "pkg/setup.sh" is accepted; "pkg/" is refused because
    // its last component is empty.
    return isSafeFileName(std::string(lastPathComponent(text)).c_str());
}

// ---- Services the agent issues ----------------------------------------------

int sendGenericData(StreamOps* out, void* request) {
    LumLogDebugMid(netLog(), kFile, "sendGenericData", __LINE__, "Start of function", 0);
    return writePropLines(out, static_cast<PropList*>(request));
}

int sendSelfUpdateData(StreamOps* out, void* request) {
    LumLogDebugMid(netLog(), kFile, "sendSelfUpdateData", __LINE__, "Start of function", 0);
    return writePropLines(out, static_cast<PropList*>(request));
}

// Collects properties until the status line arrives and leaves that line in the buffer for the
// caller to parse. reply is the address of the list pointer, so that addPropToList can work on the
// caller's own list.
int receiveGenericData(StreamOps* in, void* reply, StringBuffer* line) {
    LumLogDebugMid(netLog(), kFile, "receiveGenericData", __LINE__, "Start of function", 0);
    if (line == nullptr || reply == nullptr) return SCP_INTERNAL_ERROR;
    auto** list = static_cast<PropList**>(reply);
    for (;;) {
        const int got = fetchLine(in, line);
        // STREAM_END is let through on purpose: a status line that the end of the stream cut short
        // of its CR LF still has to be looked at below.
        if (got == 0 || (got < 0 && got != STREAM_END))
            return failFormat("receiveGenericData", __LINE__, "Download parameters answer cut",
                              line);
        // Split a copy: a line that is no property stays whole for the status-line parser.
        std::string copy(getString(line));
        char* key = nullptr;
        char* value = nullptr;
        if (parselnStrict(copy.data(), &key, &value) == PROP_OK) {
            if (addPropToList(list, key, value) != PROP_OK) return SCP_INTERNAL_ERROR;
            continue;
        }
        // The status line is the only regular way out. A list that just stops is an error, because
        // a shortened answer would otherwise pass for a complete one.
        if (textOf(line).starts_with(kStatusLineStart)) return SCP_OK;
        return failFormat("receiveGenericData", __LINE__,
                          "Download parameters answer holds a line that is no property", line);
    }
}

// Expects a fixed order: installer arguments, a files table with one path per row, the script
// name, the script text. The first line is already in line; the rest go through a second buffer,
// so line keeps its content. Nothing after the script text is read.
int receiveSelfUpdateData(StreamOps* in, void* reply, StringBuffer* line) {
    LumLogDebugMid(netLog(), kFile, "receiveSelfUpdateData", __LINE__, "Start of function", 0);
    auto* info = static_cast<SelfUpdateInfo*>(reply);
    if (info == nullptr || line == nullptr) return SCP_INTERNAL_ERROR;
    constexpr const char* kFunction = "receiveSelfUpdateData";
    if (textOf(line).starts_with(kStatusLineStart)) {
        // Nothing to update: the line is the status line.
        copyBounded(info->statusLine, sizeof info->statusLine, getString(line));
        // Cleared so that arguments left in info from an earlier call are not taken for an update.
        // The other branch clears statusLine for the same reason, and so the two outcomes can be
        // told apart.
        info->installerArguments[0] = '\0';
        return SCP_OK;
    }
    info->statusLine[0] = '\0';
    // Tested only now, since an answer with nothing to update needs no list.
    if (info->files == nullptr) return SCP_INTERNAL_ERROR;
    LinePtr next(newStringBuffer(kLineStep));
    if (next == nullptr) return SCP_INTERNAL_ERROR;
    if (!copyDecodedLine(info->installerArguments, sizeof info->installerArguments, line))
        return failFormat(kFunction, __LINE__, "Self-update version is not valid", line);
    if (!nextLine(in, next.get()) || parseStartTable(next.get(), "files") != 1)
        return failFormat(kFunction, __LINE__, "Self-update answer without files table",
                          next.get());
    for (;;) {
        if (!nextLine(in, next.get()))
            return failFormat(kFunction, __LINE__, "Self-update files table cut", next.get());
        // The end tag has to be tested before the row is decoded and checked as a name, or the
        // table would never finish properly.
        if (parseEndTable(next.get(), "files") == 1) break;
        std::array<char, agent::kSelfUpdateTextSize> name{};
        if (!copyDecodedLine(name.data(), name.size(), next.get()))
            return failFormat(kFunction, __LINE__, "Self-update file name is not valid",
                              next.get());
        // Checked after decoding, because a slash or blank written in encoded form shows only
        // then.
        if (!isSafeServerFilePath(name.data()))
            return failFormat(kFunction, __LINE__, "Self-update file name refused", next.get());
        // append gets just an address, so the record size that files was created with must not
        // exceed the size of name. The array is zeroed anew for each row, and a short name carries
        // no rest of a longer one.
        if (append(info->files, name.data()) != 0) return SCP_INTERNAL_ERROR;
    }
    if (!nextLine(in, next.get()) ||
        !copyDecodedLine(info->scriptName, sizeof info->scriptName, next.get()))
        return failFormat(kFunction, __LINE__, "Self-update script name is not valid", next.get());
    // Stricter than for the files: the script must be a bare name, so "a/run.sh" would do as a
    // file row but is refused here.
    if (!isSafeFileName(info->scriptName))
        return failFormat(kFunction, __LINE__, "Self-update script name refused", next.get());
    if (!nextLine(in, next.get()) ||
        !copyDecodedLine(info->scriptText, sizeof info->scriptText, next.get()))
        return failFormat(kFunction, __LINE__, "Self-update script text is not valid", next.get());
    return SCP_OK;
}

// The reply list works in both directions here: before the call, the caller must have stored the
// target path in it under kFileDestinationPathProperty. The content goes straight to that file and
// none of it into the list.
int receiveDownloadFileData(StreamOps* in, void* reply, StringBuffer* line) {
    auto** list = static_cast<PropList**>(reply);
    const char* path =
        list == nullptr ? nullptr : getPropValueNoTrace(*list, kFileDestinationPathProperty);
    if (path == nullptr) {
        Error(netLog(), kFile, "receiveDownloadFileData", __LINE__,
              "Cannot get FILE_DESTINATION_PATH for downloaded file. Internal error!",
              LUM_PARM_END);
        return SCP_INTERNAL_ERROR;
    }
    if (dovWriteStreamToFile(path, in, line) != 0) {
        Error(netLog(), kFile, "receiveDownloadFileData", __LINE__,
              "Cannot save downloaded file to disk.", LUM_PARM_END);
        return SCP_INTERNAL_ERROR;
    }
    return SCP_OK;
}

// ---- Services the agent does not issue --------------------------------------

void setNullableString(const char* text, char* buffer, int size, int* given) {
    // Null and "" both leave empty text in the buffer; given is what tells them apart, and it is
    // set even when there is no buffer to fill.
    if (given != nullptr) *given = text != nullptr ? 1 : 0;
    if (buffer == nullptr || size < 1) return;
    copyBounded(buffer, static_cast<std::size_t>(size), text != nullptr ? text : "");
}

// The copy comes from malloc, so its owner must release it with std::free, as
// freeDownloadCatalogReply does. Null can mean a null text or a failed allocation; a caller that
// cares must look at text again.
char* allocateAndSetNullableString(const char* text) {
    if (text == nullptr) return nullptr;
    const std::size_t size = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(std::malloc(size));
    if (copy != nullptr) std::memcpy(copy, text, size);
    return copy;
}

// Turns the result round: append reports success as 0, this function as 1 and a failure or a null
// argument as 0.
int appendToComponentsList(List* list, const CatalogComponent* record) {
    return list != nullptr && record != nullptr && append(list, record) == 0 ? 1 : 0;
}

// Appends a deep copy. The record's text and signatures stay with the caller, who may free or
// reuse them afterwards, while the list entry gets its own, to be released by
// freeDownloadCatalogReply. On failure the list is unchanged and the partial copies are freed.
int appendToModulesList(List* list, const CatalogModule* record) {
    if (list == nullptr || record == nullptr) return 0;
    CatalogModule copy = *record;
    copy.text = nullptr;
    copy.signatures = nullptr;
    std::unique_ptr<char, decltype(&std::free)> text(allocateAndSetNullableString(record->text),
                                                     &std::free);
    // A null copy is a failure only if there was a text to copy; a module without text is valid.
    if (record->text != nullptr && text == nullptr) return 0;
    ListPtr signatures(createList(sizeof(int64_t)));
    if (signatures == nullptr) return 0;
    for (void* at = getNext(record->signatures, nullptr); record->signatures != nullptr && at;
         at = getNext(record->signatures, at)) {
        if (append(signatures.get(), at) != 0) return 0;
    }
    copy.text = text.get();
    copy.signatures = signatures.get();
    if (append(list, &copy) != 0) return 0;
    // Ownership passes to the list entry only once append has succeeded. Released earlier, both
    // would leak on a failed append; not released at all, they would be freed here while the entry
    // still points to them.
    static_cast<void>(text.release());
    static_cast<void>(signatures.release());
    return 1;
}

// Frees what the reply holds but not the reply itself, which stays with the caller.
void freeDownloadCatalogReply(DownloadCatalogReply* reply) {
    if (reply == nullptr) return;
    for (void* at = getNext(reply->modules, nullptr); reply->modules != nullptr && at;
         at = getNext(reply->modules, at)) {
        // The texts and signature lists go first, since the module records are the only place that
        // still points to them once deleteList has removed the modules.
        auto* module = static_cast<CatalogModule*>(at);
        std::free(module->text);
        deleteList(module->signatures);
    }
    deleteList(reply->modules);
    deleteList(reply->components);
    // Null is what makes receiveDownloadCatalogData create new lists, so the reply can be used
    // again.
    reply->modules = nullptr;
    reply->components = nullptr;
}

int sendDownloadCatalogData(StreamOps* out, void* request) {
    const auto* r = static_cast<const DownloadCatalogRequest*>(request);
    if (r == nullptr) return SCP_IO_ERROR;
    std::array<char, kScpIntTextSize> number{};
    intToString(number.data(), r->number);
    // The order of these lines is the request format. The chain stops at the first failed write,
    // so nothing is sent after a gap.
    if (writeLine(out, r->text) < 0 || writeLine(out, number.data()) < 0 ||
        writeLine(out, int64Text(r->catalogTimestamp).c_str()) < 0)
        return SCP_IO_ERROR;
    return SCP_OK;
}

namespace {

constexpr const char* kCatalogFunction = "receiveDownloadCatalogData";

// Reads from the start tag up to and including the end tag, so that readModules finds its own
// start tag on the next line. A row is an id and three integers: "17|1|0|3" gives id 17 and values
// 1, 0 and 3.
int readComponents(StreamOps* in, StringBuffer* line, List* components) {
    int count = 0;
    if (!nextLine(in, line) || parseStartTable(line, "components") != 1)
        return failFormat(kCatalogFunction, __LINE__, "Catalog without components table", line);
    for (;;) {
        if (!nextLine(in, line))
            return failFormat(kCatalogFunction, __LINE__, "Catalog components cut", line);
        if (parseEndTable(line, "components") == 1) break;
        Fields fields;
        if (fields.list == nullptr) return SCP_INTERNAL_ERROR;
        CatalogComponent component{};
        // splitFields has to stay first in this chain: the conversions after it rely on all four
        // fields being there.
        if (!splitFields(line, 4, fields) || stringToDovInt64(fields.at(0), &component.id) != 1 ||
            stringToInt(fields.at(1), &component.values[0]) != 1 ||
            stringToInt(fields.at(2), &component.values[1]) != 1 ||
            stringToInt(fields.at(3), &component.values[2]) != 1)
            return failFormat(kCatalogFunction, __LINE__, "Catalog component is not valid", line);
        if (appendToComponentsList(components, &component) != 1) return SCP_INTERNAL_ERROR;
        ++count;
    }
    LumLogDebugMin(netLog(), kFile, kCatalogFunction, __LINE__,
                   "Download catalog: %d components successfully parsed ", LUM_PARM_INT, count,
                   LUM_PARM_END);
    return SCP_OK;
}

// A row has eight fields: id, component id, name, version, size, checksum, text and signatures.
// sendCatalogToFile writes the same order, so change both together.
int readModules(StreamOps* in, StringBuffer* line, List* modules) {
    int count = 0;
    if (!nextLine(in, line) || parseStartTable(line, "files") != 1)
        return failFormat(kCatalogFunction, __LINE__, "Catalog without files table", line);
    for (;;) {
        if (!nextLine(in, line))
            return failFormat(kCatalogFunction, __LINE__, "Catalog files cut", line);
        if (parseEndTable(line, "files") == 1) break;
        Fields fields;
        if (fields.list == nullptr) return SCP_INTERNAL_ERROR;
        CatalogModule module{};
        if (!splitFields(line, 8, fields) || stringToDovInt64(fields.at(0), &module.id) != 1 ||
            stringToDovInt64(fields.at(1), &module.componentId) != 1 ||
            !decodeField(fields.at(2), module.name, sizeof module.name) ||
            !decodeField(fields.at(3), module.version, sizeof module.version) ||
            stringToDovInt64(fields.at(4), &module.size) != 1 ||
            stringToDovInt64(fields.at(5), &module.checksum) != 1)
            return failFormat(kCatalogFunction, __LINE__, "Catalog file is not valid", line);
        // Unlike name and version, the text has no field of fixed size to be copied into. It is
        // only pointed to, and the next line read into the buffer may overwrite it, so it must be
        // duplicated within this round.
        char* text = fields.at(6);
        if (decodeScpToken(&text, static_cast<int>(std::strlen(text))) < 0)
            return failFormat(kCatalogFunction, __LINE__, "Catalog file text is not valid", line);
        ListPtr signatures(createList(sizeof(int64_t)));
        if (signatures == nullptr) return SCP_INTERNAL_ERROR;
        if (readDovInt64List(fields.at(7), signatures.get()) != 1)
            return failFormat(kCatalogFunction, __LINE__, "Catalog signatures are not valid",
                              line);
        // module merely borrows the text and the list; appendToModulesList makes the lasting
        // copies, and the borrowed list is deleted at the end of the round.
        module.text = text;
        module.signatures = signatures.get();
        if (appendToModulesList(modules, &module) != 1) return SCP_INTERNAL_ERROR;
        ++count;
    }
    LumLogDebugMin(netLog(), kFile, kCatalogFunction, __LINE__,
                   "Download catalog: %d signatures successfully parsed ", LUM_PARM_INT, count,
                   LUM_PARM_END);
    return SCP_OK;
}

}  // namespace

// Reads state, timestamp, components, files and trailer in that order, with the state already in
// line. Before the call, catalogTimestamp must hold the timestamp of the catalogue the caller has,
// as it decides whether the rest is read.
int receiveDownloadCatalogData(StreamOps* in, void* reply, StringBuffer* line) {
    auto* catalog = static_cast<DownloadCatalogReply*>(reply);
    if (catalog == nullptr || line == nullptr) return SCP_INTERNAL_ERROR;
    // Lists the caller brings along are kept and added to, not emptied. They stay in the reply
    // after an error too, and its owner releases them.
    if (catalog->components == nullptr) catalog->components = createList(sizeof(CatalogComponent));
    if (catalog->modules == nullptr) catalog->modules = createList(sizeof(CatalogModule));
    if (catalog->components == nullptr || catalog->modules == nullptr) return SCP_INTERNAL_ERROR;
    int32_t state = 0;
    if (stringToInt(getString(line), &state) != 1)
        return failFormat(kCatalogFunction, __LINE__, "Catalog state is not a number", line);
    catalog->state = state;
    LinePtr next(newStringBuffer(kCatalogLineStep));
    if (next == nullptr) return SCP_INTERNAL_ERROR;
    int64_t timestamp = 0;
    if (!nextLine(in, next.get()) || stringToDovInt64(getString(next.get()), &timestamp) != 1)
        return failFormat(kCatalogFunction, __LINE__, "Catalog timestamp is not a number",
                          next.get());
    // An equal timestamp counts as old too: with 500 held, 500 returns SCP_OLD_CATALOG and 501 is
    // read on. By then state has been overwritten, but the lists are untouched and the remaining
    // lines are still in the stream.
    if (timestamp <= catalog->catalogTimestamp) {
        const std::string got = uint64Text(static_cast<uint64_t>(timestamp));
        const std::string held = uint64Text(static_cast<uint64_t>(catalog->catalogTimestamp));
        LumLogDebugMax(netLog(), kFile, kCatalogFunction, __LINE__,
                       "Catalog timestamp mismatch because new timestamp is: %s and the one saved "
                       "in cache is: %s",
                       LUM_PARM_STRING, got.c_str(), LUM_PARM_STRING, held.c_str(), LUM_PARM_END);
        return SCP_OLD_CATALOG;
    }
    catalog->catalogTimestamp = timestamp;
    // Both table readers share one buffer and must run in the order of the answer, each starting
    // where the one before stopped.
    if (int rc = readComponents(in, next.get(), catalog->components); rc != SCP_OK) return rc;
    if (int rc = readModules(in, next.get(), catalog->modules); rc != SCP_OK) return rc;
    int64_t trailer = 0;
    if (!nextLine(in, next.get()) || stringToDovInt64(getString(next.get()), &trailer) != 1)
        return failFormat(kCatalogFunction, __LINE__, "Catalog end is not a number", next.get());
    catalog->trailer = trailer;
    return SCP_OK;
}

// Writes the layout that receiveDownloadCatalogData reads, line for line, so the two must change
// together. The caller provides the stream, and a failure leaves in it what was written up to
// then.
int sendCatalogToFile(StreamOps* out, const DownloadCatalogReply* catalog) {
    auto fail = [] {
        Error(netLog(), kFile, "sendCatalogToFile", __LINE__,
              "Error while writing the exported catalog.dat file", LUM_PARM_END);
        return SCP_IO_ERROR;
    };
    if (catalog == nullptr) return fail();
    std::array<char, kScpIntTextSize> state{};
    intToString(state.data(), catalog->state);
    if (writeLine(out, state.data()) < 0 ||
        writeLine(out, int64Text(catalog->catalogTimestamp).c_str()) < 0 ||
        writeLine(out, "<components>") < 0)
        return fail();
    for (void* at = getNext(catalog->components, nullptr); catalog->components != nullptr && at;
         at = getNext(catalog->components, at)) {
        const auto* c = static_cast<const CatalogComponent*>(at);
        const std::string text = int64Text(c->id) + "|" + std::to_string(c->values[0]) + "|" +
                                 std::to_string(c->values[1]) + "|" +
                                 std::to_string(c->values[2]);
        if (writeLine(out, text.c_str()) < 0) return fail();
    }
    if (writeLine(out, "</components>") < 0 || writeLine(out, "<files>") < 0) return fail();
    for (void* at = getNext(catalog->modules, nullptr); catalog->modules != nullptr && at;
         at = getNext(catalog->modules, at)) {
        const auto* m = static_cast<const CatalogModule*>(at);
        std::string signatures;
        for (void* s = getNext(m->signatures, nullptr); m->signatures != nullptr && s;
             s = getNext(m->signatures, s)) {
            // The blank goes in front of each value but the first, so signatures 5 and 7 become "5
            // 7".
            if (!signatures.empty()) signatures += ' ';
            signatures += int64Text(*static_cast<const int64_t*>(s));
        }
        // A module without signatures gets a single blank, so that the last of the eight fields
        // readModules counts is not empty.
        if (signatures.empty()) signatures = " ";
        const std::string text = int64Text(m->id) + "|" + int64Text(m->componentId) + "|" +
                                 escaped(m->name) + "|" + escaped(m->version) + "|" +
                                 int64Text(m->size) + "|" + int64Text(m->checksum) + "|" +
                                 escaped(m->text) + "|" + signatures;
        if (writeLine(out, text.c_str()) < 0) return fail();
    }
    if (writeLine(out, "</files>") < 0 || writeLine(out, int64Text(catalog->trailer).c_str()) < 0)
        return fail();
    return SCP_OK;
}

int sendRequestOfflineLicenseData(StreamOps* out, void* request) {
    const auto* r = static_cast<const OfflineLicenseRequest*>(request);
    if (r == nullptr) return SCP_IO_ERROR;
    if (writeLine(out, int64Text(r->number).c_str()) < 0 ||
        writeLine(out, "<offline_request>") < 0)
        return SCP_IO_ERROR;
    for (void* at = getNext(r->entries, nullptr); r->entries != nullptr && at;
         at = getNext(r->entries, at)) {
        // A row is name, id, start, end, count and limit, with times turned from seconds into
        // milliseconds. Name "A", id 7, start 100, end 0, count 2 and no limit give
        // "A|7|100000|0|2|&nil;". The marker keeps "no limit" apart from a limit of 0.
        const auto* e = static_cast<const OfflineLicenseEntry*>(at);
        const std::string rest = "|" + uint64Text(e->id) + "|" + millisText(e->startTime) + "|" +
                                 millisText(e->endTime) + "|" + uint64Text(e->count) + "|" +
                                 (e->hasLimit != 0 ? uint64Text(e->limit) : "&nil;");
        // The name goes out encoded and without a line end; the plain rest, starting with its own
        // separator, completes the line. The rest must not be encoded as well, because "&nil;" has
        // to arrive as it stands.
        if (writeChunkEncoded(out, e->name) < 0 || writeLine(out, rest.c_str()) < 0)
            return SCP_IO_ERROR;
    }
    return writeOk(writeLine(out, "</offline_request>"));
}

int sendUploadInventoryData(StreamOps* out, void* request) {
    const auto* r = static_cast<const UploadInventoryRequest*>(request);
    if (r == nullptr) return SCP_IO_ERROR;
    // The numbers carry no labels; the receiver knows them only by their order in front of the
    // table.
    for (int64_t number : r->numbers) {
        if (writeLine(out, int64Text(number).c_str()) < 0) return SCP_IO_ERROR;
    }
    if (writeLine(out, "<inventory_records>") < 0) return SCP_IO_ERROR;
    for (void* at = getNext(r->records, nullptr); r->records != nullptr && at;
         at = getNext(r->records, at)) {
        const auto* record = static_cast<const InventoryRecord*>(at);
        // One flag governs both text and value, while id, count and kind are written in either
        // case: a record that is not present, with id 9, count 4 and kind 1, becomes
        // "9|&nil;|&nil;|4|1".
        const bool present = record->present != 0;
        const std::string text = uint64Text(record->id) + "|" +
                                 (present ? escaped(record->text) : "&nil;") + "|" +
                                 (present ? uint64Text(record->value) : "&nil;") + "|" +
                                 uint64Text(record->count) + "|" + std::to_string(record->kind);
        if (writeLine(out, text.c_str()) < 0) return SCP_IO_ERROR;
    }
    return writeOk(writeLine(out, "</inventory_records>"));
}

int sendUploadHwScanData(StreamOps* out, void* request) {
    LumLogDebugMax(netLog(), kFile, "sendUploadHwScanData", __LINE__,
                   "Entering sendUploadHwScanData....", 0);
    const auto* r = static_cast<const UploadHwScanRequest*>(request);
    // The result is kept instead of returned at once, so that the closing trace record is written
    // on failure too.
    const int rc = r == nullptr ? SCP_IO_ERROR : writeOk(writeLine(out, int64Text(r->number).c_str()));
    LumLogDebugMax(netLog(), kFile, "sendUploadHwScanData", __LINE__,
                   "Exiting sendUploadHwScanData....", 0);
    return rc;
}

int sendDownloadRemoteInventoryData(StreamOps* out, void* request) {
    auto* queries = static_cast<List*>(request);
    if (writeLine(out, "<remoteInventories>") < 0) return SCP_IO_ERROR;
    for (void* at = getNext(queries, nullptr); queries != nullptr && at;
         at = getNext(queries, at)) {
        const auto* q = static_cast<const RemoteInventoryQuery*>(at);
        // A row is name, host and number; the two texts are escaped, the number needs no escaping.
        // Name "a", host "b" and number 3 give "a|b|3".
        const std::string text =
            escaped(q->name) + "|" + escaped(q->host) + "|" + std::to_string(q->number);
        if (writeLine(out, text.c_str()) < 0) return SCP_IO_ERROR;
    }
    return writeOk(writeLine(out, "</remoteInventories>"));
}

int receiveDownloadRemoteInventoryData(StreamOps* in, void* reply, StringBuffer* line) {
    constexpr const char* kFunction = "receiveDownloadRemoteInventoryData";
    auto* files = static_cast<List*>(reply);
    if (files == nullptr || line == nullptr) return SCP_INTERNAL_ERROR;
    // The start tag is the first line, already in the buffer, and is decoded before it is
    // compared. Later lines overwrite it in the same buffer, which holds the end tag on success.
    if (decodeScpBuffer(line) < 0 || parseStartTable(line, "inventoryFiles") != 1)
        return failFormat(kFunction, __LINE__, "Remote inventory answer without its table", line);
    for (;;) {
        if (!nextLine(in, line))
            return failFormat(kFunction, __LINE__, "Remote inventory answer cut", line);
        if (parseEndTable(line, "inventoryFiles") == 1) return SCP_OK;
        Fields fields;
        if (fields.list == nullptr) return SCP_INTERNAL_ERROR;
        RemoteInventoryFile file{};
        // The three texts are decoded into fixed fields of file, and one that is too long fails
        // the whole answer. The rows before it are already in the list by then.
        if (!splitFields(line, 4, fields) || !decodeField(fields.at(0), file.name, sizeof file.name) ||
            !decodeField(fields.at(1), file.path, sizeof file.path) ||
            !decodeField(fields.at(2), file.target, sizeof file.target) ||
            stringToDovInt64(fields.at(3), &file.number) != 1)
            return failFormat(kFunction, __LINE__, "Remote inventory line is not valid", line);
        if (append(files, &file) != 0) return SCP_INTERNAL_ERROR;
    }
}

// Checks three lines in turn: a fixed word, the expected text and the expected number. The return
// code separates two cases: a line that cannot be read or decoded is a format error, while a
// readable one with another value is SCP_PROTOCOL_NOT_SUPPORTED. The first line must be in the
// buffer on entry.
int parseAndCheckHeader(StreamOps* in, StringBuffer* line, const char* text, int64_t number) {
    constexpr const char* kFunction = "parseAndCheckHeader";
    if (line == nullptr) return SCP_INTERNAL_ERROR;
    if (decodeScpBuffer(line) < 0)
        return failFormat(kFunction, __LINE__, "Header line is not valid", line);
    if (textOf(line) != "DOVAdmin") return SCP_PROTOCOL_NOT_SUPPORTED;
    if (!nextLine(in, line) || decodeScpBuffer(line) < 0)
        return failFormat(kFunction, __LINE__, "Header text line is not valid", line);
    // A null text expects an empty line; the line itself must still be there.
    if (textOf(line) != std::string_view(text != nullptr ? text : ""))
        return SCP_PROTOCOL_NOT_SUPPORTED;
    int64_t got = 0;
    if (!nextLine(in, line) || stringToDovInt64(getString(line), &got) != 1)
        return failFormat(kFunction, __LINE__, "Header number is not a number", line);
    // The number must be equal, not merely high enough: with 3 expected, both 2 and 4 are refused.
    return got == number ? SCP_OK : SCP_PROTOCOL_NOT_SUPPORTED;
}

}  // namespace wex::net
