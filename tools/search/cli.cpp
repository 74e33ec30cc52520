/*
 * Command-line front end of vestigor-search: it loads the settings file for defaults, lets options
 * replace them, checks the combination of options and the length of each text, then hands off.
 * --get goes to get_file_cli, while searches and --list are described in a SearchRun for
 * run_search. The order matters: closed standard streams are held first, settings are read before
 * options so options override them, and problems with out-of-range settings are judged after the
 * options, against the keys the options replaced. split_remote turns the HOST:PATH forms of --get
 * and --list into a host and a path. InterruptCatcher sets a flag on SIGINT or SIGTERM and
 * restores the previous handlers when destroyed, and write_out writes to standard output,
 * reporting a failure.
 */
#include "tools/search/cli.h"

#include <fcntl.h>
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
#include "client/limits.h"
#include "client/links.h"
#include "client/search_setup.h"
#include "client/settings.h"
#include "text/diag.h"
#include "text/terminal.h"
#include "tools/option_problem.h"
#include "tools/search/failure.h"
#include "tools/search/get.h"
#include "tools/search/run.h"

namespace {

// Printed by --help, followed by the line of defaults in force.
constexpr const char* kUsage =
    "vestigor-search [options] STRING\n"
    "vestigor-search [options] --list HOST:PATH\n"
    "vestigor-search --get HOST:PATH [-o FILE] [--mkdir] [--force]\n"
    "  -s, --server NAME        Archie server: HOST, HOST(PORT) or HOST:PORT; again for several at once\n"
    "      --all-servers        every server of the settings file's list at once\n"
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

// The largest value an int16_t holds, the top of every count option.
constexpr int kLimitMost = 32767;
// One day in seconds.
constexpr long kTimeoutMost = 86400;

// Indexed by the search type number 0 to 3, both to parse --type and to show the type in force.
const char* const kTypeNames[] = {"substring", "case", "exact", "regex"};

// Starting at 256 keeps these codes clear of every character that getopt_long returns for a short
// option.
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
    OPT_ALL_SERVERS,
};

// The leading ':' makes getopt_long return ':' for a missing value rather than '?', which
// option_problem tells apart.
constexpr const char* kShortOptions = ":s:t:ed:p:o:h";
const option kLongOptions[] = {
    {"server", required_argument, nullptr, 's'},
    {"all-servers", no_argument, nullptr, OPT_ALL_SERVERS},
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

// The only state the signal handler touches.
volatile sig_atomic_t interrupt_seen = 0;
void on_interrupt(int) { interrupt_seen = 1; }

// Adds a newline when the text lacks one; an empty text prints just a newline.
void to_stderr(const char* text) {
    std::fputs(text, stderr);
    if (text[0] == '\0' || text[std::strlen(text) - 1] != '\n') std::fputc('\n', stderr);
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

// Tells the HOST:PORT:PATH form apart in split_remote.
bool all_digits(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Adds server to list unless it is there already (case ignored).
void add_server(std::vector<std::string>& list, const std::string& server) {
    // The first spelling seen is kept, so the list follows the order of first appearance.
    for (const std::string& known : list)
        if (SameHost(known, server)) return;
    list.push_back(server);
}

// A standard stream the caller closed is held by /dev/null meanwhile, so that
// no file or socket of this program takes its number. Standard output is then
// opened for reading only: writing the listing fails, as it should.
void hold_closed_standard_streams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        // Only a descriptor failing with EBADF is closed; any other state leaves it alone.
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // open takes the lowest free number; lower descriptors are filled first, so this one lands
        // on fd. Standard input and output are held read-only, standard error write-only.
        const int held = open("/dev/null", (fd == STDERR_FILENO ? O_WRONLY : O_RDONLY) | O_CLOEXEC);
        if (held >= 0 && held != fd) close(held);  // a lower number was free after all
    }
}

}  // namespace

// Returns CLI_USAGE so callers can return its result directly.
int usage_error(const std::string& message) {
    std::fprintf(stderr, "vestigor-search: %s\nTry 'vestigor-search --help' for more information.\n", message.c_str());
    return CLI_USAGE;
}

bool split_remote(const std::string& where, std::string* host, std::string* path, std::string* why) {
    std::string rest = where;
    const size_t scheme = rest.find("://");
    if (scheme != std::string::npos) {
        std::string name = rest.substr(0, scheme);
        // The scheme is compared without regard to case.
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
            // The port is rewritten into the HOST(PORT) form.
            authority = authority.substr(0, colon) + "(" + port + ")";
        }
        *host = authority;
    } else {
        // HOST:PATH, HOST(PORT):PATH or HOST:PORT:PATH.
        size_t colon = rest.find(':');
        const size_t open = rest.find('(');
        // A '(' before the first colon means HOST(PORT): the colon is looked for again after ')'.
        // Without a ')' the whole text becomes the host and the path is empty.
        if (open != std::string::npos && open < colon) {
            const size_t close = rest.find(')', open);
            colon = close == std::string::npos ? std::string::npos : rest.find(':', close);
        }
        *host = rest.substr(0, colon);
        *path = colon == std::string::npos ? "" : rest.substr(colon + 1);
        const size_t second = path->find(':');
        // "ftp.x:2121:/pub" gives host "ftp.x(2121)" and path "/pub"; a host already holding '('
        // is left as it is.
        if (host->find('(') == std::string::npos && second != std::string::npos && all_digits(path->substr(0, second))) {
            *host += "(" + path->substr(0, second) + ")";
            *path = path->substr(second + 1);
        }
    }
    // An empty host, as in ":/pub", is refused.
    if (host->empty()) {
        *why = "no host in " + where;
        return false;
    }
    return true;
}

InterruptCatcher::InterruptCatcher() {
    // sa_flags stays zero, so SA_RESTART is not set.
    struct sigaction sa {};
    sa.sa_handler = on_interrupt;
    sigemptyset(&sa.sa_mask);
    // Cleared so that a flag from an earlier catcher does not carry over.
    interrupt_seen = 0;
    // The previous handlers are kept for the destructor to put back.
    sigaction(SIGINT, &sa, &old_int_);
    sigaction(SIGTERM, &sa, &old_term_);
}

InterruptCatcher::~InterruptCatcher() {
    sigaction(SIGINT, &old_int_, nullptr);
    sigaction(SIGTERM, &old_term_, nullptr);
}

bool InterruptCatcher::interrupted() const { return interrupt_seen != 0; }

bool write_out(const std::string& text) {
    // Cleared so that a failure that sets no errno is reported as EIO.
    errno = 0;
    const bool ok = std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
    if (ok) return true;
    std::fprintf(stderr, "vestigor-search: cannot write to standard output: %s\n", std::strerror(errno != 0 ? errno : EIO));
    // Clears the error state so that later writes are tried afresh.
    std::clearerr(stdout);
    return false;
}


int search_cli_main(int argc, char** argv) {
    // Runs before anything opens a file, so no file of this program takes a standard stream's
    // number.
    hold_closed_standard_streams();
    std::vector<std::string> skipped;
    const std::string settings_path = LocateSettingsFile(&skipped);
    // Settings files that were passed over are named, but the run continues.
    for (const std::string& note : skipped) std::fprintf(stderr, "vestigor-search: skipped settings file %s\n", note.c_str());
    const Settings settings = settings_load(settings_path);
    SearchValues v;
    // The settings file's server, else the first of its server list, else none.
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
    std::vector<std::string> given_servers;
    bool all_servers = false;
    // Settings out of range, and the keys that options given replace.
    const std::vector<SettingsProblem> problems = settings_out_of_range(settings_path);
    std::vector<std::string> replaced;

    optind = 0;  // a fresh scan, also when called again in one process
    opterr = 0;
    for (int c; (c = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr)) != -1;) {
        // optarg is null for options without a value; these see "".
        const std::string value = optarg != nullptr ? optarg : "";
        std::string why;
        long n = 0;
        switch (c) {
            // Options after --help are never read, so "-t exact -h" shows the type exact while "-h
            // -t exact" shows the settings file's type.
            case 'h': {
                // The values in force: the settings file's, as far as the
                // options before this one replace none of them.
                const auto local = static_cast<int16_t>(settings.non_privp);
                // The sum is taken in int16_t, so a count of zero or less means no bound local
                // port. For example, 1024 with a count of 10 gives 1034, which is more than 1024,
                // so the port is bound.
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
                // Settings problems are shown here as warnings only: --help still succeeds.
                for (const SettingsProblem& p : problems)
                    if (!contains(replaced, p.key))
                        std::fprintf(stderr, "vestigor-search: %s\n", settings_problem_text(p, settings_path).c_str());
                // CLI_LOCAL_FILE when standard output cannot be written.
                return write_out(kUsage + values) ? CLI_OK : CLI_LOCAL_FILE;
            }
            case OPT_VERSION:
                return write_out("vestigor-search " VESTIGOR_VERSION "\n") ? CLI_OK : CLI_LOCAL_FILE;
            case 's':
                // server_name checks and rewrites the name, saying why when it gives an empty one;
                // the last --server also becomes v.server.
                v.server = server_name(value, &why);
                if (v.server.empty()) return usage_error(why.empty() ? "--server needs a host name" : why);
                given_servers.push_back(v.server);
                break;
            case OPT_ALL_SERVERS:
                all_servers = true;
                break;
            case 't': {
                int type = -1;
                for (int t = 0; t < 4; ++t)
                    if (value == kTypeNames[t]) type = t;
                if (type < 0) return usage_error("unknown search type " + value + " (substring, case, exact or regex)");
                v.search_type = type;
                // Recorded so that an out-of-range search type in the settings file is no longer
                // reported.
                replaced.push_back(setting_name(SET_SEARCH_TYPE));
                break;
            }
            case 'e':
                // No option turns this off again.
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
                // Recorded so that the settings key this option replaces is no longer reported.
                replaced.push_back(setting_name(c == OPT_MAX_HITS    ? SET_MAX_HITS
                                                : c == OPT_MAX_MATCH ? SET_MAX_MATCH
                                                                     : SET_MAX_HITS_PM));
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
                // Covers '?' and ':'; argv[optind - 1] is the argument getopt_long stopped at.
                return usage_error(option_problem(c, argv[optind - 1], kLongOptions));
        }
    }
    for (int i = optind; i < argc; ++i) {
        // Arguments left after the options; a second one is refused.
        if (have_string) return usage_error("one search string only (quote a string with blanks)");
        v.search_for = argv[i];
        have_string = true;
    }
    // --get runs alone, and its result is the exit status. Host and path are joined again after
    // split_remote has rewritten them, for example into "host(21):/pub".
    if (!get_spec.empty()) {
        if (have_string || !list_spec.empty() || json)
            return usage_error("--get goes alone, without a search string, --list or --json");
        std::string host, path, why;
        if (!split_remote(get_spec, &host, &path, &why)) return usage_error("--get " + why);
        return get_file_cli(host + ":" + path, get, settings_path);
    }
    // These options mean nothing without --get.
    if (!get.output.empty() || get.make_folder || get.force) return usage_error("-o, --mkdir and --force go with --get");
    // Exactly one of the two: both and neither are refused alike.
    if (have_string == !list_spec.empty()) return usage_error("give a search string or --list HOST:PATH");
    // An empty quoted argument counts as given, and is refused here.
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
    // The servers asked: those of --server and, with --all-servers, the
    // settings file's list; else the settings file's own choice.
    std::vector<std::string> servers;
    if (all_servers) {
        if (settings.servers.empty())
            return usage_error("--all-servers: the settings file " + settings_path + " lists no servers under Archies");
        for (const std::string& entry : settings.servers) {
            std::string why;
            const std::string name = server_name(entry, &why);
            // A bad entry in the settings file is a usage error naming that file.
            if (name.empty()) return usage_error(why + " (in " + settings_path + ")");
            add_server(servers, name);
        }
    }
    // Servers given on the command line follow the settings list; duplicates are dropped.
    for (const std::string& name : given_servers) add_server(servers, name);
    // With no server asked, the settings file's default is used, checked by server_name as a
    // --server value would be.
    if (servers.empty()) {
        if (v.server.empty())
            return usage_error("no Archie server: use --server or set Archie in " + settings_path);
        std::string why;
        v.server = server_name(v.server, &why);
        if (v.server.empty()) return usage_error(why);
        servers.push_back(v.server);
    }
    // --list asks one server only.
    if (servers.size() > 1 && !list_spec.empty()) return usage_error("--list asks one server: give one --server");
    // A setting this run uses must hold a value it can carry.
    bool refused = false;
    for (const SettingsProblem& p : problems) {
        // Only the two local port keys matter for --list; every other key matters only for
        // searches.
        const bool search_only = p.key != setting_name(SET_NON_PRIVP) && p.key != setting_name(SET_NUM_PRIVP);
        if (contains(replaced, p.key) || (search_only && !list_spec.empty())) continue;
        std::fprintf(stderr, "vestigor-search: %s\n", settings_problem_text(p, settings_path).c_str());
        refused = true;
    }
    // Every problem is printed before the run is refused.
    if (refused) return CLI_USAGE;
    std::string list_host, list_path;
    if (!list_spec.empty()) {
        std::string why;
        if (!split_remote(list_spec, &list_host, &list_path, &why)) return usage_error("--list " + why);
        // An empty path means the root, and trailing slashes are trimmed except for the root
        // itself: "host:/pub//" gives "/pub".
        if (list_path.empty()) list_path = "/";
        if (list_path[0] != '/') return usage_error("--list wants HOST:/PATH, an absolute path");
        while (list_path.size() > 1 && list_path.back() == '/') list_path.pop_back();
    }

    SearchRun run;
    run.servers = servers;
    run.values = v;
    run.listing = !list_spec.empty();
    run.list_host = list_host;
    run.list_path = list_path;
    run.motd = motd;
    run.json = json;
    run.timeout = timeout;
    // The settings file's port values are narrowed to int16_t.
    run.ports = SessionPorts{static_cast<int16_t>(settings.non_privp), static_cast<int16_t>(settings.num_privp)};
    // run_search's result is the exit status.
    return run_search(run);
}
