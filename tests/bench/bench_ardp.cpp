// One 1000-packet reply (about 1.2 MB) delivered on loopback, in order and
// reversed, through the receive engine.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/udp_peer.h"
#include "text/list.h"
#include "transport/ardp.h"
#include "transport/ardp_header.h"
#include "transport/net.h"

namespace {

constexpr int kPackets = 1000;
constexpr int kBatch = 40;  // stays well inside the socket's receive buffer

std::vector<unsigned char> reply(uint16_t cid, int seq) {
    std::vector<unsigned char> b(9 + PACKET_MAX_TEXT, 'x');
    b[0] = 9;
    std::memcpy(b.data() + 1, &cid, 2);
    ardp_put16(b.data() + 3, static_cast<uint16_t>(seq));
    ardp_put16(b.data() + 5, kPackets);
    ardp_put16(b.data() + 7, 1);
    return b;
}

void deliver(benchmark::State& state, bool reversed) {
    sockaddr_in server_addr{}, client_addr{};
    const int server = loopback_socket(&server_addr);
    ardp_socket = net_udp_socket();
    bind_loopback(ardp_socket, &client_addr);

    const uint16_t cid = htons(7);
    std::vector<std::vector<unsigned char>> packets;
    for (int i = 1; i <= kPackets; ++i) packets.push_back(reply(cid, i));
    if (reversed) std::reverse(packets.begin(), packets.end());

    for (auto _ : state) {
        RREQ* r = rreq_alloc();
        r->cid = cid;
        r->peer = server_addr;
        r->status = RQ_ACTIVE;
        r->sent_total = 1;
        r->peer_received_through = 1;
        list_append(active_queue, r);
        for (int from = 0; from < kPackets; from += kBatch) {
            for (int i = from; i < from + kBatch; ++i)
                sendto(server, packets[i].data(), packets[i].size(), 0,
                       reinterpret_cast<sockaddr*>(&client_addr), sizeof client_addr);
            ardp_process_active();
        }
        if (r->status != RQ_COMPLETE) {
            state.SkipWithError("reply did not complete");
            list_remove(active_queue, r);
        } else {
            list_remove(complete_queue, r);
        }
        rreq_free(r);
        char sink[64];
        while (recv(server, sink, sizeof sink, MSG_DONTWAIT) > 0) {
        }
    }
    state.SetItemsProcessed(state.iterations() * kPackets);
    state.SetBytesProcessed(state.iterations() * kPackets * PACKET_MAX_TEXT);
    close(server);
    net_close(ardp_socket);
    ardp_socket = -1;
}

void BM_ReplyInOrder(benchmark::State& state) { deliver(state, false); }
void BM_ReplyReversed(benchmark::State& state) { deliver(state, true); }

}  // namespace

BENCHMARK(BM_ReplyInOrder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReplyReversed)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
