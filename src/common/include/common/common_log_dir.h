// The family's common log directory: found through a small shared properties
// file (created with the default directory when missing), with the agent's
// sub-directories below it and a free-space check.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace tcd {

// Buffers that receive the common directory; the text is at most 511 characters.
inline constexpr int kCommonDirSize = 512;
// Mode of the common directories.
inline constexpr mode_t kCommonDirMode = 0771;
// Mode of the shared properties file.
inline constexpr mode_t kLogPropFileMode = 0664;
// Free space the common directory needs: 30 MiB.
inline constexpr uint64_t kCommonSpaceNeeded = 31457280;

// Pinned result codes of this module.
enum TcdResult : int {
    TCD_OK = 0,
    TCD_DIR_FAILURE = 2,
    TCD_CREATED = 3,
    TCD_EXISTED = 4,
    TCD_PROP_FILE_FAILURE = 5,
    TCD_NO_SPACE = 6,
};

// Full path of the shared properties file, and the default common directory.
const char* logPropFilePath();
const char* defaultCommonDir();

// The common directory into buffer (kCommonDirSize bytes): read from the
// shared file, or written there as the default; then its sub-directories are
// made and its free space is checked. 0, 5, 2 or 6.
[[nodiscard]] int MorvelCommonDir(char* buffer);
// The value of the first "morvel_common_dir" line of the shared file. 0; 5
// when the file, that line or its '=' is missing, or the value is empty or too long.
[[nodiscard]] int OpenLogPropFile(char* buffer);
// Writes the shared file naming the default directory, which goes into
// buffer. 0, or 5.
[[nodiscard]] int CreateLogPropFile(char* buffer);
// Makes the agent's sub-directories below dir (mode 0771). 0, or 2 at the
// first that cannot be made.
[[nodiscard]] int CreateCommonDirs(const char* dir);
// 0 when the file system holding dir has 30 MiB free, else 6.
[[nodiscard]] int CheckCommonSpace(const char* dir);
// Whether that many free blocks of that fragment size make 30 MiB.
[[nodiscard]] bool commonSpaceSufficient(uint64_t freeBlocks, uint64_t fragmentSize);
// Makes path and its missing parents with exactly mode (whatever the umask).
// 3 created, 4 existed, 2 failure.
[[nodiscard]] int mkdir_p(const char* path, mode_t mode);
// 1 when path cannot be examined (does not exist), else 0.
[[nodiscard]] int checkPath(const char* path);

}  // namespace tcd
