// The query form's request under way: a search or the expansion of a
// directory, each run by a search session of its own, seen from the window:
// the server's name lookup, the socket watch, the countdown timers and the
// background lookups of hosts a query is forwarded to, to its end, its abort
// or the window's closing. It keeps the search whose results are shown and
// the server that produced them.
//
// Its life is one named state (RequestState); what the form does when a
// request ends is told to its RequestListener.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archie/archie.h"
#include "search/event_services.h"
#include "search/form_dialogs.h"
#include "search/form_view.h"
#include "client/search_session.h"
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

// Where a request is.
enum class RequestState {
    Idle,              // nothing under way
    LookingUp,         // the search's server name is being looked up
    Waiting,           // a query is sent: socket watched, countdown armed
    LookingUpForward,  // the query waits for the lookup of the host it goes on to
    Closed,            // the window let go of everything: nothing starts any more
};

// What the request is.
enum class RequestKind { Search, Expansion };

// How the last request ended.
enum class RequestEnd { Running, Completed, Aborted };

class RequestListener {
public:
    virtual ~RequestListener() = default;
    // The query of a search or an expansion finished (result as the query
    // gave it); the request is idle again and the panes are cleared.
    virtual void QueryFinished(RequestKind kind, int16_t result) = 0;
    // The request stopped without a result to show (a lookup that failed,
    // an abort, a socket that could not be watched): the form is usable again.
    virtual void RequestStopped() = 0;
    // A search ended without an answer: how, and the status message.
    virtual void SearchEnded(SearchOutcome outcome, const std::string& status) = 0;
};

// The transport shared by requests that run at the same time (one per
// server of a search of several servers): what every one of them holds,
// and closing the transport once none needs it any more.
class TransportShare {
public:
    virtual ~TransportShare() = default;
    // Every query record the requests hold.
    virtual std::vector<ARCHIE_QUERY*> Held() = 0;
    // A request is done with the transport.
    virtual void Release() = 0;
};

class FormRequest {
public:
    // internalError is installed as the protocol layers' handler while a
    // request runs.
    FormRequest(FormView& view, EventServices& events, FormDialogs& dialogs, RequestListener& listener,
                void (*internalError)(const char*, int, const char*));
    ~FormRequest();
    FormRequest(const FormRequest&) = delete;
    FormRequest& operator=(const FormRequest&) = delete;

    // Settings read at start-up: the lookup buffer's size and local ports.
    void Configure(int hostBufferLen, int16_t localPort, int16_t portRange);
    // Where the lookup buffer's size is kept when it must grow.
    void SetSettingsPath(const std::string& path) { settingsPath_ = path; }
    // Runs beside other requests on share's transport; its timer ids start
    // at timerBase.
    void ShareTransport(TransportShare* share, int timerBase) {
        share_ = share;
        timerBase_ = timerBase;
    }
    // Where the countdown goes instead of the caption and message pane.
    void ShowCountdownWith(std::function<void(const std::string&)> show) { countdown_ = std::move(show); }
    // The query records this request holds.
    void AddHeld(std::vector<ARCHIE_QUERY*>* held);

    // A search is about to be read from the form: the lookup buffer is made
    // ready. False (with the message shown) when it cannot be.
    bool PrepareSearch();
    // Starts the name lookup of the search's server (name, without the
    // "(port)"); values are what the search sends. False when no lookup
    // could be started (last_net_error tells why).
    bool StartSearch(const std::string& name, const SearchValues& values);
    // The lookup of handle finished.
    void OnLookupDone(int handle, int error, int needed);
    // The socket is readable (error 0) or polling it failed.
    void OnSocket(int error);
    void OnTimerMessage(int id);
    void OnTimerTick(int id);
    // Lists directory path on host through the server of the shown results.
    void StartExpansion(const std::string& host, const std::string& path);
    // Lists directory path on host through server (at address), which from
    // now on answers the expansions.
    void StartExpansion(const std::string& host, const std::string& path, const std::string& server,
                        const HOST_ENTRY& address);
    void Abort();
    // True when everything is let go of; false while a reply is being read.
    bool Close();
    void OnReplyReading();
    void OnInternalError(const std::string& text);

    // The query of a search that answered replaces the shown one; its server
    // now answers the expansions.
    void AdoptAnswer();
    // The running search's query, given up after a failure.
    void DropRunning();
    // The one message of the request that ended with result, empty when it
    // went well (for a search or for the expansion).
    std::string EndMessage(RequestKind kind, int16_t result) const;
    void ShowNetworkError();
    void ClearPanes();

    RequestState State() const { return state_; }
    RequestKind Kind() const { return kind_; }
    RequestEnd End() const { return end_; }
    bool InQuery() const { return inQuery_; }
    bool Running() const { return state_ == RequestState::LookingUp || state_ == RequestState::Waiting ||
                                  state_ == RequestState::LookingUpForward || inQuery_; }
    bool Closed() const { return state_ == RequestState::Closed; }
    bool CanExpand() const { return haveExpandServer_; }
    const SearchRequest& Shown() const { return shown_; }
    SearchRequest& Shown() { return shown_; }
    ARCHIE_QUERY& Expansion() { return expansion_->query(); }
    const std::string& ExpansionPath() const { return expandPath_; }
    uint16_t HostEntryBufferLen() const { return hostEntryBufferLen_; }
    int TimerId() const { return timerBase_ + timerId_; }
    // The address the search's server resolved to.
    const HOST_ENTRY& ServerAddress() const { return resolvedEntry_; }
    // The shown results give way to results gathered elsewhere: the shown
    // search is emptied and takes values; no server answers its expansions
    // until one is named.
    SearchRequest& ReplaceShown(const SearchValues& values);

private:
    enum class QueryEvent { Start, Socket, Timer };
    enum class Deferred { None, Abort, Close };

    SearchSession& Current() { return kind_ == RequestKind::Expansion ? *expansion_ : *running_; }
    const SearchSession& Current() const { return kind_ == RequestKind::Expansion ? *expansion_ : *running_; }
    void SendSearch();
    // Starts the current session's request with the priority and flags.
    int16_t StartQuery(int16_t priority, uint16_t flags);
    // Runs a call on the current session, marked as a query call.
    int16_t RunQuery(const std::function<int16_t(SearchSession&)>& call);
    void AfterQueryEvent(QueryEvent how, int16_t result);
    bool Watch();
    void ArmTimer(bool fromStart);
    void SetRemainingFromDeadline();
    long SecondsLeft() const;
    void ShowCountdown(const char* format);
    void StartForwardLookup();
    void OnForwardResolved(int error);
    void CancelLookups();
    void StopWaiting();
    void AbandonRequest();
    void FinishTransport();
    void ReportQueryEnd();
    void RunDeferred();
    // Lets go of the lookup, the forward or the pending query.
    void GiveUp();

    FormView& view_;
    EventServices& events_;
    FormDialogs& dialogs_;
    RequestListener& listener_;
    void (*internalError_)(const char*, int, const char*);
    std::string settingsPath_;

    RequestState state_ = RequestState::Idle;
    RequestKind kind_ = RequestKind::Search;
    RequestEnd end_ = RequestEnd::Running;
    Deferred deferred_ = Deferred::None;
    // A query call is running (it may be reading a reply and pumping events):
    // events that would reset or re-enter the query wait until it returns.
    bool inQuery_ = false;
    bool watching_ = false;  // socket readability reported

    // The search whose results are shown (taken from its session when it
    // answered), the session of the search under way and that of the last
    // expansion, kept until the next one.
    SearchRequest shown_;
    std::unique_ptr<SearchSession> running_ = std::make_unique<SearchSession>("");
    std::unique_ptr<SearchSession> expansion_ = std::make_unique<SearchSession>("");
    SearchValues nextSearch_;  // what Search read, used when the lookup completes
    // The server of the search whose results are shown (name with its
    // "(port)" and the address it resolved to): expansions ask it.
    bool haveExpandServer_ = false;
    std::string expandServer_;
    HOST_ENTRY expandServerEntry_;
    std::string expandPath_;  // selected when the expansion completes

    std::vector<unsigned char> hostEntryBuffer_;
    uint16_t hostEntryBufferLen_ = 1024;
    HOST_ENTRY resolvedEntry_;
    int resolveHandle_ = 0;
    int forwardLookup_ = 0;
    std::vector<unsigned char> forwardBuffer_;
    TransportShare* share_ = nullptr;
    std::function<void(const std::string&)> countdown_;
    int timerBase_ = 0;
    int32_t remainingMs_ = 0;
    uint16_t timerId_ = 0;
    int16_t localPort_ = 2050;
    int16_t portRange_ = 20;
};
