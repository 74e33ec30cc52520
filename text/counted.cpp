/*
 * Counted strings live in blocks from text/blocks.h: st_new puts a 32-bit size field in front of
 * the text and hands out a pointer to the text, and st_release gives the whole block back using
 * that stored size. A shared string is marked by a negative size, so st_release skips it and the
 * copy-into functions make a new string instead of writing into it. Token nodes are block records
 * that each own one counted string and are chained by list_append. Running out of memory is
 * reported through internal_error.
 */
#include "text/counted.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "text/blocks.h"
#include "text/diag.h"
#include "text/list.h"

namespace {

// The size sits in a header of its own width in front of the text: the
// text is characters, and records get blocks of their own (text/blocks.h).
constexpr size_t kSizeField = sizeof(int32_t);
// The text begins right after the size field, so a string of size 6 takes block_take(10), which
// falls in the first 16-octet block class.
constexpr size_t kHeader = kSizeField;

// Reads the four octets in front of the text; the value is negative for a shared string.
int32_t size_field(const char* s) {
    int32_t size;
    std::memcpy(&size, s - kSizeField, kSizeField);
    return size;
}

char* out_of_memory(int line) {
    internal_error("stcopy", line, "Out of Memory");
    return nullptr;
}

}  // namespace

char* st_new(int32_t size) {
    // A size counts the NUL, so it is at least 1; a smaller one yields nullptr without any report.
    if (size < 1) return nullptr;
    if (size > ST_SIZE_MAX) return out_of_memory(__LINE__);
    auto* block = static_cast<char*>(block_take(kHeader + static_cast<size_t>(size)));
    if (block == nullptr) return out_of_memory(__LINE__);
    std::memcpy(block + kHeader - kSizeField, &size, kSizeField);
    char* s = block + kHeader;
    // The string starts out empty, so it is a valid text before the caller fills it.
    s[0] = '\0';
    return s;
}

bool st_is_shared(const char* s) { return s != nullptr && size_field(s) < 0; }

void st_release(char* s) {
    // block_give must get the size the block was taken with, which is rebuilt from the stored size
    // exactly as st_new computed it.
    if (s != nullptr && !st_is_shared(s)) block_give(s - kHeader, kHeader + static_cast<size_t>(size_field(s)));
}

int32_t st_size(const char* s) {
    if (s == nullptr) return 0;
    const int32_t size = size_field(s);
    return size < 0 ? -size : size;
}

char* stcopy_n(const char* text, size_t n) {
    // Rejecting n >= ST_SIZE_MAX keeps n + 1 within ST_SIZE_MAX and within the int32_t cast.
    if (n >= static_cast<size_t>(ST_SIZE_MAX)) return out_of_memory(__LINE__);
    char* s = st_new(static_cast<int32_t>(n + 1));
    if (s != nullptr) {
        std::memcpy(s, text, n);
        s[n] = '\0';
    }
    return s;
}

char* stcopy(const char* text) {
    if (text == nullptr) return nullptr;
    return stcopy_n(text, std::strlen(text));
}

char* stcopy_n_into(const char* text, size_t n, char* target) {
    // The target is reused only when it holds n + 1 octets: a target of size 8 takes up to 7
    // characters. Otherwise it is released and a fresh string is returned.
    if (target != nullptr && !st_is_shared(target) && static_cast<size_t>(st_size(target)) >= n + 1) {
        std::memmove(target, text, n);
        target[n] = '\0';
        return target;
    }
    st_release(target);
    return stcopy_n(text, n);
}

char* stcopy_into(const char* text, char* target) {
    if (text == nullptr) {
        st_release(target);
        return nullptr;
    }
    return stcopy_n_into(text, std::strlen(text), target);
}

namespace {

TOKEN* new_token(char* text) {
    auto* node = block_new<TOKEN>();
    if (node == nullptr) {
        // The text is released so a failed node does not leak it; if an error handler returns, the
        // caller gets nullptr.
        st_release(text);
        internal_error("tkalloc", __LINE__, "Out of Memory");
        return nullptr;
    }
    node->token = text;
    return node;
}

TOKEN* append(TOKEN* node, TOKEN* list) {
    // A null node, which happens when memory ran out, leaves the list as it was.
    if (node != nullptr) list_append(list, node);
    return list;
}

}  // namespace

TOKEN* tkalloc(const char* text) { return new_token(stcopy(text)); }

TOKEN* tk_append(const char* text, TOKEN* list) { return append(tkalloc(text), list); }

TOKEN* tk_append_n(const char* text, size_t n, TOKEN* list) {
    char* word = stcopy_n(text, n);
    return word != nullptr ? append(new_token(word), list) : list;  // no memory: reported by stcopy_n
}

void tk_release(TOKEN* node) {
    if (node == nullptr) return;
    st_release(node->token);
    block_delete(node);
}

void tk_release_list(TOKEN* list) { list_free(list, tk_release); }

TOKEN* tk_copy_list(const TOKEN* list) {
    TOKEN* copy = nullptr;
    // Each node of the copy gets its own counted string through stcopy, so even a shared token
    // becomes a private copy.
    for (const TOKEN* t = list; t != nullptr; t = t->next) copy = tk_append(t->token, copy);
    return copy;
}

const char* elt(const TOKEN* list, int n) {
    if (n < 0) {
        if (debug_level != 0) debug_message("elt() called with illegal negative index %d", n);
        return nullptr;
    }
    // The index counts from 0; walking past the last node gives nullptr.
    for (const TOKEN* t = list; t != nullptr; t = t->next, --n)
        if (n == 0) return t->token;
    return nullptr;
}
