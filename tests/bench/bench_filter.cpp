// Typing in the Filter box over the 32 767 links of a big search (one host,
// a few thousand directories, hsonames quoted as our server writes them),
// brought by a real search over loopback into the form with a recording
// window. Each key is one SetFilter call with the text typed so far: a word
// typed a key at a time and taken back the same way, then two words.
// Counters:
//   key_ms     the processor time of one key, mean over the keys (the
//              figure to hold against what typing allows);
//   key_max_ms the slowest key of the run;
//   x_texts    key_ms against a baseline measured in the same run: making
//              the filter text ("host:directory/name" in lower case) of
//              every link once, the least a filter that looks at every link
//              has to do.
// BM_FilterMatches times ResultFilter alone over the same links, per key,
// against the same baseline; BM_FilterPreparedTexts the filter over the
// links' texts made once beforehand.
#include <sys/socket.h>
#include <time.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "search/query_form.h"
#include "search/result_filter.h"
#include "client/links.h"
#include "tests/search/fake_query_window.h"
#include "tests/support/canned_server.h"
#include "tests/support/tempdir.h"
#include "transport/ardp.h"
#include "transport/net.h"

namespace {

constexpr int kLinks = 32767;

std::string big_reply() {
    std::string r;
    for (int i = 0; i < kLinks; ++i) {
        const std::string n = std::to_string(i);
        const std::string dir = "/usr/share/doc/package-" + std::to_string(i / 10);
        r += "LINK L FILE file-" + n + ".txt INTERNET-D localhost ASCII '" + dir + "/file-" + n + ".txt' 0\n"
             "ATTRIBUTE OBJECT INTRINSIC AR_H_IP_ADDR ASCII 127.0.0.1\n"
             "ATTRIBUTE OBJECT INTRINSIC AR_H_LAST_MOD ASCII 20261213114709Z\n"
             "ATTRIBUTE OBJECT INTRINSIC SIZE ASCII " + std::to_string(1000 + i) + "\n"
             "ATTRIBUTE OBJECT INTRINSIC UNIX-MODES ASCII -rw-r--r--\n"
             "ATTRIBUTE OBJECT INTRINSIC LAST-MODIFIED ASCII 20250509000000Z\n";
    }
    return r;
}

// The texts typed so far, key after key.
std::vector<std::string> keys() {
    std::vector<std::string> typed;
    const std::string word = "package-12";
    for (size_t n = 1; n <= word.size(); ++n) typed.push_back(word.substr(0, n));
    for (size_t n = word.size(); n-- > 0;) typed.push_back(word.substr(0, n));
    const std::string words = "doc file-1";
    for (size_t n = 1; n <= words.size(); ++n) typed.push_back(words.substr(0, n));
    return typed;
}

double cpu_now() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The baseline: every link's filter text made once.
double timed_texts(const VLINK* results) {
    const double t = cpu_now();
    size_t total = 0;
    for (const VLINK* v = results; v != nullptr; v = v->next) {
        const std::string directory = DirectoryOfLink(v);
        const std::string text =
            HostKey(HostOfLink(v) + ":" + (directory == "/" ? "" : directory) + "/" + EntryNameOfLink(v));
        total += text.size();
    }
    benchmark::DoNotOptimize(total);
    return cpu_now() - t;
}

// A form with the results of a search, over loopback.
struct SearchedForm {
    TempDir dir;
    std::string reply = big_reply();
    CannedServer server{[this](const std::string&, int) { return reply; }};
    FakeQueryWindow w;
    std::unique_ptr<VestigorQuery> form;

    bool search() {
        dir.write("vestigor.ini", "[Default]\nMaxHits=32767\nMaxHitsPM=32767\nMaxMatch=32767\nNumPrivp=0\n");
        ardp_port_range = 0;
        ardp_open_port();
        const int big = 64 * 1024 * 1024;  // the whole reply fits in the socket's queue
        setsockopt(ardp_socket, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big);
        form = std::make_unique<VestigorQuery>(w, dir.file("vestigor.ini"));
        w.form = form.get();
        form->OnInitialUpdate();
        w.chooseServer(server.host_spec());
        w.searchFor = "file";
        form->OnSearch();
        w.completeLookup(w.lastLookup());
        w.run_events(1000000, 2000);
        int count = 0;
        for (const VLINK* v = results(); v != nullptr; v = v->next) ++count;
        return count == kLinks && w.ListCount(ctl::Files) > 0;
    }
    const VLINK* results() const { return form->Search().query.results; }
    ~SearchedForm() {
        if (form != nullptr) form->OnDestroy();
        form.reset();
        ardp_reset_state();
    }
};

// Types the keys in rounds, each key one call of key(text typed so far)
// timed in processor time, after one baseline run each.
template <class Key>
void type_keys(benchmark::State& state, const SearchedForm& s, Key key) {
    const std::vector<std::string> typed = keys();
    double keys_s = 0, base_s = 0, max_key_s = 0;
    for (auto _ : state) {
        double round = 0;
        for (const std::string& text : typed) {
            base_s += timed_texts(s.results());
            const double t = cpu_now();
            key(text);
            const double k = cpu_now() - t;
            round += k;
            max_key_s = std::max(max_key_s, k);
        }
        keys_s += round;
        state.SetIterationTime(round);
    }
    const double count = static_cast<double>(state.iterations() * typed.size());
    const double key_s = keys_s / count;
    state.counters["key_ms"] = key_s * 1e3;
    state.counters["key_max_ms"] = max_key_s * 1e3;
    state.counters["baseline_ms"] = base_s / count * 1e3;
    state.counters["x_texts"] = keys_s / base_s;
}

void BM_FormFilterPerKey(benchmark::State& state) {
    SearchedForm s;
    if (!s.search()) {
        state.SkipWithError("the search did not bring the links");
        return;
    }
    type_keys(state, s, [&s](const std::string& text) { s.form->SetFilter(text); });
    s.form->SetFilter("");
    state.counters["files"] = s.w.ListCount(ctl::Files);
}

void BM_FilterMatches(benchmark::State& state) {
    SearchedForm s;
    if (!s.search()) {
        state.SkipWithError("the search did not bring the links");
        return;
    }
    ResultFilter filter;
    size_t matched = 0;
    type_keys(state, s, [&](const std::string& text) {
        filter.Set(text);
        for (const VLINK* v = s.results(); v != nullptr; v = v->next) matched += filter.Matches(v);
    });
    benchmark::DoNotOptimize(matched);
}

// The filter over texts made once for the whole list: what a key costs when
// the links are not read again.
void BM_FilterPreparedTexts(benchmark::State& state) {
    SearchedForm s;
    if (!s.search()) {
        state.SkipWithError("the search did not bring the links");
        return;
    }
    std::vector<std::string> texts;
    for (const VLINK* v = s.results(); v != nullptr; v = v->next) {
        texts.emplace_back();
        ResultFilter::AppendText(texts.back(), v);
    }
    ResultFilter filter;
    size_t matched = 0;
    type_keys(state, s, [&](const std::string& text) {
        filter.Set(text);
        for (const std::string& t : texts) matched += filter.MatchesText(t);
    });
    benchmark::DoNotOptimize(matched);
}

}  // namespace

BENCHMARK(BM_FormFilterPerKey)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterMatches)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterPreparedTexts)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
