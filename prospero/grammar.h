// The line grammar of directory messages: LINK, ID, ATTRIBUTE and FILTER
// descriptions, read into records and written back as text.
#pragma once

#include <cstdint>

#include "prospero/records.h"
#include "prospero/request.h"
#include "text/input.h"

constexpr int GRAMMAR_WORD_SIZE = 415;      // ID type and filter words
constexpr int GRAMMAR_TIME_SIZE = 20;       // DEST-EXP time text
constexpr int GRAMMAR_MARKS_SIZE = 100;     // '>' marks of an ATTRIBUTE line
constexpr int GRAMMAR_PRECEDENCE_SIZE = 40;
constexpr int GRAMMAR_NATURE_SIZE = 12;

// args == nullptr: the caller takes no filter arguments.
int16_t read_link(INPUT* in, const char* line, const char* text, int nesting, VLINK** out, TOKEN** args);
int16_t read_ids(INPUT* in, int32_t* remote_id);
int16_t read_attributes(INPUT* in, int nesting, ATTRIB** out);
int16_t read_attribute(INPUT* in, const char* line, const char* text, int nesting, ATTRIB* at);
int16_t read_filter(INPUT* in, const char* line, const char* text, int nesting, FILTER** out);

// The scans of a LINK description and of an ATTRIBUTE line's fields, with
// the results of qsscanf and these formats (counted-string targets as for
// %&s); texts without a quote, the common case, are read without the
// general scanner.
//   "%c %&s %'&s %&s %'&s %&s %'&s %d %r": type, six fields, version, rest
int16_t scan_link_fields(const char* text, char* type, char* fields[6], int16_t* version, const char** rest);
//   "%!!s %!!s %'&s %r%&'s %r" with GRAMMAR_PRECEDENCE_SIZE and
//   GRAMMAR_NATURE_SIZE: precedence, nature, name, rest, value type, after
int16_t scan_attribute_fields(const char* text, char* precedence, char* nature, char** name, const char** rest,
                              char** value_type, const char** after);

void write_attribute(OUTPUT* out, const ATTRIB* at, int nesting);
void write_filter(OUTPUT* out, const FILTER* fl, int nesting);
void write_link(OUTPUT* out, const VLINK* vl, int nesting, const TOKEN* args);
void write_sequence(OUTPUT* out, const TOKEN* words);
