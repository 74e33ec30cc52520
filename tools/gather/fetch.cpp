/*
 * Runs each request of a Fetcher through one libcurl easy handle made in the constructor. http,
 * ftp_list and ftp_command reset that handle and set their own options, then call with_retries,
 * which repeats perform while the answer is transient and retries remain. perform waits out the
 * pause since the last request, sets the options common to every request, and fills a FetchResult
 * through on_body and on_header. Those two callbacks share a Transfer record, which also carries
 * the reason when one of them stops the transfer. Failures come out as answered (no retry helps)
 * or transient (retried after a doubling wait).
 */
#include "tools/gather/fetch.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "tools/listing/ls_listing.h"

namespace {

// Statuses taken as passing: HTTP 429 and FTP 421, besides any HTTP 5xx.
constexpr long kHttpTooMany = 429;
constexpr long kFtpServiceClosing = 421;
constexpr long kMostRequestSeconds = 3600;  // one request, however slow yet steady
constexpr size_t kMostHeaderValue = 1024;   // an ETag, a date or a Location kept

// State of one request, reached by both callbacks through their user pointer; http chooses between
// reading HTTP headers and keeping FTP reply lines.
struct Transfer {
    FetchResult* result;
    bool http;
    bool line_bound = false;  // an FTP listing: lines no longer than the reader takes
    // Octets since the last newline, carried across body chunks because a line can be split
    // between two calls.
    size_t line_length = 0;
    std::string stopped;  // why the transfer was stopped by us
};

// Returning 0 instead of n makes libcurl end the transfer with an error; perform tells that case
// apart because stopped is then set.
size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    // Checked before appending, so the body never passes the bound and what came before stays.
    if (t->result->body.size() + n > GATHER_MOST_PAGE_OCTETS) {
        t->stopped = "the folder's " + std::string(t->http ? "page" : "listing") + " is larger than " +
                     std::to_string(GATHER_MOST_PAGE_OCTETS) + " octets";
        return 0;
    }
    if (t->line_bound) {
        for (size_t i = 0; i < n; ++i) {
            // A newline resets the count and is not counted itself, so a line of exactly
            // LISTING_MAX_LINE octets passes and one more octet stops the listing; a '\r' counts.
            t->line_length = data[i] == '\n' ? 0 : t->line_length + 1;
            if (t->line_length > LISTING_MAX_LINE) {
                t->stopped = "the listing has a line longer than " + std::to_string(LISTING_MAX_LINE) + " octets";
                return 0;
            }
        }
    }
    t->result->body.append(data, n);
    return n;
}

// Strips blanks at the front and blanks, CR and LF at the back (every header line ends in CRLF),
// then cuts to kMostHeaderValue octets so a long header cannot grow the result.
std::string trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return std::string(s.substr(0, kMostHeaderValue));
}

// Only the line is folded to lower case, so name must be given in lower case; the colon must
// follow the name directly, so "ETag : x" is no match.
bool header_is(std::string_view line, std::string_view name) {
    if (line.size() <= name.size() || line[name.size()] != ':') return false;
    for (size_t i = 0; i < name.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(line[i])) != name[i]) return false;
    return true;
}

// The substr offsets below are each name's length plus its colon ("etag:" is 5, "last-modified:"
// 14, "content-length:" 15, "location:" 9); trimmed drops the space after the colon.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    const std::string_view line(data, n);
    FetchResult* r = t->result;
    if (!t->http) {
        // Reply lines past GATHER_MOST_REPLY_LINES are dropped, yet still accepted so the transfer
        // goes on.
        if (r->reply_lines.size() < GATHER_MOST_REPLY_LINES) r->reply_lines.push_back(trimmed(line));
        return n;
    }
    if (line.substr(0, 5) == "HTTP/") {  // a new answer (after 100 Continue): its own headers
        r->etag.clear();
        r->last_modified.clear();
        r->location.clear();
        r->length = -1;
    } else if (header_is(line, "etag")) {
        r->etag = trimmed(line.substr(5));
    } else if (header_is(line, "last-modified")) {
        r->last_modified = trimmed(line.substr(14));
    } else if (header_is(line, "content-length")) {
        const std::string v = trimmed(line.substr(15));
        // Digits only and at most 18 of them, so stoll can neither throw nor overflow; anything
        // else leaves length at -1.
        if (!v.empty() && v.size() <= 18 && v.find_first_not_of("0123456789") == std::string::npos)
            r->length = std::stoll(v);
    } else if (header_is(line, "location")) {
        r->location = trimmed(line.substr(9));
    }
    return n;
}

// libcurl errors about connecting, timing out or a connection broken during the transfer, which a
// later try may get past; every other code is final.
bool transient_code(CURLcode rc) {
    switch (rc) {
        case CURLE_COULDNT_CONNECT:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_GOT_NOTHING:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_PARTIAL_FILE:
        case CURLE_FTP_ACCEPT_TIMEOUT:
        case CURLE_FTP_CANT_GET_HOST:
        case CURLE_FTP_WEIRD_PASV_REPLY:
        case CURLE_FTP_WEIRD_227_FORMAT:
            return true;
        default:
            return false;
    }
}

}  // namespace

// A steady clock, so pacing is not upset by changes to the wall clock; its epoch is unspecified,
// so only differences between two readings mean anything.
int64_t gather_now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void gather_sleep(double seconds) {
    // A zero or negative wait returns at once, which pace relies on when the pause has already
    // passed.
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::microseconds(static_cast<int64_t>(seconds * 1e6)));
}

// easy_ stays null when curl_easy_init fails; every method checks it, and perform then reports
// that libcurl cannot start.
Fetcher::Fetcher(const Site& site, const FetchOptions& options) : site_(site), options_(options), delay_(site.delay) {
    easy_ = curl_easy_init();
}

Fetcher::~Fetcher() {
    if (easy_ != nullptr) curl_easy_cleanup(static_cast<CURL*>(easy_));
}

// Sleeps what is left of delay_ since the last request ended: with a delay of 2 s and 0.5 s gone,
// it sleeps 1.5 s; before the first request (last_request_ms_ is -1) it does not wait.
void Fetcher::pace() {
    const int64_t now = gather_now_ms();
    if (last_request_ms_ >= 0) {
        const double wait = delay_ - static_cast<double>(now - last_request_ms_) / 1000.0;
        gather_sleep(wait);
    }
}

FetchResult Fetcher::perform(const std::string& url) {
    CURL* easy = static_cast<CURL*>(easy_);
    FetchResult r;
    if (easy == nullptr) {
        r.error = "cannot start libcurl";
        return r;
    }
    pace();
    // Any scheme but "ftp" is handled as HTTP.
    Transfer t{&r, site_.scheme != "ftp", false, 0, {}};
    char curl_text[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    // Only the site's own kind of protocol is allowed, so a URL of any other scheme fails rather
    // than being fetched.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, t.http ? "http,https" : "ftp");
    // An empty proxy string makes libcurl use no proxy, even one named in the environment.
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, options_.user_agent.c_str());
    curl_easy_setopt(easy, CURLOPT_MAXCONNECTS, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, options_.connect_timeout_s);
    // With LOW_SPEED_TIME below, a speed under 1 octet a second for stall_timeout_s ends the
    // request.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, options_.stall_timeout_s);
    curl_easy_setopt(easy, CURLOPT_SERVER_RESPONSE_TIMEOUT, options_.stall_timeout_s);
    curl_easy_setopt(easy, CURLOPT_ACCEPTTIMEOUT_MS, options_.connect_timeout_s * 1000L);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, kMostRequestSeconds);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, curl_text);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
    if (!site_.user.empty()) {
        curl_easy_setopt(easy, CURLOPT_USERNAME, site_.user.c_str());
        curl_easy_setopt(easy, CURLOPT_PASSWORD, site_.password.c_str());
    }
    if (!t.http) {
        curl_easy_setopt(easy, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_SINGLECWD));
        t.line_bound = true;
    }
    const CURLcode rc = curl_easy_perform(easy);
    // Every attempt counts, retries included, and the time is taken after the transfer ends, so
    // pace measures the pause from its end.
    ++requests_;
    last_request_ms_ = gather_now_ms();
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &r.status);
    if (rc == CURLE_OK) {
        r.answered = true;
        // With a finished transfer, a status such as 404 is answered and not transient, with error
        // left empty; the caller reads status.
        r.transient = t.http ? r.status >= 500 || r.status == kHttpTooMany : r.status == kFtpServiceClosing;
        if (r.transient) r.error = "the server answered " + std::to_string(r.status);
        return r;
    }
    if (!t.stopped.empty()) {  // the server answered, too much: no retry helps
        r.answered = true;
        r.error = t.stopped;
        return r;
    }
    // These codes mean the server refused the path or lacks it: an answer, not something to retry.
    r.answered = rc == CURLE_REMOTE_ACCESS_DENIED || rc == CURLE_FTP_COULDNT_RETR_FILE || rc == CURLE_QUOTE_ERROR ||
                 rc == CURLE_REMOTE_FILE_NOT_FOUND;
    r.transient = transient_code(rc) || r.status == kFtpServiceClosing;
    r.error = curl_text[0] != '\0' ? curl_text : curl_easy_strerror(rc);
    return r;
}

// With first_retry_s 1, retries 3 and a delay of 2, the waits are max(1,2)=2, max(2,2)=2 and
// max(4,2)=4 seconds, for at most four attempts.
FetchResult Fetcher::with_retries(const std::string& url) {
    FetchResult r = perform(url);
    double wait = options_.first_retry_s;
    for (int attempt = 0; attempt < options_.retries && r.transient; ++attempt) {
        gather_sleep(std::max(wait, delay_));
        wait *= 2;
        r = perform(url);
    }
    return r;
}

// The reset drops options left by an earlier request; validators become conditional headers, so an
// unchanged folder may answer 304 Not Modified.
FetchResult Fetcher::http(const std::string& url, bool head, const std::string& etag,
                          const std::string& last_modified) {
    CURL* easy = static_cast<CURL*>(easy_);
    if (easy != nullptr) curl_easy_reset(easy);
    curl_slist* headers = nullptr;
    if (!etag.empty()) headers = curl_slist_append(headers, ("If-None-Match: " + etag).c_str());
    if (!last_modified.empty()) headers = curl_slist_append(headers, ("If-Modified-Since: " + last_modified).c_str());
    if (easy != nullptr) {
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(easy, CURLOPT_NOBODY, head ? 1L : 0L);
        // An empty value asks for every encoding libcurl can decode, so on_body sees decoded
        // octets and the size bound applies to those.
        curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    }
    FetchResult r = with_retries(url);
    // The list is detached from the handle before it is freed.
    if (easy != nullptr) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers);
    return r;
}

// Without MLSD, libcurl sends its default listing command for a folder URL.
FetchResult Fetcher::ftp_list(const std::string& url, bool mlsd) {
    CURL* easy = static_cast<CURL*>(easy_);
    if (easy != nullptr) {
        curl_easy_reset(easy);
        if (mlsd) curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "MLSD");
    }
    return with_retries(url);
}

// The command runs after login against the site's root, with no body transferred; on_header
// collects its reply lines, and a refused command ends as CURLE_QUOTE_ERROR, which perform counts
// as answered.
FetchResult Fetcher::ftp_command(const std::string& command) {
    CURL* easy = static_cast<CURL*>(easy_);
    curl_slist* quote = curl_slist_append(nullptr, command.c_str());
    if (easy != nullptr) {
        curl_easy_reset(easy);
        curl_easy_setopt(easy, CURLOPT_QUOTE, quote);
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    }
    FetchResult r = with_retries(site_.url_of("/"));
    if (easy != nullptr) curl_easy_setopt(easy, CURLOPT_QUOTE, nullptr);
    curl_slist_free_all(quote);
    return r;
}
