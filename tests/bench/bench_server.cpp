// The server's index over a generated listing of 1 000 000 entries: load
// time, memory, and substring, exact and regular-expression answers.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <memory>
#include <string>

#include "tools/server/index.h"
#include "tools/server/protocol.h"

namespace {

constexpr int kEntries = 1000000;
constexpr int kPerDirectory = 50;

// Writes text shaped like a recursive directory listing. Every kPerDirectory entries it starts a
// directory with a blank line and a "/pub/areaA/dirI:" line, where A = i / 5000, so 100
// directories share an area; i = 5050 opens "/pub/area1/dir5050:". Each entry line carries a size
// of 1000 + i % 100000 and a name made of a stem, "-", i and an ending; i = 3 gives
// "perl-3.README".
std::string generated_listing(int entries = kEntries) {
    const char* stems[] = {"emacs", "gcc", "xfig", "perl", "tex", "zlib", "bash", "make", "sed", "grep"};
    const char* ends[] = {".tar.gz", ".tar.Z", ".zip", ".README", ".c", ""};
    std::string text;
    // About 70 octets per entry, reserved up front so that appending a million lines does not
    // regrow the string again and again.
    text.reserve(static_cast<size_t>(entries) * 70);
    for (int i = 0; i < entries; ++i) {
        if (i % kPerDirectory == 0) text += "\n/pub/area" + std::to_string(i / 5000) + "/dir" + std::to_string(i) + ":\n";
        text += "-rw-r--r--   1 ftp ftp ";
        text += std::to_string(1000 + i % 100000);
        text += " Jun 15  1996 ";
        text += stems[i % 10];
        text.append("-").append(std::to_string(i)).append(ends[i % 6]).append("\n");
    }
    return text;
}

// Loads and finishes one index the first time it is asked for, and every search benchmark shares
// it, so only the query is timed. finish() runs after the load, which is the order the loading
// benchmarks use too.
const ArchiveIndex& big_index() {
    static const ArchiveIndex index = [] {
        ArchiveIndex ix;
        LoadReport r;
        ix.load_listing_text("ftp.big.example", generated_listing(), 857000000, &r);
        ix.finish();
        return ix;
    }();
    return index;
}

void BM_LoadMillionEntries(benchmark::State& state) {
    const std::string text = generated_listing();
    size_t bytes = 0;
    for (auto _ : state) {
        ArchiveIndex ix;
        LoadReport r;
        ix.load_listing_text("ftp.big.example", text, 857000000, &r);
        // Adds up the capacities of the index's arrays, plus each directory string and its object,
        // taken after load alone with no finish(); only the last iteration's figure is reported.
        bytes = ix.entries.capacity() * sizeof(IndexEntry) + ix.names.capacity() + ix.lower_names.capacity();
        for (const auto& d : ix.dirs) bytes += d.capacity() + sizeof d;
        benchmark::DoNotOptimize(r.entries);
    }
    state.counters["index_MB"] = static_cast<double>(bytes) / 1e6;
    state.counters["listing_MB"] = static_cast<double>(text.size()) / 1e6;
}

// The whole index on the heap, per entry, at 100 000 and 1 000 000 entries
// (the bound is 150 octets): what the allocator holds after loading and
// finishing, less what it held before.
void BM_IndexOctetsPerEntry(benchmark::State& state) {
    // Arg(100000) or Arg(1000000) from the registration below.
    const auto entries = static_cast<int>(state.range(0));
    const std::string text = generated_listing(entries);
    size_t used = 0, estimate = 0;
    for (auto _ : state) {
        // mallinfo2 is glibc's; uordblks counts arena octets in use and hblkhd the octets in
        // mmapped blocks, so their sum before and after brackets what loading and finishing
        // allocated.
        const struct mallinfo2 before = mallinfo2();
        auto ix = std::make_unique<ArchiveIndex>();
        LoadReport r;
        ix->load_listing_text("ftp.big.example", text, 857000000, &r);
        ix->finish();
        // Taken while ix is still alive, because ix is destroyed only at the end of the loop body;
        // afterwards the difference would be near zero.
        const struct mallinfo2 after = mallinfo2();
        used = (after.uordblks + after.hblkhd) - (before.uordblks + before.hblkhd);
        // The index's own estimate, reported next to the measured figure so the two can be
        // compared per entry.
        estimate = ix->heap_octets();
        benchmark::DoNotOptimize(r.entries);
    }
    state.counters["octets_per_entry"] = static_cast<double>(used) / entries;
    state.counters["estimate_per_entry"] = static_cast<double>(estimate) / entries;
}

void search(benchmark::State& state, char type, const char* text) {
    const ArchiveIndex& ix = big_index();
    MatchQuery query;
    query.type = type;
    query.text = text;
    // All three limits are set to 100 by one chained assignment, so each search stops at the same
    // cap.
    query.max_hits = query.max_match = query.max_hits_pm = 100;
    size_t hits = 0;
    for (auto _ : state) {
        std::string error;
        // Any error text is thrown away; only the hit count of the last iteration is reported.
        hits = archive_search(ix, query, &error).size();
        benchmark::DoNotOptimize(hits);
    }
    state.counters["hits"] = static_cast<double>(hits);
}

// The text is upper case while the generated names are lower case.
void BM_Substring(benchmark::State& s) { search(s, 'S', "EMACS-99"); }
void BM_SubstringCase(benchmark::State& s) { search(s, 'C', "xfig-12345"); }
// Exactly one name: 777771 % 10 = 1 gives "gcc" and 777771 % 6 = 3 gives ".README".
void BM_Exact(benchmark::State& s) { search(s, '=', "gcc-777771.README"); }
// Perl names with ".README" are the entries with i % 30 == 3; of those, i = 93 matches, as
// "perl-93.README" has 9, no middle digits, then 3.
void BM_Regex(benchmark::State& s) { search(s, 'r', "^perl-9[0-9]*3\\.README$"); }

}  // namespace

BENCHMARK(BM_LoadMillionEntries)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_IndexOctetsPerEntry)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Substring)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SubstringCase)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Exact)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Regex)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
