// The agent's directory layout and the creation of its directories.
#include "common/base_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "common/config_store.h"
#include "common/text_utils.h"
#include "common/trace.h"
#include "lumlog/lum_event.h"
#include "wex/system_root.h"

char baseDir[kBaseDirPathSize];
char baseDataDir[kBaseDirPathSize];
char confDir[kBaseDirPathSize];
char tempDir[kBaseDirPathSize];
char cacheDir[kBaseDirPathSize];
char keyDir[kBaseDirPathSize];
char scannerDir[kBaseDirPathSize];
char scannerDefaultDir[kBaseDirPathSize];
char uploadDir[kBaseDirPathSize];
char qorvexDir[kBaseDirPathSize];
char ponDir[kBaseDirPathSize];
char nlsDir[kBaseDirPathSize];

namespace {

constexpr mode_t kAgentDirMode = 0700;

LumObject* coreLogger() {
    return traceLoggers[TRACE_CORE];
}

// Clears buffer and copies at most size - 1 characters of text.
void clearAndCopy(char* buffer, std::size_t size, std::string_view text) {
    if (buffer == nullptr || size == 0) return;
    std::memset(buffer, 0, size);
    (void)copyBounded(buffer, size, text);
}

// buffer := first + "/" + second, each append bounded to the buffer.
void joinBounded(char (&buffer)[kBaseDirPathSize], const char* first, std::string_view second) {
    std::string joined(first, strnlen(first, kBaseDirPathSize - 1));
    joined += '/';
    joined += second;
    clearAndCopy(buffer, sizeof buffer, joined);
}

// The temporary directory, default or configured, may sit in a
// world-writable place where anyone may have made it first: only one of the
// agent's own user, not a link and not writable by others, is used.
bool tempDirIsSafe(const char* path) {
    std::string_view wanted(path);
    while (wanted.size() > 1 && wanted.back() == '/') wanted.remove_suffix(1);
    // Without the trailing slashes, so that lstat looks at a link itself.
    const std::string name(wanted);
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// One of the agent's directories, with its trace and error texts.
struct AgentDir {
    const char* traceFormat;
    const char* errorFormat;
};
constexpr AgentDir kTempDir{"agent temp dir %s, made with rc=%d",
                            "Error on making agent temp dir %s"};
constexpr AgentDir kCacheDir{"agent cache dir %s, made with rc=%d",
                             "Error on making agent cache dir %s"};
constexpr AgentDir kScannerDir{"agent scanner dir %s, made with rc=%d",
                               "Error on making agent scanner dir %s"};
constexpr AgentDir kUploadDir{"agent upload dir %s, made with rc=%d",
                              "Error on making agent upload dir %s"};
constexpr AgentDir kQorvexDir{"agent qorvex dir %s, made with rc=%d",
                              "Error on making agent qorvex dir %s"};

// The directory the last buildDirs could not use; empty after a success.
std::string unusableDir;

// Creates one of the agent's directories; false (reported) on failure.
bool makeAgentDir(char* path, const AgentDir& dir) {
    unusableDir = path;
    const int rc = makeRecursiveDir(path, kAgentDirMode);
    LumLogDebugMax(coreLogger(), __FILE__, "buildDirs", __LINE__, dir.traceFormat, LUM_PARM_STRING,
                   path, LUM_PARM_INT, rc, LUM_PARM_END);
    if (rc == MAKE_DIR_CREATED || rc == MAKE_DIR_EXISTED) return true;
    Error(coreLogger(), __FILE__, "buildDirs", __LINE__, dir.errorFormat, LUM_PARM_STRING, path,
          LUM_PARM_END);
    return false;
}

}  // namespace

int getConfDir(char* buffer, std::size_t size) {
    clearAndCopy(buffer, size, wex::systemPath("/etc"));
    return 0;
}

int defaultTempDir(char* buffer, std::size_t size) {
    clearAndCopy(buffer, size, wex::systemPath("/tmp/ulvo"));
    return 0;
}

int getBaseDir() {
    clearAndCopy(baseDir, sizeof baseDir, "/");
    return 0;
}

int setPonDir() {
    joinBounded(ponDir, baseDir, "codeset");
    return 0;
}

int setNlsDir() {
    joinBounded(nlsDir, baseDir, "nls/%L/%N.cat");
    return 0;
}

int makeRecursiveDir(char* path, mode_t mode) {
    if (path == nullptr) return MAKE_DIR_ERROR;
    if (::mkdir(path, mode) == 0) return MAKE_DIR_CREATED;
    if (errno == EEXIST) return MAKE_DIR_EXISTED;
    if (errno != ENOENT) return MAKE_DIR_ERROR;
    char* slash = std::strrchr(path, '/');
    while (slash != nullptr && slash[1] == '\0') {
        *slash = '\0';
        slash = std::strrchr(path, '/');
    }
    if (slash == nullptr) return MAKE_DIR_ERROR;
    // The parent gets a buffer of its own, as long as the path needs.
    std::string parent(path, static_cast<std::size_t>(slash - path));
    if (parent.empty()) return MAKE_DIR_ERROR;
    if (makeRecursiveDir(parent.data(), mode) != MAKE_DIR_CREATED) return MAKE_DIR_ERROR;
    return ::mkdir(path, mode) == 0 ? MAKE_DIR_CREATED : MAKE_DIR_ERROR;
}

int buildDirs() {
    LumLogDebugMax(coreLogger(), __FILE__, "buildDirs", __LINE__, "Entry", LUM_PARM_END);
    LumLogDebugMax(coreLogger(), __FILE__, "buildDirs", __LINE__, "agent conf dir %s",
                   LUM_PARM_STRING, confDir, LUM_PARM_END);

    std::memset(tempDir, 0, sizeof tempDir);
    (void)getConfigurationValue(AGENT_TEMP_DIR, tempDir, static_cast<int>(sizeof tempDir));
    if (!makeAgentDir(tempDir, kTempDir)) return 1;
    if (!tempDirIsSafe(tempDir)) {
        LumLogDebugMin(coreLogger(), __FILE__, "buildDirs", __LINE__,
                       "agent temp dir %s is a symbolic link, not owned by the agent's user or "
                       "writable by group or others",
                       LUM_PARM_STRING, tempDir, LUM_PARM_END);
        Error(coreLogger(), __FILE__, "buildDirs", __LINE__, kTempDir.errorFormat, LUM_PARM_STRING,
              tempDir, LUM_PARM_END);
        return 1;
    }

    joinBounded(cacheDir, baseDataDir, "cache");
    if (!makeAgentDir(cacheDir, kCacheDir)) return 1;

    joinBounded(keyDir, baseDataDir, "keydb/");
    LumLogDebugMax(coreLogger(), __FILE__, "buildDirs", __LINE__, "agent key dir %s",
                   LUM_PARM_STRING, keyDir, LUM_PARM_END);

    joinBounded(scannerDir, baseDataDir, "scanner");
    if (!makeAgentDir(scannerDir, kScannerDir)) return 1;

    joinBounded(scannerDefaultDir, baseDataDir, "scanner_default");
    joinBounded(uploadDir, baseDataDir, "upload");
    if (!makeAgentDir(uploadDir, kUploadDir)) return 1;

    joinBounded(qorvexDir, baseDir, "qorvex");
    if (!makeAgentDir(qorvexDir, kQorvexDir)) return 1;

    unusableDir.clear();
    LumLogDebugMax(coreLogger(), __FILE__, "buildDirs", __LINE__, "Exit", LUM_PARM_END);
    return 0;
}

const char* unusableAgentDir() {
    return unusableDir.c_str();
}
