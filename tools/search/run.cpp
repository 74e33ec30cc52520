/*
 * Runs a search or a listing at one server or several. It first resolves every name, and with a
 * single server a failed look-up ends the run at once. It then installs the transport hooks (the
 * internal error handler and packet progress), starts each resolved session and drives them all
 * through run_sessions. That call has a deadline and an interrupt test. The run ends in an
 * interrupt, a timeout, a network failure, or finish_one or finish_several. Globals shared with
 * the transport (last_packet, reply_total_shown, last_net_error, ardp_socket, resolved_host,
 * ardp_progress) are reset before starting or cleared at the end.
 */
#include "tools/search/run.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <algorithm>
#include <cstdlib>
#include <memory>

#include "client/json_result.h"
#include "client/listing.h"
#include "client/merged_results.h"
#include "client/neterr.h"
#include "client/outcome.h"
#include "client/host_port.h"
#include "text/diag.h"
#include "prospero/status.h"
#include "text/perr.h"
#include "text/terminal.h"
#include "tools/search/cli.h"
#include "tools/search/failure.h"
#include "transport/ardp.h"

namespace {

// -1 means no packet has been seen yet, and the status line then shows "-". run_search resets it
// before each run.
int32_t last_packet = -1;
void remember_packet(int32_t seq) { last_packet = seq; }

// Installed as internal_error_handler. It prints "source:line - message" and ends the process with
// CLI_FAILED.
void cli_internal_error(const char* source, int line, const char* message) {
    std::fprintf(stderr, "%s:%d - %s\n", source, line, message);
    std::exit(CLI_FAILED);
}

// The countdown on a terminal: one server's queue, expected time and
// packets, or how many of several servers have answered.
struct StatusLine {
    // Lets erase clear the line only when something was drawn.
    bool shown = false;
    void update(const SearchSession& s) {
        // Off a terminal nothing is drawn, which keeps escape codes out of logs.
        if (!isatty(STDERR_FILENO)) return;
        const ARCHIE_QUERY& q = s.query();
        // A zero or negative queue position or expected time is shown as "?".
        std::string queue = q.queue_pos > 0 ? std::to_string(q.queue_pos) : "?";
        std::string expected = q.expected_time > 0 ? std::to_string(q.expected_time) + "s" : "?";
        std::string packets = last_packet < 0 ? "-" : std::to_string(last_packet) + " of " + std::to_string(reply_total_shown);
        std::fprintf(stderr, "\r\033[K%s - %lds  queue %s  expected %s  Packet %s", host_port_host(s.server()).c_str(),
                     static_cast<long>(s.seconds_left()), queue.c_str(), expected.c_str(), packets.c_str());
        std::fflush(stderr);
        shown = true;
    }
    // Counts the sessions no longer pending and shows the largest time left among the rest. For
    // example, three sessions with one answered and 5 s and 12 s left show "1 of 3 servers
    // answered - 12s".
    void update(const std::vector<std::unique_ptr<SearchSession>>& sessions) {
        if (!isatty(STDERR_FILENO)) return;
        size_t done = 0;
        int32_t left = 0;
        for (const auto& s : sessions) {
            if (!s->pending()) ++done;
            else left = std::max(left, s->seconds_left());
        }
        std::fprintf(stderr, "\r\033[K%zu of %zu servers answered - %lds", done, sessions.size(), static_cast<long>(left));
        std::fflush(stderr);
        shown = true;
    }
    void erase() {
        if (shown) std::fputs("\r\033[K", stderr);
        shown = false;
    }
};

bool is_here(const HOST_ENTRY& host) {
    // Bounded by both addr_count and HOST_MAX_ADDRESSES, so a count above the array size reads no
    // further.
    for (int i = 0; i < host.addr_count && i < HOST_MAX_ADDRESSES; ++i)
        if (address_is_this_machine(host.addresses[i].s_addr)) return true;
    return false;
}

// How many hits a result holds, and how many different names.
void count_hits(const VLINK* results, int* hits, int* names) {
    // Null names count as "". The links a, b, a give 3 hits and 2 names.
    std::vector<std::string> seen;
    *hits = 0;
    for (const VLINK* vl = results; vl != nullptr; vl = vl->next) {
        ++*hits;
        const std::string name = vl->name != nullptr ? vl->name : "";
        if (std::find(seen.begin(), seen.end(), name) == seen.end()) seen.push_back(name);
    }
    *names = static_cast<int>(seen.size());
}

// The notice that a limit was reached: the server stops at one without
// saying so, and reaching it means there may be more. Empty when none.
std::string more_notice(const SearchRun& run, const VLINK* results) {
    // Listings never get the notice. Hits are tested before names, so at most one notice is
    // returned.
    if (run.listing) return "";
    int hits = 0, names = 0;
    count_hits(results, &hits, &names);
    // Uses >= because reaching the limit exactly may already mean hits were cut.
    if (hits >= run.values.max_hits)
        return std::to_string(hits) + (hits == 1 ? " hit" : " hits") + " shown; more may exist (raise --max-hits)";
    if (names >= run.values.max_match)
        return std::to_string(names) + (names == 1 ? " name" : " names") + " shown; more may exist (raise --max-match)";
    return "";
}

// One server: the printed result and the messages as they always were.
int finish_one(const SearchRun& run, SearchSession& s) {
    int exit_code = CLI_OK;
    const ARCHIE_QUERY& q = s.query();
    char text[1024];
    if (run.motd && q.motd != nullptr) std::fprintf(stderr, "%s\n", terminal_escape(q.motd, true).c_str());
    // Any positive code is a failure. The MOTD above is still printed when it fails.
    const bool failed = s.code() > 0;
    if (failed) {
        const Failure f = request_failure(s.code(), s.server(), s.detail(), s.net_error(),
                                          !run.listing && run.values.search_type == 3, is_here(s.address()));
        std::fprintf(stderr, "vestigor-search: %s\n", terminal_escape(f.text, true).c_str());
        exit_code = f.status;
    }
    // The global warning is shown before the failure return, so it appears whether or not the
    // request failed.
    if (p_warning_code != 0) {
        warning_text(text, sizeof text, "vestigor-search: ", 0, nullptr);
        std::fputs(terminal_escape(text, true).c_str(), stderr);
    }
    if (failed) return exit_code;
    // Computed before output so that the JSON can carry the truncated flag.
    const std::string more = more_notice(run, q.results);
    // No results gives CLI_NO_MATCHES, yet the JSON document is still written. A failed write then
    // overrides the status with CLI_LOCAL_FILE.
    if (q.results == nullptr) {
        std::fprintf(stderr, "No Matches Found\n");
        exit_code = CLI_NO_MATCHES;
    }
    // A script gets its document with or without matches.
    if (run.json) {
        if (!write_out(result_json(q.results, s.server(), q.motd, !more.empty()))) exit_code = CLI_LOCAL_FILE;
    } else if (q.results != nullptr && !write_out(listing_of(q.results, false))) {
        exit_code = CLI_LOCAL_FILE;
    }
    if (!more.empty()) std::fprintf(stderr, "vestigor-search: %s\n", more.c_str());
    return exit_code;
}

// Several servers: one merged result; each server that failed is told in
// one line. The status is that of the answers when any server answered,
// else that of the first failure.
int finish_several(const SearchRun& run, const std::vector<std::unique_ptr<SearchSession>>& sessions,
                   const std::vector<std::string>& early_failures) {
    std::vector<ServerAnswer> answers;
    int failure_status = CLI_OK;
    bool any_answer = false, truncated = false;
    for (size_t i = 0; i < sessions.size(); ++i) {
        const SearchSession& s = *sessions[i];
        ServerAnswer a;
        a.server = s.server();
        // A look-up failure or a --timeout text set by run_search takes precedence over the
        // session's own state and counts as CLI_FAILED.
        if (!early_failures[i].empty()) {
            a.error = early_failures[i];
            if (failure_status == CLI_OK) failure_status = CLI_FAILED;
        } else if (s.answered()) {
            a.answered = true;
            a.results = s.query().results;
            a.motd = s.query().motd;
            any_answer = true;
            const std::string more = more_notice(run, a.results);
            if (!more.empty()) {
                truncated = true;
                std::fprintf(stderr, "vestigor-search: %s: %s\n", s.server().c_str(), more.c_str());
            }
            if (run.motd && a.motd != nullptr)
                std::fprintf(stderr, "%s: %s\n", s.server().c_str(), terminal_escape(a.motd, true).c_str());
        } else {
            const Failure f = request_failure(s.code(), s.server(), s.detail(), s.net_error(),
                                              run.values.search_type == 3, is_here(s.address()));
            a.error = f.text;
            // Only the first failure's status is kept, and it matters only when no server
            // answered.
            if (failure_status == CLI_OK) failure_status = f.status;
        }
        if (!a.answered)
            std::fprintf(stderr, "vestigor-search: %s: %s\n", a.server.c_str(), terminal_escape(a.error, true).c_str());
        answers.push_back(std::move(a));
    }
    const std::vector<MergedLink> merged = merge_answers(answers);
    // Two servers, one timing out and one answering with nothing, give "No Matches Found" and
    // CLI_NO_MATCHES, not the timeout's status.
    int exit_code = any_answer ? CLI_OK : failure_status;
    if (any_answer && merged.empty()) {
        std::fprintf(stderr, "No Matches Found\n");
        exit_code = CLI_NO_MATCHES;
    }
    if (run.json) {
        if (!write_out(merged_result_json(answers, merged, truncated))) exit_code = CLI_LOCAL_FILE;
    } else if (!merged.empty()) {
        ResultListing listing(false);
        for (const MergedLink& m : merged) listing.AppendListing(m.link);
        if (!write_out(listing.text())) exit_code = CLI_LOCAL_FILE;
    }
    return exit_code;
}

}  // namespace

int run_search(const SearchRun& run) {
    const bool one = run.servers.size() == 1;
    std::vector<std::unique_ptr<SearchSession>> sessions;
    std::vector<std::string> early_failures;  // per server: why it never started
    // Each server's own name resolution, as the desktop form does it.
    last_net_error = 0;
    for (const std::string& server : run.servers) {
        sessions.push_back(std::make_unique<SearchSession>(server));
        const std::string name = host_port_host(server);
        // Each server is resolved in turn. With one server a look-up error ends the run at once.
        // With several it is recorded in early_failures, at the same index as the session, and
        // that server is skipped.
        const int err = sessions.back()->resolve();
        early_failures.push_back(err == 0                ? ""
                                 : is_resolver_error(err) ? no_such_host_text(name, err)
                                                          : "cannot look up " + name + ": " + plain_network_text(err));
        if (err != 0 && one) {
            last_net_error = err;
            std::fprintf(stderr, "vestigor-search: %s\n", early_failures.back().c_str());
            return CLI_FAILED;
        }
    }
    // The hooks are set before any session starts, so the first packet is counted.
    internal_error_handler = cli_internal_error;
    reply_total_shown = 0;
    last_packet = -1;
    ardp_progress = remember_packet;

    const InterruptCatcher catcher;
    StatusLine status;
    std::vector<SearchSession*> running;
    // The MOTD is requested for JSON output too, since the document carries it.
    const uint16_t flags = run.motd || run.json ? AQ_MOTD : 0;
    // The deadline is began plus --timeout, for example 1000 + 30 = 1030. A timeout of 0 passes 0
    // to run_sessions.
    const int32_t began = ardp_clock();
    for (size_t i = 0; i < sessions.size(); ++i) {
        SearchSession& s = *sessions[i];
        if (!early_failures[i].empty()) continue;
        // The callbacks hold references to status and sessions, which both outlive run_sessions.
        if (one) s.callbacks.progress = [&status](const SearchSession& session) { status.update(session); };
        else s.callbacks.progress = [&status, &sessions](const SearchSession&) { status.update(sessions); };
        if (run.listing) s.prepare_listing(run.list_host, run.list_path);
        else s.prepare_search(run.values);
        s.start(run.listing ? LISTING_PRIORITY : SEARCH_PRIORITY, flags, run.ports);
        running.push_back(&s);
    }
    const SessionsEnd end = run_sessions(running, run.timeout > 0 ? began + static_cast<int32_t>(run.timeout) : 0,
                                         [&catcher] { return catcher.interrupted(); });
    // Cleared before any message so that no text is appended to the countdown.
    status.erase();
    int exit_code = CLI_OK;
    if (end == SessionsEnd::Stopped) {
        // Every running session is given up as a timeout, and the run returns 130.
        for (SearchSession* s : running) s->give_up(ARDP_TIMEOUT);
        std::fprintf(stderr, "vestigor-search: interrupted\n");
        exit_code = CLI_INTERRUPTED;
    } else if (one && end == SessionsEnd::OutOfTime) {
        running.front()->give_up(ARDP_TIMEOUT);
        std::fprintf(stderr, "vestigor-search: no answer from %s within %ld seconds (--timeout)\n",
                     where(run.servers.front()).c_str(), run.timeout);
        exit_code = CLI_FAILED;
    } else if (end == SessionsEnd::NetworkFailed) {
        for (SearchSession* s : running) s->give_up(ARDP_FAILURE);
        std::fprintf(stderr, "vestigor-search: the network failed while talking to %s: %s\n",
                     one ? where(run.servers.front()).c_str() : "the servers", plain_network_text(last_net_error).c_str());
        exit_code = CLI_FAILED;
    } else if (one) {
        exit_code = finish_one(run, *sessions.front());
    } else {
        // The servers that have not answered within --timeout.
        for (size_t i = 0; i < sessions.size(); ++i) {
            if (!sessions[i]->pending()) continue;
            sessions[i]->give_up(ARDP_TIMEOUT);
            early_failures[i] = "no answer within " + std::to_string(run.timeout) + " seconds (--timeout)";
        }
        exit_code = finish_several(run, sessions, early_failures);
    }
    // The sessions are destroyed before the shared socket is closed, and the globals are reset so
    // that a later run in the same process starts without them.
    sessions.clear();
    net_close(ardp_socket);
    ardp_socket = -1;
    resolved_host = nullptr;
    ardp_progress = nullptr;
    return exit_code;
}
