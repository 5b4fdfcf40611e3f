// Lumlog's allocator and null-tolerant string wrappers: every allocation of the
// library goes through ZelMemory*, and texts it hands out are freed with ZelMemoryFree.
#pragma once

#include <cstddef>

void* ZelMemoryMalloc(std::size_t size);
void* ZelMemoryCalloc(std::size_t count, std::size_t size);
void* ZelMemoryRealloc(void* memory, std::size_t size);
void* ZelMemoryFree(void* memory);

// Comparisons: 1 when a is none (even when b is none too), -1 when only b is none.
int ZelStringCmp(const char* a, const char* b);
int ZelStringNCmp(const char* a, const char* b, std::size_t n);
int ZelStringICmp(const char* a, const char* b);
int ZelStringNICmp(const char* a, const char* b, std::size_t n);

// Copies into a destination the caller made large enough; none for a missing
// destination, a missing source copies (or appends) nothing.
char* ZelStringCpy(char* destination, const char* source);
char* ZelStringNCpy(char* destination, const char* source, std::size_t n);
char* ZelStringCat(char* destination, const char* source);
char* ZelStringNCat(char* destination, const char* source, std::size_t n);

char* ZelStringDup(const char* s);
std::size_t ZelStringLen(const char* s);
char* ZelStringChr(const char* s, int c);
char* ZelStringRChr(const char* s, int c);
char* ZelStringStr(const char* s, const char* pattern);
char* ZelStringStrpbrk(const char* s, const char* set);
int ZelStringStrcspn(const char* s, const char* set);
int ZelStringStrspn(const char* s, const char* set);
