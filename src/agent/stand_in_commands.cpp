// Placeholder command functions and hooks; the modules that own them
// (certificate import) replace this file.
#include <cstdint>

#include "agent/cert_import.h"
#include "agent/cmdfuncs.h"
#include "agent/command_functions.h"
#include "agent_trace.h"

namespace wex::agent {

#define STAND_IN_TRACE(...) detail::trace(TRACE_SERVICES, __FILE__, __func__, __LINE__, __VA_ARGS__)

namespace {

// A command whose module is not part of this build: nothing to do.
int nothingToDo(const char* name) {
    STAND_IN_TRACE("%s - not available in this build, nothing done", name);
    return CMD_DONE;
}

}  // namespace

int impCert(const char*, const char*) {
    (void)nothingToDo("impCert");
    return -1;
}
int reloadConfiguration() {
    (void)nothingToDo("reloadConfiguration");
    return -1;
}
}  // namespace wex::agent
