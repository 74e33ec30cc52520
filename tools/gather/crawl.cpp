/*
 * Gathers one site's folder tree over FTP or HTTP and saves it as a listing and a state file. Walk
 * lists folders depth first, in name order. It copies a folder from the previous tree when the
 * folder's validator still matches: an MLSD modify fact, an ETag or a date. write_listing merges
 * trees into ls-style text, and write_state emits tab-separated lines. read_state parses these
 * back and drops the whole state on any malformed line. replace_file goes through a temporary file
 * and a rename, so a reader sees either the old file or the whole new one.
 */
#include "tools/gather/crawl.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <unordered_set>

#include "text/timestamp.h"
#include "text/whole_file.h"
#include "tools/gather/robots.h"
#include "tools/listing/ls_listing.h"

namespace {

// The name under which robots.txt rules are looked up.
constexpr const char* kProduct = "vestigor-gather";
// Begins a state file's first line, followed by a tab and the site URL. read_state ignores a state
// whose first line differs.
constexpr const char* kStateMagic = "vestigor-gather state 1";
constexpr size_t kMostStateOctets = 1u << 30;
constexpr size_t kMostStateName = 180;  // octets of a state file's name before its hash
constexpr long kHttpNotModified = 304;
constexpr size_t kWriteChunk = 1u << 16;  // octets written to a file at once

// A folder's modification time is told to the second: one that changed in
// the second it was listed in (or the one before, for a clock a little
// off) may change again unseen under the same time. Such a time tells
// nothing, and the folder is listed again next time.
constexpr int32_t kUnsettledSeconds = 1;

bool ok_status(long s) { return s >= 200 && s < 300; }
bool redirect_status(long s) { return s == 301 || s == 302 || s == 303 || s == 307 || s == 308; }

// What MLST says of a path: its modification fact, or "" when not told.
std::string mlst_validator(Fetcher& f, const std::string& path) {
    // Of the reply lines, the one holding "type=" is the fact line, and the reply indents it with
    // spaces.
    const FetchResult r = f.ftp_command("MLST " + path);
    for (const std::string& line : r.reply_lines) {
        if (line.find("type=") == std::string::npos) continue;
        std::string_view facts = line;
        while (!facts.empty() && facts.front() == ' ') facts.remove_prefix(1);
        GatheredEntry e;
        bool own = false;
        // Only a directory with a modify fact gives a validator. Its "modify " prefix (7 octets)
        // is what list_ftp strips before parsing the time.
        if (read_facts(facts, &e, &own) && e.type == 'd' && !e.validator.empty()) return "modify " + e.validator;
    }
    return "";
}

// A walk of one site, folder by folder.
class Walk {
public:
    Walk(const Site& site, const FetchOptions& options, const SiteTree& previous, SiteTree* tree, GatherStats* stats)
        : site_(site), fetcher_(site, options), previous_(previous), tree_(tree), stats_(stats),
          http_(site.scheme != "ftp"), now_(static_cast<int32_t>(std::time(nullptr))) {}

    bool run(std::string* problem, const GatherProgress& progress);

private:
    // A folder waiting on the stack; depth counts from the starting path, which is 0.
    struct Todo {
        std::string path;
        int depth;
        std::string validator;  // told by the parent's listing; "" when not
    };
    // Lists one folder into folder; false with a reason when it cannot be.
    // transient tells whether the failure is the server's (it stopped
    // answering), which ends the walk.
    bool list_ftp(const Todo& t, GatheredFolder* folder, bool* reused, std::string* why, bool* transient);
    bool list_http(const Todo& t, GatheredFolder* folder, bool* reused, std::string* why, bool* transient);
    void fill_in_by_head(const std::string& path, GatheredFolder* folder);
    bool read_robots_file(std::string* problem);

    const Site& site_;
    Fetcher fetcher_;
    const SiteTree& previous_;
    SiteTree* tree_;
    GatherStats* stats_;
    bool http_;
    // Cleared for the rest of the walk only when the first folder's MLSD gets a status from 500 to
    // 504.
    bool mlsd_ = true;
    // True until some folder has been listed; a failure while it is true ends the walk.
    bool first_ = true;
    int32_t now_;
    RobotsRules robots_;
    // Paths popped or reached by redirect, so that no folder is listed twice and redirect loops
    // end.
    std::unordered_set<std::string> visited_;
};

bool Walk::read_robots_file(std::string* problem) {
    const FetchResult r = fetcher_.http(site_.url_of("/robots.txt"), false);
    // No answer or a 5xx status stops the walk. Any other non-2xx answer, 404 for example, leaves
    // robots_ without rules and the walk goes on.
    if (!r.answered || r.status >= 500) {
        *problem = "robots.txt: " + (r.error.empty() ? "status " + std::to_string(r.status) : r.error);
        return false;
    }
    if (ok_status(r.status)) robots_ = read_robots(r.body, kProduct);
    // A crawl delay can only slow the walk below the site's own delay.
    if (robots_.crawl_delay > site_.delay) fetcher_.set_delay(robots_.crawl_delay);
    return true;
}

bool Walk::list_ftp(const Todo& t, GatheredFolder* folder, bool* reused, std::string* why, bool* transient) {
    const auto before = previous_.find(t.path);
    std::string current = t.validator;
    // Reuse needs MLSD and a stored validator. The current validator comes from the parent's
    // listing or else from one MLST.
    if (mlsd_ && before != previous_.end() && !before->second.validator.empty()) {
        if (current.empty()) current = mlst_validator(fetcher_, t.path);
        if (current == before->second.validator) {
            *folder = before->second;
            *reused = true;
            return true;
        }
    }
    const std::string url = site_.url_of(t.path);
    FetchResult r = fetcher_.ftp_list(url, mlsd_);
    // The fallback to LIST is tried on the first folder only.
    if (mlsd_ && first_ && r.status >= 500 && r.status <= 504) {
        mlsd_ = false;  // MLSD is not offered: LIST from now on
        r = fetcher_.ftp_list(url, false);
    }
    if (!r.answered || !r.error.empty()) {
        *why = r.error.empty() ? "status " + std::to_string(r.status) : r.error;
        *transient = r.transient || !r.answered;
        return false;
    }
    PageSkips skips;
    if (mlsd_) {
        const auto listed_at = static_cast<int32_t>(std::time(nullptr));
        // A modify fact counts only if it parses and lies at least two seconds before the listing
        // returned. With listed_at 1000, 998 is settled and 999 is not. An unsettled validator is
        // cleared, so that folder is listed again on the next run.
        const auto settled = [&](const std::string& modify) {
            const int32_t when = time_from_stamp((modify + "Z").c_str());
            return when != 0 && when < listed_at - kUnsettledSeconds;
        };
        read_mlsd(r.body, &folder->entries, &skips);
        for (GatheredEntry& e : folder->entries)
            if (!e.validator.empty() && !settled(e.validator)) e.validator.clear();
        // substr(7) drops the "modify " prefix before the time is checked.
        folder->validator = current.empty() ? mlst_validator(fetcher_, t.path) : current;
        if (folder->validator.size() > 7 && !settled(folder->validator.substr(7))) folder->validator.clear();
    } else {
        // LIST gives no validators, so a folder listed this way is never reused.
        read_list(r.body, now_, &folder->entries, &skips);
    }
    stats_->skipped += static_cast<int64_t>(skips.count);
    for (const std::string& s : skips.first) stats_->note(t.path + ": left out " + s);
    return true;
}

bool Walk::list_http(const Todo& t, GatheredFolder* folder, bool* reused, std::string* why, bool* transient) {
    std::string url = site_.url_of(t.path);
    std::string path = t.path;
    const auto before = previous_.find(t.path);
    std::string etag, date;
    if (before != previous_.end()) {
        const std::string& v = before->second.validator;
        // The stored validator has the form "etag X" or "date X". It is sent back with the
        // request, so an unchanged folder can be answered with 304.
        if (v.rfind("etag ", 0) == 0) etag = v.substr(5);
        if (v.rfind("date ", 0) == 0) date = v.substr(5);
    }
    for (int redirects = 0;; ++redirects) {
        std::string encoded = encode_path(path);
        // robots.txt is checked on each hop, with the encoded path, so a redirect cannot reach a
        // disallowed folder.
        if (!robots_.allowed(encoded)) {
            *why = "robots.txt disallows it";
            return false;
        }
        const FetchResult r = fetcher_.http(url, false, etag, date);
        if (!r.answered || r.transient) {
            *why = r.error;
            *transient = true;
            return false;
        }
        if (!r.error.empty()) {  // an answer too large: this folder is left out
            *why = r.error;
            return false;
        }
        // A 304 with no stored folder has nothing to reuse; it goes on to fail the status check.
        if (r.status == kHttpNotModified && before != previous_.end()) {
            *folder = before->second;
            *reused = true;
            return true;
        }
        if (redirect_status(r.status)) {
            std::string target;
            // With GATHER_MOST_REDIRECTS set to N, N redirects are followed and the next one is
            // refused.
            if (redirects >= GATHER_MOST_REDIRECTS) {
                *why = "more than " + std::to_string(GATHER_MOST_REDIRECTS) + " redirects";
                return false;
            }
            // The target must be on the same site and start with the site's path.
            if (r.location.empty() || !same_site_path(url, r.location, &target) ||
                target.compare(0, site_.path.size(), site_.path) != 0) {
                *why = "redirected out of the site (" + r.location.substr(0, 200) + ")";
                return false;
            }
            if (target.back() != '/') target += '/';
            // run has already put t.path in visited_, so a redirect back to it is let through.
            if (visited_.count(target) != 0 && target != t.path) {
                *why = "redirected to " + target + ", walked already";
                return false;
            }
            visited_.insert(target);
            path = target;
            url = site_.url_of(target);
            // The validators belonged to the earlier URL.
            etag.clear();
            date.clear();
            continue;
        }
        if (!ok_status(r.status)) {
            *why = "status " + std::to_string(r.status);
            return false;
        }
        PageSkips skips;
        // The page is read with the final URL after redirects, but the folder is still stored
        // under t.path.
        read_index_page(r.body, url, &folder->entries, &skips);
        stats_->skipped += static_cast<int64_t>(skips.count);
        for (const std::string& s : skips.first) stats_->note(t.path + ": left out " + s);
        // An ETag is preferred over a date.
        if (!r.etag.empty()) folder->validator = "etag " + r.etag;
        else if (!r.last_modified.empty()) folder->validator = "date " + r.last_modified;
        fill_in_by_head(path, folder);
        return true;
    }
}

// Pages that show no size or date (Python's http.server) leave them to
// a HEAD request per file.
void Walk::fill_in_by_head(const std::string& path, GatheredFolder* folder) {
    for (GatheredEntry& e : folder->entries) {
        // Only files with a negative, that is unknown, size or time are asked for. A failed HEAD
        // leaves them unknown.
        if (e.type != '-' || (e.size >= 0 && e.mtime >= 0)) continue;
        if (site_.excluded(e.name, path + e.name) || !robots_.allowed(encode_path(path + e.name))) continue;
        const FetchResult r = fetcher_.http(site_.url_of(path + e.name), true);
        if (!r.answered || !ok_status(r.status)) continue;
        if (e.size < 0) e.size = r.length;
        if (e.mtime < 0) e.mtime = http_date(r.last_modified);
    }
}

// Returns false with problem set when robots.txt cannot be read, when the first folder fails, or
// when a failure is transient. The time and entry limits end the walk early with a note and still
// return true.
bool Walk::run(std::string* problem, const GatherProgress& progress) {
    const int64_t started = gather_now_ms();
    if (http_ && !read_robots_file(problem)) return false;
    // The stack pops the child pushed last first, so the walk goes depth first.
    std::vector<Todo> todo{{site_.path, 0, ""}};
    bool deeper = false, longer = false;
    while (!todo.empty()) {
        if (gather_now_ms() - started > site_.most_seconds * 1000) {
            stats_->note("time limit of " + std::to_string(site_.most_seconds) + " s reached; " +
                         std::to_string(todo.size()) + " folders not walked");
            break;
        }
        // The limit is checked before each folder, so the last folder can take the count past it.
        if (stats_->entries >= site_.most_entries) {
            stats_->note("entry limit of " + std::to_string(site_.most_entries) + " reached; " +
                         std::to_string(todo.size()) + " folders not walked");
            break;
        }
        const Todo t = std::move(todo.back());
        todo.pop_back();
        // A redirect may already have reached this path; only the first visit lists it.
        if (!visited_.insert(t.path).second) continue;
        GatheredFolder folder;
        bool reused = false, transient = false;
        std::string why;
        const bool listed = http_ ? list_http(t, &folder, &reused, &why, &transient)
                                  : list_ftp(t, &folder, &reused, &why, &transient);
        stats_->requests = fetcher_.requests();
        if (!listed) {
            // Any other failure leaves only this folder out, with a note.
            if (first_ || transient) {
                *problem = t.path + ": " + why;
                return false;
            }
            stats_->note(t.path + ": not listed: " + why);
            continue;
        }
        first_ = false;
        ++stats_->folders;
        // Sorting by the octets of the name fixes the order of the stack, the tree and the
        // listing.
        std::sort(folder.entries.begin(), folder.entries.end(),
                  [](const GatheredEntry& a, const GatheredEntry& b) { return a.name < b.name; });
        ++(reused ? stats_->unchanged : stats_->fetched);
        // Children pushed last first, so that they are walked in name order.
        for (auto it = folder.entries.rbegin(); it != folder.entries.rend(); ++it) {
            const GatheredEntry& e = *it;
            if (e.type != 'd' || site_.excluded(e.name, t.path + e.name)) continue;
            const std::string child = t.path + e.name + "/";
            // With depth 2, folders at depth 2 are listed but their children are not pushed.
            if (t.depth >= site_.depth) {
                deeper = true;
            } else if (child.size() > GATHER_MOST_PATH) {
                longer = true;
            } else {
                // A child's validator is passed on only from a fresh MLSD listing, because a
                // reused folder holds the previous run's entry validators.
                todo.push_back({child, t.depth + 1, mlsd_ && !reused && !e.validator.empty() ? "modify " + e.validator : ""});
            }
        }
        int64_t kept = 0;
        // Excluded entries stay in the stored folder but do not count against the entry limit.
        for (const GatheredEntry& e : folder.entries) kept += site_.excluded(e.name, t.path + e.name) ? 0 : 1;
        stats_->entries += kept;
        (*tree_)[t.path] = std::move(folder);
        if (progress) progress(*stats_);
    }
    if (deeper) stats_->note("folders below depth " + std::to_string(site_.depth) + " not walked");
    if (longer) stats_->note("folders with paths over " + std::to_string(GATHER_MOST_PATH) + " octets not walked");
    stats_->requests = fetcher_.requests();
    return true;
}

// 64-bit FNV-1a of s, as 16 lower-case hex digits.
std::string fnv_hex(std::string_view s) {
    uint64_t h = 1469598103934665603ULL;
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ULL;
    char text[20];
    std::snprintf(text, sizeof text, "%016" PRIx64, h);
    return text;
}

void append_date(int32_t t, std::string* out) {
    const char* s = time_to_stamp(t < 0 ? 0 : t);  // YYYYMMDDHHMMSSZ
    char text[48];
    // Negative times, -1 for unknown among them, show as the epoch. 0 gives "1970-01-01
    // 00:00:00.000000000 +0000".
    std::snprintf(text, sizeof text, "%.4s-%.2s-%.2s %.2s:%.2s:%.2s.000000000 +0000", s, s + 4, s + 6, s + 8, s + 10,
                  s + 12);
    out->append(text);
}

// Gives at most most fields, and the last one keeps the rest, tabs included. "a\tb\tc\td" with
// most 3 gives "a", "b" and "c\td".
std::vector<std::string_view> split_tabs(std::string_view line, size_t most) {
    std::vector<std::string_view> out;
    while (out.size() + 1 < most) {
        const size_t tab = line.find('\t');
        if (tab == std::string_view::npos) break;
        out.push_back(line.substr(0, tab));
        line.remove_prefix(tab + 1);
    }
    out.push_back(line);
    return out;
}

bool number_field(std::string_view s, int64_t* out) {
    const bool negative = !s.empty() && s[0] == '-';
    if (negative) s.remove_prefix(1);
    // At most 18 digits, so stoll cannot overflow; an empty field and "-" alone are refused.
    if (s.empty() || s.size() > 18 || s.find_first_not_of("0123456789") != std::string_view::npos) return false;
    *out = std::stoll(std::string(s)) * (negative ? -1 : 1);
    return true;
}

}  // namespace

// Notes beyond GATHER_MOST_NOTES are dropped.
void GatherStats::note(std::string text) {
    if (notes.size() < GATHER_MOST_NOTES) notes.push_back(std::move(text));
}

bool gather_site(const Site& site, const FetchOptions& options, const SiteTree& previous, SiteTree* tree,
                 GatherStats* stats, std::string* problem, const GatherProgress& progress) {
    Walk walk(site, options, previous, tree, stats);
    return walk.run(problem, progress);
}

void write_listing(const std::vector<const SiteTree*>& trees, const TextSink& out) {
    std::map<std::string, const GatheredFolder*> folders;
    // When several trees hold the same path, emplace keeps the first tree's folder; the map sorts
    // all paths.
    for (const SiteTree* t : trees)
        for (const auto& [path, folder] : *t) folders.emplace(path, &folder);
    std::string text;  // one folder at a time
    for (const auto& [path, folder] : folders) {
        text.clear();
        if (path != folders.begin()->first) text += '\n';
        // The header is the path without its trailing slash, or "/" alone. Every folder but the
        // first gets a blank line before it.
        text += path == "/" ? "/" : path.substr(0, path.size() - 1);
        text += ":\n";
        for (const GatheredEntry& e : folder->entries) {
            // A stored mode of ten characters is used as it is; otherwise a mode is made from the
            // type. size_text is preferred when present.
            text += e.mode.size() == 10 ? e.mode : e.type == 'd' ? "drwxr-xr-x" : e.type == 'l' ? "lrwxrwxrwx" : "-rw-r--r--";
            text += " 1 - - ";
            text += !e.size_text.empty() ? e.size_text : std::to_string(e.size < 0 ? 0 : e.size);
            text += ' ';
            append_date(e.mtime, &text);
            text += ' ';
            text += e.name;
            if (e.type == 'l' && !e.target.empty()) text += " -> " + e.target;
            text += '\n';
        }
        // out is called once per folder, with only that folder's text.
        out(text);
    }
}

void write_state(const Site& site, const SiteTree& tree, const TextSink& out) {
    std::string text = std::string(kStateMagic) + "\t" + site.url + "\n";
    // One "F" line (path and validator) per folder, then one "E" line per entry, with the name as
    // the last field.
    for (const auto& [path, folder] : tree) {
        text += "F\t" + path + "\t" + folder.validator + "\n";
        for (const GatheredEntry& e : folder.entries) {
            text += "E\t";
            text += e.type;
            text += "\t" + e.mode + "\t" + std::to_string(e.size) + "\t" + e.size_text + "\t" + std::to_string(e.mtime) +
                    "\t" + e.validator + "\t" + e.target + "\t" + e.name + "\n";
        }
        out(text);
        text.clear();
    }
    // Text is left here only when the tree is empty, so the header alone goes out.
    if (!text.empty()) out(text);
}

std::string listing_text(const std::vector<const SiteTree*>& trees) {
    std::string all;
    write_listing(trees, [&](std::string_view piece) { all.append(piece); });
    return all;
}

std::string state_text(const Site& site, const SiteTree& tree) {
    std::string all;
    write_state(site, tree, [&](std::string_view piece) { all.append(piece); });
    return all;
}

SiteTree read_state(const std::string& text, const Site& site) {
    SiteTree tree;
    const size_t first = text.find('\n');
    // A state without a header line, or one for another URL, counts as no state.
    if (first == std::string::npos || text.substr(0, first) != std::string(kStateMagic) + "\t" + site.url) return tree;
    GatheredFolder* folder = nullptr;
    size_t at = first + 1;
    std::string_view line;
    while (next_text_line(text, &at, &line)) {
        // The validator is the last of three fields, so it may contain tabs.
        if (line.substr(0, 2) == "F\t") {
            const auto f = split_tabs(line, 3);
            if (f.size() != 3 || f[1].empty() || f[1].front() != '/' || f[1].back() != '/') return {};
            folder = &tree[std::string(f[1])];
            folder->validator = std::string(f[2]);
            continue;
        }
        // Nine fields: "E", type, mode, size, size text, time, validator, target and name.
        const auto f = split_tabs(line, 9);
        int64_t size = 0, mtime = 0;
        // mtime must lie between -1 and INT32_MAX, and an entry before any F line is refused.
        if (folder == nullptr || f.size() != 9 || f[0] != "E" || f[1].size() != 1 ||
            std::strchr("-dl", f[1][0]) == nullptr || !number_field(f[3], &size) || !number_field(f[5], &mtime) ||
            mtime < -1 || mtime > INT32_MAX || bad_name(f[8]) != nullptr)
            return {};  // not written by this program: taken as no state
        GatheredEntry e;
        e.type = f[1][0];
        e.mode = std::string(f[2]);
        e.size = size;
        e.size_text = std::string(f[4]);
        e.mtime = static_cast<int32_t>(mtime);
        e.validator = std::string(f[6]);
        e.target = std::string(f[7]);
        e.name = std::string(f[8]);
        folder->entries.push_back(std::move(e));
    }
    return tree;
}

std::string state_path(const std::string& out_dir, const Site& site) {
    std::string name;
    for (unsigned char c : site.url) {
        if (std::isalnum(c) != 0 || c == '.' || c == '-' || c == '_') {
            name += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            name += hex;
        }
    }
    // A long name is cut to 180 octets and the hash of the full URL is added. URLs that share
    // those 180 octets still get different names when their hashes differ.
    if (name.size() > kMostStateName) name = name.substr(0, kMostStateName) + "-" + fnv_hex(site.url);
    return out_dir + "/.state/" + name;
}

bool replace_file(const std::string& path, const std::function<void(const TextSink&)>& produce,
                  std::string* problem) {
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    // A dot name: the server's folder watch takes no half-written listing.
    const std::string temp = dir + "/." + base + "." + std::to_string(getpid()) + ".tmp";
    // The temporary file sits in the target's folder, so the rename replaces path within one file
    // system. The process id keeps two runs apart, and O_TRUNC clears a leftover file.
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        *problem = "cannot write " + temp + ": " + std::strerror(errno);
        return false;
    }
    int error = 0;  // of the first write that failed; nothing is written after it
    const auto put = [&](std::string_view text) {
        while (error == 0 && !text.empty()) {
            const ssize_t n = write(fd, text.data(), text.size());
            if (n < 0 && errno == EINTR) continue;
            // A write of 0 octets counts as EIO, so the loop cannot spin.
            if (n <= 0) error = n < 0 ? errno : EIO;
            else text.remove_prefix(static_cast<size_t>(n));
        }
    };
    // Pieces are gathered into writes of a useful size.
    std::string pending;
    // Pieces are gathered until kWriteChunk octets are pending, and the rest is written after
    // produce returns.
    produce([&](std::string_view piece) {
        pending.append(piece);
        if (pending.size() >= kWriteChunk) {
            put(pending);
            pending.clear();
        }
    });
    put(pending);
    // The data is synced before the rename, so path is only replaced after the new contents were
    // flushed.
    const bool synced = error == 0 && fsync(fd) == 0;
    if (error == 0 && !synced) error = errno;
    if (close(fd) != 0 && error == 0) error = errno;
    // If all the writes succeeded but the rename failed, the rename's errno is reported. The
    // temporary file is removed in both cases.
    if (error != 0 || rename(temp.c_str(), path.c_str()) != 0) {
        *problem = "cannot write " + path + ": " + std::strerror(error != 0 ? error : errno);
        unlink(temp.c_str());
        return false;
    }
    return true;
}

// Reads a state file; an absent or unreadable one is no state.
SiteTree load_state_file(const std::string& path, const Site& site) {
    WHOLE_FILE f;
    // A file of more than 1 GiB is also no state.
    if (whole_file_read(path, kMostStateOctets, &f) != WHOLE_FILE_READ) return {};
    return read_state(f.text, site);
}
