/*
 * Splits the filter text into lower-case words and keeps a link when each word is a substring of
 * its lower-case "host:directory/name"; MakeResultRows builds that text once per link so repeated
 * filtering matches rows without reading links.
 */
#include "search/result_filter.h"

#include "client/links.h"

void ResultFilter::Set(const std::string& text) {
    words_.clear();
    const std::string cut = HostKey(text.substr(0, kMaxText));  // lower case
    size_t at = 0;
    // Runs of spaces and tabs separate words: "  Ab \tcd " gives "ab" and "cd"; an all-blank text
    // gives no words.
    while (at < cut.size()) {
        const size_t begin = cut.find_first_not_of(" \t", at);
        if (begin == std::string::npos) break;
        const size_t end = cut.find_first_of(" \t", begin);
        words_.push_back(cut.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
        at = end == std::string::npos ? cut.size() : end;
    }
}

void ResultFilter::AppendText(std::string& out, const VLINK* link) {
    const std::string_view directory = DirectoryViewOfLink(link);
    AppendLower(out, HostViewOfLink(link));
    out += ':';
    if (directory != "/") AppendLower(out, directory);
    out += '/';
    AppendLower(out, EntryNameViewOfLink(link));
}

bool ResultFilter::MatchesText(std::string_view text) const {
    for (const std::string& word : words_)
        if (text.find(word) == std::string_view::npos) return false;
    return true;
}

bool ResultFilter::Matches(const VLINK* link) const {
    if (words_.empty()) return true;
    // A null link fails only a non-empty filter.
    if (link == nullptr) return false;
    // The text is made in a buffer kept for the next link, so that a filter
    // over thousands of links allocates nothing per link.
    thread_local std::string text;
    text.clear();
    AppendText(text, link);
    return MatchesText(text);
}

std::vector<ResultRow> MakeResultRows(const VLINK* results) {
    std::vector<ResultRow> rows;
    for (const VLINK* link = results; link != nullptr; link = link->next) {
        ResultRow& row = rows.emplace_back();
        row.host = HostOfLink(link);
        row.hostKey = HostKey(row.host);
        row.directory = DirectoryOfLink(link);
        row.name = EntryNameOfLink(link);
        ResultFilter::AppendText(row.text, link);
        row.link = link;
    }
    return rows;
}
