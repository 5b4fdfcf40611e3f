// Downloaded or read parameters: the value readers, the refusal of older
// scanner file versions and the steps that apply a parameter list in order
// (schedules, time-out, self-update window, catalogues, scanner
// configurations, use and dependency scans, the server's identity).
// processParameters itself is declared in agent/cmdfuncs.h.
#pragma once

#include <cstdint>

#include "common/prop_file.h"

namespace wex::agent {

// The argument of dovAgentReadParametersCommand: the parameter file and the
// directory scanner files are copied from (null or empty: none).
struct ReadParametersArgs {
    const char* path;
    const char* localDirectory;
};

// -1 an announced version is older than the stored one, 0 a version missing
// or not a number, 1 none older.
[[nodiscard]] int checkOldVersions(PropList* list);

// 1 with the value in out, 0 (logged) when missing or malformed.
[[nodiscard]] int getAndValidateBooleanProperty(PropList* list, const char* name, int* out);
[[nodiscard]] int getAndValidateIntProperty(PropList* list, const char* name, std::int64_t* out);
[[nodiscard]] int getAndValidatePositiveIntProperty(PropList* list, const char* name,
                                                    std::int64_t* out);

// The steps, in the order processParameters runs them: 1 to go on.
int processSwScanParameters(PropList* list);
int processFullHWScanParameters(PropList* list);
int processServiceTimeoutParameters(PropList* list);
int processHWScanPeriodParameters(PropList* list);
int processUploadDataPeriodParameters(PropList* list);
int processPingPeriodParameters(PropList* list);
int processDownloadParametersPeriod(PropList* list);
int processSWCatUpdateParameters(PropList* list, const char* localDirectory);
int processSelfUpdateParameters(PropList* list);
int processUseScanProperties(PropList* list, const char* localDirectory);
int processHWScanConfigVersionParameter(PropList* list, const char* localDirectory);
int processFullHWScanConfigVersionParameter(PropList* list, const char* localDirectory);
int processSWScanConfigVersionParameter(PropList* list, const char* localDirectory);
int processRemoteSWScanConfigVersionParameter(PropList* list, const char* localDirectory);
int processGUIDUpdate(PropList* list);
int processDependencyScanParameters(PropList* list, const char* localDirectory);

// Stores value in agent value id when it differs (changed := 1): 1, or 0
// when the value cannot be read or stored.
[[nodiscard]] int checkIfChangedAndUpdate(std::int64_t value, int id, std::int64_t* changed);

namespace detail {
// How often this process pushed its first full HW scan; 0 again for a
// fresh start (tests, fuzzing).
int fullHwScanScheduled();
void resetFullHwScanScheduled();
}  // namespace detail

}  // namespace wex::agent
