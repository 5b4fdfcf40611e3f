// Lumlog's allocator and null-tolerant string wrappers.
#include "lumlog/zel.h"

#include <malloc.h>
#include <strings.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers see every block come and go only when none is kept back.
constexpr bool kKeepBlocks = false;
#else
constexpr bool kKeepBlocks = true;
#endif

// Every logged record makes and frees the same handful of small blocks
// (event, message, parameters, texts, the record itself); each thread keeps
// the ones it freed, sorted by the size the C library gave them, so that its
// next records take nothing from the heap. A block's class is its usable size
// plus a word, in 16-byte steps, rounded down when it is kept and the
// request's rounded up when it is taken: every block handed out is large
// enough whatever the allocator's layout, and with the C library's own layout
// a request finds the blocks that its size is given.
constexpr std::size_t kStep = 16;
constexpr std::size_t kSlack = 8;
constexpr std::size_t kFirstClass = 2;  // the smallest block the C library gives
constexpr std::size_t kClasses = 258;   // usable sizes up to about 4 KiB
constexpr std::size_t kKeptBytesPerClass = 2048;
constexpr std::size_t kMaxKeptPerClass = 32;
constexpr std::size_t kMinKeptPerClass = 4;

struct KeptBlock {
    KeptBlock* next;
};

struct BlockCache {
    KeptBlock* heads[kClasses];
    std::uint8_t counts[kClasses];
    bool closed;  // the thread is ending: blocks go straight back to the heap
};

constinit thread_local BlockCache tCache{};

std::size_t keptLimit(std::size_t cls) {
    const std::size_t limit = kKeptBytesPerClass / (cls * kStep);
    return limit < kMinKeptPerClass ? kMinKeptPerClass
                                    : (limit > kMaxKeptPerClass ? kMaxKeptPerClass : limit);
}

// Gives the kept blocks back when the thread ends; later frees of the thread
// (other thread-local objects ending after it) bypass the cache.
struct CacheCloser {
    bool armed = false;
    CacheCloser() = default;
    CacheCloser(const CacheCloser&) = delete;
    CacheCloser& operator=(const CacheCloser&) = delete;
    ~CacheCloser() {
        tCache.closed = true;
        for (std::size_t cls = 0; cls < kClasses; ++cls) {
            while (KeptBlock* block = tCache.heads[cls]) {
                tCache.heads[cls] = block->next;
                std::free(block);
            }
            tCache.counts[cls] = 0;
        }
    }
};

thread_local CacheCloser tCloser;

// The class a request of `size` bytes is served from; kClasses when none.
std::size_t requestClass(std::size_t size) {
    if (size > SIZE_MAX - kSlack - kStep) return kClasses;
    const std::size_t cls = (size + kSlack + kStep - 1) / kStep;
    return cls < kFirstClass ? kFirstClass : cls;
}

void* takeKept(std::size_t size) {
    if (!kKeepBlocks) return nullptr;
    const std::size_t cls = requestClass(size);
    if (cls >= kClasses) return nullptr;
    KeptBlock* block = tCache.heads[cls];
    if (block == nullptr) return nullptr;
    tCache.heads[cls] = block->next;
    --tCache.counts[cls];
    return block;
}

// True when the block was kept.
bool keep(void* memory) {
    if (!kKeepBlocks || tCache.closed) return false;
    const std::size_t cls = (malloc_usable_size(memory) + kSlack) / kStep;
    if (cls < kFirstClass || cls >= kClasses || tCache.counts[cls] >= keptLimit(cls)) return false;
    if (!tCloser.armed) tCloser.armed = true;
    auto* block = static_cast<KeptBlock*>(memory);
    block->next = tCache.heads[cls];
    tCache.heads[cls] = block;
    ++tCache.counts[cls];
    return true;
}

}  // namespace

void* ZelMemoryMalloc(std::size_t size) {
    if (size == 0) return nullptr;
    if (void* kept = takeKept(size)) return kept;
    return std::malloc(size);
}

void* ZelMemoryCalloc(std::size_t count, std::size_t size) {
    if (count == 0 || size == 0) return nullptr;
    if (count <= SIZE_MAX / size) {
        if (void* kept = takeKept(count * size)) return std::memset(kept, 0, count * size);
    }
    return std::calloc(count, size);
}

void* ZelMemoryRealloc(void* memory, std::size_t size) {
    // Size 0 must not free the block behind the caller's back.
    if (size == 0) return nullptr;
    if (memory == nullptr) return ZelMemoryMalloc(size);
    if (kKeepBlocks) {
        const std::size_t usable = malloc_usable_size(memory);
        if (usable >= size) return memory;
        if (void* kept = takeKept(size)) {
            std::memcpy(kept, memory, usable);
            ZelMemoryFree(memory);
            return kept;
        }
    }
    return std::realloc(memory, size);
}

void* ZelMemoryFree(void* memory) {
    if (memory != nullptr && !keep(memory)) std::free(memory);
    return memory;
}

namespace {
// The shared null rule of the comparisons; 0 means both texts are present.
int nullOrder(const char* a, const char* b) {
    if (a == nullptr) return 1;
    if (b == nullptr) return -1;
    return 0;
}
}  // namespace

int ZelStringCmp(const char* a, const char* b) {
    if (a == nullptr || b == nullptr) return nullOrder(a, b);
    return std::strcmp(a, b);
}

int ZelStringNCmp(const char* a, const char* b, std::size_t n) {
    if (a == nullptr || b == nullptr) return nullOrder(a, b);
    return std::strncmp(a, b, n);
}

int ZelStringICmp(const char* a, const char* b) {
    if (a == nullptr || b == nullptr) return nullOrder(a, b);
    return strcasecmp(a, b);
}

int ZelStringNICmp(const char* a, const char* b, std::size_t n) {
    if (a == nullptr || b == nullptr) return nullOrder(a, b);
    return strncasecmp(a, b, n);
}

char* ZelStringCpy(char* destination, const char* source) {
    if (destination == nullptr) return nullptr;
    const std::size_t length = source == nullptr ? 0 : std::strlen(source);
    if (length > 0) std::memmove(destination, source, length);
    destination[length] = '\0';
    return destination;
}

char* ZelStringNCpy(char* destination, const char* source, std::size_t n) {
    if (destination == nullptr) return nullptr;
    // The C library's strncpy contract: n bytes are written, padded with NULs;
    // a source of n bytes or more leaves the destination unterminated.
    const std::size_t length = source == nullptr ? 0 : strnlen(source, n);
    if (length > 0) std::memmove(destination, source, length);
    if (length < n) std::memset(destination + length, 0, n - length);
    return destination;
}

char* ZelStringCat(char* destination, const char* source) {
    if (destination == nullptr) return nullptr;
    if (source == nullptr) return destination;
    const std::size_t at = std::strlen(destination);
    const std::size_t length = std::strlen(source);
    std::memmove(destination + at, source, length);
    destination[at + length] = '\0';
    return destination;
}

char* ZelStringNCat(char* destination, const char* source, std::size_t n) {
    if (destination == nullptr) return nullptr;
    if (source == nullptr) return destination;
    const std::size_t at = std::strlen(destination);
    const std::size_t length = strnlen(source, n);
    std::memmove(destination + at, source, length);
    destination[at + length] = '\0';
    return destination;
}

char* ZelStringDup(const char* s) {
    if (s == nullptr) return nullptr;
    const std::size_t size = std::strlen(s) + 1;
    auto* copy = static_cast<char*>(ZelMemoryMalloc(size));
    if (copy != nullptr) std::memcpy(copy, s, size);
    return copy;
}

std::size_t ZelStringLen(const char* s) {
    return s == nullptr ? 0 : std::strlen(s);
}

char* ZelStringChr(const char* s, int c) {
    return s == nullptr ? nullptr : const_cast<char*>(std::strchr(s, c));
}

char* ZelStringRChr(const char* s, int c) {
    return s == nullptr ? nullptr : const_cast<char*>(std::strrchr(s, c));
}

char* ZelStringStr(const char* s, const char* pattern) {
    if (s == nullptr || pattern == nullptr) return nullptr;
    return const_cast<char*>(std::strstr(s, pattern));
}

char* ZelStringStrpbrk(const char* s, const char* set) {
    if (s == nullptr || set == nullptr) return nullptr;
    return const_cast<char*>(std::strpbrk(s, set));
}

int ZelStringStrcspn(const char* s, const char* set) {
    if (s == nullptr) return -1;
    if (set == nullptr) return static_cast<int>(std::strlen(s));
    return static_cast<int>(std::strcspn(s, set));
}

int ZelStringStrspn(const char* s, const char* set) {
    if (s == nullptr) return -1;
    if (set == nullptr) return 0;
    return static_cast<int>(std::strspn(s, set));
}
