// Checks the grammar's field scans against the general scanner with the
// formats they stand for, on the same text: same result, same fields.
#pragma once

#include <cstring>
#include <string>
#include <string_view>

#include "prospero/grammar.h"
#include "text/counted.h"
#include "text/qscan.h"

namespace scan_reference {

inline std::string text_of(const char* s) { return s != nullptr ? s : "<none>"; }

inline std::string text_of(std::string_view s) { return std::string(s); }

// Empty when the scans agree, else what differs.
inline std::string compare_link_scan(const char* text) {
    // Both scans' version fields start at the same value, and are compared only when both scans
    // read that far.
    char type_b = 0;
    int16_t version_b = -7;
    const char* rest_b = nullptr;
    char* b[6] = {};
    LinkFields a;
    a.version = -7;
    // The grammar scan and qsscanf with the link format run on the same text; their conversion
    // counts are compared first.
    const int16_t n_a = scan_link_fields(text, &a);
    const int16_t n_b = qsscanf(text, "%c %&s %'&s %&s %'&s %&s %'&s %d %r", &type_b, &b[0], &b[1], &b[2], &b[3],
                                &b[4], &b[5], &version_b, &rest_b);
    std::string diff;
    if (n_a != n_b) diff += "count " + std::to_string(n_a) + "/" + std::to_string(n_b) + " ";
    // Fields past the last conversion are unspecified; compare those read.
    if (n_a == n_b) {
        if (n_a >= 1 && a.type != type_b) diff += "type ";
        // Word i is conversion i + 2, after the type character, so it is compared only when the
        // count reaches i + 2. For example, a count of 4 compares the type and words 0 to 2.
        for (int i = 0; i < 6 && i + 2 <= n_a; ++i)
            if (text_of(a.words[i]) != text_of(b[i])) diff += "field " + std::to_string(i) + " ";
        if (n_a >= 8 && a.version != version_b) diff += "version ";
        // rest is compared as a pointer into text, so both scans must stop at the same character.
        if (n_a >= 9 && a.rest != rest_b) diff += "rest ";
    }
    // The words that %&s allocated are released whether or not the scans agreed.
    for (int i = 0; i < 6; ++i) st_release(b[i]);
    return diff;
}

inline std::string compare_attribute_scan(const char* text) {
    char precedence_b[GRAMMAR_PRECEDENCE_SIZE] = {};
    char nature_b[GRAMMAR_NATURE_SIZE] = {};
    char *name_b = nullptr, *type_b = nullptr;
    const char *rest_b = nullptr, *after_b = nullptr;
    AttributeFields a;
    const int16_t n_a = scan_attribute_fields(text, &a);
    // Each %!!s takes its buffer size as the argument after the buffer.
    const int16_t n_b = qsscanf(text, "%!!s %!!s %'&s %r%&'s %r", precedence_b, GRAMMAR_PRECEDENCE_SIZE, nature_b,
                                GRAMMAR_NATURE_SIZE, &name_b, &rest_b, &type_b, &after_b);
    std::string diff;
    if (n_a != n_b) diff += "count " + std::to_string(n_a) + "/" + std::to_string(n_b) + " ";
    if (n_a == n_b) {
        // The conversions count in order: precedence 1, nature 2, name 3, rest 4, value type 5,
        // after 6.
        if (n_a >= 1 && text_of(a.precedence) != precedence_b) diff += "precedence ";
        if (n_a >= 2 && text_of(a.nature) != nature_b) diff += "nature ";
        if (n_a >= 3 && text_of(a.name) != text_of(name_b)) diff += "name ";
        if (n_a >= 4 && a.rest != rest_b) diff += "rest ";
        if (n_a >= 5 && text_of(a.value_type) != text_of(type_b)) diff += "value type ";
        if (n_a >= 6 && a.after != after_b) diff += "after ";
    }
    st_release(name_b);
    st_release(type_b);
    return diff;
}

}  // namespace scan_reference
