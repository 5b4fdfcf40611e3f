// Certificate polling: key databases dropped into the key directory's
// private/ directory are imported one after the other until one is taken
// and the communication is switched to client authentication.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "agent/cli/cert_import.h"
#include "agent/commands/command_functions.h"
#include "agent/schedule/queue_ops.h"
#include "agent/state/agent_trace.h"
#include "common/base_dir.h"
#include "common/file_utils.h"
#include "common/list.h"
#include "security/keystore.h"
#include "wex/unique_fd.h"

namespace wex::agent {

namespace {

// Takes the first key database in the drop directory that both imports and survives a
// configuration reload, then removes the polling command from the queue. A run checks the
// directory, lists the candidates, loads the default password and passes each acceptable file to
// tryCandidate, whose Step decides whether the loop goes on, ends well or fails the command. Until
// a candidate succeeds, nothing here dequeues the command.
constexpr std::size_t kDropPathSize = 512;
constexpr const char* kDropDirName = "private";
constexpr const char* kCandidateSuffix = "kdb";
constexpr mode_t kDropDirMode = 0700;

// The password never outlives the run in memory.
struct Password {
    std::string text;
    // Building a std::string from a null pointer is undefined, so null becomes an empty text.
    explicit Password(const char* value) : text(value != nullptr ? value : "") {}
    // With copying deleted there is one buffer for the destructor to wipe.
    Password(const Password&) = delete;
    Password& operator=(const Password&) = delete;
    ~Password() {
        // Writing through a volatile pointer keeps the compiler from dropping these stores, which
        // it could otherwise do because the string is destroyed right after.
        volatile char* p = text.data();
        for (std::size_t i = 0; i < text.size(); ++i) p[i] = '\0';
    }
};

std::string dropDirectory() {
    // Trailing slashes are cut so that exactly one separates the parts: "/a/keys//" gives
    // "/a/keys/private".
    std::string dir(keyDir);
    while (!dir.empty() && dir.back() == '/') dir.pop_back();
    dir += '/';
    dir += kDropDirName;
    if (dir.size() >= kDropPathSize) dir.resize(kDropPathSize - 1);
    return dir;
}

// The drop directory must be the agent user's own and closed to others, as
// whoever can write there chooses what the agent trusts. A missing one is
// made so; one open to others is closed; anything else is refused.
bool dropDirectoryUsable(const std::string& dir) {
    struct stat st {};
    // lstat is used so that a symbolic link is seen as a link and refused below, not followed to
    // its target.
    if (::lstat(dir.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            SERVICES_ERROR("Drop directory %s cannot be examined: %s", dir.c_str(),
                           std::strerror(errno));
            return false;
        }
        // The second lstat fills st for the new directory, because the checks below apply to it as
        // well.
        if (dov_mkdir(dir.c_str()) != 0 || ::lstat(dir.c_str(), &st) != 0) {
            SERVICES_ERROR("Drop directory %s could not be created.", dir.c_str());
            return false;
        }
    }
    if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode)) {
        SERVICES_ERROR("Drop directory %s refused: not a directory.", dir.c_str());
        return false;
    }
    if (st.st_uid != ::geteuid()) {
        SERVICES_ERROR("Drop directory %s refused: not owned by the agent's user.", dir.c_str());
        return false;
    }
    // The mask includes the set-id and sticky bits, so only exactly 0700 passes at once. 0755 and
    // 01700 both go on to be corrected.
    if ((st.st_mode & 07777) == kDropDirMode) return true;
    // The mode is changed through a descriptor whose inode and device match those examined above.
    // If the path was replaced in between, the comparison fails and the replacement keeps its
    // mode.
    const wex::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat opened {};
    if (!fd.valid() || ::fstat(fd.get(), &opened) != 0 || opened.st_ino != st.st_ino ||
        opened.st_dev != st.st_dev || ::fchmod(fd.get(), kDropDirMode) != 0) {
        SERVICES_ERROR("Drop directory %s refused: its mode %o cannot be set to 700.", dir.c_str(),
                       static_cast<int>(st.st_mode & 07777));
        return false;
    }
    SERVICES_ERROR("Drop directory %s had mode %o: set to 700.", dir.c_str(),
                   static_cast<int>(st.st_mode & 07777));
    return true;
}

// A candidate is a regular file of the agent's user that nobody else may
// change; a symbolic link is never followed.
bool candidateUsable(const char* path) {
    // The first failing test supplies the reason. Only write permission for group or others
    // matters here: mode 0644 passes and 0664 is refused.
    struct stat st {};
    const char* reason = nullptr;
    if (::lstat(path, &st) != 0)
        reason = "cannot be examined";
    else if (!S_ISREG(st.st_mode))
        reason = "not a regular file";
    else if (st.st_uid != ::geteuid())
        reason = "not owned by the agent's user";
    else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        reason = "writable by other users";
    if (reason == nullptr) return true;
    SERVICES_ERROR("Key database %s refused: %s.", path, reason);
    return false;
}

// Next gives up this candidate only, Imported ends the search with success, and Stop fails the
// whole command.
enum class Step { Next, Imported, Stop };

// What the import and the reload of one candidate mean for the run.
Step tryCandidate(const char* path, const Password& password) {
    SERVICES_TRACE("Trying to import certificate %s", path);
    const int rc = impCert(path, password.text.c_str());
    SERVICES_TRACE("impCert called, returning %d", rc);
    // Codes 0 and 9 lead on to the reload, and the listed failures concern this file alone. Any
    // other value, such as 5, reaches the default and stops the run.
    switch (rc) {
        case -1:
            SERVICES_ERROR("Internal error occured, stop the command");
            return Step::Stop;
        case 1:
        case 2:
        case 3:
        case 4:
        case 6:
        case 7:
        case 8:
        case 10:
            SERVICES_TRACE("Error during importing, processing next file");
            return Step::Next;
        case 0:
        case 9:
            break;
        default:
            SERVICES_ERROR("Unknwon return code, stop the command");
            return Step::Stop;
    }
    SERVICES_TRACE("Import was ok, go on");
    // An import counts only once the configuration reloads. Results 1, 5 and 6 still let the next
    // file be tried, while every other nonzero result ends the command.
    const int rr = reloadConfiguration();
    SERVICES_TRACE("reloadConfiguration called, returning %d", rr);
    switch (rr) {
        case 0:
            SERVICES_TRACE("The reload of configuration was ok!");
            return Step::Imported;
        case 1:
        case 5:
        case 6:
            SERVICES_TRACE("Error during reload of configuration, processing next file");
            return Step::Next;
        case -1:
        case 21:
            SERVICES_ERROR("Internal error occured, stop the command");
            return Step::Stop;
        default:
            SERVICES_ERROR("Unkwnon error occured, stop the command");
            return Step::Stop;
    }
}

}  // namespace

// CMD_DONE does not mean that a certificate was taken: it is also returned when no candidate was
// found or each one was passed over.
int dovCertificatePollingCommand(CommandRequest* /*request*/, void* /*arg*/) {
    const std::string dir = dropDirectory();
    // Each list record has room for one path of kDropPathSize bytes, and the owning handle
    // releases the list on every return.
    UniqueList files(createList(kDropPathSize));
    if (files == nullptr) {
        SERVICES_ERROR("dovCertificatePollingCommand - Error allocating files list");
        return CMD_FAILED;
    }
    // A refused directory is treated like an empty one, so the run ends as done and the password
    // is not loaded.
    const int count =
        dropDirectoryUsable(dir) ? getFiles(files.get(), dir.c_str(), kCandidateSuffix) : 0;
    SERVICES_TRACE("Scanning directory %s to search for *.kdb files, found %d", dir.c_str(), count);
    if (count >= 1) {
        // The password is fetched only after its load returned 0; otherwise the null pointer fails
        // the command before any file is tried.
        const char* deployed = loadDefaultKeyDbPassword(keyDir) == 0 ? getDefaultKeyDbPassword()
                                                                     : nullptr;
        if (deployed == nullptr) {
            SERVICES_ERROR(
                "dovCertificatePollingCommand - No usable default key database password");
            return CMD_FAILED;
        }
        // One copy serves all candidates and is wiped on each way out of this block, including the
        // early return.
        const Password password(deployed);
        int tried = 0;
        // A null position asks for the first record, and each later call continues from the
        // current one. Candidates skipped by continue also raise tried, so at most count records
        // are visited.
        for (const void* r = getNext(files.get(), nullptr); r != nullptr && tried < count;
             r = getNext(files.get(), r), ++tried) {
            const char* path = static_cast<const char*>(r);
            if (!candidateUsable(path)) continue;
            const Step step = tryCandidate(path, password);
            if (step == Step::Stop) return CMD_FAILED;
            if (step == Step::Imported) {
                // Dequeuing happens only after a successful reload, and the break leaves the
                // remaining candidates untouched.
                SERVICES_TRACE("Dequeuing the command...");
                (void)dequeueCommand(dovCertificatePollingCommand, nullptr);
                break;
            }
        }
    }
    SERVICES_TRACE("dovCertificatePollingCommand successful");
    return CMD_DONE;
}

}  // namespace wex::agent
