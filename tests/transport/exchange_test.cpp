#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/capture.h"
#include "tests/support/fake_clock.h"
#include "tests/support/udp_peer.h"
#include "text/list.h"
#include "text/perr.h"
#include "transport/ardp.h"
#include "transport/ardp_header.h"
#include "transport/net.h"

namespace {

std::vector<int32_t> progress_seen;
void record_progress(int32_t seq) { progress_seen.push_back(seq); }

class Exchange : public ::testing::Test {
protected:
    void SetUp() override {
        ardp_reset_state();
        ardp_progress = record_progress;
        progress_seen.clear();
        ardp_port_range = 0;  // let the stack choose the local port
        p_clear_errors();
    }
    void TearDown() override {
        // Every request the test made is either still queued or owned here.
        for (RREQ** queue : {&active_queue, &complete_queue}) {
            while (*queue != nullptr) {
                RREQ* r = *queue;
                list_remove(*queue, r);
                if (std::find(owned_.begin(), owned_.end(), r) == owned_.end()) owned_.push_back(r);
            }
        }
        for (RREQ* r : owned_) rreq_free(r);
        ardp_reset_state();
    }

    // A request whose text is split into packets of the given texts.
    RREQ* request(const std::vector<std::string>& texts = {"DIRECTORY ASCII x\n"}) {
        RREQ* r = rreq_alloc();
        for (const auto& t : texts) {
            PACKET* p = packet_alloc();
            std::memcpy(p->text, t.data(), t.size());
            p->text[t.size()] = '\0';
            p->length = static_cast<int16_t>(t.size());
            list_append(r->to_send, p);
        }
        return r;
    }

    // Sends r without waiting; returns the first datagram the peer got.
    Datagram send(RREQ* r, UdpPeer& peer) {
        EXPECT_EQ(ardp_send(r, peer.host_spec().c_str(), nullptr, ARDP_WAIT_NONE), ARDP_PENDING);
        Datagram d;
        EXPECT_TRUE(peer.receive(&d));
        return d;
    }

    void answer(UdpPeer& peer, const Datagram& to, ReplyHeader h, const std::string& text) {
        h.cid_net = to.cid_net();
        peer.send(reply_packet(h, text), to.from);
    }

    // Collects the request's reply text after completion.
    static std::string reply_text(const RREQ* r) {
        std::string all;
        for (const PACKET* p = r->reply; p != nullptr; p = p->next) all += std::string(p->text, p->length);
        return all;
    }

    RREQ* keep(RREQ* r) {
        owned_.push_back(r);
        return r;
    }

    std::vector<RREQ*> owned_;
    FakeClock clock_;
};

}  // namespace

TEST_F(Exchange, RequestHeadersWithAndWithoutPriority) {
    UdpPeer peer;
    for (int16_t priority : {0, 32765}) {
        ardp_priority = priority;
        RREQ* r = keep(request({"one", "two"}));
        Datagram d1 = send(r, peer);
        Datagram d2;
        ASSERT_TRUE(peer.receive(&d2));
        const int h = priority == 0 ? 9 : 15;
        EXPECT_EQ(d1.header_length(), h);
        EXPECT_EQ(d1.field(3), 1);
        EXPECT_EQ(d2.field(3), 2);
        EXPECT_EQ(d1.field(5), 2);
        EXPECT_EQ(d1.cid_net(), r->cid);
        EXPECT_EQ(d1.text(), "one");
        EXPECT_EQ(d2.text(), "two");
        if (priority != 0) {
            EXPECT_EQ(d1.bytes[11], 0x02);
            EXPECT_EQ(d1.field(13), 32765);
        }
        ardp_abort(r);
        peer.drain();
    }
}

TEST_F(Exchange, RepliesInAnyOrderCompleteInSequence) {
    struct {
        const char* name;
        std::vector<int> order;
        std::vector<int16_t> states_after;  // status after each datagram
    } cases[] = {
        {"in order", {1, 2, 3}, {RQ_ACTIVE, RQ_ACTIVE, RQ_COMPLETE}},
        {"reversed", {3, 2, 1}, {RQ_GAPS, RQ_GAPS, RQ_COMPLETE}},
        {"gap", {3, 1, 2}, {RQ_GAPS, RQ_GAPS, RQ_COMPLETE}},
        {"duplicates", {1, 1, 3, 3, 2}, {RQ_ACTIVE, RQ_ACTIVE, RQ_GAPS, RQ_GAPS, RQ_COMPLETE}},
    };
    const std::string parts[] = {"", "first ", "second ", "third\n"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UdpPeer peer;
        RREQ* r = keep(request());
        Datagram d = send(r, peer);
        progress_seen.clear();
        for (size_t i = 0; i < c.order.size(); ++i) {
            const int seq = c.order[i];
            answer(peer, d, {0, static_cast<uint16_t>(seq), 3}, parts[seq]);
            const int16_t rc = ardp_retrieve(r, ARDP_WAIT_NONE);
            EXPECT_EQ(r->status, c.states_after[i]) << "after packet " << i;
            EXPECT_EQ(rc, r->status == RQ_COMPLETE ? 0 : ARDP_PENDING);
        }
        EXPECT_EQ(reply_text(r), "first second third\n");
        EXPECT_EQ(r->received_through, 3);
        size_t n;
        EXPECT_TRUE(ListShapeOk(r->reply, &n));
        EXPECT_EQ(n, 3u);
        EXPECT_EQ(progress_seen.size(), c.order.size());
        EXPECT_EQ(reply_total_shown, 3);
        EXPECT_EQ(complete_queue, nullptr);
    }
}

TEST_F(Exchange, BlockingModeCompletes) {
    UdpPeer peer;
    peer.respond_in_background([](UdpPeer& self, const Datagram& d) {
        for (uint16_t seq : {2, 1}) {
            ReplyHeader h{d.cid_net(), seq, 2};
            self.send(reply_packet(h, seq == 1 ? "NONE-" : "FOUND\n"), d.from);
        }
    });
    RREQ* r = keep(request());
    EXPECT_EQ(ardp_send(r, peer.host_spec().c_str(), nullptr, ARDP_WAIT_BLOCK), 0);
    EXPECT_EQ(reply_text(r), "NONE-FOUND\n");
    peer.stop_background();
}

TEST_F(Exchange, BlockingModeEndsAfterTheRetries) {
    UdpPeer peer;  // never answers
    RREQ* r = keep(request());
    EXPECT_EQ(ardp_send(r, peer.host_spec().c_str(), nullptr, ARDP_WAIT_BLOCK), ARDP_TIMEOUT);
    EXPECT_EQ(p_error_code, ARDP_TIMEOUT);
    EXPECT_EQ(peer.drain().size(), 4u);  // the request and three retransmissions
}

TEST_F(Exchange, BackOffScheduleWithoutAnswers) {
    UdpPeer peer;
    RREQ* r = keep(request());
    const int32_t t0 = fake_now;
    send(r, peer);
    struct Step {
        int32_t at;
        size_t resent;
        int16_t rc;
        int32_t timeout_after;
    } steps[] = {
        {3, 0, ARDP_PENDING, 4},  {4, 1, ARDP_PENDING, 8},   {11, 0, ARDP_PENDING, 8},
        {12, 1, ARDP_PENDING, 16}, {28, 1, ARDP_PENDING, 32}, {59, 0, ARDP_PENDING, 32},
        {60, 0, ARDP_TIMEOUT, 32},
    };
    for (const auto& s : steps) {
        fake_now = t0 + s.at;
        EXPECT_EQ(ardp_retrieve(r, ARDP_WAIT_NONE), s.rc) << "at " << s.at;
        EXPECT_EQ(peer.drain().size(), s.resent) << "at " << s.at;
        EXPECT_EQ(r->cur_timeout.sec, s.timeout_after) << "at " << s.at;
    }
}

TEST_F(Exchange, ServerWaitAndProgressResetTheClock) {
    UdpPeer peer;
    RREQ* r = keep(request());
    Datagram d = send(r, peer);
    answer(peer, d, {0, 0, 0, 1, 30}, "");
    EXPECT_EQ(ardp_retrieve(r, ARDP_WAIT_NONE), ARDP_PENDING);
    EXPECT_EQ(r->cur_timeout.sec, 30);
    EXPECT_EQ(r->deadline.sec, fake_now + 30);
    EXPECT_EQ(r->retries_left, 3);

    fake_now += 5;
    answer(peer, d, {0, 0, 0, 1, 0}, "");
    EXPECT_EQ(ardp_retrieve(r, ARDP_WAIT_NONE), ARDP_PENDING);
    EXPECT_EQ(r->cur_timeout.sec, 4);
    EXPECT_EQ(r->deadline.sec, fake_now + 4);

    // Two time-outs, then progress: back to 4 and a full set of retries,
    // and the clock starts again from the new packets.
    fake_now += 4;
    ardp_retrieve(r, ARDP_WAIT_NONE);
    fake_now += 8;
    ardp_retrieve(r, ARDP_WAIT_NONE);
    EXPECT_EQ(r->cur_timeout.sec, 16);
    EXPECT_EQ(r->retries_left, 1);
    EXPECT_EQ(r->deadline.sec, fake_now + 16);
    fake_now += 1;
    answer(peer, d, {0, 1, 3}, "a");
    answer(peer, d, {0, 2, 3}, "b");
    EXPECT_EQ(ardp_retrieve(r, ARDP_WAIT_NONE), ARDP_PENDING);
    EXPECT_EQ(r->cur_timeout.sec, 4);
    EXPECT_EQ(r->retries_left, 3);
    EXPECT_EQ(r->deadline.sec, fake_now + 4);
}

// A reply that takes longer than the time-out to arrive, a packet every three
// seconds: the clock runs from the last new packet, so nothing is sent while
// packets keep coming, in order or last packet first. Four seconds of silence
// after a new packet (eight once the client has asked for the rest) are a
// time-out, and a packet seen before does not count as news.
TEST_F(Exchange, TheTimeOutCountsSilenceNotTheWholeReply) {
    constexpr uint16_t kTotal = 6;
    for (const bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "last packet first" : "in order");
        UdpPeer peer;
        RREQ* r = keep(request());
        DiagCapture diag(8);
        Datagram d = send(r, peer);
        // Every packet but the one the order puts last.
        for (uint16_t i = 0; i + 1 < kTotal; ++i) {
            const auto seq = static_cast<uint16_t>(reversed ? kTotal - i : i + 1);
            fake_now += 3;
            answer(peer, d, {0, seq, kTotal}, std::to_string(seq));
            EXPECT_EQ(ardp_retrieve(r, ARDP_WAIT_NONE), ARDP_PENDING) << seq;
            EXPECT_EQ(r->deadline.sec, fake_now + r->cur_timeout.sec) << seq;
        }
        // Last packet first: its arrival with the rest missing asked for them
        // once, at once; in order nothing was asked.
        EXPECT_EQ(peer.drain().size(), reversed ? 1u : 0u);
        EXPECT_FALSE(diag.contains("timed out"));
        const int32_t silence = reversed ? 8 : 4;
        EXPECT_EQ(r->cur_timeout.sec, silence);
        // A packet seen before (not the last one, which would ask again)
        // moves nothing.
        fake_now += 1;
        answer(peer, d, {0, static_cast<uint16_t>(reversed ? kTotal - 1 : 1), kTotal}, "again");
        EXPECT_EQ(ardp_retrieve(r, ARDP_WAIT_NONE), ARDP_PENDING);
        EXPECT_EQ(r->deadline.sec, fake_now - 1 + silence);
        fake_now += silence - 2;
        EXPECT_EQ(ardp_retrieve(r, ARDP_WAIT_NONE), ARDP_PENDING);
        EXPECT_TRUE(peer.drain().empty());
        fake_now += 1;
        EXPECT_EQ(ardp_retrieve(r, ARDP_WAIT_NONE), ARDP_PENDING);
        std::vector<Datagram> asked = peer.drain();
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].field(7), reversed ? 0 : kTotal - 1);  // received through
        EXPECT_TRUE(diag.contains("timed out"));
        const auto missing = static_cast<uint16_t>(reversed ? 1 : kTotal);
        answer(peer, d, {0, missing, kTotal}, std::to_string(missing));
        EXPECT_EQ(ardp_retrieve(r, ARDP_WAIT_NONE), 0);
        EXPECT_EQ(reply_text(r), "123456");
    }
}

TEST_F(Exchange, QueueNotes) {
    struct {
        Bytes args;
        int16_t queue_pos;
        int32_t expected;
    } cases[] = {
        {{0x03, 0x00, 0x07, 0x00, 0x00, 0x01, 0x2C}, 7, 300},
        {{0x02, 0x00, 0x00, 0x00, 0x2A}, 0, 42},  // only bit 1: the time sits at octets 14-17
        {{0x01, 0x00, 0x05}, 5, 0},
        {{0x03, 0x00}, 0, 0},  // arguments cut short: nothing is read past them
        {{}, 0, 0},
    };
    for (const auto& c : cases) {
        UdpPeer peer;
        RREQ* r = keep(request());
        Datagram d = send(r, peer);
        ReplyHeader h{0, 0, 0, 1, 0, 0, ARDP_OPT_QUEUE, c.args};
        answer(peer, d, h, "");
        EXPECT_EQ(ardp_retrieve(r, ARDP_WAIT_NONE), ARDP_PENDING);
        EXPECT_EQ(r->queue_pos, c.queue_pos);
        EXPECT_EQ(r->expected_time, c.expected);
        ardp_abort(r);
    }
}

TEST_F(Exchange, RedirectMovesRetransmissionsAndTheAcknowledgement) {
    UdpPeer first, second;
    RREQ* r = keep(request());
    Datagram d = send(r, first);
    const sockaddr_in to = second.address();
    Bytes args(6);
    std::memcpy(args.data(), &to.sin_addr.s_addr, 4);
    std::memcpy(args.data() + 4, &to.sin_port, 2);
    answer(first, d, {0, 0, 0, 0, 0, 0, ARDP_OPT_REDIRECT, args}, "");
    EXPECT_EQ(ardp_retrieve(r, ARDP_WAIT_NONE), ARDP_PENDING);
    Datagram moved;
    ASSERT_TRUE(second.receive(&moved, 1000));
    EXPECT_EQ(moved.text(), "DIRECTORY ASCII x\n");
    fake_now += 4;
    ardp_retrieve(r, ARDP_WAIT_NONE);
    EXPECT_EQ(second.drain().size(), 1u);
    EXPECT_TRUE(first.drain().empty());
    // An address that is neither the server's nor the redirect's is not
    // listened to, whatever connection id it names.
    UdpPeer stranger("127.0.0.3");
    answer(stranger, d, {0, 1, 1}, "stale\n");
    EXPECT_EQ(ardp_retrieve(r, ARDP_WAIT_NONE), ARDP_PENDING);
    answer(second, moved, {0, 1, 1, 1, 0, ARDP_FLAG_ACK_REQUESTED}, "fresh\n");
    EXPECT_EQ(ardp_retrieve(r, ARDP_WAIT_NONE), 0);
    EXPECT_EQ(reply_text(r), "fresh\n");
    std::vector<Datagram> acks = second.drain();
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0].header_length(), 9);
    EXPECT_EQ(acks[0].field(3), 0);
    EXPECT_EQ(acks[0].field(7), 1);
}

TEST_F(Exchange, RefusalEndsTheRequest) {
    UdpPeer peer;
    RREQ* r = keep(request());
    Datagram d = send(r, peer);
    answer(peer, d, {0, 0, 0, 1, 0, 0, ARDP_OPT_REFUSED}, "");
    EXPECT_EQ(ardp_retrieve(r, ARDP_WAIT_NONE), ARDP_REFUSED);
    EXPECT_EQ(p_error_code, ARDP_REFUSED);
    EXPECT_EQ(r->reply, nullptr);
}

// A server that asks for an acknowledgement gets the status packet at once,
// and the reply then completes without another one; a request on the final
// packet is answered by the one transmission at completion.
TEST_F(Exchange, AcknowledgementRequestsAreAnsweredAtOnce) {
    UdpPeer peer;
    RREQ* r = keep(request());
    Datagram d = send(r, peer);
    answer(peer, d, {0, 1, 5, 1}, "1");
    answer(peer, d, {0, 2, 5, 1, 0, ARDP_FLAG_ACK_REQUESTED}, "2");
    EXPECT_EQ(ardp_retrieve(r, ARDP_WAIT_NONE), ARDP_PENDING);
    std::vector<Datagram> sent = peer.drain();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header_length(), 9);
    EXPECT_EQ(sent[0].field(3), 0);  // the status packet
    EXPECT_EQ(sent[0].field(7), 2);
    EXPECT_EQ(r->status, RQ_ACTIVE);
    EXPECT_EQ(r->retries_left, r->retries);  // no time-out was spent on it
    // With a gap, the mark is what arrived in order.
    answer(peer, d, {0, 4, 5, 1, 0, ARDP_FLAG_ACK_REQUESTED}, "4");
    EXPECT_EQ(ardp_retrieve(r, ARDP_WAIT_NONE), ARDP_PENDING);
    sent = peer.drain();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].field(7), 2);
    EXPECT_EQ(r->status, RQ_GAPS);
    answer(peer, d, {0, 3, 5, 1}, "3");
    answer(peer, d, {0, 5, 5, 1}, "5");
    EXPECT_EQ(ardp_retrieve(r, ARDP_WAIT_NONE), 0);
    EXPECT_TRUE(peer.drain().empty());
    EXPECT_EQ(reply_text(r), "12345");

    RREQ* last = keep(request());
    Datagram e = send(last, peer);
    answer(peer, e, {0, 1, 2, 1}, "a");
    answer(peer, e, {0, 2, 2, 1, 0, ARDP_FLAG_ACK_REQUESTED}, "b");
    EXPECT_EQ(ardp_retrieve(last, ARDP_WAIT_NONE), 0);
    sent = peer.drain();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].field(7), 2);
}

TEST_F(Exchange, SequencedControlPacketsCarryNoText) {
    UdpPeer peer;
    RREQ* r = keep(request());
    Datagram d = send(r, peer);
    answer(peer, d, {0, 1, 3, 1, 0, ARDP_FLAG_SEQUENCED_CONTROL}, "ignored");
    answer(peer, d, {0, 2, 3}, "a");
    answer(peer, d, {0, 3, 3}, "b");
    EXPECT_EQ(ardp_retrieve(r, ARDP_WAIT_NONE), 0);
    EXPECT_EQ(reply_text(r), "ab");
}

TEST_F(Exchange, AbortPacketBytesAndRules) {
    UdpPeer peer;
    EXPECT_EQ(ardp_abort(nullptr), 0);  // nothing active: nothing sent
    RREQ* r = keep(request());
    Datagram d = send(r, peer);
    EXPECT_TRUE(peer.drain().empty());
    EXPECT_EQ(ardp_abort(r), 0);
    Datagram a;
    ASSERT_TRUE(peer.receive(&a));
    Bytes expected = {13, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    std::memcpy(expected.data() + 1, &r->cid, 2);
    EXPECT_EQ(a.bytes, expected);
    EXPECT_EQ(r->status, RQ_ABORTED);
    EXPECT_EQ(active_queue, nullptr);
    EXPECT_EQ(complete_queue, nullptr);
    EXPECT_EQ(ardp_abort(r), ARDP_BAD_REQ);
    EXPECT_EQ(ardp_retrieve(r, ARDP_WAIT_BLOCK), ARDP_BAD_REQ);  // nothing to wait for: no hang

    RREQ* gaps = keep(request());
    Datagram g = send(gaps, peer);
    answer(peer, g, {0, 2, 2}, "x");
    ardp_retrieve(gaps, ARDP_WAIT_NONE);
    EXPECT_EQ(gaps->status, RQ_GAPS);
    EXPECT_EQ(ardp_abort(gaps), ARDP_BAD_REQ);
    EXPECT_EQ(ardp_abort(nullptr), 0);  // the first active one, whatever its state
    EXPECT_EQ(gaps->status, RQ_ABORTED);
}

TEST_F(Exchange, HostNamesAndPorts) {
    UdpPeer peer;
    RREQ* r = keep(request());
    EXPECT_EQ(ardp_send(r, "", nullptr, 0), ARDP_BAD_HOSTNAME);
    EXPECT_EQ(ardp_send(r, nullptr, nullptr, 0), ARDP_BAD_HOSTNAME);
    EXPECT_EQ(ardp_send(r, "no.such.name.invalid", nullptr, 0), ARDP_BAD_HOSTNAME);
    EXPECT_EQ(last_net_error, NET_HOST_NOT_FOUND);
    EXPECT_EQ(p_error_code, ARDP_BAD_HOSTNAME);

    // A resolved host wins over the text; the port comes from the parentheses.
    HOST_ENTRY host;
    host.addr_type = AF_INET;
    host.addr_length = 4;
    host.addr_count = 1;
    host.addresses[0].s_addr = htonl(INADDR_LOOPBACK);
    resolved_host = &host;
    sockaddr_in back{};
    RREQ* r2 = keep(request());
    EXPECT_EQ(ardp_send(r2, ("ignored.example(" + std::to_string(peer.port()) + ")").c_str(), &back, 0),
              ARDP_PENDING);
    Datagram d;
    EXPECT_TRUE(peer.receive(&d));
    EXPECT_EQ(ntohs(back.sin_port), peer.port());  // the resolved address is handed back
    resolved_host = nullptr;

    // Without a port the default server port is used (where nothing may
    // listen, which this machine then says at once).
    RREQ* r3 = keep(request());
    const int16_t sent3 = ardp_send(r3, "127.0.0.1", nullptr, 0);
    EXPECT_TRUE(sent3 == ARDP_PENDING || sent3 == ARDP_PORT_UNREACHABLE) << sent3;
    EXPECT_EQ(ntohs(r3->peer.sin_port), NET_DEFAULT_DIRSRV_PORT);
    RREQ* r4 = keep(request());
    const int16_t sent4 = ardp_send(r4, "127.0.0.1(0)", nullptr, 0);
    EXPECT_TRUE(sent4 == ARDP_PENDING || sent4 == ARDP_PORT_UNREACHABLE) << sent4;
    EXPECT_EQ(ntohs(r4->peer.sin_port), NET_DEFAULT_DIRSRV_PORT);
    // A given address is used as it is.
    RREQ* r5 = keep(request());
    sockaddr_in given = peer.address();
    EXPECT_EQ(ardp_send(r5, nullptr, &given, 0), ARDP_PENDING);
    EXPECT_TRUE(peer.receive(&d));
}

TEST_F(Exchange, LocalPortBinding) {
    UdpPeer busy;  // its port is taken: the system chooses another, and the request goes out
    ardp_local_port = static_cast<int16_t>(busy.port());
    ardp_port_range = 20;
    last_net_error = 0;
    RREQ* r = keep(request());
    {
        DiagCapture diag(6);
        EXPECT_EQ(ardp_send(r, busy.host_spec().c_str(), nullptr, 0), ARDP_PENDING);
        const uint16_t chosen = net_local_port(ardp_socket);
        EXPECT_NE(chosen, 0);
        EXPECT_NE(chosen, busy.port());
        EXPECT_TRUE(diag.contains("ardp: local port " + std::to_string(busy.port()) + " is in use - using port " +
                                  std::to_string(chosen) + " chosen by the system"));
    }
    EXPECT_EQ(last_net_error, 0);
    Datagram d;
    EXPECT_TRUE(busy.receive(&d));
    net_close(ardp_socket);
    ardp_socket = -1;


    ardp_port_range = 0;  // no binding: the stack picks a port
    EXPECT_EQ(ardp_open_port(), 0);
    sockaddr_in local{};
    socklen_t len = sizeof local;
    getsockname(ardp_socket, reinterpret_cast<sockaddr*>(&local), &len);
    EXPECT_EQ(local.sin_port, 0);
}

TEST_F(Exchange, HostileDatagramsStayInsideThePacket) {
    UdpPeer peer;
    RREQ* r = keep(request());
    Datagram d = send(r, peer);
    Bytes cid(2);
    std::memcpy(cid.data(), &r->cid, 2);
    const Bytes hostile[] = {
        {20, cid[0], cid[1], 0, 1},                 // header longer than the datagram
        {31},                                       // likewise, at the largest length
        {9, cid[0], cid[1], 0xFF, 0xFF, 0, 0, 0, 0, 'x'},        // sequence 65535 before any total: dropped once it is known
        {9, cid[0], cid[1], 0, 2, 0, 0, 0, 0, 'y'},              // total 0: not stated
        {13, cid[0], cid[1], 0, 0, 0, 0, 0, 0, 0, 0, 0, ARDP_OPT_REDIRECT},  // redirect cut short
        {9, 0x12, 0x34, 0, 1, 0, 1, 0, 0, 'z'},                 // an id nobody uses
    };
    for (const auto& b : hostile) peer.send(b, d.from);
    Bytes big(PACKET_MAX_DATAGRAM, 'B');
    big[0] = 9;
    big[1] = cid[0];
    big[2] = cid[1];
    big[3] = 0;
    big[4] = 3;
    big[5] = 0;
    big[6] = 3;
    peer.send(big, d.from);
    EXPECT_EQ(ardp_retrieve(r, ARDP_WAIT_NONE), ARDP_PENDING);
    EXPECT_EQ(r->status, RQ_GAPS);
    EXPECT_EQ(r->reply_total, 3);
    EXPECT_EQ(ntohs(r->peer.sin_port), peer.port());
    answer(peer, d, {0, 1, 3}, "a");
    EXPECT_EQ(ardp_retrieve(r, ARDP_WAIT_NONE), 0);
    const std::string text = reply_text(r);
    EXPECT_EQ(text, "ay" + std::string(PACKET_MAX_DATAGRAM - 9, 'B'));

    // A stranger on another address is not listened to at all.
    RREQ* r2 = keep(request());
    Datagram d2 = send(r2, peer);
    UdpPeer stranger("127.0.0.2");
    stranger.send(reply_packet({d2.cid_net(), 1, 1}, "forged\n"), d2.from);
    stranger.send(Bytes{}, d2.from);
    EXPECT_EQ(ardp_retrieve(r2, ARDP_WAIT_NONE), ARDP_PENDING);
    // From the server itself, an empty datagram has no id: with one request
    // active it is another protocol's packet.
    peer.send(Bytes{}, d2.from);
    EXPECT_EQ(ardp_retrieve(r2, ARDP_WAIT_NONE), ARDP_BAD_VERSION);
}

TEST_F(Exchange, ShortHeadersAndIdAttribution) {
    UdpPeer peer;
    RREQ* a = keep(request());
    RREQ* b = keep(request());
    Datagram da = send(a, peer);
    Datagram db = send(b, peer);
    // A 3-octet header names the request and makes a one-packet reply; the
    // next datagram without an id belongs to the same request.
    Bytes three = {3, 0, 0, 'o', 'n', 'e'};
    std::memcpy(three.data() + 1, &b->cid, 2);
    peer.send(three, db.from);
    EXPECT_EQ(ardp_retrieve(b, ARDP_WAIT_NONE), 0);
    EXPECT_EQ(reply_text(b), "one");
    // Another protocol version while two were active is dropped.
    RREQ* c = keep(request());
    send(c, peer);
    peer.send(Bytes{40, 1, 2, 3}, da.from);
    answer(peer, da, {0, 1, 1}, "A");
    EXPECT_EQ(ardp_retrieve(a, ARDP_WAIT_NONE), 0);
    EXPECT_EQ(reply_text(a), "A");
}

// --- Long replies, lossy bursts and hostile peers ---------------------------

TEST_F(Exchange, PacketsAboveTheStatedTotalAreNotPartOfTheReply) {
    struct {
        const char* name;
        std::vector<std::pair<uint16_t, uint16_t>> packets;  // (sequence, total) in arrival order
    } cases[] = {
        {"stray after the total", {{1, 3}, {5, 3}, {2, 3}, {3, 3}}},
        {"stray before the total", {{5, 0}, {9, 0}, {2, 3}, {1, 3}, {3, 3}}},
        {"a later, larger total is not believed", {{1, 3}, {4, 4}, {2, 4}, {3, 3}}},
        {"stray beyond an in-sequence run", {{1, 0}, {2, 0}, {3, 0}, {4, 0}, {3, 3}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UdpPeer peer;
        RREQ* r = keep(request());
        Datagram d = send(r, peer);
        const long before = packets_allocated;
        int16_t rc = ARDP_PENDING;
        for (const auto& [seq, total] : c.packets) {
            const std::string text = seq <= 3 ? std::string(1, static_cast<char>('a' + seq - 1)) : "stray";
            answer(peer, d, {0, seq, total}, text);
            rc = ardp_retrieve(r, ARDP_WAIT_NONE);
        }
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(reply_text(r), "abc");
        EXPECT_EQ(r->reply_total, 3);
        size_t n = 0;
        EXPECT_TRUE(ListShapeOk(r->reply, &n));
        EXPECT_EQ(n, 3u);
        EXPECT_EQ(packets_allocated - before, 3);  // every stray packet was released
    }
}

TEST_F(Exchange, WhatARequestHoldsBeforeTheTotalIsKnownIsBounded) {
    UdpPeer peer;
    RREQ* r = keep(request());
    Datagram d = send(r, peer);
    const long before = packets_allocated;
    // Packets that state no total, far more than a request holds, in rounds
    // small enough for the socket's queue.
    const int sent = ARDP_MAX_PACKETS_UNSTATED + 200;
    for (int from = 2; from < sent + 2; from += 100) {
        for (int seq = from; seq < from + 100 && seq < sent + 2; ++seq)
            answer(peer, d, {0, static_cast<uint16_t>(seq), 0}, "x");
        EXPECT_EQ(ardp_retrieve(r, ARDP_WAIT_NONE), ARDP_PENDING);
    }
    EXPECT_EQ(packets_allocated - before, ARDP_MAX_PACKETS_UNSTATED);
    EXPECT_EQ(r->status, RQ_GAPS);
}

TEST_F(Exchange, AReplyLargerThanAcceptedEndsWithAClearError) {
    const int32_t saved = ardp_max_reply_packets;
    ardp_max_reply_packets = 10;
    UdpPeer peer;
    RREQ* r = keep(request());
    Datagram d = send(r, peer);
    answer(peer, d, {0, 1, 11}, "a");
    EXPECT_EQ(ardp_retrieve(r, ARDP_WAIT_NONE), ARDP_FAILURE);
    EXPECT_EQ(p_error_code, ARDP_FAILURE);
    EXPECT_STREQ(p_error_text, "A reply of 11 packets is more than the 10 this client accepts");
    EXPECT_EQ(r->reply, nullptr);
    EXPECT_EQ(active_queue, nullptr);
    EXPECT_EQ(complete_queue, nullptr);
    ardp_max_reply_packets = saved;
    // The largest total a header can state is accepted by default.
    RREQ* big = keep(request());
    Datagram b = send(big, peer);
    answer(peer, b, {0, 65535, 65535}, "last");
    EXPECT_EQ(ardp_retrieve(big, ARDP_WAIT_NONE), ARDP_PENDING);
    EXPECT_EQ(big->reply_total, 65535);
    EXPECT_EQ(reply_total_shown, 65535);
}

TEST_F(Exchange, SequenceNumbersAboveThirtyTwoThousandAreFiledInOrder) {
    UdpPeer peer;
    RREQ* r = keep(request());
    Datagram d = send(r, peer);
    // A reply's tail: packets 32767..32769 out of order, after the rest has
    // been received (as a long reply would leave it).
    r->received_through = 32766;
    answer(peer, d, {0, 32769, 32769}, "c");
    answer(peer, d, {0, 32767, 32769}, "a");
    answer(peer, d, {0, 32768, 32769}, "b");
    EXPECT_EQ(ardp_retrieve(r, ARDP_WAIT_NONE), 0);
    EXPECT_EQ(reply_text(r), "abc");
    EXPECT_EQ(r->received_through, 32769);
    EXPECT_EQ(progress_seen.back(), 32768);
}

TEST_F(Exchange, ReceiveQueueIsEnlarged) {
    const int fresh = socket(AF_INET, SOCK_DGRAM, 0);
    int usual = 0;
    socklen_t len = sizeof usual;
    getsockopt(fresh, SOL_SOCKET, SO_RCVBUF, &usual, &len);
    close(fresh);
    DiagCapture diag(6);
    ASSERT_EQ(ardp_open_port(), 0);
    int got = 0;
    len = sizeof got;
    getsockopt(ardp_socket, SOL_SOCKET, SO_RCVBUF, &got, &len);
    EXPECT_GT(got, usual);
    EXPECT_TRUE(diag.contains("ardp: receive queue of " + std::to_string(got) + " octets (asked for 4194304)"));
}

TEST_F(Exchange, TheLastPacketWithGapsAsksForTheRestAtOnce) {
    UdpPeer peer;
    RREQ* r = keep(request());
    Datagram d = send(r, peer);
    const int32_t started = fake_now;
    const int32_t deadline = r->deadline.sec;
    for (uint16_t seq : {1, 2, 4}) answer(peer, d, {0, seq, 5, 1}, std::to_string(seq));
    EXPECT_EQ(ardp_retrieve(r, ARDP_WAIT_NONE), ARDP_PENDING);
    EXPECT_TRUE(peer.drain().empty());  // the last packet has not come yet: nothing to ask
    answer(peer, d, {0, 5, 5, 1}, "5");
    EXPECT_EQ(ardp_retrieve(r, ARDP_WAIT_NONE), ARDP_PENDING);
    // The status packet the time-out would have sent, sent now, with the clock
    // where it was.
    std::vector<Datagram> asked = peer.drain();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].header_length(), 9);
    EXPECT_EQ(asked[0].field(3), 0);
    EXPECT_EQ(asked[0].field(7), 2);
    EXPECT_EQ(fake_now, started);
    EXPECT_LT(started, deadline);
    // The back-off moved on as after a time-out.
    EXPECT_EQ(r->cur_timeout.sec, 8);
    EXPECT_EQ(r->retries_left, 2);
    EXPECT_EQ(r->deadline.sec, fake_now + 8);
    answer(peer, d, {0, 3, 5, 1}, "3");
    EXPECT_EQ(ardp_retrieve(r, ARDP_WAIT_NONE), 0);
    EXPECT_EQ(reply_text(r), "12345");
    EXPECT_EQ(fake_now, started);

    // A reply that merely arrives last packet first, all of it waiting at
    // once, is not asked for again.
    RREQ* reversed = keep(request());
    Datagram e = send(reversed, peer);
    for (uint16_t seq : {5, 4, 3, 2, 1}) answer(peer, e, {0, seq, 5, 1}, std::to_string(seq));
    EXPECT_EQ(ardp_retrieve(reversed, ARDP_WAIT_NONE), 0);
    EXPECT_EQ(reply_text(reversed), "12345");
    EXPECT_TRUE(peer.drain().empty());
    EXPECT_EQ(reversed->retries_left, 3);
}

TEST_F(Exchange, RepliesFromEveryAddressOfTheServer) {
    UdpPeer first("127.0.0.1"), second("127.0.0.2"), stranger("127.0.0.3"), moved("127.0.0.4");
    HOST_ENTRY host;
    host.addr_type = AF_INET;
    host.addr_length = 4;
    host.addr_count = 2;
    net_parse_address("127.0.0.1", &host.addresses[0]);
    net_parse_address("127.0.0.2", &host.addresses[1]);
    resolved_host = &host;
    RREQ* r = keep(request());
    ASSERT_EQ(ardp_send(r, ("archie.example(" + std::to_string(first.port()) + ")").c_str(), nullptr, 0),
              ARDP_PENDING);
    Datagram d;
    ASSERT_TRUE(first.receive(&d));
    // A stranger naming the request's id is not listened to.
    stranger.send(reply_packet({d.cid_net(), 1, 3}, "forged"), d.from);
    EXPECT_EQ(ardp_retrieve(r, ARDP_WAIT_NONE), ARDP_PENDING);
    EXPECT_EQ(r->held, 0);
    // The second address of the same name answers, from a port of its own.
    second.send(reply_packet({d.cid_net(), 1, 3}, "a"), d.from);
    EXPECT_EQ(ardp_retrieve(r, ARDP_WAIT_NONE), ARDP_PENDING);
    EXPECT_EQ(r->received_through, 1);
    // A redirect adds its address: the request goes there, replies from it
    // are taken, and the first address still counts.
    const sockaddr_in to = moved.address();
    Bytes args(6);
    std::memcpy(args.data(), &to.sin_addr.s_addr, 4);
    std::memcpy(args.data() + 4, &to.sin_port, 2);
    first.send(reply_packet({d.cid_net(), 0, 0, 0, 0, 0, ARDP_OPT_REDIRECT, args}, ""), d.from);
    EXPECT_EQ(ardp_retrieve(r, ARDP_WAIT_NONE), ARDP_PENDING);
    Datagram again;
    ASSERT_TRUE(moved.receive(&again));
    UdpPeer moved_other_port("127.0.0.4");
    moved_other_port.send(reply_packet({d.cid_net(), 2, 3}, "b"), d.from);
    first.send(reply_packet({d.cid_net(), 3, 3}, "c"), d.from);
    EXPECT_EQ(ardp_retrieve(r, ARDP_WAIT_NONE), 0);
    EXPECT_EQ(reply_text(r), "abc");
    resolved_host = nullptr;
}

namespace {

// A send that fails with a cancelled call once armed; the abort packet that
// follows goes out normally.
int sends_to_fail = 0;
int failing_send(int fd, const void* data, int length, const sockaddr_in& to, int* error) {
    if (sends_to_fail > 0) {
        --sends_to_fail;
        *error = NET_EINTR;
        return -1;
    }
    return ardp_sendto_default(fd, data, length, to, error);
}

}  // namespace

TEST_F(Exchange, ACancelledSendEndsTheRequestOnce) {
    ardp_sendto = failing_send;
    struct {
        const char* name;
        bool redirect;
    } cases[] = {{"acknowledging a complete reply", false}, {"following a redirect", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UdpPeer peer, elsewhere;
        RREQ* r = keep(request());
        Datagram d = send(r, peer);
        if (c.redirect) {
            const sockaddr_in to = elsewhere.address();
            Bytes args(6);
            std::memcpy(args.data(), &to.sin_addr.s_addr, 4);
            std::memcpy(args.data() + 4, &to.sin_port, 2);
            // A redirect in a packet that also completes the reply.
            answer(peer, d, {0, 1, 1, 1, 0, 0, ARDP_OPT_REDIRECT, args}, "text\n");
        } else {
            answer(peer, d, {0, 1, 1, 1, 0, ARDP_FLAG_ACK_REQUESTED}, "text\n");
        }
        sends_to_fail = 1;
        EXPECT_EQ(ardp_retrieve(r, ARDP_WAIT_NONE), ARDP_NOT_SENT);
        EXPECT_EQ(last_net_error, NET_EINTR);
        EXPECT_EQ(r->status, ARDP_NOT_SENT);
        EXPECT_EQ(active_queue, nullptr);
        EXPECT_EQ(complete_queue, nullptr);
        EXPECT_EQ(r->reply, nullptr);
        // The server was told that the request is abandoned.
        std::vector<Datagram> got = c.redirect ? elsewhere.drain() : peer.drain();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].header_length(), 13);
        EXPECT_EQ(got[0].bytes[12], 1);
        // Later calls find nothing left to do.
        EXPECT_EQ(ardp_process_active(), 0);
        EXPECT_EQ(ardp_abort(nullptr), 0);
    }
    ardp_sendto = ardp_sendto_default;
}

TEST_F(Exchange, ARequestLongerThanAServerTakesIsRefusedBeforeSending) {
    UdpPeer peer;
    for (int packets : {int{ARDP_MAX_REQUEST_PACKETS}, ARDP_MAX_REQUEST_PACKETS + 1}) {
        SCOPED_TRACE(packets);
        RREQ* r = keep(request(std::vector<std::string>(static_cast<size_t>(packets), "x")));
        const int16_t rc = ardp_send(r, peer.host_spec().c_str(), nullptr, ARDP_WAIT_NONE);
        if (packets <= ARDP_MAX_REQUEST_PACKETS) {
            EXPECT_EQ(rc, ARDP_PENDING);
            EXPECT_EQ(peer.drain().size(), static_cast<size_t>(packets));
            ardp_abort(r);
        } else {
            EXPECT_EQ(rc, ARDP_BAD_REQ);
            EXPECT_EQ(p_error_code, ARDP_BAD_REQ);
            EXPECT_STREQ(p_error_text, "The request is too long to send: more than 64 packets of 1250 octets");
            EXPECT_EQ(r->status, RQ_NOT_SENT);
            EXPECT_TRUE(peer.drain().empty());
        }
        peer.drain();
    }
}

// A request to a port where nothing listens ends as soon as the host says
// so, with the clock standing still; a request to a live server on the same
// socket goes on and completes.
TEST_F(Exchange, APortWhereNothingListensEndsTheRequestAtOnce) {
    std::string closed;
    {
        UdpPeer gone;
        closed = gone.host_spec();
    }
    UdpPeer live;
    RREQ* alive = keep(request());
    const Datagram first = send(alive, live);
    RREQ* r = keep(request());
    const int32_t started = fake_now;
    // On loopback the host answers while the request is sent; elsewhere later.
    const int16_t sent = ardp_send(r, closed.c_str(), nullptr, ARDP_WAIT_NONE);
    EXPECT_TRUE(sent == ARDP_PENDING || sent == ARDP_PORT_UNREACHABLE) << sent;
    for (int i = 0; i < 50 && r->status == RQ_ACTIVE; ++i) {
        net_wait_readable(ardp_socket, 100);
        ardp_process_active();
    }
    EXPECT_EQ(r->status, ARDP_PORT_UNREACHABLE);
    EXPECT_EQ(fake_now, started);

    EXPECT_EQ(alive->status, RQ_ACTIVE);
    answer(live, first, ReplyHeader{}, "the answer");
    EXPECT_EQ(ardp_retrieve(alive, ARDP_WAIT_BLOCK), ARDP_SUCCESS);
    EXPECT_EQ(reply_text(alive), "the answer");
}
