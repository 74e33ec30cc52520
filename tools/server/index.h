// The server's index: archive hosts and the entries of their file trees,
// loaded from recursive "ls -lR" listings or from local directory trees.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tools/listing/ls_listing.h"

struct IndexHost {
    std::string name;
    std::string address;  // dotted, 0.0.0.0 when unknown
    int32_t indexed = 0;  // when the host was indexed (seconds since 1970)
};

// Longest name an entry holds (a listing line is shorter still) and the
// most mode texts an index tells apart (others read as "----------").
constexpr size_t INDEX_MAX_NAME = 0xFFFF;
constexpr size_t INDEX_MAX_MODES = 1u << 14;
static_assert(LISTING_MAX_LINE <= INDEX_MAX_NAME, "a listed name may not fit an entry");

// A 64-bit integer kept as two 32-bit halves, so that it needs only
// 4-octet alignment; it reads and is assigned as an int64_t.
class SplitInt64 {
public:
    SplitInt64() = default;
    SplitInt64(int64_t v) { *this = v; }  // NOLINT: reads like the integer it holds
    SplitInt64& operator=(int64_t v) {
        const auto u = static_cast<uint64_t>(v);
        low_ = static_cast<uint32_t>(u);
        high_ = static_cast<uint32_t>(u >> 32);
        return *this;
    }
    operator int64_t() const { return static_cast<int64_t>((static_cast<uint64_t>(high_) << 32) | low_); }

private:
    uint32_t low_ = 0;
    uint32_t high_ = 0;
};

// 28 octets an entry: the size needs only 4-octet alignment, and the name's
// length, the mode's number and the two flags share one word.
struct IndexEntry {
    uint32_t host;
    uint32_t dir;        // into ArchiveIndex::dirs
    uint32_t name_at;    // into ArchiveIndex::names
    int32_t mtime;
    SplitInt64 size;
    uint16_t name_len;
    uint16_t mode : 14;  // into ArchiveIndex::modes
    bool is_dir : 1;
    bool folded : 1;     // its name changes in lower case: the copy is in ArchiveIndex::lower_names
};
static_assert(sizeof(IndexEntry) == 28, "an index entry grew");

// Bounds of a listing file, so that a wrong file (a device, a binary file)
// is refused instead of filling the memory.
constexpr size_t SERVER_MAX_LISTING_OCTETS = 256u << 20;
constexpr size_t SERVER_MAX_LISTING_LINE = LISTING_MAX_LINE;

class ArchiveIndex {
public:
    std::vector<IndexHost> hosts;
    std::vector<std::string> dirs;   // "" is a host's top directory, else "/a/b"
    std::vector<std::string> modes;  // "-rw-r--r--" and the like
    std::string names;               // every entry name, back to back
    std::string lower_names;         // in lower case, the names that change so, back to back
    std::vector<IndexEntry> entries;
    std::unordered_map<uint32_t, std::string> link_targets;  // entry number: what a symbolic link points to

    // Adds a host (or finds it) and returns its number.
    uint32_t host(const std::string& name, int32_t indexed);
    uint32_t dir(const std::string& path);
    int64_t find_dir(const std::string& path) const;  // -1 when unknown
    uint16_t mode(const std::string& text);
    void add(uint32_t host, uint32_t dir, std::string_view name, bool is_dir, int64_t size, const std::string& mode,
             int32_t mtime);
    // The same with the mode by its number (from mode()).
    void add_numbered(uint32_t host, uint32_t dir, std::string_view name, bool is_dir, int64_t size, uint16_t mode,
                      int32_t mtime);

    std::string_view name_of(const IndexEntry& e) const { return {names.data() + e.name_at, e.name_len}; }
    const char* c_name_of(const IndexEntry& e) const { return names.data() + e.name_at; }
    // The name of entry `number` in lower case (the name itself when that is the same).
    std::string_view lower_name_of(uint32_t number) const;
    // Builds the lookup by name once loading is done and gives back the room
    // that loading left spare (exact() builds the lookup on first use otherwise).
    void finish();
    // Entries whose name is exactly this, in index order: [first, second).
    std::pair<const uint32_t*, const uint32_t*> exact(std::string_view name) const;
    // Octets the index holds on the heap (estimated for the hash tables).
    size_t heap_octets() const;

    // Reads a listing; now is the year reference for dates without a year.
    // False, with the reason in report->problem, when the file cannot be
    // read, is no regular file, is too large or holds a line too long.
    bool load_listing(const std::string& host, const std::string& path, int32_t now, LoadReport* report);
    bool load_listing_text(const std::string& host, std::string_view text, int32_t now, LoadReport* report);
    // Walks a local tree without following symbolic links, each directory's
    // names sorted, its folders after its entries (as ls -lR lists them).
    // Names starting with '.' are left out unless include_hidden. False,
    // with the reason in report->problem, when root is no readable directory.
    bool load_tree(const std::string& host, const std::string& root, int32_t now, LoadReport* report,
                   bool include_hidden = false);

private:
    std::unordered_map<std::string, uint32_t> dir_ids_;
    std::unordered_map<std::string, uint16_t> mode_ids_;
    // Entry number and place in lower_names of each folded name, by entry.
    std::vector<std::pair<uint32_t, uint32_t>> folded_at_;
    void build_lookup() const;
    // Entry numbers ordered by name, then by number; built on demand.
    mutable std::vector<uint32_t> by_name_;
};
