#include "search/query_form.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <string_view>

#include "prospero/getdir.h"
#include "prospero/status.h"
#include "client/ftp_command.h"
#include "search/field_check.h"
#include "search/host_buffer.h"
#include "client/listing.h"
#include "client/neterr.h"
#include "client/outcome.h"
#include "client/query_transport.h"
#include "client/links.h"
#include "client/settings.h"
#include "text/diag.h"
#include "text/list.h"
#include "transport/ardp.h"

namespace {

constexpr int16_t kSearchDebugLevel = 9;
constexpr int16_t kExpandPriority = 32765;
constexpr int32_t kTickMs = 1000;
// The countdown never waits longer than a day in one stretch, whatever the
// deadline says; the timer message then re-enters the query, which re-arms.
constexpr int64_t kLongestWaitMs = 86400LL * 1000;
constexpr long kLongestSecondsShown = 86400L * 366;
constexpr size_t kMessageSize = 1024;
constexpr int kHostBufferMax = 65535;

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    char buffer[kMessageSize];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buffer, sizeof buffer, fmt, ap);
    va_end(ap);
    return buffer;
}

int16_t to_int16(int v) {
    if (v < INT16_MIN) return INT16_MIN;
    if (v > INT16_MAX) return INT16_MAX;
    return static_cast<int16_t>(v);
}

// A 16-bit setting taken the way the settings file's integers are used.
int16_t as_16_bit(int v) { return static_cast<int16_t>(static_cast<uint16_t>(static_cast<unsigned>(v) & 0xFFFFu)); }

// The heading the protocol error and warning texts are shown under.
const std::string kMessageHeading = std::string(APPLICATION_TITLE) + ": ";

constexpr const char* kFtpDirectoryMessage =
    "Error: Attempt to change directory failed\nPlease check that the directory specified in\nthe directory box of "
    "the FTP setup dialog exists";
constexpr const char* kFtpStartMessage =
    "FAILED to start FTP transfer.\nPlease check that you have specified the\nFTP program and the directory where "
    "the program\nresides correctly in the FTP setup dialog.\nEnter the full path and executable name.";

// The file name of a path, without its directory.
std::string base_name(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Where the FTP program runs: the configured directory made absolute against
// this program's current directory (which itself is never changed).
std::string absolute_directory(const std::string& directory) {
    if (!directory.empty() && directory[0] == '/') return directory;
    char here[4096];
    if (getcwd(here, sizeof here) == nullptr) return directory;
    return directory.empty() ? std::string(here) : std::string(here) + "/" + directory;
}

// A message text without the line ends that close it.
std::string without_line_ends(std::string text) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// The file name Save suggests: the search string, with what a file name
// cannot hold replaced, and ".txt".
std::string save_name_for(const std::string& search_for) {
    constexpr size_t kLongestName = 64;
    std::string name;
    for (char c : search_for.substr(0, kLongestName)) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_' || c == '.' || c == '+';
        name += plain ? c : '_';
    }
    while (!name.empty() && name.front() == '.') name.erase(0, 1);
    return (name.empty() ? std::string("vestigor-results") : name) + ".txt";
}

bool is_directory(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A result link is known by its host (case ignored) and host-specific name.
std::string merge_key(const VLINK* link) {
    return HostKey(HostOfLink(link)) + '\n' + (link->hsoname != nullptr ? link->hsoname : "");
}

}  // namespace

VestigorQuery* VestigorQuery::active_ = nullptr;

VestigorQuery::VestigorQuery(QueryWindow& window, std::string settingsPath)
    : window_(window), settingsPath_(std::move(settingsPath)) {
    active_ = this;
    reply_reading = &VestigorQuery::ReplyReadingHook;
    ardp_progress = &VestigorQuery::ProgressHook;
}

VestigorQuery::~VestigorQuery() {
    // The window is gone by now: let go of the transport without it.
    if (pending_ || forwardLookup_ != 0) {
        transport_abandon(&CurrentQuery());
        transport_finish();
    }
    archie_query_reset(&search_->query);
    archie_query_reset(&running_->query);
    archie_query_reset(&expandQuery);
    if (active_ == this) {
        active_ = nullptr;
        if (reply_reading == &VestigorQuery::ReplyReadingHook) reply_reading = nullptr;
        if (ardp_progress == &VestigorQuery::ProgressHook) ardp_progress = nullptr;
        if (internal_error_handler == &VestigorQuery::InternalErrorHook) internal_error_handler = nullptr;
    }
}

VestigorQuery* VestigorQuery::Active() { return active_; }

void VestigorQuery::ReplyReadingHook() {
    if (active_ != nullptr) active_->OnReplyReading();
}

void VestigorQuery::ProgressHook(int32_t seq) {
    if (active_ != nullptr) active_->window_.SetPacketPane(seq);
}

void VestigorQuery::InternalErrorHook(const char* source, int line, const char* message) {
    if (active_ != nullptr) active_->OnInternalError(source, line, message);
    std::abort();
}

// --- Form values ------------------------------------------------------------------

FormValues VestigorQuery::ReadValues(bool report, bool* refused) {
    const FormValues raw = window_.ReadControls();
    FormValues v = values_;
    *refused = false;
    // Exchange order; a text over its limit stops the reading there.
    auto text = [&](std::string* field, const std::string& value, size_t limit, int id) {
        if (*refused) return;
        if (limit != 0 && value.size() > limit) {
            *refused = true;
            if (report) {
                window_.MessageBox(no_more_than_message(limit), MessageIcon::Stop);
                window_.FocusControl(id, true);
            }
            return;
        }
        *field = value;
    };
    v.searchType = raw.searchType >= 0 && raw.searchType <= 3 ? raw.searchType : -1;
    text(&v.server, raw.server, SERVER_MAX, ctl::Server);
    text(&v.searchFor, raw.searchFor, SEARCH_FOR_MAX, ctl::SearchFor);
    // The list selections have no limit and are always read: a refused
    // text must not leave the fills with a stale selection.
    v.selectedDirectory = raw.selectedDirectory;
    v.selectedFile = raw.selectedFile;
    v.selectedHost = raw.selectedHost;
    text(&v.domain, raw.domain, DOMAIN_MAX, ctl::Domain);
    if (!*refused) v.exactFirst = raw.exactFirst != 0 ? 1 : 0;
    text(&v.path, raw.path, PATH_MAX_CHARS, ctl::Path);
    return v;
}

bool VestigorQuery::ReadForm() {
    bool refused = false;
    values_ = ReadValues(true, &refused);
    return !refused;
}

void VestigorQuery::ReadQuietly() {
    bool refused = false;
    values_ = ReadValues(false, &refused);
}

void VestigorQuery::WriteForm() {
    FormValues v = values_;
    if (v.exactFirst < 0 || v.exactFirst > 2) v.exactFirst = 0;
    if (v.searchType < -1 || v.searchType > 3) v.searchType = -1;
    window_.WriteControls(v);
}

int VestigorQuery::Limits(int which) const {
    switch (which) {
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
    active_ = this;
    reply_reading = &VestigorQuery::ReplyReadingHook;
    ardp_progress = &VestigorQuery::ProgressHook;
    WriteForm();
    EnableForm();

    const Settings s = settings_load(settingsPath_);
    // On a first start, servers to try at once, our own on loopback chosen.
    window_.SetServerList(settings_offered_servers(s));
    values_.server = settings_offered_default(s);
    values_.searchType = s.search_type;
    values_.exactFirst = s.exact_first;
    hostEntryBufferLen = static_cast<uint16_t>(s.host_struct_len < 1 ? 1 : std::min(s.host_struct_len, kHostBufferMax));
    maxHits = to_int16(s.max_hits);
    maxHitsPerMatch = to_int16(s.max_hits_pm);
    maxMatch = to_int16(s.max_match);
    localPort = as_16_bit(s.non_privp);
    portRange = as_16_bit(s.num_privp);

    WriteForm();
    if (values_.searchType == SEARCH_EXACT) window_.EnableControl(ctl::ExactFirst, false);
    window_.PlaceWindow(s.x_pos, s.y_pos, s.x_size, s.y_size);
}

// --- Enabling ---------------------------------------------------------------------

void VestigorQuery::DisableForm() {
    window_.EnableControl(ctl::Search, false);
    window_.EnableControl(ctl::Advanced, false);
    window_.EnableControl(ctl::Abort, true);
    for (int id : SEARCH_TYPE_BUTTONS) window_.EnableControl(id, false);
    for (int id : {ctl::ExactFirst, ctl::Server, ctl::SearchFor, ctl::Domain, ctl::Path, ctl::Hosts, ctl::Files,
                   ctl::Directories, ctl::FileName})
        window_.EnableControl(id, false);
    if (!window_.HasFocus()) window_.FocusControl(ctl::Abort, false);
}

void VestigorQuery::EnableForm() {
    window_.EnableControl(ctl::Search, true);
    window_.EnableControl(ctl::Advanced, true);
    window_.EnableControl(ctl::Abort, false);
    for (int id : SEARCH_TYPE_BUTTONS) window_.EnableControl(id, true);
    window_.EnableControl(ctl::ExactFirst, !window_.IsChecked(ctl::Exact));
    for (int id : {ctl::Server, ctl::SearchFor, ctl::Domain, ctl::Path, ctl::Hosts, ctl::Files, ctl::Directories,
                   ctl::FileName})
        window_.EnableControl(id, true);
    if (!window_.HasFocus()) window_.FocusControl(ctl::Search, false);
}

// --- Search -----------------------------------------------------------------------

void VestigorQuery::OnSearch() {
    if (destroyed_ || inQuery_ || !window_.IsControlEnabled(ctl::Search)) return;
    last_net_error = 0;
    aborted = false;
    expanding = false;
    if (hostEntryBuffer.empty()) {
        try {
            hostEntryBuffer.assign(hostEntryBufferLen, 0);
        } catch (const std::bad_alloc&) {
            window_.MessageBox("Failed to allocate memory for GetHostStruct", MessageIcon::Stop);
            return;
        }
    }
    // A refused text stops the search at that field: nothing is sent.
    if (!ReadForm()) return;
    DisableForm();

    // What this search sends, kept until the lookup completes: later reads
    // of the form do not change it.
    nextSearch_ = SearchValues{};
    nextSearch_.server = cut_server_name(values_.server);
    nextSearch_.search_for = values_.searchFor;
    nextSearch_.domain = values_.domain;
    nextSearch_.path = values_.path;
    nextSearch_.search_type = values_.searchType;
    nextSearch_.exact_first = values_.exactFirst;
    nextSearch_.max_hits = maxHits;
    nextSearch_.max_match = maxMatch;
    nextSearch_.max_hits_pm = maxHitsPerMatch;

    // The name is looked up without a "(port)" suffix; the port goes to the
    // transport with the rest of the server entry.
    const std::string name = nextSearch_.server.substr(0, nextSearch_.server.find('('));
    if (name.empty()) {
        window_.MessageBox("Call that an Archie!", MessageIcon::Stop);
        EnableForm();
        return;
    }
    if (!server_port_valid(nextSearch_.server)) {
        window_.MessageBox("The server \"" + nextSearch_.server +
                               "\" is not a host name or a host name with a (port) from 1 to 65535.",
                           MessageIcon::Stop);
        window_.FocusControl(ctl::Server, false);
        EnableForm();
        return;
    }
    int error = 0;
    const int handle = window_.StartResolve(name, hostEntryBuffer.data(), hostEntryBuffer.size(), &error);
    if (handle == 0) {
        EnableForm();
        last_net_error = error;
        if (last_net_error != 0) ShowWinsockError();
        return;
    }
    resolveHandle = handle;
    resolving = true;
}

void VestigorQuery::OnStartSearch(int handle, int error, int needed) {
    if (!destroyed_ && forwardLookup_ != 0 && handle == forwardLookup_) {
        forwardLookup_ = 0;
        OnForwardResolved(error);
        return;
    }
    // Only the outstanding lookup counts: a cancelled one may still answer.
    if (destroyed_ || !resolving || handle != resolveHandle) {
        debug_message("Ignoring name lookup %d", handle);
        return;
    }
    resolving = false;
    resolveHandle = 0;
    if (aborted) return;
    debug_message("Entering OnStartSearch");

    last_net_error = error;
    if (last_net_error != 0) {
        if (last_net_error == NET_ENOBUFS) {
            bool enlarged = false;
            if (needed > 0 && needed <= kHostBufferMax) {
                try {
                    hostEntryBuffer.assign(static_cast<size_t>(needed), 0);
                    enlarged = true;
                } catch (const std::bad_alloc&) {
                    hostEntryBuffer.clear();
                    hostEntryBuffer.shrink_to_fit();
                }
            }
            if (!enlarged) {
                window_.MessageBox("Failed to increase the size of the GetHostStruct", MessageIcon::Stop);
                ShowWinsockError();
            } else {
                window_.MessageBox("It was necessary to increase the size \nof the GetHostStruct. Please retry the search.",
                                   MessageIcon::Stop);
                hostEntryBufferLen = static_cast<uint16_t>(needed);
                settings_write_int(settingsPath_, "Default", "GetHostStructLen", needed);
            }
            EnableForm();
        } else {
            EnableForm();
            ShowWinsockError();
        }
        return;
    }
    if (!host_buffer_read(hostEntryBuffer.data(), hostEntryBuffer.size(), &resolvedEntry_)) {
        last_net_error = NET_NO_DATA;
        ShowWinsockError();
        EnableForm();
        return;
    }

    completed = false;
    // The results shown stay until this search brings its own.
    ClearPanes();
    internal_error_handler = &VestigorQuery::InternalErrorHook;
    // Only one request runs at a time: nothing of an earlier search or
    // listing stays with the transport.
    archie_query_reset(&running_->query);
    if (query_request(&expandQuery) != nullptr) transport_abandon(&expandQuery);
    debug_level = kSearchDebugLevel;

    if (nextSearch_.server.empty()) {
        window_.MessageBox("Call that an Archie!", MessageIcon::Stop);
        EnableForm();
        return;
    }
    running_->values = nextSearch_;
    fill_search_query(&running_->query, running_->values);
    ARCHIE_QUERY* held[] = {&search_->query, &running_->query, &expandQuery};
    transport_prepare(held, 3, localPort, portRange, 0, &resolvedEntry_);

    // A host the query is forwarded to is looked up in the background like
    // the server itself, never with a blocking call here. The server's
    // message of the day comes with the reply, for the window to show
    // beside the results.
    const int16_t result = RunQuery(AQ_KEEP_ORDER | AQ_NONBLOCKING | AQ_RESOLVE_ASYNC | AQ_MOTD);
    AfterQueryEvent(QueryEvent::Start, result);
}

int16_t VestigorQuery::RunQuery(uint16_t flags) {
    inQuery_ = true;
    const int16_t result = archie_query(&CurrentQuery(), flags);
    inQuery_ = false;
    return result;
}

bool VestigorQuery::Watch() {
    const int error = window_.WatchSocket(CurrentQuery().socket, expanding ? UM_GOTEXPAND : UM_GOTPACKET);
    watching_ = error == 0;
    if (error != 0) last_net_error = error;
    return watching_;
}

void VestigorQuery::SetRemainingFromDeadline() {
    const ArdpTime& deadline = CurrentQuery().deadline;
    const int64_t ms = (static_cast<int64_t>(deadline.sec) - ardp_clock()) * 1000 + deadline.usec / 1000;
    remainingMs = static_cast<int32_t>(ms < 0 ? 0 : (ms > kLongestWaitMs ? kLongestWaitMs : ms));
}

long VestigorQuery::SecondsLeft() const {
    const int64_t left = static_cast<int64_t>(CurrentQuery().deadline.sec) - ardp_clock();
    return static_cast<long>(left < 0 ? 0 : (left > kLongestSecondsShown ? kLongestSecondsShown : left));
}

void VestigorQuery::ShowCountdown(const char* fmt) {
    window_.SetCaptionAndMessage(format(fmt, CurrentServer().c_str(), SecondsLeft()));
}

void VestigorQuery::ArmTimer(bool fromStartSearch) {
    bool armed = false;
    if (remainingMs >= kTickMs) {
        remainingMs -= kTickMs;
        armed = window_.StartTimer(timerId, kTickMs, true);
    } else {
        armed = window_.StartTimer(timerId, remainingMs > 0 ? remainingMs : 0, false);
    }
    if (!armed) {
        window_.MessageBox(fromStartSearch ? "Failed to set ARDP timer" : "Failed to set ADRP timer", MessageIcon::Stop);
        window_.PostClose();
    }
}

void VestigorQuery::OnTimerTick(int id) {
    if (destroyed_ || !pending_ || inQuery_ || id != timerId) return;
    ShowCountdown("%s - %lds");
    ArmTimer(false);
}

void VestigorQuery::OnTimerMessage(int id) {
    if (destroyed_ || id != timerId) return;
    if (inQuery_ || !pending_ || completed) {
        debug_message("Got UM after completion");
        return;
    }
    debug_message("Entering OnGotPacket");
    debug_message("About to kill the timer");
    window_.StopTimer(timerId);
    const int16_t result = RunQuery(AQ_NONBLOCKING);
    AfterQueryEvent(QueryEvent::Timer, result);
}

void VestigorQuery::OnGotPacket(int error) {
    debug_message("Entering OnGotPacket");
    SocketEvent(error);
}

void VestigorQuery::OnGotExpand(int error) {
    debug_message("Entering OnGotExpand");
    SocketEvent(error);
}

void VestigorQuery::SocketEvent(int error) {
    if (inQuery_) {
        // The datagram is read by the query already running; a level-
        // triggered report would repeat at every turn of its event pump.
        window_.UnwatchSocket();
        watching_ = false;
        return;
    }
    if (destroyed_ || completed || !pending_) {
        debug_message("Got UM after completion");
        window_.UnwatchSocket();
        watching_ = false;
        return;
    }
    last_net_error = error;
    if (last_net_error != 0) {
        StopWaiting();
        AbandonRequest();
        EnableForm();
        ShowWinsockError();
        if (!expanding) SetOutcome(Outcome::Failed, "The search failed.");
        return;
    }
    debug_message("About to kill the timer");
    window_.StopTimer(timerId);
    const int16_t result = RunQuery(AQ_NONBLOCKING);
    AfterQueryEvent(QueryEvent::Socket, result);
}

void VestigorQuery::AfterQueryEvent(QueryEvent how, int16_t result) {
    ARCHIE_QUERY& q = CurrentQuery();
    if (result == AQ_RESOLVE && q.state == AQ_PENDING) {
        StartForwardLookup();
    } else if (q.state == AQ_PENDING) {
        // Waiting for the reply, possibly to a new request after a forward.
        pending_ = true;
        if (!watching_ && !Watch()) {
            StopWaiting();
            AbandonRequest();
            if (last_net_error != 0) ShowWinsockError();
            EnableForm();
            RunDeferred();
            return;
        }
        SetRemainingFromDeadline();
        if (how == QueryEvent::Start) timerId = 1;
        else ++timerId;
        ShowCountdown(how == QueryEvent::Timer ? "Timed out, %s - %lds" : "%s - %lds");
        window_.SetQueuePane(q.queue_pos);
        window_.SetTimePane(q.expected_time);
        ArmTimer(how == QueryEvent::Start);
    } else {
        completed = true;
        if (expanding) CompleteExpansion(result);
        else CompleteSearch(result);
    }
    RunDeferred();
}

void VestigorQuery::StartForwardLookup() {
    // Nothing is in flight while the name is looked up: no watch, no timer.
    StopWaiting();
    const char* wanted = archie_query_host_to_resolve(&CurrentQuery());
    const std::string name = wanted != nullptr ? wanted : "";
    int error = NET_HOST_NOT_FOUND;
    int handle = 0;
    if (!name.empty()) {
        debug_message("Looking up %s", name.c_str());
        forwardBuffer_.assign(host_buffer_size(name), 0);
        handle = window_.StartResolve(name, forwardBuffer_.data(), forwardBuffer_.size(), &error);
    }
    if (handle != 0) {
        forwardLookup_ = handle;
        return;
    }
    // No lookup could be started: the query goes on without the address,
    // which ends it with the lookup's error.
    OnForwardResolved(error != 0 ? error : NET_NO_DATA);
}

void VestigorQuery::OnForwardResolved(int error) {
    HOST_ENTRY entry;
    const bool found = error == 0 && host_buffer_read(forwardBuffer_.data(), forwardBuffer_.size(), &entry);
    forwardBuffer_.clear();
    archie_query_host_resolved(&CurrentQuery(), found ? &entry : nullptr,
                               found ? 0 : (error != 0 ? error : NET_NO_DATA));
    const int16_t result = RunQuery(AQ_NONBLOCKING);
    AfterQueryEvent(QueryEvent::Socket, result);
}

void VestigorQuery::CancelForwardLookup() {
    if (forwardLookup_ == 0) return;
    window_.CancelResolve(forwardLookup_);
    forwardLookup_ = 0;
    forwardBuffer_.clear();
    AbandonRequest();
}

void VestigorQuery::OnReplyReading() {
    // A whole reply is in and is read line by line while the event loop
    // turns: no readability or timer reports meanwhile. Whether the query
    // has finished is known only when it returns (a forward sends anew).
    if (!pending_) return;
    window_.UnwatchSocket();
    watching_ = false;
    window_.StopTimer(timerId);
}

void VestigorQuery::RunDeferred() {
    if (deferredClose_) {
        deferredClose_ = false;
        deferredAbort_ = false;
        window_.PostClose();
        return;
    }
    if (deferredAbort_) {
        deferredAbort_ = false;
        if (pending_ || forwardLookup_ != 0) OnAbort();
    }
}

void VestigorQuery::StopWaiting() {
    if (watching_ || pending_) window_.UnwatchSocket();
    watching_ = false;
    if (pending_) window_.StopTimer(timerId);
    pending_ = false;
}

void VestigorQuery::AbandonRequest() {
    transport_abandon(&CurrentQuery());
    transport_finish();
}

void VestigorQuery::CompleteSearch(int16_t result) {
    ReportQueryEnd();
    const bool failed = result > 0 || last_net_error != 0;
    std::string message = EndMessage(result, running_->values, running_->values.server, resolvedEntry_);
    if (failed) {
        // The results shown stay as they were.
        if (!message.empty()) window_.MessageBox(message, MessageIcon::Stop);
        archie_query_reset(&running_->query);
        SetOutcome(Outcome::Failed, search_->query.results != nullptr
                                        ? "The search failed; the results shown are those of the search before."
                                        : "The search failed.");
        EnableForm();
        return;
    }
    // The server answered: its answer replaces the results shown.
    ClearResultLists();
    std::swap(search_, running_);
    archie_query_reset(&running_->query);
    rows_ = MakeResultRows(search_->query.results);
    // Expansions of these results ask the same server at the same address.
    expandServer_ = search_->values.server;
    expandServerEntry_ = resolvedEntry_;
    haveExpandServer_ = true;
    RememberServer(values_.server);
    if (search_->query.results == nullptr) {
        if (message.empty()) window_.MessageBox("No Matches Found", MessageIcon::Information);
        else message += "\n\nNo Matches Found";
    }
    if (!message.empty()) window_.MessageBox(message, MessageIcon::Stop);
    FillHosts();
    window_.ListSelect(ctl::Hosts, 0);
    if (window_.ListCount(ctl::Hosts) > 0) FillDirectories();
    long hits = 0;
    for (const VLINK* link = search_->query.results; link != nullptr; link = link->next) ++hits;
    SetOutcome(Outcome::Answered, hits == 0 ? std::string("No matches.") : hits_text(hits, search_->values.max_hits));
    EnableForm();
}

void VestigorQuery::ReportQueryEnd() {
    StopWaiting();
    transport_finish();
    debug_message("Query Complete");
    // Nothing is pending any more: the panes say so, and the caption shows
    // the title alone.
    ClearPanes();
    window_.SetCaption(APPLICATION_TITLE);
}

std::string VestigorQuery::EndMessage(int16_t result, const SearchValues& values, const std::string& server,
                                      const HOST_ENTRY& address) const {
    // Nothing listens at the server's port: that alone is the message.
    if (result == ARDP_PORT_UNREACHABLE)
        return port_unreachable_message(server, &address);
    std::vector<std::string> parts;
    char text[kMessageSize];
    if (result > 0) {
        error_text(text, sizeof text, kMessageHeading.c_str(), 0, nullptr);
        const std::string protocol = without_line_ends(text);
        const std::string sentence = plain_error_sentence(result, values.search_type, server, p_error_text);
        parts.push_back(sentence.empty() ? protocol : sentence + "\n\n" + protocol);
    }
    if (p_warning_code != PNOWARN) {
        warning_text(text, sizeof text, kMessageHeading.c_str(), 0, nullptr);
        parts.push_back(without_line_ends(text));
    }
    if (last_net_error != 0) {
        parts.push_back(network_error_text(last_net_error));
        debug_message("Winsock Error %d", last_net_error);
    }
    std::string joined;
    for (const std::string& part : parts) joined += (joined.empty() ? "" : "\n\n") + part;
    return joined;
}

void VestigorQuery::ClearPanes() {
    window_.SetQueuePane(-1);
    window_.SetTimePane(0);
    window_.SetPacketPane(-1);
}

void VestigorQuery::SetOutcome(Outcome outcome, const std::string& text) {
    outcome_ = outcome;
    ++outcomes_;
    outcomeText_ = text;
    window_.SetStatusMessage(text);
}

void VestigorQuery::RememberServer(const std::string& entry) {
    // An entry longer than the file gives back would be added again each time.
    if (entry.empty() || entry.size() > SETTINGS_FORM_TEXT_MAX || settings_server_known(settingsPath_, entry)) return;
    if (settings_add_server(settingsPath_, entry).empty()) return;
    window_.SetServerList(settings_offered_servers(settings_load(settingsPath_)));
    WriteForm();
}

void VestigorQuery::ShowWinsockError() {
    window_.MessageBox(network_error_text(last_net_error), MessageIcon::Stop);
    debug_message("Winsock Error %d", last_net_error);
}

// --- Abort and closing ----------------------------------------------------------

void VestigorQuery::OnAbort() {
    if (destroyed_) return;
    if (inQuery_) {
        deferredAbort_ = true;  // the record is being read; abort when the call returns
        return;
    }
    const bool expandingBefore = expanding;
    if (resolving) {
        window_.CancelResolve(resolveHandle);
        resolving = false;
        resolveHandle = 0;
    } else {
        CancelForwardLookup();
        if (pending_) {
            StopWaiting();
            AbandonRequest();
        }
        completed = true;
        expanding = false;
    }
    ClearPanes();
    window_.SetCaption(APPLICATION_TITLE);
    aborted = true;
    if (!expandingBefore)
        SetOutcome(Outcome::Aborted, search_->query.results != nullptr
                                         ? "Aborted; the results shown are those of the search before."
                                         : "Aborted.");
    else
        window_.SetStatusMessage("Aborted; the directory was not listed.");
    EnableForm();
}

bool VestigorQuery::OnDestroy() {
    if (destroyed_) return true;
    if (inQuery_) {
        deferredClose_ = true;
        return false;
    }
    if (resolving) {
        window_.CancelResolve(resolveHandle);
        resolving = false;
        resolveHandle = 0;
    } else {
        CancelForwardLookup();
        if (pending_) {
            StopWaiting();
            AbandonRequest();
        }
        completed = true;
        expanding = false;
    }
    aborted = true;
    destroyed_ = true;
    return true;
}

void VestigorQuery::OnInternalError(const char* source, int line, const char* message) {
    // Nothing may fire into the form while the box is up.
    window_.StopTimer(timerId);
    window_.UnwatchSocket();
    watching_ = false;
    if (resolving) window_.CancelResolve(resolveHandle);
    if (forwardLookup_ != 0) window_.CancelResolve(forwardLookup_);
    window_.MessageBox(format("%s:%d - %s", source != nullptr ? source : "", line, message != nullptr ? message : ""),
                       MessageIcon::Stop);
}

// --- Search types, focus and commands --------------------------------------------

void VestigorQuery::OnChooseSearchType(int buttonId) {
    bool known = false;
    for (int id : SEARCH_TYPE_BUTTONS) known = known || id == buttonId;
    if (!known || !window_.IsControlEnabled(buttonId)) return;
    window_.SetChecked(buttonId, true);
    window_.FocusControl(buttonId, false);
    for (int id : SEARCH_TYPE_BUTTONS)
        if (id != buttonId) window_.SetChecked(id, false);
    window_.EnableControl(ctl::ExactFirst, buttonId != ctl::Exact);
}

void VestigorQuery::OnToggleExactFirst() {
    if (!window_.IsControlEnabled(ctl::ExactFirst)) return;
    window_.FocusControl(ctl::ExactFirst, false);
    window_.SetChecked(ctl::ExactFirst, !window_.IsChecked(ctl::ExactFirst));
}

void VestigorQuery::OnFocusControl(int id) {
    if (!window_.IsControlEnabled(id)) return;
    // Every text field of the form comes with its whole text selected.
    window_.FocusControl(id, id == ctl::SearchFor || id == ctl::Domain || id == ctl::Path);
}

CommandContext VestigorQuery::CommandState() {
    // Command states are refreshed after every event: read without message boxes.
    bool refused = false;
    values_ = ReadValues(false, &refused);
    CommandContext c;
    c.has_file = !values_.selectedFile.empty();
    c.has_directory = !values_.selectedDirectory.empty();
    c.has_host = !values_.selectedHost.empty();
    c.has_results = search_->query.results != nullptr;
    c.request_running = RequestRunning();
    c.can_expand = haveExpandServer_;
    return c;
}

bool VestigorQuery::IsCommandEnabled(int commandId) { return command_enabled(commandId, CommandState()); }

// --- Dialogs ----------------------------------------------------------------------------

void VestigorQuery::OnAdvanced() {
    if (destroyed_ || !window_.IsControlEnabled(ctl::Advanced)) return;
    int hits = maxHits;
    int perMatch = maxHitsPerMatch;
    int matches = maxMatch;
    if (!window_.AdvancedDialog(&hits, &perMatch, &matches)) return;
    SetLimits(hits, perMatch, matches);
}

void VestigorQuery::OnUserPreferences() {
    if (destroyed_) return;
    Settings s = settings_load(settingsPath_);
    if (!window_.PreferencesDialog(&s)) return;
    int error = 0;
    if (!settings_save_preferences(settingsPath_, s, &error))
        window_.MessageBox(format("The preferences could not be saved in %s: %s.", settingsPath_.c_str(),
                                  std::strerror(error != 0 ? error : EIO)),
                           MessageIcon::Stop);
}

// --- Result tree ----------------------------------------------------------------------

void VestigorQuery::ClearResultLists() {
    window_.ListClear(ctl::Hosts);
    window_.ListClear(ctl::Directories);
    window_.ListClear(ctl::Files);
    listedHosts_.clear();
    for (int id : DETAIL_LINES) window_.DetailClear(id);
}

std::vector<ListEntry> VestigorQuery::UnlistedHosts() {
    std::vector<ListEntry> add;
    for (const ResultRow& row : rows_) {
        if (!filter_.MatchesText(row.text)) continue;
        if (listedHosts_.insert(row.hostKey).second) add.push_back({row.host, nullptr});
    }
    return add;
}

void VestigorQuery::FillHosts() {
    const std::vector<ListEntry> add = UnlistedHosts();
    if (!add.empty()) window_.ListAdd(ctl::Hosts, add);
}

void VestigorQuery::FillDirectories() { FillDirectoriesSelecting(nullptr); }

void VestigorQuery::FillDirectoriesSelecting(const std::string* directory) {
    ReadQuietly();
    const std::string hostKey = HostKey(values_.selectedHost);
    std::unordered_set<std::string_view> listed;
    std::vector<ListEntry> add;
    for (const ResultRow& row : rows_) {
        if (row.hostKey != hostKey || !filter_.MatchesText(row.text)) continue;
        if (listed.insert(row.directory).second) add.push_back({row.directory, nullptr});
    }
    window_.ListReplace(ctl::Directories, add);
    if (directory == nullptr || window_.ListSelectText(ctl::Directories, *directory) < 0)
        window_.ListSelect(ctl::Directories, 0);
    FillFiles();
}

void VestigorQuery::FillFiles() {
    ReadQuietly();
    const std::string hostKey = HostKey(values_.selectedHost);
    std::vector<ListEntry> add;
    for (const ResultRow& row : rows_) {
        if (row.hostKey != hostKey || row.directory != values_.selectedDirectory) continue;
        if (!filter_.MatchesText(row.text)) continue;
        add.push_back({row.name, row.link});
    }
    window_.ListReplace(ctl::Files, add);
    if (window_.ListSelect(ctl::Files, 0)) ShowDetails();
    else
        for (int id : DETAIL_LINES) window_.DetailClear(id);
}

void VestigorQuery::ShowDetails() {
    for (int id : DETAIL_LINES) window_.DetailClear(id);
    const VLINK* link = window_.ListSelectedLink(ctl::Files);
    if (link == nullptr) return;
    window_.DetailAdd(ctl::FileName, (IsDirectoryLink(link) ? "DIRECTORY: " : "FILE: ") + EntryNameOfLink(link));
    for (const ATTRIB* at = link->attributes; at != nullptr; at = at->next) {
        if (at->name == nullptr || at->avtype != ATR_SEQUENCE || at->value.sequence == nullptr ||
            at->value.sequence->token == nullptr)
            continue;
        const char* value = at->value.sequence->token;
        if (std::strcmp(at->name, "SIZE") == 0) window_.DetailAdd(ctl::Size, value);
        else if (std::strcmp(at->name, "AR_H_IP_ADDR") == 0) {
            // The server writes 0.0.0.0 for a host it knows no address of.
            if (std::strcmp(value, "0.0.0.0") != 0) window_.DetailAdd(ctl::HostAddress, value);
        }
        else if (std::strcmp(at->name, "AR_H_LAST_MOD") == 0) window_.DetailAdd(ctl::ArchieDate, FormatDate(value));
        else if (std::strcmp(at->name, "UNIX-MODES") == 0) window_.DetailAdd(ctl::Mode, value);
        else if (std::strcmp(at->name, "LAST-MODIFIED") == 0) window_.DetailAdd(ctl::Date, FormatDate(value));
    }
}

void VestigorQuery::SetFilter(const std::string& text) {
    filter_.Set(text);
    if (destroyed_ || RequestRunning()) return;  // the lists fill when the request ends
    ReadQuietly();
    const FormValues before = values_;
    // The lists are replaced, never emptied first, so that they do not
    // flicker while the filter is typed.
    listedHosts_.clear();
    window_.ListReplace(ctl::Hosts, UnlistedHosts());
    // What the user had chosen stays chosen while it is still listed.
    const bool same_host = SelectExactly(ctl::Hosts, before.selectedHost);
    if (!same_host) window_.ListSelect(ctl::Hosts, 0);
    FillDirectories();
    if (!same_host || !SelectExactly(ctl::Directories, before.selectedDirectory)) return;
    FillFiles();
    if (SelectExactly(ctl::Files, before.selectedFile)) ShowDetails();
}

bool VestigorQuery::SelectExactly(int list, const std::string& text) {
    if (text.empty()) return false;
    // The first entry that begins with text is text itself when it is listed
    // (the lists are sorted); anything else is put back to the first entry.
    if (window_.ListSelectPrefix(list, text) < 0) return false;
    ReadQuietly();
    const std::string& chosen = list == ctl::Hosts         ? values_.selectedHost
                                : list == ctl::Directories ? values_.selectedDirectory
                                                           : values_.selectedFile;
    // Hosts are one host whatever the spelling of their name.
    if (list == ctl::Hosts ? SameHost(chosen, text) : chosen == text) return true;
    window_.ListSelect(list, 0);
    ReadQuietly();
    return false;
}

void VestigorQuery::OnHostsSelChange() { FillDirectories(); }
void VestigorQuery::OnDirectoriesSelChange() { FillFiles(); }
void VestigorQuery::OnFilesSelChange() { ShowDetails(); }

// --- Directory expansion ------------------------------------------------------------

void VestigorQuery::OnExpand() {
    if (destroyed_ || RequestRunning()) return;
    ReadQuietly();
    const VLINK* link = window_.ListSelectedLink(ctl::Files);
    if (link == nullptr) return;
    // The directory that holds the entry, as the Directories list shows it.
    ExpandDirectory(HostOfLink(link), DirectoryOfLink(link));
}

void VestigorQuery::ExpandDirectory(const std::string& host, const std::string& path) {
    // One request at a time; and only results of a completed search know
    // their server.
    if (destroyed_ || RequestRunning() || !haveExpandServer_) return;
    DisableForm();
    debug_message("Entering ExpandDirectory");
    completed = false;
    expanding = true;
    aborted = false;
    last_net_error = 0;
    expandHost_ = host;
    expandPath_ = path;
    ClearPanes();
    internal_error_handler = &VestigorQuery::InternalErrorHook;
    archie_query_reset(&expandQuery);
    debug_level = kSearchDebugLevel;
    fill_listing_query(&expandQuery, expandServer_, host, path);
    ARCHIE_QUERY* held[] = {&search_->query, &running_->query, &expandQuery};
    transport_prepare(held, 3, localPort, portRange, kExpandPriority, &expandServerEntry_);
    const int16_t result = RunQuery(AQ_KEEP_ORDER | AQ_NONBLOCKING | AQ_RESOLVE_ASYNC);
    AfterQueryEvent(QueryEvent::Start, result);
}

void VestigorQuery::CompleteExpansion(int16_t result) {
    expanding = false;
    ReportQueryEnd();
    SearchValues listing;
    listing.search_type = -1;
    std::string message = EndMessage(result, listing, expandServer_, expandServerEntry_);
    const bool failed = result > 0 || last_net_error != 0;
    if (!failed && expandQuery.results == nullptr) {
        if (message.empty()) window_.MessageBox("No Matches Found", MessageIcon::Information);
        else message += "\n\nNo Matches Found";
    }
    if (!message.empty()) window_.MessageBox(message, MessageIcon::Stop);
    MergeExpansion();
    FillHosts();
    if (window_.ListCount(ctl::Hosts) > 0) {
        // The Hosts list keeps its selection; the expanded directory is chosen.
        if (window_.ListSelectedIndex(ctl::Hosts) < 0) window_.ListSelect(ctl::Hosts, 0);
        FillDirectoriesSelecting(&expandPath_);
    }
    EnableForm();
}

void VestigorQuery::MergeExpansion() {
    // An entry the results hold already (same host, same host-specific
    // name) stays where it is; every other one moves to the end of the
    // results, where the lists find it.
    std::unordered_set<std::string> known;
    for (const VLINK* link = search_->query.results; link != nullptr; link = link->next) known.insert(merge_key(link));
    const VLINK* first = nullptr;
    VLINK* link = expandQuery.results;
    while (link != nullptr) {
        VLINK* next = link->next;
        if (known.insert(merge_key(link)).second) {
            list_remove(expandQuery.results, link);
            list_append(search_->query.results, link);
            if (first == nullptr) first = link;
        }
        link = next;
    }
    // The moved links are the last ones, in this order: their rows follow.
    std::vector<ResultRow> moved = MakeResultRows(first);
    rows_.insert(rows_.end(), std::make_move_iterator(moved.begin()), std::make_move_iterator(moved.end()));
}

// --- FTP launcher -----------------------------------------------------------------------

bool VestigorQuery::OpenSelectedEntry() {
    ReadQuietly();
    const VLINK* link = window_.ListSelectedLink(ctl::Files);
    if (link == nullptr) return false;
    if (IsDirectoryLink(link)) {  // opening a directory lists it (when no request runs)
        ExpandDirectory(HostOfLink(link), PathOfLink(link));
        return false;
    }
    return !values_.selectedFile.empty() && !values_.selectedHost.empty() && !values_.selectedDirectory.empty();
}

void VestigorQuery::OnRetrieve() {
    if (destroyed_ || RequestRunning() || !OpenSelectedEntry()) return;
    if (download_settings_load(settingsPath_).use_download != 0) {
        window_.StartDownload(values_.selectedHost, values_.selectedDirectory, values_.selectedFile);
        return;
    }

    FtpValues values;
    values.host = values_.selectedHost;
    values.directory = values_.selectedDirectory;
    values.file = values_.selectedFile;
    const std::string settings = settingsPath_;
    values.user_name = [settings] { return ftp_setting_load(settings, "FtpUserName", ""); };
    values.password = [settings] { return ftp_setting_load(settings, "FtpPassword", FTP_PASSWORD_RETRIEVE_DEFAULT); };
    const FtpCommand line(ftp_setting_load(settings, "Command", ""), values);
    if (!line.refusal().empty()) {
        window_.MessageBox(line.refusal(), MessageIcon::Stop);
        return;
    }
    std::string text = line.shown();
    if (!window_.EditFtpCommand(&text)) return;
    std::vector<std::string> words;
    std::string refusal;
    if (!line.words(text, &words, &refusal)) {
        window_.MessageBox(refusal, MessageIcon::Stop);
        return;
    }
    // The program runs in the FTP directory; this program stays where it is.
    const std::string directory = absolute_directory(ftp_setting_load(settings, "FtpDirectory", ""));
    if (!is_directory(directory)) {
        window_.MessageBox(kFtpDirectoryMessage, MessageIcon::Stop);
        return;
    }
    const char* search_path = std::getenv("PATH");
    if (const std::string missing = ftp_missing_program(words, directory, search_path != nullptr ? search_path : "");
        !missing.empty()) {
        window_.MessageBox(ftp_missing_program_text(missing), MessageIcon::Stop);
        return;
    }
    const std::string program =
        words.empty() ? std::string() : ftp_find_program(words[0], directory, search_path != nullptr ? search_path : "");
    const std::vector<std::string> args(words.empty() ? words.end() : words.begin() + 1, words.end());
    if (program.empty() || !window_.StartProgram(program, args, directory))
        window_.MessageBox(kFtpStartMessage, MessageIcon::Stop);
}

void VestigorQuery::OnDownload() {
    if (destroyed_ || !OpenSelectedEntry()) return;
    window_.StartDownload(values_.selectedHost, values_.selectedDirectory, values_.selectedFile);
}

void VestigorQuery::OnFtpSetup() {
    if (destroyed_) return;
    FtpSettings f = ftp_settings_load(settingsPath_, FTP_PASSWORD_DIALOG_DEFAULT);
    if (window_.EditFtpSetup(&f)) settings_save_ftp(settingsPath_, f);
}

// --- Save and copy --------------------------------------------------------------------------

void VestigorQuery::OnSave() {
    if (destroyed_ || search_->query.results == nullptr) return;
    std::string path;
    if (!window_.AskSaveFileName(save_name_for(search_->values.search_for), &path) || path.empty()) return;
    const std::string text = listing_of(search_->query.results, false);
    switch (window_.SaveTextFile(path, text)) {
        case QueryWindow::SaveResult::Saved: break;
        case QueryWindow::SaveResult::CannotOpen:
            window_.MessageBox(format("Failed to open %s", base_name(path).c_str()), MessageIcon::Stop);
            break;
        case QueryWindow::SaveResult::WriteFailed:
            window_.MessageBox(format("Failed to write %s", base_name(path).c_str()), MessageIcon::Stop);
            break;
    }
}

void VestigorQuery::OnCopyResult() {
    if (destroyed_ || search_->query.results == nullptr) return;
    const std::string text = listing_of(search_->query.results, true);
    if (debug_level != 0) {
        size_t from = 0;
        for (size_t end = text.find("\r\n"); end != std::string::npos; end = text.find("\r\n", from)) {
            debug_message("%s", text.substr(from, end - from).c_str());
            from = end + 2;
        }
    }
    window_.SetClipboardText(text);
}

void VestigorQuery::OnCopyFile() {
    ReadQuietly();
    if (!values_.selectedFile.empty()) window_.SetClipboardText(values_.selectedFile);
}

void VestigorQuery::OnCopyDirectory() {
    ReadQuietly();
    if (!values_.selectedDirectory.empty()) window_.SetClipboardText(values_.selectedDirectory);
}

void VestigorQuery::OnCopyHost() {
    ReadQuietly();
    if (!values_.selectedHost.empty()) window_.SetClipboardText(values_.selectedHost);
}
