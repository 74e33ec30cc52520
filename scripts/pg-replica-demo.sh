#!/usr/bin/env bash
# The index in PostgreSQL, spread over two database servers: a primary and a
# streaming replica of PostgreSQL 15 on two ports in a temporary folder
# (Unix sockets only), the primary loaded with an ls -lR listing of
# /usr/share/doc, one vestigor-server on each, and the same search asked of
# both. Everything is stopped and removed at the end.
#   bash scripts/pg-replica-demo.sh [BUILD_DIR]     (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
server_bin="$PWD/$build/bin/vestigor-server"
search_bin="$PWD/$build/bin/vestigor-search"
pg=/usr/lib/postgresql/15/bin
[ -x "$server_bin" ] && [ -x "$search_bin" ] || { echo "build vestigor-server and vestigor-search in $build first" >&2; exit 1; }
[ -x "$pg/initdb" ] || { echo "PostgreSQL 15 is missing: bash scripts/install-deps.sh" >&2; exit 1; }

work=$(mktemp -d /tmp/vestigor-replica-XXXXXX)
chmod 755 "$work"
# initdb refuses root: the clusters then belong to the postgres user.
as_pg=()
if [ "$(id -u)" -eq 0 ]; then
  chown postgres "$work"
  as_pg=(runuser -u postgres --)
fi
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  for cluster in replica primary; do
    [ -f "$work/$cluster/postmaster.pid" ] && "${as_pg[@]}" "$pg/pg_ctl" -D "$work/$cluster" -m fast -w stop >/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
primary_port=$(free_port)
replica_port=$(free_port)
start() {  # cluster port
  "${as_pg[@]}" "$pg/pg_ctl" -D "$work/$1" -l "$work/$1.log" -w \
    -o "-k $work -p $2 -c listen_addresses=''" start >/dev/null
}
psql_at() { "$pg/psql" -X -q -t -A "host=$work port=$1 dbname=$2 user=postgres" -c "$3"; }

echo "== the primary: initdb, start on port $primary_port, a database for the index"
"${as_pg[@]}" "$pg/initdb" -D "$work/primary" -U postgres --auth=trust -E SQL_ASCII --locale=C >/dev/null
start primary "$primary_port"
psql_at "$primary_port" postgres \
  "CREATE DATABASE archie TEMPLATE template0 ENCODING 'SQL_ASCII' LC_COLLATE 'C' LC_CTYPE 'C'"

echo "== the replica: a base backup of the primary that follows its WAL stream, on port $replica_port"
"${as_pg[@]}" "$pg/pg_basebackup" -h "$work" -p "$primary_port" -U postgres -D "$work/replica" -R -X stream
start replica "$replica_port"

primary_db="host=$work port=$primary_port dbname=archie user=postgres"
replica_db="host=$work port=$replica_port dbname=archie user=postgres"
echo "== loading the primary"
(cd /usr/share && ls -lR doc) >"$work/docs.lst" 2>/dev/null || true
"$server_bin" --backend postgresql --db "$primary_db" --load "docs.example=$work/docs.lst"

echo "== waiting for the replica to replay the load"
for _ in $(seq 300); do
  [ "$(psql_at "$replica_port" archie 'SELECT count(*) FROM hosts' 2>/dev/null || echo 0)" = 1 ] && break
  sleep 0.1
done
echo "   replica in recovery: $(psql_at "$replica_port" archie 'SELECT pg_is_in_recovery()')," \
  "entries there: $(psql_at "$replica_port" archie 'SELECT count(*) FROM entries')"

serve() {  # name conninfo
  "$server_bin" --backend postgresql --db "$2" --port 0 >"$work/$1.out" 2>"$work/$1.err" &
  pids+=($!)
  for _ in $(seq 100); do grep -q listening "$work/$1.out" && break; sleep 0.1; done
  sed -n 's/^listening on .*:\([0-9]*\)$/\1/p' "$work/$1.out"
}
on_primary=$(serve primary-server "$primary_db")
on_replica=$(serve replica-server "$replica_db")
[ -n "$on_primary" ] && [ -n "$on_replica" ] || { cat "$work"/*-server.err; exit 1; }
echo "== vestigor-server on port $on_primary (primary) and on port $on_replica (replica)"

# The client's settings: no privileged local port.
printf '[Default]\nNumPrivp=0\n' >"$work/vestigor.ini"
for port in "$on_primary" "$on_replica"; do
  echo
  echo "== vestigor-search --server '127.0.0.1($port)' --max-hits 5 copyright"
  (cd "$work" && "$search_bin" --server "127.0.0.1($port)" --max-hits 5 copyright) | tee "$work/answer.$port"
done
echo
if cmp -s "$work/answer.$on_primary" "$work/answer.$on_replica"; then
  echo "== the primary's server and the replica's server gave the same answer"
else
  echo "== the answers differ" >&2
  exit 1
fi
