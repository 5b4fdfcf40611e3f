// The scanner tool set as the agent sees it: the tool home (from the
// configuration or the registry), the tool and arguments of each scan type,
// the configuration, catalogue, warnings and output files of a run, the run
// itself and what its exit code means.
#include "agent/scan/scan_util.h"

#include <sys/stat.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "agent/services/service_exec.h"
#include "agent/state/agent_trace.h"
#include "agent/state/prop_agent.h"
#include "agent/state/status.h"
#include "common/atomic_file.h"
#include "common/base_dir.h"
#include "common/child_process.h"
#include "common/config_store.h"
#include "common/file_utils.h"
#include "common/text_utils.h"
#include "lumlog/lum_event.h"
#include "scan_util_internal.h"
#include "wex/system_root.h"
#include "wex/unique_file.h"

namespace wex::agent {

char NyxcfgDir[kNyxPathSize] = "";

namespace {

using detail::traceLong;

constexpr const char* kRegistrySubPath = "/nyx/nyx.ini";
constexpr std::string_view kHomeKey = "NYX_HomeDirectory";
constexpr std::string_view kVersionKey = "NYX_Version";
constexpr const char* kToolSubdir = "/bin";
// Registry lines are read up to this length; the rest of a longer line is dropped.
constexpr std::size_t kRegistryLineMax = 1023;
constexpr const char* kWarningsFile = "warnings_sw.xml";
constexpr const char* kOutputName = "output.gz";
constexpr const char* kDefaultConfigName = "default.xml";
constexpr const char* kCatalogExtension = ".zip";
constexpr int kCatalogKind = 5;  // the downloaded-file kind of catalogue archives
constexpr const char* kUnsupportedType = "ERROR - scan_type has not supported value: %d";

// One scan type: its tool and arguments, its files, and its status bits.
struct ScanRow {
    const char* tool;
    const char* mode;            // the mode word, or null
    bool zip;                    // " -zip "
    const char* configOption;    // "-c", "-i", or null: no configuration
    int configVersionId;         // agent value holding the configuration's version
    const char* catalogList;     // catalogue list of a software scan, or null
    bool output;                 // writes an output file
    bool productId;              // " -id "
    std::uint32_t clearedBits;   // cleared after every run that reached the tool
    std::uint32_t corruptedBit;  // exit code 2
    const char* corruptedText;
    std::uint32_t failedBit;  // any other code
    const char* failedText;
};

constexpr std::array<ScanRow, kScanTypeCount> kScanTable = {{
    {"probehw", nullptr, true, "-c", AGENT_HW_SCAN_CONFIG_VERSION, nullptr, true, false, 0x00C0,
     ERR_HW_SCAN_CONF_FILE_CORRUPTED, "NYX scanner: HW scan configuration file corrupted (%s).",
     ERR_HW_SCAN_FAILED, "NYX scanner: HW scan: %s."},
    {"probehw", nullptr, true, "-c", AGENT_FULL_HW_SCAN_CONFIG_VERSION, nullptr, true, false,
     0x0030, ERR_FULL_HW_SCAN_CONF_FILE_CORRUPTED,
     "NYX scanner: Full HW scan configuration file corrupted (%s).", ERR_FULL_HW_SCAN_FAILED,
     "NYX scanner: Full HW scan: %s."},
    {"probesw", nullptr, true, "-c", AGENT_SW_SCAN_CONFIG_VERSION, "catalog_files.txt", true,
     false, 0xE000, ERR_LOCAL_SW_SCAN_CONF_FILE_CORRUPTED,
     "NYX scanner: Local SW scan configuration file corrupted (%s).", ERR_LOCAL_SW_SCAN_FAILED,
     "NYX scanner: Local SW scan: %s."},
    {"probesw", nullptr, true, "-c", AGENT_REMOTE_SW_SCAN_CONFIG_VERSION,
     "remote_catalog_files.txt", true, false, 0x1800, ERR_REMOTE_SW_SCAN_CONF_FILE_CORRUPTED,
     "NYX scanner: Remote SW scan configuration file corrupted (%s).", ERR_REMOTE_SW_SCAN_FAILED,
     "NYX scanner: Remote SW scan: %s."},
    {"probeuse", "setup", false, "-i", AGENT_USE_SIGNATURES_VERSION, nullptr, false, true, 0x0400,
     ERR_USE_SETUP_FAILED, "NYX scanner: Use scan configuration file corrupted (%s).",
     ERR_USE_SETUP_FAILED, "NYX scanner: Use scan in setup mode: %s."},
    {"probeuse", "snapshot", false, nullptr, 0, nullptr, false, true, 0x0200, 0, nullptr,
     ERR_USE_SNAPSHOT_FAILED, "NYX scanner: Use scan in snapshot mode: %s."},
    {"probeuse", "report", true, nullptr, 0, nullptr, true, true, 0x0100, 0, nullptr,
     ERR_USE_REPORT_FAILED, "NYX scanner: Use scan in report mode: %s."},
    {"probenet", "setup", true, "-i", AGENT_DEPENDENCY_SCAN_CONFIG_VERSION, nullptr, false, true, 0,
     0, nullptr, 0, nullptr},
    {"probenet", "snapshot", true, nullptr, 0, nullptr, false, true, 0, 0, nullptr, 0, nullptr},
    {"probenet", "report", true, nullptr, 0, nullptr, true, true, 0, 0, nullptr, 0, nullptr},
}};

// Catalogue versions by platform name.
struct CatalogIds {
    const char* osName;
    const char* directory;  // below scannerDir
    int major;
    int minor;
    int hash;
};

constexpr std::array<CatalogIds, 6> kCatalogIds = {{
    {"Windows", "Windows", AGENT_CATALOG_MAJOR_VERSION_WINDOWS, AGENT_CATALOG_MINOR_VERSION_WINDOWS,
     AGENT_CATALOG_HASH_WINDOWS},
    {"Solaris", "Solaris", AGENT_CATALOG_MAJOR_VERSION_SOLARIS, AGENT_CATALOG_MINOR_VERSION_SOLARIS,
     AGENT_CATALOG_HASH_SOLARIS},
    {"Vexa", "Vexa", AGENT_CATALOG_MAJOR_VERSION_VEXA, AGENT_CATALOG_MINOR_VERSION_VEXA,
     AGENT_CATALOG_HASH_VEXA},
    {"HPUX", "HPUX", AGENT_CATALOG_MAJOR_VERSION_HPUX, AGENT_CATALOG_MINOR_VERSION_HPUX,
     AGENT_CATALOG_HASH_HPUX},
    {"k9/OS", "OS900", AGENT_CATALOG_MAJOR_VERSION_OS900, AGENT_CATALOG_MINOR_VERSION_OS900,
     AGENT_CATALOG_HASH_OS900},
    {"Linux", "Linux", AGENT_CATALOG_MAJOR_VERSION_LINUX, AGENT_CATALOG_MINOR_VERSION_LINUX,
     AGENT_CATALOG_HASH_LINUX},
}};

// Catalogue lists: the local platform alone, or every remote platform.
constexpr std::array<const char*, 1> kLocalCatalogPlatforms = {kLocalCatalogPlatform};
constexpr std::array<const char*, 4> kRemoteCatalogPlatforms = {"Linux", "HPUX", "Vexa",
                                                                "Solaris"};

char nyxVersion[kNyxVersionSize] = "";
std::atomic<int> runLimit{kNyxRunLimitSeconds};

const ScanRow* rowOf(int type) {
    if (type < 0 || type >= kScanTypeCount) return nullptr;
    return &kScanTable[static_cast<std::size_t>(type)];
}

const CatalogIds* catalogOf(const char* osName) {
    if (osName == nullptr) return nullptr;
    for (const CatalogIds& ids : kCatalogIds)
        if (std::strcmp(ids.osName, osName) == 0) return &ids;
    return nullptr;
}

// Copies a whole path into the caller's buffer: 0, or -1 (buffer emptied)
// when it does not fit, since a cut path names another file.
int putPath(const std::string& path, char* buffer, std::size_t size) {
    if (buffer == nullptr || size == 0) return -1;
    if (path.size() >= size) {
        buffer[0] = '\0';
        SYSTEM_ERROR("ERROR - path too long for its buffer: %s", path.c_str());
        return -1;
    }
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return 0;
}

std::string inScannerDir(std::string_view name) {
    return std::string(scannerDir) + "/" + std::string(name);
}

std::string toolPath(const ScanRow& row) {
    return std::string(NyxcfgDir) + "/" + row.tool;
}

std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

std::string decimal(std::int64_t value) {
    char text[kDovInt64TextSize];
    dovInt64toA(text, value);
    return text;
}

void setToolDir(const std::string& dir) {
    copyBounded(NyxcfgDir, sizeof NyxcfgDir, dir);
    dov_set_scanner_dir(NyxcfgDir);
}

// The configuration file of a version: downloaded into scannerDir, or the
// default installed with the agent.
bool configPathOf(int type, std::int64_t version, std::string& path) {
    char name[kScpNameBufferSize];
    if (getDownloadedFileName(type, name) != 0) {
        SYSTEM_ERROR("ERROR running getDownloadedFileName");
        return false;
    }
    path = version != 0
               ? inScannerDir(std::string(name) + decimal(version) + ".0" + ".xml")
               : std::string(scannerDefaultDir) + "/" + name + kDefaultConfigName;
    return true;
}

// The argument vector of a run and the text the trace shows for it.
struct CommandLine {
    std::vector<std::string> words;
    std::string text;

    explicit CommandLine(const std::string& program) : words{program}, text(quoted(program)) {}
    void add(const std::string& shown, std::string word) {
        text += shown;
        words.push_back(std::move(word));
    }
    void addQuoted(const char* option, const std::string& path) {
        text += std::string(" ") + option + " " + quoted(path);
        words.emplace_back(option);
        words.push_back(path);
    }
};

// Runs a tool with the run limit: the dov_systemv_timed result.
int runTool(const CommandLine& line, int flags, int* exitCode) {
    std::vector<std::string> words = line.words;
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    return dov_systemv_timed(0, argv.data(), NyxcfgDir, flags, detail::nyxRunLimit(), exitCode);
}

void writeCacheOrLog() {
    (void)writeAllToAgentCache();
}

// What a failed run's exit code means: the status bits, the log, the result.
int actOnExitCode(int type, const ScanRow& row, int code, const std::string& config) {
    SYSTEM_ERROR("NYX scanner: execution failed with return code %d.", code);
    switch (code) {
        case NYX_EXIT_CONFIG_CORRUPTED:
            if (row.corruptedText != nullptr) {
                (void)setAgentErrors(row.corruptedBit);
                SYSTEM_ERROR(row.corruptedText, config.c_str());
            }
            // A use-scan configuration the tool refuses is asked for again.
            if (type == SCAN_USE_SETUP && dov_fremove(config.c_str()) != 0)
                SYSTEM_ERROR("Error: Failed to remove file: %s ", config.c_str());
            return NYX_RUN_FAILED;
        case NYX_EXIT_CATALOG_CORRUPTED:
            (void)setAgentErrors(ERR_CATALOG_CORRUPTED);
            SYSTEM_ERROR("NYX scanner: Catalog corrupted.");
            return NYX_RUN_FAILED;
        case NYX_EXIT_PREREQUISITE:
            SYSTEM_ERROR("NYX scanner: Prerequisite missing - probably lsof - delaying;");
            return NYX_RUN_PREREQUISITE;
        case NYX_EXIT_CACHE_RESET:
            if (type == SCAN_USE_SNAPSHOT || type == SCAN_USE_REPORT) {
                SYSTEM_TRACE(
                    "Use snapshot or report returned rc=51. This means NYX cache was reset. "
                    "Forcing use setup...");
                (void)setAgentCacheIntValue(AGENT_USE_SCAN_PERFORMED, 0);
                writeCacheOrLog();
                return NYX_RUN_FAILED;
            }
            if (type == SCAN_DEP_SNAPSHOT || type == SCAN_DEP_REPORT) {
                SYSTEM_TRACE(
                    "Dependency snapshot or report returned rc=51. This means NYX cache was "
                    "reset. Forcing dependency setup...");
                if (setAgentCacheIntValue(AGENT_DEPENDENCY_SCAN_COUNTER, -1) != 0)
                    SYSTEM_ERROR("%s: Could not write %s to cache.", "invokeNyxscanner",
                                 "dependencyScanCounter");
                writeCacheOrLog();
                return NYX_RUN_FAILED;
            }
            break;
        default:
            break;
    }
    if (row.failedText != nullptr) {
        (void)setAgentErrors(row.failedBit);
        SYSTEM_ERROR(row.failedText, code == NYX_EXIT_TIMEOUT ? "timeout occured" : "failed");
    }
    return NYX_RUN_FAILED;
}

}  // namespace

namespace detail {

NyxRegistry parseNyxRegistry(std::FILE* file) {
    NyxRegistry found;
    std::string line;
    while ((!found.homeFound || !found.versionFound) && readTextLine(file, line)) {
        // The text up to a NUL or the line's end, at most the line limit.
        std::string text(line.c_str());
        if (text.size() > kRegistryLineMax) text.resize(kRegistryLineMax);
        if (text.find('#') != std::string::npos) continue;
        const std::size_t eq = text.find('=');
        if (eq == std::string::npos) continue;
        std::string key = text.substr(0, eq);
        std::string value = text.substr(eq + 1);
        dov_trim(key.data());
        dov_trim(value.data());
        key.resize(std::strlen(key.c_str()));
        value.resize(std::strlen(value.c_str()));
        if (key == kHomeKey && !found.homeFound) {
            // An empty home names no installation.
            if (value.empty()) continue;
            found.homeFound = true;
            found.home = value;
        } else if (key == kVersionKey && !found.versionFound) {
            found.versionFound = true;
            // Cut to its room; the cut may leave blanks at the end again.
            found.version = value.substr(0, kNyxVersionSize - 1);
            dov_trim(found.version.data());
            found.version.resize(std::strlen(found.version.c_str()));
        }
    }
    return found;
}

bool scanHasOutput(int type) {
    const ScanRow* row = rowOf(type);
    return row != nullptr && row->output;
}

int nyxRunLimit() {
    return runLimit.load();
}

void setNyxRunLimit(int seconds) {
    runLimit.store(seconds);
}

}  // namespace detail

int getNyxIni(char* buffer, std::size_t size) {
    if (buffer == nullptr || size == 0) return 0;
    const std::string path = systemPath("/etc") + kRegistrySubPath;
    copyBounded(buffer, size, path);
    return path.size() < size ? 1 : 0;
}

const char* getNyxVersion() {
    return nyxVersion;
}

int initNyxinfoDefault() {
    char path[kNyxPathSize];
    (void)getNyxIni(path, sizeof path);
    const UniqueFile file(std::fopen(path, "r"));
    if (!file) {
        SYSTEM_ERROR("retrieve NYX property: failure opening file %s errno = %d", path, errno);
        return 1;
    }
    const detail::NyxRegistry found = detail::parseNyxRegistry(file.get());
    if (found.homeFound) {
        setToolDir(found.home + kToolSubdir);
        SYSTEM_TRACE("Found NYX directory: %s", NyxcfgDir);
    }
    if (found.versionFound) {
        copyBounded(nyxVersion, sizeof nyxVersion, found.version);
        SYSTEM_TRACE("Found NYX version: %s", nyxVersion);
    }
    if (!found.homeFound)
        SYSTEM_ERROR("retrieve NYX property: no %s in %s", std::string(kHomeKey).c_str(), path);
    return found.homeFound ? 0 : 1;
}

int initNyxinfo() {
    char privatePath[kNyxPathSize] = "";
    if (getConfigurationValue(PRIVATE_NYX_PATH, privatePath, sizeof privatePath) != 1)
        privatePath[0] = '\0';
    if (privatePath[0] != '\0') {
        SYSTEM_TRACE("Found private NYX instance location: %s", privatePath);
        setToolDir(std::string(privatePath) + kToolSubdir);
        return 0;
    }
    return initNyxinfoDefault();
}

int fileExists(const char* path) {
    struct stat st {};
    if (path != nullptr && ::stat(path, &st) == 0) {
        SYSTEM_TRACE("File: %s exists", path);
        return 1;
    }
    SYSTEM_TRACE("File: %s does not exist", path);
    return 0;
}

int getScannerPath(int type, char* buffer, std::size_t size) {
    const ScanRow* row = rowOf(type);
    if (row == nullptr) {
        SYSTEM_ERROR(kUnsupportedType, type);
        return -1;
    }
    return putPath(quoted(toolPath(*row)), buffer, size);
}

int getConfigFilePath(int type, char* buffer, std::size_t size) {
    const ScanRow* row = rowOf(type);
    if (row == nullptr || row->configOption == nullptr) {
        SYSTEM_ERROR(kUnsupportedType, type);
        return -1;
    }
    for (;;) {
        std::int64_t version = 0;
        if (getAgentCacheIntValue(row->configVersionId, &version) != 0) {
            SYSTEM_ERROR("ERROR calling getAgentCacheIntValue()");
            return -1;
        }
        std::string path;
        if (!configPathOf(type, version, path)) return -1;
        if (putPath(path, buffer, size) != 0) return -1;
        if (fileExists(buffer) == 1) return 0;
        if (type == SCAN_LOCAL_SW) {
            SYSTEM_ERROR(
                "Config file for SW (Inventory) scan does not exist. Skip running the scan.");
            return 1;
        }
        if (type == SCAN_REMOTE_SW) {
            SYSTEM_ERROR(
                "Config file for Remote SW (Inventory) scan does not exist. Skip running the "
                "scan.");
            return 1;
        }
        SYSTEM_ERROR("ERROR config file %s does not exist on disk!", buffer);
        if (version == 0) return -1;
        SYSTEM_TRACE("Resetting config file version in agent.properties cache file...");
        if (setAgentCacheIntValue(row->configVersionId, 0) != 0) {
            SYSTEM_ERROR("ERROR Resetting config file version failed!");
            return -1;
        }
        // The set-ups wait for a new download; the hardware scans fall back
        // on the default file.
        if (type == SCAN_USE_SETUP || type == SCAN_DEP_SETUP) return -1;
    }
}

int getInputFilePath(int type, char* buffer, std::size_t size) {
    const ScanRow* row = rowOf(type);
    if (row == nullptr || row->catalogList == nullptr) {
        SYSTEM_ERROR(kUnsupportedType, type);
        return -1;
    }
    return putPath(inScannerDir(row->catalogList), buffer, size);
}

int getWarningFilePath(int type, char* buffer, std::size_t size) {
    const ScanRow* row = rowOf(type);
    if (row == nullptr || row->catalogList == nullptr) {
        SYSTEM_ERROR(kUnsupportedType, type);
        return -1;
    }
    return putPath(inScannerDir(kWarningsFile), buffer, size);
}

int getOutputFilePath(int type, char* buffer, std::size_t size) {
    const ScanRow* row = rowOf(type);
    if (row == nullptr || !row->output) {
        SYSTEM_ERROR(kUnsupportedType, type);
        return -1;
    }
    char prefix[kScpNameBufferSize];
    if (getNyxOutputFileBaseName(type, prefix) != 0) return -1;
    return putPath(inScannerDir(std::string(prefix) + kOutputName), buffer, size);
}

int createCatalogFilePath(const char* osName, std::int64_t major, std::int64_t minor,
                          char* buffer, std::size_t size) {
    const CatalogIds* ids = catalogOf(osName);
    char base[kScpNameBufferSize];
    if (ids == nullptr || getDownloadedFileName(kCatalogKind, base) != 0) return -1;
    const std::string name = std::string(base) + decimal(major) + "." + decimal(minor) +
                             kCatalogExtension;
    return putPath(inScannerDir(std::string(ids->directory) + "/" + name), buffer, size);
}

int getCatalogMajorVersionCacheID(const char* osName) {
    const CatalogIds* ids = catalogOf(osName);
    return ids != nullptr ? ids->major : -1;
}

int getCatalogMinorVersionCacheID(const char* osName) {
    const CatalogIds* ids = catalogOf(osName);
    return ids != nullptr ? ids->minor : -1;
}

int getCatalogHashCacheID(const char* osName) {
    const CatalogIds* ids = catalogOf(osName);
    return ids != nullptr ? ids->hash : -1;
}

int createFileWithCatalogPaths(int type) {
    char listPath[kNyxPathSize];
    if (getInputFilePath(type, listPath, sizeof listPath) != 0) {
        SYSTEM_ERROR("ERROR - failed to retrieve input file path for SW scan");
        return -1;
    }
    const auto platforms = type == SCAN_LOCAL_SW
                               ? std::vector<const char*>(kLocalCatalogPlatforms.begin(),
                                                          kLocalCatalogPlatforms.end())
                               : std::vector<const char*>(kRemoteCatalogPlatforms.begin(),
                                                          kRemoteCatalogPlatforms.end());
    int result = 0;
    std::string list;
    for (const char* os : platforms) {
        std::int64_t major = 0;
        std::int64_t minor = 0;
        if (getAgentCacheIntValue(getCatalogMajorVersionCacheID(os), &major) != 0 ||
            getAgentCacheIntValue(getCatalogMinorVersionCacheID(os), &minor) != 0) {
            SYSTEM_ERROR("ERROR calling getAgentCacheIntValue()");
            result = -1;
            break;
        }
        if (major == 0) {
            SYSTEM_ERROR("ERROR catalog major version is 0 - no catalog");
            result = -1;
            break;
        }
        for (std::int64_t m = minor; m >= 0; --m) {
            char zip[kNyxPathSize];
            if (createCatalogFilePath(os, major, m, zip, sizeof zip) != 0) {
                SYSTEM_ERROR("ERROR creating catalog file path for catalog version %d.%d",
                             traceLong(major), traceLong(minor));
                result = -1;
                break;
            }
            if (fileExists(zip) == 0) {
                SYSTEM_ERROR("Error: file %s does not exist!", zip);
                // The next attempt asks for what is present.
                if (m > 0) {
                    (void)setAgentCacheIntValue(getCatalogMinorVersionCacheID(os), m - 1);
                } else {
                    (void)setAgentCacheIntValue(getCatalogMajorVersionCacheID(os), 0);
                    (void)setAgentCacheIntValue(getCatalogMinorVersionCacheID(os), 0);
                }
                writeCacheOrLog();
                result = -1;
                break;
            }
            list += zip;
            list += "\n";
        }
    }
    // Written whole, so a tool never reads a list cut short.
    if (replaceFileAtomically(listPath, list) != 0) {
        SYSTEM_ERROR("ERROR - creating the %s file, errno = %d", listPath, errno);
        return -1;
    }
    return result;
}

int invokeNyxscanner(int type) {
    const ScanRow* row = rowOf(type);
    if (row == nullptr) {
        SYSTEM_ERROR("Error - scanner path could not be determined or scanner does not exist");
        return NYX_RUN_FAILED;
    }
    CommandLine line(toolPath(*row));
    if (row->mode != nullptr) line.add(" " + std::string(row->mode) + " ", row->mode);
    if (row->zip) line.add(" -zip ", "-zip");
    std::string config;
    if (row->configOption != nullptr) {
        char path[kNyxPathSize];
        const int rc = getConfigFilePath(type, path, sizeof path);
        if (rc == 1) {
            SYSTEM_TRACE(
                "Config file path could not be determined and there is no default config for "
                "this type of scan, wait till config file will be downloaded.");
            return NYX_RUN_NO_CONFIG;
        }
        if (rc != 0) {
            SYSTEM_ERROR("Error - config file path could not be determined");
            return NYX_RUN_FAILED;
        }
        if (std::strcmp(row->configOption, "-i") == 0 && fileExists(path) == 0) {
            SYSTEM_ERROR("Error - config file could not be determined");
            return NYX_RUN_FAILED;
        }
        config = path;
        line.addQuoted(row->configOption, config);
    }
    if (row->catalogList != nullptr) {
        const int rc = createFileWithCatalogPaths(type);
        if (rc != 0) {
            SYSTEM_ERROR("Error - file with catalog paths could not be created, rc=%d", rc);
            return NYX_RUN_FAILED;
        }
        char list[kNyxPathSize];
        const int listRc = getInputFilePath(type, list, sizeof list);
        if (listRc != 0 || fileExists(list) == 0) {
            SYSTEM_ERROR("Error - input file path could not be determined, rc=%d", listRc);
            return NYX_RUN_FAILED;
        }
        line.addQuoted("-g", list);
        if (LumIsLoggable(traceLoggers[TRACE_INVENTORY], LUM_LEVEL_DEBUG_MAX) != 0) {
            char warnings[kNyxPathSize];
            const int warnRc = getWarningFilePath(type, warnings, sizeof warnings);
            if (warnRc != 0)
                SYSTEM_ERROR("Error - warnings file path could not be determined, rc=%d", warnRc);
            else
                line.addQuoted("-e", warnings);
        }
    }
    if (row->output) {
        char output[kNyxPathSize];
        const int rc = getOutputFilePath(type, output, sizeof output);
        if (rc != 0) {
            SYSTEM_ERROR("Error - output file path could not be determined, rc=%d", rc);
            return NYX_RUN_FAILED;
        }
        line.addQuoted("-o", output);
    }
    if (row->productId) line.addQuoted("-id", kNyxProductId);

    SYSTEM_TRACE("executing NYX scanner process: command = %s", line.text.c_str());
    int code = 0;
    const int ran = runTool(line, 0, &code);
    (void)unsetAgentErrors(row->clearedBits);
    if (ran == DOV_TIMED_OUT) {
        SYSTEM_ERROR("NYX scanner: no end after %d seconds, the scanner was ended.",
                     detail::nyxRunLimit());
        return actOnExitCode(type, *row, NYX_EXIT_TIMEOUT, config);
    }
    if (ran == 0) {
        SYSTEM_ERROR("NYX scanner: abnormal termination, (system) error code %d.", code);
        return NYX_RUN_FAILED;
    }
    if (code == NYX_EXIT_OK) {
        SYSTEM_TRACE("NYX scanner execution successful - status =%d", code);
        return NYX_RUN_OK;
    }
    return actOnExitCode(type, *row, code, config);
}

int resetNyxcache() {
    CommandLine line(std::string(NyxcfgDir) + "/probefs");
    line.add(" -reset", "-reset");
    SYSTEM_TRACE("executing reset NYX cache: command = %s", line.text.c_str());
    int code = 0;
    const int ran = runTool(line, DOV_WAITPID, &code);
    if (ran == DOV_TIMED_OUT) code = NYX_EXIT_TIMEOUT;
    if (ran == 0) {
        SYSTEM_ERROR("probefs execution failed - abnormal termination, (system) error code %d.",
                     code);
        return -1;
    }
    if (code != 0) {
        SYSTEM_ERROR("probefs execution failed - status = %d", code);
        return -1;
    }
    SYSTEM_TRACE("probefs execution successfull - status = %d", code);
    return 0;
}

}  // namespace wex::agent
