// Reading a file of untrusted text whole (a settings file, a listing).
// Opening never waits (a FIFO without a writer would hold the reader for
// ever); only a regular file is read, and never more than a bound. And
// writing a new private file whole.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

constexpr int16_t WHOLE_FILE_READ = 0;         // text holds the file
constexpr int16_t WHOLE_FILE_CANNOT_OPEN = 1;  // error holds the reason
constexpr int16_t WHOLE_FILE_CANNOT_READ = 2;  // error holds the reason
constexpr int16_t WHOLE_FILE_NOT_REGULAR = 3;  // mode holds what the file is
constexpr int16_t WHOLE_FILE_TOO_LARGE = 4;    // more octets than the bound

struct WHOLE_FILE {
    std::string text;  // empty unless the file was read
    int error = 0;     // errno of the call that failed
    mode_t mode = 0;   // the file's type and permissions, once known
};

// Reads the regular file at path, of at most most octets (a file that grows
// past the bound while it is read is refused too).
int16_t whole_file_read(const std::string& path, size_t most, WHOLE_FILE* f);

// Writes text into a new file of mode 0600 named after name_template (a
// path ending in "XXXXXX", as mkstemp wants), on disk when the call
// returns. The file's path, or empty (errno set) when it could not be made
// or written; nothing is left behind then.
std::string whole_file_write_new(const std::string& name_template, const std::string& text);

// What a file that is no regular file is, as in "it is a directory".
const char* whole_file_kind(mode_t mode);
