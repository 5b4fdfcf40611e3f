// The scanner tool set as the agent knows it: where its tools are installed,
// which tool and arguments serve each kind of scan, the files each run uses,
// and what a tool's exit code means for the status bits and the caller.
#pragma once

#include <cstddef>
#include <cstdint>

#include "agent/state/platform_identity.h"

namespace wex::agent {

// One kind of scanner run.
enum ScanType : int {
    SCAN_HW = 0,
    SCAN_FULL_HW = 1,
    SCAN_LOCAL_SW = 2,
    SCAN_REMOTE_SW = 3,
    SCAN_USE_SETUP = 4,
    SCAN_USE_SNAPSHOT = 5,
    SCAN_USE_REPORT = 6,
    SCAN_DEP_SETUP = 7,
    SCAN_DEP_SNAPSHOT = 8,
    SCAN_DEP_REPORT = 9,
};
inline constexpr int kScanTypeCount = 10;

// Results of invokeNyxscanner.
enum NyxRunResult : int {
    NYX_RUN_FAILED = -1,
    NYX_RUN_OK = 0,
    NYX_RUN_NO_CONFIG = 1,     // software scans: no configuration yet, nothing run
    NYX_RUN_PREREQUISITE = 2,  // the tool misses a prerequisite
};

// The tool exit codes the agent acts on.
enum NyxExitCode : int {
    NYX_EXIT_OK = 0,
    NYX_EXIT_CONFIG_CORRUPTED = 2,
    NYX_EXIT_CATALOG_CORRUPTED = 3,
    NYX_EXIT_TIMEOUT = 9,
    NYX_EXIT_CACHE_RESET = 51,
    NYX_EXIT_PREREQUISITE = 55,
};

inline constexpr std::size_t kNyxPathSize = 1024;
inline constexpr std::size_t kNyxVersionSize = 64;

// The product identifier the use and dependency tools are given.
inline constexpr const char kNyxProductId[] = "8301-K47";
// Longest run of a tool before the agent ends it (a generous bound: a
// software scan of a large host takes hours); reported like the tools' own
// time-out.
inline constexpr int kNyxRunLimitSeconds = 8 * 3600;

// The tools' directory, the scanner home followed by "/bin"; empty until
// initNyxinfo. Set once at daemon start.
extern char NyxcfgDir[kNyxPathSize];

// Sets NyxcfgDir from configuration key private_nyx_path, else from the
// registry: 0 known, 1 not.
[[nodiscard]] int initNyxinfo();
// The registry branch of initNyxinfo: 0 or 1.
[[nodiscard]] int initNyxinfoDefault();
// The registry's path ("/etc" below the system root, then "/nyx/nyx.ini"):
// 1 when it fits, 0 when there is no room (the buffer then holds what fits).
[[nodiscard]] int getNyxIni(char* buffer, std::size_t size);
// The version the registry named (tracing only); empty when none.
const char* getNyxVersion();

// Runs the tool of a scan type: a NyxRunResult.
[[nodiscard]] int invokeNyxscanner(int type);
// Runs the file-system scanner's cache reset: 0 or -1.
[[nodiscard]] int resetNyxcache();

// Paths of a run into a buffer of size bytes: 0, or -1 for a type without
// such a file (or a path that does not fit). getScannerPath quotes the path.
// getConfigFilePath also gives 1 when a software scan has no configuration.
[[nodiscard]] int getScannerPath(int type, char* buffer, std::size_t size);
[[nodiscard]] int getConfigFilePath(int type, char* buffer, std::size_t size);
[[nodiscard]] int getInputFilePath(int type, char* buffer, std::size_t size);
[[nodiscard]] int getWarningFilePath(int type, char* buffer, std::size_t size);
[[nodiscard]] int getOutputFilePath(int type, char* buffer, std::size_t size);

// scannerDir/<platform directory>/catalog_<major>.<minor>.zip: 0 or -1.
[[nodiscard]] int createCatalogFilePath(const char* osName, std::int64_t major,
                                        std::int64_t minor, char* buffer, std::size_t size);
// Writes the catalogue list of a software scan (types 2 and 3): 0 or -1.
[[nodiscard]] int createFileWithCatalogPaths(int type);

// Agent-value ids of a platform's catalogue versions and hash, or -1.
[[nodiscard]] int getCatalogMajorVersionCacheID(const char* osName);
[[nodiscard]] int getCatalogMinorVersionCacheID(const char* osName);
[[nodiscard]] int getCatalogHashCacheID(const char* osName);

// 1 when stat succeeds, else 0.
[[nodiscard]] int fileExists(const char* path);

}  // namespace wex::agent
