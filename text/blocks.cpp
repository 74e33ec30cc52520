#include "text/blocks.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "text/sanitizer.h"

namespace {

constexpr bool kKeep = !ADDRESS_SANITIZER;

constexpr size_t kClasses = BLOCK_KEPT_MAX / BLOCK_GRAIN;
constexpr size_t kFirstRoom = 256;  // slots of a class's first array
constexpr size_t kAhead = 8;        // blocks fetched ahead of their request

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
    bool closing_registered;
    bool closed;  // the thread is ending: nothing more is kept
};
thread_local Shelf shelf{};

void release_all() {
    for (size_t c = 0; c < kClasses; ++c) {
        for (size_t i = 0; i < shelf.count[c]; ++i) std::free(shelf.slots[c][i]);
        std::free(shelf.slots[c]);
        shelf.slots[c] = nullptr;
        shelf.count[c] = 0;
        shelf.room[c] = 0;
    }
    shelf.bytes = 0;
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
// there is none (the block then goes back to the allocator).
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

}  // namespace

void* block_take(size_t size) {
    if (!kKeep || size == 0 || size > BLOCK_KEPT_MAX) return std::malloc(size == 0 ? 1 : size);
    const size_t c = class_of(size);
    if (shelf.count[c] == 0) return std::malloc(class_size(c));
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
    if (!kKeep || size == 0 || size > BLOCK_KEPT_MAX || shelf.closed) {
        std::free(block);
        return;
    }
    const size_t c = class_of(size);
    if (!room_for(c)) {
        std::free(block);
        return;
    }
    if (!shelf.closing_registered) {
        shelf.closing_registered = true;
        static_cast<void>(&closer);  // made on first use: its end hands the blocks back
    }
    shelf.slots[c][shelf.count[c]++] = block;
    shelf.bytes += class_size(c);
}

void block_release_kept() { release_all(); }

size_t block_kept_bytes() { return shelf.bytes; }

bool block_keeping() { return kKeep; }
