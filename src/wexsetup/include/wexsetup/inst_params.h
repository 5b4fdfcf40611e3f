// The installation parameters of the setup program: built-in defaults, the
// response file on top of them, the paths of the files the run installs, and
// the copies of the agent's certificates into the key store.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/prop_file.h"

namespace wex::setup {

// Texts of the parameter block and the file slots hold at most 511 characters.
inline constexpr std::size_t kInstTextSize = 512;
inline constexpr int kFileSlotCount = 11;

// File slots used on this platform.
enum FileSlot : int {
    SLOT_SERVER_CERT = 2,
    SLOT_LOG_PROPERTIES = 3,
    SLOT_CONF_TEMPLATE = 7,
    SLOT_PRIVATE_CERT = 9,
};

// How readAndValidResponseParam reads a value.
enum ParamKind : int {
    PARAM_TEXT = 0,
    PARAM_DECODED_TEXT = 1,
    PARAM_INTEGER = 2,
    PARAM_YES_NO = 3,
    PARAM_FLAG = 4,
};

// Results of setParametersNew.
enum SetParamsResult : int {
    SET_PARAMS_FROM_FILE = 0,
    SET_PARAMS_DEFAULTS = 1,
    SET_PARAMS_FAILED = -1,
};

struct InstallParameters {
    char defaultFilesDir[kInstTextSize];  // temp_dir
    char scanGroup[kInstTextSize];
    char server[kInstTextSize];
    int32_t port;
    int32_t securePort;
    char uri[kInstTextSize];
    char organization[kInstTextSize];
    char useProxy[kInstTextSize];
    char proxyName[kInstTextSize];
    int32_t proxyPort;
    int32_t securityLevel;
    char fipsEnabled[kInstTextSize];
    char installDir[kInstTextSize];
    char dataDir[kInstTextSize];
    char agentTempDir[kInstTextSize];
    int32_t clientAuthSecurePort;
    char dsd[kInstTextSize];
    char nyxDestinationDir[kInstTextSize];
    int32_t nyxSingleUserMode;
    int32_t nyxPrivateInstance;
};

extern InstallParameters inst_params;
extern char inst_srcfiles[kFileSlotCount][kInstTextSize];
extern char inst_destfiles[kFileSlotCount][kInstTextSize];
// Key-store directories below the data directory, and the configuration directory.
extern char certdir[kInstTextSize];
extern char privatedir[kInstTextSize];
extern char confdir[kInstTextSize];
// The directories of setDirectories: installation, uninstallation, client.
extern char destdir[kInstTextSize];
extern char uninstdir[kInstTextSize];
extern char clientdir[kInstTextSize];

// Startup hook: empties the default-files directory (the defaults set it again).
void initParameters();
// The defaults; both directories get a trailing "/". False when a path built
// from them does not fit its buffer (nothing is cut).
[[nodiscard]] bool setDefaultInstParams(const char* installDir, const char* dataDir);
// Renames the keys of older response-file generations in place. 0, or -1.
[[nodiscard]] int mapPropNames(PropList* list);
// Reads one value into field (a text of kInstTextSize bytes, or an int32_t
// for the integer and flag kinds); a missing or invalid value leaves it.
void readAndValidResponseParam(PropList* list, void* field, const char* key, int kind);
// Fills the block: a SetParamsResult.
[[nodiscard]] int setParametersNew(const char* installDir, const char* dataDir,
                                   const char* responseFile);
// Targets of the certificate and template slots. 1, or 0 when a target does
// not fit its buffer.
[[nodiscard]] int setFilesToCopy();
// Copies the certificates into the key store and removes their sources. 0, or -4.
[[nodiscard]] int copyAgentFilesNew();

// The installation and uninstallation directory dir ("/" appended when
// missing), the key store below it, the client directory <dir>utilities;
// then the targets of every slot. 1, or 0 when a path does not fit.
[[nodiscard]] int setDirectories(const char* dir);
// Targets of all eleven slots: the file name of each slot's source (none
// for an empty source) in the slot's directory: slots 0 and 1 in destdir as
// "new_" copies, 2 in certdir, 3 and 10 in destdir, 4 and 5 in uninstdir, 6
// and 8 in clientdir, 9 in privatedir; 7 is confdir's wexagent.ini. Then the
// platform hook. 1, or 0 when a target does not fit.
[[nodiscard]] int setAgentFilesTargets();
// Platform hook: nothing more on this platform; 1.
int setMoreAgentFilesTargets();
// Copies slots 1 to 10 whose source is not empty to their targets, sources
// kept (the private certificate owner-only). 0, or -4 at the first failure.
[[nodiscard]] int copyAgentFiles();
// Copies the template to the configuration directory's wexagent.ini, replaced
// whole. 0, or -4.
[[nodiscard]] int copyAgentIniFile();
// destdir.
const char* getAgentFilesPath();
// Platform hook: 0.
int setMoreParameters();

const char* getNyxInstallPath();
int getNyxSingleUserMode();

}  // namespace wex::setup
