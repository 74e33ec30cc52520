/*
 * Runs one Archie request at a time for the query form: a search, which first looks up the
 * server's name, or a directory listing (expansion) against a server whose address is already
 * known. The state moves through LookingUp, Waiting and LookingUpForward. Completions from the
 * event loop arrive through OnLookupDone, OnSocket, OnTimerTick and OnTimerMessage; each feeds a
 * SearchSession call made through RunQuery and then AfterQueryEvent, which waits again, looks up a
 * forward host or reports the end. While a session call runs, inQuery_ is set, so Abort and Close
 * are deferred and RunDeferred carries them out afterwards.
 */
#include "search/form_request.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "prospero/status.h"
#include "search/host_buffer.h"
#include "client/neterr.h"
#include "client/outcome.h"
#include "client/query_transport.h"
#include "client/search_session.h"
#include "client/settings.h"
#include "text/diag.h"
#include "transport/ardp.h"

namespace {

constexpr int16_t kSearchDebugLevel = 9;
constexpr int32_t kTickMs = 1000;
// The countdown never waits longer than a day in one stretch, whatever the
// deadline says; the timer message then re-enters the query, which re-arms.
constexpr int64_t kLongestWaitMs = 86400LL * 1000;
// SecondsLeft shows at most 366 days of seconds, so the countdown text stays bounded.
constexpr long kLongestSecondsShown = 86400L * 366;
constexpr size_t kMessageSize = 1024;
// The host buffer's length is stored as uint16_t, so sizes are kept at or below this; a lookup
// needing more is not retried with a larger buffer.
constexpr int kHostBufferMax = 65535;

// The heading the protocol error and warning texts are shown under.
const std::string kMessageHeading = std::string(APPLICATION_TITLE) + ": ";

// A message text without the line ends that close it.
std::string without_line_ends(std::string text) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

}  // namespace

FormRequest::FormRequest(FormView& view, EventServices& events, FormDialogs& dialogs, RequestListener& listener,
                         void (*internalError)(const char*, int, const char*))
    : view_(view), events_(events), dialogs_(dialogs), listener_(listener), internalError_(internalError) {}

FormRequest::~FormRequest() {
    // The window is gone by now: let go of the transport without it.
    if (state_ == RequestState::Waiting || state_ == RequestState::LookingUpForward) AbandonRequest();
    // The shown results' query is reset last, after any running request has let go of the
    // transport.
    archie_query_reset(&shown_.query);
}

void FormRequest::AddHeld(std::vector<ARCHIE_QUERY*>* held) {
    // Collects the query records still referred to, those of the shown results, the running search
    // and the expansion, so StartQuery can keep the transport from freeing them; running_ and
    // expansion_ must both exist here.
    held->insert(held->end(), {&shown_.query, &running_->query(), &expansion_->query()});
}

void FormRequest::Configure(int hostBufferLen, int16_t localPort, int16_t portRange) {
    // Clamped to 1..65535: 0 becomes 1 and 70000 becomes 65535, so the cast cannot wrap.
    hostEntryBufferLen_ = static_cast<uint16_t>(hostBufferLen < 1 ? 1 : std::min(hostBufferLen, kHostBufferMax));
    localPort_ = localPort;
    portRange_ = portRange;
}

// --- Search -----------------------------------------------------------------------

bool FormRequest::PrepareSearch() {
    last_net_error = 0;
    kind_ = RequestKind::Search;
    // The buffer is allocated once and reused; OnLookupDone replaces it when it must grow or
    // empties it when growing fails.
    if (!hostEntryBuffer_.empty()) return true;
    try {
        // bad_alloc is caught so that a failed allocation shows a box and returns false instead of
        // ending the program.
        hostEntryBuffer_.assign(hostEntryBufferLen_, 0);
    } catch (const std::bad_alloc&) {
        dialogs_.MessageBox("Failed to allocate memory for GetHostStruct", MessageIcon::Stop);
        return false;
    }
    return true;
}

bool FormRequest::StartSearch(const std::string& name, const SearchValues& values) {
    // The values are kept before the lookup so that SendSearch can use them when OnLookupDone
    // arrives later.
    nextSearch_ = values;
    int error = 0;
    const int handle = events_.StartResolve(name, hostEntryBuffer_.data(), hostEntryBuffer_.size(), &error);
    // A zero handle means nothing was started: the state stays as it was and last_net_error holds
    // the reason.
    if (handle == 0) {
        last_net_error = error;
        return false;
    }
    resolveHandle_ = handle;
    state_ = RequestState::LookingUp;
    end_ = RequestEnd::Running;
    return true;
}

void FormRequest::OnLookupDone(int handle, int error, int needed) {
    // A forward host's lookup is matched first, by its own handle, while the query waits in
    // LookingUpForward.
    if (state_ == RequestState::LookingUpForward && handle == forwardLookup_) {
        forwardLookup_ = 0;
        state_ = RequestState::Idle;
        OnForwardResolved(error);
        return;
    }
    // Only the outstanding lookup counts: a cancelled one may still answer.
    if (state_ != RequestState::LookingUp || handle != resolveHandle_) {
        debug_message("Ignoring name lookup %d", handle);
        return;
    }
    state_ = RequestState::Idle;
    resolveHandle_ = 0;
    debug_message("Entering OnStartSearch");

    last_net_error = error;
    if (last_net_error != 0) {
        // With too small a buffer the search is not retried: the buffer grows to the size
        // reported, when that lies within kHostBufferMax, the size is saved to the settings file
        // and the user is asked to search again. For example, needed = 2048 resizes the buffer to
        // 2048 bytes and writes 2048 as SET_HOST_STRUCT_LEN.
        if (last_net_error == NET_ENOBUFS) {
            bool enlarged = false;
            if (needed > 0 && needed <= kHostBufferMax) {
                try {
                    hostEntryBuffer_.assign(static_cast<size_t>(needed), 0);
                    enlarged = true;
                } catch (const std::bad_alloc&) {
                    // On failed growth the buffer is emptied and its memory released, so the next
                    // PrepareSearch allocates it anew at hostEntryBufferLen_.
                    hostEntryBuffer_.clear();
                    hostEntryBuffer_.shrink_to_fit();
                }
            }
            if (!enlarged) {
                dialogs_.MessageBox("Failed to increase the size of the GetHostStruct", MessageIcon::Stop);
                ShowNetworkError();
            } else {
                dialogs_.MessageBox("It was necessary to increase the size \nof the GetHostStruct. Please retry the search.",
                                    MessageIcon::Stop);
                hostEntryBufferLen_ = static_cast<uint16_t>(needed);
                const SettingKey& key = setting_key(SET_HOST_STRUCT_LEN);
                settings_write_int(settingsPath_, key.section, key.name, needed);
            }
            listener_.RequestStopped();
        } else {
            listener_.RequestStopped();
            ShowNetworkError();
        }
        return;
    }
    // A lookup reported as successful whose buffer cannot be read as a host entry is treated as
    // one that found no data.
    if (!host_buffer_read(hostEntryBuffer_.data(), hostEntryBuffer_.size(), &resolvedEntry_)) {
        last_net_error = NET_NO_DATA;
        ShowNetworkError();
        listener_.RequestStopped();
        return;
    }
    SendSearch();
}

void FormRequest::SendSearch() {
    end_ = RequestEnd::Running;
    // The results shown stay until this search brings its own.
    ClearPanes();
    // The form's handler for the transport's internal errors is put in place before any query
    // call.
    internal_error_handler = internalError_;
    // Only one request runs at a time: nothing of an earlier search or
    // listing stays with the transport.
    running_->forget();
    // A listing still pending is given up with ARDP_FAILURE, so that its request leaves the
    // transport too.
    if (expansion_->pending()) expansion_->give_up(ARDP_FAILURE);
    debug_level = kSearchDebugLevel;

    // An empty server name is refused before any session is made.
    if (nextSearch_.server.empty()) {
        dialogs_.MessageBox("Call that an Archie!", MessageIcon::Stop);
        listener_.RequestStopped();
        return;
    }
    // Each search gets a fresh session; the results shown keep their own records in shown_.
    running_ = std::make_unique<SearchSession>(nextSearch_.server);
    running_->set_address(resolvedEntry_);
    running_->prepare_search(nextSearch_);

    // A host the query is forwarded to is looked up in the background like
    // the server itself, never with a blocking call here. The server's
    // message of the day comes with the reply, for the window to show
    // beside the results.
    const int16_t result = StartQuery(SEARCH_PRIORITY, AQ_RESOLVE_ASYNC | AQ_MOTD);
    AfterQueryEvent(QueryEvent::Start, result);
}

void FormRequest::AdoptAnswer() {
    // take_query fills shown_ from the finished search, and from then on the form shows and saves
    // those results.
    running_->take_query(&shown_.query, &shown_.values);
    // Expansions of these results ask the same server at the same address.
    expandServer_ = shown_.values.server;
    expandServerEntry_ = resolvedEntry_;
    haveExpandServer_ = true;
}

void FormRequest::DropRunning() { running_->forget(); }

SearchRequest& FormRequest::ReplaceShown(const SearchValues& values) {
    // The old results' query is reset before the new values arrive, and the expansion server is
    // cleared, so that no listing goes to the old results' server until AdoptAnswer or
    // StartExpansion sets one again.
    archie_query_reset(&shown_.query);
    shown_.values = values;
    haveExpandServer_ = false;
    return shown_;
}

int16_t FormRequest::StartQuery(int16_t priority, uint16_t flags) {
    // Requests no record holds any more (this request's or, on a shared
    // transport, the others') are let go of first.
    std::vector<ARCHIE_QUERY*> held;
    AddHeld(&held);
    if (share_ != nullptr) {
        const std::vector<ARCHIE_QUERY*> others = share_->Held();
        held.insert(held.end(), others.begin(), others.end());
    }
    // Requests that no record in held refers to are freed; on a shared transport, share_->Held()
    // adds the records of its other users.
    transport_free_orphans(held.data(), static_cast<int>(held.size()));
    const SessionPorts ports{localPort_, portRange_};
    // The call goes through RunQuery so that any event arriving while the query starts finds
    // inQuery_ set.
    return RunQuery([&](SearchSession& s) { return s.start(priority, flags, ports); });
}

void FormRequest::FinishTransport() {
    // On a shared transport only this user's hold is released; otherwise the transport itself is
    // finished.
    if (share_ != nullptr) share_->Release();
    else transport_finish();
}

// --- Expansion ----------------------------------------------------------------------

void FormRequest::StartExpansion(const std::string& host, const std::string& path, const std::string& server,
                                 const HOST_ENTRY& address) {
    // This overload records the server and its address and then starts as the two-argument form
    // does, which otherwise uses the ones AdoptAnswer stored.
    expandServer_ = server;
    expandServerEntry_ = address;
    haveExpandServer_ = true;
    StartExpansion(host, path);
}

void FormRequest::StartExpansion(const std::string& host, const std::string& path) {
    debug_message("Entering ExpandDirectory");
    end_ = RequestEnd::Running;
    // kind_ makes Watch ask for UM_GOTEXPAND and selects the listing's messages; it returns to
    // Search when the listing ends or is given up.
    kind_ = RequestKind::Expansion;
    last_net_error = 0;
    expandPath_ = path;
    ClearPanes();
    internal_error_handler = internalError_;
    expansion_ = std::make_unique<SearchSession>(expandServer_);
    debug_level = kSearchDebugLevel;
    expansion_->set_address(expandServerEntry_);
    expansion_->prepare_listing(host, path);
    // A listing is started without AQ_MOTD, so no message of the day comes with it.
    const int16_t result = StartQuery(LISTING_PRIORITY, AQ_RESOLVE_ASYNC);
    AfterQueryEvent(QueryEvent::Start, result);
}

// --- Query calls, watch and countdown ----------------------------------------------

int16_t FormRequest::RunQuery(const std::function<int16_t(SearchSession&)>& call) {
    // inQuery_ stays set for the whole session call, during which the event loop may deliver
    // reports; the handlers check it so that they do not re-enter the session.
    inQuery_ = true;
    const int16_t result = call(Current());
    inQuery_ = false;
    return result;
}

bool FormRequest::Watch() {
    // The current query's socket is watched with the message its kind expects; a failure leaves
    // watching_ false and records the error.
    const int error = events_.WatchSocket(Current().query().socket,
                                          kind_ == RequestKind::Expansion ? UM_GOTEXPAND : UM_GOTPACKET);
    watching_ = error == 0;
    if (error != 0) last_net_error = error;
    return watching_;
}

void FormRequest::SetRemainingFromDeadline() {
    const ArdpTime& deadline = Current().query().deadline;
    // Milliseconds from now to the deadline, with deadline.sec minus ardp_clock() taken as whole
    // seconds. A deadline 5 s ahead with usec 500000 gives 5500 ms; a deadline already past gives
    // 0, and anything beyond a day gives kLongestWaitMs.
    const int64_t ms = (static_cast<int64_t>(deadline.sec) - ardp_clock()) * 1000 + deadline.usec / 1000;
    remainingMs_ = static_cast<int32_t>(ms < 0 ? 0 : (ms > kLongestWaitMs ? kLongestWaitMs : ms));
}

long FormRequest::SecondsLeft() const {
    const int64_t left = static_cast<int64_t>(Current().query().deadline.sec) - ardp_clock();
    return static_cast<long>(left < 0 ? 0 : (left > kLongestSecondsShown ? kLongestSecondsShown : left));
}

void FormRequest::ShowCountdown(const char* fmt) {
    char text[kMessageSize];
    // The format receives the server name and the seconds left, so "%s - %lds" shows the server
    // followed by, say, "- 12s".
    std::snprintf(text, sizeof text, fmt, Current().server().c_str(), SecondsLeft());
    // A countdown callback, when set, takes the text instead of the caption and message.
    if (countdown_) countdown_(text);
    else view_.SetCaptionAndMessage(text);
}

void FormRequest::ArmTimer(bool fromStart) {
    bool armed = false;
    // Whole seconds are counted down with tick timers, and the rest, under a second, arms the
    // message timer whose OnTimerMessage polls the query. For example, 2500 ms ticks with 1500 and
    // then 500 left, then arms a 500 ms message timer.
    if (remainingMs_ >= kTickMs) {
        remainingMs_ -= kTickMs;
        armed = events_.StartTimer(TimerId(), kTickMs, true);
    } else {
        armed = events_.StartTimer(TimerId(), remainingMs_ > 0 ? remainingMs_ : 0, false);
    }
    if (!armed) {
        // Without a timer the wait would never end on its own, so the window is asked to close.
        dialogs_.MessageBox(fromStart ? "Failed to set ARDP timer" : "Failed to set ADRP timer", MessageIcon::Stop);
        events_.PostClose();
    }
}

void FormRequest::OnTimerTick(int id) {
    // Ticks are ignored while a session call runs, once the wait is over, or for any id other than
    // the current one.
    if (state_ != RequestState::Waiting || inQuery_ || id != TimerId()) return;
    ShowCountdown("%s - %lds");
    ArmTimer(false);
}

void FormRequest::OnTimerMessage(int id) {
    // A report for any id other than TimerId() is dropped; AfterQueryEvent renews timerId_ with
    // each wait.
    if (Closed() || id != TimerId()) return;
    if (inQuery_ || state_ != RequestState::Waiting) {
        debug_message("Got UM after completion");
        return;
    }
    debug_message("Entering OnGotPacket");
    debug_message("About to kill the timer");
    events_.StopTimer(TimerId());
    // The expired wait is handed to the session by poll; if the query is still pending afterwards,
    // the countdown shows "Timed out".
    const int16_t result = RunQuery([](SearchSession& s) { return s.poll(true); });
    AfterQueryEvent(QueryEvent::Timer, result);
}

void FormRequest::OnSocket(int error) {
    if (inQuery_) {
        // The datagram is read by the query already running; a level-
        // triggered report would repeat at every turn of its event pump.
        events_.UnwatchSocket();
        watching_ = false;
        return;
    }
    if (state_ != RequestState::Waiting) {
        debug_message("Got UM after completion");
        events_.UnwatchSocket();
        watching_ = false;
        return;
    }
    last_net_error = error;
    if (last_net_error != 0) {
        // The kind is kept before the calls below, so the search-only message follows the request
        // that failed.
        const RequestKind kind = kind_;
        StopWaiting();
        AbandonRequest();
        listener_.RequestStopped();
        ShowNetworkError();
        if (kind == RequestKind::Search) listener_.SearchEnded(SearchOutcome::Failed, "The search failed.");
        return;
    }
    debug_message("About to kill the timer");
    events_.StopTimer(TimerId());
    const int16_t result = RunQuery([](SearchSession& s) { return s.poll(true); });
    AfterQueryEvent(QueryEvent::Socket, result);
}

void FormRequest::AfterQueryEvent(QueryEvent how, int16_t result) {
    const SearchSession& session = Current();
    const ARCHIE_QUERY& q = session.query();
    // AQ_RESOLVE from a session that is resolving means a host's address must be looked up before
    // the query can go on.
    if (result == AQ_RESOLVE && session.resolving()) {
        StartForwardLookup();
    } else if (session.pending()) {
        // Waiting for the reply, possibly to a new request after a forward.
        state_ = RequestState::Waiting;
        // A watch that is still active is kept across waits; only when none is active is a new one
        // set up, and failing to set it up ends the request.
        if (!watching_ && !Watch()) {
            StopWaiting();
            AbandonRequest();
            if (last_net_error != 0) ShowNetworkError();
            listener_.RequestStopped();
            RunDeferred();
            return;
        }
        SetRemainingFromDeadline();
        // timerId_ is 1 for a new request's first wait and grows with each later wait, so reports
        // from earlier timers no longer match.
        if (how == QueryEvent::Start) timerId_ = 1;
        else ++timerId_;
        ShowCountdown(how == QueryEvent::Timer ? "Timed out, %s - %lds" : "%s - %lds");
        view_.SetQueuePane(q.queue_pos);
        view_.SetTimePane(q.expected_time);
        ArmTimer(how == QueryEvent::Start);
    } else {
        // Any other result ends the request: kind_ returns to Search before the listener hears the
        // finished kind and the session's code.
        end_ = RequestEnd::Completed;
        const RequestKind kind = kind_;
        kind_ = RequestKind::Search;
        ReportQueryEnd();
        listener_.QueryFinished(kind, session.code());
    }
    // An Abort or Close requested during the session call is carried out now that inQuery_ is
    // clear.
    RunDeferred();
}

// --- Forwards ---------------------------------------------------------------------

void FormRequest::StartForwardLookup() {
    // Nothing is in flight while the name is looked up: no watch, no timer.
    StopWaiting();
    const std::string name = Current().host_to_resolve();
    // An empty name starts no lookup, and the query ends with NET_HOST_NOT_FOUND.
    int error = NET_HOST_NOT_FOUND;
    int handle = 0;
    if (!name.empty()) {
        debug_message("Looking up %s", name.c_str());
        forwardBuffer_.assign(host_buffer_size(name), 0);
        handle = events_.StartResolve(name, forwardBuffer_.data(), forwardBuffer_.size(), &error);
    }
    if (handle != 0) {
        forwardLookup_ = handle;
        state_ = RequestState::LookingUpForward;
        return;
    }
    // No lookup could be started: the query goes on without the address,
    // which ends it with the lookup's error.
    OnForwardResolved(error != 0 ? error : NET_NO_DATA);
}

void FormRequest::OnForwardResolved(int error) {
    HOST_ENTRY entry;
    // The buffer is read only after a successful lookup, and it is freed right after whatever the
    // outcome.
    const bool found = error == 0 && host_buffer_read(forwardBuffer_.data(), forwardBuffer_.size(), &entry);
    forwardBuffer_.clear();
    // A failure always hands over a nonzero error, NET_NO_DATA when the lookup itself reported
    // none.
    const int handed = found ? 0 : (error != 0 ? error : NET_NO_DATA);
    const int16_t result =
        RunQuery([&](SearchSession& s) { return s.host_resolved(found ? &entry : nullptr, handed); });
    // The query goes on as after a socket event, so a renewed wait's countdown shows without
    // "Timed out".
    AfterQueryEvent(QueryEvent::Socket, result);
}

void FormRequest::OnReplyReading() {
    // A whole reply is in and is read line by line while the event loop
    // turns: no readability or timer reports meanwhile. Whether the query
    // has finished is known only when it returns (a forward sends anew).
    if (state_ != RequestState::Waiting) return;
    events_.UnwatchSocket();
    watching_ = false;
    events_.StopTimer(TimerId());
}

// --- Ending -------------------------------------------------------------------------

void FormRequest::RunDeferred() {
    // The request is read and cleared first, so that an abort it runs does not find it again.
    const Deferred deferred = deferred_;
    deferred_ = Deferred::None;
    if (deferred == Deferred::Close) {
        events_.PostClose();
    } else if (deferred == Deferred::Abort &&
               (state_ == RequestState::Waiting || state_ == RequestState::LookingUpForward)) {
        Abort();
    }
}

void FormRequest::StopWaiting() {
    const bool waiting = state_ == RequestState::Waiting;
    // The socket is unwatched whenever a watch remains, even outside Waiting; the timer is
    // stopped, and the state set to Idle, only in Waiting.
    if (watching_ || waiting) events_.UnwatchSocket();
    watching_ = false;
    if (waiting) {
        events_.StopTimer(TimerId());
        state_ = RequestState::Idle;
    }
}

void FormRequest::AbandonRequest() {
    // The current session ends with ARDP_FAILURE before the transport is let go.
    Current().give_up(ARDP_FAILURE);
    FinishTransport();
}

void FormRequest::ReportQueryEnd() {
    StopWaiting();
    FinishTransport();
    debug_message("Query Complete");
    // Nothing is pending any more: the panes say so, and the caption shows
    // the title alone.
    ClearPanes();
    view_.SetCaption(APPLICATION_TITLE);
}

void FormRequest::GiveUp() {
    // A server lookup has no query at the transport yet, so cancelling the lookup is enough.
    if (state_ == RequestState::LookingUp) {
        events_.CancelResolve(resolveHandle_);
        resolveHandle_ = 0;
        state_ = RequestState::Idle;
        return;
    }
    // During a forward lookup the query is still at the transport, so it is abandoned too; the
    // state is Idle afterwards, so the Waiting branch below does not run as well.
    if (state_ == RequestState::LookingUpForward) {
        events_.CancelResolve(forwardLookup_);
        forwardLookup_ = 0;
        forwardBuffer_.clear();
        AbandonRequest();
        state_ = RequestState::Idle;
    }
    if (state_ == RequestState::Waiting) {
        StopWaiting();
        AbandonRequest();
    }
    kind_ = RequestKind::Search;
}

void FormRequest::Abort() {
    if (Closed()) return;
    if (inQuery_) {
        // The record is being read; abort when the call returns.
        if (deferred_ == Deferred::None) deferred_ = Deferred::Abort;
        return;
    }
    const RequestKind kind = kind_;
    GiveUp();
    end_ = RequestEnd::Aborted;
    ClearPanes();
    view_.SetCaption(APPLICATION_TITLE);
    // An aborted search says whether older results are still shown; an aborted listing only sets
    // the status message.
    if (kind == RequestKind::Search)
        listener_.SearchEnded(SearchOutcome::Aborted, shown_.query.results != nullptr
                                                          ? "Aborted; the results shown are those of the search before."
                                                          : "Aborted.");
    else
        view_.SetStatusMessage("Aborted; the directory was not listed.");
    listener_.RequestStopped();
}

bool FormRequest::Close() {
    if (Closed()) return true;
    if (inQuery_) {
        // Returning false keeps the window open for now; RunDeferred posts the close once the
        // session call returns.
        deferred_ = Deferred::Close;
        return false;
    }
    GiveUp();
    end_ = RequestEnd::Aborted;
    // In the Closed state, later Abort and Close calls return at once and timer messages are
    // dropped.
    state_ = RequestState::Closed;
    return true;
}

void FormRequest::OnInternalError(const std::string& text) {
    // Nothing may fire into the form while the box is up.
    events_.StopTimer(TimerId());
    events_.UnwatchSocket();
    watching_ = false;
    // Any outstanding lookup is cancelled, so that its answer does not arrive while the box is up.
    if (state_ == RequestState::LookingUp) events_.CancelResolve(resolveHandle_);
    if (state_ == RequestState::LookingUpForward) events_.CancelResolve(forwardLookup_);
    dialogs_.MessageBox(text, MessageIcon::Stop);
}

// --- Messages -------------------------------------------------------------------------

std::string FormRequest::EndMessage(RequestKind kind, int16_t result) const {
    const bool expansion = kind == RequestKind::Expansion;
    // The session of the kind that ended supplies the server, the detail and the network error.
    const SearchSession& session = expansion ? *expansion_ : *running_;
    // A listing has no search type of its own.
    const int searchType = expansion ? -1 : session.values().search_type;
    const std::string& server = session.server();
    const HOST_ENTRY& address = expansion ? expandServerEntry_ : resolvedEntry_;
    // Nothing listens at the server's port: that alone is the message.
    if (result == ARDP_PORT_UNREACHABLE) return port_unreachable_message(server, &address);
    std::vector<std::string> parts;
    char text[kMessageSize];
    // A positive result gets the protocol error text, preceded by a plain sentence when one exists
    // for it.
    if (result > 0) {
        error_text(text, sizeof text, kMessageHeading.c_str(), 0, nullptr);
        const std::string protocol = without_line_ends(text);
        const std::string sentence = plain_error_sentence(result, searchType, server, session.detail());
        parts.push_back(sentence.empty() ? protocol : sentence + "\n\n" + protocol);
    }
    if (p_warning_code != PNOWARN) {
        warning_text(text, sizeof text, kMessageHeading.c_str(), 0, nullptr);
        parts.push_back(without_line_ends(text));
    }
    if (session.net_error() != 0) {
        parts.push_back(network_error_text(session.net_error()));
        debug_message("Winsock Error %d", session.net_error());
    }
    std::string joined;
    // The parts are separated by blank lines; with no parts the message is empty.
    for (const std::string& part : parts) joined += (joined.empty() ? "" : "\n\n") + part;
    return joined;
}

void FormRequest::ShowNetworkError() {
    dialogs_.MessageBox(network_error_text(last_net_error), MessageIcon::Stop);
    debug_message("Winsock Error %d", last_net_error);
}

void FormRequest::ClearPanes() {
    // The queue, time and packet panes receive the values that ReportQueryEnd also uses when no
    // request is pending.
    view_.SetQueuePane(-1);
    view_.SetTimePane(0);
    view_.SetPacketPane(-1);
}

