#include "tools/server/pg_index.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "text/regex.h"

namespace {

// What is kept, and how it is looked up. Names are octets: the database is
// to use SQL_ASCII and the C locale, so that nothing is refused or folded
// beyond ASCII.
const char* const kSchema[] = {
    "CREATE EXTENSION IF NOT EXISTS pg_trgm",
    "CREATE TABLE vestigor_schema (version integer NOT NULL)",
    "CREATE TABLE hosts (id integer PRIMARY KEY, name text NOT NULL UNIQUE, address text NOT NULL, "
    "indexed integer NOT NULL)",
    "CREATE TABLE dirs (host_id integer NOT NULL, id integer NOT NULL, path text NOT NULL, "
    "PRIMARY KEY (host_id, id)) PARTITION BY HASH (host_id)",
    "CREATE INDEX dirs_path ON dirs (host_id, path)",
    "CREATE TABLE entries (host_id integer NOT NULL, seq integer NOT NULL, dir_id integer NOT NULL, "
    "name text NOT NULL, is_dir boolean NOT NULL, size bigint NOT NULL, mode text NOT NULL, "
    "mtime integer NOT NULL, link_target text NOT NULL DEFAULT '') PARTITION BY HASH (host_id)",
};
// The indexes on the entries: trigrams of the names (LIKE, ILIKE and the
// filter of regular expressions; pg_trgm folds case in its trigrams, so
// the one index serves both), exact names, a directory's entries in order,
// and all entries in order (for searches that find many).
const std::array<std::pair<const char*, const char*>, 4> kEntryIndexes = {{
    {"entries_name_trgm", "CREATE INDEX entries_name_trgm ON entries USING gin (name gin_trgm_ops)"},
    {"entries_name", "CREATE INDEX entries_name ON entries (name)"},
    {"entries_place", "CREATE INDEX entries_place ON entries (host_id, dir_id, seq)"},
    {"entries_order", "CREATE INDEX entries_order ON entries (host_id, seq)"},
}};
constexpr long long kSchemaLock = 0x76657374;  // advisory lock while the tables are made
constexpr long long kHostsLock = 0x76657375;   // advisory lock while a host number is chosen

const char* const kConnectionLost = "08";      // SQLSTATE class of connection failures
const char* const kQueryCanceled = "57014";    // statement_timeout

int64_t steady_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The result of one statement, cleared however the caller ends.
class Result {
public:
    explicit Result(PGresult* r = nullptr) : r_(r) {}
    ~Result() { PQclear(r_); }
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;
    Result& operator=(PGresult* r) {
        PQclear(r_);
        r_ = r;
        return *this;
    }
    PGresult* get() const { return r_; }
    PGresult* release() {
        PGresult* r = r_;
        r_ = nullptr;
        return r;
    }
    bool ok() const {
        const ExecStatusType s = PQresultStatus(r_);
        return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
    }
    int rows() const { return PQntuples(r_); }
    const char* at(int row, int col) const { return PQgetvalue(r_, row, col); }
    std::string text(int row, int col) const {
        return {PQgetvalue(r_, row, col), static_cast<size_t>(PQgetlength(r_, row, col))};
    }
    long long number(int row, int col) const { return std::strtoll(PQgetvalue(r_, row, col), nullptr, 10); }

private:
    PGresult* r_;
};

using Param = std::optional<std::string>;  // nothing: NULL

PGresult* run(PGconn* conn, const char* sql, const std::vector<Param>& params = {}) {
    std::vector<const char*> values;
    for (const Param& p : params) values.push_back(p ? p->c_str() : nullptr);
    return PQexecParams(conn, sql, static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr, 0);
}

// The first line of a message from libpq, without its line end.
std::string first_line(const char* message) {
    std::string m = message != nullptr ? message : "";
    const size_t end = m.find('\n');
    if (end != std::string::npos) m.erase(end);
    if (m.empty()) m = "no reason given";
    return m;
}

std::string reason(PGconn* conn, const Result& r) {
    const char* m = r.get() != nullptr ? PQresultErrorMessage(r.get()) : nullptr;
    if (m == nullptr || m[0] == '\0') m = PQerrorMessage(conn);
    std::string text = m != nullptr ? m : "";
    // "ERROR:  text" -> "text"
    for (const char* prefix : {"ERROR:  ", "FATAL:  "})
        if (text.rfind(prefix, 0) == 0) text.erase(0, std::strlen(prefix));
    return first_line(text.c_str());
}

std::string sqlstate(const Result& r) {
    const char* s = r.get() != nullptr ? PQresultErrorField(r.get(), PG_DIAG_SQLSTATE) : nullptr;
    return s != nullptr ? s : "";
}

// The read-only snapshot one request sees, ended however the request ends.
class Snapshot {
public:
    explicit Snapshot(PGconn*& conn) : conn_(conn) {}
    ~Snapshot() {
        if (conn_ != nullptr && PQstatus(conn_) == CONNECTION_OK) Result(PQexec(conn_, "ROLLBACK"));
    }
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;
    PGresult* begin() { return run(conn_, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"); }

private:
    PGconn*& conn_;
};

// An entry from columns first.. of a row: name, is_dir, size, mode, mtime,
// link_target.
IndexLink entry_link(const Result& r, int row, int first, const IndexHost& host, const std::string& dir) {
    IndexLink l;
    l.host = host;
    l.dir = dir;
    l.name = r.text(row, first);
    l.is_dir = r.text(row, first + 1) == "t";
    l.size = r.number(row, first + 2);
    l.mode = r.text(row, first + 3);
    l.mtime = static_cast<int32_t>(r.number(row, first + 4));
    l.link_target = r.text(row, first + 5);
    return l;
}

// A text[] or integer[] literal of the values, for one parameter.
std::string array_literal(const std::vector<std::string>& values) {
    std::string out = "{";
    for (size_t i = 0; i < values.size(); ++i) {
        if (i > 0) out += ',';
        out += '"';
        for (char c : values[i]) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        out += '"';
    }
    return out + "}";
}

// One field of COPY's text format.
void copy_field(std::string& out, const std::string& value) {
    for (char c : value) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
}

bool copy_in(PGconn* conn, const char* sql, const std::string& data, std::string* why) {
    Result r(PQexec(conn, sql));
    if (PQresultStatus(r.get()) != PGRES_COPY_IN) {
        *why = reason(conn, r);
        return false;
    }
    constexpr size_t kChunk = 1u << 20;
    for (size_t at = 0; at < data.size(); at += kChunk) {
        const size_t n = std::min(kChunk, data.size() - at);
        if (PQputCopyData(conn, data.data() + at, static_cast<int>(n)) != 1) {
            *why = first_line(PQerrorMessage(conn));
            return false;
        }
    }
    if (PQputCopyEnd(conn, nullptr) != 1) {
        *why = first_line(PQerrorMessage(conn));
        return false;
    }
    r = PQgetResult(conn);
    const bool ok = r.ok();
    if (!ok) *why = reason(conn, r);
    while (PGresult* more = PQgetResult(conn)) PQclear(more);
    return ok;
}

PGconn* connect_to(const std::string& conninfo, std::string* why) {
    // A connection string's own connect_timeout and application_name win:
    // the string is expanded after these.
    const char* keys[] = {"connect_timeout", "application_name", "dbname", nullptr};
    const char* values[] = {"5", "vestigor-server", conninfo.c_str(), nullptr};
    PGconn* conn = PQconnectdbParams(keys, values, 1);
    if (conn == nullptr) {
        *why = "out of memory";
        return nullptr;
    }
    PQsetNoticeProcessor(conn, [](void*, const char*) {}, nullptr);  // notices are no faults
    if (PQstatus(conn) != CONNECTION_OK) {
        *why = first_line(PQerrorMessage(conn));
        const std::string all = PQerrorMessage(conn);
        // libpq puts the reason on the line after "connection to server ... failed:".
        const size_t colon = all.find("failed: ");
        if (colon != std::string::npos) *why = first_line(all.c_str() + colon + 8);
        PQfinish(conn);
        return nullptr;
    }
    return conn;
}

bool exec_all(PGconn* conn, const std::vector<std::string>& statements, std::string* why) {
    for (const auto& s : statements) {
        Result r(run(conn, s.c_str()));
        if (!r.ok()) {
            *why = reason(conn, r);
            return false;
        }
    }
    return true;
}

// The session's settings, the database's encoding and locale, and the
// tables: made when missing, else of the version this program reads.
bool prepare(PGconn* conn, std::string* why) {
    if (PQsetClientEncoding(conn, "SQL_ASCII") != 0) {
        *why = "cannot use the client encoding SQL_ASCII: " + first_line(PQerrorMessage(conn));
        return false;
    }
    // The searches are short: compiling them would take longer than it saves.
    Result quick(run(conn, "SET jit = off"));
    Result r(run(conn, "SELECT current_setting('server_encoding'), current_setting('lc_ctype'), "
                       "pg_is_in_recovery(), to_regclass('vestigor_schema') IS NOT NULL"));
    if (!r.ok()) {
        *why = reason(conn, r);
        return false;
    }
    const std::string encoding = r.text(0, 0), ctype = r.text(0, 1);
    if (encoding != "SQL_ASCII" || (ctype != "C" && ctype != "POSIX")) {
        *why = "the database uses encoding " + encoding + " and locale " + ctype +
               "; file names are octets, kept in a database with encoding SQL_ASCII and locale C "
               "(createdb -E SQL_ASCII --locale=C -T template0 NAME)";
        return false;
    }
    const bool replica = r.text(0, 2) == "t";
    if (r.text(0, 3) != "t") {
        if (replica) {
            *why = "the tables of the index are missing, and this database is read-only";
            return false;
        }
        std::vector<std::string> make = {"BEGIN", "SELECT pg_advisory_xact_lock(" + std::to_string(kSchemaLock) + ")"};
        if (!exec_all(conn, make, why)) return false;
        Result seen(run(conn, "SELECT to_regclass('vestigor_schema') IS NOT NULL"));
        if (!seen.ok()) {
            *why = reason(conn, seen);
            return false;
        }
        if (seen.text(0, 0) != "t") {  // nobody made them meanwhile
            std::vector<std::string> tables(std::begin(kSchema), std::end(kSchema));
            for (const auto& [name, definition] : kEntryIndexes) tables.emplace_back(definition);
            for (int p = 0; p < PG_ENTRY_PARTITIONS; ++p)
                for (const char* t : {"entries", "dirs"})
                    tables.push_back("CREATE TABLE " + std::string(t) + "_" + std::to_string(p) + " PARTITION OF " + t +
                                     " FOR VALUES WITH (MODULUS " + std::to_string(PG_ENTRY_PARTITIONS) +
                                     ", REMAINDER " + std::to_string(p) + ")");
            tables.push_back("INSERT INTO vestigor_schema VALUES (" + std::to_string(PG_SCHEMA_VERSION) + ")");
            if (!exec_all(conn, tables, why)) {
                Result(PQexec(conn, "ROLLBACK"));
                *why = "cannot make the tables of the index: " + *why;
                return false;
            }
        }
        if (!exec_all(conn, {"COMMIT"}, why)) return false;
    }
    Result v(run(conn, "SELECT max(version) FROM vestigor_schema"));
    if (!v.ok()) {
        *why = reason(conn, v);
        return false;
    }
    if (v.number(0, 0) != PG_SCHEMA_VERSION) {
        *why = "the tables of the index are of version " + v.text(0, 0) + "; this program reads version " +
               std::to_string(PG_SCHEMA_VERSION);
        return false;
    }
    return true;
}

// A regular expression's items, read off the compiled program. An item is
// its operation octet and its operand: a character or group number (one
// octet) or a class table (sixteen); a closure wraps one item and an end.
constexpr int kClassTable = 16;
int item_size(const uint8_t* p) {
    switch (p[0]) {
        case RE_CHAR: case RE_BEGIN_TAG: case RE_END_TAG: case RE_BACKREF:
            return 2;
        case RE_CLASS: case RE_NCLASS:
            return 1 + kClassTable;
        case RE_CLOSURE:
            return 1 + item_size(p + 1) + 1;
        default:
            return 1;
    }
}

}  // namespace

std::string like_escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '%' || c == '_' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

std::string regex_like_pattern() {
    const uint8_t* p = regex_program();
    std::string like = p[0] == RE_BOL ? "" : "%";
    bool to_end = false;
    auto any_run = [&like] {
        if (like.empty() || like.back() != '%' || (like.size() >= 2 && like[like.size() - 2] == '\\')) like += '%';
    };
    for (int at = 0; at < REGEX_PROGRAM_SIZE && p[at] != RE_END; at += item_size(p + at)) {
        switch (p[at]) {
            case RE_CHAR:
                like += like_escape(std::string(1, static_cast<char>(p[at + 1])));
                break;
            case RE_ANY: case RE_CLASS: case RE_NCLASS:
                like += '_';  // one character, whichever
                break;
            case RE_CLOSURE: case RE_BACKREF:
                any_run();  // any number of characters
                break;
            case RE_EOL:
                to_end = true;
                break;
            default:
                break;  // the start, groups and word edges take no characters
        }
    }
    if (!to_end) any_run();
    return like;
}

std::string describe_conninfo(const std::string& conninfo) {
    char* err = nullptr;
    PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &err);
    if (options == nullptr) {
        std::string why = err != nullptr ? first_line(err) : "out of memory";
        PQfreemem(err);
        return "(a connection string that is not understood: " + why + ")";
    }
    std::string out;
    for (const PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
        if (o->val == nullptr || std::strcmp(o->keyword, "password") == 0) continue;
        if (!out.empty()) out += ' ';
        out += o->keyword;
        out += '=';
        const std::string v = o->val;
        if (!v.empty() && v.find_first_of(" '\\") == std::string::npos) {
            out += v;
        } else {
            out += '\'';
            for (char c : v) {
                if (c == '\'' || c == '\\') out += '\\';
                out += c;
            }
            out += '\'';
        }
    }
    PQconninfoFree(options);
    return out.empty() ? "(the default connection)" : out;
}

PgIndex::PgIndex(std::string conninfo, Clock clock) : conninfo_(std::move(conninfo)), clock_(std::move(clock)) {
    if (!clock_) clock_ = steady_ms;
}

PgIndex::~PgIndex() {
    if (conn_ != nullptr) PQfinish(conn_);
}

std::unique_ptr<PgIndex> PgIndex::open(const std::string& conninfo, std::string* problem, Clock clock) {
    std::unique_ptr<PgIndex> index(new PgIndex(conninfo, std::move(clock)));
    index->conn_ = connect_to(conninfo, problem);
    if (index->conn_ == nullptr) return nullptr;
    if (!prepare(index->conn_, problem)) return nullptr;
    return index;
}

void PgIndex::log(const std::string& line) {
    if (on_log) on_log(line);
}

void PgIndex::lost(const std::string& why) {
    if (conn_ != nullptr) {
        PQfinish(conn_);
        conn_ = nullptr;
        retry_wait_ = PG_FIRST_RETRY_MS;
        log("index database lost: " + why + "; connecting again in " + std::to_string(retry_wait_) + " ms");
    } else {
        retry_wait_ = std::min(retry_wait_ * 2, PG_LAST_RETRY_MS);
        log("index database still unreachable: " + why + "; connecting again in " + std::to_string(retry_wait_) +
            " ms");
    }
    retry_at_ = clock_() + retry_wait_;
}

bool PgIndex::usable(std::string* why) {
    if (conn_ != nullptr && PQstatus(conn_) == CONNECTION_OK) return true;
    if (conn_ != nullptr) {
        lost(first_line(PQerrorMessage(conn_)));
        *why = "connection lost";
        return false;
    }
    if (clock_() < retry_at_) {
        *why = "waiting to connect again";
        return false;
    }
    std::string problem;
    PGconn* conn = connect_to(conninfo_, &problem);
    if (conn != nullptr && !prepare(conn, &problem)) {
        PQfinish(conn);
        conn = nullptr;
    }
    if (conn == nullptr) {
        lost(problem);
        *why = problem;
        return false;
    }
    conn_ = conn;
    retry_wait_ = PG_FIRST_RETRY_MS;
    log("index database connected again");
    return true;
}

IndexResult PgIndex::failed(PGresult* res, std::string* error) {
    Result r(res);
    *error = reason(conn_, r);
    if (PQstatus(conn_) != CONNECTION_OK || sqlstate(r).rfind(kConnectionLost, 0) == 0) {
        lost(*error);
        return IndexResult::UNAVAILABLE;
    }
    // A statement that failed inside a transaction spoils it.
    Result(PQexec(conn_, "ROLLBACK"));
    return IndexResult::UNAVAILABLE;
}

IndexResult PgIndex::hosts_locked(std::vector<std::pair<int, IndexHost>>* out, std::string* error) {
    Result r(run(conn_, "SELECT id, name, address, indexed FROM hosts ORDER BY id"));
    if (!r.ok()) return failed(r.release(), error);
    for (int i = 0; i < r.rows(); ++i) {
        IndexHost h;
        h.name = r.text(i, 1);
        h.address = r.text(i, 2);
        h.indexed = static_cast<int32_t>(r.number(i, 3));
        out->emplace_back(static_cast<int>(r.number(i, 0)), h);
    }
    return IndexResult::OK;
}

IndexResult PgIndex::hosts(std::vector<IndexHost>* out, std::string* error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!usable(error)) return IndexResult::UNAVAILABLE;
    std::vector<std::pair<int, IndexHost>> all;
    const IndexResult r = hosts_locked(&all, error);
    for (auto& [id, h] : all) out->push_back(std::move(h));
    return r;
}

IndexResult PgIndex::match(const MatchQuery& query, std::vector<IndexLink>* out, std::string* error) {
    NameMatcher matcher(query, error);
    if (!matcher.ok()) return IndexResult::BAD_QUERY;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!usable(error)) return IndexResult::UNAVAILABLE;
    SearchBudget budget(query.budget_ms);
    const std::string too_costly = "more than " + std::to_string(query.budget_ms) + " ms of searching";

    // One snapshot for the whole search: a host replaced meanwhile is seen
    // as it was before.
    Snapshot snapshot(conn_);
    Result begin(snapshot.begin());
    if (!begin.ok()) return failed(begin.release(), error);

    std::vector<std::pair<int, IndexHost>> hosts;
    if (const IndexResult r = hosts_locked(&hosts, error); r != IndexResult::OK) return r;
    std::vector<std::string> allowed;
    std::vector<const IndexHost*> host_of;  // by host number
    for (const auto& [id, h] : hosts) {
        if (static_cast<size_t>(id) >= host_of.size()) host_of.resize(static_cast<size_t>(id) + 1, nullptr);
        host_of[static_cast<size_t>(id)] = &h;
        if (host_in_domains(h.name, query.domains)) allowed.push_back(std::to_string(id));
    }
    const std::vector<std::string> words = lower_words(query.pathwords);
    std::vector<std::string> path_patterns;
    for (const auto& w : words) path_patterns.push_back("%" + like_escape(w) + "%");

    std::string name_test;
    Param name_param;
    switch (query.type) {
        case 'S': case 's':
            name_test = "e.name ILIKE $1";
            name_param = "%" + like_escape(query.text) + "%";
            break;
        case 'C': case 'c':
            name_test = "e.name LIKE $1";
            name_param = "%" + like_escape(query.text) + "%";
            break;
        case '=':
            name_test = "e.name = $1";
            name_param = query.text;
            break;
        default:
            name_test = "e.name LIKE $1";
            name_param = regex_like_pattern();
    }
    const std::string select =
        "SELECT e.host_id, e.seq, (SELECT d.path FROM dirs d WHERE d.host_id = e.host_id AND d.id = e.dir_id), "
        "e.name, e.is_dir, e.size, e.mode, e.mtime, e.link_target FROM entries e WHERE " + name_test +
        " AND ($2::integer[] IS NULL OR e.host_id = ANY ($2::integer[]))"
        " AND ($3::text[] IS NULL OR EXISTS (SELECT 1 FROM dirs d WHERE d.host_id = e.host_id"
        " AND d.id = e.dir_id AND lower(d.path) LIKE ANY ($3::text[])))"
        " AND (e.host_id, e.seq) > ($4::integer, $5::integer)";
    const std::string order = " ORDER BY e.host_id, e.seq LIMIT $6::integer";
    // Exact names first where the type wants it: a pass over them, then one
    // over the others.
    std::vector<std::string> passes;
    if (matcher.exact_first()) {
        passes.push_back(select + " AND e.name = $7" + order);
        passes.push_back(select + " AND e.name <> $7" + order);
    } else {
        passes.push_back(select + " AND $7::text IS NULL" + order);
    }
    const Param exact = matcher.exact_first() ? Param(query.text) : Param();
    const Param hosts_param = query.domains.empty() ? Param() : Param(array_literal(allowed));
    const Param paths_param = words.empty() ? Param() : Param(array_literal(path_patterns));

    AnswerLimits limits(query);
    const bool costly_entries = matcher.is_regex() || !words.empty();
    uint32_t checked = 0;
    for (const std::string& sql : passes) {
        long long last_host = -1, last_seq = -1;
        int batch = PG_FIRST_BATCH;
        while (!limits.full()) {
            Result t(run(conn_, "SELECT set_config('statement_timeout', $1, true)",
                         {std::to_string(budget.left_ms())}));
            if (!t.ok()) return failed(t.release(), error);
            Result r(run(conn_, sql.c_str(),
                         {name_param, hosts_param, paths_param, std::to_string(last_host), std::to_string(last_seq),
                          std::to_string(batch), exact}));
            if (!r.ok()) {
                if (sqlstate(r) == kQueryCanceled && PQstatus(conn_) == CONNECTION_OK) {
                    *error = too_costly;
                    return IndexResult::TOO_COSTLY;
                }
                return failed(r.release(), error);
            }
            for (int i = 0; i < r.rows() && !limits.full(); ++i) {
                if (budget.spent(checked++, costly_entries ? 1 : 1024)) {
                    *error = too_costly;
                    return IndexResult::TOO_COSTLY;
                }
                const std::string path = r.text(i, 2), name = r.text(i, 3);
                if (!matcher.matches(name) || !path_has_word(path, words)) continue;
                const auto host = static_cast<size_t>(r.number(i, 0));
                if (host >= host_of.size() || host_of[host] == nullptr) continue;
                if (limits.take(name)) out->push_back(entry_link(r, i, 3, *host_of[host], path));
            }
            if (r.rows() < batch) break;
            last_host = r.number(r.rows() - 1, 0);
            last_seq = r.number(r.rows() - 1, 1);
            batch = std::min(batch * 4, PG_LAST_BATCH);
        }
    }
    return IndexResult::OK;
}

IndexResult PgIndex::directory(const std::string& host, const std::string& path, const char* pattern, size_t most,
                               std::vector<IndexLink>* out, std::string* error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!usable(error)) return IndexResult::UNAVAILABLE;
    Snapshot snapshot(conn_);
    Result begin(snapshot.begin());
    if (!begin.ok()) return failed(begin.release(), error);
    Result h(run(conn_, "SELECT id, name, address, indexed FROM hosts WHERE name = $1", {host}));
    if (!h.ok()) return failed(h.release(), error);
    if (h.rows() == 0) return IndexResult::NO_HOST;
    IndexHost info;
    info.name = h.text(0, 1);
    info.address = h.text(0, 2);
    info.indexed = static_cast<int32_t>(h.number(0, 3));
    const std::string host_id = h.text(0, 0);
    Result d(run(conn_, "SELECT id FROM dirs WHERE host_id = $1::integer AND path = $2", {host_id, path}));
    if (!d.ok()) return failed(d.release(), error);
    if (d.rows() == 0) return path.empty() ? IndexResult::OK : IndexResult::NO_DIRECTORY;
    const std::string dir_id = d.text(0, 0);
    bool known = false;
    long long last_seq = -1;
    int batch = PG_FIRST_BATCH;
    while (out->size() < most) {
        Result r(run(conn_,
                     "SELECT seq, name, is_dir, size, mode, mtime, link_target FROM entries WHERE host_id = $1::integer "
                     "AND dir_id = $2::integer AND seq > $3::integer ORDER BY seq LIMIT $4::integer",
                     {host_id, dir_id, std::to_string(last_seq), std::to_string(batch)}));
        if (!r.ok()) return failed(r.release(), error);
        known = known || r.rows() > 0;
        for (int i = 0; i < r.rows() && out->size() < most; ++i) {
            if (pattern == nullptr || name_matches(r.at(i, 1), pattern))
                out->push_back(entry_link(r, i, 1, info, path));
        }
        if (r.rows() < batch) break;
        last_seq = r.number(r.rows() - 1, 0);
        batch = std::min(batch * 4, PG_LAST_BATCH);
    }
    return known || path.empty() ? IndexResult::OK : IndexResult::NO_DIRECTORY;
}

bool PgIndex::replace_host(const ArchiveIndex& listing, LoadReport* report) {
    std::string why;
    PGconn* conn = connect_to(conninfo_, &why);
    if (conn == nullptr || !prepare(conn, &why)) {
        if (conn != nullptr) PQfinish(conn);
        report->problem = "cannot reach the index database " + describe_conninfo(conninfo_) + ": " + why;
        return false;
    }
    struct Finish {
        PGconn* conn;
        ~Finish() { PQfinish(conn); }
    } finish{conn};
    std::string doing = "the index database";
    auto fail = [&](const std::string& what) {
        report->problem = "cannot load " + doing + ": " + what;
        Result(PQexec(conn, "ROLLBACK"));
        return false;
    };
    auto begin = [&] {
        return exec_all(conn, {"BEGIN", "SELECT pg_advisory_xact_lock(" + std::to_string(kHostsLock) + ")"}, &why);
    };
    // Loading wants room to sort; the setting holds for this connection only.
    if (!exec_all(conn, {"SET maintenance_work_mem = '256MB'"}, &why) || !begin()) return fail(why);
    // Into an empty index, a large load goes in without the indexes on the
    // entries, which are then built once: much faster than keeping them up
    // to date name by name. Everything is then one transaction.
    Result empty(run(conn, "SELECT NOT EXISTS (SELECT 1 FROM entries)"));
    if (!empty.ok()) return fail(reason(conn, empty));
    const bool bulk = empty.text(0, 0) == "t" && listing.entries.size() >= bulk_entries;
    if (bulk) {
        std::string drop;
        for (const auto& [name, definition] : kEntryIndexes)
            drop += (drop.empty() ? "DROP INDEX " : ", ") + std::string(name);
        if (!exec_all(conn, {drop}, &why)) return fail(why);
    }

    std::vector<std::vector<uint32_t>> by_host(listing.hosts.size());
    for (uint32_t i = 0; i < listing.entries.size(); ++i) by_host[listing.entries[i].host].push_back(i);
    for (uint32_t h = 0; h < listing.hosts.size(); ++h) {
        const IndexHost& host = listing.hosts[h];
        doing = host.name;
        if (h > 0 && !bulk && !begin()) return fail(why);
        Result id(run(conn,
                      "INSERT INTO hosts (id, name, address, indexed) "
                      "SELECT coalesce(max(id) + 1, 0), $1, $2, $3::integer FROM hosts "
                      "ON CONFLICT (name) DO UPDATE SET address = EXCLUDED.address, indexed = EXCLUDED.indexed "
                      "RETURNING id",
                      {host.name, host.address, std::to_string(host.indexed)}));
        if (!id.ok()) return fail(reason(conn, id));
        const std::string host_id = id.text(0, 0);
        for (const char* sql : {"DELETE FROM entries WHERE host_id = $1::integer",
                                "DELETE FROM dirs WHERE host_id = $1::integer"}) {
            Result r(run(conn, sql, {host_id}));
            if (!r.ok()) return fail(reason(conn, r));
        }
        // The directories this host's entries are in; a text column cannot
        // hold a NUL octet, so what has one is left out (and counted).
        std::vector<bool> used(listing.dirs.size(), false);
        for (uint32_t i : by_host[h]) used[listing.entries[i].dir] = true;
        std::string dirs, entries;
        for (uint32_t d = 0; d < listing.dirs.size(); ++d) {
            if (!used[d] || listing.dirs[d].find('\0') != std::string::npos) continue;
            dirs += host_id + "\t" + std::to_string(d) + "\t";
            copy_field(dirs, listing.dirs[d]);
            dirs += '\n';
        }
        int seq = 0;
        for (uint32_t i : by_host[h]) {
            const IndexEntry& e = listing.entries[i];
            const std::string_view name = listing.name_of(e);
            if (name.find('\0') != std::string_view::npos || listing.dirs[e.dir].find('\0') != std::string::npos) {
                ++report->skipped;
                continue;
            }
            entries += host_id + "\t" + std::to_string(seq++) + "\t" + std::to_string(e.dir) + "\t";
            copy_field(entries, std::string(name));
            entries += e.is_dir ? "\tt\t" : "\tf\t";
            entries += std::to_string(e.size) + "\t";
            copy_field(entries, listing.modes[e.mode]);
            entries += "\t" + std::to_string(e.mtime) + "\t";
            const auto link = listing.link_targets.find(i);
            copy_field(entries, link != listing.link_targets.end() ? link->second : std::string());
            entries += '\n';
        }
        if (!copy_in(conn, "COPY dirs (host_id, id, path) FROM STDIN", dirs, &why)) return fail(why);
        if (!copy_in(conn, "COPY entries (host_id, seq, dir_id, name, is_dir, size, mode, mtime, link_target) FROM STDIN",
                     entries, &why))
            return fail(why);
        if (!bulk && !exec_all(conn, {"COMMIT"}, &why)) return fail(why);
    }
    if (bulk) {
        doing = "the index database";
        std::vector<std::string> make;
        for (const auto& [name, definition] : kEntryIndexes) make.emplace_back(definition);
        make.emplace_back("COMMIT");
        if (!exec_all(conn, make, &why)) return fail(why);
    } else if (listing.hosts.empty() && !exec_all(conn, {"COMMIT"}, &why)) {
        return fail(why);
    }
    // Fresh statistics, so that the planner knows the new names (the
    // partitioned tables are not analysed by autovacuum).
    if (!exec_all(conn, {"ANALYZE hosts, dirs, entries"}, &why)) return fail(why);
    return true;
}

std::string PgIndex::sizes() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string why;
    if (!usable(&why)) return "index database unavailable: " + why;
    Result r(run(conn_,
                 "SELECT (SELECT count(*) FROM hosts), "
                 "(SELECT coalesce(sum(greatest(c.reltuples, 0)), 0)::bigint FROM pg_inherits i "
                 "JOIN pg_class c ON c.oid = i.inhrelid WHERE i.inhparent = 'entries'::regclass), "
                 "pg_database_size(current_database()), current_database()"));
    if (!r.ok()) {
        std::string error;
        failed(r.release(), &error);
        return "index database unavailable: " + error;
    }
    return r.text(0, 0) + " hosts, about " + r.text(0, 1) + " entries, " + r.text(0, 2) + " octets in database " +
           r.text(0, 3);
}
