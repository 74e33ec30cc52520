// Checks the grammar's field scans against the general scanner with the
// formats they stand for, on the same text: same result, same fields.
#pragma once

#include <cstring>
#include <string>

#include "prospero/grammar.h"
#include "text/counted.h"
#include "text/qscan.h"

namespace scan_reference {

inline std::string text_of(const char* s) { return s != nullptr ? s : "<none>"; }

// Empty when the scans agree, else what differs.
inline std::string compare_link_scan(const char* text) {
    char type_a = 0, type_b = 0;
    int16_t version_a = -7, version_b = -7;
    const char* rest_a = nullptr;
    const char* rest_b = nullptr;
    char* a[6] = {};
    char* b[6] = {};
    const int16_t n_a = scan_link_fields(text, &type_a, a, &version_a, &rest_a);
    const int16_t n_b = qsscanf(text, "%c %&s %'&s %&s %'&s %&s %'&s %d %r", &type_b, &b[0], &b[1], &b[2], &b[3],
                                &b[4], &b[5], &version_b, &rest_b);
    std::string diff;
    if (n_a != n_b) diff += "count " + std::to_string(n_a) + "/" + std::to_string(n_b) + " ";
    // Fields past the last conversion are unspecified; compare those read.
    if (n_a == n_b) {
        if (n_a >= 1 && type_a != type_b) diff += "type ";
        for (int i = 0; i < 6 && i + 2 <= n_a; ++i)
            if (text_of(a[i]) != text_of(b[i])) diff += "field " + std::to_string(i) + " ";
        if (n_a >= 8 && version_a != version_b) diff += "version ";
        if (n_a >= 9 && rest_a != rest_b) diff += "rest ";
    }
    for (int i = 0; i < 6; ++i) {
        st_release(a[i]);
        st_release(b[i]);
    }
    return diff;
}

inline std::string compare_attribute_scan(const char* text) {
    char precedence_a[GRAMMAR_PRECEDENCE_SIZE] = {}, precedence_b[GRAMMAR_PRECEDENCE_SIZE] = {};
    char nature_a[GRAMMAR_NATURE_SIZE] = {}, nature_b[GRAMMAR_NATURE_SIZE] = {};
    char *name_a = nullptr, *name_b = nullptr, *type_a = nullptr, *type_b = nullptr;
    const char *rest_a = nullptr, *rest_b = nullptr, *after_a = nullptr, *after_b = nullptr;
    const int16_t n_a = scan_attribute_fields(text, precedence_a, nature_a, &name_a, &rest_a, &type_a, &after_a);
    const int16_t n_b = qsscanf(text, "%!!s %!!s %'&s %r%&'s %r", precedence_b, GRAMMAR_PRECEDENCE_SIZE, nature_b,
                                GRAMMAR_NATURE_SIZE, &name_b, &rest_b, &type_b, &after_b);
    std::string diff;
    if (n_a != n_b) diff += "count " + std::to_string(n_a) + "/" + std::to_string(n_b) + " ";
    if (n_a == n_b) {
        if (n_a >= 1 && std::strcmp(precedence_a, precedence_b) != 0) diff += "precedence ";
        if (n_a >= 2 && std::strcmp(nature_a, nature_b) != 0) diff += "nature ";
        if (n_a >= 3 && text_of(name_a) != text_of(name_b)) diff += "name ";
        if (n_a >= 4 && rest_a != rest_b) diff += "rest ";
        if (n_a >= 5 && text_of(type_a) != text_of(type_b)) diff += "value type ";
        if (n_a >= 6 && after_a != after_b) diff += "after ";
    }
    st_release(name_a);
    st_release(name_b);
    st_release(type_a);
    st_release(type_b);
    return diff;
}

}  // namespace scan_reference
