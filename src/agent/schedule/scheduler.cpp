// The commands thread: scheduling passes over the command queue, runs of the
// due commands under their task permissions, adapted retry periods, and the
// connection check (command 0).
#include "agent/schedule/scheduler.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "agent/commands/command_functions.h"
#include "agent/daemon/agent_threads.h"
#include "agent/schedule/queue_ops.h"
#include "agent/schedule/time_source.h"
#include "agent/services/comm_service.h"
#include "agent/state/agent_trace.h"
#include "agent/state/prop_agent.h"
#include "agent/state/status.h"
#include "agent/state/taskmgr.h"
#include "command_queue_internal.h"
#include "common/conn_prob.h"
#include "common/schedule_time.h"

namespace wex::agent {

using detail::clampTime;
using detail::commandQueue;
using detail::lockQueue;
using detail::storeQueue;
using detail::traceLong;
using detail::unlockQueue;

namespace {

// The time between two passes is cut to this length before it weighs on the connection
// probability, so after a gap of 200000 seconds updateProbability still receives 86400.
constexpr std::int32_t kProbabilityWindow = 86400;  // a day
// A back-off period worked out below this is dropped, and the slot keeps the CurrentPeriod it had.
constexpr std::int32_t kMinBackOffPeriod = 360;
// A command with a period of 0 or less has nothing to repeat by, so a failed single run is tried
// again after this many seconds.
constexpr std::int32_t kSingleRunRetry = 360;
constexpr std::int64_t kMaxPrerequisitePeriod = 172800;  // two days
// Lower limit of the sleep between passes: even when a command is already overdue, the thread
// pauses this long instead of spinning.
constexpr int kMinWait = 2;
constexpr int kIdleWait = 10;
constexpr int kResetDelay = 10;

// There is no range check: id must lie in 0 to kCommandCount - 1. The reference points into the
// shared block, so its fields may change whenever the queue lock is given up.
CommandSlot& slotOf(int id) {
    return commandQueue.block.slots[static_cast<std::size_t>(id)];
}

// The same id indexes defCommands and the slots, so both tables must keep the same order.
const CommandDefinition& rowOf(int id) {
    return defCommands[static_cast<std::size_t>(id)];
}

const char* yesNo(int flag, const char* yes, const char* no) {
    return flag != 0 ? yes : no;
}

// 0 when the run may go on (taskId -123 takes no permission), 1 when not.
int acquire_lock(int taskId, int tryLockOnly) {
    if (taskId == kNoTaskPermission) return 0;
    // With tryLockOnly set to 1 the run does not wait for a busy task: it is refused at once and
    // comes back as CMD_NO_TASK_PERMISSION.
    if (tryLockOnly == 1) return try_acquire_task_permissions(taskId) == 0 ? 0 : 1;
    const int rc = acquire_task_permissions(taskId, kSchedulerTaskWait);
    if (rc == 0) return 0;
    if (rc == TASK_TIMED_OUT)
        SERVICES_TRACE("Acquire lock exited due to timeout expiration");
    else
        SERVICES_TRACE("Acquire lock failed");
    return 1;
}

// Makes the same exemption as acquire_lock, since a task without permission has nothing to give
// back. A result of 1 makes runCommand report a lost lock, which ends the pass.
int release_lock(int taskId) {
    if (taskId == kNoTaskPermission) return 0;
    return release_task_permissions(taskId) != 0 ? 1 : 0;
}

// The queue status the agent's plug-in state asks for, when it differs.
bool switchDue(std::int32_t status) {
    std::int64_t state = 0;
    // When the state cannot be read, the queue stays in its present status.
    if (getAgentCacheIntValue(AGENT_STATE, &state) != 0) return false;
    // State 0 belongs to QUEUE_PLUGIN and state 1 to QUEUE_NORMAL. A switch is due when the pair
    // does not match; a status other than these two never asks for one.
    return (state == 0 && status == QUEUE_NORMAL) || (state == 1 && status == QUEUE_PLUGIN);
}

void setAgentState(std::int64_t state) {
    (void)setAgentCacheIntValue(AGENT_STATE, state);
}

// The clock was turned back by -delta seconds: every recorded time moves with it.
void moveTimesBack(std::int64_t delta) {
    // Member pointers let one loop treat the four times alike. Start and End have no history
    // field, hence their null entry.
    struct Field {
        std::int32_t CommandSlot::*field;
        std::int32_t CommandSlot::*history;  // follows the moved value, or none
        const char* text;
    };
    static constexpr Field kFields[] = {
        {&CommandSlot::Start, nullptr,
         "scheduleCommands - Command %d-%s start time %lu moved backward of %ld seconds to %lu"},
        {&CommandSlot::End, nullptr,
         "scheduleCommands - Command %d-%s end time %lu moved backward of %ld seconds to %lu"},
        {&CommandSlot::LastExec, &CommandSlot::HistLastExec,
         "scheduleCommands - Command %d-%s last exec time %lu moved backward of %ld seconds to "
         "%lu"},
        {&CommandSlot::LastTry, &CommandSlot::HistLastTry,
         "scheduleCommands - Command %d-%s last try time %lu moved backward of %ld seconds to "
         "%lu"},
    };
    for (int id = 0; id < kCommandCount; ++id) {
        CommandSlot& slot = slotOf(id);
        for (const Field& f : kFields) {
            const std::int32_t old = slot.*f.field;
            // Zero stands for "not set", such as no end or no failed try, and must stay zero:
            // shifting it would invent a moment.
            if (old <= 0) continue;
            // Here delta is negative: a time of 5000 with delta -300 becomes 4700. The sum is made
            // in 64 bits and then narrowed.
            slot.*f.field = clampTime(std::int64_t{old} + delta);
            if (f.history != nullptr) slot.*f.history = slot.*f.field;
            SERVICES_TRACE(f.text, id, rowOf(id).name, traceLong(old), traceLong(delta),
                           traceLong(slot.*f.field));
        }
    }
}

// Stamps the time of the pass, not the end of the run, so dateSchedule can recognise the run by
// comparing t with LastExec. Clearing LastTry makes defSchedule count from LastExec again, and
// clearing CurrentPeriod ends any back-off.
void accountSuccess(CommandSlot& slot) {
    const std::int32_t update = commandQueue.block.Update;
    slot.LastExec = slot.HistLastExec = update;
    slot.LastTry = slot.HistLastTry = slot.CurrentPeriod = 0;
}

// LastExec is left alone, so the last success stays known. The non-zero LastTry is what moves
// defSchedule to its retry branch.
void accountFailure(CommandSlot& slot) {
    slot.LastTry = slot.HistLastTry = commandQueue.block.Update;
}

// CurrentPeriod holds the adapted period while a back-off is on; 0 means there is none and Period
// applies.
std::int32_t retryPeriod(const CommandSlot& slot) {
    return slot.CurrentPeriod != 0 ? slot.CurrentPeriod : slot.Period;
}

// Accounts a run's result on the slot; 11 when the commands thread must stop.
int accountResult(int id, int r) {
    CommandQueueBlock& q = commandQueue.block;
    CommandSlot& slot = slotOf(id);
    const CommandDefinition& row = rowOf(id);
    switch (r) {
        case CMD_DONE:
        case CMD_DONE_NOTHING:
            SERVICES_TRACE("schedExecCommand - Command %d-%s executed ok", id, row.name);
            accountSuccess(slot);
            // A network command that succeeded proves the connection, so later network commands of
            // the same pass may run without waiting for the next connection check.
            if (row.needsConnection != 0) {
                q.Conn = 1;
                START_TRACE(
                    "Set connection status to 1=CONNECTED after successfully executing "
                    "network command");
            }
            // An End of 0 means no end. Otherwise the slot is dropped once its end has passed,
            // even though this run went well.
            if (slot.End != 0 && slot.End < agentTimeNow()) {
                slot.Active = 0;
                SERVICES_TRACE("schedExecCommand - Command %d-%s dequeued", id, row.name);
            }
            return 0;
        case CMD_DONE_DEQUEUE:
            accountSuccess(slot);
            slot.Active = 0;
            SERVICES_TRACE("schedExecCommand - Command %d-%s executed & dequeued", id, row.name);
            return 0;
        case CMD_PREREQUISITE_MISSING: {
            accountFailure(slot);
            // A period of 3600 becomes 7200, and 100000 becomes 172800, where it stops. The sum is
            // made in 64 bits so that doubling cannot overflow.
            const std::int64_t doubled = 2 * std::int64_t{retryPeriod(slot)};
            // Period is written as well as CurrentPeriod, so the longer interval outlives the next
            // success, which clears CurrentPeriod alone.
            slot.CurrentPeriod = slot.Period =
                clampTime(doubled < kMaxPrerequisitePeriod ? doubled : kMaxPrerequisitePeriod);
            SERVICES_TRACE("Set new period: %d", slot.Period);
            SERVICES_TRACE(
                "schedExecCommand - Command %d-%s prerequisite missing, retry scheduled.\n "
                "Install required prerequisites (lsof most probably). Check the manual for "
                "details.",
                id, row.name);
            return 0;
        }
        // All three end as CMD_STOP_QUEUE, which scheduleCommands turns into 4 and the thread loop
        // takes as its order to leave.
        case CMD_FATAL_5:
        case CMD_FATAL_8:
        case CMD_STOP_QUEUE:
            slot.Active = 0;
            SERVICES_TRACE("schedExecCommand - Command %d-%s %s queue stop", id, row.name,
                           r == CMD_STOP_QUEUE ? "requests a" : "unknown error ->");
            return CMD_STOP_QUEUE;
        case CMD_NO_CONNECTION:
            // A command not marked as needing the network leaves Conn and its period alone and is
            // counted as an ordinary failure below.
            if (row.needsConnection != 0) {
                accountFailure(slot);
                // From here on runCommand answers CMD_NO_CONNECTION for the network commands left
                // in this pass, without running them, until something sets Conn again.
                q.Conn = 0;
                // The back-off starts from the period in force, so repeated failures build on each
                // other. A period of 0 has nothing to adapt, and defSchedule then uses the
                // single-run retry.
                if (const std::int32_t p = retryPeriod(slot); p != 0) {
                    const std::int32_t n = updatePeriod(p, q.ConnP);
                    if (n >= kMinBackOffPeriod) slot.CurrentPeriod = n;
                }
                // A retry never waits longer than the normal period: with Period 600 and a
                // computed 900, CurrentPeriod ends at 600. Period 0 sets no such limit.
                if (slot.Period != 0 && slot.Period < slot.CurrentPeriod)
                    slot.CurrentPeriod = slot.Period;
                SERVICES_TRACE(
                    "schedExecCommand - Command %d-%s could not connect, retry scheduled, "
                    "disconnect",
                    id, row.name);
                return 0;
            }
            break;
        case CMD_FAILED:
        case 6:
        case 7:
        case 9:
        case CMD_NO_TASK_PERMISSION:
        case 12:
            break;
        default:
            // Not a result of the command contract: the command is retried, the
            // thread keeps running.
            SERVICES_ERROR(
                "schedExecCommand - Command %d-%s returned the unknown result %d, retry "
                "scheduled",
                id, row.name, r);
            break;
    }
    // Common path of the remaining failures: the try is stamped and the period stays as it was, so
    // the retry comes one period later.
    accountFailure(slot);
    SERVICES_TRACE("schedExecCommand - Command %d-%s execution failed, retry scheduled", id,
                   row.name);
    return 0;
}

// Runs the command outside the queue lock; false (the lock not held) when a
// lock could not be given back or taken again.
bool runCommand(int id, int* result) {
    CommandSlot& slot = slotOf(id);
    const CommandDefinition& row = rowOf(id);
    // Filled while the lock is still held, so the command sees start, end and period from one
    // moment.
    CommandRequest request = {row.execute, slot.Start, slot.End, slot.Period};
    // With the connection known to be down the command is not called at all. The queue lock has
    // not been released on this path, which is why true is right.
    if (row.needsConnection != 0 && commandQueue.block.Conn == 0) {
        *result = CMD_NO_CONNECTION;
        return true;
    }
    // The command reads its own copy: the slot may change while it runs.
    char parameters[kCommandParameterSize];
    std::memcpy(parameters, slot.parameters, sizeof parameters);
    // A command may run long and may need the queue itself: dovAgentCheckConnCommand takes this
    // lock. Nothing in the slot may be relied on as unchanged until the lock is taken again.
    unlockQueue();
    if (acquire_lock(row.taskId, row.tryLockOnly) == 0) {
        *result = row.execute(&request, parameters);
        // On failure the function leaves before the queue lock is taken again, so false tells the
        // caller that the lock is not held.
        if (release_lock(row.taskId) != 0) {
            SERVICES_ERROR("schedExecCommand - Error releasing task lock");
            return false;
        }
    } else {
        SERVICES_ERROR(
            "schedExecCommand - the lock on the task cannot be acquired...exiting from "
            "command execution ");
        *result = CMD_NO_TASK_PERMISSION;
    }
    (void)restoreCMDstatus(row.execute);
    if (!lockQueue()) {
        SERVICES_ERROR("schedExecCommand - Error getting lock");
        return false;
    }
    return true;
}

// One slot of a pass, under the queue lock: 0, 11 (stop the commands
// thread), or -1 (the lock is no longer held). w receives the seconds to the
// command's next run, -1 for none.
int schedExecCommand(int id, std::int64_t* w) {
    CommandQueueBlock& q = commandQueue.block;
    CommandSlot& slot = slotOf(id);
    const CommandDefinition& row = rowOf(id);
    SERVICES_TRACE(
        "schedExecCommand - Command %d-%s -> Default Schedule: start=%lu, "
        "default_period=%lu, end=%lu",
        id, row.name, traceLong(slot.Start), traceLong(slot.Period), traceLong(slot.End));
    SERVICES_TRACE(
        "schedExecCommand - Command %d-%s -> Exec Stat: last=%lu, try=%lu, "
        "current_period=%lu",
        id, row.name, traceLong(slot.LastExec), traceLong(slot.LastTry),
        traceLong(slot.CurrentPeriod));
    int result = 0;
    bool run = false;
    // A self-update whose end has passed is dropped without a run, before its schedule is even
    // asked. Clearing End removes the expired limit from the slot.
    if (id == CMD_SELF_UPDATE && slot.End != 0 && slot.End < agentTimeNow()) {
        slot.Active = 0;
        slot.End = 0;
        SERVICES_TRACE("schedExecCommand - Command %d-%s scheduling ended for reached end time", id,
                       row.name);
    } else {
        // Length of the gap since the previous pass. It is there with a running agent too; q.On
        // tells whether the agent was really down.
        const std::int64_t downtime = std::int64_t{q.Update} - q.LastUpdate;
        // The schedule is asked as of the previous pass, so a due moment that fell between the two
        // passes is still seen. For that reason s must be compared with downtime, not with 0.
        const std::int64_t s = row.schedule(&slot, q.LastUpdate);
        // For a command that has succeeded before, a negative value closes the slot. Zero means it
        // was due exactly at the previous pass: that moment is noted as a try, and the next run is
        // counted from it.
        if (s < 1 && slot.LastExec != 0) {
            if (s < 0) {
                SERVICES_TRACE("schedExecCommand - Command %d-%s scheduling ended", id, row.name);
                slot.Active = 0;
            } else {
                SERVICES_TRACE("schedExecCommand - Command %d-%s was to run at last update %lu", id,
                               row.name, traceLong(q.LastUpdate));
                slot.LastTry = q.LastUpdate;
            }
        } else if (s < 1) {
            SERVICES_TRACE(
                "schedExecCommand - Command %d-%s scheduling ended but never executed -> "
                "exec now",
                id, row.name);
            // A command that has never succeeded gets its run even when its schedule is already
            // over.
            run = true;
        } else if (s < downtime && q.On == 0) {
            // Missed while the agent was down: run as far after now as the due
            // moment lay in the downtime, which spreads the missed runs.
            SERVICES_TRACE(
                "schedExecCommand - Command %d-%s was scheduled to run %d sec after agent "
                "shutdown (%lu) -> rescheduling",
                id, row.name, static_cast<int>(clampTime(s)), traceLong(q.LastUpdate));
            // With Update 10000, period 600 and s 200, LastTry becomes 9600. defSchedule adds the
            // 600 and gets 10200, which is 200 seconds from now.
            slot.LastTry = clampTime(std::int64_t{q.Update} - retryPeriod(slot) + s);
        } else if (s >= downtime + 2) {
            SERVICES_TRACE(
                "schedExecCommand - Command %d-%s is scheduled to run in %d seconds -> "
                "wait ",
                id, row.name, static_cast<int>(clampTime(s - downtime)));
        } else {
            SERVICES_TRACE(
                "schedExecCommand - Command %d-%s is scheduled to run in %d seconds -> "
                "exec now",
                id, row.name, static_cast<int>(clampTime(s - downtime)));
            run = true;
        }
    }
    if (run) {
        int r = 0;
        // No slot may be touched after this failure, because the queue lock is gone.
        if (!runCommand(id, &r)) return -1;
        result = accountResult(id, r);
    }
    // Asked again as of this pass and after the result was accounted, so the new LastExec, LastTry
    // and period all count.
    std::int64_t next = row.schedule(&slot, q.Update);
    // A slot that has never succeeded stays active on a negative answer. Its w is then negative
    // and does not take part in the search for the shortest wait.
    if ((next < 0 && slot.LastExec != 0) || slot.Active == 0) {
        slot.Active = 0;
        SERVICES_TRACE("schedExecCommand - Command %d-%s scheduling ended", id, row.name);
        next = -1;
    }
    *w = next;
    return result;
}

// Type and value of the interval are read from the agent cache at each call, so a changed setting
// takes effect at the next pass. If either cannot be read, -1 is returned, the same answer as for
// a schedule that is over.
std::int32_t dateSchedule(CommandSlot* slot, std::int32_t t, int typeId, int valueId,
                          const char* typeError, const char* valueError) {
    std::int64_t type = 0;
    std::int64_t count = 0;
    if (getAgentCacheIntValue(typeId, &type) != 0) {
        SERVICES_ERROR("%s", typeError);
        return -1;
    }
    if (getAgentCacheIntValue(valueId, &count) != 0) {
        SERVICES_ERROR("%s", valueError);
        return -1;
    }
    const DateInterval interval = {static_cast<int>(type), static_cast<int>(count)};
    AgentEvent event = {slot->Start, slot->End, slot->Period};
    std::int64_t w = 0;
    // The occurrence at t is the one just run or tried: look past it.
    if (t == slot->LastExec || t == slot->LastTry) {
        w = giveSecondsToDateEventAtTime(&event, &interval, std::int64_t{t} + 1);
        // The question was put one second late, so that second is added back: asked at 1001 for an
        // event at 1100 the answer is 99, and 100 seconds from t is right. A negative answer is a
        // code and stays as it is.
        if (w >= 0) ++w;
    } else {
        w = giveSecondsToDateEventAtTime(&event, &interval, t);
    }
    // Keeps the period as it stands in the event after the call, so that retryPeriod works with it
    // after a failure.
    slot->Period = clampTime(event.period);
    SERVICES_TRACE(
        "invScanSchedule - At t=%lu periodical: start=%lu, date "
        "periodical={type=%d,value=%d}, end=%lu -> wait %d",
        traceLong(t), traceLong(slot->Start), interval.type, interval.count, traceLong(slot->End),
        static_cast<int>(clampTime(w)));
    return clampTime(w);
}

}  // namespace

namespace detail {

// Gives the seconds from t to the next run. The count starts at Start for a command not run yet,
// at LastExec plus the period after a success, and at LastTry plus the period after a failure.
std::int32_t defSchedule(CommandSlot* slot, std::int32_t t) {
    AgentEvent event = {slot->Start, slot->End, slot->Period};
    if (slot->CurrentPeriod != 0) {
        // An adapted period longer than the normal one can be left over when Period was shortened
        // meanwhile. It is cut back in the slot itself, not just for this calculation.
        if (slot->CurrentPeriod > event.period) slot->CurrentPeriod = slot->Period;
        event.period = slot->CurrentPeriod;
    }
    // A period of 0 or less is a single run, as for the time arithmetic.
    if (slot->LastTry == 0) {
        if (slot->LastExec != 0) {
            // A single run that has succeeded is finished; the -1 makes schedExecCommand take the
            // slot off the queue.
            if (event.period <= 0) {
                SERVICES_TRACE("defSchedule - One shot command already executed -> dequeue");
                return -1;
            }
            event.start = std::int64_t{slot->LastExec} + event.period;
        }
    } else {
        event.end = 0;  // a retry ignores the end
        // A try at 5000 with period 600 is repeated at 5600, and a single run tried at 5000 is
        // repeated at 5360.
        event.start =
            std::int64_t{slot->LastTry} + (event.period > 0 ? event.period : kSingleRunRetry);
    }
    const std::int64_t w = giveSecondsToEventAtTime(&event, t);
    SERVICES_TRACE("defSchedule - At t=%lu periodical: start=%lu, period %lu, end=%lu -> wait %d",
                   traceLong(t), traceLong(event.start), traceLong(event.period),
                   traceLong(event.end), static_cast<int>(clampTime(w)));
    return clampTime(w);
}

std::int32_t contSchedule(CommandSlot* slot, std::int32_t t) {
    return defSchedule(slot, t);
}

// Serves the two inventory scans alone, each with its own pair of cache values; a slot with
// another ID gets no run.
std::int32_t invScanSchedule(CommandSlot* slot, std::int32_t t) {
    if (slot->ID == CMD_INVENTORY_SCAN)
        return dateSchedule(slot, t, AGENT_SW_INVENTORY_TYPE, AGENT_SW_INVENTORY_VALUE,
                            "invScanSchedule - get SW_INVENTORY_TYPE_ID error.",
                            "invScanSchedule - get SW_INVENTORY_VALUE_ID error.");
    if (slot->ID == CMD_INVENTORY_HW_SCAN)
        return dateSchedule(slot, t, AGENT_HW_INVENTORY_TYPE, AGENT_HW_INVENTORY_VALUE,
                            "invScanSchedule - get HW_INVENTORY_TYPE_ID error.",
                            "invScanSchedule - get HW_INVENTORY_VALUE_ID error.");
    return -1;
}

// Gives 1 when a command the agent cannot do without is missing or inactive. It reads the block
// without locking, so the caller must hold the queue lock.
int isThereCriticalSchedulerProblem() {
    const CommandQueueBlock& q = commandQueue.block;
    const int check = getCommandID(dovAgentCheckConnCommand);
    const int download = getCommandID(dovAgentDownloadParametersCommand);
    const int update = getCommandID(dovSystemConfigurationUpdateCommand);
    const int upload = getCommandID(dovAgentUploadDataCommand);
    // Must come before the slots are looked up, since a negative id would index outside them.
    if (check < 0 || download < 0 || update < 0 || upload < 0) return 1;
    const auto active = [&](int id) { return q.slots[static_cast<std::size_t>(id)].Active != 0; };
    // The connection check must be active in every status; the other three are required in
    // QUEUE_NORMAL.
    if (!active(check)) return 1;
    if (q.Status == QUEUE_NORMAL && (!active(download) || !active(update) || !active(upload)))
        return 1;
    return 0;
}

// One pass: takes the time, corrects for a clock set back, updates the connection probability,
// switches the status if asked, runs what is due, then stores the queue and works out the sleep.
// Returns 0, 4 to stop the thread, or -1 on a lock error. When the first lock fails, *wait is left
// untouched.
int scheduleCommands(int* wait) {
    if (!lockQueue()) {
        (void)setAgentErrors(ERR_SCHEDULER_ERROR);
        SERVICES_ERROR("scheduleCommands - Error getting lock");
        return -1;
    }
    CommandQueueBlock& q = commandQueue.block;
    // Fixed once for the whole pass: schedules and recorded times of all commands refer to this
    // moment, however long the runs take.
    q.Update = clampTime(agentTimeNow());
    std::int64_t delta = std::int64_t{q.Update} - q.LastUpdate;
    SERVICES_TRACE("scheduleCommands - Time: now = %lu, previous = %lu", traceLong(q.Update),
                   traceLong(q.LastUpdate));
    if (delta < 0) {
        SERVICES_TRACE("scheduleCommands - Clock has been turned back by at least %ld sec",
                       traceLong(-delta));
        // The previous pass would otherwise lie in the future. With both times equal the gap is 0,
        // and the shifted slot times keep their distance from now.
        q.LastUpdate = q.Update;
        moveTimesBack(delta);
        delta = 0;
    }
    // Only time with the agent running says something about the network, so the first pass after a
    // start leaves the probability alone. Conn still holds the state the previous period ended
    // with.
    if (q.On == 1) {
        const auto elapsed =
            static_cast<std::int32_t>(delta < kProbabilityWindow ? delta : kProbabilityWindow);
        q.ConnP =
            updateProbability(q.ConnP, kProbabilityWindow, elapsed, q.Conn != 0 ? 1.0L : 0.0L);
    }
    SERVICES_TRACE(
        "scheduleCommands - Update Time=%ld, Last Update Time=%ld (timeFromLastWakeUp=%ld)",
        traceLong(q.Update), traceLong(q.LastUpdate), traceLong(delta));
    SERVICES_TRACE("scheduleCommands - In previous period agent was %s and %s (connect prob=%f)",
                   yesNo(q.On, "ON", "OFF"), yesNo(q.Conn, "CONNECTED", "DISCONNECTED"),
                   static_cast<double>(q.ConnP));
    // Done before the slots are visited, so this pass already goes by the masks of the new status.
    if (switchDue(q.Status)) {
        q.Status = q.Status == QUEUE_NORMAL ? QUEUE_PLUGIN : QUEUE_NORMAL;
        initCmdCache(&q);
    }

    std::int64_t next = -1;
    int result = 0;
    bool locked = true;
    // Ids are visited in rising order, so a due connection check, command 0, settles Conn before
    // the network commands look at it.
    for (int id = 0; id < kCommandCount; ++id) {
        const CommandDefinition& row = rowOf(id);
        const CommandSlot& slot = slotOf(id);
        // The mask has one or more status bits, and the command takes part when it shares a bit
        // with the queue's status.
        if ((row.runStateMask & q.Status) == 0 || slot.Active == 0) {
            SERVICES_TRACE("scheduleCommands - active is %d Status and Mask is %d Status %d",
                           slot.Active, row.runStateMask, q.Status);
            continue;
        }
        std::int64_t w = -1;
        const int r = schedExecCommand(id, &w);
        if (r == CMD_STOP_QUEUE) {
            SERVICES_TRACE("scheduleCommands -  Command %d-%s -> asked to stop all commands thread",
                           id, row.name);
            result = 4;
            break;
        }
        if (r == -1) {
            SERVICES_ERROR(
                "scheduleCommands -  During execution of command %d-%s a acheduling "
                "error occured -> commands thread must be stopped",
                id, row.name);
            result = -1;
            locked = false;
            break;
        }
        // Keeps the shortest wait. A negative next means none was found yet, and a negative w
        // means this command has no next run.
        if (w >= 0 && (next < 0 || w < next)) next = w;
        SERVICES_TRACE(
            "scheduleCommands -  Command %d-%s -> %ld sec to next execution (min so far "
            "%lu)",
            id, row.name, traceLong(w), traceLong(next));
        // The plug-in state changed during the run: the next pass switches.
        if (switchDue(q.Status)) {
            // Leads to the shortest sleep, so the switch follows within seconds; the remaining
            // commands are left to the pass under the new status.
            next = 0;
            break;
        }
    }

    // A run that lost the lock still finishes the pass when the lock comes back.
    if (!locked) locked = lockQueue();
    // Copied before the lock is released, because the sleep is worked out after that.
    const std::int32_t passTime = q.Update;
    int critical = 0;
    if (locked) {
        q.On = 1;
        // Becomes the reference point of the next pass. If the lock could not be regained, it
        // stays old and the next pass looks back over this period as well.
        q.LastUpdate = q.Update;
        storeQueue();
        critical = isThereCriticalSchedulerProblem();
        unlockQueue();
    }
    // The reset and its pause wait until the queue lock is free, so other threads are not held up
    // for those ten seconds.
    if (critical == 1) {
        SERVICES_ERROR(
            "Error - found critical commands not being scheduled! Resetting agent command "
            "file.");
        agentTimePause(kResetDelay);
        (void)executeResetCmdsCommand();
    } else {
        SERVICES_TRACE("All the mandatory commands are properly scheduled.");
    }

    if (next < 0) {
        SERVICES_TRACE(
            "scheduleCommands - Command schedule/exec timeFromLastWakeUp=%d seconds, "
            "Scheduled wait INFINITE",
            static_cast<int>(clampTime(delta)));
        SERVICES_TRACE(
            "dovAgentCommandsFunction - Scheduled wait INFINITE changed to 10 seconds "
            "wait.");
        *wait = kIdleWait;
    } else {
        // The runs have used up part of the wait. With next 60 and 15 seconds spent, 45 remain;
        // with next 5 and 20 spent, the result is -15 and the sleep becomes 2.
        const std::int64_t spent = agentTimeNow() - passTime;
        const std::int64_t real = next - spent;
        *wait = real > kMinWait ? clampTime(real) : kMinWait;
        SERVICES_TRACE(
            "scheduleCommands - Command schedule/exec timeFromLastWakeUp=%d seconds, "
            "Scheduled wait t=%d -> %d-%d=%d; %d%s%d -> Real wait t=%d",
            static_cast<int>(clampTime(delta)), static_cast<int>(clampTime(next)),
            static_cast<int>(clampTime(next)), static_cast<int>(clampTime(spent)),
            static_cast<int>(clampTime(real)), static_cast<int>(clampTime(real)),
            real < kMinWait ? "<" : ">=", kMinWait, *wait);
    }
    if (result == -1) {
        (void)setAgentErrors(ERR_SCHEDULER_ERROR);
        return -1;
    }
    (void)unsetAgentErrors(ERR_SCHEDULER_ERROR);
    return result;
}

}  // namespace detail

// Prepares polling, loads or builds the queue, and brings the agent state in line with the queue
// status. Returns 0 when ready, 1 when the queue lock cannot be taken, and -1 for the other
// failures.
int dovAgentInitCommands() {
    if (dovAgentInitPolling() != 1) {
        START_ERROR("dovAgentInitCommands - Error occurs while initialize polling command");
        return -1;
    }
    // A second run (the command file reset) keeps the one queue lock, which
    // other threads may hold or wait for.
    commandQueue.created.store(true);
    if (!lockQueue()) {
        START_ERROR("dovAgentInitCommands - Error creating lock");
        return 1;
    }
    CommandQueueBlock& q = commandQueue.block;
    const int rc = updateFromCmdsCache(&q);
    if (rc == 0) {
        q.On = 0;  // the agent was down since the stored pass
        // The stored slots keep their times, so the first pass can find the runs missed meanwhile
        // and spread them.
        START_TRACE("dovAgentInitCommands - Load Cache");
    } else if (rc == 6) {
        // The check further down accepts QUEUE_PLUGIN and QUEUE_NORMAL, so this start succeeds if
        // initCmdCache leaves one of these in Status.
        q.Status = QUEUE_NEW;
        initCmdCache(&q);
        // A daily software and hardware inventory.
        static constexpr std::pair<int, std::int64_t> kNewQueueValues[] = {
            {AGENT_STATE, 0},
            {AGENT_SW_INVENTORY_START, -1},
            {AGENT_SW_INVENTORY_TYPE, 1},
            {AGENT_SW_INVENTORY_VALUE, 1},
            {AGENT_HW_INVENTORY_START, -1},
            {AGENT_HW_INVENTORY_TYPE, 1},
            {AGENT_HW_INVENTORY_VALUE, 1},
        };
        for (const auto& [id, value] : kNewQueueValues) (void)setAgentCacheIntValue(id, value);
        (void)writeAllToAgentCache();
        storeQueue();
        START_TRACE("dovAgentInitCommands - New Cache");
    } else {
        unlockQueue();
        START_ERROR("dovAgentInitCommands - Error Cache Load/Create");
        return -1;
    }
    // Copied because the error path still reports it after the lock is released.
    const std::int32_t status = q.Status;
    if (status == QUEUE_PLUGIN) {
        // The state is set to the one that fits the status, here as in the other branch, so
        // switchDue does not ask for a switch at the first pass.
        setAgentState(0);
    } else if (status == QUEUE_NORMAL) {
        // Makes the check below ping even if the stored queue says connected, as that value dates
        // from before the stop. The check clears the mark.
        commandQueue.startup = 1;
        unlockQueue();  // the connection check takes the lock itself
        (void)dovAgentCheckConnCommand(nullptr, nullptr);
        setAgentState(1);
        if (!lockQueue()) {
            START_ERROR("dovAgentInitCommands - Error creating lock");
            return 1;
        }
    } else {
        unlockQueue();
        START_ERROR("dovAgentInitCommands - Invalid Commands Status");
        START_TRACE("dovAgentInitCommands - stored status is %d", status);
        return -1;
    }
    START_TRACE("dovAgentInitCommands - Connection Probability=%f ", static_cast<double>(q.ConnP));
    storeQueue();
    unlockQueue();
    return 0;
}

// Thread loop: a pass, then a sleep that other threads can cut short. A pass that failed with -1
// does not end the thread; just a result of 4 or a stop status found on waking does.
void* dovAgentCommandsFunction(void* /*argument*/) {
    SERVICES_TRACE("dovAgentCommandsFunction - Thread start");
    std::srand(static_cast<unsigned>(agentTimeNow()));
    // Kept when a pass cannot even take the queue lock.
    int wait = kIdleWait;
    for (;;) {
        const int r = detail::scheduleCommands(&wait);
        if (r == 4) {
            SERVICES_TRACE("Schedule thread stop was requested -> commands thread will be stopped");
            break;
        }
        SERVICES_TRACE("dovAgentCommandsFunction - Sleeping for %d seconds", wait);
        const int slept = sleepDovThread(cmd_thread, wait);
        if (slept == -1) {
            SERVICES_ERROR("dovAgentCommandsFunction - Sleep error");
            continue;
        }
        if (slept == 0) {
            SERVICES_TRACE("dovAgentCommandsFunction - Sleep timeout");
            continue;
        }
        SERVICES_TRACE("dovAgentCommandsFunction - Sleep woke up");
        std::int32_t status = kDovThreadRunning;
        (void)getDovThreadStatus(cmd_thread, &status);
        // A wake-up carries no reason by itself, so the thread status decides. An unexpected one
        // costs no more than an early pass.
        if (status == kDovThreadRunning) {
            SERVICES_TRACE("dovAgentCommandsFunction - Warning woke up in normal state");
        } else if (status == kDovThreadStopped) {
            SERVICES_TRACE("dovAgentCommandsFunction - Asked to stop");
            break;
        } else if (status == kDovThreadReplan) {
            SERVICES_TRACE("dovAgentCommandsFunction - Update");
            (void)setDovThreadStatus(cmd_thread, kDovThreadRunning);
        } else {
            SERVICES_TRACE("dovAgentCommandsFunction - Warning woke up in unnormal state");
        }
    }
    return reinterpret_cast<void*>(static_cast<std::intptr_t>(-1));
}

int dovAgentCleanCommands() {
    // The inventory thread is ended before the queue is saved and closed. Resetting the pointer
    // lets a second call skip this step.
    if (inv_thread != nullptr) {
        (void)stopDovThread(inv_thread);
        (void)cleanDovThread(inv_thread);
        inv_thread = nullptr;
    }
    CommandQueueBlock copy{};
    if (lockQueue()) {
        // The copy lets the file be written after the lock is released, with slots that all belong
        // to one moment.
        copy = commandQueue.block;
        unlockQueue();
    } else {
        copy = commandQueue.block;  // no lock: nobody else uses the queue
    }
    (void)updateToCmdsCache(copy);
    commandQueue.created.store(false);
    START_TRACE("dovAgentCleanCommands - commands thread cleaned");
    return 0;
}

// Neither argument is used, so the start can call it with null for both. It takes the queue lock
// twice for short steps and must be called without it.
int dovAgentCheckConnCommand(CommandRequest* /*request*/, void* /*arg*/) {
    if (!lockQueue()) {
        SERVICES_ERROR("dovAgentCheckConnCommand - Error getting lock");
        return 1;
    }
    SERVICES_TRACE("dovAgentCheckConnCommand, cached connection is %d, isStartUp?: %d",
                   commandQueue.block.Conn, commandQueue.startup);
    // A ping is needed when the connection counts as down or the agent has just started: Conn 1
    // with startup 0 gives 0, and Conn 1 with startup 1 gives 1.
    int pingNeeded = (commandQueue.block.Conn == 0 || commandQueue.startup != 0) ? 1 : 0;
    if (pingNeeded == 1) commandQueue.startup = 0;
    // Released before the service call, which can last up to its timeout; holding on would block
    // the threads that want the queue.
    unlockQueue();

    const int r =
        ctrlCommService(nullptr, SERVICE_PING, &pingNeeded, nullptr, serviceTimeoutForCall());

    // Down is the starting assumption, so an answer not named below leaves the connection marked
    // as down.
    int conn = 0;
    const char* text =
        "Ping failed because of other problems than connection. Network connection "
        "is still assumed DOWN";
    // An answer that the clock was set also came from the server, so it proves the connection as
    // well as a plain success.
    if (r == SERVICE_OK || r == SERVICE_CLOCK_SET) {
        conn = 1;
        text = "Ping succeed, Network connection is now UP";
    } else if (r == SERVICE_PING_NOT_NEEDED) {
        conn = 1;
        text = "Ping not performed - it is not needed, no further action to be done";
    } else if (r == SERVICE_CONNECTION_FAILED) {
        text =
            "Ping failed because of connection problem. Network connection is still assumed "
            "DOWN";
    }
    // If the lock cannot be taken here, the ping's outcome is lost and Conn keeps its earlier
    // value.
    if (lockQueue()) {
        commandQueue.block.Conn = conn;
        unlockQueue();
    } else {
        SERVICES_ERROR("dovAgentCheckConnCommand - Error getting lock");
    }
    SERVICES_TRACE("%s", text);
    // The same value for every outcome: whether the connection is up is told through Conn, not
    // through the result.
    return 1;
}

}  // namespace wex::agent
