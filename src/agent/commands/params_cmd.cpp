// The download-parameters command (service 8) and the read-parameters
// command of the front end (a key=value file and a local directory).
#include "agent/commands/cmdfuncs.h"
#include "agent/commands/command_functions.h"
#include "agent/commands/params.h"
#include "agent/services/comm_service.h"
#include "agent/state/agent_trace.h"
#include "agent/state/cache_file.h"
#include "agent/state/prop_agent.h"
#include "common/prop_file.h"

namespace wex::agent {

// Two commands feed a property list to processParameters, which applies it. The download command
// lets ctrlCommService fill a list made beforehand and maps the service's answer to a command
// result, while the read command parses the file named in its argument and passes on the local
// directory given with it. Both put the list under a PropListPtr, so it lives through the
// processing and is released on return.
int dovAgentDownloadParametersCommand(CommandRequest* /*request*/, void* /*arg*/) {
    constexpr const char* kName = "dovAgentDownloadParametersCommand";
    PropList* answer = createList(sizeof(PropEntry));
    if (answer == nullptr) {
        detail::error(TRACE_SERVICES, __FILE__, kName, __LINE__,
                      "ERROR dovAgentDownloadParametersCommand - createList has failed!");
        return CMD_FAILED;
    }
    const int rc = ctrlCommService(nullptr, SERVICE_DOWNLOAD_PARAMETERS, nullptr, &answer,
                                   serviceTimeoutForCall());
    // The owner is made after the call because ctrlCommService gets the address of answer and may
    // leave a different pointer there; an owner built earlier would hold the old one.
    const detail::PropListPtr owner(answer);
    // Failure is the starting value, so the default branch only has to log.
    int result = CMD_FAILED;
    switch (rc) {
        case SERVICE_OK:
            detail::trace(TRACE_SERVICES, __FILE__, kName, __LINE__,
                          "Net service for Download parameters OK");
            result = processParameters(answer, nullptr);
            break;
        case SERVICE_CONNECTION_FAILED:
            detail::trace(TRACE_SERVICES, __FILE__, kName, __LINE__,
                          "dovAgentDownloadParametersCommand - Connection error");
            result = CMD_NO_CONNECTION;
            break;
        case SERVICE_PING_NOT_NEEDED:
            detail::trace(TRACE_SERVICES, __FILE__, kName, __LINE__,
                          "dovAgentDownloadParametersCommand - Nothing to update");
            result = CMD_DONE;
            break;
        case SERVICE_INVALID_CATALOG:
            // The catalogue processing takes the place of processParameters here: the answer is
            // not applied, yet the command counts as done.
            executeInvalidCatalogProcessing(SERVICE_INVALID_CATALOG);
            detail::trace(TRACE_SERVICES, __FILE__, kName, __LINE__,
                          "dovAgentDownloadParametersCommand - Parameters update not executed "
                          "because of a cache reset");
            result = CMD_DONE;
            break;
        default:
            detail::error(TRACE_SERVICES, __FILE__, kName, __LINE__,
                          "dovAgentDownloadParametersCommand - Parameters update fail");
            break;
    }
    wex::typed::traceMax(TRACE_SERVICES, __FILE__, kName, __LINE__,
                         "dovAgentDownloadParametersCommand - Returning %d", result);
    return result;
}

// Returns what processParameters returns, or 0 when no list could be made from the file.
int dovAgentReadParametersCommand(CommandRequest* /*request*/, void* arg) {
    constexpr const char* kName = "dovAgentReadParametersCommand";
    detail::trace(TRACE_AGENT_CLI, __FILE__, kName, __LINE__, "dovAgentReadParametersCommand : entry");
    const auto* args = static_cast<const ReadParametersArgs*>(arg);
    const char* path = args != nullptr ? args->path : nullptr;
    PropList* list = nullptr;
    const int rc = createPropList(path, &list);
    int result = 0;
    if (rc == PROP_OK) {
        // Ownership starts only with PROP_OK; the other branches just log and do not use the list.
        const detail::PropListPtr owner(list);
        result = processParameters(list, args->localDirectory);
    } else if (rc == PROP_CANNOT_OPEN || rc == PROP_NULL_ARG) {
        detail::error(TRACE_CORE, __FILE__, kName, __LINE__, "%s - file not found.", path);
    } else {
        detail::error(TRACE_CORE, __FILE__, kName, __LINE__, "%s - could not parse the file", path);
    }
    detail::trace(TRACE_AGENT_CLI, __FILE__, kName, __LINE__, "dovAgentReadParametersCommand : exit");
    return result;
}

}  // namespace wex::agent
