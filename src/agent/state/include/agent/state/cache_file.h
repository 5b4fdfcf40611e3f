// Pieces both state caches share: entry mutexes kept across a re-start of a
// cache, the file path in the cache directory, and the whole-file read and
// write under the cache's file mutex.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/mutex.h"
#include "common/prop_file.h"

namespace wex::agent::detail {

struct MutexFree {
    void operator()(Mutex* m) const noexcept { deleteMutex(m); }
};
using MutexPtr = std::unique_ptr<Mutex, MutexFree>;

struct PropListFree {
    void operator()(PropList* list) const noexcept { deletePropList(list); }
};
using PropListPtr = std::unique_ptr<PropList, PropListFree>;

inline constexpr std::size_t kCachePathSize = 1024;

// Creates the mutex unless it exists: a cache started again keeps the
// mutexes other threads may be holding. False when it cannot be made.
[[nodiscard]] bool keepOrCreate(MutexPtr& mutex);

// One integer value of a cache and its mutex.
struct IntEntry {
    std::int64_t value = 0;
    MutexPtr mutex;
};
// Keeps or creates the entry's mutex and sets the value under it.
[[nodiscard]] bool resetEntry(IntEntry& entry, std::int64_t value);

// How a cache starts: its file name and its own steps.
struct CacheStart {
    const char* fileName;
    int (*initAllValues)();
    int (*setAllDefaults)();
    int (*readAll)();  // 0 loaded, 1 lock failure, 2 file unusable
    int (*writeAll)();
    bool defaultsOnLockFailure;  // a read that failed on a lock also falls back
};

// Starts a cache: the file mutex (kept when it exists), the path, every
// value at its default, then the file loaded or, when missing or unusable,
// written from the defaults. 0, or 1.
[[nodiscard]] int startCache(MutexPtr& fileMutex, char (&path)[kCachePathSize],
                             const CacheStart& cache);

// The texts a cache's file read logs.
struct CacheReadTexts {
    const char* lockError;
    const char* unreadable;
    const char* sizeTrace;   // %d: entries read
    const char* countTrace;  // %d: entries read, when not the expected count
};

// Reads the file into *list under the file mutex: 0 with exactly expected
// entries; 1 lock failure; 2 file unreadable or another entry count (no list).
[[nodiscard]] int readCacheFile(Mutex* fileMutex, const char* path, int expected,
                                const CacheReadTexts& texts, PropListPtr* list);

// Set: no cache file is written by this process (the values stay in memory).
extern std::atomic<bool> cacheFilesReadOnly;

// Writes the list over the file under the file mutex (a crash-safe rewrite).
// 0, also when the file could not be written (that is logged, the values stay
// in memory for the next write); 1 lock failure.
[[nodiscard]] int writeCacheFile(Mutex* fileMutex, const char* path, PropList* list);

}  // namespace wex::agent::detail
