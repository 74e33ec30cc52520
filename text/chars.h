// Character classes of protocol text as tables, for loops that pass whole
// runs of characters.
#pragma once

#include <array>

namespace chars {

// Space, tab, LF, VT, FF and CR.
constexpr bool white(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

using Table = std::array<bool, 256>;

// Characters of a plain word: neither the end of the text (NUL) nor white space.
inline constexpr Table kWord = [] {
    Table t{};
    for (int c = 1; c < 256; ++c) t[c] = !white(static_cast<unsigned char>(c));
    return t;
}();

// Characters of a plain word that cannot open a quoted section.
inline constexpr Table kUnquotedWord = [] {
    Table t = kWord;
    t['\''] = false;
    return t;
}();

// Characters of a first word: word characters below 128.
inline constexpr Table kFirstWord = [] {
    Table t{};
    for (int c = 1; c < 128; ++c) t[c] = !white(static_cast<unsigned char>(c));
    return t;
}();

inline bool in(const Table& table, char c) { return table[static_cast<unsigned char>(c)]; }

}  // namespace chars
