/*
 * Loading reads the numbered keys of the settings file; adding loads, moves the entry first, caps
 * the list and writes all of it back.
 */
#include "search/recent_searches.h"

#include <algorithm>

#include "search/controls.h"
#include "client/settings.h"
#include "text/ini.h"

namespace {

// Index 0 gives the setting's name followed by 1, so keys are numbered from one.
std::string key_of(size_t index) { return setting_name(SET_RECENT_SEARCHES) + std::to_string(index + 1); }

std::string trimmed(const std::string& text) {
    const size_t begin = text.find_first_not_of(" \t");
    // Only spaces and tabs count as blanks; an all-blank text gives an empty string.
    if (begin == std::string::npos) return {};
    return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

}  // namespace

std::vector<std::string> recent_searches_load(const std::string& path) {
    std::vector<std::string> list;
    for (size_t i = 0; i < RECENT_SEARCHES_MAX; ++i) {
        const std::string value =
            ini_read_string(path, RECENT_SEARCHES_SECTION, key_of(i).c_str(), "", setting_key(SET_RECENT_SEARCHES).text_max);
        // All keys are read, so a gap does not end the list; empty values and repeats are dropped.
        if (!value.empty() && std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
    }
    return list;
}

std::vector<std::string> recent_searches_add(const std::string& path, const std::string& text) {
    std::vector<std::string> list = recent_searches_load(path);
    // Only the first line is kept; a text longer than SEARCH_FOR_MAX after trimming leaves the
    // stored list unchanged.
    const std::string entry = trimmed(text.substr(0, text.find_first_of("\r\n")));
    if (entry.empty() || entry.size() > SEARCH_FOR_MAX) return list;
    list.erase(std::remove(list.begin(), list.end(), entry), list.end());
    list.insert(list.begin(), entry);
    if (list.size() > RECENT_SEARCHES_MAX) list.resize(RECENT_SEARCHES_MAX);
    std::vector<std::pair<std::string, std::string>> entries;
    for (size_t i = 0; i < list.size(); ++i) entries.emplace_back(key_of(i), list[i]);
    settings_write_strings(path, RECENT_SEARCHES_SECTION, entries);
    return list;
}
