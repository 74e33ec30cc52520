// A throwaway PostgreSQL 15 cluster for tests: made with initdb in a
// temporary folder (as the postgres user when the tests run as root, since
// initdb refuses root), listening on a Unix socket in that folder only, on a
// free port number; stopped and removed at the end.
#pragma once

#include <string>
#include <vector>

#include "tests/support/tempdir.h"

class PgCluster {
public:
    // settings: more server options ("-c name=value ...").
    explicit PgCluster(const std::string& settings = "");
    ~PgCluster();
    PgCluster(const PgCluster&) = delete;
    PgCluster& operator=(const PgCluster&) = delete;

    // Why the cluster could not be made; empty when it runs.
    const std::string& skip_reason() const { return skip_reason_; }
    // A connection string for database db of the cluster.
    std::string conninfo(const std::string& db) const;
    // Makes a database for the index (SQL_ASCII, C locale); false on failure.
    bool create_database(const std::string& db);
    // Runs one statement in database db; the first column of the first row.
    std::string query(const std::string& db, const std::string& sql);
    bool stop();
    bool start();

private:
    bool run(const std::vector<std::string>& args, std::string* output);
    TempDir dir_;
    int port_ = 0;
    bool as_postgres_ = false;
    bool running_ = false;
    std::string skip_reason_;
    std::string settings_;
};
