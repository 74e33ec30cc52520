#include "text/lines.h"

#include "text/diag.h"
#include "text/perr.h"
#include "text/qformat.h"
#include "text/qscan.h"

namespace {

char* line_buffer = nullptr;
char* word_buffer = nullptr;
char* component_buffer = nullptr;

int16_t parse_error(const char* message) {
    qformat(p_error_text, P_ERROR_TEXT_SIZE, "%s", message);
    return PARSE_ERROR;
}

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

int16_t read_line(INPUT* in, const char** line, const char** rest) {
    if (in_first_word(in) == nullptr)
        internal_error_direct("in_line", __LINE__, "in_line() called with no data");

    INPUT end;
    if (in_scan(in, "%~%r%'*(^\n\r)%r", in, &end) < 2)
        return parse_error("Read Prospero message with an unterminated quote");

    const int64_t length = in->sourcetype == SOURCE_STRING
                               ? static_cast<int64_t>(end.string_pos - in->string_pos)
                               : static_cast<int64_t>(end.offset) - static_cast<int64_t>(in->offset);
    // A reply holds at most 65535 packets of 1533 octets, far below 2^31.
    if (st_size(line_buffer) < length + 1) {
        st_release(line_buffer);
        line_buffer = st_new(static_cast<int32_t>(length + 1));
    }
    for (int64_t i = 0; i < length; ++i) {
        line_buffer[i] = static_cast<char>(in_readc(in));
        in_advance(in);
    }
    int64_t n = length;
    while (n > 1 && is_space(line_buffer[n - 1])) --n;
    line_buffer[n] = '\0';

    if (in_scan(in, "%R", in) < 1)
        return parse_error("Read Prospero message with a line that was not LF terminated.");

    *line = line_buffer;
    const char* after = line_buffer;
    if (qsscanf(line_buffer, "%*'s%~%r", &after) < 1 || after == line_buffer)
        return parse_error("Read Prospero message with an empty line.");
    *rest = after;
    return PSUCCESS;
}

}  // namespace

int16_t in_line(INPUT* in, const char** line, const char** rest) {
    // %r hands back a position as an INPUT here, whatever the source.
    const int16_t origin = in->origin;
    if (origin == INPUT_ORIGIN_STRING) in->origin = 0;
    const int16_t code = read_line(in, line, rest);
    in->origin = origin;
    return code;
}

TOKEN* tk_split_words(const char* text) {
    TOKEN* list = nullptr;
    while (text != nullptr) {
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
