// The logical-line reader written plainly with the quoted scanner, one
// character at a time: the definition in_line must keep, for tests and fuzz
// targets that compare the two on the same input.
#pragma once

#include <cstdint>
#include <string>

#include "text/input.h"

struct ReferenceLine {
    int16_t code = 0;
    std::string line;
    std::string rest;
    std::string error;  // the protocol error text after a failure
};

// Reads the next logical line from in as in_line is defined to.
ReferenceLine reference_in_line(INPUT* in);
