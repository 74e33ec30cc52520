/*
 * Drives one Archie query per session through the transport, stepping it until it ends and calling
 * the progress and ended callbacks. The transport's resolved host is a global, so each step points
 * it at the session's own address and then restores it. Forward lookups are kept per session and
 * replayed into the transport's table before each later step. run_sessions waits once per round on
 * the shared socket and then polls every session.
 */
#include "client/search_session.h"

#include <algorithm>
#include <utility>

#include "client/host_port.h"
#include "client/query_transport.h"
#include "text/perr.h"

SearchSession::SearchSession(std::string server) : server_(std::move(server)) {}

// A pending request is abandoned first so that the server is told, and then the record is reset.
SearchSession::~SearchSession() {
    if (pending()) transport_abandon(&query_);
    archie_query_reset(&query_);
}

int SearchSession::resolve() {
    HOST_ENTRY entry;
    // Only the host part of "HOST(PORT)" is looked up. On failure the earlier address is kept.
    const int error = net_resolve(host_port_host(server_).c_str(), &entry);
    if (error == 0) set_address(entry);
    return error;
}

void SearchSession::set_address(const HOST_ENTRY& address) {
    address_ = address;
    has_address_ = true;
}

void SearchSession::prepare_search(const SearchValues& values) {
    forget();
    values_ = values;
    values_.server = server_;
    fill_search_query(&query_, values_);
}

void SearchSession::prepare_listing(const std::string& host, const std::string& path) {
    forget();
    values_ = SearchValues{};
    fill_listing_query(&query_, server_, host, path);
}

int32_t SearchSession::seconds_left() const {
    const int32_t left = query_.deadline.sec - ardp_clock();
    return left < 0 ? 0 : left;
}

void SearchSession::restore_forwards() const {
    for (const Forward& f : forwards_) {
        if (f.error == 0) ardp_host_add(f.name.c_str(), &f.entry);
        else ardp_host_failed(f.name.c_str(), f.error);
    }
}

int16_t SearchSession::step(uint16_t flags) {
    // The transport sends to the resolved address of the session whose
    // query moves on, and to the forward hosts this query was given; both
    // are read while the request is (re)sent.
    const HOST_ENTRY* before = resolved_host;
    resolved_host = has_address_ ? &address_ : nullptr;
    // Forward lookups are replayed only for a request that is already under way.
    if (code_ == AQ_PENDING) restore_forwards();
    const int16_t r = archie_query(&query_, flags);
    resolved_host = before;
    // wanted_ is cleared on every step, so resolving() is true only after an AQ_RESOLVE result.
    wanted_.clear();
    if (r == AQ_RESOLVE) {
        code_ = AQ_PENDING;
        const char* name = archie_query_host_to_resolve(&query_);
        wanted_ = name != nullptr ? name : "";
        // A name the query cannot give is a lookup that found nothing.
        if (wanted_.empty()) return host_resolved(nullptr, NET_HOST_NOT_FOUND);
        return AQ_RESOLVE;
    }
    if (r == AQ_PENDING) {
        code_ = AQ_PENDING;
        if (callbacks.progress) callbacks.progress(*this);
    } else {
        // The error text and network error are taken before finish, so the ended callback sees
        // them. A negative result is recorded as 0, which answered() reads as success.
        detail_ = p_error_text;
        net_error_ = last_net_error;
        finish(r < 0 ? 0 : r);
    }
    return code_;
}

int16_t SearchSession::start(int16_t priority, uint16_t extra_flags, const SessionPorts& ports) {
    ardp_local_port = ports.local_port;
    ardp_port_range = ports.port_range;
    ardp_priority = priority;
    reply_total_shown = 0;
    last_net_error = 0;
    return step(AQ_KEEP_ORDER | AQ_NONBLOCKING | extra_flags);
}

int16_t SearchSession::host_resolved(const HOST_ENTRY* entry, int error) {
    if (!pending() || !resolving()) return code_;
    // A lookup counts as found only with error 0 and at least one address. Error 0 with no address
    // becomes NET_HOST_NOT_FOUND.
    const bool found = entry != nullptr && error == 0 && entry->addr_count > 0;
    Forward f;
    f.name = wanted_;
    if (found) f.entry = *entry;
    else f.error = error != 0 ? error : NET_HOST_NOT_FOUND;
    // Replaces any earlier result for the same name, so restore_forwards replays only the latest
    // one.
    std::erase_if(forwards_, [&f](const Forward& old) { return old.name == f.name; });
    forwards_.push_back(f);
    archie_query_host_resolved(&query_, found ? entry : nullptr, f.error);
    return step(AQ_NONBLOCKING);
}

int16_t SearchSession::poll(bool readable) {
    if (!pending()) return code_;
    if (resolving()) return AQ_RESOLVE;
    // With no data and more than one second left, only progress is reported. Otherwise the query
    // steps, so a request near its deadline is checked even without data: 5 seconds left gives a
    // callback, and 1 second gives a step.
    if (!readable && query_.deadline.sec - ardp_clock() > 1) {
        if (callbacks.progress) callbacks.progress(*this);
        return code_;
    }
    return step(AQ_NONBLOCKING);
}

void SearchSession::give_up(int16_t code) {
    if (!pending()) return;
    transport_abandon(&query_);
    wanted_.clear();
    finish(code);
}

void SearchSession::take_query(ARCHIE_QUERY* into, SearchValues* values) {
    if (pending()) forget();
    archie_query_reset(into);
    *values = values_;
    *into = query_;
    // The record now belongs to into. Clearing it keeps the later forget from resetting what into
    // holds.
    query_ = ARCHIE_QUERY{};
    // Pointers into the session's values are moved to the caller's copy, so into does not depend
    // on the session.
    if (into->host != nullptr) into->host = values->server.c_str();
    if (into->search_string != nullptr) into->search_string = values->search_for.c_str();
    forget();
}

void SearchSession::forget() {
    if (pending()) transport_abandon(&query_);
    archie_query_reset(&query_);
    code_ = AQ_NOT_STARTED;
    detail_.clear();
    net_error_ = 0;
    wanted_.clear();
    forwards_.clear();
}

void SearchSession::finish(int16_t code) {
    code_ = code;
    if (callbacks.ended) callbacks.ended(*this);
}

SessionsEnd run_sessions(const std::vector<SearchSession*>& sessions, int32_t give_up_at,
                         const std::function<bool()>& stop) {
    constexpr int32_t kWaitSeconds = 1;
    SessionsEnd end = SessionsEnd::Done;
    // Every round waits once at most; the sessions are finite, and each
    // ends within its own time-out, so the loop ends.
    for (;;) {
        bool any = false;
        int32_t nearest = 0;
        for (const SearchSession* s : sessions) {
            if (!s->pending()) continue;
            const int32_t left = s->query().deadline.sec - ardp_clock();
            // nearest is the fewest seconds left among the pending sessions.
            nearest = any ? std::min(nearest, left) : left;
            any = true;
        }
        if (!any) break;
        if (stop && stop()) {
            end = SessionsEnd::Stopped;
            break;
        }
        if (give_up_at > 0 && ardp_clock() >= give_up_at) {
            end = SessionsEnd::OutOfTime;
            break;
        }
        // When some deadline has passed, no wait is made and ready is 0. The session past its
        // deadline then steps at once with readable false.
        const int ready = nearest > 0 ? ardp_wait(ardp_socket, kWaitSeconds) : 0;
        if (stop && stop()) {
            end = SessionsEnd::Stopped;
            break;
        }
        if (ready < 0) {
            last_net_error = net_last_error();
            end = SessionsEnd::NetworkFailed;
            break;
        }
        for (SearchSession* s : sessions) s->poll(ready > 0);
    }
    return end;
}
