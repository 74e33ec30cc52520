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
// asked for only when the template has "%u", "%p" or "%n".
struct FtpValues {
    std::string host;       // the Hosts entry: "name" or "name(port)"; %h the name, %P the port (21 when none)
    std::string directory;  // %d
    std::string file;       // %f
    std::function<std::string()> user_name;  // %u
    std::function<std::string()> password;   // %p
};

// The placeholders, and what each stands for, for FTP Setup.
struct FtpPlaceholder {
    const char* name;     // "%h"
    const char* meaning;  // "host name"
};
constexpr FtpPlaceholder FTP_PLACEHOLDERS[] = {
    {"%h", "host name"},
    {"%P", "port"},
    {"%d", "directory"},
    {"%f", "file name"},
    {"%u", "user name"},
    {"%p", "password"},
    {"%n", "private file with host, user name and password (netrc form)"},
};

// What each placeholder becomes for values, in the order of
// FTP_PLACEHOLDERS; the password is never shown and the private file is
// only described.
std::vector<std::string> ftp_placeholder_values(const FtpValues& values);

class FtpCommand {
public:
    // Fills the template: the first "%h", "%P", "%d", "%f" and "%u" each
    // become their value, quoted to suit the place (single quotes outside
    // quotes, escapes inside the template's own quotes). A value that lands
    // in an address (a word of the template with "://" before the
    // placeholder) is percent-encoded first, so that it cannot name another
    // host, port or user, end the path ('#', '?') or become a pattern of
    // the program ('[', '{', '*'); the directory keeps its '/'. "%p" and
    // "%n" stay as written so that the password is never shown. A '%'
    // before any other character, and every later occurrence of a
    // placeholder, stays as it is. A file named like the settings file or
    // starting with '.' is refused: the program would save it under that
    // name where the next run may read it.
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
    // password (asked for only now; percent-encoded in an address), and the
    // first such "%n" the path of a file of mode 0600 written now with the
    // host, user name and password in netrc form, so that the password is
    // in no argument (such files are removed a minute later, at the next
    // use, and when this program ends). False, with *refusal set, when the text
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
    std::string host_name_;  // %h
    std::string port_;       // %P
    std::string shown_;
    std::vector<int> origin_;  // per character of shown_
    std::string refusal_;
    bool password_in_address_ = false;
    bool file_used_ = false;
};

// The program to start for the command's first word: a name with a '/' is
// taken as it is (relative to directory when it does not start with '/');
// a bare name is looked for in the absolute directories of search_path
// (PATH's form) only, never in directory, where downloads land. Empty when
// no executable file is found.
std::string ftp_find_program(const std::string& name, const std::string& directory, const std::string& search_path);

// The first program of words that is not found: the first word, or the
// word after "-e" (the program a terminal is told to run). Empty when all
// are there.
std::string ftp_missing_program(const std::vector<std::string>& words, const std::string& directory,
                                const std::string& search_path);
// The message for a program that was not found.
std::string ftp_missing_program_text(const std::string& program);

// The default "Command": curl fetching the file, in a terminal window
// (xterm, else x-terminal-emulator) when there is one on search_path, the
// password in a private file (%n). Without curl, the command with xterm,
// whose start then names what is missing.
std::string ftp_default_command(const std::string& search_path);
