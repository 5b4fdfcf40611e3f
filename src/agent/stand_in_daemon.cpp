// Placeholders for the daemon's calls into the scanner integration, the
// plug-in scheduling and the clone clean-up; the modules that own them
// replace this file piece by piece.
#include "agent/stand_in_daemon.h"

#include <cstring>

#include "agent_trace.h"

namespace wex::agent {

namespace {

void notAvailable(const char* name) {
    detail::trace(TRACE_START_STOP, __FILE__, name, __LINE__,
                  "%s - not available in this build, nothing done", name);
}

}  // namespace

int initNyxinfo() {
    notAvailable("initNyxinfo");
    return 0;
}

int getNyxIni(char* buffer, int size) {
    if (buffer != nullptr && size > 0) std::memset(buffer, 0, static_cast<std::size_t>(size));
    return 0;
}

int runNyxtask(int, int) {
    notAvailable("runNyxtask");
    return 0;
}

void dovScanInventoryCommandStop() {}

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
