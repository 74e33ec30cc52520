// 10 000 result links of a real search (over loopback) shown in the Hosts,
// Directories and Files lists of a recording window, with the first detail
// lines. Reported as a ratio against a baseline in the same run: computing
// and sorting the three texts of every link once, and formatting one date.
#include <sys/socket.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "client/listing.h"
#include "search/query_form.h"
#include "client/links.h"
#include "tests/search/fake_query_window.h"
#include "tests/support/canned_server.h"
#include "tests/support/tempdir.h"
#include "transport/ardp.h"
#include "transport/net.h"

namespace {

constexpr int kLinks = 10000;

// shape 0: spread over 100 hosts with 10 directories each;
// shape 1: every link in one directory of one host.
std::string reply_of(int shape) {
    std::string r;
    for (int i = 0; i < kLinks; ++i) {
        const std::string n = std::to_string(i);
        const std::string host = shape == 0 ? "ftp" + std::to_string(i % 100) + ".example" : "ftp.example";
        const std::string dir = shape == 0 ? "/pub/d" + std::to_string((i / 100) % 10) : "/pub/gnu";
        r += "LINK L FILE emacs-" + n + ".tar.gz INTERNET-D " + host + " ASCII " + dir + "/emacs-" + n +
             ".tar.gz 0\n"
             "ATTRIBUTE OBJECT INTRINSIC SIZE ASCII " + std::to_string(1000 + i) + "\n"
             "ATTRIBUTE OBJECT INTRINSIC UNIX-MODES ASCII -rw-r--r--\n"
             "ATTRIBUTE OBJECT INTRINSIC LAST-MODIFIED ASCII 19960615120000Z\n"
             "ATTRIBUTE OBJECT INTRINSIC AR_H_IP_ADDR ASCII 10.0.0.1\n"
             "ATTRIBUTE OBJECT INTRINSIC AR_H_LAST_MOD ASCII 19960101000000Z\n";
    }
    return r;
}

// The least any fill has to do: every link's three texts, sorted once.
size_t baseline(const VLINK* results) {
    std::vector<std::string> hosts, directories, files;
    for (const VLINK* v = results; v != nullptr; v = v->next) {
        hosts.push_back(HostOfLink(v));
        directories.push_back(DirectoryOfLink(v));
        files.push_back(EntryNameOfLink(v));
    }
    std::sort(hosts.begin(), hosts.end());
    std::sort(directories.begin(), directories.end());
    std::sort(files.begin(), files.end());
    return hosts.size() + directories.size() + files.size() + FormatDate("19960615120000Z").size();
}

void BM_FillTreeTenThousandLinks(benchmark::State& state) {
    TempDir dir;
    dir.write("vestigor.ini", "[Default]\nMaxHits=10000\nMaxHitsPM=10000\nMaxMatch=10000\nNumPrivp=0\n");
    const std::string reply = reply_of(static_cast<int>(state.range(0)));
    CannedServer server([&reply](const std::string&, int) { return reply; });
    ardp_port_range = 0;
    ardp_open_port();
    const int big = 64 * 1024 * 1024;  // the whole reply fits in the socket's queue
    setsockopt(ardp_socket, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big);

    FakeQueryWindow w;
    auto form = std::make_unique<VestigorQuery>(w, dir.file("vestigor.ini"));
    w.form = form.get();
    form->OnInitialUpdate();
    w.chooseServer(server.host_spec());
    w.searchFor = "emacs";
    form->OnSearch();
    w.completeLookup(w.lastLookup());
    w.run_events(100000, 2000);
    int count = 0;
    for (const VLINK* v = form->Search().query.results; v != nullptr; v = v->next) ++count;
    if (count != kLinks || w.ListCount(ctl::Files) == 0) {
        state.SkipWithError("the search did not bring the links");
        return;
    }

    double fill_s = 0, base_s = 0;
    using clock = std::chrono::steady_clock;
    for (auto _ : state) {
        const auto t0 = clock::now();
        benchmark::DoNotOptimize(baseline(form->Search().query.results));
        const auto t1 = clock::now();
        form->ClearResultLists();
        form->FillHosts();
        w.ListSelect(ctl::Hosts, 0);
        form->FillDirectories();
        const auto t2 = clock::now();
        benchmark::DoNotOptimize(w.detail(ctl::Size));
        const double fill = std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(fill);
        fill_s += fill;
        base_s += std::chrono::duration<double>(t1 - t0).count();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["fill_ms"] = fill_s / n * 1000;
    state.counters["baseline_ms"] = base_s / n * 1000;
    state.counters["ratio"] = base_s > 0 ? fill_s / base_s : 0;
    state.counters["hosts"] = w.ListCount(ctl::Hosts);
    state.counters["files"] = w.ListCount(ctl::Files);
    state.SetItemsProcessed(state.iterations() * kLinks);
    form->OnDestroy();
    form.reset();
    ardp_reset_state();
}

}  // namespace

BENCHMARK(BM_FillTreeTenThousandLinks)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
