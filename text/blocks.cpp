#include "text/blocks.h"

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "text/sanitizer.h"

namespace {

constexpr bool kKeep = !ADDRESS_SANITIZER;

constexpr size_t kClasses = BLOCK_KEPT_MAX / BLOCK_GRAIN;
constexpr size_t kFirstRoom = 256;  // slots of a class's first array
constexpr size_t kAhead = 8;        // blocks fetched ahead of their request

// Blocks up to BLOCK_KEPT_MAX octets are cut, one after the other, from
// chunks of kChunkBytes aligned to their size, so that a block's chunk is
// found from its address. Cutting costs a few instructions and no header
// per block, and the records of one reply lie next to each other in the
// order they were made. A chunk counts the blocks cut from it that have not
// come back to it (a block kept on a shelf has not); while a thread cuts
// from it the count carries kCutting more, taken off, less the blocks cut,
// when the chunk is full. Whoever brings the count to nought, in any thread,
// hands the chunk back to the allocator.
constexpr size_t kChunkBytes = size_t{64} << 10;
constexpr size_t kChunkHeader = 64;  // the count, with the blocks after it aligned
constexpr int64_t kCutting = int64_t{1} << 40;

struct Chunk {
    std::atomic<int64_t> outstanding;
};
static_assert(sizeof(Chunk) <= kChunkHeader && kChunkHeader % alignof(std::max_align_t) == 0);

Chunk* chunk_of(void* block) {
    return reinterpret_cast<Chunk*>(reinterpret_cast<uintptr_t>(block) & ~(uintptr_t{kChunkBytes} - 1));
}

void chunk_release(Chunk* chunk, int64_t blocks) {
    if (chunk->outstanding.fetch_sub(blocks, std::memory_order_acq_rel) == blocks) {
        chunk->~Chunk();
        std::free(chunk);
    }
}

// The blocks this thread keeps: for each size class an array of them, used
// as a stack. Taking a block reads only the array, never the block itself,
// so that blocks released in any order (a sorted list of results is
// released in name order, not in the order its records were made) cost no
// wait for memory when they are taken again.
//
// The record is trivial to make and to destroy, so that reaching it costs no
// set-up check; the Closer below hands everything back when the thread ends.
struct Shelf {
    void** slots[kClasses];
    size_t count[kClasses];
    size_t room[kClasses];
    size_t bytes;  // the kept blocks and the arrays that hold them
    // The chunk blocks are cut from, where the next one begins, its end and
    // how many were cut from it.
    Chunk* cutting;
    char* cut_at;
    char* cut_end;
    int64_t cut;
    bool closing_registered;
    bool closed;  // the thread is ending: nothing more is kept
};
thread_local Shelf shelf{};

void stop_cutting() {
    if (shelf.cutting == nullptr) return;
    chunk_release(shelf.cutting, kCutting - shelf.cut);
    shelf.cutting = nullptr;
    shelf.cut_at = shelf.cut_end = nullptr;
    shelf.cut = 0;
}

// A block of bytes octets (a multiple of BLOCK_GRAIN) cut from this thread's
// chunk; nothing when the allocator has no memory for a new chunk.
void* cut_block(size_t bytes) {
    if (static_cast<size_t>(shelf.cut_end - shelf.cut_at) < bytes) {
        stop_cutting();
        void* memory = std::aligned_alloc(kChunkBytes, kChunkBytes);
        if (memory == nullptr) return nullptr;
        shelf.cutting = new (memory) Chunk{kCutting};
        shelf.cut_at = static_cast<char*>(memory) + kChunkHeader;
        shelf.cut_end = static_cast<char*>(memory) + kChunkBytes;
    }
    void* block = shelf.cut_at;
    shelf.cut_at += bytes;
    ++shelf.cut;
    return block;
}

void release_all() {
    for (size_t c = 0; c < kClasses; ++c) {
        for (size_t i = 0; i < shelf.count[c]; ++i) chunk_release(chunk_of(shelf.slots[c][i]), 1);
        std::free(shelf.slots[c]);
        shelf.slots[c] = nullptr;
        shelf.count[c] = 0;
        shelf.room[c] = 0;
    }
    shelf.bytes = 0;
    stop_cutting();
}

// The main thread's shelf ends with the process (exit runs it): the blocks
// go with the process's memory, and handing hundreds of thousands of them
// back one by one first would only cost time. Every other thread hands its
// blocks back when it ends.
bool is_main_thread() { return gettid() == getpid(); }

struct Closer {
    ~Closer() {
        if (!is_main_thread()) release_all();
        shelf.closed = true;
    }
};
thread_local Closer closer;

// The class of a block of size octets (1..BLOCK_KEPT_MAX) and its full size.
size_t class_of(size_t size) { return (size - 1) / BLOCK_GRAIN; }
size_t class_size(size_t c) { return (c + 1) * BLOCK_GRAIN; }

// Makes room for one more block of class c within the bound; false when
// there is none (the block then goes back to its chunk).
bool room_for(size_t c) {
    if (shelf.bytes + class_size(c) > BLOCK_KEPT_BYTES) return false;
    if (shelf.count[c] < shelf.room[c]) return true;
    const size_t room = shelf.room[c] == 0 ? kFirstRoom : 2 * shelf.room[c];
    const size_t added = (room - shelf.room[c]) * sizeof(void*);
    if (shelf.bytes + added + class_size(c) > BLOCK_KEPT_BYTES) return false;
    auto* slots = static_cast<void**>(std::realloc(shelf.slots[c], room * sizeof(void*)));
    if (slots == nullptr) return false;
    shelf.slots[c] = slots;
    shelf.room[c] = room;
    shelf.bytes += added;
    return true;
}

void register_closing() {
    if (!shelf.closing_registered) {
        shelf.closing_registered = true;
        static_cast<void>(&closer);  // made on first use: its end hands the blocks back
    }
}

}  // namespace

void* block_take(size_t size) {
    if (!kKeep || size == 0 || size > BLOCK_KEPT_MAX) return std::malloc(size == 0 ? 1 : size);
    const size_t c = class_of(size);
    if (shelf.count[c] == 0) {
        register_closing();
        void* block = cut_block(class_size(c));
        // A thread that has ended keeps no chunk to cut from: the block's
        // chunk goes back to the allocator when the block comes back.
        if (shelf.closed) stop_cutting();
        return block;
    }
    shelf.bytes -= class_size(c);
    const size_t n = --shelf.count[c];
    // The caller writes the block at once; blocks kept in scattered order
    // would each keep it waiting for memory, so the ones that come a few
    // requests later are asked for now.
    if (n >= kAhead) __builtin_prefetch(shelf.slots[c][n - kAhead], 1);
    return shelf.slots[c][n];
}

void block_give(void* block, size_t size) {
    if (block == nullptr) return;
    if (!kKeep || size == 0 || size > BLOCK_KEPT_MAX) {
        std::free(block);
        return;
    }
    const size_t c = class_of(size);
    if (shelf.closed || !room_for(c)) {
        chunk_release(chunk_of(block), 1);
        return;
    }
    register_closing();
    shelf.slots[c][shelf.count[c]++] = block;
    shelf.bytes += class_size(c);
}

void block_release_kept() { release_all(); }

size_t block_kept_bytes() { return shelf.bytes; }

bool block_keeping() { return kKeep; }
