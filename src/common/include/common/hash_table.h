// Hash table keyed by 64-bit integers over an arena of entries, and the
// hexadecimal digest helpers. Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/list.h"

// Entries per arena block.
inline constexpr std::size_t kHtEntriesPerBlock = 100;

// An entry: the key, the next entry of its bucket, then the caller's data at
// kHtDataOffset.
struct HtEntry {
    int64_t key;
    HtEntry* next;
};
inline constexpr std::size_t kHtDataOffset =
    (sizeof(HtEntry) + kArenaAlign - 1) / kArenaAlign * kArenaAlign;

struct HashTable {
    std::unique_ptr<Arena, ArenaFree> arena;
    std::unique_ptr<HtEntry*[]> buckets;
    std::size_t dataSize;
    std::size_t bucketCount;
    int duplicatesAllowed;
    int64_t count;
};

// Non-zero when the entry's data matches the data looked for.
using HtMatch = int (*)(const void* entryData, const void* data);

// Null when bucketCount is 0 or memory is short.
HashTable* initHashTable(std::size_t dataSize, std::size_t bucketCount, int duplicatesAllowed);
// First entry with the key (data null), whose data match accepts (match
// given), or whose data bytes equal data; null when there is none.
void* findHtElement(HashTable* table, int64_t key, const void* data, HtMatch match);
// The present entry's data when the key may appear once and is present, else
// a new zeroed entry's data; null when memory is short.
void* addHtElement(HashTable* table, int64_t key);
// Removes the first entry with the key (and, with duplicates, matching data;
// nothing when data is null). The result only tells that an entry went.
void* deleteHtElement(HashTable* table, int64_t key, const void* data, HtMatch match);
// Walks every entry in arena order; restart begins a new walk.
void* findHtNextElement(HashTable* table, int restart);
int64_t getHtElementsNum(const HashTable* table);
int resetHashTable(HashTable* table);
void deleteHashTable(HashTable* table);

// 16 bytes as 32 lower-case hexadecimal digits and a NUL (33 bytes).
int hash16to32(const unsigned char* digest, char* out);
// Up to 16 bytes from pairs of hexadecimal digits: 0, or 1 when a non-digit
// stops it early or the text goes on beyond 32 digits.
int hash32to16(const char* hex, unsigned char* out);
