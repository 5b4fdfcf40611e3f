// The command table, the queue's (re)initialisation and its persistence in
// the commands cache.
#include "agent/schedule/command_queue.h"

#include <cmath>
#include <cstring>

#include "agent/commands/command_functions.h"
#include "agent/schedule/time_source.h"
#include "agent/state/agent_trace.h"
#include "agent/state/prop_cmds.h"
#include "command_queue_internal.h"

namespace wex::agent {

using detail::traceLong;

// clang-format off
std::array<CommandDefinition, kCommandCount> defCommands = {{
    {0, "Check Connection Status (ping preferred)", dovAgentCheckConnCommand, detail::defSchedule, 0, 3, 1, 1, 360, kNoTaskPermission, 1},
    {1, "Plug In", dovAgentGetNodeCommand, detail::defSchedule, 1, 3, 1, 60, 180, 0, 0},
    {2, "Certificate Polling", dovCertificatePollingCommand, detail::defSchedule, 0, 3, 1, -1, 3600, kNoTaskPermission, 1},
    {3, "Download Parameters", dovAgentDownloadParametersCommand, detail::contSchedule, 1, 2, 2, 60, 600, 5, 0},
    {4, "Inventory Scan", dovScanInventoryCommand, detail::invScanSchedule, 0, 3, 0, -1, 0, 2, 0},
    {5, "System Configuration Update", dovSystemConfigurationUpdateCommand, detail::defSchedule, 0, 2, 2, 1800, 1800, 1, 1},
    {6, "Inventory HW Scan", dovSystemFullHWScanCommand, detail::invScanSchedule, 0, 3, 0, -1, 0, 6, 0},
    {7, "Upload Data", dovAgentUploadDataCommand, detail::contSchedule, 1, 3, 1, -1, 50400, 3, 0},
    {8, "Reset Cache", dovAgentResetCacheCommand, detail::defSchedule, 0, 3, 0, -1, 0, 4, 0},
    {9, "Use Snapshot Mode", dovSystemUseSnapshotCommand, detail::defSchedule, 0, 3, 0, 0, 300, 8, 0},
    {10, "Use Report Mode", dovSystemUseReportCommand, detail::defSchedule, 0, 3, 0, 0, 86400, 9, 0},
    {11, "Check For New Agent (SelfUpdate)", dovAgentCheckForNewAgentCommand, detail::defSchedule, 1, 2, 0, -1, 21600, kNoTaskPermission, 0},
    {12, "Network dependency scan", dovSystemDependencyScanCommand, detail::defSchedule, 0, 3, 0, 0, 86400, 11, 0},
    {13, "Network dependency scan report", dovSystemDependencyReportCommand, detail::defSchedule, 0, 3, 0, 0, 86400, 12, 0},
}};
// clang-format on

namespace detail {

// The one queue of the process. Its created flag starts false, and while it is false lockQueue and
// lockQueueFor refuse at once, whatever the block holds.
CommandQueue commandQueue;

// Waits without a limit once the queue exists. A true result obliges the caller to call
// unlockQueue on every path out; after false it must not, since nothing was taken.
bool lockQueue() {
    if (!commandQueue.created.load()) return false;
    commandQueue.lock.lock();
    return true;
}

// False has two meanings here that the caller cannot tell apart: there is no queue lock, or it
// stayed taken for the whole time-out.
bool lockQueueFor(int seconds) {
    if (!commandQueue.created.load()) return false;
    return commandQueue.lock.try_lock_for(std::chrono::seconds(seconds));
}

void unlockQueue() {
    commandQueue.lock.unlock();
}

// The block is passed by value, but the cache file is rewritten before this returns, so the
// caller's lock is held during the file write.
void storeQueue() {
    (void)updateToCmdsCache(commandQueue.block);
}

}  // namespace detail

namespace {

// ConnP is stored as p x 10^9 in a 64-bit integer.
constexpr long double kConnPScale = 1000000000.0L;

// The ten values of a command position, after its ID, in slot field order.
constexpr std::array<int, 9> kSlotParameters = {
    CMDS_PARAM_ACTIVE,         CMDS_PARAM_START,         CMDS_PARAM_END,
    CMDS_PARAM_PERIOD,         CMDS_PARAM_LAST_TRY,      CMDS_PARAM_LAST_EXEC,
    CMDS_PARAM_CURRENT_PERIOD, CMDS_PARAM_HIST_LAST_TRY, CMDS_PARAM_HIST_LAST_EXEC,
};

// Entry k here belongs to entry k of kSlotParameters; saving and loading pair them by index alone,
// so a field added or moved in one must be added or moved in the other. ID and parameters are
// absent and thus not stored. The pointers are valid only as long as the slot.
std::array<std::int32_t*, 9> slotFields(CommandSlot& slot) {
    return {&slot.Active,        &slot.Start,       &slot.End,
            &slot.Period,        &slot.LastTry,     &slot.LastExec,
            &slot.CurrentPeriod, &slot.HistLastTry, &slot.HistLastExec};
}

// Any value other than New and Normal is shown as PlugIn, so a trace saying PlugIn does not prove
// that the status is 1.
const char* statusName(std::int32_t status) {
    if (status == QUEUE_NEW) return "New";
    if (status == QUEUE_NORMAL) return "Normal";
    return "PlugIn";
}

// The read's return code is dropped; value starts at 0 so that a read which leaves it alone yields
// 0 and not an indeterminate number.
std::int64_t generalValue(int id) {
    std::int64_t value = 0;
    (void)getCmdsCacheGeneralIntValue(id, &value);
    return value;
}

// A stored 0/1 flag that holds something else is taken as set.
std::int32_t storedFlag(const char* key, std::int64_t value) {
    const auto flag = static_cast<std::int32_t>(value);
    if (flag == 0 || flag == 1) return flag;
    CORE_ERROR("updateFromCmdsCache - %s is %d, taken as 1", key, flag);
    return 1;
}

// What a damaged or hand-edited file may hold: logged, and repaired where the
// scheduler could not work with it.
void checkLoadedSlot(CommandSlot& slot) {
    // Active is repaired to 1, so a damaged flag leaves the command scheduled instead of silently
    // switching it off.
    if (slot.Active != 0 && slot.Active != 1) {
        CORE_ERROR("updateFromCmdsCache - command %d: Active is %d, taken as 1", slot.ID,
                   slot.Active);
        slot.Active = 1;
    }
    // Only logged: the negative period stays in the slot.
    if (slot.Period < 0)
        CORE_ERROR("updateFromCmdsCache - command %d has a negative period %d (a single run)",
                   slot.ID, slot.Period);
    // Clearing to 0 makes the command fall back on its normal Period.
    if (slot.CurrentPeriod < 0) {
        CORE_ERROR("updateFromCmdsCache - command %d has a negative retry period %d, cleared",
                   slot.ID, slot.CurrentPeriod);
        slot.CurrentPeriod = 0;
    }
    const std::int32_t times[] = {slot.Start,    slot.End,         slot.LastTry,
                                  slot.LastExec, slot.HistLastTry, slot.HistLastExec};
    for (const std::int32_t time : times) {
        // Negative times are reported but kept, and the break limits the log to one line per
        // command however many of its times are negative.
        if (time < 0) {
            CORE_ERROR("updateFromCmdsCache - command %d holds a negative time %d", slot.ID, time);
            break;
        }
    }
}

}  // namespace

// Schedules the rows whose initStateMask contains the block's status and leaves the other slots'
// schedules as they are. A new block is wiped and moved to PLUGIN first, so commands 0, 1, 2 and 7
// get scheduled; for NORMAL it is commands 3 and 5, and what plug-in scheduled earlier survives.
void initCmdCache(CommandQueueBlock* block) {
    const auto now = detail::clampTime(agentTimeNow());
    CORE_TRACE("initCmdCache - now=%lu, commands status is %s", traceLong(now),
               statusName(block->Status));
    // This must come before the loop: QUEUE_NEW is 0, and 0 ANDed with any mask is 0, so no
    // command would be scheduled under that status.
    if (block->Status == QUEUE_NEW) {
        *block = CommandQueueBlock{};
        block->ConnP = 1.0L;
        block->LastUpdate = now;
        block->Update = now;
        block->On = 1;
        block->Conn = 1;
        block->Status = QUEUE_PLUGIN;
    }
    for (const CommandDefinition& row : defCommands) {
        CommandSlot& slot = block->slots[static_cast<std::size_t>(row.id)];
        // Even a slot that is not scheduled gets its ID, because the wipe above leaves every ID at
        // 0.
        if ((row.initStateMask & block->Status) == 0) {
            slot.ID = row.id;
            continue;
        }
        // Clearing the whole slot drops old attempts, the retry period and the parameter area, so
        // the command starts without any history.
        slot = CommandSlot{};
        slot.ID = row.id;
        slot.Active = 1;
        // With LastUpdate 1000, Plug In (delay 60) starts at 1060 and Certificate Polling (delay
        // -1) at 999, which is already past and so not held back by its start time. The sum is
        // made in 64 bits and saturated.
        slot.Start = detail::clampTime(std::int64_t{block->LastUpdate} + row.firstDelay);
        slot.End = 0;
        slot.Period = row.defaultPeriod;
        CORE_TRACE("initCmdCache - Initialize command %d-%s: start=%lu, period=%lu, end=%lu",
                   row.id, row.name, traceLong(slot.Start), traceLong(slot.Period),
                   traceLong(slot.End));
    }
}

// Works on its own copy, so the queue may change meanwhile if the caller has released the lock.
// Values are set one by one in the cache and reach the file in the single write at the end.
int updateToCmdsCache(CommandQueueBlock block) {
    (void)setCmdsCacheGeneralIntValue(CMDS_STAT_STATUS, block.Status);
    (void)setCmdsCacheGeneralIntValue(CMDS_STAT_ON, block.On);
    (void)setCmdsCacheGeneralIntValue(CMDS_STAT_CONN, block.Conn);
    (void)setCmdsCacheGeneralIntValue(CMDS_STAT_CONN_P,
                                      static_cast<std::int64_t>(block.ConnP * kConnPScale));
    (void)setCmdsCacheGeneralIntValue(CMDS_STAT_UPDATE, block.Update);
    (void)setCmdsCacheGeneralIntValue(CMDS_STAT_LAST_UPDATE, block.LastUpdate);
    for (int id = 0; id < kCommandCount; ++id) {
        int cacheId = 0;
        // Skips Reset Cache, which has no cache id; cacheId is only filled when the result is 1.
        if (getCmdsCacheIdForCommand(id, &cacheId) != 1) continue;
        const auto fields = slotFields(block.slots[static_cast<std::size_t>(id)]);
        for (std::size_t k = 0; k < kSlotParameters.size(); ++k)
            (void)setCmdsCacheCommandIntValue(cacheId, kSlotParameters[k], *fields[k]);
    }
    (void)writeAllToCmdsCache();
    return 0;
}

// Fills the block in place, so a caller sharing it must hold the queue lock. Even when no queue is
// stored (result 6) the remaining fields are read, and initCmdCache replaces them because Status
// is then New.
int updateFromCmdsCache(CommandQueueBlock* block) {
    (void)readAllFromCmdsCache();
    int result = 0;
    const std::int64_t status = generalValue(CMDS_STAT_STATUS);
    // A status of -1 marks a cache without a stored queue.
    if (status == -1) {
        block->Status = QUEUE_NEW;
        result = 6;
    } else {
        block->Status = static_cast<std::int32_t>(status);
    }
    block->On = storedFlag("On", generalValue(CMDS_STAT_ON));
    block->Conn = storedFlag("Conn", generalValue(CMDS_STAT_CONN));
    block->ConnP = static_cast<long double>(generalValue(CMDS_STAT_CONN_P)) / kConnPScale;
    // A stored 1500000000 gives 1.5 and is cut to 1; a negative number becomes 0.
    if (!(block->ConnP >= 0.0L && block->ConnP <= 1.0L)) {
        const long double kept = block->ConnP > 1.0L ? 1.0L : 0.0L;
        CORE_ERROR("updateFromCmdsCache - connection probability %f out of range, taken as %f",
                   static_cast<double>(block->ConnP), static_cast<double>(kept));
        block->ConnP = kept;
    }
    block->Update = static_cast<std::int32_t>(generalValue(CMDS_STAT_UPDATE));
    block->LastUpdate = static_cast<std::int32_t>(generalValue(CMDS_STAT_LAST_UPDATE));
    if (result == 0 && (block->Update < 0 || block->LastUpdate < 0))
        CORE_ERROR("updateFromCmdsCache - negative pass time (update %d, last update %d)",
                   block->Update, block->LastUpdate);
    for (int id = 0; id < kCommandCount; ++id) {
        CommandSlot& slot = block->slots[static_cast<std::size_t>(id)];
        // The ID comes from the position, not from the file, and is set before the skip below so
        // that Reset Cache has one too.
        slot.ID = id;
        int cacheId = 0;
        if (getCmdsCacheIdForCommand(id, &cacheId) != 1) continue;
        const auto fields = slotFields(slot);
        for (std::size_t k = 0; k < kSlotParameters.size(); ++k) {
            std::int64_t value = 0;
            (void)getCmdsCacheCommandIntValue(cacheId, kSlotParameters[k], &value);
            *fields[k] = static_cast<std::int32_t>(value);
        }
        // Slot values are checked only for a queue that was really stored; otherwise the log would
        // fill with errors about defaults.
        if (result == 0) checkLoadedSlot(slot);
    }
    return result;
}

int dumpToCmdsCache() {
    if (!detail::lockQueue()) {
        CORE_ERROR("dumpToCmdsCache - Error getting lock");
        return 1;
    }
    // Copying under the lock and writing after its release keeps other threads from waiting for
    // the file.
    const CommandQueueBlock copy = detail::commandQueue.block;
    detail::unlockQueue();
    return updateToCmdsCache(copy);
}

int restoreFromCmdsCache() {
    // In the listing's own process there is no commands thread and no lock.
    const bool locked = detail::lockQueue();
    const int rc = updateFromCmdsCache(&detail::commandQueue.block);
    if (locked) detail::unlockQueue();
    return rc;
}

// Reset Cache is tested first, as its id lies inside the table's range and would otherwise get a
// cache id. For results 4 and 0 the caller's cacheId is not touched.
int getCmdsCacheIdForCommand(int commandId, int* cacheId) {
    if (commandId == CMD_RESET_CACHE) return 4;
    if (commandId < 0 || commandId >= kCommandCount) {
        CORE_ERROR("%s: Unknown command id %d", "getCmdsCacheIdForCommand", commandId);
        return 0;
    }
    *cacheId = kCmdsFirstCommand + commandId;
    return 1;
}

// A linear search by function address; row ids equal their positions, so the result can index both
// defCommands and the block's slots.
int getCommandID(CommandFunction function) {
    for (const CommandDefinition& row : defCommands)
        if (row.execute == function) return row.id;
    return -1;
}

}  // namespace wex::agent
