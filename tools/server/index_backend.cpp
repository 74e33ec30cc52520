/*
 * Searches an in-memory archive index and answers the IndexBackend requests from it. For a query,
 * a NameMatcher runs the name test, Restrictions checks host domains and path words, and a
 * SearchBudget bounds the time. archive_search collects matching entry numbers, moves exact names
 * first for some types, and then lets AnswerLimits cut the answer. Each MemoryIndex request reads
 * one snapshot from IndexHolder and turns entry numbers into IndexLinks. replace_host builds a
 * whole new index and swaps it in through the holder, so readers never see one half built.
 */
#include "tools/server/index_backend.h"

#include <algorithm>
#include <cctype>
#include <chrono>

#include "text/regex.h"

namespace {

// Monotonic milliseconds, so a time budget is not disturbed when the wall clock is changed.
int64_t steady_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Case-insensitive suffix test on whole labels. Host "ftp.example.org" with domain "example.org"
// passes because a dot comes before the suffix, while "myexample.org" fails. A domain that starts
// with a dot, such as ".org", needs no dot before it. An empty domain never matches.
bool ends_with_domain(const std::string& host, const std::string& domain) {
    const std::string h = lower_case(host), d = lower_case(domain);
    if (d.empty() || d.size() > h.size()) return false;
    if (h.compare(h.size() - d.size(), d.size(), d) != 0) return false;
    return h.size() == d.size() || h[h.size() - d.size() - 1] == '.' || d[0] == '.';
}

// Per-query verdicts of the restrictions on hosts and directories.
class Restrictions {
public:
    // Host verdicts are computed once per host, up front. Directory verdicts start at -1 (not
    // known yet) and are filled only when an entry of that directory reaches allow().
    Restrictions(const ArchiveIndex& index, const MatchQuery& query)
        : index_(index), query_(query), dir_ok_(index.dirs.size(), -1), words_(lower_words(query.pathwords)) {
        for (const auto& h : index.hosts) host_ok_.push_back(host_in_domains(h.name, query.domains));
    }

    // The host verdict is checked first because it is already computed. The path-word test runs at
    // most once per directory and is cached, so many entries in one directory cost one substring
    // search. e.host and e.dir must be valid numbers in the index given to the constructor.
    bool allow(const IndexEntry& e) {
        if (!host_ok_[e.host]) return false;
        if (query_.pathwords.empty()) return true;
        int8_t& v = dir_ok_[e.dir];
        if (v < 0) v = path_has_word(index_.dirs[e.dir], words_) ? 1 : 0;
        return v == 1;
    }

private:
    const ArchiveIndex& index_;
    const MatchQuery& query_;
    std::vector<bool> host_ok_;
    std::vector<int8_t> dir_ok_;
    std::vector<std::string> words_;
};

// Example: for cheap entries the clock is read at entries 0, 1024, 2048, and so on.
constexpr uint32_t kCheapCheckEvery = 1024;  // entries between looks at the clock

}  // namespace

std::string lower_case(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// An empty domain list means no restriction; otherwise any one domain suffices.
bool host_in_domains(const std::string& host, const std::vector<std::string>& domains) {
    if (domains.empty()) return true;
    for (const auto& d : domains)
        if (ends_with_domain(host, d)) return true;
    return false;
}

std::vector<std::string> lower_words(const std::vector<std::string>& words) {
    std::vector<std::string> out;
    for (const auto& w : words)
        if (!w.empty()) out.push_back(lower_case(w));
    return out;
}

// This is a substring test, so the word "pub" also matches "/public".
bool path_has_word(const std::string& path, const std::vector<std::string>& words) {
    if (words.empty()) return true;
    const std::string p = lower_case(path);
    for (const auto& w : words)
        if (p.find(w) != std::string::npos) return true;
    return false;
}

// The order of the tests matters. A name not seen before is refused once max_match distinct names
// are in, and a name's count rises before the offset applies, so skipped entries still use up the
// per-name and distinct-name limits. Example, with offset 2, max_hits_pm 1 and names a, b, a, c: a
// and b are skipped by the offset, the second a is refused by its per-name count, and c is taken.
bool AnswerLimits::take(std::string_view name) {
    if (full()) return false;
    auto it = per_name_.find(std::string(name));
    if (it == per_name_.end()) {
        if (static_cast<int>(per_name_.size()) >= query_.max_match) return false;
        it = per_name_.emplace(std::string(name), 0).first;
    }
    if (it->second >= query_.max_hits_pm) return false;
    ++it->second;
    if (skipped_ < query_.offset) {
        ++skipped_;
        return false;
    }
    ++taken_;
    return true;
}

// 'S'/'s' looks for a lower-cased needle in the lower-cased name, 'C'/'c' for a case-sensitive
// substring, '=' for the whole name, and 'r'/'R' uses a regular expression compiled here. Any
// other type, an empty expression or a compile error leaves ok_ false, with the reason in error.
NameMatcher::NameMatcher(const MatchQuery& query, std::string* error) : type_(query.type) {
    switch (query.type) {
        case 'S': case 's':
            needle_ = lower_case(query.text);
            break;
        case 'r': case 'R':
            if (query.text.empty()) {  // never the expression of an earlier request
                *error = "empty regular expression";
                ok_ = false;
            } else if (const char* msg = regex_compile(query.text.c_str())) {
                *error = msg;
                ok_ = false;
            }
            break;
        case 'C': case 'c': case '=':
            needle_ = query.text;
            break;
        default:
            *error = std::string("unknown match type ") + query.type;
            ok_ = false;
    }
}

// lower must already be in lower case for 'S'/'s'. The default branch serves the
// regular-expression types, since the constructor refuses other types. It reads the NUL-terminated
// name rather than the view.
bool NameMatcher::matches(const char* name, std::string_view name_view, std::string_view lower) const {
    switch (type_) {
        case 'S': case 's':
            return lower.find(needle_) != std::string_view::npos;
        case 'C': case 'c':
            return name_view.find(needle_) != std::string_view::npos;
        case '=':
            return name_view == needle_;
        default:
            return regex_execute(name) == 1;
    }
}

// Lower-cases only when the type needs it; for the other types the name is passed again as lower,
// which they do not read.
bool NameMatcher::matches(const std::string& name) const {
    if (type_ == 'S' || type_ == 's') return matches(name.c_str(), name, lower_case(name));
    return matches(name.c_str(), name, name);
}

SearchBudget::SearchBudget(int64_t ms) : until_ms_(steady_ms() + ms) {}

// Reads the clock only when i is a multiple of every, so i = 0 always checks. Once the budget is
// spent, the answer stays true with no further clock reads.
bool SearchBudget::spent(uint32_t i, uint32_t every) {
    if (spent_ || i % every != 0) return spent_;
    spent_ = steady_ms() >= until_ms_;
    return spent_;
}

int64_t SearchBudget::left_ms() const { return std::max<int64_t>(1, until_ms_ - steady_ms()); }

// Type '=' walks only the entries that index.exact gives for the text; the other types scan every
// entry in index order. All matches are gathered before any limit applies, because exact-first
// reordering has to see all of them.
std::vector<uint32_t> archive_search(const ArchiveIndex& index, const MatchQuery& query, std::string* error,
                                     bool* too_costly) {
    std::vector<uint32_t> out;
    NameMatcher m(query, error);
    if (!m.ok()) return out;
    Restrictions r(index, query);
    SearchBudget budget(query.budget_ms);
    // A regular expression may take long on one name, and path words on one
    // directory: the clock is then read for each entry.
    const bool costly_entries = m.is_regex() || !query.pathwords.empty();
    // Example: a plain substring search over 5000 entries reads the clock at entries 0, 1024,
    // 2048, 3072 and 4096.
    const uint32_t every = costly_entries ? 1 : kCheapCheckEvery;
    std::vector<uint32_t> found;
    bool cut = false;
    if (query.type == '=') {
        const auto [from, to] = index.exact(query.text);
        for (const uint32_t* at = from; at != to && !cut; ++at) {
            // The position within the exact range is passed, not the entry number, so the first
            // candidate always checks the clock.
            cut = budget.spent(static_cast<uint32_t>(at - from), every);
            if (!cut && r.allow(index.entries[*at])) found.push_back(*at);
        }
    } else {
        for (uint32_t i = 0; i < index.entries.size() && !cut; ++i) {
            cut = budget.spent(i, every);
            const IndexEntry& e = index.entries[i];
            if (!cut && m.matches(index.c_name_of(e), index.name_of(e), index.lower_name_of(i)) && r.allow(e))
                found.push_back(i);
        }
    }
    // A search that ran out of time returns no partial answer. error is set as well, and
    // too_costly lets the caller tell this case from a bad query.
    if (cut) {
        if (too_costly != nullptr) *too_costly = true;
        *error = "more than " + std::to_string(query.budget_ms) + " ms of searching";
        return out;
    }
    // stable_partition keeps index order both among the exact names and among the rest.
    if (m.exact_first())
        std::stable_partition(found.begin(), found.end(),
                              [&](uint32_t i) { return index.name_of(index.entries[i]) == query.text; });
    AnswerLimits limits(query);
    for (uint32_t i : found) {
        if (limits.full()) break;
        if (limits.take(index.name_of(index.entries[i]))) out.push_back(i);
    }
    return out;
}

// The entry number, needed to find its link target, is taken from e's address, so e must be an
// element of index.entries and not a copy.
IndexLink link_of(const ArchiveIndex& index, const IndexEntry& e) {
    IndexLink l;
    l.host = index.hosts[e.host];
    l.dir = index.dirs[e.dir];
    l.name = std::string(index.name_of(e));
    l.is_dir = e.is_dir;
    l.size = e.size;
    l.mode = index.modes[e.mode];
    l.mtime = e.mtime;
    const auto link = index.link_targets.find(static_cast<uint32_t>(&e - index.entries.data()));
    if (link != index.link_targets.end()) l.link_target = link->second;
    return l;
}

// finish() runs before the index is shared, because afterwards it can only be reached as const.
MemoryIndex::MemoryIndex(ArchiveIndex&& loaded) {
    loaded.finish();
    holder_.set(std::make_shared<const ArchiveIndex>(std::move(loaded)));
}

// The snapshot keeps this index alive for the whole request, even if a replacement is swapped in
// meanwhile. TOO_COSTLY is tested before the error text, which archive_search also fills in on a
// time-out. error must arrive empty, or the answer is BAD_QUERY.
IndexResult MemoryIndex::match(const MatchQuery& query, std::vector<IndexLink>* out, std::string* error) {
    const std::shared_ptr<const ArchiveIndex> index = snapshot();
    bool too_costly = false;
    const std::vector<uint32_t> hits = archive_search(*index, query, error, &too_costly);
    if (too_costly) return IndexResult::TOO_COSTLY;
    if (!error->empty()) return IndexResult::BAD_QUERY;
    for (uint32_t i : hits) out->push_back(link_of(*index, index->entries[i]));
    return IndexResult::OK;
}

IndexResult MemoryIndex::hosts(std::vector<IndexHost>* out, std::string*) {
    *out = snapshot()->hosts;
    return IndexResult::OK;
}

// The host is found by a linear scan of names. known becomes true as soon as any entry of that
// host and directory exists, even one past the limit or failing the pattern. So a directory whose
// entries all fail the pattern answers OK with nothing. The empty path answers OK even for a host
// with no entries.
IndexResult MemoryIndex::directory(const std::string& host, const std::string& path, const char* pattern,
                                   size_t most, std::vector<IndexLink>* out, std::string*) {
    const std::shared_ptr<const ArchiveIndex> index = snapshot();
    uint32_t h = 0;
    while (h < index->hosts.size() && index->hosts[h].name != host) ++h;
    if (h == index->hosts.size()) return IndexResult::NO_HOST;
    const int64_t d = index->find_dir(path);
    bool known = false;
    if (d >= 0)
        for (const IndexEntry& e : index->entries) {
            if (e.host != h || e.dir != static_cast<uint32_t>(d)) continue;
            known = true;
            if (out->size() >= most) break;
            if (pattern == nullptr || name_matches(index->c_name_of(e), pattern)) out->push_back(link_of(*index, e));
        }
    return known || path.empty() ? IndexResult::OK : IndexResult::NO_DIRECTORY;
}

// replacing_ lets one replacement run at a time, so none builds on an index that another is about
// to supersede; searches read through the holder and are not blocked. The new index keeps the old
// hosts in their order, each taking the listing's entries when the listing has a host of the same
// name. The listing's other hosts follow in listing order. The report is not used, and the result
// is always true.
bool MemoryIndex::replace_host(const ArchiveIndex& listing, LoadReport*) {
    std::lock_guard<std::mutex> one_at_a_time(replacing_);  // searches go on meanwhile
    const std::shared_ptr<const ArchiveIndex> before = snapshot();
    const ArchiveIndex& old = *before;
    // The entries of each host, in index order.
    std::vector<std::vector<uint32_t>> by_host(old.hosts.size());
    for (uint32_t i = 0; i < old.entries.size(); ++i) by_host[old.entries[i].host].push_back(i);
    std::vector<std::vector<uint32_t>> new_by_host(listing.hosts.size());
    for (uint32_t i = 0; i < listing.entries.size(); ++i) new_by_host[listing.entries[i].host].push_back(i);

    // Directories are interned again in the target. Link targets are keyed by entry number, so
    // each one is re-keyed to the number its entry has just been given.
    auto copy = [](ArchiveIndex& into, uint32_t host, const ArchiveIndex& from, const std::vector<uint32_t>& ids) {
        for (uint32_t i : ids) {
            const IndexEntry& e = from.entries[i];
            into.add(host, into.dir(from.dirs[e.dir]), from.name_of(e), e.is_dir, e.size, from.modes[e.mode], e.mtime);
            const auto link = from.link_targets.find(i);
            if (link != from.link_targets.end())
                into.link_targets.emplace(static_cast<uint32_t>(into.entries.size() - 1), link->second);
        }
    };
    auto fresh = std::make_shared<ArchiveIndex>();
    std::vector<bool> placed(listing.hosts.size(), false);
    for (uint32_t h = 0; h < old.hosts.size(); ++h) {
        uint32_t replacement = 0;
        // Hosts are matched by a linear search on names, so this costs old hosts times listing
        // hosts comparisons.
        while (replacement < listing.hosts.size() && listing.hosts[replacement].name != old.hosts[h].name)
            ++replacement;
        if (replacement < listing.hosts.size()) {
            const IndexHost& nh = listing.hosts[replacement];
            const uint32_t id = fresh->host(nh.name, nh.indexed);
            // Assigning the whole IndexHost carries over the fields that host() does not take.
            fresh->hosts[id] = nh;
            copy(*fresh, id, listing, new_by_host[replacement]);
            placed[replacement] = true;
        } else {
            const uint32_t id = fresh->host(old.hosts[h].name, old.hosts[h].indexed);
            fresh->hosts[id] = old.hosts[h];
            copy(*fresh, id, old, by_host[h]);
        }
    }
    for (uint32_t h = 0; h < listing.hosts.size(); ++h) {
        if (placed[h]) continue;
        const uint32_t id = fresh->host(listing.hosts[h].name, listing.hosts[h].indexed);
        fresh->hosts[id] = listing.hosts[h];
        copy(*fresh, id, listing, new_by_host[h]);
    }
    fresh->finish();
    // The swap happens only after finish(); searches already running keep the snapshot they began
    // with.
    holder_.set(std::move(fresh));
    return true;
}

std::string MemoryIndex::sizes() {
    const std::shared_ptr<const ArchiveIndex> index = snapshot();
    return std::to_string(index->hosts.size()) + " hosts, " + std::to_string(index->entries.size()) +
           " entries, " + std::to_string(index->heap_octets()) + " octets in memory";
}

// Copying the shared_ptr under the lock gives the caller its own reference, which keeps that index
// alive after a later set().
std::shared_ptr<const ArchiveIndex> IndexHolder::get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return index_;
}

void IndexHolder::set(std::shared_ptr<const ArchiveIndex> index) {
    std::shared_ptr<const ArchiveIndex> old;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        old = std::move(index_);
        index_ = std::move(index);
    }
    // old is freed here, outside the lock, unless a request still holds it.
}
