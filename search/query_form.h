// The query form's logic: starting, driving and aborting a search, the
// countdown, the result tree and its detail lines, the search-type rules and
// the exchange of the form's values. It talks to its window only through
// QueryWindow and reads the time from the transport's clock (ardp_clock).
//
// Hooks: the form installs the directory query's reply_reading notice, the
// transport's packet progress (into SetPacketPane) and the internal-error
// handler while it is the active form; the application installs pump_step.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "archie/archie.h"
#include "search/command_rules.h"
#include "search/query_window.h"
#include "search/result_filter.h"
#include "client/search_setup.h"
#include "transport/net.h"

// A search request and the texts it refers to: the record's host and search
// string point into this record's own strings, never into the form's.
struct SearchRequest {
    ARCHIE_QUERY query;
    SearchValues values;  // server cut, may end in "(port)"; search text; limits
    SearchRequest() = default;
    SearchRequest(const SearchRequest&) = delete;
    SearchRequest& operator=(const SearchRequest&) = delete;
};

class VestigorQuery {
public:
    VestigorQuery(QueryWindow& window, std::string settingsPath);
    ~VestigorQuery();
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
    const SearchRequest& Search() const { return *search_; }
    // How the last search ended; the number grows with every ending.
    enum class Outcome { None, Answered, Failed, Aborted };
    Outcome LastOutcome() const { return outcome_; }
    int Outcomes() const { return outcomes_; }
    // The text of the status bar's message pane after the last search.
    const std::string& OutcomeText() const { return outcomeText_; }
    bool Resolving() const { return resolving; }
    bool Pending() const { return pending_; }
    // A pending query waits for the lookup of the host it goes on to.
    bool ResolvingForward() const { return forwardLookup_ != 0; }
    // A search or an expansion is under way (from Search or Expand until it
    // completes, fails or is aborted).
    bool RequestRunning() const { return resolving || pending_ || forwardLookup_ != 0 || inQuery_; }
    bool Expanding() const { return expanding; }
    bool Completed() const { return completed; }
    bool Aborted() const { return aborted; }
    // A query call is running (a reply may be read while the event loop turns).
    bool InQuery() const { return inQuery_; }
    uint16_t HostEntryBufferLen() const { return hostEntryBufferLen; }
    int TimerId() const { return timerId; }
    // The three result limits, for the Advanced dialog: 0 maxHits,
    // 1 maxHitsPerMatch, 2 maxMatch; set for the following searches.
    int Limits(int which) const;
    void SetLimits(int maxHitsValue, int maxHitsPerMatchValue, int maxMatchValue);

    // The form whose hooks are installed (the last one initialised), or null.
    static VestigorQuery* Active();

private:
    void ArmTimer(bool fromStartSearch);
    void ShowWinsockError();
    void CompleteSearch(int16_t result);
    // Steps shared by the end of a search and of an expansion: notifications
    // and socket, the panes and the caption.
    void ReportQueryEnd();
    void ExpandDirectory(const std::string& host, const std::string& path);
    // Reads the form; true when the selected Files entry is a file with its
    // host, directory and name chosen. A directory entry is expanded instead
    // (when no request runs) and false returned.
    bool OpenSelectedEntry();
    void CompleteExpansion(int16_t result);
    void MergeExpansion();
    // Refills Directories for the selected host and selects directory (the
    // first entry when it is not there, or when directory is null).
    void FillDirectoriesSelecting(const std::string* directory);
    // The hosts of the rows the filter lets through that Hosts does not list
    // yet, now counted as listed.
    std::vector<ListEntry> UnlistedHosts();
    void SocketEvent(int error);
    void StopWaiting();
    void AbandonRequest();
    int16_t RunQuery(uint16_t flags);
    // What follows a call of the query: wait (how tells why it was called),
    // look up the host it goes on to, or complete.
    enum class QueryEvent { Start, Socket, Timer };
    void AfterQueryEvent(QueryEvent how, int16_t result);
    void StartForwardLookup();
    void OnForwardResolved(int error);
    void CancelForwardLookup();
    ARCHIE_QUERY& CurrentQuery() { return expanding ? expandQuery : running_->query; }
    const ARCHIE_QUERY& CurrentQuery() const { return expanding ? expandQuery : running_->query; }
    const std::string& CurrentServer() const { return expanding ? expandServer_ : running_->values.server; }
    // The one message of a request to server (at address) that ended with
    // result, empty when it went well: a plain sentence, then the protocol's
    // own text, then any network error; warnings follow. A port where
    // nothing listens has a message of its own.
    std::string EndMessage(int16_t result, const SearchValues& values, const std::string& server,
                           const HOST_ENTRY& address) const;
    // Queue, time and packet panes: nothing pending.
    void ClearPanes();
    // The outcome of a search, also shown in the message pane.
    void SetOutcome(Outcome outcome, const std::string& text);
    // A server typed into the form that answered joins the server list.
    void RememberServer(const std::string& entry);
    // Reads the controls without message boxes: the fills need the list
    // selections only.
    void ReadQuietly();
    void RunDeferred();
    void SetRemainingFromDeadline();
    long SecondsLeft() const;
    void ShowCountdown(const char* format);
    // Selects the entry of list whose text is text; false (first entry
    // selected, or none) when there is no such entry.
    bool SelectExactly(int list, const std::string& text);
    bool Watch();
    FormValues ReadValues(bool report, bool* refused);

    static void ReplyReadingHook();
    static void ProgressHook(int32_t seq);
    static void InternalErrorHook(const char* source, int line, const char* message);

    QueryWindow& window_;
    std::string settingsPath_;
    FormValues values_;

    // The search whose results are shown, and the one under way.
    std::unique_ptr<SearchRequest> search_ = std::make_unique<SearchRequest>();
    std::unique_ptr<SearchRequest> running_ = std::make_unique<SearchRequest>();
    ARCHIE_QUERY expandQuery;
    Outcome outcome_ = Outcome::None;
    int outcomes_ = 0;
    std::string outcomeText_;
    // The server of the search whose results are shown (name with its
    // "(port)" and the address it resolved to): expansions ask it.
    bool haveExpandServer_ = false;
    std::string expandServer_;
    HOST_ENTRY expandServerEntry_;
    // The directory being expanded, selected when the expansion completes.
    std::string expandHost_;
    std::string expandPath_;
    SearchValues nextSearch_;  // what Search read, used when the lookup completes
    std::vector<unsigned char> hostEntryBuffer;
    uint16_t hostEntryBufferLen = 1024;
    HOST_ENTRY resolvedEntry_;
    int resolveHandle = 0;
    // The lookup of a host a pending query was forwarded to, and its buffer.
    int forwardLookup_ = 0;
    std::vector<unsigned char> forwardBuffer_;
    bool resolving = false;
    bool aborted = false;
    bool completed = false;
    bool expanding = false;
    bool pending_ = false;   // a query is sent and not finished: timer armed
    bool watching_ = false;  // socket readability reported
    int32_t remainingMs = 0;
    uint16_t timerId = 0;
    int16_t maxHits = 20;
    int16_t maxHitsPerMatch = 20;
    int16_t maxMatch = 20;
    int16_t localPort = 2050;
    int16_t portRange = 20;
    std::unordered_set<std::string> listedHosts_;  // HostKey of every Hosts entry
    // The rows of the shown search's results, in list order; made anew when
    // a search completes, and grown when an expansion adds links.
    std::vector<ResultRow> rows_;
    ResultFilter filter_;

    // A query call is running (it may be reading a reply and pumping events):
    // events that would reset or re-enter the query wait until it returns.
    bool inQuery_ = false;
    bool deferredAbort_ = false;
    bool deferredClose_ = false;
    bool destroyed_ = false;

    static VestigorQuery* active_;
};
