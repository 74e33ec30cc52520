// Regular expressions (the basic dialect with \( \) groups, back-references
// and word anchors) compiled into a process-wide byte program, and the
// wildcard and expression templates of directory components.
#pragma once

#include <cstdint>

constexpr int REGEX_PROGRAM_SIZE = 1024;
constexpr int REGEX_PATTERN_SIZE = 204;     // pattern buffer of name_matches
constexpr long REGEX_STEP_BUDGET = 20000000; // match steps one execution may take

enum RegexOp : uint8_t {
    RE_END = 0,
    RE_CHAR = 1,
    RE_ANY = 2,
    RE_CLASS = 3,
    RE_NCLASS = 4,
    RE_BOL = 5,
    RE_EOL = 6,
    RE_BEGIN_TAG = 7,
    RE_END_TAG = 8,
    RE_BEGIN_WORD = 9,
    RE_END_WORD = 10,
    RE_BACKREF = 11,
    RE_CLOSURE = 12,
};

// Compiles pattern; nothing on success, else the error message.
const char* regex_compile(const char* pattern);
// 1 when the program matches somewhere in text, else 0.
int regex_execute(const char* text);
// End of a match of the program from item on at position, or nothing.
// position must lie within the text last given to regex_execute.
const char* regex_match_at(const char* position, int item);
// 1 when name matches the template (a wildcard, or an expression in
// parentheses), else 0.
int name_matches(const char* name, const char* template_text);

// The compiled program, for tests and for those who translate it.
const uint8_t* regex_program();
// Octets of the program item at p: its operation and its operand (a
// character or group number, or a class table of sixteen octets); a closure
// wraps one item and an end.
int regex_item_size(const uint8_t* p);
