// What other modules do to the command queue: schedule, deschedule, re-time,
// inspect, run a command at once, list the schedule, mark the connection up.
// Changes are stored in cmds.properties and wake the commands thread.
#pragma once

#include <cstdint>
#include <memory>

#include "agent/schedule/command_queue.h"

namespace wex::agent {

// A command's schedule saved by a front-end push, put back after its next run.
struct ScheduleBackup {
    CommandFunction execute;
    std::int32_t Start;
    std::int32_t End;
    std::int32_t Period;
    std::int32_t Active;
    std::int32_t LastExec;
};

// Period type of a listing row holding seconds (the inventory scans carry
// their date interval's type instead).
inline constexpr std::int32_t kPeriodTypeSeconds = 4;

// One row of the front end's command listing.
struct CommandSchedulingInfo {
    std::int32_t id;
    const char* name;  // the command table's text
    std::int32_t periodType;
    std::int32_t period;
    std::int32_t nextRun;
    std::int32_t lastSuccess;
    std::int32_t lastFailure;
};

struct AnsPair {
    std::int32_t first;
    std::int32_t second;
};

// 0; -1 for a command outside the table or a lock failure.
int pushCommand(const CommandRequest* request, std::int32_t lastExec);
int pushCLICommand(const CommandRequest* request, std::int32_t lastExec);
// 0 no backups; 2 done; 3 a function outside the table; -1 lock failure.
int restoreCMDstatus(CommandFunction function);
// 0 descheduled (request, when given, receives the schedule); -1 otherwise.
int dequeueCommand(CommandFunction function, CommandRequest* request);
int setCommandPeriod(CommandFunction function, std::int32_t period);
int getCommandPeriod(CommandFunction function, std::int32_t* period);
// 0 with the end; 1 not scheduled; -1 outside the table or lock failure.
int getCommandEnd(CommandFunction function, std::int32_t* end);
// 1 scheduled; 0 not; -1 outside the table or lock failure.
int isCommandScheduled(CommandFunction function);
// Runs function(null, arg) in the calling thread under the task permission
// (waiting up to 300 seconds): its result, or -1 without the permission.
int executeSerializedCommand(int taskId, CommandFunction function, void* arg);
// Rows for the scheduled commands (no lock: the listing's own process).
void getActiveCmdsSchedulingInfo(std::unique_ptr<CommandSchedulingInfo[]>* rows, int* count);
// The two inventory scans' rows get their date period.
void refineInventorySchedulingInfo(CommandSchedulingInfo* rows, int count);
// Waits at most 2 seconds for the queue lock.
void setConnectionUp();
AnsPair* setAnsdata(AnsPair* pair, std::int32_t first, std::int32_t second);

}  // namespace wex::agent
