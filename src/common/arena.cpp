// Arena of zeroed fixed-size elements in chained blocks with a free list.
#include "common/arena.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr std::size_t roundUp(std::size_t value, std::size_t step) {
    return (value + step - 1) / step * step;
}

// Slot header: its first byte flags the element in use; the element after it
// stays aligned to kArenaAlign.
constexpr std::size_t kSlotHeader = kArenaAlign;
constexpr std::size_t kBlockHeader = roundUp(sizeof(ArenaBlock), kArenaAlign);
// Low enough that rounding up and adding the slot header in slotStride cannot wrap.
constexpr std::size_t kMaxElementSize = SIZE_MAX / 4;

// Bytes an element occupies: room for the free-list link, aligned.
std::size_t elementArea(const Arena& arena) {
    return roundUp(arena.elementSize < sizeof(void*) ? sizeof(void*) : arena.elementSize,
                   kArenaAlign);
}

std::size_t slotStride(const Arena& arena) {
    return kSlotHeader + elementArea(arena);
}

unsigned char* slotAt(const Arena& arena, ArenaBlock* block, std::size_t index) {
    return reinterpret_cast<unsigned char*>(block) + kBlockHeader + index * slotStride(arena);
}

// A zeroed block (malloc memory is aligned for any fundamental type).
ArenaBlockPtr newBlock(const Arena& arena) {
    // calloc leaves every slot's flag at 0, which findArenaNextActiveElement needs to skip slots
    // never handed out. initArena has ruled out overflow of this size.
    void* memory = std::calloc(1, kBlockHeader + arena.perBlock * slotStride(arena));
    if (memory == nullptr) return nullptr;
    return ArenaBlockPtr(new (memory) ArenaBlock{});
}

unsigned char* freeLink(unsigned char* slot) {
    unsigned char* next = nullptr;
    std::memcpy(&next, slot + kSlotHeader, sizeof next);
    return next;
}

}  // namespace

// Frees the chain from this block on, one block at a time, so that long
// chains need no recursion.
void ArenaBlockFree::operator()(ArenaBlock* block) const noexcept {
    while (block != nullptr) {
        // Detached first, or the destructor below would free the rest of the chain recursively.
        ArenaBlock* next = block->next.release();
        block->~ArenaBlock();
        std::free(block);
        block = next;
    }
}

Arena* initArena(std::size_t elementSize, std::size_t perBlock) {
    if (perBlock == 0 || elementSize > kMaxElementSize) return nullptr;
    std::unique_ptr<Arena> arena(new (std::nothrow) Arena{});
    if (!arena) return nullptr;
    arena->elementSize = roundUp(elementSize, 4);
    arena->perBlock = perBlock;
    // Dividing instead of multiplying keeps the test itself from overflowing; newBlock relies on
    // it.
    if (perBlock > (SIZE_MAX - kBlockHeader) / slotStride(*arena)) return nullptr;
    arena->firstBlock = newBlock(*arena);
    if (!arena->firstBlock) return nullptr;
    arena->currentBlock = arena->firstBlock.get();
    return arena.release();
}

// Reuses the last deleted slot first, then the next untouched one of the last block, then chains a
// new block. Returns zeroed memory, or null with the arena unchanged when that block cannot be
// had.
void* newArenaElement(Arena* arena) {
    if (arena == nullptr) return nullptr;
    unsigned char* slot = nullptr;
    if (arena->freeList != nullptr) {
        slot = arena->freeList;
        arena->freeList = freeLink(slot);
    } else {
        if (arena->used == arena->perBlock) {
            ArenaBlockPtr block = newBlock(*arena);
            if (!block) return nullptr;
            ArenaBlock* added = block.get();
            arena->currentBlock->next = std::move(block);
            arena->currentBlock = added;
            arena->used = 0;
        }
        slot = slotAt(*arena, arena->currentBlock, arena->used++);
    }
    unsigned char* element = slot + kSlotHeader;
    // A reused slot still holds its free-list link here.
    std::memset(element, 0, elementArea(*arena));
    slot[0] = 1;
    return element;
}

void deleteArenaElement(Arena* arena, void* element) {
    if (arena == nullptr || element == nullptr) return;
    // The flag is found by stepping back one header, so element must be a pointer this arena
    // handed out.
    unsigned char* slot = static_cast<unsigned char*>(element) - kSlotHeader;
    // A second delete of the same element would loop the free list.
    if (slot[0] == 0) return;
    std::memset(element, 0, elementArea(*arena));
    slot[0] = 0;
    // While free, the element's own first bytes hold the link to the next free slot, so the wipe
    // has to come first.
    std::memcpy(element, &arena->freeList, sizeof arena->freeList);
    arena->freeList = slot;
}

void deleteArena(Arena* arena) {
    delete arena;
}

// The position is kept in the arena, so only one walk can run at a time. A finished walk returns
// null and the next call starts over, even with restart 0. The index is advanced before returning,
// so the element just returned may be deleted during the walk.
void* findArenaNextActiveElement(Arena* arena, int restart) {
    if (arena == nullptr) return nullptr;
    if (restart != 0 || arena->iterationBlock == nullptr) {
        arena->iterationBlock = arena->firstBlock.get();
        arena->iterationIndex = 0;
    }
    while (arena->iterationBlock != nullptr) {
        while (arena->iterationIndex < arena->perBlock) {
            unsigned char* slot = slotAt(*arena, arena->iterationBlock, arena->iterationIndex++);
            if (slot[0] != 0) return slot + kSlotHeader;
        }
        arena->iterationBlock = arena->iterationBlock->next.get();
        arena->iterationIndex = 0;
    }
    return nullptr;
}

// Keeps the first block and frees the others, so pointers to elements handed out before must no
// longer be used.
int cleanArenaSpace(Arena* arena) {
    if (arena == nullptr) return 0;
    ArenaBlock* first = arena->firstBlock.get();
    first->next.reset();
    std::memset(slotAt(*arena, first, 0), 0, arena->perBlock * slotStride(*arena));
    // currentBlock, freeList and the iteration position may point into blocks just freed, so all
    // are reset.
    arena->currentBlock = first;
    arena->used = 0;
    arena->freeList = nullptr;
    arena->iterationBlock = nullptr;
    arena->iterationIndex = 0;
    return 0;
}
