// Arena: zeroed fixed-size elements carved out of chained blocks, with a
// free list for reuse. Not thread-safe; the caller serialises access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// Alignment of every element, so records of any type can live in one.
inline constexpr std::size_t kArenaAlign = alignof(std::max_align_t);

struct ArenaBlock;
struct ArenaBlockFree {
    void operator()(ArenaBlock* block) const noexcept;
};
using ArenaBlockPtr = std::unique_ptr<ArenaBlock, ArenaBlockFree>;

// One heap allocation: the link to the next block, then perBlock slots,
// each a header (its first byte 1 while the element is in use) followed by
// the element. A free element holds the next free slot in its first bytes.
struct ArenaBlock {
    ArenaBlockPtr next;
};

struct Arena {
    std::size_t elementSize;  // as asked, rounded up to a multiple of 4
    std::size_t perBlock;
    ArenaBlockPtr firstBlock;
    ArenaBlock* currentBlock;  // the last block, from which elements are cut
    std::size_t used;          // elements cut from the current block
    unsigned char* freeList;   // slot of the most recently freed element
    ArenaBlock* iterationBlock;
    std::size_t iterationIndex;
};

// Null when perBlock is 0 or memory is short (nothing is left allocated).
Arena* initArena(std::size_t elementSize, std::size_t perBlock);
// A zeroed element aligned to kArenaAlign, or null when a new block cannot be
// allocated (the arena stays usable).
void* newArenaElement(Arena* arena);
void deleteArenaElement(Arena* arena, void* element);
void deleteArena(Arena* arena);
// Next element in use, block by block; restart (or no walk under way) begins
// at the first slot. Null at the end, which also ends the walk.
void* findArenaNextActiveElement(Arena* arena, int restart);
// Frees every block but the first, zeroes it and resets the arena.
int cleanArenaSpace(Arena* arena);
