// The query form's search of every server in the list at once: starting
// it, the status bar while the servers answer, and merging their answers
// into the one set of results.
#include "search/query_form.h"

#include "client/outcome.h"
#include "client/search_setup.h"
#include "client/settings.h"
#include "text/diag.h"

namespace {

// The first line of a message.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// Counts the links of a chain by following next; a null chain gives 0.
long count_links(const VLINK* link) {
    long n = 0;
    for (; link != nullptr; link = link->next) ++n;
    return n;
}

}  // namespace

// Offered only when servers are configured and at least two are offered.
bool VestigorQuery::OffersAllServers(const Settings& s) {
    return s.servers_configured && settings_offered_servers(s).size() >= 2;
}

void VestigorQuery::StartMultiSearch(const SearchValues& next) {
    std::vector<std::string> servers;
    // Entries whose cut name is empty are left out; with none left the form is enabled again and
    // nothing starts.
    for (const std::string& entry : settings_offered_servers(settings_load(settingsPath_))) {
        const std::string cut = cut_server_name(entry);
        if (!cut.empty()) servers.push_back(cut);
    }
    if (servers.empty()) {
        dialogs_.MessageBox("Call that an Archie!", MessageIcon::Stop);
        EnableForm();
        return;
    }
    const Settings s = settings_load(settingsPath_);
    MultiSearch::Options options;
    options.hostBufferLen = request_.HostEntryBufferLen();
    // Both port settings keep only their low 16 bits, reinterpreted as a signed 16-bit value:
    // 40000 becomes -25536 and 65536 becomes 0.
    options.localPort = static_cast<int16_t>(static_cast<uint16_t>(static_cast<unsigned>(s.non_privp) & 0xFFFFu));
    options.portRange = static_cast<int16_t>(static_cast<uint16_t>(static_cast<unsigned>(s.num_privp) & 0xFFFFu));
    options.settingsPath = settingsPath_;
    options.internalError = &VestigorQuery::InternalErrorHook;
    // The old search is destroyed before the new one is built, so two searches with callbacks into
    // this form never exist together.
    multi_.reset();  // the answers of the one before are merged or let go of
    multi_ = std::make_unique<MultiSearch>(view_, events_, options, [this] { MultiProgress(); },
                                           [this] { CompleteMultiSearch(); });
    request_.ClearPanes();
    view_.SetStatusMessage("Searching " + std::to_string(servers.size()) + " servers");
    multiValues_ = next;
    multi_->Start(servers, next);
}

void VestigorQuery::MultiProgress() {
    // Once the search has stopped running nothing is written, so a late progress call cannot
    // overwrite the status that CompleteMultiSearch leaves.
    if (multi_ == nullptr || !multi_->Running()) return;
    const size_t answered = multi_->CountWith(MultiSearch::Status::Answered);
    const size_t failed = multi_->CountWith(MultiSearch::Status::Failed);
    // With 5 servers of which 3 answered and 1 failed the bar reads "3 of 5 servers answered, 1
    // failed".
    std::string text = std::to_string(answered) + " of " + std::to_string(multi_->Count()) + " servers answered";
    if (failed > 0) text += ", " + std::to_string(failed) + " failed";
    view_.SetStatusMessage(text);
}

void VestigorQuery::CompleteMultiSearch() {
    // Called by the search itself, which stays until the next one.
    MultiSearch& m = *multi_;
    request_.ClearPanes();
    view_.SetCaption(APPLICATION_TITLE);
    const size_t answered = m.CountWith(MultiSearch::Status::Answered);
    // A single aborted server is enough to treat the whole search as aborted below, even when
    // others answered.
    const bool aborted = m.CountWith(MultiSearch::Status::Aborted) > 0;
    // One line per server, for the summary; the first failure for the
    // status bar.
    std::string summary;
    std::string firstFailure;
    size_t failed = 0;
    for (size_t i = 0; i < m.Count(); ++i) {
        std::string line = m.Server(i) + ": ";
        switch (m.StatusOf(i)) {
            case MultiSearch::Status::Answered: {
                const long hits = count_links(m.Answer(i).results);
                line += hits == 0 ? std::string("no matches") : std::to_string(hits) + (hits == 1 ? " match" : " matches");
                break;
            }
            case MultiSearch::Status::Failed:
                ++failed;
                line += "failed - " + first_line(m.Reason(i));
                if (firstFailure.empty()) firstFailure = m.Server(i) + " failed: " + first_line(m.Reason(i));
                break;
            case MultiSearch::Status::Aborted:
            // A server still running at completion is summarised as aborted but, unlike an Aborted
            // one, does not make the whole search count as aborted.
            case MultiSearch::Status::Running: line += "aborted"; break;
        }
        summary += (summary.empty() ? "" : "\n") + line;
    }
    debug_message("Several servers searched:\n%s", summary.c_str());

    if (aborted || answered == 0) {
        // The results shown stay as they were.
        const bool before = Search().query.results != nullptr;
        if (aborted) {
            SearchEnded(SearchOutcome::Aborted,
                        before ? "Aborted; the results shown are those of the search before." : "Aborted.");
        } else {
            dialogs_.MessageBox("No server answered.\n\n" + summary, MessageIcon::Stop);
            SearchEnded(SearchOutcome::Failed, before ? "The search failed on every server; the results shown are "
                                                        "those of the search before."
                                                      : "The search failed on every server.");
        }
        EnableForm();
        return;
    }

    // The answers replace the results shown, merged: an entry two servers
    // reported is listed once, with the server that reported it first.
    lists_.Clear();
    // The merged results are recorded as a search of the all-servers entry with the values the
    // search was started with.
    SearchValues shownValues = multiValues_;
    shownValues.server = ALL_SERVERS_ENTRY;
    SearchRequest& shown = request_.ReplaceShown(shownValues);
    // Emptying rows and servers lets each Merge append only the links it moves; a later server's
    // duplicate of an entry stays in its own answer.
    lists_.SetResults(nullptr);
    serverAddresses_.clear();
    for (size_t i = 0; i < m.Count(); ++i) {
        if (m.StatusOf(i) != MultiSearch::Status::Answered) continue;
        lists_.Merge(&shown.query, &m.Answer(i), m.Server(i));
        serverAddresses_[m.Server(i)] = m.Address(i);
    }
    // The per-server summary is shown whenever any server failed; "No Matches Found" only when
    // none failed and the merged results are empty.
    if (failed > 0) dialogs_.MessageBox(summary, MessageIcon::Information);
    else if (shown.query.results == nullptr) dialogs_.MessageBox("No Matches Found", MessageIcon::Information);
    lists_.FillHosts();
    view_.ListSelect(ctl::Hosts, 0);
    // Directories, and through them Files, are filled only when at least one host is listed.
    if (view_.ListCount(ctl::Hosts) > 0) lists_.FillDirectories();
    const long hits = count_links(shown.query.results);
    // Servers still running are in neither count; with 2 answered and 1 failed the status begins
    // "2 of 3 servers answered: ".
    std::string status = std::to_string(answered) + " of " + std::to_string(answered + failed) +
                         " servers answered: " +
                         (hits == 0 ? std::string("No matches.") : hits_text(hits, shownValues.max_hits));
    // Only the first failure is quoted; " (and more)" marks that further servers failed too.
    if (!firstFailure.empty()) status += " " + firstFailure + (failed > 1 ? " (and more)" : "");
    SearchEnded(SearchOutcome::Answered, status);
    EnableForm();
}
