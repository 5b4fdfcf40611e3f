// The parameter steps that bring scanner files to the announced versions:
// catalogues per platform, the four scanner configurations, the use scan and
// the dependency scan with their schedules.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "agent/commands/cmdfuncs.h"
#include "agent/commands/command_functions.h"
#include "agent/commands/params.h"
#include "agent/commands/scanner_files.h"
#include "agent/scan/invfuncs.h"
#include "agent/scan/scan_util.h"
#include "agent/schedule/queue_ops.h"
#include "agent/schedule/time_source.h"
#include "agent/state/prop_agent.h"
#include "agent/state/prop_cmds.h"
#include "common/text_utils.h"
#include "params_internal.h"

namespace wex::agent {

using detail::traceLong;
using params::keptPeriod;
using params::push;
using params::readValue;
using params::storeValue;

namespace {

// Announced properties are read from the list and set against numbers in the agent cache;
// updateScannerFile gets the held and the wanted version, and its return value shows how far it
// got. Catalogues climb one minor version at a time with a hash handed from step to step, while
// configurations go straight to the announced number. The use and dependency steps also store
// periods and adjust the command queue. A step returns 1 when processing can go on, even after
// some logged failures, and 0 when a property is refused or a needed cache value cannot be read.
constexpr const char* kLocalPlatform = kLocalCatalogPlatform;
// The first entry is the local platform, a later entry naming it is passed
// over; walked from the last.
constexpr std::array<const char*, 5> catalogPlatforms = {kLocalPlatform, "Solaris", "Vexa", "HPUX",
                                                         "Linux"};
// Upper limit, in the queue's time unit, for the wait before the first dependency report.
constexpr std::int64_t kDependencyReportDelay = 60;

// One platform's catalogues brought to target: 0 stops the processing.
int updatePlatformCatalog(const char* platform, DovVersion target, const char* localDirectory,
                          std::int64_t* remote) {
    const int majorId = getCatalogMajorVersionCacheID(platform);
    const int minorId = getCatalogMinorVersionCacheID(platform);
    // A negative id means the platform has no cache entry. Without one the version reached could
    // not be stored, so this ends with 0 before anything is fetched.
    if (majorId < 0 || minorId < 0) {
        SERVICES_ERROR("Catalog version cache ID for platform %s could not be retrieved", platform);
        return 0;
    }
    const int hashId = getCatalogHashCacheID(platform);
    if (hashId < 0) {
        SERVICES_ERROR("Catalog hash cache ID for platform %s could not be retrieved", platform);
        return 0;
    }
    std::int64_t hash = 0;
    DovVersion current{};
    if (getAgentCacheIntValue(hashId, &hash) != 0 ||
        getAgentCacheIntValue(majorId, &current.major) != 0 ||
        getAgentCacheIntValue(minorId, &current.minor) != 0)
        return 0;
    // Within the same major version the next step is the following minor one; a new major version
    // starts at minor 0. Held 3.4 with target 3.6 asks for 3.5 and then 3.6; held 2.9 with target
    // 3.1 asks for 3.0 and then 3.1.
    DovVersion next = current.major == target.major
                          ? makeDovVersion(target.major, current.minor + 1)
                          : makeDovVersion(target.major, 0);
    bool updated = false;
    while (cmpDovVersion(current, target) < 0) {
        // Preset with the present hash, so a call that writes no new one leaves the chain
        // unchanged.
        std::int64_t outHash = hash;
        const DovVersion r = updateScannerFile(SCANNER_FILE_CATALOG, localDirectory, platform, hash,
                                               current, next, &outHash);
        // An unchanged version means the step brought nothing. Leaving here is what ends the loop
        // on failure, since current would otherwise stay below target.
        if (cmpDovVersion(r, current) == 0) break;
        current = r;
        hash = outHash;
        ++next.minor;
        updated = true;
    }
    // Reached only when the loop broke off early. The function stores neither version nor hash
    // then, and still returns 1 so that the remaining platforms get their turn.
    if (cmpDovVersion(current, target) < 0) {
        SERVICES_ERROR("Error while updating catalog.");
        // The flag belongs to the caller and is shared by all platforms of one run: the first
        // failure clears it, and later failures find 0 and do not log the message again.
        if (*remote != 0) {
            *remote = 0;
            SERVICES_ERROR("Disable remote software scan.");
        }
        return 1;
    }
    // Version and hash are written only once the target is reached, because the next run starts
    // from these three values and passes the hash along with the version.
    if (setAgentCacheIntValue(majorId, target.major) != 0 ||
        setAgentCacheIntValue(minorId, target.minor) != 0 ||
        setAgentCacheIntValue(hashId, hash) != 0) {
        SERVICES_ERROR("Error while saving catalog version and hash to agent cache.");
        return 1;
    }
    // Only a local catalogue that really moved asks for a new plug-in: the plug-in request carries
    // the local catalogue's version and hash, so the server would otherwise keep the earlier
    // numbers. Other platforms do not appear in that request.
    if (updated && std::strcmp(platform, kLocalPlatform) == 0) (void)schedulePlugin(5);
    return 1;
}

// A scanner configuration: the announced version obtained and stored.
int configStep(PropList* list, const char* localDirectory, const char* key, int type, int id,
               const char* function) {
    std::int64_t announced = 0;
    if (getAndValidatePositiveIntProperty(list, key, &announced) != 1) return 0;
    std::int64_t current = 0;
    if (!readValue(function, id, &current)) return 0;
    // A configuration has a single number, carried as the major version with minor 0, and no hash.
    // Held 4 and announced 7 is one call from 4.0 to 7.0, without steps between. What gets stored
    // is the major version returned, not the announced one.
    const DovVersion r = updateScannerFile(type, localDirectory, "", 0, makeDovVersion(current, 0),
                                           makeDovVersion(announced, 0), nullptr);
    (void)setAgentCacheIntValue(id, r.major);
    return 1;
}

// Besides emptying the queue of both use commands this clears the performed mark. It serves a
// disabled scan, a signatures version of 0 and a failed set-up.
void dropUseCommands() {
    (void)dequeueCommand(dovSystemUseSnapshotCommand, nullptr);
    (void)dequeueCommand(dovSystemUseReportCommand, nullptr);
    (void)setAgentCacheIntValue(AGENT_USE_SCAN_PERFORMED, 0);
}

// Use Report Mode's new period: true when the queue took it.
bool reportPeriodTaken(std::int64_t period) {
    constexpr const char* kFunction = "processUseScanProperties";
    int cacheId = 0;
    // The zeros also cover a failed read: if the call leaves them in place, the report is treated
    // as one that has not run yet.
    std::int64_t values[2] = {0, 0};
    constexpr int kParameters[2] = {CMDS_PARAM_LAST_EXEC, CMDS_PARAM_LAST_TRY};
    if (getCmdsCacheIdForCommand(CMD_USE_REPORT, &cacheId) != 1 ||
        getCmdsCacheCommandIntValues(cacheId, kParameters, 2, values) != 0)
        SERVICES_TRACE("%s: Error while getting cmds cache values for UseReport", kFunction);
    // With neither an execution nor a try on record, the waiting entry is replaced, so the first
    // report comes one new period from now instead of at the time set with the old period.
    if (values[0] == 0 && values[1] == 0) {
        (void)dequeueCommand(dovSystemUseReportCommand, nullptr);
        if (push(dovSystemUseReportCommand, agentTimeNow() + period, period) != 0) {
            SERVICES_ERROR("%s: UseReport not scheduled", kFunction);
            return false;
        }
        SERVICES_TRACE("OK - UseReport updated");
        return true;
    }
    // A report that has already run or been tried keeps its queue entry and only gets the new
    // period, held within 32 bits by queueTime.
    return setCommandPeriod(dovSystemUseReportCommand, params::queueTime(period)) == 0;
}

void dropDependencyCommands() {
    (void)dequeueCommand(dovSystemDependencyScanCommand, nullptr);
    (void)dequeueCommand(dovSystemDependencyReportCommand, nullptr);
}

}  // namespace

// Returns 0 when the cache cannot be read or written and 1 otherwise, whether or not the value
// differed. The difference is told through changed, which may be null and is left untouched if the
// first read fails.
int checkIfChangedAndUpdate(std::int64_t value, int id, std::int64_t* changed) {
    std::int64_t current = 0;
    if (getAgentCacheIntValue(id, &current) != 0) return 0;
    if (changed != nullptr) *changed = 0;
    if (current == value) return 1;
    if (setAgentCacheIntValue(id, value) != 0) return 0;
    SERVICES_TRACE("Changed param id: %d, new value: %lu", id, traceLong(value));
    if (changed != nullptr) *changed = 1;
    return 1;
}

int processSWCatUpdateParameters(PropList* list, const char* localDirectory) {
    // A running inventory leaves the catalogue as it is. The result is 1, not 0, so the postponed
    // update does not count as a failure of the parameters.
    if (isInventoryRunning() != 0) {
        SERVICES_TRACE("Catalog could not be updated - inventory scan is running.");
        return 1;
    }
    std::int64_t remote = 0;
    if (getAndValidatePositiveIntProperty(list, "remoteScanEnabled", &remote) != 1) return 0;
    DovVersion target{};
    if (getAndValidatePositiveIntProperty(list, "catalogMajorVersion", &target.major) != 1 ||
        getAndValidatePositiveIntProperty(list, "catalogMinorVersion", &target.minor) != 1)
        return 0;
    // Without remote scanning only entry 0, the local platform, is brought up to date.
    const std::size_t count = remote != 0 ? catalogPlatforms.size() : 1;
    // The index is unsigned, so it is tested before it is lowered: five entries give 4, 3, 2, 1, 0
    // and the loop ends without going below zero. The local platform comes last. Clearing remote
    // on the way does not shorten the walk, because count is already fixed, but the value stored
    // afterwards is then 0.
    for (std::size_t i = count; i-- > 0;) {
        const char* platform = catalogPlatforms[i];
        if (i != 0 && std::strcmp(platform, catalogPlatforms[0]) == 0) continue;
        if (updatePlatformCatalog(platform, target, localDirectory, &remote) != 1) return 0;
    }
    (void)setAgentCacheIntValue(AGENT_REMOTE_SW_SCAN_ENABLED, remote);
    return 1;
}

int processHWScanConfigVersionParameter(PropList* list, const char* localDirectory) {
    return configStep(list, localDirectory, "hwScanConfigVersion", SCANNER_FILE_HW_CONFIG,
                      AGENT_HW_SCAN_CONFIG_VERSION, "processHWScanConfigVersionParameter");
}
int processFullHWScanConfigVersionParameter(PropList* list, const char* localDirectory) {
    return configStep(list, localDirectory, "fullHwScanConfigVersion",
                      SCANNER_FILE_FULL_HW_CONFIG, AGENT_FULL_HW_SCAN_CONFIG_VERSION,
                      "processFullHWScanConfigVersionParameter");
}
int processSWScanConfigVersionParameter(PropList* list, const char* localDirectory) {
    return configStep(list, localDirectory, "swScanConfigVersion", SCANNER_FILE_LOCAL_SW_CONFIG,
                      AGENT_SW_SCAN_CONFIG_VERSION, "processSWScanConfigVersionParameter");
}
int processRemoteSWScanConfigVersionParameter(PropList* list, const char* localDirectory) {
    return configStep(list, localDirectory, "remoteSwScanConfigVersion",
                      SCANNER_FILE_REMOTE_SW_CONFIG, AGENT_REMOTE_SW_SCAN_CONFIG_VERSION,
                      "processRemoteSWScanConfigVersionParameter");
}

// The order is enabled flag, snapshot period, report period, signatures. Each part takes effect
// before the next property is read, so a refusal further down returns 0 with the earlier changes
// in place. A period that the queue took but the cache did not gives -1.
int processUseScanProperties(PropList* list, const char* localDirectory) {
    constexpr const char* kFunction = "processUseScanProperties";
    std::int64_t enabled = 0;
    if (getAndValidateIntProperty(list, "useScanEnabled", &enabled) != 1) return 0;
    (void)setAgentCacheIntValue(AGENT_USE_SCAN, enabled);
    if (enabled == 0) {
        dropUseCommands();
        return 1;
    }
    std::int64_t snapshot = 0;
    if (getAndValidatePositiveIntProperty(list, "useSnapshotPeriod", &snapshot) != 1) return 0;
    std::int64_t old = 0;
    if (!readValue(kFunction, AGENT_USE_SNAPSHOT_PERIOD, &old)) return 0;
    // With 0 announced and 3600 stored the result is 3600, which equals old, so nothing below
    // changes the period. With nothing stored the command table's default comes back, differs from
    // old and gets stored.
    snapshot = keptPeriod("useSnapshotPeriod", snapshot, old, CMD_USE_SNAPSHOT);
    // A missing snapshot command is queued as due now, so the first snapshot does not wait a whole
    // period.
    if (isCommandScheduled(dovSystemUseSnapshotCommand) == 0)
        (void)push(dovSystemUseSnapshotCommand, agentTimeNow(), snapshot);
    // The queue comes first and the cache second: if the queue refuses, the cache keeps the old
    // period and the next run sees the difference and tries again.
    if (snapshot != old &&
        setCommandPeriod(dovSystemUseSnapshotCommand, params::queueTime(snapshot)) == 0) {
        if (setAgentCacheIntValue(AGENT_USE_SNAPSHOT_PERIOD, snapshot) != 0) {
            SERVICES_ERROR("processParameters: Could not write USE_SNAPSHOT_PERIOD to cache.");
            return -1;
        }
        SERVICES_TRACE("Use snapshot period: %d (old %d)", traceLong(snapshot), traceLong(old));
    }
    std::int64_t report = 0;
    if (getAndValidatePositiveIntProperty(list, "useReportPeriod", &report) != 1) return 0;
    if (!readValue(kFunction, AGENT_USE_REPORT_PERIOD, &old)) return 0;
    report = keptPeriod("useReportPeriod", report, old, CMD_USE_REPORT);
    // Unlike the snapshot, the first report is due one full period from now, when there is
    // something to report.
    if (isCommandScheduled(dovSystemUseReportCommand) == 0)
        (void)push(dovSystemUseReportCommand, agentTimeNow() + report, report);
    if (report != old && reportPeriodTaken(report)) {
        if (setAgentCacheIntValue(AGENT_USE_REPORT_PERIOD, report) != 0) {
            SERVICES_ERROR("%s: Could not write USE_REPORT_PERIOD to cache.", kFunction);
            return -1;
        }
        SERVICES_TRACE("Use report period: %d (old %d)", traceLong(report), traceLong(old));
    }
    std::int64_t version = 0;
    if (getAndValidatePositiveIntProperty(list, "useSignaturesVersion", &version) != 1) return 0;
    std::int64_t current = 0;
    if (!readValue(kFunction, AGENT_USE_SIGNATURES_VERSION, &current)) return 0;
    // Version 0 means there are no signatures to scan with: the stored number is reset and the
    // commands are taken out again, including any queued a few lines above.
    if (version == 0) {
        (void)setAgentCacheIntValue(AGENT_USE_SIGNATURES_VERSION, 0);
        dropUseCommands();
        return 1;
    }
    const DovVersion r = updateScannerFile(SCANNER_FILE_USE_CONFIG, localDirectory, "", 0,
                                           makeDovVersion(current, 0),
                                           makeDovVersion(version, 0), nullptr);
    (void)setAgentCacheIntValue(AGENT_USE_SIGNATURES_VERSION, r.major);
    // The comparison uses the number read before the update, so an unchanged announcement does not
    // repeat the set-up. A set-up that fails takes both commands out but leaves the result at 1.
    if (version != current && useSetupExecute() != 0) {
        SERVICES_ERROR("%s: useSetupExecute failed", kFunction);
        dropUseCommands();
    }
    return 1;
}

int processDependencyScanParameters(PropList* list, const char* localDirectory) {
    constexpr const char* kFunction = "processDependencyScanParameters";
    int enabled = 0;
    if (getAndValidateBooleanProperty(list, "dependencyScanEnabled", &enabled) != 1) return 0;
    (void)setAgentCacheIntValue(AGENT_DEPENDENCY_SCAN_ENABLED, enabled);
    if (enabled == 0) {
        SERVICES_TRACE("Command dependency scan is disabled, do nothing");
        return 1;
    }
    std::int64_t announced = 0;
    if (getAndValidatePositiveIntProperty(list, "dependencyScanConfigVersion", &announced) != 1)
        return 0;
    std::int64_t current = 0;
    if (!readValue(kFunction, AGENT_DEPENDENCY_SCAN_CONFIG_VERSION, &current)) return 0;
    // Announced version 0 ends the step before any file is requested; periods and queue stay as
    // they are.
    if (announced == 0) return 1;
    std::array<char, kDovInt64TextSize> versionText{};
    dovInt64toA(versionText.data(), announced);
    // The stored version is the one held, the announced one is wanted.
    const DovVersion r = updateScannerFile(SCANNER_FILE_DEPENDENCY_CONFIG, localDirectory, "", 0,
                                           makeDovVersion(current, 0),
                                           makeDovVersion(announced, 0), nullptr);
    // Major 0 means that no configuration is held at all, old or new, so the enabled mark set
    // above is taken back.
    if (r.major == 0) {
        (void)setAgentCacheIntValue(AGENT_DEPENDENCY_SCAN_ENABLED, 0);
        SERVICES_ERROR("%s: Problem with config file version %s. Disabling dependency scan.",
                       kFunction, versionText.data());
        return 1;
    }
    // Periods, count and schedule are looked at only when a new configuration arrives. Held 4 and
    // announced 4 ends here; announced 5 goes on if 5 was obtained and stops below if the call
    // still returned 4.
    if (current == announced) return 1;
    // Not obtained: the set-up would run again on the configuration it has.
    if (r.major != announced) {
        SERVICES_ERROR("%s: Problem with config file version %s. Keeping version %d.", kFunction,
                       versionText.data(), traceLong(r.major));
        return 1;
    }
    (void)setAgentCacheIntValue(AGENT_DEPENDENCY_SCAN_CONFIG_VERSION, r.major);
    std::int64_t snapshot = 0;
    std::int64_t report = 0;
    std::int64_t count = 0;
    std::int64_t storedSnapshot = 0;
    std::int64_t storedReport = 0;
    if (getAndValidatePositiveIntProperty(list, "dependencySnapshotPeriod", &snapshot) != 1 ||
        getAndValidatePositiveIntProperty(list, "dependencyReportPeriod", &report) != 1 ||
        getAndValidatePositiveIntProperty(list, "dependencySnapshotCount", &count) != 1 ||
        getAgentCacheIntValue(AGENT_DEPENDENCY_SCAN_PERIOD, &storedSnapshot) != 0 ||
        getAgentCacheIntValue(AGENT_DEPENDENCY_REPORT_PERIOD, &storedReport) != 0)
        return 0;
    // A period of 0 must be replaced before the values are stored and queued, as both use the
    // result.
    snapshot = keptPeriod("dependencySnapshotPeriod", snapshot, storedSnapshot,
                          CMD_DEPENDENCY_SCAN);
    report = keptPeriod("dependencyReportPeriod", report, storedReport, CMD_DEPENDENCY_REPORT);
    std::int64_t changed = 0;
    if (checkIfChangedAndUpdate(snapshot, AGENT_DEPENDENCY_SCAN_PERIOD, &changed) != 1 ||
        checkIfChangedAndUpdate(report, AGENT_DEPENDENCY_REPORT_PERIOD, &changed) != 1 ||
        checkIfChangedAndUpdate(count, AGENT_DEPENDENCY_SCAN_COUNT, &changed) != 1)
        return 0;
    SERVICES_TRACE(
        "dependency scan setup:  snapshot period of %lu, count %lu and configuration version: %s; "
        "report period: %lu",
        traceLong(snapshot), traceLong(count), versionText.data(), traceLong(report));
    if (dependencySetupExecute() != 1) {
        SERVICES_ERROR("%s: dependencySetupExecute failed", kFunction);
        dropDependencyCommands();
    }
    SERVICES_TRACE("dependency scan setup executed");
    // A count of 0 is stored like any other, but the commands are not queued anew.
    if (count == 0) {
        SERVICES_TRACE(" Requested count == 0 - ignoring.");
        return 1;
    }
    SERVICES_TRACE("dependency scan commands descheduling and scheduling");
    // Old entries leave the queue before the new ones are pushed, so the new start times and
    // periods replace them instead of adding second entries.
    if (isCommandScheduled(dovSystemDependencyScanCommand) == 1)
        (void)dequeueCommand(dovSystemDependencyScanCommand, nullptr);
    if (isCommandScheduled(dovSystemDependencyReportCommand) == 1)
        (void)dequeueCommand(dovSystemDependencyReportCommand, nullptr);
    // One clock reading serves both commands, so their distance is exact. The scan is due at once
    // and the report after the shorter of its period and the limit: 3600 gives now + 60, while 30
    // gives now + 30.
    const std::int64_t now = agentTimeNow();
    (void)push(dovSystemDependencyScanCommand, now, snapshot);
    (void)push(dovSystemDependencyReportCommand,
               now + std::min(report, kDependencyReportDelay), report);
    SERVICES_TRACE(
        "Command dependency scan enabled with snapshot period of %lu, count %lu and configuration "
        "version: %s; report period: %lu",
        traceLong(snapshot), traceLong(count), versionText.data(), traceLong(report));
    return 1;
}

}  // namespace wex::agent
