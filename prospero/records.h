// The Prospero records: links, attributes, filters, directories and the
// request authenticator, with their allocation, copy and release operations
// and the attribute vocabulary tables.
#pragma once

#include <cstdint>
#include <string_view>

#include "text/counted.h"

struct FILTER;
struct VLINK;

// Value kinds of an attribute.
constexpr uint8_t ATR_NONE = 0;
constexpr uint8_t ATR_FILTER = 1;
constexpr uint8_t ATR_LINK = 2;
constexpr uint8_t ATR_SEQUENCE = 3;

// Precedence letters.
constexpr char ATR_PREC_OBJECT = 'O';
constexpr char ATR_PREC_LINK = 'L';
constexpr char ATR_PREC_CACHED = 'C';
constexpr char ATR_PREC_REPLACE = 'R';
constexpr char ATR_PREC_ADD = 'A';

// Nature letters.
constexpr char ATR_NATURE_FIELD = 'F';
constexpr char ATR_NATURE_APPLICATION = 'A';
constexpr char ATR_NATURE_INTRINSIC = 'I';

struct ATTRIB {
    char precedence = ATR_PREC_OBJECT;
    char nature = 0;
    uint8_t avtype = ATR_NONE;
    char* name = nullptr;
    // Only the member that avtype names is in use.
    struct {
        FILTER* filter = nullptr;
        VLINK* link = nullptr;
        TOKEN* sequence = nullptr;
    } value;
    ATTRIB* prev = nullptr;
    ATTRIB* next = nullptr;
};

// Filter types, places of execution and pre/post.
constexpr int16_t FIL_DIRECTORY = 1;
constexpr int16_t FIL_HIERARCHY = 2;
constexpr int16_t FIL_OBJECT = 3;
constexpr int16_t FIL_UPDATE = 4;
constexpr int16_t FIL_SERVER = 1;
constexpr int16_t FIL_CLIENT = 2;
constexpr int16_t FIL_PRE = 1;
constexpr int16_t FIL_POST = 2;

struct FILTER {
    char* name = nullptr;
    VLINK* link = nullptr;
    int16_t type = 0;
    int16_t execution_location = 0;
    int16_t pre_or_post = 0;
    TOKEN* args = nullptr;
    FILTER* prev = nullptr;
    FILTER* next = nullptr;
};

// Access-control entries and file information have slots in links and
// directories; this client never fills them but releases what is there.
struct ACCESS_ENTRY {
    char* method = nullptr;
    char* rights = nullptr;
    TOKEN* principals = nullptr;
    ACCESS_ENTRY* prev = nullptr;
    ACCESS_ENTRY* next = nullptr;
};

struct FILE_INFO {
    ACCESS_ENTRY* access = nullptr;
    VLINK* backlinks = nullptr;
    VLINK* forward = nullptr;
    ATTRIB* attributes = nullptr;
    FILE_INFO* prev = nullptr;
    FILE_INFO* next = nullptr;
};

// Union-link expansion states.
constexpr int16_t UL_NOT_EXPANDED = 0;
constexpr int16_t UL_EXPANDED = 1;
constexpr int16_t UL_FAILED = -1;
constexpr int16_t UL_PLACEHOLDER = 2;
constexpr int16_t UL_DUPLICATE = 3;

struct VLINK {
    int16_t pinned = 0;
    char* name = nullptr;
    char link_type = 'L';
    int16_t expansion = UL_NOT_EXPANDED;
    char* target = nullptr;
    FILTER* filters = nullptr;
    VLINK* replicas = nullptr;
    char* host_type = nullptr;
    char* host = nullptr;
    char* hsoname_type = nullptr;
    char* hsoname = nullptr;
    int32_t version = 0;
    int32_t remote_id = 0;
    ATTRIB* ids = nullptr;
    ACCESS_ENTRY* access = nullptr;
    int32_t dest_exp = 0;
    ATTRIB* attributes = nullptr;
    FILE_INFO* file_info = nullptr;
    VLINK* prev = nullptr;
    VLINK* next = nullptr;
};

struct GETDIR_STATE;

constexpr uint16_t VDIR_UNSORTED = 0x1;

struct VDIR {
    uint16_t flags = 0;
    ACCESS_ENTRY* access = nullptr;
    FILE_INFO* file_info = nullptr;
    VLINK* links = nullptr;
    VLINK* ulinks = nullptr;
    GETDIR_STATE* pending = nullptr;
    int16_t status = 0;
    ATTRIB* attributes = nullptr;
};

constexpr int16_t PA_UNAUTHENTICATED = 1;

struct PAUTH {
    int16_t type = 0;
    char* authenticator = nullptr;
    TOKEN* principals = nullptr;
    PAUTH* next = nullptr;
};

ATTRIB* at_alloc();
void at_free(ATTRIB* at);
void at_free_list(ATTRIB* list);
ATTRIB* at_copy(const ATTRIB* at);
ATTRIB* at_copy_list(const ATTRIB* list);

FILTER* fl_alloc();
void fl_free(FILTER*& fl);          // releases that one filter; the pointer is emptied
void fl_free_list(FILTER*& list);   // releases every filter; the head is emptied
FILTER* fl_copy(const FILTER* fl, bool whole_list);

VLINK* vl_alloc();
void vl_free(VLINK* vl);
void vl_free_list(VLINK* list);
VLINK* vl_copy(const VLINK* vl, bool whole_list);

PAUTH* pa_alloc();
void pa_free(PAUTH* pa);

// Releases the access and file-information lists of a link or directory.
void access_free_list(ACCESS_ENTRY* list);
void file_info_free_list(FILE_INFO* list);

// The words many links hold, as shared counted strings (text/counted.h): a
// link's default target, host type and hsoname type, the other target, and
// the names of the attributes an Archie server sends with every link.
// Nothing for any other word.
char* pr_shared_word(std::string_view word);

// A decimal number as the protocol writes them: leading blanks and a sign
// accepted, ending at the first non-digit, wrapped to 32 bits.
uint32_t pr_decimal(const char* text);

// Lookups by a name, which may be a word inside a longer text; 0 for a name
// not in the table.
uint8_t field_value_type(std::string_view name);
uint8_t value_type_code(std::string_view name);
const char* value_type_name(uint8_t code);
char precedence_code(std::string_view name);
const char* precedence_name(char code);
