#include "text/lines.h"

#include <cstring>

#include "text/chars.h"
#include "text/diag.h"
#include "text/perr.h"
#include "text/qformat.h"
#include "text/qscan.h"

namespace {

char* line_buffer = nullptr;
char* word_buffer = nullptr;
char* component_buffer = nullptr;

constexpr const char* kTooLong = "Read Prospero message with a line too long to hold";
constexpr const char* kEmptyLine = "Read Prospero message with an empty line.";

int16_t parse_error(const char* message) {
    qformat(p_error_text, P_ERROR_TEXT_SIZE, "%s", message);
    return PARSE_ERROR;
}

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool is_blank(int c) { return c == ' ' || c == '\t'; }

void skip_blanks(INPUT* in) {
    while (is_blank(in_readc(in))) in_advance(in);
}

// Grows the line buffer to hold length characters and the NUL; false when
// the allocator failed (and has reported it).
bool line_room(int64_t length) {
    if (st_size(line_buffer) >= length + 1) return true;
    st_release(line_buffer);
    // A size past the allocator's limit is refused and reported by it.
    line_buffer = st_new(length < ST_SIZE_MAX ? static_cast<int32_t>(length + 1) : ST_SIZE_MAX + 1);
    return line_buffer != nullptr;
}

// Where a logical line from in's read position ends: at a line end outside
// quoted sections (length = the characters before it), at the end of the
// text (length = every character left), or inside a quoted section at the
// end of the text. Runs of ordinary characters are passed a piece of text
// at a time.
enum class LineEnd { Found, TextEnd, OpenQuote };

// Moves cur to where the line ends.
LineEnd find_line_end(INPUT& cur, int64_t* length) {
    bool inside = false;
    *length = 0;
    for (;;) {
        const char* p = cur.sourcetype == SOURCE_PACKETS ? cur.packet_pos : cur.string_pos;
        if (*p == '\0') return inside ? LineEnd::OpenQuote : LineEnd::TextEnd;
        const size_t run = std::strcspn(p, inside ? "'" : "'\n\r");
        if (run > 0) {
            *length += static_cast<int64_t>(run);
            if (cur.sourcetype == SOURCE_PACKETS) {
                cur.packet_pos += run;
                cur.offset += static_cast<uint32_t>(run);
                if (*cur.packet_pos == '\0') in_next_packet(&cur);
            } else {
                cur.string_pos += run;
            }
            continue;
        }
        if (*p != '\'') return LineEnd::Found;  // a line end outside quotes
        if (inside && in_readc_ahead(&cur, 1) == '\'') {  // a doubled apostrophe stands for one
            *length += 2;
            in_advance(&cur);
            in_advance(&cur);
            continue;
        }
        inside = !inside;
        ++*length;
        in_advance(&cur);
    }
}

// Passes the line end and the blanks around it; false, with in unmoved, when
// there is no line end.
bool pass_line_end(INPUT* in) {
    INPUT at = *in;
    skip_blanks(&at);
    const int c = in_readc(&at);
    if (c != '\n' && c != '\r') return false;
    in_advance(&at);
    skip_blanks(&at);
    *in = at;
    return true;
}

// The position after the line's first word (a quoted word counts as one)
// and the blanks after it; the line's start when it has no first word.
const char* after_first_word(const char* line) {
    const char* p = line;
    while (chars::in(chars::kUnquotedWord, *p)) ++p;
    if (*p == '\'') {  // a quoted first word: the scanner knows the convention
        const char* after = line;
        return qsscanf(line, "%*'s%~%r", &after) < 1 ? line : after;
    }
    if (p == line) return line;
    while (is_blank(*p)) ++p;
    return p;
}

// Ends the line whose length characters were copied raw into the line
// buffer: the white space at its end is cut (one character always stays),
// and the line and the text after its first word are handed out.
int16_t finish_line(int64_t length, const char** line, const char** rest) {
    int64_t n = length;
    while (n > 1 && is_space(line_buffer[n - 1])) --n;
    line_buffer[n] = '\0';
    *line = line_buffer;
    const char* after = after_first_word(line_buffer);
    if (after == line_buffer) return parse_error(kEmptyLine);
    *rest = after;
    return PSUCCESS;
}

// The line from in's read position when it lies in the current packet with
// the start of the next line and starts without blanks, the common case:
// read as the general way below reads it, in one pass over its characters
// (quoted sections, where line ends do not count, are passed as they come).
// False, with nothing done, for any other line.
bool read_plain_line(INPUT* in, const char** line, const char** rest, int16_t* code) {
    if (in->sourcetype != SOURCE_PACKETS || in->packet == nullptr) return false;
    const char* p = in->packet_pos;
    if (is_blank(*p)) return false;
    // A doubled quote inside a section closes and opens it again: the line
    // ends in the same place as when it is read as one quote.
    size_t run = 0;
    bool inside = false;
    for (;;) {
        run += std::strcspn(p + run, inside ? "'" : "'\n\r");
        if (p[run] != '\'') break;
        inside = !inside;
        ++run;
    }
    if (p[run] != '\n' && p[run] != '\r') return false;  // the packet ends first
    const char* next = p + run + 1;
    while (is_blank(*next)) ++next;
    if (*next == '\0') return false;  // the blanks may go on in the next packet
    if (!line_room(static_cast<int64_t>(run))) {
        *code = parse_error(kTooLong);
        return true;
    }
    std::memcpy(line_buffer, p, run);
    in->offset += static_cast<uint32_t>(next - p);
    in->packet_pos = next;
    *code = finish_line(static_cast<int64_t>(run), line, rest);
    return true;
}

int16_t read_line(INPUT* in, const char** line, const char** rest) {
    int16_t code = PSUCCESS;
    if (read_plain_line(in, line, rest, &code)) return code;
    if (in_readc(in) == 0) internal_error_direct("in_line", __LINE__, "in_line() called with no data");
    // An INPUT of no known source was reported by in_readc; it has no lines.
    if (in->sourcetype != SOURCE_PACKETS && in->sourcetype != SOURCE_STRING)
        return parse_error(kEmptyLine);

    skip_blanks(in);
    int64_t length = 0;
    INPUT end = *in;
    if (find_line_end(end, &length) == LineEnd::OpenQuote)
        return parse_error("Read Prospero message with an unterminated quote");
    if (!line_room(length)) return parse_error(kTooLong);
    // The characters are copied raw: quotes and quoted line ends stay. A
    // line that ends in the packet it starts in is copied in one piece.
    if (in->sourcetype == SOURCE_STRING) {
        std::memcpy(line_buffer, in->string_pos, static_cast<size_t>(length));
        *in = end;
    } else if (end.packet == in->packet) {
        std::memcpy(line_buffer, in->packet_pos, static_cast<size_t>(length));
        *in = end;
    } else {
        in_take(in, line_buffer, length);
    }
    if (!pass_line_end(in)) return parse_error("Read Prospero message with a line that was not LF terminated.");
    return finish_line(length, line, rest);
}

}  // namespace

int16_t in_line(INPUT* in, const char** line, const char** rest) { return read_line(in, line, rest); }

TOKEN* tk_split_words(const char* text) {
    TOKEN* list = nullptr;
    while (text != nullptr) {
        // A word without a quote is the run up to the next white space; the
        // scanner is needed only where a quote opens.
        const char* end = text;
        while (chars::in(chars::kUnquotedWord, *end)) ++end;
        if (*end != '\'') {
            if (end == text) break;  // no word here
            list = tk_append_n(text, static_cast<size_t>(end - text), list);
            if (!is_blank(*end)) break;  // nothing follows the word
            while (is_blank(*end)) ++end;
            text = end;
            continue;
        }
        const int16_t n = qsscanf(text, "%'&s %r", &word_buffer, &text);
        if (n < 1) break;
        list = tk_append(word_buffer, list);
        if (n < 2) break;
    }
    return list;
}

TOKEN* tk_split_path(const char* text) {
    TOKEN* list = nullptr;
    while (text != nullptr) {
        const int16_t n = qsscanf(text, "%&'[^/ \t]/%r", &component_buffer, &text);
        if (n < 1) break;
        list = tk_append(component_buffer, list);
        if (n < 2) break;
    }
    return list;
}

TOKEN* tk_split_components(const char* text) {
    TOKEN* words = tk_split_words(text);
    if (words == nullptr || words->next != nullptr) return words;
    tk_release_list(words);
    return tk_split_path(text);
}
