#include "tools/search/cli.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archie/archie.h"
#include "prospero/status.h"
#include "search/controls.h"
#include "search/json_result.h"
#include "search/listing.h"
#include "search/neterr.h"
#include "search/search_setup.h"
#include "search/settings.h"
#include "text/diag.h"
#include "text/terminal.h"
#include "tools/search/get.h"
#include "transport/net.h"

namespace {

constexpr const char* kUsage =
    "vestigor-search [options] STRING\n"
    "vestigor-search [options] --list HOST:PATH\n"
    "vestigor-search --get HOST:PATH [-o FILE]\n"
    "  -s, --server NAME        Archie server: a host name or dotted address, optionally followed by (PORT)\n"
    "  -t, --type TYPE          substring | case | exact | regex\n"
    "  -e, --exact-first        ask for exact matches first (ignored for exact)\n"
    "  -d, --domain LIST        restrict to these domains, comma-separated\n"
    "  -p, --path WORDS         restrict to paths with these words, blank-separated\n"
    "      --max-hits N         --max-match N         --max-hits-per-match N\n"
    "      --json               print the result as one JSON document (with the message of the day)\n"
    "      --motd               print the server's message of the day on standard error\n"
    "      --debug              diagnostics (level 9) on standard error\n"
    "      --get HOST:PATH      fetch the file over FTP; HOST may end in (PORT)\n"
    "  -o, --output FILE        where --get saves it (a folder keeps the server's name)\n"
    "  -h, --help               this text, with the defaults in force\n";

const char* const kTypeNames[] = {"substring", "case", "exact", "regex"};

volatile sig_atomic_t interrupt_seen = 0;
void on_interrupt(int) { interrupt_seen = 1; }

int32_t last_packet = -1;
void remember_packet(int32_t seq) { last_packet = seq; }

void to_stderr(const char* text) {
    std::fputs(text, stderr);
    if (text[0] == '\0' || text[std::strlen(text) - 1] != '\n') std::fputc('\n', stderr);
}

void cli_internal_error(const char* source, int line, const char* message) {
    std::fprintf(stderr, "%s:%d - %s\n", source, line, message);
    std::exit(CLI_FAILED);
}

int usage_error(const std::string& message) {
    std::fprintf(stderr, "vestigor-search: %s\nusage: %s", message.c_str(), kUsage);
    return CLI_USAGE;
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

bool parse_limit(const char* text, int* out) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < 0 || v > 32767) return false;
    *out = static_cast<int>(v);
    return true;
}

// A standard stream the caller closed is held by /dev/null meanwhile, so that
// no file or socket of this program takes its number. Standard output is then
// opened for reading only: writing the listing fails, as it should.
void hold_closed_standard_streams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        const int held = open("/dev/null", (fd == STDERR_FILENO ? O_WRONLY : O_RDONLY) | O_CLOEXEC);
        if (held >= 0 && held != fd) close(held);  // a lower number was free after all
    }
}

struct StatusLine {
    bool shown = false;
    void update(const ARCHIE_QUERY& q, const std::string& server) {
        if (!isatty(STDERR_FILENO)) return;
        const long left = static_cast<long>(q.deadline.sec) - ardp_clock();
        std::string queue = q.queue_pos > 0 ? std::to_string(q.queue_pos) : "?";
        std::string expected = q.expected_time > 0 ? std::to_string(q.expected_time) + "s" : "?";
        std::string packets = last_packet < 0 ? "-" : std::to_string(last_packet) + " of " + std::to_string(reply_total_shown);
        std::fprintf(stderr, "\r\033[K%s - %lds  queue %s  expected %s  Packet %s", server.c_str(), left < 0 ? 0 : left,
                     queue.c_str(), expected.c_str(), packets.c_str());
        std::fflush(stderr);
        shown = true;
    }
    void erase() {
        if (shown) std::fputs("\r\033[K", stderr);
        shown = false;
    }
};

}  // namespace

InterruptCatcher::InterruptCatcher() {
    struct sigaction sa {};
    sa.sa_handler = on_interrupt;
    sigemptyset(&sa.sa_mask);
    interrupt_seen = 0;
    sigaction(SIGINT, &sa, &old_int_);
    sigaction(SIGTERM, &sa, &old_term_);
}

InterruptCatcher::~InterruptCatcher() {
    sigaction(SIGINT, &old_int_, nullptr);
    sigaction(SIGTERM, &old_term_, nullptr);
}

bool InterruptCatcher::interrupted() const { return interrupt_seen != 0; }

bool write_out(const std::string& text) {
    errno = 0;
    const bool ok = std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
    if (ok) return true;
    std::fprintf(stderr, "vestigor-search: cannot write to standard output: %s\n", std::strerror(errno != 0 ? errno : EIO));
    std::clearerr(stdout);
    return false;
}

int search_cli_main(int argc, char** argv) {
    hold_closed_standard_streams();
    std::vector<std::string> skipped;
    const std::string settings_path = LocateSettingsFile(&skipped);
    for (const std::string& note : skipped) std::fprintf(stderr, "vestigor-search: skipped settings file %s\n", note.c_str());
    const Settings settings = settings_load(settings_path);
    SearchValues v;
    v.server = cut_server_name(!settings.server.empty() ? settings.server
                                                        : (settings.servers.empty() ? "" : settings.servers.front()));
    v.search_type = settings.search_type;
    v.exact_first = settings.exact_first;
    v.max_hits = settings.max_hits;
    v.max_match = settings.max_match;
    v.max_hits_pm = settings.max_hits_pm;
    bool motd = false, json = false, have_string = false;
    std::string list_spec, get_spec, output;
    // Settings out of range, and the keys that options given replace.
    const std::vector<SettingsProblem> problems = settings_out_of_range(settings_path);
    std::vector<std::string> replaced;

    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](std::string* out) {
            if (i + 1 >= argc) return false;
            *out = argv[++i];
            return true;
        };
        std::string text;
        if (a == "-h" || a == "--help") {
            // The values in force: the settings file's, as far as the options
            // before this one replace none of them.
            const auto local = static_cast<int16_t>(settings.non_privp);
            const bool bound = static_cast<int16_t>(local + static_cast<int16_t>(settings.num_privp)) > local;
            const std::string port = bound ? "local port " + std::to_string(settings.non_privp) +
                                                 " (one the system chooses when it is busy)"
                                           : "local port chosen by the system";
            const std::string values =
                "defaults from " + settings_path + ": server " + (v.server.empty() ? "(none)" : v.server) + ", type " +
                (v.search_type >= 0 && v.search_type <= 3 ? kTypeNames[v.search_type] : "(none)") +
                (v.exact_first ? " with exact first" : "") + ", max hits " + std::to_string(v.max_hits) +
                ", max matches " + std::to_string(v.max_match) + ", max hits per match " +
                std::to_string(v.max_hits_pm) + ", " + port + "\n";
            for (const SettingsProblem& p : problems)
                if (!contains(replaced, p.key))
                    std::fprintf(stderr, "vestigor-search: %s\n", settings_problem_text(p, settings_path).c_str());
            return write_out(kUsage + values) ? CLI_OK : CLI_FAILED;
        } else if (a == "-s" || a == "--server") {
            if (!value(&text)) return usage_error(a + " needs a value");
            v.server = cut_server_name(text);
        } else if (a == "-t" || a == "--type") {
            if (!value(&text)) return usage_error(a + " needs a value");
            int type = -1;
            for (int t = 0; t < 4; ++t)
                if (text == kTypeNames[t]) type = t;
            if (type < 0) return usage_error("unknown search type " + text);
            v.search_type = type;
            replaced.push_back("SearchType");
        } else if (a == "-e" || a == "--exact-first") {
            v.exact_first = 1;
        } else if (a == "-d" || a == "--domain") {
            if (!value(&v.domain)) return usage_error(a + " needs a value");
        } else if (a == "-p" || a == "--path") {
            if (!value(&v.path)) return usage_error(a + " needs a value");
        } else if (a == "--max-hits" || a == "--max-match" || a == "--max-hits-per-match") {
            int* target = a == "--max-hits" ? &v.max_hits : a == "--max-match" ? &v.max_match : &v.max_hits_pm;
            if (!value(&text) || !parse_limit(text.c_str(), target)) return usage_error(a + " wants a number from 0 to 32767");
            replaced.push_back(a == "--max-hits" ? "MaxHits" : a == "--max-match" ? "MaxMatch" : "MaxHitsPM");
        } else if (a == "--motd") {
            motd = true;
        } else if (a == "--json") {
            json = true;
        } else if (a == "--debug") {
            debug_level = 9;
            debug_sink = to_stderr;
        } else if (a == "--list") {
            if (!value(&list_spec)) return usage_error(a + " needs HOST:PATH");
        } else if (a == "--get") {
            if (!value(&get_spec) || get_spec.empty()) return usage_error(a + " needs HOST:PATH");
        } else if (a == "-o" || a == "--output") {
            if (!value(&output) || output.empty()) return usage_error(a + " needs a file name");
        } else if (!a.empty() && a[0] == '-') {
            return usage_error("unknown option " + a);
        } else {
            if (have_string) return usage_error("one search string only");
            v.search_for = a;
            have_string = true;
        }
    }
    if (!get_spec.empty()) {
        if (have_string || !list_spec.empty() || json)
            return usage_error("--get goes alone, without a search string, --list or --json");
        return get_file_cli(get_spec, output, settings_path);
    }
    if (!output.empty()) return usage_error("-o goes with --get");
    if (have_string == !list_spec.empty()) return usage_error("give a search string or --list HOST:PATH");
    if (have_string && v.search_for.empty()) return usage_error("the search string is empty");
    // The desktop form's limits: a search within them always fits a request.
    const struct {
        const char* what;
        const std::string& text;
        size_t most;
    } texts[] = {{"the search string", v.search_for, SEARCH_FOR_MAX},
                 {"the --domain text", v.domain, DOMAIN_MAX},
                 {"the --path text", v.path, PATH_MAX_CHARS}};
    for (const auto& t : texts)
        if (t.text.size() > t.most)
            return usage_error(std::string(t.what) + " is too long: " + std::to_string(t.text.size()) +
                               " characters, a search carries at most " + std::to_string(t.most));
    if (v.server.empty())
        return usage_error("no Archie server: use --server or set Archie in " + settings_path);
    if (!server_port_valid(v.server))
        return usage_error("bad port in the server name " + v.server + ": it must be a number from 1 to 65535");
    // A setting this run uses must hold a value it can carry.
    bool refused = false;
    for (const SettingsProblem& p : problems) {
        const bool search_only = p.key != "NonPrivp" && p.key != "NumPrivp";
        if (contains(replaced, p.key) || (search_only && !list_spec.empty())) continue;
        std::fprintf(stderr, "vestigor-search: %s\n", settings_problem_text(p, settings_path).c_str());
        refused = true;
    }
    if (refused) return CLI_USAGE;
    std::string list_host, list_path;
    if (!list_spec.empty()) {
        const size_t colon = list_spec.find(':');
        list_host = list_spec.substr(0, colon);
        list_path = colon == std::string::npos ? "/" : list_spec.substr(colon + 1);
        if (list_host.empty() || (!list_path.empty() && list_path[0] != '/'))
            return usage_error("--list wants HOST:/PATH");
        while (list_path.size() > 1 && list_path.back() == '/') list_path.pop_back();
    }

    // The server's own name resolution, as the desktop form does it.
    last_net_error = 0;
    HOST_ENTRY host;
    const std::string name = v.server.substr(0, v.server.find('('));
    if (const int err = net_resolve(name.c_str(), &host); err != 0) {
        last_net_error = err;
        std::fprintf(stderr, "vestigor-search: %s: %s\n", name.c_str(), network_error_text(err).c_str());
        return CLI_FAILED;
    }
    resolved_host = &host;
    internal_error_handler = cli_internal_error;
    ardp_local_port = static_cast<int16_t>(settings.non_privp);
    ardp_port_range = static_cast<int16_t>(settings.num_privp);
    ardp_priority = list_spec.empty() ? 0 : 32765;
    reply_total_shown = 0;
    last_packet = -1;
    ardp_progress = remember_packet;

    const InterruptCatcher catcher;

    ARCHIE_QUERY q;
    if (list_spec.empty()) fill_search_query(&q, v);
    else fill_listing_query(&q, v.server, list_host, list_path);
    const uint16_t start_flags = AQ_KEEP_ORDER | AQ_NONBLOCKING | (motd || json ? AQ_MOTD : 0);
    int16_t r = archie_query(&q, start_flags);
    StatusLine status;
    while (r == AQ_PENDING && !catcher.interrupted()) {
        status.update(q, name);
        const int32_t left = q.deadline.sec - ardp_clock();
        const int ready = left > 0 ? ardp_wait(q.socket, 1) : 0;
        if (catcher.interrupted()) break;
        if (ready < 0) {
            last_net_error = net_last_error();
            break;
        }
        if (ready > 0 || left <= 1) r = archie_query(&q, AQ_NONBLOCKING);
    }
    status.erase();
    int exit_code = CLI_OK;
    if (catcher.interrupted()) {
        ardp_abort(nullptr);
        std::fprintf(stderr, "vestigor-search: interrupted\n");
        exit_code = CLI_INTERRUPTED;
    } else if (r == AQ_PENDING) {
        std::fprintf(stderr, "vestigor-search: %s\n", network_error_text(last_net_error).c_str());
        exit_code = CLI_FAILED;
    } else {
        char text[1024];
        if (motd && q.motd != nullptr) std::fprintf(stderr, "%s\n", terminal_escape(q.motd, true).c_str());
        if (r > 0) {
            error_text(text, sizeof text, "vestigor-search: ", 0, nullptr);
            std::fputs(terminal_escape(text, true).c_str(), stderr);
            exit_code = CLI_FAILED;
        }
        if (p_warning_code != 0) {
            warning_text(text, sizeof text, "vestigor-search: ", 0, nullptr);
            std::fputs(terminal_escape(text, true).c_str(), stderr);
        }
        if (last_net_error != 0) std::fprintf(stderr, "vestigor-search: %s\n", network_error_text(last_net_error).c_str());
        if (r <= 0) {
            if (q.results == nullptr) {
                std::fprintf(stderr, "No Matches Found\n");
                exit_code = CLI_NO_MATCHES;
            }
            // A script gets its document with or without matches.
            if (json) {
                if (!write_out(result_json(q.results, v.server, q.motd))) exit_code = CLI_FAILED;
            } else if (q.results != nullptr && !write_out(listing_of(q.results, false))) {
                exit_code = CLI_FAILED;
            }
        }
    }
    net_close(ardp_socket);
    ardp_socket = -1;
    resolved_host = nullptr;
    ardp_progress = nullptr;
    archie_query_reset(&q);
    return exit_code;
}
