// Tests of the collections: order, search, what reads hand out, and who owns
// the elements, through the text members and a reference-counting element.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "chain.h"
#include "lumlog/containers.h"
#include "lumlog/zel.h"

namespace {

// Reads a text handed out by a collection and frees it.
std::string take(char* text) {
    std::string out = text != nullptr ? text : "(none)";
    // Reached for a null text as well, so callers can pass a getter's result straight in without
    // checking it first.
    ZelMemoryFree(text);
    return out;
}

std::vector<std::string> itemsOf(LumStringGroup* group) {
    std::vector<std::string> out;
    // HasNext answers whether the iterator stands on an element, not whether another follows. That
    // is why Get comes before Next, and an empty group gives no pass.
    for (LumStringGroupIter it = lumIntlStringGroupIterator(group);
         lumIntlStringGroupIterHasNext(it) != 0; it = lumIntlStringGroupIterNext(it)) {
        out.push_back(take(lumIntlStringGroupIterGet(it)));
    }
    return out;
}

std::vector<std::string> itemsOf(LumStringList* list) {
    std::vector<std::string> out;
    for (LumStringListIter it = lumIntlStringListIterator(list);
         lumIntlStringListIterHasNext(it) != 0; it = lumIntlStringListIterNext(it)) {
        out.push_back(take(lumIntlStringListIterGet(it)));
    }
    return out;
}

std::vector<std::string> itemsOf(LumStringToStringMap* map) {
    std::vector<std::string> out;
    for (LumStringToStringMapIter it = lumIntlStringToStringMapIterator(map);
         lumIntlStringToStringMapIterHasNext(it) != 0; it = lumIntlStringToStringMapIterNext(it)) {
        // Key and value are separate copies and take frees both. A key stored with no value
        // appears as key=(none).
        out.push_back(take(lumIntlStringToStringMapIterGetKey(it)) + "=" +
                      take(lumIntlStringToStringMapIterGetVal(it)));
    }
    return out;
}

TEST(LumStringGroup, DistinctCaseSensitiveElementsInInsertionOrder) {
    LumStringGroup* group = lumIntlAllocStringGroup();
    ASSERT_NE(group, nullptr);
    struct Add {
        const char* element;
        int result;
    };
    // Name and name count as two elements. The second Name is refused with 0 because it is already
    // there, and so is a null element.
    for (const Add& a :
         {Add{"Name", 1}, Add{"name", 1}, Add{"other", 1}, Add{"Name", 0}, Add{nullptr, 0}}) {
        EXPECT_EQ(lumIntlStringGroupAdd(group, a.element), a.result) << (a.element ?: "(none)");
    }
    EXPECT_EQ(lumIntlStringGroupAdd(nullptr, "x"), 0);
    EXPECT_EQ(itemsOf(group), (std::vector<std::string>{"Name", "name", "other"}));

    // Both copies are held at once before comparing. Had the first been freed already, the second
    // could have received the same address.
    char* first = lumIntlStringGroupIterGet(lumIntlStringGroupIterator(group));
    char* again = lumIntlStringGroupIterGet(lumIntlStringGroupIterator(group));
    EXPECT_NE(first, again);  // a fresh copy each time
    ZelMemoryFree(first);
    ZelMemoryFree(again);

    LumStringGroupIter link = LumStringGroupGetLink(group, "name");
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(take(lumIntlStringGroupIterGet(link)), "name");
    EXPECT_EQ(LumStringGroupGetLink(group, "NAME"), nullptr);

    // Removal through the iterator hands back the following position.
    LumStringGroupIter next = lumIntlStringGroupIterRem(link);
    // The link was removed and is not used again; the walk goes on from the returned position,
    // which after name is other.
    EXPECT_EQ(take(lumIntlStringGroupIterGet(next)), "other");
    EXPECT_EQ(lumIntlStringGroupRem(group, "other"), 1);
    EXPECT_EQ(lumIntlStringGroupRem(group, "other"), 0);
    EXPECT_EQ(itemsOf(group), (std::vector<std::string>{"Name"}));
    lumIntlFreeStringGroup(group);
    lumIntlFreeStringGroup(nullptr);
}

TEST(LumStringList, DuplicatesIndexRemovalCopyAndSort) {
    LumStringList* list = lumIntlAllocStringList();
    for (const char* s : {"b", "a", "b"}) ASSERT_EQ(lumIntlStringListAppend(list, s), 1);
    EXPECT_EQ(lumIntlStringListAppend(list, nullptr), 0);
    EXPECT_EQ(itemsOf(list), (std::vector<std::string>{"b", "a", "b"}));

    // The stored element itself, not a copy.
    char* third = LumStringListGetIndex(list, 2);
    // Index 2 is the last of three elements. The pointer belongs to the list, so the test does not
    // free it, unlike the copies from the iterator.
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third, LumStringListGetIndex(list, 2));
    EXPECT_EQ(LumStringListGetIndex(list, 3), nullptr);
    EXPECT_EQ(LumStringListGetIndex(list, -1), nullptr);

    LumStringList* copy = lumIntlCopyStringList(list);
    ASSERT_NE(copy, nullptr);
    // Different addresses show that the copy has elements of its own, so the two lists can be
    // changed and freed separately.
    EXPECT_NE(LumStringListGetIndex(copy, 0), LumStringListGetIndex(list, 0));

    // The link is that of the first b, and the result is the number of elements left: three become
    // two. A refused link gives -1 instead.
    EXPECT_EQ(LumStringListRemLink(list, LumStringListGetLink(list, "b")), 2);
    EXPECT_EQ(itemsOf(list), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(LumStringListGetIndex(list, 2), nullptr);
    EXPECT_EQ(LumStringListRemLink(list, nullptr), -1);
    EXPECT_EQ(LumStringListRemLink(list, lumIntlStringListIterator(copy)), -1);  // not its node

    // Removing while iterating goes on with the following node.
    std::vector<std::string> seen;
    for (LumStringListIter it = lumIntlStringListIterator(copy); it != nullptr;) {
        char* s = lumIntlStringListIterGet(it);
        seen.push_back(s);
        // Decided before the text is freed, since the comparison reads it.
        const bool drop = std::strcmp(s, "b") == 0;
        ZelMemoryFree(s);
        // Rem already returns the following node, so Next must not be called as well or an element
        // would be skipped. Here b, a, b are all visited and a alone stays.
        it = drop ? lumIntlStringListIterRem(it) : lumIntlStringListIterNext(it);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"b", "a", "b"}));
    EXPECT_EQ(itemsOf(copy), (std::vector<std::string>{"a"}));

    for (const char* s : {"c", "a", "d"}) ASSERT_EQ(lumIntlStringListAppend(list, s), 1);
    // The comparison function gets pointers to the stored text pointers, in the style of qsort,
    // hence the extra dereference. The list a, b, c, a, d becomes a, a, b, c, d.
    lumIntlSortStringList(list, [](const void* x, const void* y) {
        return std::strcmp(*static_cast<char* const*>(x), *static_cast<char* const*>(y));
    });
    EXPECT_EQ(itemsOf(list), (std::vector<std::string>{"a", "a", "b", "c", "d"}));
    lumIntlSortStringList(list, nullptr);  // nothing happens
    EXPECT_EQ(itemsOf(list).size(), 5u);
    lumIntlFreeStringList(copy);
    lumIntlFreeStringList(list);
}

TEST(LumStringToStringMap, PutReplacesInPlaceAndReadsAreCopies) {
    LumStringToStringMap* map = lumIntlAllocStringToStringMap();
    struct Put {
        const char* key;
        const char* value;
        int result;
    };
    // The second level replaces INFO but keeps the first place in the order. Level is a key of its
    // own, a null key is refused, and a null value is stored.
    for (const Put& p :
         {Put{"level", "INFO", 1}, Put{"file", "a.log", 1}, Put{"Level", "x", 1},
          Put{"level", "DEBUG_MIN", 1}, Put{nullptr, "v", 0}, Put{"empty", nullptr, 1}}) {
        EXPECT_EQ(lumIntlStringToStringMapPut(map, p.key, p.value), p.result);
    }
    EXPECT_EQ(lumIntlStringToStringMapPut(nullptr, "k", "v"), 0);
    EXPECT_EQ(itemsOf(map), (std::vector<std::string>{"level=DEBUG_MIN", "file=a.log", "Level=x",
                                                      "empty=(none)"}));

    char* value = lumIntlStringToStringMapGet(map, "file");
    ASSERT_NE(value, nullptr);
    value[0] = 'X';  // the caller's copy; the stored value stays
    ZelMemoryFree(value);
    EXPECT_EQ(take(lumIntlStringToStringMapGet(map, "file")), "a.log");

    // A none value cannot be told from an absent key by Get; HasKey can.
    EXPECT_EQ(lumIntlStringToStringMapGet(map, "empty"), nullptr);
    EXPECT_EQ(lumIntlStringToStringMapHasKey(map, "empty"), 1);
    EXPECT_EQ(lumIntlStringToStringMapHasKey(map, "absent"), 0);

    // Copied before the removals, so the copy still has four entries while the original drops to
    // three.
    LumStringToStringMap* copy = lumIntlCopyStringToStringMap(map);
    lumIntlStringToStringMapRem(map, "level");
    lumIntlStringToStringMapRem(map, "absent");
    EXPECT_EQ(itemsOf(map), (std::vector<std::string>{"file=a.log", "Level=x", "empty=(none)"}));
    EXPECT_EQ(itemsOf(copy).size(), 4u);

    LumStringToStringMapIter node = lumIntlStringToStringMapGetNode(copy, "Level");
    ASSERT_NE(node, nullptr);
    lumIntlStringToStringMapRemNode(copy, node);
    EXPECT_EQ(lumIntlStringToStringMapHasKey(copy, "Level"), 0);
    lumIntlFreeStringToStringMap(copy);
    lumIntlFreeStringToStringMap(map);
}

TEST(LumStringToObjClassMap, HoldsClassesAsTheyAre) {
    int first = 0;
    int second = 0;
    // The addresses of two integers serve as class pointers. The map may store and return them but
    // must not look behind them.
    auto* a = reinterpret_cast<LumObjClass*>(&first);
    auto* b = reinterpret_cast<LumObjClass*>(&second);
    LumStringToObjClassMap* map = lumIntlAllocStringToObjClassMap();
    EXPECT_EQ(lumIntlStringToObjClassMapPut(map, "lum_filehandler", a), 1);
    EXPECT_EQ(lumIntlStringToObjClassMapPut(map, "lum_basiclogger", b), 1);
    EXPECT_EQ(lumIntlStringToObjClassMapGet(map, "lum_filehandler"), a);
    EXPECT_EQ(lumIntlStringToObjClassMapPut(map, "lum_filehandler", b), 1);
    EXPECT_EQ(lumIntlStringToObjClassMapGet(map, "lum_filehandler"), b);
    EXPECT_EQ(lumIntlStringToObjClassMapGet(map, "LUM_FILEHANDLER"), nullptr);
    // Replacing the value left the entry in first place. The key is a copy and is freed by take,
    // while the class pointers are not freed.
    EXPECT_EQ(take(lumIntlStringToObjClassMapIterGetKey(lumIntlStringToObjClassMapIterator(map))),
              "lum_filehandler");
    lumIntlFreeStringToObjClassMap(map);
}

// A reference-counted element standing in for the library's objects.
struct Counted {
    // Counts the references held by collections and readers. A test that ends at zero has had
    // every reference given back.
    int refs = 0;
};

// The policy ChainOps works through: take adds a reference when an element goes in, drop gives it
// back, and give adds one for the reader. Equality is by address, so two separate objects are
// distinct elements.
struct CountedTraits {
    using In = Counted*;
    using Out = Counted*;
    using Stored = Counted*;
    static bool take(In in, Stored& out) {
        if (in != nullptr) ++in->refs;
        out = in;
        return true;
    }
    static void drop(Stored s) {
        if (s != nullptr) --s->refs;
    }
    static bool equal(Stored s, In in) { return s == in; }
    static Out give(Stored s) {
        if (s != nullptr) ++s->refs;
        return s;
    }
    // Turns a stored element back into an input without touching the count.
    static In asIn(Stored s) { return s; }
};

using CountedOps = lumlog::detail::ChainOps<CountedTraits>;

TEST(LumChainOwnership, GroupsTakeOneReferencePerElement) {
    Counted x;
    Counted y;
    auto* group = CountedOps::alloc();
    EXPECT_EQ(CountedOps::groupAdd(group, &x), 1);
    EXPECT_EQ(CountedOps::groupAdd(group, &x), 0);  // already present: no second reference
    EXPECT_EQ(x.refs, 1);
    EXPECT_EQ(CountedOps::groupAdd(group, &y), 1);

    Counted* got = CountedOps::get(CountedOps::first(group));
    EXPECT_EQ(got, &x);
    EXPECT_EQ(x.refs, 2);  // the reader's reference
    // The reader must return the reference that get added. Otherwise the removal below would leave
    // the count at 1 instead of 0.
    --got->refs;

    EXPECT_EQ(CountedOps::groupRem(group, &x), 1);
    EXPECT_EQ(x.refs, 0);
    CountedOps::free(group);
    EXPECT_EQ(y.refs, 0);
}

TEST(LumChainOwnership, MapsReleaseReplacedValuesAndCopiesTakeAgain) {
    Counted x;
    Counted y;
    auto* map = CountedOps::alloc();
    // One object under two keys holds two references, one for each entry.
    EXPECT_EQ(CountedOps::put(map, "a", &x), 1);
    EXPECT_EQ(CountedOps::put(map, "b", &x), 1);
    EXPECT_EQ(x.refs, 2);
    EXPECT_EQ(CountedOps::put(map, "a", &y), 1);  // the old value is released
    EXPECT_EQ(x.refs, 1);
    EXPECT_EQ(y.refs, 1);
    EXPECT_EQ(CountedOps::put(map, "a", &y), 1);  // replacing by itself keeps it alive
    EXPECT_EQ(y.refs, 1);

    // The map now holds y under a and x under b, so the copy raises both counts from 1 to 2.
    auto* copy = CountedOps::copy(map);
    EXPECT_EQ(x.refs, 2);
    EXPECT_EQ(y.refs, 2);
    EXPECT_EQ(CountedOps::mapGet(copy, "absent"), nullptr);
    CountedOps::mapRem(copy, "a");
    EXPECT_EQ(y.refs, 1);
    // The copy has lost a, so freeing it returns one reference to x. Freeing the map then returns
    // the last one to x and to y.
    CountedOps::free(copy);
    CountedOps::free(map);
    EXPECT_EQ(x.refs, 0);
    EXPECT_EQ(y.refs, 0);
}

}  // namespace
