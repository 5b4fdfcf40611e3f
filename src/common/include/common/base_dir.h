// The agent's directory layout: the process-wide directory paths computed
// once at start from the installation and data directories, and the
// creation of the directories the agent writes into.
#pragma once

#include <sys/types.h>

#include <cstddef>

inline constexpr std::size_t kBaseDirPathSize = 1024;

// Written by the main thread at start-up only; read-only afterwards.
extern char baseDir[kBaseDirPathSize];      // agent_base_dir (key 19)
extern char baseDataDir[kBaseDirPathSize];  // agent_base_data_dir (key 20), else baseDir
extern char confDir[kBaseDirPathSize];
extern char tempDir[kBaseDirPathSize];
extern char cacheDir[kBaseDirPathSize];
extern char keyDir[kBaseDirPathSize];  // ends with "/"
extern char scannerDir[kBaseDirPathSize];
extern char scannerDefaultDir[kBaseDirPathSize];
extern char uploadDir[kBaseDirPathSize];
extern char qorvexDir[kBaseDirPathSize];
extern char ponDir[kBaseDirPathSize];
extern char nlsDir[kBaseDirPathSize];

// Results of makeRecursiveDir.
enum MakeDirResult : int {
    MAKE_DIR_ERROR = 2,
    MAKE_DIR_CREATED = 3,
    MAKE_DIR_EXISTED = 4,
};

// The configuration directory ("/etc" below the system root), cleared
// first and cut to size - 1 characters. 0.
int getConfDir(char* buffer, std::size_t size);
// The default temporary directory ("/tmp/ulvo" below the system root), the
// same way. 0.
int defaultTempDir(char* buffer, std::size_t size);
// Sets baseDir to "/". 0.
int getBaseDir();
// ponDir := baseDir + "/codeset". 0.
int setPonDir();
// nlsDir := baseDir + "/nls/%L/%N.cat". 0.
int setNlsDir();
// Creates path with mode and its missing parents; trailing slashes are cut
// off in place when parents had to be made.
[[nodiscard]] int makeRecursiveDir(char* path, mode_t mode);
// Reads the temporary directory (key 22) and computes and creates the
// agent's directories. 0, or 1 when one cannot be made or the temporary
// directory is not safe to use (a symbolic link, another user's, or writable
// by group or others).
[[nodiscard]] int buildDirs();
// The directory a failed buildDirs could not make or use; empty after a
// success.
[[nodiscard]] const char* unusableAgentDir();
