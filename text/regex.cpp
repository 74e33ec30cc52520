/*
 * Compiles a small regular-expression language into a byte program in one global buffer and runs
 * it by backtracking. regex_compile drives Compiler, which appends items and keeps the index of
 * the last one so that * and + can wrap it. regex_execute then tries regex_match_at at successive
 * text positions, recording group bounds in global arrays. All this state is shared, so each
 * compile replaces the program the next execute runs; name_matches does both, after turning a
 * wildcard template into a regex. A step budget bounds the backtracking.
 */
#include "text/regex.h"

#include <cstring>
#include <initializer_list>

namespace {

// Group 0 is the whole match; \( numbers groups from 1 to 9.
constexpr int kGroups = 10;
// Sixteen bytes give one bit for each character code from 0 to 127.
constexpr int kClassBytes = 16;

// The program starts out empty, and an empty program matches nothing.
uint8_t program[REGEX_PROGRAM_SIZE] = {RE_END};
bool program_valid = false;
const char* group_start[kGroups];
const char* group_end[kGroups];
const char* text_start = nullptr;
// Decremented for every item regex_match_at examines; once it goes below zero, all matching fails.
long steps_left = 0;

// The high bit is dropped, so a byte above 127 is judged by its low seven bits.
bool is_word(int c) {
    c &= 0x7F;
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

// Bytes above 127 look up the entry of their low seven bits, so 0xE1 tests as a.
bool class_has(const uint8_t* table, int c) { return (table[(c & 0x7F) / 8] >> (c % 8)) & 1; }

void class_add(uint8_t* table, int c) { table[(c & 0x7F) / 8] |= static_cast<uint8_t>(1u << (c % 8)); }

class Compiler {
public:
    // Reads the pattern one character at a time. ^ is an anchor only in first position and $ only
    // in last; elsewhere both are literals, and a backslash at the very end is a literal
    // backslash. The first error string stops compilation and is returned; nullptr means success.
    const char* run(const char* pattern) {
        const size_t n = std::strlen(pattern);
        for (size_t i = 0; i < n; ++i) {
            const char c = pattern[i];
            const char* err = nullptr;
            if (c == '.') {
                err = simple(RE_ANY);
            } else if (c == '^' && i == 0) {
                err = simple(RE_BOL);
            } else if (c == '$' && i == n - 1) {
                err = simple(RE_EOL);
            } else if (c == '[') {
                err = char_class(pattern, i);
            } else if (c == '*' || c == '+') {
                err = closure(c == '+');
            } else if (c == '\\' && i + 1 < n) {
                err = escape(pattern[++i]);
            } else {
                err = literal(c);
            }
            if (err != nullptr) return err;
        }
        if (open_count_ > 0) return "Unmatched \\(";
        if (!emit({RE_END})) return too_long();
        return nullptr;
    }

private:
    static const char* too_long() { return "Regular expression too long"; }

    // All or nothing: no bytes are written when they would not all fit.
    bool emit(std::initializer_list<uint8_t> bytes) {
        if (used_ + static_cast<int>(bytes.size()) > REGEX_PROGRAM_SIZE) return false;
        for (uint8_t b : bytes) program[used_++] = b;
        return true;
    }

    // last_ records where this item begins, for use by a following * or +.
    const char* item(std::initializer_list<uint8_t> bytes) {
        const int at = used_;
        if (!emit(bytes)) return too_long();
        last_ = at;
        return nullptr;
    }

    const char* simple(uint8_t op) { return item({op}); }
    const char* literal(char c) { return item({RE_CHAR, static_cast<uint8_t>(c)}); }

    // A leading - or ] is a member, and a dash just before ] is literal. The class is stored as
    // its opcode followed by the bit table. i is left on the closing ] so that run's loop steps
    // past it.
    const char* char_class(const char* pattern, size_t& i) {
        uint8_t table[kClassBytes] = {};
        size_t k = i + 1;
        uint8_t op = RE_CLASS;
        if (pattern[k] == '^') {
            op = RE_NCLASS;
            ++k;
        }
        if (pattern[k] == '-') class_add(table, pattern[k++]);
        if (pattern[k] == ']') class_add(table, pattern[k++]);
        for (; pattern[k] != '\0' && pattern[k] != ']'; ++k) {
            const auto c = static_cast<unsigned char>(pattern[k]);
            const auto next = static_cast<unsigned char>(pattern[k + 1]);
            if (c == '-' && next != ']' && next != '\0') {
                const auto before = static_cast<unsigned char>(pattern[k - 1]);
                // The character before the dash was added on its own pass, so the range starts one
                // above it: [a-c] adds a, then b and c.
                for (int x = before + 1; x <= next; ++x) class_add(table, x);
                ++k;
            } else {
                class_add(table, c);
            }
        }
        if (pattern[k] != ']') return "Missing ]";
        i = k;
        const int at = used_;
        if (!emit({op})) return too_long();
        for (uint8_t b : table)
            if (!emit({b})) return too_long();
        last_ = at;
        return nullptr;
    }

    // Wraps the last item as RE_CLOSURE, the item and RE_END, which regex_item_size counts as a
    // single item. For + the item is first copied to the end, so a+ becomes a a*. A * or + right
    // after a closure changes nothing, and anchors, tags, word boundaries and backreferences
    // cannot be repeated.
    const char* closure(bool one_or_more) {
        if (last_ < 0) return "Empty closure";
        const uint8_t op = program[last_];
        if (op == RE_CLOSURE) return nullptr;
        if (op == RE_BOL || op == RE_BEGIN_TAG || op == RE_END_TAG || op == RE_BEGIN_WORD ||
            op == RE_END_WORD || op == RE_BACKREF || op == RE_EOL)
            return "Illegal closure";
        const int size = regex_item_size(program + last_);
        if (one_or_more) {
            if (used_ + size > REGEX_PROGRAM_SIZE) return too_long();
            std::memcpy(program + used_, program + last_, static_cast<size_t>(size));
            last_ = used_;
            used_ += size;
        }
        if (used_ + 2 > REGEX_PROGRAM_SIZE) return too_long();
        // Shifts the item one byte right to make room for the opcode; RE_END goes after it, two
        // bytes added in all.
        std::memmove(program + last_ + 1, program + last_, static_cast<size_t>(size));
        program[last_] = RE_CLOSURE;
        program[last_ + 1 + size] = RE_END;
        used_ += 2;
        return nullptr;
    }

    // \( pushes a new group number onto the open stack and \) pops the innermost one, so groups
    // are numbered in the order they open. Other escapes are word boundaries, backreferences, or
    // the character itself.
    const char* escape(char c) {
        if (c == '(') {
            if (next_group_ >= kGroups) return "Too many \\(\\) pairs";
            open_[open_count_++] = next_group_;
            return item({RE_BEGIN_TAG, static_cast<uint8_t>(next_group_++)});
        }
        if (c == ')') {
            if (open_count_ == 0) return "Unmatched \\)";
            const int group = open_[--open_count_];
            if (last_ >= 0 && program[last_] == RE_BEGIN_TAG && program[last_ + 1] == group)
                return "Null pattern inside \\(\\)";
            return item({RE_END_TAG, static_cast<uint8_t>(group)});
        }
        if (c == '<') return simple(RE_BEGIN_WORD);
        if (c == '>') {
            if (last_ >= 0 && program[last_] == RE_BEGIN_WORD) return "Null pattern inside \\<\\>";
            return simple(RE_END_WORD);
        }
        if (c >= '1' && c <= '9') {
            const int group = c - '0';
            // A reference may name a complete group, or an open group that is not the innermost;
            // the innermost open group and groups not yet opened are rejected.
            if (open_count_ > 0 && open_[open_count_ - 1] == group) return "Cyclical reference";
            if (group >= next_group_) return "Undetermined reference";
            return item({RE_BACKREF, static_cast<uint8_t>(group)});
        }
        return literal(c);
    }

    int used_ = 0;
    int last_ = -1;
    int next_group_ = 1;
    int open_[kGroups] = {};
    int open_count_ = 0;
};

}  // namespace

// Byte length of the item at p: the opcode plus its operand, 17 for a class, and for a closure the
// opcode, the inner item and the trailing RE_END, which makes 4 around a character.
int regex_item_size(const uint8_t* p) {
    switch (p[0]) {
        case RE_CHAR: case RE_BEGIN_TAG: case RE_END_TAG: case RE_BACKREF:
            return 2;
        case RE_CLASS: case RE_NCLASS:
            return 1 + kClassBytes;
        case RE_CLOSURE:
            return 1 + regex_item_size(p + 1) + 1;
        default:
            return 1;
    }
}

const uint8_t* regex_program() { return program; }

// A null or empty pattern reuses the previous program if that one compiled. A failed compile
// leaves an empty program, so regex_execute matches nothing until the next successful compile.
const char* regex_compile(const char* pattern) {
    if (pattern == nullptr || pattern[0] == '\0')
        return program_valid ? nullptr : "No previous regular expression";
    program_valid = false;
    Compiler compiler;
    const char* err = compiler.run(pattern);
    if (err != nullptr) {
        program[0] = RE_END;
        return err;
    }
    program_valid = true;
    return nullptr;
}

const char* regex_match_at(const char* pos, int at) {
    for (;;) {
        if (--steps_left < 0) return nullptr;
        const uint8_t* p = program + at;
        const auto c = static_cast<unsigned char>(*pos);
        switch (p[0]) {
            case RE_END:
                return pos;
            case RE_CHAR:
                if (c == 0 || c != p[1]) return nullptr;
                ++pos;
                break;
            case RE_ANY:
                if (c == 0) return nullptr;
                ++pos;
                break;
            case RE_CLASS:
                if (c == 0 || !class_has(p + 1, c)) return nullptr;
                ++pos;
                break;
            case RE_NCLASS:
                if (c == 0 || class_has(p + 1, c)) return nullptr;
                ++pos;
                break;
            case RE_BOL:
                if (pos != text_start) return nullptr;
                break;
            case RE_EOL:
                if (c != 0) return nullptr;
                break;
            // Tag positions are written as matching proceeds and are not undone when a closure
            // backtracks.
            case RE_BEGIN_TAG:
                group_start[p[1]] = pos;
                break;
            case RE_END_TAG:
                group_end[p[1]] = pos;
                break;
            // Start of word: no word character just before this position, and a word character
            // here.
            case RE_BEGIN_WORD:
                if ((pos != text_start && is_word(static_cast<unsigned char>(pos[-1]))) || c == 0 || !is_word(c))
                    return nullptr;
                break;
            case RE_END_WORD:
                if (pos == text_start || !is_word(static_cast<unsigned char>(pos[-1])) || (c != 0 && is_word(c)))
                    return nullptr;
                break;
            case RE_BACKREF: {
                const char* s = group_start[p[1]];
                const char* e = group_end[p[1]];
                if (s == nullptr || e == nullptr || e < s) return nullptr;  // group not complete here
                const auto len = static_cast<size_t>(e - s);
                if (std::strncmp(pos, s, len) != 0) return nullptr;
                pos += len;
                break;
            }
            // Greedy. It first runs over every character the inner item accepts; RE_ANY accepts
            // all of them up to the end. It then tries the rest of the program from that furthest
            // point back toward the start, one character at a time, and returns the first end that
            // works. For a*b on aab, the run stops at b and the rest matches there.
            case RE_CLOSURE: {
                const uint8_t* inner = p + 1;
                const char* furthest = pos;
                for (;;) {
                    const auto x = static_cast<unsigned char>(*furthest);
                    if (x == 0) break;
                    if (inner[0] == RE_CHAR && x != inner[1]) break;
                    if (inner[0] == RE_CLASS && !class_has(inner + 1, x)) break;
                    if (inner[0] == RE_NCLASS && class_has(inner + 1, x)) break;
                    ++furthest;
                }
                // rest skips the whole closure, including its trailing RE_END.
                const int rest = at + regex_item_size(p);
                for (const char* q = furthest;; --q) {
                    if (const char* end = regex_match_at(q, rest)) return end;
                    if (q == pos || steps_left < 0) return nullptr;
                }
            }
            default:
                return nullptr;
        }
        at += regex_item_size(p);
    }
}

// Clears the groups and resets the step budget, then looks for the first position where the
// program matches; group 0 gets that match's bounds. Returns 1 on a match and 0 otherwise.
int regex_execute(const char* text) {
    for (int g = 0; g < kGroups; ++g) group_start[g] = group_end[g] = nullptr;
    if (text == nullptr) text = "";
    text_start = text;
    steps_left = REGEX_STEP_BUDGET;
    const char* from = text;
    const char* last = nullptr;
    switch (program[0]) {
        case RE_END:
            return 0;
        // An anchored program is tried only at the start of the text.
        case RE_BOL:
            if ((last = regex_match_at(text, 0)) != nullptr) {
                group_start[0] = text;
                group_end[0] = last;
                return 1;
            }
            return 0;
        case RE_CHAR:
            // A program that starts with a character begins at that character's first occurrence,
            // skipping positions that cannot match.
            from = std::strchr(text, program[1]);
            if (from == nullptr) return 0;
            break;
        default:
            break;
    }
    // Positions are tried up to, but not including, the terminating NUL, so on empty text only an
    // anchored pattern can match.
    for (; *from != '\0' && steps_left >= 0; ++from) {
        if (const char* end = regex_match_at(from, 0)) {
            group_start[0] = from;
            group_end[0] = end;
            return 1;
        }
    }
    return 0;
}

// A null template matches any name. A template in parentheses matches its own exact text, or else
// its inner text is used as a regex. Any other template is a wildcard pattern: * and ? become .*
// and ., regex characters are escaped, and the result is anchored at both ends, so a?.c becomes
// ^a.\.c$.
int name_matches(const char* name, const char* tmpl) {
    if (tmpl == nullptr) return 1;
    if (name == nullptr) name = "";
    char pattern[REGEX_PATTERN_SIZE];
    const size_t len = std::strlen(tmpl);
    if (len >= 2 && tmpl[0] == '(' && tmpl[len - 1] == ')') {
        if (std::strcmp(name, tmpl) == 0) return 1;
        // keep ends as the number of characters between the parentheses, capped at 198: for (ab)
        // it is 2.
        size_t keep = len - 1;
        if (keep > 199) keep = 199;
        if (keep > 0) --keep;  // without the closing parenthesis
        std::memcpy(pattern, tmpl + 1, keep);
        pattern[keep] = '\0';
    } else {
        size_t n = 0;
        auto put = [&](const char* s) {
            for (; *s != '\0'; ++s) {
                if (n + 1 >= sizeof pattern) return false;
                pattern[n++] = *s;
            }
            return true;
        };
        bool fits = put("^");
        for (const char* t = tmpl; fits && *t != '\0'; ++t) {
            char one[2] = {*t, '\0'};
            switch (*t) {
                case '*': fits = put(".*"); break;
                case '?': fits = put("."); break;
                case '.': fits = put("\\."); break;
                case '[': fits = put("\\["); break;
                case '$': fits = put("\\$"); break;
                case '^': fits = put("\\^"); break;
                case '\\': fits = put("\\\\"); break;
                default: fits = put(one); break;
            }
        }
        if (!fits || !put("$")) return 0;  // longer than the pattern buffer: refused
        pattern[n] = '\0';
    }
    // Compiling here replaces the shared program; an invalid regex gives 0, the same as a
    // non-match.
    if (regex_compile(pattern) != nullptr) return 0;
    return regex_execute(name);
}
