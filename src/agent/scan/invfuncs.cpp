// Software and hardware inventory: command 4 and the software-scan thread it
// starts, and the synchronous chains (scan, plug in, upload) of the front
// end's options and the server's scan requests.
#include "agent/scan/invfuncs.h"

#include <atomic>
#include <cstdint>

#include "agent/cli/cli_options.h"
#include "agent/commands/command_functions.h"
#include "agent/commands/upload.h"
#include "agent/scan/scan_util.h"
#include "agent/scan/system_scan.h"
#include "agent/state/agent_trace.h"
#include "agent/state/prop_agent.h"
#include "common/base_dir.h"

namespace wex::agent {

// Runs software scans on a reusable thread or in the caller's thread, and hardware scans in the
// caller's thread, followed by plug-in and upload. Both software routes meet in scanInvFunction,
// which holds the scanning flag at 1 for the length of the local and remote scans. The software
// entry points read that flag to turn away a second scan; the hardware chains do not consult it. A
// hardware chain ends at its first failing step, and its result code names that step.
DovThread* inv_thread = nullptr;

namespace {

// Refuses a second software scan while one runs; shared by the commands
// thread, the scan thread and the front end's thread.
std::atomic<int> scanning{0};

constexpr const char* kRemoteSwitchKey = "remoteSwScaneEnabled";

// Adapts the stop function, which returns an int, to the callback passed to createDovThread.
void stopCallback() {
    (void)dovScanInventoryCommandStop();
}

// One software scan and what its result means for swScanPerformed.
int softwareScan(int type, const char* name, int result) {
    const int rc = runNyxtask(type, 1);
    if (rc == NYX_TASK_DONE) {
        INVENTORY_TRACE("The %s scan was successful.", name);
        (void)setAgentCacheIntValue(AGENT_SW_SCAN_PERFORMED, 1);
        (void)writeAllToAgentCache();
        // Success hands back the value the caller passed in, so a good remote scan cannot hide a
        // bad local one: local 14 followed by a successful remote scan stays 14.
        return result;
    }
    if (rc == NYX_TASK_NOTHING_NEW) {
        INVENTORY_TRACE("The %s scan has been skipped.", name);
    } else {
        INVENTORY_ERROR(type == SCAN_LOCAL_SW
                            ? "Error: inventory scan has failed with rc = %d "
                            : "Error: remote inventory scan has failed with rc = %d ",
                        rc);
    }
    return SCAN_CHAIN_SW_SKIPPED_OR_FAILED;
}

}  // namespace

int dovScanInventoryCommand(CommandRequest* /*request*/, void* /*arg*/) {
    // The thread object is made on the first command and kept, even when a start fails, so later
    // commands use the same one.
    if (inv_thread == nullptr) {
        inv_thread = createDovThread(nullptr, dovScanInvFunctionAsynchCommand, stopCallback,
                                     nullptr);
        if (inv_thread == nullptr) {
            INVENTORY_ERROR("Inventory Scan Command - Error creating scan thread");
            return 0;
        }
    }
    if (scanning.load() == 1) {
        INVENTORY_TRACE("Inventory Scan Command - Already scanning");
        return 0;
    }
    // Raised before the thread starts, so a command that comes before the thread's first step
    // already finds a scan under way.
    scanning.store(1);
    // The thread object is reused: the previous scan's thread, which has
    // ended or is ending, is collected first.
    std::int32_t status = 0;
    if (getDovThreadStatus(inv_thread, &status) == 0 && status == kDovThreadStopped)
        (void)stopOSThread(inv_thread->os);
    if (startDovThread(inv_thread) != 0) {
        INVENTORY_ERROR("Inventory Scan Command - Cannot start new scan thread");
        // No thread will run to clear the flag, so it must be lowered here; otherwise later
        // software scans would be refused.
        scanning.store(0);
        return 0;
    }
    return 1;
}

void* dovScanInvFunctionAsynchCommand(void* /*arg*/) {
    const int result = scanInvFunction();
    (void)setDovThreadStatus(inv_thread, kDovThreadStopped);
    INVENTORY_TRACE("The inventory thread status has been set to stopped");
    // The number itself travels in the pointer value; it is not an address and must not be
    // dereferenced.
    return reinterpret_cast<void*>(static_cast<std::intptr_t>(result));
}

int dovScanInventoryCommandStop() {
    INVENTORY_TRACE("Inventory thread is being stopped");
    return 1;
}

int scanInvFunction() {
    // The synchronous chain arrives here without having raised the flag; for the scan thread this
    // repeats the value already set.
    scanning.store(1);
    int result = softwareScan(SCAN_LOCAL_SW, "software inventory", SCAN_CHAIN_DONE);
    std::int64_t remote = 0;
    if (getAgentCacheIntValue(AGENT_REMOTE_SW_SCAN_ENABLED, &remote) != 0) {
        INVENTORY_ERROR("%s: Could not read %s from cache.", "scanInvFunction", kRemoteSwitchKey);
        // Replaces the local scan's result even when that scan succeeded; what softwareScan
        // recorded for it stays.
        result = SCAN_CHAIN_REMOTE_SWITCH_UNREADABLE;
    } else {
        INVENTORY_TRACE("%s=%d", kRemoteSwitchKey, detail::traceLong(remote));
        if (remote != 0) result = softwareScan(SCAN_REMOTE_SW, "remote software inventory", result);
    }
    // Every path above leads here. An early return added before this line would leave the flag at
    // 1 and block later software scans.
    scanning.store(0);
    return result;
}

int dovFullHwScanCoreFunction() {
    const int rc = runNyxtask(SCAN_FULL_HW, 1);
    if (rc != NYX_TASK_FAILED) {
        INVENTORY_TRACE("The full hardware scan was successful.");
        return 1;
    }
    INVENTORY_ERROR("Error %d from execution of runNyxtask", rc);
    INVENTORY_ERROR("The full hardware scan has failed.");
    return 0;
}

// Calls the plug-in command directly instead of queueing it, so the chain can wait for its
// outcome. The dequeue variant counts as success too, because nothing was taken from a queue here.
int doPlugin() {
    const int rc = dovAgentGetNodeCommand(nullptr, nullptr);
    if (rc == CMD_DONE || rc == CMD_DONE_DEQUEUE) return 1;
    INVENTORY_ERROR("Error %d occured while attempting to perform agent plugin.", rc);
    return 0;
}

int isInventoryRunning() {
    return scanning.load();
}

int dovSyncHwScanCommand(CommandRequest* /*request*/, void* /*arg*/) {
    if (runNyxtask(SCAN_HW, 1) == NYX_TASK_FAILED) {
        INVENTORY_ERROR("The hardware scan has failed.");
        return SCAN_CHAIN_HW_FAILED;
    }
    INVENTORY_TRACE("The hardware scan was successful.");
    if (doPlugin() == 0) return SCAN_CHAIN_PLUGIN_FAILED;
    // Only CMD_DONE counts as an upload; any other command result gives 20.
    if (dovAgentUploadDataCommand(nullptr, nullptr) != CMD_DONE)
        return SCAN_CHAIN_HW_UPLOAD_FAILED;
    return SCAN_CHAIN_DONE;
}

int dovFullHwScanCommand(CommandRequest* /*request*/, void* /*arg*/) {
    if (dovFullHwScanCoreFunction() == 0) {
        INVENTORY_ERROR("The hardware scan has failed.");
        return SCAN_CHAIN_HW_FAILED;
    }
    INVENTORY_TRACE("The full hardware scan was successful.");
    if (doPlugin() == 0) return SCAN_CHAIN_PLUGIN_FAILED;
    // uploadData reports success as 0, unlike the two steps before it, where 0 is the failure.
    if (uploadData(SCAN_FULL_HW, uploadDir, 1) != 0) {
        detail::error(TRACE_SERVICES, __FILE__, __func__, __LINE__,
                      "dovFullHwScanCommand - Uploading Full HW scan data failed!");
        return SCAN_CHAIN_HW_UPLOAD_FAILED;
    }
    return SCAN_CHAIN_DONE;
}

int dovScanInvFunctionSynchCommand(CommandRequest* /*request*/, void* /*arg*/) {
    // Checked before the reset, so that the scanner's cache is not cleared once a running scan has
    // been seen.
    if (scanning.load() == 1) {
        INVENTORY_ERROR("The software inventory is already being scanned.");
        return SCAN_CHAIN_SW_RUNNING;
    }
    const int reset = execResetNyxcache();
    if (reset != 0) {
        INVENTORY_ERROR("Error: reset NYX cache has failed with rc = %d ", reset);
        return SCAN_CHAIN_CACHE_RESET_FAILED;
    }
    INVENTORY_TRACE("Reset NYX cache was successful.");
    const int result = scanInvFunction();
    // The upload is tried whatever the scans returned, since one may have staged output while the
    // other failed. With a good local and a failed remote scan the result is 14 after a successful
    // upload, but 16 when the upload fails.
    if (dovAgentUploadDataCommand(nullptr, nullptr) != CMD_DONE) return SCAN_CHAIN_SW_UPLOAD_FAILED;
    return result;
}

}  // namespace wex::agent
