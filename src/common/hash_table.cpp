// Hash table keyed by 64-bit integers, and hexadecimal digest helpers.
#include "common/hash_table.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// The payload sits kHtDataOffset bytes into the arena element; callers receive this address, never
// the HtEntry itself.
unsigned char* dataOf(HtEntry* entry) {
    return reinterpret_cast<unsigned char*>(entry) + kHtDataOffset;
}

// Converting to unsigned first keeps the remainder in range for negative keys: with 10 buckets,
// key -1 becomes 18446744073709551615 and lands in bucket 5.
std::size_t bucketOf(const HashTable& table, int64_t key) {
    return static_cast<std::size_t>(static_cast<uint64_t>(key) % table.bucketCount);
}

// Null data accepts any entry. A match callback reports equality with non-zero, the reverse of
// memcmp, which otherwise compares all dataSize bytes.
bool dataMatches(const HashTable& table, HtEntry* entry, const void* data, HtMatch match) {
    if (data == nullptr) return true;
    if (match != nullptr) return match(dataOf(entry), data) != 0;
    return std::memcmp(dataOf(entry), data, table.dataSize) == 0;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

HashTable* initHashTable(std::size_t dataSize, std::size_t bucketCount, int duplicatesAllowed) {
    // Keys are placed modulo the bucket count, so there must be one.
    if (bucketCount == 0 || dataSize > SIZE_MAX / 4) return nullptr;
    std::unique_ptr<HashTable> table(new (std::nothrow) HashTable{});
    if (!table) return nullptr;
    table->arena.reset(initArena(kHtDataOffset + dataSize, kHtEntriesPerBlock));
    if (!table->arena) return nullptr;
    // The trailing parentheses null every bucket head, which is how the chain walks recognise an
    // empty bucket.
    table->buckets.reset(new (std::nothrow) HtEntry*[bucketCount]());
    if (!table->buckets) return nullptr;
    table->dataSize = dataSize;
    table->bucketCount = bucketCount;
    table->duplicatesAllowed = duplicatesAllowed;
    return table.release();
}

void* findHtElement(HashTable* table, int64_t key, const void* data, HtMatch match) {
    if (table == nullptr) return nullptr;
    for (HtEntry* entry = table->buckets[bucketOf(*table, key)]; entry != nullptr;
         entry = entry->next) {
        if (entry->key == key && dataMatches(*table, entry, data, match)) return dataOf(entry);
    }
    return nullptr;
}

// Without duplicates, an existing key yields its present element with the data untouched, so the
// result alone does not tell new from old. With duplicates, the new entry goes to the head of its
// chain and is found before older ones.
void* addHtElement(HashTable* table, int64_t key) {
    if (table == nullptr) return nullptr;
    if (table->duplicatesAllowed == 0) {
        if (void* present = findHtElement(table, key, nullptr, nullptr)) return present;
    }
    auto* entry = static_cast<HtEntry*>(newArenaElement(table->arena.get()));
    if (entry == nullptr) return nullptr;
    HtEntry*& bucket = table->buckets[bucketOf(*table, key)];
    entry->key = key;
    entry->next = bucket;
    bucket = entry;
    ++table->count;
    return dataOf(entry);
}

void* deleteHtElement(HashTable* table, int64_t key, const void* data, HtMatch match) {
    if (table == nullptr) return nullptr;
    const bool duplicates = table->duplicatesAllowed != 0;
    // With duplicates the key alone does not single out an entry, so data is required; without
    // them, data and match are ignored.
    if (duplicates && data == nullptr) return nullptr;
    // link addresses the pointer that leads to entry, so unlinking the head needs no special case.
    HtEntry** link = &table->buckets[bucketOf(*table, key)];
    for (HtEntry* entry = *link; entry != nullptr; link = &entry->next, entry = entry->next) {
        if (entry->key != key) continue;
        if (duplicates && !dataMatches(*table, entry, data, match)) continue;
        *link = entry->next;
        --table->count;
        deleteArenaElement(table->arena.get(), entry);
        // The slot is already back in the arena, so a later add may reuse it; use the result
        // before then.
        return dataOf(entry);
    }
    return nullptr;
}

// The walk position lives in the arena, so a table supports one walk at a time.
void* findHtNextElement(HashTable* table, int restart) {
    if (table == nullptr) return nullptr;
    void* element = findArenaNextActiveElement(table->arena.get(), restart);
    return element == nullptr ? nullptr : dataOf(static_cast<HtEntry*>(element));
}

int64_t getHtElementsNum(const HashTable* table) {
    return table == nullptr ? 0 : table->count;
}

int resetHashTable(HashTable* table) {
    if (table == nullptr) return 0;
    // Bucket heads are cleared because the entries they point to are about to be freed or zeroed.
    std::fill_n(table->buckets.get(), table->bucketCount, nullptr);
    table->count = 0;
    return cleanArenaSpace(table->arena.get());
}

void deleteHashTable(HashTable* table) {
    delete table;
}

// Needs 33 bytes in out; a byte 0xAF becomes "af".
int hash16to32(const unsigned char* digest, char* out) {
    if (digest == nullptr || out == nullptr) return 1;
    static constexpr char kDigits[] = "0123456789abcdef";
    for (int i = 0; i < 16; ++i) {
        out[2 * i] = kDigits[digest[i] >> 4];
        out[2 * i + 1] = kDigits[digest[i] & 0x0F];
    }
    out[32] = '\0';
    return 0;
}

int hash32to16(const char* hex, unsigned char* out) {
    if (hex == nullptr || out == nullptr) return 1;
    for (int i = 0; i < 16; ++i) {
        const int high = hexValue(hex[2 * i]);
        if (high < 0) return 1;
        // Read only after the high digit proved valid, so a short string stops at its terminator.
        // Bytes already decoded stay in out on failure.
        const int low = hexValue(hex[2 * i + 1]);
        if (low < 0) return 1;
        out[i] = static_cast<unsigned char>(high << 4 | low);
    }
    // A longer string fails here, after out has been filled.
    return hex[32] == '\0' ? 0 : 1;
}
