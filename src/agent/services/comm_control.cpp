// Communication control: start and stop of the communication layer, the
// server address by security level, one service call under the services
// lock, the mapping of its outcome to an agent result (with the clock, the
// unknown-agent plug-in and the server's rescan requests), and the plain
// and signed downloads of the self-update path.
#include "agent/services/comm_control.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "agent/services/service_exec.h"
#include "agent/services/service_payloads.h"
#include "agent/state/abs_time_cache.h"
#include "agent/state/hostname.h"
#include "agent/state/prop_agent.h"
#include "agent/state/taskmgr.h"
#include "common/abs_time.h"
#include "common/base_dir.h"
#include "common/config_store.h"
#include "common/file_utils.h"
#include "common/mutex.h"
#include "common/prop_file.h"
#include "common/text_utils.h"
#include "common/typed_trace.h"
#include "net/http_client.h"
#include "net/socket_stream.h"
#include "security/download_signature.h"
#include "security/tls_env.h"
#include "wex/unique_file.h"

namespace wex::agent {

namespace {

using typed::traceLong;

// The short name goes into each trace record in place of __FILE__, which would depend on the path
// the build passes.
constexpr const char* kFile = "comm_control.cpp";

// These are macros rather than functions so that __func__ and __LINE__ name the place of the call,
// not a shared helper.
#define COMM_MIN(...) typed::traceMin(TRACE_NETWORK, kFile, __func__, __LINE__, __VA_ARGS__)
#define COMM_MID(...) typed::traceMid(TRACE_NETWORK, kFile, __func__, __LINE__, __VA_ARGS__)
#define COMM_MAX(...) typed::traceMax(TRACE_NETWORK, kFile, __func__, __LINE__, __VA_ARGS__)
#define COMM_ERROR(...) typed::error(TRACE_NETWORK, kFile, __func__, __LINE__, __VA_ARGS__)
// Rescan messages go to the core trace component, unlike the rest of this code, which writes to
// the network one.
#define CORE_MIN(...) typed::traceMin(TRACE_CORE, kFile, __func__, __LINE__, __VA_ARGS__)

// Security levels.
constexpr int kLevelPlain = 0;
// Levels 1 and 2 both use HTTPS and differ here in the port they select; see endpointFor.
constexpr int kLevelServerAuth = 1;
constexpr int kLevelClientAuth = 2;

// Texts read from the configuration and the host name.
constexpr int kSettingTextSize = 256;
// Download directory: the temporary directory and "/".
constexpr int kDownloadDirSize = 1024;
// Signature files are named after the download with this suffix.
constexpr const char* kSignatureSuffix = ".sign2";
// Server paths beginning with this are certificates, which come unsigned.
constexpr char kCertificateMark = 'S';
// The local drop directory below agent_base_dir.
constexpr const char* kDropDirectory = "kavtmp";
// A date in the locale's "%c" form.
constexpr int kDateTextSize = 64;

// std::free runs no destructor and follows no inner pointers, so a Url has to be a single
// malloc-style block. The same holds for Proxy below.
struct UrlFree {
    void operator()(Url* url) const noexcept { std::free(url); }
};
struct ProxyFree {
    void operator()(Proxy* proxy) const noexcept { std::free(proxy); }
};
using UrlPtr = std::unique_ptr<Url, UrlFree>;
using ProxyPtr = std::unique_ptr<Proxy, ProxyFree>;

// Module state: written at start, by settings changes under the exclusive
// services lock, and at close.
ServerRecord default_server{};
// The level in force, which can be lower than the configured one: initHttpCommunication stores 1
// here when level 2 is configured but the client certificate cannot be used. Calls take their
// protocol and port from this value, not from the level in a server record.
int cur_sec = kLevelPlain;
// Null before initCommunication and after closeCommunication. Service calls hold it shared,
// changeCommSettings holds it exclusively, so the level and the default server do not change in
// the middle of a call.
Rwl* services_lock = nullptr;

// The bounds check keeps an unknown service id from indexing past the table; such an id is logged
// with an empty name.
const char* nameOf(int serviceId) {
    return serviceId >= 0 && serviceId < kServiceCount ? servicesNames[serviceId] : "";
}

void copyText(char* buffer, std::size_t size, const char* text) {
    (void)copyBounded(buffer, size, text != nullptr ? text : "");
}

// The buffer is emptied again on failure because the failed call may have written to it. A missing
// setting thus reads as an empty string.
std::string configText(int key) {
    char buffer[kSettingTextSize] = "";
    if (getConfigurationValue(key, buffer, sizeof buffer) != kConfOk) buffer[0] = '\0';
    return buffer;
}

std::int64_t configNumber(int key) {
    return aToDovInt64(configText(key).c_str());
}

// Values that do not fit a port become 0 instead of wrapping: a plain cast would turn 65537 into
// port 1. Zero then serves as "no usable port" in the check in initCommunication.
std::uint16_t portOf(std::int64_t value) {
    return value >= 0 && value <= 65535 ? static_cast<std::uint16_t>(value) : 0;
}

// The record's address at a security level: the protocol and the port.
struct Endpoint {
    int protocol;
    int port;
};
// An unknown level returns false and leaves *endpoint untouched, so callers have to test the
// result. With ports 9090, 9999 and 9977, level 0 gives HTTP on 9090, level 1 HTTPS on 9999 and
// level 2 HTTPS on 9977.
bool endpointFor(const ServerRecord& record, int level, Endpoint* endpoint) {
    switch (level) {
        case kLevelPlain: *endpoint = {HTTP_PROTOCOL, record.port}; return true;
        case kLevelServerAuth: *endpoint = {HTTPS_PROTOCOL, record.securePort}; return true;
        case kLevelClientAuth: *endpoint = {HTTPS_PROTOCOL, record.clientAuthPort}; return true;
        default: return false;
    }
}

// A request line needs an absolute path; the self-update names files by name.
std::string absolutePath(const char* path) {
    // The path must not be null. "agent.pkg" becomes "/agent.pkg", "/agent" stays as it is, and an
    // empty path becomes "/".
    return path[0] == '/' ? std::string(path) : "/" + std::string(path);
}

// Gives "?" when the time cannot be broken down or the text does not fit, so the result can go
// straight into a log line.
std::string utcDate(std::time_t seconds) {
    std::tm parts{};
    char text[kDateTextSize] = "";
    // The locale's own date and time form, as the log has always shown it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-y2k"
    if (::gmtime_r(&seconds, &parts) == nullptr ||
        std::strftime(text, sizeof text, "%c", &parts) == 0)
        return "?";
#pragma GCC diagnostic pop
    return text;
}

// Lock guards that report whether the lock was taken and released.
bool takeShared() {
    // The null test makes calls before the start or after the close fail cleanly instead of
    // locking a lock that does not exist.
    return services_lock != nullptr && readLock(services_lock) == 0;
}
// Has no null test of its own: call it only after the lock was taken, which proves that it exists.
bool release() {
    return releaseLock(services_lock) == 0;
}

// Turns the result of a hardware rescan into one log line. The result goes no further than this:
// the service call that triggered the rescan still reports SERVICE_OK.
void logHwRescan(int result) {
    const char* text = nullptr;
    switch (result) {
        case 0: text = "HW_RESET: Synchronous HW scan performed and uploaded successfully."; break;
        case 25: text = "HW_RESET: Synchronous HW scan failed! Cannot run HW scan right now!"; break;
        case 48: text = "HW_RESET: HW scan failed!"; break;
        case 49:
        case 50: text = "HW_RESET: HW scan was successfull but upload failed!"; break;
        case 61:
            text = "HW_RESET: Mobility: HW scan cannot be performed because of mobility pending";
            break;
        case 62:
            text =
                "HW_RESET: HW scan was successfull but results were not uploaded since "
                "inventory scan was running";
            break;
        case 63:
            text =
                "HW_RESET: Hardware scan command is currently pending(plugin, "
                "upload_vm_hierarchies, upload_measures), cannot run another one in the same "
                "time.";
            break;
        default: text = "HW_RESET: Unknown error occured!"; break;
    }
    CORE_MIN("%s", text);
}

// The software counterpart of logHwRescan. The two scans share some codes but not all: a failed
// scan is 47 here and 48 there, and a pending one is 51 here and 63 there.
void logSwRescan(int result) {
    const char* text = nullptr;
    switch (result) {
        case 0: text = "SW_RESET: Synchronous SW scan performed and uploaded successfully."; break;
        case 25: text = "SW_RESET: Synchronous SW scan failed! Cannot run SW scan right now!"; break;
        case 47: text = "SW_RESET: SW scan failed!"; break;
        case 49:
        case 50: text = "SW_RESET: SW scan was successfull but upload failed!"; break;
        case 51:
            text =
                "SW_RESET: Software scan command is currently pending, cannot run another one "
                "in the same time.";
            break;
        case 61:
            text = "SW_RESET: Mobility: SW scan cannot be performed because of mobility pending";
            break;
        case 62:
            text =
                "SW_RESET: SW scan was successfull but results were not uploaded since "
                "inventory scan was running";
            break;
        default: text = "SW_RESET: Unknown error occured!"; break;
    }
    CORE_MIN("%s", text);
}

// The server's rescan request. A caller that holds a task permission the
// rescan waits for (a plug-in or upload asking) would wait on itself for the
// whole permission wait: its rescan runs once it has released its
// permission instead, on the same thread.
void rescan(int task, void (*run)()) {
    if (caller_blocks_task(task) != 0) {
        CORE_MIN("Rescan requested by the server runs once the current task has ended");
        // run is a plain function without captured state, so it can be called after this function
        // and the service call around it have returned.
        run_when_caller_released(run);
        return;
    }
    run();
}
// Null until setAgentCalls supplies a table. The pointer is stored with release and loaded with
// acquire order, so a thread that sees the table also sees the functions written into it
// beforehand.
std::atomic<const AgentCalls*> agentCalls{nullptr};

// A rescan without the agent's calls cannot run now.
constexpr int kRescanNotNow = 25;

// The pointer is loaded once into a local, so the null test and the call use the same table even
// if it is replaced meanwhile. Without a table the log shows the "cannot run right now" text of
// code 25.
void runHwRescan() {
    const AgentCalls* calls = agentCalls.load(std::memory_order_acquire);
    logHwRescan(calls != nullptr ? calls->hwRescan() : kRescanNotNow);
}
void runSwRescan() {
    const AgentCalls* calls = agentCalls.load(std::memory_order_acquire);
    logSwRescan(calls != nullptr ? calls->swRescan() : kRescanNotNow);
}

// The ScpCode of a call that did not end with a status line.
int mapScpCode(int serviceId, int code) {
    const char* name = nameOf(serviceId);
    // Connection and I/O errors are an expected part of working over a network: they are traced,
    // not logged as errors, and give SERVICE_CONNECTION_FAILED. The remaining codes are logged as
    // errors and give SERVICE_FAILED.
    switch (code) {
        case SCP_CONNECT_ERROR:
            COMM_MIN("ctrlCommService - Service %d-%s connection error (%d)", serviceId, name, code);
            return SERVICE_CONNECTION_FAILED;
        case SCP_HTTP_ERROR:
            COMM_ERROR("ctrlCommService - Service %d-%s http error (%d)", serviceId, name, code);
            return SERVICE_FAILED;
        case SCP_IO_ERROR:
            COMM_MIN("ctrlCommService - Service %d-%s I/O error (%d)", serviceId, name, code);
            return SERVICE_CONNECTION_FAILED;
        case SCP_DATA_FORMAT_ERROR:
            COMM_ERROR("ctrlCommService - Service %d-%s data format error (%d)", serviceId, name,
                       code);
            return SERVICE_FAILED;
        case SCP_PROTOCOL_NOT_SUPPORTED:
            COMM_ERROR("ctrlCommService - Service %d-%s protocol error (%d)", serviceId, name,
                       code);
            return SERVICE_FAILED;
        case SCP_INTERNAL_ERROR:
            COMM_ERROR("ctrlCommService - Service %d-%s local internal error (%d)", serviceId,
                       name, code);
            return SERVICE_FAILED;
        default:
            COMM_ERROR("ctrlCommService - Service %d-%s unknown error (%d)", serviceId, name,
                       code);
            return SERVICE_FAILED;
    }
}

// The server's verdicts (STATUS of the status line).
struct Verdict {
    int status;
    bool error;  // logged through Error, else at DEBUG_MIN
    // Becomes part of a printf format in mapVerdict, so it must not contain a percent sign.
    const char* text;
    // Either a final SERVICE_ result or a COMM_STEP_ value that asks ctrlCommService for a
    // follow-up once the lock is released.
    int result;
};
// Statuses 0, 6 and -1 are missing because mapVerdict handles them before it searches here. Each
// status appears once, so the order of rows does not matter. Status -8 is logged as an error yet
// counts as success: the server already has the packet, so sending it again would gain nothing.
constexpr Verdict kVerdicts[] = {
    {1, false, "new agent plugin", SERVICE_PLUG_IN_AGAIN},
    {-2, true, "unknown division", SERVICE_UNKNOWN_DIVISION},
    {-3, true, "unknown node", SERVICE_UNKNOWN_NODE},
    {-4, false, "obsolete inventory", SERVICE_OBSOLETE_INVENTORY},
    {-5, false, "no new agent", SERVICE_NO_NEW_AGENT},
    {-6, false, "invalid agent", SERVICE_INVALID_AGENT},
    {-8, true, "packet already received", SERVICE_OK},
    {-9, true, "invalid agent catalog", SERVICE_INVALID_CATALOG},
    {-10, true, "invalid agent catalog timestamp", SERVICE_INVALID_CATALOG_TIMESTAMP},
    {-11, true, "plug-in denied by \"force\"", SERVICE_PLUGIN_DENIED},
    {-499, false, "server busy", SERVICE_FAILED},
    {-501, true, "wrong serverID", SERVICE_PLUGIN_DENIED},
    {-503, false, "inventory diff update fail", SERVICE_INVENTORY_DIFF_FAILED},
    {-506, false, "bl server busy", SERVICE_FAILED},
    {-600, false, "- The authentication failed because is coming from unsecure channel",
     SERVICE_FAILED},
    {-601, false, "The authentication failed because the SSL connection do not have private cert",
     SERVICE_FAILED},
    {-602, false,
     "The authentication failed because the certificate organization mismatch the agent org",
     SERVICE_FAILED},
    {-603, false,
     "The authentication failed because the certificate agent id mismatch the agent id",
     SERVICE_FAILED},
    {-604, false,
     "The authentication failed because the server organization mismatch the agent org",
     SERVICE_FAILED},
    {-800, false, "bl remote filesystem not known on the server", SERVICE_FAILED},
    {-802, false, "unknown file", SERVICE_UNKNOWN_FILE},
    {-804, false, "wrong file content", SERVICE_WRONG_FILE_CONTENT},
    {-999, true, "server internal error", SERVICE_FAILED},
    {510, false, "Server's HW_RESET request to perform hw rescan", COMM_STEP_HW_RESCAN},
    {511, false, "file needs to be uploaded later since server is not ready to receive it yet",
     SERVICE_UPLOAD_LATER},
    {512, false, "Server's SW_RESET request to perform sw rescan", COMM_STEP_SW_RESCAN},
};

// Interprets the status line of a call that got through. It runs while ctrlCommService still holds
// the shared lock, so work that may take long or call back into the agent is not done here but
// returned as a COMM_STEP_ value.
int mapVerdict(int serviceId, const ServiceControlData& control) {
    const char* name = nameOf(serviceId);
    const int status = control.code;
    const char* message = control.message;
    if (status == 0) {
        COMM_MIN("ctrlCommService - Service %d-%s ok (%d-%s)", serviceId, name, status, message);
        // The server answered 0 and not 6, its status for clocks out of step, so a clock not yet
        // known to be valid is now marked as such.
        if (isValidTime() == 0) setValidTimeStatus(1);
        return COMM_STEP_OK;
    }
    if (status == 6) {
        COMM_ERROR("ctrlCommService - Service %d-%s time not in sync (%d-%s)", serviceId, name,
                   status, message);
        // Read before the adjustment, because the result below depends on the state of the clock
        // at the time of the call, not on the corrected one.
        const bool wasValid = isValidTime() != 0;
        // The server's time comes in milliseconds; the clock keeps seconds.
        if (adjustDovAbsTime(control.number / 1000) != 0) return SERVICE_FAILED;
        (void)saveTimeOffset();
        // The clock is corrected in both cases, for example from 1700000000123 ms to 1700000000 s.
        // If it was thought valid before, the call just fails; if it was not, COMM_STEP_CLOCK_SET
        // tells the caller that the clock has now been set.
        return wasValid ? static_cast<int>(SERVICE_FAILED) : static_cast<int>(COMM_STEP_CLOCK_SET);
    }
    if (status == -1) {
        COMM_ERROR("ctrlCommService - Service %d-%s unknown agent (%d-%s) ... unplugged", serviceId,
                   name, status, message);
        // The cache update and the agent's callback follow in ctrlCommService, after the lock is
        // released.
        return COMM_STEP_UNKNOWN_AGENT;
    }
    // A linear search is enough for a table this short. A status without a row falls through to
    // the unknown error below and gives SERVICE_FAILED.
    for (const Verdict& v : kVerdicts) {
        if (v.status != status) continue;
        // The row's text is joined into the format first, so the four arguments stay the same for
        // each verdict: service id, name, status and the server's message.
        const std::string format =
            std::string("ctrlCommService - Service %d-%s ") + v.text + " (%d-%s)";
        if (v.error)
            COMM_ERROR(format.c_str(), serviceId, name, status, message);
        else
            COMM_MIN(format.c_str(), serviceId, name, status, message);
        return v.result;
    }
    COMM_ERROR("ctrlCommService - Service %d-%s unknown error (%d-%s)", serviceId, name, status,
               message);
    return SERVICE_FAILED;
}

// The client certificate at security level 2: whether it can be used now.
// Lowers *level to 1 and sets the polling flag when it cannot.
bool checkClientCertificate(int* level, CommStartInfo* info, std::int64_t* agentId) {
    // The out values start at zero so that a call that leaves some of them alone reads as "no
    // certificate".
    int present = 0;
    std::int64_t certId = 0;
    char organization[kSettingTextSize] = "";
    int start = 0;
    int end = 0;
    (void)getClientCertInfo(&present, &certId, organization, sizeof organization, &start, &end);
    // An unusable certificate is not a failure: the function still returns true, with the level
    // lowered to 1 so that communication can start over HTTPS with server authentication, and with
    // pollingFlag set for the caller.
    if (present == 0) {
        COMM_ERROR(
            "Cannot start with security level 2, the client cert is not present, schedule "
            "polling command");
        info->pollingFlag = 1;
        *level = kLevelServerAuth;
    } else {
        const std::time_t now = std::time(nullptr);
        // This is the one case that returns false and stops the start, since without the current
        // time the validity range cannot be judged.
        if (now == static_cast<std::time_t>(-1)) {
            COMM_ERROR("Cannot get current time (very strange)");
            return false;
        }
        COMM_MIN("Current date is=%s", utcDate(now).c_str());
        COMM_MIN("ULVO Client Certificate info: start date=%s, expiration date=%s ...",
                 utcDate(start).c_str(), utcDate(end).c_str());
        // Both ends of the range are inclusive: with start 1000 and end 2000, the times 1000 and
        // 2000 are accepted, 999 and 2001 are not.
        if (now < start) {
            COMM_ERROR(
                "ERROR: the client certificate starts its validity in the future - schedule "
                "polling...");
            info->pollingFlag = 1;
            *level = kLevelServerAuth;
        } else if (now > end) {
            COMM_ERROR("ERROR: the client certificate is expired ! - schedule polling...");
            info->pollingFlag = 1;
            *level = kLevelServerAuth;
        } else {
            COMM_MIN("The client certificate validity range is ok !");
        }
    }
    // A configured identifier wins; the certificate's one fills in when the agent has none, even
    // if the certificate was just found to be outside its validity range.
    if (*agentId == 0) *agentId = certId;
    return true;
}

// The default URL of the record at a level, logged as the start logs it.
UrlPtr defaultUrlFor(const ServerRecord& record, int level, bool detailed) {
    // Returns null for an unknown level and when newUrl gives nothing; both callers treat that as
    // a failure before they change cur_sec.
    Endpoint endpoint{};
    if (!endpointFor(record, level, &endpoint)) return nullptr;
    if (level == kLevelPlain)
        COMM_MIN("Default server uses HTTP");
    else if (!detailed)
        COMM_MIN("Default server uses HTTPS");
    else if (level == kLevelServerAuth)
        COMM_MIN("Default server uses HTTPS (with server authentication)");
    else
        COMM_MIN("Default server uses HTTPS with client (and server) authentication");
    return UrlPtr(newUrl(endpoint.protocol, record.host, portOf(endpoint.port), record.path));
}

// Reads exactly one signature from the file: true with the bytes.
bool readSignature(const char* path, unsigned char* signature) {
    const UniqueFile file(std::fopen(path, "rb"));
    if (!file) return false;
    unsigned char extra = 0;
    // The second read tries for one byte more and must get none. A file that is one byte short
    // fails the first test and one that is a byte too long fails the second.
    return std::fread(signature, 1, kDovSignatureSize, file.get()) == kDovSignatureSize &&
           std::fread(&extra, 1, 1, file.get()) == 0;
}

// False covers several cases alike: a signature file that is missing or of the wrong length, a
// data file that cannot be opened, and a signature that does not match.
bool signatureMatches(const char* filePath, const char* signaturePath) {
    unsigned char signature[kDovSignatureSize] = {};
    if (!readSignature(signaturePath, signature)) return false;
    const UniqueFile file(std::fopen(filePath, "rb"));
    return file && verifySignature(file.get(), signature) == 0;
}

// The upload list of a service: Upload Data's request is the list itself;
// the other upload services carry it in their request record.
List* uploadsOf(int serviceId, void* request) {
    // The casts trust the service id to tell the type of the request, so a caller must pass the
    // record that belongs to its service. Services without uploads, and a null request, give a
    // null list.
    if (request == nullptr) return nullptr;
    switch (serviceId) {
        case SERVICE_UPLOAD_DATA: return static_cast<List*>(request);
        case SERVICE_UPLOAD_HW_SCAN: return static_cast<net::UploadHwScanRequest*>(request)->uploads;
        // The record of Upload Remote Inventory holds its list first.
        case SERVICE_UPLOAD_REMOTE_INVENTORY: return *static_cast<List**>(request);
        default: return nullptr;
    }
}

// A file downloaded whole whose answer the server then refused is no
// download the caller can use: it goes.
void dropRefusedDownload(PropList** reply) {
    // Both levels are tested because a failed call may leave the caller without a reply list, in
    // which case there is no file name to act on.
    if (reply == nullptr || *reply == nullptr) return;
    const char* path = getPropValueNoTrace(*reply, kFileDestinationPathProperty);
    if (path == nullptr) return;
    // The path is used here for the last time, before its property is taken out of the list. The
    // property goes even if the file could not be removed, so the caller never finds the name of a
    // refused download.
    if (std::remove(path) == 0) COMM_MID("Removed %s: the server refused the download", path);
    (void)rmPropEntry(*reply, kFileDestinationPathProperty);
}

}  // namespace

// Gives the level in force, which may be below the configured one after the certificate check at
// start.
int currentSecurityLevel() {
    return cur_sec;
}

// Returns a reference to the module's own record, so a caller sees later changes of the settings
// through it.
const ServerRecord& defaultServer() {
    return default_server;
}

// The table is not copied and must outlive its use. Null withdraws it: rescans then log that they
// cannot run, and an unknown-agent answer skips the callback.
void setAgentCalls(const AgentCalls* calls) {
    agentCalls.store(calls, std::memory_order_release);
}

// Builds the settings from the configuration, creates the services lock and starts the HTTP layer.
// Each failure undoes what was set up before it, in reverse order, so a failed start leaves
// neither a lock nor an open socket layer behind. pollingFlag may be null.
int initCommunication(int* pollingFlag) {
    if (initSocketIF() != 0) {
        COMM_ERROR("Error - Init communication unable to init socket IF");
        return SERVICE_FAILED;
    }
    CommSettings settings{};
    settings.useProxy = static_cast<std::int16_t>(agentUseProxy());
    copyText(settings.proxyHost, sizeof settings.proxyHost, configText(PROXY).c_str());
    settings.proxyPort = portOf(configNumber(PROXY_PORT));
    copyText(settings.serverHost, sizeof settings.serverHost, configText(SERVER).c_str());
    copyText(settings.serverPath, sizeof settings.serverPath, configText(PATH).c_str());
    settings.port = portOf(configNumber(PORT));
    settings.securePort = portOf(configNumber(SECURE_PORT));
    settings.clientAuthPort = portOf(configNumber(CLIENT_AUTH_SECURE_PORT));
    // One of the plain and secure ports may be missing, but the client-authentication port is
    // required at each level. Ports 0, 9999 and 9977 pass; 9090, 9999 and 0 are refused even at
    // level 0. An out-of-range value counts as 0 through portOf.
    if ((settings.port == 0 && settings.securePort == 0) || settings.clientAuthPort == 0) {
        COMM_ERROR("ERROR - Bad server port values");
        (void)closeSocketIF();
        return SERVICE_FAILED;
    }
    settings.securityLevel = static_cast<std::int8_t>(configNumber(SECURITY_LEVEL));
    // Kept as text for the comparison after the start, which decides whether the configuration has
    // to be updated.
    const std::string configuredId = configText(AGENTID);
    copyText(settings.agentId, sizeof settings.agentId, configuredId.c_str());
    copyText(settings.organization, sizeof settings.organization, configText(ORGANIZATION).c_str());

    // The lock has to exist before the start completes, because service calls fail while
    // services_lock is null.
    if (initRwl(&services_lock) != 0) {
        (void)closeSocketIF();
        return SERVICE_FAILED;
    }
    CommStartInfo info{};
    if (initHttpCommunication(&settings, &info) != 0) {
        (void)freeRwl(services_lock);
        // Reset after freeing, so that later calls see no lock instead of a freed one.
        services_lock = nullptr;
        (void)closeSocketIF();
        return SERVICE_FAILED;
    }
    if (pollingFlag != nullptr) *pollingFlag = info.pollingFlag;
    (void)setAgentCacheIntValue(AGENT_CERTIFICATE_START_DATE, info.caStart);
    (void)setAgentCacheIntValue(AGENT_CERTIFICATE_EXPIRATION_DATE, info.caEnd);
    (void)writeAllToAgentCache();
    // The identifier may have come from the client certificate.
    char idText[kScpInt64TextSize] = "";
    (void)dovInt64toA(idText, info.agentId);
    // The comparison is between texts, so the configuration is rewritten when the identifier
    // changed or was written differently. A failure to store it is logged but does not undo the
    // start: the services already work with the identifier.
    if (configuredId != idText && setConfigurationValue(AGENTID, idText) != kConfOk)
        COMM_ERROR("Cannot store the agent identifier %s in the configuration", idText);
    return SERVICE_OK;
}

// Sets up the default server, the level in force and the services from the given settings, without
// taking the services lock; initCommunication calls it during the start. The results go to info,
// which is reset first so that it holds no values from an earlier start.
int initHttpCommunication(const CommSettings* settings, CommStartInfo* info) {
    if (settings == nullptr || info == nullptr) return SERVICE_FAILED;
    *info = CommStartInfo{};
    std::int64_t agentId = aToDovInt64(settings->agentId);
    char hostName[kSettingTextSize] = "";
    if (dov_get_hostname(hostName, sizeof hostName) != 0) {
        COMM_ERROR("Error - Init communication unable to take the host name");
        return SERVICE_FAILED;
    }
    (void)getQorvexInfo(&info->qorvexStatus, info->qorvexVersion, sizeof info->qorvexVersion,
                        &info->caStart, &info->caEnd);
    ProxyPtr proxy;
    if (settings->useProxy != 0) {
        proxy.reset(newProxy(settings->proxyHost, settings->proxyPort));
        if (!proxy) return SERVICE_FAILED;
    }
    // The record is cleared before it is filled, so nothing of an earlier server remains. Its
    // level is written again further down, once the certificate check has settled the final one.
    default_server = ServerRecord{};
    copyText(default_server.host, sizeof default_server.host, settings->serverHost);
    copyText(default_server.path, sizeof default_server.path, settings->serverPath);
    default_server.port = settings->port;
    default_server.securePort = settings->securePort;
    default_server.clientAuthPort = settings->clientAuthPort;
    default_server.securityLevel = static_cast<char>(settings->securityLevel);

    int level = settings->securityLevel;
    if (level != kLevelPlain && level != kLevelServerAuth && level != kLevelClientAuth) {
        COMM_ERROR("ERROR - Bad server security level: %d", level);
        return SERVICE_FAILED;
    }
    // Runs for level 2 alone and may change both level and agentId, so the identifier and the URL
    // are taken after it. If the certificate has expired, level is 1 from here on and the URL uses
    // the secure port instead of the client-authentication port.
    if (level == kLevelClientAuth && !checkClientCertificate(&level, info, &agentId))
        return SERVICE_FAILED;
    info->agentId = agentId;

    const UrlPtr url = defaultUrlFor(default_server, level, true);
    if (!url) return SERVICE_FAILED;
    // The level takes effect once a URL for it exists, and the record is brought in line with it,
    // so the two agree after a lowered level.
    cur_sec = level;
    default_server.securityLevel = static_cast<char>(level);

    char downloadDir[kDownloadDirSize] = "";
    (void)copyBounded(downloadDir, sizeof downloadDir, std::string(tempDir) + "/");
    // Success is 1 here, not 0. The URL and the proxy are freed when this function returns, so the
    // services must not hold on to these pointers.
    if (initServices(url.get(), proxy.get(), agentId, settings->organization, hostName,
                     downloadDir) != 1)
        return SERVICE_FAILED;
    COMM_MIN("OK - Init Communication");
    return SERVICE_OK;
}

// Applies a new security level, a new agent identifier or both; other fields of the settings are
// not read. The caller must hold the services lock exclusively, as changeCommSettings does,
// because calls in progress read cur_sec.
int changeHttpCommSettings(const CommSettings* settings) {
    if (settings == nullptr) return SERVICE_FAILED;
    const int level = settings->securityLevel;
    COMM_MAX("changeHttpCommSettings from %d to %d", cur_sec, level);
    if (level != kLevelPlain && level != kLevelServerAuth && level != kLevelClientAuth) {
        COMM_ERROR("Unkwon security level %d", level);
        return SERVICE_FAILED;
    }
    UrlPtr url;
    // A new URL is needed just when the level changes, since it selects the protocol and the port.
    // Going from 0 to 2 keeps the host and path and moves from HTTP on the plain port to HTTPS on
    // the client-authentication port.
    if (level != cur_sec) {
        url = defaultUrlFor(default_server, level, false);
        if (!url) return SERVICE_FAILED;
    }
    std::int64_t agentId = 0;
    // An empty identifier means "leave it alone", not "set it to zero"; null is then passed on for
    // it.
    const bool newId = settings->agentId[0] != '\0';
    if (newId) agentId = aToDovInt64(settings->agentId);
    // Nothing changes when a new copy cannot be made.
    if ((url || newId) && changeDefaultSettings(url.get(), nullptr, newId ? &agentId : nullptr,
                                                nullptr, nullptr, nullptr) != 0) {
        COMM_ERROR("Cannot change the communication settings");
        return SERVICE_FAILED;
    }
    // Reached after the services accepted the change, or when there was nothing to hand to them,
    // so a refused change leaves the old level in force.
    cur_sec = level;
    default_server.securityLevel = static_cast<char>(level);
    return SERVICE_OK;
}

int closeHttpCommunication() {
    COMM_MIN("Qorvex status is %d", getQorvexStatus());
    closeServices();
    COMM_MIN("OK - Close Communication");
    return SERVICE_OK;
}

// The exclusive lock waits for running calls to finish and holds back new ones, so no call sees
// the new level with the old URL. Without a lock, before the start or after the close, the change
// is refused.
int changeCommSettings(const CommSettings* settings) {
    COMM_MIN("Get lock and call changeHttpCommSettings");
    if (services_lock == nullptr || writeLock(services_lock) != 0) return SERVICE_FAILED;
    const int result = changeHttpCommSettings(settings);
    if (!release()) return SERVICE_FAILED;
    return result;
}

// Stops the socket layer but frees nothing: the lock and the services remain until
// closeCommunication. Failure is -1 here, not a SERVICE_ code.
int stopCommunication() {
    COMM_MIN("Stopping socket IF...");
    if (stopSocketIF() != 0) {
        COMM_ERROR("Error - stopService unable to stop socket IF");
        return -1;
    }
    return 0;
}

// The lock is freed first, so no service call may still be running or waiting on it. Afterwards
// services_lock is null and later calls return SERVICE_FAILED. The outcomes of the closing steps
// are ignored and the result is 0.
int closeCommunication() {
    COMM_MIN("free lock and call closeHttpCommunication");
    if (services_lock != nullptr) (void)freeRwl(services_lock);
    services_lock = nullptr;
    (void)closeSocketIF();
    (void)closeHttpCommunication();
    return 0;
}

int ctrlHttpCommService(ServerRecord* server, int serviceId, void* request, List* uploads,
                        void* reply, std::int16_t timeout) {
    // Stays null without a server record, and executeService then works with the default settings
    // made at start.
    UrlPtr url;
    if (server != nullptr) {
        // TLS stays TLS: a toolkit without CA certificate does not make the
        // call fall back to plain HTTP.
        Endpoint endpoint{};
        // The current level picks the port from the given record; the record's own level is not
        // consulted. At level 1 a call goes to its securePort over HTTPS.
        if (!endpointFor(*server, cur_sec, &endpoint)) {
            COMM_ERROR("Undefined communication status %d", cur_sec);
            return SERVICE_FAILED;
        }
        url.reset(newUrl(endpoint.protocol, server->host, portOf(endpoint.port),
                         absolutePath(server->path).c_str()));
        if (!url) return SERVICE_FAILED;
    } else if (cur_sec != kLevelPlain && cur_sec != kLevelServerAuth &&
               cur_sec != kLevelClientAuth) {
        COMM_ERROR("Undefined communication status %d", cur_sec);
        return SERVICE_FAILED;
    }
    const char* name = nameOf(serviceId);
    COMM_MIN("ctrlCommService - Executing %d-%s service ... ", serviceId, name);
    ServiceControlData control{};
    const int code = executeService(url.get(), nullptr, serviceId, request, uploads, reply,
                                    &control, static_cast<std::uint16_t>(timeout));
    // SCP_OK says that the exchange itself worked. Just then is control filled with an answer
    // worth reading: first its ok flag, then the server's status.
    if (code != SCP_OK) return mapScpCode(serviceId, code);
    if (control.ok == 0) {
        COMM_ERROR("ctrlCommService - Service %d-%s remote error", serviceId, name);
        return SERVICE_FAILED;
    }
    return mapVerdict(serviceId, control);
}

// Runs one service call under the shared lock and then carries out what the server's answer asks
// for. The lock is released before that follow-up, so a long rescan or the unknown-agent callback
// does not hold up a settings change that waits for exclusive access.
int ctrlCommService(ServerRecord* server, int serviceId, void* payload, void* answer,
                    std::int16_t timeout) {
    COMM_MAX("get lock and call ctrlHttpCommService");
    if (!takeShared()) return SERVICE_FAILED;
    if (serviceId == SERVICE_PING) {
        // The payload of a ping is an int that tells whether to send it at all. Zero or a null
        // payload ends the call here, with the lock released and nothing sent.
        const int pingNeeded = payload != nullptr ? *static_cast<const int*>(payload) : 0;
        COMM_MID("PING command, ping_needed=%d", pingNeeded);
        if (pingNeeded == 0) {
            COMM_MID("Ping not needed...");
            if (!release()) {
                COMM_ERROR("releaseLock failed...");
                return SERVICE_FAILED;
            }
            return SERVICE_PING_NOT_NEEDED;
        }
    }
    int result = ctrlHttpCommService(server, serviceId, payload, uploadsOf(serviceId, payload),
                                     answer, timeout);
    if (!release()) {
        COMM_ERROR("releaseLock failed...");
        return SERVICE_FAILED;
    }
    // COMM_STEP_ values are internal and are turned into SERVICE_ results here; others pass
    // through unchanged. The two sets share one int, so their values must not overlap.
    switch (result) {
        case COMM_STEP_OK: result = SERVICE_OK; break;
        case COMM_STEP_CLOCK_SET: result = SERVICE_CLOCK_SET; break;
        case COMM_STEP_UNKNOWN_AGENT:
            (void)setAgentCacheIntValue(AGENT_STATE, 0);
            // The cached state is already 0 when the callback runs. The caller is told to plug in
            // again whether or not a table of agent calls is present.
            if (const AgentCalls* calls = agentCalls.load(std::memory_order_acquire))
                calls->unknownAgent();
            result = SERVICE_PLUG_IN_AGAIN;
            break;
        case COMM_STEP_HW_RESCAN:
            // The service call itself succeeded, so its result is SERVICE_OK whatever the rescan
            // gives. The rescan runs before this function returns, unless the caller holds a
            // permission it waits for.
            rescan(TASK_HW_SCAN, runHwRescan);
            result = SERVICE_OK;
            break;
        case COMM_STEP_SW_RESCAN:
            rescan(TASK_SW_SCAN, runSwRescan);
            result = SERVICE_OK;
            break;
        default: break;
    }
    // This test has to follow the switch, which turns COMM_STEP_OK into SERVICE_OK; before it, a
    // good download could be taken for a refused one and deleted.
    if (serviceId == SERVICE_DOWNLOAD_FILE && result != SERVICE_OK)
        dropRefusedDownload(static_cast<PropList**>(answer));
    COMM_MAX("ctrlCommService returning %d", result);
    return result;
}

// Fetches one file without going through a service, so there is no status line and no verdict to
// map. It takes no lock itself: dovGetFile wraps it in the shared lock. A null server stands for
// the default server.
int dovGetFileFromServer(ServerRecord* server, char* localPath, int size, int appendName) {
    const ServerRecord& record = server != nullptr ? *server : default_server;
    Endpoint endpoint{};
    // No fallback to plain HTTP here: the level alone decides.
    if (!endpointFor(record, cur_sec, &endpoint)) {
        COMM_ERROR("Communication status %d undefined", cur_sec);
        return SERVICE_FAILED;
    }
    const UrlPtr url(newUrl(endpoint.protocol, record.host, portOf(endpoint.port),
                            absolutePath(record.path).c_str()));
    if (!url) return SERVICE_FAILED;
    COMM_MIN("dovGetFileFromServer - Dowloading from %s:%d/%s to %s", record.host, endpoint.port,
             record.path, localPath);
    // localPath is both input and output: with appendName set it starts as a directory and is
    // afterwards used as the path of the file. size is the room in that buffer.
    const int code = retrieveFile(url.get(), nullptr, localPath, size, kDownloadTimeout, appendName);
    const char* outcome = nullptr;
    int result = SERVICE_FAILED;
    switch (code) {
        case SCP_OK:
            COMM_MID("dovGetFileFromServer - Download of %s from %s:%d/%s -> ok", localPath,
                     record.host, endpoint.port, record.path);
            return SERVICE_OK;
        case SCP_CONNECT_ERROR:
            outcome = "local connection error (%d)";
            result = SERVICE_CONNECTION_FAILED;
            break;
        case SCP_HTTP_ERROR: outcome = "http error (%d)"; break;
        case SCP_IO_ERROR:
            outcome = "I/O error (%d)";
            result = SERVICE_CONNECTION_FAILED;
            break;
        case SCP_DATA_FORMAT_ERROR: outcome = "data format error (%d)"; break;
        case SCP_PROTOCOL_NOT_SUPPORTED: outcome = "protocol error error (%d)"; break;
        case SCP_INTERNAL_ERROR: outcome = "local internal error (%d)"; break;
        default: outcome = "unknown error (%d)"; break;
    }
    // Each outcome text holds exactly one %d, which takes the code as the last argument; a new
    // text has to keep to that.
    const std::string format =
        std::string("dovGetFileFromServer - Download of %s from %s:%d/%s -> ") + outcome;
    COMM_ERROR(format.c_str(), localPath, record.host, endpoint.port, record.path, code);
    return result;
}

int dovGetFile(ServerRecord* server, char* localPath, int size, int appendName) {
    COMM_MAX("Get the signed file %s from server", server != nullptr ? server->path : "");
    if (!takeShared()) return SERVICE_FAILED;
    const int result = dovGetFileFromServer(server, localPath, size, appendName);
    if (!release()) return SERVICE_FAILED;
    return result;
}

// Downloads a file and its signature, and leaves the file in place if the two match. server->path
// is changed in place: it loses a leading certificate mark or gains the signature suffix, so the
// caller's record cannot be used again as it was.
int dovGetSignedFileFromServer(ServerRecord* server, char* localDirectory, int size) {
    if (server == nullptr || localDirectory == nullptr || size <= 0) return SERVICE_FAILED;
    COMM_MAX("Get the file %s and its signature from server", server->path);
    const std::string directory(localDirectory);
    std::string filePath = directory;
    // Each path gets its own buffer of size characters, starting with the directory, so the
    // download can complete the name in it. The rest is filled with zeros, and c_str() is read up
    // to the first of them.
    filePath.resize(static_cast<std::size_t>(size), '\0');
    std::string signaturePath = filePath;

    const bool certificate = server->path[0] == kCertificateMark;
    // The mark is not part of the name on the server: "Scert.pem" is requested as "cert.pem".
    // memmove is needed because source and target overlap, and the extra 1 moves the terminator
    // along.
    if (certificate)
        std::memmove(server->path, server->path + 1, std::strlen(server->path + 1) + 1);
    const std::size_t pathLength = strnlen(server->path, sizeof server->path);
    // A signature name cut short would fetch some other file as the signature.
    if (!certificate && pathLength + std::strlen(kSignatureSuffix) >= sizeof server->path) {
        COMM_ERROR("dovGetSignedFile - The path %s leaves no room for its signature name",
                   server->path);
        return SERVICE_FAILED;
    }
    // The finer results of dovGetFile, such as SERVICE_CONNECTION_FAILED, are reduced to
    // SERVICE_FAILED here.
    if (dovGetFile(server, filePath.data(), size, 1) != SERVICE_OK) return SERVICE_FAILED;
    if (certificate) {
        COMM_MID("dovGetSignedFile - Certificate file: no signature file needed.");
        return SERVICE_OK;
    }
    // Writes the suffix over the old terminator, so "agent.tar" becomes "agent.tar.sign2". The
    // length check above guarantees the room.
    std::memcpy(server->path + pathLength, kSignatureSuffix, std::strlen(kSignatureSuffix) + 1);
    // Without its signature the file cannot be checked, so it is removed and not left behind
    // unverified.
    if (dovGetFile(server, signaturePath.data(), size, 1) != SERVICE_OK) {
        (void)std::remove(filePath.c_str());
        return SERVICE_FAILED;
    }
    // On a mismatch both files go, so the caller finds no file it might use by mistake. On a match
    // the signature has done its work and is removed alone.
    if (!signatureMatches(filePath.c_str(), signaturePath.c_str())) {
        COMM_ERROR("dovGetSignedFile - The signature of %s is not valid", filePath.c_str());
        (void)std::remove(filePath.c_str());
        (void)std::remove(signaturePath.c_str());
        return SERVICE_FAILED;
    }
    (void)std::remove(signaturePath.c_str());
    return SERVICE_OK;
}

int dovMoveFile(ServerRecord* server, const char* fileName) {
    COMM_MAX("Entry of function");
    if (server == nullptr || fileName == nullptr) return SERVICE_FAILED;
    // With agent_base_dir set to "/opt/wexagent" the files are taken from "/opt/wexagent/kavtmp".
    const std::string source = configText(AGENT_BASE_DIR) + "/" + kDropDirectory;
    return moveFile(server->path, fileName, source.c_str()) == 0 ? SERVICE_OK : SERVICE_FAILED;
}

// Gets a file from the server, with its signature check, or from the local drop directory, which
// involves no signature. localPath is the target directory in the first case and is passed on as
// the file name in the second; size is not used then.
int dovGetSignedFile(ServerRecord* server, char* localPath, int size, int source) {
    if (source != FILE_FROM_SERVER && source != FILE_FROM_DROP_DIRECTORY) {
        COMM_ERROR("source of files not supported");
        return SERVICE_FAILED;
    }
    // Held for the whole sequence, so the level cannot change between the file and its signature.
    // For a server download dovGetFile takes the shared lock a second time inside this one, once
    // per transfer.
    if (!takeShared()) {
        COMM_ERROR("readLock unsuccessfull");
        return SERVICE_FAILED;
    }
    const int result = source == FILE_FROM_SERVER
                           ? dovGetSignedFileFromServer(server, localPath, size)
                           : dovMoveFile(server, localPath);
    // A failed release overrides the result, so SERVICE_FAILED can be returned even though the
    // file is already in place.
    if (!release()) {
        COMM_ERROR("releaseLock unsuccessfull");
        return SERVICE_FAILED;
    }
    return result;
}

}  // namespace wex::agent
