// The three result lists and the detail lines of the query form: Hosts,
// Directories and Files filled from the rows of the shown results as the
// user chooses, narrowed by the filter, and grown by the links an expansion
// brings.
#pragma once

#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "archie/archie.h"
#include "search/form_view.h"
#include "search/result_filter.h"

class ResultLists {
public:
    // read gives the controls' values now (read without message boxes: the
    // fills need the list selections only).
    ResultLists(FormView& view, std::function<const FormValues&()> read);

    // Empties the three lists and the six detail lines.
    void Clear();
    // The rows of newly shown results, in list order.
    void SetResults(const VLINK* results);
    // Moves the links of an expansion (or of another server's answer) that
    // results does not hold yet (same host, same host-specific name) to the
    // end of results; their rows follow. A server named is remembered as
    // the one that reported each moved link.
    void Merge(ARCHIE_QUERY* results, ARCHIE_QUERY* expansion, const std::string& server = std::string());
    // The server that reported link, empty when the results have one server.
    const std::string& ServerOf(const VLINK* link) const;
    // Adds the hosts of the rows not listed yet (host names compared with
    // case ignored).
    void FillHosts();
    // Refills Directories for the selected host and selects directory (the
    // first entry when it is not there, or when directory is null), then
    // fills Files.
    void FillDirectories(const std::string* directory = nullptr);
    // Refills Files for the selected directory, selects the first, ShowDetails.
    void FillFiles();
    // Refills the detail lines from the selected Files entry.
    void ShowDetails();
    // The filter text for the following fills.
    void SetFilterText(const std::string& text) { filter_.Set(text); }
    // Fills the lists anew through the filter; the chosen host, directory
    // and file stay chosen while listed.
    void Refilter();

private:
    // The hosts of the rows the filter lets through that Hosts does not list
    // yet, now counted as listed.
    std::vector<ListEntry> UnlistedHosts();
    // Selects the entry of list whose text is text; false (first entry
    // selected, or none) when there is no such entry.
    bool SelectExactly(int list, const std::string& text);

    FormView& view_;
    std::function<const FormValues&()> read_;
    std::unordered_set<std::string> listedHosts_;  // HostKey of every Hosts entry
    // The rows of the shown search's results, in list order; made anew when
    // a search completes, and grown when an expansion adds links.
    std::vector<ResultRow> rows_;
    ResultFilter filter_;
    std::unordered_map<const VLINK*, std::string> servers_;
};
