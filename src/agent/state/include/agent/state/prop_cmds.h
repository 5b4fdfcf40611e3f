// The commands cache: the command queue's 146 persistent values (six for the
// queue, ten for each of the 14 command positions), each under its own mutex,
// loaded from and written to cmds.properties in the cache directory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/prop_file.h"

namespace wex::agent {

// General values of the queue.
enum CmdsCacheValueId : int {
    CMDS_STAT_STATUS = 201,
    CMDS_STAT_ON = 202,
    CMDS_STAT_CONN = 203,
    CMDS_STAT_CONN_P = 204,
    CMDS_STAT_UPDATE = 205,
    CMDS_STAT_LAST_UPDATE = 206,
};
inline constexpr int kCmdsFirstGeneral = 201;
inline constexpr int kCmdsLastGeneral = 206;

// Command cache ids are 207 + the command id (0..13).
inline constexpr int kCmdsFirstCommand = 207;
inline constexpr int kCmdsLastCommand = 220;
inline constexpr int kCmdsCommandCount = kCmdsLastCommand - kCmdsFirstCommand + 1;

// The ten values of a command position.
enum CmdsCommandParameter : int {
    CMDS_PARAM_ID = 1,
    CMDS_PARAM_ACTIVE = 2,
    CMDS_PARAM_START = 3,
    CMDS_PARAM_END = 4,
    CMDS_PARAM_PERIOD = 5,
    CMDS_PARAM_LAST_TRY = 6,
    CMDS_PARAM_LAST_EXEC = 7,
    CMDS_PARAM_CURRENT_PERIOD = 8,
    CMDS_PARAM_HIST_LAST_TRY = 9,
    CMDS_PARAM_HIST_LAST_EXEC = 10,
};
inline constexpr int kCmdsParameterCount = 10;

inline constexpr int kCmdsGeneralCount = kCmdsLastGeneral - kCmdsFirstGeneral + 1;
inline constexpr int kCmdsValueCount = kCmdsGeneralCount + kCmdsCommandCount * kCmdsParameterCount;

// Key names hold at most 39 characters in a 40-character field.
inline constexpr std::size_t kCmdsKeyNameSize = 40;

inline constexpr const char* kCmdsPropertiesFile = "cmds.properties";

// Results: 0 success, 1 failure unless said otherwise.
// Starting the cache again (after cmds.properties was removed) keeps the
// mutexes and resets the values under them, so other threads may go on using it.
[[nodiscard]] int initCmdsCache();
int closeCmdsCache();

[[nodiscard]] int setCmdsCacheGeneralIntValue(int id, std::int64_t value);
[[nodiscard]] int getCmdsCacheGeneralIntValue(int id, std::int64_t* value);
[[nodiscard]] int setCmdsCacheCommandIntValue(int cacheId, int parameter, std::int64_t value);
[[nodiscard]] int getCmdsCacheCommandIntValue(int cacheId, int parameter, std::int64_t* value);
// Reads count parameters (their numbers in parameters) into values, in order.
[[nodiscard]] int getCmdsCacheCommandIntValues(int cacheId, const int* parameters, int count,
                                               std::int64_t* values);

// Rewrites the file from memory (whole, through a temporary file); a failed
// file write is logged, not reported: 0, or 1 for a lock failure.
int writeAllToCmdsCache();
// Loads and validates the file: 0 loaded, 1 lock failure, 2 file unusable.
[[nodiscard]] int readAllFromCmdsCache();
// One value of a read list: 0 valid, 3 invalid, 1 an id out of range.
[[nodiscard]] int checkCmdsCacheGeneralParameter(PropList* list, int id);
[[nodiscard]] int checkCmdsCacheCommandParameter(PropList* list, int cacheId, int parameter);

// Key names into kCmdsKeyNameSize buffers.
[[nodiscard]] int getCmdsGeneralPropertiesKeyName(int id, char* buffer);
[[nodiscard]] int getCmdsCommandPropertiesKeyName(int cacheId, int parameter, char* buffer);

// Put the default into one entry without taking its mutex (the caller holds
// it, or no other thread runs yet).
[[nodiscard]] int setCmdsCacheGeneralDefaultValue(int id);
[[nodiscard]] int setCmdsCacheCommandDefaultValue(int cacheId, int parameter);
// Defaults of the general values and of parameters 2..10 of every command,
// each under its mutex.
[[nodiscard]] int setCmdsCacheAllDefaultValues();
// Cleared values, each command's ID its cache id, and the entry mutexes
// (those of a cache started before are kept).
[[nodiscard]] int initAllCmdsCacheValues();

[[nodiscard]] int lockMutexForCmdsGeneralParameter(int id);
int unlockMutexForCmdsGeneralParameter(int id);
[[nodiscard]] int lockMutexForCmdsCommandParameter(int cacheId, int parameter);
int unlockMutexForCmdsCommandParameter(int cacheId, int parameter);

}  // namespace wex::agent
