// Installation parameters: defaults, the response file's values with their
// older key names, the paths of the installed files, certificate copies.
#include "wexsetup/inst_params.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "common/atomic_file.h"
#include "common/base_dir.h"
#include "common/file_utils.h"
#include "common/install_helpers.h"
#include "common/text_utils.h"
#include "pon/wchar.h"
#include "setup_text.h"
#include "setup_trace.h"
#include "wex/system_root.h"

namespace wex::setup {

// Turns built-in defaults and a response file into one global parameter block and a table of
// source and target paths, then copies files between those paths. setParametersNew resets the
// block and both path tables, lays the response file over the defaults and fills the certificate,
// logging and template sources. setFilesToCopy or setDirectories derives the targets from these
// sources, so either must run after it and before copyAgentFilesNew or copyAgentFiles. The state
// lies in globals without a lock, so calls must not overlap.
InstallParameters inst_params{};
char inst_srcfiles[kFileSlotCount][kInstTextSize] = {};
char inst_destfiles[kFileSlotCount][kInstTextSize] = {};
char certdir[kInstTextSize] = {};
char privatedir[kInstTextSize] = {};
char confdir[kInstTextSize] = {};
char destdir[kInstTextSize] = {};
char uninstdir[kInstTextSize] = {};
char clientdir[kInstTextSize] = {};

namespace {

constexpr const char* kResponseEnv = "SARN_RESPONSE_FILE_PATH";
constexpr const char* kDefaultResponseFile = "/etc/response_file.txt";
constexpr const char* kDefaultFilesSubdir = "utilities/default/";
constexpr const char* kLogPropertiesName = "wexlog.properties";
constexpr const char* kTemplateName = "wexagent.ini";
constexpr const char* kDefaultCertName = "cert.arm";
// Given only to a key-store directory that ensureDir creates itself; one that already exists keeps
// its mode.
constexpr mode_t kKeyStoreDirMode = 0700;
constexpr mode_t kPrivateCertMode = 0600;

// One row of the rename table: mapPropNames replaces a key matching oldKey with newKey, the
// spelling that setParametersNew looks up.
struct KeyRename {
    const char* oldKey;
    const char* newKey;
};
constexpr KeyRename kKeyRenames[] = {
    {"ScanGroup", "scanGroup"},
    {"MessageHandlerAddress", "server"},
    {"Port", "port"},
    {"SecureAuth", "secure_port"},
    {"SecureAll", "client_auth_secure_port"},
    {"UseProxy", "useProxy"},
    {"ProxyAddress", "proxyName"},
    {"ProxyPort", "proxyPort"},
    {"SecurityLevel", "security_level"},
    {"InstallServerCertificate", "installCertificate"},
    {"ServerCertFilePath", "certificate_path"},
    {"AgentCertFilePath", "private_certificate_path"},
    {"NyxInstallPath", "Nyx_DestinationDirectory"},
    {"FipsEnabled", "fips_enabled"},
    {"AgentInstallPath", "agt_install_path"},
    {"AgentTempPath", "agt_tmp_path"},
    {"InstallOnDD", "dsd"},
    {"SystemActiveProcessors", "system_active_processors"},
    {"SharedPoolCapacity", "shared_pool_capacity"},
    {"ProcessorType", "processor_type"},
    {"MachineType", "machine_type"},
};
// Ties the table to its row count, so adding or dropping a row means changing this number as well.
static_assert(std::size(kKeyRenames) == 21);

// N is deduced from the array, so a plain pointer does not compile here. The result of the join
// can be dropped because the callers pass short literals that fit a 512-byte field.
template <std::size_t N>
void setText(char (&field)[N], std::string_view text) {
    (void)joinInto(field, {text});
}

bool hasControl(const char* text) {
    for (const char* p = text; *p != '\0'; ++p) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8
        // text would count as control characters.
        const auto c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7f) return true;
    }
    return false;
}

// The whole text as a decimal number (an empty text is 0).
bool wholeNumber(const char* text, int32_t& out) {
    if (*text == '\0') {
        out = 0;
        return true;
    }
    char* end = nullptr;
    // strtol sets errno on overflow but never clears it, so an old error would otherwise reject a
    // good number.
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    // Trailing characters reject the text: "9988" gives 9988, while "9988x" and "9988 " fail. The
    // int32_t limits matter where long is wider: 3000000000 converts without an error there but
    // does not fit the field.
    if (end == text || *end != '\0' || errno != 0 || value < INT32_MIN || value > INT32_MAX)
        return false;
    out = static_cast<int32_t>(value);
    return true;
}

// The comparison is case-sensitive: "yes" and "Y" match their list entries, "YES" matches neither
// the yes list nor the no list of the callers.
bool isOneOf(const char* value, std::initializer_list<const char*> words) {
    for (const char* w : words)
        if (std::strcmp(value, w) == 0) return true;
    return false;
}

// The file-name part of source below dir into target; empty when source
// names none. False when the result does not fit.
bool keyStoreTarget(char* target, const char* dir, const char* source) {
    target[0] = '\0';
    // A source without any "/" also leaves the target empty and still returns true. The problem
    // shows up later: copySlotFile fails on a source that is set but has no target.
    if (source[0] == '\0' || std::strchr(source, '/') == nullptr) return true;
    return joinInto(target, kInstTextSize, {dir, getFileName(source)});
}

// stat follows links, so a link to a directory is accepted, while an existing file of another type
// gives false. The explicit chmod sets the owner-only mode whatever mode the directory was created
// with.
bool ensureDir(const char* dir) {
    struct stat st {};
    if (::stat(dir, &st) == 0) return S_ISDIR(st.st_mode);
    return dov_mkdir(dir) == 0 && ::chmod(dir, kKeyStoreDirMode) == 0;
}

// Whether the source names a file: one ending in '/', "." or ".." would make
// its target the directory it is copied into.
bool namesAFile(const char* source) {
    const char* name = getFileName(source);
    // A null from getFileName means the whole source is taken as the name. So "/a/cert.arm" passes
    // with "cert.arm", and "/a/" and "/a/.." are refused.
    if (name == nullptr) name = source;
    return *name != '\0' && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

// Copies one slot's file into dir (created when given and missing); a secret
// one gets the owner-only mode, a moved one loses its source after a good copy.
bool copySlotFile(const char* source, const char* target, const char* dir, bool secret, bool move) {
    // An unset slot counts as success, which lets the callers go through slots without checking
    // which ones were configured.
    if (source[0] == '\0') return true;
    if (!namesAFile(source)) SETUP_ERROR("Error: %s names no file", source);
    // The tests run from left to right, so the directory is created only once the target is known
    // and the source names a file. A refused slot leaves no empty directory behind.
    const int rc = target[0] == '\0' || !namesAFile(source) || (dir != nullptr && !ensureDir(dir))
                       ? -1
                   : secret ? copyFileWithMode(source, target, kPrivateCertMode)
                            : copyFile(source, target);
    if (rc != 0) {
        SETUP_ERROR("Error copying file %s to %s", source, target);
        return false;
    }
    SETUP_TRACE("Copying file %s to %s ... successful", source, target);
    // A source that cannot be removed is only traced: the copy is already in place and the slot
    // still counts as done.
    if (move && ::unlink(source) != 0)
        SETUP_TRACE("Warning: cannot remove %s (errno %d)", source, errno);
    return true;
}

// Where setAgentFilesTargets puts each slot's file (the certificate and
// template slots aside): the directory, and a prefix for a file the agent
// takes over from its new_ copy itself.
struct SlotTarget {
    // Points at one of the global directory buffers, so the table sees whatever text the buffer
    // holds when setAgentFilesTargets runs, not its text at start-up.
    char* dir;
    const char* prefix;
};
// The row position is the slot number, so the order must follow FileSlot: row 2 is the server
// certificate, row 9 the private one. Row 7 only holds the place of the template, whose target is
// built separately.
const SlotTarget kSlotTargets[kFileSlotCount] = {
    {destdir, "new_"}, {destdir, "new_"}, {certdir, ""},   {destdir, ""},
    {uninstdir, ""},   {uninstdir, ""},   {clientdir, ""}, {confdir, ""},
    {clientdir, ""},   {privatedir, ""},  {destdir, ""},
};

}  // namespace

void initParameters() {
    inst_params.defaultFilesDir[0] = '\0';
}

bool setDefaultInstParams(const char* installDir, const char* dataDir) {
    InstallParameters& p = inst_params;
    // Clears the whole block, including the three nyx fields that get no other default below. The
    // arguments are read after this, so they must not point into inst_params.
    p = InstallParameters{};
    // An empty first character marks a slot as unused, so sources and targets of an earlier call
    // cannot leak into this one.
    for (auto& slot : inst_srcfiles) slot[0] = '\0';
    for (auto& slot : inst_destfiles) slot[0] = '\0';
    const std::string_view inst = installDir != nullptr ? installDir : "";
    const std::string_view data = dataDir != nullptr ? dataDir : "";
    char tempDir[kInstallPathSize] = {};
    (void)defaultTempDir(tempDir, sizeof tempDir);
    // The order matters: defaultFilesDir is built from installDir and the template path from
    // defaultFilesDir, each already ending with "/". The chain stops at the first path that does
    // not fit; the plain defaults below are still set, but the function returns false.
    bool ok = joinInto(p.installDir, {inst, slashIfMissing(inst)}) &&
              joinInto(p.dataDir, {data, slashIfMissing(data)}) &&
              joinInto(p.defaultFilesDir, {p.installDir, kDefaultFilesSubdir}) &&
              joinInto(p.agentTempDir, {tempDir, slashIfMissing(tempDir)}) &&
              joinInto(inst_srcfiles[SLOT_LOG_PROPERTIES],
                       {p.installDir, kDefaultFilesSubdir, kLogPropertiesName}) &&
              joinInto(inst_srcfiles[SLOT_CONF_TEMPLATE], {p.defaultFilesDir, kTemplateName}) &&
              joinInto(certdir, {p.dataDir, "keydb/"}) &&
              joinInto(privatedir, {p.dataDir, "keydb/private/"});
    setText(p.scanGroup, "DEFAULT");
    setText(p.server, "localhost");
    (void)decodeContent(p.server);
    p.port = 9988;
    p.securePort = 9999;
    setText(p.uri, "/msghandler/service");
    setText(p.organization, "DEFAULT_CUSTOMER");
    (void)decodeContent(p.organization);
    setText(p.useProxy, "n");
    setText(p.proxyName, "none");
    p.proxyPort = 3128;
    p.securityLevel = 0;
    setText(p.fipsEnabled, "n");
    p.clientAuthSecurePort = 9977;
    setText(p.dsd, "n");
    if (!ok) SETUP_ERROR("Error: a default path built from %s does not fit", installDir);
    return ok;
}

// Changes the entries in place and must run before any value is read, because the reads use only
// the new names. On -1 for lack of memory, the entries already visited keep their new keys.
int mapPropNames(PropList* list) {
    if (list == nullptr) return -1;
    for (void* e = getNext(list, nullptr); e != nullptr; e = getNext(list, e)) {
        auto* entry = static_cast<PropEntry*>(e);
        if (entry->key == nullptr) continue;
        for (const KeyRename& r : kKeyRenames) {
            if (pon_stricmp(nullptr, nullptr, entry->key, r.oldKey) != 0) continue;
            const std::size_t n = std::strlen(r.newKey) + 1;
            // The new key is allocated before the old one is released, so a failure leaves the
            // entry with a usable key. It must come from new[], since the old key is released with
            // delete[] and a later rename would do the same to this one.
            char* key = new (std::nothrow) char[n];
            if (key == nullptr) {
                SETUP_ERROR("Memory for key %s could not be reallocated, exiting...", entry->key);
                return -1;
            }
            std::memcpy(key, r.newKey, n);
            delete[] entry->key;
            entry->key = key;
            // One rename per entry: going on would compare the new key with the remaining rows and
            // could rename it a second time.
            break;
        }
    }
    return 0;
}

void readAndValidResponseParam(PropList* list, void* field, const char* key, int kind) {
    int valid = 0;
    const char* value = getAndValidatePropValue(list, key, &valid);
    // A value longer than its field would be cut: it counts as missing.
    const bool fits = value != nullptr && std::strlen(value) < kInstTextSize;
    // The field still holds its default at this point, so returning without a write is what makes
    // the default apply. The longest text accepted has 511 characters.
    if (value == nullptr || valid != 1 || !fits) {
        SETUP_TRACE("Lack of parameter: %s", key);
        SETUP_TRACE("Default value for %s will be used.", key);
        return;
    }
    // Only the text kinds use this pointer; for the integer and flag kinds the same field is an
    // int32_t.
    auto* text = static_cast<char*>(field);
    switch (kind) {
        case PARAM_TEXT:
            if (*value != '\0') (void)joinInto(text, kInstTextSize, {value});
            break;
        case PARAM_DECODED_TEXT: {
            if (*value == '\0') break;
            // Decoding works in place on the field, so the earlier text is kept here to be put
            // back when the decoded value is refused.
            char previous[kInstTextSize];
            (void)joinInto(previous, {text});
            (void)joinInto(text, kInstTextSize, {value});
            // Decoded after validation: what the escapes give is checked here
            // (a control character would break the configuration file's line).
            if (decodeContent(text) < 0 || hasControl(text)) {
                SETUP_TRACE("Parameter validation error on decode: %s ", key);
                (void)joinInto(text, kInstTextSize, {previous});
            }
            break;
        }
        case PARAM_INTEGER: {
            int32_t number = 0;
            // A malformed number is ignored without a trace and the default stays. An empty value
            // that passes validation does store 0, unlike an empty text, which keeps the default.
            if (wholeNumber(value, number)) *static_cast<int32_t*>(field) = number;
            break;
        }
        // Normalises the answer to "y" or "n", so later code compares one letter only. Another
        // word, such as "YES", leaves the field as it was.
        case PARAM_YES_NO:
            if (isOneOf(value, {"yes", "Y", "y"}))
                (void)joinInto(text, kInstTextSize, {"y"});
            else if (isOneOf(value, {"no", "N", "n"}))
                (void)joinInto(text, kInstTextSize, {"n"});
            break;
        // Unlike the yes/no kind, every other valid value overwrites the field with 0, so "no",
        // "1" and "YES" all switch the flag off.
        case PARAM_FLAG:
            *static_cast<int32_t*>(field) = isOneOf(value, {"Y", "y", "true", "yes"}) ? 1 : 0;
            break;
        default:
            break;
    }
}

int setParametersNew(const char* installDir, const char* dataDir, const char* responseFile) {
    // Defaults come first because each read below leaves its field alone when the response file
    // has no usable value.
    if (!setDefaultInstParams(installDir, dataDir)) return SET_PARAMS_FAILED;
    std::string path;
    // The argument wins over the environment variable, which wins over the fixed path. A path from
    // the environment must exist or the call fails; a file from the other two that cannot be
    // opened just leaves the defaults in force.
    if (responseFile != nullptr && *responseFile != '\0') {
        path = responseFile;
    } else if (const char* env = std::getenv(kResponseEnv); env != nullptr && *env != '\0') {
        struct stat st {};
        if (::stat(env, &st) != 0) {
            SETUP_ERROR("Response file does not exists %s", env);
            return SET_PARAMS_FAILED;
        }
        path = env;
    } else {
        path = wex::systemPath(kDefaultResponseFile);
    }
    PropList* read = nullptr;
    const int rc = createPropList(path.c_str(), &read);
    // Takes ownership before the result is checked, so each return below releases the list,
    // including one handed back along with an error.
    const UniquePropList owner(read);
    PropList* list = owner.get();
    if (rc == PROP_CANNOT_OPEN) {
        SETUP_TRACE("Response file %s not found: defaults are used", path.c_str());
        return SET_PARAMS_DEFAULTS;
    }
    if (rc != PROP_OK || list == nullptr) {
        SETUP_ERROR("Error: Not create properties list");
        return SET_PARAMS_FAILED;
    }
    if (mapPropNames(list) != 0) {
        SETUP_ERROR("Error: Map properties list");
        return SET_PARAMS_FAILED;
    }
    InstallParameters& p = inst_params;
    readAndValidResponseParam(list, p.defaultFilesDir, "temp_dir", PARAM_TEXT);
    // File names are appended directly to this directory further down, so "/tmp/wex" has to become
    // "/tmp/wex/" first. The copy is needed because the join writes into the buffer that dir still
    // views.
    if (std::string_view dir = p.defaultFilesDir; !slashIfMissing(dir).empty()) {
        const std::string copy(dir);
        if (!joinInto(p.defaultFilesDir, {copy, "/"})) return SET_PARAMS_FAILED;
    }
    readAndValidResponseParam(list, p.scanGroup, "scanGroup", PARAM_TEXT);
    readAndValidResponseParam(list, p.server, "server", PARAM_DECODED_TEXT);
    readAndValidResponseParam(list, &p.port, "port", PARAM_INTEGER);
    readAndValidResponseParam(list, &p.securePort, "secure_port", PARAM_INTEGER);
    readAndValidResponseParam(list, &p.clientAuthSecurePort, "client_auth_secure_port",
                              PARAM_INTEGER);
    readAndValidResponseParam(list, p.uri, "uri", PARAM_TEXT);
    readAndValidResponseParam(list, p.organization, "organization", PARAM_DECODED_TEXT);
    readAndValidResponseParam(list, p.useProxy, "useProxy", PARAM_YES_NO);
    readAndValidResponseParam(list, p.proxyName, "proxyName", PARAM_TEXT);
    readAndValidResponseParam(list, &p.proxyPort, "proxyPort", PARAM_INTEGER);
    readAndValidResponseParam(list, &p.securityLevel, "security_level", PARAM_INTEGER);
    readAndValidResponseParam(list, p.fipsEnabled, "fips_enabled", PARAM_YES_NO);
    readAndValidResponseParam(list, p.agentTempDir, "agt_tmp_path", PARAM_TEXT);
    readAndValidResponseParam(list, p.nyxDestinationDir, "Nyx_DestinationDirectory", PARAM_TEXT);
    readAndValidResponseParam(list, &p.nyxSingleUserMode, "NyxSingleUserMode", PARAM_FLAG);
    // The yes/no kind writes a text, but the parameter is an integer, hence the detour. With no
    // usable answer the word stays empty and nyxPrivateInstance keeps its 0.
    char privateWord[kInstTextSize] = {};
    readAndValidResponseParam(list, privateWord, "Nyx_PrivateInstance", PARAM_YES_NO);
    if (std::strcmp(privateWord, "y") == 0) p.nyxPrivateInstance = 1;
    if (std::strcmp(privateWord, "n") == 0) p.nyxPrivateInstance = 0;

    // Starts empty, so without a clear yes neither certificate slot is filled and the later copies
    // skip both.
    char install[kInstTextSize] = {};
    readAndValidResponseParam(list, install, "installCertificate", PARAM_YES_NO);
    if (std::strcmp(install, "y") == 0) {
        // Reuses the variable that already holds "y": when this key is missing, the answer stays
        // yes and certificate_path is read. Only an explicit no selects cert.arm from the
        // default-files directory.
        readAndValidResponseParam(list, install, "ServerCustomSSLCertificate", PARAM_YES_NO);
        char* server = inst_srcfiles[SLOT_SERVER_CERT];
        if (std::strcmp(install, "y") == 0) {
            readAndValidResponseParam(list, server, "certificate_path", PARAM_TEXT);
            // "none" is a valid answer meaning no certificate, never a file.
            if (std::strcmp(server, "none") == 0) server[0] = '\0';
        } else if (!joinInto(server, kInstTextSize, {p.defaultFilesDir, kDefaultCertName})) {
            return SET_PARAMS_FAILED;
        }
        // Read whichever server certificate was chosen; as above, "none" empties the slot.
        char* secret = inst_srcfiles[SLOT_PRIVATE_CERT];
        readAndValidResponseParam(list, secret, "private_certificate_path", PARAM_TEXT);
        if (std::strcmp(secret, "none") == 0) secret[0] = '\0';
    }
    readAndValidResponseParam(list, p.dsd, "dsd", PARAM_YES_NO);
    // Replaces the default below the installation directory, which does not follow temp_dir. A
    // path that is too long fails the whole call here instead of falling back to the default.
    if (const char* logProps = getPropValueNoTrace(list, "wexlog_properties_path")) {
        if (!joinInto(inst_srcfiles[SLOT_LOG_PROPERTIES], {logProps})) return SET_PARAMS_FAILED;
    }
    // Built again because temp_dir may have moved the default-files directory since the defaults
    // were set.
    if (!joinInto(inst_srcfiles[SLOT_CONF_TEMPLATE], {p.defaultFilesDir, kTemplateName}))
        return SET_PARAMS_FAILED;
    return SET_PARAMS_FROM_FILE;
}

// Needs the sources, certdir and privatedir from setParametersNew. It fills the targets of slots
// 2, 7 and 9 only; an unset certificate gets an empty target and is no error.
int setFilesToCopy() {
    char dir[kInstallPathSize] = {};
    if (retrieveCfgDir(dir) != 1 || !joinInto(confdir, {dir})) return 0;
    if (!keyStoreTarget(inst_destfiles[SLOT_SERVER_CERT], certdir,
                        inst_srcfiles[SLOT_SERVER_CERT]) ||
        !keyStoreTarget(inst_destfiles[SLOT_PRIVATE_CERT], privatedir,
                        inst_srcfiles[SLOT_PRIVATE_CERT]) ||
        !joinInto(inst_destfiles[SLOT_CONF_TEMPLATE], {confdir, kTemplateName})) {
        SETUP_ERROR("Error: a target path does not fit");
        return 0;
    }
    return 1;
}

// The private certificate goes first, and a failure there stops the run before the server
// certificate is touched. Each source is removed after its own copy, not after both.
int copyAgentFilesNew() {
    if (!copySlotFile(inst_srcfiles[SLOT_PRIVATE_CERT], inst_destfiles[SLOT_PRIVATE_CERT],
                      privatedir, true, true) ||
        !copySlotFile(inst_srcfiles[SLOT_SERVER_CERT], inst_destfiles[SLOT_SERVER_CERT], certdir,
                      false, true))
        return -4;
    return 0;
}

// Overwrites the key-store directories that the defaults placed below the data directory. For
// "/opt/wex" the results are "/opt/wex/", "/opt/wex/keydb/", "/opt/wex/keydb/private/" and,
// without a final slash, "/opt/wex/utilities".
int setDirectories(const char* dir) {
    const std::string_view base = dir != nullptr ? dir : "";
    const std::string_view slash = slashIfMissing(base);
    if (!joinInto(destdir, {base, slash}) || !joinInto(uninstdir, {base, slash}) ||
        !joinInto(certdir, {base, slash, "keydb/"}) ||
        !joinInto(privatedir, {base, slash, "keydb/private/"}) ||
        !joinInto(clientdir, {base, slash, "utilities"})) {
        SETUP_ERROR("Error: a directory below %s does not fit", base.data());
        return 0;
    }
    return setAgentFilesTargets();
}

int setAgentFilesTargets() {
    char dir[kInstallPathSize] = {};
    if (retrieveCfgDir(dir) != 1 || !joinInto(confdir, {dir})) return 0;
    for (int slot = 0; slot < kFileSlotCount; ++slot) {
        const char* source = inst_srcfiles[slot];
        char* target = inst_destfiles[slot];
        const SlotTarget& where = kSlotTargets[slot];
        const std::string_view into = where.dir;
        bool ok = true;
        // The template's target has a fixed name and is set even when the slot has no source.
        if (slot == SLOT_CONF_TEMPLATE) {
            ok = joinInto(target, kInstTextSize, {confdir, kTemplateName});
        } else if (source[0] == '\0') {
            target[0] = '\0';
        } else {
            const char* name = getFileName(source);
            // The separator is added only where the directory lacks one, as clientdir does. With
            // destdir "/opt/wex/", slot 0 and source "/tmp/a.bin" give "/opt/wex/new_a.bin"; a
            // source without a directory part is used whole.
            ok = joinInto(
                target, kInstTextSize,
                {into, slashIfMissing(into), where.prefix, name != nullptr ? name : source});
        }
        if (!ok) {
            SETUP_ERROR("Error: a target path does not fit");
            return 0;
        }
    }
    return setMoreAgentFilesTargets();
}

int setMoreAgentFilesTargets() {
    return 1;
}

int copyAgentFiles() {
    for (int slot = 1; slot < kFileSlotCount; ++slot) {
        // Only the two key-store directories are created on demand. For the other slots null skips
        // that step, so their directories must already exist.
        const char* dir = slot == SLOT_SERVER_CERT    ? certdir
                          : slot == SLOT_PRIVATE_CERT ? privatedir
                                                      : nullptr;
        if (!copySlotFile(inst_srcfiles[slot], inst_destfiles[slot], dir, slot == SLOT_PRIVATE_CERT,
                          false))
            return -4;
    }
    return 0;
}

// Works out its own target from the configuration directory, so it depends on the template's
// source slot but not on an earlier setFilesToCopy. An empty source is an error here, whereas
// copySlotFile skips it.
int copyAgentIniFile() {
    char dir[kInstallPathSize] = {};
    char target[kInstTextSize] = {};
    const char* source = inst_srcfiles[SLOT_CONF_TEMPLATE];
    // Replaced whole: the agent never reads half a configuration.
    if (retrieveCfgDir(dir) != 1 || !joinInto(target, {dir, kTemplateName}) || source[0] == '\0' ||
        copyFileAtomically(source, target) != 0) {
        SETUP_ERROR("Error copying file %s to %s", source, target);
        return -4;
    }
    SETUP_TRACE("Copying file %s to %s ... successful", source, target);
    return 0;
}

// Returns the global buffer itself: empty until setDirectories has run, and changed by its next
// call.
const char* getAgentFilesPath() {
    return destdir;
}

int setMoreParameters() {
    return 0;
}

// Empty when the response file named no directory; the pointer leads into inst_params, so a later
// setParametersNew changes the text behind it.
const char* getNyxInstallPath() {
    return inst_params.nyxDestinationDir;
}

// 0 or 1 as the flag kind stores it, and 0 while no response file has set it.
int getNyxSingleUserMode() {
    return inst_params.nyxSingleUserMode;
}

}  // namespace wex::setup
