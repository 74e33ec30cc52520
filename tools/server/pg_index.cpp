#include "tools/server/pg_index.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <thread>
#include <unordered_map>

#include "text/regex.h"

namespace {

// The entries' columns, widest first so that none is padded.
const char* const kEntryColumnTypes =
    "size bigint NOT NULL, host_id integer NOT NULL, seq integer NOT NULL, dir_id integer NOT NULL, "
    "mtime integer NOT NULL, mode_id smallint NOT NULL, is_dir boolean NOT NULL, name text NOT NULL, "
    "link_target text NOT NULL";
const char* const kEntryColumns = "size, host_id, seq, dir_id, mtime, mode_id, is_dir, name, link_target";

// What is kept, and how it is looked up. Names are octets: the database is
// to use SQL_ASCII and the C locale, so that nothing is refused or folded
// beyond ASCII.
const char* const kSchema[] = {
    "CREATE EXTENSION IF NOT EXISTS pg_trgm",
    "CREATE TABLE vestigor_schema (version integer NOT NULL)",
    "CREATE TABLE hosts (id integer PRIMARY KEY, name text NOT NULL UNIQUE, address text NOT NULL, "
    "indexed integer NOT NULL)",
    // The modes ("-rw-r--r--" and the like) are few: each once, by number.
    "CREATE TABLE modes (id smallint PRIMARY KEY, text text NOT NULL UNIQUE)",
    // A directory's entries have numbers first_seq to last_seq (and maybe
    // others' between them), so that listing it reads only that stretch.
    "CREATE TABLE dirs (host_id integer NOT NULL, id integer NOT NULL, first_seq integer NOT NULL, "
    "last_seq integer NOT NULL, path text NOT NULL, PRIMARY KEY (host_id, id)) PARTITION BY HASH (host_id)",
    "CREATE INDEX dirs_path ON dirs (host_id, path)",
};
// The indexes on the entries: a B-tree of the names' hashes for exact
// names (half the room of one of the names, and quicker to build than a
// hash index), and all entries in order (for searches that find many, and
// a directory's stretch): name ending, how.
using TableIndex = std::pair<const char*, const char*>;
const std::array<TableIndex, 2> kEntryIndexes = {{
    {"_name_hash", " (hashtext(name))"},
    {"_order", " (host_id, seq)"},
}};
// Each partition of the entries has the names it holds, each once, in the
// partition of the names with its number: a superset (names of removed
// rows stay until the partition is made anew). Their trigrams (LIKE, ILIKE
// and the filter of regular expressions; pg_trgm folds case in its
// trigrams, so the one index serves both) find the names a search wants;
// the B-tree of hashes then finds their entries. About half the entries'
// names are repeats, and building this index is most of a load.
const char* const kNameColumnTypes = "part smallint NOT NULL, name text NOT NULL";
const TableIndex kNameIndex = {"_trgm", " USING gin (name gin_trgm_ops)"};
constexpr int kNamesSinceVersion = 3;  // before, the entries had the trigram index

// The statement making index on table.
std::string table_index(const TableIndex& index, const std::string& table) {
    return "CREATE INDEX " + table + index.first + " ON " + table + index.second;
}

// The statement putting the names of the entries in from (those where
// holds, "e" being an entry), each once, into names as those of partition
// part.
std::string fill_names(const std::string& names, const std::string& part, const std::string& from,
                       const std::string& where = "TRUE") {
    return "INSERT INTO " + names + " SELECT DISTINCT " + part + ", e.name FROM " + from + " e WHERE " + where;
}

// The statements making the table of names and its partitions; with fill,
// each partition first takes the names of its partition of the entries.
std::vector<std::string> names_tables(bool fill) {
    std::vector<std::string> out = {"CREATE TABLE names (" + std::string(kNameColumnTypes) +
                                    ") PARTITION BY LIST (part)"};
    for (int p = 0; p < PG_ENTRY_PARTITIONS; ++p) {
        const std::string n = std::to_string(p);
        out.push_back("CREATE TABLE names_" + n + " PARTITION OF names FOR VALUES IN (" + n + ")");
        if (fill) out.push_back(fill_names("names_" + n, n, "entries_" + n));
    }
    out.push_back(table_index(kNameIndex, "names"));  // each partition's, built once it is filled
    return out;
}

// The statements putting table fresh, with its indexes, in place of the
// partition old of parent (bounds: its FOR VALUES), inside a transaction.
std::vector<std::string> replace_partition(const std::string& parent, const std::string& old,
                                           const std::string& fresh, const std::string& bounds,
                                           const std::vector<TableIndex>& indexes) {
    std::vector<std::string> out = {"ALTER TABLE " + parent + " DETACH PARTITION " + old,
                                    "ALTER TABLE " + parent + " ATTACH PARTITION " + fresh + bounds,
                                    "DROP TABLE " + old, "ALTER TABLE " + fresh + " RENAME TO " + old};
    for (const TableIndex& index : indexes)
        out.push_back("ALTER INDEX " + fresh + index.first + " RENAME TO " + old + index.first);
    return out;
}
constexpr long long kSchemaLock = 0x76657374;  // advisory lock while the tables are made
constexpr long long kHostsLock = 0x76657375;   // advisory lock: one load (or removal) at a time

// An equality the planner leaves to the B-tree of hashes: on its own it
// would also ask the trigram index, which costs more than it narrows.
const char* const kSameName = "e.name || '' = ";
const char* const kHostsQuery = "SELECT id, name, address, indexed FROM hosts ORDER BY id";
const char* const kConnectionLost = "08";      // SQLSTATE class of connection failures
const char* const kQueryCanceled = "57014";    // statement_timeout

int64_t steady_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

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

namespace {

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
    // then: statements of the program's own (no request's text) sent along,
    // whose last result is given back.
    PGresult* begin(const std::string& then = "") {
        return PQexec(conn_, ("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY" + then).c_str());
    }

private:
    PGconn*& conn_;
};

// An entry from columns first.. of a row: name, is_dir, size, mode_id,
// mtime, link_target; modes by number.
IndexLink entry_link(const Result& r, int row, int first, const IndexHost& host, const std::string& dir,
                     const std::vector<std::string>& modes) {
    IndexLink l;
    l.host = host;
    l.dir = dir;
    l.name = r.text(row, first);
    l.is_dir = r.text(row, first + 1) == "t";
    l.size = r.number(row, first + 2);
    const auto mode = static_cast<size_t>(r.number(row, first + 3));
    if (mode < modes.size()) l.mode = modes[mode];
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

// One field of COPY's text format: runs of plain characters are copied
// whole.
void copy_field(std::string& out, std::string_view value) {
    while (!value.empty()) {
        const size_t plain = std::min(value.find_first_of("\\\t\n\r"), value.size());
        out.append(value.data(), plain);
        if (plain == value.size()) break;
        switch (value[plain]) {
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            default: out += "\\r"; break;
        }
        value.remove_prefix(plain + 1);
    }
}

// A number of COPY's text format, then the column separator.
void copy_number(std::string& out, long long value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
    out += '\t';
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

// The tables of the version before the names had their own: each
// partition's names taken from its entries, and the trigram index of the
// entries (the same as the names' now) dropped. Done once, by whichever
// program comes first.
bool add_names(PGconn* conn, std::string* why) {
    if (!exec_all(conn, {"BEGIN", "SELECT pg_advisory_xact_lock(" + std::to_string(kSchemaLock) + ")"}, why))
        return false;
    std::vector<std::string> change;
    Result still(run(conn, "SELECT max(version) FROM vestigor_schema"));
    if (still.ok() && still.number(0, 0) == kNamesSinceVersion - 1) {
        change = names_tables(true);
        change.push_back("DROP INDEX entries_name_trgm");
        change.push_back("UPDATE vestigor_schema SET version = " + std::to_string(kNamesSinceVersion));
    }
    change.emplace_back("COMMIT");
    if (!exec_all(conn, change, why)) {
        Result(PQexec(conn, "ROLLBACK"));
        *why = "cannot give the index its table of names: " + *why;
        return false;
    }
    return exec_all(conn, {"ANALYZE names"}, why);
}

// The session's settings, the database's encoding and locale, and the
// tables: made when missing, brought up to date when of the version
// before, else of the version this program reads.
bool prepare(PGconn* conn, std::string* why, const PgIndex::Log& log = {}) {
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
            tables.push_back("CREATE TABLE entries (" + std::string(kEntryColumnTypes) + ") PARTITION BY HASH (host_id)");
            for (const auto& index : kEntryIndexes) tables.push_back(table_index(index, "entries"));
            for (int p = 0; p < PG_ENTRY_PARTITIONS; ++p)
                for (const char* t : {"entries", "dirs"})
                    tables.push_back("CREATE TABLE " + std::string(t) + "_" + std::to_string(p) + " PARTITION OF " + t +
                                     " FOR VALUES WITH (MODULUS " + std::to_string(PG_ENTRY_PARTITIONS) +
                                     ", REMAINDER " + std::to_string(p) + ")");
            const std::vector<std::string> names = names_tables(false);
            tables.insert(tables.end(), names.begin(), names.end());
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
    if (v.number(0, 0) == kNamesSinceVersion - 1 && !replica) {
        if (log)
            log("the tables of the index are of version " + v.text(0, 0) + ": giving each partition its names, "
                "once (every entry is read)");
        if (!add_names(conn, why)) return false;
        v = run(conn, "SELECT max(version) FROM vestigor_schema");
        if (!v.ok()) {
            *why = reason(conn, v);
            return false;
        }
    }
    if (v.number(0, 0) != PG_SCHEMA_VERSION) {
        *why = "the tables of the index are of version " + v.text(0, 0) + "; this program reads version " +
               std::to_string(PG_SCHEMA_VERSION) + " (load the listings into a new database)";
        return false;
    }
    return true;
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
    for (int at = 0; at < REGEX_PROGRAM_SIZE && p[at] != RE_END; at += regex_item_size(p + at)) {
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

std::unique_ptr<PgIndex> PgIndex::open(const std::string& conninfo, std::string* problem, Clock clock,
                                       const Log& log) {
    std::unique_ptr<PgIndex> index(new PgIndex(conninfo, std::move(clock)));
    index->conn_ = connect_to(conninfo, problem);
    if (index->conn_ == nullptr) return nullptr;
    if (!prepare(index->conn_, problem, log)) return nullptr;
    return index;
}

void PgIndex::log(const std::string& line) {
    if (on_log) on_log(line);
}

void PgIndex::lost(const std::string& why) {
    kept_.clear();  // they went with the connection
    probe_chosen_ = false;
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
    if (conn != nullptr && !prepare(conn, &problem, on_log)) {
        PQfinish(conn);
        conn = nullptr;
    }
    if (conn == nullptr) {
        lost(problem);
        *why = problem;
        return false;
    }
    conn_ = conn;
    modes_.clear();  // maybe another database now
    kept_.clear();
    probe_chosen_ = false;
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

PGresult* PgIndex::run_kept(const std::string& sql, const std::vector<Param>& params) {
    auto it = kept_.find(sql);
    if (it == kept_.end()) {
        const std::string name = "vestigor_" + std::to_string(kept_.size());
        PGresult* made = PQprepare(conn_, name.c_str(), sql.c_str(), static_cast<int>(params.size()), nullptr);
        if (PQresultStatus(made) != PGRES_COMMAND_OK) return made;
        PQclear(made);
        it = kept_.emplace(sql, name).first;
    }
    std::vector<const char*> values;
    for (const Param& p : params) values.push_back(p ? p->c_str() : nullptr);
    return PQexecPrepared(conn_, it->second.c_str(), static_cast<int>(values.size()), values.data(), nullptr,
                          nullptr, 0);
}

// Whether the pattern's names are too many to look each up, as one of the
// smaller partitions of the names tells (a common pattern is soon known as
// such there, while reading the larger ones costs the trigram index most).
// failure: a statement that failed.
bool PgIndex::common_names(const char* like, const Param& pattern, PGresult** failure) {
    constexpr int kProbe = PG_NAME_CANDIDATES / PG_ENTRY_PARTITIONS;  // names of the one partition that mean many
    if (!probe_chosen_ || clock_() - probe_chosen_at_ >= PG_PROBE_CHOICE_MS) {
        // The one with fewest names of those holding at least half their share.
        Result r(run(conn_,
                     "SELECT c.relname FROM pg_inherits i JOIN pg_class c ON c.oid = i.inhrelid "
                     "WHERE i.inhparent = 'names'::regclass AND c.reltuples > 0 AND c.reltuples >= "
                     "(SELECT sum(greatest(s.reltuples, 0)) FROM pg_inherits t JOIN pg_class s ON s.oid = t.inhrelid "
                     "WHERE t.inhparent = 'names'::regclass) / $1::integer ORDER BY c.reltuples, c.relname LIMIT 1",
                     {std::to_string(2 * PG_ENTRY_PARTITIONS)}));
        if (!r.ok()) {
            *failure = r.release();
            return false;
        }
        probe_part_ = -1;
        const std::string prefix = "names_";
        const std::string table = r.rows() > 0 ? r.text(0, 0) : "";
        if (table.rfind(prefix, 0) == 0) {
            int part = -1;
            const auto [end, ec] = std::from_chars(table.data() + prefix.size(), table.data() + table.size(), part);
            if (ec == std::errc() && end == table.data() + table.size() && part >= 0 && part < PG_ENTRY_PARTITIONS)
                probe_part_ = part;
        }
        probe_chosen_ = true;
        probe_chosen_at_ = clock_();
    }
    if (probe_part_ < 0) return false;
    // Through the parent table, which is locked before its partition, as
    // everywhere else (a load locks the parent and then its partitions).
    Result r(run(conn_,
                 ("SELECT count(*) FROM (SELECT 1 FROM names WHERE part = $3::smallint AND name " + std::string(like) +
                  " $1 LIMIT $2::integer) p")
                     .c_str(),
                 {pattern, std::to_string(kProbe), std::to_string(probe_part_)}));
    if (!r.ok()) {
        *failure = r.release();
        return false;
    }
    return r.number(0, 0) >= kProbe;
}

IndexResult PgIndex::failed_or_out_of_time(PGresult* res, std::string* error) {
    Result r(res);
    // The rollback waits for the snapshot's end.
    if (sqlstate(r) == kQueryCanceled && PQstatus(conn_) == CONNECTION_OK) return IndexResult::TOO_COSTLY;
    return failed(r.release(), error);
}

IndexResult PgIndex::know_modes(const Result& rows, int column, std::string* error) {
    bool all_known = true;
    for (int i = 0; i < rows.rows() && all_known; ++i) {
        const auto id = static_cast<size_t>(rows.number(i, column));
        all_known = id < modes_.size() && !modes_[id].empty();
    }
    if (all_known) return IndexResult::OK;
    Result r(run(conn_, "SELECT id, text FROM modes"));
    if (!r.ok()) return failed_or_out_of_time(r.release(), error);
    for (int i = 0; i < r.rows(); ++i) {
        const auto id = static_cast<size_t>(r.number(i, 0));
        if (id >= modes_.size()) modes_.resize(id + 1);
        modes_[id] = r.text(i, 1);
    }
    return IndexResult::OK;
}

IndexResult PgIndex::DirectoryPaths::fetch(const Result& rows, std::string* error) {
    std::vector<std::string> hosts, ids;
    for (int i = 0; i < rows.rows(); ++i) {
        const std::pair<long long, long long> key(rows.number(i, 0), rows.number(i, 2));
        if (paths_.count(key) > 0) continue;
        paths_[key];  // asked for once
        hosts.push_back(std::to_string(key.first));
        ids.push_back(std::to_string(key.second));
    }
    if (hosts.empty()) return IndexResult::OK;
    Result r(index_->run_kept(
        "SELECT d.host_id, d.id, d.path FROM dirs d JOIN unnest($1::integer[], $2::integer[]) k (h, i) "
        "ON d.host_id = k.h AND d.id = k.i",
        {array_literal(hosts), array_literal(ids)}));
    if (!r.ok()) return index_->failed_or_out_of_time(r.release(), error);
    for (int i = 0; i < r.rows(); ++i) paths_[{r.number(i, 0), r.number(i, 1)}] = r.text(i, 2);
    return IndexResult::OK;
}

const std::string& PgIndex::DirectoryPaths::of(long long host, long long dir) const {
    static const std::string none;
    const auto it = paths_.find({host, dir});
    return it != paths_.end() ? it->second : none;
}

IndexResult PgIndex::hosts_locked(std::vector<std::pair<int, IndexHost>>* out, std::string* error) {
    Result r(run(conn_, kHostsQuery));
    if (!r.ok()) return failed(r.release(), error);
    hosts_of(r, out);
    return IndexResult::OK;
}

void PgIndex::hosts_of(const Result& r, std::vector<std::pair<int, IndexHost>>* out) {
    for (int i = 0; i < r.rows(); ++i) {
        IndexHost h;
        h.name = r.text(i, 1);
        h.address = r.text(i, 2);
        h.indexed = static_cast<int32_t>(r.number(i, 3));
        out->emplace_back(static_cast<int>(r.number(i, 0)), h);
    }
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
    // Any statement of the search may run out of the time left.
    auto out_of_time = [&](IndexResult r) {
        if (r == IndexResult::TOO_COSTLY) *error = too_costly;
        return r;
    };

    // One snapshot for the whole search: a host replaced meanwhile is seen
    // as it was before. The snapshot, the first statement's time limit and
    // the hosts go in one round trip.
    Snapshot snapshot(conn_);
    Result begin(snapshot.begin("; SET LOCAL statement_timeout = " + std::to_string(budget.left_ms()) + "; " +
                                kHostsQuery));
    if (!begin.ok()) return failed(begin.release(), error);
    std::vector<std::pair<int, IndexHost>> hosts;
    hosts_of(begin, &hosts);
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

    std::string name_test;          // of an entry
    const char* name_like = nullptr;  // the names' own test, for all but exact names
    Param name_param;
    switch (query.type) {
        case 'S': case 's':
            name_like = "ILIKE";
            name_param = "%" + like_escape(query.text) + "%";
            break;
        case 'C': case 'c':
            name_like = "LIKE";
            name_param = "%" + like_escape(query.text) + "%";
            break;
        case '=':
            name_test = "hashtext(e.name) = hashtext($1) AND " + std::string(kSameName) + "$1";
            name_param = query.text;
            break;
        default:
            name_like = "LIKE";
            name_param = regex_like_pattern();
    }
    if (name_like != nullptr) name_test = "e.name " + std::string(name_like) + " $1";
    // Paths and modes are looked up apart (below): a lookup in the query
    // would cost more to plan, over every partition, than the search itself.
    const std::string columns =
        "SELECT e.host_id, e.seq, e.dir_id, e.name, e.is_dir, e.size, e.mode_id, e.mtime, e.link_target FROM ";
    const std::string filters =
        " AND ($2::integer[] IS NULL OR e.host_id = ANY ($2::integer[]))"
        " AND ($3::text[] IS NULL OR EXISTS (SELECT 1 FROM dirs d WHERE d.host_id = e.host_id"
        " AND d.id = e.dir_id AND lower(d.path) LIKE ANY ($3::text[])))"
        " AND (e.host_id, e.seq) > ($4::integer, $5::integer)";
    const std::string order = " ORDER BY e.host_id, e.seq LIMIT $6::integer";
    // Exact names first where the type wants it: a pass over them, then one
    // over the others.
    struct Pass {
        std::string test;
        bool by_names;  // through the names the search wants, when they are few
    };
    std::vector<Pass> passes;
    if (matcher.exact_first()) {
        passes.push_back({" AND hashtext(e.name) = hashtext($7) AND " + std::string(kSameName) + "$7", false});
        passes.push_back({" AND e.name <> $7", name_like != nullptr});
    } else {
        passes.push_back({" AND $7::text IS NULL", name_like != nullptr});
    }
    const Param exact = matcher.exact_first() ? Param(query.text) : Param();
    const Param hosts_param = query.domains.empty() ? Param() : Param(array_literal(allowed));
    const Param paths_param = words.empty() ? Param() : Param(array_literal(path_patterns));

    // The names the search wants, by partition of the entries, when there
    // are fewer than PG_NAME_CANDIDATES: their entries are then found by
    // their hashes, partition by partition. With more (or when a small
    // partition of the names shows them common), the entries are walked in
    // answer order instead (the names being common, the answer is soon
    // complete).
    const bool costly_entries = matcher.is_regex() || !words.empty();
    uint32_t checked = 0;
    bool few_names = false;
    std::map<long long, std::vector<std::string>> wanted;  // the names' hashes by partition
    PGresult* failure = nullptr;
    const bool common = name_like != nullptr && common_names(name_like, name_param, &failure);
    if (failure != nullptr) return out_of_time(failed_or_out_of_time(failure, error));
    if (name_like != nullptr && !common) {
        Result r(run(conn_,
                     ("SELECT part, name, hashtext(name) FROM names WHERE name " + std::string(name_like) +
                      " $1 LIMIT $2::integer")
                         .c_str(),
                     {name_param, std::to_string(PG_NAME_CANDIDATES)}));
        if (!r.ok()) return out_of_time(failed_or_out_of_time(r.release(), error));
        few_names = r.rows() < PG_NAME_CANDIDATES;
        for (int i = 0; few_names && i < r.rows(); ++i) {
            if (budget.spent(checked++, costly_entries ? 1 : 1024)) {
                *error = too_costly;
                return IndexResult::TOO_COSTLY;
            }
            if (matcher.matches(r.text(i, 1))) wanted[r.number(i, 0)].push_back(r.text(i, 2));
        }
    }
    // The query through them, with a pass's own test: the hashes alone, so
    // that the planner knows from their statistics how many entries each
    // has (a name found by the thousand is walked in order, a rare one
    // taken by its hash), each partition its first rows in answer order.
    // A name of another hash, or one that has the hash but is not wanted,
    // is left out by the matcher below.
    std::vector<Param> hash_params;
    for (const auto& [part, hashes] : wanted) hash_params.emplace_back(array_literal(hashes));
    auto by_names = [&](const std::string& pass_test) {
        std::string sql;
        size_t param = 8;
        for (const auto& [part, hashes] : wanted) {
            if (!sql.empty()) sql += " UNION ALL ";
            sql += "(" + columns + "entries_" + std::to_string(part) + " e WHERE hashtext(e.name) = ANY ($" +
                   std::to_string(param++) + "::integer[]) AND $1::text IS NOT NULL" + filters + pass_test + order +
                   ")";
        }
        return "SELECT * FROM (" + sql + ") e" + order;
    };

    DirectoryPaths paths(this);
    AnswerLimits limits(query);
    bool first_statement = name_like == nullptr;  // its time limit came with the snapshot
    for (const Pass& pass : passes) {
        std::string sql;
        if (pass.by_names && few_names) {
            if (wanted.empty()) continue;  // no name wanted: no entry either
            sql = by_names(pass.test);
        } else {
            sql = columns + "entries e WHERE " + name_test + filters + pass.test + order;
        }
        long long last_host = -1, last_seq = -1;
        int batch = PG_FIRST_BATCH;
        while (!limits.full()) {
            if (!first_statement) {
                // A walk in answer order when the names are many, even where
                // the planner would read and sort the whole table.
                Result t(run(conn_,
                             "SELECT set_config('statement_timeout', $1, true), set_config('enable_seqscan', $2, true)",
                             {std::to_string(budget.left_ms()), pass.by_names && !few_names ? "off" : "on"}));
                if (!t.ok()) return out_of_time(failed_or_out_of_time(t.release(), error));
            }
            first_statement = false;
            std::vector<Param> params = {name_param,
                                         hosts_param,
                                         paths_param,
                                         std::to_string(last_host),
                                         std::to_string(last_seq),
                                         std::to_string(batch),
                                         exact};
            if (pass.by_names && few_names) params.insert(params.end(), hash_params.begin(), hash_params.end());
            // Planned for each search's own text: a name found by the
            // hundred is best walked in order, a rare one by its hash.
            Result r(run(conn_, sql.c_str(), params));
            if (!r.ok()) return out_of_time(failed_or_out_of_time(r.release(), error));
            if (const IndexResult p = paths.fetch(r, error); p != IndexResult::OK) return out_of_time(p);
            if (const IndexResult m = know_modes(r, 6, error); m != IndexResult::OK) return out_of_time(m);
            for (int i = 0; i < r.rows() && !limits.full(); ++i) {
                if (budget.spent(checked++, costly_entries ? 1 : 1024)) {
                    *error = too_costly;
                    return IndexResult::TOO_COSTLY;
                }
                const std::string& path = paths.of(r.number(i, 0), r.number(i, 2));
                const std::string name = r.text(i, 3);
                if (!matcher.matches(name) || !path_has_word(path, words)) continue;
                const auto host = static_cast<size_t>(r.number(i, 0));
                if (host >= host_of.size() || host_of[host] == nullptr) continue;
                if (limits.take(name)) out->push_back(entry_link(r, i, 3, *host_of[host], path, modes_));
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
    Result d(run(conn_, "SELECT id, first_seq, last_seq FROM dirs WHERE host_id = $1::integer AND path = $2",
                 {host_id, path}));
    if (!d.ok()) return failed(d.release(), error);
    if (d.rows() == 0) return path.empty() ? IndexResult::OK : IndexResult::NO_DIRECTORY;
    const std::string dir_id = d.text(0, 0), last_of_dir = d.text(0, 2);
    bool known = false;
    long long last_seq = d.number(0, 1) - 1;
    int batch = PG_FIRST_BATCH;
    while (out->size() < most) {
        Result r(run(conn_,
                     "SELECT seq, name, is_dir, size, mode_id, mtime, link_target FROM entries "
                     "WHERE host_id = $1::integer AND dir_id = $2::integer AND seq > $3::integer AND seq <= $5::integer ORDER BY seq LIMIT $4::integer",
                     {host_id, dir_id, std::to_string(last_seq), std::to_string(batch), last_of_dir}));
        if (!r.ok()) return failed(r.release(), error);
        if (const IndexResult m = know_modes(r, 4, error); m != IndexResult::OK) return m;
        known = known || r.rows() > 0;
        for (int i = 0; i < r.rows() && out->size() < most; ++i) {
            if (pattern == nullptr || name_matches(r.at(i, 1), pattern))
                out->push_back(entry_link(r, i, 1, info, path, modes_));
        }
        if (r.rows() < batch) break;
        last_seq = r.number(r.rows() - 1, 0);
        batch = std::min(batch * 4, PG_LAST_BATCH);
    }
    return known || path.empty() ? IndexResult::OK : IndexResult::NO_DIRECTORY;
}

namespace {

// A connection of a load, closed however the load ends.
struct LoadConnection {
    PGconn* conn = nullptr;
    LoadConnection() = default;
    LoadConnection(const LoadConnection&) = delete;
    LoadConnection& operator=(const LoadConnection&) = delete;
    ~LoadConnection() {
        if (conn != nullptr) PQfinish(conn);
    }
};

bool open_for_loading(const std::string& conninfo, LoadConnection* c, std::string* why) {
    c->conn = connect_to(conninfo, why);
    // Index builds go fastest with a small sorting room (the trigram
    // index's builder keeps what fits in it in a tree; a large one is
    // slower to walk); the setting holds for this connection only.
    return c->conn != nullptr && prepare(c->conn, why) &&
           exec_all(c->conn, {"SET maintenance_work_mem = '64MB'"}, why);
}

// Rows of (number, text) by their text; the number after the largest.
int numbered_texts(const Result& rows, std::unordered_map<std::string, int>* by_text) {
    int next = 0;
    for (int i = 0; i < rows.rows(); ++i) {
        const int id = static_cast<int>(rows.number(i, 0));
        (*by_text)[rows.text(i, 1)] = id;
        next = std::max(next, id + 1);
    }
    return next;
}

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

// Where the time of a load went, in seconds summed over its connections.
struct LoadTimes {
    double copy = 0;   // rows sent with COPY (and those a partition keeps copied over)
    double index = 0;  // indexes built on new partitions
    double swap = 0;   // new partitions put in place of the old
};

// What one partition of the entries takes from a load.
struct PartitionLoad {
    int partition = 0;
    std::vector<uint32_t> hosts;  // of the listing
    size_t entries = 0;
};

bool PgIndex::replace_host(const ArchiveIndex& listing, LoadReport* report) {
    const auto began = std::chrono::steady_clock::now();
    std::string why;
    LoadConnection main;
    if (!open_for_loading(conninfo_, &main, &why)) {
        report->problem = "cannot reach the index database " + describe_conninfo(conninfo_) + ": " + why;
        return false;
    }
    PGconn* conn = main.conn;
    auto fail = [&](const std::string& what) {
        report->problem = "cannot load the index database: " + what;
        return false;
    };
    // One load at a time, for as long as this connection lasts.
    if (!exec_all(conn, {"SELECT pg_advisory_lock(" + std::to_string(kHostsLock) + ")"}, &why)) return fail(why);

    // Known hosts keep their numbers; new ones come after them.
    Result known(run(conn, "SELECT id, name FROM hosts"));
    if (!known.ok()) return fail(reason(conn, known));
    std::unordered_map<std::string, int> id_by_name;
    int next_id = numbered_texts(known, &id_by_name);
    std::vector<int> host_id(listing.hosts.size());
    std::vector<std::string> ids;
    for (size_t h = 0; h < listing.hosts.size(); ++h) {
        const auto it = id_by_name.find(listing.hosts[h].name);
        host_id[h] = it != id_by_name.end() ? it->second : next_id++;
        ids.push_back(std::to_string(host_id[h]));
    }
    // Modes by number; new ones are added (and kept even if the load fails).
    Result modes(run(conn, "SELECT id, text FROM modes"));
    if (!modes.ok()) return fail(reason(conn, modes));
    std::unordered_map<std::string, int> mode_by_text;
    int next_mode = numbered_texts(modes, &mode_by_text);
    std::vector<std::string> mode_id;
    for (const std::string& text : listing.modes) {
        auto it = mode_by_text.find(text);
        if (it == mode_by_text.end()) {
            if (next_mode > std::numeric_limits<int16_t>::max() || text.find('\0') != std::string::npos) {
                mode_id.emplace_back();
                continue;
            }
            Result r(run(conn, "INSERT INTO modes VALUES ($1::smallint, $2)", {std::to_string(next_mode), text}));
            if (!r.ok()) return fail(reason(conn, r));
            it = mode_by_text.emplace(text, next_mode++).first;
        }
        mode_id.push_back(std::to_string(it->second));
    }

    // The partition each host's entries go to, and what each partition takes.
    Result parts(run(conn,
                     "SELECT h, r FROM unnest($1::integer[]) h, generate_series(0, $2::integer - 1) r "
                     "WHERE satisfies_hash_partition('entries'::regclass, $2::integer, r, h)",
                     {array_literal(ids), std::to_string(PG_ENTRY_PARTITIONS)}));
    if (!parts.ok()) return fail(reason(conn, parts));
    std::unordered_map<long long, int> partition_of;
    for (int i = 0; i < parts.rows(); ++i) partition_of[parts.number(i, 0)] = static_cast<int>(parts.number(i, 1));
    std::vector<std::vector<uint32_t>> by_host(listing.hosts.size());
    for (uint32_t i = 0; i < listing.entries.size(); ++i) by_host[listing.entries[i].host].push_back(i);
    std::vector<PartitionLoad> loads(PG_ENTRY_PARTITIONS);
    for (uint32_t h = 0; h < listing.hosts.size(); ++h) {
        PartitionLoad& load = loads[static_cast<size_t>(partition_of[host_id[h]])];
        load.hosts.push_back(h);
        load.entries += by_host[h].size();
    }
    for (int p = 0; p < PG_ENTRY_PARTITIONS; ++p) loads[static_cast<size_t>(p)].partition = p;
    loads.erase(std::remove_if(loads.begin(), loads.end(), [](const PartitionLoad& l) { return l.hosts.empty(); }),
                loads.end());
    // The largest first, so that the connections end at about the same time.
    std::sort(loads.begin(), loads.end(), [](const PartitionLoad& a, const PartitionLoad& b) {
        return a.entries > b.entries;
    });

    std::mutex shared;  // guards what follows
    size_t next_load = 0, skipped = 0;
    LoadTimes times;
    std::string problem;
    auto work = [&] {
        LoadConnection c;
        std::string failure;
        if (!open_for_loading(conninfo_, &c, &failure)) {
            std::lock_guard<std::mutex> lock(shared);
            if (problem.empty()) problem = failure;
            return;
        }
        for (;;) {
            size_t mine = 0;
            {
                std::lock_guard<std::mutex> lock(shared);
                if (next_load >= loads.size() || !problem.empty()) return;
                mine = next_load++;
            }
            LoadTimes spent;
            size_t left_out = 0;
            const bool ok = load_partition(c.conn, listing, loads[mine], host_id, mode_id, by_host, &spent,
                                           &left_out, &failure);
            std::lock_guard<std::mutex> lock(shared);
            times.copy += spent.copy;
            times.index += spent.index;
            times.swap += spent.swap;
            skipped += left_out;
            if (!ok) {
                if (problem.empty()) problem = failure;
                return;
            }
        }
    };
    const size_t connections = std::min<size_t>(PG_LOAD_CONNECTIONS, loads.size());
    std::vector<std::thread> workers;
    for (size_t i = 1; i < connections; ++i) workers.emplace_back(work);
    if (connections > 0) work();
    for (std::thread& t : workers) t.join();
    report->skipped += skipped;
    if (!problem.empty()) return fail(problem);

    // Fresh statistics, so that the planner knows the new names (the
    // partitioned tables are not analysed by autovacuum). Each partition of
    // the entries was analysed as it was loaded; searches are planned by
    // the partitions' statistics.
    const auto analysing = std::chrono::steady_clock::now();
    if (!exec_all(conn, {"ANALYZE hosts, modes, dirs"}, &why)) return fail(why);
    const double statistics = seconds_since(analysing), total = seconds_since(began);
    char line[320];
    std::snprintf(line, sizeof line,
                  "database loaded with %zu entries of %zu hosts in %.1f s (%.0f entries a second): "
                  "COPY %.1f s, indexes %.1f s, swaps %.1f s (summed over %zu connections side by side), "
                  "statistics %.1f s",
                  listing.entries.size() - skipped, listing.hosts.size(), total,
                  static_cast<double>(listing.entries.size() - skipped) / std::max(total, 1e-3), times.copy,
                  times.index, times.swap, connections, statistics);
    log(line);
    return true;
}

bool PgIndex::load_partition(PGconn* conn, const ArchiveIndex& listing, const PartitionLoad& load,
                             const std::vector<int>& host_id, const std::vector<std::string>& mode_id,
                             const std::vector<std::vector<uint32_t>>& by_host, LoadTimes* times, size_t* skipped,
                             std::string* why) {
    auto copying = std::chrono::steady_clock::now();
    const std::string table = "entries_" + std::to_string(load.partition);
    // The rows of the hosts' entries and directories, for COPY. A text
    // column cannot hold a NUL octet, so what has one is left out (and
    // counted).
    std::vector<std::string> ids;
    std::string dirs, entries, hosts;
    constexpr size_t kRowGuess = 64;  // octets of an entry's row, about
    entries.reserve(load.entries * kRowGuess);
    for (uint32_t h : load.hosts) {
        const std::string id = std::to_string(host_id[h]);
        ids.push_back(id);
        hosts += id + "\t";
        copy_field(hosts, listing.hosts[h].name);
        hosts += "\t";
        copy_field(hosts, listing.hosts[h].address);
        hosts += "\t" + std::to_string(listing.hosts[h].indexed) + "\n";
        std::map<uint32_t, std::pair<int, int>> stretch;  // directory: its first and last entry
        std::pair<int, int>* current = nullptr;            // the last entry's directory's, met again at once mostly
        uint32_t current_dir = 0;
        int seq = 0;
        for (uint32_t i : by_host[h]) {
            const IndexEntry& e = listing.entries[i];
            const std::string_view name = listing.name_of(e);
            const auto link = listing.link_targets.find(i);
            if (name.find('\0') != std::string_view::npos || listing.dirs[e.dir].find('\0') != std::string::npos ||
                mode_id[e.mode].empty() ||
                (link != listing.link_targets.end() && link->second.find('\0') != std::string::npos)) {
                ++*skipped;
                continue;
            }
            if (current == nullptr || e.dir != current_dir) {
                current = &stretch.try_emplace(e.dir, seq, seq).first->second;
                current_dir = e.dir;
            }
            current->second = seq;
            copy_number(entries, e.size);
            entries += id;
            entries += '\t';
            copy_number(entries, seq++);
            copy_number(entries, e.dir);
            copy_number(entries, e.mtime);
            entries += mode_id[e.mode];
            entries += e.is_dir ? "\tt\t" : "\tf\t";
            copy_field(entries, name);
            entries += '\t';
            if (link != listing.link_targets.end()) copy_field(entries, link->second);
            entries += '\n';
        }
        for (const auto& [d, range] : stretch) {
            dirs += id + "\t" + std::to_string(d) + "\t" + std::to_string(range.first) + "\t" +
                    std::to_string(range.second) + "\t";
            copy_field(dirs, listing.dirs[d]);
            dirs += '\n';
        }
    }
    const std::string id_list = array_literal(ids);
    auto failed_with = [&](const std::string& what) {
        *why = what;
        Result(PQexec(conn, "ROLLBACK"));
        return false;
    };
    // The hosts' rows and directories, in the transaction that puts their
    // entries in place.
    auto hosts_and_dirs = [&] {
        Result r(run(conn, "DELETE FROM dirs WHERE host_id = ANY ($1::integer[])", {id_list}));
        if (!r.ok()) return failed_with(reason(conn, r));
        return exec_all(conn, {"CREATE TEMPORARY TABLE IF NOT EXISTS new_hosts (LIKE hosts)", "TRUNCATE new_hosts"},
                        why) &&
               copy_in(conn, "COPY new_hosts FROM STDIN", hosts, why) &&
               exec_all(conn,
                        {"INSERT INTO hosts SELECT * FROM new_hosts ON CONFLICT (name) DO UPDATE "
                         "SET address = EXCLUDED.address, indexed = EXCLUDED.indexed"},
                        why) &&
               copy_in(conn, "COPY dirs (host_id, id, first_seq, last_seq, path) FROM STDIN", dirs, why);
    };
    const std::string columns = " (" + std::string(kEntryColumns) + ") FROM STDIN";

    // Only a partition kept here is made anew; one moved to another machine
    // (a foreign table) takes the rows in place.
    long long kept = 0;
    bool here = false;
    {
        Result r(run(conn, ("SELECT count(*), (SELECT relkind = 'r' FROM pg_class WHERE oid = '" + table +
                            "'::regclass) FROM " + table + " WHERE host_id <> ALL ($1::integer[])").c_str(),
                     {id_list}));
        if (!r.ok()) return failed_with(reason(conn, r));
        kept = r.number(0, 0);
        here = r.text(0, 1) == "t";
    }
    const std::string part = std::to_string(load.partition);
    const std::string names = "names_" + part;
    if (!here || rebuild_ratio < 0 || static_cast<double>(kept) > rebuild_ratio * static_cast<double>(load.entries)) {
        // In place, index entry by index entry; names new to the partition
        // join its names. Its names are locked first, as a load that puts
        // another partition in place locks the names before the entries
        // (a table moved to another machine cannot be locked; none is put
        // in place there either).
        std::vector<std::string> begin = {"BEGIN"};
        if (here) begin.push_back("LOCK TABLE " + names + " IN ROW EXCLUSIVE MODE");
        const bool ok = exec_all(conn, begin, why) && hosts_and_dirs() && [&] {
            Result r(run(conn, ("DELETE FROM " + table + " WHERE host_id = ANY ($1::integer[])").c_str(), {id_list}));
            if (!r.ok()) return failed_with(reason(conn, r));
            if (!copy_in(conn, ("COPY " + table + columns).c_str(), entries, why)) return false;
            Result n(run(conn,
                         fill_names(names, part, table,
                                    "e.host_id = ANY ($1::integer[]) AND NOT EXISTS (SELECT 1 FROM " + names +
                                        " v WHERE v.name = e.name)")
                             .c_str(),
                         {id_list}));
            if (!n.ok()) return failed_with(reason(conn, n));
            return exec_all(conn, {"COMMIT", "ANALYZE " + table, "ANALYZE " + names}, why);
        }();
        times->copy += seconds_since(copying);
        return ok || failed_with(*why);
    }

    // A new partition: its rows first, then its indexes, then in place of
    // the old one, with its names. Searches hold the names and the entries
    // while they run, so that none sees the old partition in one statement
    // and the new in the next.
    const std::string next = table + "_next", names_next = names + "_next";
    std::vector<std::string> make = {"BEGIN",
                                     "DROP TABLE IF EXISTS " + next,
                                     "DROP TABLE IF EXISTS " + names_next,
                                     "CREATE TABLE " + next + " (" + kEntryColumnTypes + ")",
                                     "CREATE TABLE " + names_next + " (" + kNameColumnTypes + ")"};
    if (!exec_all(conn, make, why)) return failed_with(*why);
    if (kept > 0) {
        Result r(run(conn, ("INSERT INTO " + next + " SELECT " + kEntryColumns + " FROM " + table +
                            " WHERE host_id <> ALL ($1::integer[])").c_str(),
                     {id_list}));
        if (!r.ok()) return failed_with(reason(conn, r));
    }
    // The table is this transaction's own: its rows go in frozen, so that
    // building the indexes and the first searches need not mark them.
    if (!copy_in(conn, ("COPY " + next + columns + " WITH (FREEZE)").c_str(), entries, why)) return failed_with(*why);
    times->copy += seconds_since(copying);
    const auto indexing = std::chrono::steady_clock::now();
    std::vector<std::string> indexes = {fill_names(names_next, part, next)};
    for (const auto& index : kEntryIndexes) indexes.push_back(table_index(index, next));
    indexes.push_back(table_index(kNameIndex, names_next));
    // Their statistics too, here where partitions are loaded side by side.
    indexes.push_back("ANALYZE " + next + ", " + names_next);
    indexes.emplace_back("COMMIT");
    if (!exec_all(conn, indexes, why)) return failed_with(*why);
    times->index += seconds_since(indexing);

    const auto swapping = std::chrono::steady_clock::now();
    const std::string bounds = " FOR VALUES WITH (MODULUS " + std::to_string(PG_ENTRY_PARTITIONS) + ", REMAINDER " +
                               std::to_string(load.partition) + ")";
    std::vector<std::string> swap =
        replace_partition("entries", table, next, bounds, {kEntryIndexes.begin(), kEntryIndexes.end()});
    const std::vector<std::string> names_swap =
        replace_partition("names", names, names_next, " FOR VALUES IN (" + part + ")", {kNameIndex});
    swap.insert(swap.end(), names_swap.begin(), names_swap.end());
    swap.emplace_back("COMMIT");
    // Names first, as searches take them.
    const bool ok = exec_all(conn, {"BEGIN", "LOCK TABLE names, entries IN ACCESS EXCLUSIVE MODE"}, why) &&
                    hosts_and_dirs() && exec_all(conn, swap, why);
    times->swap += seconds_since(swapping);
    return ok || failed_with(*why);
}

bool PgIndex::remove_hosts(const std::vector<std::string>& names, std::string* problem) {
    LoadConnection c;
    std::string why;
    if (!open_for_loading(conninfo_, &c, &why)) {
        *problem = "cannot reach the index database " + describe_conninfo(conninfo_) + ": " + why;
        return false;
    }
    const std::string list = array_literal(names);
    bool ok = exec_all(c.conn, {"BEGIN", "SELECT pg_advisory_xact_lock(" + std::to_string(kHostsLock) + ")"}, &why);
    for (const char* sql : {"DELETE FROM entries WHERE host_id IN (SELECT id FROM hosts WHERE name = ANY ($1::text[]))",
                            "DELETE FROM dirs WHERE host_id IN (SELECT id FROM hosts WHERE name = ANY ($1::text[]))",
                            "DELETE FROM hosts WHERE name = ANY ($1::text[])"}) {
        if (!ok) break;
        Result r(run(c.conn, sql, {list}));
        ok = r.ok();
        if (!ok) why = reason(c.conn, r);
    }
    ok = ok && exec_all(c.conn, {"COMMIT"}, &why);
    if (!ok) *problem = "cannot take hosts out of the index database: " + why;
    return ok;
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
