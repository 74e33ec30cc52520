// A reply of 10 000 LINK descriptions with five ATTRIBUTE lines each (a few
// MB across packets) listed into a VDIR over loopback.
#include <sys/socket.h>

#include <benchmark/benchmark.h>

#include <string>

#include "prospero/getdir.h"
#include "tests/support/canned_server.h"
#include "transport/net.h"

namespace {

constexpr int kLinks = 10000;

std::string big_reply() {
    std::string r;
    for (int i = 0; i < kLinks; ++i) {
        const std::string n = std::to_string(i);
        r += "LINK L FILE emacs-" + n + ".tar.gz INTERNET-D ftp" + n + ".example ASCII /pub/gnu/emacs-" + n +
             ".tar.gz 0\n"
             "ATTRIBUTE OBJECT INTRINSIC SIZE ASCII " + std::to_string(1000 + i) + "\n"
             "ATTRIBUTE OBJECT INTRINSIC UNIX-MODES ASCII -rw-r--r--\n"
             "ATTRIBUTE OBJECT INTRINSIC LAST-MODIFIED ASCII 19960615120000Z\n"
             "ATTRIBUTE OBJECT INTRINSIC AR_H_IP_ADDR ASCII 10.0.0.1\n"
             "ATTRIBUTE OBJECT INTRINSIC AR_H_LAST_MOD ASCII 19960101000000Z\n";
    }
    return r;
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
    net_close(ardp_socket);
    ardp_socket = -1;
}

}  // namespace

BENCHMARK(BM_ListTenThousandLinks)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
