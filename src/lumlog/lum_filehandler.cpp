// The rotating file handler lum_filehandler: file naming, opening with a
// header, size-based rollover into numbered backups, writing and closing.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "lum_output_util.h"
#include "lumlog/cx_stringbuff.h"
#include "lumlog/lum_event.h"
#include "lumlog/lum_handler.h"
#include "lumlog/lum_object.h"
#include "pon/handle.h"

using lumlog::out::convertForFile;
using lumlog::out::OwnedText;

namespace {

// Library message numbers of this handler.
constexpr int kMsgEmptyProperty = 4;
constexpr int kMsgNoFileName = 30;
constexpr int kMsgNameTooLong = 31;
constexpr int kMsgBadPath = 32;
constexpr int kMsgNoCodeSet = 36;
constexpr int kMsgBadPermission = 74;
constexpr int kMsgBadMaxFiles = 77;
constexpr int kMsgBadMaxFileBytes = 78;
constexpr int kMsgMaxBytesOneFile = 79;
constexpr int kErrNoEntry = ENOENT;
constexpr int kMaxPermission = 07777;
constexpr std::size_t kMaxPermissionDigits = 5;  // four octal digits and a leading zero

// Gives the handler's file state, or null when the object is null, has no class or its class is
// not of the handler kind. The entry points below turn that null into an early return, so none of
// them touches foreign memory through the cast.
LumFileHandlerVars* varsOf(LumObject* handler) {
    if (handler == nullptr || handler->objClass == nullptr ||
        handler->objClass->kind != LUM_OBJ_HANDLER) {
        return nullptr;
    }
    return static_cast<LumFileHandlerVars*>(handler->vars);
}

const char* nameOf(LumObject* object) {
    return object != nullptr && object->name != nullptr ? object->name : "";
}

void reportPlatform(CxStatus status) {
    if (!CxStatusOk(status)) LumReportPlatformErr(status.kind, status.code);
}

OwnedText property(LumObject* handler, const char* key, bool* found) {
    return OwnedText(lumIntlGetObjProp(handler, key, found));
}

// Writes the whole text; true when it all went out.
bool writeText(LumFileHandlerVars* vars, const char* text, std::uint64_t* added) {
    // The count is added before the status is looked at, so bytes that went out in a write that
    // then failed still count towards the rollover size. The length comes from strlen, so an empty
    // text writes nothing.
    std::int64_t count = 0;
    const CxStatus status = CxFileWrite(&vars->file, text, std::strlen(text), &count);
    if (added != nullptr && count > 0) *added += static_cast<std::uint64_t>(count);
    if (!CxStatusOk(status)) {
        reportPlatform(status);
        return false;
    }
    return true;
}

// The test runs before a record is written, not after, so a file may end above its limit: with a
// limit of 100 and a size of 90, a 30-byte record still goes in, and the next record finds 120 and
// rolls. Fewer than two files leave no room for a backup, so such a handler never rolls.
bool rolloverDue(const LumFileHandlerVars* vars) {
    if (vars->maxFiles < 2) return false;
    // Widening through the signed type first keeps the sign, so a negative limit becomes a huge
    // unsigned number that no file size reaches.
    const auto limit = static_cast<std::uint64_t>(static_cast<std::int64_t>(vars->maxFileBytes));
    return vars->size >= limit && CxSystemGetTimestamp() >= vars->rolloverRetryAt;
}

// Compares with the exact text of the current path, so the same file reached through another
// spelling counts as a different name.
bool nameOpenedBefore(const LumFileHandlerVars* vars) {
    if (vars->openedNames == nullptr || vars->path == nullptr) return false;
    for (LumStringListIter it = lumIntlStringListIterator(vars->openedNames);
         lumIntlStringListIterHasNext(it) != 0; it = lumIntlStringListIterNext(it)) {
        OwnedText name(lumIntlStringListIterGet(it));
        if (name && std::strcmp(name.get(), vars->path) == 0) return true;
    }
    return false;
}

// Keeps each name once, and keeps names from before a change of fileName, so switching to another
// file and back appends to the first one instead of emptying it.
void rememberOpened(LumFileHandlerVars* vars) {
    if (nameOpenedBefore(vars)) return;
    if (vars->openedNames == nullptr) vars->openedNames = lumIntlAllocStringList();
    if (vars->openedNames != nullptr) lumIntlStringListAppend(vars->openedNames, vars->path);
}

CxStatus openFile(LumFileHandlerVars* vars) {
    int flags = O_RDWR | O_CREAT;
    // With appending off, a name is emptied at its first open by this handler and appended to
    // afterwards. Without the second condition, each configuration change that closes the file,
    // and each failed rollover, would wipe the records already written.
    flags |= (vars->appending || nameOpenedBefore(vars)) ? O_APPEND : O_TRUNC;
    const CxStatus status = CxFileOpenMode(&vars->file, vars->path, flags, vars->filePermission);
    if (CxStatusOk(status)) rememberOpened(vars);
    return status;
}

void closeDescriptor(LumFileHandlerVars* vars) {
    if (vars->file.descriptor >= 0) reportPlatform(CxFileClose(&vars->file));
    // Reset even when the close reported an error: the system may hand the same descriptor number
    // to another file, and a second close would then hit that one.
    vars->file.descriptor = -1;
    vars->open = false;
}

// Whether the open file is still the file of its name, and its size. Looked
// at before every record, so that a file removed or moved away by someone
// else never swallows records. The descriptor's device and inode were taken
// at the open and cannot change while it is open (nor can another file get
// them), so the name's status alone tells both and gives the size.
enum class ActiveState { Same, Gone };

ActiveState activeState(const LumFileHandlerVars* vars, std::uint64_t* size) {
    // Type, inode and size only: asking for the time stamps too would make
    // the next write dirty the inode on every record.
    struct statx byName {};
    // The mask is checked because statx can succeed without filling in every field asked for. A
    // name that now leads to something other than a regular file also counts as Gone. The size is
    // stored only for Same, so the caller must not use it otherwise.
    if (::statx(AT_FDCWD, vars->path, 0, STATX_TYPE | STATX_INO | STATX_SIZE, &byName) != 0 ||
        (byName.stx_mask & (STATX_TYPE | STATX_INO | STATX_SIZE)) !=
            (STATX_TYPE | STATX_INO | STATX_SIZE) ||
        !S_ISREG(byName.stx_mode) ||
        ::makedev(byName.stx_dev_major, byName.stx_dev_minor) != vars->openDevice ||
        static_cast<std::uint64_t>(byName.stx_ino) != vars->openInode) {
        return ActiveState::Gone;
    }
    *size = static_cast<std::uint64_t>(byName.stx_size);
    return ActiveState::Same;
}

// The size of the file just opened, and which file it is.
void measureOpened(LumFileHandlerVars* vars) {
    struct stat st {};
    if (::fstat(vars->file.descriptor, &st) != 0) {
        // Unknown: the next record's check sees another file and reopens.
        vars->size = 0;
        vars->openDevice = vars->openInode = 0;
        return;
    }
    vars->size = static_cast<std::uint64_t>(st.st_size);
    vars->openDevice = static_cast<std::uint64_t>(st.st_dev);
    vars->openInode = static_cast<std::uint64_t>(st.st_ino);
}

// Closes the file, which also writes the trailer, and then shifts the names, so the trailer ends
// up in the file that becomes backup 1. The caller has to open the path again afterwards, whether
// or not the shift worked.
void rollOver(LumObject* handler, LumFileHandlerVars* vars) {
    LumFileHandlerFClose(handler);
    if (lumFileHandlerDoRollover(vars) == 1) {
        vars->rolloverRetryAt = 0;
    } else {
        // After a failed shift the oversized file stays in use, and rolloverDue holds back until
        // this time. Otherwise each following record would close the file, try the renames again
        // and reopen it.
        vars->rolloverRetryAt = CxSystemGetTimestamp() + LUM_FH_ROLLOVER_RETRY_MS;
    }
    vars->size = 0;
}

// Number 0 stands for the active file and adds no digits. Directory "/var/log", base "app" and
// extension "log" give "/var/log/app.log" for 0 and "/var/log/app2.log" for 2. A null extension
// adds no dot, while an empty one keeps the dot at the end.
std::string joinName(const LumFileHandlerVars* vars, int number) {
    std::string name;
    if (vars->directory != nullptr) {
        name = vars->directory;
        if (name.empty() || name.back() != '/') name += '/';
    }
    name += vars->base;
    if (number != 0) name += std::to_string(number);
    if (vars->extension != nullptr) {
        name += '.';
        name += vars->extension;
    }
    return name;
}

// Octal mode text: up to four octal digits, optionally after a leading zero.
std::optional<int> scanMode(const char* text) {
    if (text == nullptr) return std::nullopt;
    std::string_view view(text);
    while (!view.empty() && (view.front() == ' ' || view.front() == '\t')) view.remove_prefix(1);
    while (!view.empty() && (view.back() == ' ' || view.back() == '\t')) view.remove_suffix(1);
    // The length limit also keeps the sum below from overflowing. "644" and "0644" both pass, and
    // five characters are accepted only with a zero in front, as in "01777".
    if (view.empty() || view.size() > kMaxPermissionDigits) return std::nullopt;
    if (view.size() == kMaxPermissionDigits && view.front() != '0') return std::nullopt;
    int mode = 0;
    for (const char c : view) {
        if (c < '0' || c > '7') return std::nullopt;
        // For "0644" the value runs 0, 6, 52, 420, which is octal 644.
        mode = mode * 8 + (c - '0');
    }
    if (mode > kMaxPermission) return std::nullopt;
    return mode;
}

// Shared by both permission settings, with field referring to the member of vars to change. A
// property that was not found leaves the open file alone; one that was found closes it, and a text
// that scanMode refuses keeps the previous permission.
void cfgPermission(LumObject* handler, LumFileHandlerVars* vars, const char* key, int& field) {
    bool found = false;
    const OwnedText value = property(handler, key, &found);
    if (!found) return;
    LumFileHandlerFClose(handler);
    const auto mode = scanMode(value.get());
    if (mode) {
        field = *mode;
    } else if (vars->logInternalErrs) {
        lumIntlLogVA(LUM_LEVEL_WARN, kMsgBadPermission, lumlog::out::msgText(kMsgBadPermission),
                     LUM_PARM_STRING, value ? value.get() : "", LUM_PARM_STRING, nameOf(handler),
                     LUM_PARM_END);
    }
}

void cfgFileName(LumObject* handler, LumFileHandlerVars* vars) {
    bool found = false;
    const OwnedText value = property(handler, "fileName", &found);
    std::string name;
    if (!value || value.get()[0] == '\0') {
        lumIntlLogVA(LUM_LEVEL_WARN, kMsgEmptyProperty, lumlog::out::msgText(kMsgEmptyProperty),
                     LUM_PARM_STRING, "fileName", LUM_PARM_STRING, nameOf(handler), LUM_PARM_END);
        name = LUM_FH_DEFAULT_FILE_NAME;
    } else {
        name = value.get();
        // Without the underscore, "app1.log" would be split into base "app" and number 1. The
        // active file would then carry the name of a backup, while a rollover starts its shift
        // from number 0, "app.log". With it the name becomes "app1_.log" and its first backup
        // "app1_1.log".
        if (lumFHTrailingBaseDigit(name.c_str()) == 1) {
            // Keeps the backup numbers apart from digits of the name itself.
            const std::size_t slash = name.rfind('/');
            const std::size_t dot = name.rfind('.');
            const bool hasExtension =
                dot != std::string::npos && (slash == std::string::npos || dot > slash);
            name.insert(hasExtension ? dot : name.size(), "_");
        }
    }
    // The old file gets its trailer and is closed before the names change. The parts must be split
    // before the path is built, because lumSetFileNameParts reads them; the new file is opened at
    // the next record.
    LumFileHandlerFClose(handler);
    lumFHGetFileNameParts(vars, name.c_str());
    lumSetFileNameParts(vars);
}

}  // namespace

int lumFHTrailingBaseDigit(const char* name) {
    if (name == nullptr || *name == '\0') return 0;
    const std::string_view view(name);
    const std::size_t slash = view.rfind('/');
    const std::size_t dot = view.rfind('.');
    std::size_t at = view.size();
    // A '.' of a directory part is no extension.
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) at = dot;
    // Nothing stands before the dot in a name such as ".log", so there is no character to look at.
    // For "logs.1/app" the dot belongs to the directory, and the character tested is the final
    // "p".
    if (at == 0) return 0;
    const char c = view[at - 1];
    return c >= '0' && c <= '9' ? 1 : 0;
}

int lumFHGetFileNameParts(LumFileHandlerVars* vars, const char* name) {
    if (vars == nullptr) return 0;
    // The old parts go first, so a refused name leaves base null, lumSetFileNameParts then yields
    // no path, and opening fails instead of going on under the old name. The name passed in must
    // therefore not point into these fields.
    ZelMemoryFree(vars->directory);
    ZelMemoryFree(vars->base);
    ZelMemoryFree(vars->extension);
    vars->directory = vars->base = vars->extension = nullptr;
    vars->number = 0;
    if (name == nullptr) {
        if (vars->logInternalErrs) {
            lumIntlLogVA(LUM_LEVEL_ERROR, kMsgNoFileName, lumlog::out::msgText(kMsgNoFileName),
                         LUM_PARM_STRING, "fileName", LUM_PARM_END);
        }
        return 0;
    }
    if (std::strlen(name) > static_cast<std::size_t>(LUM_FH_MAX_FILE_NAME)) {
        if (vars->logInternalErrs) {
            lumIntlLogVA(LUM_LEVEL_ERROR, kMsgNameTooLong, lumlog::out::msgText(kMsgNameTooLong),
                         LUM_PARM_STRING, "fileName", LUM_PARM_INT, LUM_FH_MAX_FILE_NAME,
                         LUM_PARM_END);
        }
        return 0;
    }
    char native[LUM_FH_MAX_FILE_NAME + 1];
    CxFileNameGetNative(name, native, LUM_FH_MAX_FILE_NAME);
    std::string rest(native);

    const std::size_t slash = rest.rfind('/');
    const std::size_t dot = rest.rfind('.');
    std::string extension;
    bool hasExtension = false;
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
        extension = rest.substr(dot + 1);
        rest.erase(dot);
        hasExtension = true;
    }
    std::size_t digitsAt = rest.size();
    const std::size_t baseStart = slash == std::string::npos ? 0 : slash + 1;
    // Stops at the start of the last path component, so digits in a directory name are never
    // taken. "/logs7/app12.log" gives base "app" and number 12, and the slash position stays valid
    // because only text behind it is erased.
    while (digitsAt > baseStart && rest[digitsAt - 1] >= '0' && rest[digitsAt - 1] <= '9') {
        --digitsAt;
    }
    if (digitsAt < rest.size()) {
        const auto number = lumlog::out::scanInt32(rest.c_str() + digitsAt);
        // Digits that do not scan as a 32-bit number give 0, yet they are still cut from the base.
        vars->number = number ? *number : 0;
        rest.erase(digitsAt);
    }

    std::string directory;
    bool hasDirectory = true;
    std::string base;
    if (slash == std::string::npos) {
        base = rest;
        char cwd[LUM_FH_MAX_FILE_NAME + 1];
        // Storing the working directory pins the file to it, so a later change of directory does
        // not move the log. If it can't be read, the directory stays null and joinName produces a
        // relative name.
        const CxStatus status = CxProcessGetCwd(cwd, sizeof cwd);
        if (CxStatusOk(status)) {
            directory = cwd;
        } else {
            reportPlatform(status);
            hasDirectory = false;
        }
    } else {
        base = rest.substr(slash + 1);
        // For "/app.log" the text before the slash is empty, so the root is named explicitly.
        directory = slash == 0 ? std::string("/") : rest.substr(0, slash);
    }
    bool made = lumlog::out::replaceText(vars->base, base.c_str());
    // The earlier result stands last in the condition, so a failed copy of one part does not keep
    // the remaining parts from being set.
    if (hasDirectory) made = lumlog::out::replaceText(vars->directory, directory.c_str()) && made;
    if (hasExtension) made = lumlog::out::replaceText(vars->extension, extension.c_str()) && made;
    return made && vars->base != nullptr ? 1 : 0;
}

// The caller owns the returned text. A null or empty base gives null, which happens when the file
// name consisted of digits alone, such as "2024".
char* lumFHMakeFileName(const LumFileHandlerVars* vars, int number) {
    if (vars == nullptr || vars->base == nullptr || vars->base[0] == '\0') return nullptr;
    return ZelStringDup(joinName(vars, number).c_str());
}

int lumSetFileNameParts(LumFileHandlerVars* vars) {
    if (vars == nullptr) return 0;
    ZelMemoryFree(vars->path);
    vars->path = lumFHMakeFileName(vars, vars->number);
    return vars->path != nullptr ? 1 : 0;
}

int lumFileHandlerDoRollover(LumFileHandlerVars* vars) {
    if (vars == nullptr || vars->maxFiles < 2) return 0;
    const int last = vars->maxFiles - 1;
    // The first free backup slot ends the shift; without one the oldest backup
    // makes room. A step is taken only when every step before it succeeded.
    int top = last;
    // With four files the backups are 1 to 3. If 1 exists and 2 is missing, top becomes 2 and
    // backup 3 is left untouched. Slot 3 itself is not probed, since the removal below accepts a
    // missing file. An error other than a missing file counts as an occupied slot.
    for (int i = 1; i < last; ++i) {
        OwnedText name(lumFHMakeFileName(vars, i));
        if (!name) return 0;
        std::int64_t ignored = 0;
        const CxStatus status = CxFileNameGetSize(name.get(), &ignored);
        if (!CxStatusOk(status) && status.code == kErrNoEntry) {
            top = i;
            break;
        }
    }
    if (top == last) {
        OwnedText oldest(lumFHMakeFileName(vars, last));
        if (!oldest) return 0;
        const CxStatus status = CxFileNameRemove(oldest.get());
        if (!CxStatusOk(status) && status.code != kErrNoEntry) {
            reportPlatform(status);
            return 0;
        }
    }
    // Runs downwards so that each target name is already free: with top 3 the moves are 2 to 3, 1
    // to 2 and 0 to 1. Going upwards would put the active file onto backup 1 before that had
    // moved. If a step fails, the gap left by the steps before it is the free slot the next
    // attempt finds.
    for (int i = top - 1; i >= 0; --i) {
        OwnedText from(lumFHMakeFileName(vars, i));
        OwnedText to(lumFHMakeFileName(vars, i + 1));
        if (!from || !to) return 0;
        const CxStatus status = CxFileNameRename(from.get(), to.get());
        // A missing source is no failure, for instance when the active file was removed after it
        // was closed.
        if (!CxStatusOk(status) && status.code != kErrNoEntry) {
            reportPlatform(status);
            return 0;
        }
    }
    return 1;
}

void lumFileHandlerCfgPerms(LumObject* handler, LumFileHandlerVars* vars) {
    cfgPermission(handler, vars, "filePermission", vars->filePermission);
}

void lumFileHandlerCfgDirPerms(LumObject* handler, LumFileHandlerVars* vars) {
    cfgPermission(handler, vars, "dirPermission", vars->dirPermission);
}

void* LumFileHandlerFAllocVars() {
    auto* vars = static_cast<LumFileHandlerVars*>(ZelMemoryCalloc(1, sizeof(LumFileHandlerVars)));
    if (vars == nullptr) return nullptr;
    // Zero is a valid descriptor, so the cleared memory alone would look like an open file to
    // closeDescriptor and to LumFileHandlerFFreeVars.
    vars->file.descriptor = -1;
    vars->open = false;
    vars->size = 0;
    vars->maxFileBytes = LUM_FH_DEFAULT_MAX_FILE_BYTES;
    vars->maxFiles = LUM_FH_DEFAULT_MAX_FILES;
    vars->filePermission = LUM_FH_DEFAULT_FILE_PERMISSION;
    vars->dirPermission = LUM_FH_DEFAULT_DIR_PERMISSION;
    vars->appending = true;
    vars->semOpen = false;
    vars->semKey = LUM_FH_DEFAULT_SEM_KEY;
    vars->sem.id = -1;
    vars->logInternalErrs = true;
    vars->rolloverRetryAt = 0;
    vars->openedNames = nullptr;
    // Relies on the zeroed memory, since the split frees the old parts, and on logInternalErrs
    // being set already, since it decides whether a bad name is reported.
    lumFHGetFileNameParts(vars, LUM_FH_DEFAULT_FILE_NAME);
    lumSetFileNameParts(vars);
    return vars;
}

void LumFileHandlerFFreeVars(void* memory) {
    auto* vars = static_cast<LumFileHandlerVars*>(memory);
    if (vars == nullptr) return;
    // Tests the descriptor instead of the open flag, so a file opened but not yet marked open is
    // closed too. No trailer is written here, because formatting one takes the handler object.
    if (vars->file.descriptor >= 0) closeDescriptor(vars);
    ZelMemoryFree(vars->path);
    ZelMemoryFree(vars->directory);
    ZelMemoryFree(vars->base);
    ZelMemoryFree(vars->extension);
    pon_cs_free(vars->codeSet);
    lumIntlFreeStringList(vars->openedNames);
    ZelMemoryFree(vars);
}

// Applies one changed property. Settings that affect the file close it, and the next record
// reopens it with the new values; logInternalErrs takes effect without a close. Keys not known
// here go to the basic handler.
void LumFileHandlerFCfgChange(LumObject* handler, const char* key) {
    LumFileHandlerVars* vars = varsOf(handler);
    if (vars == nullptr || key == nullptr) return;
    const std::string_view name(key);
    bool found = false;
    if (name == "maxFileSize") {
        const auto value = lumlog::out::scanInt32(property(handler, key, &found).get());
        vars->maxFileBytes = value ? *value : LUM_FH_FALLBACK_MAX_FILE_BYTES;
        LumFileHandlerFClose(handler);
    } else if (name == "maxFileBytes") {
        const auto value = lumlog::out::scanInt32(property(handler, key, &found).get());
        // A text that does not scan takes the fallback without a warning, while a number of zero
        // or less is reported first and then replaced.
        std::int32_t bytes = value ? *value : LUM_FH_FALLBACK_MAX_FILE_BYTES;
        if (bytes <= 0) {
            lumIntlLogVA(LUM_LEVEL_WARN, kMsgBadMaxFileBytes,
                         lumlog::out::msgText(kMsgBadMaxFileBytes), LUM_PARM_STRING,
                         nameOf(handler), LUM_PARM_INT, bytes, LUM_PARM_END);
            bytes = LUM_FH_FALLBACK_MAX_FILE_BYTES;
        }
        // Looks at maxFiles as it stands now, so whether the warning appears depends on which of
        // the two properties arrives first.
        if (vars->maxFiles == 1) {
            lumIntlLogVA(LUM_LEVEL_WARN, kMsgMaxBytesOneFile,
                         lumlog::out::msgText(kMsgMaxBytesOneFile), LUM_PARM_STRING,
                         nameOf(handler), LUM_PARM_END);
        }
        vars->maxFileBytes = bytes;
        LumFileHandlerFClose(handler);
    } else if (name == "maxFiles") {
        const OwnedText text = property(handler, key, &found);
        const auto value = lumlog::out::scanInt32(text.get());
        std::int32_t files = value ? *value : LUM_FH_DEFAULT_MAX_FILES;
        if (files <= 0) {
            lumIntlLogVA(LUM_LEVEL_WARN, kMsgBadMaxFiles, lumlog::out::msgText(kMsgBadMaxFiles),
                         LUM_PARM_STRING, nameOf(handler), LUM_PARM_INT, files, LUM_PARM_END);
            files = LUM_FH_DEFAULT_MAX_FILES;
        }
        vars->maxFiles = files;
        LumFileHandlerFClose(handler);
    } else if (name == "fileName") {
        cfgFileName(handler, vars);
    } else if (name == "appending") {
        const auto value = lumlog::out::scanBool(property(handler, key, &found).get());
        vars->appending = value.value_or(true);
        LumFileHandlerFClose(handler);
    } else if (name == "filePermission") {
        lumFileHandlerCfgPerms(handler, vars);
    } else if (name == "dirPermission") {
        lumFileHandlerCfgDirPerms(handler, vars);
    } else if (name == "fileEncoding") {
        const OwnedText value = property(handler, key, &found);
        // The close must come before the code set is freed, because it still converts and writes
        // the trailer for the old file. A missing value or an unknown encoding leaves codeSet
        // null.
        LumFileHandlerFClose(handler);
        pon_cs_free(vars->codeSet);
        vars->codeSet = nullptr;
        if (value) {
            vars->codeSet = pon_cs_new(value.get());
            if (vars->codeSet == nullptr && vars->logInternalErrs) {
                lumIntlLogVA(LUM_LEVEL_WARN, kMsgNoCodeSet, lumlog::out::msgText(kMsgNoCodeSet),
                             LUM_PARM_STRING, value.get(), LUM_PARM_END);
            }
        }
    } else if (name == "MPFileSemKey") {
        LumFileHandlerFClose(handler);
        const auto value = lumlog::out::scanInt32(property(handler, key, &found).get());
        vars->semKey = value.value_or(0);
    } else if (name == "logInternalErrs") {
        const auto value = lumlog::out::scanBool(property(handler, key, &found).get());
        vars->logInternalErrs = value.value_or(true);
    } else {
        LumBasicHandlerFCfgChange(handler, key);
    }
}

// Makes the file ready for a record and returns 1 when it can be written. It is called before each
// record, so the usual path is a single status check of the name and an early return. The other
// paths fall through to a fresh open.
int LumFileHandlerFOpen(LumObject* handler) {
    LumFileHandlerVars* vars = varsOf(handler);
    if (vars == nullptr || vars->path == nullptr) return 0;
    bool rolled = false;
    if (vars->open) {
        std::uint64_t size = 0;
        switch (activeState(vars, &size)) {
            case ActiveState::Gone:
                // Removed or moved away by someone else: start a new file under the name.
                LumFileHandlerFClose(handler);
                break;
            case ActiveState::Same:
                vars->size = size;
                if (!rolloverDue(vars)) return 1;
                rollOver(handler, vars);
                // Keeps the open below from starting a second rollover in the same call.
                rolled = true;
                break;
        }
    }

    if (vars->directory != nullptr) {
        CxFilePath directory;
        const bool pathOk = CxInitFilePath(&directory, vars->directory);
        // A failure here is reported but does not end the call; the open that follows decides
        // whether the handler can write.
        if (!pathOk || CxFilePathMkdirs(&directory, vars->dirPermission) != 0) {
            if (vars->logInternalErrs) {
                lumIntlLogVA(LUM_LEVEL_ERROR, kMsgBadPath, lumlog::out::msgText(kMsgBadPath),
                             LUM_PARM_STRING, "fileName", LUM_PARM_STRING, vars->directory,
                             LUM_PARM_END);
            }
        }
    }

    CxStatus status = openFile(vars);
    if (CxStatusOk(status)) {
        measureOpened(vars);
        // A non-empty file left over from an earlier run; an empty one, such
        // as the file just made, is no reason to roll (it would only leave
        // empty backups behind).
        if (!rolled && vars->size > 0 && rolloverDue(vars)) {
            // LumFileHandlerFClose returns at once unless the flag is set, so it is raised early
            // to let rollOver write the trailer and close the descriptor before the file is
            // renamed.
            vars->open = true;
            rollOver(handler, vars);
            status = openFile(vars);
            if (CxStatusOk(status)) measureOpened(vars);
        }
    }
    if (!CxStatusOk(status)) {
        vars->open = false;
        reportPlatform(status);
        return 0;
    }
    // Written only after the rollover decision, so the header goes into the file that will receive
    // the records. Its bytes count towards the size, and a failed header write does not stop the
    // handler from opening.
    OwnedText header = convertForFile(vars, OwnedText(lumIntlHandlerGetFmtHeader(handler)));
    if (header) writeText(vars, header.get(), &vars->size);
    vars->open = true;
    return 1;
}

// Writes the trailer while the descriptor is still open, then closes it. Returns 0 when nothing
// was open, so the configuration code can call it at any time.
int LumFileHandlerFClose(LumObject* handler) {
    LumFileHandlerVars* vars = varsOf(handler);
    if (vars == nullptr || !vars->open) return 0;
    OwnedText trailer = convertForFile(vars, OwnedText(lumIntlHandlerGetFmtTrailer(handler)));
    if (trailer) writeText(vars, trailer.get(), nullptr);
    closeDescriptor(vars);
    return 1;
}

int LumFileHandlerFProcess(LumObject* handler, LumEvent* event) {
    LumFileHandlerVars* vars = varsOf(handler);
    if (vars == nullptr || lumIntlIsObjectEnabled(handler) == 0) return 0;
    // The result is not needed, because the open flag is tested before the write. When opening
    // fails the record is not written to the file, but the event is still passed on to
    // LumBasicObjectFLog.
    LumFileHandlerFOpen(handler);
    OwnedText text = convertForFile(vars, OwnedText(lumIntlHandlerDoFmt(handler, event)));
    // The bytes written are counted; the file itself is measured at its next check.
    if (text && vars->open) writeText(vars, text.get(), &vars->size);
    // Frees the formatted text before the event is passed on, so it is not held during that call.
    text.reset();
    return LumBasicObjectFLog(handler, event);
}
