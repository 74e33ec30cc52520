#!/usr/bin/env bash
# End-to-end search benchmark: our server indexes an `ls -lR /usr` listing
# (about 200 000 lines, made afresh in a scratch folder) on loopback, and
# vestigor-search asks it for `e` at the highest limits (32 767 links) with
# --json, its output thrown away. Prints for every run the wall-clock,
# user and system seconds of the client process, then the medians.
#
#   scripts/bench-search.sh [-n RUNS] [--vs OTHER-VESTIGOR-SEARCH] [BUILD-DIR]
#
# With --vs the other client runs in turn with this build's (A B A B ...)
# against the same server, and the medians of both and of the pairwise
# processor-time ratios A/B are printed: a before/after comparison that holds
# when the machine's speed drifts. BUILD-DIR defaults to build/.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=7
other=""
build=build
while [ $# -gt 0 ]; do
  case "$1" in
    -n) runs=$2; shift 2 ;;
    --vs) other=$(realpath "$2"); shift 2 ;;
    -h|--help) sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) build=$1; shift ;;
  esac
done
server_bin=$(realpath "$build/bin/vestigor-server")
search_bin=$(realpath "$build/bin/vestigor-search")
for b in "$server_bin" "$search_bin" ${other:+"$other"}; do
  [ -x "$b" ] || { echo "bench-search: no program $b (build it first)" >&2; exit 2; }
done

work=$(mktemp -d)
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

ls -lR /usr > "$work/usr.lst" 2>/dev/null || true
echo "listing: $(wc -l < "$work/usr.lst") lines"
"$server_bin" --port 0 --listing "localhost=$work/usr.lst" > "$work/server.out" 2>&1 &
server_pid=$!
port=""
for _ in $(seq 600); do
  port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/server.out")
  [ -n "$port" ] && break
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$port" ] || { cat "$work/server.out" >&2; echo "bench-search: the server did not start" >&2; exit 1; }
head -n 1 "$work/server.out"

# The client runs in the scratch folder with a home of its own: no settings
# file of the user's changes what it does.
mkdir -p "$work/home"
search() {
  (cd "$work" && HOME="$work/home" XDG_CONFIG_HOME="$work/home" "$1" -s "127.0.0.1($port)" \
    --max-hits 32767 --max-match 32767 --max-hits-per-match 32767 --json e)
}

# One run: prints "wall user sys" of the client alone.
timed() {
  local TIMEFORMAT="%R %U %S"
  { time search "$1" > /dev/null 2> "$work/search.err"; } 2>&1
}

# The search must bring every link, or the figures mean nothing.
for b in "$search_bin" ${other:+"$other"}; do
  links=$(search "$b" | grep -c '"name": ' || true)
  echo "$b: $links links"
  [ "$links" -eq 32767 ] || { echo "bench-search: expected 32767 links" >&2; exit 1; }
done

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

: > "$work/a" ; : > "$work/b" ; : > "$work/ratio"
printf '%-4s %-8s %8s %8s %8s %8s\n' run client wall user sys cpu
for i in $(seq "$runs"); do
  read -r wall user sys < <(timed "$search_bin")
  cpu_a=$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')
  printf '%-4s %-8s %8s %8s %8s %8s\n' "$i" A "$wall" "$user" "$sys" "$cpu_a"
  echo "$wall $user $sys $cpu_a" >> "$work/a"
  if [ -n "$other" ]; then
    read -r wall user sys < <(timed "$other")
    cpu_b=$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')
    printf '%-4s %-8s %8s %8s %8s %8s\n' "$i" B "$wall" "$user" "$sys" "$cpu_b"
    echo "$wall $user $sys $cpu_b" >> "$work/b"
    awk -v a="$cpu_a" -v b="$cpu_b" 'BEGIN { if (b > 0) print a / b }' >> "$work/ratio"
  fi
done

summary() {
  local name=$1 file=$2
  printf '%-13s' "median $name"
  for col in 1 2 3 4; do printf ' %8s' "$(cut -d' ' -f"$col" "$file" | median)"; done
  printf '\n'
}
echo "medians (seconds):     wall     user      sys      cpu"
summary A "$work/a"
if [ -n "$other" ]; then
  summary B "$work/b"
  echo "processor time A/B, median of the pairs: $(median < "$work/ratio")"
fi
