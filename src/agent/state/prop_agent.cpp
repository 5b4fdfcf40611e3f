// The agent values cache and its file agent.properties.
#include "agent/state/prop_agent.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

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

// Values live in one process-wide struct and are reached by id: the id picks the entry, its mutex
// and its key in this table. Starting the cache makes the mutexes, sets defaults and then loads
// the file or writes it from those defaults, so it must come before any get or set. Getters and
// setters touch memory only; a change reaches the file when writeAllToAgentCache runs. Loading
// checks each value by itself and replaces a bad one with its default. The table must stay in id
// order, because the position is the id minus 101.
constexpr std::array<const char*, kAgentValueCount> kKeys = {
    "useSnapshotPeriod",
    "useReportPeriod",
    "dataUploadPeriod",
    "swInventoryStart",
    "swInventoryType",
    "swInventoryValue",
    "hwInventoryStart",
    "hwInventoryType",
    "hwInventoryValue",
    "serviceTimeout",
    "catalogMajorVersionWindows",
    "catalogMinorVersionWindows",
    "catalogHashWindows",
    "catalogMajorVersionSolaris",
    "catalogMinorVersionSolaris",
    "catalogHashSolaris",
    "catalogMajorVersionVexa",
    "catalogMinorVersionVexa",
    "catalogHashVexa",
    "catalogMajorVersionHPUX",
    "catalogMinorVersionHPUX",
    "catalogHashHPUX",
    "catalogMajorVersionOS900",
    "catalogMinorVersionOS900",
    "catalogHashOS900",
    "catalogMajorVersionLinux",
    "catalogMinorVersionLinux",
    "catalogHashLinux",
    "useSignaturesVersion",
    "downloadParametersPeriod",
    "hwScanConfigVersion",
    "fullHwScanConfigVersion",
    "swScanConfigVersion",
    "remoteSwScanConfigVersion",
    "swScanPerformed",
    "useScanPerformed",
    "useScan",
    "hwScanPeriod",
    "pingPeriod",
    "agentStatus",
    "certificateStartDate",
    "certificateExpirationDate",
    "agentState",
    "agentPid",
    "remoteSwScaneEnabled",
    "agentServerTimeOffset",
    "dependencyScanConfigVersion",
    "dependencyScanEnabled",
    "dependencyScanPeriod",
    "dependencyScanCount",
    "dependencyReportPeriod",
    "dependencyScanCounter",
    "serverGUID",
    "hwScanChecksum",
    "wexSubcapacityChecksum",
};
// Guards the order of the table: status is id 140, so position 39 must hold "agentStatus". One key
// dropped or added before it would bring "certificateStartDate" or "pingPeriod" there and stop the
// build. Keys after that position are not covered, so their order has to be kept by hand.
static_assert(kKeys[AGENT_STATUS - kAgentFirstValue][0] == 'a');

// The value is at most 63 characters and a terminator; every writer keeps it terminated, which
// lets readers copy the whole array and treat it as a string.
struct TextEntry {
    char value[kAgentTextValueSize] = {};
    MutexPtr mutex;
};

// Ids 101 to 152 use the 52 integer entries and 153 to 155 the three texts. An entry's value is
// guarded by the mutex beside it, not by fileMutex.
struct AgentCache {
    std::array<IntEntry, kAgentIntValueCount> ints;
    std::array<TextEntry, kAgentValueCount - kAgentIntValueCount> texts;
    MutexPtr fileMutex;
    char path[detail::kCachePathSize] = {};  // read and built under fileMutex
};
AgentCache g;

bool isIntId(int id) {
    return id >= kAgentFirstValue && id <= kAgentLastIntValue;
}
bool isTextId(int id) {
    return id >= kAgentFirstTextValue && id <= kAgentLastValue;
}
bool isKnownId(int id) {
    return id >= kAgentFirstValue && id <= kAgentLastValue;
}
const char* keyOf(int id) {
    return kKeys[static_cast<std::size_t>(id - kAgentFirstValue)];
}
// Id 146, for example, is position 45. There is no range check here, so callers test the id first.
IntEntry& intEntry(int id) {
    return g.ints[static_cast<std::size_t>(id - kAgentFirstValue)];
}
TextEntry& textEntry(int id) {
    return g.texts[static_cast<std::size_t>(id - kAgentFirstTextValue)];
}
// Any id that is not an integer id is taken for a text, so an unknown one would index outside the
// array; call this only after isKnownId or from a loop over the known ids.
Mutex* entryMutex(int id) {
    return isIntId(id) ? intEntry(id).mutex.get() : textEntry(id).mutex.get();
}

// The time offset's -1 keeps "never set" apart from an offset of 0.
std::int64_t defaultOf(int id) {
    if (id == AGENT_SERVICE_TIMEOUT) return 30;
    if (id == AGENT_SERVER_TIME_OFFSET) return -1;
    return 0;
}

// A text agent.properties cannot hold: a line break makes every later write
// of the file fail, a double quote at one end makes the file unreadable at
// the next start (and with it every value).
bool breaksTheFile(const char* text) {
    // The length is needed before the quote test: for the empty text, n - 1 would point in front
    // of the string.
    const std::size_t n = std::strlen(text);
    return std::strpbrk(text, "\r\n") != nullptr ||
           (n > 0 && (text[0] == '"' || text[n - 1] == '"'));
}

}  // namespace

// On 0 the caller holds the entry's mutex and must give it back with unlockMutexForParameter; on 1
// it holds nothing.
int lockMutexForParameter(int id) {
    if (!isKnownId(id)) {
        CORE_ERROR("PropCache: Unknown agent.properties parameter: %d", id);
        return 1;
    }
    if (lockMutex(entryMutex(id)) != kLockOk) {
        if (isIntId(id))
            CORE_ERROR("PropCache: Error locking int mutex; parameter: %d!", id);
        else
            CORE_ERROR("PropCache: Error locking char mutex; parameter: %d!", id);
        return 1;
    }
    return 0;
}

int unlockMutexForParameter(int id) {
    if (!isKnownId(id)) {
        CORE_ERROR("PropCache: Unknown agent.properties parameter: %d", id);
        return 1;
    }
    if (unlockMutex(entryMutex(id)) != kLockOk) {
        CORE_ERROR("PropCache: Error unlocking mutex!");
        return 1;
    }
    return 0;
}

int getAgentPropertiesKeyName(int id, char* buffer) {
    if (!isKnownId(id) || buffer == nullptr) {
        CORE_ERROR("PropCache: Unknown agent.properties parameter: %d", id);
        return 1;
    }
    (void)copyBounded(buffer, kAgentKeyNameSize, keyOf(id));
    return 0;
}

// Takes no lock because readAllFromAgentCache calls it while already holding the entry's mutex.
// For a text only the first character is cleared, which is enough to make it empty.
int setAgentCacheDefaultValue(int id) {
    if (!isKnownId(id)) {
        CORE_ERROR("PropCache: Unknown agent.properties parameter: %d", id);
        return 1;
    }
    CORE_TRACE("PropCache: Setting default value to agent.properties parameter: %d", id);
    if (isIntId(id))
        intEntry(id).value = defaultOf(id);
    else
        textEntry(id).value[0] = '\0';
    return 0;
}

int setAgentCacheAllDefaultValues() {
    for (int id = kAgentFirstValue; id <= kAgentLastValue; ++id) {
        if (lockMutexForParameter(id) != 0) return 1;
        const int rc = setAgentCacheDefaultValue(id);
        // The unlock stands first in the condition so that the mutex is released even when setting
        // the default failed.
        if (unlockMutexForParameter(id) != 0 || rc != 0) return 1;
    }
    return 0;
}

int initAllAgentCacheValues() {
    CORE_TRACE("PropCache: Initializing agent.properties cache values");
    // Another thread may be using an entry of a cache started before.
    for (auto& entry : g.ints)
        if (!detail::resetEntry(entry, 0)) return 1;
    // The same steps resetEntry takes for an integer: keep or make the mutex, then clear the value
    // under it.
    for (auto& entry : g.texts) {
        if (!detail::keepOrCreate(entry.mutex) || lockMutex(entry.mutex.get()) != kLockOk) return 1;
        std::memset(entry.value, 0, sizeof entry.value);
        if (unlockMutex(entry.mutex.get()) != kLockOk) return 1;
    }
    return 0;
}

int initAgentCache() {
    static constexpr detail::CacheStart kStart = {
        kAgentPropertiesFile,  initAllAgentCacheValues, setAgentCacheAllDefaultValues,
        readAllFromAgentCache, writeAllToAgentCache,    false,
    };
    // The false at the end of kStart means that a lock failure during the read does not fall back
    // to the defaults; an unusable file does.
    return detail::startCache(g.fileMutex, g.path, kStart);
}

// Writes nothing, so values must be saved before this call. It destroys the mutexes, so no other
// thread may still be using the cache; the values themselves stay in memory until the next start
// clears them.
int closeAgentCache() {
    CORE_TRACE("closeAgentCache: entry");
    for (auto& entry : g.ints) entry.mutex.reset();
    for (auto& entry : g.texts) entry.mutex.reset();
    g.fileMutex.reset();
    CORE_TRACE("closeAgentCache: exit");
    return 0;
}

int setAgentCacheIntValue(int id, std::int64_t value) {
    if (!isIntId(id)) {
        CORE_ERROR("PropCache: Unknown parameterId: %d", id);
        return 1;
    }
    CORE_TRACE("PropCache: Set agent.properties cache parameter %d", id);
    if (lockMutexForParameter(id) != 0) return 1;
    intEntry(id).value = value;
    if (unlockMutexForParameter(id) != 0) return 1;
    char text[kScpInt64TextSize];
    (void)dovUInt64ToString(text, static_cast<std::uint64_t>(value));
    CORE_TRACE("PropCache: Set %s=%s", keyOf(id), text);
    return 0;
}

std::int16_t serviceTimeoutForCall() {
    std::int64_t timeout = 0;
    (void)getAgentCacheIntValue(AGENT_SERVICE_TIMEOUT, &timeout);
    // Limits the value before narrowing it: 40000 becomes 32767, where a plain cast would give
    // -25536. If the read fails, timeout is still 0 and 0 is returned.
    return static_cast<std::int16_t>(
        std::clamp<std::int64_t>(timeout, std::numeric_limits<std::int16_t>::min(),
                                 std::numeric_limits<std::int16_t>::max()));
}

int getAgentCacheIntValue(int id, std::int64_t* value) {
    if (!isIntId(id) || value == nullptr) {
        CORE_ERROR("PropCache: Unknown parameterId: %d", id);
        return 1;
    }
    if (lockMutexForParameter(id) != 0) return 1;
    // Copied under the mutex and handed over only after the unlock succeeded, so a failed call
    // leaves the caller's variable as it was; serviceTimeoutForCall relies on that.
    const std::int64_t copy = intEntry(id).value;
    if (unlockMutexForParameter(id) != 0) return 1;
    *value = copy;
    char text[kScpInt64TextSize];
    (void)dovInt64ToString(text, copy);
    CORE_TRACE("PropCache: Get %s=%s", keyOf(id), text);
    return 0;
}

int setAgentCacheCharValue(int id, const char* text) {
    if (!isTextId(id) || text == nullptr) {
        CORE_ERROR("PropCache: Unknown parameterId: %d", id);
        return 1;
    }
    char shown[kAgentTextValueSize];
    (void)copyBounded(shown, sizeof shown, text);
    // The test runs on the shortened text, since that is what gets stored: a 70-character text
    // with a double quote as its 63rd character is refused, although the full text may end
    // differently. A refused text leaves the old value in place.
    if (breaksTheFile(shown)) {
        CORE_ERROR("PropCache: Value not stored, agent.properties cannot hold it: %s=%s", keyOf(id),
                   shown);
        return 1;
    }
    if (lockMutexForParameter(id) != 0) return 1;
    std::memcpy(textEntry(id).value, shown, sizeof shown);
    if (unlockMutexForParameter(id) != 0) return 1;
    CORE_TRACE("PropCache: Set %s=%s", keyOf(id), shown);
    return 0;
}

int getAgentCacheCharValue(int id, char* buffer, int size) {
    if (!isTextId(id) || buffer == nullptr || size <= 0) {
        CORE_ERROR("PropCache: Unknown parameterId: %d", id);
        return 1;
    }
    if (lockMutexForParameter(id) != 0) return 1;
    // A full-size local copy keeps the time under the mutex short; shortening to the caller's
    // buffer and tracing happen after the unlock.
    char copy[kAgentTextValueSize];
    std::memcpy(copy, textEntry(id).value, sizeof copy);
    if (unlockMutexForParameter(id) != 0) return 1;
    (void)copyBounded(buffer, static_cast<std::size_t>(size), copy);
    CORE_TRACE("PropCache: Get %s=%s", keyOf(id), copy);
    return 0;
}

int checkAgentCacheParameter(PropList* list, int id) {
    CORE_TRACE("PropCache: Check whether agent.properties cache value for key %d is ok", id);
    char key[kAgentKeyNameSize];
    if (getAgentPropertiesKeyName(id, key) != 0) return 1;
    // A missing list or key gives null, which counts as invalid and ends in result 3.
    const char* text = list != nullptr ? getPropValueNoTrace(list, key) : nullptr;
    bool valid = false;
    if (text != nullptr) {
        if (isIntId(id)) {
            std::int64_t value = 0;
            // The range covers every unsigned 64-bit number, so only the syntax can fail. A
            // negative value passes too: -1, the default time offset, compares as
            // 18446744073709551615.
            valid = checkInt64Type(text, &value) == 1 &&
                    checkInt64ValueRange(value, 0, UINT64_MAX) == 1;
        } else if (id == AGENT_SERVER_GUID) {
            // Only the part that fits the field is kept, and it must fit the file too.
            char kept[kAgentTextValueSize];
            (void)copyBounded(kept, sizeof kept, text);
            valid = isValidGUID(text) == 1 && !breaksTheFile(kept);
        } else {
            valid = isValidChecksum(text) == 1;
        }
    }
    if (!valid) {
        CORE_ERROR("PropCache: Error on validation check: %s=%s", key, text);
        return 3;
    }
    CORE_TRACE("PropCache: Validation check ok: %s=%s", key, text);
    return 0;
}

int readAllFromAgentCache() {
    CORE_TRACE("PropCache: Loading all parameters from agent.properties cache file");
    static constexpr detail::CacheReadTexts kTexts = {
        "PropCache: Error locking mutex!",
        "PropCache: Cannot read properties from agent.properties file! File seems corrupted!",
        "PropCache: Size of properties list read from file agent.properties: %d",
        "PropCache: Too few or too many parameters (no=%d) in agent.properties file, cache "
        "corrupted",
    };
    PropListPtr list;
    const int rc =
        detail::readCacheFile(g.fileMutex.get(), g.path, kAgentValueCount, kTexts, &list);
    // Nothing has been changed in memory at this point, so after a lock failure or an unusable
    // file the values stay as they were.
    if (rc != 0) return rc;
    for (int id = kAgentFirstValue; id <= kAgentLastValue; ++id) {
        // The mutex is held over both the check and the store, so other threads see either the old
        // value or the finished new one.
        if (lockMutexForParameter(id) != 0) return 1;
        // One bad value costs only itself. A file with 55 entries where one expected key is
        // replaced by a foreign one still loads, and the absent value gets its default.
        if (checkAgentCacheParameter(list.get(), id) != 0) {
            (void)setAgentCacheDefaultValue(id);
        } else {
            // Cannot be null here, because the check above has already found the key in the same
            // list.
            const char* text = getPropValueNoTrace(list.get(), keyOf(id));
            if (isIntId(id)) {
                (void)stringToDovInt64(text, &intEntry(id).value);
            } else {
                TextEntry& entry = textEntry(id);
                (void)copyBounded(entry.value, sizeof entry.value, text);
            }
        }
        if (unlockMutexForParameter(id) != 0) return 1;
    }
    return 0;
}

// Entries are locked one after another, not all together, so a value set by another thread during
// the loop may or may not be in the file. All 55 entries must be added, because a later read
// rejects any other count.
int writeAllToAgentCache() {
    CORE_TRACE("PropCache: Dumping all AgentCache to agent.properties cache file");
    PropListPtr list(createList(sizeof(PropEntry)));
    if (!list) return 1;
    for (int id = kAgentFirstValue; id <= kAgentLastValue; ++id) {
        Mutex* mutex = entryMutex(id);
        if (lockMutex(mutex) != kLockOk) {
            CORE_ERROR("PropCache: Error locking mutex for parameterId: %d", id);
            return 1;
        }
        char text[kAgentTextValueSize];
        // The same buffer takes texts and printed integers, so it must also be large enough for
        // the longest integer text.
        static_assert(sizeof text >= kScpInt64TextSize);
        if (isIntId(id))
            (void)dovInt64ToString(text, intEntry(id).value);
        else
            std::memcpy(text, textEntry(id).value, sizeof text);
        if (unlockMutex(mutex) != kLockOk) {
            CORE_ERROR("PropCache: Error unlocking mutex");
            return 1;
        }
        PropList* raw = list.get();
        // Giving up here, or at a lock above, happens before the file is touched, so the previous
        // file remains.
        if (addPropToList(&raw, keyOf(id), text) != PROP_OK) return 1;
    }
    return detail::writeCacheFile(g.fileMutex.get(), g.path, list.get());
}

}  // namespace wex::agent
