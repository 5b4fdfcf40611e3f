// The multi-process file handler lum_multiproc_filehandler: many processes
// append to one file under a shared semaphore; a rollover copies the active
// file into backup 1 and empties it in place, since the others keep it open.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "lum_output_util.h"
#include "lumlog/cx_sem.h"
#include "lumlog/cx_stringbuff.h"
#include "lumlog/lum_event.h"
#include "lumlog/lum_handler.h"
#include "lumlog/lum_object.h"

using lumlog::out::convertForFile;
using lumlog::out::OwnedText;

namespace {

constexpr int kMsgBadPath = 32;
constexpr int kMsgRolloverRead = 72;
constexpr int kMsgRolloverWrite = 73;
constexpr int kErrNoEntry = ENOENT;

LumFileHandlerVars* varsOf(LumObject* handler) {
    if (handler == nullptr || handler->objClass == nullptr ||
        handler->objClass->kind != LUM_OBJ_HANDLER) {
        return nullptr;
    }
    return static_cast<LumFileHandlerVars*>(handler->vars);
}

void reportPlatform(CxStatus status) {
    if (!CxStatusOk(status)) LumReportPlatformErr(status.kind, status.code);
}

bool missing(CxStatus status) {
    return !CxStatusOk(status) && status.code == kErrNoEntry;
}

// An empty file is never rolled: it would only push a backup out for nothing.
bool rolloverDue(const LumFileHandlerVars* vars) {
    if (vars->maxFiles < 2 || vars->size == 0) return false;
    const auto limit = static_cast<std::uint64_t>(static_cast<std::int64_t>(vars->maxFileBytes));
    return vars->size >= limit && CxSystemGetTimestamp() >= vars->rolloverRetryAt;
}

// The properties after which the file handler reopens its file.
bool closesFile(std::string_view key) {
    constexpr std::string_view kClosing[] = {"maxFileSize",   "maxFileBytes", "maxFiles",
                                             "fileName",      "appending",    "filePermission",
                                             "dirPermission", "fileEncoding", "MPFileSemKey"};
    for (const std::string_view name : kClosing) {
        if (key == name) return true;
    }
    return false;
}

// Moves backups 1.. up by one, so that backup 1 is free. The first free slot
// ends the shift; without one the oldest backup makes room. A step is taken
// only when every step before it succeeded, so a failure loses no backup.
bool shiftBackups(LumFileHandlerVars* vars) {
    const int last = vars->maxFiles - 1;
    int top = last;
    for (int i = 1; i < last; ++i) {
        OwnedText name(lumFHMakeFileName(vars, i));
        if (!name) return false;
        std::int64_t ignored = 0;
        if (missing(CxFileNameGetSize(name.get(), &ignored))) {
            top = i;
            break;
        }
    }
    if (top == last) {
        OwnedText oldest(lumFHMakeFileName(vars, last));
        if (!oldest) return false;
        const CxStatus status = CxFileNameRemove(oldest.get());
        if (!CxStatusOk(status) && !missing(status)) {
            reportPlatform(status);
            return false;
        }
    }
    for (int i = top - 1; i >= 1; --i) {
        OwnedText from(lumFHMakeFileName(vars, i));
        OwnedText to(lumFHMakeFileName(vars, i + 1));
        if (!from || !to) return false;
        const CxStatus status = CxFileNameRename(from.get(), to.get());
        if (!CxStatusOk(status) && !missing(status)) {
            reportPlatform(status);
            return false;
        }
    }
    return true;
}

struct CopyOutcome {
    bool readFailed = false;
    bool writeFailed = false;
    bool ok() const { return !readFailed && !writeFailed; }
};

// Copies the active file from its start into a new backup 1. Backup 1 is
// never truncated: after the shift it must not exist, and when it does it
// holds records of its own.
CopyOutcome copyActive(LumFileHandlerVars* vars, const char* backup) {
    CopyOutcome outcome;
    if (!CxStatusOk(CxFileSeek(&vars->file, 0, SEEK_SET))) {
        outcome.readFailed = true;
        return outcome;
    }
    CxFile out{-1};
    if (!CxStatusOk(
            CxFileOpenMode(&out, backup, O_RDWR | O_CREAT | O_EXCL, vars->filePermission))) {
        std::fprintf(stdout, "ERR opening %s pre rollover\n", backup);
        std::fflush(stdout);
        outcome.writeFailed = true;
        return outcome;
    }
    std::array<char, LUM_MP_COPY_BUFFER_SIZE> buffer{};
    for (;;) {
        std::int64_t got = 0;
        if (!CxStatusOk(CxFileRead(&vars->file, buffer.data(), buffer.size(), &got))) {
            outcome.readFailed = true;
            break;
        }
        if (got == 0) break;
        std::int64_t put = 0;
        if (!CxStatusOk(CxFileWrite(&out, buffer.data(), static_cast<std::size_t>(got), &put))) {
            outcome.writeFailed = true;
            break;
        }
    }
    if (!CxStatusOk(CxFileFlush(&out))) outcome.writeFailed = true;
    if (!CxStatusOk(CxFileClose(&out))) outcome.writeFailed = true;
    // A partial copy would repeat its records once the rollover is tried again.
    if (!outcome.ok()) CxFileNameRemove(backup);
    return outcome;
}

}  // namespace

bool lumMultiProcFileHandlerInitSem(LumFileHandlerVars* vars) {
    if (vars == nullptr) return false;
    const CxStatus status = CxSemOpen(&vars->sem, vars->semKey);
    if (!CxStatusOk(status)) {
        reportPlatform(status);
        return false;
    }
    vars->semOpen = true;
    vars->semTimedOut = false;
    return true;
}

bool lumMultiProcFileHandlerLockSem(LumFileHandlerVars* vars) {
    if (vars == nullptr) return false;
    const std::int64_t wait = vars->semTimedOut ? LUM_MP_SEM_WAIT_STUCK_MS : LUM_MP_SEM_WAIT_MS;
    const CxStatus status = CxSemLock(&vars->sem, wait);
    if (!CxStatusOk(status)) {
        if (status.code == EIDRM || status.code == EINVAL) {
            // The set was removed from the system: opened afresh by the caller.
            CxSemClose(&vars->sem);
            vars->semOpen = false;
            return false;
        }
        // After a time-out the holder is taken to be stuck; reported only the
        // first time, so that a stuck holder does not flood the reports.
        const bool timedOut = status.code == CX_SEM_ERR_TIMED_OUT;
        if (!(timedOut && vars->semTimedOut)) reportPlatform(status);
        vars->semTimedOut = timedOut;
        return false;
    }
    vars->semTimedOut = false;
    return true;
}

bool lumMultiProcFileHandlerUnlockSem(LumFileHandlerVars* vars) {
    if (vars == nullptr) return false;
    const CxStatus status = CxSemUnlock(&vars->sem);
    if (!CxStatusOk(status)) {
        reportPlatform(status);
        return false;
    }
    return true;
}

int lumMultiProcFileHandlerDoRollover(LumFileHandlerVars* vars) {
    if (vars == nullptr || vars->maxFiles < 2 || vars->file.descriptor < 0) return 0;
    if (!shiftBackups(vars)) return 0;
    OwnedText backup(lumFHMakeFileName(vars, 1));
    if (!backup) return 0;
    const CopyOutcome outcome = copyActive(vars, backup.get());
    if (vars->logInternalErrs) {
        if (outcome.readFailed) {
            lumIntlLogVA(LUM_LEVEL_WARN, kMsgRolloverRead, lumlog::out::msgText(kMsgRolloverRead),
                         LUM_PARM_STRING, vars->path, LUM_PARM_END);
        }
        if (outcome.writeFailed) {
            lumIntlLogVA(LUM_LEVEL_WARN, kMsgRolloverWrite, lumlog::out::msgText(kMsgRolloverWrite),
                         LUM_PARM_STRING, backup.get(), LUM_PARM_END);
        }
    }
    if (!outcome.ok()) return 0;
    const CxStatus truncated = CxFileTrunc(&vars->file);
    if (!CxStatusOk(truncated)) {
        // The records stay in the active file alone rather than in both.
        reportPlatform(truncated);
        CxFileNameRemove(backup.get());
        return 0;
    }
    reportPlatform(CxFileSeek(&vars->file, 0, SEEK_SET));
    vars->size = 0;
    return 1;
}

int LumMultiProcFileHandlerFOpen(LumObject* handler) {
    LumFileHandlerVars* vars = varsOf(handler);
    if (vars == nullptr || vars->path == nullptr || vars->open) return 0;
    if (!vars->semOpen && !lumMultiProcFileHandlerInitSem(vars)) return 0;
    if (vars->directory != nullptr) {
        CxFilePath directory;
        const bool pathOk = CxInitFilePath(&directory, vars->directory);
        if ((!pathOk || CxFilePathMkdirs(&directory, vars->dirPermission) != 0) &&
            vars->logInternalErrs) {
            lumIntlLogVA(LUM_LEVEL_ERROR, kMsgBadPath, lumlog::out::msgText(kMsgBadPath),
                         LUM_PARM_STRING, "fileName", LUM_PARM_STRING, vars->directory,
                         LUM_PARM_END);
        }
    }
    const CxStatus status =
        CxFileOpenMode(&vars->file, vars->path, O_RDWR | O_CREAT | O_APPEND, vars->filePermission);
    if (!CxStatusOk(status)) {
        vars->file.descriptor = -1;
        vars->open = false;
        reportPlatform(status);
        return 0;
    }
    vars->open = true;
    return 1;
}

int LumMultiProcFileHandlerFClose(LumObject* handler) {
    LumFileHandlerVars* vars = varsOf(handler);
    if (vars == nullptr) return 0;
    // A set of its own (key 0) would be left in the system by every handler
    // that ever closed: it goes with the file, and the next open makes another.
    if (vars->semOpen && vars->sem.owner != 0) {
        reportPlatform(CxSemRemovePrivate(&vars->sem));
        vars->semOpen = false;
    }
    if (!vars->open) return 0;
    if (vars->file.descriptor >= 0) reportPlatform(CxFileClose(&vars->file));
    vars->file.descriptor = -1;
    vars->open = false;
    return 1;
}

void LumMultiProcFileHandlerFCfgChange(LumObject* handler, const char* key) {
    LumFileHandlerVars* vars = varsOf(handler);
    if (vars == nullptr || key == nullptr) return;
    const std::string_view name(key);
    // Closed here first, so that the file handler's own close (which writes
    // a trailer) finds nothing open: this file gets neither header nor trailer.
    if (closesFile(name)) LumMultiProcFileHandlerFClose(handler);
    const std::int32_t keyBefore = vars->semKey;
    LumFileHandlerFCfgChange(handler, key);
    // A new key takes effect at the next open.
    if (name == "MPFileSemKey" && vars->semOpen && vars->semKey != keyBefore) {
        CxSemRemovePrivate(&vars->sem);
        vars->semOpen = false;
    }
}

int LumMultiProcFileHandlerFProcess(LumObject* handler, LumEvent* event) {
    LumFileHandlerVars* vars = varsOf(handler);
    if (vars == nullptr || lumIntlIsObjectEnabled(handler) == 0) return 0;
    LumMultiProcFileHandlerFOpen(handler);
    if (!vars->open) return 0;
    OwnedText text = convertForFile(vars, OwnedText(lumIntlHandlerDoFmt(handler, event)));
    bool taken = text && lumMultiProcFileHandlerLockSem(vars);
    if (text && !taken && !vars->semOpen && lumMultiProcFileHandlerInitSem(vars)) {
        taken = lumMultiProcFileHandlerLockSem(vars);
    }
    if (taken) {
        // The size includes what the other processes wrote.
        std::uint64_t size = 0;
        const CxStatus measured = CxFileGetSize(&vars->file, &size);
        if (CxStatusOk(measured)) {
            vars->size = size;
            if (rolloverDue(vars)) {
                // A failed rollover is tried again after a pause, not at every
                // record: the file keeps growing meanwhile and nothing is lost.
                vars->rolloverRetryAt = lumMultiProcFileHandlerDoRollover(vars) == 1
                                            ? 0
                                            : CxSystemGetTimestamp() + LUM_FH_ROLLOVER_RETRY_MS;
            }
        } else {
            reportPlatform(measured);
        }
        std::int64_t count = 0;
        const std::size_t length = std::strlen(text.get());
        const CxStatus written = CxFileWrite(&vars->file, text.get(), length, &count);
        if (count > 0) vars->size += static_cast<std::uint64_t>(count);
        reportPlatform(written);
        lumMultiProcFileHandlerUnlockSem(vars);
    }
    text.reset();
    return LumBasicObjectFLog(handler, event);
}
