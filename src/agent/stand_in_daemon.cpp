// Placeholders for the daemon's calls into the plug-in scheduling and the
// clone clean-up; the modules that own them replace this file piece by piece.
#include "agent/stand_in_daemon.h"

#include "agent_trace.h"

namespace wex::agent {

namespace {

void notAvailable(const char* name) {
    detail::trace(TRACE_START_STOP, __FILE__, name, __LINE__,
                  "%s - not available in this build, nothing done", name);
}

}  // namespace

int schedulePlugin(int) {
    notAvailable("schedulePlugin");
    return 0;
}

int deleteCacheUploadFiles() {
    notAvailable("deleteCacheUploadFiles");
    return 1;
}

void deleteLogAndFfdcFiles() {}

}  // namespace wex::agent
