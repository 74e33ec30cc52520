// A reply of 10 000 LINK descriptions with five ATTRIBUTE lines each (a few
// MB across packets): listed into a VDIR over loopback, and parsed straight
// from a packet chain with its speed given as a ratio against a baseline
// measured in the same run:
//   x_split   parsing (line reader, link and attribute readers, insertion in
//             reply order) against a bare memchr line split over the same
//             packets; once as a program parses one reply after another
//             (the blocks of the last reply's records are kept for reuse),
//             once with nothing kept (every record from the allocator);
//   x_nosort  parsing with insertion in name order against parsing with
//             insertion in reply order.
// The quoted cases parse the same reply as our server writes it: a path
// holds characters that the writer quotes, so every hsoname is quoted.
#include <sys/socket.h>
#include <time.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "prospero/getdir.h"
#include "prospero/grammar.h"
#include "prospero/status.h"
#include "prospero/vlinsert.h"
#include "tests/support/canned_server.h"
#include "tests/support/packets.h"
#include "text/blocks.h"
#include "text/lines.h"
#include "transport/net.h"

namespace {

constexpr int kLinks = 10000;
constexpr size_t kPacketText = 1250;

std::string big_reply(bool quoted = false) {
    std::string r;
    const std::string q = quoted ? "'" : "";
    for (int i = 0; i < kLinks; ++i) {
        const std::string n = std::to_string(i);
        r += "LINK L FILE emacs-" + n + ".tar.gz INTERNET-D ftp" + n + ".example ASCII " + q + "/pub/gnu/emacs-" + n +
             ".tar.gz" + q + " 0\n"
             "ATTRIBUTE OBJECT INTRINSIC SIZE ASCII " + std::to_string(1000 + i) + "\n"
             "ATTRIBUTE OBJECT INTRINSIC UNIX-MODES ASCII -rw-r--r--\n"
             "ATTRIBUTE OBJECT INTRINSIC LAST-MODIFIED ASCII 19960615120000Z\n"
             "ATTRIBUTE OBJECT INTRINSIC AR_H_IP_ADDR ASCII 10.0.0.1\n"
             "ATTRIBUTE OBJECT INTRINSIC AR_H_LAST_MOD ASCII 19960101000000Z\n";
    }
    return r;
}

// The reply as the receive engine leaves it: a chain of packets.
PACKET* reply_chain(const std::string& reply) {
    std::vector<std::string> pieces;
    for (size_t at = 0; at < reply.size(); at += kPacketText) pieces.push_back(reply.substr(at, kPacketText));
    return chain_from_pieces(pieces);
}

// Times are this thread's processor time, so that other work on the machine
// does not skew one side of a ratio.
double cpu_now() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The least any line reader has to do: find every line end.
size_t bare_split(const PACKET* chain) {
    size_t lines = 0;
    for (const PACKET* p = chain; p != nullptr; p = p->next) {
        const char* s = p->text;
        const char* end = s + p->length;
        while (const void* nl = std::memchr(s, '\n', static_cast<size_t>(end - s))) {
            ++lines;
            s = static_cast<const char*>(nl) + 1;
        }
    }
    return lines;
}

// What the directory query does with each line of such a reply: read it,
// read the link with its attributes, put it into the directory.
bool parse_reply(PACKET* chain, VDIR* dir, int mode) {
    INPUT in;
    in_from_packets(&in, chain, nullptr);
    VL_INDEX index;
    vl_index_attach(&index, dir);
    while (!in_at_end(&in)) {
        const char* line = nullptr;
        const char* rest = nullptr;
        if (in_line(&in, &line, &rest) != 0) return false;
        if (std::strncmp(line, "LINK", 4) != 0) return false;
        VLINK* vl = nullptr;
        if (read_link(&in, line, rest, 0, &vl, nullptr) != 0) return false;
        if (vl_insert_indexed(vl, dir, mode, &index) == VL_INSERT_CONFLICT) vl_free(vl);
    }
    return true;
}

// Runs subject and baseline alternately, each returning the processor time
// of the work it measures, baseline_runs baseline runs per iteration; the
// subject's time is the iteration's time, and the ratio of the two mean times
// is reported as the counter name.
template <class Subject, class Baseline>
void ratio_case(benchmark::State& state, const char* name, int baseline_runs, Subject subject, Baseline baseline) {
    double subject_total = 0, baseline_total = 0;
    long baseline_count = 0;
    for (auto _ : state) {
        for (int i = 0; i < baseline_runs; ++i) baseline_total += baseline();
        baseline_count += baseline_runs;
        const double s = subject();
        subject_total += s;
        state.SetIterationTime(s);
    }
    const double subject_mean = subject_total / static_cast<double>(state.iterations());
    const double baseline_mean = baseline_total / static_cast<double>(baseline_count);
    state.counters["baseline_ms"] = baseline_mean * 1e3;
    state.counters[name] = subject_mean / baseline_mean;
}

// Parses the chain into a fresh directory; the time of the parse alone (the
// directory is released afterwards, untimed). With keep false the blocks
// kept from earlier replies go back to the allocator first.
double timed_parse(benchmark::State& state, PACKET* chain, int mode, bool keep = true) {
    if (!keep) block_release_kept();
    VDIR dir;
    const double t = cpu_now();
    const bool ok = parse_reply(chain, &dir, mode);
    const double s = cpu_now() - t;
    if (!ok) state.SkipWithError("parse failed");
    vl_free_list(dir.links);
    return s;
}

double timed_split(const PACKET* chain) {
    const double t = cpu_now();
    benchmark::DoNotOptimize(bare_split(chain));
    return cpu_now() - t;
}

void BM_ParseAgainstBareSplit(benchmark::State& state) {
    PACKET* chain = reply_chain(big_reply());
    ratio_case(state, "x_split", 5, [&] { return timed_parse(state, chain, VLI_NOSORT); },
               [&] { return timed_split(chain); });
    state.SetItemsProcessed(state.iterations() * kLinks);
    packet_list_free(chain);
}

void BM_ParseQuotedAgainstBareSplit(benchmark::State& state) {
    PACKET* chain = reply_chain(big_reply(true));
    ratio_case(state, "x_split", 5, [&] { return timed_parse(state, chain, VLI_NOSORT); },
               [&] { return timed_split(chain); });
    state.SetItemsProcessed(state.iterations() * kLinks);
    packet_list_free(chain);
}

void BM_ParseNothingKeptAgainstBareSplit(benchmark::State& state) {
    PACKET* chain = reply_chain(big_reply());
    ratio_case(state, "x_split", 5, [&] { return timed_parse(state, chain, VLI_NOSORT, false); },
               [&] { return timed_split(chain); });
    state.SetItemsProcessed(state.iterations() * kLinks);
    packet_list_free(chain);
}

void BM_SortedAgainstUnsortedInsertion(benchmark::State& state) {
    PACKET* chain = reply_chain(big_reply());
    ratio_case(state, "x_nosort", 1, [&] { return timed_parse(state, chain, VLI_ALLOW_REPLICAS); },
               [&] { return timed_parse(state, chain, VLI_NOSORT); });
    state.SetItemsProcessed(state.iterations() * kLinks);
    packet_list_free(chain);
}

void BM_ListTenThousandLinks(benchmark::State& state) {
    const std::string reply = big_reply();
    CannedServer server([&reply](const std::string&, int) { return reply; });
    ardp_port_range = 0;
    ardp_open_port();
    const int big = 64 * 1024 * 1024;  // the whole reply fits in the socket's queue
    setsockopt(ardp_socket, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big);
    for (auto _ : state) {
        VLINK* dlink = vl_alloc();
        dlink->host = stcopy(server.host_spec().c_str());
        dlink->hsoname = stcopy("ARCHIE/MATCH(10000,10000,10000,0,S)/emacs");
        VDIR dir;
        if (p_get_dir(dlink, nullptr, &dir, LIST_ATTRIBUTES | LIST_NOSORT, nullptr) != 0)
            state.SkipWithError("listing failed");
        vl_free_list(dir.links);
        vl_free(dlink);
    }
    state.SetItemsProcessed(state.iterations() * kLinks);
    state.counters["reply_bytes"] = static_cast<double>(reply.size());
    ardp_reset_state();
}

}  // namespace

BENCHMARK(BM_ParseAgainstBareSplit)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseQuotedAgainstBareSplit)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseNothingKeptAgainstBareSplit)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortedAgainstUnsortedInsertion)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListTenThousandLinks)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
