// The FFDC trigger handler lum_ffdc_trigger_handler: its properties, the
// trigger decision, dated capture directories, the disk quota and the
// clean-up of old captures, shared with the file-copy handler.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lum_locked.h"
#include "lum_output_util.h"
#include "lumlog/cx_platform.h"
#include "lumlog/lum_event.h"
#include "lumlog/lum_ffdc.h"
#include "lumlog/lum_handler.h"
#include "lumlog/lum_object.h"
#include "lumlog/lum_toolkit.h"
#include "wex/unique_fd.h"

using lumlog::detail::underLock;
using lumlog::detail::underLockVoid;
using lumlog::out::OwnedText;

namespace {

constexpr int kMsgNoFilter = 151;
constexpr int kMsgNoBaseDir = 152;
constexpr int kMsgNoDirectory = 153;
constexpr int kMsgCleanupFailed = 154;
constexpr int kMsgCleanupStart = 155;
constexpr int kMsgWarnLevel = 160;
constexpr int kMsgSuspended = 161;
// Directories nested deeper than this below the base are neither counted nor cleaned.
constexpr int kMaxWalkDepth = 64;
constexpr std::size_t kDateTextSize = 16;
constexpr double kPercent = 100.0;

// Serves the file-copy handler too, whose objects keep their settings in the same block. Null for
// anything that is not a handler; a handler given here must hold that block in vars.
LumFFDCTriggerVars* varsOf(LumObject* handler) {
    if (handler == nullptr || handler->objClass == nullptr ||
        handler->objClass->kind != LUM_OBJ_HANDLER) {
        return nullptr;
    }
    return static_cast<LumFFDCTriggerVars*>(handler->vars);
}

const char* nameOf(const LumObject* object) {
    return object != nullptr && object->name != nullptr ? object->name : "";
}

// The messages show numbers as 32 bits: larger values show as the largest.
std::int32_t shown(std::int64_t value) {
    // LumVaAllocEvent reads a LUM_PARM_LONG value as exactly 32 bits, so 64-bit sizes must pass
    // through here before they go into a message: 5,000,000,000 is shown as 2,147,483,647.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

void report(LumLevel level, int number, auto... args) {
    lumIntlLogVA(level, number, lumlog::out::msgText(number), args..., LUM_PARM_END);
}

// The base directory without trailing '/', or nothing when it is missing,
// empty or the root: captures and clean-ups never reach outside a directory
// of their own.
std::optional<std::string> usableBase(const LumFFDCTriggerVars* vars) {
    if (vars->baseDir == nullptr) return std::nullopt;
    std::string base(vars->baseDir);
    while (!base.empty() && base.back() == '/') base.pop_back();
    if (base.empty()) return std::nullopt;
    return base;
}

using Fd = wex::UniqueFd;

// An open directory stream, closed with the object.
class Dir {
 public:
    // Takes the descriptor over.
    explicit Dir(Fd fd) : dir_(fd.get() >= 0 ? ::fdopendir(fd.get()) : nullptr) {
        // fdopendir owns the descriptor once it succeeds, and releasing it here prevents a second
        // close. After a failure, fd still closes it.
        if (dir_ != nullptr) fd.release();
    }
    ~Dir() {
        if (dir_ != nullptr) ::closedir(dir_);
    }
    Dir(const Dir&) = delete;
    Dir& operator=(const Dir&) = delete;
    DIR* get() const { return dir_; }

 private:
    DIR* dir_;
};

// A sub-directory of an open directory, never through a symbolic link.
int openDirAt(int parent, const char* name) {
    return ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool isDots(const char* name) {
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

// Walks the regular files below an open directory; symbolic links are
// neither followed nor reported. visit(relative path, stat) per file.
template <class Visit>
void walkFiles(int dirFd, const std::string& prefix, int depth, Visit& visit) {
    // The base is depth 0 and a dated directory depth 1, in the count of used space and in the
    // clean-up alike, so both stop at the same level.
    if (depth > kMaxWalkDepth) return;
    // Closing the stream closes this copy, while dirFd stays open for the fstatat and openat calls
    // in the loop. The two share one read position, so without rewinding a descriptor can be
    // listed from the start just once.
    const int walkFd = ::dup(dirFd);  // the stream owns its own descriptor
    if (walkFd < 0) return;
    Dir dir{Fd(walkFd)};
    if (dir.get() == nullptr) return;
    while (const dirent* entry = ::readdir(dir.get())) {
        if (isDots(entry->d_name)) continue;
        struct stat st {};
        if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        const std::string path = prefix.empty() ? entry->d_name : prefix + "/" + entry->d_name;
        if (S_ISDIR(st.st_mode)) {
            const Fd sub(openDirAt(dirFd, entry->d_name));
            if (sub.get() >= 0) walkFiles(sub.get(), path, depth + 1, visit);
        } else if (S_ISREG(st.st_mode)) {
            visit(path, st);
        }
    }
}

int openBase(const char* directory) {
    return ::open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// The files of the dated capture directories below the base: the only files
// a clean-up may remove.
std::vector<LumFileData> lumFindAllFileData(int baseFd) {
    std::vector<LumFileData> files;
    auto visit = [&files](const std::string& path, const struct stat& st) {
        if (path.size() > static_cast<std::size_t>(LUM_FFDC_MAX_PATH)) return;  // cannot be named
        LumFileData data{};
        data.size = static_cast<std::int64_t>(st.st_size);
        data.modifyTime = static_cast<std::int64_t>(st.st_mtime);
        std::memcpy(data.path, path.data(), path.size());
        data.path[path.size()] = '\0';
        files.push_back(data);
    };
    const int listFd = ::dup(baseFd);
    if (listFd < 0) return files;
    Dir base{Fd(listFd)};
    if (base.get() == nullptr) return files;
    while (const dirent* entry = ::readdir(base.get())) {
        // Files lying directly in the base or in its other sub-directories are therefore never
        // listed for removal, though lumCountFFDCSpaceUsed counts them.
        if (lumIsFFDCDateDir(entry->d_name) == 0) continue;
        const Fd dated(openDirAt(baseFd, entry->d_name));
        if (dated.get() >= 0) walkFiles(dated.get(), entry->d_name, 1, visit);
    }
    return files;
}

// Puts the oldest first. Path order settles equal times, so the same set of files is removed in
// the same sequence whatever order readdir gave.
bool lumCompareFileAges(const LumFileData& a, const LumFileData& b) {
    if (a.modifyTime != b.modifyTime) return a.modifyTime < b.modifyTime;
    return std::strcmp(a.path, b.path) < 0;
}

// Removes a listed file, walking its directories again without following
// links, so that nothing outside the capture directories can be reached
// even when the tree changed since it was listed.
bool removeListed(int baseFd, const char* relative) {
    // Splits the path at its slashes: 2024.05.01/a/b.txt gives the directories 2024.05.01 and a,
    // and the name b.txt.
    std::string_view rest(relative);
    std::vector<std::string> parts;
    for (std::size_t slash = rest.find('/'); slash != std::string_view::npos;
         slash = rest.find('/')) {
        parts.emplace_back(rest.substr(0, slash));
        rest.remove_prefix(slash + 1);
    }
    // The chain of opened directories; each closes when the walk ends.
    std::vector<Fd> chain;
    int current = baseFd;
    for (const std::string& part : parts) {
        // Each directory is opened relative to the one before, so the parent's descriptor must
        // still be open at that point; chain keeps them. A directory that is gone or has become a
        // link ends the removal.
        chain.emplace_back(openDirAt(current, part.c_str()));
        current = chain.back().get();
        if (current < 0) return false;
    }
    const std::string name(rest);
    struct stat st {};
    // The type is looked at again before unlinking, so a link or a directory that has taken the
    // file's name since the listing is refused.
    if (::fstatat(current, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    return ::unlinkat(current, name.c_str(), 0) == 0;
}

// Stores value in its local form. A null, or a path that CxFileNameLocalize turns down, leaves the
// field as it was. An empty text skips the conversion and is stored as empty, which usableBase
// later treats as no directory.
bool replaceLocalized(char*& field, const char* value) {
    char local[LUM_FFDC_MAX_PATH + 1] = {};
    if (value == nullptr) return false;
    if (*value != '\0' && CxFileNameLocalize(value, local, LUM_FFDC_MAX_PATH) == 0) return false;
    return lumlog::out::replaceText(field, local);
}

// A decimal number that fills the whole text.
std::optional<double> scanDouble(const char* text) {
    if (text == nullptr || *text == '\0') return std::nullopt;
    char* end = nullptr;
    // strtod reports range errors through errno and never clears it, so an error left from an
    // earlier call would spoil a good number. 0.8 followed by blanks is accepted, 0.8x is not, and
    // inf and nan fail the finite test.
    errno = 0;
    const double value = std::strtod(text, &end);
    while (end != nullptr && (*end == ' ' || *end == '\t')) ++end;
    if (end == text || end == nullptr || *end != '\0' || errno == ERANGE || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// Both ends are excluded, and a NaN fails the comparisons. A warning level of 0.8 stands for 80
// percent.
bool isFraction(double value) {
    return value > 0.0 && value < 1.0;
}

bool isPolicy(const char* policy) {
    return policy != nullptr && (std::strcmp(policy, LUM_FFDC_QUOTA_AUTODELETE) == 0 ||
                                 std::strcmp(policy, LUM_FFDC_QUOTA_IGNORE) == 0 ||
                                 std::strcmp(policy, LUM_FFDC_QUOTA_SUSPEND) == 0);
}

bool policyIs(const LumFFDCTriggerVars* vars, const char* policy) {
    return vars->quotaPolicy != nullptr && std::strcmp(vars->quotaPolicy, policy) == 0;
}

// Reads one field while the lock is held. A reader that returns text or an object has to copy or
// acquire it inside read, because a setter can drop the stored one once the lock is released.
template <class T, class Read>
T getField(LumObject* handler, T fallback, Read read) {
    return underLock<T>(fallback, [&] {
        LumFFDCTriggerVars* vars = varsOf(handler);
        return vars != nullptr ? read(vars) : fallback;
    });
}

char* copyText(const char* text) {
    return text != nullptr ? ZelStringDup(text) : nullptr;
}

}  // namespace

// Tests the shape, not the calendar: 2024.99.99 passes, while 2024.5.1 fails on its length.
// lumMakeFFDCDir must keep writing this shape, since the clean-up enters just the directories that
// pass here.
int lumIsFFDCDateDir(const char* name) {
    // "YYYY.MM.DD"
    constexpr std::string_view kShape = "9999.99.99";
    if (name == nullptr || std::strlen(name) != kShape.size()) return 0;
    for (std::size_t i = 0; i < kShape.size(); ++i) {
        const bool digit = name[i] >= '0' && name[i] <= '9';
        if (kShape[i] == '9' ? !digit : name[i] != kShape[i]) return 0;
    }
    return 1;
}

void* LumFFDCTriggerHandlerFAllocVars() {
    // Zeroed memory supplies the remaining defaults: no base directory, no filter, disk-space
    // messages off, a repeat time of 0, and a lastAction of 0, which stands for no capture yet.
    auto* vars = static_cast<LumFFDCTriggerVars*>(ZelMemoryCalloc(1, sizeof(LumFFDCTriggerVars)));
    if (vars == nullptr) return nullptr;
    vars->open = false;
    vars->maxDiskSpace = LUM_FFDC_DEFAULT_MAX_DISK;
    vars->quotaPolicy = ZelStringDup(LUM_FFDC_QUOTA_AUTODELETE);
    if (vars->quotaPolicy == nullptr) {
        ZelMemoryFree(vars);
        return nullptr;
    }
    vars->firstWarning = LUM_FFDC_DEFAULT_FIRST_WARNING;
    vars->secondWarning = LUM_FFDC_DEFAULT_SECOND_WARNING;
    return vars;
}

void LumFFDCTriggerHandlerFFreeVars(void* memory) {
    auto* vars = static_cast<LumFFDCTriggerVars*>(memory);
    if (vars == nullptr) return;
    ZelMemoryFree(vars->baseDir);
    ZelMemoryFree(vars->triggerFilterName);
    ZelMemoryFree(vars->quotaPolicy);
    lumIntlReleaseObject(vars->triggerFilter);
    ZelMemoryFree(vars);
}

// Turns one changed property into a setter call. Keys it does not own go on to the basic handler;
// a missing value, or a text the number scanners reject, leaves the old setting. The setters check
// ranges themselves, so a parsed number can still be refused there.
void LumFFDCTriggerHandlerFCfgChange(LumObject* handler, const char* key) {
    if (handler == nullptr || key == nullptr) return;
    const std::string_view name(key);
    const bool ours = name == "baseDir" || name == "maxDiskSpace" || name == "triggerFilter" ||
                      name == "triggerRepeatTime" || name == "quotaPolicy" ||
                      name == "firstWarning" || name == "secondWarning" ||
                      name == "warnOnDiskSpace";
    if (!ours) {
        LumBasicHandlerFCfgChange(handler, key);
        return;
    }
    bool found = false;
    const OwnedText value(lumIntlGetObjProp(handler, key, &found));
    if (!found || !value) return;
    const char* text = value.get();
    if (name == "baseDir") {
        lumIntlFFDCTriggerHandlerSetBaseDir(handler, text);
    } else if (name == "maxDiskSpace") {
        if (auto bytes = lumlog::out::scanInt64(text)) {
            lumIntlFFDCTriggerHandlerSetMaxDisk(handler, *bytes);
        }
    } else if (name == "triggerFilter") {
        lumIntlFFDCTriggerHandlerSetFilterName(handler, text);
    } else if (name == "triggerRepeatTime") {
        if (auto ms = lumlog::out::scanInt64(text))
            lumIntlFFDCTriggerHandlerSetInterval(handler, *ms);
    } else if (name == "quotaPolicy") {
        lumIntlFFDCTriggerHandlerSetQuotaPolicy(handler, text);
    } else if (auto number = scanDouble(text)) {
        if (name == "firstWarning") {
            lumIntlFFDCTriggerHandlerSetFirstWarning(handler, *number);
        } else if (name == "secondWarning") {
            lumIntlFFDCTriggerHandlerSetSecondWarning(handler, *number);
        } else {
            // warnOnDiskSpace is what remains here, as the other keys were handled above or sent
            // away by the test of ours. A new numeric key needs its own branch, or it would end up
            // in this one.
            lumIntlFFDCTriggerHandlerSetWarnOnDiskSpace(handler, *number);
        }
    }
}

// Gets the filter and creates the base directory. Problems are reported, but the handler is still
// marked open, so the messages do not come again with the next event; without a filter
// lumShouldFFDCActionOccur then answers 0. A call on an open handler does nothing and returns 0.
int LumFFDCTriggerHandlerFOpen(LumObject* handler) {
    LumFFDCTriggerVars* vars = varsOf(handler);
    if (vars == nullptr || vars->open) return 0;
    if (vars->triggerFilter == nullptr) {
        if (vars->triggerFilterName != nullptr) {
            vars->triggerFilter = lumIntlGetObject(vars->triggerFilterName, nullptr);
        } else {
            report(LUM_LEVEL_ERROR, kMsgNoFilter, LUM_PARM_STRING, nameOf(handler));
        }
    }
    if (const auto base = usableBase(vars)) {
        CxFilePath path;
        if (!CxInitFilePath(&path, base->c_str()) ||
            CxFilePathMkdirs(&path, LUM_FFDC_DIR_PERMISSION) != 0) {
            report(LUM_LEVEL_ERROR, kMsgNoDirectory, LUM_PARM_STRING, base->c_str(),
                   LUM_PARM_STRING, nameOf(handler));
        }
    } else {
        report(LUM_LEVEL_ERROR, kMsgNoBaseDir, LUM_PARM_STRING, nameOf(handler));
    }
    vars->open = true;
    return 1;
}

int LumFFDCTriggerHandlerFClose(LumObject* handler) {
    LumFFDCTriggerVars* vars = varsOf(handler);
    if (vars == nullptr || !vars->open) return 0;
    lumIntlReleaseObject(vars->triggerFilter);
    // The cleared pointer makes the next open look the filter up by name; a filter that was given
    // just as an object has to be set again.
    vars->triggerFilter = nullptr;
    vars->open = false;
    return 1;
}

// ---- Setters (internal twins) ----

void lumIntlFFDCTriggerHandlerSetBaseDir(LumObject* handler, const char* baseDir) {
    if (LumFFDCTriggerVars* vars = varsOf(handler)) replaceLocalized(vars->baseDir, baseDir);
}

// Like the other number setters here, ignores a value outside its range and keeps the old one; the
// limit must be above 0.
void lumIntlFFDCTriggerHandlerSetMaxDisk(LumObject* handler, std::int64_t bytes) {
    LumFFDCTriggerVars* vars = varsOf(handler);
    if (vars != nullptr && bytes > 0) vars->maxDiskSpace = bytes;
}

void lumIntlFFDCTriggerHandlerSetFilter(LumObject* handler, LumObject* filter) {
    LumFFDCTriggerVars* vars = varsOf(handler);
    if (vars == nullptr || filter == nullptr) return;
    // Acquiring comes before releasing: if the same filter is set again while this handler holds
    // its last reference, releasing first would destroy it.
    LumObject* held = lumIntlAcquireObject(filter);
    lumIntlReleaseObject(vars->triggerFilter);
    vars->triggerFilter = held;
}

void lumIntlFFDCTriggerHandlerSetFilterName(LumObject* handler, const char* name) {
    LumFFDCTriggerVars* vars = varsOf(handler);
    if (vars != nullptr && name != nullptr) lumlog::out::replaceText(vars->triggerFilterName, name);
}

void lumIntlFFDCTriggerHandlerSetInterval(LumObject* handler, std::int64_t milliseconds) {
    LumFFDCTriggerVars* vars = varsOf(handler);
    if (vars != nullptr && milliseconds > 0) vars->triggerRepeatTime = milliseconds;
}

void lumIntlFFDCTriggerHandlerSetQuotaPolicy(LumObject* handler, const char* policy) {
    LumFFDCTriggerVars* vars = varsOf(handler);
    // The three known policy words are stored and nothing else; the match is exact, including
    // case.
    if (vars != nullptr && isPolicy(policy)) lumlog::out::replaceText(vars->quotaPolicy, policy);
}

void lumIntlFFDCTriggerHandlerSetFirstWarning(LumObject* handler, double fraction) {
    LumFFDCTriggerVars* vars = varsOf(handler);
    if (vars != nullptr && isFraction(fraction)) vars->firstWarning = fraction;
}

void lumIntlFFDCTriggerHandlerSetSecondWarning(LumObject* handler, double fraction) {
    LumFFDCTriggerVars* vars = varsOf(handler);
    if (vars != nullptr && isFraction(fraction)) vars->secondWarning = fraction;
}

void lumIntlFFDCTriggerHandlerSetWarnOnDiskSpace(LumObject* handler, double value) {
    LumFFDCTriggerVars* vars = varsOf(handler);
    // Converting a NaN or an out-of-range double to an integer is undefined, so the non-finite
    // values are turned away first and the rest is clamped. 1.9 gives 1, which switches the
    // messages on; 257 gives 127, which does not.
    if (vars == nullptr || !std::isfinite(value)) return;
    // Clamped rather than wrapped: 257 must not read as 1 and switch the messages on.
    const double whole =
        std::clamp(std::trunc(value), static_cast<double>(std::numeric_limits<std::int8_t>::min()),
                   static_cast<double>(std::numeric_limits<std::int8_t>::max()));
    vars->warnOnDiskSpace = static_cast<std::int8_t>(whole);
}

// ---- Public accessors ----

char* LumFFDCTriggerHandlerGetBaseDir(LumObject* handler) {
    // The public functions wrap the field readers and the internal setters in the lock. Returned
    // texts are copies that belong to the caller.
    return getField<char*>(handler, nullptr,
                           [](LumFFDCTriggerVars* v) { return copyText(v->baseDir); });
}
void LumFFDCTriggerHandlerSetBaseDir(LumObject* handler, const char* baseDir) {
    underLockVoid([&] { lumIntlFFDCTriggerHandlerSetBaseDir(handler, baseDir); });
}
std::int64_t LumFFDCTriggerHandlerGetMaxDisk(LumObject* handler) {
    return getField<std::int64_t>(handler, 0,
                                  [](LumFFDCTriggerVars* v) { return v->maxDiskSpace; });
}
void LumFFDCTriggerHandlerSetMaxDisk(LumObject* handler, std::int64_t bytes) {
    underLockVoid([&] { lumIntlFFDCTriggerHandlerSetMaxDisk(handler, bytes); });
}
LumObject* LumFFDCTriggerHandlerGetFilter(LumObject* handler) {
    return getField<LumObject*>(handler, nullptr, [](LumFFDCTriggerVars* v) {
        // The caller receives a reference of its own and must release it.
        return lumIntlAcquireObject(v->triggerFilter);
    });
}
void LumFFDCTriggerHandlerSetFilter(LumObject* handler, LumObject* filter) {
    underLockVoid([&] { lumIntlFFDCTriggerHandlerSetFilter(handler, filter); });
}
char* LumFFDCTriggerHandlerGetFilterName(LumObject* handler) {
    return getField<char*>(handler, nullptr,
                           [](LumFFDCTriggerVars* v) { return copyText(v->triggerFilterName); });
}
void LumFFDCTriggerHandlerSetFilterName(LumObject* handler, const char* name) {
    underLockVoid([&] { lumIntlFFDCTriggerHandlerSetFilterName(handler, name); });
}
std::int64_t LumFFDCTriggerHandlerGetInterval(LumObject* handler) {
    return getField<std::int64_t>(handler, 0,
                                  [](LumFFDCTriggerVars* v) { return v->triggerRepeatTime; });
}
void LumFFDCTriggerHandlerSetInterval(LumObject* handler, std::int64_t milliseconds) {
    underLockVoid([&] { lumIntlFFDCTriggerHandlerSetInterval(handler, milliseconds); });
}
char* LumFFDCTriggerHandlerGetQuotaPolicy(LumObject* handler) {
    return getField<char*>(handler, nullptr,
                           [](LumFFDCTriggerVars* v) { return copyText(v->quotaPolicy); });
}
void LumFFDCTriggerHandlerSetQuotaPolicy(LumObject* handler, const char* policy) {
    underLockVoid([&] { lumIntlFFDCTriggerHandlerSetQuotaPolicy(handler, policy); });
}
double LumFFDCTriggerHandlerGetFirstWarning(LumObject* handler) {
    return getField<double>(handler, 0.0, [](LumFFDCTriggerVars* v) { return v->firstWarning; });
}
void LumFFDCTriggerHandlerSetFirstWarning(LumObject* handler, double fraction) {
    underLockVoid([&] { lumIntlFFDCTriggerHandlerSetFirstWarning(handler, fraction); });
}
double LumFFDCTriggerHandlerGetSecondWarning(LumObject* handler) {
    return getField<double>(handler, 0.0, [](LumFFDCTriggerVars* v) { return v->secondWarning; });
}
void LumFFDCTriggerHandlerSetSecondWarning(LumObject* handler, double fraction) {
    underLockVoid([&] { lumIntlFFDCTriggerHandlerSetSecondWarning(handler, fraction); });
}

// ---- Trigger, directory, quota ----

int lumIntlIsTriggerLoggable(LumObject* filter, LumEvent* event) {
    if (filter == nullptr || filter->objClass == nullptr ||
        filter->objClass->kind != LUM_OBJ_FILTER ||
        filter->objClass->second.isLoggable == nullptr) {
        return 0;
    }
    return filter->objClass->second.isLoggable(filter, event);
}

// Decides and, on a yes, records the event's time, so asking is not free of effects. With the last
// capture at 10,000 and a repeat time of 5,000, an event at 15,000 is refused and one at 15,001
// passes. The first capture has no wait, as lastAction is still 0.
int lumShouldFFDCActionOccur(LumObject* handler, LumEvent* event) {
    LumFFDCTriggerVars* vars = varsOf(handler);
    if (vars == nullptr || vars->triggerFilter == nullptr || event == nullptr) return 0;
    const int answer = lumIntlIsTriggerLoggable(vars->triggerFilter, event);
    if (answer != 1) return answer;
    if (vars->lastAction != 0) {
        std::int64_t until = 0;
        // A repeat time reaching past the end of time never lets another capture through.
        if (__builtin_add_overflow(vars->lastAction, vars->triggerRepeatTime, &until) ||
            event->time <= until) {
            return 0;
        }
    }
    // This happens before the quota is checked in LumFileCopyHandlerFProcess, so a capture refused
    // for lack of space also starts the waiting time.
    vars->lastAction = event->time;
    return 1;
}

char* lumMakeFFDCDir(LumObject* handler, LumEvent* event) {
    LumFFDCTriggerVars* vars = varsOf(handler);
    if (vars == nullptr || event == nullptr) return nullptr;
    // An event that already carries a directory keeps it, so several handlers working on one event
    // put their files in the same place.
    if (const char* known = lumPeekEventProp(event, LUM_FFDC_DIR_PROP)) return ZelStringDup(known);
    const auto base = usableBase(vars);
    if (!base) return nullptr;
    // Event times are in milliseconds. The directory is named after the local date of the event,
    // not of the moment of capture.
    const time_t seconds = static_cast<time_t>(event->time / 1000);
    tm local{};
    char date[kDateTextSize] = {};
    if (::localtime_r(&seconds, &local) == nullptr ||
        std::strftime(date, sizeof date, "%Y.%m.%d", &local) == 0) {
        return nullptr;
    }
    const std::string directory = *base + "/" + date + "/";
    CxFilePath path;
    if (!CxInitFilePath(&path, directory.c_str()) ||
        CxFilePathMkdirs(&path, LUM_FFDC_DIR_PERMISSION) != 0) {
        report(LUM_LEVEL_ERROR, kMsgNoDirectory, LUM_PARM_STRING, directory.c_str(),
               LUM_PARM_STRING, nameOf(handler));
        return nullptr;
    }
    // Recorded once the directory exists, so that a later handler does not pick up one that could
    // not be made.
    LumSetEventProp(event, LUM_FFDC_DIR_PROP, directory.c_str());
    return ZelStringDup(directory.c_str());
}

// Adds up the regular files of the whole tree, in dated directories or not. A base that cannot be
// opened counts as 0 bytes used.
std::int64_t lumCountFFDCSpaceUsed(const char* directory) {
    if (directory == nullptr || *directory == '\0') return 0;
    const Fd base(openBase(directory));
    if (base.get() < 0) return 0;
    std::int64_t used = 0;
    auto visit = [&used](const std::string&, const struct stat& st) {
        used += static_cast<std::int64_t>(st.st_size);
    };
    walkFiles(base.get(), std::string(), 0, visit);
    return used;
}

// Brings the used space down to the first warning level by removing the oldest files. With a limit
// of 1,000,000, a level of 0.8 and 950,000 used, the excess is 150,000; removing files of 100,000
// and 60,000 takes it to -10,000, and a third file is left alone. The result is 1 when nothing had
// to go or when the goal was reached and no removal failed.
int lumFFDCCleanup(LumObject* handler) {
    LumFFDCTriggerVars* vars = varsOf(handler);
    if (vars == nullptr) return 0;
    const auto base = usableBase(vars);
    if (!base) return 0;
    const auto target =
        static_cast<std::int64_t>(static_cast<double>(vars->maxDiskSpace) * vars->firstWarning);
    std::int64_t excess = lumCountFFDCSpaceUsed(base->c_str()) - target;
    if (excess <= 0) return 1;
    if (vars->warnOnDiskSpace == 1) {
        report(LUM_LEVEL_WARN, kMsgCleanupStart, LUM_PARM_STRING, vars->baseDir, LUM_PARM_DOUBLE,
               vars->firstWarning * kPercent, LUM_PARM_LONG, shown(vars->maxDiskSpace),
               LUM_PARM_LONG, shown(excess), LUM_PARM_STRING, nameOf(handler));
    }
    // One descriptor serves the listing and the removals, so both work on the same directory even
    // if the base path is renamed or replaced in between.
    const Fd baseFd(openBase(base->c_str()));
    if (baseFd.get() < 0) return 0;
    std::vector<LumFileData> files = lumFindAllFileData(baseFd.get());
    if (files.empty()) return 0;
    std::sort(files.begin(), files.end(), lumCompareFileAges);
    bool allRemoved = true;
    for (const LumFileData& file : files) {
        if (excess <= 0) break;
        // The size is deducted before the removal is tried. A failed removal is not made up for by
        // deleting a further file; it turns the result to 0.
        excess -= file.size;
        if (!removeListed(baseFd.get(), file.path)) allRemoved = false;
    }
    return allRemoved && excess <= 0 ? 1 : 0;
}

// Answers 1 when a capture of needed bytes may go ahead. The level warning comes first and does
// not depend on that answer. The policy matters when the space is short: ignore goes ahead,
// autodelete cleans up and returns that result, and otherwise the capture is refused with a
// message.
int lumIsFFDCSpaceAvailable(LumObject* handler, std::int64_t needed) {
    LumFFDCTriggerVars* vars = varsOf(handler);
    if (vars == nullptr) return 0;
    const auto base = usableBase(vars);
    const std::int64_t used = base ? lumCountFFDCSpaceUsed(base->c_str()) : 0;
    const auto maxDisk = static_cast<double>(vars->maxDiskSpace);
    const bool overSecond = maxDisk * vars->secondWarning <= static_cast<double>(used);
    const bool overFirst = maxDisk * vars->firstWarning <= static_cast<double>(used);
    if (vars->warnOnDiskSpace == 1 && (overSecond || overFirst)) {
        // When both levels are passed, the second one is named. With a limit of 1,000 and levels
        // of 0.8 and 0.9, 850 used shows 80 percent and 950 shows 90.
        const double percent = (overSecond ? vars->secondWarning : vars->firstWarning) * kPercent;
        report(LUM_LEVEL_WARN, kMsgWarnLevel, LUM_PARM_DOUBLE, percent, LUM_PARM_LONG,
               shown(vars->maxDiskSpace), LUM_PARM_LONG, shown(used), LUM_PARM_LONG, shown(needed),
               LUM_PARM_STRING, nameOf(handler));
    }
    // Subtracting avoids the overflow that adding used and needed could cause. Once used is above
    // the limit the right side is negative, and even 0 bytes do not fit.
    if (needed <= vars->maxDiskSpace - used) return 1;
    if (policyIs(vars, LUM_FFDC_QUOTA_IGNORE)) return 1;
    if (policyIs(vars, LUM_FFDC_QUOTA_AUTODELETE)) {
        const int cleaned = lumFFDCCleanup(handler);
        if (cleaned == 0 && vars->warnOnDiskSpace == 1) {
            report(LUM_LEVEL_WARN, kMsgCleanupFailed, LUM_PARM_STRING,
                   vars->baseDir != nullptr ? vars->baseDir : "", LUM_PARM_DOUBLE,
                   vars->firstWarning * kPercent, LUM_PARM_LONG, shown(vars->maxDiskSpace),
                   LUM_PARM_STRING, nameOf(handler));
        }
        return cleaned;
    }
    report(LUM_LEVEL_ERROR, kMsgSuspended, LUM_PARM_STRING,
           vars->baseDir != nullptr ? vars->baseDir : "", LUM_PARM_LONG, shown(used),
           LUM_PARM_STRING, nameOf(handler), LUM_PARM_LONG, shown(vars->maxDiskSpace));
    return 0;
}

// ---- FFDC messages ----

void lumffdcIntlLogVA(int level, int number, const char* text, ...) {
    LumObject* logger = lumFFDCLogger();
    if (LumIsLoggable(logger, level) == 0) return;
    LumLoggerLogFunc log = lumIntlLoggerGetFLog(logger);
    if (log == nullptr) return;
    va_list list;
    va_start(list, text);
    LumEvent* event =
        LumVaAllocEvent(level, LUM_FFDC_MSG_CATALOG, LUM_FFDC_MSG_SET, number, text, list);
    va_end(list);
    if (event == nullptr) return;
    event->isMessage = true;
    log(logger, event);
    LumFreeEvent(event);
}

// Hands the pointer through, so it can be wrapped around an allocation. A null is reported and
// still returned, and the caller has to deal with it.
void* lumFFDCCheckPtr(void* pointer) {
    if (pointer == nullptr) {
        lumffdcIntlLogVA(LUM_LEVEL_ERROR, LUM_FFDC_MSG_OUT_OF_MEMORY,
                         LUM_FFDC_MSG_OUT_OF_MEMORY_TEXT, LUM_PARM_END);
    }
    return pointer;
}

// Looked up each time rather than kept: a reference kept across a close of
// the toolkit would point at a logger that is gone.
LumObject* lumFFDCLogger() {
    return lumToolkitLogger();
}
