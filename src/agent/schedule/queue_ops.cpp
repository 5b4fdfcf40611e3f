// Operations of other modules on the command queue, the front end's
// schedule backups, serialized runs and the command listing.
#include "agent/schedule/queue_ops.h"

#include <cstring>
#include <new>

#include "agent/daemon/agent_threads.h"
#include "agent/schedule/time_source.h"
#include "agent/state/agent_trace.h"
#include "agent/state/prop_agent.h"
#include "agent/state/taskmgr.h"
#include "command_queue_internal.h"

namespace wex::agent {

using detail::commandQueue;
using detail::lockQueue;
using detail::storeQueue;
using detail::traceLong;
using detail::unlockQueue;

namespace {

// After the queue lock is given back: the thread's own lock is never taken
// under the queue lock (the thread's creation runs the init hook under it).
void wakeScheduler() {
    (void)setDovThreadStatus(cmd_thread, kDovThreadReplan);
}

// No range check: id must come from a successful getCommandID or a loop up to kCommandCount. The
// reference points into the live block, so use it only under the queue lock, except in the
// listing's own process.
CommandSlot& slotOf(int id) {
    return commandQueue.block.slots[static_cast<std::size_t>(id)];
}

const char* nameOf(int id) {
    return defCommands[static_cast<std::size_t>(id)].name;
}

// The first saved schedule of the function; under the lock.
ScheduleBackup* findBackup(CommandFunction function) {
    // The list exists only once a front-end push has created it, so a null list simply means no
    // backup.
    List* list = commandQueue.backups.get();
    if (list == nullptr) return nullptr;
    for (void* at = getNext(list, nullptr); at != nullptr; at = getNext(list, at)) {
        auto* record = static_cast<ScheduleBackup*>(at);
        if (record->execute == function) return record;
    }
    return nullptr;
}

// The id of a scheduled command, under the lock; -1 (logged with the
// operation's name) when it is not in the table or not scheduled.
int scheduledId(CommandFunction function, const char* operation, const char* notScheduled) {
    // A negative result leaves the lock held; giving it back is the caller's task.
    const int id = getCommandID(function);
    if (id < 0) {
        CORE_ERROR("%s - No such command", operation);
        return -1;
    }
    if (slotOf(id).Active == 0) {
        CORE_TRACE("%s - Command %d-%s %s", operation, id, nameOf(id), notScheduled);
        return -1;
    }
    return id;
}

// Overwrites the live schedule; the caller holds the lock and decides about storing and waking.
int pushCommand_int(const CommandRequest* request, std::int32_t lastExec) {
    const int id = getCommandID(request->execute);
    if (id < 0) {
        CORE_ERROR("pushCommand - Not an agent command");
        return -1;
    }
    CommandSlot& slot = slotOf(id);
    slot.Active = 1;
    slot.LastExec = lastExec;
    // The failure time and the adapted retry period belong to the old schedule. Left in place,
    // they could delay the new one by an earlier back-off. The Hist fields stay, so the listing
    // still shows past runs.
    slot.LastTry = 0;
    slot.CurrentPeriod = 0;
    slot.Start = request->Start;
    slot.End = request->End;
    slot.Period = request->Period;
    CORE_TRACE(
        "pushCommand - Command %d-%s scheduled -> Start=%lu, Period=%d, End=%lu, "
        "lastExec=%lu",
        id, nameOf(id), traceLong(slot.Start), slot.Period, traceLong(slot.End),
        traceLong(lastExec));
    return 0;
}

// Negative like the lock failure, so one test for id < 0 covers both, yet distinct from -1 so that
// pushCommand can log the right cause.
constexpr int kNotACommand = -2;

// Takes the queue lock for a push: the command's id with the lock held; -1
// when the lock cannot be had, kNotACommand (lock given back) for a function
// outside the table.
int lockForPush(const CommandRequest* request) {
    if (!lockQueue()) {
        CORE_ERROR("pushCommand - Error getting lock");
        return -1;
    }
    const int id = getCommandID(request->execute);
    if (id >= 0) return id;
    unlockQueue();
    return kNotACommand;
}

}  // namespace

// Replaces a command's schedule for good: it is stored before the lock is released, and the
// commands thread is woken afterwards. While a front-end run is pending, only the backup changes,
// so that run is neither cancelled nor re-timed.
int pushCommand(const CommandRequest* request, std::int32_t lastExec) {
    CORE_TRACE("pushCommand(%d, %lu )", getCommandID(request->execute), traceLong(lastExec));
    const int id = lockForPush(request);
    if (id < 0) {
        if (id == kNotACommand) CORE_ERROR("pushCommand - bad command ID %d", -1);
        return -1;
    }
    // A front-end run is pending: the new schedule takes effect when that
    // run's backup is put back.
    if (ScheduleBackup* saved = findBackup(request->execute); saved != nullptr) {
        // No store and no wake-up here, since the live slot has not changed. restoreCMDstatus
        // later copies these values into it.
        saved->Start = request->Start;
        saved->End = request->End;
        saved->Period = request->Period;
        saved->Active = 1;
        saved->LastExec = lastExec;
        unlockQueue();
        return 0;
    }
    const int rc = pushCommand_int(request, lastExec);
    if (rc == 0) storeQueue();
    unlockQueue();
    if (rc == 0) wakeScheduler();
    return rc;
}

// Schedules a temporary run. The current schedule is saved first: with a slot at period 600 and a
// request with period 0, the slot runs once and restoreCMDstatus brings 600 back. The temporary
// schedule is not written to the cache file here, unlike in pushCommand.
int pushCLICommand(const CommandRequest* request, std::int32_t lastExec) {
    CORE_TRACE("pushCLICommand(%d, %lu )", getCommandID(request->execute), traceLong(lastExec));
    const int id = lockForPush(request);
    if (id < 0) return -1;
    // With a backup already pending the slot holds an earlier front-end schedule. Saving it again
    // would lose the command's real one, so the first backup is kept.
    if (findBackup(request->execute) == nullptr) {
        // The list is made on first use and dropped by restoreCMDstatus when its last record goes.
        if (commandQueue.backups == nullptr) {
            commandQueue.backups.reset(createList(sizeof(ScheduleBackup)));
            if (commandQueue.backups == nullptr) {
                CORE_ERROR("pushCommand - Error allocating list");
                unlockQueue();
                return -1;
            }
        }
        const CommandSlot& slot = slotOf(id);
        ScheduleBackup saved;
        std::memset(&saved, 0, sizeof saved);  // records are compared bytewise
        saved.execute = request->execute;
        saved.Start = slot.Start;
        saved.End = slot.End;
        saved.Period = slot.Period;
        saved.Active = slot.Active;
        saved.LastExec = slot.LastExec;
        // Failing here leaves the slot as it was: without a backup the old schedule could not be
        // put back, so the push is given up.
        if (append(commandQueue.backups.get(), &saved) != 0) {
            CORE_ERROR("pushCommand - Error allocating list");
            unlockQueue();
            return -1;
        }
    }
    const int rc = pushCommand_int(request, lastExec);
    unlockQueue();
    wakeScheduler();
    CORE_TRACE("pushCLICommand : exit");
    return rc;
}

// Puts back the schedule saved by pushCLICommand, including an inactive state, so a command that
// was not scheduled before the run is not scheduled after it. The result is also 2 when backups
// exist but none is for this function. Nothing is stored or woken here.
int restoreCMDstatus(CommandFunction function) {
    if (!lockQueue()) {
        SERVICES_ERROR("restoreCMDstatus - Error getting lock");
        return -1;
    }
    if (commandQueue.backups == nullptr) {
        unlockQueue();
        return 0;
    }
    const int id = getCommandID(function);
    if (id < 0) {
        unlockQueue();
        SERVICES_ERROR("restoreCMDstatus - bad command ID %d", id);
        return 3;
    }
    if (ScheduleBackup* saved = findBackup(function); saved != nullptr) {
        CommandSlot& slot = slotOf(id);
        // The fields are copied before the record is removed, because saved points into the list.
        // LastTry and CurrentPeriod are not part of a backup and keep their present values.
        slot.Active = saved->Active;
        slot.LastExec = saved->LastExec;
        slot.Start = saved->Start;
        slot.End = saved->End;
        slot.Period = saved->Period;
        (void)listRemove(commandQueue.backups.get(), saved);
    }
    // Dropping the empty list restores the null state, so the next call returns 0 before looking
    // up the function.
    if (entries(commandQueue.backups.get()) == 0) commandQueue.backups.reset();
    unlockQueue();
    return 2;
}

// Returns -1 for a command already descheduled, so a caller that passes a request must not read it
// unless the result is 0.
int dequeueCommand(CommandFunction function, CommandRequest* request) {
    if (!lockQueue()) {
        CORE_ERROR("dequeueCommand - Error getting lock");
        return -1;
    }
    const int id = scheduledId(function, "dequeueCommand", "already descheduled");
    if (id < 0) {
        unlockQueue();
        return -1;
    }
    CommandSlot& slot = slotOf(id);
    // Only the flag is cleared; Start, End and Period stay in the slot, which is why the request
    // can still be filled from them below.
    slot.Active = 0;
    if (request != nullptr)
        *request = {defCommands[static_cast<std::size_t>(id)].execute, slot.Start, slot.End,
                    slot.Period};
    CORE_TRACE("dequeueCommand - Command %d-%s descheduled", id, nameOf(id));
    // The store belongs under the lock, as storeQueue reads the shared block; the wake-up must
    // wait until the lock is released.
    storeQueue();
    unlockQueue();
    wakeScheduler();
    return 0;
}

int setCommandPeriod(CommandFunction function, std::int32_t period) {
    if (!lockQueue()) {
        CORE_ERROR("setCommandPeriod - Error getting lock");
        return -1;
    }
    // The slot holds the front-end run's schedule at this point. Changing it would alter that run,
    // and the new period would be lost when the backup is put back, so the backup takes it.
    if (ScheduleBackup* saved = findBackup(function); saved != nullptr) {
        saved->Period = period;
        unlockQueue();
        return 0;
    }
    const int id = scheduledId(function, "setCommandPeriod", "not scheduled");
    if (id < 0) {
        unlockQueue();
        return -1;
    }
    // Only Period changes; Start and an adapted CurrentPeriod stay as they are.
    slotOf(id).Period = period;
    CORE_TRACE("setCommandPeriod - Command %d-%s period now %d", id, nameOf(id), period);
    storeQueue();
    unlockQueue();
    wakeScheduler();
    return 0;
}

// Reads the live slot, so during a front-end run it reports that run's period. A null period
// pointer is accepted, and the pointer's target is untouched on failure.
int getCommandPeriod(CommandFunction function, std::int32_t* period) {
    if (!lockQueue()) {
        CORE_ERROR("getCommandPeriod - Error getting lock");
        return -1;
    }
    const int id = scheduledId(function, "getCommandPeriod", "not scheduled");
    if (id >= 0) {
        if (period != nullptr) *period = slotOf(id).Period;
        CORE_TRACE("getCommandPeriod - Command %d-%s period is %d", id, nameOf(id),
                   slotOf(id).Period);
    }
    unlockQueue();
    return id >= 0 ? 0 : -1;
}

int getCommandEnd(CommandFunction function, std::int32_t* end) {
    // The function is looked up before locking because this search reads only the command table,
    // not the queue.
    const int id = getCommandID(function);
    if (id < 0) {
        CORE_ERROR("getCommandEnd - No such command");
        return -1;
    }
    if (!lockQueue()) {
        CORE_ERROR("getCommandEnd - Error getting lock");
        return -1;
    }
    // Not scheduled is the starting assumption; end is written only with result 0, where an end of
    // 0 means that the schedule has none.
    int rc = 1;
    if (slotOf(id).Active != 0) {
        if (end != nullptr) *end = slotOf(id).End;
        CORE_TRACE("getCommandEnd - Command %d-%s end time is %lu", id, nameOf(id),
                   traceLong(slotOf(id).End));
        rc = 0;
    } else {
        CORE_TRACE("getCommandEnd - Command %d-%s not scheduled", id, nameOf(id));
    }
    unlockQueue();
    return rc;
}

// Reports the live Active flag, which a front-end push sets to 1 even for a command that is
// otherwise descheduled.
int isCommandScheduled(CommandFunction function) {
    static constexpr const char* kName = "isCommandScheduled";
    CORE_TRACE("%s: Entry", kName);
    if (!lockQueue()) {
        CORE_ERROR("%s: Error getting lock", kName);
        return -1;
    }
    const int id = getCommandID(function);
    int rc = -1;
    if (id < 0)
        CORE_ERROR("%s: Command not found", kName);
    else
        rc = slotOf(id).Active != 0 ? 1 : 0;
    unlockQueue();
    CORE_TRACE("%s: Exit", kName);
    return rc;
}

// The task permission keeps this direct run apart from other holders of the same task id. The
// queue lock is not taken, so the function may itself call the queue operations.
int executeSerializedCommand(int taskId, CommandFunction function, void* arg) {
    if (acquire_task_permissions(taskId, kFrontEndTaskWait) != 0) {
        SERVICES_ERROR("executeSerializedCommand - Error acquiring lock");
        return -1;
    }
    const int r = function(nullptr, arg);
    // When the release fails, the function has already run but its result is replaced by -1, so -1
    // does not prove that nothing happened.
    if (release_task_permissions(taskId) != 0) {
        SERVICES_ERROR("executeSerializedCommand - Error releasing lock");
        return -1;
    }
    return r;
}

// Counts the active commands to size the array, then fills it. The array may be larger than the
// count handed back, so callers must go by count. With no active command or a failed allocation,
// rows is null and count is 0.
void getActiveCmdsSchedulingInfo(std::unique_ptr<CommandSchedulingInfo[]>* rows, int* count) {
    rows->reset();
    *count = 0;
    const auto now = detail::clampTime(agentTimeNow());
    int active = 0;
    for (int id = 0; id < kCommandCount; ++id)
        if (slotOf(id).Active != 0) ++active;
    if (active == 0) return;
    rows->reset(new (std::nothrow) CommandSchedulingInfo[static_cast<std::size_t>(active)]);
    if (*rows == nullptr) return;
    int kept = 0;
    for (int id = 0; id < kCommandCount; ++id) {
        CommandSlot& slot = slotOf(id);
        if (slot.Active == 0) continue;
        const CommandDefinition& row = defCommands[static_cast<std::size_t>(id)];
        // Called before the row is built because a schedule function may adjust the slot, and
        // CurrentPeriod is read afterwards. With now at 1000 and a result of 60, the next run is
        // listed as 1060.
        const std::int32_t next = row.schedule(&slot, now);
        // An ended schedule gets no row, although its slot still counts as active; hence kept can
        // end below active.
        if (next == -1) continue;
        (*rows)[static_cast<std::size_t>(kept++)] = {
            id,
            row.name,
            kPeriodTypeSeconds,
            slot.CurrentPeriod != 0 ? slot.CurrentPeriod : slot.Period,
            detail::clampTime(std::int64_t{now} + next),
            slot.HistLastExec,
            slot.HistLastTry,
        };
    }
    *count = kept;
}

// The listing first gives these scans a period in seconds; here it is overwritten with the
// configured interval and its unit from the agent cache. Rows of other commands pass unchanged.
void refineInventorySchedulingInfo(CommandSchedulingInfo* rows, int count) {
    static constexpr const char* kName = "refineInventorySchedulingInfo";
    SERVICES_TRACE("%s: Entry", kName);
    for (int i = 0; i < count; ++i) {
        CommandSchedulingInfo& row = rows[i];
        int valueId = 0;
        int typeId = 0;
        if (row.id == CMD_INVENTORY_SCAN) {
            valueId = AGENT_SW_INVENTORY_VALUE;
            typeId = AGENT_SW_INVENTORY_TYPE;
        } else if (row.id == CMD_INVENTORY_HW_SCAN) {
            valueId = AGENT_HW_INVENTORY_VALUE;
            typeId = AGENT_HW_INVENTORY_TYPE;
        } else {
            continue;
        }
        std::int64_t value = 0;
        // A failed read skips to the next row and leaves this one with its period in seconds.
        if (getAgentCacheIntValue(valueId, &value) != 0) {
            SERVICES_ERROR("Could not read period value from cache.");
            continue;
        }
        row.period = static_cast<std::int32_t>(value);
        if (getAgentCacheIntValue(typeId, &value) != 0) {
            SERVICES_ERROR("Could not read period unit from cache.");
            continue;
        }
        row.periodType = static_cast<std::int32_t>(value);
    }
    SERVICES_TRACE("%s: Exit", kName);
}

// When the lock is not free within the limit, the call gives up silently and Conn keeps its value,
// so callers cannot count on the change. It neither stores the queue nor wakes the commands
// thread.
void setConnectionUp() {
    if (!detail::lockQueueFor(2)) return;
    if (commandQueue.block.Conn == 0) {
        commandQueue.block.Conn = 1;
        SERVICES_TRACE("Network connection is now UP");
    }
    unlockQueue();
}

// Hands back the same pointer it was given, so the call can be used inside an expression; pair
// must not be null.
AnsPair* setAnsdata(AnsPair* pair, std::int32_t first, std::int32_t second) {
    pair->first = first;
    pair->second = second;
    return pair;
}

}  // namespace wex::agent
