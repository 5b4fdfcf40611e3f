// The one template behind Lumlog's collections: an insertion-ordered, doubly
// linked chain with linear search, parameterised by how elements are taken in,
// released, compared and handed out.
#pragma once

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "element_ops.h"
#include "lumlog/containers.h"
#include "lumlog/zel.h"

namespace lumlog::detail {

// Traits provide:
//   In, Out, Stored            element types at the interface and in a node
//   bool take(In, Stored&)     copy or acquire on insertion; false when memory fails
//   void drop(Stored)          release or free on removal
//   bool equal(Stored, In)     the search equality
//   Out give(Stored)           what reads return (a copy or a new reference)
template <class Traits>
struct ChainNode {
    // Null in the last node, as prev is null in the first. Iterators are bare node pointers, so
    // removing a node invalidates every iterator that stands on it.
    ChainNode* next;
    ChainNode* prev;
    // The node's own copy, freed in removeNode. It stays null in groups and lists, so findKey,
    // which compares keys without a null test, is for maps.
    char* key;  // maps only
    // Held under the terms of Traits: what take put here has to go through drop once, when the
    // node is removed or the value replaced.
    typename Traits::Stored element;
    // Set by append. It lets iterRem work from the node alone, and lets remLink and remNode refuse
    // a node of another chain.
    Chain<Traits>* owner;
};

// An empty chain has head and tail null and count 0; otherwise count equals the number of linked
// nodes. There is no destructor, so the nodes are released by ChainOps::free and not by destroying
// the struct.
template <class Traits>
struct Chain {
    ChainNode<Traits>* head;
    ChainNode<Traits>* tail;
    int count;
};

// The operations the macros below wrap into named functions, all static, with the state kept in
// the chain. Lookups, additions and removals accept a null chain and report null, 0 or -1 instead
// of throwing; unlink, removeNode and append expect a valid one. Nothing here takes a lock, and
// searches walk from the head, so their cost grows with the length.
template <class Traits>
struct ChainOps {
    using C = Chain<Traits>;
    using Node = ChainNode<Traits>;
    using In = typename Traits::In;
    using Out = typename Traits::Out;
    using Stored = typename Traits::Stored;

    // Chains and nodes come from the library's allocator, which keeps a
    // thread's freed blocks for its next records.
    template <class T>
    static T* make() {
        // T{} sets the pointers to null and the count to 0, which append and free rely on. Memory
        // obtained here has to go back through unmake, not delete.
        void* memory = ZelMemoryMalloc(sizeof(T));
        return memory == nullptr ? nullptr : new (memory) T{};
    }
    template <class T>
    static void unmake(T* made) {
        // Gives back the block alone; a node's key and element must have been released before.
        if (made == nullptr) return;
        made->~T();
        ZelMemoryFree(made);
    }
    // Deleter for a node that is not linked yet. It frees neither key nor element, which is why
    // append cleans up the key by hand.
    struct Unmake {
        void operator()(Node* n) const { unmake(n); }
    };

    // Returns an empty chain, or null when memory fails.
    static C* alloc() { return make<C>(); }

    // Takes a node out without freeing it. For a sole node both neighbours are null, so head and
    // tail both become null and count goes from 1 to 0. The node must belong to c, or the wrong
    // chain's ends and count would change.
    static void unlink(C* c, Node* n) {
        if (n->prev != nullptr) {
            n->prev->next = n->next;
        } else {
            c->head = n->next;
        }
        if (n->next != nullptr) {
            n->next->prev = n->prev;
        } else {
            c->tail = n->prev;
        }
        --c->count;
    }

    // The node leaves the chain before its element is dropped, so anything that the release sets
    // off finds a consistent chain without it. Afterwards n is dangling; callers that need the
    // next node must read it first.
    static void removeNode(C* c, Node* n) {
        unlink(c, n);
        Traits::drop(n->element);
        ZelMemoryFree(n->key);
        unmake(n);
    }

    // Reads head anew on each round, since the node just removed can no longer be asked for its
    // successor.
    static void free(C* c) {
        if (c == nullptr) return;
        while (c->head != nullptr) removeNode(c, c->head);
        unmake(c);
    }

    // Links a node after the tail, taking the element in; false when memory fails.
    static bool append(C* c, In element, const char* key) {
        // Owns the node until it is linked, so the early returns below do not leak it.
        std::unique_ptr<Node, Unmake> n(make<Node>());
        if (!n) return false;
        if (key != nullptr) {
            // If this copy fails, key is still null and there is nothing but the node to free.
            n->key = ZelStringDup(key);
            if (n->key == nullptr) return false;
        }
        // The element is the last thing that can fail. The key copy is freed here because Unmake
        // releases just the node's block.
        if (!Traits::take(element, n->element)) {
            ZelMemoryFree(n->key);
            return false;
        }
        // Nothing can fail from here on, so the chain is either extended completely or left as it
        // was.
        Node* node = n.release();
        node->owner = c;
        node->prev = c->tail;
        // The old tail is still needed here and for prev above, so c->tail moves on only
        // afterwards. In an empty chain the node becomes head as well.
        if (c->tail != nullptr) {
            c->tail->next = node;
        } else {
            c->head = node;
        }
        c->tail = node;
        ++c->count;
        return true;
    }

    // Returns the first match in insertion order, as a node that still belongs to the chain. What
    // counts as equal is up to Traits: text comparison, object equality or the same pointer.
    static Node* find(C* c, In element) {
        if (c == nullptr) return nullptr;
        for (Node* n = c->head; n != nullptr; n = n->next) {
            if (Traits::equal(n->element, element)) return n;
        }
        return nullptr;
    }

    // Keys are compared byte for byte, so "Name" and "name" are two keys. put looks here before it
    // appends, which keeps the keys of a map distinct.
    static Node* findKey(C* c, const char* key) {
        if (c == nullptr || key == nullptr) return nullptr;
        for (Node* n = c->head; n != nullptr; n = n->next) {
            if (std::strcmp(n->key, key) == 0) return n;
        }
        return nullptr;
    }

    // A new chain holding every element (and key) taken in again, in order.
    static C* copy(C* c) {
        if (c == nullptr) return nullptr;
        // Copied elements go through take again: texts are duplicated, objects gain a reference,
        // and classes are shared as plain pointers. The new nodes have the new chain as owner.
        C* made = alloc();
        if (made == nullptr) return nullptr;
        for (Node* n = c->head; n != nullptr; n = n->next) {
            // Freeing made also drops the elements taken so far, so the caller gets a whole copy
            // or null, and the source is untouched.
            if (!append(made, Traits::asIn(n->element), n->key)) {
                free(made);
                return nullptr;
            }
        }
        return made;
    }

    // Groups: distinct elements only.
    static int groupAdd(C* c, In element) {
        // A null argument, a duplicate and a memory failure all give 0. Adding "a" twice returns
        // 1, then 0, and count stays 1.
        if (c == nullptr || element == nullptr || find(c, element) != nullptr) return 0;
        return append(c, element, nullptr) ? 1 : 0;
    }

    // Removes the element that equals the given one, which need not be the same pointer. The
    // result is 0 when nothing matched, and find deals with a null chain.
    static int groupRem(C* c, In element) {
        Node* n = element == nullptr ? nullptr : find(c, element);
        if (n == nullptr) return 0;
        removeNode(c, n);
        return 1;
    }

    // Unlike a group, a list keeps duplicates: appending "a" twice gives two nodes. Null elements
    // are refused, so list searches do not meet one.
    static int listAppend(C* c, In element) {
        if (c == nullptr || element == nullptr) return 0;
        return append(c, element, nullptr) ? 1 : 0;
    }

    // Starts an iteration; null for an empty chain. The position is a borrowed pointer into the
    // chain, not an object to be freed.
    static Node* first(C* c) { return c == nullptr ? nullptr : c->head; }
    // Asks whether the position itself holds an element, not whether another follows. With one
    // element, first gives 1 here, and after next the answer is 0. The loop is therefore hasNext,
    // get, next.
    static int hasNext(Node* n) { return n != nullptr ? 1 : 0; }
    static Node* next(Node* n) { return n == nullptr ? nullptr : n->next; }
    // The result comes from give, so for texts and parameters the caller gets a copy to free, and
    // for objects and configurations a reference to release. Past the end it is null.
    static Out get(Node* n) { return n == nullptr ? Out{} : Traits::give(n->element); }

    static Node* iterRem(Node* n) {
        if (n == nullptr) return nullptr;
        // Must be read before removeNode frees n. Returning it lets a loop go on without calling
        // next: removing b from a, b, c returns c, and calling next as well would skip c.
        Node* following = n->next;
        removeNode(n->owner, n);
        return following;
    }

    // Returns the stored element itself, not a copy or a new reference, so the caller must not
    // free it and may use it only while it stays in the chain. Index 0 is the head; with 3
    // elements, index 3 runs off the end and gives null.
    static Stored at(C* c, int index) {
        if (c == nullptr || index < 0) return Stored{};
        Node* n = c->head;
        for (int i = 0; n != nullptr && i < index; ++i) n = n->next;
        return n == nullptr ? Stored{} : n->element;
    }

    // Returns how many elements remain, so 0 means that the last one was removed and -1 that the
    // node was refused. The owner test reads the node, which must therefore not have been freed.
    static int remLink(C* c, Node* n) {
        if (c == nullptr || n == nullptr || n->owner != c) return -1;
        removeNode(c, n);
        return c->count;
    }

    // Sorts the elements with qsort; compare receives pointers to element pointers.
    static void sort(C* c, LumListCompare compare) {
        if (c == nullptr || compare == nullptr || c->count < 2) return;
        const auto n = static_cast<std::size_t>(c->count);
        // Holds plain copies of the stored pointers, so nothing is taken or dropped while sorting.
        // If the allocation fails, the list keeps its order and the caller is not told.
        std::unique_ptr<Stored[]> scratch(new (std::nothrow) Stored[n]);
        if (!scratch) return;
        std::size_t i = 0;
        for (Node* node = c->head; node != nullptr; node = node->next) scratch[i++] = node->element;
        // qsort does not promise to keep equal elements in their former order.
        std::qsort(scratch.get(), n, sizeof(Stored), compare);
        i = 0;
        // Elements move while nodes stay, so an iterator held across the sort may show a different
        // element. Keys do not move along, which would break a map's pairs; the macros offer
        // sorting for lists alone.
        for (Node* node = c->head; node != nullptr; node = node->next) node->element = scratch[i++];
    }

    // Maps: a present key has its value replaced in place, else a pair is appended.
    static int put(C* c, const char* key, In value) {
        if (c == nullptr || key == nullptr) return 0;
        // A replaced value keeps the pair's place in the order, while a new key goes to the end.
        if (Node* n = findKey(c, key)) {
            Stored taken{};
            // The new value is taken before the old one is touched: on failure the map is
            // unchanged, and a value that points at the old element is still valid while it is
            // copied or acquired.
            if (!Traits::take(value, taken)) return 0;
            Stored old = n->element;
            n->element = taken;
            // Dropped after the node already holds the new value, so the node does not point at
            // released memory.
            Traits::drop(old);
            return 1;
        }
        return append(c, value, key) ? 1 : 0;
    }

    // Null can mean a missing key or, as with ObjClassMapTraits, a stored null pointer; the HasKey
    // function of the map macro tells the two apart.
    static Out mapGet(C* c, const char* key) { return get(findKey(c, key)); }

    // An absent key, a null key and a null map all do nothing, since findKey returns null for
    // each.
    static void mapRem(C* c, const char* key) {
        if (Node* n = findKey(c, key)) removeNode(c, n);
    }

    // Does the same as remLink but without a result; a node of another map is ignored.
    static void remNode(C* c, Node* n) {
        if (c != nullptr && n != nullptr && n->owner == c) removeNode(c, n);
    }

    // Returns a copy that the caller has to free, so it stays valid after the pair is removed.
    static char* key(Node* n) { return n == nullptr ? nullptr : ZelStringDup(n->key); }
};

// Elements that are texts: copies in, copies out.
struct TextTraits {
    using In = const char*;
    using Out = char*;
    using Stored = char*;
    static bool take(In in, Stored& out) {
        out = ZelStringDup(in);
        // A null text counts as taken; null from the copy is a memory failure only when there was
        // a text to copy.
        return in == nullptr || out != nullptr;
    }
    static void drop(Stored s) { ZelMemoryFree(s); }
    static bool equal(Stored s, In in) { return ZelStringCmp(s, in) == 0; }
    // A fresh copy for each read, so the caller's text survives the removal of the element.
    static Out give(Stored s) { return ZelStringDup(s); }
    static In asIn(Stored s) { return s; }
};

// These types add nothing, but each makes Chain<Traits> a type of its own, so a string group
// cannot be passed where a string list or map is expected.
struct StringGroupTraits : TextTraits {};
struct StringListTraits : TextTraits {};
struct StringMapTraits : TextTraits {};

// Classes live as long as the class table: stored and returned as they are.
struct ObjClassMapTraits {
    using In = LumObjClass*;
    using Out = LumObjClass*;
    using Stored = LumObjClass*;
    // Stores the bare pointer without a reference, so taking cannot fail and drop has nothing to
    // undo.
    static bool take(In in, Stored& out) {
        out = in;
        return true;
    }
    static void drop(Stored) {}
    // Identity, not content: two classes match only as the same pointer.
    static bool equal(Stored s, In in) { return s == in; }
    static Out give(Stored s) { return s; }
    static In asIn(Stored s) { return s; }
};

// Objects and configurations: one reference per stored element.
struct ObjectRefTraits {
    using In = LumObject*;
    using Out = LumObject*;
    using Stored = LumObject*;
    static bool take(In in, Stored& out) {
        // The stored element is what the acquire call returns; drop gives that reference back.
        out = lumIntlAcquireObject(in);
        return true;
    }
    static void drop(Stored s) { lumIntlReleaseObject(s); }
    // Asks the library for equality, so two different pointers may match. Any result other than 1
    // counts as different.
    static bool equal(Stored s, In in) { return LumAreObjectsEqual(s, in) == 1; }
    // The caller receives a reference of its own and has to release it, independent of the one the
    // chain keeps.
    static Out give(Stored s) { return lumIntlAcquireObject(s); }
    static In asIn(Stored s) { return s; }
};
// Separate types for the same reason as the text ones: a listener group and an object map must not
// be interchangeable.
struct ListenerGroupTraits : ObjectRefTraits {};
struct ObjMapTraits : ObjectRefTraits {};

struct ObjCfgMapTraits {
    using In = LumObjCfg*;
    using Out = LumObjCfg*;
    using Stored = LumObjCfg*;
    static bool take(In in, Stored& out) {
        out = lumIntlAcquireObjCfg(in);
        return true;
    }
    static void drop(Stored s) { lumIntlReleaseObjCfg(s); }
    // Compares the pointers, unlike ObjectRefTraits, which asks the library.
    static bool equal(Stored s, In in) { return s == in; }
    static Out give(Stored s) { return lumIntlAcquireObjCfg(s); }
    static In asIn(Stored s) { return s; }
};

// Typed parameters: copies in, copies out.
struct ParmListTraits {
    using In = const LumParm*;
    using Out = LumParm*;
    using Stored = LumParm*;
    static bool take(In in, Stored& out) {
        // A null parameter is kept as null and counts as success; a null copy of a real parameter
        // is a memory failure.
        out = in == nullptr ? nullptr : LumCopyParm(in);
        return in == nullptr || out != nullptr;
    }
    static void drop(Stored s) { LumFreeParm(s); }
    static bool equal(Stored s, In in) { return LumCmpParms(s, in) == 1; }
    // Tests for null first, so LumCopyParm is called only with a real parameter. The caller frees
    // the copy.
    static Out give(Stored s) { return s == nullptr ? nullptr : LumCopyParm(s); }
    static In asIn(Stored s) { return s; }
};

}  // namespace lumlog::detail

// Definitions of the named operations of each family for one member.
#define LUM_DEFINE_GROUP_INTERNAL(Name, TraitsName, In, Out)                \
    namespace {                                                             \
    using Name##Ops = lumlog::detail::ChainOps<lumlog::detail::TraitsName>; \
    }                                                                       \
    Lum##Name* lumIntlAlloc##Name() {                                       \
        return Name##Ops::alloc();                                          \
    }                                                                       \
    void lumIntlFree##Name(Lum##Name* group) {                              \
        Name##Ops::free(group);                                             \
    }                                                                       \
    int lumIntl##Name##Add(Lum##Name* group, In element) {                  \
        return Name##Ops::groupAdd(group, element);                         \
    }                                                                       \
    int lumIntl##Name##Rem(Lum##Name* group, In element) {                  \
        return Name##Ops::groupRem(group, element);                         \
    }                                                                       \
    Lum##Name##Iter lumIntl##Name##Iterator(Lum##Name* group) {             \
        return Name##Ops::first(group);                                     \
    }                                                                       \
    int lumIntl##Name##IterHasNext(Lum##Name##Iter position) {              \
        return Name##Ops::hasNext(position);                                \
    }                                                                       \
    Out lumIntl##Name##IterGet(Lum##Name##Iter position) {                  \
        return Name##Ops::get(position);                                    \
    }                                                                       \
    Lum##Name##Iter lumIntl##Name##IterNext(Lum##Name##Iter position) {     \
        return Name##Ops::next(position);                                   \
    }                                                                       \
    Lum##Name##Iter lumIntl##Name##IterRem(Lum##Name##Iter position) {      \
        return Name##Ops::iterRem(position);                                \
    }                                                                       \
    Lum##Name##Iter Lum##Name##GetLink(Lum##Name* group, In element) {      \
        return Name##Ops::find(group, element);                             \
    }

// IterGet returns Out, a copy or new reference the caller must release, while GetIndex returns
// Stored, which still belongs to the list. GetLink filters out a null element, which the list
// could not contain anyway. Line-end comments cannot be put inside the macro, since the joined
// lines behind them would vanish.
#define LUM_DEFINE_LIST_INTERNAL(Name, TraitsName, In, Out, Stored)           \
    namespace {                                                               \
    using Name##Ops = lumlog::detail::ChainOps<lumlog::detail::TraitsName>;   \
    }                                                                         \
    Lum##Name* lumIntlAlloc##Name() {                                         \
        return Name##Ops::alloc();                                            \
    }                                                                         \
    void lumIntlFree##Name(Lum##Name* list) {                                 \
        Name##Ops::free(list);                                                \
    }                                                                         \
    Lum##Name* lumIntlCopy##Name(Lum##Name* list) {                           \
        return Name##Ops::copy(list);                                         \
    }                                                                         \
    int lumIntl##Name##Append(Lum##Name* list, In element) {                  \
        return Name##Ops::listAppend(list, element);                          \
    }                                                                         \
    Lum##Name##Iter lumIntl##Name##Iterator(Lum##Name* list) {                \
        return Name##Ops::first(list);                                        \
    }                                                                         \
    int lumIntl##Name##IterHasNext(Lum##Name##Iter position) {                \
        return Name##Ops::hasNext(position);                                  \
    }                                                                         \
    Out lumIntl##Name##IterGet(Lum##Name##Iter position) {                    \
        return Name##Ops::get(position);                                      \
    }                                                                         \
    Lum##Name##Iter lumIntl##Name##IterNext(Lum##Name##Iter position) {       \
        return Name##Ops::next(position);                                     \
    }                                                                         \
    Lum##Name##Iter lumIntl##Name##IterRem(Lum##Name##Iter position) {        \
        return Name##Ops::iterRem(position);                                  \
    }                                                                         \
    Lum##Name##Iter Lum##Name##GetLink(Lum##Name* list, In element) {         \
        return element == nullptr ? nullptr : Name##Ops::find(list, element); \
    }                                                                         \
    Stored Lum##Name##GetIndex(Lum##Name* list, int index) {                  \
        return Name##Ops::at(list, index);                                    \
    }                                                                         \
    int Lum##Name##RemLink(Lum##Name* list, Lum##Name##Iter node) {           \
        return Name##Ops::remLink(list, node);                                \
    }                                                                         \
    void lumIntlSort##Name(Lum##Name* list, LumListCompare compare) {         \
        Name##Ops::sort(list, compare);                                       \
    }

// Get and IterGetVal hand out values through give, and IterGetKey returns a copy of the key, so
// their results are the caller's to release where the traits copy or acquire. HasKey searches
// without producing a value. The node from GetNode is an ordinary iterator position: it can be
// read with IterGetVal, advanced with IterNext or passed to RemNode.
#define LUM_DEFINE_MAP_INTERNAL(Name, TraitsName, In, Out)                    \
    namespace {                                                               \
    using Name##Ops = lumlog::detail::ChainOps<lumlog::detail::TraitsName>;   \
    }                                                                         \
    Lum##Name* lumIntlAlloc##Name() {                                         \
        return Name##Ops::alloc();                                            \
    }                                                                         \
    void lumIntlFree##Name(Lum##Name* map) {                                  \
        Name##Ops::free(map);                                                 \
    }                                                                         \
    Lum##Name* lumIntlCopy##Name(Lum##Name* map) {                            \
        return Name##Ops::copy(map);                                          \
    }                                                                         \
    int lumIntl##Name##Put(Lum##Name* map, const char* key, In value) {       \
        return Name##Ops::put(map, key, value);                               \
    }                                                                         \
    Out lumIntl##Name##Get(Lum##Name* map, const char* key) {                 \
        return Name##Ops::mapGet(map, key);                                   \
    }                                                                         \
    void lumIntl##Name##Rem(Lum##Name* map, const char* key) {                \
        Name##Ops::mapRem(map, key);                                          \
    }                                                                         \
    int lumIntl##Name##HasKey(Lum##Name* map, const char* key) {              \
        return Name##Ops::findKey(map, key) != nullptr ? 1 : 0;               \
    }                                                                         \
    Lum##Name##Iter lumIntl##Name##Iterator(Lum##Name* map) {                 \
        return Name##Ops::first(map);                                         \
    }                                                                         \
    int lumIntl##Name##IterHasNext(Lum##Name##Iter position) {                \
        return Name##Ops::hasNext(position);                                  \
    }                                                                         \
    Lum##Name##Iter lumIntl##Name##IterNext(Lum##Name##Iter position) {       \
        return Name##Ops::next(position);                                     \
    }                                                                         \
    char* lumIntl##Name##IterGetKey(Lum##Name##Iter position) {               \
        return Name##Ops::key(position);                                      \
    }                                                                         \
    Out lumIntl##Name##IterGetVal(Lum##Name##Iter position) {                 \
        return Name##Ops::get(position);                                      \
    }                                                                         \
    Lum##Name##Iter lumIntl##Name##GetNode(Lum##Name* map, const char* key) { \
        return Name##Ops::findKey(map, key);                                  \
    }                                                                         \
    void lumIntl##Name##RemNode(Lum##Name* map, Lum##Name##Iter node) {       \
        Name##Ops::remNode(map, node);                                        \
    }
