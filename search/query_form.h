// The query form's logic: the form's values and their exchange, enabling,
// the search-type rules, the commands and the dialogs; it starts searches
// and expansions (FormRequest runs them), fills the result lists from their
// answers (ResultLists) and hands the results to the commands that save,
// copy and fetch them (ResultCommands). It talks to its window through the
// view, the event-loop services and the dialogs, and reads the time from
// the transport's clock (ardp_clock).
//
// Hooks: the form installs the directory query's reply_reading notice, the
// transport's packet progress (into SetPacketPane) and the internal-error
// handler while it is the active form; the application installs pump_step.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "archie/archie.h"
#include "search/command_rules.h"
#include "search/form_request.h"
#include "search/multi_search.h"
#include "search/query_window.h"
#include "search/result_commands.h"
#include "search/result_lists.h"

class VestigorQuery : private RequestListener {
public:
    VestigorQuery(FormView& view, EventServices& events, FormDialogs& dialogs, std::string settingsPath);
    VestigorQuery(QueryWindow& window, std::string settingsPath)
        : VestigorQuery(window, window, window, std::move(settingsPath)) {}
    ~VestigorQuery() override;
    VestigorQuery(const VestigorQuery&) = delete;
    VestigorQuery& operator=(const VestigorQuery&) = delete;

    // --- Handlers the window calls -------------------------------------------------

    // The form first appears: shows empty values, loads the settings (server
    // list, search type, limits, ports, lookup buffer size), shows them, and
    // places the main window.
    void OnInitialUpdate();
    // Search button, Alt+E, Return in Search for, Domain or Path; acts only
    // while the Search button is enabled. Starts the server's name lookup.
    void OnSearch();
    // The name lookup of handle finished (error 0, 10055 with the size
    // needed, or another network error). Answers for any handle but the
    // outstanding one are ignored. The lookup of the search's server sends
    // the query on success; the lookup of a host a pending query goes on to
    // (a forward) lets that query go on, or end when the name is unknown.
    void OnStartSearch(int handle, int error, int needed);
    // The search socket is readable (error 0) or polling it failed.
    void OnGotPacket(int error);
    // Timer id armed without tick fired: the transport's deadline is reached.
    void OnTimerMessage(int id);
    // Timer id armed with tick fired: one second of the countdown has passed.
    void OnTimerTick(int id);
    // Abort button, Alt+B: cancels the lookup or abandons the pending query
    // (the server receives an abort packet).
    void OnAbort();
    // The window is closing. Returns true when the form has let go of every
    // lookup, query, timer and watch; false while a reply is being read, in
    // which case the form asks the window to close again (PostClose) once
    // the reply has been read.
    bool OnDestroy();
    // User changed the selection of Hosts, Directories or Files.
    void OnHostsSelChange();
    void OnDirectoriesSelChange();
    void OnFilesSelChange();
    // A search-type radio button (id) was clicked or its key pressed.
    void OnChooseSearchType(int buttonId);
    // Alt+T.
    void OnToggleExactFirst();
    // Alt+S, Alt+A, Alt+D, Alt+P, Alt+O, Alt+I, Alt+L: focus that control
    // (Search for, Domain and Path with their whole text selected).
    void OnFocusControl(int id);
    // Advanced button, Alt+N: the running limits in the Advanced dialog; on
    // OK they apply to the following searches (the settings file keeps its
    // own). Acts only while the Advanced button is enabled.
    void OnAdvanced();
    // Options > User preferences: the dialog starts from the settings file
    // and on OK writes it; a file that cannot be written is reported. The
    // running form keeps its values.
    void OnUserPreferences();
    // What the enabling of the commands depends on now (reads the form
    // without messages).
    CommandContext CommandState();
    // Whether a menu command of the form is enabled now (reads the form).
    // Commands that start a request are disabled while one runs.
    bool IsCommandEnabled(int commandId);

    // --- Working with results ---------------------------------------------------------

    // File > Expand, a double click in Directories: lists the directory that
    // holds the selected Files entry, asking the server of the search that
    // produced the results.
    void OnExpand();
    // The expansion's socket is readable (error 0) or polling it failed.
    void OnGotExpand(int error);
    // File > Retrieve, a double click in Files or on the File Name line: a
    // directory entry is expanded; a file is fetched by the built-in
    // download when the settings choose it ("Download" in section "FTP"),
    // else the FTP command is built, shown for editing and started.
    void OnRetrieve();
    // File > Download, the Files list's context menu: a directory entry is
    // expanded (when no request runs); a file is fetched by the built-in
    // download, also while a search or an expansion runs.
    void OnDownload();
    // Options > FTP setup: edits the four FTP settings.
    void OnFtpSetup();
    // File > Save: the result listing into a file.
    void OnSave();
    // Edit > Copy Result, Copy File, Copy Directory, Copy Host.
    void OnCopyResult();
    void OnCopyFile();
    void OnCopyDirectory();
    void OnCopyHost();

    // --- Hooks of the protocol layers -------------------------------------------------

    // The directory query starts reading a complete reply (it may still turn
    // out to be a forward to another server).
    void OnReplyReading();
    // An impossible internal state in the protocol layers: stops timers and
    // notifications, shows "%s:%d - %s" and ends the program.
    void OnInternalError(const char* source, int line, const char* message);

    // --- Operations of the form -------------------------------------------------------

    // Reads the controls into the form's values, in exchange order; a text
    // over its limit shows "Please enter no more than %1 characters." and
    // the later fields keep their values. False when a text was refused.
    bool ReadForm();
    // Writes the form's values to the controls.
    void WriteForm();
    void DisableForm();
    void EnableForm();
    // Empties the three lists and the six detail lines.
    void ClearResultLists();
    // Adds the hosts of the result links not listed yet (host names compared
    // with case ignored).
    void FillHosts();
    // Refills Directories for the selected host, selects the first, FillFiles.
    void FillDirectories();
    // Refills Files for the selected directory, selects the first, ShowDetails.
    void FillFiles();
    // Refills the six detail lines from the selected Files entry.
    void ShowDetails();
    // Narrows the three lists to the result links the filter text matches
    // (empty: every link), without a request: the lists are filled anew,
    // and the chosen host, directory and file stay chosen while listed.
    void SetFilter(const std::string& text);

    // --- State, for the window and the tests ----------------------------------------
    const FormValues& Values() const { return values_; }
    // The search whose results are shown (a search that fails or is
    // aborted leaves the one before it shown).
    const SearchRequest& Search() const { return request_.Shown(); }
    // How the last search ended; the number grows with every ending.
    using Outcome = SearchOutcome;
    Outcome LastOutcome() const { return outcome_; }
    int Outcomes() const { return outcomes_; }
    // The text of the status bar's message pane after the last search.
    const std::string& OutcomeText() const { return outcomeText_; }
    // Where the request under way is.
    RequestState State() const { return request_.State(); }
    bool Resolving() const { return request_.State() == RequestState::LookingUp; }
    bool Pending() const { return request_.State() == RequestState::Waiting; }
    // A pending query waits for the lookup of the host it goes on to.
    bool ResolvingForward() const { return request_.State() == RequestState::LookingUpForward; }
    // A search or an expansion is under way (from Search or Expand until it
    // completes, fails or is aborted).
    bool RequestRunning() const { return request_.Running() || MultiRunning(); }
    // A search of all the servers of the list is under way, and the last
    // one (null before the first): each server's state and reason.
    bool MultiRunning() const { return multi_ != nullptr && (multi_->Running() || multi_->InQuery()); }
    const MultiSearch* LastMultiSearch() const { return multi_.get(); }
    bool Expanding() const { return request_.Kind() == RequestKind::Expansion; }
    bool Completed() const { return request_.End() != RequestEnd::Running; }
    bool Aborted() const { return request_.End() == RequestEnd::Aborted; }
    // A query call is running (a reply may be read while the event loop turns).
    bool InQuery() const { return request_.InQuery(); }
    uint16_t HostEntryBufferLen() const { return request_.HostEntryBufferLen(); }
    int TimerId() const { return request_.TimerId(); }
    // The three result limits, for the Advanced dialog: 0 maxHits,
    // 1 maxHitsPerMatch, 2 maxMatch; set for the following searches.
    int Limits(int which) const;
    void SetLimits(int maxHitsValue, int maxHitsPerMatchValue, int maxMatchValue);

    // Whether the server list offers ALL_SERVERS_ENTRY: when the settings
    // file lists two or more servers of its own (the first start's pair,
    // one of them out on the network, is searched one at a time).
    static bool OffersAllServers(const Settings& s);

    // The form whose hooks are installed (the last one initialised), or null.
    static VestigorQuery* Active();

private:
    // RequestListener
    void QueryFinished(RequestKind kind, int16_t result) override;
    void RequestStopped() override;
    void SearchEnded(SearchOutcome outcome, const std::string& status) override;

    void CompleteSearch(int16_t result);
    // Searches every server of the list at once with next.
    void StartMultiSearch(const SearchValues& next);
    void MultiProgress();
    void CompleteMultiSearch();
    void CompleteExpansion(int16_t result);
    // Lists the directory through the server that reported link (the
    // search's server when the results have one).
    void ExpandDirectory(const VLINK* link, const std::string& host, const std::string& path);
    // Reads the form; true when the selected Files entry is a file with its
    // host, directory and name chosen. A directory entry is expanded instead
    // (when no request runs) and false returned.
    bool OpenSelectedEntry();
    // A server typed into the form that answered joins the server list.
    void RememberServer(const std::string& entry);
    // Reads the controls without message boxes: the fills need the list
    // selections only.
    const FormValues& ReadQuietly();
    FormValues ReadValues(bool report, bool* refused);
    void InstallHooks();

    static void ReplyReadingHook();
    static void ProgressHook(int32_t seq);
    static void InternalErrorHook(const char* source, int line, const char* message);

    FormView& view_;
    EventServices& events_;
    FormDialogs& dialogs_;
    std::string settingsPath_;
    FormValues values_;
    FormRequest request_;
    ResultLists lists_;
    ResultCommands commands_;
    std::unique_ptr<MultiSearch> multi_;
    // The address of each server that answered a search of several servers:
    // expansions of its entries ask it; and the server being asked.
    std::map<std::string, HOST_ENTRY> serverAddresses_;
    std::string expandingServer_;
    SearchValues multiValues_;  // what a search of several servers asks

    Outcome outcome_ = Outcome::None;
    int outcomes_ = 0;
    std::string outcomeText_;
    int16_t maxHits = 20;
    int16_t maxHitsPerMatch = 20;
    int16_t maxMatch = 20;

    static VestigorQuery* active_;
};
