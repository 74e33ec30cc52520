#!/usr/bin/env bash
# How fast vestigor-gather walks a tree of 20 000 files in 2 000 folders on
# loopback (delay 0), over FTP (pyftpdlib, MLSD) and over HTTP (nginx
# autoindex), against the usual tools in the same run: lftp's find on the
# FTP tree and wget --spider -r -np on the HTTP tree. Each command runs
# RUNS times (default 5) after a warm-up under /usr/bin/time; the medians
# of wall time and peak memory are printed, and the ratio of the gatherer's
# wall time to the other tool's. Not part of ctest (it takes a minute or
# two); run as
#   bash tests/bench/gather_bench.sh BUILD_DIR [RUNS]
set -euo pipefail
build=$(cd "${1:?usage: gather_bench.sh BUILD_DIR [RUNS]}" && pwd)
runs=${2:-5}
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
gather=$build/bin/vestigor-gather
work=$(mktemp -d "${TMPDIR:-/tmp}/vestigor-gather-bench-XXXXXX")
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
chmod 755 "$work"

# The tree: /pub/dNN/sMM, 40 x 50 folders of 10 files each.
echo "making the tree..."
for d in $(seq -w 1 40); do
  for s in $(seq -w 1 50); do
    dir=$work/tree/pub/d$d/s$s
    mkdir -p "$dir"
    for f in 0 1 2 3 4 5 6 7 8 9; do : >"$dir/file-$d-$s-$f.dat"; done
  done
done
chmod -R a+rX "$work/tree"

# The servers.
/usr/bin/python3 "$source_dir/tests/support/ftp_server.py" --root "$work/tree" >"$work/ftp.port" 2>"$work/ftp.log" &
pids+=($!)
for _ in $(seq 200); do grep -q PORT "$work/ftp.port" && break; sleep 0.05; done
ftp_port=$(sed -n 's/^PORT //p' "$work/ftp.port")
http_port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir -p "$work/nginx"
cat >"$work/nginx/nginx.conf" <<EOF
daemon off;
worker_processes 1;
user nobody nogroup;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $work/nginx; proxy_temp_path $work/nginx; fastcgi_temp_path $work/nginx;
  uwsgi_temp_path $work/nginx; scgi_temp_path $work/nginx;
  server { listen 127.0.0.1:$http_port; root $work/tree; autoindex on; }
}
EOF
nginx -e "$work/nginx/error.log" -p "$work/nginx" -c "$work/nginx/nginx.conf" &
pids+=($!)
for _ in $(seq 200); do curl -s -o /dev/null "http://127.0.0.1:$http_port/" && break; sleep 0.05; done

echo "ftp://127.0.0.1:$ftp_port/pub/ delay=0" >"$work/ftp.sites"
echo "http://127.0.0.1:$http_port/pub/ delay=0" >"$work/http.sites"

# median of the numbers on standard input
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# measure NAME COMMAND...: RUNS timed runs after one warm-up; prints the
# medians and leaves the median wall time in $wall.
measure() {
  local name=$1
  shift
  "$@" >/dev/null 2>&1 || true
  : >"$work/times"
  for _ in $(seq "$runs"); do
    /usr/bin/time -f '%e %M' -o "$work/one" "$@" >/dev/null 2>&1 || true
    cat "$work/one" >>"$work/times"
  done
  wall=$(cut -d' ' -f1 "$work/times" | median)
  local rss
  rss=$(cut -d' ' -f2 "$work/times" | median)
  printf '%-44s wall %6.2f s  peak memory %7d KiB\n' "$name" "$wall" "$rss"
}

echo "20 000 files in 2 000 folders, $runs runs each (medians):"
measure "vestigor-gather over FTP (MLSD)" "$gather" --full "$work/ftp.sites" -o "$work/out-ftp"
ours=$wall
measure "lftp find" lftp -c "open ftp://127.0.0.1:$ftp_port; find /pub"
echo "  ratio vestigor-gather / lftp: $(awk -v a="$ours" -v b="$wall" 'BEGIN { printf "%.2f", a / b }')"
measure "vestigor-gather over FTP, second run (MLST)" "$gather" "$work/ftp.sites" -o "$work/out-ftp"
measure "vestigor-gather over HTTP (nginx)" "$gather" --full "$work/http.sites" -o "$work/out-http"
ours=$wall
measure "wget --spider -r -np" wget -q --spider -r -np -l inf -P "$work/wget" "http://127.0.0.1:$http_port/pub/"
echo "  ratio vestigor-gather / wget: $(awk -v a="$ours" -v b="$wall" 'BEGIN { printf "%.2f", a / b }')"
echo "entries gathered: FTP $(grep -c '^-' "$work/out-ftp/127.0.0.1($ftp_port).lst")," \
  "HTTP $(grep -c '^-' "$work/out-http/127.0.0.1($http_port).lst")"
