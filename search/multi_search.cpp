/*
 * Runs one FormRequest per server over a shared transport. Each Member adapts its request's
 * listener, dialog and event interfaces: it turns dialogs into reason text and forwards resolves,
 * timers and close to the window, while socket watching goes through the MultiSearch. Window
 * events are passed to every member, and then Settle runs. Events that arrive while any request
 * reads a reply are queued by Defer, and Settle replays them in order once no request is in a
 * query. Settle also restores the socket watch, reports progress and, when nothing is running,
 * finishes the transport and calls done.
 */
#include "search/multi_search.h"

#include "client/host_port.h"
#include "client/query_transport.h"
#include "search/controls.h"
#include "transport/ardp.h"
#include "transport/net.h"

namespace {

// Each request's timer ids start at its own multiple of this.
constexpr int kTimerIdsPerServer = 1 << 16;

}  // namespace

// One server's request. It reaches the window's event loop through the
// search (the socket is shared), and its messages become its reason
// instead of message boxes.
class MultiSearch::Member : public RequestListener, public FormDialogs, public EventServices {
public:
    Member(MultiSearch& owner, size_t index, std::string server)
        : owner_(owner),
          index_(index),
          server_(std::move(server)),
          request_(owner.view_, *this, *this, *this, owner.options_.internalError) {
        request_.Configure(owner.options_.hostBufferLen, owner.options_.localPort, owner.options_.portRange);
        request_.SetSettingsPath(owner.options_.settingsPath);
        // The timer base is (index + 1) * kTimerIdsPerServer: 65536 for the first server, 131072
        // for the second.
        request_.ShareTransport(&owner, static_cast<int>(index + 1) * kTimerIdsPerServer);
        // Every member writes its countdown to the same window caption, so the caption shows
        // whichever member wrote last.
        request_.ShowCountdownWith([this](const std::string& text) { owner_.view_.SetCaption(text); });
    }

    FormRequest& Request() { return request_; }
    const std::string& Server() const { return server_; }
    Status State() const { return status_; }
    const std::string& Reason() const { return reason_; }
    bool Watching() const { return watching_; }

    void Start(const SearchValues& values) {
        // A member past the limit still exists but fails at once, so it counts as ended and keeps
        // its reason.
        if (index_ >= MULTI_SEARCH_MOST_SERVERS) {
            Fail("not asked: one search asks at most " + std::to_string(MULTI_SEARCH_MOST_SERVERS) +
                 " servers at once");
            return;
        }
        // The request gets its own copy of values with its server set; the caller's values stay
        // unchanged.
        SearchValues mine = values;
        mine.server = server_;
        const std::string name = host_port_host(server_);
        // The port check runs on the whole entry, but only the host part is looked up.
        if (name.empty() || !server_port_valid(server_)) {
            Fail("not a host name or a host name with a (port) from 1 to 65535");
            return;
        }
        if (!request_.PrepareSearch()) {
            // Failing with an empty reason keeps what MessageBox already gathered, or uses the
            // generic text when there is none.
            Fail("");
            return;
        }
        if (!request_.StartSearch(name, mine)) {
            if (last_net_error != 0) request_.ShowNetworkError();
            Fail("");
        }
    }

    // RequestListener
    void QueryFinished(RequestKind kind, int16_t result) override {
        // A positive result or a pending network error counts as failure. The end message is taken
        // in either case.
        const bool failed = result > 0 || last_net_error != 0;
        const std::string message = request_.EndMessage(kind, result);
        if (failed) {
            request_.DropRunning();
            Fail(message);
            return;
        }
        request_.AdoptAnswer();
        // On success the end message replaces reason_, so any earlier MessageBox text is dropped.
        reason_ = message;
        status_ = Status::Answered;
    }
    void RequestStopped() override {
        if (status_ == Status::Running) Fail("");
    }
    void SearchEnded(SearchOutcome outcome, const std::string& status) override {
        // Aborted overrides any state. A failed member goes through Fail again, so the end status
        // is added to its reason unless it is already there.
        if (outcome == SearchOutcome::Aborted) status_ = Status::Aborted;
        else if (status_ == Status::Running || status_ == Status::Failed) Fail(status);
    }

    // FormDialogs: what would be shown becomes the reason.
    int MessageBox(const std::string& text, MessageIcon) override {
        // Messages pile up in reason_, separated by a blank line, and every box is answered as if
        // OK were pressed.
        if (!text.empty()) reason_ += (reason_.empty() ? "" : "\n\n") + text;
        return MESSAGE_ANSWER_OK;
    }
    // Every other dialog is declined by returning false.
    bool AskSaveFileName(const std::string&, std::string*) override { return false; }
    bool EditFtpCommand(std::string*) override { return false; }
    bool EditFtpSetup(FtpSettings*) override { return false; }
    bool AdvancedDialog(int*, int*, int*) override { return false; }
    bool PreferencesDialog(::Settings*) override { return false; }

    // EventServices: the socket is watched for all the requests at once.
    int StartResolve(const std::string& name, unsigned char* buffer, size_t size, int* error) override {
        return owner_.events_.StartResolve(name, buffer, size, error);
    }
    void CancelResolve(int handle) override { owner_.events_.CancelResolve(handle); }
    int WatchSocket(int fd, int) override {
        // watching_ records only this member's wish. The search watches the one socket for
        // everyone and stops only when no member still wants it.
        const int error = owner_.Watch(fd);
        watching_ = error == 0;
        return error;
    }
    void UnwatchSocket() override {
        watching_ = false;
        owner_.Unwatch();
    }
    bool StartTimer(int id, int32_t ms, bool tick) override { return owner_.events_.StartTimer(id, ms, tick); }
    void StopTimer(int id) override { owner_.events_.StopTimer(id); }
    void PostClose() override { owner_.events_.PostClose(); }
    // Starting programs, downloads and saves is refused here.
    bool StartProgram(const std::string&, const std::vector<std::string>&, const std::string&) override {
        return false;
    }
    void StartDownload(const ResultEntry&) override {}
    SaveResult SaveTextFile(const std::string&, const std::string&) override { return SaveResult::CannotOpen; }

private:
    void Fail(const std::string& why) {
        // Answered and Aborted are final; a failed member can still gain reason text.
        if (status_ == Status::Aborted || status_ == Status::Answered) return;
        // Text already found in reason_ is not added again, so repeated endings do not repeat
        // messages.
        if (!why.empty() && reason_.find(why) == std::string::npos)
            reason_ += (reason_.empty() ? "" : "\n\n") + why;
        if (reason_.empty()) reason_ = "The search failed.";
        status_ = Status::Failed;
    }

    MultiSearch& owner_;
    size_t index_;
    std::string server_;
    FormRequest request_;
    Status status_ = Status::Running;
    std::string reason_;
    bool watching_ = false;
};

MultiSearch::MultiSearch(FormView& view, EventServices& events, const Options& options,
                         std::function<void()> progress, std::function<void()> done)
    : view_(view), events_(events), options_(options), progress_(std::move(progress)), done_(std::move(done)) {}

// destroying_ is set before the members go, so a Release reached during their destruction finishes
// the transport without looking at members_.
MultiSearch::~MultiSearch() {
    destroying_ = true;
    members_.clear();
    if (watching_) events_.UnwatchSocket();
}

void MultiSearch::Start(const std::vector<std::string>& servers, const SearchValues& values) {
    // finished_ is true while nothing runs. Settle sets it back as soon as no member is running,
    // which can happen within this call when every server fails at once.
    finished_ = false;
    finishedSeen_ = 0;
    for (size_t i = 0; i < servers.size(); ++i)
        members_.push_back(std::make_unique<Member>(*this, i, servers[i]));
    // A member's Start can fail it at once; Settle below then counts that member as ended.
    for (auto& m : members_) m->Start(values);
    Settle();
}

bool MultiSearch::InQuery() const {
    for (const auto& m : members_)
        if (m->Request().InQuery()) return true;
    return false;
}

size_t MultiSearch::CountWith(Status status) const {
    size_t n = 0;
    for (const auto& m : members_) n += m->State() == status ? 1 : 0;
    return n;
}

const std::string& MultiSearch::Server(size_t i) const { return members_.at(i)->Server(); }
MultiSearch::Status MultiSearch::StatusOf(size_t i) const { return members_.at(i)->State(); }
const std::string& MultiSearch::Reason(size_t i) const { return members_.at(i)->Reason(); }
ARCHIE_QUERY& MultiSearch::Answer(size_t i) { return members_.at(i)->Request().Shown().query; }
const HOST_ENTRY& MultiSearch::Address(size_t i) const { return members_.at(i)->Request().ServerAddress(); }

// Queues the event only while some request is inside a query. Settle later runs it, and the event
// calls its handler again with the same arguments.
bool MultiSearch::Defer(std::function<void()> event) {
    if (!InQuery()) return false;
    deferred_.push_back(std::move(event));
    return true;
}

void MultiSearch::OnLookupDone(int handle, int error, int needed) {
    if (Defer([this, handle, error, needed] { OnLookupDone(handle, error, needed); })) return;
    // The handle is passed to every member's request instead of being matched here.
    for (auto& m : members_) m->Request().OnLookupDone(handle, error, needed);
    Settle();
}

void MultiSearch::OnSocket(int error) {
    if (InQuery()) {
        // A request reads a reply (and pumps events): the datagram waits for
        // it, and the level-triggered report must not repeat meanwhile.
        if (watching_) events_.UnwatchSocket();
        watching_ = false;
        return;
    }
    // The socket is one: whichever request reads it sorts every datagram to
    // its own request, so each waiting request looks at what it has.
    for (auto& m : members_)
        if (m->Request().State() == RequestState::Waiting) m->Request().OnSocket(error);
    Settle();
}

void MultiSearch::OnTimerMessage(int id) {
    if (Defer([this, id] { OnTimerMessage(id); })) return;
    for (auto& m : members_) m->Request().OnTimerMessage(id);
    Settle();
}

void MultiSearch::OnTimerTick(int id) {
    // Unlike timer messages, ticks are neither deferred nor followed by Settle.
    for (auto& m : members_) m->Request().OnTimerTick(id);
}

void MultiSearch::OnReplyReading() {
    for (auto& m : members_)
        if (m->Request().InQuery()) m->Request().OnReplyReading();
}

void MultiSearch::OnInternalError(const std::string& text) {
    for (auto& m : members_) m->Request().OnInternalError(text);
}

void MultiSearch::Abort() {
    // Nothing is given up under a reply being read: the abort waits for it.
    if (Defer([this] { Abort(); })) return;
    for (auto& m : members_)
        if (m->State() == Status::Running) m->Request().Abort();
    Settle();
}

bool MultiSearch::Close() {
    if (InQuery()) {
        // The window is asked to close again once the reply has been read.
        deferred_.push_back([this] { events_.PostClose(); });
        return false;
    }
    bool all = true;
    // Every request is closed even after one refuses: all is written last so that short-circuiting
    // never skips a Close call.
    for (auto& m : members_) all = m->Request().Close() && all;
    // Pending events are dropped once closing gets this far, whether or not every request let go.
    deferred_.clear();
    if (all && watching_) events_.UnwatchSocket();
    if (all) watching_ = false;
    // finished_ keeps transport_finish from running a second time, whether from here or from
    // Settle.
    if (all && !finished_) {
        finished_ = true;
        transport_finish();
    }
    return all;
}

std::vector<ARCHIE_QUERY*> MultiSearch::Held() {
    std::vector<ARCHIE_QUERY*> held;
    for (auto& m : members_) m->Request().AddHeld(&held);
    return held;
}

void MultiSearch::Release() {
    if (destroying_) {
        transport_finish();
        return;
    }
    for (const auto& m : members_) {
        const RequestState s = m->Request().State();
        // The transport is finished only when no member is waiting, looking up its server or
        // reading a reply; otherwise Release does nothing.
        if (s == RequestState::Waiting || s == RequestState::LookingUpForward || m->Request().InQuery()) return;
    }
    transport_finish();
}

int MultiSearch::Watch(int fd) {
    // A repeated request for the socket already watched does nothing; a different fd is handed to
    // the window and remembered.
    if (watching_ && fd == watchFd_) return 0;
    const int error = events_.WatchSocket(fd, UM_GOTPACKET);
    watching_ = error == 0;
    watchFd_ = fd;
    return error;
}

void MultiSearch::Unwatch() {
    // The socket is shared, so it stays watched while any member still wants it.
    for (const auto& m : members_)
        if (m->Watching()) return;
    if (watching_) events_.UnwatchSocket();
    watching_ = false;
}

void MultiSearch::Settle() {
    // settling_ stops deferred events from re-entering Settle. finished_ makes Settle do nothing
    // after the end, and nothing runs while a request is in a query.
    if (settling_ || finished_ || InQuery()) return;
    settling_ = true;
    // Events that waited for a reply's reading run now, in their order.
    while (!deferred_.empty() && !InQuery()) {
        // The event is copied and removed before it runs, because running it can push onto
        // deferred_ and move its elements.
        auto event = deferred_.front();
        deferred_.erase(deferred_.begin());
        event();
    }
    bool anyWatching = false;
    for (const auto& m : members_) anyWatching = anyWatching || m->Watching();
    // Restores a watch dropped by OnSocket during a query, as long as some member still wants the
    // socket and the socket is open.
    if (anyWatching && !watching_ && ardp_socket >= 0) Watch(ardp_socket);
    settling_ = false;
    const size_t running = CountWith(Status::Running);
    const size_t ended = members_.size() - running;
    // Example: with three servers, when one answers, ended goes from 0 to 1 and progress runs
    // once; later events with no new ending stay quiet.
    if (ended != finishedSeen_) {
        finishedSeen_ = ended;
        if (progress_) progress_();
    }
    // With no running member the search ends, and an empty server list ends here at once. Because
    // finished_ is then set, done_ runs only once.
    if (running == 0) {
        finished_ = true;
        if (watching_) events_.UnwatchSocket();
        watching_ = false;
        transport_finish();
        if (done_) done_();
    }
}
