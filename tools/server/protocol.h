// The Prospero side of the server: a request text in, a reply text out.
#pragma once

#include <string>
#include <vector>

#include "tools/server/index_backend.h"

struct ServerConfig {
    std::string host_name;  // how the server names itself in directory links
    std::string motd;
    size_t max_reply_octets = 0;  // a reply growing past this becomes an error; 0: no bound
};

constexpr size_t SERVER_MAX_FILTER_WORDS = 64;    // words of one restriction
constexpr int SERVER_MAX_REQUEST_LINES = 1000;    // lines of one request

struct RequestSummary {
    std::string directory;
    int links = 0;
    std::vector<std::string> domains, pathwords;  // the restrictions asked for
};

// The reply to one request. Memory that runs out while it is made throws
// std::bad_alloc: the request ends, and nothing of it is kept.
std::string handle_request(IndexBackend& index, const ServerConfig& config, const std::string& request,
                           RequestSummary* summary);
