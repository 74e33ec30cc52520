/*
 * Builds the JSON text of a result list. result_json groups the linked entries by host, then by
 * directory, each in order of first appearance, and writes one object holding the server, the
 * message of the day, the truncation flag and the nested hosts. Every string goes through
 * json_quote, which keeps valid UTF-8, escapes quotes and control characters, and reads any other
 * octet as Latin-1, so the output stays UTF-8 whatever bytes the server sent.
 */
#include "search/json_result.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <unordered_map>
#include <vector>

#include "search/listing.h"

namespace {

// Length of the valid UTF-8 sequence at text[at], 0 when there is none
// (overlong forms, surrogates and values past U+10FFFF are not valid).
size_t utf8_length(std::string_view text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char b = byte(at);
    size_t n = 0;
    uint32_t min = 0, cp = 0;
    // Lead bytes 0xC2..0xDF, 0xE0..0xEF and 0xF0..0xF4 set the length. Continuation bytes, the
    // overlong leads 0xC0 and 0xC1, and 0xF5..0xFF are refused at once.
    if (b >= 0xC2 && b <= 0xDF) n = 2, min = 0x80, cp = b & 0x1Fu;
    else if (b >= 0xE0 && b <= 0xEF) n = 3, min = 0x800, cp = b & 0x0Fu;
    else if (b >= 0xF0 && b <= 0xF4) n = 4, min = 0x10000, cp = b & 0x07u;
    else return 0;
    // A sequence cut off by the end of text is refused; at is below text.size(), so the
    // subtraction cannot wrap.
    if (text.size() - at < n) return 0;
    for (size_t i = 1; i < n; ++i) {
        if ((byte(at + i) & 0xC0u) != 0x80u) return 0;
        cp = (cp << 6) | (byte(at + i) & 0x3Fu);
    }
    // Example: E0 80 80 builds cp 0, which is below min 0x800, so the overlong form is refused. ED
    // A0 80 builds 0xD800, a surrogate, which is refused too.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

// One result, with its listing fields computed once; link is kept so that its attributes can be
// written later.
struct Entry {
    const VLINK* link;
    ListingFields fields;
};

struct Directory {
    std::string name;
    std::vector<Entry> entries;
};

// directories keeps the order of first appearance for output; index only finds a directory's
// position in it.
struct Host {
    std::string name;
    std::vector<Directory> directories;
    std::map<std::string, size_t> index;  // directory -> position
};

// Writes the link's ATR_SEQUENCE attributes as one JSON object that maps each name to an array of
// its tokens. Unnamed attributes, other value types and null tokens are skipped, so a link with
// none writes {}.
void append_attributes(std::string& out, const VLINK* link) {
    // Attributes of one name may come more than once: their strings are
    // gathered under the name, in order.
    std::vector<std::pair<std::string, std::vector<const char*>>> seen;
    std::unordered_map<std::string, size_t> position;
    for (const ATTRIB* at = link->attributes; at != nullptr; at = at->next) {
        if (at->name == nullptr || at->avtype != ATR_SEQUENCE) continue;
        // Example: A:[x], B:[y], A:[z] gives {"A": ["x", "z"], "B": ["y"]}; seen holds the
        // first-appearance order, and position only finds a name's slot in it.
        const auto [it, added] = position.emplace(at->name, seen.size());
        if (added) seen.emplace_back(at->name, std::vector<const char*>{});
        std::vector<const char*>& values = seen[it->second].second;
        for (const TOKEN* t = at->value.sequence; t != nullptr; t = t->next)
            if (t->token != nullptr) values.push_back(t->token);
    }
    out += "{";
    for (size_t i = 0; i < seen.size(); ++i) {
        out += i == 0 ? "" : ", ";
        out += json_quote(seen[i].first);
        out += ": [";
        for (size_t j = 0; j < seen[i].second.size(); ++j) {
            if (j != 0) out += ", ";
            out += json_quote(seen[i].second[j]);
        }
        out += "]";
    }
    out += "}";
}

}  // namespace

std::string json_quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (size_t i = 0; i < text.size();) {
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
        } else if (c < 0x80) {
            out += static_cast<char>(c);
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
    return out;
}

// Works in two passes: the first groups the links, the second writes the text. Each link's fields
// are computed once and moved into its entry.
std::string result_json(const VLINK* results, const std::string& server, const char* motd, bool truncated) {
    std::vector<Host> hosts;
    std::map<std::string, size_t> host_index;
    for (const VLINK* link = results; link != nullptr; link = link->next) {
        ListingFields f = listing_fields(link);
        auto [h, new_host] = host_index.emplace(f.host, hosts.size());
        if (new_host) hosts.push_back(Host{f.host, {}, {}});
        Host& host = hosts[h->second];
        // An entry with no location is filed under "/", together with entries whose location is
        // "/".
        const std::string directory = f.location.empty() ? "/" : f.location;
        auto [d, new_directory] = host.index.emplace(directory, host.directories.size());
        if (new_directory) host.directories.push_back(Directory{directory, {}});
        host.directories[d->second].entries.push_back(Entry{link, std::move(f)});
    }

    std::string out = "{\n  \"server\": " + json_quote(server) + ",\n  \"motd\": ";
    // A null motd is written as JSON null, not as an empty string.
    out += motd != nullptr ? json_quote(motd) : "null";
    out += ",\n  \"truncated\": ";
    out += truncated ? "true" : "false";
    out += ",\n  \"hosts\": [";
    for (size_t h = 0; h < hosts.size(); ++h) {
        out += h == 0 ? "\n" : ",\n";
        out += "    {\"host\": " + json_quote(hosts[h].name) + ", \"directories\": [";
        const auto& directories = hosts[h].directories;
        for (size_t d = 0; d < directories.size(); ++d) {
            out += d == 0 ? "\n" : ",\n";
            out += "      {\"directory\": " + json_quote(directories[d].name) + ", \"entries\": [";
            const auto& entries = directories[d].entries;
            for (size_t e = 0; e < entries.size(); ++e) {
                const ListingFields& f = entries[e].fields;
                out += e == 0 ? "\n" : ",\n";
                out += "        {\"name\": " + json_quote(f.name) + ", \"type\": " + json_quote(f.kind) +
                       ", \"mode\": " + json_quote(f.modes) + ", \"size\": " + std::to_string(f.size) +
                       ", \"date\": " + json_quote(f.date) + ", \"attributes\": ";
                // Attributes are read from the original link, because the stored fields do not
                // hold them.
                append_attributes(out, entries[e].link);
                out += "}";
            }
            // An empty array closes on the same line as its "["; a non-empty one closes on a new
            // line, indented to its object.
            out += entries.empty() ? "]}" : "\n      ]}";
        }
        out += directories.empty() ? "]}" : "\n    ]}";
    }
    out += hosts.empty() ? "]\n}\n" : "\n  ]\n}\n";
    return out;
}
