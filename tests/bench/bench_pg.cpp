// The index in PostgreSQL against the index in memory, through the real
// server: synthetic archives whose file names come from the real ones on
// this machine (/usr/share/doc and the package file lists of dpkg), hosts
// of unequal size, directories as full as the real ones. Measures the
// loading rate and the database's size per entry, then p50 and p95 of 200
// searches of each kind against both.
//
//   bench_pg [POSTGRESQL_ENTRIES [MEMORY_ENTRIES]]   (defaults 10000000, 1000000)
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/tempdir.h"
#include "tests/tools/ask_server.h"
#include "tests/tools/pg_cluster.h"
#include "text/qformat.h"

namespace {

// Each kind of search is timed with this many texts, and the substring picker stops at this many.
constexpr int kQueries = 200;
// The host count is entries divided by this, with at least 4: the default 10 000 000 entries give
// 400 hosts, 1 000 000 give 40.
constexpr int kEntriesPerHost = 25000;  // on average; the sizes are unequal
// Caps how many entries the /usr/share/doc walk adds, directories' own names included, since the
// walk yields every entry.
constexpr size_t kMostDocNames = 200000;

// names holds file names with repeats, so common names are drawn more often; dirs holds each
// directory path with the number of files the package lists put in it.
struct Vocabulary {
    std::vector<std::string> names;
    std::vector<std::pair<std::string, int>> dirs;  // path, files in it
};

// Passing ec to both iterators means a missing or unreadable directory yields no names instead of
// throwing.
Vocabulary real_names() {
    Vocabulary v;
    std::map<std::string, int> dirs;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/var/lib/dpkg/info", ec)) {
        if (e.path().extension() != ".list") continue;
        std::ifstream in(e.path());
        for (std::string line; std::getline(in, line);) {
            const size_t slash = line.rfind('/');
            // Skips lines with no slash or ending in one; the name is what follows the last slash
            // and the rest counts toward that directory.
            if (slash == std::string::npos || slash + 1 >= line.size()) continue;
            v.names.push_back(line.substr(slash + 1));
            ++dirs[line.substr(0, slash)];
        }
    }
    size_t taken = 0;
    for (auto it = std::filesystem::recursive_directory_iterator("/usr/share/doc", ec);
         it != std::filesystem::recursive_directory_iterator() && taken < kMostDocNames; it.increment(ec), ++taken)
        v.names.push_back(it->path().filename().string());
    // A file straight under the root, such as "/x", gives an empty directory, which is left out.
    for (const auto& [path, n] : dirs)
        if (!path.empty()) v.dirs.emplace_back(path, n);
    return v;
}

// A real name, or (more often) one with another version: archives keep
// many releases of one package.
std::string variant(const std::string& name, std::mt19937& rng) {
    // Four draws in ten keep the name; otherwise a version goes before the extension: "README.gz"
    // may become "README-7.42.gz", and "COPYING" "COPYING-3.5".
    if (rng() % 10 < 4) return name;
    // The search starts at 1 so a leading dot, as in ".bashrc", is not taken for an extension.
    const size_t dot = name.find('.', 1);
    const std::string stem = name.substr(0, dot), ext = dot == std::string::npos ? "" : name.substr(dot);
    return stem + "-" + std::to_string(rng() % 20) + "." + std::to_string(rng() % 100) + ext;
}

// names follows the order the entries were written, host after host; the query kinds are drawn
// from it.
struct Archive {
    std::vector<std::pair<std::string, std::string>> hosts;  // name, listing file
    std::vector<std::string> names;                          // every entry's name
};

// Listings of `entries` entries in all, written to dir.
Archive generate(const Vocabulary& v, size_t entries, const std::string& dir, uint32_t seed) {
    std::mt19937 rng(seed);
    Archive a;
    // Host sizes fall off as 1/(h+1)^0.8, so the first host is the largest.
    const size_t hosts = std::max<size_t>(4, entries / kEntriesPerHost);
    std::vector<double> weight;
    for (size_t h = 0; h < hosts; ++h) weight.push_back(1.0 / std::pow(static_cast<double>(h + 1), 0.8));
    double total = 0;
    for (double w : weight) total += w;
    // With xmin 0 and xmax equal to the count, each weight is asked at i + 0.5, which the cast
    // turns back into i, so directory i is picked in proportion to its file count.
    std::discrete_distribution<size_t> pick_dir(v.dirs.size(), 0, static_cast<double>(v.dirs.size()),
                                                [&](double x) { return v.dirs[static_cast<size_t>(x)].second; });
    const char* tlds[] = {"edu", "org", "net", "com"};
    size_t made = 0;
    for (size_t h = 0; h < hosts; ++h) {
        // For h = 5 this gives "ftp5.mirror5.example.org".
        const std::string host = "ftp" + std::to_string(h) + ".mirror" + std::to_string(h % 7) + ".example." + tlds[h % 4];
        const std::string file = dir + "/" + host + ".lst";
        std::ofstream out(file);
        // Truncation loses a little on every host, so the last one takes the rest and the total is
        // exactly entries. Four hosts and 100 entries: weights 1, 0.574, 0.415, 0.330 (sum 2.319)
        // give 43, 24, 17 and then 16.
        const size_t want = h + 1 == hosts ? entries - made : static_cast<size_t>(entries * weight[h] / total);
        // Each block is a blank line, "path:", then up to as many files as the real directory
        // holds, cut short when the host is full; a host may repeat a directory.
        for (size_t n = 0; n < want;) {
            const auto& [path, count] = v.dirs[pick_dir(rng)];
            out << "\n" << path << ":\n";
            for (int i = 0; i < count && n < want; ++i, ++n) {
                std::string name = variant(v.names[rng() % v.names.size()], rng);
                out << "-rw-r--r--   1 ftp ftp " << (rng() % 10000000) << " Jun 15  2019 " << name << "\n";
                a.names.push_back(std::move(name));
            }
        }
        made += want;
        a.hosts.emplace_back(host, file);
    }
    return a;
}

// Renders the text through qformat's %' conversion, into a buffer of twice the text's length plus
// 16.
std::string quoted(const std::string& text) {
    std::vector<char> buf(text.size() * 2 + 16);
    qformat(buf.data(), static_cast<int32_t>(buf.size()), "%'s", text.c_str());
    return buf.data();
}

// The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values.
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string regex_escaped(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (std::string(".[]*+\\^$").find(c) != std::string::npos) out += '\\';
        out += c;
    }
    return out;
}

// label names the row and keys the timing maps; type is the character placed last in MATCH(...);
// texts are what is searched for.
struct Kind {
    std::string label;
    char type;
    std::vector<std::string> texts;
};

// Substrings of n characters, common (the most frequent in a sample) or rare
// (seen once in it).
std::vector<std::string> substrings(const std::vector<std::string>& names, size_t n, bool common, std::mt19937& rng) {
    // Counts every n-character window of 100 000 lowercased names drawn with repeats, so "common"
    // and "rare" are relative to this sample.
    std::unordered_map<std::string, int> count;
    for (size_t i = 0; i < 100000; ++i) {
        const std::string name = lower(names[rng() % names.size()]);
        for (size_t at = 0; at + n <= name.size(); ++at) ++count[name.substr(at, n)];
    }
    std::vector<std::pair<int, std::string>> all;
    // Windows holding a space, a tab or a quote are dropped.
    for (auto& [text, c] : count)
        if (text.find_first_of(" \t'") == std::string::npos) all.emplace_back(c, text);
    // Sorting the pairs in reverse puts the highest counts first, ties broken by text in reverse.
    std::sort(all.rbegin(), all.rend());
    std::vector<std::string> out;
    if (common) {
        for (size_t i = 0; i < all.size() && out.size() < kQueries; ++i) out.push_back(all[i].second);
    } else {
        // Rare texts are the windows seen exactly once, shuffled; either branch may give fewer
        // than kQueries when the sample has too few.
        std::vector<std::string> once;
        for (auto& [c, text] : all)
            if (c == 1) once.push_back(text);
        std::shuffle(once.begin(), once.end(), rng);
        for (size_t i = 0; i < once.size() && out.size() < kQueries; ++i) out.push_back(once[i]);
    }
    return out;
}

// One generator serves every kind in this order, so the same seed over another name list gives
// other texts but the same nine labels.
std::vector<Kind> kinds(const std::vector<std::string>& names, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<Kind> k;
    for (size_t n : {3, 5, 10}) {
        k.push_back({"substring " + std::to_string(n) + " common", 'S', substrings(names, n, true, rng)});
        k.push_back({"substring " + std::to_string(n) + " rare", 'S', substrings(names, n, false, rng)});
    }
    Kind c{"case-sensitive 5", 'C', {}}, e{"exact", '=', {}}, r{"regex ^abc.*xyz$", 'r', {}};
    while (c.texts.size() < kQueries) {
        const std::string& name = names[rng() % names.size()];
        // Five characters from the third on, taken from names of at least 8 characters without
        // space, tab or quote.
        if (name.size() >= 8 && name.find_first_of(" \t'") == std::string::npos) c.texts.push_back(name.substr(2, 5));
    }
    while (e.texts.size() < kQueries) e.texts.push_back(names[rng() % names.size()]);
    // A name "libfoo.so" gives "^lib.*\.so$": its first and last three characters, escaped.
    while (r.texts.size() < kQueries) {
        const std::string& name = names[rng() % names.size()];
        if (name.size() >= 8)
            r.texts.push_back("^" + regex_escaped(name.substr(0, 3)) + ".*" + regex_escaped(name.substr(name.size() - 3)) + "$");
    }
    k.push_back(c);
    k.push_back(e);
    k.push_back(r);
    return k;
}

// p50 and p95 are milliseconds; hits is the mean number of LINK lines per search.
struct Timing {
    double p50 = 0, p95 = 0;
    int failed = 0;
    double hits = 0;
};

Timing time_kind(int port, const Kind& kind) {
    std::vector<double> ms;
    Timing t;
    for (const std::string& text : kind.texts) {
        // The match limits are 100 each and the kind's character picks the kind of match; the
        // whole hsoname is quoted as one token.
        const std::string request = "VERSION 5 bench\nDIRECTORY ASCII " +
                                    quoted("ARCHIE/MATCH(100,100,100,0," + std::string(1, kind.type) + ")/" + text) +
                                    "\nLIST ATTRIBUTES COMPONENTS\n";
        const auto began = std::chrono::steady_clock::now();
        const std::string reply = ask_server(port, request, 30000);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count());
        // rfind with position 0 only tests for a prefix.
        if (reply.empty() || reply.rfind("ERROR", 0) == 0 || reply.rfind("FAILURE", 0) == 0) ++t.failed;
        // Counts the first "LINK " and every later one that starts a line.
        for (size_t at = reply.find("LINK "); at != std::string::npos; at = reply.find("\nLINK ", at + 1)) t.hits += 1;
    }
    // With 200 times p50 is the 101st fastest and p95 the 191st.
    std::sort(ms.begin(), ms.end());
    t.p50 = ms[ms.size() / 2];
    t.p95 = ms[ms.size() * 95 / 100];
    t.hits /= static_cast<double>(kind.texts.size());
    return t;
}

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
    // strtoull gives 0 for text that is not a number.
    const size_t pg_entries = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10000000;
    const size_t memory_entries = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1000000;
    PgCluster cluster("-c shared_buffers=1GB -c work_mem=64MB -c maintenance_work_mem=512MB -c max_wal_size=8GB");
    // A non-empty skip reason means no cluster could be started, so the run ends with status 1.
    if (!cluster.skip_reason().empty()) {
        std::fprintf(stderr, "no PostgreSQL cluster: %s\n", cluster.skip_reason().c_str());
        return 1;
    }
    cluster.create_database("archie");
    const std::string db = cluster.conninfo("archie");

    const Vocabulary v = real_names();
    std::printf("vocabulary: %zu real file names, %zu real directories\n", v.names.size(), v.dirs.size());
    TempDir files;
    const Archive big = generate(v, pg_entries, files.path(), 1);
    std::printf("PostgreSQL archive: %zu entries on %zu hosts\n", big.names.size(), big.hosts.size());

    // One host=listing argument per generated host, all loaded in one run of the server binary.
    std::vector<std::string> load = {"--backend", "postgresql", "--db", db, "--load"};
    for (const auto& [host, file] : big.hosts) load.push_back(host + "=" + file);
    const auto began = std::chrono::steady_clock::now();
    ChildProcess loader(server_binary(), load);
    if (loader.wait(3600000) != 0) {
        std::fprintf(stderr, "loading failed: %s\n", loader.err().c_str());
        return 1;
    }
    // The time covers the whole child process, from start to exit.
    const double load_s = seconds_since(began);
    std::printf("loading: %.1f s, %.0f entries per second (listings read, COPY, indexes built, ANALYZE)\n", load_s,
                static_cast<double>(big.names.size()) / load_s);
    // The loader's own account of where the time went.
    const std::string said = loader.err() + loader.out();
    // Prints the loader's whole line holding each mark: the line starts after the newline before
    // the mark, or at 0.
    for (const char* mark : {"listings read", "database loaded"}) {
        size_t at = said.find(mark);
        if (at != std::string::npos) at = said.rfind('\n', at) == std::string::npos ? 0 : said.rfind('\n', at) + 1;
        if (at != std::string::npos) std::printf("  %s\n", said.substr(at, said.find('\n', at) - at).c_str());
    }
    // Room taken, per entry: the entries' table, each kind of index on it,
    // and the directories with theirs.
    const double per_entry = static_cast<double>(big.names.size());
    // std::to_string of a double writes six decimals, which SQL takes as a numeric divisor.
    const std::string n = std::to_string(per_entry), of_entries = " WHERE i.inhparent = 'entries'::regclass";
    // Sizes are summed over the child tables listed in pg_inherits under entries, names and dirs;
    // indexes are grouped by access method and definition.
    const std::string rooms = cluster.query(
        "archie",
        "SELECT 'table ' || round((SELECT sum(pg_table_size(i.inhrelid)) FROM pg_inherits i" + of_entries + ") / " +
            n + ", 1) || ', ' || (SELECT string_agg(kind || ' index ' || round(o / " + n + ", 1), ', ') FROM "
            "(SELECT a.amname || ' on ' || pg_get_indexdef(x.indexrelid, 1, true) kind, "
            "sum(pg_relation_size(x.indexrelid)) o FROM pg_inherits i JOIN pg_index x ON x.indrelid = i.inhrelid "
            "JOIN pg_class c ON c.oid = x.indexrelid JOIN pg_am a ON a.oid = c.relam" + of_entries +
            " GROUP BY 1) k) || ', names ' || round((SELECT sum(pg_table_size(inhrelid)) FROM pg_inherits "
            "WHERE inhparent = 'names'::regclass) / " + n + ", 1) || ' with their trigram index ' || "
            "round((SELECT sum(pg_indexes_size(inhrelid)) FROM pg_inherits WHERE inhparent = 'names'::regclass) / " +
            n + ", 1) || ', directories ' || round((SELECT sum(pg_total_relation_size(inhrelid)) "
            "FROM pg_inherits WHERE inhparent = 'dirs'::regclass) / " + n + ", 1)");
    // pg_total_relation_size includes indexes and TOAST, so this is all the room the three
    // families take.
    const double octets = std::strtod(
        cluster.query("archie", "SELECT sum(pg_total_relation_size(inhrelid)) FROM pg_inherits WHERE inhparent IN "
                                "('entries'::regclass, 'names'::regclass, 'dirs'::regclass)").c_str(), nullptr);
    std::printf("database: %.0f octets per entry (entries, their names and directories with their indexes): %s\n",
                octets / per_entry, rooms.c_str());

    const std::vector<Kind> queries = kinds(big.names, 2);
    std::map<std::string, Timing> pg_times, memory_times;
    {
        ServerProcess server({"--backend", "postgresql", "--db", db});
        for (const Kind& k : queries) pg_times[k.label] = time_kind(server.port(), k);
    }
    // Seed 1 again, over fewer entries and hosts, so the host weights and names differ from the
    // large archive.
    const Archive small = generate(v, memory_entries, files.path(), 1);
    std::vector<std::string> listing;
    for (const auto& [host, file] : small.hosts) listing.insert(listing.end(), {"--listing", host + "=" + file});
    std::string memory_size;
    {
        ServerProcess server(listing);
        // Drawn from the small archive's names, so the texts differ but the labels match those in
        // queries, which is how the table pairs the rows.
        const std::vector<Kind> small_queries = kinds(small.names, 2);
        for (const Kind& k : small_queries) memory_times[k.label] = time_kind(server.port(), k);
        const std::string log = server.log();
        // The in-memory server reports its index size in a log line starting "index: "; if none is
        // found the text stays empty.
        const size_t at = log.find("index: ");
        if (at != std::string::npos) memory_size = log.substr(at, log.find('\n', at) - at);
    }
    std::printf("memory: %s\n\n", memory_size.c_str());
    // Rows follow the order of queries and look up both maps by label.
    std::printf("%-22s | PostgreSQL, %zu entries          | memory, %zu entries\n", "200 searches of", big.names.size(),
                small.names.size());
    std::printf("%-22s | p50 ms  p95 ms  hits  failed | p50 ms  p95 ms  hits  failed\n", "");
    for (const Kind& k : queries) {
        const Timing& p = pg_times[k.label];
        const Timing& m = memory_times[k.label];
        std::printf("%-22s | %6.1f  %6.1f  %4.0f  %6d | %6.1f  %6.1f  %4.0f  %6d\n", k.label.c_str(), p.p50, p.p95,
                    p.hits, p.failed, m.p50, m.p95, m.hits, m.failed);
    }
    return 0;
}
