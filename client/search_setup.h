// Turning the form's values into an Archie query, shared by the desktop form
// and the command-line client.
#pragma once

#include <string>

#include "archie/archie.h"

// The query type character of a search type (0 substring, 1 case-sensitive
// substring, 2 exact, 3 regular expression) and the exact-first choice;
// character 0 for any other type.
char SearchTypeChar(int search_type, int exact_first);

// A server entry cut at its first blank, tab or asterisk.
std::string cut_server_name(const std::string& entry);

// True when a server name's "(port)", if it has one, names a UDP port: a
// decimal number from 1 to 65535 in parentheses that end the name.
bool server_port_valid(const std::string& server);

struct SearchValues {
    std::string server;  // already cut
    std::string search_for;
    std::string domain;
    std::string path;
    int search_type = 0;
    int exact_first = 0;
    int max_hits = 20;
    int max_match = 20;
    int max_hits_pm = 20;
};

// Fills a reset query for a search; the query refers to the strings of values,
// which must outlive it.
void fill_search_query(ARCHIE_QUERY* q, const SearchValues& values);

// Fills a reset query to list directory path on host through server.
void fill_listing_query(ARCHIE_QUERY* q, const std::string& server, const std::string& host, const std::string& path);
