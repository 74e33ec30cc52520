// The quoted formatter: printf-like output with the protocol's economical
// quoting, truncated to the buffer and always terminated.
#pragma once

#include <cstdarg>
#include <cstdint>

// Arguments: %d %x %X %c take an int (the low 16 bits are used); with l an
// int32_t; %s a non-null const char*. Writes the first size characters of the
// output (the last byte of the buffer is always NUL when size >= 1) and
// returns the length of the whole output including its NUL.
int32_t vqformat(char* buffer, int32_t size, const char* format, va_list ap);
int32_t qformat(char* buffer, int32_t size, const char* format, ...);
