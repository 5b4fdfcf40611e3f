// The agent's configuration store: the parameters of its configuration file,
// addressed by number, loaded, validated, reloaded and changed in place.
// The key table is given at initialisation so that other programs reuse the
// same store with their own list of keys.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

// Rows of the agent's key table.
enum ConfKeyIndex : int {
    AGENT_VERSION = 0,
    AGENTID = 1,
    SCAN_GROUP = 2,
    ORGANIZATION = 3,
    SERVER = 4,
    PORT = 5,
    PATH = 6,
    SECURITY_LEVEL = 7,
    SECURE_PORT = 8,
    CLIENT_AUTH_SECURE_PORT = 9,
    FIPS_ENABLED = 10,
    USE_PROXY = 11,
    PROXY = 12,
    PROXY_PORT = 13,
    TRACE_LEVEL = 14,
    TRACE_SIZE = 15,
    TRACE_FILES = 16,
    MSGLOG_SIZE = 17,
    MSGLOG_FILES = 18,
    AGENT_BASE_DIR = 19,
    AGENT_BASE_DATA_DIR = 20,
    MORVEL_COMMON_DIR = 21,
    AGENT_TEMP_DIR = 22,
    SCAN_EXCLUDE_DIRS = 23,
    ASSUME_AUTO_FS = 24,
    USERDATA1 = 25,
    USERDATA2 = 26,
    USERDATA3 = 27,
    DSD_ENABLED = 28,
    PRIVATE_NYX_PATH = 29,
};
inline constexpr int kAgentConfKeyCount = 30;
// keyFromString's answer for an unknown name with the agent's table (the
// table size plus one in general).
inline constexpr int kConfKeyUnknown = 31;

// Results of the store's operations.
enum ConfResult : int {
    kConfOk = 1,
    kConfCannotOpen = -1,
    kConfError = -2,
    kConfKeyNotInFile = -3,
    kConfUnknownKey = -4,
    kConfNoSeparator = -5,
    kConfEmptyValue = -6,
    kConfRefused = -7,
    kConfInvalidValue = -8,
    kConfOutOfRange = -9,
    kConfNothingToParse = -10,
    kConfDefaultUsed = -12,
};

// Check modes: the configuration file version a load checks against. The
// agent always uses kConfModeAgent.
inline constexpr int kConfModeMin = 1;
inline constexpr int kConfModeAgent = 3;
inline constexpr int kConfModeMax = 11;

// How a value is validated.
enum class ConfRule : int {
    Any,           // any text
    Integer,       // whole text a base-10 number within [min, max]
    Id64,          // checkID64
    YesNo,         // "y", "n", "Y" or "N"
    TraceLevel,    // "MIN", "MID" or "MAX"
    AbsolutePath,  // begins with "/"
    AutoFs,        // "local", "remote", "other" or "none"
    AgentVersion,  // modes 4..10: the mode's version text; other modes: any
    Never,         // never validated (always accepted by a check)
    Refused,       // set rule only: the key cannot be set
};

// A bit per check mode (bit m for mode m).
constexpr uint32_t confModes(int first, int last) {
    uint32_t bits = 0;
    for (int m = first; m <= last; ++m) bits |= 1u << m;
    return bits;
}

// One row of a key table.
struct ConfKeyDef {
    const char* name;
    int index;
    bool critical;
    // Stored when the value is missing or invalid and the key is not
    // critical; null: no default.
    const char* defaultValue;
    // The default is the temporary directory given at initialisation.
    bool defaultIsTempDir;
    ConfRule loadRule;
    int loadMin;
    int loadMax;
    ConfRule setRule;
    int setMin;
    int setMax;
    // A reload takes a new value from the file (else refuses it).
    bool reloadTaken;
    // isKeyReloadable: the running agent applies a change at once.
    bool live;
    // A missing value is no fault (checkValue gives 1).
    bool optional;
    // An empty value read by a reload resets the key to its default.
    bool resetOnEmptyReload;
    // Check modes in which checkConf skips the key.
    uint32_t skipModes;
    // Written before the key when it is appended to the file; null for none.
    const char* comment;
};

inline constexpr const char* kAgentIdComment = "\n\n# Agent Identifier\n";
inline constexpr const char* kScanGroupComment =
    "\n\n"
    "# Scan Group (division) that the agent should be a member of.\n"
    "# This is a recommendation and is only used for the initial registration with\n"
    "# the server. The server may ignore the recommendation and reassign the agent\n"
    "# into a default scan group that has been designated by the inventory\n"
    "# administrator on the server. The inventory administrator may also reassign\n"
    "# the agent to another scan group at anytime. This value may not reflect the\n"
    "# current scan group that the agent is actually assigned to if it has\n"
    "# reassigned on the server.\n";

namespace conf_detail {
inline constexpr uint32_t kSkipVersion = confModes(1, 2);
inline constexpr uint32_t kSkipScanGroup = confModes(1, 2);
inline constexpr uint32_t kSkipClientAuth = confModes(1, 1);
inline constexpr uint32_t kSkipBaseDataDir = confModes(1, 5);
inline constexpr uint32_t kSkipAlways = confModes(1, 11);
inline constexpr int kPortMin = 1;
inline constexpr int kPortMax = 65535;
inline constexpr int kLogSizeMin = 65536;
inline constexpr int kLogSizeMax = 16777216;

constexpr ConfKeyDef row(const char* name, int index, bool critical, const char* def, ConfRule load,
                         int lmin, int lmax, ConfRule set, int smin, int smax, bool reload,
                         bool live, uint32_t skip = 0, const char* comment = nullptr) {
    const bool optional = index >= SCAN_EXCLUDE_DIRS;
    const bool resetOnEmpty = index >= SCAN_EXCLUDE_DIRS && index <= DSD_ENABLED;
    return ConfKeyDef{name, index, critical, def,  false,    load,         lmin, lmax,   set,
                      smin, smax,  reload,   live, optional, resetOnEmpty, skip, comment};
}
}  // namespace conf_detail

// The agent's key table, in key order.
inline constexpr std::array<ConfKeyDef, kAgentConfKeyCount> kAgentConfKeys = [] {
    using namespace conf_detail;
    using R = ConfRule;
    std::array<ConfKeyDef, kAgentConfKeyCount> t = {{
        row("agent_version", 0, true, nullptr, R::AgentVersion, 0, 0, R::Any, 0, 0, false, true,
            kSkipVersion),
        row("agentid", 1, true, nullptr, R::Id64, 0, 0, R::Refused, 0, 0, false, false, 0,
            kAgentIdComment),
        row("scan_group", 2, true, nullptr, R::Any, 0, 0, R::Any, 0, 0, false, false,
            kSkipScanGroup, kScanGroupComment),
        row("organization", 3, true, nullptr, R::Any, 0, 0, R::Refused, 0, 0, false, false),
        row("server", 4, true, nullptr, R::Any, 0, 0, R::Any, 0, 0, false, false),
        row("port", 5, true, nullptr, R::Integer, kPortMin, kPortMax, R::Integer, kPortMin,
            kPortMax, false, false),
        row("path", 6, true, nullptr, R::Any, 0, 0, R::Refused, 0, 0, false, false),
        row("security_level", 7, false, "0", R::Integer, 0, 2, R::Integer, 0, 2, false, false),
        row("secure_port", 8, false, "9999", R::Integer, kPortMin, kPortMax, R::Integer, kPortMin,
            kPortMax, false, false),
        row("client_auth_secure_port", 9, false, "9977", R::Integer, kPortMin, kPortMax, R::Integer,
            kPortMin, kPortMax, false, false, kSkipClientAuth),
        row("fips_enabled", 10, true, nullptr, R::Any, 0, 0, R::YesNo, 0, 0, false, false),
        row("use_proxy", 11, true, nullptr, R::YesNo, 0, 0, R::YesNo, 0, 0, false, false),
        row("proxy", 12, false, "none", R::Any, 0, 0, R::Any, 0, 0, false, false),
        row("proxy_port", 13, false, "3128", R::Integer, kPortMin, kPortMax, R::Integer, kPortMin,
            kPortMax, false, false),
        row("trace_level", 14, true, nullptr, R::TraceLevel, 0, 0, R::TraceLevel, 0, 0, true, true),
        row("trace_size", 15, true, nullptr, R::Integer, kLogSizeMin, kLogSizeMax, R::Integer,
            kLogSizeMin, kLogSizeMax, true, true),
        row("trace_files", 16, false, "6", R::Integer, 1, 10, R::Integer, 1, 10, true, false),
        row("msglog_size", 17, true, nullptr, R::Integer, kLogSizeMin, kLogSizeMax, R::Integer,
            kLogSizeMin, kLogSizeMax, true, true),
        row("msglog_files", 18, false, "6", R::Integer, 1, 10, R::Integer, 1, 10, true, false),
        row("agent_base_dir", 19, true, nullptr, R::Any, 0, 0, R::Refused, 0, 0, false, false),
        row("agent_base_data_dir", 20, true, nullptr, R::Any, 0, 0, R::Refused, 0, 0, false, false,
            kSkipBaseDataDir),
        row("morvel_common_dir", 21, false, nullptr, R::Any, 0, 0, R::Any, 0, 0, false, false),
        row("agent_temp_dir", 22, false, nullptr, R::AbsolutePath, 0, 0, R::Refused, 0, 0, false,
            false),
        row("scan_exclude_dirs", 23, false, "", R::Any, 0, 0, R::Any, 0, 0, true, true),
        row("assume_auto_fs", 24, false, "none", R::AutoFs, 0, 0, R::AutoFs, 0, 0, true, true),
        row("userdata1", 25, false, "", R::Any, 0, 0, R::Any, 0, 0, true, true),
        row("userdata2", 26, false, "", R::Any, 0, 0, R::Any, 0, 0, true, true),
        row("userdata3", 27, false, "", R::Any, 0, 0, R::Any, 0, 0, true, true),
        row("dsd_enabled", 28, false, "n", R::Never, 0, 0, R::YesNo, 0, 0, true, true, kSkipAlways),
        row("private_nyx_path", 29, false, "", R::Never, 0, 0, R::Any, 0, 0, false, false,
            kSkipAlways),
    }};
    t[AGENT_TEMP_DIR].defaultIsTempDir = true;
    return t;
}();

// Optional reporting sink of parseBuffer: the callback gets the context,
// the message, its length and 0.
struct ConfParseSink {
    void* context;
    void (*callback)(void* context, const char* message, int length, int flags);
};

// Size of dov_default_temp_dir.
inline constexpr int kConfTempDirSize = 1024;

// Sets the store up over the given key table (the agent's by default) and
// the default temporary directory (may be null). 1, or -2 when a mutex
// cannot be made. Called once before other threads start.
[[nodiscard]] int dov_conf_init(const char* defaultTempDir,
                                std::span<const ConfKeyDef> table = kAgentConfKeys);

// reload: 0 load, 1 reload; mode: a check mode. 1 all valid; -12 a default
// was used; -2 a critical key missing or invalid, not initialised or out of
// memory; -1 the file cannot be opened.
[[nodiscard]] int loadConfFile(const char* path, int reload, int mode);
// Parses lines separated by line feeds into the table; sink may be null.
// The result of the last line handled.
int parseBuffer(const char* buffer, int reload, const ConfParseSink* sink);
[[nodiscard]] int checkConf(int mode);
[[nodiscard]] int checkValue(int key, int mode);
[[nodiscard]] int isValidValue(int key, int mode);
void setDefaultValue(int key);

// Copies at most size-1 characters of the value, always terminated: 1; -2
// not initialised (or no room at all); -4 unknown key; -6 no value.
[[nodiscard]] int getConfigurationValue(int key, char* buffer, int size);
// The same for the key's name: 1, -2 or -4.
[[nodiscard]] int getConfigurationKey(int key, char* buffer, int size);
// Changes one key in the file, then in memory: 1; -2 not initialised, no file
// loaded, the file cannot be read or rewritten, or the value holds a line
// break; -4 unknown key; -1 the file cannot be opened for appending.
[[nodiscard]] int setConfigurationValue(int key, const char* value);
// Frees every value and the remembered file name.
void deleteConfigurationVariables();

// The key whose name equals the text; the table size plus one when none.
[[nodiscard]] int keyFromString(const char* name);
// 1 when the running agent applies a change of the key at once.
[[nodiscard]] int isKeyReloadable(int key);
// 1 when the value satisfies the key's rule for the -set option.
[[nodiscard]] int acceptReloadableVal(const char* value, int key);
// The key a -set parameter name stands for, or 0 when it cannot be set.
[[nodiscard]] int discardAllButUnsupported(const char* name);
// 1 when use_proxy says yes.
[[nodiscard]] int agentUseProxy();

// Remove white space at both ends of a text in place (through the current
// code set; the host's default one for the second).
void trimString(char* text);
void trimEBCDICString(char* text);

// Rules used by the checks.
[[nodiscard]] int isAbsolutePath(const char* text);
[[nodiscard]] int checkInteger(const char* text, int min, int max);
[[nodiscard]] int checkID64(const char* text);
[[nodiscard]] int checkRange(long value, long min, long max);
[[nodiscard]] int isMissingValue(int key);
[[nodiscard]] int isCriticalValue(int key);
[[nodiscard]] int isReloadableAndOptional(int key);
