// The index kept in PostgreSQL against the one in memory: the same requests
// give the same replies, octet for octet; hostile text in every field of a
// request reaches the database as data only; a database that goes away
// while the server runs, and comes back.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/process.h"
#include "tests/support/tempdir.h"
#include "tests/tools/ask_server.h"
#include "tests/tools/fixture.h"
#include "tests/tools/pg_cluster.h"
#include "text/qformat.h"
#include "text/regex.h"
#include "text/timestamp.h"
#include "tools/server/index_backend.h"
#include "tools/server/listing_dir.h"
#include "tools/server/pg_index.h"
#include "tools/server/protocol.h"

namespace {

// A fixed now for every load, so the way listing dates are parsed does not depend on when the
// tests run.
const int32_t kNow = time_from_stamp("19970301000000Z");

// Names that mean something to SQL, to LIKE or to COPY, and octets beyond ASCII.
constexpr const char* kOddListing =
    "/pub/odd:\n"
    "-rw-r--r-- 1 a b 10 Jun 15  1996 100%_done\\x.txt\n"
    "-rw-r--r-- 1 a b 11 Jun 15  1996 it's'; DROP TABLE entries; --\n"
    "-rw-r--r-- 1 a b 12 Jun 15  1996 tab\there\n"
    "-rw-r--r-- 1 a b 13 Jun 15  1996 caf\xe9.txt\n"
    "-rw-r--r-- 1 a b 14 Jun 15  1996 UPPER_lower.TXT\n"
    "-rw-r--r-- 1 a b 15 Jun 15  1996 abab\n"
    "-rw-r--r-- 1 a b 16 Jun 15  1996 the word.c\n"
    "-rw-r--r-- 1 a b 17 Jun 15  1996 README\n"
    "\n"
    "/pub/x');DELETE/**/FROM/**/hosts;--:\n"
    "-rw-r--r-- 1 a b 18 Jun 15  1996 emacs\n"
    "-rw-r--r-- 1 a b 19 Jun 15  1996 %\n";

// The load's result and report are not checked here; a listing that loads badly shows up only
// later, in the comparisons between the two indexes.
ArchiveIndex one_host(const std::string& host, const std::string& listing) {
    ArchiveIndex index;
    LoadReport r;
    index.load_listing_text(host, listing, kNow, &r);
    return index;
}

// A string as a Prospero request quotes it.
std::string quoted(const std::string& text) {
    // Every text the tests quote is far shorter than this 4096-octet buffer.
    char buf[4096];
    qformat(buf, sizeof buf, "%'s", text.c_str());
    return buf;
}

std::string request(const std::string& directory, const std::string& list_rest = "", const std::string& extra = "") {
    // Every request opens with the same version and unauthenticated lines. extra goes before
    // DIRECTORY (for example a PARAMETER line), and list_rest is appended to the LIST line, where
    // it carries a pattern such as " *.edu" or " E*".
    return "VERSION 5 aWdw(VESTIGOR_16_bit_1_1)\nAUTHENTICATE '' UNAUTHENTICATED nobody\n" + extra +
           "DIRECTORY ASCII " + quoted(directory) + "\nLIST ATTRIBUTES COMPONENTS" + list_rest + "\n";
}

std::string filter(const char* name, const std::vector<std::string>& words) {
    // Each FILTER line names one predefined filter and quotes every word as an argument; several
    // filters are added by joining their lines after the request.
    std::string line = std::string("FILTER DIRECTORY SERVER PRE PREDEFINED ") + name + " ARGS";
    for (const auto& w : words) line += " " + quoted(w);
    return line + "\n";
}

// One request checked against both indexes: the in-memory reply must contain contains, and unless
// links is -1, its summary must count exactly links links.
struct Case {
    std::string request;
    std::string contains;  // in the reply of both
    int links;             // -1: any number
};

class PgIndexTest : public ::testing::Test {
protected:
    // Tests skip rather than fail when no cluster could be made. Both indexes then get the same
    // three hosts in the same order, so host order agrees too.
    void SetUp() override {
        if (!cluster.skip_reason().empty()) GTEST_SKIP() << cluster.skip_reason();
        ASSERT_TRUE(cluster.create_database("vestigor"));
        std::string problem;
        // The database index reads its clock from fake_ms, which stays at 0 until a test sets it,
        // so back-off waits can be stepped exactly.
        pg = PgIndex::open(cluster.conninfo("vestigor"), &problem, [this] { return fake_ms.load(); });
        ASSERT_NE(pg, nullptr) << problem;
        // Log lines are kept so that tests can read the latest, such as the messages about losing
        // and reconnecting.
        pg->on_log = [this](const std::string& line) { log.push_back(line); };
        // Set before any host is loaded, because replace_host uses it for every host loaded
        // afterward.
        pg->rebuild_ratio = rebuild_ratio();
        for (const auto& [host, listing] : std::vector<std::pair<std::string, std::string>>{
                 {"ftp.museum.example", kMuseumListing},
                 {"mirror.example.edu", kOtherListing},
                 {"odd.example.org", kOddListing}})
            load(host, listing);
    }

    // Each host goes into both indexes from one parsed listing, and any failure ends the test, so
    // the two indexes never hold different hosts.
    void load(const std::string& host, const std::string& listing) {
        const ArchiveIndex one = one_host(host, listing);
        LoadReport a, b;
        ASSERT_TRUE(memory.replace_host(one, &a)) << a.problem;
        ASSERT_TRUE(pg->replace_host(one, &b)) << b.problem;
    }

    // Both replies; they must be equal, and show what the case says.
    void same(const Case& c, const ServerConfig& config) {
        // The request is printed with any failure, since one test checks many cases.
        SCOPED_TRACE(c.request);
        RequestSummary ms, ps;
        const std::string mine = handle_request(memory, config, c.request, &ms);
        const std::string theirs = handle_request(*pg, config, c.request, &ps);
        // The in-memory reply is the reference: the database reply must equal it octet for octet,
        // and contains and links are checked against it.
        EXPECT_EQ(theirs, mine);
        EXPECT_NE(mine.find(c.contains), std::string::npos) << mine;
        if (c.links >= 0) EXPECT_EQ(ms.links, c.links) << mine;
        // The link counts must agree even when the case accepts any number (-1).
        EXPECT_EQ(ps.links, ms.links);
    }

    // How hosts go into the database: by default into partitions made
    // anew while few, else (negative) into the partitions in place.
    virtual double rebuild_ratio() const { return PG_REBUILD_RATIO; }

    PgCluster cluster;
    std::unique_ptr<PgIndex> pg;
    MemoryIndex memory;
    // The index's clock in milliseconds. After a loss at 0, the back-off test moves it to 99, 100,
    // 299 and 300 to step through the waits.
    std::atomic<int64_t> fake_ms{0};
    std::vector<std::string> log;
};

// The tests that load hosts, with each way of putting them in.
class PgLoadTest : public PgIndexTest, public ::testing::WithParamInterface<double> {
protected:
    // Each loading test runs twice: once with PG_REBUILD_RATIO and once with -1, which loads into
    // the partitions in place.
    double rebuild_ratio() const override { return GetParam(); }
};
INSTANTIATE_TEST_SUITE_P(Loading, PgLoadTest, ::testing::Values(PG_REBUILD_RATIO, -1.0),
                         [](const ::testing::TestParamInfo<double>& p) {
                             // The two runs are named by the sign of the parameter.
                             return p.param < 0 ? std::string("InPlace") : std::string("NewPartitions");
                         });

// how goes into the path unchanged, so each case spells out all five fields, the match type letter
// last.
std::string match(const std::string& how, const std::string& text) { return request("ARCHIE/MATCH(" + how + ")/" + text); }

TEST_P(PgLoadTest, BothIndexesGiveTheSameReplies) {
    // One config serves both indexes, so any difference between replies comes from the index
    // alone.
    const ServerConfig config{"archie.test(1234)", "hello there"};
    // The names searched hold %, _, a backslash, a tab, quotes and an octet beyond ASCII. Each
    // must match the same way through the database's LIKE and regular-expression paths as in
    // memory. Limits, match types, filters and host browsing are covered too, along with their
    // errors.
    const Case cases[] = {
        {request("ARCHIE/MATCH(20,20,20,0,=)/README", "", "PARAMETER GET MOTD\n"), "ASCII '/pub/README'", 2},
        {match("20,20,20,0,=", "gnu"), "ARCHIE'/HOST/ftp.museum.example/pub/gnu'", 1},
        {match("20,20,20,0,=", "absent"), "NONE-FOUND\n", 0},
        {match("20,20,20,0,S", "emacs"), "LINK L FILE emacs-19.34.tar.gz", 7},
        {match("20,20,20,0,s", "emacs"), "LINK L FILE emacs ", 7},
        {match("20,20,20,0,S", "EMACS"), "LINK L FILE Emacs ", 7},
        {match("20,20,20,0,C", "Emacs"), "LINK L FILE Emacs ", 1},
        {match("3,20,20,0,c", "emacs"), "LINK L FILE emacs ", 3},
        {match("20,20,1,0,S", "emacs"), "LINK L FILE xemacs.tar", 5},
        {match("20,2,20,0,S", "emacs"), "LINK L FILE emacs-19.34.README", 3},
        {match("20,20,20,4,S", "emacs"), "LINK L FILE xemacs.tar", 3},
        {match("20,20,20,9,S", "emacs"), "NONE-FOUND", 0},
        {match("0,20,20,0,S", "emacs"), "NONE-FOUND", 0},
        {match("20,20,20,0,S", "100%_"), "LINK L FILE 100%_done\\x.txt", 1},
        {match("20,20,20,0,S", "%"), "LINK L FILE % ", 2},
        {match("20,20,20,0,S", "_"), "UPPER_lower.TXT", 2},
        {match("20,20,20,0,S", "\\x"), "100%_done", 1},
        {match("20,20,20,0,S", "CAF"), "caf\xe9.txt", 1},
        {match("20,20,20,0,S", "caf\xc9"), "NONE-FOUND", 0},  // case is folded in ASCII only
        {match("20,20,20,0,S", "tab\th"), "tab\there", 1},
        {match("20,20,20,0,C", "upper"), "NONE-FOUND", 0},
        {match("20,20,20,0,S", "upper_LOWER"), "UPPER_lower.TXT", 1},
        {match("20,20,20,0,=", "%"), "LINK L FILE % ", 1},
        {match("20,20,20,0,=", "it's'; DROP TABLE entries; --"), "DROP TABLE", 1},
        {match("20,20,20,0,r", "^e.*z$"), "emacs-19.34.tar.gz", 2},
        {match("20,20,20,0,R", "emacs$"), "LINK L FILE emacs ", 2},
        {match("20,20,20,0,r", "^[A-Z]"), "LINK L FILE README", 4},
        {match("20,20,20,0,r", "[^a-z.]lower"), "UPPER_lower", 1},
        {match("20,20,20,0,r", "\\(ab\\)\\1"), "LINK L FILE abab", 1},
        {match("20,20,20,0,r", "\\<word\\>"), "the word.c", 1},
        {match("20,20,20,0,r", "0+%_"), "100%_done", 1},
        {match("20,20,20,0,r", "^%$"), "LINK L FILE % ", 1},
        {match("20,20,20,0,r", "\\\\x\\."), "100%_done", 1},
        {match("20,20,20,0,r", "caf.\\.txt$"), "caf\xe9.txt", 1},
        {match("20,20,20,0,r", "z$"), "emacs-19.34.tar.gz", 2},
        {match("20,20,20,0,r", "$"), "NONE-FOUND", 0},
        {match("20,20,20,0,r", "."), "LINK L FILE", 20},
        {match("20,20,20,0,r", "\\("), "ERROR Unmatched \\(\n", 0},
        {match("20,20,20,0,r", ""), "ERROR empty regular expression", 0},
        {match("20,20,20,0,q", "x"), "ERROR unknown match type q", 0},
        {request("ARCHIE/MATCH(20,20,20,0,S)/emacs") + filter("AR_DOMAIN", {"edu"}), "mirror.example.edu", 1},
        {request("ARCHIE/MATCH(20,20,20,0,S)/emacs") + filter("AR_DOMAIN", {"museum.example", "org"}), "odd.example.org", 6},
        {request("ARCHIE/MATCH(20,20,20,0,S)/emacs") + filter("AR_PATHCOMP", {"X11"}), "xemacs.tar", 1},
        {request("ARCHIE/MATCH(20,20,20,0,S)/e") + filter("AR_PATHCOMP", {"GNU", "odd"}), "emacs-19.34.README", 12},
        {request("ARCHIE/MATCH(20,20,20,0,s)/README") + filter("AR_DOMAIN", {"example"}) + filter("AR_PATHCOMP", {"pub"}), "README", 2},
        {request("ARCHIE/HOST"), "LINK L DIRECTORY odd.example.org", 3},
        {request("ARCHIE/HOST", " *.edu"), "LINK L DIRECTORY mirror.example.edu", 1},
        {request("ARCHIE/HOST/ftp.museum.example/pub/gnu"), "emacs-19.34.tar.gz", 4},
        {request("ARCHIE/HOST/ftp.museum.example/pub/gnu", " E*"), "Emacs", 1},
        {request("ARCHIE/HOST/ftp.museum.example/pub/gnu", " (^e.*z$)"), "emacs-19.34.tar.gz", 1},
        {request("ARCHIE/HOST/ftp.museum.example/"), "LINK L DIRECTORY pub ", 1},
        {request("ARCHIE/HOST/odd.example.org/pub/odd"), "DROP TABLE entries", 8},
        {request("ARCHIE/HOST/odd.example.org/pub/x');DELETE/**/FROM/**/hosts;--"), "LINK L FILE % ", 2},
        {request("ARCHIE/HOST/mirror.example.edu"), "NONE-FOUND", 0},
        {request("ARCHIE/HOST/nowhere/pub"), "FAILURE NOT-FOUND no host nowhere in this index\n", 0},
        {request("ARCHIE/HOST/ftp.museum.example/pub/none"), "FAILURE NOT-FOUND no directory /pub/none", 0},
        {request("SOMEWHERE/ELSE"), "FAILURE NOT-FOUND", 0},
    };
    // None of these requests changes the index, so the cases can run in any order against the
    // three hosts loaded in SetUp.
    for (const Case& c : cases) same(c, config);

    // A reply that would grow too long is an error from both.
    ServerConfig small = config;
    // Both searches below give replies longer than 1000 octets, so both indexes must give the size
    // error rather than a cut reply.
    small.max_reply_octets = 1000;
    same({match("20,20,20,0,S", "e"), "ERROR reply too large", 0}, small);
    same({request("ARCHIE/HOST/odd.example.org/pub/odd"), "ERROR reply too large", 0}, small);

    // A host replaced keeps its place; a new one comes last.
    load("mirror.example.edu", "/other:\n-rw-r--r-- 1 a b 5 Jun 15  1996 emacs-20.7.tar.gz\n");
    // new.example.net is added after the replaced mirror, so it must be listed as the fourth host.
    load("new.example.net", "/:\n-rw-r--r-- 1 a b 6 Jun 15  1996 emacs.new\n");
    same({match("20,20,20,0,S", "emacs-"), "INTERNET-D mirror.example.edu ASCII '/other/emacs-20.7.tar.gz'", 3}, config);
    same({match("20,20,20,0,S", "emacs.n"), "new.example.net", 1}, config);
    same({request("ARCHIE/HOST"), "LINK L DIRECTORY new.example.net", 4}, config);
    // The mirror's old /mirror/gnu directory must be gone once its listing is replaced.
    same({request("ARCHIE/HOST/mirror.example.edu/mirror/gnu"), "FAILURE NOT-FOUND", 0}, config);
}

// A search whose names are too many to look each up walks the entries in
// answer order; one whose few names are found many times takes their
// entries by batches. Both answer as the index in memory does.
TEST_P(PgLoadTest, ManyNamesOrNamesFoundManyTimesGiveTheSameReplies) {
    // PG_NAME_CANDIDATES + 500 distinct names on one host make a broad search match more names
    // than the database looks up one by one. The 600 directories each hold README: one name found
    // 600 times.
    std::string listing = "/pub/many:\n";
    for (int i = 0; i < PG_NAME_CANDIDATES + 500; ++i)
        listing += "-rw-r--r-- 1 a b " + std::to_string(i) + " Jun 15  1996 Common-" + std::to_string(i) + ".txt\n";
    for (int d = 0; d < 600; ++d)
        listing += "\n/pub/again/d" + std::to_string(d) + ":\n-rw-r--r-- 1 a b 7 Jun 15  1996 README\n";
    // big.example is loaded after the three SetUp hosts, so it comes later in answer order.
    load("big.example", listing);
    // A smaller host, in another partition, that holds none of big.example's
    // common names: a search looks there first, and learns that its names
    // are many only from reading them.
    std::string other = "/pub/other:\n";
    for (int i = 0; i < 400; ++i)
        other += "-rw-r--r-- 1 a b " + std::to_string(i) + " Jun 15  1996 Other-" + std::to_string(i) + ".dat\n";
    // small.example's 400 names share no stem with big.example's names.
    load("small.example", other);
    // This checks that the two hosts' names landed in different partitions, which the search order
    // described above needs.
    ASSERT_EQ(cluster.query("vestigor", "SELECT count(DISTINCT part) FROM names WHERE name IN ('Common-1.txt', "
                                        "'Other-1.dat')"),
              "2");
    // No MOTD text: these cases check only matching.
    const ServerConfig config{"archie.test(1234)", ""};
    // Limits of 300 stop most cases short of all their matches, so the order of the first 300
    // decides the reply. The 5000 case reaches the very last name.
    const Case cases[] = {
        {match("300,300,300,0,S", "common-"), "Common-0.txt", 300},
        // Every one of the names: more than are read before the walk.
        {match("5000,5000,5000,0,S", "common-"), "Common-" + std::to_string(PG_NAME_CANDIDATES + 499) + ".txt",
         PG_NAME_CANDIDATES + 500},
        {match("300,300,300,0,S", "e"), "LINK L FILE", 300},
        {match("300,300,300,0,C", "Common-4"), "Common-4.txt", 300},
        {match("300,300,300,0,r", "^Common-[0-9]*7\\.txt$"), "Common-7.txt", 300},
        {match("300,300,300,0,s", "readme"), "/pub/again/d200/README", 300},
        {match("300,300,300,0,s", "Common-1"), "Common-1.txt", 300},
        {request("ARCHIE/MATCH(300,300,300,0,S)/e") + filter("AR_PATHCOMP", {"again"}), "/pub/again/d0/README", 300},
        {request("ARCHIE/MATCH(300,300,300,0,S)/txt") + filter("AR_DOMAIN", {"edu"}), "notes.txt", 1},
    };
    // Each case is compared in full, so the order of the batched and walked results must equal the
    // in-memory order.
    for (const Case& c : cases) same(c, config);
}

TEST_F(PgIndexTest, HostileTextInEveryFieldIsOnlyData) {
    // Counts taken before the attempts, so the final checks can show that nothing was removed and
    // exactly one entry was added.
    const std::string entries = cluster.query("vestigor", "SELECT count(*) FROM entries");
    const std::string hosts = cluster.query("vestigor", "SELECT count(*) FROM hosts");
    ASSERT_EQ(hosts, "3");
    const std::vector<std::string> attempts = {
        "'; DROP TABLE entries; --",
        "x' OR '1'='1",
        "\\'; DELETE FROM hosts; --",
        "%' OR name LIKE '%",
        "$1); DROP TABLE dirs; --",
        "\"; TRUNCATE hosts CASCADE; --",
        "e'||(SELECT pg_sleep(5))||'",
    };
    // A config with an empty MOTD; only the reply bodies matter here.
    const ServerConfig config{"h", ""};
    for (const std::string& a : attempts) {
        SCOPED_TRACE(a);
        // Every match type gets each text. contains is empty and links is -1 because only equality
        // with memory matters for these.
        for (const char* type : {"S", "s", "C", "c", "=", "r", "R"})
            same({match(std::string("20,20,20,0,") + type, a), "", -1}, config);
        // The text is also used as a domain filter, then as a path-component filter; neither
        // matches any host, so both replies are NONE-FOUND.
        same({request("ARCHIE/MATCH(20,20,20,0,S)/emacs") + filter("AR_DOMAIN", {a}), "NONE-FOUND", 0}, config);
        same({request("ARCHIE/MATCH(20,20,20,0,S)/emacs") + filter("AR_PATHCOMP", {a}), "NONE-FOUND", 0}, config);
        // The text goes into the host name, the directory and the list pattern in turn. Each must
        // end as an ordinary not-found or empty reply.
        same({request("ARCHIE/HOST/" + a + "/pub"), "FAILURE NOT-FOUND no host", 0}, config);
        same({request("ARCHIE/HOST/ftp.museum.example/pub" + a), "FAILURE NOT-FOUND no directory", 0}, config);
        same({request("ARCHIE/HOST/ftp.museum.example/pub", " " + quoted(a)), "NONE-FOUND", 0}, config);
        same({request("ARCHIE/HOST", " " + quoted(a)), "NONE-FOUND", 0}, config);
    }
    // And in a listing: host, directory and file names go in with COPY.
    const std::string evil_host = "x');DROP/**/TABLE/**/hosts;--";
    // The host, directory and file names contain quotes, a backslash and SQL keywords, and they
    // must be stored as plain text.
    load(evil_host, "/a'b\\c:\n-rw-r--r-- 1 a b 5 Jun 15  1996 '); DROP TABLE entries; --\n");
    // The reply doubles each single quote inside the quoted path, and the backslash comes back as
    // one octet.
    same({match("20,20,20,0,=", "'); DROP TABLE entries; --"), "ASCII '/a''b\\c/''); DROP TABLE entries; --'", 1},
         config);
    // One more host and one more entry, the evil host's single file, show that nothing was deleted
    // or dropped.
    EXPECT_EQ(cluster.query("vestigor", "SELECT count(*) FROM hosts"), "4");
    EXPECT_EQ(cluster.query("vestigor", "SELECT count(*) FROM entries"), std::to_string(std::stoi(entries) + 1));
}

TEST_P(PgLoadTest, ASearchSeesAHostWhollyOldOrWhollyNew) {
    // Two listings of one host with the same number of entries and no name
    // in common; a search for either stem while the host is replaced again
    // and again finds all of one listing or none of it.
    constexpr int kEntries = 1500;
    // One directory, 1500 entries each, and stems that never overlap: a host replaced only partly
    // would give a hit count other than 0 or 1500.
    std::string a = "/d:\n", b = "/d:\n";
    for (int i = 0; i < kEntries; ++i) {
        a += "-rw-r--r-- 1 a b 5 Jun 15  1996 alpha-" + std::to_string(i) + "\n";
        b += "-rw-r--r-- 1 a b 5 Jun 15  1996 beta-" + std::to_string(i) + "\n";
    }
    // Both listings are parsed once and reused for every replacement.
    const ArchiveIndex listings[2] = {one_host("flip.example", a), one_host("flip.example", b)};
    // The in-memory index is held to the same rule by the same loop, as a reference.
    for (IndexBackend* index : {static_cast<IndexBackend*>(&memory), static_cast<IndexBackend*>(pg.get())}) {
        LoadReport r;
        ASSERT_TRUE(index->replace_host(listings[0], &r));
        std::atomic<bool> done{false};
        std::thread writer([&] {
            // Twelve rounds alternate: odd rounds load listings[1] and even rounds listings[0], so
            // the host ends as listings[0].
            for (int round = 1; round <= 12; ++round) {
                LoadReport report;
                EXPECT_TRUE(index->replace_host(listings[round % 2], &report)) << report.problem;
            }
            done = true;
        });
        int searches = 0;
        std::map<std::string, int> whole;  // searches that found a whole listing, by stem
        // Searching goes on while the writer works, and at least three rounds run even if the
        // writer finishes first.
        while (!done || searches < 3) {
            for (const char* stem : {"alpha-", "beta-"}) {
                MatchQuery q;
                q.type = 'S';
                q.text = stem;
                // 5000 is above 1500, so no limit can cut a whole listing short.
                q.max_hits = q.max_match = q.max_hits_pm = 5000;
                q.budget_ms = 60000;
                std::vector<IndexLink> hits;
                std::string error;
                ASSERT_EQ(index->match(q, &hits, &error), IndexResult::OK) << error;
                // Only 0 or exactly kEntries hits are allowed; any count in between means a search
                // saw the host halfway through a replacement.
                ASSERT_TRUE(hits.empty() || hits.size() == static_cast<size_t>(kEntries)) << hits.size() << " " << stem;
                if (!hits.empty()) ++whole[stem];
            }
            ++searches;
        }
        writer.join();
        // At least one search must find a whole listing, so an index that always answered nothing
        // would fail.
        EXPECT_GT(whole["alpha-"] + whole["beta-"], 0);
    }
}

TEST_F(PgIndexTest, AFollowedFolderGoesIntoTheDatabaseHostByHost) {
    const ServerConfig config{"h", ""};
    TempDir d;
    // Sets both the access and modification times, so each round's change is dated by the time
    // given here and not by the clock.
    auto write = [&d](const std::string& file, const std::string& text, time_t written) {
        d.write(file, text);
        const timespec times[2] = {{written, 0}, {written, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, d.file(file).c_str(), times, 0), 0);
    };
    const std::string entry = "-rw-r--r-- 1 a b 5 Jun 15  1996 ";
    write("a.example.lst", "/pub:\n" + entry + "one\n", kNow - 3600);
    write("b.example.lst", "/:\n" + entry + "two one\n", kNow - 3600);
    // Separate folder objects over one path, so the in-memory side and the database side are
    // updated independently of each other.
    ListingDirectory in_memory(d.path(), false), in_database(d.path(), false);
    // The database side removes the hosts whose listings are gone through this callback.
    auto drop = [this](const std::vector<std::string>& hosts, std::string* why) { return pg->remove_hosts(hosts, why); };
    std::vector<std::string> said;
    auto look = [&](ListingDirectory& database_folder) {
        std::vector<std::string> memory_log;
        bool failed = true;
        // The in-memory side rebuilds from its current snapshot and swaps the result in with set.
        memory.holder().set(in_memory.rebuild(*memory.snapshot(), kNow, &memory_log, &failed));
        EXPECT_FALSE(failed);
        said.clear();
        // said is cleared first and holds only the database side's log, so each round checks just
        // that round's lines.
        database_folder.update(pg.get(), drop, kNow, &said, &failed);
        EXPECT_FALSE(failed);
        for (const Case& c : {Case{match("20,20,20,0,S", "one"), "LINK L FILE one ", -1},
                              Case{request("ARCHIE/HOST"), "a.example", -1},
                              Case{request("ARCHIE/HOST/a.example/pub"), "LINK L FILE one ", -1}})
            same(c, config);
    };
    // The first round indexes both hosts: one log line for each.
    look(in_database);
    EXPECT_EQ(said.size(), 2u);

    // A changed listing replaces its host's entries, a new one adds its
    // host, a removed one takes its host out.
    write("a.example.lst", "/pub:\n" + entry + "one\n" + entry + "one more\n", kNow - 60);
    write("c.example.lst", "/:\n" + entry + "three one\n", kNow - 60);
    ASSERT_EQ(unlink(d.file("b.example.lst").c_str()), 0);
    // a.example's listing is dated later than before, c.example is new and b.example's file is
    // gone.
    look(in_database);
    std::string all;
    for (const std::string& line : said) all += line + "\n";
    EXPECT_NE(all.find("indexed a.example from"), std::string::npos) << all;
    EXPECT_NE(all.find("indexed c.example from"), std::string::npos) << all;
    EXPECT_NE(all.find("host b.example dropped"), std::string::npos) << all;
    // b.example must be gone from the hosts table itself, not only from the replies.
    EXPECT_EQ(cluster.query("vestigor", "SELECT count(*) FROM hosts WHERE name = 'b.example'"), "0");
    // Entries are read back by seq, so a.example gives its two names in listing order.
    EXPECT_EQ(cluster.query("vestigor", "SELECT string_agg(e.name, ',' ORDER BY e.seq) FROM entries e JOIN hosts h "
                                        "ON h.id = e.host_id WHERE h.name = 'a.example'"),
              "one,one more");

    // A server started again finds the hosts as their listings are, and
    // reads none of them again.
    ListingDirectory restarted(d.path(), false);
    // A new folder object over unchanged files: its hosts are already indexed as the listings
    // stand, so it logs nothing.
    look(restarted);
    EXPECT_TRUE(said.empty()) << said.front();
}

TEST_F(PgIndexTest, ALostDatabaseGivesAnErrorAndIsReconnectedWithBackOff) {
    const ServerConfig config{"h", ""};
    const std::string ask = match("20,20,20,0,S", "emacs");
    RequestSummary s;
    // The reply before the loss, kept so that the reply after reconnecting can be compared with it
    // whole.
    const std::string before = handle_request(*pg, config, ask, &s);
    ASSERT_EQ(s.links, 7) << before;
    const std::string unavailable = "ERROR the index is unavailable; try again later\n";

    // The cluster stops while pg still holds its connection; the next request must answer with the
    // error line.
    ASSERT_TRUE(cluster.stop());
    EXPECT_EQ(handle_request(*pg, config, ask, &s), unavailable);
    ASSERT_FALSE(log.empty());
    // The loss happens at fake time 0, so the first new attempt is due 100 ms later.
    EXPECT_NE(log.back().find("index database lost: "), std::string::npos) << log.back();
    EXPECT_NE(log.back().find("connecting again in 100 ms"), std::string::npos) << log.back();
    // Within the wait, no new attempt is made.
    fake_ms = 99;
    const size_t logged = log.size();
    EXPECT_EQ(handle_request(*pg, config, request("ARCHIE/HOST"), &s), unavailable);
    // No new log line means no connection attempt was made.
    EXPECT_EQ(log.size(), logged);
    // After it, an attempt that fails doubles the wait.
    fake_ms = 100;
    // A different request still makes the attempt: any request after the wait does.
    EXPECT_EQ(handle_request(*pg, config, request("ARCHIE/HOST/ftp.museum.example/pub"), &s), unavailable);
    ASSERT_EQ(log.size(), logged + 1);
    EXPECT_NE(log.back().find("still unreachable"), std::string::npos) << log.back();
    EXPECT_NE(log.back().find("connecting again in 200 ms"), std::string::npos) << log.back();

    ASSERT_TRUE(cluster.start());
    fake_ms = 299;
    // The failed attempt at 100 set a 200 ms wait, so until 300 nothing is tried, even though the
    // cluster is back.
    EXPECT_EQ(handle_request(*pg, config, ask, &s), unavailable);
    fake_ms = 300;
    // At 300 the request reconnects and answers exactly as before the loss.
    EXPECT_EQ(handle_request(*pg, config, ask, &s), before);
    EXPECT_EQ(log.back(), "index database connected again");
}

TEST_F(PgIndexTest, ASearchOutOfTimeIsTooCostlyOnBoth) {
    // Long names that pass the database's filter and keep the expression busy.
    std::string listing = "/slow:\n";
    // 200 names made of 200 'a's, then "qa" and a number: none has q followed by x or y, so the
    // pattern below fails on each name only after long backtracking.
    for (int i = 0; i < 200; ++i)
        listing += "-rw-r--r-- 1 a b 10 Jun 15  1996 " + std::string(200, 'a') + "qa" + std::to_string(i) + "\n";
    load("slow.example", listing);
    MatchQuery q;
    q.type = 'r';
    q.text = ".*.*.*.*q[xy]";
    q.max_hits = q.max_match = q.max_hits_pm = 20;
    // Both indexes must report the 50 ms limit in the same words.
    q.budget_ms = 50;
    for (IndexBackend* index : {static_cast<IndexBackend*>(&memory), static_cast<IndexBackend*>(pg.get())}) {
        std::vector<IndexLink> hits;
        std::string error;
        EXPECT_EQ(index->match(q, &hits, &error), IndexResult::TOO_COSTLY);
        EXPECT_EQ(error, "more than 50 ms of searching");
    }
    // The database's own statement_timeout: a budget spent before the
    // statement ends.
    q.type = 'S';
    q.text = "a";
    // A 1 ms budget on a short search may still finish in time. Either outcome passes, but a
    // finished search must have filled all 20 hits.
    q.budget_ms = 1;
    std::vector<IndexLink> hits;
    std::string error;
    const IndexResult r = pg->match(q, &hits, &error);
    EXPECT_TRUE(r == IndexResult::TOO_COSTLY || (r == IndexResult::OK && hits.size() == 20u)) << error;
}

// Whichever statement of a search the time limit stops, the search is too
// costly, not the database unavailable: here the look-up of the modes
// (made on a search's first rows) waits behind another session's lock.
TEST_F(PgIndexTest, ALaterStatementOutOfTimeIsTooCostly) {
    PGconn* holder = PQconnectdb(cluster.conninfo("vestigor").c_str());
    ASSERT_EQ(PQstatus(holder), CONNECTION_OK) << PQerrorMessage(holder);
    // The transaction stays open, so the exclusive lock on modes holds until the session ends.
    PGresult* locked = PQexec(holder, "BEGIN; LOCK TABLE modes IN ACCESS EXCLUSIVE MODE");
    EXPECT_EQ(PQresultStatus(locked), PGRES_COMMAND_OK) << PQresultErrorMessage(locked);
    PQclear(locked);
    std::string problem;
    // A new index with no fake clock or log, whose first search has to read modes and so waits
    // behind the lock.
    std::unique_ptr<PgIndex> fresh = PgIndex::open(cluster.conninfo("vestigor"), &problem);  // knows no mode yet
    ASSERT_NE(fresh, nullptr) << problem;
    MatchQuery q;
    q.type = 'S';
    q.text = "gnu";
    q.max_hits = q.max_match = q.max_hits_pm = 20;
    q.budget_ms = 300;
    std::vector<IndexLink> hits;
    std::string error;
    // The wait ends at the 300 ms budget and is reported as too costly, not as a lost database.
    EXPECT_EQ(fresh->match(q, &hits, &error), IndexResult::TOO_COSTLY);
    EXPECT_EQ(error, "more than 300 ms of searching");
    PQfinish(holder);  // the lock goes with the session
    hits.clear();
    // With the lock gone, the same index answers normally, so the timed-out statement left it
    // usable.
    EXPECT_EQ(fresh->match(q, &hits, &error), IndexResult::OK) << error;
    EXPECT_FALSE(hits.empty());
}

TEST_F(PgIndexTest, TheTablesAreMadeOnceAndCarryTheirVersion) {
    const std::string version = std::to_string(PG_SCHEMA_VERSION), later = std::to_string(PG_SCHEMA_VERSION + 1);
    // The version table holds the current version.
    EXPECT_EQ(cluster.query("vestigor", "SELECT version FROM vestigor_schema"), version);
    // Both parent tables have exactly PG_ENTRY_PARTITIONS children.
    for (const char* parent : {"entries", "names"})
        EXPECT_EQ(cluster.query("vestigor", "SELECT count(*) FROM pg_inherits WHERE inhparent = '" +
                                                std::string(parent) + "'::regclass"),
                  std::to_string(PG_ENTRY_PARTITIONS));
    // The trigrams are of the names, each once; the entries have their
    // hashes and their order.
    EXPECT_EQ(cluster.query("vestigor", "SELECT string_agg(tablename, ',') FROM pg_indexes WHERE indexdef LIKE "
                                        "'%gin_trgm_ops%' AND tablename IN ('entries', 'names')"),
              "names");
    // entries has two indexes of its own and no trigram index.
    EXPECT_EQ(cluster.query("vestigor", "SELECT count(*) FROM pg_indexes WHERE tablename = 'entries'"), "2");
    // Every partition has them, also those made anew by a load.
    for (const auto& [parent, indexes] : {std::pair<std::string, int>{"entries", 2}, {"names", 1}})
        EXPECT_EQ(cluster.query("vestigor", "SELECT count(*) FROM pg_inherits i JOIN pg_index x ON x.indrelid = "
                                            "i.inhrelid WHERE i.inhparent = '" + parent + "'::regclass"),
                  std::to_string(indexes * PG_ENTRY_PARTITIONS))
            << parent;
    // No relation whose name contains "next" is left after SetUp's loads.
    EXPECT_EQ(cluster.query("vestigor", "SELECT count(*) FROM pg_class WHERE relname LIKE '%next%'"), "0");
    std::string problem;
    // Opening again on tables already made succeeds and adds no second version row.
    EXPECT_NE(PgIndex::open(cluster.conninfo("vestigor"), &problem), nullptr) << problem;
    EXPECT_EQ(cluster.query("vestigor", "SELECT count(*) FROM vestigor_schema"), "1");

    // A newer version in the table must make open refuse, with a message that names both versions.
    cluster.query("vestigor", "UPDATE vestigor_schema SET version = " + later);
    EXPECT_EQ(PgIndex::open(cluster.conninfo("vestigor"), &problem), nullptr);
    EXPECT_EQ(problem, "the tables of the index are of version " + later + "; this program reads version " + version +
                           " (load the listings into a new database)");

    // A UTF8 database is refused, and the message names its encoding and locale.
    cluster.query("postgres", "CREATE DATABASE wide TEMPLATE template0 ENCODING 'UTF8' LC_COLLATE 'C' LC_CTYPE 'C'");
    EXPECT_EQ(PgIndex::open(cluster.conninfo("wide"), &problem), nullptr);
    EXPECT_NE(problem.find("the database uses encoding UTF8 and locale C"), std::string::npos) << problem;
}

// A database of the version before, whose entries had the trigram index
// themselves, gets its names when a program first opens it, and answers
// as before.
TEST_F(PgIndexTest, ADatabaseOfTheVersionBeforeGetsItsNames) {
    // pg is released so that the open below is the only index working on the altered tables.
    pg.reset();
    // Puts the tables into the previous version's form: no names table, a trigram index on
    // entries, and the version one lower.
    ASSERT_EQ(cluster.query("vestigor", "DROP TABLE names; CREATE INDEX entries_name_trgm ON entries USING gin "
                                        "(name gin_trgm_ops); UPDATE vestigor_schema SET version = " +
                                            std::to_string(PG_SCHEMA_VERSION - 1)),
              "");
    std::string problem;
    std::vector<std::string> said;
    // No clock, and a log callback that catches the upgrade message.
    pg = PgIndex::open(cluster.conninfo("vestigor"), &problem, {},
                       [&said](const std::string& line) { said.push_back(line); });
    ASSERT_NE(pg, nullptr) << problem;
    ASSERT_EQ(said.size(), 1u);  // before the wait, so that an operator knows what it is
    EXPECT_EQ(said[0], "the tables of the index are of version " + std::to_string(PG_SCHEMA_VERSION - 1) +
                           ": giving each partition its names, once (every entry is read)");
    // After the upgrade the table carries the current version.
    EXPECT_EQ(cluster.query("vestigor", "SELECT version FROM vestigor_schema"), std::to_string(PG_SCHEMA_VERSION));
    EXPECT_EQ(cluster.query("vestigor", "SELECT count(*) FROM pg_indexes WHERE indexdef LIKE '%gin_trgm_ops%'"),
              std::to_string(PG_ENTRY_PARTITIONS + 1));
    const ServerConfig config{"archie.test(1234)", ""};
    // The upgraded database still answers as memory does, for substring and word-boundary searches
    // alike.
    same({match("20,20,20,0,S", "emacs"), "LINK L FILE emacs-19.34.tar.gz", 7}, config);
    same({match("20,20,20,0,r", "\\<word\\>"), "the word.c", 1}, config);
}

// The server as a program.

TEST(PgServer, AnUnreachableDatabaseAtStartEndsTheServerNamingIt) {
    TempDir dir;
    struct {
        std::string db;
        std::string says;
    } cases[] = {
        {"host=" + dir.path() + " port=1 dbname=archie user=nobody password=hunter2",
         "vestigor-server: cannot use the index database user=nobody dbname=archie host=" + dir.path() + " port=1: "},
        {"postgresql://nobody:hunter2@/archie?host=" + dir.path() + "&port=1",
         "vestigor-server: cannot use the index database user=nobody dbname=archie host=" + dir.path() + " port=1: "},
        {"host='" + dir.path() + " password=hunter2", "vestigor-server: cannot use the index database (a connection string that is not understood: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.db);
        // No server listens on port 1 in a new temporary folder, so the database cannot be
        // reached.
        ChildProcess server(server_binary(), {"--backend", "postgresql", "--db", c.db, "--port", "0"});
        // Exit status 2 when the database cannot be used at start.
        EXPECT_EQ(server.wait(), 2);
        const std::string err = server.err();
        EXPECT_EQ(err.rfind(c.says, 0), 0u) << err;
        // More than a few octets after the prefix, so a reason follows it.
        EXPECT_GT(err.size(), c.says.size() + 5) << "a reason follows";
        // The password in the connection string must never reach the error output.
        EXPECT_EQ(err.find("hunter2"), std::string::npos) << err;
    }
}

TEST(PgServer, TheServerAnswersErrorsWhileTheDatabaseIsDownAndRecovers) {
    PgCluster cluster;
    if (!cluster.skip_reason().empty()) GTEST_SKIP() << cluster.skip_reason();
    ASSERT_TRUE(cluster.create_database("archie"));
    TempDir files;
    files.write("museum.lst", kMuseumListing);
    const std::string db = cluster.conninfo("archie");
    // A separate run with --load puts the listing into the database; it must exit with 0.
    ChildProcess loader(server_binary(), {"--backend", "postgresql", "--db", db, "--load",
                                          "ftp.museum.example=" + files.file("museum.lst")});
    ASSERT_EQ(loader.wait(60000), 0) << loader.err();
    EXPECT_NE(loader.err().find("indexed ftp.museum.example from "), std::string::npos) << loader.err();

    // The server then reads the database the loader filled.
    ServerProcess server({"--backend", "postgresql", "--db", db});
    const std::string ask = request("ARCHIE/MATCH(20,20,20,0,S)/emacs");
    const std::string before = ask_server(server.port(), ask);
    ASSERT_NE(before.find("LINK L FILE emacs-19.34.tar.gz"), std::string::npos) << before << server.log();

    ASSERT_TRUE(cluster.stop());
    // The first request after the stop gets the error line straight away.
    EXPECT_EQ(ask_server(server.port(), ask), "ERROR the index is unavailable; try again later\n");
    EXPECT_TRUE(server.wait_for_log("index database lost: ")) << server.log();
    ASSERT_TRUE(cluster.start());
    // The server tries again after a wait that grows while it fails; a
    // question now and then finds it back.
    std::string after;
    // Up to 300 tries, 100 ms apart (about 30 seconds), for the server's growing wait to let a
    // connection through.
    for (int tries = 0; tries < 300 && after != before; ++tries) {
        after = ask_server(server.port(), ask);
        if (after != before) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(after, before);
    // The reconnection must also be logged.
    EXPECT_TRUE(server.wait_for_log("index database connected again")) << server.log();
}

}  // namespace
