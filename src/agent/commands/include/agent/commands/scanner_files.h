// The scanner directory's configuration files and catalogues: their names by
// kind and version, fetching a missing version from the server or from a
// local directory, and removing files that no longer match the stored
// versions.
#pragma once

#include <cstddef>
#include <cstdint>

namespace wex::agent {

// A file version; major first, then minor.
struct DovVersion {
    std::int64_t major;
    std::int64_t minor;
};

constexpr DovVersion makeDovVersion(std::int64_t major, std::int64_t minor) {
    return {major, minor};
}
// -1 a older, 0 equal, 1 a newer.
[[nodiscard]] int cmpDovVersion(DovVersion a, DovVersion b);

enum ScannerFileType : int {
    SCANNER_FILE_HW_CONFIG = 0,
    SCANNER_FILE_FULL_HW_CONFIG = 1,
    SCANNER_FILE_LOCAL_SW_CONFIG = 2,
    SCANNER_FILE_REMOTE_SW_CONFIG = 3,
    SCANNER_FILE_USE_CONFIG = 4,
    SCANNER_FILE_CATALOG = 5,
    SCANNER_FILE_DEPENDENCY_CONFIG = 7,
};

// Buffers of file names, prefixes, extensions and version texts.
inline constexpr std::size_t kScannerNameSize = 256;

// One row of the files kept by the clean-up: the key (prefix, catalogues
// with their directory), the agent value of the major and of the minor
// version (-1: none).
struct ParamIdPair {
    const char* key;
    int majorId;
    int minorId;
};
constexpr ParamIdPair makeParamIdPair(const char* key, int majorId, int minorId) {
    return {key, majorId, minorId};
}

// The version now present (held when nothing was obtained). localDirectory
// null or empty downloads from the server; platform empty for the
// non-catalogue kinds; outHash may be null.
DovVersion updateScannerFile(int type, const char* localDirectory, const char* platform,
                             std::int64_t hash, DovVersion held, DovVersion wanted,
                             std::int64_t* outHash);
DovVersion updateScannerFileLocal(int type, const char* localDirectory, const char* platform,
                                  DovVersion held, DovVersion wanted);
DovVersion updateScannerFileRemote(int type, const char* platform, std::int64_t hash,
                                   DovVersion held, std::int64_t* outHash);

enum DownloadFileResult : int {
    DOWNLOAD_FILE_FAILED = 0,
    DOWNLOAD_FILE_DONE = 1,
    DOWNLOAD_FILE_NO_CONNECTION = 3,
    DOWNLOAD_FILE_NO_LIST = 5,
};
// Service 26 into destinationDirectory: a DownloadFileResult; outVersion
// receives the version answered on 1.
[[nodiscard]] int dovDownloadFileFunction(int type, const char* platform,
                                          const char* destinationDirectory, std::int64_t hash,
                                          DovVersion held, std::int64_t* outHash,
                                          DovVersion* outVersion);

// prefix + major + "." + minor into a kScannerNameSize buffer: 0, non-zero
// for an unknown type, 6 when a number cannot be written.
[[nodiscard]] int buildScannerFileBasename(char* buffer, int type, DovVersion version);
// Splits prefix, version and extension (with its dot) into kScannerNameSize
// buffers: 1, or 0 when the name has no such parts.
[[nodiscard]] int tokenizeScannerFilename(const char* name, char* prefixOut,
                                          DovVersion* versionOut, char* extensionOut);
// 1 keep, 0 remove (subdirectory empty, or "/Solaris" and the like).
[[nodiscard]] int isScannerFileAllowed(const char* name, const char* subdirectory);
// Removes outdated files below scannerDir + subdirectory (empty: all).
void cleanUpScannerDir(const char* subdirectory);
// Removes trailing '/' and '\' in place.
void stripOsSepChar(char* text);

// A decimal of a downloaded value or file name: what aToDovInt64 reads,
// accepted when it is not 0 or the text begins with '0'.
[[nodiscard]] bool readDovDecimal(const char* text, std::int64_t* out);

// The directory of a platform's catalogues ("k9/OS" lives in "OS900").
const char* scannerPlatformDirectory(const char* platform);

}  // namespace wex::agent
