// What the request handler asks of an index, whatever keeps it: matches by
// the four search types, a host's directories, the list of hosts, the
// replacement of one host's listing, and a line of sizes for the log.
// MemoryIndex keeps everything in this process; PgIndex keeps it in a
// PostgreSQL database (pg_index.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tools/server/index.h"

constexpr int64_t SERVER_QUERY_BUDGET_MS = 2000;  // time one search may take

struct MatchQuery {
    int max_hits = 0;
    int max_match = 0;
    int max_hits_pm = 0;
    int offset = 0;
    char type = '=';
    std::string text;
    std::vector<std::string> domains;    // AR_DOMAIN
    std::vector<std::string> pathwords;  // AR_PATHCOMP
    int64_t budget_ms = SERVER_QUERY_BUDGET_MS;
};

// One entry with everything a reply says of it.
struct IndexLink {
    IndexHost host;
    std::string dir;   // "" for the host's top, else "/a/b"
    std::string name;
    bool is_dir = false;
    int64_t size = 0;
    std::string mode;  // "-rw-r--r--" and the like
    int32_t mtime = 0;
    std::string link_target;  // what a symbolic link points to, when known
};

enum class IndexResult {
    OK,
    BAD_QUERY,     // the error text says why (a bad regular expression)
    TOO_COSTLY,    // the search ran out of its time budget
    NO_HOST,       // directory(): no such host
    NO_DIRECTORY,  // directory(): no such directory on the host
    UNAVAILABLE,   // the index cannot be reached now; the error text says why
};

class IndexBackend {
public:
    virtual ~IndexBackend() = default;
    // Entries matching query in answer order (exact names first for the
    // types that want it), the three limits and the offset applied.
    virtual IndexResult match(const MatchQuery& query, std::vector<IndexLink>* out, std::string* error) = 0;
    // Every host, in the order they were first indexed.
    virtual IndexResult hosts(std::vector<IndexHost>* out, std::string* error) = 0;
    // The entries of one directory of a host ("" is the host's top), in
    // listing order, those whose names match pattern (a component template,
    // nullptr for all), at most `most` of them.
    virtual IndexResult directory(const std::string& host, const std::string& path, const char* pattern,
                                  size_t most, std::vector<IndexLink>* out, std::string* error) = 0;
    // Puts the hosts of listing (an index loaded with one host's listing or
    // tree, or several) in place of what the index held for them, each
    // host at once: a search running meanwhile sees all of the old entries
    // of a host or all of the new, never a mix. A host not yet known is
    // added after the others. False, with report->problem set, on failure;
    // entries that cannot be kept are counted in report->skipped.
    virtual bool replace_host(const ArchiveIndex& listing, LoadReport* report) = 0;
    // Hosts, entries and room taken, for the log.
    virtual std::string sizes() = 0;
};

// The rules both kinds of index share, so that they give the same answers.
// host ends with one of the domains (every host when there are none).
bool host_in_domains(const std::string& host, const std::vector<std::string>& domains);
// The path words of a query in lower case, empty words left out.
std::vector<std::string> lower_words(const std::vector<std::string>& words);
// path holds one of the (lower-case) words, ignoring case; true without words.
bool path_has_word(const std::string& path, const std::vector<std::string>& lower_words);

// The three limits and the offset, applied to matches in answer order.
class AnswerLimits {
public:
    explicit AnswerLimits(const MatchQuery& query) : query_(query) {}
    // True when an entry of this name is part of the answer.
    bool take(std::string_view name);
    // True once the answer holds max_hits entries.
    bool full() const { return taken_ >= query_.max_hits; }

private:
    const MatchQuery& query_;
    std::unordered_map<std::string, int> per_name_;
    int skipped_ = 0;
    int taken_ = 0;
};

// The index that requests read. get() hands out the current one; set()
// replaces it, and the old one lives on while a request still holds it.
class IndexHolder {
public:
    std::shared_ptr<const ArchiveIndex> get() const;
    void set(std::shared_ptr<const ArchiveIndex> index);

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const ArchiveIndex> index_;
};

// The index in this process's memory. Replacing a host builds a new index
// and swaps it in: searches under way go on with the one they began with.
class MemoryIndex : public IndexBackend {
public:
    MemoryIndex() { holder_.set(std::make_shared<ArchiveIndex>()); }
    // Takes over an index loaded beforehand (and finishes it).
    explicit MemoryIndex(ArchiveIndex&& loaded);
    IndexResult match(const MatchQuery& query, std::vector<IndexLink>* out, std::string* error) override;
    IndexResult hosts(std::vector<IndexHost>* out, std::string* error) override;
    IndexResult directory(const std::string& host, const std::string& path, const char* pattern, size_t most,
                          std::vector<IndexLink>* out, std::string* error) override;
    bool replace_host(const ArchiveIndex& listing, LoadReport* report) override;
    std::string sizes() override;
    // The index as it stands now.
    std::shared_ptr<const ArchiveIndex> snapshot() const { return holder_.get(); }
    // Where a whole new index is put in place of the current one (a folder
    // of listings read again).
    IndexHolder& holder() { return holder_; }

private:
    std::mutex replacing_;
    IndexHolder holder_;
};

// The link of entry e of index.
IndexLink link_of(const ArchiveIndex& index, const IndexEntry& e);

// The in-memory search: entries of index matching query, in answer order;
// error receives a message when the query cannot be searched (a bad
// regular expression), and too_costly (when given) is set when the search
// ran out of its time budget.
std::vector<uint32_t> archive_search(const ArchiveIndex& index, const MatchQuery& query, std::string* error,
                                     bool* too_costly = nullptr);

// Checks names against one query the way every index does, case rules and
// regular expression included. The regular expression is compiled when it
// is made (one query at a time: the compiled program is process-wide).
class NameMatcher {
public:
    NameMatcher(const MatchQuery& query, std::string* error);
    bool ok() const { return ok_; }
    bool exact_first() const { return type_ == 's' || type_ == 'c' || type_ == 'R'; }
    bool is_regex() const { return type_ == 'r' || type_ == 'R'; }
    // name is a C string (regular expressions read up to its NUL); lower
    // is the same name in lower case.
    bool matches(const char* name, std::string_view name_view, std::string_view lower) const;
    bool matches(const std::string& name) const;

private:
    char type_;
    std::string needle_;
    bool ok_ = true;
};

// Whether the time of a search is spent, looked at every so many calls.
class SearchBudget {
public:
    explicit SearchBudget(int64_t ms);
    bool spent(uint32_t i, uint32_t every);
    // Milliseconds left (at least 1 while not spent).
    int64_t left_ms() const;

private:
    int64_t until_ms_;
    bool spent_ = false;
};

std::string lower_case(std::string_view s);
