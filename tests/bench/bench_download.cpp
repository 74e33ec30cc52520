// The built-in download against the curl command-line program, in one run:
// both fetch the same 50 MB file from the same FTP server on loopback into
// the same folder, one after the other in every iteration (taking turns at
// going first). The case reports the download's time and its throughput,
// and as "vs_curl" curl's time divided by the download's (1.0: as fast as
// curl; the aim is at least 0.8).
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "download/download.h"
#include "tests/support/ftp_server.h"
#include "tests/support/tempdir.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int64_t kSize = 50 * 1000 * 1000;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

bool run_curl(int port, const std::string& out) {
    const std::string url = "ftp://127.0.0.1:" + std::to_string(port) + "/%2Fpub/large.bin";
    const pid_t pid = fork();
    if (pid == 0) {
        execlp("curl", "curl", "--silent", "--show-error", "--noproxy", "*", "--ftp-method", "singlecwd", "-o",
               out.c_str(), url.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_Download50MB(benchmark::State& state) {
    TempDir tree, target;
    std::filesystem::create_directories(tree.file("pub"));
    {
        std::string data(static_cast<size_t>(kSize), '\0');
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 2654435761u) >> 13);
        tree.write("pub/large.bin", data);
    }
    FtpServer server(tree.path());
    DOWNLOAD_REQUEST r;
    r.host = "127.0.0.1";
    r.port = server.port();
    r.path = "/pub/large.bin";
    r.folder = target.path();
    double ours = 0, curl = 0;
    bool curl_first = false;
    for (auto _ : state) {
        auto measure_ours = [&] {
            const auto t = Clock::now();
            const DOWNLOAD_RESULT result = download_finish(download_start(r));
            const double s = seconds_since(t);
            if (result.code != DL_OK || result.bytes != kSize) state.SkipWithError(result.message.c_str());
            std::filesystem::remove(target.file("large.bin"));
            return s;
        };
        auto measure_curl = [&] {
            const auto t = Clock::now();
            const bool ok = run_curl(server.port(), target.file("curl.bin"));
            const double s = seconds_since(t);
            if (!ok || std::filesystem::file_size(target.file("curl.bin")) != static_cast<uintmax_t>(kSize))
                state.SkipWithError("curl failed");
            std::filesystem::remove(target.file("curl.bin"));
            return s;
        };
        double mine = 0, theirs = 0;
        if (curl_first) {
            theirs = measure_curl();
            mine = measure_ours();
        } else {
            mine = measure_ours();
            theirs = measure_curl();
        }
        curl_first = !curl_first;
        ours += mine;
        curl += theirs;
        state.SetIterationTime(mine);
    }
    const double n = static_cast<double>(state.iterations());
    state.SetBytesProcessed(state.iterations() * kSize);
    state.counters["curl_ms"] = curl * 1000.0 / n;
    state.counters["curl_MB_per_s"] = curl > 0 ? static_cast<double>(kSize) * n / curl / 1e6 : 0;
    state.counters["MB_per_s"] = ours > 0 ? static_cast<double>(kSize) * n / ours / 1e6 : 0;
    state.counters["vs_curl"] = ours > 0 ? curl / ours : 0;
}

}  // namespace

BENCHMARK(BM_Download50MB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_MAIN();
