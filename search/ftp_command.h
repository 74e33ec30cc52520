// The FTP launcher's command line. The template's placeholders are filled in
// one left-to-right pass over the template (inserted text is never scanned
// again), each inserted value quoted for the FTP Command dialog; the edited
// line is split into words by shell quoting rules and the words are run
// directly, never through a shell. Host, directory and file names come from
// a server and are hostile: the characters of an inserted value are always
// data, never quotes, blanks or escapes, and a value may not become the
// program name, start a word with '-' or hold a control character.
#pragma once

#include <functional>
#include <string>
#include <vector>

// The values the placeholders stand for. The user name and the password are
// asked for only when the template has "%u" or "%p".
struct FtpValues {
    std::string host;       // %h
    std::string directory;  // %d
    std::string file;       // %f
    std::function<std::string()> user_name;  // %u
    std::function<std::string()> password;   // %p
};

class FtpCommand {
public:
    // Fills the template: the first "%h", "%d", "%f" and "%u" each become
    // their value, quoted to suit the place (single quotes outside quotes,
    // escapes inside the template's own quotes); "%p" stays as written so
    // that the password is never shown. A '%' before any other character,
    // and every later occurrence of a placeholder, stays as it is.
    FtpCommand(const std::string& command_template, const FtpValues& values);

    // The text for the FTP Command dialog.
    const std::string& shown() const { return shown_; }
    // Empty, or the refusal of the shown text (see words()).
    const std::string& refusal() const { return refusal_; }

    // Splits the dialog's (possibly edited) text into words: blanks and tabs
    // separate words; single quotes keep everything up to the next one;
    // double quotes keep everything but a backslash before '"' or '\';
    // outside quotes a backslash keeps the next character. No other
    // character has a meaning. Characters the user left as shown keep their
    // origin: those of an inserted value are data wherever they stand. Then
    // the first "%p" that is not part of an inserted value becomes the
    // password (asked for only now). False, with *refusal set, when the text
    // has an unmatched quote or when an inserted value would become the
    // program name, would start a word with '-', or holds a control
    // character.
    bool words(const std::string& edited, std::vector<std::string>* out, std::string* refusal) const;

private:
    // Where a character of the shown text came from: the template (or the
    // user), a quote added around a value, or the value with that index.
    enum : int { kText = -1, kQuote = -2 };
    struct Char {
        char c;
        int origin;
    };
    struct Word {
        std::vector<Char> chars;
    };
    bool split(const std::vector<Char>& text, std::vector<Word>* out, std::string* refusal) const;
    bool check(const std::vector<Word>& words, std::string* refusal) const;

    FtpValues values_;
    std::string shown_;
    std::vector<int> origin_;  // per character of shown_
    std::string refusal_;
};

// The program to start for the command's first word: a name with a '/' is
// taken as it is (relative to directory when it does not start with '/');
// a bare name is looked for in directory first, then in the absolute
// directories of search_path (PATH's form). Empty when no executable file is
// found.
std::string ftp_find_program(const std::string& name, const std::string& directory, const std::string& search_path);
