// What the server sends to an address that never acknowledges, against an
// index of 100 000 entries: per request, and from a stream of forged
// requests to one /24 network, with and without a forged acknowledgement
// after each. The server's ARDP layer runs here on a clock the benchmark
// moves, so 30 seconds of traffic take a moment; every octet counted was
// handed to the kernel for a loopback address. The baseline is a single
// request from a trusted network, which no bound holds back.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "tests/support/udp_peer.h"
#include "tools/server/ardp_server.h"
#include "tools/server/index.h"
#include "tools/server/index_backend.h"
#include "tools/server/protocol.h"
#include "transport/ardp_header.h"

namespace {

constexpr int kTopEntries = 20000;
constexpr int kLargestDirectory = 70000;
constexpr int kSmallDirectories = 200;
constexpr int kPerSmallDirectory = 50;  // 100 000 entries in all
constexpr int64_t kSeconds = 30;
constexpr int kRequestsPerSecond = 100;
constexpr const char* kHost = "ftp.big.example";

std::string listing() {
    std::string text;
    auto file = [&text](int i) {
        text += "-rw-r--r--   1 ftp ftp " + std::to_string(1000 + i % 9000) + " Jun 15  1996 file-number-" +
                std::to_string(i) + ".tar.gz\n";
    };
    int i = 0;
    text += ".:\n";
    for (int n = 0; n < kTopEntries; ++n) file(i++);
    text += "\n/big:\n";
    for (int n = 0; n < kLargestDirectory; ++n) file(i++);
    for (int d = 0; d < kSmallDirectories; ++d) {
        text += "\n/small/d" + std::to_string(d) + ":\n";
        for (int n = 0; n < kPerSmallDirectory; ++n) file(i++);
    }
    return text;
}

IndexBackend& index() {
    static MemoryIndex ix = [] {
        ArchiveIndex built;
        LoadReport r;
        built.load_listing_text(kHost, listing(), 857000000, &r);
        return MemoryIndex(std::move(built));
    }();
    return ix;
}

std::string list_request(const std::string& directory) {
    return "VERSION 5 aWdw(VESTIGOR_16_bit_1_1)\nAUTHENTICATE '' UNAUTHENTICATED nobody\nDIRECTORY ASCII " + directory +
           "\nLIST ATTRIBUTES COMPONENTS\n";
}

const std::vector<std::string>& requests() {
    static const std::vector<std::string> r = {
        list_request("ARCHIE/MATCH(32767,32767,32767,0,S)/file-number"),  // every entry matches
        list_request(std::string("ARCHIE/HOST/") + kHost),                // the host's top directory
        list_request(std::string("ARCHIE/HOST/") + kHost + "/big"),       // the largest directory
    };
    return r;
}

Bytes packet(uint16_t cid, const std::string& text) {
    ReplyHeader h;
    h.cid_net = htons(cid);
    return reply_packet(h, text);
}

Bytes status(uint16_t cid, uint16_t through) {
    return Bytes{9, static_cast<unsigned char>(cid >> 8), static_cast<unsigned char>(cid), 0, 0, 0, 0,
                 static_cast<unsigned char>(through >> 8), static_cast<unsigned char>(through)};
}

// The server's ARDP layer with the real request handler; answers are made
// once per request text and then reused, so that the figures are those of
// the sending and not of searching 3 000 times.
struct Server {
    int fd = -1;
    ServerConfig config{"archie.test(1525)", ""};
    std::map<std::string, std::string> answers;
    ArdpServer* ardp = nullptr;
    explicit Server(bool trusted) {
        sockaddr_in a{};
        fd = loopback_socket(&a);
        ServerLimits limits;
        if (!trusted) limits.trusted.clear();
        ardp = new ArdpServer(fd, [this](const ServedRequest& r) {
            auto it = answers.find(r.text);
            if (it == answers.end()) {
                RequestSummary summary;
                it = answers.emplace(r.text, handle_request(index(), config, r.text, &summary)).first;
            }
            return it->second;
        }, FaultOptions{}, limits);
    }
    ~Server() {
        delete ardp;
        close(fd);
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    // Runs what is due up to `until`; returns the octets sent meanwhile.
    uint64_t run_until(int64_t* now, int64_t until) {
        const uint64_t before = ardp->octets_sent();
        for (int64_t next = ardp->run_due(*now); next >= 0 && next <= until; next = ardp->run_due(next)) *now = next;
        *now = until;
        return ardp->octets_sent() - before;
    }
};

// A forged source in 127.0.0.0/24: nothing listens there.
sockaddr_in victim(int n) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(0x7F000000u | static_cast<uint32_t>(2 + n % 250));
    a.sin_port = htons(static_cast<uint16_t>(20000 + n));
    return a;
}

// One request from a source that never acknowledges: octets sent back in
// 30 seconds and their ratio to the request's octets.
void BM_SilentSource(benchmark::State& state) {
    const std::string& text = requests()[static_cast<size_t>(state.range(0))];
    const bool trusted = state.range(1) != 0;
    uint64_t sent = 0;
    size_t asked = 0;
    for (auto _ : state) {
        Server s(trusted);
        const Bytes request = packet(1, text);
        asked = request.size();
        s.ardp->on_datagram(request.data(), static_cast<int>(request.size()), victim(0), 0);
        int64_t now = 0;
        sent = s.ardp->octets_sent() + s.run_until(&now, kSeconds * 1000);
    }
    state.counters["request_octets"] = static_cast<double>(asked);
    state.counters["octets_back"] = static_cast<double>(sent);
    state.counters["ratio"] = static_cast<double>(sent) / static_cast<double>(asked);
}

// 100 forged requests a second for 30 seconds from addresses of one /24,
// each followed 1 ms later by a forged acknowledgement when range(1) is 1:
// the octets per second the network gets, on the whole and in its worst
// second after the first.
void BM_ForgedStream(benchmark::State& state) {
    const std::string& text = requests()[static_cast<size_t>(state.range(0))];
    const bool acknowledged = state.range(1) != 0;
    uint64_t total = 0, worst = 0;
    for (auto _ : state) {
        Server s(false);
        int64_t now = 0;
        total = worst = 0;
        uint64_t this_second = 0;
        for (int n = 0; n < kSeconds * kRequestsPerSecond; ++n) {
            const int64_t at = static_cast<int64_t>(n) * 1000 / kRequestsPerSecond;
            this_second += s.run_until(&now, at);
            if (at % 1000 == 0 && at > 0) {
                if (at > 1000) worst = std::max(worst, this_second);
                total += this_second;
                this_second = 0;
            }
            const auto cid = static_cast<uint16_t>(1 + n);
            const Bytes request = packet(cid, text);
            const uint64_t before = s.ardp->octets_sent();
            s.ardp->on_datagram(request.data(), static_cast<int>(request.size()), victim(n), now);
            this_second += s.ardp->octets_sent() - before;
            if (acknowledged) {
                this_second += s.run_until(&now, at + 1);
                const Bytes ack = status(cid, 1);
                const uint64_t was = s.ardp->octets_sent();
                s.ardp->on_datagram(ack.data(), static_cast<int>(ack.size()), victim(n), now);
                this_second += s.ardp->octets_sent() - was;
            }
        }
        this_second += s.run_until(&now, kSeconds * 1000);
        worst = std::max(worst, this_second);
        total += this_second;
    }
    state.counters["octets_per_second"] = static_cast<double>(total) / kSeconds;
    state.counters["worst_second_after_first"] = static_cast<double>(worst);
    state.counters["octets_in_30s"] = static_cast<double>(total);
}

// range(0): 0 match-all search, 1 host's top directory, 2 largest directory.
BENCHMARK(BM_SilentSource)->ArgsProduct({{0, 1, 2}, {0, 1}})->ArgNames({"request", "trusted"})->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ForgedStream)->ArgsProduct({{0, 1, 2}, {0, 1}})->ArgNames({"request", "acked"})->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
