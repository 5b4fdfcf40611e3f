// Journaled file operations of the installer, their status codes, and the
// path and name-list helpers of its flows.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace wex::nyxinst {

class Installer;
class ZipFile;
struct ZipEntry;

enum FmStatus : int {
    FM_OK = 0,
    FM_CANNOT_OPEN_READ = 1,
    FM_CANNOT_OPEN_WRITE = 2,
    FM_CANNOT_CREATE = 3,
    FM_CANNOT_READ = 4,
    FM_CANNOT_WRITE = 5,
    FM_OUT_OF_SPACE = 6,
    FM_ACCESS_DENIED = 7,
    FM_CANNOT_CLOSE = 8,
    FM_CANNOT_RENAME = 9,
    FM_CANNOT_DELETE = 10,
    FM_CANNOT_CREATE_DIR = 11,
    FM_CANNOT_REMOVE_DIR = 12,
    FM_CANNOT_CHMOD = 13,
};

inline constexpr char ListSeparator[] = "|";

const char* fmErrorToString(int code);
// The status of a failed write: EACCES 7, ENOSPC 6, anything else 5.
int errnoToStatus(int error);

std::string getBackupName(const Installer& installer, const std::string& path);
// dir, a '/' unless dir ends with one, and name (an empty name keeps the '/').
std::string makeFileName(std::string_view dir, std::string_view name);
// The same, but an empty name gives dir unchanged.
std::string makeFileName_new(std::string_view dir, std::string_view name);
bool hasTrailingPathSeparator(std::string_view path);

// Copies the file to its backup name and journals B and C; a failed backup is
// removed. A file the run already journaled keeps its first backup.
[[nodiscard]] int backupFile(Installer& installer, const std::string& path);
// Journals that path is about to be written whole, once per run: with
// backups an existing file is backed up (B, C), else its creation (C).
[[nodiscard]] int journalReplacement(Installer& installer, const std::string& path);
// Makes room for a new file: with backups the old one becomes its backup (B),
// without them an existing entry is removed, so nothing is written through a link.
[[nodiscard]] int prepareTarget(Installer& installer, const std::string& path);
// A new target (an existing one is replaced), owner-only until written, then
// with the source's mode.
[[nodiscard]] int copyFileContents(const std::string& source, const std::string& target);
[[nodiscard]] int copyFile(Installer& installer, const std::string& source,
                           const std::string& target);
[[nodiscard]] int changeFileMode(Installer& installer, const std::string& path, mode_t mode);

// Writes one package entry to path (journaled C). The data must match the
// entry's size and CRC-32 (else FM_CANNOT_READ); mode 0: 0666 less the mask.
[[nodiscard]] int extractFile(Installer& installer, const ZipFile& zip, const ZipEntry& entry,
                              const std::string& path, mode_t mode);
// Extracts every entry whose name begins with prefix into targetDir, in
// archive order; names in excludeList are skipped, the path of each file
// goes to indexFile when given. A name whose part after the prefix holds a
// ".." component or a control character fails with FM_CANNOT_CREATE.
[[nodiscard]] int extractFiles(Installer& installer, const ZipFile& zip, std::string_view prefix,
                               const std::string& targetDir, mode_t mode,
                               std::string_view excludeList, std::FILE* indexFile);

// Creates every missing directory of path up to its last '/' (journaled D).
[[nodiscard]] int createPath(Installer& installer, const std::string& path, mode_t mode);
// Creates every missing directory of path including its last component;
// counter (when given) receives how many it created.
[[nodiscard]] int createPathNew(Installer& installer, const std::string& path, mode_t mode,
                                int* counter);
// Whether the journal already holds a backup or creation of path.
bool journaled(const Installer& installer, const std::string& path);
// A new file with content (an old entry is removed first, a link never
// followed), mode 0666 less the mask. 0 or the write status.
[[nodiscard]] int writeNewFile(const std::string& path, std::string_view content);
// mkdir with the mode (0777 for 0); the system's result.
int createDirectory(const std::string& path, mode_t mode);
int removeDirectory(const std::string& path);
// Appends the names of dir's entries but "." and ".."; how many it appended.
int enumerateFiles(const std::string& dir, std::vector<std::string>& names);

// Name lists: each item enclosed in ListSeparator on both sides.
void addToList(std::string& list, std::string_view item);
bool isInList(std::string_view list, std::string_view item);

}  // namespace wex::nyxinst
