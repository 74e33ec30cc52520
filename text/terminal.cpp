/*
 * Escapes control octets in text bound for a terminal. walk sorts each position once, into either
 * a run to keep or a control octet, and hands it to one of two callbacks. terminal_escape appends
 * kept runs as they are and controls as hex escapes. terminal_control_in stops at the first
 * control, so it returns true exactly when terminal_escape would change its input.
 */
#include "text/terminal.h"

namespace {

constexpr unsigned char kDel = 0x7f;
constexpr unsigned char kC1First = 0x80;
constexpr unsigned char kC1Last = 0x9f;
// UTF-8 encodes U+0080 to U+00BF as 0xC2 followed by the code point's octet.
constexpr unsigned char kUtf8LatinLead = 0xc2;

// Octets in a valid UTF-8 sequence starting at text[at], 0 when none starts
// there.
size_t utf8_length(const std::string& text, size_t at) {
    // Requires at < text.size(). The limits on the second octet refuse overlong forms (0xE0 needs
    // at least 0xA0, 0xF0 at least 0x90), surrogates (0xED allows at most 0x9F) and code points
    // past U+10FFFF (0xF4 allows at most 0x8F). For "\xE2\x82\xAC" the result is 3.
    const auto lead = static_cast<unsigned char>(text[at]);
    size_t n = 0;
    unsigned char low = 0x80, high = 0xbf;  // the second octet's range
    if (lead >= 0xc2 && lead <= 0xdf) {
        n = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        n = 3;
        if (lead == 0xe0) low = 0xa0;
        if (lead == 0xed) high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        n = 4;
        if (lead == 0xf0) low = 0x90;
        if (lead == 0xf4) high = 0x8f;
    } else {
        return 0;
    }
    if (text.size() - at < n) return 0;
    for (size_t i = 1; i < n; ++i) {
        const auto c = static_cast<unsigned char>(text[at + i]);
        if (c < (i == 1 ? low : 0x80) || c > (i == 1 ? high : 0xbf)) return 0;
    }
    return n;
}

// Appends prefix and two upper-case hex digits: 0x1B with "\\x" becomes \x1B.
void hex(std::string& out, const char* prefix, unsigned char c) {
    static const char kHex[] = "0123456789ABCDEF";
    out += prefix;
    out += kHex[c >> 4];
    out += kHex[c & 0x0f];
}

// Walks text: plain(from, length) for runs kept, control(prefix, octet)
// for each control; stops early when a callback returns false.
template <class Plain, class Control>
void walk(const std::string& text, bool keep_line_ends, Plain plain, Control control) {
    size_t at = 0;
    while (at < text.size()) {
        const auto c = static_cast<unsigned char>(text[at]);
        // Controls are tested first, so the kept newline is the only octet below 0x20 that is
        // treated as plain text.
        if ((c < 0x20 && !(keep_line_ends && c == '\n')) || c == kDel) {
            if (!control("\\x", c)) return;
            ++at;
            continue;
        }
        if (c < 0x80) {
            if (!plain(at, 1)) return;
            ++at;
            continue;
        }
        const size_t n = utf8_length(text, at);
        if (n == 2 && c == kUtf8LatinLead && static_cast<unsigned char>(text[at + 1]) <= kC1Last) {
            if (!control("\\u00", static_cast<unsigned char>(text[at + 1]))) return;
            at += 2;
        } else if (n > 0) {
            if (!plain(at, n)) return;
            at += n;
        } else if (c >= kC1First && c <= kC1Last) {
            if (!control("\\x", c)) return;
            ++at;
        } else {
            if (!plain(at, 1)) return;
            ++at;
        }
    }
}

}  // namespace

std::string terminal_escape(const std::string& text, bool keep_line_ends) {
    std::string out;
    // The output is never shorter than the input.
    out.reserve(text.size());
    walk(
        text, keep_line_ends,
        [&](size_t from, size_t n) {
            out.append(text, from, n);
            return true;
        },
        [&](const char* prefix, unsigned char c) {
            hex(out, prefix, c);
            return true;
        });
    return out;
}

bool terminal_control_in(const std::string& text, bool keep_line_ends) {
    bool found = false;
    walk(
        text, keep_line_ends, [](size_t, size_t) { return true; },
        [&](const char*, unsigned char) {
            found = true;
            return false;
        });
    return found;
}
