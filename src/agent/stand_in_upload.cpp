// Placeholder for the upload of staged scan results; the upload module
// replaces this file. Nothing is sent, nothing deleted.
#include "agent/command_functions.h"
#include "agent/upload.h"
#include "agent_trace.h"

namespace wex::agent {

int dovAgentUploadDataCommand(CommandRequest* /*request*/, void* /*arg*/) {
    detail::trace(TRACE_SERVICES, __FILE__, __func__, __LINE__,
                  "%s - not available in this build, nothing done", "dovAgentUploadDataCommand");
    return CMD_DONE;
}

int uploadData(int scanType, const char* /*directory*/, int /*renameWithServerTime*/) {
    detail::trace(TRACE_SERVICES, __FILE__, __func__, __LINE__,
                  "uploadData - not available in this build, type %d not sent", scanType);
    return 0;
}

}  // namespace wex::agent
