// Arena, list and hash table: element layout and alignment, reuse, block
// growth, iteration, removal, sorting, buckets and the hexadecimal helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/arena.h"
#include "common/hash_table.h"
#include "common/list.h"

namespace {

// Exercises the arena, the linked list and the hash table through their free functions, checking
// returned pointers, status codes and a few exposed fields. The smart pointers pass each container
// to its own delete function, so a failed ASSERT that leaves a test early still releases it. List
// and table both hold an arena, so blockCount serves their tests too. An arena or table walk keeps
// its cursor inside the container, started with 1 and advanced with 0, while a list walk hands the
// previous record back to getNext.
struct ArenaDeleter {
    void operator()(Arena* arena) const { deleteArena(arena); }
};
using ArenaPtr = std::unique_ptr<Arena, ArenaDeleter>;
// unique_ptr calls its deleter only for a non-null pointer, so a failed createList never reaches
// deleteList from here.
struct ListDeleter {
    void operator()(List* list) const { deleteList(list); }
};
using ListPtr = std::unique_ptr<List, ListDeleter>;
struct TableDeleter {
    void operator()(HashTable* table) const { deleteHashTable(table); }
};
using TablePtr = std::unique_ptr<HashTable, TableDeleter>;

// Follows the chain from firstBlock until a null next. The raw pointers are only borrowed from the
// owning smart pointers, so counting changes nothing in the arena.
int blockCount(const Arena& arena) {
    int count = 0;
    for (const ArenaBlock* block = arena.firstBlock.get(); block != nullptr;
         block = block->next.get())
        ++count;
    return count;
}

// Takes the address as a number and tests its remainder. A null pointer would pass as well, so
// callers establish that the pointer is not null first.
bool aligned(const void* p) {
    return reinterpret_cast<uintptr_t>(p) % kArenaAlign == 0;
}

// ---- Arena ------------------------------------------------------------------

TEST(Arena, RoundsTheElementSizeAndAlignsEveryElement) {
    // asked goes to initArena, and rounded is what elementSize must hold afterwards.
    struct Case {
        std::size_t asked;
        std::size_t rounded;
    };
    // Sizes are rounded up to a multiple of 4: 5 becomes 8 and 13 becomes 16, while 12 and 100
    // stay. Zero stays zero, and such an arena must still hand out aligned, non-null elements.
    const Case cases[] = {{0, 0}, {1, 4}, {4, 4}, {5, 8}, {8, 8}, {12, 12}, {13, 16}, {100, 100}};
    for (const Case& c : cases) {
        ArenaPtr arena(initArena(c.asked, 3));
        ASSERT_NE(arena, nullptr);
        EXPECT_EQ(arena->elementSize, c.rounded) << c.asked;
        // Across block boundaries too.
        for (int i = 0; i < 7; ++i) {
            // With three elements to a block, the seven requests fill two blocks and begin a
            // third, so the first slot of a later block is checked as well.
            void* element = newArenaElement(arena.get());
            ASSERT_NE(element, nullptr);
            EXPECT_TRUE(aligned(element)) << c.asked << ' ' << i;
        }
    }
}

// The free-list link is pointer-sized: freeing small elements must not
// reach into their neighbours.
TEST(Arena, FreeingSmallElementsLeavesNeighboursIntact) {
    // Eight elements of four bytes fill the block exactly, which puts every survivor next to a
    // slot that is freed below.
    ArenaPtr arena(initArena(4, 8));
    ASSERT_NE(arena, nullptr);
    std::vector<uint32_t*> elements;
    for (uint32_t i = 0; i < 8; ++i) {
        // Each element gets a pattern ending in its own index, so a damaged value also shows which
        // slot was hit.
        auto* element = static_cast<uint32_t*>(newArenaElement(arena.get()));
        ASSERT_NE(element, nullptr);
        *element = 0xA5A50000u + i;
        elements.push_back(element);
    }
    // Frees slots 1, 3, 5 and 7. A link written past the four bytes of slot 1 would change the
    // pattern in slot 2.
    for (std::size_t i = 1; i < elements.size(); i += 2)
        deleteArenaElement(arena.get(), elements[i]);
    for (std::size_t i = 0; i < elements.size(); i += 2) EXPECT_EQ(*elements[i], 0xA5A50000u + i);
    std::vector<void*> active;
    // Passing 1 starts the walk at the first element and passing 0 continues it. Freed slots are
    // skipped and the rest come in slot order.
    for (void* p = findArenaNextActiveElement(arena.get(), 1); p != nullptr;
         p = findArenaNextActiveElement(arena.get(), 0))
        active.push_back(p);
    EXPECT_EQ(active, (std::vector<void*>{elements[0], elements[2], elements[4], elements[6]}));
}

// The free list works as a stack: a is freed first and b second, so b is handed out first and a
// second.
TEST(Arena, ReusesFreedElementsLastFirstAndZeroed) {
    ArenaPtr arena(initArena(24, 4));
    ASSERT_NE(arena, nullptr);
    auto* a = static_cast<unsigned char*>(newArenaElement(arena.get()));
    auto* b = static_cast<unsigned char*>(newArenaElement(arena.get()));
    // Every byte is made non-zero so that the clearing done on reuse can be seen.
    std::memset(a, 0xFF, 24);
    std::memset(b, 0xFF, 24);
    deleteArenaElement(arena.get(), a);
    deleteArenaElement(arena.get(), b);
    // Were b linked in twice, the second request below would get b again instead of a, and two
    // owners would share one slot.
    deleteArenaElement(arena.get(), b);  // a second delete is ignored
    EXPECT_EQ(newArenaElement(arena.get()), b);
    auto* again = static_cast<unsigned char*>(newArenaElement(arena.get()));
    EXPECT_EQ(again, a);
    // All 24 bytes must read zero, including those that could have held the free-list link while
    // the slot was free.
    for (int i = 0; i < 24; ++i) EXPECT_EQ(again[i], 0) << i;
    EXPECT_NE(newArenaElement(arena.get()), a);  // free list empty: a fresh slot
    // Two slots were reused and one fresh slot was taken, so three of the four are in use and no
    // second block is needed.
    EXPECT_EQ(blockCount(*arena), 1);
}

TEST(Arena, GrowsByBlocksIteratesAndCleans) {
    ArenaPtr arena(initArena(8, 3));
    ASSERT_NE(arena, nullptr);
    std::vector<int64_t*> elements;
    // Ten elements at three to a block need four blocks: 3 + 3 + 3 + 1.
    for (int64_t i = 0; i < 10; ++i) {
        auto* element = static_cast<int64_t*>(newArenaElement(arena.get()));
        ASSERT_NE(element, nullptr);
        *element = i;
        elements.push_back(element);
    }
    EXPECT_EQ(blockCount(*arena), 4);
    // Element 0 is the very first slot and element 5 the last slot of the second block (3, 4, 5),
    // so the walk has to skip at its start and at a block boundary.
    deleteArenaElement(arena.get(), elements[0]);
    deleteArenaElement(arena.get(), elements[5]);

    // Collects the values of one complete walk. The cursor belongs to the arena, so two walks
    // cannot be interleaved, and running to null leaves the cursor ready to start over.
    auto walk = [&] {
        std::vector<int64_t> values;
        for (void* p = findArenaNextActiveElement(arena.get(), 1); p != nullptr;
             p = findArenaNextActiveElement(arena.get(), 0))
            values.push_back(*static_cast<int64_t*>(p));
        return values;
    };
    EXPECT_EQ(walk(), (std::vector<int64_t>{1, 2, 3, 4, 6, 7, 8, 9}));
    // After the end a walk starts afresh; restart goes back mid-walk.
    EXPECT_EQ(*static_cast<int64_t*>(findArenaNextActiveElement(arena.get(), 0)), 1);
    EXPECT_EQ(*static_cast<int64_t*>(findArenaNextActiveElement(arena.get(), 0)), 2);
    EXPECT_EQ(*static_cast<int64_t*>(findArenaNextActiveElement(arena.get(), 1)), 1);

    // Cleaning drops all elements and keeps one block. The pointers in elements must not be read
    // after this; only the address of the first one is compared.
    EXPECT_EQ(cleanArenaSpace(arena.get()), 0);
    EXPECT_EQ(blockCount(*arena), 1);
    // Even a continuing call finds nothing now, so the cursor does not survive the cleaning.
    EXPECT_EQ(findArenaNextActiveElement(arena.get(), 0), nullptr);
    // The kept block is the first one, and its slots are given out from the beginning again.
    EXPECT_EQ(newArenaElement(arena.get()), elements[0]);  // the first slot again
    EXPECT_EQ(walk(), (std::vector<int64_t>{0}));
}

// Sizes whose arithmetic cannot be represented must give null instead of a block that is too
// small, and null arguments must be tolerated.
TEST(Arena, RefusesUnusableSizes) {
    EXPECT_EQ(initArena(8, 0), nullptr);
    // Rounding SIZE_MAX up to a multiple of 4 would wrap around to 0.
    EXPECT_EQ(initArena(SIZE_MAX, 1), nullptr);
    // The size alone is representable, but 1024 elements of it are not: with a 64-bit size_t the
    // product is about 2 to the 71st.
    EXPECT_EQ(initArena(SIZE_MAX / 8, 1024), nullptr);
    EXPECT_EQ(newArenaElement(nullptr), nullptr);
    deleteArenaElement(nullptr, nullptr);
    deleteArena(nullptr);
}

// ---- List -------------------------------------------------------------------

std::vector<int> intValues(const List* list) {
    std::vector<int> values;
    // A null previous record asks for the first one. The position is held by the caller, so
    // several list walks can run side by side.
    for (void* p = getNext(list, nullptr); p != nullptr; p = getNext(list, p))
        values.push_back(*static_cast<int*>(p));
    return values;
}

// Uses EXPECT because the ASSERT macros return without a value, which a function returning a
// ListPtr cannot do. append copies the record, so passing the address of the loop variable is
// enough.
ListPtr intList(std::initializer_list<int> values) {
    ListPtr list(createList(sizeof(int)));
    for (int v : values) EXPECT_EQ(append(list.get(), &v), 0);
    return list;
}

TEST(List, CopiesExactlyTheRecordSize) {
    ListPtr list(createList(5));
    ASSERT_NE(list, nullptr);
    // A source of exactly five bytes: the sanitizer build catches a longer copy.
    auto record = std::make_unique<unsigned char[]>(5);
    // Five letters and no terminator: nothing behind them belongs to the record.
    std::memcpy(record.get(), "abcde", 5);
    ASSERT_EQ(append(list.get(), record.get()), 0);
    auto* stored = static_cast<unsigned char*>(getNext(list.get(), nullptr));
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(std::memcmp(stored, "abcde", 5), 0);
    // The stored record occupies 5 rounded up to 8 bytes, and bytes 5 to 7 must be zero instead of
    // whatever lay behind the source.
    for (int i = 5; i < 8; ++i) EXPECT_EQ(stored[i], 0) << i;
    EXPECT_NE(static_cast<void*>(stored), static_cast<void*>(record.get()));
}

TEST(List, RecordsAreAlignedForAnyType) {
    // long double commonly has the strictest alignment of the built-in types, so records that suit
    // it suit the other members too.
    struct Wide {
        long double ld;
        int64_t id;
        const char* text;
    };
    ListPtr list(createList(sizeof(Wide)));
    // Sixty records are more than the fifty nodes of one block, so records in a second block are
    // checked for alignment too.
    for (int i = 0; i < 60; ++i) {
        // Multiples of 1.5 are exact in binary, which allows the plain equality check on ld below.
        const Wide w{i * 1.5L, i, "x"};
        ASSERT_EQ(append(list.get(), &w), 0);
    }
    int i = 0;
    for (void* p = getNext(list.get(), nullptr); p != nullptr; p = getNext(list.get(), p), ++i) {
        EXPECT_TRUE(aligned(p)) << i;
        const auto* w = static_cast<const Wide*>(p);
        EXPECT_EQ(w->id, i);
        EXPECT_EQ(w->ld, i * 1.5L);
    }
    EXPECT_EQ(i, 60);
}

// Shows the block size of fifty from outside, then that removed nodes go back to the arena and are
// used before it grows again.
TEST(List, GrowsByFiftyNodesAndReusesRemovedOnes) {
    ListPtr list(createList(sizeof(int)));
    for (int i = 0; i < 50; ++i) ASSERT_EQ(append(list.get(), &i), 0);
    EXPECT_EQ(blockCount(*list->arena), 1);
    const int fiftieth = 50;
    // This is the 51st record, holding the value 50, and the first one that needs a second block.
    ASSERT_EQ(append(list.get(), &fiftieth), 0);
    EXPECT_EQ(blockCount(*list->arena), 2);
    // Removes by value in list order, so each call takes the current head.
    for (int i = 0; i < 51; ++i) ASSERT_EQ(listRemove(list.get(), &i), 0);
    EXPECT_EQ(entries(list.get()), 0);
    // The 51 new records fit into the 51 freed nodes, so the block count has to stay at 2.
    for (int i = 100; i < 151; ++i) ASSERT_EQ(append(list.get(), &i), 0);
    EXPECT_EQ(blockCount(*list->arena), 2);
    EXPECT_EQ(entries(list.get()), 51);
    const std::vector<int> values = intValues(list.get());
    ASSERT_EQ(values.size(), 51u);
    // Nodes may be reused in a different order from their addresses, but the list must still read
    // in the order of appending.
    EXPECT_EQ(values.front(), 100);
    EXPECT_EQ(values.back(), 150);
}

TEST(List, RemovesHeadMiddleTailAndTheOnlyRecord) {
    // result is what listRemove returns: 0 when a record was removed, 4 when none matched.
    struct Case {
        const char* name;
        std::initializer_list<int> start;
        int removed;
        int result;
        std::vector<int> left;
    };
    // The "only" case leaves a list without nodes, and the "empty" case shows that removing from
    // such a list reports 4, just like a value that is not there.
    const Case cases[] = {
        {"head", {1, 2, 3}, 1, 0, {2, 3}},        {"middle", {1, 2, 3}, 2, 0, {1, 3}},
        {"tail", {1, 2, 3}, 3, 0, {1, 2}},        {"only", {7}, 7, 0, {}},
        {"no match", {1, 2, 3}, 4, 4, {1, 2, 3}}, {"empty", {}, 1, 4, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ListPtr list = intList(c.start);
        EXPECT_EQ(listRemove(list.get(), &c.removed), c.result);
        EXPECT_EQ(intValues(list.get()), c.left);
        EXPECT_EQ(entries(list.get()), static_cast<int64_t>(c.left.size()));
        // Head and tail stay right: a new record goes to the end.
        const int added = 9;
        // If the tail still pointed at a removed last node, this record would be linked behind
        // that node and be lost to the walk.
        ASSERT_EQ(append(list.get(), &added), 0);
        std::vector<int> expected = c.left;
        expected.push_back(9);
        EXPECT_EQ(intValues(list.get()), expected);
    }
}

// A list emptied by removal must have null head and tail again. Null arguments give 2 from append,
// 0 from entries and null from getNext.
TEST(List, EmptyListHasNoRecords) {
    ListPtr list = intList({5});
    const int five = 5;
    ASSERT_EQ(listRemove(list.get(), &five), 0);
    EXPECT_EQ(list->head, nullptr);
    EXPECT_EQ(list->tail, nullptr);
    EXPECT_EQ(entries(list.get()), 0);
    EXPECT_EQ(getNext(list.get(), nullptr), nullptr);
    EXPECT_EQ(getNext(nullptr, nullptr), nullptr);
    EXPECT_EQ(append(list.get(), nullptr), 2);
    EXPECT_EQ(append(nullptr, &five), 2);
    EXPECT_EQ(entries(nullptr), 0);
    deleteList(nullptr);
}

// Both records hold 4, so which one goes depends only on the search order and not on the pointer
// passed.
TEST(List, RemovalComparesContentsFromTheHead) {
    ListPtr list = intList({4, 4});
    void* first = getNext(list.get(), nullptr);
    void* second = getNext(list.get(), first);
    // The argument points into the list itself. That is fine here because the node holding it is
    // the one that stays.
    ASSERT_EQ(listRemove(list.get(), second), 0);
    // The first node went; the second node's record is now the head.
    EXPECT_EQ(getNext(list.get(), nullptr), second);
    EXPECT_EQ(entries(list.get()), 1);
}

// Returns the difference, so the operands must lie close enough for it to fit an int, as the small
// values in these tests do.
int compareInts(const void* a, const void* b) {
    return *static_cast<const int*>(a) - *static_cast<const int*>(b);
}

// Global because a compare function receives only the two records and has no context argument to
// count in.
int comparisons = 0;
int countingCompare(const void* a, const void* b) {
    ++comparisons;
    return compareInts(a, b);
}

TEST(List, SortsByContents) {
    struct Case {
        std::initializer_list<int> start;
        std::vector<int> sorted;
        int comparisons;  // -1: not checked
    };
    // Four records already in order need n - 1 = 3 comparisons, one for each neighbouring pair.
    // Lists of one or no record need none.
    const Case cases[] = {
        {{3, 1, 2}, {1, 2, 3}, -1},
        {{1, 2, 3, 4}, {1, 2, 3, 4}, 3},  // already sorted: one pass
        {{5, 4, 3, 2, 1}, {1, 2, 3, 4, 5}, -1},
        {{2, 2, 1}, {1, 2, 2}, -1},
        {{8}, {8}, 0},
        {{}, {}, 0},
    };
    for (const Case& c : cases) {
        ListPtr list = intList(c.start);
        void* head = getNext(list.get(), nullptr);
        // The counter carries over from the previous case, so it has to be cleared right before
        // the sort.
        comparisons = 0;
        listSort(list.get(), countingCompare);
        EXPECT_EQ(intValues(list.get()), c.sorted);
        if (c.comparisons >= 0) {
            EXPECT_EQ(comparisons, c.comparisons);
        }
        // Sorting rearranges the contents and not the records' addresses: for {3, 1, 2} the first
        // record has the same address as before but holds 1 afterwards.
        EXPECT_EQ(getNext(list.get(), nullptr), head);  // nodes keep their places
    }
    ListPtr list = intList({3, 1});
    // Without a compare function the list must come back unchanged.
    listSort(list.get(), nullptr);
    EXPECT_EQ(intValues(list.get()), (std::vector<int>{3, 1}));
}

// Records of a key and their original place, so that stability shows.
struct Keyed {
    int key;
    // The position at which the record was appended. compareKeys and afterOnly ignore it, so among
    // equal keys it has to keep rising after a stable sort.
    int place;
};

// Keys lie between 0 and 99999 in these tests, so the difference cannot overflow.
int compareKeys(const void* a, const void* b) {
    return static_cast<const Keyed*>(a)->key - static_cast<const Keyed*>(b)->key;
}

// Answers only "after" or "not after", as some callers' compares do.
int afterOnly(const void* a, const void* b) {
    // Never negative: a sort waiting for a result below zero would see no order at all, so the
    // sort may rely only on results above zero.
    return static_cast<const Keyed*>(a)->key > static_cast<const Keyed*>(b)->key ? 1 : 0;
}

// Uses std::stable_sort on a copy as the reference, and compares both key and place at every
// position.
TEST(List, SortIsStableAndMatchesAStableSortForManyRecords) {
    struct Case {
        int count;
        int keyRange;  // small ranges give many equal keys
        int (*compare)(const void*, const void*);
        const char* what;
    };
    // 50 and 51 lie on either side of one block's capacity, and 4097 is 4096 + 1, which leaves one
    // record over when runs are doubled. A keyRange of 1 makes every key 0, so the result must
    // equal the input.
    const Case cases[] = {
        {2, 2, compareKeys, "two records"},
        {50, 5, compareKeys, "one arena block"},
        {51, 1000, compareKeys, "two blocks"},
        {1000, 7, afterOnly, "compare that returns 0 or 1"},
        {4097, 100000, compareKeys, "odd count beyond a power of two"},
        {3000, 1, compareKeys, "all keys equal"},
    };
    // The fixed seed gives the same keys on every run. The generator is shared by the cases, so
    // adding or reordering cases changes the keys of those after them.
    std::mt19937 random(39);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ListPtr list(createList(sizeof(Keyed)));
        ASSERT_NE(list, nullptr);
        std::vector<Keyed> expected;
        for (int i = 0; i < c.count; ++i) {
            // The remainder is taken unsigned, so keys run from 0 to keyRange - 1, for instance 0
            // to 6 for a range of 7.
            const Keyed k{static_cast<int>(random() % static_cast<unsigned>(c.keyRange)), i};
            expected.push_back(k);
            ASSERT_EQ(append(list.get(), &k), 0);
        }
        std::stable_sort(expected.begin(), expected.end(),
                         [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
        void* head = getNext(list.get(), nullptr);
        listSort(list.get(), c.compare);
        EXPECT_EQ(getNext(list.get(), nullptr), head);
        std::size_t i = 0;
        for (void* p = getNext(list.get(), nullptr); p != nullptr; p = getNext(list.get(), p), ++i) {
            // Stops before reading behind expected if the list came out too long, and also ends
            // the loop if the sort had linked the nodes into a circle.
            ASSERT_LT(i, expected.size());
            const auto* k = static_cast<const Keyed*>(p);
            EXPECT_EQ(k->key, expected[i].key) << "at " << i;
            EXPECT_EQ(k->place, expected[i].place) << "at " << i;
        }
        // The loop alone would accept a list that ends early; this catches lost records.
        EXPECT_EQ(i, expected.size());
        EXPECT_EQ(entries(list.get()), c.count);
    }
}

// Gives -1, 0 or 1 from the sum of the places, so swapping the arguments changes nothing: places 0
// and 2 give 1 both ways, each claiming to come after the other.
int inconsistent(const void* a, const void* b) {
    return (static_cast<const Keyed*>(a)->place + static_cast<const Keyed*>(b)->place) % 3 - 1;
}

// No order is expected here, only that the sort ends and that neither a record is lost nor one
// doubled.
TEST(List, SortWithAnInconsistentCompareKeepsEveryRecord) {
    ListPtr list(createList(sizeof(Keyed)));
    for (int i = 0; i < 500; ++i) {
        const Keyed k{0, i};
        ASSERT_EQ(append(list.get(), &k), 0);
    }
    listSort(list.get(), inconsistent);
    std::vector<int> places;
    for (void* p = getNext(list.get(), nullptr); p != nullptr; p = getNext(list.get(), p))
        places.push_back(static_cast<const Keyed*>(p)->place);
    // Once put in order, the places must be exactly 0 to 499; a lost or doubled record would shift
    // the sequence.
    std::sort(places.begin(), places.end());
    ASSERT_EQ(places.size(), 500u);
    for (int i = 0; i < 500; ++i) EXPECT_EQ(places[static_cast<std::size_t>(i)], i);
}

// ---- Hash table ---------------------------------------------------------------

// No padding, so byte comparison sees only the fields.
struct Item {
    int64_t id;
    // Tells entries under the same key apart in the duplicate tests.
    int64_t tag;
};

// Looks at the tag alone and returns non-zero for a match, so entries can be found by part of
// their contents.
int sameTag(const void* entryData, const void* data) {
    return static_cast<const Item*>(entryData)->tag == static_cast<const Item*>(data)->tag;
}

// The table is created with 0 as its last argument, which makes a key unique.
TEST(HashTable, KeysAppearOnceWithoutDuplicates) {
    TablePtr table(initHashTable(sizeof(Item), 7, 0));
    ASSERT_NE(table, nullptr);
    // 3, 10 and -6 share a bucket (-6 taken as unsigned is 3 modulo 7).
    const int64_t keys[] = {3, 10, -6, -1, int64_t{1} << 62};
    // The remainder for -6 follows from 2 to the 64th leaving 2 modulo 7: 2 - 6 = -4, which is 3.
    // The large key checks that all 64 bits count.
    for (int64_t key : keys) {
        auto* item = static_cast<Item*>(addHtElement(table.get(), key));
        ASSERT_NE(item, nullptr);
        EXPECT_TRUE(aligned(item));
        // Adding takes only the key; the caller fills the element through the returned pointer.
        item->id = key;
    }
    EXPECT_EQ(getHtElementsNum(table.get()), 5);
    // Adding a key that is present returns its existing entry, so both sides give the same pointer
    // whichever is evaluated first, and the count stays at 5.
    EXPECT_EQ(addHtElement(table.get(), 10), findHtElement(table.get(), 10, nullptr, nullptr));
    EXPECT_EQ(getHtElementsNum(table.get()), 5);
    for (int64_t key : keys) {
        auto* item = static_cast<Item*>(findHtElement(table.get(), key, nullptr, nullptr));
        ASSERT_NE(item, nullptr) << key;
        EXPECT_EQ(item->id, key);
    }
    // 17 is also 3 modulo 7, so its bucket is not empty and only comparing the keys tells that it
    // is absent.
    EXPECT_EQ(findHtElement(table.get(), 17, nullptr, nullptr), nullptr);

    // Without duplicates the key alone decides what is deleted.
    const Item other{99, 99};
    // 10 was added between 3 and -6 in their shared bucket, so taking it out must leave both
    // neighbours reachable.
    EXPECT_NE(deleteHtElement(table.get(), 10, &other, nullptr), nullptr);
    EXPECT_EQ(findHtElement(table.get(), 10, nullptr, nullptr), nullptr);
    EXPECT_NE(findHtElement(table.get(), 3, nullptr, nullptr), nullptr);
    EXPECT_NE(findHtElement(table.get(), -6, nullptr, nullptr), nullptr);
    EXPECT_EQ(deleteHtElement(table.get(), 10, nullptr, nullptr), nullptr);
    EXPECT_EQ(getHtElementsNum(table.get()), 4);
}

// The last argument 1 lets one key hold several entries, so finding and deleting need data to
// choose between them.
TEST(HashTable, DuplicatesAreToldApartByData) {
    TablePtr table(initHashTable(sizeof(Item), 5, 1));
    ASSERT_NE(table, nullptr);
    for (int64_t tag = 1; tag <= 3; ++tag) {
        auto* item = static_cast<Item*>(addHtElement(table.get(), 42));
        ASSERT_NE(item, nullptr);
        *item = Item{42, tag};
    }
    EXPECT_EQ(getHtElementsNum(table.get()), 3);
    const Item two{42, 2};
    // Differs from the stored entry in id only: the byte comparison used without a match function
    // rejects it, while sameTag accepts it.
    const Item twoOtherId{0, 2};
    const Item four{42, 4};
    // Returns the tag of the entry found under key 42, or -1 for none, which no stored entry uses.
    auto tagFound = [&](const Item* data, HtMatch match) -> int64_t {
        const auto* item = static_cast<const Item*>(findHtElement(table.get(), 42, data, match));
        return item == nullptr ? -1 : item->tag;
    };
    EXPECT_EQ(tagFound(&two, nullptr), 2);
    EXPECT_EQ(tagFound(&twoOtherId, nullptr), -1);
    EXPECT_EQ(tagFound(&twoOtherId, sameTag), 2);
    EXPECT_EQ(tagFound(&four, nullptr), -1);
    EXPECT_EQ(tagFound(nullptr, nullptr), 3);  // the newest entry comes first

    // Unlike finding, deleting with null data takes nothing when duplicates are allowed, since the
    // key does not say which entry is meant.
    EXPECT_EQ(deleteHtElement(table.get(), 42, nullptr, nullptr), nullptr);
    EXPECT_EQ(getHtElementsNum(table.get()), 3);
    EXPECT_EQ(deleteHtElement(table.get(), 42, &four, nullptr), nullptr);
    EXPECT_NE(deleteHtElement(table.get(), 42, &twoOtherId, sameTag), nullptr);
    EXPECT_EQ(getHtElementsNum(table.get()), 2);
    // A set, because the check should not depend on the order in which the table is walked.
    std::set<int64_t> tags;
    for (void* p = findHtNextElement(table.get(), 1); p != nullptr;
         p = findHtNextElement(table.get(), 0))
        tags.insert(static_cast<Item*>(p)->tag);
    EXPECT_EQ(tags, (std::set<int64_t>{1, 3}));
}

TEST(HashTable, ResetEmptiesAndRefusesNoBuckets) {
    EXPECT_EQ(initHashTable(8, 0, 0), nullptr);
    TablePtr table(initHashTable(sizeof(int), 3, 0));
    ASSERT_NE(table, nullptr);
    for (int64_t key = 0; key < 250; ++key)
        *static_cast<int*>(addHtElement(table.get(), key)) = static_cast<int>(key);
    EXPECT_EQ(getHtElementsNum(table.get()), 250);
    // Three blocks for 250 entries mean that a block holds 84 to 124 of them: 125 would need only
    // two blocks and 83 would need four.
    EXPECT_EQ(blockCount(*table->arena), 3);
    EXPECT_EQ(resetHashTable(table.get()), 0);
    EXPECT_EQ(getHtElementsNum(table.get()), 0);
    // As with the arena, a reset keeps one block and releases the others.
    EXPECT_EQ(blockCount(*table->arena), 1);
    // The buckets must be cleared together with the arena, or a lookup would follow pointers to
    // entries that are gone.
    EXPECT_EQ(findHtElement(table.get(), 5, nullptr, nullptr), nullptr);
    EXPECT_EQ(findHtNextElement(table.get(), 1), nullptr);
    // The table can be filled again after a reset without being created anew.
    ASSERT_NE(addHtElement(table.get(), 5), nullptr);
    EXPECT_EQ(getHtElementsNum(table.get()), 1);
}

TEST(HashHelpers, HexadecimalDigests) {
    const unsigned char digest[16] = {0x00, 0x01, 0x7f, 0x80, 0xab, 0xcd, 0xef, 0xff,
                                      0x10, 0x32, 0x54, 0x76, 0x98, 0xba, 0xdc, 0xfe};
    // Room for two digits for each of the 16 bytes and the terminator.
    char hex[33];
    // Filled with a visible character so that the comparison below also fails if no terminator is
    // written.
    std::memset(hex, 'X', sizeof hex);
    EXPECT_EQ(hash16to32(digest, hex), 0);
    EXPECT_STREQ(hex, "00017f80abcdefff1032547698badcfe");

    struct Case {
        std::string text;
        int status;
        int decoded;  // leading bytes of digest expected in out
    };
    // Decoding goes byte by byte and stops at the first bad pair: 30 digits give 15 bytes, and the
    // space after 24 digits leaves 12. With 33 digits all 16 bytes are written, yet the status is
    // 1.
    const Case cases[] = {
        {"00017f80abcdefff1032547698badcfe", 0, 16},  {"00017F80ABCDEFFF1032547698BADCFE", 0, 16},
        {"00017f80abcdefff1032547698badcfe0", 1, 16},  // 33 digits
        {"00017f80abcdefff1032547698badc", 1, 15},     // too short
        {"0g017f80abcdefff1032547698badcfe", 1, 0},    // no byte at all
        {"00017f80abcdefff10325476 8badcfe", 1, 12},  {"", 1, 0},
    };
    for (const Case& c : cases) {
        unsigned char out[16];
        // 0xEE does not occur in digest, so a byte that was written cannot be mistaken for one
        // left alone.
        std::memset(out, 0xEE, sizeof out);
        EXPECT_EQ(hash32to16(c.text.c_str(), out), c.status) << c.text;
        EXPECT_EQ(std::memcmp(out, digest, c.decoded), 0) << c.text;
        // Bytes from the first failure on must keep the fill value.
        for (int i = c.decoded; i < 16; ++i) EXPECT_EQ(out[i], 0xEE) << c.text << ' ' << i;
    }
}

}  // namespace
