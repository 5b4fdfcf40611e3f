// The plug-in command: registers the agent with the management server and
// acts on the server's verdict (known, unknown, catalogue invalid, denied).
#include <array>
#include <cstdint>
#include <string>

#include "agent/commands/cmdfuncs.h"
#include "agent/commands/command_functions.h"
#include "agent/schedule/queue_ops.h"
#include "agent/services/comm_service.h"
#include "agent/state/agent_trace.h"
#include "agent/state/hostname.h"
#include "agent/state/platform_identity.h"
#include "agent/state/prop_agent.h"
#include "common/config_store.h"
#include "common/prop_file.h"

namespace wex::agent {

namespace {

// A request is built from configuration values, cached agent numbers and the host name, sent
// through ctrlCommService, and the service's answer is turned into a command result. The steps run
// strictly in that order, and a request that cannot be built is not sent. The answer also changes
// shared state on its way: the connection mark, the agent state in the cache, and the queue
// through the upload or the catalogue processing. That cached state in turn decides one property
// of the next request.
constexpr const char* kAgentVersion = "7.5.0.119";
// The trace text in pluggedIn spells out the same 5 seconds, so the two change together.
constexpr int kUploadAfterPlugIn = 5;

// Buffer sizes of the configuration values sent.
constexpr int kSecurityLevelSize = 25;
constexpr int kScanGroupSize = 121;
constexpr int kUserDataSize = 121;
constexpr int kDsdEnabledSize = 8;
constexpr std::size_t kHostNameSize = 129;

// Owns the request list for the length of the command.
struct RequestList {
    // Starts null; buildRequest passes its address to addPropToList, which works on the list
    // through it.
    PropList* list = nullptr;
    RequestList() = default;
    // A copy would hold the same pointer, and both destructors would delete the one list.
    RequestList(const RequestList&) = delete;
    RequestList& operator=(const RequestList&) = delete;
    ~RequestList() { deletePropList(list); }
};

// A configuration value, empty when it cannot be read.
std::string configValue(int key, int size, int* rc = nullptr) {
    std::string buffer(static_cast<std::size_t>(size), '\0');
    const int got = getConfigurationValue(key, buffer.data(), size);
    // The code goes out through rc because an empty result alone does not tell an unreadable value
    // from one that is set but empty.
    if (rc != nullptr) *rc = got;
    if (got != kConfOk) return {};
    // Cuts the string at the terminator: a four-letter value in a 121-byte buffer gets length 4.
    // Without this the zero padding would count as content and the empty() test on the user data
    // would not work.
    buffer.resize(buffer.find('\0'));
    return buffer;
}

std::string agentNumber(int id) {
    // Preset so that the text is well defined even if the cache read is ignored as failed.
    std::int64_t value = 0;
    (void)getAgentCacheIntValue(id, &value);
    return std::to_string(value);
}

// The properties of a plug-in request in their order: false when the
// request cannot be built.
bool buildRequest(PropList** request) {
    std::int64_t state = 0;
    if (const int rc = getAgentCacheIntValue(AGENT_STATE, &state); rc != 0) {
        SERVICES_ERROR("dovAgentGetNodeCommand - Unable to get agent status (%d)", rc);
        // An unreadable state counts as not plugged in, which makes forceDeniedPlugin "false". The
        // property is "true" only for state 1, the value unknownAgentPlugged stores after an
        // accepted plug-in.
        state = 0;
    }
    const std::array<std::pair<const char*, std::string>, 8> fixed = {{
        {"agentVersion", kAgentVersion},
        {"osName", kAgentOsArch},
        {"securityLevel", configValue(SECURITY_LEVEL, kSecurityLevelSize)},
        {"scanGroupName", configValue(SCAN_GROUP, kScanGroupSize)},
        {"catalogMajorVersion", agentNumber(kLocalCatalogMajorId)},
        {"catalogMinorVersion", agentNumber(kLocalCatalogMinorId)},
        {"catalogHash", agentNumber(kLocalCatalogHashId)},
        {"forceDeniedPlugin", state == 1 ? "true" : "false"},
    }};
    // These eight are required: the first that cannot be added gives up the request.
    for (const auto& [name, value] : fixed)
        if (addPropToList(request, name, value.c_str()) != PROP_OK) return false;

    constexpr std::array<std::pair<const char*, int>, 3> userData = {
        {{"userdata1", USERDATA1}, {"userdata2", USERDATA2}, {"userdata3", USERDATA3}}};
    for (const auto& [name, key] : userData) {
        const std::string value = configValue(key, kUserDataSize);
        // User data is optional. An empty or unreadable value is left out, but one that is present
        // and cannot be added fails the request.
        if (!value.empty() && addPropToList(request, name, value.c_str()) != PROP_OK) return false;
    }

    int rc = 0;
    const std::string dsd = configValue(DSD_ENABLED, kDsdEnabledSize, &rc);
    // Neither a failed read nor a failed add stops the request here; it goes out without this
    // property, unlike the host name below.
    if (rc != kConfOk) {
        detail::error(TRACE_SYSTEM, __FILE__, __func__, __LINE__,
                      "dovAgentGetNodeCommand: error reading dsd_enabled flag from memory!");
    } else if (addPropToList(request, "dsdEnabled", dsd.c_str()) != PROP_OK) {
        SERVICES_ERROR("failed to append plugin property %s value %s, addPropToList", "dsdEnabled",
                       dsd.c_str());
    }

    std::array<char, kHostNameSize> host{};
    if (const int got = dov_get_hostname(host.data(), host.size()); got != 0) {
        SERVICES_ERROR("failed to get hostname dov_get_hostname rc: %d", got);
        return false;
    }
    if (const int added = addPropToList(request, "hostname", host.data()); added != PROP_OK) {
        SERVICES_ERROR("failed to append plugin property %s value %s, addPropToList rc: %d",
                       "hostname", host.data(), added);
        return false;
    }
    return true;
}

// A plug-in the server accepted: the agent counts as plugged in and its
// staged results go up shortly.
void pluggedIn() {
    setConnectionUp();
    // The 1 also takes a waiting cache reset out of the queue, and the call ends a pending re-plug
    // cycle and writes the agent cache.
    unknownAgentPlugged(1);
    SERVICES_TRACE("dovAgentGetNodeCommand - Schedule data upload in 5 seconds");
    scheduleDataUpload(kUploadAfterPlugIn);
}

// Answers that show the server was reached mark the connection as up, even when they refuse the
// agent. A failed connection and unlisted codes leave the mark alone.
int commandResult(int service) {
    switch (service) {
        case SERVICE_PLUG_IN_AGAIN:
            SERVICES_TRACE(
                "dovAgentGetNodeCommand - First plug-in to server, resetting cache data");
            [[fallthrough]];
        // A first plug-in and a repeated one are handled alike and differ only in the trace.
        case SERVICE_OK:
            pluggedIn();
            return CMD_DONE_DEQUEUE;
        case SERVICE_CONNECTION_FAILED:
            SERVICES_TRACE("dovAgentGetNodeCommand - Connection error");
            SERVICES_ERROR(
                "Could not connect to server - check if it is up&runnig and if address "
                "specified in wexagent.ini is correct.");
            return CMD_NO_CONNECTION;
        case SERVICE_CLOCK_SET:
            setConnectionUp();
            return 7;
        case SERVICE_UNKNOWN_DIVISION:
            setConnectionUp();
            return CMD_FAILED;
        case SERVICE_UNKNOWN_NODE:
            // The state is cleared before the whole cache is written, so the written copy already
            // holds 0 and the next request no longer sends "true".
            setConnectionUp();
            (void)setAgentCacheIntValue(AGENT_STATE, 0);
            SERVICES_TRACE("dovAgentGetNodeCommand - Unknown node id/division id");
            (void)writeAllToAgentCache();
            return CMD_FAILED;
        case SERVICE_INVALID_CATALOG:
        case SERVICE_INVALID_CATALOG_TIMESTAMP:
            setConnectionUp();
            // The service code is handed on, as the same function handles both catalogue answers
            // and the denied plug-in.
            executeInvalidCatalogProcessing(service);
            return 6;
        case SERVICE_PLUGIN_DENIED:
            setConnectionUp();
            executeInvalidCatalogProcessing(service);
            return 12;
        default:
            SERVICES_ERROR("dovAgentGetNodeCommand - Unable to plug-in");
            return CMD_FAILED;
    }
}

}  // namespace

int dovAgentGetNodeCommand(CommandRequest* /*request*/, void* /*arg*/) {
    RequestList request;
    // Stays in force when the request cannot be built; the server is not contacted then.
    int result = CMD_FAILED;
    if (buildRequest(&request.list)) {
        const int service = ctrlCommService(nullptr, SERVICE_PLUGIN, request.list, nullptr,
                                            serviceTimeoutForCall());
        result = commandResult(service);
    }
    SERVICES_TRACE("dovAgentGetNodeCommand returning %d", result);
    return result;
}

}  // namespace wex::agent
