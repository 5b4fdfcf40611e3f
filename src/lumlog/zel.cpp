// Lumlog's allocator and null-tolerant string wrappers.
#include "lumlog/zel.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

void* ZelMemoryMalloc(std::size_t size) {
    return size == 0 ? nullptr : std::malloc(size);
}

void* ZelMemoryCalloc(std::size_t count, std::size_t size) {
    return (count == 0 || size == 0) ? nullptr : std::calloc(count, size);
}

void* ZelMemoryRealloc(void* memory, std::size_t size) {
    // Size 0 must not free the block behind the caller's back.
    return size == 0 ? nullptr : std::realloc(memory, size);
}

void* ZelMemoryFree(void* memory) {
    if (memory != nullptr) std::free(memory);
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
