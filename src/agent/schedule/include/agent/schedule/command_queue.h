// The agent's 14 scheduled commands (the table defCommands) and the command
// queue's state: its records, its (re)initialisation for a queue status, and
// how it is stored in and loaded from the commands cache (cmds.properties).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace wex::agent {

struct CommandRequest;
struct CommandSlot;

// A command's run: request is a copy of the slot's schedule (null when the
// front end runs the function directly), arg the slot's parameter area (or
// the front end's argument). The result is a CommandResult.
using CommandFunction = int (*)(CommandRequest* request, void* arg);
// Seconds from t to the command's next due moment; negative: the schedule has
// ended. May adjust the slot (a lowered retry period, an interval's length).
using ScheduleFunction = std::int32_t (*)(CommandSlot* slot, std::int32_t t);

// The unit of scheduled work. Times are seconds since 1970.
struct CommandRequest {
    CommandFunction execute;
    std::int32_t Start;
    std::int32_t End;     // 0: no end
    std::int32_t Period;  // 0: a single run
};

// What a command function tells the scheduler.
enum CommandResult : std::int32_t {
    CMD_FAILED = 0,  // retry (so are 6, 7, 9 and 12)
    CMD_DONE = 1,
    CMD_DONE_DEQUEUE = 2,           // done, and the command leaves the queue
    CMD_NO_CONNECTION = 3,          // connection failure: back off
    CMD_DONE_NOTHING = 4,           // done
    CMD_FATAL_5 = 5,                // leaves the queue, the commands thread stops
    CMD_FATAL_8 = 8,                // the same
    CMD_NO_TASK_PERMISSION = 10,    // retry
    CMD_STOP_QUEUE = 11,            // leaves the queue, the commands thread stops
    CMD_PREREQUISITE_MISSING = 13,  // retry, period doubled up to two days
};

enum QueueStatus : std::int32_t {
    QUEUE_NEW = 0,     // never initialised
    QUEUE_PLUGIN = 1,  // not yet plugged in at the server
    QUEUE_NORMAL = 2,  // plugged in
};

inline constexpr int kCommandCount = 14;
inline constexpr int kCommandSlotCount = 19;  // slots 14 to 18 stay zero
inline constexpr std::size_t kCommandParameterSize = 64;
// Task id of the commands that run without a task permission.
inline constexpr std::int32_t kNoTaskPermission = -123;

// Command ids the scheduler itself looks at.
enum CommandId : int {
    CMD_CHECK_CONNECTION = 0,
    CMD_PLUG_IN = 1,
    CMD_CERTIFICATE_POLLING = 2,
    CMD_DOWNLOAD_PARAMETERS = 3,
    CMD_INVENTORY_SCAN = 4,
    CMD_SYSTEM_CONFIGURATION_UPDATE = 5,
    CMD_INVENTORY_HW_SCAN = 6,
    CMD_UPLOAD_DATA = 7,
    CMD_RESET_CACHE = 8,
    CMD_USE_SNAPSHOT = 9,
    CMD_USE_REPORT = 10,
    CMD_SELF_UPDATE = 11,
    CMD_DEPENDENCY_SCAN = 12,
    CMD_DEPENDENCY_REPORT = 13,
};

// One command's changing state.
struct CommandSlot {
    std::int32_t ID;
    std::int32_t Active;  // scheduled
    std::int32_t Start;
    std::int32_t End;
    std::int32_t Period;
    std::int32_t LastTry;        // last failed attempt; 0 after a success
    std::int32_t LastExec;       // last success; 0: never
    std::int32_t CurrentPeriod;  // adapted retry period; 0: use Period
    std::int32_t HistLastTry;    // as the command listing shows them
    std::int32_t HistLastExec;
    char parameters[kCommandParameterSize];
};

// The persisted part of the queue.
struct CommandQueueBlock {
    std::int32_t Status;  // QueueStatus
    std::int32_t On;      // the agent ran through the time since the previous pass
    std::int32_t Conn;    // the server connection is assumed up
    long double ConnP;    // connection probability, in [0, 1]
    std::int32_t Update;  // time of the current (or latest) pass
    std::int32_t LastUpdate;
    std::array<CommandSlot, kCommandSlotCount> slots;
};

// One row of the command table.
struct CommandDefinition {
    std::int32_t id;
    const char* name;
    CommandFunction execute;
    ScheduleFunction schedule;
    std::int32_t needsConnection;
    std::int32_t runStateMask;   // queue statuses (as bits) in which it may run
    std::int32_t initStateMask;  // queue statuses for which initCmdCache schedules it
    std::int32_t firstDelay;     // first Start relative to LastUpdate
    std::int32_t defaultPeriod;
    std::int32_t taskId;
    std::int32_t tryLockOnly;  // never wait for the task permission
};

// Indexed by command id. The run-state masks may be changed at run time.
extern std::array<CommandDefinition, kCommandCount> defCommands;

// (Re)initialises the block for its Status; the caller holds the queue lock
// or is the only user.
void initCmdCache(CommandQueueBlock* block);
// Stores a copy of the block into the commands cache and rewrites the file;
// always 0 (a failed write is reported by the cache).
int updateToCmdsCache(CommandQueueBlock block);
// Reloads the file and fills the block: 0 loaded, 6 no queue stored yet
// (Status is then QUEUE_NEW). Values outside their ranges are logged.
int updateFromCmdsCache(CommandQueueBlock* block);
// Stores the running queue (copied under the queue lock): 0, or 1 when the
// lock cannot be had.
int dumpToCmdsCache();
// Loads the running queue from the file (the command listing's process).
int restoreFromCmdsCache();
// The commands-cache id of a command: 1 with the id, 4 for Reset Cache (not
// stored), 0 for an unknown command.
int getCmdsCacheIdForCommand(int commandId, int* cacheId);
// The id of a command function, -1 when it is not in the table.
int getCommandID(CommandFunction function);

}  // namespace wex::agent
