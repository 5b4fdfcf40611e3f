// The registry nyx.ini of one installation: its record, file form and
// location, and the exploiter list it keeps.
#pragma once

#include <string>
#include <string_view>

#include "nyxinst/nyx_version.h"

namespace wex::nyxinst {

class Installer;

struct NyxIni {
    NyxVersion version;
    std::string buildDate;   // yy/mm/dd
    std::string exploiters;  // each identifier followed by ':'
    std::string homeDirectory;
    std::string configRootDirectory;
};

// Results of loadNyxIniFromFile.
enum NyxIniStatus : int {
    NYXINI_OK = 0,
    NYXINI_CANNOT_OPEN = 1,
    NYXINI_KEY_MISSING = 2,  // NYX_Version, NYX_Exploiters or NYX_HomeDirectory
    NYXINI_BAD_VERSION = 3,
};

inline constexpr char kNyxIniName[] = "nyx.ini";

// Reads a registry into ini (only checks with none).
[[nodiscard]] int loadNyxIniFromFile(const std::string& path, NyxIni* ini);
// Writes the registry whole, backing up (with backups on) or journaling the
// old file as created. 0; the backup's status; 2 when it cannot be written;
// the write status of a failure (the old file then stays); FM_CANNOT_WRITE
// for a value holding a line break, which would add a line.
[[nodiscard]] int saveNyxIniToFile(Installer& installer, const std::string& path,
                                   const NyxIni& ini);

// The real user's home directory below the system root; empty when unknown.
std::string getHomeDir();
// The registry's directory and file of the install type.
std::string getNyxIniLocation(bool local);
std::string getNyxIniFilename(bool local);
// The journal of a run of that install type, beside the registry's directory.
std::string getJournalFilename(bool local);

bool isExploiterInNyxIni(const NyxIni& ini, std::string_view id);
// Appends id and ':' unless listed; whether it was listed already.
bool addExploiterToNyxIni(NyxIni& ini, std::string_view id);
// Removes the first item equal to id with its ':'; -1 when not listed, 1 when
// the list still holds a separator, else 0.
int removeExploiterFromNyxIni(NyxIni& ini, std::string_view id);

}  // namespace wex::nyxinst
