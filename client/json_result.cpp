#include "client/json_result.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <unordered_map>
#include <vector>

#include "client/listing.h"

namespace {

// Length of the valid UTF-8 sequence at text[at], 0 when there is none
// (overlong forms, surrogates and values past U+10FFFF are not valid).
size_t utf8_length(std::string_view text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char b = byte(at);
    size_t n = 0;
    uint32_t min = 0, cp = 0;
    if (b >= 0xC2 && b <= 0xDF) n = 2, min = 0x80, cp = b & 0x1Fu;
    else if (b >= 0xE0 && b <= 0xEF) n = 3, min = 0x800, cp = b & 0x0Fu;
    else if (b >= 0xF0 && b <= 0xF4) n = 4, min = 0x10000, cp = b & 0x07u;
    else return 0;
    if (text.size() - at < n) return 0;
    for (size_t i = 1; i < n; ++i) {
        if ((byte(at + i) & 0xC0u) != 0x80u) return 0;
        cp = (cp << 6) | (byte(at + i) & 0x3Fu);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

// A directory's entries are written as they are met, so that no entry's
// fields need be kept until the document is put together.
struct Directory {
    std::string name;
    std::string entries;  // their text, one after the other
};

struct Host {
    std::string name;
    std::vector<Directory> directories;
    std::map<std::string, size_t> index;  // directory -> position
};

// Appends text as a JSON string, quotes included.
void append_quoted(std::string& out, std::string_view text);

// The index of name among the names seen so far, which it joins when new.
// A link has a handful of names, matched by a walk over them; past that a
// hash map finds them.
class NameIndex {
public:
    void clear() {
        names_.clear();
        map_.clear();
    }
    size_t find(const char* name) {
        constexpr size_t kWalked = 16;
        if (names_.size() <= kWalked) {
            for (size_t i = 0; i < names_.size(); ++i)
                if (std::strcmp(names_[i], name) == 0) return i;
            if (names_.size() == kWalked)
                for (size_t i = 0; i < names_.size(); ++i) map_.emplace(names_[i], i);
        } else if (const auto it = map_.find(name); it != map_.end()) {
            return it->second;
        }
        if (names_.size() >= kWalked) map_.emplace(name, names_.size());
        names_.push_back(name);
        return names_.size() - 1;
    }
    const std::vector<const char*>& names() const { return names_; }

private:
    std::vector<const char*> names_;
    std::unordered_map<std::string_view, size_t> map_;
};

void append_attributes(std::string& out, const VLINK* link) {
    // Attributes of one name may come more than once: their strings are
    // gathered under the name, in order (a stable counting sort by name).
    thread_local NameIndex index;
    thread_local std::vector<std::pair<size_t, const char*>> values;
    thread_local std::vector<size_t> start;
    thread_local std::vector<const char*> placed;
    index.clear();
    values.clear();
    for (const ATTRIB* at = link->attributes; at != nullptr; at = at->next) {
        if (at->name == nullptr || at->avtype != ATR_SEQUENCE) continue;
        const size_t i = index.find(at->name);
        for (const TOKEN* t = at->value.sequence; t != nullptr; t = t->next)
            if (t->token != nullptr) values.emplace_back(i, t->token);
    }
    const size_t names = index.names().size();
    start.assign(names + 1, 0);
    for (const auto& v : values) ++start[v.first + 1];
    for (size_t i = 0; i < names; ++i) start[i + 1] += start[i];
    placed.resize(values.size());
    for (const auto& v : values) placed[start[v.first]++] = v.second;  // start[i] becomes the end of i
    out += '{';
    size_t from = 0;
    for (size_t i = 0; i < names; ++i) {
        if (i != 0) out += ", ";
        append_quoted(out, index.names()[i]);
        out += ": [";
        for (size_t j = from; j < start[i]; ++j) {
            if (j != from) out += ", ";
            append_quoted(out, placed[j]);
        }
        from = start[i];
        out += ']';
    }
    out += '}';
}

// Whether an octet goes into a JSON string as it is: printable ASCII other
// than the quote and the backslash.
constexpr std::array<bool, 256> kPlain = [] {
    std::array<bool, 256> t{};
    for (int c = 0x20; c < 0x7F; ++c) t[c] = c != '"' && c != '\\';
    return t;
}();

void append_quoted(std::string& out, std::string_view text) {
    out += '"';
    for (size_t i = 0; i < text.size();) {
        // A run of octets that need nothing goes in at once.
        size_t run = i;
        while (run < text.size() && kPlain[static_cast<unsigned char>(text[run])]) ++run;
        out.append(text.data() + i, run - i);
        i = run;
        if (i == text.size()) break;
        const auto c = static_cast<unsigned char>(text[i]);
        char escape[8];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else if (const size_t n = utf8_length(text, i); n != 0) {
            out.append(text.substr(i, n));
            i += n;
            continue;
        } else {
            // Latin-1: the octet's value as a character, in UTF-8.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
        ++i;
    }
    out += '"';
}

// Appends the text of one entry; server, when given, is the server that
// reported it.
void append_entry(std::string& out, const VLINK* link, const ListingFields& f, const std::string* server) {
    out += "        {\"name\": ";
    append_quoted(out, f.name);
    out += ", \"type\": ";
    append_quoted(out, f.kind);
    out += ", \"mode\": ";
    append_quoted(out, f.modes);
    char size[24];
    std::snprintf(size, sizeof size, "%ld", f.size);
    out += ", \"size\": ";
    out += size;
    out += ", \"date\": ";
    append_quoted(out, f.date);
    out += ", \"attributes\": ";
    append_attributes(out, link);
    if (server != nullptr) {
        out += ", \"server\": ";
        append_quoted(out, *server);
    }
    out += "}";
}

// The hosts of a document, each with its directories in the order they are
// first met.
class Hosts {
public:
    void add(const VLINK* link, const std::string* server) {
        const ListingFields f = listing_fields(link);
        auto [h, new_host] = host_index_.emplace(f.host, hosts_.size());
        if (new_host) hosts_.push_back(Host{f.host, {}, {}});
        Host& host = hosts_[h->second];
        const std::string directory = f.location.empty() ? "/" : f.location;
        auto [d, new_directory] = host.index.emplace(directory, host.directories.size());
        if (new_directory) host.directories.push_back(Directory{directory, {}});
        std::string& entries = host.directories[d->second].entries;
        const size_t before = entries.size();
        entries += before == 0 ? "\n" : ",\n";
        append_entry(entries, link, f, server);
        octets_ += entries.size() - before;
    }
    size_t octets() const { return octets_; }
    // The "hosts" array and the end of the document.
    void append_to(std::string& out) const {
        out += ",\n  \"hosts\": [";
        for (size_t h = 0; h < hosts_.size(); ++h) {
            out += h == 0 ? "\n" : ",\n";
            out += "    {\"host\": " + json_quote(hosts_[h].name) + ", \"directories\": [";
            const auto& directories = hosts_[h].directories;
            for (size_t d = 0; d < directories.size(); ++d) {
                out += d == 0 ? "\n" : ",\n";
                out += "      {\"directory\": " + json_quote(directories[d].name) + ", \"entries\": [";
                out += directories[d].entries;
                out += directories[d].entries.empty() ? "]}" : "\n      ]}";
            }
            out += directories.empty() ? "]}" : "\n    ]}";
        }
        out += hosts_.empty() ? "]\n}\n" : "\n  ]\n}\n";
    }

private:
    std::vector<Host> hosts_;
    std::map<std::string, size_t> host_index_;
    size_t octets_ = 0;
};

}  // namespace

std::string json_quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    append_quoted(out, text);
    return out;
}

std::string result_json(const VLINK* results, const std::string& server, const char* motd, bool truncated) {
    Hosts hosts;
    for (const VLINK* link = results; link != nullptr; link = link->next) hosts.add(link, nullptr);
    std::string out;
    out.reserve(hosts.octets() + hosts.octets() / 8 + 256);  // the entries with room for the names around them
    out += "{\n  \"server\": " + json_quote(server) + ",\n  \"motd\": ";
    out += motd != nullptr ? json_quote(motd) : "null";
    out += ",\n  \"truncated\": ";
    out += truncated ? "true" : "false";
    hosts.append_to(out);
    return out;
}

std::string merged_result_json(const std::vector<ServerAnswer>& answers, const std::vector<MergedLink>& merged,
                               bool truncated) {
    Hosts hosts;
    for (const MergedLink& m : merged) hosts.add(m.link, &answers[m.server].server);
    std::string out;
    out.reserve(hosts.octets() + hosts.octets() / 8 + 256 + answers.size() * 128);
    out += "{\n  \"servers\": [";
    for (size_t i = 0; i < answers.size(); ++i) {
        const ServerAnswer& a = answers[i];
        out += i == 0 ? "\n" : ",\n";
        out += "    {\"server\": " + json_quote(a.server) + ", \"answered\": ";
        if (a.answered) {
            long hits = 0;
            for (const VLINK* link = a.results; link != nullptr; link = link->next) ++hits;
            out += "true, \"hits\": " + std::to_string(hits) + ", \"motd\": ";
            out += a.motd != nullptr ? json_quote(a.motd) : "null";
        } else {
            out += "false, \"error\": " + json_quote(a.error);
        }
        out += "}";
    }
    out += answers.empty() ? "]" : "\n  ]";
    out += ",\n  \"truncated\": ";
    out += truncated ? "true" : "false";
    hosts.append_to(out);
    return out;
}
