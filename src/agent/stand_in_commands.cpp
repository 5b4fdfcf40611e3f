// Placeholder command functions and scheduler hooks; the modules that own
// them (plug-in, parameters, use and dependency scans, self-update, cache
// reset, certificate polling) replace this file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "agent/cert_import.h"
#include "agent/cmdfuncs.h"
#include "agent/command_functions.h"
#include "agent/prop_cmds.h"
#include "agent/scheduler.h"
#include "agent_trace.h"
#include "common/base_dir.h"

namespace wex::agent {

#define STAND_IN_TRACE(...) detail::trace(TRACE_SERVICES, __FILE__, __func__, __LINE__, __VA_ARGS__)
#define STAND_IN_ERROR(...) \
    detail::error(TRACE_START_STOP, __FILE__, __func__, __LINE__, __VA_ARGS__)

namespace {

// A command whose module is not part of this build: nothing to do.
int nothingToDo(const char* name) {
    STAND_IN_TRACE("%s - not available in this build, nothing done", name);
    return CMD_DONE;
}

}  // namespace

int dovAgentGetNodeCommand(CommandRequest*, void*) {
    return nothingToDo("dovAgentGetNodeCommand");
}
int dovCertificatePollingCommand(CommandRequest*, void*) {
    return nothingToDo("dovCertificatePollingCommand");
}
int dovAgentDownloadParametersCommand(CommandRequest*, void*) {
    return nothingToDo("dovAgentDownloadParametersCommand");
}
int dovAgentResetCacheCommand(CommandRequest*, void*) {
    (void)nothingToDo("dovAgentResetCacheCommand");
    return CMD_DONE_DEQUEUE;  // a reset leaves the queue after one run
}
int dovSystemUseSnapshotCommand(CommandRequest*, void*) {
    return nothingToDo("dovSystemUseSnapshotCommand");
}
int dovSystemUseReportCommand(CommandRequest*, void*) {
    return nothingToDo("dovSystemUseReportCommand");
}
int dovAgentCheckForNewAgentCommand(CommandRequest*, void*) {
    return nothingToDo("dovAgentCheckForNewAgentCommand");
}
int dovSystemDependencyScanCommand(CommandRequest*, void*) {
    return nothingToDo("dovSystemDependencyScanCommand");
}
int dovSystemDependencyReportCommand(CommandRequest*, void*) {
    return nothingToDo("dovSystemDependencyReportCommand");
}

int schedulePlugin(int) {
    (void)nothingToDo("schedulePlugin");
    return 0;
}
void scheduleResetCache(int) { (void)nothingToDo("scheduleResetCache"); }
void scheduleDataUpload(int) { (void)nothingToDo("scheduleDataUpload"); }
void scheduleInventoryScan(int) { (void)nothingToDo("scheduleInventoryScan"); }
void unknownAgentPlugged(int) {}
void executeInvalidCatalogProcessing(std::int64_t) {
    (void)nothingToDo("executeInvalidCatalogProcessing");
}
int processParameters(PropList*, const char*) {
    return nothingToDo("processParameters");
}
int dovAgentReadParametersCommand(CommandRequest*, void*) {
    return nothingToDo("dovAgentReadParametersCommand");
}
int dovAgentPrepareUpload(CommandRequest*, void*) {
    return nothingToDo("dovAgentPrepareUpload");
}
int useSetupExecute() {
    (void)nothingToDo("useSetupExecute");
    return -1;
}
int dependencySetupExecute() {
    (void)nothingToDo("dependencySetupExecute");
    return 0;
}
int incDependencyCounter() { return 0; }
int getDependencyCounter(std::int64_t*) { return 0; }
int resetDependencyCounter() { return 0; }
int deleteCacheUploadFiles() {
    (void)nothingToDo("deleteCacheUploadFiles");
    return 1;
}
int deleteLogAndFfdcFiles() { return 0; }
char* getAgentPid(char* buffer) {
    std::snprintf(buffer, 16, "%d", static_cast<int>(::getpid()));
    return buffer;
}
int impCert(const char*, const char*) {
    (void)nothingToDo("impCert");
    return -1;
}
int reloadConfiguration() {
    (void)nothingToDo("reloadConfiguration");
    return -1;
}

int dovAgentInitPolling() {
    return 1;
}

int executeResetCmdsCommand() {
    const std::string path = std::string(cacheDir) + "/" + kCmdsPropertiesFile;
    if (::access(path.c_str(), F_OK) != 0) return 1;
    (void)::unlink(path.c_str());
    if (initCmdsCache() == 1) {
        STAND_IN_ERROR("ERROR - Creating cmds.properties cache");
        return 0;
    }
    if (dovAgentInitCommands() != 0) {
        STAND_IN_ERROR("ERROR - Init cmds.properties cache");
        return 0;
    }
    return 1;
}

}  // namespace wex::agent
