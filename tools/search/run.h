// vestigor-search's request at one server or at several at once, from the
// look-up of their names to the printed result.
#pragma once

#include <string>
#include <vector>

#include "client/search_session.h"

struct SearchRun {
    std::vector<std::string> servers;  // each HOST or HOST(PORT), checked; one or more
    SearchValues values;               // the search (not used for a listing)
    bool listing = false;              // --list: list_path on list_host (one server)
    std::string list_host;
    std::string list_path;
    bool motd = false;
    bool json = false;
    long timeout = 0;  // seconds for the whole run, 0: none
    SessionPorts ports;
};

// Runs the request and prints its result; the exit status.
int run_search(const SearchRun& run);
