// Ordered list of fixed-size records in arena nodes.
#include "common/list.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace {

// Keeps records in insertion order on a singly linked list whose nodes come from an arena, with
// each record's bytes stored at a fixed offset inside its node. Callers see record pointers only;
// this function and its inverse convert between those and nodes, which lets a traversal resume
// from the last record it was given. Adding, removing and walking share the head, tail and count,
// and sorting relies on the count matching the chain exactly.
unsigned char* recordOf(ListNode* node) {
    return reinterpret_cast<unsigned char*>(node) + kListRecordOffset;
}

ListNode* nodeOf(const void* record) {
    return reinterpret_cast<ListNode*>(
        const_cast<unsigned char*>(static_cast<const unsigned char*>(record)) - kListRecordOffset);
}

}  // namespace

List* createList(std::size_t elementSize) {
    // The cap leaves headroom for adding the record offset to the element size below without
    // wrapping.
    if (elementSize > SIZE_MAX / 4) return nullptr;
    std::unique_ptr<List> list(new (std::nothrow) List{});
    if (!list) return nullptr;
    list->elementSize = elementSize;
    list->arena.reset(initArena(kListRecordOffset + elementSize, kListNodesPerBlock));
    if (!list->arena) return nullptr;
    return list.release();
}

void deleteList(List* list) {
    delete list;
}

int64_t entries(const List* list) {
    return list == nullptr ? 0 : list->count;
}

int append(List* list, const void* record) {
    if (list == nullptr || record == nullptr) return 2;
    auto* node = static_cast<ListNode*>(newArenaElement(list->arena.get()));
    if (node == nullptr) return 2;
    std::memcpy(recordOf(node), record, list->elementSize);
    // The arena's node is linked in only after its record and null next are set, so the chain
    // always ends at the tail.
    node->next = nullptr;
    if (list->tail == nullptr) {
        list->head = node;
    } else {
        list->tail->next = node;
    }
    list->tail = node;
    ++list->count;
    return 0;
}

// A null previous starts the walk. Otherwise previous must be a record pointer from this list
// whose node is still in it, because its next link is read.
void* getNext(const List* list, const void* previous) {
    if (list == nullptr) return nullptr;
    ListNode* node = previous == nullptr ? list->head : nodeOf(previous)->next;
    return node == nullptr ? nullptr : recordOf(node);
}

int listRemove(List* list, const void* record) {
    if (list == nullptr || record == nullptr) return 4;
    ListNode* before = nullptr;
    for (ListNode* node = list->head; node != nullptr; before = node, node = node->next) {
        // The match is on raw bytes, so pointers inside a record compare by address. Only the
        // first match goes.
        if (std::memcmp(recordOf(node), record, list->elementSize) != 0) continue;
        if (before == nullptr) {
            list->head = node->next;
        } else {
            before->next = node->next;
        }
        // Removing the sole node sets tail to null, which append tests to decide whether to set
        // head.
        if (list->tail == node) list->tail = before;
        --list->count;
        deleteArenaElement(list->arena.get(), node);
        return 0;
    }
    return 4;
}

void listSort(List* list, int (*compare)(const void* a, const void* b)) {
    if (list == nullptr || compare == nullptr || list->head == nullptr) return;
    // A stable merge sort of record pointers, then one pass that moves the
    // contents: directory listings run to thousands of 1 KiB records.
    const auto n = static_cast<std::size_t>(list->count);
    // One allocation serves as two halves of n pointers, the source and target of each merge pass.
    std::unique_ptr<const unsigned char*[]> order(new (std::nothrow) const unsigned char*[2 * n]);
    if (!order) return;
    const unsigned char** from = order.get();
    const unsigned char** to = from + n;
    std::size_t i = 0;
    for (ListNode* node = list->head; node != nullptr; node = node->next) from[i++] = recordOf(node);
    // An ordered list costs one comparison a record and moves nothing.
    bool ordered = true;
    for (i = 1; i < n && ordered; ++i) ordered = compare(from[i - 1], from[i]) <= 0;
    if (ordered) return;
    for (std::size_t width = 1; width < n; width *= 2) {
        for (std::size_t left = 0; left < n; left += 2 * width) {
            // Clamping handles short runs: with n = 5 and width 1, left = 4 gives middle = end =
            // 5, so the last pointer is just copied.
            const std::size_t middle = std::min(left + width, n);
            const std::size_t end = std::min(left + 2 * width, n);
            std::size_t a = left, b = middle, out = left;
            // The right record goes first only when the left one belongs after it.
            while (a < middle && b < end)
                to[out++] = compare(from[a], from[b]) > 0 ? from[b++] : from[a++];
            while (a < middle) to[out++] = from[a++];
            while (b < end) to[out++] = from[b++];
        }
        std::swap(from, to);
    }
    // Nodes keep their places: the contents move, through one scratch copy.
    const std::size_t size = list->elementSize;
    // The sorted pointers lead into the nodes about to be overwritten, hence the full copy first.
    // If it cannot be allocated, the list keeps its old order.
    std::unique_ptr<unsigned char[]> scratch(new (std::nothrow) unsigned char[n * size]);
    if (!scratch) return;
    for (i = 0; i < n; ++i) std::memcpy(scratch.get() + i * size, from[i], size);
    i = 0;
    for (ListNode* node = list->head; node != nullptr; node = node->next, ++i)
        std::memcpy(recordOf(node), scratch.get() + i * size, size);
}
