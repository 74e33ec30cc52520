// The real client against vestigor-server on a loopback port.
#include <poll.h>

#include <regex>
#include <string>
#include <vector>

#include "archie/archie.h"
#include "prospero/status.h"
#include "client/search_setup.h"
#include "tests/support/capture.h"
#include "tests/support/fake_clock.h"
#include "tests/support/process.h"
#include "tests/support/tempdir.h"
#include "tests/tools/fixture.h"
#include "transport/net.h"

namespace {

using V = std::vector<std::string>;

// Fixture for the tests that start vestigor-server on loopback. Each test fills the shared query q
// and drives it through run(), and q is reset after every test. The listing files are written
// before each test, and the transport state is reset on both sides so one test's leftovers cannot
// reach the next.
class AgainstServer : public ::testing::Test {
protected:
    void SetUp() override {
        files.write("museum.lst", kMuseumListing);
        files.write("mirror.lst", kOtherListing);
        ardp_reset_state();
        ardp_port_range = 0;
    }
    void TearDown() override {
        archie_query_reset(&q);
        ardp_reset_state();
    }

    // Builds the server's --listing arguments for both listing files and appends any extra server
    // options after them; for example, listings({"--refuse"}) yields five arguments: the four
    // listing arguments, then --refuse.
    std::vector<std::string> listings(std::vector<std::string> extra = {}) {
        std::vector<std::string> a = {"--listing", "ftp.museum.example=" + files.file("museum.lst"), "--listing",
                                      "mirror.example.edu=" + files.file("mirror.lst")};
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    }

    // Non-blocking with re-entry; when nothing arrives for a while the clock
    // jumps to the deadline, so retransmissions happen without waiting out
    // the time-out. The while is long enough that a server slowed down by a
    // busy machine is not taken for a lost packet.
    int16_t run(ARCHIE_QUERY* query, uint16_t first = AQ_KEEP_ORDER | AQ_NONBLOCKING) {
        // A busy machine may deliver a reply a packet per round, so the
        // rounds are bounded generously and the silent ones (each a jump to
        // a deadline) on their own.
        constexpr int kSilenceMs = 1000;
        // The loop stops when the query is no longer pending, after 100000 rounds, or after 60
        // silent rounds. A stalled query therefore costs at most about 60 seconds of real time.
        constexpr int kMostRounds = 100000;
        constexpr int kMostSilentRounds = 60;
        int16_t r = archie_query(query, first);
        for (int rounds = 0, silent = 0; r == AQ_PENDING && rounds < kMostRounds && silent < kMostSilentRounds;
             ++rounds) {
            // The poll waits up to a second for the socket to become readable; a return of 0 means
            // nothing arrived in that time.
            pollfd p{query->socket, POLLIN, 0};
            if (poll(&p, 1, kSilenceMs) == 0) {
                // Moving the fake clock to the query's deadline makes the next archie_query see
                // its time-out as reached, so it acts on it at once instead of after real seconds.
                fake_now = query->deadline.sec;
                ++silent;
            }
            // Only the first call carries the caller's flags, such as AQ_KEEP_ORDER or AQ_MOTD;
            // every later call only continues the pending query.
            r = archie_query(query, AQ_NONBLOCKING);
        }
        return r;
    }

    // q.host points into server_, so server_ must outlive the query and must not change while the
    // query runs. max_match follows max_hits, and max_hits_pm is fixed at 20.
    int16_t search(const ServerProcess& server, char type, const char* text, int max_hits = 20) {
        server_ = server.host_spec();
        q.host = server_.c_str();
        q.search_type = type;
        q.search_string = text;
        q.max_hits = static_cast<int16_t>(max_hits);
        q.max_match = q.max_hits;
        q.max_hits_pm = 20;
        return run(&q);
    }

    // Follows the VLINK list from q.results through next, so the names keep the order in which the
    // client stored the results.
    V result_names() const {
        V names;
        for (const VLINK* v = q.results; v != nullptr; v = v->next) names.emplace_back(v->name);
        return names;
    }

    FakeClock clock_;
    TempDir files;
    // Shared by every search in a test; each test resets it between searches so earlier settings
    // and results do not carry over.
    ARCHIE_QUERY q;
    std::string server_;
};

}  // namespace

// Each match type is checked against the names the two listings should give, in order. Names
// appear twice when both hosts hold the file.
TEST_F(AgainstServer, EveryMatchType) {
    ServerProcess server(listings());
    struct {
        char type;
        const char* text;
        V names;
    } cases[] = {
        {'=', "emacs", {"emacs"}},
        {'S', "EMACS-19", {"emacs-19.34.tar.gz", "emacs-19.34.README", "emacs-19.34.tar.gz"}},
        {'s', "emacs", {"emacs", "emacs-19.34.tar.gz", "emacs-19.34.README", "Emacs", "xemacs.tar", "emacs-19.34.tar.gz"}},
        {'C', "Emacs", {"Emacs"}},
        {'c', "Emacs", {"Emacs"}},
        {'r', "^[Ee]macs$", {"Emacs", "emacs"}},
        {'R', "^x", {"x11", "xemacs.tar"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(1, c.type) + " " + c.text);
        // Clears the previous case's search settings and results before the next search.
        archie_query_reset(&q);
        ASSERT_EQ(search(server, c.type, c.text), 0);
        EXPECT_EQ(result_names(), c.names);
    }
    archie_query_reset(&q);
    // An exact search for the tarball finds it on both hosts. The first link comes from the museum
    // host with its full path, and the second from the mirror.
    ASSERT_EQ(search(server, '=', "emacs-19.34.tar.gz"), 0);
    ASSERT_EQ(result_names().size(), 2u);
    char host[100];
    // archie_link_host writes the host into the 100-byte buffer, and its return value is compared.
    EXPECT_STREQ(archie_link_host(q.results, host, sizeof host), "ftp.museum.example");
    EXPECT_STREQ(archie_link_path(q.results), "/pub/gnu/emacs-19.34.tar.gz");
    EXPECT_STREQ(archie_link_host(q.results->next, host, sizeof host), "mirror.example.edu");
}

TEST_F(AgainstServer, LimitsRestrictionsListingAndMessageOfTheDay) {
    ServerProcess server(listings({"--motd", "Welcome to the museum"}));
    // A max_hits of 2 caps the result list at two, even though more names match.
    ASSERT_EQ(search(server, 'S', "emacs", 2), 0);
    EXPECT_EQ(result_names().size(), 2u);

    archie_query_reset(&q);
    // Restricting the domain to "edu" (a comma-separated list) leaves only the copy on
    // mirror.example.edu.
    archie_restrict(&q, "AR_DOMAIN", "edu", ',');
    ASSERT_EQ(search(server, 'S', "emacs"), 0);
    EXPECT_EQ(result_names(), V{"emacs-19.34.tar.gz"});

    archie_query_reset(&q);
    // A space-separated list of path components: only "x11" occurs in a path, so only xemacs.tar
    // passes.
    archie_restrict(&q, "AR_PATHCOMP", "x11 nothing", ' ');
    ASSERT_EQ(search(server, 'S', "emacs"), 0);
    EXPECT_EQ(result_names(), V{"xemacs.tar"});

    archie_query_reset(&q);
    fill_listing_query(&q, server.host_spec(), "ftp.museum.example", "/pub");
    // The priority is raised only for this listing and set back to 0 right after, so later queries
    // in the test run at the default.
    ardp_priority = 32765;
    ASSERT_EQ(run(&q), 0);
    ardp_priority = 0;
    EXPECT_EQ(result_names(), (V{"gnu", "x11", "README"}));
    EXPECT_STREQ(q.results->target, "DIRECTORY");

    archie_query_reset(&q);
    server_ = server.host_spec();
    q.host = server_.c_str();
    q.search_type = 'S';
    q.search_string = "zzz";
    // A search that matches nothing still brings back the message of the day when AQ_MOTD is given
    // on the first call.
    ASSERT_EQ(run(&q, AQ_KEEP_ORDER | AQ_NONBLOCKING | AQ_MOTD), 0);
    EXPECT_EQ(q.results, nullptr);
    ASSERT_NE(q.motd, nullptr);
    EXPECT_STREQ(q.motd, "Welcome to the museum");

    archie_query_reset(&q);
    fill_listing_query(&q, server.host_spec(), "ftp.museum.example", "/nowhere");
    // Listing a directory that does not exist fails with PERR_NOT_FOUND, and p_error_text names
    // both the directory and the host.
    EXPECT_EQ(run(&q), PERR_NOT_FOUND);
    EXPECT_STREQ(p_error_text, "no directory /nowhere on ftp.museum.example");
}

TEST_F(AgainstServer, BlockingMode) {
    ServerProcess server(listings());
    // A blocking wait uses the real clock.
    ardp_clock = ardp_clock_default;
    ardp_wait = ardp_wait_default;
    server_ = server.host_spec();
    q.host = server_.c_str();
    q.search_type = '=';
    q.search_string = "README";
    q.max_hits = q.max_match = q.max_hits_pm = 20;
    // Without AQ_NONBLOCKING, archie_query returns only with the final status, so no poll loop is
    // needed.
    EXPECT_EQ(archie_query(&q, AQ_KEEP_ORDER), 0);
    EXPECT_EQ(result_names(), V{"README"});
}

// Each fault option runs against a fresh server with a 100-line listing. The whole reply must
// still arrive complete and in order.
TEST_F(AgainstServer, FaultsTheClientSurvives) {
    struct {
        const char* name;
        std::vector<std::string> options;
    } cases[] = {
        {"drop", {"--drop", "30", "--seed", "2"}},
        {"duplicate", {"--duplicate", "100"}},
        {"reorder", {"--reorder"}},
        {"wait", {"--wait", "2"}},
        {"queue", {"--queue", "3,20"}},
        {"ack", {"--ack"}},
        {"delay", {"--delay", "200"}},
    };
    // An answer of about thirty packets for the faults to work on.
    std::string big;
    // Builds one hundred lines, named file-number-0 through file-number-99.
    for (int i = 0; i < 100; ++i) big += "-rw-r--r-- 1 a b 10 Jun 15  1996 file-number-" + std::to_string(i) + "\n";
    files.write("big.lst", "/data:\n" + big);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> options = {"--listing", "big.example=" + files.file("big.lst")};
        options.insert(options.end(), c.options.begin(), c.options.end());
        ServerProcess server(options);
        archie_query_reset(&q);
        // A max_hits of 100 asks for every line; on failure, the server's log is printed with the
        // assertion.
        ASSERT_EQ(search(server, 'S', "file-number", 100), 0) << server.log();
        EXPECT_EQ(result_names().size(), 100u);
        // The last name checks that the tail of the reply was neither lost nor reordered.
        EXPECT_EQ(result_names().back(), "file-number-99");
    }
}

// With --queue 3,20 and a 300 ms delay, the server reports a queue position while the reply is
// held back.
TEST_F(AgainstServer, QueueNotesReachThePendingQuery) {
    ServerProcess server(listings({"--queue", "3,20", "--delay", "300"}));
    server_ = server.host_spec();
    q.host = server_.c_str();
    q.search_type = '=';
    q.search_string = "README";
    q.max_hits = q.max_match = q.max_hits_pm = 20;
    int16_t r = archie_query(&q, 3);
    bool noted = false;
    // At most 100 polls of 50 ms each, so about five seconds of real time.
    for (int i = 0; i < 100 && r == AQ_PENDING; ++i) {
        pollfd p{q.socket, POLLIN, 0};
        poll(&p, 1, 50);
        r = archie_query(&q, 2);
        // noted latches: once the queue position 3 and the expected time 20 have been seen in q,
        // later rounds cannot unset it.
        noted = noted || (q.queue_pos == 3 && q.expected_time == 20);
    }
    EXPECT_TRUE(noted);
    EXPECT_EQ(r, 0);
}

TEST_F(AgainstServer, RefusalAndRedirect) {
    ServerProcess refusing(listings({"--refuse"}));
    // A refusing server ends the search with ARDP_REFUSED, not a result list.
    EXPECT_EQ(search(refusing, 'S', "x"), ARDP_REFUSED);

    ServerProcess target(listings());
    ServerProcess redirecting(listings({"--redirect", "127.0.0.1:" + std::to_string(target.port())}));
    archie_query_reset(&q);
    ASSERT_EQ(search(redirecting, '=', "README"), 0);
    EXPECT_EQ(result_names(), V{"README"});
    // The target's log shows that it served the query the redirecting server passed on, with the
    // default limits of 20.
    EXPECT_TRUE(target.wait_for_log("dir=ARCHIE/MATCH(20,20,20,0,=)/README links=1"));
}

TEST_F(AgainstServer, SeveralClientsAtOnce) {
    // The 100 ms delay keeps the six clients' requests overlapping at the server.
    ServerProcess server(listings({"--delay", "100"}));
    files.write("vestigor.ini", "[Default]\nNumPrivp=0\n");
    std::vector<std::unique_ptr<ChildProcess>> clients;
    for (int i = 0; i < 6; ++i)
        clients.push_back(std::make_unique<ChildProcess>(
            search_binary(), std::vector<std::string>{"-s", server.host_spec(), "-t", "exact", "README"}, files.path()));
    for (auto& c : clients) {
        // Each client must exit with 0; if not, its stderr is printed.
        EXPECT_EQ(c->wait(), 0) << c->err();
        EXPECT_NE(c->out().find("README"), std::string::npos);
    }
}

// The server checks everything before it indexes, says in one line what is
// wrong and does not start; what it starts with, it logs with the time.
TEST(ServerProgram, StartUpChecksAndTheLog) {
    TempDir files;
    files.write("museum.lst", kMuseumListing);
    const std::string tree = files.path();
    const std::string try_help = "Try 'vestigor-server --help' for more information.\n";
    // Each refused argument set must exit with status 2, print exactly the given line on stderr
    // and nothing on stdout. Usage errors add the try_help line; the directory errors do not.
    struct {
        std::vector<std::string> args;
        std::string err;
    } refused[] = {
        {{}, "vestigor-server: nothing to index: give --tree HOST=DIR, --listing HOST=FILE or --listing-dir DIR\n" + try_help},
        {{"--port", "0"}, "vestigor-server: nothing to index: give --tree HOST=DIR, --listing HOST=FILE or --listing-dir DIR\n" + try_help},
        {{"--tree", "h=" + tree, "--listen", "localhost"},
         "vestigor-server: --listen wants a dotted address such as 127.0.0.1 or 0.0.0.0, not localhost\n" + try_help},
        {{"--tree", "h=" + tree, "--port=70000"}, "vestigor-server: --port wants a number from 0 to 65535\n" + try_help},
        {{"--tree", "h=" + tree, "--po"}, "vestigor-server: option --po needs a value\n" + try_help},
        {{"--tree", "h=" + tree, "--re"}, "vestigor-server: ambiguous option --re\n" + try_help},
        {{"--tree", "h=" + tree, "stray"}, "vestigor-server: unexpected argument stray (options start with --)\n" + try_help},
        {{"--tree", "h=" + files.file("museum.lst")},
         "vestigor-server: directory tree " + files.file("museum.lst") + " is not a directory: it is a regular file\n"},
        {{"--tree", "h=" + files.file("absent")},
         "vestigor-server: cannot read directory tree " + files.file("absent") + ": No such file or directory\n"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.err);
        ChildProcess run(server_binary(), c.args);
        EXPECT_EQ(run.wait(), 2);
        EXPECT_EQ(run.err(), c.err);
        EXPECT_EQ(run.out(), "");
    }
    ChildProcess version(server_binary(), {"--version"});
    EXPECT_EQ(version.wait(), 0);
    // rfind with position 0 checks that the output starts with the program name.
    EXPECT_EQ(version.out().rfind("vestigor-server ", 0), 0u) << version.out();

    // --opt=value and prefixes; the log's lines begin with the time in UTC.
    ServerProcess server({"--listing=ftp.museum.example=" + files.file("museum.lst"), "--mot", "hi"});
    files.write("vestigor.ini", "[Default]\nNumPrivp=0\n");
    const std::string server_name = server.host_spec();
    // The client's domain, path and max-hits options must appear in the server's log line as
    // domains=, path= and limits=7,20,20.
    ChildProcess search(search_binary(), {"-s", server_name, "-d", "example,org", "-p", "gnu x11", "--max-hits", "7", "-e", "emacs"},
                        files.path());
    EXPECT_EQ(search.wait(), 0) << search.err();
    // Waits until the request's log line is written, so the log read next already holds it.
    ASSERT_TRUE(server.wait_for_log("error=-"));
    const std::string log = server.log();
    // Only the indexing line may start the log, so the pattern also accepts the very start of the
    // text.
    EXPECT_TRUE(std::regex_search(log, std::regex("(^|\n)\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ indexed ftp.museum.example")))
        << log;
    EXPECT_TRUE(std::regex_search(
        log, std::regex("\n\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ 127\\.0\\.0\\.1:\\d+ cid=\\d+ "
                        "dir=ARCHIE/MATCH\\(7,20,20,0,s\\)/emacs links=\\d+ ms=\\d+ search='emacs' "
                        "type=substring\\+exact-first limits=7,20,20 domains=example,org path=gnu,x11 error=-\n")))
        << log;
    // The unclosed bracket "[ab" makes the client exit with 2, and the server logs
    // error=malformed.
    ChildProcess refused_regex(search_binary(), {"-s", server_name, "-t", "regex", "[ab"}, files.path());
    EXPECT_EQ(refused_regex.wait(), 2);
    EXPECT_TRUE(server.wait_for_log("type=regex limits=20,20,20 error=malformed\n")) << server.log();
    // Listing a missing directory exits with 2. The server logs links=0 and error=not-found.
    ChildProcess missing(search_binary(), {"-s", server_name, "--list", "ftp.museum.example:/nope"}, files.path());
    EXPECT_EQ(missing.wait(), 2);
    EXPECT_TRUE(server.wait_for_log("dir=ARCHIE/HOST/ftp.museum.example/nope links=0 ms=")) << server.log();
    EXPECT_TRUE(server.wait_for_log("error=not-found\n")) << server.log();
}

TEST(ServerProgram, CommandLine) {
    ChildProcess help(server_binary(), {"--help"});
    EXPECT_EQ(help.wait(), 0);
    EXPECT_NE(help.out().find("--listing HOST=FILE"), std::string::npos);
    ChildProcess bad(server_binary(), {"--bogus"});
    EXPECT_EQ(bad.wait(), 2);
    EXPECT_NE(bad.err().find("unknown option --bogus"), std::string::npos);
    ChildProcess unreadable(server_binary(), {"--listing", "h=/no/such/file", "--port", "0"});
    EXPECT_EQ(unreadable.wait(), 2);
    EXPECT_NE(unreadable.err().find("cannot read listing /no/such/file"), std::string::npos);
    TempDir empty;
    ServerProcess first({"--tree", "here=" + empty.path()});
    // A second server on the port the first already holds must fail to listen and exit with 2.
    ChildProcess busy(server_binary(), {"--port", std::to_string(first.port()), "--tree", "here=" + empty.path()});
    EXPECT_EQ(busy.wait(), 2);
    EXPECT_NE(busy.err().find("cannot listen on"), std::string::npos);
    // SIGINT stops the first server with status 0, and it logs that it stopped.
    first.child().signal(SIGINT);
    EXPECT_EQ(first.child().wait(), 0);
    EXPECT_NE(first.log().find("stopped"), std::string::npos);
}

// A reply whose reading spans far more than the time-out (the clock moves a
// second for every batch the client reads) is not timed out, nor asked for
// again, while its packets keep coming.
TEST_F(AgainstServer, ALongReplyThatKeepsComingIsNotTimedOut) {
    std::string big;
    // 4000 lines, far more than one batch of packets.
    for (int i = 0; i < 4000; ++i) big += "-rw-r--r-- 1 a b 10 Jun 15  1996 file-number-" + std::to_string(i) + "\n";
    files.write("big.lst", "/data:\n" + big);
    ServerProcess server({"--listing", "big.example=" + files.file("big.lst")});
    DiagCapture diag(8);
    fill_listing_query(&q, server.host_spec(), "big.example", "/data");
    int16_t r = archie_query(&q, AQ_KEEP_ORDER | AQ_NONBLOCKING);
    int batches = 0;
    // Each batch moves the fake clock one second, whether or not anything arrived. More than 12
    // batches therefore means more than 12 fake seconds passed during the reply.
    for (; r == AQ_PENDING && batches < 5000; ++batches) {
        pollfd p{q.socket, POLLIN, 0};
        poll(&p, 1, 5000);
        fake_now += 1;
        r = archie_query(&q, AQ_NONBLOCKING);
    }
    ASSERT_EQ(r, 0) << server.log();
    EXPECT_EQ(result_names().size(), 4000u);
    EXPECT_GT(batches, 12);  // three times the time-out and more
    // Neither a time-out nor a request for the rest is logged, and the server resent nothing.
    EXPECT_FALSE(diag.contains("timed out"));
    EXPECT_FALSE(diag.contains("asking for the rest"));
    EXPECT_EQ(server.log().find("resends"), std::string::npos) << server.log();
}

// Lost reply packets are sent again from the mark the client reports, in
// order, so that a reply of some 6 000 lines completes under heavy loss with
// few time-outs. The clock jumps to each deadline, so time-outs cost nothing
// here but are counted.
TEST_F(AgainstServer, LostPacketsAreResentFromTheClientsMark) {
    std::string big;
    for (int i = 0; i < 1000; ++i) big += "-rw-r--r-- 1 a b 10 Jun 15  1996 file-number-" + std::to_string(i) + "\n";
    files.write("big.lst", "/data:\n" + big);
    struct {
        const char* name;
        std::vector<std::string> options;
        size_t most_timeouts;
    } cases[] = {
        {"10% lost", {"--drop", "10"}, 4},
        {"30% lost", {"--drop", "30"}, 8},
        {"reordered, 20% lost, 20% twice", {"--reorder", "--drop", "20", "--duplicate", "20"}, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixed seed makes the server drop the same packets on every run, so the time-out
        // bounds stay reproducible.
        std::vector<std::string> options = {"--listing", "big.example=" + files.file("big.lst"), "--seed", "3"};
        options.insert(options.end(), c.options.begin(), c.options.end());
        ServerProcess server(options);
        archie_query_reset(&q);
        DiagCapture diag(8);
        ASSERT_EQ(search(server, 'S', "file-number", 1000), 0) << server.log();
        EXPECT_EQ(result_names().size(), 1000u);
        size_t timeouts = 0;
        // A bool adds 1 for each diagnostic line that mentions a time-out.
        for (const auto& line : diag.lines()) timeouts += line.find("timed out") != std::string::npos;
        EXPECT_LE(timeouts, c.most_timeouts) << server.log();
        // Prints the count for each case, as information beyond the bound that is checked.
        std::printf("%s: %zu time-outs\n", c.name, timeouts);
    }
}

// A server that sends an unseen address only a first window asks for an
// acknowledgement; our client gives it at once, so the reply costs one round
// trip more and no time-out.
TEST_F(AgainstServer, AFirstWindowIsAcknowledgedAtOnce) {
    std::string big;
    for (int i = 0; i < 1000; ++i) big += "-rw-r--r-- 1 a b 10 Jun 15  1996 file-number-" + std::to_string(i) + "\n";
    files.write("big.lst", "/data:\n" + big);
    // With --trust none, the loopback client is an unseen address, so the server sends only a
    // first window and asks for an acknowledgement.
    ServerProcess server({"--listing", "big.example=" + files.file("big.lst"), "--trust", "none"});
    DiagCapture diag(8);
    ASSERT_EQ(search(server, 'S', "file-number", 1000), 0) << server.log();
    EXPECT_EQ(result_names().size(), 1000u);
    size_t timeouts = 0, asked = 0, acknowledged = 0;
    for (const auto& line : diag.lines()) {
        timeouts += line.find("timed out") != std::string::npos;
        asked += line.find("Ack requested") != std::string::npos;
        acknowledged += line.find("Acknowledging at once") != std::string::npos;
    }
    EXPECT_EQ(timeouts, 0u);
    // Exactly one request for an acknowledgement and one immediate answer, and no time-out.
    EXPECT_EQ(asked, 1u);
    EXPECT_EQ(acknowledged, 1u);
    EXPECT_EQ(server.log().find("resends"), std::string::npos) << server.log();
}
