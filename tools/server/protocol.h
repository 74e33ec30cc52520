// The Prospero side of the server: a request text in, a reply text out.
#pragma once

#include <string>
#include <vector>

#include "tools/server/index.h"

struct ServerConfig {
    std::string host_name;  // how the server names itself in directory links
    std::string motd;
    size_t max_reply_octets = 0;  // a reply growing past this becomes an error; 0: no bound
};

constexpr int64_t SERVER_QUERY_BUDGET_MS = 2000;  // time one search may take
constexpr size_t SERVER_MAX_FILTER_WORDS = 64;    // words of one restriction
constexpr int SERVER_MAX_REQUEST_LINES = 1000;    // lines of one request

struct MatchQuery {
    int max_hits = 0;
    int max_match = 0;
    int max_hits_pm = 0;
    int offset = 0;
    char type = '=';
    std::string text;
    std::vector<std::string> domains;    // AR_DOMAIN
    std::vector<std::string> pathwords;  // AR_PATHCOMP
    int64_t budget_ms = SERVER_QUERY_BUDGET_MS;
};

// Entries matching query, in answer order; error receives a message when the
// query cannot be searched (a bad regular expression), and too_costly (when
// given) is set when the search ran out of its time budget.
std::vector<uint32_t> archive_search(const ArchiveIndex& index, const MatchQuery& query, std::string* error,
                                     bool* too_costly = nullptr);

struct RequestSummary {
    std::string directory;
    int links = 0;
    std::vector<std::string> domains, pathwords;  // the restrictions asked for
};

// The reply to one request. Memory that runs out while it is made throws
// std::bad_alloc: the request ends, and nothing of it is kept.
std::string handle_request(const ArchiveIndex& index, const ServerConfig& config, const std::string& request,
                           RequestSummary* summary);
