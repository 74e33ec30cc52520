/*
 * Builds an ArchiveIndex from listing text or from a walk of a local directory tree. Hosts,
 * directories and mode texts are kept once each in tables and referred to by number. Each entry's
 * name is appended to one shared buffer, and a lower-case copy is kept only for names that contain
 * capitals. Exact lookup uses by_name_, a sorted array of entry numbers that add_numbered empties
 * and build_lookup rebuilds on demand. load_listing reads the file and hands its text to
 * load_listing_text, while load_tree walks folders with an explicit stack.
 */
#include "tools/server/index.h"

#include <dirent.h>
#include <limits.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <type_traits>
#include <cstring>
#include <ctime>
#include <set>

#include "text/whole_file.h"

namespace {

// Renders st_mode as ls does, with a type letter and then nine permission letters: a directory
// with 0755 gives "drwxr-xr-x". Set-id and sticky bits are not shown.
std::string mode_text(mode_t m) {
    std::string s = S_ISDIR(m) ? "d" : S_ISLNK(m) ? "l" : S_ISCHR(m) ? "c" : S_ISBLK(m) ? "b" : S_ISFIFO(m) ? "p"
                                                                                 : S_ISSOCK(m) ? "s" : "-";
    const char* rwx = "rwxrwxrwx";
    // Bit i is tested as 0400 >> i: i=0 tests owner read (0400) and i=8 tests others' execute
    // (01).
    for (int i = 0; i < 9; ++i) s += (m & (0400 >> i)) ? rwx[i] : '-';
    return s;
}

}  // namespace

uint32_t ArchiveIndex::host(const std::string& name, int32_t indexed) {
    for (uint32_t i = 0; i < hosts.size(); ++i)
        if (hosts[i].name == name) return i;
    IndexHost h;
    h.name = name;
    h.indexed = indexed;
    h.address = "0.0.0.0";
    // An empty name starts as non-numeric, so it keeps 0.0.0.0.
    bool numeric = !name.empty();
    int dots = 0;
    for (char c : name) {
        if (c == '.') ++dots;
        else if (c < '0' || c > '9') numeric = false;
    }
    if (numeric && dots == 3) h.address = name;
    else if (name == "localhost") h.address = "127.0.0.1";
    hosts.push_back(h);
    return static_cast<uint32_t>(hosts.size() - 1);
}

int64_t ArchiveIndex::find_dir(const std::string& path) const {
    auto it = dir_ids_.find(path);
    return it == dir_ids_.end() ? -1 : it->second;
}

// Ids are dense positions in dirs; asking again for the same path returns the same id.
uint32_t ArchiveIndex::dir(const std::string& path) {
    auto it = dir_ids_.find(path);
    if (it != dir_ids_.end()) return it->second;
    const auto id = static_cast<uint32_t>(dirs.size());
    dirs.push_back(path);
    dir_ids_.emplace(path, id);
    return id;
}

uint16_t ArchiveIndex::mode(const std::string& text) {
    // Mode 0 is the plain file's, which also stands for modes past the last.
    if (modes.empty() && text != "----------") mode("----------");
    auto it = mode_ids_.find(text);
    if (it != mode_ids_.end()) return it->second;
    // Once the table is full, each new text maps to 0, the plain file's mode.
    if (modes.size() >= INDEX_MAX_MODES) return 0;
    const auto id = static_cast<uint16_t>(modes.size());
    modes.push_back(text);
    mode_ids_.emplace(text, id);
    return id;
}

void ArchiveIndex::add(uint32_t host, uint32_t dir, std::string_view name, bool is_dir, int64_t size,
                       const std::string& mode_string, int32_t mtime) {
    add_numbered(host, dir, name, is_dir, size, mode(mode_string), mtime);
}

void ArchiveIndex::add_numbered(uint32_t host, uint32_t dir, std::string_view name, bool is_dir, int64_t size,
                                uint16_t mode_number, int32_t mtime) {
    if (name.size() > INDEX_MAX_NAME) return;  // no file system names one so long
    IndexEntry e{};
    e.host = host;
    e.dir = dir;
    e.name_at = static_cast<uint32_t>(names.size());
    e.name_len = static_cast<uint16_t>(name.size());
    // The mask keeps the number inside the 14-bit field; mode() never exceeds it, so only numbers
    // passed here directly can be cut.
    e.mode = mode_number & (INDEX_MAX_MODES - 1);
    e.is_dir = is_dir;
    e.size = size;
    e.mtime = mtime;
    // Each name is followed by a NUL so that it can be read as a C string.
    names.append(name);
    names.push_back('\0');
    // Only capitals change in lower case (the C locale's folding).
    const auto capital = [](char c) { return c >= 'A' && c <= 'Z'; };
    if (std::any_of(name.begin(), name.end(), capital)) {
        const size_t lower_at = lower_names.size();
        for (char c : name) lower_names += capital(c) ? static_cast<char>(c - 'A' + 'a') : c;
        e.folded = true;
        // Pairs are appended in rising entry order because entries only grow; lower_name_of's
        // binary search depends on that order.
        folded_at_.emplace_back(static_cast<uint32_t>(entries.size()), static_cast<uint32_t>(lower_at));
    }
    entries.push_back(e);
    // Any addition makes the sorted order stale, so build_lookup has to rebuild it.
    if (!by_name_.empty()) by_name_.clear();  // rebuilt on the next exact lookup
}

std::string_view ArchiveIndex::lower_name_of(uint32_t number) const {
    const IndexEntry& e = entries[number];
    if (!e.folded) return name_of(e);
    // Each folded entry has exactly one pair with its number, so lower_bound on (number, 0) lands
    // on that pair. The copy has the name's length because only ASCII capitals change.
    const auto it = std::lower_bound(folded_at_.begin(), folded_at_.end(), std::make_pair(number, uint32_t{0}));
    return {lower_names.data() + it->second, e.name_len};
}

void ArchiveIndex::build_lookup() const {
    // by_name_ is emptied on every add, so a matching size means it was built after the last
    // addition.
    if (by_name_.size() == entries.size()) return;
    by_name_.clear();
    by_name_.reserve(entries.size());
    for (uint32_t i = 0; i < entries.size(); ++i) by_name_.push_back(i);
    std::sort(by_name_.begin(), by_name_.end(), [this](uint32_t a, uint32_t b) {
        const int c = name_of(entries[a]).compare(name_of(entries[b]));
        // Ties are broken by entry number, which gives equal names in index order as exact()
        // promises.
        return c < 0 || (c == 0 && a < b);
    });
}

void ArchiveIndex::finish() {
    entries.shrink_to_fit();
    names.shrink_to_fit();
    lower_names.shrink_to_fit();
    folded_at_.shrink_to_fit();
    dirs.shrink_to_fit();
    build_lookup();
}

std::pair<const uint32_t*, const uint32_t*> ArchiveIndex::exact(std::string_view name) const {
    build_lookup();
    // equal_range calls the comparator both as (element, name) and as (name, element); the
    // constexpr branch tells the two apart by the type of the first argument.
    const auto range = std::equal_range(by_name_.begin(), by_name_.end(), name, [this](const auto& a, const auto& b) {
        if constexpr (std::is_same_v<std::decay_t<decltype(a)>, uint32_t>) return name_of(entries[a]) < b;
        else return a < name_of(entries[b]);
    });
    // Turns the vector iterators into raw pointers into by_name_.
    const uint32_t* base = by_name_.data();
    return {base + (range.first - by_name_.begin()), base + (range.second - by_name_.begin())};
}

size_t ArchiveIndex::heap_octets() const {
    // A hash node holds the key string, the value, a link and a cached hash;
    // the bucket array holds one pointer per bucket.
    constexpr size_t kNode = 64;
    size_t n = entries.capacity() * sizeof(IndexEntry) + names.capacity() + lower_names.capacity() +
               folded_at_.capacity() * sizeof(folded_at_[0]) +
               by_name_.capacity() * sizeof(uint32_t) + hosts.capacity() * sizeof(IndexHost) +
               dirs.capacity() * sizeof(std::string) + modes.capacity() * sizeof(std::string);
    // Strings of up to 15 characters are counted as held inside the string object, and only longer
    // ones add a heap buffer.
    for (const auto& d : dirs) n += d.capacity() > 15 ? d.capacity() + 1 : 0;
    for (const auto& [path, id] : dir_ids_) n += kNode + (path.capacity() > 15 ? path.capacity() + 1 : 0);
    for (const auto& [entry, target] : link_targets) n += kNode + target.capacity();
    // mode_ids_ keys are counted only by node, with no separate buffer for their strings.
    n += dir_ids_.bucket_count() * sizeof(void*) + mode_ids_.size() * kNode + mode_ids_.bucket_count() * sizeof(void*);
    return n;
}

bool ArchiveIndex::load_listing(const std::string& host_name, const std::string& path, int32_t now,
                                LoadReport* report) {
    WHOLE_FILE f;
    switch (whole_file_read(path, SERVER_MAX_LISTING_OCTETS, &f)) {
        case WHOLE_FILE_READ:
            break;
        case WHOLE_FILE_NOT_REGULAR:
            report->problem = "listing " + path + " is not a regular file: it is " + whole_file_kind(f.mode);
            return false;
        case WHOLE_FILE_TOO_LARGE:
            report->problem =
                "listing " + path + " is larger than " + std::to_string(SERVER_MAX_LISTING_OCTETS) + " octets";
            return false;
        default:
            report->problem = "cannot read listing " + path + ": " + std::strerror(f.error);
            return false;
    }
    if (load_listing_text(host_name, f.text, now, report)) return true;
    // The reason from the text reader is prefixed with the path, e.g. "listing /x: " followed by
    // that reason.
    report->problem = "listing " + path + ": " + report->problem;
    return false;
}

bool ArchiveIndex::load_listing_text(const std::string& host_name, std::string_view text, int32_t now,
                                     LoadReport* report) {
    // now becomes the host's indexed time only when the host is new.
    const uint32_t h = host(host_name, now);
    // A folder's entries come one after the other, most of one mode: the
    // last folder and mode are looked up once for a run of them.
    bool have_dir = false, have_mode = false;
    uint32_t dir_number = 0;
    uint16_t mode_number = 0;
    std::string last_mode;
    return read_listing(text, now, [&](const std::string& directory, const ListingLine& l) {
        // Comparing against the last folder's own path avoids a hash lookup while consecutive
        // lines share a folder.
        if (!have_dir || directory != dirs[dir_number]) {
            dir_number = dir(directory);
            have_dir = true;
        }
        if (!have_mode || l.mode != last_mode) {
            mode_number = mode(l.mode);
            last_mode = l.mode;
            have_mode = true;
        }
        add_numbered(h, dir_number, l.name, l.mode[0] == 'd', l.size, mode_number, l.mtime);
    }, report);
}

namespace {

// One directory's names, sorted as listing hosts are (byte order), with or
// without the hidden ones; false, with errno, when it cannot be read.
bool sorted_names(const std::string& dir, bool include_hidden, std::vector<std::string>* names, size_t* hidden) {
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return false;
    // readdir returns null both at the end and on error, so clearing errno first is the only way
    // to tell the two apart.
    errno = 0;
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        if (name[0] == '.' && !include_hidden) {
            ++*hidden;
            continue;
        }
        names->push_back(name);
    }
    const int error = errno;
    closedir(d);
    std::sort(names->begin(), names->end());
    // Restored because closedir may change errno, and the caller reads it after a false return.
    errno = error;
    return error == 0;
}

}  // namespace

bool ArchiveIndex::load_tree(const std::string& host_name, const std::string& root, int32_t now, LoadReport* report,
                             bool include_hidden) {
    struct stat st {};
    if (stat(root.c_str(), &st) != 0) {
        report->problem = "cannot read directory tree " + root + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        report->problem = "directory tree " + root + " is not a directory: it is " +
                          (S_ISREG(st.st_mode) ? "a regular file" : whole_file_kind(st.st_mode));
        return false;
    }
    // Trailing slashes are trimmed so that clean + rel + "/" + name has single slashes; the root
    // "/" becomes "", which gives paths such as "/etc".
    std::string clean = root;
    while (clean.size() > 1 && clean.back() == '/') clean.pop_back();
    if (clean == "/") clean.clear();
    // Opening the root here makes an unreadable root fail the whole load, while a folder below it
    // that cannot be read is only counted in skipped.
    if (DIR* d = opendir(clean.empty() ? "/" : clean.c_str())) {
        closedir(d);
    } else {
        report->problem = "cannot read directory tree " + root + ": " + std::strerror(errno);
        return false;
    }
    const uint32_t h = host(host_name, now);
    // As ls -lR lists: a directory's entries, then each of its folders in
    // turn. The stack holds paths below the root ("" is the root). A folder
    // met again (a bind mount of one of its parents) is walked once.
    std::vector<std::string> pending{""};
    // Seeded with the root's device and inode; a folder is queued only when its pair is new, so a
    // loop through a mount is not followed.
    std::set<std::pair<dev_t, ino_t>> walked{{st.st_dev, st.st_ino}};
    while (!pending.empty()) {
        const std::string rel = pending.back();
        pending.pop_back();
        std::vector<std::string> names;
        if (!sorted_names(clean + rel, include_hidden, &names, &report->hidden)) {
            ++report->skipped;  // a folder that cannot be read is left out
            continue;
        }
        const uint32_t here = dir(rel);
        std::vector<std::string> folders;
        for (const std::string& name : names) {
            const std::string path = clean + rel + "/" + name;
            struct stat e {};
            if (lstat(path.c_str(), &e) != 0) {
                ++report->skipped;
                continue;
            }
            // lstat describes a symbolic link itself, so it is listed as an "l" entry and never
            // descended into.
            add(h, here, name, S_ISDIR(e.st_mode), e.st_size, mode_text(e.st_mode), static_cast<int32_t>(e.st_mtime));
            ++report->entries;
            if (S_ISDIR(e.st_mode) && walked.insert({e.st_dev, e.st_ino}).second) folders.push_back(rel + "/" + name);
            if (S_ISLNK(e.st_mode)) {
                char target[PATH_MAX];
                const ssize_t n = readlink(path.c_str(), target, sizeof target);
                // readlink adds no terminating NUL, and a result that fills the buffer may be cut
                // short, so only a shorter result is kept. entries.size() - 1 is the entry that
                // add just appended.
                if (n > 0 && static_cast<size_t>(n) < sizeof target)
                    link_targets.emplace(static_cast<uint32_t>(entries.size() - 1),
                                         std::string(target, static_cast<size_t>(n)));
            }
        }
        // Pushed in reverse so that the stack pops folders in name order: for a, b and c, a and
        // everything below it come before b.
        for (auto f = folders.rbegin(); f != folders.rend(); ++f) pending.push_back(*f);
    }
    return true;
}
