// One search or directory listing at one Archie server, from the sending of
// the request to its end, and several of them run together over the
// transport's one socket. A session owns its query record; the caller's
// loop (or run_sessions) moves it on when the socket is readable or a
// second has passed, on the transport's clock.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "archie/archie.h"
#include "client/search_setup.h"
#include "transport/net.h"

// The priority a request asks of the server: a search waits its turn, a
// directory listing (an expansion of a result) goes ahead of searches.
constexpr int16_t SEARCH_PRIORITY = 0;
constexpr int16_t LISTING_PRIORITY = 32765;

// The local port settings a session sends from ("NonPrivp", "NumPrivp").
struct SessionPorts {
    int16_t local_port = ARDP_DEFAULT_LOCAL_PORT;
    int16_t port_range = ARDP_DEFAULT_PORT_RANGE;
};

class SearchSession {
public:
    struct Callbacks {
        // Once per round while the request is pending: queue position,
        // expected time and the time left are in query() and seconds_left().
        std::function<void(const SearchSession&)> progress;
        // Once, when the request has ended (code() tells how).
        std::function<void(const SearchSession&)> ended;
    };

    // server: "HOST" or "HOST(PORT)", already checked.
    explicit SearchSession(std::string server);
    ~SearchSession();
    SearchSession(const SearchSession&) = delete;
    SearchSession& operator=(const SearchSession&) = delete;

    // Looks the server's host up (blocking); 0 or the network error number.
    int resolve();
    // Takes an address the caller resolved.
    void set_address(const HOST_ENTRY& address);

    // Each drops the query before (see forget) and fills it anew.
    void prepare_search(const SearchValues& values);
    void prepare_listing(const std::string& host, const std::string& path);

    // Sends the request with the priority; extra_flags adds AQ_MOTD and
    // AQ_RESOLVE_ASYNC. The result is AQ_PENDING, 0 or an error code, or
    // AQ_RESOLVE (still pending) when the query, with AQ_RESOLVE_ASYNC, waits
    // for host_to_resolve() to be looked up and handed back.
    int16_t start(int16_t priority, uint16_t extra_flags, const SessionPorts& ports);
    // Moves a pending request on; readable says the socket has data. While
    // a host name is wanted nothing is in flight: it returns AQ_RESOLVE.
    int16_t poll(bool readable);
    // The host name (without port) the query waits for, empty when none.
    const std::string& host_to_resolve() const { return wanted_; }
    bool resolving() const { return !wanted_.empty(); }
    // Hands back the lookup of host_to_resolve(): its addresses (error 0) or
    // the network error number; the query goes on at once (same results as
    // poll). A failed lookup ends the query as the query decides.
    int16_t host_resolved(const HOST_ENTRY* entry, int error);
    // Gives a pending request up (the server is told); the session ends with
    // the code given.
    void give_up(int16_t code);

    // Lets go of the query and its results (a pending request is given up
    // without its end being told); the session is as if never started.
    void forget();

    bool pending() const { return code_ == AQ_PENDING; }
    bool answered() const { return code_ == 0; }
    // AQ_PENDING while running, 0 on success, else the request's error code.
    int16_t code() const { return code_; }
    // The server's or the transport's own text of the error, as the request
    // ended.
    const std::string& detail() const { return detail_; }
    int net_error() const { return net_error_; }
    int32_t seconds_left() const;

    const std::string& server() const { return server_; }
    // What a search asks (its server is the session's); empty for a listing.
    const SearchValues& values() const { return values_; }
    const HOST_ENTRY& address() const { return address_; }
    const ARCHIE_QUERY& query() const { return query_; }
    // The record, for a caller that moves results out of it once the
    // request has ended.
    ARCHIE_QUERY& query() { return query_; }
    // Hands the ended query's record to into (reset first) with the values
    // of the search it was filled from, to which its host and search
    // string then point; the session is as if never started.
    void take_query(ARCHIE_QUERY* into, SearchValues* values);

    Callbacks callbacks;

private:
    int16_t step(uint16_t flags);
    void finish(int16_t code);
    // Puts the forward resolutions this query was handed back into the
    // transport's table, where another query may have replaced them.
    void restore_forwards() const;

    struct Forward {
        std::string name;
        HOST_ENTRY entry{};
        int error = 0;
    };

    std::string server_;
    SearchValues values_;
    HOST_ENTRY address_{};
    bool has_address_ = false;
    ARCHIE_QUERY query_;
    int16_t code_ = AQ_NOT_STARTED;
    std::string detail_;
    int net_error_ = 0;
    std::string wanted_;
    std::vector<Forward> forwards_;
};

// How run_sessions came back.
enum class SessionsEnd {
    Done,           // every session has ended
    OutOfTime,      // give_up_at passed first
    Stopped,        // stop() said so
    NetworkFailed,  // waiting on the socket failed (last_net_error)
};

// Runs the started sessions together until each has ended: one wait on the
// socket, then every pending session moves on, so that the whole takes as
// long as the slowest. The sessions were started without AQ_RESOLVE_ASYNC
// (their forward hosts are looked up as they go). give_up_at is a time of
// the transport's clock (0: none); stop is asked every round (may be
// empty). Sessions still pending when it comes back have been given up.
SessionsEnd run_sessions(const std::vector<SearchSession*>& sessions, int32_t give_up_at,
                         const std::function<bool()>& stop);
