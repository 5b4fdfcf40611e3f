// The registry nyx.ini: read, written whole, located, and its exploiter list.
#include "nyxinst/nyx_ini.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "line_reader.h"
#include "nyxinst/file_ops.h"
#include "nyxinst/installer.h"
#include "nyxinst/replace_file.h"
#include "nyxinst/settings.h"
#include "nyxinst/text_utils.h"
#include "wex/system_root.h"

namespace wex::nyxinst {

namespace {

// Reads and writes the registry as lines of "key = value" and works out where it lies for one user
// or for the whole system. saveNyxIniToFile builds the complete text with registryText and
// replaces the file under the installer's journal; loadNyxIniFromFile reads the same keys back
// into a NyxIni. The exploiters are a single value with ':' between the names, and the methods
// that look up, add and remove a name all rely on findItem to match whole names. Both directions
// refuse line breaks inside a value, as these would split it into two lines.
constexpr char kVersionKey[] = "NYX_Version";
constexpr char kBuildDateKey[] = "NYX_BuildDate";
constexpr char kHomeKey[] = "NYX_HomeDirectory";
constexpr char kExploitersKey[] = "NYX_Exploiters";
constexpr char kConfigRootKey[] = "NYX_ConfigRootDirectory";

bool holdsLineBreak(std::string_view value) {
    return value.find_first_of("\r\n") != std::string_view::npos;
}

std::string registryText(const NyxIni& ini) {
    char version[64];
    std::snprintf(version, sizeof version, "%d.%d.%d.%04d", ini.version.major, ini.version.minor,
                  ini.version.release, ini.version.build);
    std::string text;
    const auto line = [&text](const char* key, std::string_view value) {
        text += key;
        text += " = ";
        text += value;
        text += '\n';
    };
    line(kVersionKey, version);
    line(kBuildDateKey, ini.buildDate);
    line(kHomeKey, ini.homeDirectory);
    line(kExploitersKey, ini.exploiters);
    line(kConfigRootKey, ini.configRootDirectory);
    return text;
}

// Calls f with each non-empty item of the list and the item's position.
template <typename F>
bool findItem(std::string_view list, std::string_view id, F&& found) {
    // In "ab:abc:" the id "abc" is compared with positions 0 to 2, then 3 to 6, and found receives
    // 3 and 6. Empty items are skipped, so an empty id matches nothing.
    std::size_t start = 0;
    while (start <= list.size()) {
        const auto colon = list.find(':', start);
        const std::size_t end = colon == std::string_view::npos ? list.size() : colon;
        if (end > start && list.substr(start, end - start) == id) {
            found(start, end);
            // Returning at once is required: removeExploiterFromNyxIni erases from the very string
            // that list views, so list must not be read after found has run.
            return true;
        }
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    return false;
}

}  // namespace

// Values go straight into *ini as their lines are read, so a failed load can leave it partly
// filled. With a null ini the file is only checked. If a key is repeated, the last line wins.
int loadNyxIniFromFile(const std::string& path, NyxIni* ini) {
    NyxIni scratch;
    NyxIni& out = ini != nullptr ? *ini : scratch;
    bool haveVersion = false;
    bool haveExploiters = false;
    bool haveHome = false;
    int status = NYXINI_OK;
    const LineRead read = forEachLine(path, [&](std::string_view text) {
        // The split is at the first '=', so a value may contain more of them. Lines without one
        // are skipped.
        const auto equals = text.find('=');
        if (equals == std::string_view::npos) return true;
        const std::string key = trimmed(text.substr(0, equals));
        std::string value = trimmed(text.substr(equals + 1));
        // The writer refuses a value with a line break: such a value is
        // left out here, so the next save does not fail over it.
        if (holdsLineBreak(value)) {
            logLine("*** Warning: registry value of " + key + " holds a line break, ignored");
            return true;
        }
        if (key == kExploitersKey) {
            out.exploiters = std::move(value);
            haveExploiters = true;
        } else if (key == kVersionKey) {
            // A NUL would end the text the parser sees early.
            if (value.find('\0') != std::string::npos ||
                parseVersionString(value.c_str(), &out.version) != 0) {
                status = NYXINI_BAD_VERSION;
                return false;
            }
            haveVersion = true;
        } else if (key == kBuildDateKey) {
            out.buildDate = std::move(value);
        } else if (key == kHomeKey) {
            out.homeDirectory = std::move(value);
            haveHome = true;
        } else if (key == kConfigRootKey) {
            out.configRootDirectory = std::move(value);
        }
        return true;
    });
    if (read != LineRead::Done && status == NYXINI_OK) return NYXINI_CANNOT_OPEN;
    if (status != NYXINI_OK) return status;
    // The build date and the config root may be absent. For the three required keys an empty value
    // still counts as present.
    return haveVersion && haveExploiters && haveHome ? NYXINI_OK : NYXINI_KEY_MISSING;
}

int saveNyxIniToFile(Installer& installer, const std::string& path, const NyxIni& ini) {
    // Checked before anything is journaled, so a refusal leaves no event behind. The version needs
    // no check, as it is formatted from numbers.
    for (const std::string* value :
         {&ini.buildDate, &ini.homeDirectory, &ini.exploiters, &ini.configRootDirectory})
        if (holdsLineBreak(*value)) return FM_CANNOT_WRITE;
    const std::size_t before = installer.events.size();
    int status = journalReplacement(installer, path);
    if (status == FM_OK) status = replaceFile(path, registryText(ini), 0666, &installer);
    // A failed write changed nothing: a creation it journaled goes again
    // (a backup stays, for the rollback).
    if (status != FM_OK && installer.events.size() == before + 1) installer.events.pop_back();
    return status;
}

std::string getHomeDir() {
    // The home comes from the user database, not from the environment. The login name is tried
    // when the user id has no entry, and an empty result means that no home is known.
    const passwd* entry = ::getpwuid(::getuid());
    if (entry == nullptr) {
        const char* login = ::getlogin();
        if (login != nullptr) entry = ::getpwnam(login);
    }
    if (entry == nullptr || entry->pw_dir == nullptr || *entry->pw_dir == '\0') return {};
    return wex::systemPath(entry->pw_dir);
}

// A local request without a known home directory also gets the system location.
std::string getNyxIniLocation(bool local) {
    if (local) {
        const std::string home = getHomeDir();
        if (!home.empty()) return makeFileName(home, ".nyx");
    }
    return wex::systemPath("/etc/nyx");
}

std::string getNyxIniFilename(bool local) {
    return makeFileName(getNyxIniLocation(local), kNyxIniName);
}

std::string getJournalFilename(bool local) {
    // The journal lies beside the registry's directory, as in "/etc/nyx.journal", so it is still
    // there after an uninstall has removed that directory.
    return getNyxIniLocation(local) + ".journal";
}

bool isExploiterInNyxIni(const NyxIni& ini, std::string_view id) {
    return findItem(ini.exploiters, id, [](std::size_t, std::size_t) {});
}

// Returns whether the name was already listed, in which case nothing changes. Adding "b" to "a"
// gives "a:b:".
bool addExploiterToNyxIni(NyxIni& ini, std::string_view id) {
    if (isExploiterInNyxIni(ini, id)) return true;
    // A list whose last item lacks its separator would merge the two names.
    if (!ini.exploiters.empty() && ini.exploiters.back() != ':') ini.exploiters += ':';
    ini.exploiters += id;
    ini.exploiters += ':';
    return false;
}

int removeExploiterFromNyxIni(NyxIni& ini, std::string_view id) {
    const bool removed = findItem(ini.exploiters, id, [&ini](std::size_t start, std::size_t end) {
        // The name goes together with the colon after it, so removing "a" from "a:b:" leaves "b:".
        // The last item may have no colon to take.
        const bool colon = end < ini.exploiters.size();
        ini.exploiters.erase(start, end - start + (colon ? 1 : 0));
    });
    if (!removed) return -1;
    return ini.exploiters.find(':') != std::string::npos ? 1 : 0;
}

}  // namespace wex::nyxinst
