// Service execution: one service call as one HTTP/1.0 exchange (request
// headers, common properties, payload, upload parts; the answer and its
// status line; redirections), plain GET downloads and body-to-file copies.
#include "agent/services/service_exec.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/services/comm_service.h"
#include "agent/services/service_payloads.h"
#include "agent/state/prop_agent.h"
#include "agent/state/status.h"
#include "common/abs_time.h"
#include "common/base_dir.h"
#include "common/file_utils.h"
#include "common/prop_file.h"
#include "common/text_utils.h"
#include "common/trace.h"
#include "lumlog/lum_event.h"
#include "service_exec_internal.h"
#include "wex/replace_file.h"
#include "wex/unique_fd.h"
#include "wex/write_all.h"

using wex::net::ServiceCall;

namespace {

constexpr const char* kFile = "service_exec.cpp";
constexpr std::string_view kStatusLineStart = "<response:";
constexpr int kLineStep = 1024;
// Reads of a download and of an upload file.
constexpr int kTransferChunk = 4048;
// Room of the Host header value.
constexpr int kHostValueSize = 128;
// Local paths of downloads (1023 characters and the NUL).
constexpr std::size_t kLocalPathSize = kDovPathSize;
// An extension taken from a redirection target, with its dot.
constexpr int kExtensionSize = 5;
// Both ends are inclusive: 200 and 206 pass, 199 and 207 fail. A redirection status lies outside
// the range, so answerService() has to branch off for HTTP_REDIRECTION before it applies this
// check.
constexpr int kMinAcceptedStatus = 200;
constexpr int kMaxAcceptedStatus = 206;
constexpr mode_t kDownloadMode = 0644;
// Longest piece of an answer line that is logged.
constexpr std::size_t kLoggedLineLength = 1023;

using wex::agent::SERVICE_DOWNLOAD_CATALOG;
using wex::agent::SERVICE_DOWNLOAD_FILE;
using wex::agent::SERVICE_DOWNLOAD_REMOTE_INVENTORY;
using wex::agent::SERVICE_SELF_UPDATE;
using wex::agent::SERVICE_UPLOAD_REMOTE_INVENTORY;

LumObject* netLog() {
    return traceLoggers[TRACE_NETWORK];
}

// Url, Proxy and HeaderData objects are released with a plain free() through this deleter.
// Whatever their constructor functions return must therefore stay one heap block that free() can
// release; a nested allocation inside one of them would need a deleter of its own.
struct FreeDeleter {
    void operator()(void* p) const noexcept { std::free(p); }
};
template <typename T>
using CPtr = std::unique_ptr<T, FreeDeleter>;
struct ConnectionFree {
    void operator()(HttpUrlConnection* c) const noexcept { freeHttpUrlConnection(c); }
};
using ConnectionPtr = std::unique_ptr<HttpUrlConnection, ConnectionFree>;
struct LineFree {
    void operator()(StringBuffer* buffer) const noexcept { freeStringBuffer(buffer); }
};
using LinePtr = std::unique_ptr<StringBuffer, LineFree>;
struct PropListFree {
    void operator()(PropList* list) const noexcept { deletePropList(list); }
};
struct FileStreamFree {
    void operator()(StreamOps* stream) const noexcept { closeFileStream(stream); }
};

// Fixed request headers.
const HeaderData acceptCharset = {"Accept-Charset", "UTF-8"};
// executeService() sends this header only when there are no uploads. With uploads each body part
// states its own content type, and the first part is started as "text/plain" instead.
const HeaderData contentType = {"Content-Type", "text/plain"};
const HeaderData subjectType = {"SubjectType", "DOVAgent"};
const HeaderData scpVersion = {"SCPVersion", "7.5.0.18"};

// The defaults every call uses; changed only under the services write lock.
struct ServiceDefaults {
    CPtr<Url> url;
    CPtr<Proxy> proxy;
    // Doubles as the sign that the services are initialised: executeService() and retrieveFile()
    // both refuse to work while it is null, even when the caller passes a URL of its own.
    CPtr<HeaderData> subjectId;
    int64_t agentId = 0;
    char organizationName[kServiceTextSize] = {};
    // Start of the local path when an answer other than Download File is redirected:
    // followRedirection() copies it into its buffer and retrieveFile() appends a name taken from
    // the redirection target.
    char defaultDownloadPath[kServiceTextSize] = {};
};
ServiceDefaults defaults;

CPtr<Url> copyUrl(const Url* url) {
    return CPtr<Url>(newUrl(url->protocol, url->host, url->port, url->path));
}

CPtr<Proxy> copyProxy(const Proxy* proxy) {
    return CPtr<Proxy>(newProxy(proxy->host, proxy->port));
}

// The protocol value is checked before it indexes protocolNames, so an unexpected value is logged
// as "?" and does not read outside the table.
const char* protocolText(const Url* url) {
    return url->protocol == HTTP_PROTOCOL || url->protocol == HTTPS_PROTOCOL
               ? protocolNames[url->protocol]
               : "?";
}

// Returns an empty string for an id outside 0 to kServiceCount - 1, so that log calls can use it
// without checking the id first.
const char* serviceName(int serviceId) {
    return serviceId >= 0 && serviceId < wex::agent::kServiceCount
               ? wex::agent::servicesNames[serviceId]
               : "";
}

// The view takes its length from the buffer instead of searching for a NUL. It points into the
// buffer, so it must not be used after the next line has been fetched into it.
std::string_view textOf(const StringBuffer* line) {
    return {getString(line), static_cast<std::size_t>(getSize(line))};
}

// Logs the address of a call: prefix names the call, the server and, when
// one is used, the proxy follow.
void logTarget(const char* function, int lineNumber, const std::string& prefix, const Url* url,
               const Proxy* proxy) {
    // The prefix becomes part of the format string, so it must not contain a percent sign. The two
    // branches below differ because the parameter list has to match the format: four values
    // without a proxy, six with one.
    const std::string format =
        prefix + "server protocol=%s,server=%s,serverPort=%d,serverUri=%s" +
        (proxy != nullptr ? ",proxy host=%s,proxy port=%d" : "");
    if (proxy != nullptr) {
        LumLogDebugMin(netLog(), kFile, function, lineNumber, format.c_str(), LUM_PARM_STRING,
                       protocolText(url), LUM_PARM_STRING, url->host, LUM_PARM_INT,
                       static_cast<int>(url->port), LUM_PARM_STRING, url->path, LUM_PARM_STRING,
                       proxy->host, LUM_PARM_INT, static_cast<int>(proxy->port), LUM_PARM_END);
    } else {
        LumLogDebugMin(netLog(), kFile, function, lineNumber, format.c_str(), LUM_PARM_STRING,
                       protocolText(url), LUM_PARM_STRING, url->host, LUM_PARM_INT,
                       static_cast<int>(url->port), LUM_PARM_STRING, url->path, LUM_PARM_END);
    }
}

void logStatusLine(const char* function, int lineNumber, const HttpUrlConnection* connection) {
    LumLogDebugMax(netLog(), kFile, function, lineNumber,
                   "HTTP response: version=%s, code=%i, reason=%s", LUM_PARM_STRING,
                   connection->responseVersion, LUM_PARM_INT, connection->responseStatus,
                   LUM_PARM_STRING, connection->responseReason, LUM_PARM_END);
}

// Logs the rejected status and its reason itself, under the function name and line of the caller,
// so callers only have to turn false into their own return code.
bool statusAccepted(const HttpUrlConnection* connection, const char* function, int lineNumber) {
    if (connection->responseStatus >= kMinAcceptedStatus &&
        connection->responseStatus <= kMaxAcceptedStatus)
        return true;
    Error(netLog(), kFile, function, lineNumber, "HTTP response status %d (%s) is not a success",
          LUM_PARM_INT, connection->responseStatus, LUM_PARM_STRING, connection->responseReason,
          LUM_PARM_END);
    return false;
}

// The format must hold exactly one %s, which receives the message text for the HTTP code. The
// result is the matching SCP code, so a caller can log and return in one statement.
int failConnection(const char* function, int lineNumber, const char* format, int code) {
    Error(netLog(), kFile, function, lineNumber, format, LUM_PARM_STRING, getHttpMessage(code),
          LUM_PARM_END);
    return getScpCodeByHttpCode(code);
}

// A new connection with its method and Host header (host keeps the header
// alive): null and *result set on failure.
ConnectionPtr openConnection(const Url* url, const Proxy* proxy, uint16_t timeout, int method,
                             CPtr<HeaderData>& host, const char* function, int* result) {
    int code = HTTP_OK;
    // The code starts as HTTP_OK and is passed by address, so on a null connection it holds what
    // failConnection() translates for the log and for the caller.
    ConnectionPtr connection(newHttpUrlConnection(url, proxy, timeout, &code));
    if (connection == nullptr) {
        *result = failConnection(function, __LINE__, "Http url connection failure, http message=%s",
                                 code);
        return nullptr;
    }
    std::array<char, kHostValueSize> hostValue{};
    if (setMethod(connection.get(), method) != 0 ||
        getHostHeaderValueByUrl(url, hostValue.data(), kHostValueSize) != 0) {
        *result = SCP_INTERNAL_ERROR;
        return nullptr;
    }
    // The header object is handed to the caller through host because the connection is given only
    // a raw pointer to it. A local owner here would free the header on return while the connection
    // still refers to it.
    host.reset(newHeaderData("Host", hostValue.data()));
    if (host == nullptr) {
        *result = SCP_INTERNAL_ERROR;
        return nullptr;
    }
    setHostHeader(connection.get(), host.get());
    return connection;
}

// Null entries count as set, which lets a caller list optional headers without testing them. The
// first header that cannot be set stops the loop, so after false the later ones have not been
// tried.
bool setHeaders(HttpUrlConnection* connection, std::initializer_list<const HeaderData*> headers) {
    return std::all_of(headers.begin(), headers.end(), [&](const HeaderData* header) {
        return header == nullptr || setRequestHeader(connection, header) == 0;
    });
}

// A download in progress is NAME + kPartialMark + "<pid>_<n>".
constexpr std::string_view kPartialMark = ".part";
constexpr std::string_view kSignatureMark = ".sign2";

// The process of a partial download's name, or 0 when the name is none.
pid_t partialOwner(std::string_view name) {
    const std::size_t mark = name.rfind(kPartialMark);
    if (mark == std::string_view::npos || mark == 0) return 0;
    const std::string_view tail = name.substr(mark + kPartialMark.size());
    const std::size_t underscore = tail.find('_');
    if (underscore == 0 || underscore == std::string_view::npos ||
        underscore + 1 == tail.size())
        return 0;
    const auto digits = [](std::string_view t) {
        return std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    const std::string_view pid = tail.substr(0, underscore);
    // Nine digits are at most 999999999, which fits a 32-bit pid_t, so neither stol() nor the cast
    // can overflow. Without the limit a long run of digits in a file name could make stol() throw.
    if (pid.size() > 9 || !digits(pid) || !digits(tail.substr(underscore + 1))) return 0;
    return static_cast<pid_t>(std::stol(std::string(pid)));
}

// Whether a process of that id still runs (and may still be writing).
bool processAlive(pid_t pid) {
    // Signal 0 delivers nothing and only asks whether the process exists. Only ESRCH counts as
    // gone: a failure such as EPERM means that the process exists but belongs to another user, so
    // its file must stay.
    return pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH;
}

// A download written beside its target and renamed over it once complete,
// so a failed or cut download leaves neither a partial file nor a damaged
// older copy behind.
class DownloadFile {
 public:
    explicit DownloadFile(std::string target) : target_(std::move(target)) {}
    ~DownloadFile() {
        // Runs on every early return between open() and commit(), which is why the download loops
        // can simply return on an error. An empty temp_ means that there is nothing of ours to
        // remove.
        if (!temp_.empty()) ::unlink(temp_.c_str());
    }
    // Two copies would share one temporary name, and the first to be destroyed would unlink the
    // file that the other is still writing.
    DownloadFile(const DownloadFile&) = delete;
    DownloadFile& operator=(const DownloadFile&) = delete;

    // False with errno set.
    bool open() {
        static std::atomic<unsigned> sequence{0};
        // The process id separates agents running at the same time and the counter separates
        // downloads within one process. For target "a.xml", process 123 and the first download the
        // name is "a.xml.part123_1". partialOwner() parses exactly this form, so the two must
        // change together.
        temp_ = target_ + std::string(kPartialMark) + std::to_string(::getpid()) + "_" +
                std::to_string(++sequence);
        // O_EXCL makes the call fail when the name already exists, so this object writes only to a
        // file it has created itself. The permission bits are still reduced by the process umask.
        fd_.reset(::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (fd_.valid()) return true;
        const int saved = errno;
        // A name left here would make the destructor unlink a file that this object did not
        // create. errno is saved around the step because callers are promised the reason for the
        // failed open.
        temp_.clear();
        errno = saved;
        return false;
    }
    bool write(const char* data, std::size_t size) {
        if (!wex::writeAll(fd_.get(), data, size)) return false;
        // Counts only blocks that were written completely, since a failed write returns before
        // this line. The total is used for the log messages after the commit.
        written_ += static_cast<int64_t>(size);
        return true;
    }
    // Puts the file in place, with mode when not 0; on failure the partial
    // file is gone too.
    bool commit(mode_t mode) {
        // A mode of 0 is passed on as "no mode given" and not as permission bits 0. retrieveFile()
        // uses that form, while dovWriteStreamToFile() asks for kDownloadMode.
        const bool done = wex::commitReplacement(
            fd_, temp_, target_, mode != 0 ? std::optional<mode_t>(mode) : std::nullopt, nullptr);
        // Cleared whatever the outcome, because the temporary name has been dealt with by now. The
        // destructor would otherwise unlink a path that no longer belongs to this object.
        temp_.clear();
        return done;
    }
    int64_t written() const { return written_; }

 private:
    std::string target_;
    std::string temp_;
    wex::UniqueFd fd_;
    int64_t written_ = 0;
};

// Sends the bytes of a file (into a request body by reference, to any other
// stream in kTransferChunk pieces): true, or false on any
// open, read or write failure (logged).
bool sendFileBytes(StreamOps* out, const char* path) {
    // A request body takes the file itself and reads it while it is sent.
    const int added = appendFileToBody(out, path);
    if (added == 1) return true;
    wex::UniqueFd fd(added == 0 ? ::open(path, O_RDONLY | O_CLOEXEC) : -1);
    if (!fd.valid()) {
        Error(netLog(), kFile, "sendFileBytes", __LINE__, "Cannot open upload file %s (errno=%d)",
              LUM_PARM_STRING, path, LUM_PARM_INT, errno, LUM_PARM_END);
        return false;
    }
    std::array<char, kTransferChunk> chunk{};
    for (;;) {
        const ssize_t got = ::read(fd.get(), chunk.data(), chunk.size());
        // A read interrupted by a signal has moved no data and is simply repeated; it must be
        // tested before the general error case, which would abandon the upload.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            Error(netLog(), kFile, "sendFileBytes", __LINE__, "Cannot read upload file %s (errno=%d)",
                  LUM_PARM_STRING, path, LUM_PARM_INT, errno, LUM_PARM_END);
            return false;
        }
        if (got == 0) return true;
        const int n = static_cast<int>(got);
        // A short write counts as a failure, because the rest of the chunk would be missing from
        // the part while the loop went on with the next one.
        if (out->write(out->context, chunk.data(), n, 0) != n) return false;
    }
}

// The five properties every request carries; null when memory is short.
PropList* commonProperties() {
    int valid = 0;
    const int64_t now = wex::getDovAbsTimeWithOffset(0, &valid);
    std::array<char, kDovInt64TextSize> number{};
    dovInt64toA(number.data(), now);
    // Three zeros are appended as text, so a time of 1700000000 is sent as "1700000000000". Zero
    // is sent as a plain "0", which keeps it from turning into "0000".
    const std::string timestamp = now == 0 ? "0" : std::string(number.data()) + "000";
    std::array<char, wex::agent::kAgentTextValueSize> guid{};
    if (wex::agent::getAgentCacheCharValue(wex::agent::AGENT_SERVER_GUID, guid.data(),
                                           static_cast<int>(guid.size())) != 0)
        guid[0] = '\0';
    // An agent without a stored server GUID still sends its requests, with an empty value in place
    // of the GUID, so the request always has the same five properties.
    std::array<char, kDovInt64TextSize> agentId{};
    dovInt64toA(agentId.data(), defaults.agentId);
    std::array<char, kDovUInt64TextSize> status{};
    dovUInt64toA(status.data(), wex::agent::getAgentStatus());
    PropList* list = nullptr;
    if (addPropToList(&list, "timestamp", timestamp.c_str()) != PROP_OK ||
        addPropToList(&list, "customer", defaults.organizationName) != PROP_OK ||
        addPropToList(&list, "agentId", agentId.data()) != PROP_OK ||
        addPropToList(&list, "serverGUID", guid.data()) != PROP_OK ||
        addPropToList(&list, "agentStatus", status.data()) != PROP_OK) {
        // Entries added before the failure are released here, so the caller gets either the whole
        // list or null and has nothing to clean up.
        deletePropList(list);
        return nullptr;
    }
    return list;
}

// The request of a Download File call: its headers and the directory of the
// file, taken out of the request list.
struct DownloadRequest {
    CPtr<HeaderData> version;
    CPtr<HeaderData> hash;
    std::string targetDir;
};

// Moves the file version and hash from the request list into header objects and the destination
// directory into targetDir. Taking them out matters because the same list later goes to the
// service's send function, which should not find them again. A missing version or hash ends the
// call; a missing directory falls back to scannerDir.
int takeDownloadRequest(PropList* request, DownloadRequest& download) {
    constexpr const char* kFunction = "executeService";
    for (auto [key, header] : {std::pair{kFileVersionProperty, &download.version},
                               std::pair{kFileHashProperty, &download.hash}}) {
        const char* value = getPropValueNoTrace(request, key);
        if (value == nullptr) {
            Error(netLog(), kFile, kFunction, __LINE__,
                  "Property %s does not exist in input properties list", LUM_PARM_STRING, key,
                  LUM_PARM_END);
            return SCP_INTERNAL_ERROR;
        }
        // The header is built from value before the entry is removed, because value comes from the
        // list and must not be used after rmPropEntry().
        header->reset(newHeaderData(key, value));
        if (*header == nullptr) return SCP_INTERNAL_ERROR;
        rmPropEntry(request, key);
    }
    if (const char* dir = getPropValueNoTrace(request, kFileDestinationPathProperty)) {
        // The directory is cut to kLocalPathSize - 1 characters at most. takeDownloadAnswer()
        // later checks the length of the whole path, so a directory that fills this space ends in
        // an error once the file name is added.
        download.targetDir.assign(dir, std::min(std::strlen(dir), kLocalPathSize - 1));
        rmPropEntry(request, kFileDestinationPathProperty);
    } else {
        download.targetDir.assign(scannerDir, std::strlen(scannerDir));
        Error(netLog(), kFile, kFunction, __LINE__,
              "Cannot get FILE_DEST_PATH_PROPERTY for downloaded file. Using default one: %s",
              LUM_PARM_STRING, download.targetDir.c_str(), LUM_PARM_END);
    }
    return SCP_OK;
}

// Takes "FileVersion" and "FileHash" of a Download File answer into the
// reply list and builds the local file path (without its extension).
int takeDownloadAnswer(ServiceCall& call, const HttpUrlConnection* connection,
                       const std::string& targetDir) {
    constexpr const char* kFunction = "executeService";
    // For Download File the reply is a pointer to a list pointer, since addPropToList() may have
    // to create the list. The null test covers the outer pointer only; the list itself may still
    // be empty.
    auto** reply = static_cast<PropList**>(call.reply);
    if (reply == nullptr) return SCP_INTERNAL_ERROR;
    HeaderData version{};
    HeaderData hash{};
    // Both headers must be present before anything is added to the reply, so an answer lacking one
    // of them leaves the reply list as it was.
    for (auto [name, header] : {std::pair{kFileVersionProperty, &version},
                                std::pair{kFileHashProperty, &hash}}) {
        if (getResponseHeaderByName(connection, name, header) != 0) {
            Error(netLog(), kFile, kFunction, __LINE__,
                  "HTTP response does not contain %s header. Wrong response from server!",
                  LUM_PARM_STRING, name, LUM_PARM_END);
            return SCP_PROTOCOL_NOT_SUPPORTED;
        }
    }
    // The version becomes part of a file name.
    if (!wex::net::isSafeFileVersion(version.value)) {
        Error(netLog(), kFile, kFunction, __LINE__,
              "HTTP response header %s is not a version: %s. Wrong response from server!",
              LUM_PARM_STRING, kFileVersionProperty, LUM_PARM_STRING, version.value,
              LUM_PARM_END);
        return SCP_PROTOCOL_NOT_SUPPORTED;
    }
    if (addPropToList(reply, kFileVersionProperty, version.value) != PROP_OK ||
        addPropToList(reply, kFileHashProperty, hash.value) != PROP_OK)
        return SCP_INTERNAL_ERROR;
    // The file type comes from the caller's request, not from the answer. It selects the name
    // prefix, so the server influences the local name only through the version checked above.
    const char* typeText = getPropValueNoTrace(static_cast<PropList*>(call.request),
                                               kFileTypeProperty);
    if (typeText == nullptr) {
        Error(netLog(), kFile, kFunction, __LINE__, "Cannot get FILE_TYPE_PROPERTY for downloaded file.",
              LUM_PARM_END);
        return SCP_HTTP_ERROR;
    }
    int type = 0;
    if (stringToInt(typeText, &type) != 1) {
        Error(netLog(), kFile, kFunction, __LINE__,
              "Cannot convert string to int! Internal conversion error!", LUM_PARM_END);
        return SCP_HTTP_ERROR;
    }
    std::array<char, kScpNameBufferSize> prefix{};
    if (getDownloadedFileName(type, prefix.data()) != 0) {
        Error(netLog(), kFile, kFunction, __LINE__, "Cannot get name for downloaded file type: %d",
              LUM_PARM_INT, type, LUM_PARM_END);
        return SCP_HTTP_ERROR;
    }
    // With directory "/d", prefix "p" and version "1.2" this gives "/d/p1.2". The extension is
    // still open at this point: answerService() adds ".xml" for a direct answer,
    // followRedirection() adds the one of the redirection target.
    call.filePath = targetDir + "/" + prefix.data() + version.value;
    // A cut path would name another file.
    if (call.filePath.size() >= kLocalPathSize) {
        Error(netLog(), kFile, kFunction, __LINE__, "Downloaded file path is too long: %s",
              LUM_PARM_STRING, call.filePath.c_str(), LUM_PARM_END);
        return SCP_INTERNAL_ERROR;
    }
    return SCP_OK;
}

int fetchAnswerLine(StreamOps* in, StringBuffer* line) {
    const int got = fetchLine(in, line);
    // The end of the stream keeps what was read: a last line without CR LF counts.
    if (got == 1 || got == STREAM_END) return SCP_OK;
    Error(netLog(), kFile, "executeService", __LINE__,
          "executeService() - answer cut or line too long (%d)", LUM_PARM_INT, got, LUM_PARM_END);
    return SCP_DATA_FORMAT_ERROR;
}

int parseStatusLine(int serviceId, const StringBuffer* line, ServiceControlData* control) {
    // The parser reports success as 1, which is turned into SCP_OK here. On failure control may
    // not describe this answer, so callers must go by the returned code.
    if (parseServiceControlData(line, control) == 1) return SCP_OK;
    Error(netLog(), kFile, "executeService", __LINE__,
          "executeService() - service=%s (id=%d). Could not parse service control data!",
          LUM_PARM_STRING, serviceName(serviceId), LUM_PARM_INT, serviceId, LUM_PARM_END);
    return SCP_DATA_FORMAT_ERROR;
}

// The file a Download File reply names, removed after a failed answer.
void removeDownloaded(void* reply) {
    auto** list = static_cast<PropList**>(reply);
    // The path is looked up in the reply because answerService() stores it there before the body
    // is read. Without that entry there is nothing to remove, as with an answer rejected earlier.
    const char* path =
        list == nullptr ? nullptr : getPropValueNoTrace(*list, kFileDestinationPathProperty);
    if (path != nullptr) ::unlink(path);
}

// Reads what follows the status line: true when the stream then ends
// normally (not short of an announced length).
bool endsWhole(StreamOps* in) {
    std::array<char, kLineStep> rest{};
    int got = 0;
    // The data is read only to reach the end of the stream and is thrown away. The loop stops at
    // the first result that is not positive, and only STREAM_END counts as a proper end; an error
    // code makes the result false.
    while ((got = in->read(in->context, rest.data(), static_cast<int>(rest.size()), 0)) > 0) {
    }
    return got == STREAM_END;
}

bool copyIntoPath(char* path, int pathSize, const std::string& text) {
    // Text that does not fit is refused instead of cut, and path stays unchanged. One byte is
    // needed for the NUL, so a buffer of 10 takes at most 9 characters.
    if (pathSize < 1 || text.size() >= static_cast<std::size_t>(pathSize)) return false;
    std::memcpy(path, text.c_str(), text.size() + 1);
    return true;
}

// The name retrieveFile appends for a URL path.
std::string nameToAppend(const Url* url) {
    const std::string_view path(url->path);
    const auto slashes = std::count(path.begin(), path.end(), '/');
    std::string name;
    // With two or more slashes only the text after the last one is used: "/x/a.gz" gives "a.gz".
    // With a single slash the slash is kept: "/a.gz" gives "/a.gz".
    if (slashes >= 2) {
        name = path.substr(path.rfind('/') + 1);
    } else if (slashes == 1) {
        name = path.substr(path.find('/'));
    } else {
        name = path;  // the system's own paths always hold a '/'
    }
    // Covers URLs without a usable name. The path "/" leaves a single character and "/x/" leaves
    // none, so the host and port stand in: host "h" and port 80 give "h80". A name of one
    // character is replaced in the same way.
    if (name.size() <= 1) name = std::string(url->host) + std::to_string(url->port);
    return name;
}

}  // namespace

// ---- Service defaults -------------------------------------------------------

int initServices(const Url* url, const Proxy* proxy, int64_t agentId, const char* organization,
                 const char* hostName, const char* downloadPath) {
    // Everything is built in a local object first and moved over the defaults in one step at the
    // end. If an allocation fails, the function returns -1 and the previous defaults stay
    // complete.
    ServiceDefaults fresh;
    if (url != nullptr && (fresh.url = copyUrl(url)) == nullptr) return -1;
    if (proxy != nullptr && (fresh.proxy = copyProxy(proxy)) == nullptr) return -1;
    fresh.subjectId.reset(newHeaderData("SubjectID", hostName));
    if (fresh.subjectId == nullptr) return -1;
    fresh.agentId = agentId;
    copyBounded(fresh.organizationName, sizeof fresh.organizationName,
                organization != nullptr ? organization : "");
    copyBounded(fresh.defaultDownloadPath, sizeof fresh.defaultDownloadPath,
                downloadPath != nullptr ? downloadPath : "");
    // Replaces all defaults, including those for which null was passed: a null url or proxy leaves
    // none configured afterwards. changeDefaultSettings() differs here, as it reads null as "keep
    // the current value".
    defaults = std::move(fresh);
    return 1;
}

// Null arguments leave the matching setting alone. All copies that can fail are made before the
// first default is changed, so a return of 8 means that nothing was changed. Success is 0 here,
// whereas initServices() reports it as 1.
int changeDefaultSettings(const Url* url, const Proxy* proxy, const int64_t* agentId,
                          const char* organization, const char* hostName,
                          const char* downloadPath) {
    constexpr int kNoMemory = 8;
    CPtr<Url> newUrlCopy;
    CPtr<Proxy> newProxyCopy;
    CPtr<HeaderData> newSubject;
    if (url != nullptr && (newUrlCopy = copyUrl(url)) == nullptr) return kNoMemory;
    if (proxy != nullptr && (newProxyCopy = copyProxy(proxy)) == nullptr) return kNoMemory;
    if (hostName != nullptr &&
        (newSubject = CPtr<HeaderData>(newHeaderData("SubjectID", hostName))) == nullptr)
        return kNoMemory;
    if (newUrlCopy != nullptr) defaults.url = std::move(newUrlCopy);
    if (newProxyCopy != nullptr) defaults.proxy = std::move(newProxyCopy);
    if (newSubject != nullptr) defaults.subjectId = std::move(newSubject);
    if (agentId != nullptr) defaults.agentId = *agentId;
    if (organization != nullptr)
        copyBounded(defaults.organizationName, sizeof defaults.organizationName, organization);
    if (downloadPath != nullptr)
        copyBounded(defaults.defaultDownloadPath, sizeof defaults.defaultDownloadPath,
                    downloadPath);
    return 0;
}

void closeServices() {
    // Without the subject header and the URL, later calls of executeService() end with "services
    // not initialised" until initServices() runs again. The agent id and the text settings keep
    // their values.
    defaults.subjectId.reset();
    defaults.url.reset();
    defaults.proxy.reset();
}

// ---- The answer ---------------------------------------------------------------

namespace wex::net {

bool isSafeFileVersion(const char* version) {
    // Accepts digits and dots only, so "7.5.0" passes and "7.5-b" or "7/5" does not. Because a
    // slash is refused, the version cannot add a directory to the path that takeDownloadAnswer()
    // builds from it.
    if (version == nullptr || *version == '\0') return false;
    return std::all_of(version, version + std::strlen(version),
                       [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

// Reads an answer in one of three ways. A service without a receive function has only a status
// line. Most readers consume the body and leave the status line in line. Three services expect
// their first line to be fetched already, and their status line is fetched afterwards. skipStatus
// matters only to that third group.
int readServiceAnswer(int serviceId, StreamOps* in, void* reply, ServiceControlData* control,
                      bool skipStatus) {
    LinePtr line(newStringBuffer(kLineStep));
    if (line == nullptr) return SCP_INTERNAL_ERROR;
    ReceiveFunction reader = nullptr;
    static_cast<void>(getReceiveFunction(serviceId, &reader));
    // The result of the lookup is ignored because reader starts as null: a service without a
    // receive function is a valid case and not an error.
    if (reader == nullptr) {
        if (int rc = fetchAnswerLine(in, line.get()); rc != SCP_OK) return rc;
        std::string logged(getString(line.get()));
        if (logged.size() > kLoggedLineLength) logged.resize(kLoggedLineLength);
        LumLogDebugMid(netLog(), kFile, "executeService", __LINE__,
                       "executeService() - About to parse service control data: %s",
                       LUM_PARM_STRING, logged.c_str(), LUM_PARM_END);
        return parseStatusLine(serviceId, line.get(), control);
    }
    const bool firstLineFetched = serviceId == SERVICE_DOWNLOAD_CATALOG ||
                                  serviceId == SERVICE_SELF_UPDATE ||
                                  serviceId == SERVICE_DOWNLOAD_REMOTE_INVENTORY;
    if (!firstLineFetched) {
        // The reader stops with the status line in the shared buffer, so the parser below works on
        // that buffer without another fetch. Fetching here would skip the status line.
        if (int rc = reader(in, reply, line.get()); rc != SCP_OK) return rc;
        int rc = parseStatusLine(serviceId, line.get(), control);
        // A Download File answer without its status line, or shorter than
        // its announced length, is no download.
        if (rc == SCP_OK && serviceId == SERVICE_DOWNLOAD_FILE && !endsWhole(in)) {
            Error(netLog(), kFile, "executeService", __LINE__,
                  "executeService() - Download File answer ends short of its length",
                  LUM_PARM_END);
            rc = SCP_DATA_FORMAT_ERROR;
        }
        // Applies to failures after the reader has succeeded: a bad status line or a short stream.
        // A failing reader returns earlier and does not come through here.
        if (rc != SCP_OK && serviceId == SERVICE_DOWNLOAD_FILE) removeDownloaded(reply);
        return rc;
    }
    if (int rc = fetchAnswerLine(in, line.get()); rc != SCP_OK) return rc;
    if (int rc = reader(in, reply, line.get()); rc != SCP_OK) return rc;
    if (serviceId == SERVICE_SELF_UPDATE) {
        const auto* info = static_cast<const agent::SelfUpdateInfo*>(reply);
        // The self update reader may already have met the status line and recorded it. If the
        // buffer still holds exactly that text it is parsed at once; fetching another line would
        // wait for data that has already been consumed.
        if (info->statusLine[0] != '\0' && textOf(line.get()) == info->statusLine)
            return parseStatusLine(serviceId, line.get(), control);
    }
    // Used for a catalogue fetched through a redirection, whose file need not end with a status
    // line. The control then keeps the values that followRedirection() stored in it.
    if (skipStatus) return SCP_OK;
    if (int rc = fetchAnswerLine(in, line.get()); rc != SCP_OK) return rc;
    return parseStatusLine(serviceId, line.get(), control);
}

// Fetches the redirection target into a local file and then treats that file as the answer. For
// Download File the file itself is the result; for other services it is opened as a stream and
// read by readServiceAnswer(). The target is fetched with a plain GET, so the request body is not
// sent a second time.
int followRedirection(ServiceCall& call, HttpUrlConnection* connection) {
    constexpr const char* kFunction = "executeService";
    logStatusLine(kFunction, __LINE__, connection);
    CPtr<Url> target(getRedirectionURL(connection));
    if (target == nullptr) {
        Error(netLog(), kFile, kFunction, __LINE__, "Redirection without a usable Location header",
              LUM_PARM_END);
        return SCP_HTTP_ERROR;
    }
    LumLogDebugMax(netLog(), kFile, kFunction, __LINE__,
                   "Url redirected: protocol=%d, host=%s, port=%d, uri=%s", LUM_PARM_INT,
                   target->protocol, LUM_PARM_STRING, target->host, LUM_PARM_INT,
                   static_cast<int>(target->port), LUM_PARM_STRING, target->path, LUM_PARM_END);
    // What went out protected must not come back in the clear.
    if (call.url->protocol == HTTPS_PROTOCOL && target->protocol != HTTPS_PROTOCOL) {
        Error(netLog(), kFile, kFunction, __LINE__,
              "Redirection from https to plain http refused: host=%s, port=%d, uri=%s",
              LUM_PARM_STRING, target->host, LUM_PARM_INT, static_cast<int>(target->port),
              LUM_PARM_STRING, target->path, LUM_PARM_END);
        return SCP_HTTP_ERROR;
    }
    std::array<char, kLocalPathSize> local{};
    int rc = SCP_OK;
    const bool download = call.serviceId == SERVICE_DOWNLOAD_FILE;
    if (download) {
        std::array<char, kExtensionSize> extension{};
        if (getFileExtentionFromUrl(target.get(), extension.data(), kExtensionSize) != 0) {
            Error(netLog(), kFile, kFunction, __LINE__,
                  "Error getting file extension from url (%s), assuming .gz", LUM_PARM_STRING,
                  target->path, LUM_PARM_END);
            // A target without a recognisable extension does not end the download: the file is
            // saved as ".gz", so "/d/p1.2" becomes "/d/p1.2.gz".
            copyBounded(extension.data(), extension.size(), ".gz");
        }
        if (!copyIntoPath(local.data(), static_cast<int>(local.size()),
                          call.filePath + extension.data()))
            return SCP_INTERNAL_ERROR;
        LumLogDebugMin(netLog(), kFile, kFunction, __LINE__,
                       "Download file service, downloading file from %s to %s", LUM_PARM_STRING,
                       target->path, LUM_PARM_STRING, local.data(), LUM_PARM_END);
        // The full file name is already known here, so the last argument is 0 and retrieveFile()
        // appends nothing to it.
        rc = retrieveFile(target.get(), call.proxy, local.data(), static_cast<int>(local.size()),
                          call.timeout, 0);
        // The caller learns where the file went, as for a direct answer.
        if (rc == SCP_OK &&
            addPropToList(static_cast<PropList**>(call.reply), kFileDestinationPathProperty,
                          local.data()) != PROP_OK) {
            (void)::unlink(local.data());
            return SCP_INTERNAL_ERROR;
        }
    } else {
        copyBounded(local.data(), local.size(), defaults.defaultDownloadPath);
        // The last argument of 1 makes retrieveFile() append the name from the URL and write the
        // full path back into local. The code below opens, reports and removes the file by that
        // path.
        rc = retrieveFile(target.get(), call.proxy, local.data(), static_cast<int>(local.size()),
                          call.timeout, 1);
    }
    if (rc != SCP_OK) {
        Error(netLog(), kFile, kFunction, __LINE__,
              "HTTP retrieve file failure. From host: %s, port=%i, uri=%s", LUM_PARM_STRING,
              target->host, LUM_PARM_INT, static_cast<int>(target->port), LUM_PARM_STRING,
              target->path, LUM_PARM_END);
        return SCP_HTTP_ERROR;
    }
    ServiceControlData& control = *call.control;
    // The redirection counts as a success by itself. For services whose file carries a status
    // line, readServiceAnswer() parses that line into the same control afterwards and so replaces
    // this result.
    control.ok = 1;
    control.code = 0;
    copyBounded(control.message, sizeof control.message, "Service redirected");
    copyBounded(control.path, sizeof control.path, local.data());
    // From here on a failure must not leave the fetched file behind.
    struct Remove {
        const char* path;
        bool keep = false;
        ~Remove() {
            if (!keep) ::unlink(path);
        }
    } remove{local.data()};
    std::unique_ptr<StreamOps, FileStreamFree> file(
        newFileStream(local.data(), static_cast<int>(std::strlen(local.data())),
                      DOV_FILE_OPEN_EXISTING));
    if (file == nullptr) {
        Error(netLog(), kFile, kFunction, __LINE__, "ERROR - file stream not created %s",
              LUM_PARM_STRING, local.data(), LUM_PARM_END);
        return SCP_INTERNAL_ERROR;
    }
    if (file->open(file->context) != 0) {
        Error(netLog(), kFile, kFunction, __LINE__, "ERROR - file not opened", LUM_PARM_END);
        return SCP_INTERNAL_ERROR;
    }
    const bool catalog = call.serviceId == SERVICE_DOWNLOAD_CATALOG;
    if (catalog) {
        auto* reply = static_cast<DownloadCatalogReply*>(call.reply);
        const auto* request = static_cast<const DownloadCatalogRequest*>(call.request);
        if (reply == nullptr || request == nullptr) return SCP_INTERNAL_ERROR;
        // These fields are filled before the file is read, so the reply carries the requested
        // timestamp by the time the catalogue reader works on it.
        reply->state = 2;
        reply->catalogTimestamp = request->catalogTimestamp;
    }
    if (!download) {
        // The last argument is true for the catalogue only. Every other service reaching this line
        // must find a valid status line in the fetched file, or the call fails and the guard
        // removes the file.
        rc = readServiceAnswer(call.serviceId, file.get(), call.reply, call.control, catalog);
        if (rc != SCP_OK) return rc;
    }
    // The download itself, or a catalogue without status line: the control
    // of the redirection stands.
    if ((download || catalog) && dov_chmod(local.data(), kDownloadMode) != 0)
        return SCP_INTERNAL_ERROR;
    // Set only after the last step that can fail. From here the file belongs to the caller, who
    // finds its path in control.path and, for Download File, in the reply list as well.
    remove.keep = true;
    return SCP_OK;
}

}  // namespace wex::net

namespace {

// Sends the request built on connection and reads the answer.
int answerService(ServiceCall& call, HttpUrlConnection* connection,
                  const std::string& targetDir) {
    constexpr const char* kFunction = "executeService";
    int code = HTTP_OK;
    StreamOps* in = getInputStream(connection, &code);
    const bool download = call.serviceId == SERVICE_DOWNLOAD_FILE;
    // A Download File call is checked for HTTP errors before the stream is looked at, because an
    // error answer may come with a readable body that must not be taken for the file. A
    // redirection is let through and handled below.
    if (download && code != HTTP_OK && code != HTTP_REDIRECTION) {
        Error(netLog(), kFile, kFunction, __LINE__,
              "Http request end up with error %d and http message=%s", LUM_PARM_INT, code,
              LUM_PARM_STRING, getHttpMessage(code), LUM_PARM_END);
        return getScpCodeByHttpCode(code);
    }
    if (in == nullptr)
        return failConnection(kFunction, __LINE__, "Get input stream failure, http message=%s",
                              code);
    if (download) {
        // Done before the redirection is followed, because the version and hash headers come with
        // this first answer and followRedirection() needs call.filePath to name the local file.
        if (int rc = takeDownloadAnswer(call, connection, targetDir); rc != SCP_OK) return rc;
    }
    if (code == HTTP_REDIRECTION) return wex::net::followRedirection(call, connection);
    logStatusLine(kFunction, __LINE__, connection);
    if (!statusAccepted(connection, kFunction, __LINE__)) return SCP_HTTP_ERROR;
    if (download) {
        call.filePath += ".xml";
        // The path enters the reply before the body is read. If the answer then proves incomplete,
        // removeDownloaded() finds the file through this entry.
        if (addPropToList(static_cast<PropList**>(call.reply), kFileDestinationPathProperty,
                          call.filePath.c_str()) != PROP_OK)
            return SCP_INTERNAL_ERROR;
    }
    return wex::net::readServiceAnswer(call.serviceId, in, call.reply, call.control, false);
}

}  // namespace

// Runs one call from start to end: checks, connection and headers, common properties, the
// service's own payload, the "<request:ok>" line, upload parts, and finally the answer. The
// receiver gets the parts in this order, so the writing steps must not be swapped. Null url or
// proxy select the defaults.
int executeService(const Url* url, const Proxy* proxy, int serviceId, void* request,
                   List* uploads, void* reply, ServiceControlData* control, uint16_t timeout) {
    constexpr const char* kFunction = "executeService";
    // Valid ids run from 1 to kServiceCount - 1, without the two services named here. The check
    // comes first because the id is used later for the name table and for the lookup of send and
    // receive functions.
    if (serviceId < 1 || serviceId >= wex::agent::kServiceCount ||
        serviceId == wex::agent::SERVICE_DOWNLOAD_SYSTEM_INFO ||
        serviceId == wex::agent::SERVICE_DOWNLOAD_DIVISION_INFO) {
        Error(netLog(), kFile, kFunction, __LINE__, "ServiceID %d doesn't exist", LUM_PARM_INT,
              serviceId, LUM_PARM_END);
        return SCP_INTERNAL_ERROR;
    }
    if (control == nullptr) return SCP_INTERNAL_ERROR;
    // A failure text is stored up front, so a caller that shows control->message after an early
    // return has a message that fits. It is replaced when a status line is parsed or a redirection
    // is followed.
    copyBounded(control->message, sizeof control->message, "scp service failed");
    ServiceCall call;
    call.url = url != nullptr ? url : defaults.url.get();
    call.proxy = proxy != nullptr ? proxy : defaults.proxy.get();
    call.serviceId = serviceId;
    call.request = request;
    call.reply = reply;
    call.control = control;
    call.timeout = timeout;
    if (call.url == nullptr || defaults.subjectId == nullptr) {
        Error(netLog(), kFile, kFunction, __LINE__, "executeService() - services not initialised",
              LUM_PARM_END);
        return SCP_INTERNAL_ERROR;
    }
    logTarget(kFunction, __LINE__,
              "executeService() - service=" + std::string(serviceName(serviceId)) +
                  "(id=" + std::to_string(serviceId) + "),",
              call.url, call.proxy);

    const bool download = serviceId == SERVICE_DOWNLOAD_FILE;
    DownloadRequest downloadRequest;
    if (download) {
        if (int rc = takeDownloadRequest(static_cast<PropList*>(request), downloadRequest);
            rc != SCP_OK)
            return rc;
    }
    int rc = SCP_OK;
    // Declared before the connection so that it is destroyed after it; the connection holds a raw
    // pointer to this header until it is freed.
    CPtr<HeaderData> host;
    ConnectionPtr connection =
        openConnection(call.url, call.proxy, timeout, HTTP_POST, host, kFunction, &rc);
    if (connection == nullptr) return rc;
    CPtr<HeaderData> service(newHeaderData("Service", std::to_string(serviceId).c_str()));
    if (service == nullptr) return SCP_INTERNAL_ERROR;
    bool headersSet = setHeaders(connection.get(), {&acceptCharset});
    if (uploads != nullptr) {
        setRequestMultipart(connection.get());
    } else {
        // Once a header has failed, the && keeps headersSet false and skips the later calls, so a
        // single test after the last group covers them all.
        headersSet = headersSet && setHeaders(connection.get(), {&contentType});
    }
    // The download headers are null for every other service and then skipped.
    headersSet = headersSet && setHeaders(connection.get(),
                                          {&subjectType, &scpVersion, service.get(),
                                           downloadRequest.version.get(),
                                           downloadRequest.hash.get(), defaults.subjectId.get()});
    if (!headersSet) return SCP_INTERNAL_ERROR;

    StreamOps* out = getOutputStream(connection.get());
    if (out == nullptr) return SCP_INTERNAL_ERROR;
    // In a multipart request the properties and the payload form the first part, so that part must
    // be opened before anything is written to the stream. Without uploads the same text is the
    // whole body.
    if (uploads != nullptr && startFirstMultipartBody(out, "text/plain") != 1) return SCP_IO_ERROR;
    std::unique_ptr<PropList, PropListFree> common(commonProperties());
    if (common == nullptr) {
        Error(netLog(), kFile, kFunction, __LINE__, "Memory allocation failure for common properties",
              LUM_PARM_END);
        return SCP_INTERNAL_ERROR;
    }
    std::array<char, wex::agent::kAgentStatusTextSize> statusText{};
    wex::agent::getAgentStatusAsText(wex::agent::getAgentStatus(), statusText.data());
    LumLogDebugMin(netLog(), kFile, kFunction, __LINE__, "Agent Status: %s", LUM_PARM_STRING,
                   statusText.data(), LUM_PARM_END);
    if (wex::net::sendGenericData(out, common.get()) != SCP_OK) return SCP_IO_ERROR;
    wex::net::SendFunction writer = nullptr;
    static_cast<void>(wex::net::getSendFunction(serviceId, &writer));
    // A service without a send function has no payload, and its request consists of the common
    // properties and the closing line. An error from the writer is returned as it is, before any
    // answer is read.
    if (writer != nullptr) {
        if (int written = writer(out, request); written != SCP_OK) return written;
    }
    // Closes the text section that began with the common properties. It has to come before the
    // upload parts, which start new sections of the multipart body.
    if (writeLine(out, "<request:ok>") < 0) return SCP_IO_ERROR;
    if (uploads != nullptr) {
        const int parts = serviceId == SERVICE_UPLOAD_REMOTE_INVENTORY
                              ? processRemoteInventoryFile(out, uploads)
                              : processMultipartContent(out, uploads);
        // Both functions return 1 or -1 and not an SCP code, so every failure while sending parts
        // is reported as SCP_IO_ERROR.
        if (parts != 1) return SCP_IO_ERROR;
    }

    rc = answerService(call, connection.get(), downloadRequest.targetDir);
    if (rc == SCP_OK)
        LumLogDebugMax(netLog(), kFile, kFunction, __LINE__, "executeService() - service=%s (id=%d)",
                       LUM_PARM_STRING, serviceName(serviceId), LUM_PARM_INT, serviceId,
                       LUM_PARM_END);
    return rc;
}

// ---- Downloads and uploads ---------------------------------------------------

int retrieveFile(const Url* url, const Proxy* proxy, char* path, int pathSize, uint16_t timeout,
                 int appendName) {
    constexpr const char* kFunction = "retrieveFile";
    if (url == nullptr) url = defaults.url.get();
    if (proxy == nullptr) proxy = defaults.proxy.get();
    if (url == nullptr || path == nullptr || pathSize < 1 || defaults.subjectId == nullptr)
        return SCP_INTERNAL_ERROR;
    logTarget(kFunction, __LINE__, "retrieveFile() - ", url, proxy);
    int rc = SCP_OK;
    CPtr<HeaderData> host;
    ConnectionPtr connection = openConnection(url, proxy, timeout, HTTP_GET, host, kFunction, &rc);
    if (connection == nullptr) return rc;
    if (!setHeaders(connection.get(), {&acceptCharset, &contentType, &subjectType, &scpVersion,
                                       defaults.subjectId.get()}))
        return SCP_INTERNAL_ERROR;
    int code = HTTP_OK;
    StreamOps* in = getInputStream(connection.get(), &code);
    if (in == nullptr)
        return failConnection(kFunction, __LINE__, "Get input stream failure, http message=%s",
                              code);
    logStatusLine(kFunction, __LINE__, connection.get());
    if (!statusAccepted(connection.get(), kFunction, __LINE__)) return SCP_HTTP_ERROR;
    if (appendName != 0) {
        // strnlen() keeps the read inside the buffer even if the caller's text has no NUL. The
        // name is joined without adding a slash, so a directory should end in one: "/d/" and
        // "/x/a.gz" give "/d/a.gz", while "/d" would give "/da.gz".
        const std::size_t held = strnlen(path, static_cast<std::size_t>(pathSize));
        std::string whole = std::string(path, held) + nameToAppend(url);
        copyBounded(path, static_cast<std::size_t>(pathSize), whole);
    }
    if (path[0] == '\0') {
        Error(netLog(), kFile, kFunction, __LINE__, "ERROR - dirPath for creating new file is empty!",
              LUM_PARM_END);
        return SCP_INTERNAL_ERROR;
    }
    // A path without a slash lies in the current directory, and one whose only slash is the first
    // character lies in the root. Neither has a directory to create, and the second would
    // otherwise yield an empty name.
    if (const char* slash = std::strrchr(path, '/'); slash != nullptr && slash != path) {
        const std::string dir(path, static_cast<std::size_t>(slash - path));
        struct stat st {};
        if (::stat(dir.c_str(), &st) != 0 && dov_mkdir(dir.c_str()) != 0) {
            Error(netLog(), kFile, kFunction, __LINE__,
                  "ERROR - Couldn't create directory %s for saving file %s (errno=%d)",
                  LUM_PARM_STRING, dir.c_str(), LUM_PARM_STRING, path, LUM_PARM_INT, errno,
                  LUM_PARM_END);
            return SCP_INTERNAL_ERROR;
        }
    }
    // From here each error return leaves the target as it was, because the destructor of this
    // object removes the partial file and only commit() puts the new one in place.
    DownloadFile file(path);
    if (!file.open()) {
        Error(netLog(), kFile, kFunction, __LINE__, "ERROR - Couldn't open file %s for saving (errno=)",
              LUM_PARM_STRING, path, LUM_PARM_END);
        return SCP_INTERNAL_ERROR;
    }
    std::array<char, kTransferChunk> chunk{};
    for (;;) {
        const int got = in->read(in->context, chunk.data(), kTransferChunk, 0);
        if (got > 0) {
            if (!file.write(chunk.data(), static_cast<std::size_t>(got))) {
                Error(netLog(), kFile, kFunction, __LINE__, "ERROR - Saving %s, retval %d",
                      LUM_PARM_STRING, path, LUM_PARM_INT, -1, LUM_PARM_END);
                return SCP_INTERNAL_ERROR;
            }
            continue;
        }
        // Only STREAM_END is a complete download. Any other value that is not positive means that
        // the transfer broke off, and what has been written so far is dropped instead of
        // committed.
        if (got != STREAM_END) {
            Error(netLog(), kFile, kFunction, __LINE__, "ERROR - Getting Http content, error %d",
                  LUM_PARM_INT, got, LUM_PARM_END);
            return SCP_HTTP_ERROR;
        }
        if (!file.commit(0)) {
            Error(netLog(), kFile, kFunction, __LINE__, "ERROR - Saving %s, retval %d",
                  LUM_PARM_STRING, path, LUM_PARM_INT, errno, LUM_PARM_END);
            return SCP_INTERNAL_ERROR;
        }
        LumLogDebugMin(netLog(), kFile, kFunction, __LINE__, "OK - Get %s, %d bytes", LUM_PARM_STRING,
                       url->path, LUM_PARM_INT, static_cast<int>(file.written()), LUM_PARM_END);
        return SCP_OK;
    }
}

// Copies a text body to a file, line by line, until a line starting with "<response:" or the end
// of the stream. That last line is not written but stays in line, where the caller can parse it as
// the status line. An empty body still produces an empty file.
int dovWriteStreamToFile(const char* path, StreamOps* in, StringBuffer* line) {
    constexpr const char* kFunction = "dovWriteStreamToFile";
    if (line == nullptr || path == nullptr || in == nullptr) return SCP_INTERNAL_ERROR;
    DownloadFile file(path);
    if (!file.open()) {
        Error(netLog(), kFile, kFunction, __LINE__, "ERROR - Couldn't open file %s for saving (errno=)",
              LUM_PARM_STRING, path, LUM_PARM_END);
        return SCP_INTERNAL_ERROR;
    }
    for (;;) {
        const int got = fetchLine(in, line);
        if (got == 1 && !textOf(line).starts_with(kStatusLineStart)) {
            // The line is written without its ending and gets a single "\n", so the file has
            // uniform line ends whatever the stream used.
            if (!file.write(getString(line), static_cast<std::size_t>(getSize(line))) ||
                !file.write("\n", 1)) {
                Error(netLog(), kFile, kFunction, __LINE__, "ERROR - Saving %s, retval %d",
                      LUM_PARM_STRING, path, LUM_PARM_INT, errno, LUM_PARM_END);
                return SCP_INTERNAL_ERROR;
            }
            continue;
        }
        if (got != 1 && got != STREAM_END) {
            // A cut body, or a line too long: the download is incomplete.
            Error(netLog(), kFile, kFunction, __LINE__, "ERROR - Reading body for %s, retval %d",
                  LUM_PARM_STRING, path, LUM_PARM_INT, got, LUM_PARM_END);
            return SCP_INTERNAL_ERROR;
        }
        // Reached for a status line as well as for the end of the stream; whether the answer as a
        // whole is valid is left to the caller, who parses line.
        if (!file.commit(kDownloadMode)) {
            Error(netLog(), kFile, kFunction, __LINE__, "ERROR - Saving %s, retval %d",
                  LUM_PARM_STRING, path, LUM_PARM_INT, errno, LUM_PARM_END);
            return SCP_INTERNAL_ERROR;
        }
        LumLogDebugMid(netLog(), kFile, kFunction, __LINE__,
                       "OK - Wrote %d bytes from stream to output file %s", LUM_PARM_INT,
                       static_cast<int>(file.written()), LUM_PARM_STRING, path, LUM_PARM_END);
        return SCP_OK;
    }
}

// Each entry becomes one body part: its headers first, then the bytes of its file. The first
// failure returns -1 with the body unfinished, so the request must then be given up. An empty or
// null list still writes the closing boundary and returns 1.
int processMultipartContent(StreamOps* out, List* uploads) {
    if (out == nullptr) return -1;
    for (void* at = getNext(uploads, nullptr); uploads != nullptr && at != nullptr;
         at = getNext(uploads, at)) {
        const auto* entry = static_cast<const wex::agent::UploadFileEntry*>(at);
        if (startNextMultipartBody(out, entry->contentType, entry->partName, entry->fileName) != 1 ||
            !sendFileBytes(out, entry->path))
            return -1;
    }
    return endMultipartBody(out) == 1 ? 1 : -1;
}

int processRemoteInventoryFile(StreamOps* out, List* entries) {
    if (out == nullptr) return -1;
    for (void* at = getNext(entries, nullptr); entries != nullptr && at != nullptr;
         at = getNext(entries, at)) {
        const auto* entry = static_cast<const RemoteInventoryEntry*>(at);
        const std::string number = std::to_string(entry->number);
        // Each inventory entry produces two parts: a text part with five lines and its own
        // "<request:ok>", followed by the part with the file. The receiver can pair them only by
        // their order.
        if (startNextScpBody(out) != 1) return -1;
        for (const char* text :
             {entry->text, number.c_str(), entry->text2, entry->text3, entry->text4,
              "<request:ok>"}) {
            if (writeLine(out, text) < 0) return -1;
        }
        if (startNextMultipartBody(out, entry->contentType, entry->partName, entry->fileName) != 1 ||
            !sendFileBytes(out, entry->path))
            return -1;
    }
    return endMultipartBody(out) == 1 ? 1 : -1;
}

// Looks for the dot only behind the last slash: "/x/a.tar.gz" gives ".gz", while "/v1.2/file" has
// no extension and fails. On failure out is not touched, so the caller can put a default there, as
// followRedirection() does with ".gz".
int getFileExtentionFromUrl(const Url* url, char* out, int size) {
    if (url == nullptr || out == nullptr || size < 1) return SCP_INTERNAL_ERROR;
    const std::string_view path(url->path);
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return SCP_INTERNAL_ERROR;
    const std::string_view name = path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (name.size() == 1 || dot == std::string_view::npos) return SCP_INTERNAL_ERROR;
    std::memset(out, 0, static_cast<std::size_t>(size));
    // The result is bounded by size. With the five bytes that followRedirection() passes there is
    // room for the dot, three characters and the NUL.
    copyBounded(out, static_cast<std::size_t>(size), name.substr(dot));
    return SCP_OK;
}

// Removes leftovers of cut downloads in directory and in subdirectories down to depth levels: 0
// looks at the directory alone, 1 also at its direct children. Returns the number of files really
// removed. A directory that is missing or cannot be opened counts as 0 and is no error.
int removeStaleDownloads(const char* directory, int depth) {
    if (directory == nullptr || *directory == '\0') return 0;
    // Later checks and deletions go through this descriptor, so they stay in the directory opened
    // here even if its path is renamed meanwhile. O_NOFOLLOW refuses a directory name that is
    // itself a symbolic link.
    const wex::UniqueFd dirFd(
        ::open(directory, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dirFd.valid()) return 0;
    // closedir() also closes the descriptor it was given. The duplicate lets the listing own one
    // while dirFd stays valid for fstatat() and unlinkat().
    const int listFd = ::dup(dirFd.get());
    DIR* list = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (list == nullptr) {
        if (listFd >= 0) ::close(listFd);
        return 0;
    }
    const std::unique_ptr<DIR, int (*)(DIR*)> closer(list, ::closedir);
    // All names are collected before anything is deleted, because removing entries during
    // readdir() leaves it open which of them the listing still returns.
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(list)) names.emplace_back(entry->d_name);
    int removed = 0;
    const auto drop = [&](const std::string& name, const char* what) {
        // Only a successful unlink is counted. A file that another process has removed in the
        // meantime is passed over silently.
        if (::unlinkat(dirFd.get(), name.c_str(), 0) == 0) {
            ++removed;
            LumLogDebugMin(netLog(), kFile, "removeStaleDownloads", __LINE__,
                           "Removed the %s %s/%s", LUM_PARM_STRING, what, LUM_PARM_STRING,
                           directory, LUM_PARM_STRING, name.c_str(), LUM_PARM_END);
        }
    };
    for (const std::string& name : names) {
        if (name == "." || name == "..") continue;
        struct stat st {};
        // Links are examined and not followed. A link is then neither a directory nor a regular
        // file, so the checks below skip it and the walk does not leave the tree through it.
        if (::fstatat(dirFd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            if (depth > 0)
                removed += removeStaleDownloads((std::string(directory) + "/" + name).c_str(),
                                                depth - 1);
            continue;
        }
        if (!S_ISREG(st.st_mode)) continue;
        const pid_t owner = partialOwner(name);
        if (owner > 0) {
            // A name in the partial form is settled here either way. While its process still
            // exists the file may be in use and stays; it is looked at again on the next run.
            if (!processAlive(owner)) drop(name, "partial download");
            continue;
        }
        // A signature whose file is gone belongs to a signed download that
        // was cut between its two parts.
        const std::string_view view(name);
        // For "a.gz.sign2" the partner is "a.gz". The strict comparison of sizes leaves out a file
        // named just ".sign2", which has no partner name to look for.
        if (view.size() > kSignatureMark.size() &&
            view.substr(view.size() - kSignatureMark.size()) == kSignatureMark) {
            const std::string file(view.substr(0, view.size() - kSignatureMark.size()));
            struct stat fileSt {};
            // Only ENOENT proves that the partner is gone. Any other error, such as missing
            // rights, leaves the question open, and the signature is kept.
            if (::fstatat(dirFd.get(), file.c_str(), &fileSt, AT_SYMLINK_NOFOLLOW) != 0 &&
                errno == ENOENT)
                drop(name, "signature without its file");
        }
    }
    return removed;
}
