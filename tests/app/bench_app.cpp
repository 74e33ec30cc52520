// The desktop program's real widgets under load, each against a baseline in
// the same run:
// - 10 000 result links of a real search (over loopback) shown in the Hosts,
//   Directories and Files lists and the first detail lines, against
//   computing and sorting the three texts of every link once;
// - a 5 MB reply read through the message pump: the longest stretch in
//   which the event loop did not turn, measured by a 1 ms timer, against
//   the time the whole search took.
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <sys/socket.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/mainframe.h"
#include "app/pump.h"
#include "app/view.h"
#include "client/listing.h"
#include "search/query_form.h"
#include "client/links.h"
#include "tests/support/canned_server.h"
#include "tests/support/tempdir.h"
#include "transport/ardp.h"
#include "transport/net.h"

namespace {

std::string reply_of(int links, int hosts, int directories) {
    std::string r;
    for (int i = 0; i < links; ++i) {
        const std::string n = std::to_string(i);
        const std::string host = "ftp" + std::to_string(i % hosts) + ".example";
        const std::string dir = "/pub/d" + std::to_string((i / hosts) % directories);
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

bool run_until(const std::function<bool()>& done, int timeout_ms) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeout_ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// The program with a settings file naming the canned server.
struct Program {
    explicit Program(const std::string& host_spec) {
        dir.write("vestigor.ini", "[Archies]\ns=" + host_spec + "\n[Default]\nArchie=" + host_spec +
                                      "\nMaxHits=30000\nMaxHitsPM=30000\nMaxMatch=30000\nNumPrivp=0\n");
        app.InitInstance(dir.file("vestigor.ini"));
    }
    ~Program() {
        app.frame()->close();
        app.ExitInstance();
        ardp_reset_state();
    }
    // Runs a search to its end; false when it did not finish.
    bool search() {
        // The canned server sends the whole reply at once: open the socket
        // (each search's end closes it) with room for all of it.
        ardp_port_range = 0;
        if (ardp_socket < 0) ardp_open_port();
        const int big = 64 * 1024 * 1024;
        setsockopt(ardp_socket, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big);
        CVestigorView* view = app.view();
        view->dispatch([view] {
            FormValues v = view->ReadControls();
            v.searchFor = "emacs";
            view->WriteControls(v);
            view->form().OnSearch();
        });
        return run_until([view] { return view->IsControlEnabled(ctl::Search) && !view->form().Resolving(); }, 120000);
    }
    TempDir dir;
    CVestigorApp app;
};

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
    return hosts.size() + directories.size() + files.size();
}

void BM_ListWidgetsTenThousandLinks(benchmark::State& state) {
    constexpr int kLinks = 10000;
    const int hosts = static_cast<int>(state.range(0));
    const std::string reply = reply_of(kLinks, hosts, hosts == 1 ? 1 : 10);
    CannedServer server([&reply](const std::string&, int) { return reply; });
    Program program(server.host_spec());
    if (!program.search()) {
        state.SkipWithError("the search did not finish");
        return;
    }
    VestigorQuery& form = program.app.view()->form();
    CVestigorView* view = program.app.view();
    int count = 0;
    for (const VLINK* v = form.Search().query.results; v != nullptr; v = v->next) ++count;
    if (count != kLinks) {
        state.SkipWithError("the search did not bring every link");
        return;
    }
    using clock = std::chrono::steady_clock;
    double fill_s = 0, base_s = 0;
    for (auto _ : state) {
        const auto t0 = clock::now();
        benchmark::DoNotOptimize(baseline(form.Search().query.results));
        const auto t1 = clock::now();
        form.ClearResultLists();
        form.FillHosts();
        view->ListSelect(ctl::Hosts, 0);
        form.FillDirectories();
        // The lists lay themselves out and paint.
        program.app.frame()->repaint();
        QCoreApplication::processEvents();
        const auto t2 = clock::now();
        const double fill = std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(fill);
        fill_s += fill;
        base_s += std::chrono::duration<double>(t1 - t0).count();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["fill_ms"] = fill_s / n * 1000;
    state.counters["baseline_ms"] = base_s / n * 1000;
    state.counters["ratio"] = base_s > 0 ? fill_s / base_s : 0;
    state.counters["hosts"] = view->ListCount(ctl::Hosts);
    state.counters["files"] = view->ListCount(ctl::Files);
}

void BM_PumpWhileReadingFiveMegabytes(benchmark::State& state) {
    const std::string reply = reply_of(16000, 100, 10);
    CannedServer server([&reply](const std::string&, int) { return reply; });
    Program program(server.host_spec());
    // A timer due at every turn of the event loop, wherever it turns (1 ms:
    // one always due would make every pump step find something to do).
    using clock = std::chrono::steady_clock;
    clock::time_point last;
    double longest_s = 0;
    bool measuring = false;
    QTimer turn;
    turn.setInterval(1);
    turn.setTimerType(Qt::PreciseTimer);
    QObject::connect(&turn, &QTimer::timeout, [&] {
        const auto now = clock::now();
        if (measuring) longest_s = std::max(longest_s, std::chrono::duration<double>(now - last).count());
        last = now;
    });
    turn.start();
    double search_s = 0, gap_s = 0, pump_gap_s = 0;
    long steps = 0;
    for (auto _ : state) {
        longest_s = 0;
        pump_stats_reset();
        last = clock::now();
        measuring = true;
        const auto t0 = clock::now();
        const bool done = program.search();
        const auto t1 = clock::now();
        measuring = false;
        if (!done || program.app.view()->ListCount(ctl::Hosts) == 0) {
            state.SkipWithError("the search did not finish");
            return;
        }
        const double s = std::chrono::duration<double>(t1 - t0).count();
        state.SetIterationTime(s);
        search_s += s;
        gap_s = std::max(gap_s, longest_s);
        pump_gap_s = std::max(pump_gap_s, static_cast<double>(pump_stats().longest_gap_us) / 1e6);
        steps += pump_stats().steps;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["reply_MB"] = static_cast<double>(reply.size()) / 1e6;
    state.counters["search_ms"] = search_s / n * 1000;
    state.counters["longest_turn_gap_ms"] = gap_s * 1000;
    state.counters["longest_pump_gap_ms"] = pump_gap_s * 1000;
    state.counters["pump_steps"] = static_cast<double>(steps) / n;
    state.counters["gap_to_search_ratio"] = search_s > 0 ? gap_s / (search_s / n) : 0;
}

}  // namespace

BENCHMARK(BM_ListWidgetsTenThousandLinks)->Arg(100)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PumpWhileReadingFiveMegabytes)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
