// The results of one search at several servers as one list: a host that two
// servers report is listed once, with the entries of both; each entry
// remembers the server that reported it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "prospero/records.h"

// What one server answered, or why it did not.
struct ServerAnswer {
    std::string server;           // "HOST" or "HOST(PORT)"
    bool answered = false;
    const VLINK* results = nullptr;
    const char* motd = nullptr;
    std::string error;            // why it did not answer, in plain words
};

struct MergedLink {
    const VLINK* link;
    size_t server;  // index into the answers
};

// The links of every answer that answered, grouped by host (in the order the
// hosts are first met, server after server) and within a host by directory;
// an entry that an earlier server already reported (same host, directory,
// name and kind) is left out.
std::vector<MergedLink> merge_answers(const std::vector<ServerAnswer>& answers);
