/*
 * Builds the FTP command line that is shown to the user and turns the possibly edited line into
 * argument words. The constructor makes one pass over the template, inserting quoted values and
 * recording in origin_ where each shown character came from. split() applies shell-like quoting
 * but treats every character from a value as plain data, and check() enforces the rules for value
 * characters. words() recovers origins for the edited text by matching its common prefix and
 * suffix with shown_, fills "%p" and "%n", and checks again. The free functions find programs on a
 * PATH-style list and build the default command.
 */
#include "client/ftp_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <utility>

#include "client/ftp_url.h"
#include "client/host_port.h"
#include "client/settings.h"
#include "text/terminal.h"
#include "text/whole_file.h"

namespace {

// The placeholder letters, in the order of the values' indexes.
constexpr char kPlaceholders[] = "hPdfupn";
// Indexes into kPlaceholders and kValueNames. A value's index is also the origin of each character
// inserted from it, so value origins are 0 to 6, apart from the negative kText and kQuote.
constexpr int kHost = 0;
constexpr int kPort = 1;
constexpr int kDirectory = 2;
constexpr int kFile = 3;
constexpr int kUser = 4;
constexpr int kPassword = 5;
constexpr int kNetrc = 6;
constexpr int kValues = 7;
const char* const kValueNames[kValues] = {"host name", "port",     "directory",   "file name",
                                          "user name", "password", "private file"};
constexpr char kDefaultPort[] = "21";
// A private file is kept this long for the program to read it.
constexpr auto kNetrcLife = std::chrono::minutes(1);

// "name(port)" as name and port; "name" with the FTP port.
void split_host(const std::string& text, std::string* name, std::string* port) {
    // The port is taken only when parse_host_port succeeds and finds one. Otherwise the whole text
    // is the name and the port is "21". For example, "host(2121)" gives "host" and "2121".
    HostPort hp;
    if (parse_host_port(text, &hp) && hp.port != HOST_PORT_NONE) {
        *name = hp.host;
        *port = std::to_string(hp.port);
        return;
    }
    *name = text;
    *port = kDefaultPort;
}

// The private files written for "%n", removed a minute after they were
// written (at the next use) and when the program ends.
class NetrcFiles {
public:
    // Runs at program exit because the only instance is a function-local static, and removes every
    // file still listed.
    ~NetrcFiles() {
        for (const auto& f : files_) unlink(f.first.c_str());
    }
    // Under the lock, first unlinks and forgets every file older than kNetrcLife, then writes the
    // new one. Returns "" when the write fails, and the failed name is not recorded.
    std::string write(const std::string& text) {
        std::lock_guard<std::mutex> hold(lock_);
        const auto now = std::chrono::steady_clock::now();
        for (auto it = files_.begin(); it != files_.end();) {
            if (now - it->second < kNetrcLife) {
                ++it;
                continue;
            }
            unlink(it->first.c_str());
            it = files_.erase(it);
        }
        // XDG_RUNTIME_DIR is used only when it is an absolute path naming an existing directory;
        // otherwise the file goes to /tmp.
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        struct stat st {};
        const std::string dir =
            runtime != nullptr && runtime[0] == '/' && stat(runtime, &st) == 0 && S_ISDIR(st.st_mode) ? runtime : "/tmp";
        const std::string name = whole_file_write_new(dir + "/vestigor-netrc-XXXXXX", text);
        if (name.empty()) return "";
        files_.emplace_back(name, now);
        return name;
    }

private:
    std::mutex lock_;
    std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> files_;
};

// Created on first use and destroyed at exit, which triggers the destructor's cleanup.
NetrcFiles& netrc_files() {
    static NetrcFiles files;
    return files;
}

// A netrc token: as it is, or in double quotes with '"' and '\' escaped.
std::string netrc_token(const std::string& v) {
    // Left bare only when it is non-empty and has no blank, tab, '"' or '\'. An empty value
    // becomes "", and a"b becomes "a\"b".
    if (!v.empty() && v.find_first_of(" \t\"\\") == std::string::npos) return v;
    std::string out = "\"";
    for (const char c : v) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

enum class Quote { None, Single, Double };

// value indexes kValueNames, so it must be below kValues.
std::string refusal_text(int value, const char* what) {
    return std::string("The FTP command was not started: the ") + kValueNames[value] + " " + what;
}

}  // namespace

FtpCommand::FtpCommand(const std::string& command_template, const FtpValues& values) : values_(values) {
    split_host(values_.host, &host_name_, &port_);
    auto add = [this](char c, int origin) {
        shown_.push_back(c);
        origin_.push_back(origin);
    };
    // Marks each placeholder as replaced at its first occurrence, so later occurrences stay as
    // literal text.
    bool used[kValues] = {};
    Quote quote = Quote::None;
    bool escaped = false;  // the template's previous character was a backslash that escapes this one
    size_t word_start = 0;  // where the template's current word began
    const size_t n = command_template.size();
    for (size_t i = 0; i < n; ++i) {
        const char c = command_template[i];
        // strchr also finds the terminating NUL, so "%" followed by a NUL character would match;
        // the '\0' test on the next line rejects that.
        const char* p = (c == '%' && i + 1 < n) ? std::strchr(kPlaceholders, command_template[i + 1]) : nullptr;
        if (p != nullptr && *p != '\0' && !used[p - kPlaceholders]) {
            const int index = static_cast<int>(p - kPlaceholders);
            used[index] = true;
            // i now points at the placeholder letter, so the current word's text before the '%' is
            // substr(word_start, i - 1 - word_start).
            ++i;
            escaped = false;
            // word_start moves only at unquoted blanks, so "://" is searched in the whole template
            // word up to the '%', across quotes.
            const bool in_address =
                command_template.substr(word_start, i - 1 - word_start).find("://") != std::string::npos;
            // Kept as template text (kText), so that words() later finds them as placeholders that
            // belong to no value. The password's place decides whether it is percent-encoded when
            // filled.
            if (index == kPassword || index == kNetrc) {  // shown as written, filled in after OK
                if (index == kPassword) password_in_address_ = in_address;
                add('%', kText);
                add(kPlaceholders[index], kText);
                continue;
            }
            std::string value;
            switch (index) {
                case kHost: value = host_name_; break;
                case kPort: value = port_; break;
                case kDirectory: value = values_.directory; break;
                case kFile: value = values_.file; break;
                case kUser: value = values_.user_name ? values_.user_name() : std::string(); break;
                default: break;
            }
            // The second argument is true only for the directory, which keeps its '/'.
            if (in_address) value = url_encoded(value, index == kDirectory);
            // Quoted to suit the place, so that the shown text reads as the
            // words that will be run.
            if (quote == Quote::None) add('\'', kQuote);
            for (const char v : value) {
                // Outside double quotes, a value quote is written as close, escaped quote, reopen,
                // so it's becomes 'it'\''s'. Within the template's own single quotes no outer pair
                // is added, and the same sequence still reads correctly.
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
        // Template characters update the quote state the same way split() will, so the next value
        // is quoted to match where it lands.
        add(c, kText);
        if (escaped) {
            escaped = false;
        } else if (quote == Quote::None) {
            if (c == ' ' || c == '\t') word_start = i + 1;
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
    // Tells check() whether the file name must be tested as a save name.
    file_used_ = used[kFile];
    // Refused already as shown (the password is not known yet).
    std::vector<Char> text;
    text.reserve(shown_.size());
    for (size_t i = 0; i < shown_.size(); ++i) text.push_back({shown_[i], origin_[i]});
    std::vector<Word> words;
    // check() runs only when split() succeeded, and refusal_ keeps whichever refusal came first.
    // The password is still "%p" here.
    if (split(text, &words, &refusal_)) check(words, &refusal_);
}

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
        // Quotes, blanks and backslashes from a value never change the quote state. The kQuote
        // characters added around values are parsed as real quotes.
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
                // Consumes the backslash and keeps only the escaped character.
                literal(text[++i]);
            } else {
                literal(ch);
            }
        } else if (c == ' ' || c == '\t') {
            in_word = false;
        } else if (c == '\'' || c == '"') {
            // An opening quote starts a word even when nothing follows it, so '' yields one empty
            // word.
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

// The tests run in a fixed order: save name, control characters, program name, then a leading '-'.
// The first one that fails sets the refusal.
bool FtpCommand::check(const std::vector<Word>& words, std::string* refusal) const {
    if (file_used_) {
        if (const char* problem = settings_unasked_name_problem(values_.file)) {
            *refusal = refusal_text(kFile, problem) + ": the program would save it under that name.";
            return false;
        }
    }
    // A value's characters in a word, one text per value: a control
    // character may take two octets (C1 in UTF-8).
    for (const Word& w : words) {
        // Bytes are collected per value across the word before testing, because a control
        // character may span two bytes (C1 in UTF-8).
        std::string of_value[kValues];
        for (const Char& ch : w.chars)
            if (ch.origin >= 0 && ch.origin < kValues) of_value[ch.origin] += ch.c;
        for (int v = 0; v < kValues; ++v)
            if (terminal_control_in(of_value[v])) {
                *refusal = refusal_text(v, "holds a control character.");
                return false;
            }
    }
    // Any value character anywhere in the first word is refused, not only at its start.
    if (!words.empty())
        for (const Char& ch : words.front().chars)
            if (ch.origin >= 0) {
                *refusal = refusal_text(ch.origin, "would become the program name.");
                return false;
            }
    // Only a word's first character counts, so a '-' from a value after template text, as in x-,
    // is allowed.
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
    // Suffix matching is bounded by what the prefix left in both strings, so the two never
    // overlap. For example, shown "curl 'h'" edited to "curl 'H'" gives prefix 6 and suffix 1, so
    // the H gets kText and the last quote gets origin_[7].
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

    // The password takes the place of the first "%p" that is no value's,
    // the private file's path that of the first such "%n".
    auto fill = [&words](char letter, int origin, const std::function<std::string()>& value) {
        for (Word& w : words) {
            for (size_t i = 0; i + 1 < w.chars.size(); ++i) {
                if (w.chars[i].c != '%' || w.chars[i + 1].c != letter || w.chars[i].origin >= 0 ||
                    w.chars[i + 1].origin >= 0)
                    continue;
                const std::string text = value();
                std::vector<Char> with;
                with.reserve(w.chars.size() + text.size());
                with.insert(with.end(), w.chars.begin(), w.chars.begin() + static_cast<std::ptrdiff_t>(i));
                for (const char c : text) with.push_back({c, origin});
                with.insert(with.end(), w.chars.begin() + static_cast<std::ptrdiff_t>(i + 2), w.chars.end());
                w.chars = std::move(with);
                return true;
            }
        }
        return false;
    };
    // The password is filled before check(), so it too may not hold control characters, become the
    // program name or start with '-'.
    fill('p', kPassword, [this] {
        const std::string password = values_.password ? values_.password() : std::string();
        return password_in_address_ ? url_encoded(password, false) : password;
    });
    if (!check(words, refusal)) return false;
    bool no_file = false;
    // Filled after check(), so the generated path is not subject to those rules.
    fill('n', kNetrc, [this, &no_file] {
        const std::string user = values_.user_name ? values_.user_name() : std::string();
        const std::string password = values_.password ? values_.password() : std::string();
        const std::string path = netrc_files().write("machine " + netrc_token(host_name_) + "\nlogin " +
                                                     netrc_token(user) + "\npassword " + netrc_token(password) + "\n");
        // An empty path means NetrcFiles::write failed; the empty text has already replaced "%n".
        no_file = path.empty();
        return path;
    });
    if (no_file) {
        *refusal = "The FTP command was not started: the private file for the password could not be written.";
        return false;
    }
    for (const Word& w : words) {
        std::string s;
        s.reserve(w.chars.size());
        for (const Char& ch : w.chars) s.push_back(ch.c);
        out->push_back(std::move(s));
    }
    return true;
}

namespace {

// Requires a regular file that access() reports as executable.
bool executable_file(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

// A name containing '/' is used directly when it is absolute. Otherwise it is joined to directory
// and lexically normalized, so "./x" in /d gives /d/x.
std::string ftp_find_program(const std::string& name, const std::string& directory, const std::string& search_path) {
    if (name.empty()) return "";
    if (name.find('/') != std::string::npos) {
        const std::string path =
            name[0] == '/' ? name : std::filesystem::path(directory + "/" + name).lexically_normal().string();
        return executable_file(path) ? path : "";
    }
    // A bare name is never looked for in the FTP directory: a download
    // there could be named like the program.
    size_t from = 0;
    // The condition uses '<=' so that the entry after the last colon is also tried. Empty entries,
    // including an empty search_path, are skipped.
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

// Tests the first word, then only the word after the first "-e". Words after a later "-e" are
// never looked at.
std::string ftp_missing_program(const std::vector<std::string>& words, const std::string& directory,
                                const std::string& search_path) {
    if (words.empty()) return "";
    if (ftp_find_program(words[0], directory, search_path).empty()) return words[0];
    for (size_t i = 1; i + 1 < words.size(); ++i)
        if (words[i] == "-e") return ftp_find_program(words[i + 1], directory, search_path).empty() ? words[i + 1] : "";
    return "";
}

std::string ftp_missing_program_text(const std::string& program) {
    return "FAILED to start FTP transfer.\nThe program \"" + program +
           "\" was not found on PATH.\nInstall it, or name another program (or its full path)\nin the command of "
           "the FTP setup dialog.";
}

// The directory is "/" because bare names never use it. curl goes into the first terminal found,
// in the order xterm then x-terminal-emulator.
std::string ftp_default_command(const std::string& search_path) {
    if (ftp_find_program("curl", "/", search_path).empty()) return FTP_DEFAULT_COMMAND;
    for (const char* terminal : {"xterm", "x-terminal-emulator"})
        if (!ftp_find_program(terminal, "/", search_path).empty())
            return std::string(terminal) + " -e curl " + FTP_CURL_ARGUMENTS;
    // No terminal window: curl alone, saying only what went wrong.
    return std::string("curl --silent --show-error ") + FTP_CURL_ARGUMENTS;
}

// The order matches kPlaceholders and FTP_PLACEHOLDERS. The user name function is called here, but
// the password function is not.
std::vector<std::string> ftp_placeholder_values(const FtpValues& values) {
    std::string host, port;
    split_host(values.host, &host, &port);
    return {host,
            port,
            values.directory,
            values.file,
            values.user_name ? values.user_name() : std::string(),
            "(hidden)",
            "(written when the command starts, mode 0600)"};
}
