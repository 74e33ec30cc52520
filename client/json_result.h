// A result list as one JSON document, for scripts: the server asked, its
// message of the day, and the hosts with their directories and entries in
// the order the result lists them first, each entry with the fields of its
// listing line and its text attributes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "client/merged_results.h"

#include "prospero/records.h"

// text as a JSON string, quotes included. Valid UTF-8 is kept; every other
// octet is taken as the Latin-1 character of that value (old FTP sites
// named files in 8-bit sets), so the document is always valid UTF-8.
std::string json_quote(std::string_view text);

// The document: {"server": ..., "motd": ... or null, "truncated": true when
// a limit of the search was reached (more may exist), "hosts": [{"host": ...,
// "directories": [{"directory": ..., "entries": [{"name", "type", "mode",
// "size", "date", "attributes": {NAME: [strings]}}]}]}]}, ending in a line end.
std::string result_json(const VLINK* results, const std::string& server, const char* motd, bool truncated = false);

// The document of a search at several servers: {"servers": [{"server": ...,
// "answered": true, "hits": N, "motd": ... or null} or {"server": ...,
// "answered": false, "error": TEXT}], "truncated": ..., "hosts": [...]} with
// the hosts of merged as above, each entry with the "server" that reported it.
std::string merged_result_json(const std::vector<ServerAnswer>& answers, const std::vector<MergedLink>& merged,
                               bool truncated);
