#include "text/blocks.h"

#include <cstdlib>

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kKeep = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kKeep = false;
#else
constexpr bool kKeep = true;
#endif
#else
constexpr bool kKeep = true;
#endif

constexpr size_t kClasses = BLOCK_KEPT_MAX / BLOCK_GRAIN;

struct Kept {
    Kept* next;
};

// The blocks this thread keeps, one list per size class. Trivial to make and
// to destroy, so that reaching it costs no set-up check; the Closer below
// hands the blocks back when the thread ends.
struct Shelf {
    Kept* heads[kClasses];
    size_t bytes;
    bool closing_registered;
    bool closed;  // the thread is ending: nothing more is kept
};
thread_local Shelf shelf{};

void release_all() {
    for (Kept*& head : shelf.heads) {
        while (head != nullptr) {
            Kept* next = head->next;
            std::free(head);
            head = next;
        }
    }
    shelf.bytes = 0;
}

struct Closer {
    ~Closer() {
        release_all();
        shelf.closed = true;
    }
};
thread_local Closer closer;

// The class of a block of size octets (1..BLOCK_KEPT_MAX) and its full size.
size_t class_of(size_t size) { return (size - 1) / BLOCK_GRAIN; }
size_t class_size(size_t c) { return (c + 1) * BLOCK_GRAIN; }

}  // namespace

void* block_take(size_t size) {
    if (!kKeep || size == 0 || size > BLOCK_KEPT_MAX) return std::malloc(size == 0 ? 1 : size);
    const size_t c = class_of(size);
    Kept* block = shelf.heads[c];
    if (block == nullptr) return std::malloc(class_size(c));
    shelf.heads[c] = block->next;
    // The kept blocks are scattered: ask for the next one now so that the
    // next request does not wait for memory.
    if (block->next != nullptr) __builtin_prefetch(block->next, 1);
    shelf.bytes -= class_size(c);
    return block;
}

void block_give(void* block, size_t size) {
    if (block == nullptr) return;
    if (!kKeep || size == 0 || size > BLOCK_KEPT_MAX || shelf.closed) {
        std::free(block);
        return;
    }
    const size_t c = class_of(size);
    if (shelf.bytes + class_size(c) > BLOCK_KEPT_BYTES) {
        std::free(block);
        return;
    }
    if (!shelf.closing_registered) {
        shelf.closing_registered = true;
        static_cast<void>(&closer);  // made on first use: its end hands the blocks back
    }
    auto* kept = static_cast<Kept*>(block);
    kept->next = shelf.heads[c];
    shelf.heads[c] = kept;
    shelf.bytes += class_size(c);
}

void block_release_kept() { release_all(); }

size_t block_kept_bytes() { return shelf.bytes; }

bool block_keeping() { return kKeep; }
