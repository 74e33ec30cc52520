// Logical lines of a reply and the tokenisers for quoted words and paths.
#pragma once

#include <cstdint>

#include "text/counted.h"
#include "text/input.h"

// Reads the next logical line (a line end inside a quoted section does not end
// it). On success returns 0, sets line to the line (valid until the next
// call) and rest to the position after its first word and the blanks after
// it, and leaves in at the start of the next line. On failure returns 101
// with the protocol error text set.
int16_t in_line(INPUT* in, const char** line, const char** rest);

TOKEN* tk_split_words(const char* text);
TOKEN* tk_split_path(const char* text);
TOKEN* tk_split_components(const char* text);
