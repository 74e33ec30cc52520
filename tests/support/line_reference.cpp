/*
 * Reads one logical line step by step. It skips leading space and finds the end of a line whose
 * quoted parts may span newlines. It then copies that many characters one at a time, trims
 * trailing space, requires a line ending, and skips the first quoted word so that rest is what
 * follows it. Each failure returns PARSE_ERROR with the matching protocol message.
 */
#include "tests/support/line_reference.h"

#include "text/perr.h"
#include "text/qformat.h"
#include "text/qscan.h"

namespace {

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

ReferenceLine failure(const char* message) {
    ReferenceLine r;
    r.code = PARSE_ERROR;
    r.error = message;
    return r;
}

}  // namespace

ReferenceLine reference_in_line(INPUT* in) {
    // %r hands back a position as an INPUT here, whatever the source.
    const int16_t origin = in->origin;
    // origin stays 0 during the scans below; Restore puts the caller's value back on every return
    // path.
    in->origin = 0;
    struct Restore {
        INPUT* in;
        int16_t origin;
        ~Restore() { in->origin = origin; }
    } restore{in, origin};

    INPUT end;
    if (in_scan(in, "%~%r%'*(^\n\r)%r", in, &end) < 2)
        return failure("Read Prospero message with an unterminated quote");
    // The line's length comes from string positions for a string source and from offsets
    // otherwise.
    const int64_t length = in->sourcetype == SOURCE_STRING
                               ? static_cast<int64_t>(end.string_pos - in->string_pos)
                               : static_cast<int64_t>(end.offset) - static_cast<int64_t>(in->offset);
    std::string line;
    for (int64_t i = 0; i < length; ++i) {
        line += static_cast<char>(in_readc(in));
        in_advance(in);
    }
    while (line.size() > 1 && is_space(line.back())) line.pop_back();
    if (in_scan(in, "%R", in) < 1)
        return failure("Read Prospero message with a line that was not LF terminated.");
    const char* after = line.c_str();
    // after left at the start of the line means no first word was read, which counts as an empty
    // line.
    if (qsscanf(line.c_str(), "%*'s%~%r", &after) < 1 || after == line.c_str())
        return failure("Read Prospero message with an empty line.");
    ReferenceLine r;
    r.line = line;
    r.rest = after;
    return r;
}
