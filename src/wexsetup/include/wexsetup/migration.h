// Migration of an older agent's configuration file and the writing of the
// new one with the link to the installation's logging properties.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/conf_templates.h"

namespace wex::setup {

inline constexpr const char* kThisAgentVersion = "7.5.0.110";
inline constexpr int kLogFilterCount = 36;
inline constexpr std::size_t kCommonDirTextSize = 512;

// Results of loadOldConfigurationFile and the writers.
enum MigrationResult : int {
    MIGRATION_OK = 1,
    MIGRATION_NO_ID = -3,
    MIGRATION_NOT_WRITTEN = -3,
    MIGRATION_CORRUPT = -6,
    MIGRATION_ADDITIONAL_FAILED = -20,
    MIGRATION_NO_STORE = -21,
};

struct MigrationState {
    int devisedAgentVersion;  // the check mode the old file loaded in; 0 without one
    int64_t agentID;
    char agentVersion[kConfTextSize];
    char traceLevel[5];
    int32_t traceSize;
    int32_t traceFiles;
    int32_t msglogSize;
    int32_t msglogFiles;
    char excludedDirs[kConfLongTextSize];
    char usrdt1[kConfLongTextSize];
    char usrdt2[kConfLongTextSize];
    char usrdt3[kConfLongTextSize];
    char assumeAutoFS[8];
    LogFilterEntry lumlogFilters[kLogFilterCount];
};
extern MigrationState migration;
// The common log directory found at start-up, written as morvel_common_dir.
extern char morvelCommonDir[kCommonDirTextSize];

// The check modes tried on an old file, newest first, and the version each
// stands for.
struct CheckModeVersion {
    int mode;
    const char* version;
};
inline constexpr CheckModeVersion kCheckModes[] = {
    {11, "7.5.0.10"}, {9, "7.5"}, {6, "7.2.2.1"}, {5, "7.2.2"},
    {4, "7.2.1"},     {3, "7.2"}, {2, "7.1"},     {1, "2.2FP1 / 2.3"},
};

// A MigrationResult: 1, -21, -6 or -3.
[[nodiscard]] int loadOldConfigurationFile();
// Takes the component filters of an existing /etc/wexlog.properties.
void loadOldLogFilters();
// 1, -3 or -20.
[[nodiscard]] int writeNewConfigurationFiles();
// The older writer into the default-files directory (nothing calls it). 1, -3 or -20.
[[nodiscard]] int writeConfigurationFiles();
// Platform hook after the configuration file: nothing here. 1.
[[nodiscard]] int writeAdditionalConfFiles();

}  // namespace wex::setup
