// The line grammar of directory messages: LINK, ID, ATTRIBUTE and FILTER
// descriptions, read into records and written back as text.
#pragma once

#include <cstdint>
#include <string_view>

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

// The fields of a LINK description as qsscanf reads them with
// "%c %&s %'&s %&s %'&s %&s %'&s %d %r": the type, the six words (target,
// name, host type, host, hsoname type, hsoname), the version and the rest.
// The words are read without the general scanner: a word without quotes is a
// view of the text itself, a quoted one a view of a buffer that the next
// scan of a link overwrites. Only the fields that the result counts are set.
struct LinkFields {
    char type = 0;
    std::string_view words[6];
    int16_t version = 0;
    const char* rest = nullptr;
};
int16_t scan_link_fields(const char* text, LinkFields* f);

// The fields of an ATTRIBUTE line as qsscanf reads them with
// "%!!s %!!s %'&s %r%&'s %r" (GRAMMAR_PRECEDENCE_SIZE and
// GRAMMAR_NATURE_SIZE): precedence, nature, name, the rest after the name,
// the value type word that may open the rest and the text after it. Views as
// for a link.
struct AttributeFields {
    std::string_view precedence, nature, name, value_type;
    const char* rest = nullptr;
    const char* after = nullptr;
};
int16_t scan_attribute_fields(const char* text, AttributeFields* f);

void write_attribute(OUTPUT* out, const ATTRIB* at, int nesting);
void write_filter(OUTPUT* out, const FILTER* fl, int nesting);
void write_link(OUTPUT* out, const VLINK* vl, int nesting, const TOKEN* args);
void write_sequence(OUTPUT* out, const TOKEN* words);
