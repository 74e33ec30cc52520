#include "text/ini.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <strings.h>
#include <utility>

#include "text/whole_file.h"

namespace {

constexpr size_t kMaxFileSize = 16 * 1024 * 1024;  // larger files are not settings files

struct Line {
    size_t begin;  // offset of the line in the file
    size_t end;    // offset of its line end (or the end of the file)
    size_t next;   // offset of the next line
};

// Reads a settings file whole. Only a regular file of text is one: a
// directory, a device, a FIFO, a file of more than kMaxFileSize octets or one
// holding a NUL octet is refused with the reason in why (left empty when the
// file is missing).
bool read_file(const std::string& path, std::string& out, std::string* why = nullptr) {
    WHOLE_FILE f;
    std::string reason;
    const int16_t code = whole_file_read(path, kMaxFileSize, &f);
    switch (code) {
        case WHOLE_FILE_READ:
            if (f.text.find('\0') != std::string::npos) reason = "it holds binary data (a NUL octet)";
            break;
        case WHOLE_FILE_CANNOT_OPEN:
            if (f.error != ENOENT && f.error != ENOTDIR) reason = std::strerror(f.error);
            break;
        case WHOLE_FILE_NOT_REGULAR:
            reason = std::string("it is ") + whole_file_kind(f.mode) + ", not a regular file";
            break;
        case WHOLE_FILE_TOO_LARGE:
            reason = "it is larger than " + std::to_string(kMaxFileSize) + " octets";
            break;
        default:
            reason = std::strerror(f.error);
            break;
    }
    if (why != nullptr) *why = reason;
    if (code != WHOLE_FILE_READ || !reason.empty()) {
        out.clear();
        return false;
    }
    out = std::move(f.text);
    return true;
}

std::vector<Line> split_lines(const std::string& text) {
    std::vector<Line> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        const size_t next = end == std::string::npos ? text.size() : end + 1;
        if (end == std::string::npos) end = text.size();
        size_t content_end = end;
        if (content_end > at && text[content_end - 1] == '\r') --content_end;
        lines.push_back({at, content_end, next});
        at = next;
    }
    return lines;
}

bool blank(char c) { return c == ' ' || c == '\t'; }

std::string trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && blank(s[a])) ++a;
    while (b > a && blank(s[b - 1])) --b;
    return s.substr(a, b - a);
}

// A value in double quotes is the text between them: the writer quotes a
// value whose blanks at either end would be lost to the trimming, or that
// is itself in double quotes.
std::string unquote(const std::string& v) {
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') return v.substr(1, v.size() - 2);
    return v;
}

std::string quote_if_needed(const std::string& v) {
    const bool needed = !v.empty() && (blank(v.front()) || blank(v.back()) || unquote(v) != v);
    return needed ? "\"" + v + "\"" : v;
}

// The section a header line names, or false when the line is no header.
bool section_of(const std::string& line, std::string& name) {
    const std::string t = trim(line);
    if (t.size() < 2 || t.front() != '[') return false;
    const size_t close = t.find(']');
    if (close == std::string::npos) return false;
    name = trim(t.substr(1, close - 1));
    return true;
}

// Key and value of a key=value line.
bool entry_of(const std::string& line, std::string& key, std::string& value) {
    const std::string t = trim(line);
    if (t.empty() || t[0] == ';' || t[0] == '#' || t[0] == '[') return false;
    const size_t eq = t.find('=');
    if (eq == std::string::npos) return false;
    key = trim(t.substr(0, eq));
    value = unquote(trim(t.substr(eq + 1)));
    return !key.empty();
}

bool same_name(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// Walks the entries of one section (every section of that name, in order).
template <class F>
void for_each_entry(const std::string& text, const char* section, F visit) {
    bool inside = false;
    for (const Line& l : split_lines(text)) {
        const std::string line = text.substr(l.begin, l.end - l.begin);
        std::string name, key, value;
        if (section_of(line, name)) {
            inside = same_name(name, section);
            continue;
        }
        if (inside && entry_of(line, key, value) && !visit(key, value, l)) return;
    }
}

bool find_value(const std::string& path, const char* section, const char* key, std::string& out) {
    std::string text;
    if (!read_file(path, text)) return false;
    bool found = false;
    for_each_entry(text, section, [&](const std::string& k, const std::string& v, const Line&) {
        if (!same_name(k, key)) return true;
        out = v;
        found = true;
        return false;
    });
    return found;
}

// Links followed to the file a write replaces, at most (the kernel's own
// limit).
constexpr int kMaxLinks = 40;
// Longest link text read.
constexpr size_t kLinkTextMax = 4096;

// The file that path names once symbolic links are followed (it may not
// exist yet: a link may point to a file to be made); empty for a loop.
std::string link_target(const std::string& path) {
    std::string at = path;
    for (int i = 0; i < kMaxLinks; ++i) {
        struct stat st {};
        if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
        std::string to(kLinkTextMax, '\0');
        const ssize_t n = readlink(at.c_str(), to.data(), to.size());
        if (n <= 0 || static_cast<size_t>(n) >= to.size()) return "";
        to.resize(static_cast<size_t>(n));
        if (to[0] != '/') {
            const size_t slash = at.rfind('/');
            if (slash != std::string::npos) to = at.substr(0, slash + 1) + to;
        }
        at = to;
    }
    return "";
}

// Replaces the file at path (the target of a symbolic link there, which
// stays a link) with text, through a temporary file of mode 0600 in the
// same folder and a rename.
bool write_atomically(const std::string& link_or_file, const std::string& text) {
    const std::string path = link_target(link_or_file);
    if (path.empty()) {
        errno = ELOOP;
        return false;
    }
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const std::string temp = whole_file_write_new(dir + "/.vestigor-settings-XXXXXX", text);
    if (temp.empty()) return false;
    if (rename(temp.c_str(), path.c_str()) == 0) return true;
    unlink(temp.c_str());
    return false;
}

// Sets key to value in the text of a settings file (existed: the file was
// there, even empty).
void set_value(std::string& text, bool existed, const char* section, const char* key, const std::string& value) {
    // A line end would start a line of its own, and a NUL octet would make
    // the whole file read as binary and be skipped: the value ends there.
    static constexpr char kValueEnds[] = {'\r', '\n', '\0'};
    const std::string clean =
        quote_if_needed(value.substr(0, value.find_first_of(kValueEnds, 0, sizeof kValueEnds)));
    const std::string eol = text.find("\r\n") != std::string::npos ? "\r\n" : "\n";
    const std::string entry = std::string(key) + "=" + clean;

    // Find the key's line, or the end of the section's last entry.
    bool in_section = false, section_seen = false;
    size_t insert_at = std::string::npos;
    for (const Line& l : split_lines(text)) {
        const std::string line = text.substr(l.begin, l.end - l.begin);
        std::string name, k, v;
        if (section_of(line, name)) {
            in_section = same_name(name, section);
            if (in_section) {
                section_seen = true;
                insert_at = l.next;
            }
            continue;
        }
        if (!in_section) continue;
        if (!entry_of(line, k, v)) continue;
        if (same_name(k, key)) {
            // Keep the key as written and everything up to its '='.
            const size_t eq = text.find('=', l.begin);
            text.replace(eq + 1, l.end - eq - 1, clean);
            return;
        }
        insert_at = l.next;  // a new key goes after the section's last key
    }
    if (section_seen) {
        std::string add = entry + eol;
        if (insert_at > 0 && insert_at == text.size() && text.back() != '\n') add = eol + add;
        text.insert(insert_at, add);
    } else {
        if (!text.empty() && text.back() != '\n') text += eol;
        if (existed && !text.empty()) text += eol;
        // Appended piece by piece into the text itself: no temporaries.
        text.append("[").append(section).append("]").append(eol).append(entry).append(eol);
    }
}

}  // namespace

std::string ini_read_string(const std::string& path, const char* section, const char* key,
                            const char* fallback, size_t max_chars) {
    std::string value;
    if (!find_value(path, section, key, value)) value = fallback != nullptr ? fallback : "";
    if (value.size() > max_chars) value.resize(max_chars);
    return value;
}

int ini_read_int(const std::string& path, const char* section, const char* key, int fallback) {
    std::string value;
    if (!find_value(path, section, key, value)) return fallback;
    size_t i = 0;
    bool negative = false;
    if (i < value.size() && (value[i] == '-' || value[i] == '+')) negative = value[i++] == '-';
    if (i >= value.size() || value[i] < '0' || value[i] > '9') return fallback;
    long long n = 0;
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
        n = n * 10 + (value[i] - '0');
        if (n > INT_MAX) return fallback;  // no number this program can hold
    }
    return static_cast<int>(negative ? -n : n);
}

std::vector<std::string> ini_key_names(const std::string& path, const char* section, size_t max_bytes) {
    std::vector<std::string> names;
    std::string text;
    if (!read_file(path, text) || max_bytes < 2) return names;
    size_t room = max_bytes - 1;  // the list ends with one more NUL
    for_each_entry(text, section, [&](const std::string& k, const std::string&, const Line&) {
        if (room <= 1) return false;
        std::string name = k;
        if (name.size() + 1 > room) name.resize(room - 1);
        room -= name.size() + 1;
        names.push_back(name);
        return true;
    });
    return names;
}

bool ini_has_section(const std::string& path, const char* section) {
    std::string text;
    if (!read_file(path, text)) return false;
    for (const Line& l : split_lines(text)) {
        std::string name;
        if (section_of(text.substr(l.begin, l.end - l.begin), name) && same_name(name, section)) return true;
    }
    return false;
}

bool ini_write_string(const std::string& path, const char* section, const char* key, const std::string& value) {
    return ini_write_strings(path, section, {{key, value}});
}

bool ini_write_strings(const std::string& path, const char* section,
                       const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string text, why;
    bool existed = read_file(path, text, &why);
    if (!why.empty()) return false;  // something that is no settings file is left alone
    for (const auto& [key, value] : entries) {
        set_value(text, existed, section, key.c_str(), value);
        existed = true;
    }
    return write_atomically(path, text);
}

bool ini_remove_key(const std::string& path, const char* section, const char* key) {
    std::string text, why;
    if (!read_file(path, text, &why)) return why.empty();
    // Removed from the last line back, so that earlier offsets stay right.
    std::vector<Line> found;
    for_each_entry(text, section, [&](const std::string& k, const std::string&, const Line& l) {
        if (same_name(k, key)) found.push_back(l);
        return true;
    });
    if (found.empty()) return true;
    for (auto it = found.rbegin(); it != found.rend(); ++it) text.erase(it->begin, it->next - it->begin);
    return write_atomically(path, text);
}

bool ini_file_usable(const std::string& path, std::string* why) {
    std::string text;
    return read_file(path, text, why);
}
