// Configuration migration: the old wexagent.ini recognised by the check mode
// it loads cleanly in, its values carried over, the new file written whole
// and /etc/wexlog.properties pointed at the installation's logging properties.
#include "wexsetup/migration.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "common/agent_id.h"
#include "common/base_dir.h"
#include "common/config_store.h"
#include "common/install_helpers.h"
#include "common/prop_file.h"
#include "common/text_utils.h"
#include "setup_text.h"
#include "setup_trace.h"
#include "wex/system_root.h"
#include "wexsetup/inst_params.h"
#include "wexsetup/setup_conf.h"

namespace wex::setup {

// Turns an existing wexagent.ini, or defaults with a fresh agent ID, into a new set of
// configuration files. loadOldConfigurationFile fills two shared globals, migration and
// inst_params, and loadOldLogFilters then lays the old logging settings over the default filter
// rows. Both write functions build the same record from those globals, one for the directory
// retrieveCfgDir gives, with the /etc link, the other for the default files directory, with the
// filter file. Loading the configuration has to come first, because it resets the whole state,
// filters included.
MigrationState migration{};
char morvelCommonDir[kCommonDirTextSize] = {};

namespace {

constexpr const char* kConfName = "wexagent.ini";
constexpr const char* kLogLinkPath = "/etc/wexlog.properties";
constexpr const char* kComponents[] = {"3RDPARTY", "NETWORK", "SERVICES",  "START_STOP",
                                       "CATALOG",  "LICENSE", "INVENTORY", "SYSTEM",
                                       "CORE",     "MESSAGE", "AGENT_CLI", "INSTALL"};
// Twelve components with three rows make 36. resetFilters advances its row index without a bounds
// check, so a component added without raising kLogFilterCount has to stop the build here.
static_assert(std::size(kComponents) * 3 == kLogFilterCount);

// Gives a component three consecutive rows in the order of kComponents: NETWORK, at index 1, takes
// rows 3 to 5. The keys must match those in the properties file exactly, since loadOldLogFilters
// looks them up as they stand.
void resetFilters() {
    int row = 0;
    for (std::string_view c : kComponents) {
        const std::string prefix = "agentLogger.agentTraceLogger." + std::string(c);
        const std::string description = c == "3RDPARTY"
                                            ? "logger for 3RDPARTY component"
                                            : "logger for " + std::string(c) + " agent component";
        const std::pair<std::string, std::string> rows[] = {
            {prefix + ".description", description},
            {prefix + ".isInherited", "true"},
            {prefix + ".level", "DEBUG_MAX"},
        };
        for (const auto& [key, value] : rows) {
            LogFilterEntry& e = migration.lumlogFilters[row++];
            (void)joinInto(e.key, {key});
            (void)joinInto(e.value, {value});
            // Stays 0 until loadOldLogFilters finds the key in the old file, which marks the row
            // as carried over and not a default.
            e.enabled = 0;
        }
    }
}

void clearState() {
    // The assignment wipes the filter rows too, so they must be rebuilt after it, not before.
    migration = MigrationState{};
    resetFilters();
}

// A value of the loaded store; a key without one reads as an empty text.
template <std::size_t N>
void readValue(int key, char (&buffer)[N], std::size_t maxChars = N - 1) {
    // The lookup's result is ignored, so the buffer is emptied first and a filled one means a
    // value was found. The size passed on counts the terminator: maxChars 4 asks for 5 bytes.
    buffer[0] = '\0';
    (void)getConfigurationValue(key, buffer, static_cast<int>(maxChars + 1));
    char name[64] = {};
    (void)getConfigurationKey(key, name, sizeof name);
    if (buffer[0] != '\0') SETUP_TRACE("Setting %s to its old value %s", name, buffer);
}
// A missing key or text without leading digits gives 0, and digits before other characters still
// count: "12ab" reads as 12.
int32_t readNumber(int key) {
    char text[kInstTextSize];
    readValue(key, text);
    return static_cast<int32_t>(std::strtol(text, nullptr, 10));
}

std::string oldConfPath() {
    char dir[kInstallPathSize] = {};
    (void)getConfDir(dir, sizeof dir);
    return std::string(dir) + "/" + kConfName;
}

// Carries the loaded store's values over the parameters and the state.
void takeOldValues(int mode) {
    // Values read here replace what the parameters held even when the old file lacks the key: a
    // text becomes empty and a number 0.
    InstallParameters& p = inst_params;
    char id[kDovInt64TextSize + 8];
    readValue(AGENTID, id);
    migration.agentID = aToDovInt64(id);
    readValue(AGENT_TEMP_DIR, p.agentTempDir);
    // Read before the branch below, which depends on it in mode 1.
    p.securityLevel = readNumber(SECURITY_LEVEL);
    // In mode 1 the organization and path are not read, so the parameters keep what they had. The
    // client authentication port is then taken from SECURE_PORT, but only at security level 2; at
    // other levels it too stays as it was.
    if (mode != 1) {
        readValue(ORGANIZATION, p.organization);
        readValue(PATH, p.uri);
        p.clientAuthSecurePort = readNumber(CLIENT_AUTH_SECURE_PORT);
    } else if (p.securityLevel == 2) {
        p.clientAuthSecurePort = readNumber(SECURE_PORT);
    }
    // Modes 1 and 2 keep this value under SETUP_DIVISION, the others under SCAN_GROUP. Both keys
    // are turned into int so that the conditional has one type.
    readValue(mode == 1 || mode == 2 ? int{SETUP_DIVISION} : int{SCAN_GROUP}, p.scanGroup);
    readValue(SERVER, p.server);
    p.port = readNumber(PORT);
    p.securePort = readNumber(SECURE_PORT);
    readValue(FIPS_ENABLED, p.fipsEnabled);
    p.proxyPort = readNumber(PROXY_PORT);
    readValue(PROXY, p.proxyName);
    readValue(USE_PROXY, p.useProxy);
    // Limited to four characters, the same limit configurationRecord applies when it writes the
    // level back.
    readValue(TRACE_LEVEL, migration.traceLevel, 4);
    migration.traceSize = readNumber(TRACE_SIZE);
    migration.traceFiles = readNumber(TRACE_FILES);
    migration.msglogSize = readNumber(MSGLOG_SIZE);
    migration.msglogFiles = readNumber(MSGLOG_FILES);
    readValue(SCAN_EXCLUDE_DIRS, migration.excludedDirs);
    readValue(USERDATA1, migration.usrdt1);
    readValue(USERDATA2, migration.usrdt2);
    readValue(USERDATA3, migration.usrdt3);
    readValue(ASSUME_AUTO_FS, migration.assumeAutoFS);
    readValue(SETUP_DSD_ENABLED, p.dsd);
}

// Copies with the smaller of the caller's limit and the field's own size. A limit of 4 passes a
// size of 5 when the field is larger than that; without a limit the size is N.
template <std::size_t N>
void put(char (&field)[N], std::string_view text, std::size_t maxChars = N - 1) {
    (void)copyBounded(field, maxChars + 1 < N ? maxChars + 1 : N, text);
}

// Built afresh on each call, so it reflects the globals at that moment. The record starts
// value-initialised, and private_nyx_path is filled only for a private instance.
MainConfFileParams configurationRecord() {
    const InstallParameters& p = inst_params;
    MainConfFileParams r{};
    put(r.agent_version, migration.agentVersion);
    r.agentid = migration.agentID;
    put(r.scan_group, p.scanGroup);
    put(r.server, p.server);
    r.port = p.port;
    r.secure_port = p.securePort;
    r.client_auth_secure_port = p.clientAuthSecurePort;
    r.security_level = p.securityLevel;
    put(r.fips_enabled, p.fipsEnabled, 4);
    put(r.path, p.uri);
    put(r.organization, p.organization);
    put(r.use_proxy, p.useProxy, 4);
    put(r.proxy, p.proxyName);
    r.proxy_port = p.proxyPort;
    put(r.morvel_common_dir, morvelCommonDir);
    r.trace_size = migration.traceSize;
    put(r.trace_level, migration.traceLevel, 4);
    r.trace_files = migration.traceFiles;
    r.msglog_size = migration.msglogSize;
    r.msglog_files = migration.msglogFiles;
    put(r.agent_base_dir, p.installDir);
    put(r.agent_base_data_dir, p.dataDir);
    put(r.agent_temp_dir, p.agentTempDir);
    put(r.scan_exclude_dirs, migration.excludedDirs);
    put(r.userdata1, migration.usrdt1);
    put(r.userdata2, migration.usrdt2);
    put(r.userdata3, migration.usrdt3);
    put(r.assume_auto_fs, migration.assumeAutoFS, 7);
    put(r.dsd_enabled, p.dsd, 7);
    if (p.nyxPrivateInstance != 0) put(r.private_nyx_path, p.nyxDestinationDir);
    return r;
}

// Points link at target: made under a temporary name beside it and renamed
// over it, so the old link or file stays until the new link is in place.
bool replaceLink(const std::string& link, const char* target) {
    // The temporary name lies in the link's own directory because rename cannot cross file
    // systems. The process ID keeps concurrent runs apart, and the unlink clears a leftover of the
    // same name, on which symlink would fail.
    const std::string temporary = link + ".new" + std::to_string(::getpid());
    (void)::unlink(temporary.c_str());
    if (::symlink(target, temporary.c_str()) != 0) return false;
    if (::rename(temporary.c_str(), link.c_str()) != 0) {
        // unlink may overwrite errno, and writeNewConfigurationFiles reports the value that rename
        // left.
        const int saved = errno;
        (void)::unlink(temporary.c_str());
        errno = saved;
        return false;
    }
    return true;
}

}  // namespace

// Tries the modes of kCheckModes in order until one loads without error. A file that cannot be
// opened is treated as a first installation and gets defaults, while one that opens but suits no
// mode is reported as corrupt.
int loadOldConfigurationFile() {
    clearState();
    const std::string path = oldConfPath();
    char temp[kInstallPathSize] = {};
    (void)defaultTempDir(temp, sizeof temp);
    if (dov_conf_init(temp, kSetupConfKeys) != kConfOk) {
        SETUP_ERROR("Error occurs while initializing configuration");
        return MIGRATION_NO_STORE;
    }
    // The first attempt stands outside the loop so that a file that cannot be opened is told apart
    // from one that does not parse.
    int rc = loadConfFile(path.c_str(), 0, kCheckModes[0].mode);
    if (rc != kConfCannotOpen) {
        std::size_t tried = 0;
        while (rc != kConfOk) {
            // Drops what a failed attempt may have stored, so values read in one mode do not mix
            // with those of the next.
            deleteConfigurationVariables();
            // Counts before comparing: with three modes, failures at index 0 and 1 lead to another
            // attempt, and the failure at index 2 makes tried 3 and ends the search.
            if (++tried == std::size(kCheckModes)) {
                SETUP_ERROR(
                    "Old configuration file found but is either corrupted or from not supported "
                    "release");
                return MIGRATION_CORRUPT;
            }
            rc = loadConfFile(path.c_str(), 0, kCheckModes[tried].mode);
        }
        const CheckModeVersion& found = kCheckModes[tried];
        // The old file's mode is remembered here, while agentVersion takes this program's own
        // version, which is what the new file will state.
        migration.devisedAgentVersion = found.mode;
        SETUP_TRACE("Agent %s configuration file loaded successfully", found.version);
        (void)joinInto(migration.agentVersion, {kThisAgentVersion});
        takeOldValues(found.mode);
        // The values now live in inst_params and migration, so the store can be emptied.
        deleteConfigurationVariables();
        return MIGRATION_OK;
    }
    (void)joinInto(migration.agentVersion, {kThisAgentVersion});
    // With no old file to read, the security level is the one already in the parameters. A
    // negative ID means failure.
    migration.agentID = createID(inst_params.securityLevel);
    if (migration.agentID < 0) {
        SETUP_ERROR("Could not generate agentID.");
        return MIGRATION_NO_ID;
    }
    char id[kDovInt64TextSize] = {};
    dovInt64toA(id, migration.agentID);
    SETUP_TRACE("New agentID generated: %s", id);
    (void)joinInto(migration.traceLevel, {"MIN"});
    // Starting values for a first installation; fields not set here stay as clearState left them.
    migration.traceSize = 1000000;
    migration.traceFiles = 10;
    migration.msglogSize = 1000000;
    migration.msglogFiles = 4;
    return MIGRATION_OK;
}

// Call it after loadOldConfigurationFile, which resets the rows, and before
// writeNewConfigurationFiles, which points this same path at the new properties. If the file
// cannot be read, the default rows stand and remain disabled.
void loadOldLogFilters() {
    PropList* read = nullptr;
    const int rc = createPropList(wex::systemPath(kLogLinkPath).c_str(), &read);
    // Takes ownership before the result is checked, so the early return releases the list as well.
    const UniquePropList list(read);
    if (rc != PROP_OK) return;
    for (LogFilterEntry& e : migration.lumlogFilters) {
        if (const char* value = getPropValueNoTrace(list.get(), e.key)) {
            (void)copyBounded(e.value, sizeof e.value, value);
            e.enabled = 1;
        }
    }
}

int writeAdditionalConfFiles() {
    return 1;
}

// The link comes last, so a failed write of the main file leaves the existing link untouched.
int writeNewConfigurationFiles() {
    char dir[kInstallPathSize] = {};
    (void)retrieveCfgDir(dir);
    if (writeMainConfFile(dir, configurationRecord()) != 1) {
        SETUP_ERROR("Error writing main configuration file.");
        return MIGRATION_NOT_WRITTEN;
    }
    if (writeAdditionalConfFiles() == 0) {
        SETUP_ERROR("Error writing additional configuration file(s).");
        return MIGRATION_ADDITIONAL_FAILED;
    }
    const std::string link = wex::systemPath(kLogLinkPath);
    const char* target = inst_srcfiles[SLOT_LOG_PROPERTIES];
    ::wex::typed::traceMin(TRACE_SYSTEM, __FILE__, __func__, __LINE__, "Make link: %s",
                           link.c_str());
    if (replaceLink(link, target)) return MIGRATION_OK;
    // Saved at once, because the lstat below may change errno before the error is reported.
    const int error = errno;
    struct stat st {};
    // lstat looks at the entry itself, so even a link whose target is gone counts as present. An
    // existing entry turns the failure into a warning and the migration still succeeds.
    if (::lstat(link.c_str(), &st) == 0) {
        SETUP_TRACE(
            "Warning: could not create/update link /etc/wexlog.properties, but the file/link "
            "already exists, continuing...");
        return MIGRATION_OK;
    }
    SETUP_ERROR("Error: cannot create link %s -> %s (errno %d)", link.c_str(), target, error);
    return MIGRATION_NOT_WRITTEN;
}

// Writes the main file first and the filter file only if that worked. The /etc link is not touched
// here.
int writeConfigurationFiles() {
    const char* dir = inst_params.defaultFilesDir;
    if (writeMainConfFile(dir, configurationRecord()) != 1 ||
        writeLumlogConfFile(dir, migration.lumlogFilters, kLogFilterCount) != 1) {
        SETUP_ERROR("Error writing configuration files in %s.", dir);
        return MIGRATION_NOT_WRITTEN;
    }
    if (writeAdditionalConfFiles() == 0) return MIGRATION_ADDITIONAL_FAILED;
    return MIGRATION_OK;
}

}  // namespace wex::setup
