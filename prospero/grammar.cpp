#include "prospero/grammar.h"

#include <cstring>
#include <string>

#include "prospero/status.h"
#include "prospero/vlinsert.h"
#include "text/chars.h"
#include "text/diag.h"
#include "text/lines.h"
#include "text/list.h"
#include "text/qformat.h"
#include "text/qscan.h"
#include "text/timestamp.h"

namespace {

// A counted string that one reader fills by scanning and releases when done.
struct Field {
    char* s = nullptr;
    Field() = default;
    Field(const Field&) = delete;
    Field& operator=(const Field&) = delete;
    ~Field() { st_release(s); }
    const char* get() const { return s != nullptr ? s : ""; }
};

template <class... A>
int16_t fail(bool set_code, const char* format, A... args) {
    qformat(p_error_text, P_ERROR_TEXT_SIZE, format, args...);
    if (set_code) p_error_code = PARSE_ERROR;
    return PARSE_ERROR;
}

// Where quoted words of a LINK description (name, host, hsoname) and of an
// ATTRIBUTE line (name, value type) are decoded, grown to the longest met.
// Each is filled by one scan and copied out before the reader goes on to
// nested descriptions, so one set serves every nesting level.
std::string link_rooms[3];
std::string attribute_rooms[2];

const char* text_or_empty(const char* s) { return s != nullptr ? s : ""; }

bool begins(const char* s, const char* prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

// The number of '>' marks after the word ATTRIBUTE at the start of a first
// word; -1 when it is no attribute line, or its run of marks does not fit a
// GRAMMAR_MARKS_SIZE buffer (as a "ATTRIBUTE%!!(>)" scan would refuse it).
int attribute_marks(const char* first) {
    constexpr size_t kWord = sizeof "ATTRIBUTE" - 1;
    if (std::strncmp(first, "ATTRIBUTE", kWord) != 0) return -1;
    const size_t run = std::strspn(first + kWord, ">");
    return run < GRAMMAR_MARKS_SIZE ? static_cast<int>(run) : -1;
}

// The '>' marks of the line at the read position as attribute_marks gives
// them for its first word, read straight from the text where the word and
// the character after its marks lie in the current piece.
int next_attribute_marks(const INPUT* in) {
    constexpr std::string_view kWord = "ATTRIBUTE";
    if (const char* p = in_piece(in)) {
        size_t k = 0;
        while (k < kWord.size() && p[k] == kWord[k]) ++k;
        if (k < kWord.size() && p[k] != '\0') return -1;
        if (k == kWord.size()) {
            size_t run = 0;
            while (run < static_cast<size_t>(GRAMMAR_MARKS_SIZE) && p[k + run] == '>') ++run;
            if (run == static_cast<size_t>(GRAMMAR_MARKS_SIZE)) return -1;
            if (p[k + run] != '\0') return static_cast<int>(run);
        }
    }
    // The word runs on into the next packet.
    const char* first = in_first_word(in);
    return first != nullptr ? attribute_marks(first) : -1;
}

struct Word {
    const char* word;
    int16_t code;
};

constexpr Word kFilterTypes[] = {{"DIRECTORY", FIL_DIRECTORY}, {"HIERARCHY", FIL_HIERARCHY},
                                 {"OBJECT", FIL_OBJECT}, {"UPDATE", FIL_UPDATE}};
constexpr Word kLocations[] = {{"SERVER", FIL_SERVER}, {"CLIENT", FIL_CLIENT}};
constexpr Word kPrePost[] = {{"PRE", FIL_PRE}, {"POST", FIL_POST}};

template <size_t N>
int16_t code_of(const Word (&table)[N], const char* word) {
    for (const auto& w : table)
        if (std::strcmp(w.word, word) == 0) return w.code;
    return 0;
}

template <size_t N>
const char* word_of(const Word (&table)[N], int16_t code) {
    for (const auto& w : table)
        if (w.code == code) return w.word;
    return nullptr;
}

void marks(OUTPUT* out, int nesting) {
    for (int i = 0; i < nesting; ++i) out_printf(out, ">");
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The length of the plain word at p: the characters up to white space or the
// end (a scanned %s word where no quote occurs).
size_t word_length(const char* p) {
    size_t n = 0;
    while (chars::in(chars::kWord, p[n])) ++n;
    return n;
}

// Passes the blanks at p as a blank of a scan format does: false, with p
// unmoved, when no blank is there.
bool pass_blanks(const char*& p) {
    if (!is_blank(*p)) return false;
    while (is_blank(*p)) ++p;
    return true;
}

// A plain word for a fixed buffer of size octets: false when it does not fit
// (the scanner's %!!s then reports an overflow).
bool fits(size_t n, int size) { return n < static_cast<size_t>(size); }

// The plain word at p as a view, p moved past it.
std::string_view take_word(const char*& p) {
    const size_t n = word_length(p);
    const std::string_view word(p, n);
    p += n;
    return word;
}

// The word at p as a quoted %s conversion of the scanner reads it, p moved
// past it: outside quoted sections it runs up to white space or the end of
// the text; a quote opens a section that holds any character but NUL up to
// the next single quote, a doubled quote in it standing for one. A word
// without quotes is a view of the text, any other is decoded into room.
// False, with p unmoved, when there is no word or a section is left open.
// A word of just two quotes is the empty word.
bool take_quoted_word(const char*& p, std::string& room, std::string_view* word) {
    const char* s = p;
    while (chars::in(chars::kUnquotedWord, *s)) ++s;
    if (*s != '\'') {
        if (s == p) return false;
        *word = std::string_view(p, static_cast<size_t>(s - p));
        p = s;
        return true;
    }
    if (s == p && s[1] == '\'' && s[2] != '\'' && !chars::in(chars::kWord, s[2])) {
        *word = std::string_view(s, 0);
        p = s + 2;
        return true;
    }
    room.assign(p, static_cast<size_t>(s - p));
    bool inside = false;
    for (;;) {
        const char* run = s;
        if (inside) {
            s += std::strcspn(s, "'");
        } else {
            while (chars::in(chars::kUnquotedWord, *s)) ++s;
        }
        room.append(run, static_cast<size_t>(s - run));
        if (*s != '\'') break;
        if (inside && s[1] == '\'') {
            room += '\'';
            s += 2;
            continue;
        }
        inside = !inside;
        ++s;
    }
    if (inside || room.empty()) return false;
    *word = room;
    p = s;
    return true;
}

// Copies a scanned word into a record's counted string, reusing its room.
void store(char*& field, std::string_view word) { field = stcopy_n_into(word.data(), word.size(), field); }

// The same for a type word or an attribute name: one of the shared words is
// held as it is.
void store_word(char*& field, std::string_view word) {
    if (char* shared = pr_shared_word(word)) {
        st_release(field);
        field = shared;
        return;
    }
    store(field, word);
}

}  // namespace

int16_t scan_link_fields(const char* text, LinkFields* f) {
    const char* p = text;
    if (*p == '\0') return 0;
    f->type = *p++;
    int16_t n = 1;
    for (int i = 0; i < 6; ++i, ++n) {
        if (!pass_blanks(p)) return n;
        // The name, the host and the hsoname are read with the quoting
        // convention, the three type words as plain words.
        if (i % 2 == 1) {
            if (!take_quoted_word(p, link_rooms[i / 2], &f->words[i])) return n;
        } else {
            f->words[i] = take_word(p);
            if (f->words[i].empty()) return n;
        }
        if (f->words[i].size() >= static_cast<size_t>(ST_SIZE_MAX)) return n;
    }
    if (!pass_blanks(p)) return n;
    const int16_t tail = qsscanf(p, "%d %r", &f->version, &f->rest);
    return tail < 0 ? tail : static_cast<int16_t>(n + tail);
}

int16_t scan_attribute_fields(const char* text, AttributeFields* f) {
    const char* p = text;
    f->precedence = take_word(p);
    if (f->precedence.empty()) return 0;
    if (!fits(f->precedence.size(), GRAMMAR_PRECEDENCE_SIZE)) return QSCAN_BUFFER_OVERFLOW;
    if (!pass_blanks(p)) return 1;
    f->nature = take_word(p);
    if (f->nature.empty()) return 1;
    if (!fits(f->nature.size(), GRAMMAR_NATURE_SIZE)) return QSCAN_BUFFER_OVERFLOW;
    if (!pass_blanks(p)) return 2;
    if (!take_quoted_word(p, attribute_rooms[0], &f->name)) return 2;
    if (f->name.size() >= static_cast<size_t>(ST_SIZE_MAX)) return 2;
    if (!pass_blanks(p)) return 3;
    f->rest = p;
    if (!take_quoted_word(p, attribute_rooms[1], &f->value_type)) return 4;
    if (f->value_type.size() >= static_cast<size_t>(ST_SIZE_MAX)) return 4;
    if (!pass_blanks(p)) return 5;
    f->after = p;
    return 6;
}

int16_t read_link(INPUT* in, const char* line, const char* text, int nesting, VLINK** out, TOKEN** args) {
    *out = nullptr;
    if (args != nullptr) *args = nullptr;
    VLINK* vl = vl_alloc();
    if (vl == nullptr) return PARSE_ERROR;
    LinkFields f;
    const int16_t n = scan_link_fields(text, &f);
    if (n < 8) {
        vl_free(vl);
        return fail(true, "Too few arguments: %'s", line);
    }
    const char type = f.type;
    const bool from_file = in != nullptr && in->origin == INPUT_ORIGIN_FILE;
    if (!(type == 'U' || type == 'L' || type == 'I' || (from_file && (type == 'N' || type == 'n')))) {
        vl_free(vl);
        return fail(true, "Illegal link type %c specified: %'s", type, line);
    }
    vl->link_type = type;
    // The defaults' room is reused where the word fits.
    store_word(vl->target, f.words[0]);
    store(vl->name, f.words[1]);
    store_word(vl->host_type, f.words[2]);
    store(vl->host, f.words[3]);
    store_word(vl->hsoname_type, f.words[4]);
    store(vl->hsoname, f.words[5]);
    vl->version = f.version;
    const char* rest = f.rest;

    const char* further = nullptr;
    if (n == 9) {
        char stamp[GRAMMAR_TIME_SIZE];
        const int16_t d = qsscanf(rest, "DEST-EXP %!!s %r", stamp, GRAMMAR_TIME_SIZE, &further);
        if (d >= 1) vl->dest_exp = time_from_stamp(stamp);
        if (d != 2) further = nullptr;
        // The writer puts ARGS straight after the version when the link has no
        // DEST-EXP; a caller that takes arguments reads them there too.
        if (d < 1 && args != nullptr && begins(rest, "ARGS ")) further = rest;
    }
    TOKEN* taken = nullptr;
    if (further != nullptr) {
        const char* words = nullptr;
        if (args == nullptr || qsscanf(further, "ARGS %r", &words) != 1) {
            vl_free(vl);
            return fail(true, "Unknown tokens at end of LINK specification: %'s", line);
        }
        taken = tk_split_words(words);
    }
    ATTRIB* attributes = nullptr;
    int16_t code = read_ids(in, &vl->remote_id);
    if (code == PSUCCESS) code = read_attributes(in, nesting, &attributes);
    if (code == PSUCCESS) code = vl_merge_attribs(attributes, vl);
    if (code != PSUCCESS) {
        tk_release_list(taken);
        vl_free(vl);
        return code;
    }
    if (args != nullptr) *args = taken;
    *out = vl;
    return PSUCCESS;
}

int16_t read_ids(INPUT* in, int32_t* remote_id) {
    for (;;) {
        // The next line's first word begins with ID exactly when its first
        // two characters are I and D.
        if (in_readc(in) != 'I' || in_readc_ahead(in, 1) != 'D') return PSUCCESS;
        const char* line = nullptr;
        const char* rest = nullptr;
        const int16_t code = in_line(in, &line, &rest);
        if (code != PSUCCESS) return code;
        char type[GRAMMAR_WORD_SIZE];
        const char* value = nullptr;
        const int16_t n = qsscanf(rest, "%!!s %r", type, GRAMMAR_WORD_SIZE, &value);
        if (n < 1) return fail(false, "Malformed ID line received: %s", line);
        if (std::strcmp(type, "REMOTE") != 0) continue;
        TOKEN* words = tk_split_words(n == 2 ? value : "");
        const bool single = words != nullptr && words->next == nullptr;
        if (single) *remote_id = static_cast<int32_t>(pr_decimal(text_or_empty(words->token)));
        tk_release_list(words);
        if (!single) return fail(false, "Malformed REMOTE ID type received; must be a single integer: %s", line);
    }
}

int16_t read_attributes(INPUT* in, int nesting, ATTRIB** out) {
    *out = nullptr;
    ATTRIB* list = nullptr;
    for (;;) {
        const int depth = next_attribute_marks(in);
        if (depth < nesting) break;
        ATTRIB* at = at_alloc();
        if (at == nullptr) {
            at_free_list(list);
            internal_error("in_atrs", __LINE__, "Out of Memory");
            return PFAILURE;
        }
        list_append(list, at);
        const char* line = nullptr;
        const char* rest = nullptr;
        int16_t code = in_line(in, &line, &rest);
        if (code == PSUCCESS && depth > nesting) {
            at_free_list(list);
            return fail(true, "ATTRIBUTE line sent with Nesting too deep; got %d, expected %d: %s", depth, nesting,
                        line);
        }
        if (code == PSUCCESS) code = read_attribute(in, line, rest, nesting, at);
        if (code != PSUCCESS) {
            at_free_list(list);
            p_error_code = code;
            return code;
        }
    }
    *out = list;
    return PSUCCESS;
}

int16_t read_attribute(INPUT* in, const char* line, const char* text, int nesting, ATTRIB* at) {
    // One scan reads the three words, the rest after them, and the value
    // type word that may open the rest with the value after it.
    AttributeFields f;
    const int16_t n = scan_attribute_fields(text, &f);
    if (n < 3) return fail(true, "Malformed attribute line: %s", line);
    const char* rest = n == 3 ? "" : f.rest;
    const int typed_fields = n > 4 ? n - 4 : 0;  // fields of "%&'s %r" read over the rest
    at->precedence = precedence_code(f.precedence);
    // A precedence outside the table would reach the merge as an impossible
    // value; such a line is as malformed as any other.
    if (at->precedence == 0) return fail(true, "Malformed ATTRIBUTE line: %s", line);

    const char* value = nullptr;
    bool typed = true;
    if (f.nature == "FIELD") {
        at->nature = ATR_NATURE_FIELD;
        const uint8_t kind = field_value_type(f.name);
        if (kind != 0 && !(typed_fields == 2 && value_type_code(f.value_type) == kind)) {
            at->avtype = kind;
            value = rest;
            typed = false;
        }
    } else if (f.nature.starts_with("APPLICATION") || f.nature.starts_with("INTRINSIC")) {
        at->nature = f.nature[0] == 'A' ? ATR_NATURE_APPLICATION : ATR_NATURE_INTRINSIC;
    } else {
        return fail(true, "Only APPLICATION, INTRINSIC, and FIELD attribute value types exist -- Malformed ATTRIBUTE line: %s",
                    line);
    }
    if (typed) {
        if (typed_fields < 1) return fail(true, "Malformed ATTRIBUTE line: %s", line);
        value = typed_fields == 1 ? "" : f.after;
        at->avtype = value_type_code(f.value_type);
        if (at->avtype == ATR_NONE)
            return fail(true, "Unknown Attribute Value type: %s", std::string(f.value_type).c_str());
    }
    store_word(at->name, f.name);  // before the value, which may reuse the scan buffers
    int16_t code = PSUCCESS;
    switch (at->avtype) {
        case ATR_FILTER:
            code = read_filter(in, line, value, nesting + 1, &at->value.filter);
            break;
        case ATR_LINK:
            code = read_link(in, line, value, nesting + 1, &at->value.link, nullptr);
            break;
        default:
            at->value.sequence = tk_split_words(value);
            break;
    }
    if (code != PSUCCESS) p_error_code = code;
    return code;
}

int16_t read_filter(INPUT* in, const char* line, const char* text, int nesting, FILTER** out) {
    *out = nullptr;
    FILTER* fl = fl_alloc();
    if (fl == nullptr) return PARSE_ERROR;
    char type[GRAMMAR_WORD_SIZE], location[GRAMMAR_WORD_SIZE], pre_post[GRAMMAR_WORD_SIZE], kind[GRAMMAR_WORD_SIZE];
    const char* rest = nullptr;
    const int16_t n = qsscanf(text, "%!!s %!!s %!!s %!!s %r", type, GRAMMAR_WORD_SIZE, location, GRAMMAR_WORD_SIZE,
                              pre_post, GRAMMAR_WORD_SIZE, kind, GRAMMAR_WORD_SIZE, &rest);
    int16_t code = PSUCCESS;
    if (n < 5) {
        code = fail(true, "Filter description format error: %'s", line);
    } else if ((fl->type = code_of(kFilterTypes, type)) == 0) {
        code = fail(true, "Unknown filter type: %'s", line);
    } else if ((fl->execution_location = code_of(kLocations, location)) == 0) {
        code = fail(true, "Unknown filter execution location: %'s", line);
    } else if ((fl->pre_or_post = code_of(kPrePost, pre_post)) == 0) {
        code = fail(true, "Unknown filter pre-or-post specification: %'s", line);
    } else if (std::strcmp(kind, "PREDEFINED") == 0) {
        Field name;
        const char* words = nullptr;
        const int16_t m = qsscanf(rest, "%'&s ARGS %r", &name.s, &words);
        if (m < 1) {
            code = fail(true, "Malformed filter spec: %'s", line);
        } else {
            fl->name = stcopy(name.get());
            if (m == 2) fl->args = tk_split_words(words);
        }
    } else if (std::strcmp(kind, "LINK") == 0) {
        code = read_link(in, line, rest, nesting, &fl->link, &fl->args);
    } else {
        code = fail(true, "Malformed filter spec, neither LINK nor PREDEFINED : %'s", line);
    }
    if (code != PSUCCESS) {
        fl_free(fl);
        return code;
    }
    *out = fl;
    return PSUCCESS;
}

void write_sequence(OUTPUT* out, const TOKEN* words) {
    for (const TOKEN* t = words; t != nullptr; t = t->next) out_printf(out, " %'s", text_or_empty(t->token));
    out_printf(out, "\n");
}

void write_attribute(OUTPUT* out, const ATTRIB* at, int nesting) {
    out_printf(out, "ATTRIBUTE");
    marks(out, nesting);
    const char* precedence = precedence_name(at->precedence);
    const char* name = text_or_empty(at->name);
    const char* type = value_type_name(at->avtype);
    if (at->nature == ATR_NATURE_FIELD) out_printf(out, " %'s FIELD %'s %'s", precedence, name, type);
    else if (at->nature == ATR_NATURE_INTRINSIC) out_printf(out, " %'s INTRINSIC %'s %'s", precedence, name, type);
    else out_printf(out, " %'s APPLICATION %'s %'s", precedence, name, type);
    switch (at->avtype) {
        case ATR_FILTER:
            write_filter(out, at->value.filter, nesting + 1);
            break;
        case ATR_LINK:
            write_link(out, at->value.link, nesting + 1, nullptr);
            break;
        case ATR_SEQUENCE:
            write_sequence(out, at->value.sequence);
            break;
        default:
            internal_error("out_atr", __LINE__, "Unimplemented or Invalid attribute type!");
            break;
    }
}

void write_filter(OUTPUT* out, const FILTER* fl, int nesting) {
    if (fl == nullptr) {
        internal_error("out_filt", __LINE__, "unknown fil->type value.");
        return;
    }
    const char* type = word_of(kFilterTypes, fl->type);
    const char* location = word_of(kLocations, fl->execution_location);
    const char* pre_post = word_of(kPrePost, fl->pre_or_post);
    if (type == nullptr) internal_error("out_filt", __LINE__, "unknown fil->type value.");
    if (location == nullptr) internal_error("out_filt", __LINE__, "unknown fil->execution_location");
    if (pre_post == nullptr) internal_error("out_filt", __LINE__, "unknown fil->pre_or_post");
    if (type == nullptr || location == nullptr || pre_post == nullptr) return;
    out_printf(out, " %s %s %s", type, location, pre_post);
    if (fl->name == nullptr) {
        out_printf(out, " LINK ");
        if (fl->link != nullptr) {
            write_link(out, fl->link, nesting, fl->args);
        } else {
            out_printf(out, "\n");
        }
    } else {
        out_printf(out, " PREDEFINED %'s", fl->name);
        out_printf(out, " ARGS");
        write_sequence(out, fl->args);
    }
}

void write_link(OUTPUT* out, const VLINK* vl, int nesting, const TOKEN* args) {
    out_printf(out, " %c %s %'s %s %'s %s %'s %ld", vl->link_type, text_or_empty(vl->target),
               text_or_empty(vl->name), text_or_empty(vl->host_type), text_or_empty(vl->host),
               text_or_empty(vl->hsoname_type), text_or_empty(vl->hsoname), vl->version);
    if (vl->dest_exp != 0) out_printf(out, " DEST-EXP %s", time_to_stamp(vl->dest_exp));
    if (args != nullptr) {
        out_printf(out, " ARGS");
        write_sequence(out, args);
    } else {
        out_printf(out, "\n");
    }
    if (vl->remote_id != 0) {
        out_printf(out, "ATTRIBUTE");
        marks(out, nesting);
        out_printf(out, " LINK FIELD ID SEQUENCE REMOTE %ld\n", vl->remote_id);
    }
    if (nesting > 0)
        for (const ATTRIB* at = vl->attributes; at != nullptr; at = at->next) write_attribute(out, at, nesting);
}
