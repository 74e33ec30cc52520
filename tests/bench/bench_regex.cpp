// name_matches over 100 000 names, for a wildcard and a regular expression.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "text/regex.h"

namespace {

// Builds the 100 000 names once, on the first call, and hands back the same vector after that, so
// no benchmark loop pays for building them.
const std::vector<std::string>& names() {
    static const std::vector<std::string> all = [] {
        std::vector<std::string> v;
        const char* stems[] = {"xfig", "emacs", "gcc", "readme", "libc", "perl", "tex", "zlib"};
        const char* ends[] = {".tar.gz", ".txt", ".zip", ".c", "", ".tar.Z"};
        for (int i = 0; i < 100000; ++i)
            v.push_back(std::string(stems[i % 8]) + "-" + std::to_string(i) + ends[i % 6]);
        return v;
    }();
    return all;
}

void run(benchmark::State& state, const char* tmpl) {
    const auto& all = names();
    for (auto _ : state) {
        int hits = 0;
        // Adding up every result and passing the sum to DoNotOptimize keeps the compiler from
        // dropping the matching loop as unused.
        for (const auto& n : all) hits += name_matches(n.c_str(), tmpl);
        benchmark::DoNotOptimize(hits);
    }
    // Counting one item per name makes the reported rate names per second, not passes per second.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(all.size()));
}

void BM_Wildcard(benchmark::State& state) { run(state, "*-1*.tar.gz"); }
void BM_Regex(benchmark::State& state) { run(state, "(^[eg][a-z]*-[0-9]*9\\.c$)"); }

}  // namespace

BENCHMARK(BM_Wildcard)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Regex)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
