// Lumlog's portability layer: files, paths, directories, mutexes, processes,
// system queries and threads, each reporting its outcome as a CxStatus.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

// Status kinds.
inline constexpr char CX_STATUS_OK = '-';
inline constexpr char CX_STATUS_PLATFORM = 'p';

// Codes beyond the platform's own error numbers.
inline constexpr int CX_ERR_INVALID = 22;
inline constexpr int CX_ERR_NO_MEMORY = 12;
inline constexpr int CX_ERR_TIMEOUT = 62;
inline constexpr int CX_ERR_HOST_LOOKUP = 89;
inline constexpr int CX_ERR_NOT_DIR = 20;

struct CxStatus {
    char kind;
    int code;
};

inline constexpr bool CxStatusOk(CxStatus status) {
    return status.kind == CX_STATUS_OK;
}

// Localised file names hold at most this many characters.
inline constexpr int CX_FILE_NAME_MAX = 255;
inline constexpr std::size_t CX_FILE_PATH_SIZE = 256;
inline constexpr int CX_FILE_PATH_MAX_LENGTH = 254;

struct CxFile {
    int descriptor;  // -1 when closed
};

struct CxFilePath {
    char text[CX_FILE_PATH_SIZE];
    int length;   // -1 when the text did not fit or was missing
    int lastSep;  // index of the last '/', -1 when none
};

struct CxFileInfo {
    std::int64_t size;
    std::int64_t changeTime;
    std::int64_t modifyTime;
    std::int64_t accessTime;
};

struct CxMutex {
    pthread_mutex_t* mutex;  // none after destruction
};

struct CxDirectory {
    void* stream;  // the open directory stream, none after closing
};

struct CxProcessResult {
    int exited;
    int exitCode;
    int signalled;
    int signal;
};

struct CxThread {
    pthread_t handle;
};

// Files.
CxStatus CxFileOpen(CxFile* file, const char* name, int flags);
CxStatus CxFileOpenMode(CxFile* file, const char* name, int flags, int mode);
CxStatus CxFileRead(CxFile* file, void* buffer, std::size_t size, std::int64_t* count);
CxStatus CxFileWrite(CxFile* file, const void* data, std::size_t length, std::int64_t* count);
CxStatus CxFileSeek(CxFile* file, std::int64_t offset, int whence);
CxStatus CxFileTrunc(CxFile* file);
CxStatus CxFileGetSize(CxFile* file, std::uint64_t* size);
CxStatus CxFileFlush(CxFile* file);
CxStatus CxFileClose(CxFile* file);
CxStatus CxFileNameGetSize(const char* name, std::int64_t* size);
CxStatus CxFileNameRemove(const char* name);
CxStatus CxFileNameRename(const char* from, const char* to);
CxStatus CxFileNameGetInfo(CxFileInfo* info, const char* name);
// Copy at most size characters (the target holds size + 1 bytes) with every
// '\' turned into '/'; always terminated. 0 for a missing argument or size 0.
int CxFileNameLocalize(const char* source, char* target, int size);
int CxFileNameGetNative(const char* source, char* target, int size);

// Paths.
bool CxInitFilePath(CxFilePath* path, const char* text);
int CxFilePathIsDir(const CxFilePath* path);
int CxFilePathExists(const CxFilePath* path);
int CxFilePathParent(const CxFilePath* path, CxFilePath* parent);
int CxFilePathMkdirs(const CxFilePath* path, int mode);

// Directories.
CxStatus CxDirectoryOpen(CxDirectory* directory, const char* name);
// The next entry's name in a buffer of size bytes; empty after the last entry.
CxStatus CxDirectoryGetNext(CxDirectory* directory, char* name, std::size_t size);
CxStatus CxDirectoryClose(CxDirectory* directory);

// Mutexes (plain, not recursive).
CxStatus CxMutexCreate(CxMutex* mutex);
CxStatus CxMutexLock(CxMutex* mutex);
CxStatus CxMutexUnlock(CxMutex* mutex);
CxStatus CxMutexDestroy(CxMutex* mutex);

// Processes and system.
const char* CxProcessGetEnv(const char* name);
std::int64_t CxProcessGetCurrentID();
CxStatus CxProcessGetCwd(char* buffer, std::size_t size);
// Exit status of a child whose program cannot be executed.
inline constexpr int CX_PROCESS_EXEC_FAILED = 127;
CxStatus CxProcessCreate(std::int64_t* pid, const char* program, char* const argv[]);
CxStatus CxProcessWaitFor(std::int64_t pid, CxProcessResult* result, bool wait);
CxStatus CxProcessRelease(std::int64_t pid);
std::int64_t CxSystemGetTimestamp();
CxStatus CxSystemGetFQHostname(char* buffer, std::size_t size);

// Threads.
using CxThreadStart = void* (*)(void*);
int CxHasThreadSupport();
std::int64_t CxThreadGetCurrentID();
CxStatus CxThreadCreate(CxThread* thread, std::size_t stackSize, CxThreadStart start,
                        void* argument);
CxStatus CxThreadJoin(CxThread* thread);
void CxThreadYield();
// Whole seconds slept for a request in milliseconds (rounded to the nearest).
unsigned cxThreadSleepSeconds(std::int64_t milliseconds);
void CxThreadSleep(std::int64_t milliseconds);

// Debugging lines on standard error; nothing in the agent calls them.
extern std::atomic<int> CX_INTERNAL_TRACE_INDENT;
void cxIntlTraceEnter(const char* format, ...) __attribute__((format(printf, 1, 2)));
void cxIntlTraceLeave(const char* format, ...) __attribute__((format(printf, 1, 2)));
void cxIntlTracePoint(const char* format, ...) __attribute__((format(printf, 1, 2)));
