// The index kept in a PostgreSQL database: hosts, directories and entries in
// tables (entries split by a hash of the host), each partition's names once
// with a trigram index for substring and regular-expression searches, and a
// B-tree of the entries' name hashes for exact names and for the entries of
// the names a search found.
// Every candidate the database gives is checked again by the matcher the
// in-memory index uses, so that both give the same answers in the same order.
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tools/server/index_backend.h"

constexpr int PG_SCHEMA_VERSION = 3;
constexpr int PG_ENTRY_PARTITIONS = 16;         // hash partitions of the entries (and directories)
constexpr int64_t PG_FIRST_RETRY_MS = 100;      // wait before the first reconnection
constexpr int64_t PG_LAST_RETRY_MS = 10000;     // the longest wait between two
constexpr int PG_FIRST_BATCH = 256;             // candidates fetched at first; four times more each time after
constexpr int PG_LAST_BATCH = 16384;
constexpr int PG_NAME_CANDIDATES = 4096;        // names a search looks up before walking the entries instead
constexpr int64_t PG_PROBE_CHOICE_MS = 60000;   // how long the choice of the partition a search reads first holds
constexpr int PG_LOAD_CONNECTIONS = 2;          // partitions loaded side by side
constexpr double PG_REBUILD_RATIO = 4.0;        // see PgIndex::rebuild_ratio

// conninfo as it can be shown: every setting but the password.
std::string describe_conninfo(const std::string& conninfo);

// A LIKE pattern that matches every name the compiled regular expression
// (the process-wide program of text/regex.h) matches, and maybe more.
std::string regex_like_pattern();
// text with LIKE's %, _ and \ escaped.
std::string like_escape(const std::string& text);

struct LoadTimes;
struct PartitionLoad;
class Result;

class PgIndex : public IndexBackend {
public:
    using Clock = std::function<int64_t()>;  // milliseconds: the waits between reconnections, and choices kept a while
    using Log = std::function<void(const std::string&)>;
    // Connects, makes the tables when they are missing, brings those of the
    // version before up to date (saying so to log first) and checks their
    // version. Nothing, with problem set, when the database cannot be used.
    static std::unique_ptr<PgIndex> open(const std::string& conninfo, std::string* problem, Clock clock = {},
                                         const Log& log = {});
    ~PgIndex() override;
    PgIndex(const PgIndex&) = delete;
    PgIndex& operator=(const PgIndex&) = delete;

    IndexResult match(const MatchQuery& query, std::vector<IndexLink>* out, std::string* error) override;
    IndexResult hosts(std::vector<IndexHost>* out, std::string* error) override;
    IndexResult directory(const std::string& host, const std::string& path, const char* pattern, size_t most,
                          std::vector<IndexLink>* out, std::string* error) override;
    // The entries sent with COPY, on connections of their own, one
    // partition of the entries at a time (a host's entries are all in one),
    // each in one transaction with the host's row and directories.
    bool replace_host(const ArchiveIndex& listing, LoadReport* report) override;
    std::string sizes() override;
    // Takes the hosts of these names, and all they held, out of the index,
    // in one transaction. False, with problem set, on failure.
    bool remove_hosts(const std::vector<std::string>& names, std::string* problem);

    // A partition is made anew (a table without indexes filled with the
    // entries it keeps and the new ones, its indexes built once, then put in
    // place of the old) when it keeps at most this many entries of other
    // hosts per new entry; else the new entries go into it, and into its
    // indexes, one by one. Negative: always the latter.
    double rebuild_ratio = PG_REBUILD_RATIO;
    // Told of lost connections, reconnections and where a load's time went,
    // one line each.
    Log on_log;

private:
    PgIndex(std::string conninfo, Clock clock);
    bool usable(std::string* why);  // connected, or reconnected now
    void lost(const std::string& why);
    void log(const std::string& line);
    IndexResult failed(PGresult* res, std::string* error);
    // The same, but TOO_COSTLY (error untouched) for a statement that ran
    // out of its time limit on a sound connection.
    IndexResult failed_or_out_of_time(PGresult* res, std::string* error);
    // Puts the entries of load's hosts into their partition, on conn.
    bool load_partition(PGconn* conn, const ArchiveIndex& listing, const PartitionLoad& load,
                        const std::vector<int>& host_id, const std::vector<std::string>& mode_id,
                        const std::vector<std::vector<uint32_t>>& by_host, LoadTimes* times, size_t* skipped,
                        std::string* why);
    // Makes sure modes_ holds every mode that rows name in column.
    IndexResult know_modes(const Result& rows, int column, std::string* error);
    static void hosts_of(const Result& r, std::vector<std::pair<int, IndexHost>>* out);
    // The paths of the directories that rows of a search name (host number
    // in column 0, directory number in column 2), each looked up once.
    class DirectoryPaths {
    public:
        explicit DirectoryPaths(PgIndex* index) : index_(index) {}
        IndexResult fetch(const Result& rows, std::string* error);
        const std::string& of(long long host, long long dir) const;

    private:
        PgIndex* index_;
        std::map<std::pair<long long, long long>, std::string> paths_;
    };
    IndexResult hosts_locked(std::vector<std::pair<int, IndexHost>>* out, std::string* error);
    // Runs a statement of the program's own that is prepared once per
    // connection and then kept, so that the server may keep its plan: for
    // one whose best plan does not hang on its parameters' values.
    PGresult* run_kept(const std::string& sql, const std::vector<std::optional<std::string>>& params);

    std::string conninfo_;
    Clock clock_;
    std::mutex mutex_;  // one statement at a time on conn_
    PGconn* conn_ = nullptr;
    int64_t retry_at_ = 0;
    int64_t retry_wait_ = PG_FIRST_RETRY_MS;
    std::vector<std::string> modes_;  // by number, as far as seen; the table only grows
    std::map<std::string, std::string> kept_;  // statements prepared on conn_: text, name
    // The partition of the names a search reads first to learn whether its
    // names are common (-1: none), chosen again now and then.
    int probe_part_ = -1;
    int64_t probe_chosen_at_ = 0;
    bool probe_chosen_ = false;
    bool common_names(const char* like, const std::optional<std::string>& pattern, PGresult** failure);
};
