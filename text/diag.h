// Levelled diagnostics and the internal-error channel.
#pragma once

#include <cstdint>

// Verbosity of the diagnostics; 0 = none. Emitting places compare it with
// their own thresholds.
extern int16_t debug_level;

// Longest diagnostic text debug_message hands on (the terminating NUL aside).
constexpr int DEBUG_MESSAGE_MAX = 127;

// Receives every diagnostic line. The default writes to standard error when
// the environment variable VESTIGOR_DEBUG is set and drops the line otherwise.
using DebugSink = void (*)(const char* text);
extern DebugSink debug_sink;
void debug_sink_default(const char* text);

void debug_show(const char* text);
void debug_message(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Called on an internal error; when empty the program ends at once.
using InternalErrorHandler = void (*)(const char* source, int line, const char* message);
extern InternalErrorHandler internal_error_handler;

// Emits "Internal error at %s:%d: %s", then calls the handler and returns 255.
// Without a handler the program ends.
int16_t internal_error(const char* source, int line, const char* message);

// The same report without the diagnostic line, for the scanner, the input
// sources and the line reader. Returns 255 when the handler returns.
int16_t internal_error_direct(const char* source, int line, const char* message);
