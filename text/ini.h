// The settings file format: sections in square brackets holding key=value
// lines. Section and key names compare without regard to case; blanks
// around names and values are not part of them, and a value in double
// quotes is the text between them (the writer quotes a value with blanks at
// either end, or one in double quotes itself). A write replaces one key's
// value and keeps every other byte of the file; it creates the section and
// the file when missing, and replaces the file atomically (temporary file,
// then rename) with mode 0600. A symbolic link at the path stays: the file
// it leads to is the one replaced. Only a regular file of text
// is a settings file: a directory, a device, a FIFO or a file holding NUL
// octets reads as a missing file and is never written over.
#pragma once

#include <string>
#include <utility>
#include <vector>

// The value of key, cut to max_chars characters, or fallback when the key
// (or the file) is missing.
std::string ini_read_string(const std::string& path, const char* section, const char* key,
                            const char* fallback, size_t max_chars);

// The leading decimal number of the value (blanks and a sign allowed, trailing
// text ignored), or fallback when the key is missing or holds no number that
// fits an int.
int ini_read_int(const std::string& path, const char* section, const char* key, int fallback);

// The key names of a section in file order, as they fit into a list of
// max_bytes octets of NUL-terminated names.
std::vector<std::string> ini_key_names(const std::string& path, const char* section, size_t max_bytes);

// Whether the file has a header line naming section (it may hold no key).
bool ini_has_section(const std::string& path, const char* section);

// True when path is a settings file that can be read: a regular file of
// text, opened without waiting. Otherwise why receives the reason, or is
// left empty when the file is missing.
bool ini_file_usable(const std::string& path, std::string* why);

// Sets key to value; a line end in value would start a line of its own and
// a NUL octet would make the file unreadable, so the value is cut at either. Returns false when the file could not be written.
bool ini_write_string(const std::string& path, const char* section, const char* key, const std::string& value);

// Takes key (every line of it in section) out of the file; true when the
// file no longer holds it (also when it never did).
bool ini_remove_key(const std::string& path, const char* section, const char* key);
// Sets several keys of one section, in one replacement of the file.
bool ini_write_strings(const std::string& path, const char* section,
                       const std::vector<std::pair<std::string, std::string>>& entries);
