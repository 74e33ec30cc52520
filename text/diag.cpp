/*
 * Diagnostic lines go through the replaceable debug_sink, and debug_message formats them into a
 * fixed buffer first. An internal error is passed to internal_error_handler when one is set and
 * yields 255; without a handler it is printed to standard error and the program aborts.
 */
#include "text/diag.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

int16_t debug_level = 0;
DebugSink debug_sink = debug_sink_default;
InternalErrorHandler internal_error_handler = nullptr;

void debug_sink_default(const char* text) {
    // The environment is checked on every call.
    if (std::getenv("VESTIGOR_DEBUG") == nullptr) return;
    std::fputs(text, stderr);
    // Most diagnostics carry no line end of their own; keep one per line.
    size_t n = 0;
    while (text[n] != '\0') ++n;
    if (n == 0 || text[n - 1] != '\n') std::fputc('\n', stderr);
}

void debug_show(const char* text) {
    if (debug_sink != nullptr && text != nullptr) debug_sink(text);
}

void debug_message(const char* format, ...) {
    char line[DEBUG_MESSAGE_MAX + 1];
    va_list ap;
    va_start(ap, format);
    // Longer text is cut: a 200-character message keeps its first 127 characters plus the NUL.
    std::vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    debug_show(line);
}

int16_t internal_error_direct(const char* source, int line, const char* message) {
    if (internal_error_handler != nullptr) {
        internal_error_handler(source, line, message);
        return 255;
    }
    std::fprintf(stderr, "%s:%d - %s\n", source, line, message);
    // abort does not return, so no value follows.
    std::abort();
}

int16_t internal_error(const char* source, int line, const char* message) {
    debug_message("Internal error at %s:%d: %s", source, line, message);
    return internal_error_direct(source, line, message);
}
