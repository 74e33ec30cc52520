/*
 * Turns what a server shows of a folder into GatheredEntry records. read_mlsd reads MLSD fact
 * lines through read_facts; read_list reads LIST lines through parse_listing_line; read_index_page
 * parses an HTML index page with libxml2, keeps each link to a direct child of the page's folder
 * and looks for a date and a size in the text around the link. All three check names with bad_name
 * and count what they drop in a PageSkips, which keeps a total and the first few reasons. Dates
 * from pages, HTTP headers and MLSD facts become seconds through stamp, which gives -1 for
 * anything it cannot place.
 */
#include "tools/gather/index_pages.h"

#include <curl/curl.h>
#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unordered_set>

#include "text/timestamp.h"
#include "tools/gather/sites.h"
#include "tools/listing/ls_listing.h"

namespace {

// PageSkips keeps the reasons of this many skips; later ones are only counted.
constexpr size_t kSkipsNamed = 5;
constexpr int kMostRowLevels = 8;        // from a link up to its table row
constexpr size_t kMostRowText = 4096;    // octets of a row read for a size and a date
constexpr size_t kMostLinks = 1000000;   // links read from one page
constexpr size_t kMostFacts = 64;        // facts of one MLSD line
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Exactly n ASCII digits; the callers check with it first, so value never meets anything else.
bool digits(std::string_view s, size_t n) {
    if (s.size() != n) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// No overflow check: every caller hands it digits already checked, two or four of them.
int value(std::string_view s) {
    int v = 0;
    for (char c : s) v = v * 10 + (c - '0');
    return v;
}

// 0 for an unknown name, which stamp then refuses as a month below 1.
int month_named(std::string_view s) {
    for (int m = 0; m < 12; ++m)
        if (s.size() == 3 && strncasecmp(s.data(), kMonths[m], 3) == 0) return m + 1;
    return 0;
}

// Years 1970 to 2038 keep the seconds inside int32; the day is only checked against 31, and hour,
// minute and second are left to the callers.
int32_t stamp(int year, int month, int day, int hour, int minute, int second) {
    if (year < 1970 || year > 2038 || month < 1 || month > 12 || day < 1 || day > 31) return -1;
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02dZ", year, month, day, hour, minute, second);
    const int32_t t = time_from_stamp(text);
    // A 0 result is taken as failure unless the year is 1970, where 0 can be a real time.
    return t == 0 && year != 1970 ? -1 : t;
}

std::string default_mode(char type) {
    return type == 'd' ? "drwxr-xr-x" : type == 'l' ? "lrwxrwxrwx" : "-rw-r--r--";
}

// Octal "644" with type '-' gives 0644 and "-rw-r--r--"; only the nine permission bits are read,
// so higher bits in a five-digit mode are dropped, and a non-octal or empty mode falls back to
// default_mode.
std::string unix_mode(char type, std::string_view octal) {
    if (octal.empty() || octal.size() > 5) return default_mode(type);
    int m = 0;
    for (char c : octal) {
        if (c < '0' || c > '7') return default_mode(type);
        m = m * 8 + (c - '0');
    }
    std::string s(1, type);
    const char* rwx = "rwxrwxrwx";
    for (int i = 0; i < 9; ++i) s += (m & (0400 >> i)) ? rwx[i] : '-';
    return s;
}

// Splits on any whitespace; runs of blanks give no empty words.
std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> out;
    for (size_t i = 0; i < text.size();) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        const size_t from = i;
        while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        if (i > from) out.push_back(text.substr(from, i - from));
    }
    return out;
}

// A size as a page writes it: "1234", "1.2K", "12M", "1.2 MB", "4 KiB".
// next is the word after (a unit on its own); used tells whether it was
// taken too.
bool page_size(std::string_view word, std::string_view next, int64_t* size, std::string* approx, bool* used) {
    static constexpr std::string_view kUnits = "KMGTPE";
    *used = false;
    size_t i = 0;
    while (i < word.size() && ((word[i] >= '0' && word[i] <= '9') || word[i] == '.' || word[i] == ',')) ++i;
    // The number must start with a digit and span at most 24 characters, so ".5K" is refused;
    // commas are dropped as thousands marks.
    if (i == 0 || i > 24 || word[0] < '0' || word[0] > '9') return false;
    std::string num;
    for (char c : word.substr(0, i))
        if (c != ',') num += c;
    // More than one dot is no number.
    if (num.find('.') != num.rfind('.')) return false;
    std::string_view unit = word.substr(i);
    // Accepts "B", "bytes", or one of K M G T P E in either case, alone or followed by "B" or
    // "iB"; "KB" and "KiB" both count as 1024.
    const auto is_unit = [](std::string_view u) {
        if (u == "B" || u == "bytes") return true;
        if (u.empty() || kUnits.find(static_cast<char>(std::toupper(static_cast<unsigned char>(u[0])))) ==
                             std::string_view::npos)
            return false;
        const std::string_view rest = u.substr(1);
        return rest.empty() || rest == "B" || rest == "iB";
    };
    if (unit.empty() && is_unit(next)) {
        unit = next;
        *used = true;
    }
    if (!unit.empty() && !is_unit(unit)) return false;
    // Plain octets must be whole and at most 18 digits, so stoll fits.
    if (unit.empty() || unit == "B" || unit == "bytes") {
        if (num.find('.') != std::string::npos || num.size() > 18) return false;
        *size = std::stoll(num);
        approx->clear();
        return true;
    }
    const char u = static_cast<char>(std::toupper(static_cast<unsigned char>(unit[0])));
    double v = std::strtod(num.c_str(), nullptr);
    // One factor of 1024 per place in kUnits: "1.2M" gives 1.2 × 1024 × 1024 = 1258291 after
    // truncation and size_text "1.2M"; "4 KiB" gives 4096 and "4K".
    for (size_t k = 0; k <= kUnits.find(u); ++k) v *= 1024;
    // Keeps the cast to int64_t within range.
    if (v > 9.0e18) return false;
    *size = static_cast<int64_t>(v);
    *approx = num + u;  // as ls -h writes it; the listing reader reads it back
    return true;
}

// The size and date that a page shows in text next to a link.
void size_and_date(std::string_view text, GatheredEntry* e) {
    // The first pair of words page_date reads as a date and time wins; the size is searched only
    // after it, so numbers inside the date are not taken for a size, and from the start when no
    // date is found.
    const std::vector<std::string_view> w = words(text.substr(0, kMostRowText));
    size_t after_date = 0;
    for (size_t i = 0; i + 1 < w.size(); ++i) {
        const int32_t t = page_date(w[i], w[i + 1]);
        if (t >= 0) {
            e->mtime = t;
            after_date = i + 2;
            break;
        }
    }
    if (e->type == 'd') return;  // a folder's "size" is a dash or its own block size
    for (size_t i = after_date; i < w.size(); ++i) {
        bool used = false;
        int64_t size = 0;
        std::string approx;
        if (page_size(w[i], i + 1 < w.size() ? w[i + 1] : std::string_view(), &size, &approx, &used)) {
            e->size = size;
            e->size_text = approx;
            return;
        }
    }
}

// The text of a node and everything in it, bounded.
void node_text(xmlNode* node, std::string* out) {
    // Walks depth first without recursion and stops once out reaches kMostRowText, which the last
    // text piece may pass; a space after each piece keeps neighbouring cells apart.
    std::vector<xmlNode*> todo{node};
    while (!todo.empty() && out->size() < kMostRowText) {
        xmlNode* n = todo.back();
        todo.pop_back();
        if (n->type == XML_TEXT_NODE && n->content != nullptr) {
            out->append(reinterpret_cast<const char*>(n->content));
            out->push_back(' ');
        }
        // Children in reverse so that they come out in order.
        std::vector<xmlNode*> kids;
        // At most kMostRowText children of one node are looked at.
        for (xmlNode* c = n->children; c != nullptr && kids.size() < kMostRowText; c = c->next) kids.push_back(c);
        for (auto it = kids.rbegin(); it != kids.rend(); ++it) todo.push_back(*it);
    }
}

bool named(const xmlNode* n, const char* name) {
    return n != nullptr && n->type == XML_ELEMENT_NODE && n->name != nullptr &&
           strcasecmp(reinterpret_cast<const char*>(n->name), name) == 0;
}

// The text that goes with a link: in a table, the other cells of its row;
// elsewhere (a <pre> list), the text after it up to the end of its line.
std::string row_text(xmlNode* link) {
    // Climbs at most kMostRowLevels ancestors; the first whose parent is a <tr> is the link's
    // cell, and the text is that of the row's other children.
    xmlNode* cell = link;
    for (int level = 0; level < kMostRowLevels && cell != nullptr; ++level, cell = cell->parent) {
        if (!named(cell->parent, "tr")) continue;
        std::string text;
        for (xmlNode* c = cell->parent->children; c != nullptr && text.size() < kMostRowText; c = c->next)
            if (c != cell) node_text(c, &text);
        return text;
    }
    std::string text;
    for (xmlNode* n = link->next; n != nullptr && text.size() < kMostRowText; n = n->next) {
        // The next link, line break, list item or row starts another entry, so its text is not
        // taken.
        if (named(n, "a") || named(n, "br") || named(n, "li") || named(n, "tr")) break;
        std::string piece;
        node_text(n, &piece);
        // A <pre> list has one entry per line, so only the text up to the first newline counts.
        const size_t end = piece.find('\n');
        text += piece.substr(0, end);
        if (end != std::string::npos) break;
    }
    return text;
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

void PageSkips::add(std::string what) {
    ++count;
    if (first.size() < kSkipsNamed) first.push_back(std::move(what));
}

// Gives the reason a name cannot be an entry, or nullptr when it can.
const char* bad_name(std::string_view name) {
    if (name.empty()) return "empty name";
    if (name == "." || name == "..") return "a dot folder";
    if (name.size() > GATHER_MOST_NAME) return "name too long";
    if (name.find('/') != std::string_view::npos) return "name holds '/'";
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f) return "name holds a control character";
    return nullptr;
}

// Every '%' needs two hex digits after it, else the whole decode fails; "a%20b" gives "a b".
// Decoded octets may be '/' or control characters, which bad_name then refuses.
bool percent_decode(std::string_view text, std::string* out) {
    out->clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out->push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(text[i + 2])))
            return false;
        out->push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
        i += 2;
    }
    return true;
}

// The time is "hh:mm" or "hh:mm:ss", checked here since stamp does not; a second of 60 is let
// through.
int32_t page_date(std::string_view day, std::string_view time) {
    int hour = 0, minute = 0, second = 0;
    if (time.size() == 8 && time[5] == ':' && digits(time.substr(6), 2)) {
        second = value(time.substr(6));
        time = time.substr(0, 5);
    }
    if (time.size() != 5 || time[2] != ':' || !digits(time.substr(0, 2), 2) || !digits(time.substr(3), 2))
        return -1;
    hour = value(time.substr(0, 2));
    minute = value(time.substr(3));
    if (hour > 23 || minute > 59 || second > 60) return -1;
    // dd-Mon-yyyy, yyyy-mm-dd, yyyy-Mon-dd
    if (day.size() == 11 && day[2] == '-' && day[6] == '-' && digits(day.substr(0, 2), 2) && digits(day.substr(7), 4))
        return stamp(value(day.substr(7)), month_named(day.substr(3, 3)), value(day.substr(0, 2)), hour, minute,
                     second);
    if (day.size() == 10 && day[4] == '-' && day[7] == '-' && digits(day.substr(0, 4), 4) &&
        digits(day.substr(5, 2), 2) && digits(day.substr(8), 2))
        return stamp(value(day.substr(0, 4)), value(day.substr(5, 2)), value(day.substr(8)), hour, minute, second);
    if (day.size() == 11 && day[4] == '-' && day[8] == '-' && digits(day.substr(0, 4), 4) && digits(day.substr(9), 2))
        return stamp(value(day.substr(0, 4)), month_named(day.substr(5, 3)), value(day.substr(9)), hour, minute,
                     second);
    return -1;
}

// Reads only the six-word form ending in GMT; the day name is not checked, and other date forms
// give -1.
int32_t http_date(std::string_view text) {
    // "Sun, 06 Nov 1994 08:49:37 GMT"
    const std::vector<std::string_view> w = words(text);
    if (w.size() != 6 || w[5] != "GMT" || !digits(w[1], 2) || !digits(w[3], 4)) return -1;
    const std::string_view t = w[4];
    if (t.size() != 8 || t[2] != ':' || t[5] != ':' || !digits(t.substr(0, 2), 2) || !digits(t.substr(3, 2), 2) ||
        !digits(t.substr(6), 2))
        return -1;
    return stamp(value(w[3]), month_named(w[2]), value(w[1]), value(t.substr(0, 2)), value(t.substr(3, 2)),
                 value(t.substr(6)));
}

// An MLSD line is facts, one space, then the name, so a name with spaces stays whole; fact keys
// match in any case, and at most kMostFacts facts are read.
bool read_facts(std::string_view line, GatheredEntry* out, bool* own) {
    *own = false;
    const size_t space = line.find(' ');
    if (space == std::string_view::npos) return false;
    std::string_view facts = line.substr(0, space);
    out->name = std::string(line.substr(space + 1));
    std::string type, mode_octal;
    size_t count = 0;
    while (!facts.empty() && count++ < kMostFacts) {
        const size_t semi = facts.find(';');
        const std::string_view fact = facts.substr(0, semi);
        facts = semi == std::string_view::npos ? std::string_view() : facts.substr(semi + 1);
        const size_t eq = fact.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string key = lower(std::string(fact.substr(0, eq)));
        const std::string_view v = fact.substr(eq + 1);
        if (key == "type") {
            type = lower(std::string(v));
            const size_t colon = v.find(':');
            // A type like "OS.unix=slink:target" gives its link target after the colon, taken from
            // the unlowered value.
            if (colon != std::string_view::npos) out->target = std::string(v.substr(colon + 1));
        } else if (key == "size" || key == "sizd") {
            if (!v.empty() && v.size() <= 18 && v.find_first_not_of("0123456789") == std::string_view::npos)
                out->size = std::stoll(std::string(v));
        } else if (key == "modify") {
            // Only the first 14 digits (year to second) are read, any fraction dropped; they also
            // serve as the folder's validator.
            if (v.size() >= 14 && digits(v.substr(0, 14), 14)) {
                out->validator = std::string(v.substr(0, 14));
                out->mtime = stamp(value(v.substr(0, 4)), value(v.substr(4, 2)), value(v.substr(6, 2)),
                                   value(v.substr(8, 2)), value(v.substr(10, 2)), value(v.substr(12, 2)));
            }
        } else if (key == "unix.mode") {
            mode_octal = std::string(v);
        }
    }
    if (type.empty()) return false;
    // cdir and pdir are the folder itself and its parent, which read_mlsd leaves out.
    if (type == "cdir" || type == "pdir") *own = true;
    if (type == "dir" || type == "cdir" || type == "pdir") {
        out->type = 'd';
    } else if (type.rfind("os.unix=slink", 0) == 0 || type.rfind("os.unix=symlink", 0) == 0) {
        out->type = 'l';
    } else {
        out->type = '-';
    }
    // Only links keep a target and only folders a validator.
    if (out->type != 'l') out->target.clear();
    if (out->type != 'd') out->validator.clear();
    out->mode = unix_mode(out->type, mode_octal);
    return true;
}

void read_mlsd(std::string_view text, std::vector<GatheredEntry>* out, PageSkips* skips) {
    size_t at = 0;
    std::string_view line;
    while (next_text_line(text, &at, &line)) {
        if (line.empty()) continue;
        GatheredEntry e;
        bool own = false;
        if (!read_facts(line, &e, &own)) {
            skips->add("a line that is no MLSD entry");
            continue;
        }
        if (own) continue;
        // Bad names are recorded cut to 64 octets, so a long name cannot grow the notes.
        if (const char* why = bad_name(e.name)) {
            skips->add(e.name.substr(0, 64) + ": " + why);
            continue;
        }
        out->push_back(std::move(e));
    }
}

void read_list(std::string_view text, int32_t now, std::vector<GatheredEntry>* out, PageSkips* skips) {
    size_t at = 0;
    std::string_view line;
    while (next_text_line(text, &at, &line)) {
        // Blank lines and the "total" line of an ls listing are no entries.
        if (line.find_first_not_of(" \t") == std::string_view::npos || line.substr(0, 6) == "total ") continue;
        ListingLine l;
        const char* why = nullptr;
        if (!parse_listing_line(line, now, &l, &why)) {
            skips->add(std::string(line.substr(0, 64)) + ": " + why);
            continue;
        }
        if (const char* bad = bad_name(l.name)) {
            // "." and ".." are dropped without a note.
            if (l.name != "." && l.name != "..") skips->add(l.name.substr(0, 64) + ": " + bad);
            continue;
        }
        GatheredEntry e;
        e.name = l.name;
        e.type = l.mode[0] == 'd' ? 'd' : l.mode[0] == 'l' ? 'l' : '-';
        e.mode = l.mode;
        e.size = l.size;
        e.mtime = l.mtime;
        e.target = l.target;
        out->push_back(std::move(e));
    }
}

// The link is set on a copy of the parsed base, so libcurl resolves a relative href against the
// page; scheme and host match in any case, the port with its default filled in, and the user
// exactly.
bool same_site_path(const std::string& base_url, const std::string& other, std::string* decoded_path) {
    Url base(curl_url());
    if (!base || curl_url_set(base.get(), CURLUPART_URL, base_url.c_str(), CURLU_ALLOW_SPACE) != CURLUE_OK)
        return false;
    Url link(curl_url_dup(base.get()));
    if (!link || curl_url_set(link.get(), CURLUPART_URL, other.c_str(), CURLU_ALLOW_SPACE) != CURLUE_OK)
        return false;
    // A link with a query or a fragment is never an entry.
    if (!url_part(link.get(), CURLUPART_QUERY).empty() || !url_part(link.get(), CURLUPART_FRAGMENT).empty())
        return false;
    if (lower(url_part(link.get(), CURLUPART_SCHEME)) != lower(url_part(base.get(), CURLUPART_SCHEME)) ||
        lower(url_part(link.get(), CURLUPART_HOST)) != lower(url_part(base.get(), CURLUPART_HOST)) ||
        url_part(link.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT) !=
            url_part(base.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT) ||
        url_part(link.get(), CURLUPART_USER) != url_part(base.get(), CURLUPART_USER))
        return false;
    return percent_decode(url_part(link.get(), CURLUPART_PATH), decoded_path);
}

void read_index_page(std::string_view html, const std::string& page_url, std::vector<GatheredEntry>* out,
                     PageSkips* skips) {
    std::string page_path;
    // The page's own decoded path, ending in '/', is the prefix every entry's path must have; a
    // page URL that does not parse yields nothing.
    if (!same_site_path(page_url, page_url, &page_path)) return;
    if (page_path.empty() || page_path.back() != '/') page_path += '/';
    // htmlReadMemory takes an int length.
    if (html.size() > static_cast<size_t>(INT32_MAX)) return;
    htmlDocPtr doc = htmlReadMemory(html.data(), static_cast<int>(html.size()), page_url.c_str(), nullptr,
                                    HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                                        HTML_PARSE_NONET | HTML_PARSE_COMPACT);
    if (doc == nullptr) return;
    std::unordered_set<std::string> seen;
    std::vector<xmlNode*> todo;
    if (xmlNode* root = xmlDocGetRootElement(doc)) todo.push_back(root);
    size_t links = 0;
    // Children are pushed last first, so links come out in document order; kMostLinks counts only
    // links with an href.
    while (!todo.empty() && links < kMostLinks) {
        xmlNode* n = todo.back();
        todo.pop_back();
        for (xmlNode* c = n->last; c != nullptr; c = c->prev)
            if (c->type == XML_ELEMENT_NODE) todo.push_back(c);
        if (!named(n, "a")) continue;
        xmlChar* href = xmlGetProp(n, reinterpret_cast<const xmlChar*>("href"));
        if (href == nullptr) continue;
        ++links;
        const std::string link = reinterpret_cast<const char*>(href);
        xmlFree(href);
        std::string path;
        // Another site, a query (the sort links), a fragment, the parent or
        // anything that is no child of this folder is no entry.
        if (!same_site_path(page_url, link, &path) || path.size() <= page_path.size() ||
            path.compare(0, page_path.size(), page_path) != 0)
            continue;
        // Never empty, since path is longer than the prefix.
        std::string rest = path.substr(page_path.size());
        GatheredEntry e;
        // A link ending in '/' is a folder.
        if (rest.back() == '/') {
            e.type = 'd';
            rest.pop_back();
        }
        // A '/' left after decoding means a deeper link or an encoded slash; only the second is
        // recorded as a skip.
        if (rest.find('/') != std::string::npos) {
            // A deeper link, or a name with an encoded '/' in it.
            if (link.find("%2F") != std::string::npos || link.find("%2f") != std::string::npos)
                skips->add(rest.substr(0, 64) + ": name holds '/'");
            continue;
        }
        if (const char* why = bad_name(rest)) {
            skips->add(rest.substr(0, 64) + ": " + why);
            continue;
        }
        e.name = rest;
        e.mode = default_mode(e.type);
        size_and_date(row_text(n), &e);
        // The first link of a name wins, so an icon link and a name link to the same child give
        // one entry.
        if (!seen.insert(e.name).second) continue;  // pages may link a name twice
        out->push_back(std::move(e));
    }
    xmlFreeDoc(doc);
}
