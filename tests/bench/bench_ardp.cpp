// The receive engine against a bare receive loop over the same datagrams, in
// one run: a 1000-packet reply (about 1.2 MB) delivered on loopback in order
// and reversed, and a 16 000-packet reply in random order against the same
// reply in order. Each case reports the engine's time and, as the counter
// "ratio", that time divided by its baseline measured in the same iterations.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/support/udp_peer.h"
#include "text/list.h"
#include "transport/ardp.h"
#include "transport/ardp_header.h"
#include "transport/net.h"

namespace {

constexpr int kBatch = 40;  // stays well inside the socket's receive buffer
constexpr uint16_t kCid = 7;

using Clock = std::chrono::steady_clock;
using Packets = std::vector<std::vector<unsigned char>>;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

Packets reply(int total, int text_octets) {
    Packets packets;
    for (int seq = 1; seq <= total; ++seq) {
        std::vector<unsigned char> b(static_cast<size_t>(9 + text_octets), 'x');
        b[0] = 9;
        const uint16_t cid = htons(kCid);
        std::memcpy(b.data() + 1, &cid, 2);
        ardp_put16(b.data() + 3, static_cast<uint16_t>(seq));
        ardp_put16(b.data() + 5, static_cast<uint16_t>(total));
        ardp_put16(b.data() + 7, 1);
        packets.push_back(std::move(b));
    }
    return packets;
}

struct Loopback {
    int server = -1;
    sockaddr_in server_addr{}, client_addr{};
    Loopback() {
        server = loopback_socket(&server_addr);
        ardp_socket = net_udp_socket();
        bind_loopback(ardp_socket, &client_addr);
    }
    ~Loopback() {
        close(server);
        ardp_reset_state();
    }
    void send(const Packets& packets, size_t from, size_t to) const {
        for (size_t i = from; i < to; ++i)
            sendto(server, packets[i].data(), packets[i].size(), 0, reinterpret_cast<const sockaddr*>(&client_addr),
                   sizeof client_addr);
    }
    void drain_server() const {
        char sink[64];
        while (recv(server, sink, sizeof sink, MSG_DONTWAIT) > 0) {
        }
    }
};

// The bare loop: every waiting datagram into one buffer, until none waits.
int bare_receive() {
    static char buffer[PACKET_MAX_DATAGRAM + 1];
    int n = 0;
    for (;;) {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        if (recvfrom(ardp_socket, buffer, PACKET_MAX_DATAGRAM, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from),
                     &len) < 0)
            return n;
        benchmark::DoNotOptimize(buffer[0]);
        ++n;
    }
}

// Delivers packets in batches through the receive engine; the seconds spent
// in it. False when the reply did not complete.
bool engine_receive(const Loopback& net, const Packets& packets, double* seconds) {
    RREQ* r = rreq_alloc();
    r->cid = htons(kCid);
    r->peer = net.server_addr;
    r->status = RQ_ACTIVE;
    r->sent_total = 1;
    r->peer_received_through = 1;
    list_append(active_queue, r);
    for (size_t from = 0; from < packets.size(); from += kBatch) {
        net.send(packets, from, std::min(packets.size(), from + kBatch));
        const auto t = Clock::now();
        ardp_process_active();
        *seconds += seconds_since(t);
    }
    const bool done = r->status == RQ_COMPLETE;
    if (done) list_remove(complete_queue, r);
    else list_remove(active_queue, r);
    rreq_free(r);
    net.drain_server();
    return done;
}

double bare_loop(const Loopback& net, const Packets& packets) {
    double seconds = 0;
    for (size_t from = 0; from < packets.size(); from += kBatch) {
        net.send(packets, from, std::min(packets.size(), from + kBatch));
        const auto t = Clock::now();
        bare_receive();
        seconds += seconds_since(t);
    }
    return seconds;
}

// A 1000-packet reply through the engine against the bare loop.
void against_bare_loop(benchmark::State& state, bool reversed) {
    const Loopback net;
    Packets packets = reply(1000, PACKET_MAX_TEXT);
    if (reversed) std::reverse(packets.begin(), packets.end());
    double engine = 0, bare = 0;
    for (auto _ : state) {
        double seconds = 0;
        if (!engine_receive(net, packets, &seconds)) {
            state.SkipWithError("reply did not complete");
            break;
        }
        const double baseline = bare_loop(net, packets);
        engine += seconds;
        bare += baseline;
        state.SetIterationTime(seconds);
    }
    state.counters["baseline_ms"] = benchmark::Counter(bare * 1000.0 / static_cast<double>(state.iterations()));
    state.counters["ratio"] = bare > 0 ? engine / bare : 0;
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(packets.size()));
}

// A 16 000-packet reply in random order against the same reply in order,
// both through the engine: a filing that walks the list shows as a ratio
// that grows with the reply.
void random_against_in_order(benchmark::State& state) {
    const Loopback net;
    const Packets in_order = reply(static_cast<int>(state.range(0)), 16);
    Packets shuffled = in_order;
    std::mt19937 random(12345);
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    double random_total = 0, ordered_total = 0;
    for (auto _ : state) {
        double random_seconds = 0, ordered_seconds = 0;
        if (!engine_receive(net, shuffled, &random_seconds) || !engine_receive(net, in_order, &ordered_seconds)) {
            state.SkipWithError("reply did not complete");
            break;
        }
        random_total += random_seconds;
        ordered_total += ordered_seconds;
        state.SetIterationTime(random_seconds);
    }
    state.counters["in_order_ms"] =
        benchmark::Counter(ordered_total * 1000.0 / static_cast<double>(state.iterations()));
    state.counters["ratio"] = ordered_total > 0 ? random_total / ordered_total : 0;
}

void BM_ReplyInOrder(benchmark::State& state) { against_bare_loop(state, false); }
void BM_ReplyReversed(benchmark::State& state) { against_bare_loop(state, true); }
void BM_ReplyRandomOrder(benchmark::State& state) { random_against_in_order(state); }

}  // namespace

BENCHMARK(BM_ReplyInOrder)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReplyReversed)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReplyRandomOrder)->Arg(1000)->Arg(16000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
