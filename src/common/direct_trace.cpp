// Direct trace writer: entries written straight to a rotating file, without
// the logging library.
#include "common/direct_trace.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "common/mutex.h"
#include "wex/unique_fd.h"
#include "wex/unique_file.h"

namespace directtrace {
namespace {

// Writes formatted trace entries to slots, each with its own file, limits and lock, and moves a
// full file aside under a numbered name. A slot must be set up by init or startTrace before it can
// write, since that makes the lock. traceWrite and outputTrace both go through doTraceWrite to
// slot 0, which checks the file's size before it writes. The level checks are separate and take no
// lock, so a caller asks them first and then writes. Names in this table are found by category
// number, so their order matters.
constexpr std::array<const char*, kCategoryCount> kCategories = {
    "ERROR",  "ENTRY", "EXIT",     "START",  "STOP",   "WARNING", "METHOD",
    "LEVEL1", "TIME",  "EVALUATE", "ASSERT", "LEVEL2", "DETAIL",  "DEBUG",
    "DATA",   "LOOP",  "LEVEL3",   "LEVEL4", "TBR",
};

constexpr std::array<const char*, kSubComponentCount> kSubComponents = {
    "3RDPARTY", "NETWORK", "SERVICES", "START_STOP",    "CATALOG",   "LICENSING", "INVENTORY",
    "SYSTEM",   "CORE",    "MESSAGE",  "OS900 SERVICE", "AGENT_CLI", "NONE",      "",
};

// Open modes of openNextFile.
constexpr int kOpenRotate = 1;
constexpr int kOpenAppend = 2;
constexpr int kMaxLevelForSubComponents = 17;
// Three bytes of stream buffer: an entry reaches the file almost at once.
constexpr std::size_t kStreamBufferSize = 3;
constexpr mode_t kTraceFileMode = 0644;

struct LockDeleter {
    void operator()(TOMutex* m) const { deleteTOMutex(m); }
};

// One trace destination. The lock covers writing to the file and swapping it, while the atomics
// let the level checks read without it.
struct Slot {
    std::atomic<int> level{0};
    wex::UniqueFile file;
    // Handed to the stream by setvbuf, which does not copy it, so it has to live as long as the
    // open file.
    char buffer[kStreamBufferSize] = {};
    std::array<std::atomic<unsigned char>, kSubComponentCount> subLevels{};
    std::string baseName;
    int formatter = 0;
    int maxSize = kDefaultTraceSize;
    int numFiles = kDefaultTraceFiles;
    int backupIndex = 0;
    // Follows whether a file is open, so that the level checks need not touch the stream.
    std::atomic<bool> active{false};
    std::unique_ptr<TOMutex, LockDeleter> lock;
};

struct State {
    std::array<Slot, kTraceSlots> slots;
};
State state;

bool validSlot(int slot) {
    return slot >= 0 && slot < kTraceSlots;
}

// Opens path with the given stdio mode, creating it with the trace mode.
wex::UniqueFile openFile(const std::string& path, bool truncate) {
    // Truncation happens here: fdopen with w+ does not truncate a descriptor that is already open.
    const int flags = O_RDWR | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : O_APPEND);
    wex::UniqueFd fd(::open(path.c_str(), flags, kTraceFileMode));
    if (!fd.valid()) return {};
    wex::UniqueFile f(::fdopen(fd.get(), truncate ? "w+" : "a+"));
    if (!f) return {};
    fd.release();  // the stream owns it now
    // Appending streams report the end of the file as their position.
    if (!truncate) std::fseek(f.get(), 0, SEEK_END);
    return f;
}

void closeFile(Slot& s) {
    if (s.file) {
        std::fflush(s.file.get());
        s.file.reset();
    }
}

// 1 when a file is open afterwards; 0 when it cannot be opened (or for an
// unknown mode). The slot's lock is held, or the slot is being set up.
int openNextFile(Slot& s, int how) {
    if (how != kOpenRotate && how != kOpenAppend) return 0;
    const std::string path = s.baseName + ".log";
    // The limit includes the four characters of the suffix, so a base name that setBaseName
    // accepts at full length is refused here.
    if (s.baseName.empty() || path.size() > static_cast<std::size_t>(kTraceNameMax)) {
        closeFile(s);
        return 0;
    }
    closeFile(s);
    bool truncate = how == kOpenRotate;
    // With a single file there is no backup, and rotation just truncates the live one.
    if (how == kOpenRotate && s.numFiles > 1) {
        const int previous = s.backupIndex;
        // Backups cycle from 1 to numFiles - 1, the live file being the remaining one. With
        // numFiles 3 the index goes 0, 1, 2, 1, so the third rotation replaces the oldest backup.
        s.backupIndex = s.backupIndex >= s.numFiles - 1 ? 1 : s.backupIndex + 1;
        const std::string backup = s.baseName + "-" + std::to_string(s.backupIndex) + ".log";
        std::remove(backup.c_str());
        if (std::rename(path.c_str(), backup.c_str()) != 0) {
            // The live trace was not moved away: keep writing to it rather
            // than truncating the only copy.
            s.backupIndex = previous;
            truncate = false;
        }
    }
    s.file = openFile(path, truncate);
    if (!s.file) return 0;
    std::setvbuf(s.file.get(), s.buffer, _IOFBF, kStreamBufferSize);
    return 1;
}

// Resets everything but the lock, which is made once and then kept.
int resetSlot(Slot& s) {
    closeFile(s);
    s.level = 0;
    for (auto& sub : s.subLevels) sub = 0;
    s.baseName.clear();
    s.formatter = 0;
    s.maxSize = kDefaultTraceSize;
    s.numFiles = kDefaultTraceFiles;
    s.backupIndex = 0;
    s.active = false;
    if (!s.lock) s.lock.reset(createTOMutex());
    return s.lock ? 0 : -1;
}

bool setBaseName(Slot& s, const char* baseName) {
    if (baseName == nullptr || std::strlen(baseName) > static_cast<std::size_t>(kTraceNameMax)) {
        s.baseName.clear();
        return false;
    }
    s.baseName = baseName;
    return true;
}

// Gives -1 without a file, which would pass as below the limit, so callers test the file first.
long filePosition(const Slot& s) {
    return s.file ? std::ftell(s.file.get()) : -1;
}

// The format is the caller's own format argument, checked at its callers.
__attribute__((format(printf, 6, 0))) int doTraceWrite(int slot, const char* file, int line,
                                                       int subComponent, int category,
                                                       const char* format, va_list arguments) {
    Slot& s = state.slots[slot];
    if (!s.lock) return kLockError;
    // Taken before the wait for the lock, so the entry carries the time of the call.
    const std::time_t now = std::time(nullptr);
    char timeText[32] = {};
    if (ctime_r(&now, timeText) == nullptr) timeText[0] = '\0';
    timeText[std::strcspn(timeText, "\n")] = '\0';

    const int locked = lockMutexTimeout(s.lock.get(), kTraceLockWait);
    if (locked != kLockOk) return locked;
    // The size is tested before writing, so an entry can carry the file past the limit: with a
    // limit of 1000, an entry of 200 bytes at position 990 is written whole and the next one
    // rotates. Without a usable file the entry is dropped, and the return value still reports only
    // the locking.
    if (s.file && (filePosition(s) < s.maxSize || openNextFile(s, kOpenRotate) == 1)) {
        std::FILE* f = s.file.get();
        if (s.formatter == 1) {
            std::fprintf(f, "Time: %s\n", timeText);
        } else {
            const pthread_t self = pthread_self();
            unsigned long threadId = 0;
            // pthread_t is opaque, so its bytes are copied rather than cast; the header then shows
            // 32 bits of them.
            std::memcpy(&threadId, &self, std::min(sizeof threadId, sizeof self));
            const auto thread = static_cast<unsigned int>(threadId);
            std::fprintf(f,
                         "Time: %s ** Thread:  0x%.8x ** File: %s ** Line: %d\n Component: %s - "
                         "[%s]\n  ",
                         timeText, thread, file != nullptr ? file : "", line,
                         subComponentName(subComponent), categoryName(category));
        }
        if (format != nullptr) std::vfprintf(f, format, arguments);
        std::fputs("\n\n", f);
    }
    s.active = static_cast<bool>(s.file);
    return unlockTOMutex(s.lock.get());
}

}  // namespace

const char* categoryName(int category) {
    return category >= 0 && category < kCategoryCount ? kCategories[category] : "";
}

const char* subComponentName(int subComponent) {
    // Entries without a name of their own (outputTrace's 13 among them) show as "NONE".
    if (subComponent < 0 || subComponent >= kSubComponentCount) return "NONE";
    const char* name = kSubComponents[subComponent];
    return name[0] != '\0' ? name : "NONE";
}

int init(int slot) {
    if (!validSlot(slot)) return -1;
    return resetSlot(state.slots[slot]);
}

// A null name sets the slot up without a file, for setTraceFile to supply one later. When the file
// cannot be opened, the slot still keeps its lock.
int startTrace(int slot, const char* baseName) {
    if (init(slot) != 0) return -1;
    Slot& s = state.slots[slot];
    if (baseName != nullptr) {
        if (!setBaseName(s, baseName) || openNextFile(s, kOpenAppend) != 1) return -1;
    }
    s.maxSize = kDefaultTraceSize;
    s.active = static_cast<bool>(s.file);
    return 0;
}

// A failed switch does not fall back to the former file: that is closed and the slot goes
// inactive. If the lock is not obtained in time, nothing changes.
int setTraceFile(int slot, const char* baseName) {
    if (!validSlot(slot)) return -1;
    Slot& s = state.slots[slot];
    // Writers may be using the current file: swap it under their lock.
    const bool locked = static_cast<bool>(s.lock);
    if (locked && lockMutexTimeout(s.lock.get(), kTraceLockWait) != kLockOk) return -1;
    const bool opened = setBaseName(s, baseName) && openNextFile(s, kOpenAppend) == 1;
    if (!opened) closeFile(s);
    s.active = opened;
    if (locked) (void)unlockTOMutex(s.lock.get());
    return opened ? 0 : -1;
}

void setTraceFormatter(int slot, int formatter) {
    if (validSlot(slot)) state.slots[slot].formatter = formatter;
}

int setTraceLevel(int slot, int level) {
    if (!validSlot(slot)) return level;
    Slot& s = state.slots[slot];
    s.level = level;
    // Other levels change only the slot's overall level and leave the sub-component levels as they
    // were.
    if (level >= 0 && level <= kMaxLevelForSubComponents) {
        for (auto& sub : s.subLevels) sub = static_cast<unsigned char>(level);
    }
    return level;
}

// A size out of range is ignored, but the limit in force is still applied to the open file.
int setTraceSize(int slot, int bytes) {
    if (!validSlot(slot)) return kLockError;
    Slot& s = state.slots[slot];
    if (!s.lock) return kLockError;
    if (bytes >= kMinTraceSize && bytes <= kMaxTraceSize) s.maxSize = bytes;
    const int locked = lockMutexTimeout(s.lock.get(), kTraceLockWait);
    if (locked != kLockOk) return locked;
    if (s.file && filePosition(s) >= s.maxSize) (void)openNextFile(s, kOpenRotate);
    s.active = static_cast<bool>(s.file);
    return unlockTOMutex(s.lock.get());
}

int setNumFiles(int slot, int count) {
    if (!validSlot(slot)) return kLockError;
    Slot& s = state.slots[slot];
    if (!s.lock) return kLockError;
    if (count >= 1 && count <= kMaxTraceFiles) s.numFiles = count;
    const int locked = lockMutexTimeout(s.lock.get(), kTraceLockWait);
    if (locked != kLockOk) return locked;
    // With backup 4 the latest and the count lowered to 3, the index restarts at 0 and the
    // rotation below stores the live file as backup 1.
    if (s.file && s.numFiles < s.backupIndex) {
        s.backupIndex = 0;
        (void)openNextFile(s, kOpenRotate);
    }
    s.active = static_cast<bool>(s.file);
    return unlockTOMutex(s.lock.get());
}

// Answers for slot 0 only, as that is where traceWrite and outputTrace write.
int traceActive(int level) {
    const Slot& s = state.slots[0];
    return s.active && s.level >= level ? 1 : 0;
}

int traceIsActive(int subComponent, int level) {
    if (subComponent < 0 || subComponent >= kSubComponentCount) return 0;
    const Slot& s = state.slots[0];
    return s.active && s.subLevels[subComponent] >= level ? 1 : 0;
}

// Does not look at any level; filtering is up to the caller through the checks above.
int traceWrite(const char* file, int line, int subComponent, int category, const char* format,
               ...) {
    va_list arguments;
    va_start(arguments, format);
    const int result = doTraceWrite(0, file, line, subComponent, category, format, arguments);
    va_end(arguments);
    return result;
}

int outputTrace(const char* file, int line, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const int result =
        doTraceWrite(0, file, line, kNoSubComponent, kCategoryTbr, format, arguments);
    va_end(arguments);
    return result;
}

// Slots keep their locks, so setTraceFile can open a file again later. A slot whose lock is not
// obtained is left open while the loop goes on to the next.
int stopTrace() {
    int result = kLockOk;
    for (Slot& s : state.slots) {
        if (!s.lock) continue;
        result = lockMutexTimeout(s.lock.get(), kTraceLockWait);
        if (result != kLockOk) continue;
        closeFile(s);
        s.active = false;
        result = unlockTOMutex(s.lock.get());
    }
    return result;
}

}  // namespace directtrace
