// List: an ordered list of fixed-size records copied in by value, its nodes
// taken from an arena. Not thread-safe; the caller serialises access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/arena.h"

// Nodes per arena block.
inline constexpr std::size_t kListNodesPerBlock = 50;

struct ArenaFree {
    void operator()(Arena* arena) const noexcept { deleteArena(arena); }
};

// A node: the next-node link, then the record at kListRecordOffset.
struct ListNode {
    ListNode* next;
};
inline constexpr std::size_t kListRecordOffset =
    (sizeof(ListNode) + kArenaAlign - 1) / kArenaAlign * kArenaAlign;

struct List {
    int64_t count;
    std::size_t elementSize;
    std::unique_ptr<Arena, ArenaFree> arena;
    ListNode* head;
    ListNode* tail;
};

// Null when memory is short (nothing is left allocated).
List* createList(std::size_t elementSize);
// Frees every node and the list; what the records point to is not followed.
void deleteList(List* list);
// Owns a list (deleteList at the end of its life).
struct ListDelete {
    void operator()(List* list) const noexcept { deleteList(list); }
};
using UniqueList = std::unique_ptr<List, ListDelete>;
int64_t entries(const List* list);
// Copies elementSize bytes of record to the tail: 0, or 2 when no node can be
// allocated (or the list or record is null).
int append(List* list, const void* record);
// The first record for previous null, else the one after previous; null at
// the end. previous must be a record of this list that is still in it.
void* getNext(const List* list, const void* previous);
// Removes the first node whose record bytes equal record's: 0, or 4 when none
// matches. The removed record's pointer is invalid afterwards.
int listRemove(List* list, const void* record);
// Orders the records stably by moving contents; compare(a, b) > 0 when a
// belongs after b. Nodes keep their places. Unchanged when memory is short.
void listSort(List* list, int (*compare)(const void* a, const void* b));
