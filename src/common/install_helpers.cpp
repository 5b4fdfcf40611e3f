// Installation helpers: configuration lookups, path resolution, copies,
// decoding, the agent program's start and stop, environment lists.
#include "common/install_helpers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/base_dir.h"
#include "common/child_process.h"
#include "common/file_utils.h"
#include "common/prop_file.h"
#include "common/text_utils.h"
#include "common/trace.h"
#include "lumlog/lum_event.h"
#include "wex/search_path.h"
#include "wex/system_root.h"
#include "wex/unique_fd.h"
#include "wex/write_all.h"

namespace {

// Counts attempts, not waits: copyFileBits pauses one second between attempts, so forty failed
// removals mean 39 pauses before it gives up.
constexpr int kCopyRemoveTries = 40;
constexpr std::size_t kCopyChunk = 2048;
constexpr const char* kAgentProgram = "wexagent";
constexpr const char* kIniName = "wexagent.ini";

// Exit codes of the agent program's -g and -e.
constexpr int kExitStarted = 0;
// startService takes this code as success too, so starting an agent that already runs is no error.
constexpr int kExitAlreadyRunning = 12;
constexpr int kExitPrereqMissing = 58;
constexpr int kExitCapacityInconsistent = 60;
constexpr int kExitStopped = 5;
// The stop counterpart: stopService accepts both 5 and 6, because in either case no agent is left
// running.
constexpr int kExitNotRunning = 6;

// The handle is read from traceLoggers at each call rather than kept, since the log set-up fills
// the table and clears it again when the toolkit closes.
LumObject* logger() {
    return traceLoggers[TRACE_INSTALL];
}

// The overloads differ in the arguments they carry. The toolkit reads pairs of type code and value
// up to LUM_PARM_END, so the overload chosen must match the placeholders in format.
void debug(const char* function, int line, const char* format) {
    LumLogDebugMin(logger(), __FILE__, function, line, format, LUM_PARM_END);
}
void debug(const char* function, int line, const char* format, const char* a) {
    LumLogDebugMin(logger(), __FILE__, function, line, format, LUM_PARM_STRING, a, LUM_PARM_END);
}
void debug(const char* function, int line, const char* format, const char* a, const char* b) {
    LumLogDebugMin(logger(), __FILE__, function, line, format, LUM_PARM_STRING, a, LUM_PARM_STRING,
                   b, LUM_PARM_END);
}
void debug(const char* function, int line, const char* format, int n) {
    LumLogDebugMin(logger(), __FILE__, function, line, format, LUM_PARM_INT, n, LUM_PARM_END);
}
void error(const char* function, int line, const char* format) {
    Error(logger(), __FILE__, function, line, format, LUM_PARM_END);
}
void error(const char* function, int line, const char* format, const char* a) {
    Error(logger(), __FILE__, function, line, format, LUM_PARM_STRING, a, LUM_PARM_END);
}
void error(const char* function, int line, const char* format, const char* a, const char* b) {
    Error(logger(), __FILE__, function, line, format, LUM_PARM_STRING, a, LUM_PARM_STRING, b,
          LUM_PARM_END);
}
void error(const char* function, int line, const char* format, const char* a, int n) {
    Error(logger(), __FILE__, function, line, format, LUM_PARM_STRING, a, LUM_PARM_INT, n,
          LUM_PARM_END);
}

// stat follows symbolic links, so a dangling link counts as missing, as does a path that cannot be
// examined for lack of permission.
bool exists(const char* path) {
    struct stat st {};
    return ::stat(path, &st) == 0;
}

// Runs program with one option and waits: true when it ran and exited, its
// exit code stored in code.
bool runAgent(const std::string& program, const char* option, int* code) {
    // argv needs writable char pointers, so both texts are copied into local strings that live
    // until the call returns.
    std::string path = program;
    std::string opt = option;
    char* const argv[] = {path.data(), opt.data(), nullptr};
    *code = -1;
    // The exit code has a meaning only when this is true; otherwise callers must not interpret it,
    // which is why they test the result before comparing codes.
    return dov_systemv(0, argv, nullptr, DOV_WAITPID, code) == 1;
}

}  // namespace

int retrieveCfgDir(char* buffer) {
    copyBounded(buffer, kInstallPathSize, wex::systemPath("/etc/").c_str());
    return 1;
}

int checkPath(const char* path) {
    if (path == nullptr) return 0;
    debug("checkPath", __LINE__, "Checking path %s", path);
    // The length test comes first: a path of 1023 characters is looked up, one of 1024 is reported
    // as absent without asking the file system.
    if (std::strlen(path) < kInstallPathSize && exists(path)) {
        debug("checkPath", __LINE__, "Path %s found", path);
        return 1;
    }
    debug("checkPath", __LINE__, "The path %s is not present", path);
    return 0;
}

// Finds the file through getConfDir, parses it whole into a property list and copies out one
// value. A missing file has its own result, 2, so that a caller can tell a first installation from
// a broken one.
int getAgentValueFromIni(char* buffer, std::size_t size, const char* key) {
    if (buffer == nullptr || size == 0) {
        error("getAgentValueFromIni", __LINE__, "Error: agent_install_dir is NULL");
        return 1;
    }
    // Emptied before anything can fail, so each later error return leaves the caller an empty text
    // instead of old contents.
    buffer[0] = '\0';
    if (key == nullptr) return 1;
    char dir[kInstallPathSize];
    if (getConfDir(dir, sizeof dir) != 0) {
        error("getAgentValueFromIni", __LINE__, "Error: getConfDir() failed");
        return 1;
    }
    const std::string path = std::string(dir) + "/" + kIniName;
    if (!exists(path.c_str())) {
        debug("getAgentValueFromIni", __LINE__,
              "Old wexagent.ini file was not found - assuming pristine install");
        return 2;
    }
    PropList* list = nullptr;
    const int rc = createPropList(path.c_str(), &list);
    // On any result but PROP_OK createPropList leaves list null, so these two error returns have
    // nothing to free.
    if (rc == PROP_CANNOT_OPEN || rc == PROP_READ_ERROR) {
        error("getAgentValueFromIni", __LINE__,
              "Error: error reading old agent configuration file %s", path.c_str());
        return 1;
    }
    if (rc != PROP_OK) {
        error("getAgentValueFromIni", __LINE__, "Error: error parsing file %s (rc=%d)",
              path.c_str(), rc);
        return 1;
    }
    const char* value = getPropValueNoTrace(list, key);
    if (value == nullptr) {
        error("getAgentValueFromIni", __LINE__, "agent_base_dir property not found in file %s",
              path.c_str());
        deletePropList(list);
        return 1;
    }
    // value points into the list, so it must be copied before deletePropList. A value longer than
    // size - 1 is cut and 0 is still returned.
    copyBounded(buffer, size, value);
    debug("getAgentValueFromIni", __LINE__, "agent_base_dir found: %s", buffer);
    deletePropList(list);
    return 0;
}

int getAgentInstallDir(char* buffer, std::size_t size) {
    return getAgentValueFromIni(buffer, size, "agent_base_dir");
}

// The value goes through a local buffer of kInstallPathSize because resolvePath edits in place.
// When the lookup fails, its result (1 or 2) is passed on and the caller's buffer is not touched.
int readAgentBaseDir(char* buffer, std::size_t size) {
    char dir[kInstallPathSize];
    const int rc = getAgentInstallDir(dir, sizeof dir);
    if (rc != 0) return rc;
    (void)resolvePath(dir);  // unresolved text is kept when resolution fails
    copyBounded(buffer, size, dir);
    return 0;
}

// Works purely on the text, without consulting the file system, so symbolic links are not
// followed. The edits are made on a copy, which is what leaves path unchanged on failure. For
// example "/a/b/../../c" becomes "/a/../c" in the first pass and "/c" in the second.
int resolvePath(char* path) {
    if (path == nullptr) return 1;
    // Refuses every text with a leading dot, so "./x" and "../x" but also a name such as ".x".
    if (path[0] == '.') {
        debug("resolvePath", __LINE__, "resolvePath - the path starts with a .");
        return 1;
    }
    std::string work = path;
    if (work.size() >= kInstallPathSize) return 1;
    bool changed = false;
    // Each pass removes one ".." and the component before it, then searches again from the start,
    // since the cut can bring another ".." next to an earlier component. The text shrinks every
    // time, so the loop ends.
    for (;;) {
        // The first whole ".." component: "/.." followed by "/" or the end,
        // so "/a/..b" names a component and is left alone.
        std::size_t at = std::string::npos;
        for (std::size_t p = work.find("/.."); p != std::string::npos;
             p = work.find("/..", p + 1)) {
            if (p + 3 == work.size() || work[p + 3] == '/') {
                at = p;
                break;
            }
        }
        if (at == std::string::npos) break;
        // Skips "/.." and the slash after it. For "/a/b/.." there is no tail, and the result "/a/"
        // keeps its trailing slash.
        const std::string tail = at + 3 < work.size() ? work.substr(at + 4) : "";
        // prev is the slash before the component to drop. At position 0 there is no such
        // component, and at - 1 would wrap round and make rfind search the whole text, hence the
        // separate case.
        const std::size_t prev = at == 0 ? std::string::npos : work.rfind('/', at - 1);
        if (prev == std::string::npos) {
            debug("resolvePath", __LINE__, "resolvePath - the path is wrong");
            return 1;
        }
        // The slash at prev stays and tail has none, so exactly one joins them: in "/opt/a/../b",
        // at is 6 and prev is 4, giving "/opt/" + "b".
        work = work.substr(0, prev + 1) + tail;
        changed = true;
        debug("resolvePath", __LINE__, "resolvePath - the absolute path now is %s", work.c_str());
    }
    if (!changed) {
        debug("resolvePath", __LINE__, "resolvePath - anything to resolve");
        return 0;
    }
    // Every pass shortened the text, so the result and its NUL fit where the original stood.
    std::memcpy(path, work.c_str(), work.size() + 1);
    return 0;
}

void correctWinPath(char* path) {
    if (path == nullptr) return;
    for (char* p = path; *p != '\0'; ++p)
        if (*p == '\\') *p = '/';
}

void oneSecondWait() {
    ::sleep(1);
}

namespace {

// The copy of copy() and copyFileWithMode(): the target's final bits are
// the source's when mode is negative.
int copyWithBits(const char* source, const char* target, int mode) {
    if (source == nullptr || target == nullptr) return 0;
    // UniqueFd closes the descriptor on every return path, and O_CLOEXEC keeps it out of programs
    // started meanwhile.
    wex::UniqueFd in(::open(source, O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) {
        error("copy", __LINE__, "open failed on input file: %s (errno = %d)", source, errno);
        return 0;
    }
    struct stat st {};
    // Asked of the open descriptor, not the name, so the bits and identity belong to the file
    // actually being read even if the name is replaced.
    if (::fstat(in.get(), &st) != 0) {
        error("copy", __LINE__, "Problem reading file");
        return 0;
    }
    // Private until the source's bits are given to it below.
    wex::UniqueFd out(::open(target, O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    if (out.get() < 0) {
        error("copy", __LINE__, "open failed on output file: %s", target);
        return 0;
    }
    // Truncated only once it is known not to be the source, which truncation
    // would wipe out.
    struct stat outSt {};
    // Equal device and inode mean both names lead to one file, for instance through a link. That
    // counts as copied, and its contents and bits are left as they are.
    if (::fstat(out.get(), &outSt) == 0 && outSt.st_dev == st.st_dev && outSt.st_ino == st.st_ino)
        return 1;
    // Truncation applies to regular files; a target such as a device or pipe has no length to
    // reset and would make ftruncate fail.
    if (S_ISREG(outSt.st_mode) && ::ftruncate(out.get(), 0) != 0) {
        error("copy", __LINE__, "open failed on output file: %s", target);
        return 0;
    }
    char chunk[kCopyChunk];
    for (;;) {
        const ssize_t n = ::read(in.get(), chunk, sizeof chunk);
        // A signal that interrupts the read before any data arrives is not an error; the read is
        // simply repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error("copy", __LINE__, "Problem reading file");
            return 0;
        }
        if (n == 0) break;
        if (!wex::writeAll(out.get(), chunk, static_cast<std::size_t>(n))) {
            error("copy", __LINE__, "Write failed");
            return 0;
        }
    }
    // The mask 07777 keeps the permission, set-id and sticky bits of the source and drops the file
    // type that st_mode also holds.
    const mode_t bits = mode < 0 ? (st.st_mode & 07777) : static_cast<mode_t>(mode);
    // fchmod is not subject to the umask, so the bits come out exactly as asked, and they are
    // widened only after the contents are written. The close is checked because some file systems
    // report a failed write only then.
    if (::fchmod(out.get(), bits) != 0 || out.close() != 0) {
        error("copy", __LINE__, "Write failed");
        return 0;
    }
    return 1;
}

// Removing the target first makes copyWithBits create a new file, so its owner-only creation mode
// takes effect; on an existing file that mode would be ignored. A symbolic link at target is
// itself removed, not the file it leads to, and processes holding the old file keep its contents.
int copyFileBits(const char* source, const char* target, int mode) {
    if (source == nullptr || target == nullptr) return -1;
    // A target that does not exist counts as removed. Other failures are retried after a pause;
    // the fortieth ends the copy before the source has been opened.
    for (int tries = 0; ::unlink(target) != 0 && errno != ENOENT; ++tries) {
        if (tries + 1 >= kCopyRemoveTries) {
            error("copyFile", __LINE__, "Error copying files: %s --> %s.", source, target);
            return -1;
        }
        oneSecondWait();
    }
    if (copyWithBits(source, target, mode) != 1) {
        error("copyFile", __LINE__, "Error copying files: %s --> %s.", source, target);
        return -1;
    }
    debug("copyFile", __LINE__, "Copy %s in %s\n", source, target);
    return 0;
}

}  // namespace

// Unlike copyFile, this writes into an existing target in place, so its other hard links see the
// new contents too.
int copy(const char* source, const char* target) {
    return copyWithBits(source, target, -1);
}

int copyFile(const char* source, const char* target) {
    return copyFileBits(source, target, -1);
}

int copyFileWithMode(const char* source, const char* target, mode_t mode) {
    // The mask also keeps the value from being negative, which copyWithBits would take as a
    // request for the source's bits. A mode of 0 therefore stays 0.
    return copyFileBits(source, target, static_cast<int>(mode & 07777));
}

// out never overtakes in, because an escape turns three characters into one, so decoding needs no
// second buffer. "a%2Fb+c" becomes "a/b c" with result 1. On an error the text is cut before the
// offending character, so the decoded beginning remains.
int decodeContent(char* text) {
    if (text == nullptr) return 0;
    auto hexValue = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        // Only upper-case letters count as digits: "%2F" decodes, while "%2f" is treated as
        // malformed.
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    int decoded = 0;
    char* out = text;
    for (const char* in = text; *in != '\0'; ++in) {
        const auto byte = static_cast<unsigned char>(*in);
        // The range applies to the bytes as received. An escape may produce any value from 1 to
        // 255, so "%0A" does give a line feed.
        if (byte < 32 || byte >= 127) {
            *out = '\0';
            return -1;
        }
        if (*in == '%') {
            const int hi = hexValue(in[1]);
            // The second digit is looked at only when the first is valid, so a text ending in "%"
            // is not read past its NUL.
            const int lo = hi < 0 ? -1 : hexValue(in[2]);
            // "%00" would end the text there and drop the rest unseen.
            if (lo < 0 || hi * 16 + lo == 0) {
                *out = '\0';
                return -1;
            }
            *out++ = static_cast<char>(hi * 16 + lo);
            in += 2;
            decoded = 1;
        } else if (*in == '+') {
            *out++ = ' ';
            decoded = 1;
        } else {
            *out++ = *in;
        }
    }
    *out = '\0';
    return decoded;
}

int startService(const char* dir) {
    if (dir == nullptr) return SERVICE_FAILED;
    const std::string program = std::string(dir) + kAgentProgram;
    // Checked beforehand so that an absent program gets its own result instead of a general
    // failure. Execute permission is not tested here.
    if (!exists(program.c_str())) {
        debug("startService", __LINE__, "Warning: file %s is not present", program.c_str());
        return SERVICE_PROGRAM_MISSING;
    }
    int code = -1;
    const bool ran = runAgent(program, "-g", &code);
    if (ran && (code == kExitStarted || code == kExitAlreadyRunning)) return SERVICE_OK;
    debug("startService", __LINE__,
          "Agent controller: Executing wexagent -g command returned with code %d", code);
    // These two exit codes get results of their own so that the caller can report the cause;
    // anything else, including a program that could not be run, ends as SERVICE_FAILED.
    if (ran && code == kExitPrereqMissing) {
        error("startService", __LINE__, "Error starting %s missing qorvex prereq", program.c_str());
        return SERVICE_PREREQ_MISSING;
    }
    if (ran && code == kExitCapacityInconsistent) {
        error("startService", __LINE__, "Error starting %s capacity inconsistent found",
              program.c_str());
        return SERVICE_CAPACITY_INCONSISTENT;
    }
    error("startService", __LINE__, "Error starting %s", program.c_str());
    return SERVICE_FAILED;
}

int stopService(const char* dir) {
    if (dir == nullptr) return SERVICE_FAILED;
    const std::string program = std::string(dir) + kAgentProgram;
    if (!exists(program.c_str())) {
        debug("stopService", __LINE__, "File %s is not present: don't need to stop",
              program.c_str());
        return SERVICE_PROGRAM_MISSING;
    }
    debug("stopService", __LINE__, "Invoking command %s ", program.c_str());
    int code = -1;
    // An exit code of 0 is not success here: only 5 and 6 are, and every other outcome is reported
    // as a failure.
    if (runAgent(program, "-e", &code) && (code == kExitStopped || code == kExitNotRunning))
        return SERVICE_OK;
    error("stopService", __LINE__, "Error stopping %s", program.c_str());
    return SERVICE_FAILED;
}

// Compares whole tokens, so "/usr/lib" is not found in "/usr/lib64:/bin". strtok_r skips empty
// items and overwrites separators with NULs, so a caller that still needs the list must pass a
// copy.
int s1_contains_s2(char* list, const char* item, const char* separators) {
    if (list == nullptr || item == nullptr || separators == nullptr) return 0;
    char* save = nullptr;
    for (char* token = strtok_r(list, separators, &save); token != nullptr;
         token = strtok_r(nullptr, separators, &save))
        if (std::strcmp(token, item) == 0) return 1;
    return 0;
}

// Reads the variable, looks for value among its items and sets the joined text only when it is
// absent, so repeated calls do not lengthen the variable. value should be a single item: one
// containing ":" can never equal a token.
int env_var_prepend(const char* name, const char* value) {
    if (name == nullptr || value == nullptr) return 1;
    std::size_t length = 0;
    if (get_env_var_len(name, &length) != 0) {
        error("env_var_prepend", __LINE__, "Error: error retrieving lenght of env var %s", name);
        return 1;
    }
    // Zero-filled with one byte more than the length, so old is a valid empty text even when the
    // variable has no value and is not fetched.
    std::vector<char> old(length + 1, '\0');
    if (length > 0 && get_env_var(name, old.data(), old.size()) != 0) {
        error("env_var_prepend", __LINE__, "Error: error retrieving lenght of env var %s", name);
        return 1;
    }
    debug("env_var_prepend", __LINE__, "Old variable value: %s = %s", name, old.data());
    // With nothing to join, value is set alone; a trailing ":" would add an empty item, which
    // search paths commonly read as the current directory.
    if (old[0] == '\0') {
        const int rc = set_env_var(name, value);
        debug("env_var_prepend", __LINE__, "New variable value: %s = %s", name, value);
        return rc;
    }
    // The search cuts up its list, and old is still needed whole for the join below, so it works
    // on a copy.
    std::vector<char> items(old);
    if (s1_contains_s2(items.data(), value, ":") == 1) {
        debug("env_var_prepend", __LINE__, "env variable %s already set", name);
        return 0;
    }
    const std::string joined = wex::prependedSearchPath(value, old.data());
    const int rc = set_env_var(name, joined.c_str());
    debug("env_var_prepend", __LINE__, "New variable value: %s = %s", name, joined.c_str());
    return rc;
}

int checkVMType() {
    return 4;
}

int checkVMPrereq() {
    return 5;
}
