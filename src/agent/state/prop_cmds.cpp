// The commands cache and its file cmds.properties.
#include "agent/state/prop_cmds.h"

#include <array>
#include <cstring>
#include <string>

#include "agent/state/agent_trace.h"
#include "agent/state/cache_file.h"
#include "agent/state/prop_utils.h"
#include "common/text_utils.h"
#include "net/scp_protocol.h"

namespace wex::agent {

namespace {

using detail::IntEntry;
using detail::MutexPtr;
using detail::PropListPtr;

// Keeps a fixed table of 64-bit integers, some general and the rest grouped by command, and moves
// it to and from a properties file. Each entry has its own mutex, so setters and getters lock just
// the entry they touch, while fileMutex goes with the path to the file helpers. Ids are
// range-checked first, then turned into an index, and keyAt turns an index into a property name.
// initCmdsCache must run before the table is used, as it hands startCache the functions that fill,
// default, read and write it; closeCmdsCache drops the mutexes again.
constexpr std::array<const char*, kCmdsGeneralCount> kGeneralKeys = {
    "commandQueueCacheStatStatus", "commandQueueCacheStatOn",     "commandQueueCacheStatConn",
    "commandQueueCacheStatConnP",  "commandQueueCacheStatUpdate", "commandQueueCacheStatLastUpdate",
};
// The position follows the cache id: position 0 belongs to kCmdsFirstCommand. Moving a name would
// attach one command's stored values to another.
constexpr std::array<const char*, kCmdsCommandCount> kCommandPrefixes = {
    "CheckConnectionStatus", "PlugIn",           "CertificatePolling",
    "DownloadParameters",    "InventoryScan",    "HardwareScan",
    "FullHardwareScan",      "UploadData",       "DeleteData",
    "UseSnapshot",           "UseReport",        "SelfUpdate",
    "DependencyScan",        "DependencyReport",
};
// Parameters count from 1, so position 0 is parameter 1 (ID) and position 9 is parameter 10
// (HistLastExec).
constexpr std::array<const char*, kCmdsParameterCount> kParameterSuffixes = {
    "ID",      "Active",   "Start",         "End",         "Period",
    "LastTry", "LastExec", "CurrentPeriod", "HistLastTry", "HistLastExec",
};

// The general entries come first, then one run of kCmdsParameterCount entries for each command.
// commandIndex, keyAt and initAllCmdsCacheValues all rely on this layout and must change together.
struct CmdsCache {
    std::array<IntEntry, kCmdsValueCount> entries;
    MutexPtr fileMutex;
    char path[detail::kCachePathSize] = {};  // read and built under fileMutex
};
CmdsCache g;

bool isGeneral(int id) {
    return id >= kCmdsFirstGeneral && id <= kCmdsLastGeneral;
}
bool isCommand(int cacheId) {
    return cacheId >= kCmdsFirstCommand && cacheId <= kCmdsLastCommand;
}
bool isParameter(int parameter) {
    return parameter >= 1 && parameter <= kCmdsParameterCount;
}
// The id must have passed isGeneral, since the subtraction gives a valid index for that range
// only. The reference comes without a lock; the caller takes the entry's mutex.
IntEntry& general(int id) {
    return g.entries[static_cast<std::size_t>(id - kCmdsFirstGeneral)];
}
// Both arguments must have passed isCommand and isParameter. With 6 general entries and 10
// parameters, parameter 3 of the second command lands at 6 + 1 * 10 + 3 - 1 = 18.
std::size_t commandIndex(int cacheId, int parameter) {
    return static_cast<std::size_t>(
        kCmdsGeneralCount + (cacheId - kCmdsFirstCommand) * kCmdsParameterCount + parameter - 1);
}
IntEntry& command(int cacheId, int parameter) {
    return g.entries[commandIndex(cacheId, parameter)];
}

// The key of an entry by its place in the cache.
std::string keyAt(std::size_t index) {
    if (index < kGeneralKeys.size()) return kGeneralKeys[index];
    // The inverse of commandIndex: index 18 gives n = 12, then 12 / 10 = 1 picks PlugIn and 12 %
    // 10 = 2 picks Start, so the key is PlugIn.Start.
    const std::size_t n = index - kGeneralKeys.size();
    return std::string(kCommandPrefixes[n / kCmdsParameterCount]) + "." +
           kParameterSuffixes[n % kCmdsParameterCount];
}
std::string generalKey(int id) {
    return keyAt(static_cast<std::size_t>(id - kCmdsFirstGeneral));
}
std::string commandKey(int cacheId, int parameter) {
    return keyAt(commandIndex(cacheId, parameter));
}

// The status entry is the one general value whose default is not 0. Its -1 passes checkValue when
// it is read back from the file.
std::int64_t generalDefault(int id) {
    return id == CMDS_STAT_STATUS ? -1 : 0;
}

// The value under the entry's mutex.
bool store(IntEntry& entry, std::int64_t value) {
    if (lockMutex(entry.mutex.get()) != kLockOk) {
        CORE_ERROR("PropCache: Error locking mutex!");
        return false;
    }
    entry.value = value;
    // The new value is already in place here, so false after a failed unlock does not mean that
    // the old value was kept.
    if (unlockMutex(entry.mutex.get()) != kLockOk) {
        CORE_ERROR("PropCache: Error unlocking mutex!");
        return false;
    }
    return true;
}
// A failed lock leaves *value untouched, but a failed unlock returns false after *value was
// written. Callers must go by the result and not by the content.
bool load(IntEntry& entry, std::int64_t* value) {
    if (lockMutex(entry.mutex.get()) != kLockOk) {
        CORE_ERROR("PropCache: Error locking mutex!");
        return false;
    }
    *value = entry.value;
    if (unlockMutex(entry.mutex.get()) != kLockOk) {
        CORE_ERROR("PropCache: Error unlocking mutex!");
        return false;
    }
    return true;
}

// Returning a std::string copies the digits out of the local array. The callers pass c_str() of
// the temporary straight into a call, which is valid until that call ends.
std::string asText(std::int64_t value) {
    char text[kScpInt64TextSize];
    (void)dovInt64ToString(text, value);
    return text;
}

// Validation of one read value; what names the value in the traces.
int checkValue(PropList* list, const std::string& key) {
    const char* text = list != nullptr ? getPropValueNoTrace(list, key.c_str()) : nullptr;
    std::int64_t value = 0;
    // The order matters: a missing text ends the chain first, and checkInt64Type fills value
    // before the range test reads it. The bounds span the whole unsigned range, so negative
    // numbers pass too and the form of the text decides.
    if (text == nullptr || checkInt64Type(text, &value) != 1 ||
        checkInt64ValueRange(value, 0, UINT64_MAX) != 1) {
        CORE_ERROR("PropCache: Error on validation check: %s=%s", key.c_str(), text);
        // 3 stands for a missing or malformed value, apart from the 1 that the callers return for
        // an unknown id.
        return 3;
    }
    CORE_TRACE("PropCache: Validation check ok: %s=%s", key.c_str(), text);
    return 0;
}

}  // namespace

// On 0 the caller holds the entry's mutex and must release it with
// unlockMutexForCmdsGeneralParameter. In between, the default setter may be used, but not the
// IntValue functions, which lock the same mutex themselves.
int lockMutexForCmdsGeneralParameter(int id) {
    if (!isGeneral(id)) {
        CORE_ERROR("PropCache: Unknown cmds.properties parameter: %d", id);
        return 1;
    }
    if (lockMutex(general(id).mutex.get()) != kLockOk) {
        CORE_ERROR("PropCache: Error locking mutex!");
        return 1;
    }
    return 0;
}

int unlockMutexForCmdsGeneralParameter(int id) {
    if (!isGeneral(id)) {
        CORE_ERROR("PropCache: Unknown cmds.properties parameter: %d", id);
        return 1;
    }
    if (unlockMutex(general(id).mutex.get()) != kLockOk) {
        CORE_ERROR("PropCache: Error unlocking mutex!");
        return 1;
    }
    return 0;
}

// The same contract as for the general entries, but each parameter of a command has its own mutex.
// Holding one does not keep the command's other parameters from changing.
int lockMutexForCmdsCommandParameter(int cacheId, int parameter) {
    if (!isCommand(cacheId) || !isParameter(parameter)) {
        CORE_ERROR("PropCache: Unknown cmds.properties command %d or its parameter %d", cacheId,
                   parameter);
        return 1;
    }
    if (lockMutex(command(cacheId, parameter).mutex.get()) != kLockOk) {
        CORE_ERROR("PropCache: Error locking mutex!");
        return 1;
    }
    return 0;
}

int unlockMutexForCmdsCommandParameter(int cacheId, int parameter) {
    if (!isCommand(cacheId) || !isParameter(parameter)) {
        CORE_ERROR("PropCache: Unknown cmds.properties command %d or its parameter %d", cacheId,
                   parameter);
        return 1;
    }
    if (unlockMutex(command(cacheId, parameter).mutex.get()) != kLockOk) {
        CORE_ERROR("PropCache: Error unlocking mutex!");
        return 1;
    }
    return 0;
}

// The buffer must have room for kCmdsKeyNameSize characters, the bound given to copyBounded. A
// null buffer is refused with the same trace as an unknown id.
int getCmdsGeneralPropertiesKeyName(int id, char* buffer) {
    if (!isGeneral(id) || buffer == nullptr) {
        CORE_ERROR("PropCache: Unknown cmds.properties parameter: %d", id);
        return 1;
    }
    (void)copyBounded(buffer, kCmdsKeyNameSize, generalKey(id));
    return 0;
}

int getCmdsCommandPropertiesKeyName(int cacheId, int parameter, char* buffer) {
    if (!isCommand(cacheId) || buffer == nullptr) {
        CORE_ERROR("PropCache: Unknown cmds.properties commandId %d", cacheId);
        return 1;
    }
    if (!isParameter(parameter)) {
        CORE_ERROR("PropCache: Unknown cmds.properties parameter %d for command %d", parameter,
                   cacheId);
        return 1;
    }
    (void)copyBounded(buffer, kCmdsKeyNameSize, commandKey(cacheId, parameter));
    return 0;
}

// Writes the entry without locking it, so the caller must already hold its mutex, as
// setCmdsCacheAllDefaultValues and readAllFromCmdsCache do.
int setCmdsCacheGeneralDefaultValue(int id) {
    if (!isGeneral(id)) {
        CORE_ERROR("PropCache: Unknown cmds.properties parameter: %d", id);
        return 1;
    }
    CORE_TRACE("PropCache: Setting default value to cmds.properties general parameter: %d", id);
    general(id).value = generalDefault(id);
    return 0;
}

// Needs the entry's mutex held by the caller too. It gives 0 for whatever parameter is named, ID
// included; sparing the ID is up to the caller's loop.
int setCmdsCacheCommandDefaultValue(int cacheId, int parameter) {
    if (!isCommand(cacheId) || !isParameter(parameter)) {
        CORE_ERROR("PropCache: Unknown cmds.properties command %d or command's parameter %d",
                   cacheId, parameter);
        return 1;
    }
    CORE_TRACE("PropCache: Setting default value to cmds.properties parameter %d of command %d",
               parameter, cacheId);
    command(cacheId, parameter).value = 0;
    return 0;
}

// Locks one entry at a time, so other threads can see a mix of old values and defaults while it
// runs. The first failure ends it, with the entries before that already reset.
int setCmdsCacheAllDefaultValues() {
    for (int id = kCmdsFirstGeneral; id <= kCmdsLastGeneral; ++id) {
        if (lockMutexForCmdsGeneralParameter(id) != 0) return 1;
        const int rc = setCmdsCacheGeneralDefaultValue(id);
        // The unlock stands first in the condition so that it runs even when rc reports an error;
        // the other order would leave the mutex locked.
        if (unlockMutexForCmdsGeneralParameter(id) != 0 || rc != 0) return 1;
    }
    // The ID of a command position is not a default: it stays its cache id.
    for (int cacheId = kCmdsFirstCommand; cacheId <= kCmdsLastCommand; ++cacheId) {
        for (int parameter = CMDS_PARAM_ACTIVE; parameter <= kCmdsParameterCount; ++parameter) {
            if (lockMutexForCmdsCommandParameter(cacheId, parameter) != 0) return 1;
            const int rc = setCmdsCacheCommandDefaultValue(cacheId, parameter);
            if (unlockMutexForCmdsCommandParameter(cacheId, parameter) != 0 || rc != 0) return 1;
        }
    }
    return 0;
}

// Goes through the table by index and takes no entry locks, as resetEntry is what prepares the
// entries. The values set here are starting values: the status default of -1 comes from
// setCmdsCacheAllDefaultValues.
int initAllCmdsCacheValues() {
    CORE_TRACE("PropCache: Initializing cmds.properties cache values");
    for (std::size_t i = 0; i < g.entries.size(); ++i) {
        std::int64_t value = 0;
        // True for the first entry of each command's run, its ID. Index 16 gives 16 - 6 = 10 and
        // 10 % 10 = 0, so the second command gets kCmdsFirstCommand + 1.
        if (i >= kGeneralKeys.size() && (i - kGeneralKeys.size()) % kCmdsParameterCount == 0)
            value = kCmdsFirstCommand +
                    static_cast<int>((i - kGeneralKeys.size()) / kCmdsParameterCount);
        if (!detail::resetEntry(g.entries[i], value)) return 1;
    }
    return 0;
}

int initCmdsCache() {
    static constexpr detail::CacheStart kStart = {
        kCmdsPropertiesFile,  initAllCmdsCacheValues, setCmdsCacheAllDefaultValues,
        readAllFromCmdsCache, writeAllToCmdsCache,    true,
    };
    return detail::startCache(g.fileMutex, g.path, kStart);
}

// Releases the mutexes but leaves the values and the path in memory. No other thread may still be
// using the cache, since the locks it would rely on go away here.
int closeCmdsCache() {
    CORE_TRACE("closeCmdsCache: entry");
    for (auto& entry : g.entries) entry.mutex.reset();
    g.fileMutex.reset();
    CORE_TRACE("closeCmdsCache: exit");
    return 0;
}

int setCmdsCacheGeneralIntValue(int id, std::int64_t value) {
    if (!isGeneral(id)) {
        CORE_ERROR("PropCache: Unknown cmds.properties parameter: %d", id);
        return 1;
    }
    CORE_TRACE("PropCache: Set cmds.properties cache parameter %d", id);
    if (!store(general(id), value)) return 1;
    // Traces the argument and not the entry, which may have been changed by another thread since
    // the unlock.
    CORE_TRACE("PropCache: Set %s=%s", generalKey(id).c_str(), asText(value).c_str());
    return 0;
}

int getCmdsCacheGeneralIntValue(int id, std::int64_t* value) {
    if (!isGeneral(id) || value == nullptr) {
        CORE_ERROR("PropCache: Unknown cmds.properties parameter: %d", id);
        return 1;
    }
    CORE_TRACE("PropCache: Get value from cmds.properties cache for parameter %d", id);
    if (!load(general(id), value)) return 1;
    // Reads the caller's copy, so the entry needs no second lock for the trace.
    CORE_TRACE("PropCache: Get %s=%s", generalKey(id).c_str(), asText(*value).c_str());
    return 0;
}

int setCmdsCacheCommandIntValue(int cacheId, int parameter, std::int64_t value) {
    if (!isCommand(cacheId) || !isParameter(parameter)) {
        CORE_ERROR("PropCache: Unknown cmds.properties command %d or its parameter %d", cacheId,
                   parameter);
        return 1;
    }
    CORE_TRACE("PropCache: Set cmds.properties cache parameter %d of command %d", parameter,
               cacheId);
    return store(command(cacheId, parameter), value) ? 0 : 1;
}

int getCmdsCacheCommandIntValue(int cacheId, int parameter, std::int64_t* value) {
    if (!isCommand(cacheId) || !isParameter(parameter) || value == nullptr) {
        CORE_ERROR("PropCache: Unknown cmds.properties command %d or its parameter %d", cacheId,
                   parameter);
        return 1;
    }
    CORE_TRACE("PropCache: Get value from cmds.properties cache for parameter %d of command %d",
               parameter, cacheId);
    return load(command(cacheId, parameter), value) ? 0 : 1;
}

// Fills values[i] from parameters[i], locking each entry separately, so the results need not
// belong to one moment. It stops at the first failure; the values before it stay filled in and the
// later ones are not touched.
int getCmdsCacheCommandIntValues(int cacheId, const int* parameters, int count,
                                 std::int64_t* values) {
    static constexpr const char* kName = "getCmdsCacheCommandIntValues";
    CORE_TRACE("%s: Entry, command_id == %d, keys_len == %d", kName, cacheId, count);
    int rc = 0;
    // Null arrays are accepted as long as nothing is asked for: a count of 0 gives 0, a count of 2
    // gives 1.
    if (parameters == nullptr || values == nullptr) rc = count > 0 ? 1 : 0;
    for (int i = 0; rc == 0 && i < count; ++i) {
        if (getCmdsCacheCommandIntValue(cacheId, parameters[i], &values[i]) != 0) {
            CORE_ERROR("%s: Could not read value for key %d", kName, parameters[i]);
            rc = 1;
        }
    }
    CORE_TRACE("%s: Exit, rc == %d", kName, rc);
    return rc;
}

// Looks only at the list and never at the cache entry, so it needs no mutex itself. 0 means
// usable, 1 an unknown id and 3 a bad value.
int checkCmdsCacheGeneralParameter(PropList* list, int id) {
    CORE_TRACE(
        "PropCache: Check whether cmds.properties cache general value for parameter %d is ok", id);
    if (!isGeneral(id)) {
        CORE_TRACE("PropCache: Given parameterIf outside of range, value: %d.", id);
        return 1;
    }
    return checkValue(list, generalKey(id));
}

int checkCmdsCacheCommandParameter(PropList* list, int cacheId, int parameter) {
    CORE_TRACE(
        "PropCache: Check whether cmds.properties cache command %d value for parameter %d is ok",
        cacheId, parameter);
    if (!isCommand(cacheId) || !isParameter(parameter)) {
        // Names the argument that failed: the parameter when the command is known, otherwise the
        // cache id.
        CORE_TRACE("PropCache: Given parameterIf outside of range, value: %d.",
                   isCommand(cacheId) ? parameter : cacheId);
        return 1;
    }
    return checkValue(list, commandKey(cacheId, parameter));
}

// Replaces the whole table from the file, entry by entry. A value that is missing or malformed
// does not fail the load: that entry takes its default and the loop goes on.
int readAllFromCmdsCache() {
    CORE_TRACE("PropCache: Loading all parameters from cmds.properties cache file");
    static constexpr detail::CacheReadTexts kTexts = {
        "Error locking mutex!",
        "PropCache: Cannot read properties from cmds.properties file! File seems corrupted!",
        "PropCache: Size of properties list read from file cmds.properties: %d",
        "PropCache: Too few parameters (no=%d) in cmds.properties file, cache corrupted",
    };
    PropListPtr list;
    const int rc = detail::readCacheFile(g.fileMutex.get(), g.path, kCmdsValueCount, kTexts, &list);
    // Returns before any entry is touched, so a file that cannot be read leaves the cached values
    // as they were.
    if (rc != 0) return rc;
    for (int id = kCmdsFirstGeneral; id <= kCmdsLastGeneral; ++id) {
        if (lockMutexForCmdsGeneralParameter(id) != 0) return 1;
        // The failure is kept in ok instead of returned at once, because the entry's mutex is held
        // until the unlock below.
        bool ok = true;
        if (checkCmdsCacheGeneralParameter(list.get(), id) == 0)
            general(id).value =
                aToDovInt64(getPropValueNoTrace(list.get(), generalKey(id).c_str()));
        else
            ok = setCmdsCacheGeneralDefaultValue(id) == 0;
        if (unlockMutexForCmdsGeneralParameter(id) != 0 || !ok) return 1;
    }
    for (int cacheId = kCmdsFirstCommand; cacheId <= kCmdsLastCommand; ++cacheId) {
        for (int parameter = 1; parameter <= kCmdsParameterCount; ++parameter) {
            if (lockMutexForCmdsCommandParameter(cacheId, parameter) != 0) return 1;
            bool ok = true;
            // The value is assigned directly, as store would lock the mutex that this loop already
            // holds.
            if (checkCmdsCacheCommandParameter(list.get(), cacheId, parameter) == 0)
                command(cacheId, parameter).value = aToDovInt64(
                    getPropValueNoTrace(list.get(), commandKey(cacheId, parameter).c_str()));
            else
                ok = setCmdsCacheCommandDefaultValue(cacheId, parameter) == 0;
            if (unlockMutexForCmdsCommandParameter(cacheId, parameter) != 0 || !ok) return 1;
        }
    }
    return 0;
}

// Copies each value under its own mutex into a list in index order, then writes the list. A change
// made during the loop is in the file only if its entry had not been copied yet.
int writeAllToCmdsCache() {
    CORE_TRACE("PropCache: Dumping all CmdsCache to cmds.properties cache file");
    PropListPtr list(createList(sizeof(PropEntry)));
    if (!list) return 1;
    for (std::size_t i = 0; i < g.entries.size(); ++i) {
        std::int64_t value = 0;
        if (!load(g.entries[i], &value)) return 1;
        // addPropToList wants the address of a plain pointer, so it gets a copy; list remains the
        // owner and frees everything on the early returns.
        PropList* raw = list.get();
        if (addPropToList(&raw, keyAt(i).c_str(), asText(value).c_str()) != PROP_OK) {
            CORE_TRACE("PropCache: cannot allocate memory using malloc.");
            return 1;
        }
    }
    // No entry mutex is held by this function any more, so slow file work does not block the
    // getters and setters.
    return detail::writeCacheFile(g.fileMutex.get(), g.path, list.get());
}

}  // namespace wex::agent
