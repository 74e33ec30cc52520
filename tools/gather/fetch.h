// Requests of vestigor-gather to one site through libcurl: one connection
// kept open, a pause between requests, time-outs, and retries with a
// growing wait for the failures that pass (time-outs, HTTP 5xx, 429, FTP
// 421). Every answer is bounded in size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/gather/sites.h"

constexpr size_t GATHER_MOST_PAGE_OCTETS = 32u << 20;  // one folder's page or listing
constexpr size_t GATHER_MOST_REPLY_LINES = 1000;      // of one FTP command's reply
constexpr int GATHER_MOST_REDIRECTS = 5;

struct FetchOptions {
    long connect_timeout_s = 30;
    long stall_timeout_s = 60;  // no octet for this long ends a request
    int retries = 3;
    double first_retry_s = 1;   // the wait before the first retry, doubled for each next one
    std::string user_agent;
};

struct FetchResult {
    bool answered = false;  // the server answered (with any status, or too much)
    long status = 0;        // the HTTP status or the last FTP reply code
    std::string body;
    std::string etag, last_modified, location;
    int64_t length = -1;  // Content-Length, when told
    std::vector<std::string> reply_lines;  // FTP control replies
    std::string error;                     // why there is no answer
    bool transient = false;
};

class Fetcher {
public:
    Fetcher(const Site& site, const FetchOptions& options);
    ~Fetcher();
    Fetcher(const Fetcher&) = delete;
    Fetcher& operator=(const Fetcher&) = delete;

    // An HTTP GET (or HEAD), conditional when a validator is given. Redirects
    // are not followed: the caller decides about a Location.
    FetchResult http(const std::string& url, bool head, const std::string& etag = "",
                     const std::string& last_modified = "");
    // An FTP folder's listing: MLSD when mlsd, LIST otherwise. A line longer
    // than the listing reader takes ends it.
    FetchResult ftp_list(const std::string& url, bool mlsd);
    // One FTP command after login (MLST path); its reply lines come back.
    FetchResult ftp_command(const std::string& command);

    int64_t requests() const { return requests_; }
    void set_delay(double seconds) { delay_ = seconds; }

private:
    FetchResult perform(const std::string& url);
    FetchResult with_retries(const std::string& url);
    void pace();

    const Site& site_;
    FetchOptions options_;
    void* easy_ = nullptr;
    int64_t requests_ = 0;
    int64_t last_request_ms_ = -1;
    double delay_;
};

// Sleeps for seconds (a fraction allowed).
void gather_sleep(double seconds);
int64_t gather_now_ms();
