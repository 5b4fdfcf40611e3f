// Whole-file read and write of the state caches.
#include "agent/state/cache_file.h"

#include <sys/stat.h>

#include <cstring>
#include <string>

#include "agent/state/agent_trace.h"
#include "common/base_dir.h"
#include "common/text_utils.h"

namespace wex::agent::detail {

namespace {

// Under the file mutex: path := cacheDir + "/" + name, and a copy of it.
bool buildCachePath(Mutex* fileMutex, char (&path)[kCachePathSize], const char* name,
                    char (&copy)[kCachePathSize]) {
    if (lockMutex(fileMutex) != kLockOk) return false;
    const std::string full = std::string(cacheDir) + "/" + name;
    (void)copyBounded(path, sizeof path, full);
    std::memcpy(copy, path, sizeof copy);
    return unlockMutex(fileMutex) == kLockOk;
}

}  // namespace

bool keepOrCreate(MutexPtr& mutex) {
    if (!mutex) mutex.reset(createMutex());
    return mutex != nullptr;
}

bool resetEntry(IntEntry& entry, std::int64_t value) {
    if (!keepOrCreate(entry.mutex) || lockMutex(entry.mutex.get()) != kLockOk) return false;
    entry.value = value;
    return unlockMutex(entry.mutex.get()) == kLockOk;
}

std::atomic<bool> cacheFilesReadOnly{false};

int startCache(MutexPtr& fileMutex, char (&path)[kCachePathSize], const CacheStart& cache) {
    if (!keepOrCreate(fileMutex)) {
        CORE_ERROR("PropCache: Cannot create mutex for %s", cache.fileName);
        return 1;
    }
    char copy[kCachePathSize];
    if (!buildCachePath(fileMutex.get(), path, cache.fileName, copy)) return 1;
    CORE_TRACE("PropCache: Initializing %s cache in following location: %s", cache.fileName, copy);
    if (cache.initAllValues() != 0 || cache.setAllDefaults() != 0) return 1;
    struct stat st {};
    if (::stat(copy, &st) != 0) {
        CORE_TRACE("PropCache: Cache file %s does not exists, creating one", copy);
        return cache.writeAll();
    }
    CORE_TRACE("PropCache: Cache file %s already exists", copy);
    const int rc = cache.readAll();
    if (rc == 0 || (rc == 1 && !cache.defaultsOnLockFailure)) return rc;
    if (cache.setAllDefaults() != 0) return 1;
    return cache.writeAll();
}

int readCacheFile(Mutex* fileMutex, const char* path, int expected, const CacheReadTexts& texts,
                  PropListPtr* list) {
    list->reset();
    if (lockMutex(fileMutex) != kLockOk) {
        CORE_ERROR(texts.lockError);
        return 1;
    }
    PropList* read = nullptr;
    const int rc = createPropList(path, &read);
    PropListPtr owned(read);
    if (rc != PROP_OK || !owned) {
        CORE_ERROR(texts.unreadable);
        (void)unlockMutex(fileMutex);
        return 2;
    }
    if (unlockMutex(fileMutex) != kLockOk) {
        CORE_ERROR("PropCache: Error unlocking mutex!");
        return 1;
    }
    const auto count = entries(owned.get());
    const int shown = count > INT32_MAX ? INT32_MAX : static_cast<int>(count);
    CORE_TRACE(texts.sizeTrace, shown);
    if (count != expected) {
        CORE_TRACE(texts.countTrace, shown);
        return 2;
    }
    *list = std::move(owned);
    return 0;
}

int writeCacheFile(Mutex* fileMutex, const char* path, PropList* list) {
    // A process that only lists the stored state leaves the daemon's files alone.
    if (cacheFilesReadOnly.load()) {
        CORE_TRACE("PropCache: %s not written, the caches are read only here", path);
        return 0;
    }
    if (lockMutex(fileMutex) != kLockOk) {
        CORE_ERROR("PropCache: Error locking mutex!");
        return 1;
    }
    // The caller is not told: the values stay in memory and go out with the
    // next write.
    if (writeProps(path, list, 1) != PROP_OK)
        CORE_ERROR("PropCache: Cannot write cache file %s, values kept in memory", path);
    if (unlockMutex(fileMutex) != kLockOk) {
        CORE_ERROR("PropCache: Error unlocking mutex!");
        return 1;
    }
    return 0;
}

}  // namespace wex::agent::detail
