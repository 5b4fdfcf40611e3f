// The front end's upload preparation (a flat copy of the upload directory)
// and the clean-ups of a clone preparation; the agent's process id as text.
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cstring>
#include <mutex>
#include <string>

#include "agent/commands/cmdfuncs.h"
#include "agent/state/agent_trace.h"
#include "common/base_dir.h"
#include "common/common_log_dir.h"
#include "common/file_utils.h"

namespace wex::agent {

namespace {

// Builds a fresh temp directory of copies inside the upload directory, removes the cache, upload,
// log and first-failure directories, and supplies the process id as text. The functions do not
// call each other, and only the id text is shared state, guarded by its mutex. Their results
// differ in sense: dovAgentPrepareUpload returns 1 for success, while the two delete functions
// return 0.
constexpr std::size_t kPathTextSize = 512;
constexpr std::size_t kPidTextSize = 16;

// lstat looks at the entry itself, so a dangling symbolic link still exists. A path that cannot be
// examined counts as absent.
bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Filled once; the mutex keeps two first callers from writing it together.
std::array<char, kPidTextSize> pidText{};
std::mutex pidLock;

}  // namespace

int dovAgentPrepareUpload(CommandRequest* /*request*/, void* /*arg*/) {
    const std::string temp = std::string(uploadDir) + "/" + "temp";
    if (temp.size() >= kPathTextSize) {
        CORE_ERROR("Could not build full path %s%s%s . Buffer too small.", uploadDir, "/", "temp");
        return 0;
    }
    // A leftover from an earlier run goes first, so the copy starts from an empty directory.
    if (exists(temp) && dov_rmdir(temp.c_str()) != 0) {
        CORE_ERROR("Could not delete %s .", temp.c_str());
        return 0;
    }
    if (dov_mkdir(temp.c_str()) != 0) {
        CORE_ERROR("%s could not be created.", temp.c_str());
        return 0;
    }
    // copyFileToDir skips what is already in the temporary directory.
    if (foreachDirEntry(uploadDir, copyFileToDir, const_cast<char*>(temp.c_str()), 1) == 0) {
        // foreachDirEntry signals failure with 0, the reverse of dov_rmdir and dov_mkdir above.
        CORE_ERROR("error while copying files from upload directory.");
        return 0;
    }
    return 1;
}

// A missing directory counts as done. A failed removal sets the result to 1, and the next
// directory is still tried.
int deleteCacheUploadFiles() {
    int result = 0;
    const std::pair<const char*, const char*> dirs[] = {{cacheDir, "Cache"}, {uploadDir, "Upload"}};
    for (const auto& [dir, label] : dirs) {
        if (!exists(dir)) continue;
        if (dov_rmdir(dir) != 0) {
            CLI_ERROR("%s dir could not be deleted. No further cleanup done.", label);
            result = 1;
        }
    }
    return result;
}

int deleteLogAndFfdcFiles() {
    char common[tcd::kCommonDirSize] = {};
    if (const int rc = tcd::MorvelCommonDir(common); rc != 0) return rc;
    // strnlen bounds the text even if the buffer holds no terminator.
    std::string dir(common, strnlen(common, sizeof common));
    while (!dir.empty() && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
    const std::string ffdc = dir + "/HAL/ffdc/agent";
    const std::string logs = dir + "/HAL/logs/agent";
    if (ffdc.size() >= kPathTextSize || logs.size() >= kPathTextSize) return 0;
    for (const std::string& path : {ffdc, logs})
        if (exists(path)) (void)dov_rmdir(path.c_str());
    return 0;
}

// The buffer must hold kPidTextSize bytes, since the whole array is copied however short the id
// is.
char* getAgentPid(char* buffer) {
    const std::lock_guard<std::mutex> hold(pidLock);
    // A zero first byte marks the text as not yet computed. to_chars writes no terminator, so the
    // last byte is kept out of its range and stays zero.
    if (pidText[0] == '\0')
        (void)std::to_chars(pidText.data(), pidText.data() + pidText.size() - 1,
                            static_cast<int>(::getpid()));
    std::memcpy(buffer, pidText.data(), pidText.size());
    return buffer;
}

}  // namespace wex::agent
