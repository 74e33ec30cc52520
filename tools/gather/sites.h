// The sites file of vestigor-gather: one site a line, an address followed
// by settings, '#' starting a comment:
//   ftp://[user[:password]@]host[:port]/path  depth=N exclude=PATTERN delay=SECONDS
//   https://host[:port]/path/  entries=N time=SECONDS
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

constexpr int GATHER_DEFAULT_DEPTH = 64;              // folders below the start
constexpr int GATHER_MOST_DEPTH = 1000;               // the most depth= may ask
constexpr int64_t GATHER_DEFAULT_ENTRIES = 2000000;   // entries of one site
constexpr int64_t GATHER_DEFAULT_SECONDS = 6 * 3600;  // time one site may take
constexpr double GATHER_DEFAULT_DELAY = 1.0;          // seconds between requests
constexpr double GATHER_MOST_DELAY = 3600;
constexpr size_t GATHER_MOST_EXCLUDES = 256;
constexpr size_t GATHER_MOST_SITES = 10000;
constexpr size_t GATHER_MOST_SITES_FILE = 4u << 20;   // octets

struct Site {
    std::string url;     // as written
    std::string scheme;  // "ftp", "http" or "https"
    std::string user, password;
    std::string host;    // lower case, as the address names it
    int port = 0;        // 0: the scheme's own
    std::string path;    // decoded, from '/', ending in '/'
    int depth = GATHER_DEFAULT_DEPTH;
    int64_t most_entries = GATHER_DEFAULT_ENTRIES;
    int64_t most_seconds = GATHER_DEFAULT_SECONDS;
    double delay = GATHER_DEFAULT_DELAY;
    bool delay_given = false;
    std::vector<std::string> excludes;  // shell patterns on names and paths

    // The host as the listing names it: "host", or "host(port)" when the
    // port is not the scheme's own.
    std::string listed_host() const;
    // The address of a folder (a decoded path from '/') on this site.
    std::string url_of(const std::string& path) const;
    // Whether an entry of this name at this path is excluded.
    bool excluded(const std::string& name, const std::string& path) const;
};

// Reads one line of a sites file: false with a reason when it is no site;
// an empty or comment line gives true with site->url empty.
bool parse_site_line(std::string_view line, Site* site, std::string* problem);

// Reads the sites file; problems name the line ("line 3: ...").
bool read_sites(const std::string& path, std::vector<Site>* sites, std::vector<std::string>* problems);

// An address parsed by libcurl's URL API, and a part of it (empty when it
// is not there).
struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using Url = std::unique_ptr<CURLU, UrlDeleter>;
std::string url_part(CURLU* u, CURLUPart which, unsigned flags = 0);

// A decoded path with each segment percent-encoded for an address (RFC 3986
// unreserved characters and '/' kept).
std::string encode_path(std::string_view path);
