/*
 * Drives a throwaway PostgreSQL cluster through its own command-line tools. The constructor checks
 * for initdb, hands the temporary folder to the postgres user when running as root, picks a port,
 * runs initdb and then start. At the first step that fails it records a skip reason and returns
 * instead of throwing. Every tool goes through run, which puts runuser in front when as_postgres_
 * is set. start and stop keep running_ in step with pg_ctl's result, so the destructor stops only
 * a cluster it believes is up. query opens a new libpq connection on each call and reduces the
 * result to one string.
 */
#include "tests/tools/pg_cluster.h"

#include <arpa/inet.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "tests/support/process.h"

namespace {

// run appends each program name to this folder, so it must end in a slash.
constexpr const char* kBin = "/usr/lib/postgresql/15/bin/";
constexpr int kCommandMs = 120000;

// A TCP port nobody listens on now; it only names the socket file here.
int free_port() {
    const int port = free_tcp_port();
    // A result of 0 is taken as no port found. The fixed number is safe to use because start turns
    // TCP off, so the port only names the socket file.
    return port != 0 ? port : 54329;
}

}  // namespace

bool PgCluster::run(const std::vector<std::string>& args, std::string* output) {
    std::vector<std::string> argv;
    // args[0] is the tool's name under kBin, so args must not be empty; the rest are its
    // arguments.
    std::string program = std::string(kBin) + args[0];
    if (as_postgres_) {
        // Under runuser the real program becomes an argument after --, and the caller's arguments
        // follow it.
        argv = {"-u", "postgres", "--", program};
        program = "/usr/sbin/runuser";
    }
    argv.insert(argv.end(), args.begin() + 1, args.end());
    ChildProcess child(program, argv);
    const int rc = child.wait(kCommandMs);
    // Output and error text are joined so that a failing initdb's message reaches skip_reason_.
    if (output != nullptr) *output = child.out() + child.err();
    return rc == 0;
}

PgCluster::PgCluster(const std::string& settings) : settings_(settings) {
    if (access((std::string(kBin) + "initdb").c_str(), X_OK) != 0) {
        skip_reason_ = "PostgreSQL 15 is not installed (no " + std::string(kBin) + "initdb)";
        return;
    }
    // As root, the folder is chowned to postgres and every later tool runs through runuser;
    // without both, the cluster is skipped.
    if (geteuid() == 0) {
        const passwd* pw = getpwnam("postgres");
        if (pw == nullptr || access("/usr/sbin/runuser", X_OK) != 0) {
            skip_reason_ = "running as root, and there is no postgres user (or no runuser) to run initdb as";
            return;
        }
        if (chown(dir_.path().c_str(), pw->pw_uid, pw->pw_gid) != 0) {
            skip_reason_ = "cannot hand the cluster's folder to the postgres user";
            return;
        }
        as_postgres_ = true;
    }
    // The port is chosen before initdb so that start can put it in the socket name.
    port_ = free_port();
    std::string out;
    if (!run({"initdb", "-D", dir_.file("data"), "-U", "postgres", "--auth=trust", "-E", "SQL_ASCII", "--locale=C",
              "--no-sync"},
             &out)) {
        skip_reason_ = "initdb failed: " + out;
        return;
    }
    // pg_ctl's own output is discarded (nullptr), so the reason is read back from the server log.
    if (!start()) skip_reason_ = "the cluster did not start: " + dir_.read("log");
}

PgCluster::~PgCluster() {
    if (running_) stop();
}

bool PgCluster::start() {
    // -w waits up to -t 60 seconds for the server to be ready. -k puts the socket in the temporary
    // folder, listen_addresses='' turns TCP off, and settings_ is appended after the built-in
    // options.
    running_ = run({"pg_ctl", "-D", dir_.file("data"), "-l", dir_.file("log"), "-w", "-t", "60", "-o",
                    "-k " + dir_.path() + " -p " + std::to_string(port_) +
                        " -c listen_addresses='' -c fsync=off -c full_page_writes=off " + settings_,
                    "start"},
                   nullptr);
    return running_;
}

bool PgCluster::stop() {
    // If pg_ctl fails, running_ stays true, so the destructor tries to stop the cluster again.
    const bool ok = run({"pg_ctl", "-D", dir_.file("data"), "-m", "fast", "-w", "-t", "60", "stop"}, nullptr);
    if (ok) running_ = false;
    return ok;
}

std::string PgCluster::conninfo(const std::string& db) const {
    // host is a folder path, which libpq takes as a Unix-socket directory; no password is given
    // because initdb set trust authentication.
    return "host=" + dir_.path() + " port=" + std::to_string(port_) + " dbname=" + db + " user=postgres";
}

std::string PgCluster::query(const std::string& db, const std::string& sql) {
    PGconn* conn = PQconnectdb(conninfo(db).c_str());
    // Failures come back as marker strings rather than errors: this one when connecting fails, and
    // "(error) " plus the server message when the statement fails.
    std::string value = "(no connection)";
    if (PQstatus(conn) == CONNECTION_OK) {
        PGresult* r = PQexec(conn, sql.c_str());
        const ExecStatusType s = PQresultStatus(r);
        // A row set with rows gives cell (0,0). An empty row set, or a command that returns no
        // rows, gives "", which create_database takes as success.
        if (s == PGRES_TUPLES_OK && PQntuples(r) > 0) value = PQgetvalue(r, 0, 0);
        else if (s == PGRES_TUPLES_OK || s == PGRES_COMMAND_OK) value = "";
        else value = "(error) " + std::string(PQresultErrorMessage(r));
        PQclear(r);
    }
    PQfinish(conn);
    return value;
}

bool PgCluster::create_database(const std::string& db) {
    // db is pasted into the SQL unquoted, so callers pass plain identifiers. template0 is needed
    // to choose an encoding and locale that differ from template1's.
    return query("postgres", "CREATE DATABASE " + db +
                                 " TEMPLATE template0 ENCODING 'SQL_ASCII' LC_COLLATE 'C' LC_CTYPE 'C'") == "";
}
