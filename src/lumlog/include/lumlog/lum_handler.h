// Lumlog handlers: the base every handler class shares (formatter binding,
// header, record and trailer texts), the rotating file handler and the two
// console handlers.
#pragma once

#include <cstdint>
#include <cstdio>

#include "lumlog/containers.h"
#include "lumlog/cx_platform.h"
#include "lumlog/cx_sem.h"
#include "pon/handle.h"

struct LumObject;
struct LumEvent;

// Defaults of a fresh file handler.
inline constexpr std::int32_t LUM_FH_DEFAULT_MAX_FILE_BYTES = 1048576;
inline constexpr std::int32_t LUM_FH_DEFAULT_MAX_FILES = 3;
inline constexpr std::int32_t LUM_FH_FALLBACK_MAX_FILE_BYTES = 1024;
inline constexpr int LUM_FH_DEFAULT_FILE_PERMISSION = 0744;
inline constexpr int LUM_FH_DEFAULT_DIR_PERMISSION = 0771;
inline constexpr std::int32_t LUM_FH_DEFAULT_SEM_KEY = 31821;
inline constexpr const char* LUM_FH_DEFAULT_FILE_NAME = "default.log";
// Longest "fileName" accepted.
inline constexpr int LUM_FH_MAX_FILE_NAME = 255;
// After a failed rollover the next attempt waits this long, so that a
// persistent failure neither shifts backups away nor costs work per record.
inline constexpr std::int64_t LUM_FH_ROLLOVER_RETRY_MS = 60000;

// Private variables of lum_filehandler (and of the multi-process handler).
struct LumFileHandlerVars {
    CxFile file;
    bool open;
    std::uint64_t size;
    std::int32_t maxFileBytes;
    std::int32_t maxFiles;
    char* path;
    char* directory;
    char* base;
    char* extension;
    std::int32_t number;
    pon_cs_t codeSet;
    int filePermission;
    int dirPermission;
    bool appending;
    bool semOpen;
    std::int32_t semKey;
    CxSem sem;
    bool logInternalErrs;
    // No rollover is attempted before this time (milliseconds); set after a failure.
    std::int64_t rolloverRetryAt;
    // Full names opened so far: without appending only the first open of a
    // name truncates, so reopening after a property change loses nothing.
    LumStringList* openedNames;
    // The multi-process handler's last take of its semaphore timed out: the
    // holder is stuck, so later takes wait only briefly until one succeeds.
    bool semTimedOut;
    // Device and inode of the open file, taken when it was opened: the check
    // before each record compares them with the name's status alone.
    std::uint64_t openDevice;
    std::uint64_t openInode;
};

// ---- Handler base ----
char* lumIntlHandlerDoFmt(LumObject* handler, LumEvent* event);
char* lumIntlHandlerGetFmtHeader(LumObject* handler);
char* lumIntlHandlerGetFmtTrailer(LumObject* handler);
LumObject* lumIntlHandlerGetFormatter(LumObject* handler);
void lumIntlHandlerSetFormatter(LumObject* handler, LumObject* formatter);
char* LumHandlerDoFmt(LumObject* handler, LumEvent* event);
char* LumHandlerGetFmtHeader(LumObject* handler);
char* LumHandlerGetFmtTrailer(LumObject* handler);
LumObject* LumHandlerGetFormatter(LumObject* handler);
void LumHandlerSetFormatter(LumObject* handler, LumObject* formatter);
void LumBasicHandlerFCfgChange(LumObject* handler, const char* key);
int LumBasicHandlerFProcess(LumObject* handler, LumEvent* event);
int LumBasicHandlerFOpen(LumObject* handler);
int LumBasicHandlerFClose(LumObject* handler);

// ---- File handler ----
void* LumFileHandlerFAllocVars();
void LumFileHandlerFFreeVars(void* vars);
void LumFileHandlerFCfgChange(LumObject* handler, const char* key);
int LumFileHandlerFProcess(LumObject* handler, LumEvent* event);
int LumFileHandlerFOpen(LumObject* handler);
int LumFileHandlerFClose(LumObject* handler);

// Name handling of the file handlers (shared with the multi-process handler).
// 1 when the character before the name's extension (or its last) is a digit.
int lumFHTrailingBaseDigit(const char* name);
// Splits a name into directory, base, extension and number; 1 when a base was set.
int lumFHGetFileNameParts(LumFileHandlerVars* vars, const char* name);
// Joins the parts into vars->path (replacing it); 1 when a name was made.
int lumSetFileNameParts(LumFileHandlerVars* vars);
// The name of file number (0 the active file) as a new text, or none.
char* lumFHMakeFileName(const LumFileHandlerVars* vars, int number);
// Shifts the backups; 1 when every step succeeded.
int lumFileHandlerDoRollover(LumFileHandlerVars* vars);
// "filePermission" and "dirPermission" of the handler.
void lumFileHandlerCfgPerms(LumObject* handler, LumFileHandlerVars* vars);
void lumFileHandlerCfgDirPerms(LumObject* handler, LumFileHandlerVars* vars);

// ---- Multi-process file handler ----
// A take of the semaphore waits at most this long; after a time-out, until a
// take succeeds again, only the shorter time.
inline constexpr std::int64_t LUM_MP_SEM_WAIT_MS = CX_SEM_LOCK_WAIT_MS;
inline constexpr std::int64_t LUM_MP_SEM_WAIT_STUCK_MS = 100;
// Bytes copied at a time from the active file into backup 1.
inline constexpr std::size_t LUM_MP_COPY_BUFFER_SIZE = 8192;
void LumMultiProcFileHandlerFCfgChange(LumObject* handler, const char* key);
int LumMultiProcFileHandlerFProcess(LumObject* handler, LumEvent* event);
int LumMultiProcFileHandlerFOpen(LumObject* handler);
int LumMultiProcFileHandlerFClose(LumObject* handler);
bool lumMultiProcFileHandlerInitSem(LumFileHandlerVars* vars);
bool lumMultiProcFileHandlerLockSem(LumFileHandlerVars* vars);
bool lumMultiProcFileHandlerUnlockSem(LumFileHandlerVars* vars);
// Shifts the backups and copies the active file into backup 1 (semaphore
// held); 1 when the active file was emptied.
int lumMultiProcFileHandlerDoRollover(LumFileHandlerVars* vars);

// ---- Console handlers ----
struct LumConsoleHandlerVars {
    bool opened;
};
void* LumConsoleHandlerFAllocVars();
void LumConsoleHandlerFFreeVars(void* vars);
int LumConsoleHandlerFProcess(LumObject* handler, LumEvent* event);
int LumStderrHandlerFProcess(LumObject* handler, LumEvent* event);
int LumConsoleHandlerFOpen(LumObject* handler);
int LumConsoleHandlerFClose(LumObject* handler);
int lumConsoleHandlerIntlProcess(LumObject* handler, LumEvent* event, std::FILE* stream);

// Registers lum_consolehandler, lum_stderrhandler, lum_filehandler and
// lum_multiproc_filehandler, in that order.
void lumIntlRegisterHandlerClasses();
