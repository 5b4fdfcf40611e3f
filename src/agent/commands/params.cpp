// Parameter processing: the value readers, the refusal of older scanner file
// versions, the order of the steps, and the schedule steps (inventory scans,
// service time-out, periods, self-update, the server's identity).
#include "agent/commands/params.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "agent/commands/cmdfuncs.h"
#include "agent/commands/command_functions.h"
#include "agent/commands/scanner_files.h"
#include "agent/scan/scan_util.h"
#include "agent/schedule/queue_ops.h"
#include "agent/schedule/time_source.h"
#include "agent/state/prop_agent.h"
#include "agent/state/prop_cmds.h"
#include "common/file_utils.h"
#include "common/schedule_time.h"
#include "params_internal.h"

namespace wex::agent {

using detail::traceLong;

namespace params {

// Gives the log lines a readable name for an agent value. When the key lookup fails, the number
// itself is used, so an error for an unknown id still says which one it was.
std::string valueName(int id) {
    std::array<char, kAgentKeyNameSize> name{};
    if (getAgentPropertiesKeyName(id, name.data()) != 0) return std::to_string(id);
    return name.data();
}

// The cache calls answer 0 for success, and this turns that into true. A false result is already
// logged with the calling step's name, so callers just return 0 without a second message.
bool readValue(const char* function, int id, std::int64_t* value) {
    if (getAgentCacheIntValue(id, value) == 0) return true;
    SERVICES_ERROR("%s: Could not read %s from cache.", function, valueName(id).c_str());
    return false;
}

// Same convention as readValue: true means stored, false means refused and already logged.
bool storeValue(const char* function, int id, std::int64_t value) {
    if (setAgentCacheIntValue(id, value) == 0) return true;
    SERVICES_ERROR("%s: Could not save %s to cache.", function, valueName(id).c_str());
    return false;
}

// Queues a command without an end time (the third field is 0). Start and period pass through
// queueTime because the queue holds 32-bit times. The result is that of pushCommand, 0 when
// queued.
int push(CommandFunction function, std::int64_t start, std::int64_t period) {
    const CommandRequest request{function, params::queueTime(start), 0,
                                 params::queueTime(period)};
    return pushCommand(&request, 0);
}

// Guards the queue against a period of 0. An announced 600 is returned as it is. An announced 0
// with an old period of 300 gives 300, and with an old period of 0 it gives the default from the
// command table. commandId indexes defCommands unchecked, so it must be one of the table's ids.
std::int64_t keptPeriod(const char* key, std::int64_t announced, std::int64_t old,
                        int commandId) {
    if (announced != 0) return announced;
    const std::int64_t kept =
        old > 0 ? old : defCommands[static_cast<std::size_t>(commandId)].defaultPeriod;
    SERVICES_ERROR("%s 0 refused: the command would run at every pass; period %d kept", key,
                   traceLong(kept));
    return kept;
}

}  // namespace params

using params::keptPeriod;
using params::push;
using params::readValue;
using params::storeValue;

namespace {

// How often this process pushed its first full HW scan.
int full_hw_scan_scheduled = 0;

// A floor, not a limit for refusal: a smaller announced time-out is raised to it.
constexpr std::int64_t kMinServiceTimeout = 30;
constexpr const char* kMissingValue =
    "ERROR - null property %s value. Probably property doesn't exist.";
constexpr std::int64_t kMinParamPeriod = 30;
// In seconds. The first-scan requests use it twice, as the distance of the start from now and as
// their period.
constexpr std::int32_t kFirstScanDelay = 10;
// In seconds. It is the retry period inside a self-update window and also the argument for the
// random shift of the window's start.
constexpr std::int64_t kSelfUpdateRetry = 3600;

// The inventory scan a schedule step places.
struct InventoryKeys {
    // The list gives this start in milliseconds; inventoryStep divides it before use.
    const char* startKey;
    // Accepted from 0 to 3; 0 stands for a single run.
    const char* typeKey;
    const char* valueKey;
    // Holds the start last queued successfully, in seconds and after the time zone correction. It
    // is what a new list is compared with.
    int startId;
    int typeId;
    int valueId;
    CommandFunction command;
    const char* typeError;
    // A format that takes start, old start, now and type in this order; a change here must keep to
    // the arguments inventoryStep passes.
    const char* presentTrace;
    const char* updateTrace;
    const char* pushError;
};

constexpr InventoryKeys kSwInventory = {
    "swInvStartDate", "swInvRateType", "swInvRateValue", AGENT_SW_INVENTORY_START,
    AGENT_SW_INVENTORY_TYPE, AGENT_SW_INVENTORY_VALUE, dovScanInventoryCommand,
    "SW_INV_RATE_TYPE_PROPERTY(%d) != DOV_INTERVAL_ONCE, DOV_INTERVAL_DAYS, DOV_INTERVAL_WEEKS, "
    "DOV_INTERVAL_MONTHS",
    "down_param_out.div_info present. Inventory start: %lu, Old inventory start= %lu, now= %lu, "
    "rateType=%d",
    "Inventory schedule update", "ERROR - Command scan inventory not scheduled"};

constexpr InventoryKeys kHwInventory = {
    "hwInvStartDate", "hwInvRateType", "hwInvRateValue", AGENT_HW_INVENTORY_START,
    AGENT_HW_INVENTORY_TYPE, AGENT_HW_INVENTORY_VALUE, dovSystemFullHWScanCommand,
    "HW_INV_RATE_TYPE_PROPERTY(%d) != DOV_INTERVAL_ONCE, DOV_INTERVAL_DAYS, DOV_INTERVAL_WEEKS, "
    "DOV_INTERVAL_MONTHS",
    "down_param_out.div_info present. HW Inventory start: %lu, Old hw inventory start= %lu, now= "
    "%lu, rateType=%d",
    "HW Inventory schedule update", "ERROR - Command hw scan inventory not scheduled"};

// Places one inventory scan. The three announced values are read and checked before anything is
// written, so a malformed list leaves both cache and queue as they were. A failed push is only
// logged and still returns 1, which lets the later steps run.
int inventoryStep(PropList* list, const InventoryKeys& keys, const char* function) {
    std::int64_t start = 0;
    std::int64_t type = 0;
    std::int64_t value = 0;
    if (getAndValidatePositiveIntProperty(list, keys.startKey, &start) != 1) return 0;
    // Milliseconds become seconds, the unit of agentTimeNow: 1700000000000 gives 1700000000.
    start /= 1000;
    if (getAndValidateIntProperty(list, keys.typeKey, &type) != 1) return 0;
    if (type < 0 || type > 3) {
        SERVICES_ERROR(keys.typeError, traceLong(type));
        return 0;
    }
    if (getAndValidatePositiveIntProperty(list, keys.valueKey, &value) != 1) return 0;
    std::int64_t old = 0;
    if (!readValue(function, keys.startId, &old)) return 0;
    // Type and value are stored even if the schedule below stays as it is. Only the start waits
    // for a successful push.
    if (!storeValue(function, keys.typeId, type) || !storeValue(function, keys.valueId, value))
        return 0;
    // This has to come before the comparison with old, because the stored start is a corrected one
    // as well.
    correctWithTimeZone(&start);
    const std::int64_t now = agentTimeNow();
    SERVICES_TRACE(keys.presentTrace, traceLong(start), traceLong(old), traceLong(now),
                   static_cast<int>(type));
    // An equal start is not enough: if the command has dropped off the queue, it must be pushed
    // again although nothing in the list changed.
    if (start == old && isCommandScheduled(keys.command) != 0) return 1;
    // A single run whose time has passed is dropped.
    if (start >= now || type != 0) {
        SERVICES_TRACE("%s", keys.updateTrace);
        (void)dequeueCommand(keys.command, nullptr);
        // The period is 0 because the rate lives in the type and value stored above, not in the
        // queue entry. The start is stored only after the push succeeded; otherwise the next list
        // would find an equal start for a command that was never queued.
        if (push(keys.command, start, 0) != 0)
            SERVICES_ERROR("%s", keys.pushError);
        else if (!storeValue(function, keys.startId, start))
            return 0;
    }
    return 1;
}

// The command a period step keeps on the queue.
struct PeriodKeys {
    const char* key;
    CommandFunction command;
    // Index into defCommands, needed for the default period when the server announces 0 and no
    // older period is known.
    int commandId;
    int valueId;
    // A format that takes the new period first, then the old one.
    const char* changedTrace;
    std::int64_t minimum;       // raised to this; 0 for none
    bool readValueFirst;        // the agent value is read before the queue is looked at
};

// The step functions further down pick their row by index, so the order of the rows must match the
// indexes 0 to 3 used there.
constexpr std::array<PeriodKeys, 4> kPeriodSteps = {{
    {"sysConfUpdatePeriod", dovSystemConfigurationUpdateCommand, CMD_SYSTEM_CONFIGURATION_UPDATE,
     AGENT_HW_SCAN_PERIOD, "System configuration update period: %d (old %d)", 0, false},
    {"uploadDataPeriod", dovAgentUploadDataCommand, CMD_UPLOAD_DATA, AGENT_DATA_UPLOAD_PERIOD,
     "Data upload period: %d (old %d)", 0, false},
    {"pingPeriod", dovAgentCheckConnCommand, CMD_CHECK_CONNECTION, AGENT_PING_PERIOD,
     "Ping servers period: %d (old %d)", 0, false},
    {"paramPeriod", dovAgentDownloadParametersCommand, CMD_DOWNLOAD_PARAMETERS,
     AGENT_DOWNLOAD_PARAMETERS_PERIOD, "Download parameters period: %d (old %d)", kMinParamPeriod,
     true},
}};

// Brings three things into line: the announced period, the stored agent value and the period on
// the queue. A missing command is queued first, then the period is changed where the stored or the
// queued one differs.
int periodStep(PropList* list, const PeriodKeys& keys, const char* function) {
    std::int64_t p = 0;
    if (getAndValidatePositiveIntProperty(list, keys.key, &p) != 1) return 0;
    // For paramPeriod, 10 becomes 30, and so does 0, which means keptPeriod never sees a 0 from
    // that row. The other rows have no minimum and rely on keptPeriod for it.
    if (keys.minimum != 0 && p < keys.minimum) p = keys.minimum;
    std::int64_t old = 0;
    if (keys.readValueFirst && !readValue(function, keys.valueId, &old)) return 0;
    // The stored period stands for the queue's until it is read below.
    std::int64_t stored = 0;
    // A failed read counts as 0 here so that the command still gets onto the queue. The same value
    // is read again after the push, and a failure there ends the step.
    if (!keys.readValueFirst && getAgentCacheIntValue(keys.valueId, &stored) != 0) stored = 0;
    p = keptPeriod(keys.key, p, keys.readValueFirst ? old : stored, keys.commandId);
    // Starts at once when the command is missing. A command already queued keeps its start; just
    // its period may change below.
    if (isCommandScheduled(keys.command) == 0) (void)push(keys.command, agentTimeNow(), p);
    if (!keys.readValueFirst && !readValue(function, keys.valueId, &old)) return 0;
    // The queue is compared on its own: a re-registration puts the command
    // back at its table period while the stored value keeps the server's.
    const std::int32_t period = params::queueTime(p);
    std::int32_t queued = 0;
    // A period that cannot be read from the queue counts as different, so setting it is tried.
    const bool queueDiffers = getCommandPeriod(keys.command, &queued) != 0 || queued != period;
    // Stored 600, announced 600 and queued 300 sets the queue to 600 and writes nothing to the
    // cache. When the queue refuses the change, the old value stays stored and the next list tries
    // again.
    if ((old != p || queueDiffers) && setCommandPeriod(keys.command, period) == 0) {
        if (old != p && !storeValue(function, keys.valueId, p)) return 0;
        SERVICES_TRACE(keys.changedTrace, traceLong(p), traceLong(old));
    }
    return 1;
}

// A command the self-update step replaces: dequeued and pushed anew.
bool repush(CommandFunction function, std::int64_t start, std::int64_t end, std::int64_t period) {
    (void)dequeueCommand(function, nullptr);
    // The fields are function, start, end and period. An end of 0 marks an entry without a window,
    // which is how selfUpdatePeriodic tells the two modes apart.
    const CommandRequest request{function, params::queueTime(start),
                                 params::queueTime(end),
                                 params::queueTime(period)};
    // The dequeue has already run by now, so a failed push can leave the command off the queue;
    // the callers log that.
    return pushCommand(&request, 0) == 0;
}

// Chooses between four cases: no entry (push one), an entry left from window mode (replace it),
// the same period (leave it), and a different period (replace the entry or change just its
// period). It returns 1 in each of them, so self-update trouble does not stop the later steps.
int selfUpdatePeriodic(std::int64_t period) {
    constexpr CommandFunction kCommand = dovAgentCheckForNewAgentCommand;
    std::int32_t queued = 0;
    const bool inQueue = getCommandPeriod(kCommand, &queued) == 0;
    // The fallback is the period on the queue, not a cached one. After window mode that is the
    // retry period, so an announced 0 then keeps 3600.
    period = keptPeriod("updatePeriod", period, inQueue ? queued : 0, CMD_SELF_UPDATE);
    // The start is now plus a random amount drawn from the period. The min matters for the cast:
    // without it a period of 4294967296 would turn into 0.
    const std::int64_t start =
        agentTimeNow() + dov_rand(static_cast<unsigned int>(std::min<std::int64_t>(period, UINT32_MAX)));
    if (!inQueue) {
        if (repush(kCommand, start, 0, period))
            SERVICES_TRACE("OK - Agent SelfUpdate new: period %d from %lu", traceLong(period),
                           traceLong(start));
        else
            SERVICES_ERROR("ERROR - Command SelfUpdate agent not queued");
        return 1;
    }
    // A non-zero end belongs to a window. Changing the period alone would leave that end in place,
    // so the entry is replaced by one with end 0.
    std::int32_t end = 0;
    if (getCommandEnd(kCommand, &end) == 0 && end != 0) {
        SERVICES_TRACE("Setting new SelfUpdate data: Period = %d, Start= %lu", traceLong(period),
                       traceLong(start));
        if (repush(kCommand, start, 0, period))
            SERVICES_TRACE("OK - Agent SelfUpdate updated");
        else
            SERVICES_ERROR("ERROR - Command SelfUpdate not scheduled");
        return 1;
    }
    // Returning here keeps the queued start. Pushing again for each list would draw a new random
    // start and could keep moving the update away.
    if (queued == period) return 1;
    int cacheId = 0;
    // The zeros matter when the cache id is not found: the command then counts as neither run nor
    // tried and is pushed anew.
    std::int64_t values[2] = {0, 0};
    constexpr int kParameters[2] = {CMDS_PARAM_LAST_EXEC, CMDS_PARAM_LAST_TRY};
    // The two calls differ in convention: the id lookup answers 1 for success, the value read
    // answers 0.
    if (getCmdsCacheIdForCommand(CMD_SELF_UPDATE, &cacheId) != 1 ||
        getCmdsCacheCommandIntValues(cacheId, kParameters, 2, values) != 0)
        SERVICES_TRACE("%s: Error while getting cmds cache values for SelfUpdate",
                       "processSelfUpdateParameters");
    // Without a run or a try there is no history to respect, so the command gets a new start.
    // Otherwise just the period changes and the entry stays.
    if (values[0] == 0 && values[1] == 0) {
        if (repush(kCommand, start, 0, period))
            SERVICES_TRACE("OK - Agent SelfUpdate updated");
        else
            SERVICES_ERROR("%s: SelfUpdate not scheduled", "processSelfUpdateParameters");
    } else {
        (void)setCommandPeriod(kCommand, params::queueTime(period));
        SERVICES_TRACE("OK - Agent SelfUpdate update: max period  %d", traceLong(period));
    }
    return 1;
}

// Places self-update between a start and an end, retried hourly. start0 is in milliseconds.
// Refused or failed windows are logged and still return 1.
int selfUpdateWindow(std::int64_t start0, std::int64_t hours) {
    constexpr CommandFunction kCommand = dovAgentCheckForNewAgentCommand;
    // An empty window would place the command after its own end.
    if (hours == 0) {
        SERVICES_ERROR("updateIntervalInHours 0 refused: the SelfUpdate window stays as it is");
        return 1;
    }
    std::int64_t start = start0 / 1000;
    correctWithTimeZone(&start);
    // Beyond the 32-bit queue times anyway; held so that the product cannot overflow.
    constexpr std::int64_t kMaxWindowHours = INT32_MAX / 3600 + 1;
    // Taken from the start before the random shift, so the same announcement gives the same end
    // each time, and the comparison with the queued end works. A start of 1000000 with 2 hours
    // ends at 1007200. The cap is 596524 hours, or 2147486400 seconds, just above INT32_MAX.
    const std::int64_t end = start + std::min(hours, kMaxWindowHours) * 3600;
    start += dov_rand(static_cast<unsigned int>(kSelfUpdateRetry));
    const std::int64_t now = agentTimeNow();
    std::int32_t queuedEnd = 0;
    // Non-zero means there is no queue entry to compare with.
    if (getCommandEnd(kCommand, &queuedEnd) != 0) {
        SERVICES_TRACE("Try to set SelfUpdate data: Start: %lu, End = %lu, Retry = %d, now= %lu",
                       traceLong(start), traceLong(end), traceLong(kSelfUpdateRetry),
                       traceLong(now));
        // Only the end is checked for a command not yet queued, so an agent that gets the list in
        // the middle of a window can still join it with a start in the past.
        if (now < end) {
            if (repush(kCommand, start, end, kSelfUpdateRetry))
                SERVICES_TRACE("OK - Command SelfUpdate agent queued");
            else
                SERVICES_ERROR("ERROR - Command SelfUpdate agent not queued");
        } else {
            SERVICES_TRACE("SelfUpdate not scheduled because scheduled window has passed");
        }
        return 1;
    }
    // The end identifies the window, since the start differs with each random draw. A queued entry
    // is also left alone once the newly drawn start has passed.
    if (queuedEnd == end || start < now) return 1;
    SERVICES_TRACE("Setting new SelfUpdate data: Start: %lu, End = %lu, Retry = %d, now= %lu",
                   traceLong(start), traceLong(end), traceLong(kSelfUpdateRetry), traceLong(now));
    if (repush(kCommand, start, end, kSelfUpdateRetry))
        SERVICES_TRACE("OK - Agent SelfUpdate updated");
    else
        SERVICES_ERROR("ERROR - Command SelfUpdate not scheduled");
    return 1;
}

}  // namespace

namespace detail {
int fullHwScanScheduled() { return full_hw_scan_scheduled; }
void resetFullHwScanScheduled() { full_hw_scan_scheduled = 0; }
}  // namespace detail

// ---- Reading values ----------------------------------------------------------

namespace {

// The text of a parameter; null after the refusal's text when the name or
// the destination is missing or the list has no such key.
const char* propertyText(PropList* list, const char* name, bool hasDestination,
                         const char* missingText) {
    if (name == nullptr) {
        SERVICES_ERROR("ERROR - null passed as property name.");
        return nullptr;
    }
    if (!hasDestination) {
        SERVICES_ERROR("ERROR - null passed as destination for value of property %s.", name);
        return nullptr;
    }
    // A null list is handled like a list without the key, so both end in the same refusal.
    const char* value = list != nullptr ? getPropValue(list, name) : nullptr;
    // missingText is used as a format and must contain exactly one %s, for the name.
    if (value == nullptr) SERVICES_ERROR(missingText, name);
    return value;
}

}  // namespace

// Only the beginning of the text is compared, in lower case: "yes" and "no" pass with anything
// after them, "Yes" is refused. On a refusal out keeps its old value.
int getAndValidateBooleanProperty(PropList* list, const char* name, int* out) {
    const char* value =
        propertyText(list, name, out != nullptr,
                     "ERROR - null value for %s property, probably server didn't sent it!");
    if (value == nullptr) return 0;
    if (std::strncmp(value, "no", 2) == 0) {
        *out = 0;
        return 1;
    }
    if (std::strncmp(value, "yes", 3) == 0) {
        *out = 1;
        return 1;
    }
    SERVICES_ERROR("ERROR - wrong value of %s property: %s", name, value);
    return 0;
}

int getAndValidateIntProperty(PropList* list, const char* name, std::int64_t* out) {
    const char* value = propertyText(list, name, out != nullptr, kMissingValue);
    if (value == nullptr) return 0;
    // Zero needs a text that begins with '0': "0" is accepted, while "abc", which also reads as 0,
    // is refused.
    if (!readDovDecimal(value, out)) {
        SERVICES_ERROR("ERROR - bad property %s value, not parsable as int: %s", name, value);
        return 0;
    }
    return 1;
}

// Zero passes; only negative numbers are refused. The value is read into a local first, so out is
// not changed on failure.
int getAndValidatePositiveIntProperty(PropList* list, const char* name, std::int64_t* out) {
    std::int64_t value = 0;
    // A null out is handed on as null so that the inner reader refuses it, and the assignment at
    // the end is not reached.
    if (getAndValidateIntProperty(list, name, out != nullptr ? &value : nullptr) != 1) {
        SERVICES_ERROR("ERROR - getAndValidateIntProperty returned with error.");
        return 0;
    }
    if (value < 0) {
        SERVICES_ERROR("%s(%lu) < 0", name, traceLong(value));
        return 0;
    }
    *out = value;
    return 1;
}

// ---- Versions ------------------------------------------------------------------

int checkOldVersions(PropList* list) {
    auto announced = [list](const char* key, std::int64_t* value) {
        std::int64_t read = 0;
        const char* text = list != nullptr ? getPropValue(list, key) : nullptr;
        if (text == nullptr || !readDovDecimal(text, &read)) {
            SERVICES_ERROR("Could not get value for key %s.", key);
            return false;
        }
        *value = read;
        return true;
    };
    // The catalogue id lookups can answer a negative id, which is refused here before it gets to
    // the cache.
    auto stored = [](int id, std::int64_t* value) {
        if (id >= 0 && getAgentCacheIntValue(id, value) == 0) return true;
        SERVICES_ERROR("Could not get value for key %d.", id);
        return false;
    };
    DovVersion catalog{};
    DovVersion held{};
    if (!announced("catalogMajorVersion", &catalog.major) ||
        !announced("catalogMinorVersion", &catalog.minor) ||
        !stored(getCatalogMajorVersionCacheID(kLocalCatalogPlatform), &held.major) ||
        !stored(getCatalogMinorVersionCacheID(kLocalCatalogPlatform), &held.minor))
        return 0;
    // Major and minor are compared as a pair: an announced 6.0 is newer than a held 5.9 although
    // its minor is lower.
    if (cmpDovVersion(catalog, held) < 0) {
        SERVICES_TRACE(
            "Old scanner file version found in parameters received in Download Parameters.");
        return -1;
    }
    constexpr std::array<std::pair<const char*, int>, 5> kVersions = {{
        {"useSignaturesVersion", AGENT_USE_SIGNATURES_VERSION},
        {"hwScanConfigVersion", AGENT_HW_SCAN_CONFIG_VERSION},
        {"fullHwScanConfigVersion", AGENT_FULL_HW_SCAN_CONFIG_VERSION},
        {"swScanConfigVersion", AGENT_SW_SCAN_CONFIG_VERSION},
        {"remoteSwScanConfigVersion", AGENT_REMOTE_SW_SCAN_CONFIG_VERSION},
    }};
    // The first bad entry decides. A missing version returns 0 even if a later one is older, and
    // an older one returns -1 before later ones are read.
    for (const auto& [key, id] : kVersions) {
        std::int64_t value = 0;
        std::int64_t current = 0;
        if (!announced(key, &value) || !stored(id, &current)) return 0;
        if (value < current) {
            SERVICES_TRACE(
                "Old scanner file version found in parameters received in Download Parameters.");
            return -1;
        }
    }
    SERVICES_TRACE(
        "No old scanner file version found in parameters received in Download Parameters.");
    return 1;
}

// ---- The schedule steps --------------------------------------------------------

int processSwScanParameters(PropList* list) {
    return inventoryStep(list, kSwInventory, "processSwScanParameters");
}

// Adds two things to the common inventory step: the on/off switch, and one early scan per process.
int processFullHWScanParameters(PropList* list) {
    int enabled = 0;
    if (getAndValidateBooleanProperty(list, "hwScanEnabled", &enabled) != 1) return 0;
    // When scans are disabled the schedule keys are not read at all, so they may be missing.
    // Stored schedule values stay as they are.
    if (enabled == 0) {
        (void)dequeueCommand(dovSystemFullHWScanCommand, nullptr);
        SERVICES_TRACE("Command hw scan inventory disabled");
        return 1;
    }
    if (inventoryStep(list, kHwInventory, "processFullHWScanParameters") != 1) return 0;
    // Independent of the announced schedule: with now at 1000, a run is requested for 1010. The
    // counter rises only after a successful push, so a failed one is tried again with the next
    // list.
    if (full_hw_scan_scheduled == 0) {
        const std::int64_t now = agentTimeNow();
        const CommandRequest request{dovSystemFullHWScanCommand,
                                     params::queueTime(now + kFirstScanDelay), 0,
                                     kFirstScanDelay};
        if (pushCLICommand(&request, 0) == 0) {
            detail::trace(TRACE_AGENT_CLI, __FILE__, __func__, __LINE__,
                          "%s - full hw scan command scheduled from now %d, start at %d",
                          "processFullHWScanParameters", traceLong(now),
                          traceLong(now + kFirstScanDelay));
            ++full_hw_scan_scheduled;
        } else {
            detail::error(TRACE_AGENT_CLI, __FILE__, __func__, __LINE__,
                          "ERROR - command not scheduled");
        }
    }
    return 1;
}

int processServiceTimeoutParameters(PropList* list) {
    constexpr const char* kFunction = "processServiceTimeoutParameters";
    std::int64_t old = 0;
    if (!readValue(kFunction, AGENT_SERVICE_TIMEOUT, &old)) return 0;
    std::int64_t timeout = 0;
    if (getAndValidatePositiveIntProperty(list, "serviceTimeout", &timeout) != 1) return 0;
    // An announced 0 or 5 becomes 30. The comparison below uses the raised value, so repeating
    // such a list does not write the cache again.
    if (timeout < kMinServiceTimeout) timeout = kMinServiceTimeout;
    if (timeout == old) {
        SERVICES_TRACE("The current service timeout is %d", traceLong(timeout));
        return 1;
    }
    if (!storeValue(kFunction, AGENT_SERVICE_TIMEOUT, timeout)) return 0;
    SERVICES_TRACE("New service timeout %d, old %d", traceLong(timeout), traceLong(old));
    return 1;
}

int processHWScanPeriodParameters(PropList* list) {
    return periodStep(list, kPeriodSteps[0], "processHWScanPeriodParameters");
}
int processUploadDataPeriodParameters(PropList* list) {
    return periodStep(list, kPeriodSteps[1], "processUploadDataPeriodParameters");
}
int processPingPeriodParameters(PropList* list) {
    return periodStep(list, kPeriodSteps[2], "processPingPeriodParameters");
}
int processDownloadParametersPeriod(PropList* list) {
    return periodStep(list, kPeriodSteps[3], "processDownloadParametersPeriod");
}

// Decides the mode by the beginning of updateEnabled: "no", "yes" or "tw" for a time window.
int processSelfUpdateParameters(PropList* list) {
    const char* mode = list != nullptr ? getPropValue(list, "updateEnabled") : nullptr;
    if (mode == nullptr) {
        SERVICES_ERROR(kMissingValue, "updateEnabled");
        return 0;
    }
    const bool off = std::strncmp(mode, "no", 2) == 0;
    const bool periodic = std::strncmp(mode, "yes", 3) == 0;
    const bool window = std::strncmp(mode, "tw", 2) == 0;
    if (!off && !periodic && !window) {
        SERVICES_ERROR("ERROR - SelfUpdate: wrong value of updateEnabled property: %s", mode);
        return 0;
    }
    std::int64_t period = 0;
    std::int64_t start = 0;
    std::int64_t hours = 0;
    // All three numbers must be valid whatever the mode. Even "no" returns 0 when one is missing,
    // and the command then stays queued.
    if (getAndValidatePositiveIntProperty(list, "updatePeriod", &period) != 1 ||
        getAndValidatePositiveIntProperty(list, "updateStart", &start) != 1 ||
        getAndValidatePositiveIntProperty(list, "updateIntervalInHours", &hours) != 1)
        return 0;
    if (off) {
        (void)dequeueCommand(dovAgentCheckForNewAgentCommand, nullptr);
        SERVICES_TRACE("Agent SelfUpdate disabled");
        return 1;
    }
    return periodic ? selfUpdatePeriodic(period) : selfUpdateWindow(start, hours);
}

// A missing key ends the processing, but a failed store does not, as its result is ignored.
int processGUIDUpdate(PropList* list) {
    const char* guid = list != nullptr ? getPropValue(list, "serverGUID") : nullptr;
    if (guid == nullptr) {
        SERVICES_ERROR(kMissingValue, "serverGUID");
        return 0;
    }
    (void)setAgentCacheCharValue(AGENT_SERVER_GUID, guid);
    return 1;
}

// ---- The order -------------------------------------------------------------------

int processParameters(PropList* list, const char* localDirectory) {
    // Checked before any step so that a list with older versions changes nothing: -1 schedules a
    // cache reset and counts as handled, 0 is a failure.
    const int old = checkOldVersions(list);
    if (old == -1) {
        SERVICES_TRACE(
            "Old scanner file version received in Download Parameters. Scheduling Reset "
            "Cache.");
        scheduleResetCache(5);
        return 1;
    }
    if (old == 0) return 0;
    using Step = int (*)(PropList*, const char*);
    // The steps without a local directory ignore it.
    static constexpr std::array<Step, 17> kSteps = {{
        [](PropList* l, const char*) { return processSwScanParameters(l); },
        [](PropList* l, const char*) { return processFullHWScanParameters(l); },
        [](PropList* l, const char*) { return processServiceTimeoutParameters(l); },
        [](PropList* l, const char*) { return processHWScanPeriodParameters(l); },
        [](PropList* l, const char*) { return processUploadDataPeriodParameters(l); },
        [](PropList* l, const char*) { return processPingPeriodParameters(l); },
        [](PropList* l, const char*) { return processDownloadParametersPeriod(l); },
        processSWCatUpdateParameters,
        [](PropList* l, const char*) { return processSelfUpdateParameters(l); },
        processUseScanProperties,
        processHWScanConfigVersionParameter,
        processFullHWScanConfigVersionParameter,
        processSWScanConfigVersionParameter,
        processRemoteSWScanConfigVersionParameter,
        [](PropList*, const char*) {
            // Runs after the catalogue and configuration steps because it removes files that do
            // not match the stored versions; earlier it would judge by versions those steps may
            // still change.
            cleanUpScannerDir("");
            return 1;
        },
        [](PropList* l, const char*) { return processGUIDUpdate(l); },
        processDependencyScanParameters,
    }};
    for (Step step : kSteps) {
        // The first result other than 1 is returned as it is. Steps already done stay in effect,
        // while the first-scan check and the cache write below are skipped.
        if (const int rc = step(list, localDirectory); rc != 1) return rc;
    }
    // Read after the steps so that the check sees the versions they stored.
    std::int64_t performed = 0;
    std::int64_t swConfig = 0;
    std::int64_t catalogMajor = 0;
    if (getAgentCacheIntValue(AGENT_SW_SCAN_PERFORMED, &performed) != 0 ||
        getAgentCacheIntValue(AGENT_SW_SCAN_CONFIG_VERSION, &swConfig) != 0)
        return 0;
    const int catalogId = getCatalogMajorVersionCacheID(kLocalCatalogPlatform);
    if (catalogId < 0) {
        SERVICES_ERROR("Catalog version cache ID for platform %s could not be retrieved",
                       kLocalCatalogPlatform);
        return 0;
    }
    if (getAgentCacheIntValue(catalogId, &catalogMajor) != 0) return 0;
    // The first software scan needs a catalogue and a scanner configuration. With either version
    // still 0 nothing is pushed, and a later list gets here again while no scan has been
    // performed.
    if (catalogMajor != 0 && swConfig != 0 && performed == 0) {
        const CommandRequest request{dovScanInventoryCommand,
                                     params::queueTime(agentTimeNow() + kFirstScanDelay),
                                     0, kFirstScanDelay};
        if (pushCLICommand(&request, 0) == 0)
            SERVICES_TRACE("SW scan scheduled in %d seconds from now", kFirstScanDelay);
        else
            SERVICES_ERROR("ERROR - SW scan not scheduled!");
    }
    (void)writeAllToAgentCache();
    SERVICES_TRACE("%s - Parameters updated", "processParameters");
    // Also returned when the first scan could not be queued or the cache could not be written.
    return 1;
}

}  // namespace wex::agent
