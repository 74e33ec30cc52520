/*
 * Reads host listings from files into an ArchiveIndex and keeps a folder of listing files in step
 * with the index being served. load_listing_checked loads one file into a one-host index and
 * merges it in; load_listings_checked does this for many files, with reader threads loading while
 * the calling thread merges in order. ListingDirectory::scan records each file's inode, size and
 * modification time, and changed() compares that with the last load. rebuild() then makes a whole
 * new index for an IndexHolder, or update() sends only the changed hosts to an IndexBackend.
 * ListingReloader::tick decides when to look and runs one of these on a single background thread
 * at a time.
 */
#include "tools/server/listing_dir.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

namespace {

constexpr std::string_view kSuffix = ".lst";

// Expects file to end with the suffix, which scan checks before the name reaches here.
std::string host_of(const std::string& file) { return file.substr(0, file.size() - kSuffix.size()); }

// Copies the given hosts' entries of from into to, in from's order.
void copy_hosts(const ArchiveIndex& from, const std::set<uint32_t>& hosts, ArchiveIndex* to) {
    // UINT32_MAX marks a host that is not copied, so entries of other hosts are skipped in one
    // pass over from.
    std::vector<uint32_t> to_host(from.hosts.size(), UINT32_MAX);
    for (uint32_t h : hosts) to_host[h] = to->host(from.hosts[h].name, from.hosts[h].indexed);
    // Folders and modes are looked up once each, when first met.
    std::vector<uint32_t> to_dir(from.dirs.size(), UINT32_MAX);
    // int32_t lets -1 mark a mode not yet looked up; the number is narrowed to the uint16_t that
    // add_numbered takes.
    std::vector<int32_t> to_mode(from.modes.size(), -1);
    for (const IndexEntry& e : from.entries) {
        if (to_host[e.host] == UINT32_MAX) continue;
        if (to_dir[e.dir] == UINT32_MAX) to_dir[e.dir] = to->dir(from.dirs[e.dir]);
        if (to_mode[e.mode] < 0) to_mode[e.mode] = to->mode(from.modes[e.mode]);
        to->add_numbered(to_host[e.host], to_dir[e.dir], from.name_of(e), e.is_dir, e.size,
                         static_cast<uint16_t>(to_mode[e.mode]), e.mtime);
    }
}

}  // namespace

// Example: host h with 120 entries and 2 skipped lines gives "indexed h from h.lst: 120 entries, 2
// lines skipped: " followed by the skipped lines.
std::string load_summary(const std::string& host, const std::string& file, const LoadReport& report) {
    std::string out = "indexed " + host + " from " + file + ": " + std::to_string(report.entries) + " entries, " +
                      std::to_string(report.skipped) + " lines skipped";
    if (report.skipped > 0) out += ": " + report.skipped_lines();
    return out;
}

// Loading into a separate index first means a failed or rejected listing leaves *index untouched.
// With strict, any skipped line rejects the whole file. The loaded host is always number 0 of one.
// When index is still empty, one is moved in whole instead of copied.
bool load_listing_checked(ArchiveIndex* index, const std::string& host, const std::string& path, int32_t indexed,
                          int32_t now, bool strict, LoadReport* report) {
    ArchiveIndex one;
    if (!one.load_listing(host, path, now, report)) return false;
    if (strict && report->skipped > 0) {
        report->problem = "listing " + path + " has lines that are no entries (--strict): " + report->skipped_lines();
        return false;
    }
    one.hosts[0].indexed = indexed;
    if (index->hosts.empty()) *index = std::move(one);  // the first: no copy
    else copy_hosts(one, {0}, index);
    return true;
}

// Readers claim listings in order and load them in parallel, while this thread merges the results
// strictly in listing order. The merged index and the done calls therefore follow listings,
// whichever reader finishes first. At the first failure merging stops, failed receives that
// listing's report, and the listings merged before it stay in index.
bool load_listings_checked(ArchiveIndex* index, const std::vector<std::pair<std::string, std::string>>& listings,
                           int32_t indexed, int32_t now, bool strict,
                           const std::function<void(size_t, const LoadReport&)>& done, LoadReport* failed) {
    struct Read {
        ArchiveIndex index;
        LoadReport report;
        bool ok = false;
        bool ready = false;
    };
    const size_t n = listings.size();
    std::vector<Read> reads(n);
    std::mutex guard;  // over next, merged, stop and the ready flags
    std::condition_variable changed;
    size_t next = 0, merged = 0;
    bool stop = false;
    // hardware_concurrency may report 0, hence the lower bound of 1.
    const size_t readers = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, LISTING_MOST_READERS);
    // Listings read ahead of the one being added wait in memory: a few only.
    const size_t ahead = 2 * readers;
    auto reader = [&] {
        for (;;) {
            size_t i = 0;
            {
                std::unique_lock<std::mutex> lock(guard);
                // A reader waits while the next listing lies a full window past the merged ones.
                // Example: with 4 readers the window is 8, so with nothing merged listings 0 to 7
                // may be read, and listing 8 waits until listing 0 is merged.
                changed.wait(lock, [&] { return stop || next >= n || next < merged + ahead; });
                if (stop || next >= n) return;
                i = next++;
            }
            Read& r = reads[i];  // this reader's alone until it is ready
            r.ok = load_listing_checked(&r.index, listings[i].first, listings[i].second, indexed, now, strict,
                                        &r.report);
            {
                std::lock_guard<std::mutex> lock(guard);
                // ready is set under the lock, so the merging thread's wait sees the flag together
                // with the loaded result.
                r.ready = true;
            }
            changed.notify_all();
        }
    };
    std::vector<std::thread> threads;
    for (size_t t = 0; t < std::min(readers, n); ++t) threads.emplace_back(reader);
    bool ok = true;
    for (size_t i = 0; i < n; ++i) {
        {
            std::unique_lock<std::mutex> lock(guard);
            // Waits for listing i itself even when later ones are ready, which keeps the merge
            // order.
            changed.wait(lock, [&] { return reads[i].ready; });
        }
        Read& r = reads[i];
        if (!r.ok) {
            *failed = std::move(r.report);
            ok = false;
            break;
        }
        // done is called before the merge, once for each listing that loaded, in listing order.
        done(i, r.report);
        if (index->hosts.empty()) *index = std::move(r.index);  // the first: no copy
        else copy_hosts(r.index, {0}, index);
        // Frees the loaded copy at once, so the memory held by read-ahead stays bounded by the
        // window.
        r.index = ArchiveIndex();
        {
            std::lock_guard<std::mutex> lock(guard);
            // Advancing merged opens the window for a waiting reader.
            merged = i + 1;
        }
        changed.notify_all();
    }
    {
        // stop also releases readers waiting on the window after a failure; join then waits for
        // any load still running.
        std::lock_guard<std::mutex> lock(guard);
        stop = true;
    }
    changed.notify_all();
    for (std::thread& t : threads) t.join();
    return ok;
}

// Skips names without the suffix, the bare suffix itself, names starting with a dot, and anything
// that stat, following links, does not report as a regular file. Past LISTING_DIR_MOST_FILES
// listings the scan stops with problem set but still returns true, so callers go on with the files
// found. Only an unreadable folder returns false.
bool ListingDirectory::scan(std::map<std::string, Signature>* files, std::string* problem) const {
    DIR* d = opendir(dir_.c_str());
    if (d == nullptr) {
        *problem = "cannot read the listing folder " + dir_ + ": " + std::strerror(errno);
        return false;
    }
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name.size() <= kSuffix.size() || name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0 ||
            name[0] == '.')
            continue;
        struct stat st {};
        if (stat((dir_ + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (files->size() >= LISTING_DIR_MOST_FILES) {
            *problem = "the listing folder " + dir_ + " holds more than " + std::to_string(LISTING_DIR_MOST_FILES) +
                       " listings; the rest are left out";
            break;
        }
        (*files)[host_of(name)] = {st.st_ino, st.st_size,
                                   static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
    }
    closedir(d);
    return true;
}

bool ListingDirectory::changed() const {
    std::map<std::string, Signature> now;
    std::string problem;
    // A scan that fails counts as a change, so the next reload runs and reports the problem.
    return !scan(&now, &problem) || now != loaded_;
}

// Hosts from other sources are copied first, in their old order; this folder's hosts follow in
// name order, since files is a std::map. A folder host whose signature matches the last load is
// copied from old rather than read again. A host whose load fails keeps its old entries if it had
// any, and hosts whose files are gone are not copied. failed reports problems while an index is
// still returned; nullptr means the folder could not be read.
std::shared_ptr<ArchiveIndex> ListingDirectory::rebuild(const ArchiveIndex& old, int32_t now,
                                                        std::vector<std::string>* log, bool* failed) {
    *failed = false;
    std::map<std::string, Signature> files;
    std::string problem;
    if (!scan(&files, &problem)) {
        log->push_back(problem + "; the listings served stay as they were");
        *failed = true;
        return nullptr;
    }
    if (!problem.empty()) {
        log->push_back(problem);
        *failed = true;
    }
    auto index = std::make_shared<ArchiveIndex>();
    // The hosts from elsewhere (--listing, --tree) first, as they were.
    std::set<uint32_t> kept;
    std::map<std::string, uint32_t> old_hosts;
    for (uint32_t h = 0; h < old.hosts.size(); ++h) {
        old_hosts[old.hosts[h].name] = h;
        if (loaded_.count(old.hosts[h].name) == 0) kept.insert(h);
    }
    copy_hosts(old, kept, index.get());
    // Then this folder's hosts, by name.
    std::map<std::string, Signature> loaded;
    for (const auto& [host, signature] : files) {
        const auto was = loaded_.find(host);
        const auto old_host = old_hosts.find(host);
        // A file named after a host that came from another source is refused, so that host's
        // entries are not overwritten.
        if (was == loaded_.end() && old_host != old_hosts.end()) {
            log->push_back("listing " + dir_ + "/" + host + std::string(kSuffix) + " is left out: host " + host +
                           " is indexed from another source");
            *failed = true;
            continue;
        }
        // The signature is recorded before loading, so a host that fails but keeps its previous
        // entries is not read again until its file changes.
        loaded[host] = signature;
        if (was != loaded_.end() && was->second == signature && old_host != old_hosts.end()) {
            copy_hosts(old, {old_host->second}, index.get());
            continue;
        }
        const std::string path = dir_ + "/" + host + std::string(kSuffix);
        LoadReport report;
        // The file's modification time in whole seconds becomes the host's indexed time; update()
        // compares against the same value.
        const auto gathered = static_cast<int32_t>(signature.mtime_ns / 1000000000);
        if (load_listing_checked(index.get(), host, path, gathered, now, strict_, &report)) {
            log->push_back(load_summary(host, path, report));
            continue;
        }
        *failed = true;
        if (old_host != old_hosts.end()) {
            log->push_back(report.problem + "; host " + host + " keeps its previous listing");
            copy_hosts(old, {old_host->second}, index.get());
        } else {
            log->push_back(report.problem);
        }
    }
    for (const auto& [host, signature] : loaded_)
        if (files.count(host) == 0) log->push_back("listing of " + host + " removed; host " + host + " dropped");
    // loaded_ is replaced only after a scan that succeeded, with the signatures this rebuild acted
    // on.
    loaded_ = std::move(loaded);
    index->finish();
    return index;
}

// Unlike rebuild(), sends only the hosts whose files differ, in a single replace_host call, and
// then asks drop to remove hosts whose files disappeared. On the first look loaded_ is empty, so
// the backend's own host times are used instead. A host whose indexed time equals its file's
// modification second counts as current, which keeps a restart from reading every listing again.
void ListingDirectory::update(IndexBackend* index, const DropHosts& drop, int32_t now,
                              std::vector<std::string>* log, bool* failed) {
    *failed = false;
    std::map<std::string, Signature> files;
    std::string problem;
    if (!scan(&files, &problem)) {
        log->push_back(problem + "; the listings served stay as they were");
        *failed = true;
        return;
    }
    if (!problem.empty()) {
        log->push_back(problem);
        *failed = true;
    }
    std::map<std::string, int32_t> held;  // at the first look: the hosts the index holds, with their times
    if (!looked_) {
        std::vector<IndexHost> hosts;
        std::string error;
        if (index->hosts(&hosts, &error) != IndexResult::OK) {
            log->push_back("cannot read the hosts of the index: " + error + "; the listings stay as they were");
            *failed = true;
            return;
        }
        for (const IndexHost& h : hosts) held[h.name] = h.indexed;
    }
    ArchiveIndex changed;
    std::vector<std::string> paths;  // of the hosts in changed
    for (const auto& [host, signature] : files) {
        const auto gathered = static_cast<int32_t>(signature.mtime_ns / 1000000000);
        const auto was = loaded_.find(host);
        const auto there = held.find(host);
        // Example: at the first look, a file last modified at second 5000 whose host the index
        // holds with indexed 5000 is skipped.
        if ((was != loaded_.end() && was->second == signature) || (there != held.end() && there->second == gathered))
            continue;
        const std::string path = dir_ + "/" + host + std::string(kSuffix);
        LoadReport report;
        // All changed hosts collect in changed, so the backend receives them together.
        if (load_listing_checked(&changed, host, path, gathered, now, strict_, &report)) {
            log->push_back(load_summary(host, path, report));
            paths.push_back(path);
        } else {
            *failed = true;
            log->push_back(report.problem + "; host " + host + " keeps what the index held");
        }
    }
    LoadReport report;
    // On failure nothing from this look is recorded: neither the drops nor the new signatures.
    if (!changed.hosts.empty() && !index->replace_host(changed, &report)) {
        log->push_back(report.problem + "; the hosts keep what the index held");
        *failed = true;
        return;  // read again at the next look
    }
    std::vector<std::string> removed;
    for (const auto& [host, signature] : loaded_)
        if (files.count(host) == 0) removed.push_back(host);
    // drop is called only when files vanished. A failed drop also leaves loaded_ as it was, so the
    // whole look is repeated.
    if (!removed.empty() && !drop(removed, &problem)) {
        log->push_back(problem);
        *failed = true;
        return;
    }
    for (const std::string& host : removed) log->push_back("listing of " + host + " removed; host " + host + " dropped");
    // Hosts whose load failed are recorded too, so they are read again only after their files
    // change.
    loaded_ = std::move(files);
    // From here on held stays empty, and only loaded_ decides what has changed.
    looked_ = true;
}

ListingReloader::~ListingReloader() {
    // Waits for a reload still running, so the worker does not outlive the object it uses.
    if (worker_.joinable()) worker_.join();
}

// asked marks an explicit request. Without one, the folder is scanned only every
// LISTING_DIR_WATCH_MS, and not while a reload runs. A request that arrives during a reload stays
// pending and starts at a later tick, so at most one worker exists; the previous, finished thread
// is joined before a new one takes its place.
void ListingReloader::tick(int64_t now_ms, bool asked) {
    if (asked && dir_ == nullptr) {
        std::fputs("vestigor-server: SIGHUP: no --listing-dir to read again\n", stderr);
        return;
    }
    if (dir_ == nullptr) return;
    pending_ = pending_ || asked;
    if (!pending_ && now_ms >= next_look_ms_) {
        next_look_ms_ = now_ms + LISTING_DIR_WATCH_MS;
        pending_ = !running_ && dir_->changed();
    }
    if (!pending_ || running_) return;
    if (worker_.joinable()) worker_.join();
    pending_ = false;
    running_ = true;
    // The worker either updates the backend in place, or rebuilds from the holder's current index
    // and swaps the result in; a null rebuild leaves the holder alone.
    worker_ = std::thread([this] {
        try {
            std::vector<std::string> log;
            bool failed = false;
            const auto now = static_cast<int32_t>(std::time(nullptr));
            if (index_ != nullptr) {
                dir_->update(index_, drop_, now, &log, &failed);
            } else {
                const std::shared_ptr<const ArchiveIndex> old = holder_->get();
                std::shared_ptr<ArchiveIndex> fresh = dir_->rebuild(*old, now, &log, &failed);
                if (fresh) holder_->set(std::move(fresh));
            }
            for (const std::string& line : log) std::fprintf(stderr, "%s\n", line.c_str());
            std::fprintf(stderr, "vestigor-server: listings read again%s\n", failed ? ", with problems" : "");
        } catch (const std::bad_alloc&) {
            std::fputs("vestigor-server: out of memory reading the listings again; the index stays as it was\n",
                       stderr);
        }
        running_ = false;
    });
}
