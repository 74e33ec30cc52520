// A result list as one JSON document, for scripts: the server asked, its
// message of the day, and the hosts with their directories and entries in
// the order the result lists them first, each entry with the fields of its
// listing line and its text attributes.
#pragma once

#include <string>
#include <string_view>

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
