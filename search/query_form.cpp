/*
 * Logic behind the query form. It reads the window's controls into FormValues, refusing texts that
 * are over their limits, and enables or disables the controls around each request. A search starts
 * through FormRequest, or through MultiSearch for the all-servers entry. Lookup, socket, timer and
 * abort events are routed to whichever of the two is running. When a request ends, FormRequest
 * calls back through the RequestListener methods, and the form then fills ResultLists and the
 * status pane and enables itself again. The transport's hooks are plain function pointers, so the
 * static active_ pointer names the one form they forward to.
 */
#include "search/query_form.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "search/field_check.h"
#include "client/host_port.h"
#include "client/outcome.h"
#include "client/links.h"
#include "client/settings.h"
#include "text/diag.h"
#include "transport/ardp.h"

namespace {

// Clamps rather than wraps: 40000 becomes 32767 and -40000 becomes -32768. The limits from the
// settings and from the Advanced dialog use this.
int16_t to_int16(int v) {
    if (v < INT16_MIN) return INT16_MIN;
    if (v > INT16_MAX) return INT16_MAX;
    return static_cast<int16_t>(v);
}

// A 16-bit setting taken the way the settings file's integers are used.
int16_t as_16_bit(int v) { return static_cast<int16_t>(static_cast<uint16_t>(static_cast<unsigned>(v) & 0xFFFFu)); }

}  // namespace

// Set by InstallHooks and cleared by the destructor. The static hooks reach the form only through
// this pointer.
VestigorQuery* VestigorQuery::active_ = nullptr;

// Members are built in declaration order, and settingsPath_ is declared before request_, lists_
// and commands_, so commands_ receives the path that was already moved in. lists_ reads selections
// through ReadQuietly, which never shows a message box.
VestigorQuery::VestigorQuery(FormView& view, EventServices& events, FormDialogs& dialogs, std::string settingsPath)
    : view_(view),
      events_(events),
      dialogs_(dialogs),
      settingsPath_(std::move(settingsPath)),
      request_(view, events, dialogs, *this, &VestigorQuery::InternalErrorHook),
      lists_(view, [this]() -> const FormValues& { return ReadQuietly(); }),
      commands_(view, events, dialogs, settingsPath_) {
    request_.SetSettingsPath(settingsPath_);
    InstallHooks();
}

// Globals are cleared only while this form is the active one, and each hook only when it still
// points at this class's function, so hooks installed by another owner stay in place.
VestigorQuery::~VestigorQuery() {
    if (active_ == this) {
        active_ = nullptr;
        if (reply_reading == &VestigorQuery::ReplyReadingHook) reply_reading = nullptr;
        if (ardp_progress == &VestigorQuery::ProgressHook) ardp_progress = nullptr;
        if (internal_error_handler == &VestigorQuery::InternalErrorHook) internal_error_handler = nullptr;
    }
}

// Runs in the constructor and again in OnInitialUpdate, so the form initialised last becomes the
// one the hooks reach.
void VestigorQuery::InstallHooks() {
    active_ = this;
    reply_reading = &VestigorQuery::ReplyReadingHook;
    ardp_progress = &VestigorQuery::ProgressHook;
}

VestigorQuery* VestigorQuery::Active() { return active_; }

void VestigorQuery::ReplyReadingHook() {
    if (active_ != nullptr) active_->OnReplyReading();
}

void VestigorQuery::ProgressHook(int32_t seq) {
    if (active_ != nullptr) active_->view_.SetPacketPane(seq);
}

// The program ends even when no form is active to report the error.
void VestigorQuery::InternalErrorHook(const char* source, int line, const char* message) {
    if (active_ != nullptr) active_->OnInternalError(source, line, message);
    std::abort();
}

// --- Form values ------------------------------------------------------------------

FormValues VestigorQuery::ReadValues(bool report, bool* refused) {
    const FormValues raw = view_.ReadControls();
    // The result starts from the current values, so a refused text and every field after it keep
    // their earlier values.
    FormValues v = values_;
    *refused = false;
    // Exchange order; a text over its limit stops the reading there.
    auto text = [&](std::string* field, const std::string& value, size_t limit, int id) {
        if (*refused) return;
        // A limit of 0 means no limit. A text only one character over its limit is refused, and
        // the focus moves to its control when report is set.
        if (limit != 0 && value.size() > limit) {
            *refused = true;
            if (report) {
                dialogs_.MessageBox(no_more_than_message(limit), MessageIcon::Stop);
                view_.FocusControl(id, true);
            }
            return;
        }
        *field = value;
    };
    // Any search type outside 0..3 is read as -1.
    v.searchType = raw.searchType >= 0 && raw.searchType <= 3 ? raw.searchType : -1;
    text(&v.server, raw.server, SERVER_MAX, ctl::Server);
    text(&v.searchFor, raw.searchFor, SEARCH_FOR_MAX, ctl::SearchFor);
    // The list selections have no limit and are always read: a refused
    // text must not leave the fills with a stale selection.
    v.selectedDirectory = raw.selectedDirectory;
    v.selectedFile = raw.selectedFile;
    v.selectedHost = raw.selectedHost;
    text(&v.domain, raw.domain, DOMAIN_MAX, ctl::Domain);
    // Like the texts around it in exchange order, exactFirst is left alone once a text is refused;
    // otherwise any nonzero value becomes 1.
    if (!*refused) v.exactFirst = raw.exactFirst != 0 ? 1 : 0;
    text(&v.path, raw.path, PATH_MAX_CHARS, ctl::Path);
    return v;
}

bool VestigorQuery::ReadForm() {
    bool refused = false;
    // values_ is replaced even on refusal, so the fields read before the refused one take their
    // new values.
    values_ = ReadValues(true, &refused);
    return !refused;
}

const FormValues& VestigorQuery::ReadQuietly() {
    bool refused = false;
    // A refusal is ignored here: the caller needs the list selections, and those are always read.
    values_ = ReadValues(false, &refused);
    return values_;
}

void VestigorQuery::WriteForm() {
    // Out-of-range values are clamped on a copy only, so values_ itself is left unchanged.
    FormValues v = values_;
    if (v.exactFirst < 0 || v.exactFirst > 2) v.exactFirst = 0;
    if (v.searchType < -1 || v.searchType > 3) v.searchType = -1;
    view_.WriteControls(v);
}

int VestigorQuery::Limits(int which) const {
    switch (which) {
        // Any which other than 0 or 1 gives maxMatch.
        case 0: return maxHits;
        case 1: return maxHitsPerMatch;
        default: return maxMatch;
    }
}

void VestigorQuery::SetLimits(int maxHitsValue, int maxHitsPerMatchValue, int maxMatchValue) {
    maxHits = to_int16(maxHitsValue);
    maxHitsPerMatch = to_int16(maxHitsPerMatchValue);
    maxMatch = to_int16(maxMatchValue);
}

// --- Start-up ---------------------------------------------------------------------

void VestigorQuery::OnInitialUpdate() {
    // Empty values are shown and the form enabled before the settings load; the loaded values are
    // written afterwards at 196.
    InstallHooks();
    WriteForm();
    EnableForm();

    const Settings s = settings_load(settingsPath_);
    // On a first start, servers to try at once, our own on loopback chosen.
    view_.SetServerList(settings_offered_servers(s), OffersAllServers(s));
    values_.server = settings_offered_default(s);
    values_.searchType = s.search_type;
    values_.exactFirst = s.exact_first;
    maxHits = to_int16(s.max_hits);
    maxHitsPerMatch = to_int16(s.max_hits_pm);
    maxMatch = to_int16(s.max_match);
    // The two port settings wrap to 16 bits, while the limits above clamp.
    request_.Configure(s.host_struct_len, as_16_bit(s.non_privp), as_16_bit(s.num_privp));

    WriteForm();
    // An Exact search has no exact-first choice, the same rule EnableForm and OnChooseSearchType
    // keep.
    if (values_.searchType == SEARCH_EXACT) view_.EnableControl(ctl::ExactFirst, false);
    view_.PlaceWindow(s.x_pos, s.y_pos, s.x_size, s.y_size);
}

// --- Enabling ---------------------------------------------------------------------

void VestigorQuery::DisableForm() {
    view_.EnableControl(ctl::Search, false);
    view_.EnableControl(ctl::Advanced, false);
    view_.EnableControl(ctl::Abort, true);
    for (int id : SEARCH_TYPE_BUTTONS) view_.EnableControl(id, false);
    for (int id : {ctl::ExactFirst, ctl::Server, ctl::SearchFor, ctl::Domain, ctl::Path, ctl::Hosts, ctl::Files,
                   ctl::Directories, ctl::FileName})
        view_.EnableControl(id, false);
    // Focus moves to Abort only when the view reports no focus, so a focused control stays
    // focused.
    if (!view_.HasFocus()) view_.FocusControl(ctl::Abort, false);
}

void VestigorQuery::EnableForm() {
    view_.EnableControl(ctl::Search, true);
    view_.EnableControl(ctl::Advanced, true);
    view_.EnableControl(ctl::Abort, false);
    for (int id : SEARCH_TYPE_BUTTONS) view_.EnableControl(id, true);
    // Exact first is enabled only while the Exact button is unchecked.
    view_.EnableControl(ctl::ExactFirst, !view_.IsChecked(ctl::Exact));
    for (int id : {ctl::Server, ctl::SearchFor, ctl::Domain, ctl::Path, ctl::Hosts, ctl::Files, ctl::Directories,
                   ctl::FileName})
        view_.EnableControl(id, true);
    if (!view_.HasFocus()) view_.FocusControl(ctl::Search, false);
}

// --- Search -----------------------------------------------------------------------

void VestigorQuery::OnSearch() {
    // Does nothing once closed, while a query call runs, or while Search is disabled during a
    // request.
    if (request_.Closed() || request_.InQuery() || !view_.IsControlEnabled(ctl::Search)) return;
    if (!request_.PrepareSearch()) return;
    // A refused text stops the search at that field: nothing is sent.
    if (!ReadForm()) return;
    // Every early return after this point re-enables the form, except the all-servers path, which
    // hands the form to MultiSearch.
    DisableForm();

    // What this search sends, kept until the lookup completes: later reads
    // of the form do not change it.
    SearchValues next;
    next.server = cut_server_name(values_.server);
    next.search_for = values_.searchFor;
    next.domain = values_.domain;
    next.path = values_.path;
    next.search_type = values_.searchType;
    next.exact_first = values_.exactFirst;
    next.max_hits = maxHits;
    next.max_match = maxMatch;
    next.max_hits_pm = maxHitsPerMatch;

    // The name is looked up without a "(port)" suffix; the port goes to the
    // transport with the rest of the server entry.
    const std::string name = host_port_host(next.server);
    // The all-servers entry is matched against the form's raw entry before the name checks, so its
    // name is never validated here.
    if (values_.server == ALL_SERVERS_ENTRY) {
        StartMultiSearch(next);
        return;
    }
    if (name.empty()) {
        dialogs_.MessageBox("Call that an Archie!", MessageIcon::Stop);
        EnableForm();
        return;
    }
    if (!server_port_valid(next.server)) {
        dialogs_.MessageBox("The server \"" + next.server +
                                "\" is not a host name or a host name with a (port) from 1 to 65535.",
                            MessageIcon::Stop);
        view_.FocusControl(ctl::Server, false);
        EnableForm();
        return;
    }
    // When StartSearch fails without a network error, no message is shown here.
    if (!request_.StartSearch(name, next)) {
        EnableForm();
        if (last_net_error != 0) request_.ShowNetworkError();
    }
}

void VestigorQuery::OnStartSearch(int handle, int error, int needed) {
    // Lookups that finish after Close are logged and dropped.
    if (request_.Closed()) {
        debug_message("Ignoring name lookup %d", handle);
        return;
    }
    // While a search of several servers runs, lookup, socket, timer, reply and abort events go to
    // it; otherwise they go to the single request.
    if (MultiRunning()) multi_->OnLookupDone(handle, error, needed);
    else request_.OnLookupDone(handle, error, needed);
}

void VestigorQuery::OnGotPacket(int error) {
    debug_message("Entering OnGotPacket");
    if (MultiRunning()) multi_->OnSocket(error);
    else request_.OnSocket(error);
}

void VestigorQuery::OnGotExpand(int error) {
    debug_message("Entering OnGotExpand");
    // Expansions always run through the single request.
    request_.OnSocket(error);
}

void VestigorQuery::OnTimerMessage(int id) {
    if (MultiRunning()) multi_->OnTimerMessage(id);
    else request_.OnTimerMessage(id);
}

void VestigorQuery::OnTimerTick(int id) {
    if (MultiRunning()) multi_->OnTimerTick(id);
    else request_.OnTimerTick(id);
}

void VestigorQuery::OnReplyReading() {
    if (MultiRunning()) multi_->OnReplyReading();
    else request_.OnReplyReading();
}

void VestigorQuery::OnAbort() {
    if (MultiRunning()) multi_->Abort();
    else request_.Abort();
}

bool VestigorQuery::OnDestroy() {
    // If the search of several servers refuses to close, the single request stays open and the
    // window must close again later.
    if (MultiRunning() && !multi_->Close()) return false;
    return request_.Close();
}

void VestigorQuery::OnInternalError(const char* source, int line, const char* message) {
    // A null source or message becomes empty, giving "file:line - message".
    const std::string text = std::string(source != nullptr ? source : "") + ":" + std::to_string(line) + " - " +
                             (message != nullptr ? message : "");
    if (MultiRunning()) multi_->OnInternalError(text);
    else request_.OnInternalError(text);
}

// --- The end of a request ------------------------------------------------------------

void VestigorQuery::QueryFinished(RequestKind kind, int16_t result) {
    if (kind == RequestKind::Expansion) CompleteExpansion(result);
    else CompleteSearch(result);
}

void VestigorQuery::RequestStopped() { EnableForm(); }

void VestigorQuery::SearchEnded(SearchOutcome outcome, const std::string& status) {
    outcome_ = outcome;
    // Every ending increments outcomes_, so a caller can detect a new ending even when the outcome
    // is the same as before.
    ++outcomes_;
    outcomeText_ = status;
    view_.SetStatusMessage(status);
    const char* motd = Search().query.motd;
    // Only an answered search passes its server's message of the day on to the view.
    view_.SearchEnded(outcome, outcome == SearchOutcome::Answered && motd != nullptr ? motd : "");
}

void VestigorQuery::CompleteSearch(int16_t result) {
    // A failure is a positive result or a recorded network error; zero or negative with no error
    // counts as an answer.
    const bool failed = result > 0 || last_net_error != 0;
    std::string message = request_.EndMessage(RequestKind::Search, result);
    if (failed) {
        // The results shown stay as they were.
        if (!message.empty()) dialogs_.MessageBox(message, MessageIcon::Stop);
        // After DropRunning, Search() is the previous shown search, so the status text depends on
        // whether that search had results.
        request_.DropRunning();
        SearchEnded(SearchOutcome::Failed, Search().query.results != nullptr
                                               ? "The search failed; the results shown are those of the search before."
                                               : "The search failed.");
        EnableForm();
        return;
    }
    // The server answered: its answer replaces the results shown.
    lists_.Clear();
    request_.AdoptAnswer();
    serverAddresses_.clear();
    const VLINK* results = Search().query.results;
    lists_.SetResults(results);
    RememberServer(values_.server);
    // With no results, "No Matches Found" gets its own information box, or is added to an error
    // message that is shown at 368.
    if (results == nullptr) {
        if (message.empty()) dialogs_.MessageBox("No Matches Found", MessageIcon::Information);
        else message += "\n\nNo Matches Found";
    }
    if (!message.empty()) dialogs_.MessageBox(message, MessageIcon::Stop);
    lists_.FillHosts();
    view_.ListSelect(ctl::Hosts, 0);
    // Directories are filled only when there is at least one host.
    if (view_.ListCount(ctl::Hosts) > 0) lists_.FillDirectories();
    long hits = 0;
    // Hits are counted by walking the link chain; 20 links with max_hits 20 give the "Max Hits
    // reached" text.
    for (const VLINK* link = results; link != nullptr; link = link->next) ++hits;
    SearchEnded(SearchOutcome::Answered,
                hits == 0 ? std::string("No matches.") : hits_text(hits, Search().values.max_hits));
    EnableForm();
}

void VestigorQuery::RememberServer(const std::string& entry) {
    // An entry longer than the file gives back would be added again each time.
    if (entry.empty() || entry.size() > SETTINGS_FORM_TEXT_MAX || settings_server_known(settingsPath_, entry)) return;
    // An empty return from settings_add_server means nothing was added, so the list is not
    // reloaded.
    if (settings_add_server(settingsPath_, entry).empty()) return;
    const Settings s = settings_load(settingsPath_);
    view_.SetServerList(settings_offered_servers(s), OffersAllServers(s));
    // Rewrites the form's values after the server list is replaced.
    WriteForm();
}

// --- Search types, focus and commands --------------------------------------------

void VestigorQuery::OnChooseSearchType(int buttonId) {
    bool known = false;
    // Ids that are not search-type buttons, and disabled buttons, are ignored.
    for (int id : SEARCH_TYPE_BUTTONS) known = known || id == buttonId;
    if (!known || !view_.IsControlEnabled(buttonId)) return;
    view_.SetChecked(buttonId, true);
    view_.FocusControl(buttonId, false);
    // Unchecks the other buttons by hand, so only buttonId stays checked.
    for (int id : SEARCH_TYPE_BUTTONS)
        if (id != buttonId) view_.SetChecked(id, false);
    view_.EnableControl(ctl::ExactFirst, buttonId != ctl::Exact);
}

void VestigorQuery::OnToggleExactFirst() {
    if (!view_.IsControlEnabled(ctl::ExactFirst)) return;
    view_.FocusControl(ctl::ExactFirst, false);
    view_.SetChecked(ctl::ExactFirst, !view_.IsChecked(ctl::ExactFirst));
}

void VestigorQuery::OnFocusControl(int id) {
    if (!view_.IsControlEnabled(id)) return;
    // Every text field of the form comes with its whole text selected.
    view_.FocusControl(id, id == ctl::SearchFor || id == ctl::Domain || id == ctl::Path);
}

CommandContext VestigorQuery::CommandState() {
    // Command states are refreshed after every event: read without message boxes.
    bool refused = false;
    // Also refreshes values_, so later commands see the current selections.
    values_ = ReadValues(false, &refused);
    CommandContext c;
    c.has_file = !values_.selectedFile.empty();
    c.has_directory = !values_.selectedDirectory.empty();
    c.has_host = !values_.selectedHost.empty();
    c.has_results = Search().query.results != nullptr;
    c.request_running = RequestRunning();
    // Expansion is also possible when a search of several servers has recorded server addresses.
    c.can_expand = request_.CanExpand() || !serverAddresses_.empty();
    return c;
}

bool VestigorQuery::IsCommandEnabled(int commandId) { return command_enabled(commandId, CommandState()); }

// --- Dialogs ----------------------------------------------------------------------------

void VestigorQuery::OnAdvanced() {
    if (request_.Closed() || !view_.IsControlEnabled(ctl::Advanced)) return;
    // The dialog edits int copies; SetLimits clamps whatever it returns into 16 bits.
    int hits = maxHits;
    int perMatch = maxHitsPerMatch;
    int matches = maxMatch;
    if (!dialogs_.AdvancedDialog(&hits, &perMatch, &matches)) return;
    SetLimits(hits, perMatch, matches);
}

void VestigorQuery::OnUserPreferences() {
    if (request_.Closed()) return;
    Settings s = settings_load(settingsPath_);
    if (!dialogs_.PreferencesDialog(&s)) return;
    int error = 0;
    // When the save reports no error number, the message uses EIO.
    if (!settings_save_preferences(settingsPath_, s, &error))
        dialogs_.MessageBox("The preferences could not be saved in " + settingsPath_ + ": " +
                                std::strerror(error != 0 ? error : EIO) + ".",
                            MessageIcon::Stop);
}

// --- Result lists -------------------------------------------------------------------

void VestigorQuery::ClearResultLists() { lists_.Clear(); }
void VestigorQuery::FillHosts() { lists_.FillHosts(); }
void VestigorQuery::FillDirectories() { lists_.FillDirectories(); }
void VestigorQuery::FillFiles() { lists_.FillFiles(); }
void VestigorQuery::ShowDetails() { lists_.ShowDetails(); }
void VestigorQuery::OnHostsSelChange() { lists_.FillDirectories(); }
void VestigorQuery::OnDirectoriesSelChange() { lists_.FillFiles(); }
void VestigorQuery::OnFilesSelChange() { lists_.ShowDetails(); }

void VestigorQuery::SetFilter(const std::string& text) {
    // The filter text is stored even during a request, but refiltering waits until the request
    // ends.
    lists_.SetFilterText(text);
    if (request_.Closed() || RequestRunning()) return;  // the lists fill when the request ends
    lists_.Refilter();
}

// --- Directory expansion ------------------------------------------------------------

void VestigorQuery::OnExpand() {
    if (request_.Closed() || RequestRunning()) return;
    ReadQuietly();
    const VLINK* link = view_.ListSelectedLink(ctl::Files);
    if (link == nullptr) return;
    // The directory that holds the entry, as the Directories list shows it.
    ExpandDirectory(link, HostOfLink(link), DirectoryOfLink(link));
}

void VestigorQuery::ExpandDirectory(const VLINK* link, const std::string& host, const std::string& path) {
    if (request_.Closed() || RequestRunning()) return;
    // An entry of a search of several servers is listed by its own server.
    const std::string& server = lists_.ServerOf(link);
    const auto address = serverAddresses_.find(server);
    // Entries from a server with a recorded address are expanded at that address, and
    // expandingServer_ tags the merged results with that server.
    if (!server.empty() && address != serverAddresses_.end()) {
        DisableForm();
        expandingServer_ = server;
        request_.StartExpansion(host, path, server, address->second);
        return;
    }
    // One request at a time; and only results of a completed search know
    // their server.
    if (!request_.CanExpand()) return;
    DisableForm();
    expandingServer_.clear();
    request_.StartExpansion(host, path);
}

void VestigorQuery::CompleteExpansion(int16_t result) {
    // The messages are shown first, and the expansion is then merged into the shown results and
    // the lists are refilled in either case.
    std::string message = request_.EndMessage(RequestKind::Expansion, result);
    const bool failed = result > 0 || last_net_error != 0;
    if (!failed && request_.Expansion().results == nullptr) {
        if (message.empty()) dialogs_.MessageBox("No Matches Found", MessageIcon::Information);
        else message += "\n\nNo Matches Found";
    }
    if (!message.empty()) dialogs_.MessageBox(message, MessageIcon::Stop);
    lists_.Merge(&request_.Shown().query, &request_.Expansion(), expandingServer_);
    lists_.FillHosts();
    if (view_.ListCount(ctl::Hosts) > 0) {
        // The Hosts list keeps its selection; the expanded directory is chosen.
        if (view_.ListSelectedIndex(ctl::Hosts) < 0) view_.ListSelect(ctl::Hosts, 0);
        const std::string path = request_.ExpansionPath();
        // The expanded path is passed so that Directories selects that directory.
        lists_.FillDirectories(&path);
    }
    EnableForm();
}

// --- Working with results ------------------------------------------------------------

bool VestigorQuery::OpenSelectedEntry() {
    ReadQuietly();
    const VLINK* link = view_.ListSelectedLink(ctl::Files);
    if (link == nullptr) return false;
    if (IsDirectoryLink(link)) {  // opening a directory lists it (when no request runs)
        ExpandDirectory(link, HostOfLink(link), PathOfLink(link));
        return false;
    }
    // True only when the file, host and directory selections are all non-empty.
    return !values_.selectedFile.empty() && !values_.selectedHost.empty() && !values_.selectedDirectory.empty();
}

void VestigorQuery::OnRetrieve() {
    // Retrieve waits for a running request to end, but Download at 537 does not.
    if (request_.Closed() || RequestRunning() || !OpenSelectedEntry()) return;
    const VLINK* link = view_.ListSelectedLink(ctl::Files);
    commands_.Retrieve(values_, link, lists_.ServerOf(link));
}

void VestigorQuery::OnDownload() {
    if (request_.Closed() || !OpenSelectedEntry()) return;
    const VLINK* link = view_.ListSelectedLink(ctl::Files);
    commands_.Download(link, lists_.ServerOf(link));
}

void VestigorQuery::OnFtpSetup() {
    if (!request_.Closed()) commands_.FtpSetup();
}

void VestigorQuery::OnSave() {
    // Save and Copy Result use the shown search, which is still the previous one after a failure.
    if (!request_.Closed()) commands_.Save(Search().query.results, Search().values.search_for);
}

void VestigorQuery::OnCopyResult() {
    if (!request_.Closed()) commands_.CopyResult(Search().query.results);
}

// Each copy reads the selections fresh, without message boxes.
void VestigorQuery::OnCopyFile() { commands_.CopyText(ReadQuietly().selectedFile); }
void VestigorQuery::OnCopyDirectory() { commands_.CopyText(ReadQuietly().selectedDirectory); }
void VestigorQuery::OnCopyHost() { commands_.CopyText(ReadQuietly().selectedHost); }

