// The filter that narrows the result lists without asking the server again:
// a link stays when every blank-separated word of the filter occurs, case
// ignored, in its "host:directory/name".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "prospero/records.h"

class ResultFilter {
public:
    // Longest filter text taken; the rest is ignored.
    static constexpr size_t kMaxText = 256;

    void Set(const std::string& text);
    bool Empty() const { return words_.empty(); }
    bool Matches(const VLINK* link) const;

    // The text a link is matched against, "host:directory/name" in lower
    // case, appended to out; and whether such a text matches. A list that is
    // filtered again and again (a key at a time) can have its links' texts
    // made once and matched without reading the links.
    static void AppendText(std::string& out, const VLINK* link);
    bool MatchesText(std::string_view text) const;

private:
    std::vector<std::string> words_;  // in lower case
};

// What the result lists need of one result link, made once when the results
// are complete so that refilling the lists (a key at a time while the
// filter is typed) reads no link again.
struct ResultRow {
    std::string host;       // as HostOfLink gives it
    std::string hostKey;    // HostKey(host)
    std::string directory;  // as DirectoryOfLink gives it
    std::string name;       // as EntryNameOfLink gives it
    std::string text;       // the filter's text (ResultFilter::AppendText)
    const VLINK* link = nullptr;
};

// The rows of the links from results on, in list order.
std::vector<ResultRow> MakeResultRows(const VLINK* results);
