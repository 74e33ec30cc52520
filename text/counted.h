// Counted strings (heap strings that carry their allocated size) and token
// lists (doubly linked lists of counted strings).
#pragma once

#include <cstddef>
#include <cstdint>

// A counted string is handed around as a pointer to its text; the size, which
// counts the terminating NUL, sits in front of the text. The size is kept in
// 32 bits so that a line longer than 32767 octets still has an honest size.
constexpr int32_t ST_SIZE_MAX = 0x7FFFFF00;

char* st_new(int32_t size);
void st_release(char* s);
int32_t st_size(const char* s);
char* stcopy(const char* text);
// A counted string of size n + 1 holding the n characters at text.
char* stcopy_n(const char* text, size_t n);
// Copies text into target, reusing it when it is large enough; the caller
// stores the result in place of target.
char* stcopy_into(const char* text, char* target);
// The same for the n characters at text (text need not end after them).
char* stcopy_n_into(const char* text, size_t n, char* target);

struct TOKEN {
    char* token = nullptr;
    TOKEN* next = nullptr;
    TOKEN* prev = nullptr;  // at the first node: the last node
};

TOKEN* tkalloc(const char* text);
TOKEN* tk_append(const char* text, TOKEN* list);
// Appends a node holding the n characters at text.
TOKEN* tk_append_n(const char* text, size_t n, TOKEN* list);
void tk_release(TOKEN* node);
void tk_release_list(TOKEN* list);
TOKEN* tk_copy_list(const TOKEN* list);
const char* elt(const TOKEN* list, int n);
