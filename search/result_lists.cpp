#include "search/result_lists.h"

#include <cstring>
#include <iterator>
#include <string_view>

#include "client/listing.h"
#include "client/links.h"
#include "text/list.h"

namespace {

// A result link is known by its host (case ignored) and host-specific name.
std::string merge_key(const VLINK* link) {
    return HostKey(HostOfLink(link)) + '\n' + (link->hsoname != nullptr ? link->hsoname : "");
}

}  // namespace

ResultLists::ResultLists(FormView& view, std::function<const FormValues&()> read)
    : view_(view), read_(std::move(read)) {}

void ResultLists::Clear() {
    view_.ListClear(ctl::Hosts);
    view_.ListClear(ctl::Directories);
    view_.ListClear(ctl::Files);
    listedHosts_.clear();
    for (int id : DETAIL_LINES) view_.DetailClear(id);
    view_.DetailClear(ctl::ReportedBy);
}

void ResultLists::SetResults(const VLINK* results) {
    rows_ = MakeResultRows(results);
    servers_.clear();
}

const std::string& ResultLists::ServerOf(const VLINK* link) const {
    static const std::string kNone;
    const auto it = servers_.find(link);
    return it == servers_.end() ? kNone : it->second;
}

void ResultLists::Merge(ARCHIE_QUERY* results, ARCHIE_QUERY* expansion, const std::string& server) {
    // An entry the results hold already (same host, same host-specific
    // name) stays where it is; every other one moves to the end of the
    // results, where the lists find it.
    std::unordered_set<std::string> known;
    for (const VLINK* link = results->results; link != nullptr; link = link->next) known.insert(merge_key(link));
    const VLINK* first = nullptr;
    VLINK* link = expansion->results;
    while (link != nullptr) {
        VLINK* next = link->next;
        if (known.insert(merge_key(link)).second) {
            list_remove(expansion->results, link);
            list_append(results->results, link);
            if (first == nullptr) first = link;
            if (!server.empty()) servers_[link] = server;
        }
        link = next;
    }
    // The moved links are the last ones, in this order: their rows follow.
    std::vector<ResultRow> moved = MakeResultRows(first);
    rows_.insert(rows_.end(), std::make_move_iterator(moved.begin()), std::make_move_iterator(moved.end()));
}

std::vector<ListEntry> ResultLists::UnlistedHosts() {
    std::vector<ListEntry> add;
    for (const ResultRow& row : rows_) {
        if (!filter_.MatchesText(row.text)) continue;
        if (listedHosts_.insert(row.hostKey).second) add.push_back({row.host, nullptr});
    }
    return add;
}

void ResultLists::FillHosts() {
    const std::vector<ListEntry> add = UnlistedHosts();
    if (!add.empty()) view_.ListAdd(ctl::Hosts, add);
}

void ResultLists::FillDirectories(const std::string* directory) {
    const std::string hostKey = HostKey(read_().selectedHost);
    std::unordered_set<std::string_view> listed;
    std::vector<ListEntry> add;
    for (const ResultRow& row : rows_) {
        if (row.hostKey != hostKey || !filter_.MatchesText(row.text)) continue;
        if (listed.insert(row.directory).second) add.push_back({row.directory, nullptr});
    }
    view_.ListReplace(ctl::Directories, add);
    if (directory == nullptr || view_.ListSelectText(ctl::Directories, *directory) < 0)
        view_.ListSelect(ctl::Directories, 0);
    FillFiles();
}

void ResultLists::FillFiles() {
    const FormValues values = read_();
    const std::string hostKey = HostKey(values.selectedHost);
    std::vector<ListEntry> add;
    for (const ResultRow& row : rows_) {
        if (row.hostKey != hostKey || row.directory != values.selectedDirectory) continue;
        if (!filter_.MatchesText(row.text)) continue;
        add.push_back({row.name, row.link});
    }
    view_.ListReplace(ctl::Files, add);
    if (view_.ListSelect(ctl::Files, 0)) {
        ShowDetails();
    } else {
        for (int id : DETAIL_LINES) view_.DetailClear(id);
        view_.DetailClear(ctl::ReportedBy);
    }
}

void ResultLists::ShowDetails() {
    for (int id : DETAIL_LINES) view_.DetailClear(id);
    const VLINK* link = view_.ListSelectedLink(ctl::Files);
    view_.DetailClear(ctl::ReportedBy);
    if (link == nullptr) return;
    view_.DetailAdd(ctl::FileName, (IsDirectoryLink(link) ? "DIRECTORY: " : "FILE: ") + EntryNameOfLink(link));
    if (const std::string& server = ServerOf(link); !server.empty()) view_.DetailAdd(ctl::ReportedBy, server);
    for (const ATTRIB* at = link->attributes; at != nullptr; at = at->next) {
        if (at->name == nullptr || at->avtype != ATR_SEQUENCE || at->value.sequence == nullptr ||
            at->value.sequence->token == nullptr)
            continue;
        const char* value = at->value.sequence->token;
        if (std::strcmp(at->name, "SIZE") == 0) view_.DetailAdd(ctl::Size, value);
        else if (std::strcmp(at->name, "AR_H_IP_ADDR") == 0) {
            // The server writes 0.0.0.0 for a host it knows no address of.
            if (std::strcmp(value, "0.0.0.0") != 0) view_.DetailAdd(ctl::HostAddress, value);
        }
        else if (std::strcmp(at->name, "AR_H_LAST_MOD") == 0) view_.DetailAdd(ctl::ArchieDate, FormatDate(value));
        else if (std::strcmp(at->name, "UNIX-MODES") == 0) view_.DetailAdd(ctl::Mode, value);
        else if (std::strcmp(at->name, "LAST-MODIFIED") == 0) view_.DetailAdd(ctl::Date, FormatDate(value));
    }
}

void ResultLists::Refilter() {
    const FormValues before = read_();
    // The lists are replaced, never emptied first, so that they do not
    // flicker while the filter is typed.
    listedHosts_.clear();
    view_.ListReplace(ctl::Hosts, UnlistedHosts());
    // What the user had chosen stays chosen while it is still listed.
    const bool same_host = SelectExactly(ctl::Hosts, before.selectedHost);
    if (!same_host) view_.ListSelect(ctl::Hosts, 0);
    FillDirectories();
    if (!same_host || !SelectExactly(ctl::Directories, before.selectedDirectory)) return;
    FillFiles();
    if (SelectExactly(ctl::Files, before.selectedFile)) ShowDetails();
}

bool ResultLists::SelectExactly(int list, const std::string& text) {
    if (text.empty()) return false;
    // The first entry that begins with text is text itself when it is listed
    // (the lists are sorted); anything else is put back to the first entry.
    if (view_.ListSelectPrefix(list, text) < 0) return false;
    const FormValues& values = read_();
    const std::string& chosen = list == ctl::Hosts         ? values.selectedHost
                                : list == ctl::Directories ? values.selectedDirectory
                                                           : values.selectedFile;
    // Hosts are one host whatever the spelling of their name.
    if (list == ctl::Hosts ? SameHost(chosen, text) : chosen == text) return true;
    view_.ListSelect(list, 0);
    read_();
    return false;
}
