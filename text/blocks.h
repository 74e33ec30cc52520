// Small heap blocks, cut from larger chunks and kept for reuse. A reply of
// thousands of links becomes hundreds of thousands of small records and
// strings, released together when the results are done with. Blocks up to
// BLOCK_KEPT_MAX octets are cut one after the other from chunks of 64 KiB
// (no allocator call and no header per block, and the records of a reply lie
// together in the order they were made); released ones are kept, up to a
// bound, so that the next reply takes them back in a few steps each. A chunk
// goes back to the allocator when every block cut from it has come back to
// it (a block kept for reuse has not).
//
// Each thread keeps its own blocks and hands them back to their chunks when
// it ends; the main thread's stay until the process ends with them. A block
// may be released in any thread. Blocks go in size classes of BLOCK_GRAIN
// octets; a block must be released with the size it was taken with. In a
// build with AddressSanitizer every block comes from and goes back to the
// allocator at once, so that the sanitizer still sees every use after
// release.
#pragma once

#include <cstddef>
#include <new>

constexpr size_t BLOCK_GRAIN = 16;
constexpr size_t BLOCK_KEPT_MAX = 256;            // larger blocks are never kept
constexpr size_t BLOCK_KEPT_BYTES = 16u << 20;    // octets kept per thread at most

// A block of at least size octets, aligned for any record; nothing when the
// allocator has no memory left.
void* block_take(size_t size);
// Gives a block taken with the same size back (nothing happens for none).
void block_give(void* block, size_t size);
// Hands every kept block of this thread back to the allocator.
void block_release_kept();
// Octets this thread keeps for reuse.
size_t block_kept_bytes();
// False where blocks are never kept (the sanitizer build).
bool block_keeping();

// A record made in a block, with its default member values.
template <class T>
T* block_new() {
    static_assert(alignof(T) <= alignof(std::max_align_t));
    void* block = block_take(sizeof(T));
    return block != nullptr ? new (block) T : nullptr;
}

template <class T>
void block_delete(T* x) {
    if (x == nullptr) return;
    x->~T();
    block_give(x, sizeof(T));
}
