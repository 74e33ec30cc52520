// The checks a dialog makes of its fields when OK is pressed: whole integers
// in a range and texts up to a length, with the messages the user sees.
#pragma once

#include <cstddef>
#include <string>

constexpr const char* TEXT_NOT_AN_INTEGER = "Please enter an integer.";
constexpr const char* TEXT_INTEGER_BETWEEN = "Please enter an integer between %1 and %2.";
constexpr const char* TEXT_NO_MORE_THAN = "Please enter no more than %1 characters.";

// A number past these reads as the bound itself: out of every field's range.
constexpr int DIALOG_INT_MIN = -1000000000;
constexpr int DIALOG_INT_MAX = 1000000000;

// A signed decimal integer, optionally with a sign and with blanks (spaces,
// tabs) before and after it, and nothing else. "", "12abc" and "1 2" are not
// integers; a number of any length is, its value held at DIALOG_INT_MIN or
// DIALOG_INT_MAX when it lies beyond them.
bool parse_dialog_integer(const std::string& text, int* value);

// "Please enter an integer between %1 and %2." with the bounds filled in.
std::string integer_between_message(int low, int high);
// "Please enter no more than %1 characters." with the limit filled in.
std::string no_more_than_message(size_t limit);

// One field of a dialog: an integer from low to high, or a text of at most
// max_chars octets (0: any length). A field with a name is named in its
// message, and an integer field's message always gives its range.
struct FieldRule {
    enum Kind { Integer, Text };
    Kind kind = Text;
    int low = 0;
    int high = 0;
    size_t max_chars = 0;
    const char* name = nullptr;
};

// Empty when text passes the rule (an integer field's value then goes to
// *value when value is not null), else the message to show: "Max Hits:
// Please enter an integer between 0 and 32767." for a named field.
std::string check_field(const FieldRule& rule, const std::string& text, int* value = nullptr);
