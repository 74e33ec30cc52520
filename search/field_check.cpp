/*
 * Checks dialog fields. parse_dialog_integer reads a bounded integer, check_field applies a
 * FieldRule with it or with a length test, and the message helpers fill the %1 and %2 placeholders
 * of the shared texts.
 */
#include "search/field_check.h"

#include <algorithm>

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Only the first occurrence is replaced, and always two characters, so a marker must be two long
// like "%1".
std::string fill_in(std::string text, const char* marker, const std::string& value) {
    const size_t at = text.find(marker);
    if (at != std::string::npos) text.replace(at, 2, value);
    return text;
}

}  // namespace

bool parse_dialog_integer(const std::string& text, int* value) {
    size_t i = 0;
    const size_t n = text.size();
    while (i < n && is_blank(text[i])) ++i;
    bool negative = false;
    if (i < n && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    const size_t first_digit = i;
    // Accumulated as a magnitude held at the bound, however many digits follow.
    long magnitude = 0;
    // The negative bound's magnitude is taken as long so negating it cannot overflow. Clamping at
    // every digit keeps magnitude within the bound on any number of digits: "99999999999" stays at
    // 1000000000.
    const long limit = negative ? -static_cast<long>(DIALOG_INT_MIN) : DIALOG_INT_MAX;
    for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i)
        magnitude = std::min(limit, magnitude * 10 + (text[i] - '0'));
    // No digit after the optional sign, as in "" or "-", is not an integer.
    if (i == first_digit) return false;
    while (i < n && is_blank(text[i])) ++i;
    if (i != n) return false;
    if (value != nullptr) *value = static_cast<int>(negative ? -magnitude : magnitude);
    return true;
}

std::string integer_between_message(int low, int high) {
    return fill_in(fill_in(TEXT_INTEGER_BETWEEN, "%1", std::to_string(low)), "%2", std::to_string(high));
}

std::string no_more_than_message(size_t limit) { return fill_in(TEXT_NO_MORE_THAN, "%1", std::to_string(limit)); }

std::string check_field(const FieldRule& rule, const std::string& text, int* value) {
    const std::string named = rule.name != nullptr ? std::string(rule.name) + ": " : std::string();
    if (rule.kind == FieldRule::Text) {
        // The length is counted in bytes of text; a text exactly max_chars long passes.
        if (rule.max_chars != 0 && text.size() > rule.max_chars) return named + no_more_than_message(rule.max_chars);
        return {};
    }
    int parsed = 0;
    if (!parse_dialog_integer(text, &parsed))
        return rule.name != nullptr ? named + integer_between_message(rule.low, rule.high) : TEXT_NOT_AN_INTEGER;
    if (parsed < rule.low || parsed > rule.high) return named + integer_between_message(rule.low, rule.high);
    if (value != nullptr) *value = parsed;
    return {};
}
