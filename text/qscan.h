// The quoted scanner: a scanf-like format language that knows the protocol's
// quoting convention, buffer sizes with overflow policies, and allocation into
// counted strings.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "text/input.h"

// Result values besides the count of conversions.
constexpr int16_t QSCAN_INT_OVERFLOW = -1;
constexpr int16_t QSCAN_BUFFER_OVERFLOW = -2;

// Argument types: %d takes int16_t* (%ld int32_t*); %c %s %[ %( %S a char*
// buffer, %&s and %&[ a char** counted-string target; sizes taken from the
// arguments (!! $$ __) an int; %r and %R a const char** for a string scanned
// by qsscanf, otherwise an INPUT*.
int16_t vqscanf(INPUT* in, const char* format, va_list ap);
int16_t qsscanf(const char* text, const char* format, ...);
int16_t in_scan(INPUT* in, const char* format, ...);

// Number of data characters of the field at the read position whose
// characters belong to set (a 256-entry table), under the quoting convention;
// -1 when the input ends inside a quoted section.
int32_t inpsetspn(const bool* set, const INPUT* in, bool inside);
