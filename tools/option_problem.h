// The words of a usage error when getopt_long stops at an option, shared by
// the command-line programs.
#pragma once

#include <getopt.h>

#include <cstring>
#include <string>

// result: what getopt_long returned ('?', or ':' for a missing value when
// the short options begin with ':'); arg: the argument it stopped at
// (argv[optind - 1]); options: the table it was given. The text names the
// option as the user wrote it, without a value given after '='.
inline std::string option_problem(int result, const char* arg, const option* options) {
    std::string text = arg != nullptr ? arg : "";
    text = text.substr(0, text.find('='));
    const bool is_long = text.rfind("--", 0) == 0;
    const bool letter = optopt > 0 && optopt < 128;
    const std::string shown = is_long || !letter ? text : std::string("-") + static_cast<char>(optopt);
    if (result == ':') return "option " + shown + " needs a value";
    if (!is_long) return "unknown option " + shown;
    int matches = 0;
    for (const option* o = options; o->name != nullptr; ++o)
        if (std::strncmp(o->name, text.c_str() + 2, text.size() - 2) == 0) ++matches;
    return (matches > 1 ? "ambiguous option " : "unknown option ") + text;
}
