// The searches a user ran last, most recent first, kept in the settings file
// in section "Recent Searches" as keys "Search1", "Search2", ...
#pragma once

#include <string>
#include <vector>

#include "client/settings.h"

constexpr const char* RECENT_SEARCHES_SECTION = SETTINGS_SECTION_RECENT;
constexpr size_t RECENT_SEARCHES_MAX = 15;

std::vector<std::string> recent_searches_load(const std::string& path);

// Puts text first (blanks around it taken off; an equal entry further down
// goes), keeps at most RECENT_SEARCHES_MAX and writes the list back. The
// list as it is now; an empty text changes nothing.
std::vector<std::string> recent_searches_add(const std::string& path, const std::string& text);
