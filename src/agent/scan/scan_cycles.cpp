// The use and dependency scan cycles: set-up, periodic snapshots and reports,
// with their state kept in agent values so that a cycle survives a restart.
#include <cstdint>

#include "agent/commands/cmdfuncs.h"
#include "agent/commands/command_functions.h"
#include "agent/scan/scan_util.h"
#include "agent/scan/system_scan.h"
#include "agent/state/agent_trace.h"
#include "agent/state/prop_agent.h"

namespace wex::agent {

using detail::traceLong;

namespace {

// Moves the use and dependency scans through set-up, snapshot and report, taking the position in
// each cycle from stored agent values. The use cycle keeps a state that goes from 0 to 1 after
// set-up and to 2 after a snapshot. The dependency cycle keeps a counter that is -1 before set-up,
// 0 after it and one higher after each successful snapshot, to be compared with a configured
// count. A command that comes too early first runs the missing steps itself, then reads the stored
// value again to see whether they worked.
constexpr const char* kCacheReadFailed = "%s: Could not read %s from cache.";
constexpr const char* kCacheWriteFailed = "%s: Could not write %s to cache.";

// useScanPerformed: what the use cycle allows next.
enum UseState : std::int64_t {
    // Also the state a failed set-up run puts back.
    USE_SETUP_NEEDED = 0,
    // Allows a snapshot but no report yet.
    USE_SETUP_DONE = 1,
    // Reports do not change this state, so later ones run without taking a new snapshot, and later
    // snapshots skip the set-up.
    USE_SNAPSHOT_TAKEN = 2,
};

// Turns the cache's 0 for success into true and logs nothing; the message is left to the caller,
// which knows the value's name.
bool readValue(int id, std::int64_t* value) {
    return getAgentCacheIntValue(id, value) == 0;
}

// Reads useScanPerformed for a command, logging a failure under its name.
bool readUseState(const char* command, std::int64_t* state) {
    if (readValue(AGENT_USE_SCAN_PERFORMED, state)) return true;
    SYSTEM_ERROR(kCacheReadFailed, command, "useScanPerformed");
    return false;
}

// Reads dependencyScanConfigVersion for a command; a version of 0 switches
// the dependency scan off. False when it cannot be read.
bool readDependencyVersion(const char* command, std::int64_t* version) {
    if (!readValue(AGENT_DEPENDENCY_SCAN_CONFIG_VERSION, version)) {
        SYSTEM_ERROR(kCacheReadFailed, command, "dependencyScanConfigVersion");
        return false;
    }
    // A version of 0 still returns true, because the read itself worked. Callers must test the
    // version themselves before running a tool.
    if (*version == 0) (void)setAgentCacheIntValue(AGENT_DEPENDENCY_SCAN_ENABLED, 0);
    return true;
}

// The counter and the cycle's count: false (logged) when either cannot be read.
bool readCounterAndCount(std::int64_t* counter, std::int64_t* count) {
    // The counter functions report success as 1, whereas the cache functions below them use 0.
    if (getDependencyCounter(counter) != 1) {
        SYSTEM_ERROR("Error getting dependency scan counter.");
        return false;
    }
    return readValue(AGENT_DEPENDENCY_SCAN_COUNT, count);
}

// One dependency report run: CMD_DONE to go on, else the command's result.
int runDependencyReport() {
    const int rc = runNyxtask(SCAN_DEP_REPORT, 1);
    if (rc == NYX_TASK_FAILED) {
        SYSTEM_ERROR("Dependency scan report error, rc:%d.", rc);
        return CMD_FAILED;
    }
    // Results other than failure pass through as a NyxTaskResult, so the caller has to test for a
    // missing prerequisite itself.
    return rc;
}

}  // namespace

// Any negative counter makes the next dependency scan run the set-up first, and -1 is chosen so
// that a single increment after the set-up gives 0, meaning no snapshots yet.
int resetDependencyCounter() {
    if (setAgentCacheIntValue(AGENT_DEPENDENCY_SCAN_COUNTER, -1) != 0) {
        SYSTEM_TRACE(kCacheWriteFailed, "resetDependencyCounter", "dependencyScanCounter");
        return 0;
    }
    SYSTEM_TRACE("dependency scan counter reset to -1");
    return 1;
}

int getDependencyCounter(std::int64_t* out) {
    // A null pointer is caught before the cache is read and is reported like a failed read.
    if (out == nullptr || !readValue(AGENT_DEPENDENCY_SCAN_COUNTER, out)) {
        SYSTEM_TRACE(kCacheReadFailed, "getDependencyCounter", "dependencyScanCounter");
        return 0;
    }
    return 1;
}

// Serves both steps of the cycle: after a set-up it takes -1 to 0, after a snapshot 0 to 1 and so
// on. A counter that cannot be read is not written.
int incDependencyCounter() {
    std::int64_t counter = 0;
    if (getDependencyCounter(&counter) != 1) return 0;
    ++counter;
    if (setAgentCacheIntValue(AGENT_DEPENDENCY_SCAN_COUNTER, counter) != 0) {
        SYSTEM_TRACE(kCacheWriteFailed, "incDependencyCounter", "dependencyScanCounter");
        return 0;
    }
    SYSTEM_TRACE("dependency scan counter incremented to %lu", traceLong(counter));
    return 1;
}

// Gives 0 when the set-up is done, -1 when a stored value is unreadable, zero or cannot be
// written, and otherwise the scanner's own result. The snapshot command ignores this result and
// looks at the stored state.
int useSetupExecute() {
    std::int64_t version = 0;
    if (!readValue(AGENT_USE_SIGNATURES_VERSION, &version)) {
        SYSTEM_ERROR("useSetupExecute: Could not read %s from cache.", "useSignaturesVersion");
        return -1;
    }
    // Without a signatures version the tool is not started and the stored state stays as it was.
    if (version == 0) {
        SYSTEM_ERROR("useSetupExecute: useSignaturesVersion = 0");
        return -1;
    }
    const int rc = invokeNyxscanner(SCAN_USE_SETUP);
    if (rc != NYX_RUN_OK) {
        // A failed set-up waits for a new configuration from the server.
        SYSTEM_ERROR("Error: use setup has failed with rc = %d ", rc);
        if (setAgentCacheIntValue(AGENT_USE_SCAN_PERFORMED, USE_SETUP_NEEDED) != 0)
            SYSTEM_ERROR("useSetupExecute: Could not write USE_SETUP_PERFORMED to cache.");
        // With the version at 0, further calls stop at the version test above and return -1
        // without running the tool, until a non-zero version is stored again.
        if (setAgentCacheIntValue(AGENT_USE_SIGNATURES_VERSION, 0) != 0)
            SYSTEM_ERROR("useSetupExecute: Could not write USE_SIGNATURES_VERSION_ID to cache.");
        (void)writeAllToAgentCache();
        return rc;
    }
    // The state advances only after the tool has succeeded, so a snapshot is not allowed on the
    // strength of a set-up that did not finish.
    if (setAgentCacheIntValue(AGENT_USE_SCAN_PERFORMED, USE_SETUP_DONE) != 0) {
        SYSTEM_ERROR("useSetupExecute: Could not write USE_SCAN_PERFORMED to cache.");
        return -1;
    }
    SYSTEM_TRACE("useSetupExecute: The use setup was successful.");
    (void)writeAllToAgentCache();
    return 0;
}

int dovSystemUseSnapshotCommand(CommandRequest* /*request*/, void* /*arg*/) {
    constexpr const char* kName = "dovSystemUseSnapshotCommand";
    std::int64_t state = 0;
    if (!readUseState(kName, &state)) return CMD_FAILED;
    SYSTEM_TRACE("%s=%d", "useScanPerformed", static_cast<int>(state));
    if (state == USE_SETUP_NEEDED) {
        (void)useSetupExecute();
        // The set-up records its outcome in the state, so the state is read afresh; the copy read
        // earlier still says 0.
        if (!readUseState(kName, &state)) return CMD_DONE_DEQUEUE;
        // Still 0 means the set-up did not succeed. The command leaves the queue, as repeating it
        // could not help without a new configuration.
        if (state == USE_SETUP_NEEDED) {
            SYSTEM_TRACE("%s=%d Snapshot is not allowed", "useScanPerformed", 0);
            return CMD_DONE_DEQUEUE;
        }
    }
    const int rc = runNyxtask(SCAN_USE_SNAPSHOT, 0);
    SYSTEM_TRACE("dovSystemUseSnapshotCommand rc=%d", rc);
    // A failed run returns before the state is written, so a state of 1 stays 1 and the next
    // snapshot does not repeat the set-up.
    if (rc == NYX_TASK_FAILED) {
        SYSTEM_ERROR("The snapshot in usescanner has failed.");
        return CMD_FAILED;
    }
    // A missing prerequisite took no snapshot: the state stays, so no report
    // runs on a snapshot that does not exist.
    if (rc == NYX_TASK_PREREQUISITE) {
        SYSTEM_TRACE("The snapshot in usescanner was delayed: a prerequisite is missing.");
        return CMD_PREREQUISITE_MISSING;
    }
    (void)setAgentCacheIntValue(AGENT_USE_SCAN_PERFORMED, USE_SNAPSHOT_TAKEN);
    (void)writeAllToAgentCache();
    SYSTEM_TRACE("The snapshot in usescanner was successful.");
    return CMD_DONE;
}

int dovSystemUseReportCommand(CommandRequest* request, void* arg) {
    constexpr const char* kName = "dovSystemUseReportCommand";
    std::int64_t state = 0;
    if (!readUseState(kName, &state)) return CMD_FAILED;
    SYSTEM_TRACE("%s=%d", "useScanPerformed", static_cast<int>(state));
    // From state 0 a single report request can run the whole cycle: the snapshot command performs
    // the set-up (1), takes the snapshot (2), and the report follows in the same call.
    if (state != USE_SNAPSHOT_TAKEN) {
        // A snapshot delayed for a prerequisite delays the report too instead
        // of taking it off the queue.
        if (dovSystemUseSnapshotCommand(request, arg) == CMD_PREREQUISITE_MISSING) {
            SYSTEM_TRACE("Use report delayed because the snapshot returned delayed.");
            return CMD_PREREQUISITE_MISSING;
        }
        // Other snapshot failures are not told apart by their return value; they show as a state
        // that is not 2. If the snapshot tool fails in state 1, the snapshot command returns
        // CMD_FAILED but the report is dequeued.
        if (!readUseState(kName, &state)) return CMD_DONE_DEQUEUE;
        if (state != USE_SNAPSHOT_TAKEN) {
            SYSTEM_TRACE("%s=%d Report is not allowed", "useScanPerformed",
                         static_cast<int>(state));
            return CMD_DONE_DEQUEUE;
        }
    }
    const int rc = runNyxtask(SCAN_USE_REPORT, 1);
    SYSTEM_TRACE("dovSystemUseReportCommand rc=%d", rc);
    if (rc == NYX_TASK_FAILED) {
        SYSTEM_ERROR("The report in usescanner has failed.");
        return CMD_FAILED;
    }
    // Nothing was staged: not a report done.
    if (rc == NYX_TASK_PREREQUISITE) {
        SYSTEM_TRACE("The report in usescanner was delayed: a prerequisite is missing.");
        return CMD_PREREQUISITE_MISSING;
    }
    SYSTEM_TRACE("The report in usescanner was successful.");
    return CMD_DONE;
}

// Restarts the dependency cycle. Success is 1 here, the opposite of useSetupExecute, where it is
// 0.
int dependencySetupExecute() {
    // Reset comes first so that a failure in a later step leaves the counter negative and the next
    // dependency scan tries the set-up again.
    if (resetDependencyCounter() != 1) {
        SYSTEM_ERROR("Error resetting dependency scan counter.");
        return 0;
    }
    std::int64_t version = 0;
    if (!readDependencyVersion("dependencySetupExecute", &version)) return 0;
    if (version == 0) {
        SYSTEM_ERROR("Config version == 0.");
        return 0;
    }
    const int rc = invokeNyxscanner(SCAN_DEP_SETUP);
    if (rc != NYX_RUN_OK) {
        SYSTEM_ERROR("Dependency scan setup error, rc:%d.", rc);
        return 0;
    }
    // Takes the counter from -1 to 0, which lets the scan command go straight to the snapshot.
    if (incDependencyCounter() != 1) {
        SYSTEM_ERROR("Error incrementing dependency scan counter.");
        return 0;
    }
    SYSTEM_TRACE("Dependency scan setup ok.");
    return 1;
}

int dovSystemDependencyScanCommand(CommandRequest* /*request*/, void* /*arg*/) {
    std::int64_t counter = 0;
    std::int64_t count = 0;
    if (!readCounterAndCount(&counter, &count)) return CMD_FAILED;
    // A counter of 0 or more means the set-up has been done, so this block is skipped for the rest
    // of the cycle.
    if (counter < 0) {
        std::int64_t version = 0;
        if (!readDependencyVersion("dovSystemDependencyScanCommand", &version)) return CMD_FAILED;
        if (version == 0) {
            SYSTEM_ERROR("Config version == 0; dequeuing.");
            return CMD_DONE_DEQUEUE;
        }
        const int rc = invokeNyxscanner(SCAN_DEP_SETUP);
        if (rc != NYX_RUN_OK) {
            SYSTEM_ERROR("Dependency scan setup error, rc:%d.", rc);
            return CMD_FAILED;
        }
        // Changes the stored counter only; the local one keeps its negative value for the
        // comparison at the end.
        if (incDependencyCounter() != 1) {
            SYSTEM_ERROR("Error incrementing dependency scan counter. Dequeuing.");
            return CMD_DONE_DEQUEUE;
        }
        SYSTEM_TRACE("Dependency scan setup ok.");
    }
    const int rc = invokeNyxscanner(SCAN_DEP_SNAPSHOT);
    // The counter is left alone here and on a failed snapshot, so neither counts towards the cycle
    // and the next run takes the snapshot again.
    if (rc == NYX_RUN_PREREQUISITE) {
        SYSTEM_ERROR("Dependency snapshot prereq error, rc:%d.", rc);
        return CMD_PREREQUISITE_MISSING;
    }
    if (rc != NYX_RUN_OK) {
        SYSTEM_ERROR("Dependency snapshot setup error, rc:%d.", rc);
        return CMD_FAILED;
    }
    // Counted only once the snapshot exists, because a report takes a positive counter as proof
    // that there is something to report.
    if (incDependencyCounter() != 1) {
        SYSTEM_ERROR("Error incrementing dependency scan counter. Dequeuing.");
        return CMD_DONE_DEQUEUE;
    }
    // The counter as read before this run: after a set-up in the same run it
    // was -1, so that run never ends the cycle.
    if (counter + 1 < count) {
        // With a count of 3 and a set-up in the first run, that run reads -1 and stores 1, and 0 <
        // 3 goes on. The second reads 1, and 2 < 3 goes on. The third reads 2, and 3 < 3 fails, so
        // the command is dequeued after three snapshots.
        SYSTEM_TRACE("Dependency snapshot ok.");
        return CMD_DONE;
    }
    return CMD_DONE_DEQUEUE;
}

int dovSystemDependencyReportCommand(CommandRequest* request, void* arg) {
    std::int64_t counter = 0;
    std::int64_t count = 0;
    if (!readCounterAndCount(&counter, &count)) return CMD_FAILED;
    // Positive means at least one snapshot was taken, so the report can run at once; at 0 or -1
    // the snapshot has to come first.
    if (counter > 0) {
        const int rc = runDependencyReport();
        if (rc == CMD_FAILED) return CMD_FAILED;
        if (rc == NYX_TASK_PREREQUISITE) {
            SYSTEM_TRACE("Dependency report delayed.");
            return CMD_PREREQUISITE_MISSING;
        }
        SYSTEM_TRACE("Dependency report ok.");
    } else {
        std::int64_t version = 0;
        if (!readDependencyVersion("dovSystemDependencyReportCommand", &version))
            return CMD_FAILED;
        // Tested here as well because the scan command looks at the version only while the counter
        // is negative, and this branch is also taken at 0.
        if (version == 0) {
            SYSTEM_ERROR("Config version == 0; dequeuing.");
            return CMD_DONE_DEQUEUE;
        }
        // Only a missing prerequisite is acted on directly; other failures are recognised by the
        // counter read next.
        if (dovSystemDependencyScanCommand(request, arg) == CMD_PREREQUISITE_MISSING) {
            SYSTEM_TRACE("Dependency report delayed because setup/snapshot returned delayed.");
            return CMD_PREREQUISITE_MISSING;
        }
        // The scan command changed the stored counter, not this copy: starting from -1, a
        // successful set-up and snapshot leave 1.
        if (getDependencyCounter(&counter) != 1) {
            SYSTEM_ERROR("Error getting dependency scan counter.");
            return CMD_FAILED;
        }
        // No report is made, yet the code goes on to the final comparison: with a counter of 0 and
        // a count of 3 the result is CMD_DONE, so the command is not dequeued.
        if (counter <= 0) {
            SYSTEM_TRACE("Dependency report not done - problem with setup and snapshot.");
        } else {
            if (runDependencyReport() == CMD_FAILED) return CMD_FAILED;
            SYSTEM_TRACE("Dependency report ok.");
        }
    }
    // Read again after the tools have run, so a count changed in the meantime decides the result.
    if (!readValue(AGENT_DEPENDENCY_SCAN_COUNT, &count)) return CMD_FAILED;
    // Reports do not move the counter; only snapshots bring the end nearer. With a count of 3, a
    // counter of 1 or 2 gives CMD_DONE and 3 dequeues the report.
    return counter < count ? CMD_DONE : CMD_DONE_DEQUEUE;
}

}  // namespace wex::agent
