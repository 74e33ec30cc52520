// Search sessions run together over the one socket, on the hand-moved
// clock: each ends on its own, and together they take as long as the
// slowest, not the sum.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/search_session.h"
#include "tests/support/canned_server.h"
#include "tests/support/fake_clock.h"
#include "tests/support/process.h"
#include "tests/support/tempdir.h"
#include "tests/support/udp_peer.h"
#include "tests/tools/fixture.h"
#include "transport/ardp.h"

namespace {

const SessionPorts kAnyPort{ARDP_DEFAULT_LOCAL_PORT, 0};  // the system chooses the local port

class Sessions : public ::testing::Test {
protected:
    void SetUp() override { ardp_reset_state(); }
    void TearDown() override {
        sessions.clear();
        ardp_reset_state();
    }

    // Starts a search for "emacs" at each server and runs them all; the
    // clock's seconds from the start to the end of each, by server.
    int32_t run(const std::vector<std::string>& servers) {
        const int32_t began = fake_now;
        std::vector<SearchSession*> running;
        for (const std::string& server : servers) {
            sessions.push_back(std::make_unique<SearchSession>(server));
            SearchSession& s = *sessions.back();
            EXPECT_EQ(s.resolve(), 0);
            s.callbacks.progress = [this](const SearchSession& session) { ++progress[session.server()]; };
            s.callbacks.ended = [this, began](const SearchSession& session) {
                EXPECT_EQ(ended.count(session.server()), 0u);  // once
                ended[session.server()] = fake_now - began;
            };
            SearchValues v;
            v.search_for = "emacs";
            s.prepare_search(v);
            EXPECT_EQ(s.start(SEARCH_PRIORITY, 0, kAnyPort), AQ_PENDING);
            running.push_back(&s);
        }
        EXPECT_EQ(run_sessions(running, 0, nullptr), SessionsEnd::Done);
        return fake_now - began;
    }
    std::vector<std::unique_ptr<SearchSession>> sessions;
    std::map<std::string, int32_t> ended;
    std::map<std::string, int> progress;
};

}  // namespace

TEST_F(Sessions, TogetherTheyTakeAsLongAsTheSlowest) {
    FakeClock clock(5000000);
    // How long a server that never answers takes alone.
    UdpPeer silent_alone;
    const int32_t alone = run({silent_alone.host_spec()});
    EXPECT_EQ(sessions.front()->code(), ARDP_TIMEOUT);
    ASSERT_GT(alone, 10);
    sessions.clear();
    ended.clear();

    // Our server answers at once; a second one only its first
    // retransmission; the third never.
    TempDir files;
    files.write("museum.lst", kMuseumListing);
    ServerProcess ours({"--listing", "ftp.museum.example=" + files.file("museum.lst")});
    UdpPeer late;
    int seen = 0;
    late.respond_in_background([&seen](UdpPeer& self, const Datagram& d) {
        if (d.field(3) == 0 || ++seen < 2) return;  // status packets, and the first sending
        send_reply(self, d, "LINK L FILE emacs INTERNET-D ftp.late.example ASCII /pub/emacs 0\n");
    });
    UdpPeer silent;
    const int32_t together = run({ours.host_spec(), late.host_spec(), silent.host_spec()});
    late.stop_background();

    EXPECT_TRUE(sessions[0]->answered());
    EXPECT_NE(sessions[0]->query().results, nullptr);
    EXPECT_TRUE(sessions[1]->answered());
    ASSERT_NE(sessions[1]->query().results, nullptr);
    EXPECT_STREQ(sessions[1]->query().results->host, "ftp.late.example");
    EXPECT_EQ(sessions[2]->code(), ARDP_TIMEOUT);
    EXPECT_LE(ended[ours.host_spec()], 1);
    EXPECT_GT(ended[late.host_spec()], 1);
    EXPECT_LT(ended[late.host_spec()], together);
    EXPECT_EQ(ended[silent.host_spec()], together);
    // As long as the slowest alone, not the sum of all.
    EXPECT_EQ(together, alone);
    EXPECT_LT(together, alone + ended[late.host_spec()]);
    EXPECT_GT(progress[silent.host_spec()], 0);
}

TEST_F(Sessions, OneGivenUpEndsOnceWithItsCode) {
    FakeClock clock(5000000);
    UdpPeer silent;
    sessions.push_back(std::make_unique<SearchSession>(silent.host_spec()));
    SearchSession& s = *sessions.back();
    ASSERT_EQ(s.resolve(), 0);
    int ends = 0;
    s.callbacks.ended = [&ends](const SearchSession&) { ++ends; };
    SearchValues v;
    v.search_for = "x";
    s.prepare_search(v);
    ASSERT_EQ(s.start(SEARCH_PRIORITY, 0, kAnyPort), AQ_PENDING);
    const int32_t began = fake_now;
    std::vector<SearchSession*> running{&s};
    EXPECT_EQ(run_sessions(running, began + 3, nullptr), SessionsEnd::OutOfTime);
    EXPECT_TRUE(s.pending());
    EXPECT_EQ(fake_now - began, 3);
    s.give_up(ARDP_TIMEOUT);
    s.give_up(ARDP_FAILURE);
    EXPECT_EQ(s.code(), ARDP_TIMEOUT);
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(run_sessions(running, 0, nullptr), SessionsEnd::Done);
}

namespace {

std::string forward_to(const std::string& host) {
    return "FORWARDED INTERNET-D " + host + " ASCII 'ARCHIE/MATCH(20,20,20,0,S)/emacs' 5 0\n";
}

// Moves s on until it stops waiting for the socket (answer, end or a name
// wanted); the fake wait moves the clock when nothing came.
int16_t advance(SearchSession& s) {
    constexpr int kRounds = 5;
    int16_t r = s.code();
    for (int i = 0; i < kRounds && r == AQ_PENDING; ++i) r = s.poll(ardp_wait(ardp_socket, 1) > 0);
    return r;
}

HOST_ENTRY loopback_entry() {
    HOST_ENTRY entry;
    EXPECT_EQ(net_resolve("127.0.0.1", &entry), 0);
    return entry;
}

}  // namespace

// A search that asked for AQ_RESOLVE_ASYNC hands the forward's host name
// back and sends nothing until the address is handed in; two searches whose
// forwards name the same host each go on with what they were given, even
// when the other's lookup of that name failed in between.
TEST_F(Sessions, ForwardNamesAreHandedBackAndEachSearchKeepsItsOwnAnswer) {
    FakeClock clock(5000000);
    UdpPeer first, second, mirror;
    const std::string mirror_host = "mirror.example(" + std::to_string(mirror.port()) + ")";
    SearchValues v;
    v.search_for = "emacs";
    for (UdpPeer* server : {&first, &second}) {
        sessions.push_back(std::make_unique<SearchSession>(server->host_spec()));
        SearchSession& s = *sessions.back();
        ASSERT_EQ(s.resolve(), 0);
        s.callbacks.ended = [this](const SearchSession& session) { ++progress[session.server()]; };
        s.prepare_search(v);
        ASSERT_EQ(s.start(SEARCH_PRIORITY, AQ_RESOLVE_ASYNC, kAnyPort), AQ_PENDING);
        Datagram request;
        ASSERT_TRUE(server->receive(&request));
        send_reply(*server, request, forward_to(mirror_host));
        EXPECT_EQ(advance(s), AQ_RESOLVE);
        EXPECT_TRUE(s.pending());
        EXPECT_TRUE(s.resolving());
        EXPECT_EQ(s.host_to_resolve(), "mirror.example");
        EXPECT_EQ(s.poll(true), AQ_RESOLVE);  // asked again: still waiting, nothing sent
    }
    SearchSession& a = *sessions[0];
    SearchSession& b = *sessions[1];
    EXPECT_TRUE(mirror.drain().empty());

    const HOST_ENTRY found = loopback_entry();
    EXPECT_EQ(a.host_resolved(&found, 0), AQ_PENDING);
    EXPECT_FALSE(a.resolving());
    EXPECT_EQ(b.host_resolved(nullptr, NET_HOST_NOT_FOUND), ARDP_BAD_HOSTNAME);
    EXPECT_EQ(b.code(), ARDP_BAD_HOSTNAME);
    EXPECT_EQ(progress[second.host_spec()], 1);

    // The mirror passes a on to itself once more: the name is known from
    // a's own lookup, not failed as b's was.
    Datagram forwarded;
    ASSERT_TRUE(mirror.receive(&forwarded));
    send_reply(mirror, forwarded, forward_to(mirror_host));
    EXPECT_EQ(advance(a), AQ_PENDING);
    EXPECT_FALSE(a.resolving());
    ASSERT_TRUE(mirror.receive(&forwarded));
    send_reply(mirror, forwarded, "LINK L FILE emacs INTERNET-D ftp.mirror.example ASCII /pub/emacs 0\n");
    EXPECT_EQ(advance(a), 0);
    ASSERT_TRUE(a.answered());
    ASSERT_NE(a.query().results, nullptr);
    EXPECT_STREQ(a.query().results->host, "ftp.mirror.example");
    EXPECT_EQ(progress[first.host_spec()], 1);
}
