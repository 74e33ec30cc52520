/*
 * Allocates, frees and copies the directory records (attributes, filters, links, access entries,
 * file info and authentication) and maps grammar words to codes and back. Records come from
 * block_new and go back through block_delete, each free function first releasing the strings and
 * nested lists that the record holds. A few common type words are prebuilt as shared strings that
 * pr_shared_word hands out, and vl_alloc starts each link with three of them. The lookups return 0
 * or a fallback text for an unknown word or code, which the grammar reader treats as a malformed
 * line.
 */
#include "prospero/records.h"

#include <array>
#include <cstring>
#include <iterator>
#include <string_view>

#include "text/blocks.h"
#include "text/diag.h"
#include "text/list.h"

namespace {

// Reports an allocation failure under the given module and line but still returns nullptr, so
// every caller of an *_alloc function has to check the result.
template <class T>
T* allocate(const char* module, int line) {
    T* x = block_new<T>();
    if (x == nullptr) internal_error(module, line, "Out of Memory");
    return x;
}

struct NamedCode {
    std::string_view name;
    int code;
};

// A FIELD attribute whose name appears here gets its value type from this table. read_attribute
// then takes the whole rest of the line as the value, unless the line names the same type itself.
// A name not listed gives 0.
constexpr NamedCode kFieldTypes[] = {
    {"ACCESS-METHOD", ATR_SEQUENCE}, {"BASE-TYPE", ATR_SEQUENCE}, {"CLOSURE", ATR_LINK},
    {"DEST-EXP", ATR_SEQUENCE},      {"FILTER", ATR_FILTER},      {"HOST", ATR_SEQUENCE},
    {"HOST-TYPE", ATR_SEQUENCE},     {"HSONAME", ATR_SEQUENCE},   {"HSONAME-TYPE", ATR_SEQUENCE},
    {"ID", ATR_SEQUENCE},            {"LINK-TYPE", ATR_SEQUENCE}, {"NAME-COMPONENT", ATR_SEQUENCE},
    {"OWNER", ATR_SEQUENCE},         {"TARGET", ATR_SEQUENCE},    {"TTL", ATR_SEQUENCE},
    {"VERSION", ATR_SEQUENCE},
};

// ASCII and SEQUENCE both map to ATR_SEQUENCE. name_of returns the first matching row, so an
// attribute read as ASCII is written back as SEQUENCE.
constexpr NamedCode kValueTypes[] = {
    {"FILTER", ATR_FILTER}, {"LINK", ATR_LINK}, {"SEQUENCE", ATR_SEQUENCE}, {"ASCII", ATR_SEQUENCE}};

constexpr NamedCode kPrecedences[] = {{"OBJECT", ATR_PREC_OBJECT},
                                      {"LINK", ATR_PREC_LINK},
                                      {"CACHED", ATR_PREC_CACHED},
                                      {"REPLACEMENT", ATR_PREC_REPLACE},
                                      {"ADDITIONAL", ATR_PREC_ADD}};

// A linear search by exact, case-sensitive comparison; 0 when the name is absent.
template <size_t N>
int code_of(const NamedCode (&table)[N], std::string_view name) {
    for (const auto& row : table)
        if (row.name == name) return row.code;
    return 0;
}

template <size_t N>
const char* name_of(const NamedCode (&table)[N], int code, const char* unknown) {
    for (const auto& row : table)
        if (row.code == code) return row.name.data();  // every name is a whole literal
    return unknown;
}

constexpr std::string_view kSharedWords[] = {
    "FILE", "DIRECTORY", "INTERNET-D", "ASCII", "SIZE", "UNIX-MODES", "LAST-MODIFIED", "AR_H_IP_ADDR", "AR_H_LAST_MOD",
};

// Runs during constant initialization, as constinit requires, so the shared strings exist before
// any code asks for them.
template <size_t N>
constexpr std::array<SharedString, N> shared_strings(const std::string_view (&words)[N]) {
    std::array<SharedString, N> strings{};
    for (size_t i = 0; i < N; ++i) strings[i] = st_shared(words[i]);
    return strings;
}

// Written nowhere: records hold them as their own strings, never released.
constinit std::array<SharedString, std::size(kSharedWords)> kShared = shared_strings(kSharedWords);

}  // namespace

// Returns the prebuilt text for one of the shared words, or nullptr for any other word; callers
// then fall back to a counted copy.
char* pr_shared_word(std::string_view word) {
    for (size_t i = 0; i < std::size(kSharedWords); ++i)
        if (kSharedWords[i] == word) return kShared[i].text();
    return nullptr;
}

ATTRIB* at_alloc() { return allocate<ATTRIB>("atalloc", __LINE__); }

// avtype selects which member of the value union is released, so it must match the member that was
// actually set. ATR_NONE leaves the union alone.
void at_free(ATTRIB* at) {
    if (at == nullptr) return;
    st_release(at->name);
    switch (at->avtype) {
        case ATR_NONE:
            break;
        case ATR_FILTER:
            fl_free(at->value.filter);
            break;
        case ATR_LINK:
            vl_free(at->value.link);
            break;
        case ATR_SEQUENCE:
            tk_release_list(at->value.sequence);
            break;
        default:
            internal_error("atalloc", __LINE__, "Illegal avtype");
            break;
    }
    block_delete(at);
}

void at_free_list(ATTRIB* list) { list_free(list, at_free); }

// A filter or link value is copied on its own (whole_list false), not with the entries chained
// after it.
ATTRIB* at_copy(const ATTRIB* at) {
    ATTRIB* copy = at_alloc();
    if (copy == nullptr) return nullptr;
    copy->precedence = at->precedence;
    copy->nature = at->nature;
    copy->avtype = at->avtype;
    copy->name = stcopy(at->name);
    switch (at->avtype) {
        case ATR_FILTER:
            copy->value.filter = at->value.filter ? fl_copy(at->value.filter, false) : nullptr;
            break;
        case ATR_LINK:
            copy->value.link = at->value.link ? vl_copy(at->value.link, false) : nullptr;
            break;
        case ATR_SEQUENCE:
            copy->value.sequence = tk_copy_list(at->value.sequence);
            break;
        default:
            break;
    }
    return copy;
}

// An entry whose copy fails is dropped without notice, so the copy can be shorter than the
// original.
ATTRIB* at_copy_list(const ATTRIB* list) {
    ATTRIB* copy = nullptr;
    for (const ATTRIB* at = list; at != nullptr; at = at->next) {
        ATTRIB* one = at_copy(at);
        if (one != nullptr) list_append(copy, one);
    }
    return copy;
}

FILTER* fl_alloc() { return allocate<FILTER>("flalloc", __LINE__); }

// Takes the pointer by reference and sets the caller's pointer to null once the filter is gone.
void fl_free(FILTER*& fl) {
    if (fl == nullptr) return;
    st_release(fl->name);
    vl_free(fl->link);
    tk_release_list(fl->args);
    block_delete(fl);
    fl = nullptr;
}

void fl_free_list(FILTER*& list) {
    while (list != nullptr) {
        FILTER* one = list;
        list = list->next;
        fl_free(one);
    }
}

// With whole_list false only the first filter is copied. An allocation failure ends the loop and
// returns the entries copied so far.
FILTER* fl_copy(const FILTER* fl, bool whole_list) {
    FILTER* copy = nullptr;
    for (const FILTER* f = fl; f != nullptr; f = whole_list ? f->next : nullptr) {
        FILTER* one = fl_alloc();
        if (one == nullptr) break;
        one->name = stcopy(f->name);
        one->link = f->link ? vl_copy(f->link, false) : nullptr;
        one->type = f->type;
        one->execution_location = f->execution_location;
        one->pre_or_post = f->pre_or_post;
        one->args = tk_copy_list(f->args);
        list_append(copy, one);
    }
    return copy;
}

// These defaults are what read_link overwrites through store_word.
VLINK* vl_alloc() {
    VLINK* vl = allocate<VLINK>("vlalloc", __LINE__);
    if (vl == nullptr) return nullptr;
    vl->target = pr_shared_word("FILE");
    vl->host_type = pr_shared_word("INTERNET-D");
    vl->hsoname_type = pr_shared_word("ASCII");
    return vl;
}

void access_free_list(ACCESS_ENTRY* list) {
    list_free(list, [](ACCESS_ENTRY* ae) {
        st_release(ae->method);
        st_release(ae->rights);
        tk_release_list(ae->principals);
        block_delete(ae);
    });
}

void file_info_free_list(FILE_INFO* list) {
    list_free(list, [](FILE_INFO* fi) {
        access_free_list(fi->access);
        vl_free_list(fi->backlinks);
        vl_free_list(fi->forward);
        at_free_list(fi->attributes);
        block_delete(fi);
    });
}

// A link whose pinned count is nonzero is left in place along with everything it owns.
void vl_free(VLINK* vl) {
    if (vl == nullptr || vl->pinned != 0) return;
    st_release(vl->name);
    st_release(vl->target);
    fl_free_list(vl->filters);
    vl_free_list(vl->replicas);
    st_release(vl->host_type);
    st_release(vl->host);
    st_release(vl->hsoname_type);
    st_release(vl->hsoname);
    at_free_list(vl->ids);
    access_free_list(vl->access);
    at_free_list(vl->attributes);
    file_info_free_list(vl->file_info);
    block_delete(vl);
}

void vl_free_list(VLINK* list) {
    // Stops at the first pinned link, leaving that link and all links after it unfreed.
    while (list != nullptr && list->pinned == 0) {
        VLINK* next = list->next;
        vl_free(list);
        list = next;
    }
}

// Uses allocate rather than vl_alloc, so no shared defaults are installed. Attributes, access
// entries, replicas and file info are not copied, and pinned stays at its zeroed value.
VLINK* vl_copy(const VLINK* vl, bool whole_list) {
    VLINK* copy = nullptr;
    for (const VLINK* v = vl; v != nullptr; v = whole_list ? v->next : nullptr) {
        VLINK* one = allocate<VLINK>("vlalloc", __LINE__);
        if (one == nullptr) break;
        one->name = stcopy(v->name);
        one->target = stcopy(v->target);
        one->host_type = stcopy(v->host_type);
        one->host = stcopy(v->host);
        one->hsoname_type = stcopy(v->hsoname_type);
        one->hsoname = stcopy(v->hsoname);
        one->link_type = v->link_type;
        one->expansion = v->expansion;
        one->version = v->version;
        one->remote_id = v->remote_id;
        one->dest_exp = v->dest_exp;
        one->ids = at_copy_list(v->ids);
        one->filters = fl_copy(v->filters, true);
        list_append(copy, one);
    }
    return copy;
}

PAUTH* pa_alloc() { return allocate<PAUTH>("paalloc", __LINE__); }

void pa_free(PAUTH* pa) {
    if (pa == nullptr) return;
    st_release(pa->authenticator);
    tk_release_list(pa->principals);
    block_delete(pa);
}

// Leading blanks and one sign are accepted, and digits are read until the first non-digit; text
// with no digits gives 0. The result wraps modulo 2^32. For example, "  -12x" gives v = 12 and
// returns 0u - 12 = 4294967284, which read_ids casts back to -12.
uint32_t pr_decimal(const char* s) {
    while (*s == ' ' || *s == '\t') ++s;
    bool negative = false;
    if (*s == '+' || *s == '-') negative = *s++ == '-';
    uint32_t v = 0;
    for (; *s >= '0' && *s <= '9'; ++s) v = v * 10u + static_cast<uint32_t>(*s - '0');
    return negative ? 0u - v : v;
}

uint8_t field_value_type(std::string_view name) { return static_cast<uint8_t>(code_of(kFieldTypes, name)); }
uint8_t value_type_code(std::string_view name) { return static_cast<uint8_t>(code_of(kValueTypes, name)); }
const char* value_type_name(uint8_t code) {
    return name_of(kValueTypes, code, "UNKNOWN-TYPE-NAME-PLEASE-COMPLAIN-TO-THE-MAINTAINER");
}
// 0 for an unknown precedence; read_attribute rejects the line on that value.
char precedence_code(std::string_view name) { return static_cast<char>(code_of(kPrecedences, name)); }
const char* precedence_name(char code) {
    return name_of(kPrecedences, code, "UNKNOWN-APPLIES-TO-VALUE-PLEASE-COMPLAIN-TO-THE-MAINTAINER");
}
