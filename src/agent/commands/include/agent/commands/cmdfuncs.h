// The calls between the command bodies (plug-in, upload, parameters, scanner
// files, use and dependency scans, cache resets, certificate polling) and
// from the start-up and the front end into them.
#pragma once

#include <cstdint>

#include "agent/schedule/command_queue.h"
#include "common/prop_file.h"

namespace wex::agent {

// Put Plug In, Reset Cache, Upload Data or Inventory Scan on the queue,
// due seconds from now; a failed push is only traced.
int schedulePlugin(int seconds);
void scheduleResetCache(int seconds);
void scheduleDataUpload(int seconds);
void scheduleInventoryScan(int seconds);

// A plug-in succeeded: the agent counts as plugged in again; a pending
// Reset Cache is dropped when dequeueResetCache is set.
void unknownAgentPlugged(int dequeueResetCache);

// The server refused the catalogue or the plug-in (reason 20, 21 or 22).
void executeInvalidCatalogProcessing(std::int64_t reason);

// Applies downloaded or read parameters: 1 applied (or a reset scheduled),
// 0 a step failed, -1 a use period could not be stored.
int processParameters(PropList* list, const char* localDirectory);

// The front end's -read_parameters: arg points to {file path, local directory}.
int dovAgentReadParametersCommand(CommandRequest* request, void* arg);

// The front end's -prepare_upload: a flat copy of the upload directory.
int dovAgentPrepareUpload(CommandRequest* request, void* arg);

// Use and dependency scan set-ups run when a new configuration arrives.
int useSetupExecute();
int dependencySetupExecute();

// The dependency scan counter (-1 = set-up needed): 1 done, 0 failure.
int incDependencyCounter();
int getDependencyCounter(std::int64_t* out);
int resetDependencyCounter();

// Clone clean-up: the cache and upload directories (0 done, 1 a removal
// failed), then the logs and first-failure data.
[[nodiscard]] int deleteCacheUploadFiles();
int deleteLogAndFfdcFiles();

// The process id as decimal text, kept once computed.
char* getAgentPid(char* buffer);

}  // namespace wex::agent
