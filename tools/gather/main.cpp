// vestigor-gather: walks FTP and HTTP(S) file trees into the ls -lR
// listings that vestigor-server indexes, one HOST.lst per host.
#include <curl/curl.h>
#include <getopt.h>
#include <libxml/parser.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tools/gather/crawl.h"
#include "tools/option_problem.h"

#ifndef VESTIGOR_VERSION
// Used in --version output and in the user agent "vestigor-gather/VERSION" that parse sets.
#define VESTIGOR_VERSION "0"
#endif

namespace {

constexpr const char* kUsage =
    "usage: vestigor-gather [options] SITES-FILE -o DIR\n"
    "Walks the FTP and HTTP(S) sites listed in SITES-FILE and writes the listing\n"
    "of each host to DIR/HOST.lst, the folder that vestigor-server serves.\n"
    "  -o, --output DIR         where the listings go (made when missing)\n"
    "      --delay SECONDS      pause between requests to a site (default 1;\n"
    "                           a site's delay= wins)\n"
    "      --full               list every folder again, ignoring what the last\n"
    "                           run kept\n"
    "      --connect-timeout S  give up connecting after S seconds (default 30)\n"
    "      --stall-timeout S    give up a request silent for S seconds (default 60)\n"
    "      --retries N          retries of a request that failed in passing (default 3)\n"
    "  -v, --verbose            a line per site even when not on a terminal\n"
    "      --version            the version\n"
    "  -h, --help               this text\n"
    "exit status: 0 every site gathered, 1 some failed (their hosts keep their\n"
    "previous listing), 2 bad usage or sites file\n";

// A timeout may be at most a day and retries at most 20; the progress line is redrawn at most
// every 250 ms.
constexpr long kMostTimeout = 86400;
constexpr int kMostRetries = 20;
constexpr int64_t kProgressEveryMs = 250;

// Exit status 2 is the "bad usage" status that kUsage documents, so any option or sites-file
// problem ends the run before any site is walked.
[[noreturn]] void usage_error(const std::string& message) {
    std::fprintf(stderr, "vestigor-gather: %s\nTry 'vestigor-gather --help'.\n", message.c_str());
    std::exit(2);
}

// Parses base 10 and refuses empty text (end == text), trailing characters ("30s"), overflow
// (errno) and values outside [lo, hi]: "--retries 21" fails because hi is 20. It never returns on
// a failure.
long whole(const char* option, const char* text, long lo, long hi) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < lo || v > hi)
        usage_error(std::string(option) + " wants a whole number from " + std::to_string(lo) + " to " +
                    std::to_string(hi));
    return v;
}

struct Options {
    std::string sites_file, out_dir;
    double delay = GATHER_DEFAULT_DELAY;
    // Records that --delay was given, so main overrides only sites without their own delay=.
    bool delay_given = false;
    bool full = false;
    bool verbose = false;
    FetchOptions fetch;
};

Options parse(int argc, char** argv) {
    // Long-only options get codes from 1000 up so they cannot clash with the short option
    // characters that getopt_long returns.
    enum { kDelay = 1000, kFull, kConnect, kStall, kRetries, kVersion };
    static const option kLong[] = {
        {"output", required_argument, nullptr, 'o'},
        {"delay", required_argument, nullptr, kDelay},
        {"full", no_argument, nullptr, kFull},
        {"connect-timeout", required_argument, nullptr, kConnect},
        {"stall-timeout", required_argument, nullptr, kStall},
        {"retries", required_argument, nullptr, kRetries},
        {"verbose", no_argument, nullptr, 'v'},
        {"version", no_argument, nullptr, kVersion},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    Options o;
    o.fetch.user_agent = std::string("vestigor-gather/") + VESTIGOR_VERSION;
    // opterr = 0 silences getopt's own messages. The leading ':' in the option string makes a
    // missing argument return ':' instead of '?'. Both cases reach default, where option_problem
    // words the message from the offending argument.
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, ":o:vh", kLong, nullptr)) != -1) {
        switch (c) {
            case 'o':
                o.out_dir = optarg;
                break;
            case kDelay: {
                char* end = nullptr;
                errno = 0;
                // Fractions such as 0.5 are allowed; isfinite refuses "nan" and "inf", which
                // strtod accepts.
                o.delay = std::strtod(optarg, &end);
                if (errno != 0 || end == optarg || *end != '\0' || !std::isfinite(o.delay) || o.delay < 0 ||
                    o.delay > GATHER_MOST_DELAY)
                    usage_error("--delay wants seconds from 0 to 3600");
                o.delay_given = true;
                break;
            }
            case kFull:
                o.full = true;
                break;
            case kConnect:
                o.fetch.connect_timeout_s = whole("--connect-timeout", optarg, 1, kMostTimeout);
                break;
            case kStall:
                o.fetch.stall_timeout_s = whole("--stall-timeout", optarg, 1, kMostTimeout);
                break;
            case kRetries:
                o.fetch.retries = static_cast<int>(whole("--retries", optarg, 0, kMostRetries));
                break;
            case 'v':
                o.verbose = true;
                break;
            case kVersion:
                std::printf("vestigor-gather %s\n", VESTIGOR_VERSION);
                std::exit(0);
            case 'h':
                std::fputs(kUsage, stdout);
                std::exit(0);
            default:
                usage_error(option_problem(c, argv[optind - 1], kLong));
        }
    }
    // Exactly one operand must remain after the options: none gives "no sites file given", and two
    // or more give "one sites file only".
    if (optind + 1 != argc) usage_error(optind == argc ? "no sites file given" : "one sites file only");
    o.sites_file = argv[optind];
    if (o.out_dir.empty()) usage_error("no output folder given (-o DIR)");
    return o;
}

// An existing path counts as success, so reruns reuse DIR and DIR/.state; the mode is 0755 before
// the umask.
bool make_dir(const std::string& dir) { return mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST; }

std::string rate(int64_t count, int64_t ms) {
    char text[32];
    // Count per second with one decimal: 50 folders in 2000 ms gives "25.0"; ms of 0 or less gives
    // "0.0" instead of dividing by zero.
    std::snprintf(text, sizeof text, "%.1f", ms > 0 ? static_cast<double>(count) * 1000.0 / static_cast<double>(ms) : 0.0);
    return text;
}

std::string site_line(const Site& site, const GatherStats& s, int64_t ms) {
    return site.url + ": " + std::to_string(s.folders) + " folders (" + std::to_string(s.fetched) + " listed, " +
           std::to_string(s.unchanged) + " unchanged), " + std::to_string(s.entries) + " entries, " +
           std::to_string(s.skipped) + " left out, " + std::to_string(s.requests) + " requests, " +
           rate(s.folders, ms) + " folders/s";
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    std::vector<Site> sites;
    std::vector<std::string> problems;
    // read_sites fails when any line has a problem, so every problem is printed and the run stops
    // with 2 before any site is contacted.
    if (!read_sites(o.sites_file, &sites, &problems)) {
        for (const std::string& p : problems) std::fprintf(stderr, "vestigor-gather: %s\n", p.c_str());
        return 2;
    }
    if (sites.empty()) usage_error(o.sites_file + " lists no site");
    // DIR/.state holds what each site's run keeps for the next one, which is read back unless
    // --full is given; both folders must exist before gathering starts.
    if (!make_dir(o.out_dir) || !make_dir(o.out_dir + "/.state")) {
        std::fprintf(stderr, "vestigor-gather: cannot make %s: %s\n", o.out_dir.c_str(), std::strerror(errno));
        return 2;
    }
    // libcurl and libxml2 are each set up once for the whole run and cleaned up just before the
    // exit status is returned.
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        std::fputs("vestigor-gather: cannot start libcurl\n", stderr);
        return 2;
    }
    xmlInitParser();
    // terminal: only a terminal gets the redrawn progress line and its clearing sequences. tell:
    // the per-site and total summary lines also appear with -v when stderr is not a terminal.
    const bool terminal = isatty(STDERR_FILENO) == 1;
    const bool tell = terminal || o.verbose;

    // Sites of one host go into one listing: grouped, in the file's order.
    std::vector<std::string> hosts;
    // std::map would sort the hosts, so hosts keeps first-appearance order. Example: sites
    // a.org/x, b.org and a.org/y give hosts [a.org, b.org], and the a.org group [x, y] goes into
    // one a.org.lst. The pointers stay valid because sites is not resized after this point.
    std::map<std::string, std::vector<Site*>> by_host;
    for (Site& s : sites) {
        // A global --delay replaces only the default, so a site's own delay= wins, as the usage
        // text says.
        if (o.delay_given && !s.delay_given) s.delay = o.delay;
        auto& group = by_host[s.listed_host()];
        if (group.empty()) hosts.push_back(s.listed_host());
        group.push_back(&s);
    }

    int failed_hosts = 0;
    int64_t all_entries = 0;
    const int64_t began = gather_now_ms();
    for (const std::string& host : hosts) {
        // One tree for each of the host's sites, kept until all of them are walked and then
        // written as a single listing.
        std::vector<SiteTree> trees(by_host[host].size());
        bool host_ok = true;
        for (size_t i = 0; i < by_host[host].size(); ++i) {
            const Site& site = *by_host[host][i];
            // With --full the previous tree is empty, so every folder is listed again.
            const SiteTree previous = o.full ? SiteTree() : load_state_file(state_path(o.out_dir, site), site);
            GatherStats stats;
            std::string problem;
            const int64_t started = gather_now_ms();
            int64_t shown = 0;
            const GatherProgress progress = [&](const GatherStats& s) {
                // Redraws at most every kProgressEveryMs and only on a terminal; "\r\033[K"
                // returns to the start of the line and clears it, so each update overwrites the
                // last.
                if (!terminal || gather_now_ms() - shown < kProgressEveryMs) return;
                shown = gather_now_ms();
                std::fprintf(stderr, "\r\033[K%s", site_line(site, s, shown - started).c_str());
            };
            const bool ok = gather_site(site, o.fetch, previous, &trees[i], &stats, &problem, progress);
            // Clears the last progress text so that the summary line starts on a clean line.
            if (terminal) std::fputs("\r\033[K", stderr);
            if (tell) std::fprintf(stderr, "%s\n", site_line(site, stats, gather_now_ms() - started).c_str());
            for (const std::string& n : stats.notes) std::fprintf(stderr, "vestigor-gather: %s: %s\n", host.c_str(), n.c_str());
            // A failed site marks its host failed and its state file is not replaced; the host's
            // remaining sites are still walked.
            if (!ok) {
                std::fprintf(stderr, "vestigor-gather: %s: %s failed: %s\n", host.c_str(), site.url.c_str(),
                             problem.c_str());
                host_ok = false;
                continue;
            }
            all_entries += stats.entries;
            std::string why;
            // Each successful site's state is saved at once, even when a later site of the same
            // host fails; a failed save is only reported and does not fail the host.
            if (!replace_file(state_path(o.out_dir, site),
                              [&](const TextSink& out) { write_state(site, trees[i], out); }, &why))
                std::fprintf(stderr, "vestigor-gather: %s\n", why.c_str());
        }
        // If any one site of a host failed, the host's existing .lst is left untouched instead of
        // being replaced by a listing that lacks that site.
        if (!host_ok) {
            ++failed_hosts;
            std::fprintf(stderr, "vestigor-gather: %s keeps its previous listing\n", host.c_str());
            continue;
        }
        std::vector<const SiteTree*> parts;
        for (const SiteTree& t : trees) parts.push_back(&t);
        std::string why;
        // Written from all the host's site trees in the sites file's order; a failure to write it
        // counts the host as failed.
        if (!replace_file(o.out_dir + "/" + host + ".lst", [&](const TextSink& out) { write_listing(parts, out); },
                          &why)) {
            std::fprintf(stderr, "vestigor-gather: %s\n", why.c_str());
            ++failed_hosts;
        }
    }
    if (tell)
        std::fprintf(stderr, "%zu hosts gathered, %d failed, %lld entries in %.1f s\n", hosts.size() - failed_hosts,
                     failed_hosts, static_cast<long long>(all_entries),
                     static_cast<double>(gather_now_ms() - began) / 1000.0);
    xmlCleanupParser();
    curl_global_cleanup();
    // Returns 1 when any host failed, whether from a site or from writing its listing, and 0
    // otherwise.
    return failed_hosts == 0 ? 0 : 1;
}
