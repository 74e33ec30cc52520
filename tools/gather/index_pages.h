// What vestigor-gather reads a folder's entries from: an FTP MLSD or LIST
// answer, and the index page that a web server makes for a folder (Apache's
// and nginx's autoindex, lighttpd's dir-listing, Python's http.server and
// similar tables), read with libxml2's HTML parser.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

constexpr size_t GATHER_MOST_NAME = 1024;  // octets of one entry's name

struct GatheredEntry {
    std::string name;
    char type = '-';     // '-' file, 'd' folder, 'l' symbolic link
    std::string mode;    // "-rw-r--r--" and the like; empty when not known
    int64_t size = -1;   // -1 when not known
    std::string size_text;  // "1.2M" when the size is an approximation
    int32_t mtime = -1;  // seconds since 1970 (UTC); -1 when not known
    std::string target;  // of a symbolic link
    std::string validator;  // of a folder: its MLSD modify fact
};

// Names and lines left out of a folder, with the reason.
struct PageSkips {
    size_t count = 0;
    std::vector<std::string> first;  // the first few, "NAME: reason"
    void add(std::string what);
};

// Why a name cannot be an entry ('/', control characters, "." or "..", too
// long); nullptr when it can.
const char* bad_name(std::string_view name);

// An MLSD answer. Entries with bad names are skipped.
void read_mlsd(std::string_view text, std::vector<GatheredEntry>* out, PageSkips* skips);
// One MLSD or MLST facts line ("type=dir;modify=...; name"): false when it
// is none. Folders' own lines (cdir, pdir) are read as folders too.
bool read_facts(std::string_view line, GatheredEntry* out, bool* own);

// A LIST answer, read by the listing reader the server uses.
void read_list(std::string_view text, int32_t now, std::vector<GatheredEntry>* out, PageSkips* skips);

// An index page fetched from page_url (the address it came from, after
// redirects): the links to the folder's own children (the same scheme, host
// and port; one path segment below; no query, no fragment), with the size
// and date the page shows next to each.
void read_index_page(std::string_view html, const std::string& page_url, std::vector<GatheredEntry>* out,
                     PageSkips* skips);

// A date as index pages write it ("13-Dec-2026 10:00", "2026-12-13 10:00",
// "2026-Dec-13 10:00:05"), as UTC; -1 when it is none.
int32_t page_date(std::string_view day, std::string_view time);
// An HTTP date (RFC 9110: "Sun, 06 Nov 1994 08:49:37 GMT"); -1 when none.
int32_t http_date(std::string_view text);

// The same server and a path below: compares scheme, host and port of two
// addresses and gives the decoded path of other; false when other is on
// another site or has a query or a fragment.
bool same_site_path(const std::string& base_url, const std::string& other, std::string* decoded_path);

// Percent-decoding; false when an escape is broken.
bool percent_decode(std::string_view text, std::string* out);
