// Common log directory lookup, creation and free-space check. Failures come
// back as result codes only; nothing is traced, since the logs may not exist yet.
#include "common/common_log_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>

#include "common/atomic_file.h"
#include "wex/system_root.h"

namespace tcd {
namespace {

constexpr std::string_view kKey = "morvel_common_dir";

constexpr std::array<const char*, 5> kSubDirs = {
    "HAL/logs/agent/trace", "HAL/logs/agent/message", "HAL/logs/install/trace",
    "HAL/ffdc/agent",       "HAL/scripts/agent",
};

struct State {
    std::string propDir = wex::systemPath("/etc/hollix/morvel/common/cfg");
    std::string propFile = propDir + "/log.properties";
    std::string defaultDir = wex::systemPath("/var/hollix/morvel/common");
};
const State& state() {
    static const State s;
    return s;
}

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view kSpace = " \t\r\n\v\f";
    const auto first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(kSpace);
    return text.substr(first, last - first + 1);
}

// Copies a text known to fit (shorter than kCommonDirSize).
void copyDir(char* buffer, std::string_view text) {
    const std::size_t n = std::min(text.size(), static_cast<std::size_t>(kCommonDirSize - 1));
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

}  // namespace

const char* logPropFilePath() {
    return state().propFile.c_str();
}
const char* defaultCommonDir() {
    return state().defaultDir.c_str();
}

namespace {

// OpenLogPropFile; unreadable tells a file that is there but cannot be opened.
int readLogPropFile(char* buffer, bool& unreadable) {
    unreadable = false;
    if (buffer == nullptr) return TCD_PROP_FILE_FAILURE;
    buffer[0] = '\0';
    std::ifstream in(state().propFile);
    if (!in) {
        unreadable = errno != ENOENT && errno != ENOTDIR;
        return TCD_PROP_FILE_FAILURE;
    }
    std::string line;
    while (std::getline(in, line)) {
        // The line is text: it ends at a NUL byte, so NULs after the '=' leave
        // an empty value, not one that names the working directory.
        const std::string_view text = trimmed(std::string_view(line.c_str()));
        // The key must be exactly "morvel_common_dir": a longer key that merely
        // starts so is another setting.
        const auto equals = text.find('=');
        if (trimmed(text.substr(0, equals)) != kKey) continue;
        // Only the first such line counts, usable or not.
        if (equals == std::string_view::npos) return TCD_PROP_FILE_FAILURE;
        const std::string_view value = trimmed(text.substr(equals + 1));
        // An empty value would put the common tree at the file-system root.
        if (value.empty() || value.size() >= static_cast<std::size_t>(kCommonDirSize)) {
            return TCD_PROP_FILE_FAILURE;
        }
        copyDir(buffer, value);
        return TCD_OK;
    }
    return TCD_PROP_FILE_FAILURE;
}

}  // namespace

int MorvelCommonDir(char* buffer) {
    if (buffer == nullptr) return TCD_PROP_FILE_FAILURE;
    bool unreadable = false;
    if (readLogPropFile(buffer, unreadable) != TCD_OK) {
        // A file that cannot be read just now (no descriptor left, an I/O
        // error) may name another directory: it is not replaced by the default.
        if (unreadable) return TCD_PROP_FILE_FAILURE;
        const int created = CreateLogPropFile(buffer);
        if (created != TCD_OK) return created;
    }
    if (CreateCommonDirs(buffer) != TCD_OK) return TCD_DIR_FAILURE;
    return CheckCommonSpace(buffer);
}

int OpenLogPropFile(char* buffer) {
    bool unreadable = false;
    return readLogPropFile(buffer, unreadable);
}

int CreateLogPropFile(char* buffer) {
    if (buffer == nullptr) return TCD_PROP_FILE_FAILURE;
    const State& s = state();
    if (checkPath(s.propDir.c_str()) != 0 &&
        mkdir_p(s.propDir.c_str(), kCommonDirMode) == TCD_DIR_FAILURE) {
        return TCD_PROP_FILE_FAILURE;
    }
    copyDir(buffer, s.defaultDir);
    const std::string text = std::string(kKey) + "=" + s.defaultDir;
    // Replaced whole, so that a crash or a full disk leaves the old file; the
    // exact bits, whatever the process's file-creation mask.
    if (replaceFileWithMode(s.propFile.c_str(), text, kLogPropFileMode) != 0) {
        return TCD_PROP_FILE_FAILURE;
    }
    return TCD_OK;
}

int CreateCommonDirs(const char* dir) {
    if (dir == nullptr || std::strlen(dir) >= static_cast<std::size_t>(kCommonDirSize)) {
        return TCD_DIR_FAILURE;
    }
    for (const char* sub : kSubDirs) {
        const std::string path = std::string(dir) + "/" + sub;
        if (checkPath(path.c_str()) != 0 &&
            mkdir_p(path.c_str(), kCommonDirMode) == TCD_DIR_FAILURE) {
            return TCD_DIR_FAILURE;
        }
    }
    return TCD_OK;
}

bool commonSpaceSufficient(uint64_t freeBlocks, uint64_t fragmentSize) {
    // A file system that reports no fragment size cannot be measured.
    if (fragmentSize == 0) return false;
    return freeBlocks >= kCommonSpaceNeeded / fragmentSize;
}

int CheckCommonSpace(const char* dir) {
    struct statvfs fs {};
    if (dir == nullptr || ::statvfs(dir, &fs) != 0) return TCD_NO_SPACE;
    return commonSpaceSufficient(fs.f_bfree, fs.f_frsize) ? TCD_OK : TCD_NO_SPACE;
}

int mkdir_p(const char* path, mode_t mode) {
    if (path == nullptr || path[0] == '\0') return TCD_DIR_FAILURE;
    if (::mkdir(path, mode) != 0) {
        if (errno == EEXIST) return TCD_EXISTED;
        if (errno != ENOENT) return TCD_DIR_FAILURE;
        std::string self(path);
        while (self.size() > 1 && self.back() == '/') self.pop_back();
        const auto slash = self.rfind('/');
        if (slash == std::string::npos || slash == 0) return TCD_DIR_FAILURE;
        if (mkdir_p(self.substr(0, slash).c_str(), mode) != TCD_CREATED) return TCD_DIR_FAILURE;
        if (::mkdir(self.c_str(), mode) != 0) return TCD_DIR_FAILURE;
    }
    if (::chmod(path, mode) != 0) return TCD_DIR_FAILURE;
    return TCD_CREATED;
}

int checkPath(const char* path) {
    struct stat st {};
    return path == nullptr || ::stat(path, &st) != 0 ? 1 : 0;
}

}  // namespace tcd
