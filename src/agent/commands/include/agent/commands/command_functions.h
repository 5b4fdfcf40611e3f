// The command functions of the command table and the few calls of the
// scheduler into the modules that own them.
#pragma once

#include "agent/schedule/command_queue.h"
#include "common/thread.h"

namespace wex::agent {

int dovAgentCheckConnCommand(CommandRequest* request, void* arg);  // the scheduler's own
int dovAgentGetNodeCommand(CommandRequest* request, void* arg);
int dovCertificatePollingCommand(CommandRequest* request, void* arg);
int dovAgentDownloadParametersCommand(CommandRequest* request, void* arg);
int dovScanInventoryCommand(CommandRequest* request, void* arg);
int dovSystemConfigurationUpdateCommand(CommandRequest* request, void* arg);
int dovSystemFullHWScanCommand(CommandRequest* request, void* arg);
int dovAgentUploadDataCommand(CommandRequest* request, void* arg);
int dovAgentResetCacheCommand(CommandRequest* request, void* arg);
int dovSystemUseSnapshotCommand(CommandRequest* request, void* arg);
int dovSystemUseReportCommand(CommandRequest* request, void* arg);
int dovAgentCheckForNewAgentCommand(CommandRequest* request, void* arg);
int dovSystemDependencyScanCommand(CommandRequest* request, void* arg);
int dovSystemDependencyReportCommand(CommandRequest* request, void* arg);

// Resets the certificate-polling state when the queue is (re)initialised: 1.
int dovAgentInitPolling();
// Deletes cmds.properties and rebuilds the commands cache and the queue:
// 1 done (also without a file), 0 when the cache or the queue cannot be rebuilt.
int executeResetCmdsCommand();

// The asynchronous software-scan thread; null until the first software scan.
extern DovThread* inv_thread;

}  // namespace wex::agent
