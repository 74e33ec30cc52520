/*
 * Turns an FTP command template into the text shown to the user and, once edited and confirmed,
 * into argument words, tagging every character with whether it came from the template, from added
 * quoting or from one of the inserted values. The constructor fills the host, directory, file and
 * user-name placeholders, quoted to suit where they sit, keeps "%p" as written and records a
 * refusal for the text as shown. words() maps the edited text back onto those tags, splits it
 * shell-style, puts in the password and applies the same checks. ftp_find_program resolves a
 * program name to an executable path.
 */
#include "search/ftp_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace {

// A placeholder's position in this string is its value's origin number, its index into kValueNames
// and into used; kPassword is the position of 'p'.
constexpr char kPlaceholders[] = "hdfup";
constexpr int kPassword = 4;
const char* const kValueNames[] = {"host name", "directory", "file name", "user name", "password"};

enum class Quote { None, Single, Double };

bool is_control(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
}

std::string refusal_text(int value, const char* what) {
    return std::string("The FTP command was not started: the ") + kValueNames[value] + " " + what;
}

}  // namespace

FtpCommand::FtpCommand(const std::string& command_template, const FtpValues& values) : values_(values) {
    auto add = [this](char c, int origin) {
        shown_.push_back(c);
        origin_.push_back(origin);
    };
    // Only the first occurrence of each placeholder is filled; a later "%h" fails the used test
    // and is copied as plain template text.
    bool used[5] = {};
    Quote quote = Quote::None;
    bool escaped = false;  // the template's previous character was a backslash that escapes this one
    const size_t n = command_template.size();
    for (size_t i = 0; i < n; ++i) {
        const char c = command_template[i];
        const char* p = (c == '%' && i + 1 < n) ? std::strchr(kPlaceholders, command_template[i + 1]) : nullptr;
        // strchr also matches the terminating NUL, so *p != '\0' keeps a '%' followed by a NUL
        // character from counting as a placeholder.
        if (p != nullptr && *p != '\0' && !used[p - kPlaceholders]) {
            const int index = static_cast<int>(p - kPlaceholders);
            used[index] = true;
            ++i;
            escaped = false;
            // Its two characters are template text, so words() can tell this "%p" from one that is
            // part of a value.
            if (index == kPassword) {  // shown as written, filled in after OK
                add('%', kText);
                add('p', kText);
                continue;
            }
            std::string value;
            switch (index) {
                case 0: value = values_.host; break;
                case 1: value = values_.directory; break;
                case 2: value = values_.file; break;
                default: value = values_.user_name ? values_.user_name() : std::string(); break;
            }
            // Quoted to suit the place, so that the shown text reads as the
            // words that will be run.
            if (quote == Quote::None) add('\'', kQuote);
            for (const char v : value) {
                if (v == '\'' && quote != Quote::Double) {
                    add('\'', kQuote);
                    add('\\', kQuote);
                    add(v, index);
                    add('\'', kQuote);
                } else if ((v == '"' || v == '\\') && quote == Quote::Double) {
                    add('\\', kQuote);
                    add(v, index);
                } else {
                    add(v, index);
                }
            }
            if (quote == Quote::None) add('\'', kQuote);
            continue;
        }
        add(c, kText);
        // The template's own quoting is tracked so each value knows which quoting it sits in;
        // inside double quotes a backslash escapes only " or \, as in split().
        if (escaped) {
            escaped = false;
        } else if (quote == Quote::None) {
            if (c == '\\') escaped = true;
            else if (c == '\'') quote = Quote::Single;
            else if (c == '"') quote = Quote::Double;
        } else if (quote == Quote::Single) {
            if (c == '\'') quote = Quote::None;
        } else {
            if (c == '\\' && i + 1 < n && (command_template[i + 1] == '"' || command_template[i + 1] == '\\'))
                escaped = true;
            else if (c == '"')
                quote = Quote::None;
        }
    }
    // Refused already as shown (the password is not known yet).
    std::vector<Char> text;
    text.reserve(shown_.size());
    for (size_t i = 0; i < shown_.size(); ++i) text.push_back({shown_[i], origin_[i]});
    std::vector<Word> words;
    if (split(text, &words, &refusal_)) check(words, &refusal_);
}

// Shell-like splitting of tagged characters: blanks separate words, single quotes take everything
// literally, and a backslash outside quotes takes the next character. A value's characters are
// literal whatever they are, so a value cannot add words or quotes. False, with refusal set, when
// a quote is left open.
bool FtpCommand::split(const std::vector<Char>& text, std::vector<Word>* out, std::string* refusal) const {
    out->clear();
    Quote quote = Quote::None;
    bool in_word = false;
    auto literal = [&](const Char& ch) {
        if (!in_word) out->emplace_back();
        in_word = true;
        out->back().chars.push_back(ch);
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const Char& ch = text[i];
        if (ch.origin >= 0) {  // a value's characters are always data
            literal(ch);
            continue;
        }
        const char c = ch.c;
        if (quote == Quote::Single) {
            if (c == '\'') quote = Quote::None;
            else literal(ch);
        } else if (quote == Quote::Double) {
            if (c == '"') {
                quote = Quote::None;
            } else if (c == '\\' && i + 1 < text.size() && (text[i + 1].c == '"' || text[i + 1].c == '\\')) {
                literal(text[++i]);
            } else {
                literal(ch);
            }
        } else if (c == ' ' || c == '\t') {
            in_word = false;
        } else if (c == '\'' || c == '"') {
            // An opening quote starts a word even when nothing follows, so '' yields an empty
            // argument.
            if (!in_word) out->emplace_back();
            in_word = true;
            quote = c == '\'' ? Quote::Single : Quote::Double;
        } else if (c == '\\' && i + 1 < text.size()) {
            literal(text[++i]);
        } else {
            literal(ch);
        }
    }
    if (quote != Quote::None) {
        *refusal = "The FTP command has an unmatched quote.";
        return false;
    }
    return true;
}

// Rules in order: no value character may be a control character; the first word may hold no value
// character, so a value never picks the program; and no word may begin with a value's '-', even
// when quoted, since split drops the quote characters.
bool FtpCommand::check(const std::vector<Word>& words, std::string* refusal) const {
    for (const Word& w : words)
        for (const Char& ch : w.chars)
            if (ch.origin >= 0 && is_control(ch.c)) {
                *refusal = refusal_text(ch.origin, "holds a control character.");
                return false;
            }
    if (!words.empty())
        for (const Char& ch : words.front().chars)
            if (ch.origin >= 0) {
                *refusal = refusal_text(ch.origin, "would become the program name.");
                return false;
            }
    for (const Word& w : words)
        if (!w.chars.empty() && w.chars.front().origin >= 0 && w.chars.front().c == '-') {
            *refusal = refusal_text(w.chars.front().origin, "would start an argument with '-'.");
            return false;
        }
    return true;
}

bool FtpCommand::words(const std::string& edited, std::vector<std::string>* out, std::string* refusal) const {
    out->clear();
    refusal->clear();
    // What the user left as shown keeps its origin; what was typed in its
    // place is the user's own text.
    const size_t shown = shown_.size(), now = edited.size();
    size_t prefix = 0;
    while (prefix < shown && prefix < now && shown_[prefix] == edited[prefix]) ++prefix;
    size_t suffix = 0;
    while (suffix < shown - prefix && suffix < now - prefix && shown_[shown - 1 - suffix] == edited[now - 1 - suffix])
        ++suffix;
    std::vector<Char> text;
    text.reserve(now);
    for (size_t i = 0; i < now; ++i) {
        int origin = kText;
        if (i < prefix) origin = origin_[i];
        else if (i >= now - suffix) origin = origin_[shown - (now - i)];
        text.push_back({edited[i], origin});
    }
    std::vector<Word> words;
    if (!split(text, &words, refusal)) return false;

    // The password takes the place of the first "%p" that is no value's.
    for (Word& w : words) {
        bool done = false;
        for (size_t i = 0; i + 1 < w.chars.size(); ++i) {
            if (w.chars[i].c != '%' || w.chars[i + 1].c != 'p' || w.chars[i].origin >= 0 || w.chars[i + 1].origin >= 0)
                continue;
            // The password is fetched only once a "%p" is found; its characters get the password's
            // origin, so check() holds it to the same rules as the other values.
            const std::string password = values_.password ? values_.password() : std::string();
            std::vector<Char> with;
            with.reserve(w.chars.size() + password.size());
            with.insert(with.end(), w.chars.begin(), w.chars.begin() + static_cast<std::ptrdiff_t>(i));
            for (const char c : password) with.push_back({c, kPassword});
            with.insert(with.end(), w.chars.begin() + static_cast<std::ptrdiff_t>(i + 2), w.chars.end());
            w.chars = std::move(with);
            done = true;
            break;
        }
        // Only the first such "%p" across all words is replaced; any later one stays literal.
        if (done) break;
    }
    if (!check(words, refusal)) return false;
    for (const Word& w : words) {
        std::string s;
        s.reserve(w.chars.size());
        for (const Char& ch : w.chars) s.push_back(ch.c);
        out->push_back(std::move(s));
    }
    return true;
}

namespace {

bool executable_file(const std::string& path) {
    struct stat st {};
    // Only regular files the process may execute count, so a directory named like the program is
    // passed over.
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

// Returns the path of an executable for name, or an empty string when none is found or name is
// empty.
std::string ftp_find_program(const std::string& name, const std::string& directory, const std::string& search_path) {
    if (name.empty()) return "";
    if (name.find('/') != std::string::npos) {
        // A name with a slash is not searched for on search_path; a relative one is taken from
        // directory.
        const std::string path = name[0] == '/' ? name : directory + "/" + name;
        return executable_file(path) ? path : "";
    }
    const std::string here = directory + "/" + name;
    if (executable_file(here)) return here;
    size_t from = 0;
    // The <= lets the entry after the last colon be read; empty entries, as from "::" or an empty
    // search_path, fail the absolute-directory test below and are skipped.
    while (from <= search_path.size()) {
        size_t colon = search_path.find(':', from);
        if (colon == std::string::npos) colon = search_path.size();
        const std::string dir = search_path.substr(from, colon - from);
        // Only absolute directories: a relative one would depend on where
        // this program happens to run.
        if (!dir.empty() && dir[0] == '/') {
            const std::string path = dir + "/" + name;
            if (executable_file(path)) return path;
        }
        from = colon + 1;
    }
    return "";
}
