/*
 * Reads the sites file into Site records and builds addresses from them. read_sites reads the
 * whole file under a size cap and hands each line to parse_site_line. That function strips the
 * comment, splits the line into words and parses the first word with libcurl's URL API into
 * scheme, host, port, credentials and path. The remaining key=value words set depth, limits, delay
 * and excludes. The Site methods then give the host name used for listings, the address of each
 * folder (percent-encoded by encode_path) and the exclusion test.
 */
#include "tools/gather/sites.h"

#include <curl/curl.h>
#include <fnmatch.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "text/whole_file.h"
#include "tools/listing/ls_listing.h"

namespace {

// Only "ftp", "http" and "https" reach here, so any scheme other than the first two is https with
// port 443.
int scheme_port(const std::string& scheme) { return scheme == "ftp" ? 21 : scheme == "http" ? 80 : 443; }

bool has_control(std::string_view s) {
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

// Digits only, with no sign or blanks; the 18-digit cap keeps v * 10 within int64_t.
bool whole_number(std::string_view text, int64_t lo, int64_t hi, int64_t* out) {
    if (text.empty() || text.size() > 18) return false;
    int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v < lo || v > hi) return false;
    *out = v;
    return true;
}

// The whole text must be a number: "1.5" passes, while "1.5s", "-1", "inf" and anything above hi
// fail.
bool seconds(std::string_view text, double hi, double* out) {
    const std::string s(text);
    if (s.empty() || s.size() > 32) return false;
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(s.c_str(), &end);
    if (errno != 0 || *end != '\0' || !std::isfinite(v) || v < 0 || v > hi) return false;
    *out = v;
    return true;
}

}  // namespace

// libcurl allocates the returned text, which is copied and then released with curl_free; a missing
// part or an error gives "".
std::string url_part(CURLU* u, CURLUPart which, unsigned flags) {
    char* text = nullptr;
    if (curl_url_get(u, which, &text, flags) != CURLUE_OK || text == nullptr) return "";
    std::string out = text;
    curl_free(text);
    return out;
}

// Example: ftp on port 8021 gives "host(8021)"; an explicit default port was stored as 0, so it
// gives plain "host".
std::string Site::listed_host() const { return port == 0 ? host : host + "(" + std::to_string(port) + ")"; }

// Example: "/pub/my file.txt" becomes "/pub/my%20file.txt". Each octet of a multi-octet UTF-8
// character is escaped on its own, in upper-case hex.
std::string encode_path(std::string_view path) {
    static const char* kHex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        if (std::isalnum(c) != 0 || std::strchr("-._~/", c) != nullptr) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string Site::url_of(const std::string& dir) const {
    // host is kept without brackets, so an IPv6 address (one holding ':') gets them back here.
    std::string out = scheme + "://" + (host.find(':') != std::string::npos ? "[" + host + "]" : host);
    if (port != 0) out += ":" + std::to_string(port);
    // An FTP path is taken from the login folder; "%2F" makes it absolute,
    // so that the listing's paths are the ones a download asks for.
    if (scheme == "ftp" && dir.size() > 1) out += "/%2F" + encode_path(dir.substr(1));
    else out += encode_path(dir);
    return out;
}

bool Site::excluded(const std::string& name, const std::string& at) const {
    for (const std::string& p : excludes)
        if (fnmatch(p.c_str(), name.c_str(), 0) == 0 || fnmatch(p.c_str(), at.c_str(), 0) == 0) return true;
    return false;
}

bool parse_site_line(std::string_view line, Site* site, std::string* problem) {
    *site = Site();
    // '#' starts a comment at the start of a line or after a blank; inside an
    // address it is the address's own.
    for (size_t i = 0; i < line.size(); ++i)
        if (line[i] == '#' && (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t')) {
            line = line.substr(0, i);
            break;
        }
    std::vector<std::string_view> words;
    for (size_t i = 0; i < line.size();) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        const size_t from = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
        if (i > from) words.push_back(line.substr(from, i - from));
    }
    // A blank or comment-only line gives true with url empty, and read_sites skips it.
    if (words.empty()) return true;
    if (has_control(line)) {
        *problem = "the line holds a control character";
        return false;
    }
    Url u(curl_url());
    const std::string address(words[0]);
    if (!u || curl_url_set(u.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK) {
        *problem = "'" + address + "' is no address";
        return false;
    }
    site->url = address;
    site->scheme = url_part(u.get(), CURLUPART_SCHEME);
    if (site->scheme != "ftp" && site->scheme != "http" && site->scheme != "https") {
        *problem = "'" + address + "' is neither ftp://, http:// nor https://";
        return false;
    }
    site->host = url_part(u.get(), CURLUPART_HOST);
    for (char& c : site->host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The host is lower-cased and loses the brackets of an IPv6 literal, so the same host written
    // differently groups into one listing.
    if (site->host.size() > 2 && site->host.front() == '[') site->host = site->host.substr(1, site->host.size() - 2);
    if (site->host.empty()) {
        *problem = "'" + address + "' names no host";
        return false;
    }
    const std::string port = url_part(u.get(), CURLUPART_PORT);
    int64_t n = 0;
    if (!port.empty()) {
        if (!whole_number(port, 1, 65535, &n)) {
            *problem = "'" + address + "' has a bad port";
            return false;
        }
        site->port = n == scheme_port(site->scheme) ? 0 : static_cast<int>(n);
    }
    site->user = url_part(u.get(), CURLUPART_USER, CURLU_URLDECODE);
    site->password = url_part(u.get(), CURLUPART_PASSWORD, CURLU_URLDECODE);
    if (!url_part(u.get(), CURLUPART_QUERY).empty() || !url_part(u.get(), CURLUPART_FRAGMENT).empty()) {
        *problem = "'" + address + "' has a query or a fragment";
        return false;
    }
    site->path = url_part(u.get(), CURLUPART_PATH, CURLU_URLDECODE);
    // ftp://host/%2Fpub and ftp://host/pub name the same folder on an
    // anonymous server, whose login folder is the top.
    while (site->path.substr(0, 2) == "//") site->path.erase(0, 1);
    if (site->path.empty() || site->path[0] != '/') site->path.insert(site->path.begin(), '/');
    if (site->path.back() != '/') site->path += '/';
    // The trailing '/' is added first, so a final ".." is caught as well: "/a/.." has become
    // "/a/../".
    if (has_control(site->path) || site->path.find("/../") != std::string::npos ||
        site->path.find("/./") != std::string::npos) {
        *problem = "'" + address + "' has a path with control characters or dot folders";
        return false;
    }
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string_view w = words[i];
        const size_t eq = w.find('=');
        const std::string_view key = w.substr(0, eq);
        const std::string_view value = eq == std::string_view::npos ? std::string_view() : w.substr(eq + 1);
        // A known key without '=' (such as a bare "depth") is a bad setting; an unknown word is
        // reported with the list of known keys instead.
        bool ok = eq != std::string_view::npos;
        if (key == "depth") {
            // depth=0 is accepted; n is shared with the port parse and is written only on success.
            ok = ok && whole_number(value, 0, GATHER_MOST_DEPTH, &n);
            site->depth = static_cast<int>(n);
        } else if (key == "entries") {
            ok = ok && whole_number(value, 1, INT64_C(1000000000), &site->most_entries);
        } else if (key == "time") {
            ok = ok && whole_number(value, 1, INT64_C(31536000), &site->most_seconds);
        } else if (key == "delay") {
            ok = ok && seconds(value, GATHER_MOST_DELAY, &site->delay);
            site->delay_given = true;
        } else if (key == "exclude") {
            ok = ok && !value.empty() && site->excludes.size() < GATHER_MOST_EXCLUDES;
            site->excludes.emplace_back(value);
        } else {
            *problem = "unknown setting '" + std::string(w) + "' (depth=, exclude=, delay=, entries=, time=)";
            return false;
        }
        if (!ok) {
            *problem = "bad setting '" + std::string(w) + "'";
            return false;
        }
    }
    return true;
}

bool read_sites(const std::string& path, std::vector<Site>* sites, std::vector<std::string>* problems) {
    WHOLE_FILE f;
    switch (whole_file_read(path, GATHER_MOST_SITES_FILE, &f)) {
        case WHOLE_FILE_READ:
            break;
        case WHOLE_FILE_NOT_REGULAR:
            problems->push_back(path + " is not a regular file: it is " + std::string(whole_file_kind(f.mode)));
            return false;
        case WHOLE_FILE_TOO_LARGE:
            problems->push_back(path + " is larger than " + std::to_string(GATHER_MOST_SITES_FILE) + " octets");
            return false;
        default:
            problems->push_back("cannot read " + path + ": " + std::strerror(f.error));
            return false;
    }
    size_t at = 0;
    std::string_view line;
    // Line numbers count from 1, blank and comment lines included, and every line is read so that
    // all problems are reported at once.
    for (size_t number = 1; next_text_line(f.text, &at, &line); ++number) {
        Site site;
        std::string problem;
        if (!parse_site_line(line, &site, &problem))
            problems->push_back(path + ": line " + std::to_string(number) + ": " + problem);
        else if (!site.url.empty() && sites->size() < GATHER_MOST_SITES)
            sites->push_back(site);
        else if (!site.url.empty())
            problems->push_back(path + ": more than " + std::to_string(GATHER_MOST_SITES) + " sites");
    }
    // One bad line makes the whole read fail, even when other lines gave sites.
    return problems->empty();
}
