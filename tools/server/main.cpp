// vestigor-server: a small Archie server over ARDP and the Prospero directory
// protocol, indexing ls -lR listings and local directory trees.
#include <arpa/inet.h>
#include <getopt.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "tools/option_problem.h"
#include "tools/server/ardp_server.h"
#include "tools/server/index.h"
#include "tools/server/index_backend.h"
#include "tools/server/pg_index.h"
#include "tools/server/listing_dir.h"
#include "tools/server/protocol.h"
#include "text/diag.h"
#include "text/terminal.h"

namespace {

// The text printed for -h and --help, to standard output; parse() exits with status 0 right after
// printing it.
constexpr const char* kUsage =
    "usage: vestigor-server [options] --tree HOST=DIR | --listing HOST=FILE ...\n"
    "  --listen ADDR          dotted address to listen on (default 127.0.0.1; 0.0.0.0 for every address)\n"
    "  --port N               UDP port (default 1525; 0 picks a free one and prints it)\n"
    "  --host-name NAME       how the server names itself in directory links\n"
    "                         (default ADDR, with (PORT) when the port is not 1525)\n"
    "  --motd TEXT            message of the day\n"
    "  --listing HOST=FILE    index an ls -lR listing of HOST (repeatable)\n"
    "  --tree HOST=DIR        index a local directory tree as HOST (repeatable)\n"
    "  --include-hidden       also index the dot files and dot folders of a tree\n"
    "  --peer-burst OCTETS    octets one /24 network may get at once (default 4194304)\n"
    "  --peer-rate OCTETS     octets per second one /24 network may get after that (default 1048576)\n"
    "  --trust CIDR           trust clients in this network: no first window, no budget\n"
    "                         (repeatable; 127.0.0.0/8 is trusted unless --trust none)\n"
    "  --backend KIND         where the index is kept: memory (the default) or postgresql\n"
    "  --db CONNINFO          the PostgreSQL database of --backend postgresql (a libpq\n"
    "                         connection string, such as 'host=/run/postgresql dbname=archie')\n"
    "  --load HOST=FILE...    put the ls -lR listings of these hosts into the database in\n"
    "                         place of what it held for them, then end (--backend postgresql)\n"
    "  --listing-dir DIR      index every HOST.lst in DIR, and read it again on\n"
    "                         SIGHUP or when a listing changes\n"
    "  --strict               refuse a listing with a line that is no entry\n"
    "fault injection (for tests):\n"
    "  --drop PERCENT         drop this share of reply packets\n"
    "  --duplicate PERCENT    send this share of reply packets twice\n"
    "  --reorder              send reply packets last first\n"
    "  --wait SECONDS         announce a wait before answering\n"
    "  --queue POS,SECONDS    announce a queue position and expected time first\n"
    "  --ack                  ask for acknowledgement of the final packet\n"
    "  --refuse               refuse every request\n"
    "  --redirect ADDR:PORT   send every client to another server\n"
    "  --delay MS             answer this many milliseconds late\n"
    "  --seed N               seed of the fault choices (default 1)\n"
    "  --keep SECONDS         keep partial requests and replies this long (default 120)\n"
    "  -h, --help             this text\n"
    "      --version          the program's version\n";

// In the protocol layers, exhausted memory and impossible states are internal
// errors. Here they end the request being answered, never the server.
[[noreturn]] void end_the_request(const char* source, int line, const char* message) {
    constexpr std::string_view kOutOfMemory = "Out of memory";  // the layers' message, in any case
    // The message is printed before the throw, because a std::bad_alloc carries only its type and
    // not the reason.
    std::fprintf(stderr, "vestigor-server: %s:%d - %s\n", source, line, message);
    // The prefix is compared without regard to letter case, so "out of memory while copying" also
    // becomes std::bad_alloc, which the main loop's catch reports without ending the server. Any
    // other message becomes a std::runtime_error that carries the source, line and message.
    if (strncasecmp(message, kOutOfMemory.data(), kOutOfMemory.size()) == 0) throw std::bad_alloc();
    throw std::runtime_error(std::string(source) + ":" + std::to_string(line) + " - " + message);
}

// Both flags are set only by the signal handlers below and read by the main loop. stop_requested
// ends the loop; reload_requested is read and cleared on each pass and handed to the reloader as
// "asked".
volatile sig_atomic_t stop_requested = 0;
volatile sig_atomic_t reload_requested = 0;
// The handlers only set a flag; all the work they ask for is done later, in the loop.
void on_signal(int) { stop_requested = 1; }
void on_hangup(int) { reload_requested = 1; }

// Milliseconds on the steady clock, which the wall clock's changes do not move. Only differences
// between two readings mean anything: poll timeouts, request times and the sweep schedule.
int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// For a bad command line: the message and a hint to --help, then exit status 2. fail() below exits
// with status 2 as well, but without the hint, for problems found while starting.
[[noreturn]] void usage_error(const std::string& message) {
    std::fprintf(stderr, "vestigor-server: %s\nTry 'vestigor-server --help' for more information.\n", message.c_str());
    std::exit(2);
}

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "vestigor-server: %s\n", message.c_str());
    std::exit(2);
}

// Accepts only text that is wholly a base-10 number within [lo, hi]. Empty text, trailing
// characters ("12x"), overflow and out-of-range values give false and leave *out untouched, so
// "65536" with hi 65535 is refused. strtol itself lets leading spaces and a sign through.
bool parse_int(const std::string& text, long lo, long hi, long* out) {
    if (text.empty()) return false;
    char* end = nullptr;
    // strtol sets errno only on overflow, so errno is cleared first so that an old value cannot be
    // read as a failure.
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
    *out = v;
    return true;
}

// Filled by parse() in command-line order; every field starts at the default that the usage text
// names.
struct Options {
    std::string listen = "127.0.0.1";
    sockaddr_in address{};  // listen and port, checked before anything is indexed
    // A long, because parse_int writes a long; the check keeps it within 0..65535.
    long port = 1525;
    std::string host_name;
    std::string motd;
    // Each entry is a (HOST, PATH) pair from host_and_path, kept in the order the options were
    // given.
    std::vector<std::pair<std::string, std::string>> listings, trees, loads;
    bool include_hidden = false;
    std::string backend = "memory";
    std::string db;
    std::string listing_dir;
    bool strict = false;
    FaultOptions faults;
    ServerLimits limits;
};

// Splits at the first '=', so "a=b=c" gives host "a" and path "b=c". A value with no '=', an empty
// host ("=x") or an empty path ("x=") ends the program through usage_error.
std::pair<std::string, std::string> host_and_path(const std::string& option, const std::string& value) {
    const size_t eq = value.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == value.size())
        usage_error(option + " wants HOST=PATH, got '" + value + "'");
    return {value.substr(0, eq), value.substr(eq + 1)};
}

// The options: each long option has its own number, the short ones their letter.
enum OptionId {
    // Starting at 256 keeps every long option number above any char value, so none of them can be
    // taken for a short option letter such as 'h'.
    OPT_LISTEN = 256,
    OPT_PORT,
    OPT_HOST_NAME,
    OPT_MOTD,
    OPT_LISTING,
    OPT_TREE,
    OPT_INCLUDE_HIDDEN,
    OPT_LISTING_DIR,
    OPT_STRICT,
    OPT_BACKEND,
    OPT_DB,
    OPT_LOAD,
    OPT_PEER_BURST,
    OPT_PEER_RATE,
    OPT_TRUST,
    OPT_DROP,
    OPT_DUPLICATE,
    OPT_REORDER,
    OPT_WAIT,
    OPT_QUEUE,
    OPT_ACK,
    OPT_REFUSE,
    OPT_REDIRECT,
    OPT_DELAY,
    OPT_SEED,
    OPT_KEEP,
    OPT_VERSION,
};

// The table for getopt_long. With flag null, getopt_long returns val, which the switch in parse()
// tests; name_of() walks the same table. The all-null entry ends it.
const option kOptions[] = {
    {"listen", required_argument, nullptr, OPT_LISTEN},
    {"port", required_argument, nullptr, OPT_PORT},
    {"host-name", required_argument, nullptr, OPT_HOST_NAME},
    {"motd", required_argument, nullptr, OPT_MOTD},
    {"listing", required_argument, nullptr, OPT_LISTING},
    {"tree", required_argument, nullptr, OPT_TREE},
    {"include-hidden", no_argument, nullptr, OPT_INCLUDE_HIDDEN},
    {"listing-dir", required_argument, nullptr, OPT_LISTING_DIR},
    {"strict", no_argument, nullptr, OPT_STRICT},
    {"backend", required_argument, nullptr, OPT_BACKEND},
    {"db", required_argument, nullptr, OPT_DB},
    {"load", required_argument, nullptr, OPT_LOAD},
    {"peer-burst", required_argument, nullptr, OPT_PEER_BURST},
    {"peer-rate", required_argument, nullptr, OPT_PEER_RATE},
    {"trust", required_argument, nullptr, OPT_TRUST},
    {"drop", required_argument, nullptr, OPT_DROP},
    {"duplicate", required_argument, nullptr, OPT_DUPLICATE},
    {"reorder", no_argument, nullptr, OPT_REORDER},
    {"wait", required_argument, nullptr, OPT_WAIT},
    {"queue", required_argument, nullptr, OPT_QUEUE},
    {"ack", no_argument, nullptr, OPT_ACK},
    {"refuse", no_argument, nullptr, OPT_REFUSE},
    {"redirect", required_argument, nullptr, OPT_REDIRECT},
    {"delay", required_argument, nullptr, OPT_DELAY},
    {"seed", required_argument, nullptr, OPT_SEED},
    {"keep", required_argument, nullptr, OPT_KEEP},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, OPT_VERSION},
    {nullptr, 0, nullptr, 0},
};

// "--name" of an option number.
std::string name_of(int id) {
    // A linear walk of the table: 'h' gives "--help", and a value that is in no entry, such as the
    // '?' or ':' that getopt_long returns for a problem, gives "".
    for (const option* o = kOptions; o->name != nullptr; ++o)
        if (o->val == id) return std::string("--") + o->name;
    return "";
}

Options parse(int argc, char** argv) {
    Options o;
    // opterr = 0 keeps getopt_long from printing messages of its own. The leading ':' in ":h"
    // makes a missing argument return ':' rather than '?', and the default case turns either one
    // into a message.
    opterr = 0;
    for (int c; (c = getopt_long(argc, argv, ":h", kOptions, nullptr)) != -1;) {
        // The "--name" of the option just read, used in messages shared by several options, such
        // as host_and_path's.
        const std::string a = name_of(c);
        // optarg is null for options that take no argument; those cases do not use v.
        const std::string v = optarg != nullptr ? optarg : "";
        long n = 0;
        switch (c) {
            case 'h':
                std::fputs(kUsage, stdout);
                // The program exits here, so options later on the line are never looked at, while
                // a bad option given before --help has already ended the run through usage_error.
                std::exit(0);
            case OPT_VERSION:
                std::puts("vestigor-server " VESTIGOR_VERSION);
                std::exit(0);
            case OPT_LISTEN:
                o.listen = v;
                break;
            case OPT_PORT:
                // Port 0 is allowed: bind then picks a free port, and getsockname in main() reads
                // back the one chosen.
                if (!parse_int(v, 0, 65535, &o.port)) usage_error("--port wants a number from 0 to 65535");
                break;
            case OPT_HOST_NAME:
                o.host_name = v;
                break;
            case OPT_MOTD:
                o.motd = v;
                break;
            case OPT_LISTING:
                o.listings.push_back(host_and_path(a, v));
                break;
            case OPT_TREE:
                o.trees.push_back(host_and_path(a, v));
                break;
            case OPT_INCLUDE_HIDDEN:
                o.include_hidden = true;
                break;
            case OPT_LISTING_DIR:
                o.listing_dir = v;
                break;
            case OPT_STRICT:
                o.strict = true;
                break;
            case OPT_BACKEND:
                o.backend = v;
                // Checked at once, so a wrong kind is refused even when nothing else follows it.
                if (o.backend != "memory" && o.backend != "postgresql") usage_error("--backend wants memory or postgresql");
                break;
            case OPT_DB:
                o.db = v;
                break;
            case OPT_LOAD:
                // Only the value of the first --load comes through here; the words after the
                // options are added to loads after the loop.
                o.loads.push_back(host_and_path(a, v));
                break;
            case OPT_PEER_BURST:
            case OPT_PEER_RATE: {
                // The burst must be at least SERVER_MIN_PEER_BURST and the rate at least 1. Both
                // are capped at 1 << 40, that is 2^40 octets.
                const long least = c == OPT_PEER_BURST ? static_cast<long>(SERVER_MIN_PEER_BURST) : 1;
                if (!parse_int(v, least, 1L << 40, &n))
                    usage_error(a + " wants a number of octets from " + std::to_string(least));
                (c == OPT_PEER_BURST ? o.limits.peer_octets_burst : o.limits.peer_octets_per_second) =
                    static_cast<size_t>(n);
                break;
            }
            case OPT_TRUST: {
                TrustedNet net;
                if (v == "none") o.limits.trusted.clear();
                else if (parse_trusted_net(v, &net)) o.limits.trusted.push_back(net);
                else usage_error("--trust wants an address, a network such as 192.168.1.0/24, or none");
                break;
            }
            case OPT_DROP:
            case OPT_DUPLICATE:
                // Both options take a whole percentage from 0 to 100.
                if (!parse_int(v, 0, 100, &n)) usage_error(a + " wants a percentage");
                (c == OPT_DROP ? o.faults.drop_percent : o.faults.duplicate_percent) = static_cast<int>(n);
                break;
            case OPT_REORDER:
                o.faults.reorder = true;
                break;
            case OPT_WAIT:
                if (!parse_int(v, 0, 32767, &n)) usage_error("--wait wants seconds");
                o.faults.wait_seconds = static_cast<int>(n);
                break;
            case OPT_QUEUE: {
                // Splits at the first comma: "3,60" gives position 3 and 60 seconds, while "3" or
                // "x,60" is refused. The seconds stop at 2147483647, the largest int, so the cast
                // below keeps the value.
                const size_t comma = v.find(',');
                long pos = 0, secs = 0;
                if (comma == std::string::npos || !parse_int(v.substr(0, comma), 0, 32767, &pos) ||
                    !parse_int(v.substr(comma + 1), 0, 2147483647L, &secs))
                    usage_error("--queue wants POS,SECONDS");
                o.faults.queue_position = static_cast<int>(pos);
                o.faults.queue_seconds = static_cast<int>(secs);
                break;
            }
            case OPT_ACK:
                o.faults.ack = true;
                break;
            case OPT_REFUSE:
                o.faults.refuse = true;
                break;
            case OPT_REDIRECT: {
                // The last colon separates the port. inet_pton with AF_INET takes only a dotted
                // IPv4 address, so a host name is refused, and port 0 is refused here, unlike
                // --port.
                const size_t colon = v.rfind(':');
                long port = 0;
                in_addr addr{};
                if (colon == std::string::npos || inet_pton(AF_INET, v.substr(0, colon).c_str(), &addr) != 1 ||
                    !parse_int(v.substr(colon + 1), 1, 65535, &port))
                    usage_error("--redirect wants ADDR:PORT");
                o.faults.redirect = true;
                o.faults.redirect_to.sin_family = AF_INET;
                o.faults.redirect_to.sin_addr = addr;
                // Stored in network byte order, as sockaddr_in wants it.
                o.faults.redirect_to.sin_port = htons(static_cast<uint16_t>(port));
                break;
            }
            case OPT_DELAY:
                // 0 to 3600000 milliseconds, that is up to one hour.
                if (!parse_int(v, 0, 3600000, &n)) usage_error("--delay wants milliseconds");
                o.faults.delay_ms = static_cast<int>(n);
                break;
            case OPT_SEED:
                if (!parse_int(v, 0, 2147483647L, &n)) usage_error("--seed wants a number");
                o.faults.seed = static_cast<uint32_t>(n);
                break;
            case OPT_KEEP:
                if (!parse_int(v, 1, 86400, &n)) usage_error("--keep wants seconds");
                // Seconds become milliseconds: 120 gives 120000.
                o.limits.keep_ms = n * 1000;
                break;
            default:
                // Any other return, that is an unknown option, a missing argument or an argument
                // given to an option without one, is described by option_problem from the
                // command-line word just before optind.
                usage_error(option_problem(c, argv[optind - 1], kOptions));
        }
    }
    // --load takes every listing that follows it.
    for (; optind < argc && !o.loads.empty(); ++optind) o.loads.push_back(host_and_path("--load", argv[optind]));
    // After the --load words have been taken, any word left over is refused; without --load, every
    // word that is not an option ends up here.
    if (optind < argc) usage_error(std::string("unexpected argument ") + argv[optind] + " (options start with --)");
    // Only the memory index needs something to index at start; with postgresql the server can
    // answer from what the database already holds.
    if (o.backend == "memory" && o.listings.empty() && o.trees.empty() && o.listing_dir.empty())
        usage_error("nothing to index: give --tree HOST=DIR, --listing HOST=FILE or --listing-dir DIR");
    o.address.sin_family = AF_INET;
    // The port goes in network byte order, and inet_pton accepts only a dotted address, so
    // "localhost" is refused before any listing is read.
    o.address.sin_port = htons(static_cast<uint16_t>(o.port));
    if (inet_pton(AF_INET, o.listen.c_str(), &o.address.sin_addr) != 1)
        usage_error("--listen wants a dotted address such as 127.0.0.1 or 0.0.0.0, not " + o.listen);
    return o;
}

// The time now as the log writes it: ISO 8601 in UTC, to the second.
std::string log_time() {
    // gmtime_r writes into the local utc rather than a shared buffer. The format gives 20
    // characters with a four-digit year, well within the 32-octet buffer.
    const std::time_t t = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// One line of the log on standard error, after the time.
// A log line shows a client's text (its search string, its directory) with
// the control characters as escapes, so that a request cannot drive the
// operator's terminal.
void log_line(const std::string& text) {
    // Only the text is escaped; the time in front of it comes from log_time and needs no escaping.
    std::fprintf(stderr, "%s %s\n", log_time().c_str(), terminal_escape(text).c_str());
}

// Comma-separated with no trailing comma: {"a","b"} gives "a,b" and an empty list gives "".
// Because the test is on out being empty, an empty first word drops that comma as well: {"", "b"}
// gives "b".
std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& w : words) out += (out.empty() ? "" : ",") + w;
    return out;
}

// What a request asked, in words: the search with its type and limits, the
// restrictions, and the kind of error its reply ended with.
std::string request_text(const RequestSummary& summary, const std::string& reply) {
    std::string out;
    int hits = 0, match = 0, per_match = 0, offset = 0, used = 0;
    char type = 0;
    // %n stores how many characters the pattern consumed and is not counted in the return value,
    // so 5 with used > 0 means the whole prefix matched, up to and including the "/".
    // "ARCHIE/MATCH(95,0,1,0,s)/emacs" gives used 25 and the search "emacs", logged as
    // type=substring+exact-first limits=95,0,1.
    if (std::sscanf(summary.directory.c_str(), "ARCHIE/MATCH(%d,%d,%d,%d,%c)/%n", &hits, &match, &per_match, &offset,
                    &type, &used) == 5 && used > 0) {
        // '=' is exact; 's'/'S' substring; 'c'/'C' case; 'r'/'R' regex; anything else unknown.
        // Only 's', 'c' and 'R' add "+exact-first" on the next line.
        const char* kind = type == '=' ? "exact" : type == 's' || type == 'S' ? "substring"
                          : type == 'c' || type == 'C' ? "case" : type == 'r' || type == 'R' ? "regex" : "unknown";
        out += " search='" + summary.directory.substr(static_cast<size_t>(used)) + "' type=" + kind +
               (type == 's' || type == 'c' || type == 'R' ? "+exact-first" : "") + " limits=" + std::to_string(hits) +
               "," + std::to_string(match) + "," + std::to_string(per_match);
    }
    if (!summary.domains.empty()) out += " domains=" + joined(summary.domains);
    if (!summary.pathwords.empty()) out += " path=" + joined(summary.pathwords);
    // The reply's last line tells how it ended.
    const size_t end = reply.size() > 0 && reply.back() == '\n' ? reply.size() - 1 : reply.size();
    const size_t start = reply.rfind('\n', end > 0 ? end - 1 : 0);
    const std::string last = reply.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1));
    // "-" stays when the last line starts with none of the prefixes below, as a normal reply's
    // does.
    std::string error = "-";
    // rfind(x, 0) == 0 tests only whether the line starts with x. An ERROR line is then sorted by
    // the words in it.
    if (last.rfind("ERROR", 0) == 0)
        error = last.find("reply too large") != std::string::npos ? "too-large"
                : last.find("out of memory") != std::string::npos ? "out-of-memory" : "malformed";
    else if (last.rfind("FAILURE NOT-FOUND", 0) == 0) error = "not-found";
    else if (last.rfind("FAILURE SERVER-FAILED", 0) == 0) error = "server-failed";
    else if (last.rfind("FAILURE", 0) == 0) error = "failure";
    else if (last.rfind("VERSION-NOT-SUPPORTED", 0) == 0) error = "version";
    return out + " error=" + error;
}

}  // namespace

int main(int argc, char** argv) {
    Options o = parse(argc, argv);
    // Wall-clock seconds, used both as the index time and as "now" for every source read at start,
    // including the first look at the listing folder.
    const auto started = static_cast<int32_t>(std::time(nullptr));

    // Listings (several at once) and trees are read into memory first; a
    // database index then takes each host's in place of what it held.
    auto read_into = [&](ArchiveIndex& into, const std::vector<std::pair<std::string, std::string>>& listings,
                         const std::vector<std::pair<std::string, std::string>>& trees) {
        // Listings are read first, then trees one after another. The first source that cannot be
        // read ends the program through fail(), so the server never starts on part of what was
        // asked.
        LoadReport failed;
        if (!load_listings_checked(&into, listings, started, started, o.strict,
                                   [&](size_t i, const LoadReport& report) {
                                       // Called once for each listing in the order given, so the
                                       // log lines follow the command line.
                                       log_line(load_summary(listings[i].first, listings[i].second, report));
                                   },
                                   &failed))
            fail(failed.problem);
        for (const auto& [host, from] : trees) {
            LoadReport report;
            if (!into.load_tree(host, from, started, &report, o.include_hidden)) fail(report.problem);
            // Every tree's line states that its names are public, whatever the tree holds.
            log_line("indexed " + host + " from " + from + ": " + std::to_string(report.entries) + " entries, " +
                     std::to_string(report.skipped) + " skipped" +
                     (report.hidden > 0 ? ", " + std::to_string(report.hidden) + " hidden left out (--include-hidden)"
                                        : "") +
                     "; every name indexed is public to whoever reaches this server");
        }
    };
    // The index the request handler answers from, set in whichever branch runs below.
    std::unique_ptr<IndexBackend> index;
    // A folder of listings is followed: read again on SIGHUP or when a
    // listing in it changes, into a new index that replaces the old whole.
    ListingDirectory listing_dir(o.listing_dir, o.strict);
    // Null unless a folder is followed, so the loop's tick is skipped then. Declared after index
    // and listing_dir, it is destroyed before both of the objects it points into.
    std::unique_ptr<ListingReloader> reloader;
    if (o.backend == "postgresql") {
        // Checked here rather than in parse(), since only this backend needs --db.
        if (o.db.empty()) usage_error("--backend postgresql wants --db CONNINFO");
        std::string problem;
        const PgIndex::Log log = [](const std::string& line) { log_line(line); };
        std::unique_ptr<PgIndex> pg = PgIndex::open(o.db, &problem, {}, log);
        if (!pg) fail("cannot use the index database " + describe_conninfo(o.db) + ": " + problem);
        pg->on_log = log;
        // The --load listings first, then the --listing ones, all read together in one parallel
        // read.
        std::vector<std::pair<std::string, std::string>> listings = o.loads;
        listings.insert(listings.end(), o.listings.begin(), o.listings.end());
        const size_t sources = listings.size() + o.trees.size();
        ArchiveIndex loaded;
        const auto reading = std::chrono::steady_clock::now();
        read_into(loaded, listings, o.trees);
        // The timing line is written only when something was read.
        if (sources > 0)
            log_line(std::to_string(sources) + " listings read in " +
                     std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - reading)
                                        .count()) +
                     " ms: " + std::to_string(loaded.entries.size()) + " entries");
        LoadReport report;
        // Each host in loaded takes the place of what the database held for it. With no sources
        // the call is skipped, and report.skipped stays 0.
        if (sources > 0 && !pg->replace_host(loaded, &report)) fail(report.problem);
        if (report.skipped > 0)
            log_line(std::to_string(report.skipped) + " entries with a NUL octet left out of the database");
        if (!o.listing_dir.empty()) {
            // The folder's changed listings go into the database host by host.
            PgIndex* database = pg.get();
            // A raw pointer is enough: the PgIndex stays the same object after it moves into
            // index, and index is destroyed only after reloader.
            auto drop = [database](const std::vector<std::string>& hosts, std::string* why) {
                return database->remove_hosts(hosts, why);
            };
            std::vector<std::string> dir_log;
            bool dir_failed = false;
            // Run once before serving, so the database holds the folder's listings before the
            // first request; at start, a folder that cannot be read whole ends the program.
            listing_dir.update(database, drop, started, &dir_log, &dir_failed);
            for (const std::string& line : dir_log) log_line(line);
            if (dir_failed) fail("the listing folder " + o.listing_dir + " could not be read whole");
            reloader = std::make_unique<ListingReloader>(&listing_dir, database, drop);
        }
        index = std::move(pg);
        // With --load the run only fills the database, with the folder too if one was given: it
        // logs the sizes and ends with status 0 without opening a socket.
        if (!o.loads.empty()) {
            log_line("index: " + index->sizes());
            return 0;
        }
    } else {
        // These options mean something only to the database backend, so they are refused with the
        // memory index.
        if (!o.db.empty() || !o.loads.empty()) usage_error("--db and --load want --backend postgresql");
        ArchiveIndex loaded;
        read_into(loaded, o.listings, o.trees);
        if (o.listing_dir.empty()) {
            // Without a folder, the listings and trees read at start become the whole index.
            index = std::make_unique<MemoryIndex>(std::move(loaded));
        } else {
            auto memory = std::make_unique<MemoryIndex>();
            std::vector<std::string> dir_log;
            bool dir_failed = false;
            // The command-line hosts in loaded count as not from this folder and are kept; the
            // folder's listings are read and added, and the holder starts with the result.
            memory->holder().set(listing_dir.rebuild(loaded, started, &dir_log, &dir_failed));
            for (const std::string& line : dir_log) log_line(line);
            if (dir_failed) fail("the listing folder " + o.listing_dir + " could not be read whole");
            // The reloader swaps each new index into this same holder, while requests keep the
            // index they started on.
            reloader = std::make_unique<ListingReloader>(&listing_dir, &memory->holder());
            index = std::move(memory);
        }
    }
    // Logged once in either branch; the --load run has already returned after its own sizes line.
    log_line("index: " + index->sizes());

    sockaddr_in addr = o.address;
    // SOCK_CLOEXEC keeps the socket from being inherited across an exec.
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) fail(std::string("cannot open a socket: ") + std::strerror(errno));
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        fail("cannot listen on " + o.listen + ":" + std::to_string(o.port) + ": " + std::strerror(errno));
    socklen_t len = sizeof addr;
    // Reads back the port actually bound, which differs from o.port when --port 0 was given.
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    const int port = ntohs(addr.sin_port);

    ServerConfig config;
    config.motd = o.motd;
    config.max_reply_octets = o.limits.max_reply_octets;
    config.host_name = !o.host_name.empty() ? o.host_name : o.listen;
    if (o.host_name.empty() && port != 1525) {
        config.host_name += '(';
        config.host_name += std::to_string(port);
        config.host_name += ')';
    }

    // One sigaction for all three signals, with no flags set; a signal that interrupts poll makes
    // it return EINTR, which the loop lets through, so the flag is seen on that same pass.
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sa.sa_handler = on_hangup;
    sigaction(SIGHUP, &sa, nullptr);

    // From here on, internal errors in the protocol layers throw through end_the_request.
    internal_error_handler = end_the_request;
    // Each request is answered from *index. One log line records the peer, the connection id, the
    // directory, the link count, the milliseconds taken and request_text's summary. index and
    // config are captured by reference and outlive server.
    ArdpServer server(fd, [&](const ServedRequest& req) {
        const int64_t began = now_ms();
        RequestSummary summary;
        std::string reply = handle_request(*index, config, req.text, &summary);
        char peer[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &req.peer.sin_addr, peer, sizeof peer);
        // cid is kept in network byte order, so ntohs gives the number as logged.
        log_line(std::string(peer) + ":" + std::to_string(ntohs(req.peer.sin_port)) + " cid=" +
                 std::to_string(ntohs(req.cid)) + " dir=" + (summary.directory.empty() ? "-" : summary.directory) +
                 " links=" + std::to_string(summary.links) + " ms=" + std::to_string(now_ms() - began) +
                 request_text(summary, reply));
        return reply;
    }, o.faults, o.limits, true);

    server.on_abort = [](const sockaddr_in& peer, uint16_t cid) {
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
        log_line(std::string(text) + ":" + std::to_string(ntohs(peer.sin_port)) + " cid=" + std::to_string(ntohs(cid)) +
                 " aborted");
    };
    server.on_log = log_line;
    // Written to standard output and flushed at once, so that whatever started the server learns
    // the port, even one picked by --port 0.
    std::printf("listening on %s:%d\n", o.listen.c_str(), port);
    std::fflush(stdout);

    // Half the keep time plus one millisecond, capped at 10 s: the default 120 s gives 10000 ms,
    // and --keep 1 gives 501 ms.
    const int64_t sweep_ms = std::min<int64_t>(10000, o.limits.keep_ms / 2 + 1);
    int64_t next_expiry = now_ms() + sweep_ms;
    // The try sits inside the loop, so a std::bad_alloc ends only the pass it happened in; the
    // next pass checks the stop flag and goes on.
    while (!stop_requested) try {
        const int64_t due = server.run_due(now_ms());
        int timeout = 1000;
        // A negative due means nothing is scheduled. The wait is kept within 0..1000 ms, so the
        // loop passes at least once a second, which the reloader's tick and the sweep depend on.
        if (due >= 0) timeout = static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(due - now_ms(), 1000)));
        pollfd p[2] = {{fd, POLLIN, 0}, {server.wake_fd(), POLLIN, 0}};
        // A negative wake_fd is left out of the poll set, so only the socket is watched.
        const int ready = poll(p, server.wake_fd() >= 0 ? 2 : 1, timeout);
        if (ready < 0 && errno != EINTR) fail(std::string("poll: ") + std::strerror(errno));
        if (ready > 0 && (p[1].revents & POLLIN) != 0) server.collect(now_ms());
        // At most 512 datagrams per pass, so that timers, reloads and the sweep still run while
        // packets keep coming; a false from receive stops the reading early.
        for (int reads = 0; ready > 0 && (p[0].revents & POLLIN) != 0 && reads < 512; ++reads)
            if (!server.receive(now_ms())) break;
        const bool hangup = reload_requested != 0;
        reload_requested = 0;
        // tick receives the hangup flag on every pass, and it decides whether a rebuild starts, so
        // the loop itself never waits for a reload.
        if (reloader) reloader->tick(now_ms(), hangup);
        if (now_ms() >= next_expiry) {
            server.expire(now_ms());
            next_expiry = now_ms() + sweep_ms;
        }
    } catch (const std::bad_alloc&) {
        // Only a message is printed; the loop goes on with the next pass.
        std::fputs("vestigor-server: out of memory; the work in hand was dropped\n", stderr);
    }
    std::fprintf(stderr, "vestigor-server: stopped\n");
    // After the loop ends the socket is closed, and the objects made in main are destroyed in
    // reverse order as it returns.
    close(fd);
    return 0;
}
