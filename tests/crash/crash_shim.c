// Preloaded fault injector for the crash-write walks. Once armed it counts the
// calls that change files and, at the Nth, kills or stops the process, fails
// the call or runs the disk full; or it fails the Nth open with EMFILE.
//
// Configured by environment variables, read when the driver arms it:
//   WEX_CRASH_MODE  kill | stop | fail | short | emfile | none
//                   (stop: the process stops before the Nth change and makes
//                   it when continued)
//   WEX_CRASH_AT    N, counted from 1
//   WEX_CRASH_ERRNO ENOSPC or EIO (mode fail)
//   WEX_CRASH_MERGE writes: in modes kill, stop and fail, writes to one descriptor
//                   in a row count as one change (the first of them); writes
//                   to anything but a file (a pipe, a terminal) and syncs
//                   count none (a kill at a sync leaves what a kill at the
//                   next change does)
//   WEX_CRASH_SYNC  skip: fsync and fdatasync are not done, in mode none too
//                   (a kill needs nothing on the disk; walks of whole programs
//                   would wait for it at every step)
// Built without sanitizers: it sits in front of their interceptors.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#define SHIM_API __attribute__((visibility("default")))

enum Mode { MODE_NONE, MODE_KILL, MODE_STOP, MODE_FAIL, MODE_SHORT, MODE_EMFILE };

static _Atomic int g_armed;
static int g_mode;
static long g_at;
static int g_errno;
static atomic_long g_count;
// Mode short: the disk is full from the Nth write on.
static _Atomic int g_full;
// Merged writes: the descriptor of the last counted change when it was a write.
static int g_merge;
static int g_skipSync;
static _Atomic int g_lastWriteFd = -1;

// The next definition of a symbol, behind this library.
static void* next(const char* name) {
    void* f = dlsym(RTLD_NEXT, name);
    if (f == NULL) {
        static const char msg[] = "crash_shim: a symbol it wraps is missing\n";
        (void)syscall(SYS_write, 2, msg, sizeof msg - 1);
        _exit(127);
    }
    return f;
}
#define REAL(ret, name, params) \
    static ret(*real) params;   \
    if (real == NULL) real = (ret(*) params)next(name)

// Ends the process at once: no handlers, no exit hooks, no buffers flushed.
static void die(void) {
    (void)syscall(SYS_kill, getpid(), SIGKILL);
    _exit(137);
}

enum Verdict { PASS, FAIL_CALL, SHORT_CALL };

// A call that changes a file (fd: a write's descriptor, else -1): counted in
// modes kill, stop, fail and short.
static enum Verdict onChange(int isWrite, int fd) {
    if (!atomic_load(&g_armed)) return PASS;
    if (g_mode == MODE_SHORT) {
        if (!isWrite) return PASS;
        if (atomic_load(&g_full)) return FAIL_CALL;
        if (atomic_fetch_add(&g_count, 1) + 1 != g_at) return PASS;
        atomic_store(&g_full, 1);
        return SHORT_CALL;
    }
    if (g_mode != MODE_KILL && g_mode != MODE_STOP && g_mode != MODE_FAIL) return PASS;
    if (g_merge) {
        struct stat st;
        if (isWrite && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) return PASS;
        const int last = atomic_exchange(&g_lastWriteFd, isWrite ? fd : -1);
        if (isWrite && fd == last) return PASS;
    }
    if (atomic_fetch_add(&g_count, 1) + 1 != g_at) return PASS;
    if (g_mode == MODE_KILL) die();
    if (g_mode == MODE_STOP) {
        (void)syscall(SYS_kill, getpid(), SIGSTOP);
        return PASS;
    }
    return FAIL_CALL;
}

static int onOpen(void) {
    if (!atomic_load(&g_armed) || g_mode != MODE_EMFILE) return 0;
    return atomic_fetch_add(&g_count, 1) + 1 == g_at;
}

static int failErrno(void) {
    return g_mode == MODE_FAIL ? g_errno : ENOSPC;
}

// ---- control, found by the driver with dlsym ----

// 0 armed (or mode none), -1 when the environment is not understood.
SHIM_API int wex_crash_arm(void) {
    const char* mode = getenv("WEX_CRASH_MODE");
    const char* at = getenv("WEX_CRASH_AT");
    const char* err = getenv("WEX_CRASH_ERRNO");
    const char* merge = getenv("WEX_CRASH_MERGE");
    g_merge = merge != NULL && strcmp(merge, "writes") == 0;

    atomic_store(&g_lastWriteFd, -1);
    const char* sync = getenv("WEX_CRASH_SYNC");
    g_skipSync = sync != NULL && strcmp(sync, "skip") == 0;
    g_mode = MODE_NONE;
    if (mode == NULL || strcmp(mode, "none") == 0) return 0;
    if (strcmp(mode, "kill") == 0)
        g_mode = MODE_KILL;
    else if (strcmp(mode, "stop") == 0)
        g_mode = MODE_STOP;
    else if (strcmp(mode, "fail") == 0)
        g_mode = MODE_FAIL;
    else if (strcmp(mode, "short") == 0)
        g_mode = MODE_SHORT;
    else if (strcmp(mode, "emfile") == 0)
        g_mode = MODE_EMFILE;
    else
        return -1;
    char* end = NULL;
    g_at = at != NULL ? strtol(at, &end, 10) : 0;
    if (at == NULL || *end != '\0' || g_at < 1) return -1;
    g_errno = ENOSPC;
    if (err != NULL && strcmp(err, "EIO") == 0) g_errno = EIO;
    atomic_store(&g_count, 0);
    atomic_store(&g_full, 0);
    atomic_store(&g_armed, 1);
    return 0;
}

// Disarms; the number of counted calls seen while armed.
SHIM_API long wex_crash_disarm(void) {
    atomic_store(&g_armed, 0);
    return atomic_load(&g_count);
}

// ---- writes ----

SHIM_API ssize_t write(int fd, const void* buf, size_t n) {
    REAL(ssize_t, "write", (int, const void*, size_t));
    switch (onChange(1, fd)) {
        case FAIL_CALL: errno = failErrno(); return -1;
        case SHORT_CALL: return real(fd, buf, n > 1 ? n / 2 : n);
        default: return real(fd, buf, n);
    }
}

SHIM_API ssize_t pwrite(int fd, const void* buf, size_t n, off_t offset) {
    REAL(ssize_t, "pwrite", (int, const void*, size_t, off_t));
    switch (onChange(1, fd)) {
        case FAIL_CALL: errno = failErrno(); return -1;
        case SHORT_CALL: return real(fd, buf, n > 1 ? n / 2 : n, offset);
        default: return real(fd, buf, n, offset);
    }
}

SHIM_API ssize_t pwrite64(int fd, const void* buf, size_t n, off64_t offset) {
    REAL(ssize_t, "pwrite64", (int, const void*, size_t, off64_t));
    switch (onChange(1, fd)) {
        case FAIL_CALL: errno = failErrno(); return -1;
        case SHORT_CALL: return real(fd, buf, n > 1 ? n / 2 : n, offset);
        default: return real(fd, buf, n, offset);
    }
}

// A full disk fails a vector write whole; simpler than splitting vectors.
SHIM_API ssize_t writev(int fd, const struct iovec* iov, int count) {
    REAL(ssize_t, "writev", (int, const struct iovec*, int));
    if (onChange(1, fd) != PASS) {
        errno = failErrno();
        return -1;
    }
    return real(fd, iov, count);
}

// A closed descriptor's number may come back for another file: its next
// write is a change of its own.
SHIM_API int close(int fd) {
    REAL(int, "close", (int));
    int expected = fd;
    (void)atomic_compare_exchange_strong(&g_lastWriteFd, &expected, -1);
    return real(fd);
}

// ---- other changes ----

#define CHANGE(ret, name, params, args) \
    SHIM_API ret name params {          \
        REAL(ret, #name, params);       \
        if (onChange(0, -1) != PASS) {  \
            errno = failErrno();        \
            return -1;                  \
        }                               \
        return real args;               \
    }

CHANGE(int, ftruncate, (int fd, off_t length), (fd, length))
CHANGE(int, ftruncate64, (int fd, off64_t length), (fd, length))
#define SYNC(name)                            \
    SHIM_API int name(int fd) {               \
        REAL(int, #name, (int));              \
        if (g_merge) {                        \
            atomic_store(&g_lastWriteFd, -1); \
        } else if (onChange(0, -1) != PASS) { \
            errno = failErrno();              \
            return -1;                        \
        }                                     \
        return g_skipSync ? 0 : real(fd);     \
    }
SYNC(fsync)
SYNC(fdatasync)
CHANGE(int, rename, (const char* from, const char* to), (from, to))
CHANGE(int, renameat, (int fromDir, const char* from, int toDir, const char* to),
       (fromDir, from, toDir, to))
CHANGE(int, renameat2,
       (int fromDir, const char* from, int toDir, const char* to, unsigned int flags),
       (fromDir, from, toDir, to, flags))
CHANGE(int, unlink, (const char* path), (path))
CHANGE(int, unlinkat, (int dir, const char* path, int flags), (dir, path, flags))
// The C library's remove reaches unlink and rmdir internally, past the ones here.
CHANGE(int, remove, (const char* path), (path))
CHANGE(int, rmdir, (const char* path), (path))
CHANGE(int, mkdir, (const char* path, mode_t mode), (path, mode))

// ---- opens ----

static mode_t modeArg(int flags, va_list ap) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t)va_arg(ap, int)
                                                                       : 0;
}

#define OPEN_VARIADIC(name, params, types, args) \
    SHIM_API int name params {                    \
        REAL(int, #name, types);                  \
        va_list ap;                               \
        va_start(ap, flags);                      \
        const mode_t mode = modeArg(flags, ap);   \
        va_end(ap);                               \
        if (onOpen()) {                           \
            errno = EMFILE;                       \
            return -1;                            \
        }                                         \
        return real args;                         \
    }
OPEN_VARIADIC(open, (const char* path, int flags, ...), (const char*, int, ...),
              (path, flags, mode))
OPEN_VARIADIC(open64, (const char* path, int flags, ...), (const char*, int, ...),
              (path, flags, mode))
OPEN_VARIADIC(openat, (int dir, const char* path, int flags, ...), (int, const char*, int, ...),
              (dir, path, flags, mode))
OPEN_VARIADIC(openat64, (int dir, const char* path, int flags, ...),
              (int, const char*, int, ...), (dir, path, flags, mode))

// Fortified callers reach these instead of open and openat.
#define OPEN_CHECKED(name, params, args) \
    SHIM_API int name params {           \
        REAL(int, #name, params);        \
        if (onOpen()) {                  \
            errno = EMFILE;              \
            return -1;                   \
        }                                \
        return real args;                \
    }
OPEN_CHECKED(__open_2, (const char* path, int flags), (path, flags))
OPEN_CHECKED(__open64_2, (const char* path, int flags), (path, flags))
OPEN_CHECKED(__openat_2, (int dir, const char* path, int flags), (dir, path, flags))
OPEN_CHECKED(__openat64_2, (int dir, const char* path, int flags), (dir, path, flags))
OPEN_CHECKED(creat, (const char* path, mode_t mode), (path, mode))
OPEN_CHECKED(creat64, (const char* path, mode_t mode), (path, mode))
// The C library opens temporary files internally, past open.
OPEN_CHECKED(mkstemp, (char* pattern), (pattern))
OPEN_CHECKED(mkstemp64, (char* pattern), (pattern))
OPEN_CHECKED(mkostemp, (char* pattern, int flags), (pattern, flags))
OPEN_CHECKED(mkostemp64, (char* pattern, int flags), (pattern, flags))
OPEN_CHECKED(mkstemps, (char* pattern, int suffix), (pattern, suffix))
OPEN_CHECKED(mkostemps, (char* pattern, int suffix, int flags), (pattern, suffix, flags))

// ---- streams ----
// The C library writes a stream's buffer with an internal write that no
// preload can reach, so while armed a stream opened for writing is built over
// the write above instead.

static ssize_t cookieRead(void* cookie, char* buf, size_t n) {
    REAL(ssize_t, "read", (int, void*, size_t));
    return real((int)(intptr_t)cookie, buf, n);
}

static ssize_t cookieWrite(void* cookie, const char* buf, size_t n) {
    return write((int)(intptr_t)cookie, buf, n);
}

static int cookieSeek(void* cookie, off64_t* position, int whence) {
    const off64_t at = lseek64((int)(intptr_t)cookie, *position, whence);
    if (at < 0) return -1;
    *position = at;
    return 0;
}

static int cookieClose(void* cookie) {
    return close((int)(intptr_t)cookie);
}

// Open flags of a stream mode; -1 for a read-only or unknown mode.
static int writeFlags(const char* mode) {
    int flags;
    switch (mode[0]) {
        case 'r': flags = 0; break;
        case 'w': flags = O_CREAT | O_TRUNC; break;
        case 'a': flags = O_CREAT | O_APPEND; break;
        default: return -1;
    }
    const int update = strchr(mode, '+') != NULL;
    if (mode[0] == 'r' && !update) return -1;
    flags |= update ? O_RDWR : O_WRONLY;
    if (strchr(mode, 'e') != NULL) flags |= O_CLOEXEC;
    if (strchr(mode, 'x') != NULL) flags |= O_EXCL;
    return flags;
}

static int openForStream(const char* path, int flags) {
    REAL(int, "open", (const char*, int, ...));
    return real(path, flags, 0666);
}

static FILE* openStream(FILE* (*plain)(const char*, const char*), const char* path,
                        const char* mode) {
    if (onOpen()) {
        errno = EMFILE;
        return NULL;
    }
    const int flags = atomic_load(&g_armed) ? writeFlags(mode) : -1;
    if (flags < 0) return plain(path, mode);
    const int fd = openForStream(path, flags);
    if (fd < 0) return NULL;
    const cookie_io_functions_t io = {cookieRead, cookieWrite, cookieSeek, cookieClose};
    FILE* stream = fopencookie((void*)(intptr_t)fd, mode, io);
    if (stream == NULL) {
        const int saved = errno;
        close(fd);
        errno = saved;
        return NULL;
    }
    if ((flags & O_APPEND) != 0) (void)fseeko64(stream, 0, SEEK_END);
    return stream;
}

SHIM_API FILE* fopen(const char* path, const char* mode) {
    REAL(FILE*, "fopen", (const char*, const char*));
    return openStream(real, path, mode);
}

SHIM_API FILE* fopen64(const char* path, const char* mode) {
    REAL(FILE*, "fopen64", (const char*, const char*));
    return openStream(real, path, mode);
}
