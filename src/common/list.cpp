// Ordered list of fixed-size records in arena nodes.
#include "common/list.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

unsigned char* recordOf(ListNode* node) {
    return reinterpret_cast<unsigned char*>(node) + kListRecordOffset;
}

ListNode* nodeOf(const void* record) {
    return reinterpret_cast<ListNode*>(
        const_cast<unsigned char*>(static_cast<const unsigned char*>(record)) - kListRecordOffset);
}

}  // namespace

List* createList(std::size_t elementSize) {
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

void* getNext(const List* list, const void* previous) {
    if (list == nullptr) return nullptr;
    ListNode* node = previous == nullptr ? list->head : nodeOf(previous)->next;
    return node == nullptr ? nullptr : recordOf(node);
}

int listRemove(List* list, const void* record) {
    if (list == nullptr || record == nullptr) return 4;
    ListNode* before = nullptr;
    for (ListNode* node = list->head; node != nullptr; before = node, node = node->next) {
        if (std::memcmp(recordOf(node), record, list->elementSize) != 0) continue;
        if (before == nullptr) {
            list->head = node->next;
        } else {
            before->next = node->next;
        }
        if (list->tail == node) list->tail = before;
        --list->count;
        deleteArenaElement(list->arena.get(), node);
        return 0;
    }
    return 4;
}

void listSort(List* list, int (*compare)(const void* a, const void* b)) {
    if (list == nullptr || compare == nullptr || list->head == nullptr) return;
    bool swapped = true;
    while (swapped) {
        swapped = false;
        for (ListNode* node = list->head; node->next != nullptr; node = node->next) {
            unsigned char* a = recordOf(node);
            unsigned char* b = recordOf(node->next);
            if (compare(a, b) > 0) {
                std::swap_ranges(a, a + list->elementSize, b);
                swapped = true;
            }
        }
    }
}
