// The server is no amplifier for forged requests: a first window to an
// address that has not answered, a budget per network, trusted networks,
// re-sends only of what is missing, and replies from the address each
// request came to. The ARDP layer runs in the test with a clock the test
// moves; the real server binary runs on loopback.
#include <arpa/inet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/process.h"
#include "tests/support/tempdir.h"
#include "tests/support/udp_peer.h"
#include "tests/tools/server_side.h"
#include "tools/server/ardp_server.h"
#include "transport/ardp_header.h"

namespace {

constexpr int kPacketText = 1250;
constexpr int64_t kMinute = 60000;

size_t octets_of(const std::vector<Datagram>& ds) {
    size_t n = 0;
    for (const auto& d : ds) n += d.bytes.size();
    return n;
}

bool asks_for_acknowledgement(const Datagram& d) {
    return d.header_length() >= 12 && (d.bytes[11] & ARDP_FLAG_ACK_REQUESTED) != 0;
}

// Loopback addresses other than 127.0.0.1 exist in the test's own network
// namespace; without them a test is skipped.
bool can_bind(const char* address) {
    sockaddr_in a{};
    const int fd = loopback_socket(&a, address);
    if (fd < 0) return false;
    close(fd);
    return true;
}

ServerLimits untrusted() {
    ServerLimits limits;
    limits.trusted.clear();
    return limits;
}

}  // namespace

// To an address that has not answered, a reply sends one packet, or as many
// as fit in twenty times the request's octets; the last of them asks for an
// acknowledgement. Nothing more goes however long the address stays silent.
TEST(FirstWindow, IsOnePacketOrTwentyTimesTheRequest) {
    struct {
        const char* name;
        size_t request_text;  // the request datagram is 9 octets more
        size_t reply;
        int window;
    } cases[] = {
        {"a 72-octet request: one packet", 63, 30 * kPacketText, 1},
        {"a 300-octet request: four packets", 291, 30 * kPacketText, 4},
        {"a reply of one packet goes whole", 63, 500, 1},
        {"a reply within the window goes whole", 291, 3 * kPacketText, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServerSide s({}, untrusted());
        s.reply_size = c.reply;
        UdpPeer client;
        const size_t request_octets = 9 + c.request_text;
        client.send(request_packet(5, 1, 1, std::string(c.request_text, 'q')), s.addr);
        s.pump(0);
        const std::vector<Datagram> got = client.drain();
        EXPECT_EQ(seqs(got), range(1, c.window));
        const size_t first_packet = got.empty() ? 0 : got[0].bytes.size();
        EXPECT_LE(octets_of(got), std::max(first_packet, SERVER_FIRST_WINDOW_FACTOR * request_octets));
        const int packets = static_cast<int>((c.reply + kPacketText - 1) / kPacketText);
        for (const auto& d : got)
            EXPECT_EQ(asks_for_acknowledgement(d), d.field(3) == c.window && c.window < packets) << d.field(3);
        // Silence: nothing more, however long.
        s.server->run_due(kMinute * 60);
        s.server->expire(kMinute * 60);
        EXPECT_TRUE(client.drain().empty());
    }
}

// The first datagram about the reply from its address and port - a status
// packet, the request again, or a new request under the same id - lets the
// rest go, and the address counts as answering for ten minutes from then.
TEST(FirstWindow, AnAnswerReleasesTheRestAndCountsForTenMinutes) {
    struct {
        const char* name;
        Bytes answer;
        std::vector<int> rest;
    } cases[] = {
        {"status packet", status_packet(6, 1), range(2, 30)},
        {"the request again", request_packet(6, 1, 1, "question", 1), range(2, 30)},
        {"a new request under the same id", request_packet(6, 1, 1, "another question"), range(1, 30)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServerSide s({}, untrusted());
        s.reply_size = 30 * kPacketText;
        UdpPeer client;
        client.send(request_packet(6, 1, 1, "question"), s.addr);
        s.pump(0);
        EXPECT_EQ(seqs(client.drain()), range(1, 1));
        client.send(c.answer, s.addr);
        s.pump(20);
        std::vector<int> got = seqs(client.drain());
        for (int64_t now = 20, next; (next = s.server->run_due(now)) >= 0; now = next) {
            const std::vector<int> more = seqs(client.drain());
            got.insert(got.end(), more.begin(), more.end());
        }
        const std::vector<int> tail = seqs(client.drain());
        got.insert(got.end(), tail.begin(), tail.end());
        EXPECT_EQ(got, c.rest);
        EXPECT_EQ(s.server->answered(), 1u);

        // Within ten minutes of that answer a new request gets everything.
        const int64_t answered_at = 20;
        client.send(request_packet(7, 1, 1, "question"), s.addr);
        s.pump(answered_at + SERVER_ANSWERED_MS - 1);
        EXPECT_EQ(client.drain().size(), static_cast<size_t>(std::min(30, SERVER_PACE_BURST)));
        // After them, a first window again.
        s.server->expire(answered_at + SERVER_ANSWERED_MS);
        EXPECT_EQ(s.server->answered(), 0u);
        client.send(request_packet(8, 1, 1, "question"), s.addr);
        s.pump(answered_at + SERVER_ANSWERED_MS);
        const std::vector<Datagram> window = client.drain();
        ASSERT_EQ(seqs(window), range(1, 1));
        EXPECT_TRUE(asks_for_acknowledgement(window[0]));
    }
}

// The table of answering addresses is bounded; the oldest go first.
TEST(FirstWindow, TheTableOfAnsweringAddressesIsBounded) {
    if (!can_bind("127.0.0.5")) GTEST_SKIP() << "127.0.0.5 cannot be bound here (no network namespace of our own)";
    ServerLimits limits = untrusted();
    limits.max_answered = 2;
    ServerSide s({}, limits);
    s.reply_size = 5 * kPacketText;
    std::vector<std::unique_ptr<UdpPeer>> peers;
    int64_t now = 0;
    for (const char* address : {"127.0.0.3", "127.0.0.4", "127.0.0.5"}) {
        peers.push_back(std::make_unique<UdpPeer>(address));
        peers.back()->send(request_packet(9, 1, 1, "q"), s.addr);
        s.pump(++now);
        peers.back()->send(status_packet(9, 1), s.addr);
        s.pump(++now);
        s.server->run_due(now + 100);
        EXPECT_EQ(seqs(peers.back()->drain()), range(1, 5)) << address;
        ASSERT_LE(s.server->answered(), 2u);
    }
    // 127.0.0.3 answered first and was forgotten; 127.0.0.5 is remembered.
    for (size_t i : {0u, 2u}) {
        peers[i]->send(request_packet(10, 1, 1, "q"), s.addr);
        s.pump(++now);
        EXPECT_EQ(peers[i]->drain().size(), i == 0 ? 1u : 5u) << i;
    }
}

// Octets are counted per /24 network: two addresses of one network share a
// budget, another network has its own. A request from a network over its
// budget gets one short wait note, and the network is logged once a minute
// while it stays over.
TEST(Budget, IsPerNetworkAndOverItARequestGetsAWaitNote) {
    if (!can_bind("127.0.1.2")) GTEST_SKIP() << "127.0.1.2 cannot be bound here (no network namespace of our own)";
    ServerLimits limits = untrusted();
    limits.peer_octets_burst = 20000;
    limits.peer_octets_per_second = 10000;
    limits.first_window_factor = 1000000;  // the window holds any reply: only the budget counts here
    ServerSide s({}, limits);
    s.reply_size = 1000 * kPacketText;
    UdpPeer a("127.0.0.2"), b("127.0.0.3"), other("127.0.1.2");
    a.send(request_packet(11, 1, 1, "q"), s.addr);
    s.pump(0);
    size_t to_network = octets_of(a.drain());
    EXPECT_LE(to_network, limits.peer_octets_burst);
    EXPECT_EQ(s.logged_count("network 127.0.0.0/24 is over its budget of 20000 octets at once and 10000 per second"),
              1u);

    auto ask = [&](UdpPeer& peer, uint16_t cid, int64_t now) {
        peer.send(request_packet(cid, 1, 1, "q"), s.addr);
        s.pump(now);
        return peer.drain();
    };
    // The other address of the network: one wait note, nothing else.
    const std::vector<Datagram> note = ask(b, 12, 0);
    ASSERT_EQ(note.size(), 1u);
    EXPECT_EQ(note[0].header_length(), 11);
    EXPECT_EQ(note[0].field(3), 0);
    EXPECT_EQ(note[0].field(9), 1);  // a packet's worth comes within a second
    EXPECT_EQ(s.seen.size(), 1u);    // and it was not even answered
    // Another network is not held up.
    EXPECT_EQ(ask(other, 13, 0).size(), 15u);  // its own burst: 15 packets of 1259 octets

    // A minute on, the network still over: at most the rate went to it, and
    // it is logged a second time only after the minute.
    for (int64_t now = 100; now <= 61000; now += 100) {
        s.server->run_due(now);
        to_network += octets_of(a.drain()) + octets_of(b.drain());
        other.drain();
        if (now == 30000) EXPECT_EQ(ask(b, 14, now).size(), 1u);
        if (now == 30000) EXPECT_EQ(s.logged_count("network 127.0.0.0/24"), 1u);
    }
    EXPECT_LE(to_network, limits.peer_octets_burst + 61 * limits.peer_octets_per_second + 2 * 11);
    EXPECT_GE(to_network, 61 * limits.peer_octets_per_second - 2 * kPacketText);
    EXPECT_EQ(s.logged_count("network 127.0.0.0/24"), 2u);
}

TEST(Trust, NetworksAreReadFromTheirText) {
    struct {
        const char* text;
        bool ok;
        uint32_t network, mask;
    } cases[] = {
        {"127.0.0.0/8", true, 0x7F000000u, 0xFF000000u},
        {"10.1.2.3/24", true, 0x0A010200u, 0xFFFFFF00u},
        {"192.168.1.7", true, 0xC0A80107u, 0xFFFFFFFFu},
        {"0.0.0.0/0", true, 0, 0},
        {"1.2.3.4/33", false},
        {"1.2.3.4/", false},
        {"1.2.3.4/-1", false},
        {"1.2.3.4/8x", false},
        {"localhost/8", false},
        {"", false},
        {"none", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TrustedNet n;
        ASSERT_EQ(parse_trusted_net(c.text, &n), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(n.network, c.network);
        EXPECT_EQ(n.mask, c.mask);
    }
}

// Loopback is trusted unless told otherwise: a reply larger than both the
// first window and the budget goes whole, paced only.
TEST(Trust, TrustedNetworksHaveNeitherWindowNorBudget) {
    ServerLimits limits;
    limits.peer_octets_burst = 5000;
    limits.peer_octets_per_second = 1;
    ServerSide s({}, limits);
    s.reply_size = 100 * kPacketText;
    UdpPeer client;
    client.send(request_packet(15, 1, 1, "q"), s.addr);
    s.pump(0);
    std::vector<int> got = seqs(client.drain());
    for (int64_t now = 0, next; (next = s.server->run_due(now)) >= 0; now = next) {
        const std::vector<int> more = seqs(client.drain());
        got.insert(got.end(), more.begin(), more.end());
        ASSERT_LT(next, 100);  // paced by milliseconds, never held by the budget
    }
    const std::vector<int> tail = seqs(client.drain());
    got.insert(got.end(), tail.begin(), tail.end());
    EXPECT_EQ(got, range(1, 100));
    EXPECT_FALSE(s.logged_with("over its budget"));
}

// Reports of what is missing - status packets or the request again - bring
// only the packets above the mark, each at most once per round trip however
// many reports come.
TEST(Resend, ReportsBringWhatIsMissingOncePerRoundTrip) {
    ServerSide s;
    s.reply_size = 10 * kPacketText;
    UdpPeer client;
    client.send(request_packet(16, 1, 1, "q"), s.addr);
    s.pump(0);
    EXPECT_EQ(seqs(client.drain()), range(1, 10));
    // Twenty reports of mark 4 at once (the round trip is 5 ms).
    for (int i = 0; i < 20; ++i)
        client.send(i % 2 == 0 ? status_packet(16, 4) : request_packet(16, 1, 1, "q", 4), s.addr);
    s.pump(5);
    EXPECT_EQ(seqs(client.drain()), range(5, 10));
    client.send(status_packet(16, 4), s.addr);
    s.pump(9);
    EXPECT_TRUE(client.drain().empty());
    client.send(status_packet(16, 7), s.addr);
    s.pump(10);
    EXPECT_EQ(seqs(client.drain()), range(8, 10));
    client.send(status_packet(16, 10), s.addr);
    s.pump(100);
    EXPECT_TRUE(client.drain().empty());
}

namespace {

std::string list_request(const std::string& directory) {
    return "VERSION 5 aWdw(VESTIGOR_16_bit_1_1)\nAUTHENTICATE '' UNAUTHENTICATED nobody\nDIRECTORY ASCII " + directory +
           "\nLIST ATTRIBUTES COMPONENTS\n";
}

// A client scripted from the protocol's description, on its own loopback
// socket: it sends a one-packet request, files reply packets by sequence
// number and acknowledges only when its time-out passes (4 seconds, doubled
// each time, 3 retries) or, when the server asked for it, at the end. Its
// clock is its own: when nothing arrives for a while it jumps to its
// deadline instead of waiting it out.
class WaitingClient {
public:
    explicit WaitingClient(const char* address = "127.0.0.1") {
        fd_ = loopback_socket(&address_, address);
        const int queue = 4 << 20;
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &queue, sizeof queue);
    }
    ~WaitingClient() { close(fd_); }
    WaitingClient(const WaitingClient&) = delete;
    WaitingClient& operator=(const WaitingClient&) = delete;

    void send_request(int port, uint16_t cid, const std::string& text, const char* to_address = "127.0.0.1") {
        cid_ = cid;
        server_ = sockaddr_in{};
        server_.sin_family = AF_INET;
        inet_pton(AF_INET, to_address, &server_.sin_addr);
        server_.sin_port = htons(static_cast<uint16_t>(port));
        request_ = request_packet(cid, 1, 1, text);
        send(request_);
        deadline_ = now_ + timeout_;
    }
    // Reads until nothing comes for quiet_ms once something came (the first
    // datagram may take up to first_ms); true when the reply is whole.
    bool read(int quiet_ms, int first_ms = kFirstMs) {
        unsigned char buf[2048];
        for (bool any = false; !complete(); any = true) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, any ? quiet_ms : first_ms) <= 0) return false;
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n < 9 || buf[0] > n) continue;
            ++datagrams_;
            octets_ += static_cast<size_t>(n);
            sources_.push_back(from.sin_addr.s_addr);
            if (buf[0] >= 12 && (buf[11] & ARDP_FLAG_ACK_REQUESTED) != 0) ack_pending_ = true;
            if (buf[0] >= 11 && ardp_get16(buf + 9) != 0) wait_ = ardp_get16(buf + 9);
            const int seq = ardp_get16(buf + 3);
            if (ardp_get16(buf + 5) != 0) total_ = ardp_get16(buf + 5);
            if (seq == 0) continue;
            if (packets_.emplace(seq, std::string(reinterpret_cast<char*>(buf) + buf[0], static_cast<size_t>(n - buf[0])))
                    .second) {
                const int before = through_;
                while (packets_.count(through_ + 1) != 0) ++through_;
                if (through_ > before) {  // progress resets the back-off
                    timeout_ = kTimeout;
                    retries_left_ = kRetries;
                }
            }
        }
        if (ack_pending_) send(status_packet(cid_, static_cast<uint16_t>(through_)));  // the final acknowledgement
        return true;
    }
    // Runs the request to its end: reads, and at each silence moves the
    // clock to the deadline and retransmits. True when the reply is whole.
    bool run(int quiet_ms = 1000) {
        while (!read(quiet_ms)) {
            if (retries_left_ == 0) return false;
            now_ = deadline_;
            --retries_left_;
            timeout_ *= 2;
            deadline_ = now_ + timeout_;
            ++timeouts_;
            send(status_packet(cid_, static_cast<uint16_t>(through_)));  // the server has the request
        }
        return true;
    }
    bool complete() const { return total_ > 0 && through_ >= total_; }
    int timeouts() const { return timeouts_; }
    int received_through() const { return through_; }
    int total() const { return total_; }
    int datagrams() const { return datagrams_; }
    size_t octets() const { return octets_; }
    int wait() const { return wait_; }
    size_t request_octets() const { return request_.size(); }
    const std::vector<uint32_t>& sources() const { return sources_; }
    std::string text() const {
        std::string t;
        for (const auto& [seq, piece] : packets_) t += piece;
        return t;
    }
    void acknowledge() { send(status_packet(cid_, static_cast<uint16_t>(through_))); }

private:
    static constexpr int kFirstMs = 10000;  // a server under a sanitizer is slow
    static constexpr int kTimeout = 4;
    static constexpr int kRetries = 3;
    void send(const Bytes& bytes) {
        sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&server_), sizeof server_);
    }
    int fd_ = -1;
    sockaddr_in address_{}, server_{};
    uint16_t cid_ = 0;
    Bytes request_;
    int64_t now_ = 0, deadline_ = 0;
    int timeout_ = kTimeout, retries_left_ = kRetries, timeouts_ = 0;
    std::map<int, std::string> packets_;
    int total_ = 0, through_ = 0, datagrams_ = 0, wait_ = 0;
    size_t octets_ = 0;
    bool ack_pending_ = false;
    std::vector<uint32_t> sources_;
};

class AgainstTheServer : public ::testing::Test {
protected:
    void SetUp() override {
        std::string text = "/data:\n";
        for (int i = 0; i < 5000; ++i) text += "-rw-r--r-- 1 a b 10 Jun 15  1996 file-number-" + std::to_string(i) + "\n";
        files.write("big.lst", text);
    }
    std::vector<std::string> serving(std::vector<std::string> extra) {
        std::vector<std::string> a = {"--listing", "big.example=" + files.file("big.lst")};
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    }
    TempDir files;
};

const std::string kSearch = list_request("ARCHIE/MATCH(5000,5000,5000,0,S)/file-number");

size_t links_in(const std::string& reply) {
    size_t n = 0;
    for (size_t at = reply.find("LINK "); at != std::string::npos; at = reply.find("LINK ", at + 1)) ++n;
    return n;
}

}  // namespace

// A source that never answers gets the first window and nothing more; one
// that answers gets the whole reply.
TEST_F(AgainstTheServer, ASilentSourceGetsTheFirstWindowAndAnAnsweringOneTheWhole) {
    ServerProcess server(serving({"--trust", "none"}));
    WaitingClient client;
    client.send_request(server.port(), 21, kSearch);
    EXPECT_FALSE(client.read(500));
    EXPECT_EQ(client.datagrams(), 2);  // 2 524 octets for a request of 133
    EXPECT_EQ(client.received_through(), 2);
    EXPECT_LE(client.octets(), std::max<size_t>(kPacketText + 12, SERVER_FIRST_WINDOW_FACTOR * client.request_octets()));
    EXPECT_GT(client.total(), 300);
    client.acknowledge();
    ASSERT_TRUE(client.read(2000)) << server.log();
    EXPECT_EQ(links_in(client.text()), 5000u);
}

// A client that acknowledges only at its time-out, as the protocol's
// description has it, completes the same search after exactly one.
TEST_F(AgainstTheServer, AClientThatWaitsForItsTimeOutCompletesAfterOne) {
    ServerProcess server(serving({"--trust", "none"}));
    WaitingClient client;
    client.send_request(server.port(), 22, kSearch);
    ASSERT_TRUE(client.run()) << server.log();
    EXPECT_EQ(client.timeouts(), 1);
    EXPECT_EQ(links_in(client.text()), 5000u);
    // Ten minutes are not over: the next search goes whole at once.
    WaitingClient again;
    again.send_request(server.port(), 23, kSearch);
    ASSERT_TRUE(again.run()) << server.log();
    EXPECT_EQ(again.timeouts(), 0);
}

// A network over its budget gets a wait note for a new request, and the
// server says so in its log.
TEST_F(AgainstTheServer, ANetworkOverItsBudgetGetsAWaitNote) {
    ServerProcess server(serving({"--trust", "none", "--peer-burst", "2000", "--peer-rate", "1"}));
    WaitingClient first;
    first.send_request(server.port(), 24, kSearch);
    first.read(300);
    EXPECT_EQ(first.datagrams(), 1);  // the first window, 1262 octets of 2000
    WaitingClient second;
    second.send_request(server.port(), 25, kSearch);
    second.read(300);
    EXPECT_EQ(second.datagrams(), 1);
    EXPECT_EQ(second.received_through(), 0);
    EXPECT_GE(second.wait(), 1);
    EXPECT_TRUE(server.wait_for_log("network 127.0.0.0/24 is over its budget of 2000 octets at once and 1 per second"))
        << server.log();
}

// --trust lifts the window and the budget; a bad --trust or budget is a
// usage error.
TEST_F(AgainstTheServer, TrustedNetworksGetWholeReplies) {
    ServerProcess server(serving({"--trust", "none", "--trust", "127.0.0.0/8", "--peer-burst", "2000"}));
    WaitingClient client;
    client.send_request(server.port(), 26, kSearch);
    ASSERT_TRUE(client.read(2000)) << server.log();
    EXPECT_EQ(client.timeouts(), 0);
    EXPECT_EQ(links_in(client.text()), 5000u);

    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--trust", "127.0.0.0/33"}, {"--trust", "loopback"}, {"--peer-rate", "0"}, {"--peer-burst", "x"},
             {"--peer-burst", "1261"}}) {
        ChildProcess bad(server_binary(), args);
        EXPECT_EQ(bad.wait(), 2) << args[0] << " " << args[1];
        EXPECT_NE(bad.err().find(args[0] + " wants"), std::string::npos) << bad.err();
    }
}

// Listening on every address, the server answers each request from the
// address it was sent to, so that clients that take replies only from the
// server's address get them.
TEST_F(AgainstTheServer, RepliesComeFromTheAddressTheRequestWentTo) {
    if (!can_bind("127.0.0.5")) GTEST_SKIP() << "127.0.0.5 cannot be bound here (no network namespace of our own)";
    // Every address must be loopback only, or the server would listen
    // beyond this machine.
    struct if_nameindex* all = if_nameindex();
    int interfaces = 0;
    for (struct if_nameindex* i = all; i != nullptr && i->if_index != 0; ++i) ++interfaces;
    if (all != nullptr) if_freenameindex(all);
    if (interfaces != 1 || if_nametoindex("lo") == 0)
        GTEST_SKIP() << "other interfaces than loopback: this needs the test's own network namespace";

    ServerProcess server(serving({"--listen", "0.0.0.0"}));
    for (const char* address : {"127.0.0.1", "127.0.0.5"}) {
        SCOPED_TRACE(address);
        WaitingClient client;
        client.send_request(server.port(), 27, list_request("ARCHIE/MATCH(5,5,5,0,S)/file-number-1"), address);
        ASSERT_TRUE(client.read(2000)) << server.log();
        in_addr expected{};
        inet_pton(AF_INET, address, &expected);
        ASSERT_FALSE(client.sources().empty());
        for (uint32_t source : client.sources()) EXPECT_EQ(source, expected.s_addr);
    }
    // Our own client, which takes replies only from the server's address.
    ChildProcess search(search_binary(), {"-s", "127.0.0.5(" + std::to_string(server.port()) + ")", "file-number-7"});
    EXPECT_EQ(search.wait(), 0) << search.err();
    EXPECT_NE(search.out().find("file-number-7"), std::string::npos);
}

// The pace of a reply follows its client: the last packet of a burst with
// more to come asks for the client's mark; a mark through it doubles the
// burst up to its cap, a mark below a packet that went out halves it (once
// for reports that come together) and brings what is missing.
TEST(Pace, GrowsWhileNothingIsLostAndHalvesOnAGap) {
    ServerLimits limits;
    limits.pace_burst = 4;
    limits.pace_max_burst = 16;
    limits.pace_min_burst = 2;
    ServerSide s({}, limits);
    s.reply_size = 60 * kPacketText;
    UdpPeer client;
    client.send(request_packet(26, 1, 1, "q"), s.addr);
    s.pump(0);
    auto burst = client.drain();
    ASSERT_EQ(seqs(burst), range(1, 4));
    for (const auto& d : burst) EXPECT_EQ(asks_for_acknowledgement(d), d.field(3) == 4) << d.field(3);
    struct Step {
        int64_t at;
        int mark;               // the client's status packet before the burst
        std::vector<int> sent;  // then the packets of the burst
    } steps[] = {
        {2, 4, range(5, 12)},   // doubled
        {4, 12, range(13, 28)}, // doubled to the cap
        {6, 28, range(29, 44)}, // held at the cap
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.at);
        client.send(status_packet(26, static_cast<uint16_t>(step.mark)), s.addr);
        s.pump(step.at - 1);
        EXPECT_TRUE(client.drain().empty()) << "an answered probe brings nothing again";
        s.pump(step.at);
        burst = client.drain();
        EXPECT_EQ(seqs(burst), step.sent);
        ASSERT_FALSE(burst.empty());
        EXPECT_TRUE(asks_for_acknowledgement(burst.back()));
    }
    EXPECT_EQ(s.server->pace_backoffs(), 0u);
    // Packet 41 went out and is missing: two reports of it at once halve
    // the burst once, and the burst from 41 on goes again.
    client.send(status_packet(26, 40), s.addr);
    client.send(status_packet(26, 40), s.addr);
    s.pump(7);
    EXPECT_EQ(seqs(client.drain()), range(41, 48));
    EXPECT_EQ(s.server->pace_backoffs(), 1u);
    EXPECT_EQ(s.logged_count("lacks packet 41 of 60: pace 16 -> 8 packets per 2 ms"), 1u);
    // Further gaps halve it down to its floor, not below.
    for (int64_t at : {20, 40}) {
        client.send(status_packet(26, 40), s.addr);
        s.pump(at);
        client.drain();
    }
    EXPECT_TRUE(s.logged_with("pace 8 -> 4"));
    EXPECT_TRUE(s.logged_with("pace 4 -> 2"));
    client.send(status_packet(26, 40), s.addr);
    s.pump(60);
    EXPECT_EQ(seqs(client.drain()), range(41, 42));
    EXPECT_EQ(s.server->pace_backoffs(), 3u);
}

// Over a path that loses one packet in ten, or turns each pass around, or
// both, a client that answers probes, asks for the rest when the last packet
// is in and reports its mark after a silence gets the whole reply. Losses
// halve the pace; a reply merely out of order is no loss; a clean path
// grows the pace to its cap.
TEST(Pace, ALossyPathLosesNothingAndSlowsThePace) {
    struct {
        const char* name;
        int drop_percent;
        bool reorder;
        bool backs_off;
        bool reaches_cap;
    } cases[] = {
        {"a clean path", 0, false, false, true},
        {"one packet in ten lost", 10, false, true, false},
        {"passes turned around", 0, true, false, false},
        {"lost and turned around", 10, true, true, false},
    };
    constexpr int kPackets = 300;
    constexpr int kCap = 64;  // within the test socket's receive queue
    constexpr int64_t kSilence = 40;  // the client's time-out, in ms of the test's clock
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FaultOptions faults;
        faults.drop_percent = c.drop_percent;
        faults.reorder = c.reorder;
        ServerLimits limits;
        limits.pace_max_burst = kCap;
        ServerSide s(faults, limits);
        s.reply_size = kPackets * kPacketText - 7;
        UdpPeer client;
        client.send(request_packet(27, 1, 1, "q"), s.addr);
        std::map<int, std::string> got;
        int through = 0, total = 0;
        size_t largest = 0;
        int64_t heard = 0, now = 0;
        for (; now < 20000 && (total == 0 || through < total); ++now) {
            s.pump(now);
            const auto ds = client.drain();
            largest = std::max(largest, ds.size());
            bool ask = false;
            for (const auto& d : ds) {
                if (d.field(3) == 0) continue;
                total = d.field(5);
                got.emplace(d.field(3), d.text());
                ask = ask || asks_for_acknowledgement(d) || d.field(3) == total;
            }
            while (got.count(through + 1) != 0) ++through;
            if (!ds.empty()) heard = now;
            if (total > 0 && through >= total) break;
            if (ask || now - heard >= kSilence) {
                client.send(status_packet(27, static_cast<uint16_t>(through)), s.addr);
                heard = now;
            }
        }
        ASSERT_EQ(total, kPackets);
        ASSERT_EQ(through, kPackets) << "at " << now << " ms";
        std::string text;
        for (const auto& [seq, piece] : got) text += piece;
        EXPECT_EQ(text, std::string(s.reply_size, 'x'));
        EXPECT_EQ(s.server->pace_backoffs() > 0, c.backs_off) << s.server->pace_backoffs();
        EXPECT_EQ(s.logged_with(" packets per 2 ms"), c.backs_off);
        EXPECT_EQ(largest == kCap, c.reaches_cap) << largest;
        EXPECT_LE(largest, static_cast<size_t>(kCap));
    }
}
