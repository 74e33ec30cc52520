// A folder of listings that the server serves and follows: every "*.lst"
// in it is the listing of the host its name gives (without ".lst";
// "host(port).lst" for a host reached on another port), dated by the file's
// time (when it was gathered). On a signal or when a file changes, the
// changed hosts are read again into a new index, and the new index replaces
// the old one whole: a request holds the index it started on until it ends.
// An index kept in a database takes the changed hosts one by one instead.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tools/server/index.h"
#include "tools/server/index_backend.h"

// What the server says after reading a listing: "indexed HOST from FILE: N
// entries, M lines skipped" and, when lines were skipped, which and why.
std::string load_summary(const std::string& host, const std::string& file, const LoadReport& report);

// Reads a listing for the server: false, with the reason in report->problem,
// when it cannot be read or (strict) when any line of it was skipped.
bool load_listing_checked(ArchiveIndex* index, const std::string& host, const std::string& path, int32_t indexed,
                          int32_t now, bool strict, LoadReport* report);

// Listings read side by side at most.
constexpr size_t LISTING_MOST_READERS = 8;

// Reads listings (host, file) as load_listing_checked does, several at once
// (one a processor), and adds them to index in the order given; done(i,
// report) is called for each in that order. The first that cannot be read
// ends the reading: false, with its report in failed (and the listings
// before it in index).
bool load_listings_checked(ArchiveIndex* index, const std::vector<std::pair<std::string, std::string>>& listings,
                           int32_t indexed, int32_t now, bool strict,
                           const std::function<void(size_t, const LoadReport&)>& done, LoadReport* failed);

// How often the server looks at the folder for changed listings.
constexpr int LISTING_DIR_WATCH_MS = 1000;
// Listings in one folder, at most (more are left out and reported).
constexpr size_t LISTING_DIR_MOST_FILES = 10000;

class ListingDirectory {
public:
    ListingDirectory(std::string dir, bool strict) : dir_(std::move(dir)), strict_(strict) {}

    // True when a listing was added, changed or removed since the last
    // rebuild (or the folder cannot be read any more).
    bool changed() const;

    // A new index: the hosts of old that are not from this folder and those
    // whose listing did not change, copied; the changed listings read again;
    // the removed ones dropped. A listing that cannot be read (or, strict,
    // has a skipped line) keeps its host's part of old. log receives a line
    // per listing read and per problem. False, with problems, when the folder
    // itself cannot be read or a listing failed.
    std::shared_ptr<ArchiveIndex> rebuild(const ArchiveIndex& old, int32_t now, std::vector<std::string>* log,
                                          bool* failed);

    // For an index that takes hosts one by one (a database): the listings
    // new or changed since the last look read and put by index in place of
    // their hosts' entries, and the hosts whose listing was removed given
    // to drop. At the first look, a host the index holds with the time of
    // its listing counts as read already. log and failed as for rebuild.
    using DropHosts = std::function<bool(const std::vector<std::string>& hosts, std::string* problem)>;
    void update(IndexBackend* index, const DropHosts& drop, int32_t now, std::vector<std::string>* log,
                bool* failed);

private:
    struct Signature {
        ino_t inode = 0;
        off_t size = 0;
        int64_t mtime_ns = 0;
        bool operator==(const Signature&) const = default;
    };
    // The "*.lst" files of the folder by host name; false when the folder
    // cannot be read.
    bool scan(std::map<std::string, Signature>* files, std::string* problem) const;

    std::string dir_;
    bool strict_;
    std::map<std::string, Signature> loaded_;  // what the current index holds, by host
    bool looked_ = false;                      // update() has run
};

// Rebuilds the index on a thread of its own, so that the server goes on
// answering meanwhile; the log lines go to standard error.
class ListingReloader {
public:
    // dir may be null: there is no folder to follow, and a signal only says so.
    ListingReloader(ListingDirectory* dir, IndexHolder* holder) : dir_(dir), holder_(holder) {}
    // The same for an index that takes the changed hosts one by one.
    ListingReloader(ListingDirectory* dir, IndexBackend* index, ListingDirectory::DropHosts drop)
        : dir_(dir), index_(index), drop_(std::move(drop)) {}
    ~ListingReloader();
    ListingReloader(const ListingReloader&) = delete;
    ListingReloader& operator=(const ListingReloader&) = delete;

    // From the server's loop: asked is true after SIGHUP. Starts a rebuild
    // when asked or when the folder changed (looked at every
    // LISTING_DIR_WATCH_MS), unless one runs; one asked for meanwhile follows.
    void tick(int64_t now_ms, bool asked);

private:
    ListingDirectory* dir_;
    IndexHolder* holder_ = nullptr;
    IndexBackend* index_ = nullptr;
    ListingDirectory::DropHosts drop_;
    std::thread worker_;
    std::atomic<bool> running_{false};
    bool pending_ = false;
    int64_t next_look_ms_ = 0;
};
