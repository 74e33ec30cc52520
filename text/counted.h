// Counted strings (heap strings that carry their allocated size) and token
// lists (doubly linked lists of counted strings).
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

// A counted string is handed around as a pointer to its text; the size, which
// counts the terminating NUL, sits in front of the text. The size is kept in
// 32 bits so that a line longer than 32767 octets still has an honest size.
constexpr int32_t ST_SIZE_MAX = 0x7FFFFF00;

// A shared counted string is made once for the whole program (a constant
// of static storage) for a text that many records hold, such as a type word:
// a record may hold it instead of a copy of its own. st_release leaves it
// alone, and the copying functions that reuse a string's room make a new
// string instead of writing into it; nothing else may write into it. Its
// size field holds the size negated.
constexpr size_t ST_SHARED_ROOM = 16;  // the longest shared text, NUL included

// The header and the text in one array, so that the header lies inside the
// object the text pointer points into.
struct SharedString {
    alignas(int32_t) char bytes[sizeof(int32_t) + ST_SHARED_ROOM];
    char* text() { return bytes + sizeof(int32_t); }
};

// A shared string of text, which must fit ST_SHARED_ROOM with its NUL
// (a longer one makes a constant initialisation fail to compile).
constexpr SharedString st_shared(std::string_view text) {
    if (text.size() >= ST_SHARED_ROOM) throw "a shared string's text is too long";
    SharedString s{};
    const auto size = std::bit_cast<std::array<char, sizeof(int32_t)>>(-static_cast<int32_t>(text.size() + 1));
    for (size_t i = 0; i < size.size(); ++i) s.bytes[i] = size[i];
    for (size_t i = 0; i < text.size(); ++i) s.bytes[sizeof(int32_t) + i] = text[i];
    return s;
}

bool st_is_shared(const char* s);

char* st_new(int32_t size);
void st_release(char* s);
// The size, terminating NUL counted (also for a shared string).
int32_t st_size(const char* s);
char* stcopy(const char* text);
// A counted string of size n + 1 holding the n characters at text.
char* stcopy_n(const char* text, size_t n);
// Copies text into target, reusing it when it is large enough (and not
// shared); the caller stores the result in place of target.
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
