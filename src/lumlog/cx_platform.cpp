// Lumlog's portability layer over POSIX.
#include "lumlog/cx_platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "wex/write_all.h"

// Wraps POSIX files, directories, mutexes, processes, threads, host lookup and stderr tracing,
// mostly behind calls that return a CxStatus holding 0, an errno value or a CX_ERR code. Handles
// live in structs supplied by the caller; the open and create calls for files, directories and
// mutexes first put them in an empty state, which later calls refuse. File names pass through
// localName and paths through CxInitFilePath, so backslashes become slashes before the system sees
// them. The trace functions share this one indent across all threads, and each enter needs a
// matching leave.
std::atomic<int> CX_INTERNAL_TRACE_INDENT{0};

namespace {

// Read and write for the owner only; the process's creation mask can narrow it further.
constexpr int kCreatedFileMode = 0600;
constexpr int kTraceIndentStep = 3;
constexpr std::size_t kHostNameSize = 256;

constexpr CxStatus ok() {
    return CxStatus{CX_STATUS_OK, 0};
}
constexpr CxStatus fail(int code) {
    return CxStatus{CX_STATUS_PLATFORM, code};
}
// Call it directly after the failed system call, before anything else can change errno.
CxStatus failErrno() {
    return fail(errno);
}

// Bounded, terminated copy into a buffer of size bytes.
void copyBounded(char* target, std::size_t size, const char* source) {
    // With size 0 there is no room for the terminator, and size - 1 would wrap to a huge count.
    if (size == 0) return;
    // Longer text is cut without notice: with size 4, "abcdef" is stored as "abc".
    const std::size_t length = strnlen(source, size - 1);
    std::memcpy(target, source, length);
    target[length] = '\0';
}

// A file name as the file operations use it: '\' turned into '/', refused
// when it does not fit the 255-character copy (cutting it would name another file).
struct LocalName {
    char text[CX_FILE_NAME_MAX + 1];
};

bool localName(const char* name, LocalName& out) {
    if (name == nullptr || strnlen(name, CX_FILE_NAME_MAX) >= CX_FILE_NAME_MAX) return false;
    return CxFileNameLocalize(name, out.text, CX_FILE_NAME_MAX) == 1;
}

bool validFile(const CxFile* file) {
    return file != nullptr && file->descriptor >= 0;
}

// Rejects both the -1 that CxInitFilePath leaves after a failure and the 0 of an empty path.
bool validPath(const CxFilePath* path) {
    return path != nullptr && path->length > 0;
}

}  // namespace

CxStatus CxFileOpen(CxFile* file, const char* name, int flags) {
    // The mode matters only when the flags ask for the file to be created.
    return CxFileOpenMode(file, name, flags, kCreatedFileMode);
}

CxStatus CxFileOpenMode(CxFile* file, const char* name, int flags, int mode) {
    if (file == nullptr) return fail(CX_ERR_INVALID);
    // Set before the name is checked, so that a refused open leaves a file the other calls reject.
    // An earlier descriptor is overwritten and not closed, so close a file before reusing its
    // struct.
    file->descriptor = -1;
    LocalName local;
    if (!localName(name, local)) return fail(CX_ERR_INVALID);
    const int fd = ::open(local.text, flags, static_cast<mode_t>(mode));
    if (fd < 0) return failErrno();
    file->descriptor = fd;
    return ok();
}

// Makes one successful read at most, so it may deliver fewer bytes than asked. An ok status with a
// count of 0 for a non-zero size means end of file.
CxStatus CxFileRead(CxFile* file, void* buffer, std::size_t size, std::int64_t* count) {
    if (count != nullptr) *count = 0;
    if (!validFile(file) || buffer == nullptr || count == nullptr) return fail(CX_ERR_INVALID);
    ssize_t got;
    // A signal that arrives before any data was read is no error, so the read is simply repeated.
    do {
        got = ::read(file->descriptor, buffer, size);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return failErrno();
    *count = got;
    return ok();
}

CxStatus CxFileWrite(CxFile* file, const void* data, std::size_t length, std::int64_t* count) {
    if (count != nullptr) *count = 0;
    if (!validFile(file) || data == nullptr || count == nullptr) return fail(CX_ERR_INVALID);
    // Short writes are continued so that a record is never silently cut.
    std::size_t done = 0;
    const bool all = wex::writeAll(file->descriptor, data, length, &done);
    *count = static_cast<std::int64_t>(done);
    // On failure count still tells how many bytes went out, so part of the data may be in the
    // file. The error code relies on writeAll leaving errno set.
    return all ? ok() : failErrno();
}

CxStatus CxFileSeek(CxFile* file, std::int64_t offset, int whence) {
    if (!validFile(file)) return fail(CX_ERR_INVALID);
    if (::lseek(file->descriptor, static_cast<off_t>(offset), whence) < 0) return failErrno();
    return ok();
}

CxStatus CxFileTrunc(CxFile* file) {
    if (!validFile(file)) return fail(CX_ERR_INVALID);
    // ftruncate does not move the file offset. Without this rewind, a file emptied at offset 100
    // would get its next ordinary write at 100, behind a gap of zero bytes.
    if (::lseek(file->descriptor, 0, SEEK_SET) < 0) return failErrno();
    if (::ftruncate(file->descriptor, 0) != 0) return failErrno();
    std::uint64_t size = 0;
    // The size is read back, so success means the file was seen empty; if another writer has added
    // data meanwhile, the call fails.
    const CxStatus status = CxFileGetSize(file, &size);
    if (!CxStatusOk(status)) return status;
    return size == 0 ? ok() : fail(CX_ERR_INVALID);
}

CxStatus CxFileGetSize(CxFile* file, std::uint64_t* size) {
    if (!validFile(file) || size == nullptr) return fail(CX_ERR_INVALID);
    struct stat st {};
    if (::fstat(file->descriptor, &st) != 0) return failErrno();
    *size = static_cast<std::uint64_t>(st.st_size);
    return ok();
}

CxStatus CxFileFlush(CxFile* file) {
    if (!validFile(file)) return fail(CX_ERR_INVALID);
    // Waits until the system has passed the data to the device; descriptors that cannot be synced,
    // such as pipes, give an error.
    if (::fsync(file->descriptor) != 0) return failErrno();
    return ok();
}

CxStatus CxFileClose(CxFile* file) {
    if (!validFile(file)) return fail(CX_ERR_INVALID);
    // The number is kept locally and the field cleared first, so a second close is refused and
    // cannot hit another file that has since been given the same number.
    const int fd = file->descriptor;
    file->descriptor = -1;  // forgotten whatever the result: a failed close is not retried
    if (::close(fd) != 0) return failErrno();
    return ok();
}

CxStatus CxFileNameGetSize(const char* name, std::int64_t* size) {
    LocalName local;
    if (size == nullptr || !localName(name, local)) return fail(CX_ERR_INVALID);
    struct stat st {};
    if (::stat(local.text, &st) != 0) return failErrno();
    *size = static_cast<std::int64_t>(st.st_size);
    return ok();
}

CxStatus CxFileNameRemove(const char* name) {
    LocalName local;
    if (!localName(name, local)) return fail(CX_ERR_INVALID);
    // Removes the name only: descriptors already open on the file keep working.
    if (::unlink(local.text) != 0) return failErrno();
    return ok();
}

CxStatus CxFileNameRename(const char* from, const char* to) {
    LocalName localFrom;
    LocalName localTo;
    if (!localName(from, localFrom) || !localName(to, localTo)) return fail(CX_ERR_INVALID);
    // An existing target file is replaced in one step; a move to another file system fails.
    if (::rename(localFrom.text, localTo.text) != 0) return failErrno();
    return ok();
}

CxStatus CxFileNameGetInfo(CxFileInfo* info, const char* name) {
    LocalName local;
    // localName accepts an empty name, so it is refused here; the other name calls leave that to
    // the system, which reports ENOENT.
    if (info == nullptr || name == nullptr || *name == '\0' || !localName(name, local)) {
        return fail(CX_ERR_INVALID);
    }
    struct stat st {};
    if (::stat(local.text, &st) != 0) return failErrno();
    info->size = static_cast<std::int64_t>(st.st_size);
    // This is the time of the last change to the inode, such as its mode or owner, and not the
    // creation time.
    info->changeTime = static_cast<std::int64_t>(st.st_ctime);
    info->modifyTime = static_cast<std::int64_t>(st.st_mtime);
    info->accessTime = static_cast<std::int64_t>(st.st_atime);
    return ok();
}

int CxFileNameLocalize(const char* source, char* target, int size) {
    if (source == nullptr || target == nullptr || size <= 0) return 0;
    const std::size_t length = strnlen(source, static_cast<std::size_t>(size));
    for (std::size_t i = 0; i < length; ++i) target[i] = source[i] == '\\' ? '/' : source[i];
    target[length] = '\0';
    return 1;
}

int CxFileNameGetNative(const char* source, char* target, int size) {
    return CxFileNameLocalize(source, target, size);
}

// Stores the path with its length and the index of its last separator: "/var/log" gives length 8
// and lastSep 4. Null or overlong text returns false and leaves length at -1. Empty text returns
// true with length 0, yet the functions that use a path refuse it.
bool CxInitFilePath(CxFilePath* path, const char* text) {
    if (path == nullptr) return false;
    path->text[0] = '\0';
    path->length = -1;
    path->lastSep = -1;
    if (text == nullptr) return false;
    // Looking one character past the limit is enough to detect overlong text without scanning all
    // of it.
    const std::size_t length = strnlen(text, CX_FILE_PATH_MAX_LENGTH + 1);
    if (length > static_cast<std::size_t>(CX_FILE_PATH_MAX_LENGTH)) return false;
    for (std::size_t i = 0; i < length; ++i) {
        const char c = text[i] == '\\' ? '/' : text[i];
        path->text[i] = c;
        if (c == '/') path->lastSep = static_cast<int>(i);
    }
    path->text[length] = '\0';
    path->length = static_cast<int>(length);
    return true;
}

// Here 0 means yes; any other result is an error code, so do not use it as a truth value.
int CxFilePathIsDir(const CxFilePath* path) {
    if (!validPath(path)) return CX_ERR_INVALID;
    struct stat st {};
    if (::stat(path->text, &st) != 0) return errno;
    return S_ISDIR(st.st_mode) ? 0 : CX_ERR_NOT_DIR;
}

int CxFilePathExists(const CxFilePath* path) {
    if (!validPath(path)) return CX_ERR_INVALID;
    struct stat st {};
    return ::stat(path->text, &st) == 0 ? 0 : errno;
}

// Returns 1 when a parent was stored and 0 when there is none, the reverse of its 0-for-success
// neighbours. "a/b" gives "a", "/a" gives "/", and plain "a" has no parent.
int CxFilePathParent(const CxFilePath* path, CxFilePath* parent) {
    if (!validPath(path) || parent == nullptr || path->lastSep < 0) return 0;
    // Cutting at index 0 would leave an empty path, so the root is named explicitly.
    if (path->lastSep == 0) return CxInitFilePath(parent, "/") ? 1 : 0;
    // The local copy lets path and parent be the same object, since CxInitFilePath clears its
    // target before reading the text.
    char text[CX_FILE_PATH_SIZE];
    std::memcpy(text, path->text, static_cast<std::size_t>(path->lastSep));
    text[path->lastSep] = '\0';
    return CxInitFilePath(parent, text) ? 1 : 0;
}

// Works from the deepest directory upwards by recursion. For "/a/b" with only "/" present, it
// recurses to "/a", finds "/" in place, makes "/a" and then "/a/b". Each step shortens the path,
// so the recursion ends.
int CxFilePathMkdirs(const CxFilePath* path, int mode) {
    const int state = CxFilePathIsDir(path);
    if (state == 0) return 0;
    // Only a missing path can be created; a non-directory in the way or a refused access is
    // returned as it is.
    if (state != ENOENT) return state;
    CxFilePath parent;
    if (CxFilePathParent(path, &parent) == 1) {
        const int made = CxFilePathMkdirs(&parent, mode);
        if (made != 0) return made;
    }
    // Directories that already exist keep their mode, because neither the check above nor the
    // EEXIST case reaches the chmod.
    if (::mkdir(path->text, 0777) != 0) {
        // Another process may have made it meanwhile.
        return errno == EEXIST ? 0 : errno;
    }
    // Explicitly, so that the process's creation mask does not narrow the mode.
    if (::chmod(path->text, static_cast<mode_t>(mode)) != 0) return errno;
    return 0;
}

CxStatus CxDirectoryOpen(CxDirectory* directory, const char* name) {
    if (directory == nullptr) return fail(CX_ERR_INVALID);
    directory->stream = nullptr;
    CxFilePath path;
    // Null, overlong, missing and non-directory names all give the same CX_ERR_INVALID and not the
    // system's own code.
    if (!CxInitFilePath(&path, name) || CxFilePathIsDir(&path) != 0) return fail(CX_ERR_INVALID);
    DIR* stream = ::opendir(path.text);
    if (stream == nullptr) return failErrno();
    directory->stream = stream;
    return ok();
}

CxStatus CxDirectoryGetNext(CxDirectory* directory, char* name, std::size_t size) {
    if (directory == nullptr || directory->stream == nullptr || name == nullptr || size == 0) {
        return fail(CX_ERR_INVALID);
    }
    name[0] = '\0';
    // readdir returns null both at the end and on error, and only errno tells them apart, so it
    // must be zero beforehand. The end is reported as ok with an empty name; "." and ".." are
    // delivered like other entries.
    errno = 0;
    const dirent* entry = ::readdir(static_cast<DIR*>(directory->stream));
    if (entry == nullptr) return errno == 0 ? ok() : failErrno();
    copyBounded(name, size, entry->d_name);
    return ok();
}

CxStatus CxDirectoryClose(CxDirectory* directory) {
    if (directory == nullptr || directory->stream == nullptr) return fail(CX_ERR_INVALID);
    DIR* stream = static_cast<DIR*>(directory->stream);
    // Cleared before closing, so that a second close is refused and does not touch a freed stream.
    directory->stream = nullptr;
    if (::closedir(stream) != 0) return failErrno();
    return ok();
}

CxStatus CxMutexCreate(CxMutex* mutex) {
    if (mutex == nullptr) return fail(CX_ERR_INVALID);
    mutex->mutex = nullptr;
    // The holder frees the storage if the initialisation fails; ownership moves to the caller's
    // struct only once the mutex is usable.
    std::unique_ptr<pthread_mutex_t> made(new (std::nothrow) pthread_mutex_t);
    if (!made) return fail(CX_ERR_NO_MEMORY);
    // Default attributes: a thread that already holds this mutex must not lock it again.
    const int rc = ::pthread_mutex_init(made.get(), nullptr);
    if (rc != 0) return fail(rc);
    mutex->mutex = made.release();
    return ok();
}

CxStatus CxMutexLock(CxMutex* mutex) {
    if (mutex == nullptr || mutex->mutex == nullptr) return fail(CX_ERR_INVALID);
    const int rc = ::pthread_mutex_lock(mutex->mutex);
    return rc == 0 ? ok() : fail(rc);
}

CxStatus CxMutexUnlock(CxMutex* mutex) {
    if (mutex == nullptr || mutex->mutex == nullptr) return fail(CX_ERR_INVALID);
    const int rc = ::pthread_mutex_unlock(mutex->mutex);
    return rc == 0 ? ok() : fail(rc);
}

CxStatus CxMutexDestroy(CxMutex* mutex) {
    if (mutex == nullptr || mutex->mutex == nullptr) return fail(CX_ERR_INVALID);
    // The storage is freed on return whatever the destroy call reports, so no thread may still
    // hold or wait for the mutex.
    std::unique_ptr<pthread_mutex_t> owned(mutex->mutex);
    mutex->mutex = nullptr;
    const int rc = ::pthread_mutex_destroy(owned.get());
    return rc == 0 ? ok() : fail(rc);
}

const char* CxProcessGetEnv(const char* name) {
    // The result points into the process environment: do not free it, and copy it if the
    // environment may change.
    return name == nullptr ? nullptr : std::getenv(name);
}

std::int64_t CxProcessGetCurrentID() {
    return static_cast<std::int64_t>(::getpid());
}

CxStatus CxProcessGetCwd(char* buffer, std::size_t size) {
    if (buffer == nullptr || size == 0) return fail(CX_ERR_INVALID);
    // A buffer that is too small is an error, not a cut path; the buffer is then emptied because
    // its content is undefined.
    if (::getcwd(buffer, size) == nullptr) {
        buffer[0] = '\0';
        return failErrno();
    }
    return ok();
}

CxStatus CxProcessCreate(std::int64_t* pid, const char* program, char* const argv[]) {
    if (pid == nullptr) return fail(CX_ERR_INVALID);
    *pid = -1;
    if (program == nullptr || *program == '\0') return fail(CX_ERR_INVALID);
    // An ok status means only that the fork worked. If the program cannot be started, the child
    // exits with CX_PROCESS_EXEC_FAILED, which the caller sees through CxProcessWaitFor. argv must
    // end with a null pointer.
    const pid_t child = ::fork();
    if (child < 0) return failErrno();
    if (child == 0) {
        // No shell, no path search; only async-signal-safe calls after the fork.
        ::execv(program, argv);
        ::_exit(CX_PROCESS_EXEC_FAILED);
    }
    *pid = child;
    return ok();
}

CxStatus CxProcessWaitFor(std::int64_t pid, CxProcessResult* result, bool wait) {
    // waitpid takes -1 as "any child" and could collect someone else's; -1 is also what
    // CxProcessCreate stores when it fails.
    if (pid == -1 || result == nullptr) return fail(CX_ERR_INVALID);
    *result = CxProcessResult{};
    int status = 0;
    pid_t got;
    do {
        got = ::waitpid(static_cast<pid_t>(pid), &status, wait ? 0 : WNOHANG);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return failErrno();
    if (got == 0) return ok();  // still running
    // Set for a normal exit and for death by signal alike. After a signal exitCode stays 0, so
    // look at signalled before trusting it. The child is now collected, and waiting for it again
    // fails.
    result->exited = 1;
    if (WIFEXITED(status)) {
        result->exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result->signalled = 1;
        result->signal = WTERMSIG(status);
    }
    return ok();
}

// Only checks the number; collecting an ended child is the work of CxProcessWaitFor.
CxStatus CxProcessRelease(std::int64_t pid) {
    return pid == -1 ? fail(CX_ERR_INVALID) : ok();
}

std::int64_t CxSystemGetTimestamp() {
    timeval now{};
    ::gettimeofday(&now, nullptr);
    // Milliseconds since the epoch: 2 s and 345678 us give 2345. This is wall-clock time and can
    // jump when the clock is set.
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_usec / 1000;
}

// A host name that contains a dot is used without a lookup. Otherwise the resolver's canonical
// name is taken if it has a dot, and failing that the short name, still with an ok status.
CxStatus CxSystemGetFQHostname(char* buffer, std::size_t size) {
    if (buffer == nullptr || size == 0) return fail(CX_ERR_INVALID);
    char name[kHostNameSize] = {};
    // gethostname may leave a cut name unterminated, so the last byte of the zeroed buffer is kept
    // out of its reach.
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') {
        return fail(CX_ERR_HOST_LOOKUP);
    }
    if (std::strchr(name, '.') != nullptr) {
        copyBounded(buffer, size, name);
        return ok();
    }
    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    hints.ai_family = AF_UNSPEC;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr) {
        return fail(CX_ERR_HOST_LOOKUP);
    }
    // Frees the list on return; official points into it and must be copied before then.
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> holder(found, &::freeaddrinfo);
    const char* official = found->ai_canonname;
    if (official != nullptr && std::strchr(official, '.') != nullptr) {
        copyBounded(buffer, size, official);
    } else {
        copyBounded(buffer, size, name);
    }
    return ok();
}

int CxHasThreadSupport() {
    return 1;
}

std::int64_t CxThreadGetCurrentID() {
    // The kernel's thread number, not the pthread handle; in the main thread it equals the process
    // ID.
    return static_cast<std::int64_t>(::gettid());
}

CxStatus CxThreadCreate(CxThread* thread, std::size_t stackSize, CxThreadStart start,
                        void* argument) {
    if (thread == nullptr || start == nullptr) return fail(CX_ERR_INVALID);
    pthread_attr_t attributes;
    int rc = ::pthread_attr_init(&attributes);
    if (rc != 0) return fail(rc);
    // Size 0 keeps the system's default stack. A size the system refuses skips the creation, but
    // the attributes are still destroyed.
    if (stackSize != 0) rc = ::pthread_attr_setstacksize(&attributes, stackSize);
    if (rc == 0) rc = ::pthread_create(&thread->handle, &attributes, start, argument);
    ::pthread_attr_destroy(&attributes);
    return rc == 0 ? ok() : fail(rc);
}

CxStatus CxThreadJoin(CxThread* thread) {
    if (thread == nullptr) return fail(CX_ERR_INVALID);
    // Discards the thread's return value. A thread may be joined only once.
    const int rc = ::pthread_join(thread->handle, nullptr);
    return rc == 0 ? ok() : fail(rc);
}

void CxThreadYield() {}

// Rounds to the nearest whole second: 499 gives 0, 1499 gives 1 and 1500 gives 2, so waits under
// half a second do not sleep at all.
unsigned cxThreadSleepSeconds(std::int64_t milliseconds) {
    if (milliseconds <= 0) return 0;
    return static_cast<unsigned>((milliseconds + 500) / 1000);
}

void CxThreadSleep(std::int64_t milliseconds) {
    // sleep returns the seconds left when a signal cuts it short, so the loop goes on with the
    // rest.
    unsigned left = cxThreadSleepSeconds(milliseconds);
    while (left > 0) left = ::sleep(left);
}

namespace {

__attribute__((format(printf, 2, 0))) void traceLine(const char* prefix, const char* format,
                                                     va_list arguments) {
    // Printing an empty string with the indent as its width yields that many spaces.
    std::fprintf(stderr, "%*s%s", CX_INTERNAL_TRACE_INDENT.load(), "", prefix);
    std::vfprintf(stderr, format, arguments);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

}  // namespace

void cxIntlTraceEnter(const char* format, ...) {
    std::fprintf(stderr, "%*sENTER ", CX_INTERNAL_TRACE_INDENT.load(), "");
    // Raised after ENTER is printed and lowered before LEAVE is, so a pair lines up: from 0, ENTER
    // stands at column 0, points inside at 3 and LEAVE at 0 again.
    CX_INTERNAL_TRACE_INDENT += kTraceIndentStep;
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

void cxIntlTraceLeave(const char* format, ...) {
    CX_INTERNAL_TRACE_INDENT -= kTraceIndentStep;
    va_list arguments;
    va_start(arguments, format);
    traceLine("LEAVE ", format, arguments);
    va_end(arguments);
}

void cxIntlTracePoint(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    traceLine("... ", format, arguments);
    va_end(arguments);
}
