#include "tools/search/cli.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <getopt.h>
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
#include "client/limits.h"
#include "client/json_result.h"
#include "client/listing.h"
#include "client/neterr.h"
#include "client/search_setup.h"
#include "client/settings.h"
#include "text/diag.h"
#include "tools/option_problem.h"
#include "text/terminal.h"
#include "tools/search/get.h"
#include "transport/ardp.h"
#include "transport/net.h"

namespace {

constexpr const char* kUsage =
    "vestigor-search [options] STRING\n"
    "vestigor-search [options] --list HOST:PATH\n"
    "vestigor-search --get HOST:PATH [-o FILE] [--mkdir] [--force]\n"
    "  -s, --server NAME        Archie server: HOST, HOST(PORT) or HOST:PORT\n"
    "  -t, --type TYPE          substring | case | exact | regex\n"
    "  -e, --exact-first        ask for exact matches first (ignored for exact)\n"
    "  -d, --domain LIST        only hosts in these domains, comma-separated\n"
    "  -p, --path WORDS         only directories whose path holds one of these words, blank-separated\n"
    "      --max-hits N         at most N hits in all (1 to 32767)\n"
    "      --max-match N        at most N different names (1 to 32767)\n"
    "      --max-hits-per-match N  at most N hits of one name (1 to 32767)\n"
    "      --timeout SECONDS    give up when the whole request takes longer\n"
    "      --json               print the result as one JSON document (with the message of the day)\n"
    "      --motd               print the server's message of the day on standard error\n"
    "      --debug              diagnostics (level 9) on standard error\n"
    "      --list HOST:PATH     list a directory of an indexed host (also ftp://HOST[:PORT]/PATH)\n"
    "      --get HOST:PATH      fetch the file over FTP (also HOST(PORT):PATH or ftp://HOST[:PORT]/PATH)\n"
    "  -o, --output FILE        where --get saves it (a folder keeps the server's name)\n"
    "      --mkdir              let --get make the folder of -o when it is missing\n"
    "      --force              let --get replace an existing file\n"
    "  -h, --help               this text, with the defaults in force\n"
    "      --version            the program's version\n";

constexpr int kLimitMost = 32767;
constexpr long kTimeoutMost = 86400;

const char* const kTypeNames[] = {"substring", "case", "exact", "regex"};

enum LongOnly {
    OPT_MAX_HITS = 256,
    OPT_MAX_MATCH,
    OPT_MAX_HITS_PM,
    OPT_TIMEOUT,
    OPT_JSON,
    OPT_MOTD,
    OPT_DEBUG,
    OPT_LIST,
    OPT_GET,
    OPT_MKDIR,
    OPT_FORCE,
    OPT_VERSION,
};

constexpr const char* kShortOptions = ":s:t:ed:p:o:h";
const option kLongOptions[] = {
    {"server", required_argument, nullptr, 's'},
    {"type", required_argument, nullptr, 't'},
    {"exact-first", no_argument, nullptr, 'e'},
    {"domain", required_argument, nullptr, 'd'},
    {"path", required_argument, nullptr, 'p'},
    {"max-hits", required_argument, nullptr, OPT_MAX_HITS},
    {"max-match", required_argument, nullptr, OPT_MAX_MATCH},
    {"max-hits-per-match", required_argument, nullptr, OPT_MAX_HITS_PM},
    {"timeout", required_argument, nullptr, OPT_TIMEOUT},
    {"json", no_argument, nullptr, OPT_JSON},
    {"motd", no_argument, nullptr, OPT_MOTD},
    {"debug", no_argument, nullptr, OPT_DEBUG},
    {"list", required_argument, nullptr, OPT_LIST},
    {"get", required_argument, nullptr, OPT_GET},
    {"output", required_argument, nullptr, 'o'},
    {"mkdir", no_argument, nullptr, OPT_MKDIR},
    {"force", no_argument, nullptr, OPT_FORCE},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, OPT_VERSION},
    {nullptr, 0, nullptr, 0},
};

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

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// A whole decimal number from lo to hi.
bool parse_number(const char* text, long lo, long hi, long* out) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < lo || v > hi) return false;
    *out = v;
    return true;
}

bool all_digits(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A server as the user may paste it: HOST, HOST(PORT) or HOST:PORT; the
// result is HOST or HOST(PORT), or empty with *why set.
std::string server_name(const std::string& given, std::string* why) {
    std::string name = cut_server_name(given);
    if (name.find("://") != std::string::npos) {
        *why = "the server is a host name, HOST(PORT) or HOST:PORT, not an address like " + name;
        return "";
    }
    const size_t colon = name.rfind(':');
    if (colon != std::string::npos && name.find('(') == std::string::npos) {
        const std::string port = name.substr(colon + 1);
        if (!all_digits(port) || name.find(':') != colon) {
            *why = "bad port in the server name " + name + ": it must be a number from 1 to 65535";
            return "";
        }
        name = name.substr(0, colon) + "(" + port + ")";
    }
    if (!server_port_valid(name)) {
        *why = "bad port in the server name " + name + ": it must be a number from 1 to 65535";
        return "";
    }
    return name;
}

// The host and UDP port of a server name HOST or HOST(PORT).
std::string host_of(const std::string& server) { return server.substr(0, server.find('(')); }
int port_of(const std::string& server) {
    const size_t open = server.find('(');
    return open == std::string::npos ? NET_DEFAULT_DIRSRV_PORT : std::atoi(server.c_str() + open + 1);
}

// What the messages call a server: "HOST port PORT".
std::string where(const std::string& server) {
    return host_of(server) + " port " + std::to_string(port_of(server));
}

std::string plain_network_text(int code) {
    static const struct {
        int code;
        const char* text;
    } kPlain[] = {{10013, "permission denied"},        {NET_EADDRINUSE, "the local port is in use"},
                  {10049, "the address is not available on this machine"},
                  {10050, "the network is down"},      {10051, "the network cannot be reached"},
                  {10054, "the connection was reset"}, {NET_ENOBUFS, "the system has no buffer space left"},
                  {10060, "the connection timed out"}, {NET_ECONNREFUSED, "the connection was refused"},
                  {10064, "the host is down"},         {10065, "the host cannot be reached"}};
    for (const auto& row : kPlain)
        if (row.code == code) return row.text;
    std::string text = network_error_text(code);
    const std::string prefix = "WINSOCK ERROR: ";
    if (text.rfind(prefix, 0) == 0) text = text.substr(prefix.size());
    return "network error " + text;
}

bool is_resolver_error(int code) { return code >= NET_HOST_NOT_FOUND && code <= NET_NO_DATA; }

std::string no_such_host(const std::string& host, int code) {
    return "no such host: " + host + (code == NET_TRY_AGAIN ? " (the name service gave no answer; try again later)" : "");
}

// An error of the request in plain words and the exit status it gives.
struct Failure {
    int status;
    std::string text;
};

// True when an address of the host is one of this machine's.
bool on_this_machine(const HOST_ENTRY& host) {
    constexpr uint32_t kLoopbackNet = 127;
    ifaddrs* list = nullptr;
    const bool listed = getifaddrs(&list) == 0;
    bool here = false;
    for (int i = 0; i < host.addr_count && i < HOST_MAX_ADDRESSES && !here; ++i) {
        here = ntohl(host.addresses[i].s_addr) >> 24 == kLoopbackNet;
        for (const ifaddrs* a = listed ? list : nullptr; a != nullptr && !here; a = a->ifa_next)
            here = a->ifa_addr != nullptr && a->ifa_addr->sa_family == AF_INET &&
                   reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr == host.addresses[i].s_addr;
    }
    if (listed) freeifaddrs(list);
    return here;
}

Failure request_failure(int16_t code, const std::string& server, bool regex, bool local) {
    const std::string detail = p_error_text;
    const std::string with_detail = detail.empty() ? "" : ": " + detail;
    switch (code) {
        case ARDP_PORT_UNREACHABLE: {
            // The host said so: nothing listens at that port.
            const int port = port_of(server);
            std::string text = "no Archie server answers at " + host_of(server) + " port " + std::to_string(port);
            if (local)
                text += "; to start one on this machine: vestigor-server" +
                        (port != NET_DEFAULT_DIRSRV_PORT ? " --port " + std::to_string(port) : std::string()) +
                        " --tree localhost=DIR (see vestigor-server(1))";
            return {CLI_FAILED, text};
        }
        case ARDP_TIMEOUT:
            return {CLI_FAILED, "no answer from " + where(server) + " (timed out); is an Archie server running there?"};
        case ARDP_REFUSED:
            return {CLI_FAILED, "the server at " + where(server) + " refused the request" + with_detail};
        case ARDP_BAD_HOSTNAME:
            return {CLI_FAILED, no_such_host(host_of(server), 0)};
        case ARDP_UDP_CANT:
            return {CLI_FAILED, "cannot open a local UDP port" + with_detail};
        case ARDP_BAD_VERSION:
        case PERR_BAD_VERSION:
            return {CLI_FAILED, "the server at " + where(server) + " speaks another protocol version" + with_detail};
        case PERR_PROTOCOL: {
            // The server's ERROR: the request was malformed, unless the
            // server could not finish its answer.
            const bool server_side = detail.rfind("reply too large", 0) == 0 || detail.find("out of memory") != std::string::npos;
            if (server_side) return {CLI_FAILED, "the server could not answer" + with_detail};
            return {CLI_USAGE, std::string(regex ? "the server refused the regular expression" : "the server refused the request") +
                                   with_detail};
        }
        case PERR_NOT_FOUND:
            return {CLI_USAGE, "not found on the server" + with_detail};
        case PERR_SERVER_FAILED:
            return {CLI_FAILED, "the server failed" + with_detail};
        case PERR_NOT_AUTHORIZED:
            return {CLI_FAILED, "the server does not allow this request" + with_detail};
        case PARSE_ERROR:
        case PERR_BAD_RESPONSE:
            return {CLI_FAILED, "the reply of " + where(server) + " could not be read" + with_detail};
        default:
            break;
    }
    if (code >= ARDP_PORT_UNKN && code <= ARDP_FAILURE) {
        const std::string net = last_net_error != 0 ? ": " + plain_network_text(last_net_error) : "";
        return {CLI_FAILED, "the request to " + where(server) + " failed" + (detail.empty() ? net : with_detail)};
    }
    std::string message = p_error_message(code);
    const size_t paren = message.find(" (");
    if (paren != std::string::npos) message.resize(paren);
    return {CLI_FAILED, "the request failed: " + message + with_detail};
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

int usage_error(const std::string& message) {
    std::fprintf(stderr, "vestigor-search: %s\nTry 'vestigor-search --help' for more information.\n", message.c_str());
    return CLI_USAGE;
}

bool split_remote(const std::string& where, std::string* host, std::string* path, std::string* why) {
    std::string rest = where;
    const size_t scheme = rest.find("://");
    if (scheme != std::string::npos) {
        std::string name = rest.substr(0, scheme);
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        if (name != "ftp") {
            *why = "only ftp:// addresses name a file: " + where;
            return false;
        }
        rest = rest.substr(scheme + 3);
        const size_t slash = rest.find('/');
        std::string authority = rest.substr(0, slash);
        *path = slash == std::string::npos ? "/" : rest.substr(slash);
        const size_t colon = authority.find(':');
        if (colon != std::string::npos) {
            const std::string port = authority.substr(colon + 1);
            long n = 0;
            if (!parse_number(port.c_str(), 1, 65535, &n)) {
                *why = "bad port in " + where + ": it must be a number from 1 to 65535";
                return false;
            }
            authority = authority.substr(0, colon) + "(" + port + ")";
        }
        *host = authority;
    } else {
        // HOST:PATH, HOST(PORT):PATH or HOST:PORT:PATH.
        size_t colon = rest.find(':');
        const size_t open = rest.find('(');
        if (open != std::string::npos && open < colon) {
            const size_t close = rest.find(')', open);
            colon = close == std::string::npos ? std::string::npos : rest.find(':', close);
        }
        *host = rest.substr(0, colon);
        *path = colon == std::string::npos ? "" : rest.substr(colon + 1);
        const size_t second = path->find(':');
        if (host->find('(') == std::string::npos && second != std::string::npos && all_digits(path->substr(0, second))) {
            *host += "(" + path->substr(0, second) + ")";
            *path = path->substr(second + 1);
        }
    }
    if (host->empty()) {
        *why = "no host in " + where;
        return false;
    }
    return true;
}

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


namespace {

// How many hits a result holds, and how many different names.
void count_hits(const VLINK* results, int* hits, int* names) {
    std::vector<std::string> seen;
    *hits = 0;
    for (const VLINK* vl = results; vl != nullptr; vl = vl->next) {
        ++*hits;
        const std::string name = vl->name != nullptr ? vl->name : "";
        if (!contains(seen, name)) seen.push_back(name);
    }
    *names = static_cast<int>(seen.size());
}

}  // namespace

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
    GetOptions get;
    std::string list_spec, get_spec;
    long timeout = 0;
    // Settings out of range, and the keys that options given replace.
    const std::vector<SettingsProblem> problems = settings_out_of_range(settings_path);
    std::vector<std::string> replaced;

    optind = 0;  // a fresh scan, also when called again in one process
    opterr = 0;
    for (int c; (c = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr)) != -1;) {
        const std::string value = optarg != nullptr ? optarg : "";
        std::string why;
        long n = 0;
        switch (c) {
            case 'h': {
                // The values in force: the settings file's, as far as the
                // options before this one replace none of them.
                const auto local = static_cast<int16_t>(settings.non_privp);
                const bool bound = static_cast<int16_t>(local + static_cast<int16_t>(settings.num_privp)) > local;
                const std::string port = bound ? "local port " + std::to_string(settings.non_privp) +
                                                     " (one the system chooses when it is busy)"
                                               : "local port chosen by the system";
                const std::string values =
                    "defaults from " + settings_path + ": server " + (v.server.empty() ? "(none)" : v.server) +
                    ", type " + (v.search_type >= 0 && v.search_type <= 3 ? kTypeNames[v.search_type] : "(none)") +
                    (v.exact_first ? " with exact first" : "") + ", max hits " + std::to_string(v.max_hits) +
                    ", max matches " + std::to_string(v.max_match) + ", max hits per match " +
                    std::to_string(v.max_hits_pm) + ", " + port + "\n";
                for (const SettingsProblem& p : problems)
                    if (!contains(replaced, p.key))
                        std::fprintf(stderr, "vestigor-search: %s\n", settings_problem_text(p, settings_path).c_str());
                return write_out(kUsage + values) ? CLI_OK : CLI_LOCAL_FILE;
            }
            case OPT_VERSION:
                return write_out("vestigor-search " VESTIGOR_VERSION "\n") ? CLI_OK : CLI_LOCAL_FILE;
            case 's':
                v.server = server_name(value, &why);
                if (v.server.empty()) return usage_error(why.empty() ? "--server needs a host name" : why);
                break;
            case 't': {
                int type = -1;
                for (int t = 0; t < 4; ++t)
                    if (value == kTypeNames[t]) type = t;
                if (type < 0) return usage_error("unknown search type " + value + " (substring, case, exact or regex)");
                v.search_type = type;
                replaced.push_back("SearchType");
                break;
            }
            case 'e':
                v.exact_first = 1;
                break;
            case 'd':
                v.domain = value;
                break;
            case 'p':
                v.path = value;
                break;
            case OPT_MAX_HITS:
            case OPT_MAX_MATCH:
            case OPT_MAX_HITS_PM: {
                const char* name = c == OPT_MAX_HITS    ? "--max-hits"
                                   : c == OPT_MAX_MATCH ? "--max-match"
                                                        : "--max-hits-per-match";
                if (!parse_number(value.c_str(), 1, kLimitMost, &n))
                    return usage_error(std::string(name) + " wants a number from 1 to " + std::to_string(kLimitMost));
                (c == OPT_MAX_HITS ? v.max_hits : c == OPT_MAX_MATCH ? v.max_match : v.max_hits_pm) = static_cast<int>(n);
                replaced.push_back(c == OPT_MAX_HITS ? "MaxHits" : c == OPT_MAX_MATCH ? "MaxMatch" : "MaxHitsPM");
                break;
            }
            case OPT_TIMEOUT:
                if (!parse_number(value.c_str(), 1, kTimeoutMost, &timeout))
                    return usage_error("--timeout wants seconds from 1 to " + std::to_string(kTimeoutMost));
                break;
            case OPT_MOTD:
                motd = true;
                break;
            case OPT_JSON:
                json = true;
                break;
            case OPT_DEBUG:
                debug_level = 9;
                debug_sink = to_stderr;
                break;
            case OPT_LIST:
                list_spec = value;
                if (list_spec.empty()) return usage_error("--list needs HOST:PATH");
                break;
            case OPT_GET:
                get_spec = value;
                if (get_spec.empty()) return usage_error("--get needs HOST:PATH");
                break;
            case 'o':
                get.output = value;
                if (get.output.empty()) return usage_error("-o needs a file name");
                break;
            case OPT_MKDIR:
                get.make_folder = true;
                break;
            case OPT_FORCE:
                get.force = true;
                break;
            default:
                return usage_error(option_problem(c, argv[optind - 1], kLongOptions));
        }
    }
    for (int i = optind; i < argc; ++i) {
        if (have_string) return usage_error("one search string only (quote a string with blanks)");
        v.search_for = argv[i];
        have_string = true;
    }
    if (!get_spec.empty()) {
        if (have_string || !list_spec.empty() || json)
            return usage_error("--get goes alone, without a search string, --list or --json");
        std::string host, path, why;
        if (!split_remote(get_spec, &host, &path, &why)) return usage_error("--get " + why);
        return get_file_cli(host + ":" + path, get, settings_path);
    }
    if (!get.output.empty() || get.make_folder || get.force) return usage_error("-o, --mkdir and --force go with --get");
    if (have_string == !list_spec.empty()) return usage_error("give a search string or --list HOST:PATH");
    if (have_string && v.search_for.empty()) return usage_error("the search string is empty");
    // The desktop form's limits, and what one restriction carries: a search
    // within them always fits a request and is sent whole.
    const struct {
        const char* what;
        const std::string& text;
        size_t most;
        const char* carrier;
    } texts[] = {{"the search string", v.search_for, SEARCH_FOR_MAX, "a search carries"},
                 {"the --domain text", v.domain, std::min<size_t>(DOMAIN_MAX, AQ_RESTRICT_VALUE_MAX), "a restriction carries"},
                 {"the --path text", v.path, std::min<size_t>(PATH_MAX_CHARS, AQ_RESTRICT_VALUE_MAX), "a restriction carries"}};
    for (const auto& t : texts)
        if (t.text.size() > t.most)
            return usage_error(std::string(t.what) + " is too long: " + std::to_string(t.text.size()) + " characters, " +
                               t.carrier + " at most " + std::to_string(t.most));
    if (v.server.empty())
        return usage_error("no Archie server: use --server or set Archie in " + settings_path);
    {
        std::string why;
        v.server = server_name(v.server, &why);
        if (v.server.empty()) return usage_error(why);
    }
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
        std::string why;
        if (!split_remote(list_spec, &list_host, &list_path, &why)) return usage_error("--list " + why);
        if (list_path.empty()) list_path = "/";
        if (list_path[0] != '/') return usage_error("--list wants HOST:/PATH, an absolute path");
        while (list_path.size() > 1 && list_path.back() == '/') list_path.pop_back();
    }

    // The server's own name resolution, as the desktop form does it.
    last_net_error = 0;
    HOST_ENTRY host;
    const std::string name = host_of(v.server);
    if (const int err = net_resolve(name.c_str(), &host); err != 0) {
        last_net_error = err;
        const std::string text = is_resolver_error(err) ? no_such_host(name, err)
                                                        : "cannot look up " + name + ": " + plain_network_text(err);
        std::fprintf(stderr, "vestigor-search: %s\n", text.c_str());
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
    const int32_t began = ardp_clock();
    int16_t r = archie_query(&q, start_flags);
    StatusLine status;
    bool out_of_time = false;
    while (r == AQ_PENDING && !catcher.interrupted()) {
        status.update(q, name);
        const int32_t now = ardp_clock();
        if (timeout > 0 && now - began >= timeout) {
            out_of_time = true;
            break;
        }
        const int32_t left = q.deadline.sec - now;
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
    if (catcher.interrupted() || out_of_time) {
        ardp_abort(nullptr);
        if (out_of_time)
            std::fprintf(stderr, "vestigor-search: no answer from %s within %ld seconds (--timeout)\n",
                         where(v.server).c_str(), timeout);
        else
            std::fprintf(stderr, "vestigor-search: interrupted\n");
        exit_code = out_of_time ? CLI_FAILED : CLI_INTERRUPTED;
    } else if (r == AQ_PENDING) {
        std::fprintf(stderr, "vestigor-search: the network failed while talking to %s: %s\n", where(v.server).c_str(),
                     plain_network_text(last_net_error).c_str());
        exit_code = CLI_FAILED;
    } else {
        char text[1024];
        if (motd && q.motd != nullptr) std::fprintf(stderr, "%s\n", terminal_escape(q.motd, true).c_str());
        if (r > 0) {
            const Failure f = request_failure(r, v.server, list_spec.empty() && v.search_type == 3, on_this_machine(host));
            std::fprintf(stderr, "vestigor-search: %s\n", terminal_escape(f.text, true).c_str());
            exit_code = f.status;
        }
        if (p_warning_code != 0) {
            warning_text(text, sizeof text, "vestigor-search: ", 0, nullptr);
            std::fputs(terminal_escape(text, true).c_str(), stderr);
        }
        if (r <= 0) {
            int hits = 0, names = 0;
            count_hits(q.results, &hits, &names);
            // The server stops at a limit without saying so: reaching one
            // means there may be more.
            std::string more;
            if (list_spec.empty() && hits >= v.max_hits)
                more = std::to_string(hits) + (hits == 1 ? " hit" : " hits") + " shown; more may exist (raise --max-hits)";
            else if (list_spec.empty() && names >= v.max_match)
                more = std::to_string(names) + (names == 1 ? " name" : " names") + " shown; more may exist (raise --max-match)";
            if (q.results == nullptr) {
                std::fprintf(stderr, "No Matches Found\n");
                exit_code = CLI_NO_MATCHES;
            }
            // A script gets its document with or without matches.
            if (json) {
                if (!write_out(result_json(q.results, v.server, q.motd, !more.empty()))) exit_code = CLI_LOCAL_FILE;
            } else if (q.results != nullptr && !write_out(listing_of(q.results, false))) {
                exit_code = CLI_LOCAL_FILE;
            }
            if (!more.empty()) std::fprintf(stderr, "vestigor-search: %s\n", more.c_str());
        }
    }
    net_close(ardp_socket);
    ardp_socket = -1;
    resolved_host = nullptr;
    ardp_progress = nullptr;
    archie_query_reset(&q);
    return exit_code;
}
