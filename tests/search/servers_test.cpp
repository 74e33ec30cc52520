// The form's search of every server in the list at once, against our real
// servers on loopback (and silent peers for the time-outs), with the
// recording window and the controllable clock.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "search/multi_search.h"
#include "search/query_form.h"
#include "tests/search/fake_query_window.h"
#include "tests/support/canned_server.h"
#include "tests/support/fake_clock.h"
#include "tests/support/process.h"
#include "tests/support/tempdir.h"
#include "tests/support/udp_peer.h"
#include "text/diag.h"
#include "transport/ardp.h"
#include "transport/ardp_header.h"

namespace {

using V = std::vector<std::string>;

class Servers : public ::testing::Test {
protected:
    // A form whose server list holds servers, in this order.
    void start(const V& servers) {
        std::string settings = "[Archies]\n";
        for (size_t i = 0; i < servers.size(); ++i) settings += "s" + std::to_string(i) + "=" + servers[i] + "\n";
        settings += "[Default]\nSearchType=0\nExactFirst=0\nMaxHits=20\nMaxHitsPM=20\nMaxMatch=20\n"
                    "NonPrivp=2050\nNumPrivp=0\n";
        dir_.write("vestigor.ini", settings);
        w_.form = nullptr;
        form_ = std::make_unique<VestigorQuery>(w_, dir_.file("vestigor.ini"));
        w_.form = form_.get();
        form_->OnInitialUpdate();
    }

    void TearDown() override {
        if (form_) {
            form_->OnDestroy();
            form_.reset();
        }
        if (ardp_socket >= 0) net_close(ardp_socket);
        ardp_socket = -1;
        debug_level = 0;
    }

    // Searches all servers of the list for text and answers every lookup.
    void search_all(const std::string& text) {
        ASSERT_TRUE(w_.offersAll);  // the list names two or more servers
        w_.chooseServer(ALL_SERVERS_ENTRY);
        w_.searchFor = text;
        form_->OnSearch();
        ASSERT_TRUE(form_->MultiRunning());
        const std::vector<FakeQueryWindow::Lookup> lookups = w_.lookups;
        for (const auto& l : lookups) w_.completeLookup(l.handle);
    }

    std::string message_texts() const {
        std::string all;
        for (const auto& m : w_.messages) all += m.text + "\n--\n";
        return all;
    }

    TempDir dir_;
    FakeClock clock_;
    FakeQueryWindow w_;
    std::unique_ptr<VestigorQuery> form_;
};

// A tree for a server: host name = directory, with files in pub/.
std::string make_tree(TempDir& trees, const std::string& host, const V& files) {
    mkdir(trees.file(host).c_str(), 0755);
    mkdir(trees.file(host + "/pub").c_str(), 0755);
    for (const std::string& f : files) trees.write(host + "/pub/" + f, f);
    return host + "=" + trees.file(host);
}

}  // namespace

// Two servers answer, one is stopped: the answers are merged (a host and an
// entry both report appear once), each entry shows the server that reported
// it, the failure is one line of the status bar and part of the summary,
// and an expansion asks the server that reported the entry.
TEST_F(Servers, AnswersAreMergedAndAFailureIsReported) {
    TempDir trees;
    const std::string shared = make_tree(trees, "shared.example", {"data.common"});
    ServerProcess a({"--tree", make_tree(trees, "hosta", {"data.a", "READ.a"}), "--tree", shared});
    ServerProcess b({"--tree", make_tree(trees, "hostb", {"data.b", "READ.b"}), "--tree", shared});
    std::string stopped;
    {
        ServerProcess gone({"--tree", shared});
        stopped = gone.host_spec();
    }
    start({a.host_spec(), stopped, b.host_spec()});
    search_all("data");
    EXPECT_EQ(w_.lookups.size(), 3u);
    w_.run_timeline();

    ASSERT_FALSE(form_->RequestRunning());
    EXPECT_EQ(form_->LastOutcome(), VestigorQuery::Outcome::Answered);
    EXPECT_EQ(w_.texts(ctl::Hosts), (V{"hosta", "hostb", "shared.example"}));
    int links = 0;
    for (const VLINK* l = form_->Search().query.results; l != nullptr; l = l->next) ++links;
    EXPECT_EQ(links, 3);  // data.a, data.common once, data.b

    // The status bar: how many answered, and the one that failed.
    EXPECT_EQ(w_.messagePane.rfind("2 of 3 servers answered: ", 0), 0u) << w_.messagePane;
    EXPECT_NE(w_.messagePane.find(stopped + " failed: "), std::string::npos) << w_.messagePane;
    EXPECT_EQ(w_.messagePane.find('\n'), std::string::npos) << w_.messagePane;
    // The summary: a line per server.
    ASSERT_EQ(w_.messages.size(), 1u) << message_texts();
    EXPECT_EQ(w_.messages[0].text, a.host_spec() + ": 2 matches\n" + stopped + ": failed - " +
                                       w_.messagePane.substr(w_.messagePane.find(" failed: ") + 9) + "\n" +
                                       b.host_spec() + ": 2 matches");

    // Each entry names the server that reported it.
    w_.userSelects(ctl::Hosts, "hosta");
    EXPECT_EQ(w_.texts(ctl::Files), V{"data.a"});
    EXPECT_EQ(w_.detail(ctl::ReportedBy), a.host_spec());
    w_.userSelects(ctl::Hosts, "hostb");
    EXPECT_EQ(w_.detail(ctl::FileName), "FILE: data.b");
    EXPECT_EQ(w_.detail(ctl::ReportedBy), b.host_spec());
    // A download receives the entry's record, its server with it.
    form_->OnDownload();
    ASSERT_EQ(w_.entries.size(), 1u);
    EXPECT_EQ(w_.entries[0].host, "hostb");
    EXPECT_EQ(w_.entries[0].directory, "/pub");
    EXPECT_EQ(w_.entries[0].name, "data.b");
    EXPECT_EQ(w_.entries[0].server, b.host_spec());
    w_.userSelects(ctl::Hosts, "shared.example");
    EXPECT_EQ(w_.texts(ctl::Files), V{"data.common"});
    EXPECT_EQ(w_.detail(ctl::ReportedBy), a.host_spec());

    // Expansions: each host's directory is listed by the server that knows
    // it (the other one would not), and what it adds names that server.
    for (const auto& [host, server, more] : {std::tuple<std::string, std::string, std::string>{"hostb", b.host_spec(), "READ.b"},
                                             {"hosta", a.host_spec(), "READ.a"}}) {
        SCOPED_TRACE(host);
        w_.messages.clear();
        w_.userSelects(ctl::Hosts, host);
        form_->OnExpand();
        w_.run_events();
        ASSERT_FALSE(form_->RequestRunning());
        EXPECT_EQ(message_texts(), "");
        w_.userSelects(ctl::Files, more);
        EXPECT_EQ(w_.detail(ctl::FileName), "FILE: " + more);
        EXPECT_EQ(w_.detail(ctl::ReportedBy), server);
    }
    EXPECT_TRUE(w_.timers.empty());
    EXPECT_EQ(w_.watchedFd, -1);
    EXPECT_EQ(ardp_socket, -1);
}

// A list longer than one search asks: the servers beyond it are named in
// the summary as not asked, and the others are searched as usual.
TEST_F(Servers, ServersBeyondTheMostAreReportedAsNotAsked) {
    TempDir trees;
    ServerProcess a({"--tree", make_tree(trees, "hosta", {"data.a"})});
    std::string stopped_port;
    {
        ServerProcess gone({"--tree", make_tree(trees, "hostg", {"data.g"})});
        stopped_port = std::to_string(gone.port());
    }
    V servers = {a.host_spec()};
    for (size_t k = 2; servers.size() <= MULTI_SEARCH_MOST_SERVERS; ++k)
        servers.push_back("127.0.0." + std::to_string(k) + "(" + stopped_port + ")");
    const std::string beyond = servers.back();
    start(servers);
    search_all("data");
    EXPECT_EQ(w_.lookups.size(), MULTI_SEARCH_MOST_SERVERS);
    w_.run_timeline();

    ASSERT_FALSE(form_->RequestRunning());
    EXPECT_EQ(w_.texts(ctl::Hosts), V{"hosta"});
    ASSERT_EQ(w_.messages.size(), 1u) << message_texts();
    EXPECT_NE(w_.messages[0].text.find(beyond + ": failed - not asked: one search asks at most 32 servers at once"),
              std::string::npos)
        << w_.messages[0].text;
}

// Servers that never answer time out side by side: the search takes as
// long as one of them, not the sum; the server that answered keeps its
// results, and a search of one server behaves as before.
TEST_F(Servers, TheSearchTakesAsLongAsTheSlowestServer) {
    UdpPeer alone;
    start({alone.host_spec()});
    EXPECT_FALSE(w_.offersAll);  // one server is searched alone
    const int32_t t0 = fake_now;
    w_.chooseServer(alone.host_spec());
    w_.searchFor = "x";
    form_->OnSearch();
    w_.completeLookup(w_.lastLookup());
    w_.run_timeline(2000, 0);
    ASSERT_FALSE(form_->RequestRunning());
    EXPECT_EQ(form_->LastOutcome(), VestigorQuery::Outcome::Failed);
    const int32_t one = fake_now - t0;
    ASSERT_GT(one, 2);

    TempDir trees;
    ServerProcess real({"--tree", make_tree(trees, "hostr", {"x.txt"})});
    UdpPeer silent1, silent2;
    form_.reset();
    w_ = FakeQueryWindow{};
    start({silent1.host_spec(), real.host_spec(), silent2.host_spec()});
    const int32_t t1 = fake_now;
    search_all("x");
    // The real server's answer comes in real time; the silent ones are
    // waited for on the controllable clock.
    w_.run_timeline(4000, 50);
    ASSERT_FALSE(form_->RequestRunning());
    const int32_t all = fake_now - t1;
    std::fprintf(stderr, "[elapsed] one silent server %ds, three servers %ds\n", one, all);
    EXPECT_LE(all, one + 1);
    EXPECT_GE(all, one - 1);
    EXPECT_EQ(form_->LastOutcome(), VestigorQuery::Outcome::Answered);
    EXPECT_EQ(w_.texts(ctl::Hosts), V{"hostr"});
    EXPECT_EQ(w_.messagePane.rfind("1 of 3 servers answered: ", 0), 0u) << w_.messagePane;
    EXPECT_NE(w_.messagePane.find(silent1.host_spec() + " failed: "), std::string::npos) << w_.messagePane;
    EXPECT_NE(w_.messagePane.find("(and more)"), std::string::npos) << w_.messagePane;
    EXPECT_TRUE(w_.timers.empty());
    EXPECT_EQ(w_.watchedFd, -1);
}

// Every server fails: the results shown before stay, and the box says why
// for each; Abort stops every server at once.
TEST_F(Servers, NoAnswerKeepsTheResultsAndAbortStopsAll) {
    std::string gone1, gone2;
    {
        TempDir trees;
        ServerProcess s1({"--tree", make_tree(trees, "h", {"f"})});
        ServerProcess s2({"--tree", make_tree(trees, "h", {"f"})});
        gone1 = s1.host_spec();
        gone2 = s2.host_spec();
    }
    start({gone1, gone2});
    search_all("f");
    w_.run_timeline();
    ASSERT_FALSE(form_->RequestRunning());
    EXPECT_EQ(form_->LastOutcome(), VestigorQuery::Outcome::Failed);
    EXPECT_EQ(w_.messagePane, "The search failed on every server.");
    ASSERT_EQ(w_.messages.size(), 1u);
    EXPECT_EQ(w_.messages[0].text.rfind("No server answered.\n\n" + gone1 + ": failed - ", 0), 0u)
        << w_.messages[0].text;
    EXPECT_TRUE(w_.IsControlEnabled(ctl::Search));

    UdpPeer p1, p2;
    form_.reset();
    w_ = FakeQueryWindow{};
    start({p1.host_spec(), p2.host_spec()});
    search_all("f");
    Datagram r1, r2;
    ASSERT_TRUE(p1.receive(&r1));
    ASSERT_TRUE(p2.receive(&r2));
    EXPECT_EQ(w_.timers.size(), 2u);
    form_->OnAbort();
    Datagram a1, a2;
    ASSERT_TRUE(p1.receive(&a1));
    ASSERT_TRUE(p2.receive(&a2));
    EXPECT_EQ(a1.header_length(), ARDP_HDR_ABORT);
    EXPECT_EQ(a2.header_length(), ARDP_HDR_ABORT);
    EXPECT_FALSE(form_->RequestRunning());
    EXPECT_EQ(form_->LastOutcome(), VestigorQuery::Outcome::Aborted);
    EXPECT_EQ(w_.messagePane, "Aborted.");
    EXPECT_TRUE(w_.timers.empty());
    EXPECT_EQ(w_.watchedFd, -1);
    EXPECT_EQ(ardp_socket, -1);
}

// Two servers pass the search on to the same host name. The first search's
// lookup finds it, the second's fails; when the host passes the first
// search on to itself once more, it still goes to the address the first
// search's own lookup gave, not to the failure of the other.
TEST_F(Servers, AForwardLookupAnswersOnlyItsOwnSearch) {
    UdpPeer first, second, mirror;
    const std::string forward = "FORWARDED INTERNET-D mirror.example(" + std::to_string(mirror.port()) +
                                ") ASCII 'ARCHIE/MATCH(20,20,20,0,S)/gnu' 5 0\n";
    start({first.host_spec(), second.host_spec()});
    search_all("gnu");
    // Each server's forward in turn, until its host is being looked up.
    std::vector<int> handles;
    for (UdpPeer* server : {&first, &second}) {
        Datagram request;
        ASSERT_TRUE(server->receive(&request));
        send_reply(*server, request, forward);
        const size_t before = w_.lookups.size();
        for (int i = 0; i < 20 && w_.lookups.size() == before; ++i)
            if (w_.readable(300)) form_->OnGotPacket(0);
        ASSERT_EQ(w_.lookups.size(), before + 1);
        EXPECT_EQ(w_.lookups.back().name, "mirror.example");
        handles.push_back(w_.lastLookup());
    }
    w_.completeLookup(handles[0]);
    w_.completeLookup(handles[1], NET_HOST_NOT_FOUND);

    Datagram forwarded;
    ASSERT_TRUE(mirror.receive(&forwarded));
    send_reply(mirror, forwarded, forward);
    Datagram again;
    bool sent_again = false;
    for (int i = 0; i < 20 && !(sent_again = mirror.receive(&again, 0)); ++i)
        if (w_.readable(300)) form_->OnGotPacket(0);
    ASSERT_TRUE(sent_again);
    send_reply(mirror, again, "LINK L FILE gnu.tar INTERNET-D ftp.mirror.example ASCII /pub/gnu.tar 0\n");
    w_.run_timeline();
    EXPECT_FALSE(form_->MultiRunning());
    const VLINK* results = form_->Search().query.results;
    ASSERT_NE(results, nullptr);
    EXPECT_STREQ(results->host, "ftp.mirror.example");
    EXPECT_EQ(w_.messagePane.rfind("1 of 2 servers answered: ", 0), 0u) << w_.messagePane;
}
