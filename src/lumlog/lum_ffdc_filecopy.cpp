// The FFDC file-copy handler lum_ffdc_filecopy_handler: on a triggering
// event it copies a configured list of files into the event's capture
// directory, one by one or into one archive made by an outside zip program.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "lum_locked.h"
#include "lum_output_util.h"
#include "lumlog/cx_platform.h"
#include "lumlog/cx_text.h"
#include "lumlog/lum_event.h"
#include "lumlog/lum_ffdc.h"
#include "lumlog/lum_object.h"

using lumlog::detail::underLock;
using lumlog::detail::underLockVoid;
using lumlog::out::OwnedText;

namespace {

constexpr int kMsgNoFile = 162;
constexpr int kMsgCopyFailed = 163;
constexpr int kMsgNoZip = 164;
constexpr int kMsgBadZipCommand = 165;
constexpr int kTargetMode = 0600;
constexpr std::string_view kZipSuffix = ".zip";
// The zip program's own status is no library message: it goes out under number 0.
constexpr const char* kZipStatusText = "The zip command %1$s ended with status %2$d.";
constexpr const char* kZipSignalText = "The zip command %1$s was ended by signal %2$d.";

// Gives the state block for objects of the handler kind. The check does not tell one handler class
// from another, so callers must pass a handler whose vars came from this handler's allocator or
// the trigger handler's.
LumFFDCTriggerVars* varsOf(LumObject* handler) {
    if (handler == nullptr || handler->objClass == nullptr ||
        handler->objClass->kind != LUM_OBJ_HANDLER) {
        return nullptr;
    }
    return static_cast<LumFFDCTriggerVars*>(handler->vars);
}

// The copy settings hang off the trigger handler's block, so the trigger functions can work on the
// same object without knowing about them. Null also covers a handler whose block has no copy
// settings.
LumFileCopyVars* copyVarsOf(LumObject* handler) {
    LumFFDCTriggerVars* vars = varsOf(handler);
    return vars != nullptr ? vars->fileCopy : nullptr;
}

const char* nameOf(const LumObject* object) {
    return object != nullptr && object->name != nullptr ? object->name : "";
}

// Takes marker and value pairs and adds the end marker, which callers therefore leave out. The
// order of the pairs belongs to the message: kMsgNoFile takes the path and then the handler name,
// kMsgCopyFailed the handler name and then the path.
void report(LumLevel level, int number, auto... args) {
    lumIntlLogVA(level, number, lumlog::out::msgText(number), args..., LUM_PARM_END);
}

void reportPlatform(CxStatus status) {
    if (!CxStatusOk(status)) LumReportPlatformErr(status.kind, status.code);
}

// An entry of the list as a local path: at most 255 characters ('\' read
// as '/'); a longer entry is refused rather than cut to another file's name.
std::optional<std::string> localPath(const char* entry) {
    if (entry == nullptr || *entry == '\0') return std::nullopt;
    if (std::strlen(entry) > static_cast<std::size_t>(LUM_FFDC_MAX_PATH)) return std::nullopt;
    char local[LUM_FFDC_MAX_PATH + 1] = {};
    if (CxFileNameLocalize(entry, local, LUM_FFDC_MAX_PATH) == 0) return std::nullopt;
    return std::string(local);
}

// Follows symbolic links and is true for a directory as well as for a file; a path that cannot be
// looked up counts as absent.
bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// The entries of the list (quotes group and are dropped).
std::vector<std::string> entriesOf(const char* files) {
    std::vector<std::string> entries;
    if (files == nullptr) return entries;
    for (CxStringTok t = CxStringTokIterator(files, " ", CX_STRING_TOK_QUOTES);
         CxStringTokIterHasNext(t) != 0; t = CxStringTokIterNext(t)) {
        // OwnedText releases the token once it is copied into the vector. The list a.log "my
        // file.txt" gives the two entries a.log and my file.txt.
        const OwnedText token(CxStringTokIterGet(t));
        if (token) entries.emplace_back(token.get());
    }
    return entries;
}

// Reports every entry that does not exist; the ones that do, as local paths.
std::vector<std::string> lumFCHValidateFilesToCopy(const std::vector<std::string>& entries,
                                                   const char* handlerName) {
    std::vector<std::string> present;
    for (const std::string& entry : entries) {
        const auto path = localPath(entry.c_str());
        if (path && exists(*path)) {
            present.push_back(*path);
        } else {
            report(LUM_LEVEL_WARN, kMsgNoFile, LUM_PARM_STRING, entry.c_str(), LUM_PARM_STRING,
                   handlerName);
        }
    }
    return present;
}

// Adds the separator where it is missing, so /cap and /cap/ both give /cap/a.log.
std::string joinPath(const char* directory, std::string_view name) {
    std::string path(directory);
    if (path.empty() || path.back() != '/') path += '/';
    path += name;
    return path;
}

// Closes the file on the early returns of lumFCHDoFileCopy. A descriptor of -1 means nothing was
// opened. Copying is forbidden because two guards would close the same descriptor.
class FileGuard {
 public:
    FileGuard() = default;
    ~FileGuard() {
        if (file.descriptor >= 0) reportPlatform(CxFileClose(&file));
    }
    FileGuard(const FileGuard&) = delete;
    FileGuard& operator=(const FileGuard&) = delete;
    CxFile file{-1};
};

bool writeAll(CxFile* file, const char* data, std::int64_t length) {
    while (length > 0) {
        std::int64_t written = 0;
        const CxStatus status = CxFileWrite(file, data, static_cast<std::size_t>(length), &written);
        // A write may take just part of the block: of 4096 bytes with 1000 written, 3096 remain
        // for the next round. Zero bytes written counts as failure, since the loop might otherwise
        // never end.
        if (!CxStatusOk(status) || written <= 0) return false;
        data += written;
        length -= written;
    }
    return true;
}

// Copies one entry into directory under its last path component, block by block. A failure is
// reported and ends this entry alone, so the caller's loop goes on to the next file.
void lumFCHDoFileCopy(const std::string& entry, const char* directory, const char* handlerName) {
    const auto source = localPath(entry.c_str());
    if (!source) {
        report(LUM_LEVEL_WARN, kMsgNoFile, LUM_PARM_STRING, entry.c_str(), LUM_PARM_STRING,
               handlerName);
        return;
    }
    const std::size_t slash = source->rfind('/');
    // /var/log/a.log becomes a.log. An entry ending in a slash leaves an empty name; joined to the
    // directory it would name the directory itself, so it is refused below.
    const std::string ownName = slash == std::string::npos ? *source : source->substr(slash + 1);
    if (ownName.empty()) {
        report(LUM_LEVEL_WARN, kMsgNoFile, LUM_PARM_STRING, entry.c_str(), LUM_PARM_STRING,
               handlerName);
        return;
    }
    const std::string target = joinPath(directory, ownName);
    if (target.size() >= static_cast<std::size_t>(LUM_FFDC_MAX_PATH)) {
        report(LUM_LEVEL_WARN, kMsgCopyFailed, LUM_PARM_STRING, handlerName, LUM_PARM_STRING,
               target.c_str());
        return;
    }
    // The source is opened before the target: one that cannot be opened then leaves no empty file
    // behind.
    FileGuard in;
    if (!CxStatusOk(CxFileOpen(&in.file, source->c_str(), O_RDONLY | O_CLOEXEC))) {
        report(LUM_LEVEL_WARN, kMsgNoFile, LUM_PARM_STRING, source->c_str(), LUM_PARM_STRING,
               handlerName);
        return;
    }
    FileGuard out;
    // Never through a link planted in the capture directory.
    if (!CxStatusOk(CxFileOpenMode(&out.file, target.c_str(),
                                   O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                                   kTargetMode))) {
        report(LUM_LEVEL_WARN, kMsgCopyFailed, LUM_PARM_STRING, handlerName, LUM_PARM_STRING,
               target.c_str());
        return;
    }
    std::vector<char> block(LUM_FFDC_COPY_BLOCK);
    bool readFailed = false;
    bool writeFailed = false;
    for (;;) {
        std::int64_t got = 0;
        if (!CxStatusOk(CxFileRead(&in.file, block.data(), block.size(), &got))) {
            readFailed = true;
            break;
        }
        if (got == 0) break;
        if (!writeAll(&out.file, block.data(), got)) {
            writeFailed = true;
            break;
        }
    }
    // Flush and close run even after a failed read or write. Write errors can surface as late as
    // this, so a bad status here counts as a write failure, and closing explicitly brings that
    // status into the report.
    if (!CxStatusOk(CxFileFlush(&out.file))) writeFailed = true;
    if (!CxStatusOk(CxFileClose(&out.file))) writeFailed = true;
    if (readFailed) {
        report(LUM_LEVEL_WARN, kMsgNoFile, LUM_PARM_STRING, source->c_str(), LUM_PARM_STRING,
               handlerName);
    }
    if (writeFailed) {
        report(LUM_LEVEL_WARN, kMsgCopyFailed, LUM_PARM_STRING, handlerName, LUM_PARM_STRING,
               target.c_str());
    }
}

bool isDirectory(const char* directory) {
    struct stat st {};
    return directory != nullptr && ::stat(directory, &st) == 0 && S_ISDIR(st.st_mode);
}

bool endsWithZip(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    // The suffix includes the dot. logs.ZIP passes because case is ignored; logs.zip.bak does not,
    // its suffix being .bak. With equal lengths, the comparison stays inside both texts.
    const std::string_view suffix = name.substr(dot);
    return suffix.size() == kZipSuffix.size() &&
           ZelStringNICmp(suffix.data(), kZipSuffix.data(), kZipSuffix.size()) == 0;
}

bool safeChar(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    // strchr also finds the terminating zero of its list, so the zero character needs its own
    // test.
    return std::strchr("_ \"'%+,-./:=@\\~", c) != nullptr && c != '\0';
}

// Runs the zip program and waits for it; reports what went wrong with it.
void runZip(const char* zipProgram, std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    // argv points into the strings of arguments, so that vector must not change until the process
    // has been created. The null pointer marks the end of the list.
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::int64_t pid = -1;
    const CxStatus started = CxProcessCreate(&pid, zipProgram, argv.data());
    if (!CxStatusOk(started)) {
        reportPlatform(started);
        return;
    }
    CxProcessResult result{};
    const CxStatus waited = CxProcessWaitFor(pid, &result, true);
    // A reaper of child exits elsewhere in the process may have collected the
    // child first: its status is then unknown, which is no failure.
    if (!CxStatusOk(waited) && waited.code != ECHILD) reportPlatform(waited);
    if (CxStatusOk(waited) && result.exited != 0) {
        if (result.signalled != 0) {
            lumIntlLogVA(LUM_LEVEL_WARN, 0, kZipSignalText, LUM_PARM_STRING, zipProgram,
                         LUM_PARM_INT, result.signal, LUM_PARM_END);
        } else if (result.exitCode != 0) {
            lumIntlLogVA(LUM_LEVEL_WARN, 0, kZipStatusText, LUM_PARM_STRING, zipProgram,
                         LUM_PARM_INT, result.exitCode, LUM_PARM_END);
        }
    }
    reportPlatform(CxProcessRelease(pid));
}

// Runs read under the lock and gives fallback when the object has no copy settings. A reader of
// text must return a copy made inside read, since a later setter may free the stored text once the
// lock is gone.
template <class T, class Read>
T getField(LumObject* handler, T fallback, Read read) {
    return underLock<T>(fallback, [&] {
        LumFileCopyVars* vars = copyVarsOf(handler);
        return vars != nullptr ? read(vars) : fallback;
    });
}

char* copyText(const char* text) {
    return text != nullptr ? ZelStringDup(text) : nullptr;
}

}  // namespace

// Returns 1 for null and at the first character that safeChar does not accept, which includes
// bytes above 127. An empty text gives 0 because the loop meets no character.
int lumIsFilenameUnsafe(const char* name) {
    if (name == nullptr) return 1;
    for (const char* p = name; *p != '\0'; ++p) {
        if (!safeChar(static_cast<unsigned char>(*p))) return 1;
    }
    return 0;
}

// The zip program would take a leading dash for an option: -q.log goes out as ./-q.log, which
// names the same file. The caller owns the result.
char* lumFCHZipArgument(const char* path) {
    if (path == nullptr) return nullptr;
    if (path[0] != '-') return ZelStringDup(path);
    const std::string guarded = std::string("./") + path;
    return ZelStringDup(guarded.c_str());
}

void lumFileCopyHandlerCopyToDir(const char* files, const char* directory,
                                 const char* handlerName) {
    if (!isDirectory(directory)) return;
    const std::vector<std::string> entries = entriesOf(files);
    if (lumFCHValidateFilesToCopy(entries, handlerName).empty()) return;
    for (const std::string& entry : entries) lumFCHDoFileCopy(entry, directory, handlerName);
}

// Builds the argument list, runs the zip program and judges the outcome by whether the archive
// exists afterwards; the exit status is merely reported by runZip. Missing entries are reported
// and left out, and if none remains the program is not started.
void lumFileCopyHandlerCopyToZip(const char* zipProgram, const char* files, int entryCount,
                                 const char* directory, const char* archiveName,
                                 const char* handlerName) {
    if (zipProgram == nullptr || directory == nullptr || archiveName == nullptr) return;
    const std::string archive = joinPath(directory, archiveName);
    const std::vector<std::string> present =
        lumFCHValidateFilesToCopy(entriesOf(files), handlerName);
    if (present.empty()) return;
    std::vector<std::string> arguments;
    arguments.reserve(static_cast<std::size_t>(entryCount > 0 ? entryCount : 0) + 5);
    // Fills the place of the program name, which a process expects as its first argument. After
    // it, -q keeps zip quiet and -j stores the files without their directories.
    arguments.emplace_back(" ");
    arguments.emplace_back("-q");
    arguments.emplace_back("-j");
    const OwnedText guardedArchive(lumFCHZipArgument(archive.c_str()));
    if (!guardedArchive) return;
    arguments.emplace_back(guardedArchive.get());
    for (const std::string& entry : present) {
        const OwnedText guarded(lumFCHZipArgument(entry.c_str()));
        if (!guarded) return;
        arguments.emplace_back(guarded.get());
    }
    runZip(zipProgram, arguments);
    if (exists(archive)) return;
    if (exists(zipProgram)) {
        report(LUM_LEVEL_ERROR, kMsgNoZip, LUM_PARM_STRING, archive.c_str());
    } else {
        report(LUM_LEVEL_ERROR, kMsgBadZipCommand, LUM_PARM_STRING, zipProgram);
    }
}

void* LumFileCopyHandlerFAllocVars() {
    auto* vars = static_cast<LumFFDCTriggerVars*>(LumFFDCTriggerHandlerFAllocVars());
    if (vars == nullptr) return nullptr;
    vars->fileCopy = static_cast<LumFileCopyVars*>(ZelMemoryCalloc(1, sizeof(LumFileCopyVars)));
    if (vars->fileCopy == nullptr) {
        LumFFDCTriggerHandlerFFreeVars(vars);
        return nullptr;
    }
    return vars;
}

void LumFileCopyHandlerFFreeVars(void* memory) {
    auto* vars = static_cast<LumFFDCTriggerVars*>(memory);
    if (vars == nullptr) return;
    // The copy settings go first, as the trigger handler's free function releases the block that
    // holds the pointer to them.
    if (LumFileCopyVars* copy = vars->fileCopy) {
        ZelMemoryFree(copy->filesToCopy);
        ZelMemoryFree(copy->zipFileName);
        ZelMemoryFree(copy->zipCmdPath);
        ZelMemoryFree(copy);
        vars->fileCopy = nullptr;
    }
    LumFFDCTriggerHandlerFFreeVars(vars);
}

// Handles its own three keys and passes others to the trigger handler, which in turn passes on
// what it does not know. A key whose value cannot be found changes nothing. The internal setters
// used here take no lock themselves.
void LumFileCopyHandlerFCfgChange(LumObject* handler, const char* key) {
    if (handler == nullptr || key == nullptr) return;
    const std::string_view name(key);
    if (name != "filesToCopy" && name != "zipFileName" && name != "zipCmdPath") {
        LumFFDCTriggerHandlerFCfgChange(handler, key);
        return;
    }
    bool found = false;
    const OwnedText value(lumIntlGetObjProp(handler, key, &found));
    if (!found || !value) return;
    if (name == "filesToCopy") {
        lumIntlFileCopyHandlerSetFiles(handler, value.get());
    } else if (name == "zipFileName") {
        lumIntlFileCopyHandlerSetZipFile(handler, value.get());
    } else {
        lumIntlFileCopyHandlerSetZipCmdPath(handler, value.get());
    }
}

// Opens the handler if needed, asks the trigger, sums the file sizes, checks the quota, makes the
// directory and then copies. A no at one of these steps ends the capture, but the event still goes
// on to LumBasicObjectFLog, whose result is returned; the outcome of the capture does not show in
// it.
int LumFileCopyHandlerFProcess(LumObject* handler, LumEvent* event) {
    LumFFDCTriggerVars* vars = varsOf(handler);
    if (vars == nullptr || event == nullptr || vars->fileCopy == nullptr) return 0;
    if (!vars->open) LumFFDCTriggerHandlerFOpen(handler);
    // A yes also records this event's time as the last capture, so the question is asked once per
    // event.
    if (lumShouldFFDCActionOccur(handler, event) == 1) {
        const LumFileCopyVars* copy = vars->fileCopy;
        const std::vector<std::string> entries = entriesOf(copy->filesToCopy);
        std::int64_t total = 0;
        for (const std::string& entry : entries) {
            std::int64_t size = 0;
            const auto path = localPath(entry.c_str());
            // Files that cannot be sized add nothing. The sum is of the sizes before packing, also
            // when the files go into an archive.
            if (path && CxStatusOk(CxFileNameGetSize(path->c_str(), &size)) && size > 0) {
                total += size;
            }
        }
        if (lumIsFFDCSpaceAvailable(handler, total) == 1) {
            const OwnedText directory(lumMakeFFDCDir(handler, event));
            if (directory) {
                if (copy->zipFileName != nullptr) {
                    lumFileCopyHandlerCopyToZip(copy->zipCmdPath, copy->filesToCopy,
                                                static_cast<int>(entries.size()), directory.get(),
                                                copy->zipFileName, nameOf(handler));
                } else {
                    lumFileCopyHandlerCopyToDir(copy->filesToCopy, directory.get(),
                                                nameOf(handler));
                }
            }
        }
    }
    return LumBasicObjectFLog(handler, event);
}

void lumIntlFileCopyHandlerSetFiles(LumObject* handler, const char* files) {
    LumFileCopyVars* vars = copyVarsOf(handler);
    if (vars != nullptr && files != nullptr) lumlog::out::replaceText(vars->filesToCopy, files);
}

// Chooses between the two ways of copying: an empty name drops the archive and returns to single
// copies, logs is stored as logs.zip, and logs.ZIP stays as given.
void lumIntlFileCopyHandlerSetZipFile(LumObject* handler, const char* name) {
    LumFileCopyVars* vars = copyVarsOf(handler);
    if (vars == nullptr || name == nullptr) return;
    if (*name == '\0') {
        ZelMemoryFree(vars->zipFileName);
        vars->zipFileName = nullptr;
        return;
    }
    std::string archive(name);
    if (!endsWithZip(archive)) archive += kZipSuffix;
    lumlog::out::replaceText(vars->zipFileName, archive.c_str());
}

void lumIntlFileCopyHandlerSetZipCmdPath(LumObject* handler, const char* path) {
    LumFileCopyVars* vars = copyVarsOf(handler);
    if (vars == nullptr || path == nullptr) return;
    // The path is checked when it is set; a refused one is reported and leaves the earlier path in
    // force.
    if (lumIsFilenameUnsafe(path) != 0 || !exists(path)) {
        report(LUM_LEVEL_ERROR, kMsgBadZipCommand, LUM_PARM_STRING, path);
        return;
    }
    lumlog::out::replaceText(vars->zipCmdPath, path);
}

// The public functions from here on wrap the internal ones in the lock. Texts returned by the
// getters are copies that belong to the caller.
char* LumFileCopyHandlerGetFiles(LumObject* handler) {
    return getField<char*>(handler, nullptr,
                           [](LumFileCopyVars* v) { return copyText(v->filesToCopy); });
}
void LumFileCopyHandlerSetFiles(LumObject* handler, const char* files) {
    underLockVoid([&] { lumIntlFileCopyHandlerSetFiles(handler, files); });
}
char* LumFileCopyHandlerGetZipFile(LumObject* handler) {
    return getField<char*>(handler, nullptr,
                           [](LumFileCopyVars* v) { return copyText(v->zipFileName); });
}
void LumFileCopyHandlerSetZipFile(LumObject* handler, const char* name) {
    underLockVoid([&] { lumIntlFileCopyHandlerSetZipFile(handler, name); });
}
char* LumFileCopyHandlerGetZipCmdPath(LumObject* handler) {
    return getField<char*>(handler, nullptr,
                           [](LumFileCopyVars* v) { return copyText(v->zipCmdPath); });
}
void LumFileCopyHandlerSetZipCmdPath(LumObject* handler, const char* path) {
    underLockVoid([&] { lumIntlFileCopyHandlerSetZipCmdPath(handler, path); });
}
