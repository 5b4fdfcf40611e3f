// Inventory and hardware scans: the asynchronous software scan of command 4
// and its thread, and the synchronous chains of the front end and the server
// (scan, plug in, upload).
#pragma once

#include "agent/schedule/command_queue.h"

namespace wex::agent {

// Results of the synchronous chains, which the front end's options translate.
enum ScanChainResult : int {
    SCAN_CHAIN_REMOTE_SWITCH_UNREADABLE = 0,
    SCAN_CHAIN_DONE = 1,
    SCAN_CHAIN_SW_SKIPPED_OR_FAILED = 14,
    SCAN_CHAIN_SW_UPLOAD_FAILED = 16,
    SCAN_CHAIN_SW_RUNNING = 17,
    SCAN_CHAIN_HW_FAILED = 18,
    SCAN_CHAIN_PLUGIN_FAILED = 19,
    SCAN_CHAIN_HW_UPLOAD_FAILED = 20,
    SCAN_CHAIN_CACHE_RESET_FAILED = 47,
};

// Command 4: starts the software scan on its thread; 1 started, 0 not (a
// scan runs already, or the thread cannot be made or started).
int dovScanInventoryCommand(CommandRequest* request, void* arg);

// The software-scan thread's main function and stop callback (1; a scan
// under way runs to its end).
void* dovScanInvFunctionAsynchCommand(void* arg);
int dovScanInventoryCommandStop();

// The synchronous chains, run under the option's task permission; both
// arguments are ignored. Hardware scan, plug-in, upload: 1, 18, 19 or 20.
int dovSyncHwScanCommand(CommandRequest* request, void* arg);
// Full hardware scan, plug-in, upload of the full scan: 1, 18, 19 or 20.
int dovFullHwScanCommand(CommandRequest* request, void* arg);
// Scanner cache reset, software scans, upload: 17, 47, 16, or the scans' result.
int dovScanInvFunctionSynchCommand(CommandRequest* request, void* arg);

// The local, then (when enabled) the remote software scan: 1, 14 or 0.
int scanInvFunction();
// The full hardware scan step: 1 or 0.
int dovFullHwScanCoreFunction();
// The plug-in command run at once: 1 when it returned 1 or 2, else 0.
int doPlugin();
// 1 while a software scan is under way.
int isInventoryRunning();

}  // namespace wex::agent
