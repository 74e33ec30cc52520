#!/usr/bin/env bash
# Checks what a user installs: `cmake --install` of a built tree into a
# scratch prefix and the Debian package that `cpack -G DEB` makes from it,
# unpacked into a scratch root. The installed files are all there, the
# desktop entry passes desktop-file-validate, the manual pages render with
# `man -l` without a warning, each program's --help, manual page and bash
# completion name the same options (long and short), the README installed
# is the one for users, and the packaged programs run: the packaged server
# answers the packaged vestigor-search on loopback, and every exit status a
# manual page lists is produced by a run of the packaged program.
#   bash scripts/check-package.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?usage: check-package.sh BUILD_DIR}" && pwd)
source_dir=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/vestigor-package-XXXXXX")
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

passed=0
failed=0
ok() { passed=$((passed + 1)); echo "ok    $*"; }
bad() { failed=$((failed + 1)); echo "FAIL  $*"; }
check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@" >"$work/out" 2>&1; then ok "$what"; else bad "$what"; sed 's/^/      /' "$work/out" | head -n 20; fi
}

# The programs read no settings but the scratch ones.
mkdir -p "$work/home" "$work/run"
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config

# --- cmake --install ------------------------------------------------------------
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log"
programs=(vestigor vestigor-search vestigor-server vestigor-gather)
files=(bin/vestigor bin/vestigor-search bin/vestigor-server bin/vestigor-gather
  share/applications/vestigor.desktop share/icons/hicolor/scalable/apps/vestigor.svg
  share/man/man1/vestigor.1.gz share/man/man1/vestigor-search.1.gz share/man/man1/vestigor-server.1.gz
  share/man/man1/vestigor-gather.1.gz
  share/doc/vestigor/vestigor.ini share/doc/vestigor/sites.example share/doc/vestigor/README.md
  lib/systemd/user/vestigor-server.service lib/systemd/user/vestigor-gather.service
  lib/systemd/user/vestigor-gather.timer
  share/bash-completion/completions/vestigor share/bash-completion/completions/vestigor-search
  share/bash-completion/completions/vestigor-server share/bash-completion/completions/vestigor-gather)
for f in "${files[@]}"; do check "installed $f" test -s "$prefix/$f"; done
for p in "${programs[@]}"; do check "$p is executable" test -x "$prefix/bin/$p"; done

check "desktop-file-validate passes" desktop-file-validate "$prefix/share/applications/vestigor.desktop"
check "desktop entry is in Network with keywords" \
  grep -Eq '^Categories=(.*;)?Network;' "$prefix/share/applications/vestigor.desktop"
check "desktop entry names Archie and FTP among its keywords" \
  grep -Eq '^Keywords=.*Archie;.*FTP;' "$prefix/share/applications/vestigor.desktop"
check "icon is an SVG picture" grep -q '<svg ' "$prefix/share/icons/hicolor/scalable/apps/vestigor.svg"

unit=$prefix/lib/systemd/user/vestigor-server.service
# Each argument from its own variable (kept whole by ${...}), then the
# further options, split at blanks.
unit_args='--listen ${VESTIGOR_LISTEN} --port ${VESTIGOR_PORT} --tree ${VESTIGOR_TREE} --motd ${VESTIGOR_MOTD} $VESTIGOR_SERVER_ARGS'
check "user unit starts the installed server, each argument from its own variable" \
  grep -qxF "ExecStart=$prefix/bin/vestigor-server $unit_args" "$unit"
check "user unit limits its restarts" grep -qx 'StartLimitBurst=5' "$unit"
gather_unit=$prefix/lib/systemd/user/vestigor-gather.service
check "gather unit runs the installed gatherer" grep -qx \
  "ExecStart=$prefix/bin/vestigor-gather --output %S/vestigor/listings %E/vestigor/sites" "$gather_unit"
check "gather timer runs nightly" grep -qx 'OnCalendar=\*-\*-\* 03:00:00' \
  "$prefix/lib/systemd/user/vestigor-gather.timer"
check "the sample sites file reads as one without a site" bash -c \
  'out=$("$1" "$2" -o "$3" 2>&1); [ $? -eq 2 ] && grep -q "lists no site" <<<"$out"' _ \
  "$prefix/bin/vestigor-gather" "$prefix/share/doc/vestigor/sites.example" "$work/listings"
if command -v systemd-analyze >/dev/null; then
  # Their Documentation= pages are looked up in the scratch prefix.
  mkdir -m 700 "$work/runtime"
  for u in "$unit" "$gather_unit" "$prefix/lib/systemd/user/vestigor-gather.timer"; do
    check "systemd-analyze verify accepts $(basename "$u")" \
      env XDG_RUNTIME_DIR="$work/runtime" MANPATH="$prefix/share/man" systemd-analyze --user verify "$u"
  done
  # The exposure systemd-analyze rates from 0 (safe) to 10 (unsafe).
  exposure=$(systemd-analyze security --offline=true "$unit" 2>&1 |
    sed -n 's/^.*Overall exposure level for vestigor-server.service: \([0-9.]*\).*$/\1/p')
  check "systemd-analyze security rates the unit under 3 (it says ${exposure:-nothing})" \
    awk -v e="$exposure" 'BEGIN { exit !(e != "" && e + 0 < 3) }'
else
  echo "SKIP systemd-analyze is not installed: the unit's checks are skipped"
fi
check "sample settings list the local server" grep -q '^local=localhost(1525)' "$prefix/share/doc/vestigor/vestigor.ini"
readme=$prefix/share/doc/vestigor/README.md
check "installed README is the users' one" cmp "$readme" "$source_dir/dist/README.md"
check "installed README names no build tree or developer script" \
  bash -c '! grep -nE "build/bin|scripts/|ctest" "$1"' _ "$readme"

# A manual page renders without a warning, and its OPTIONS section names the
# long options that --help names.
render() { MANWIDTH=80 man --warnings -E UTF-8 -l "$1" 2>"$work/man.err"; }
# The options a text names: long ones, and short ones standing alone
# ("-s," or "[-o").
long_options() {
  local text
  text=$(cat)
  { grep -oE -- '--[a-z][a-z-]*' <<<"$text" || true
    grep -oE -- '(^|[][[:space:],])-[a-zA-Z]([][[:space:],]|$)' <<<"$text" | tr -d '[], \t' || true
  } | sort -u
}
man_options() { render "$1" | sed -n '/^OPTIONS/,/^[A-Z]/p' | long_options; }
for p in "${programs[@]}"; do
  page=$prefix/share/man/man1/$p.1.gz
  if render "$page" >"$work/page" && [ ! -s "$work/man.err" ] && grep -q '^NAME' "$work/page"; then
    ok "man -l renders $p.1 without warnings"
  else
    bad "man -l renders $p.1 without warnings"
    head -n 5 "$work/man.err"
  fi
  "$prefix/bin/$p" --help </dev/null | long_options >"$work/help.opts"
  man_options "$page" >"$work/man.opts"
  check "$p: --help and the manual page name the same options" diff "$work/help.opts" "$work/man.opts"
  # What the completion offers for a lone "-".
  bash --norc --noprofile -c '
    source "$1"; COMP_WORDS=("$2" -); COMP_CWORD=1
    "$(complete -p "$2" | sed -n "s/.*-F \([^ ]*\) .*/\1/p")"
    printf "%s\n" "${COMPREPLY[@]}"' _ "$prefix/share/bash-completion/completions/$p" "$p" |
    long_options >"$work/completion.opts"
  check "$p: bash completion offers the options of --help" diff "$work/help.opts" "$work/completion.opts"
done

# The exit statuses a manual page lists: the tags of its EXIT STATUS section.
man_statuses() { render "$1" | sed -n '/^EXIT STATUS/,/^[A-Z]/p' | grep -oE '^ {7}[0-9]+( |$)' | tr -d ' ' | sort -nu; }
declare -A produced
expect_status() {  # expect_status PROGRAM STATUS COMMAND...
  local program=$1 want=$2 got=0
  shift 2
  "$@" >"$work/status.out" 2>&1 </dev/null || got=$?
  if [ "$got" = "$want" ]; then
    produced[$program]+=" $want "
    ok "$program exits $want: ${*#"$root"}"
  else
    bad "$program exits $want (not $got): $*"
    sed 's/^/      /' "$work/status.out" | head -n 10
  fi
}

# --- cpack -G DEB ---------------------------------------------------------------
if (cd "$build" && cpack -G DEB -B "$work/package") >"$work/cpack.log" 2>&1; then
  ok "cpack -G DEB builds the package"
else
  bad "cpack -G DEB builds the package"
  tail -n 20 "$work/cpack.log"
fi
deb=$(find "$work/package" -maxdepth 1 -name 'vestigor_*.deb' | head -n 1)
if [ -n "$deb" ]; then
  echo "      $(basename "$deb"): $(du -k "$deb" | cut -f1) KiB"
  depends=$(dpkg-deb -f "$deb" Depends)
  echo "      Depends: $depends"
  for need in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 qt6-qpa-plugins libcurl4 libxml2; do
    check "package depends on $need" grep -Eq "(^|, )${need//+/\\+}( |,|$)" <<<"$depends"
  done
  # Each dependency is a package this machine has (so dpkg -i would not stop).
  missing=()
  for d in $(sed 's/([^)]*)//g; s/|[^,]*//g; s/,/ /g' <<<"$depends"); do
    dpkg-query -W -f='${Status}' "$d" 2>/dev/null | grep -q "install ok installed" || missing+=("$d")
  done
  check "every dependency is installed here" test ${#missing[@]} -eq 0
  [ ${#missing[@]} -eq 0 ] || echo "      missing: ${missing[*]}"

  root=$work/root
  check "dpkg -x unpacks the package into a scratch root" dpkg -x "$deb" "$root"
  for f in "${files[@]}"; do check "package holds /usr/$f" test -s "$root/usr/$f"; done
  check "packaged unit starts /usr/bin/vestigor-server" \
    grep -qxF "ExecStart=/usr/bin/vestigor-server $unit_args" "$root/usr/lib/systemd/user/vestigor-server.service"
  check "packaged programs are stripped" bash -c '! file "$1" | grep -q "not stripped"' _ "$root/usr/bin/vestigor-search"
  (cd "$work/run" && "$root/usr/bin/vestigor-search" --help) >"$work/help.txt" 2>&1 &&
    grep -q 'vestigor-search \[options\] STRING' "$work/help.txt" &&
    ok "packaged vestigor-search --help runs" || { bad "packaged vestigor-search --help runs"; cat "$work/help.txt"; }
  check "packaged vestigor --help runs without a display" env -u DISPLAY -u WAYLAND_DISPLAY "$root/usr/bin/vestigor" --help

  # The packaged server over a small tree, searched by the packaged client
  # (from a system-chosen local port: other tests may hold the default one).
  printf '[Default]\nNumPrivp=0\n' >"$work/run/vestigor.ini"
  mkdir -p "$work/tree/pub/gnu"
  echo hello >"$work/tree/pub/gnu/hello-2.12.tar.gz"
  "$root/usr/bin/vestigor-server" --port 0 --tree "localhost=$work/tree" >"$work/server.out" 2>"$work/server.log" &
  server_pid=$!
  for _ in $(seq 100); do grep -q listening "$work/server.out" && break; sleep 0.05; done
  port=$(sed -n 's/^listening on .*:\([0-9]*\)$/\1/p' "$work/server.out")
  if [ -n "$port" ] && (cd "$work/run" && "$root/usr/bin/vestigor-search" -s "127.0.0.1($port)" -t exact \
    hello-2.12.tar.gz) >"$work/search.out" 2>&1 && grep -q '  hello-2.12.tar.gz$' "$work/search.out"; then
    ok "packaged vestigor-search finds a file at the packaged server"
  else
    bad "packaged vestigor-search finds a file at the packaged server"
    cat "$work/search.out" "$work/server.log" 2>/dev/null | head -n 20
  fi

  # Each exit status of the manual pages, from the packaged programs.
  search=$root/usr/bin/vestigor-search
  server=$root/usr/bin/vestigor-server
  in_run() { (cd "$work/run" && "$@"); }
  expect_status vestigor-search 0 in_run "$search" -s "127.0.0.1($port)" -t exact hello-2.12.tar.gz
  expect_status vestigor-search 1 in_run "$search" -s "127.0.0.1($port)" -t exact no-such-file
  expect_status vestigor-search 2 in_run "$search" --bogus
  expect_status vestigor-search 2 in_run "$search" -s "127.0.0.1:$port" -t regex '[ab'
  expect_status vestigor-search 3 in_run "$search" -s '127.0.0.1(9)' --timeout 2 hello
  expect_status vestigor-search 4 in_run "$search" --get '127.0.0.1(9):/pub/f' -o "$work/none/f"
  # Interrupted while a slow server keeps it waiting.
  "$server" --port 0 --delay 60000 --tree "slow=$work/tree" >"$work/slow.out" 2>/dev/null &
  slow_pid=$!
  for _ in $(seq 100); do grep -q listening "$work/slow.out" && break; sleep 0.05; done
  slow_port=$(sed -n 's/^listening on .*:\([0-9]*\)$/\1/p' "$work/slow.out")
  interrupted() {
    (cd "$work/run" && exec "$search" -s "127.0.0.1($slow_port)" hello) &
    local pid=$!
    sleep 0.5
    kill -TERM "$pid"
    wait "$pid"
  }
  expect_status vestigor-search 130 interrupted
  kill "$slow_pid" 2>/dev/null || true
  wait "$slow_pid" 2>/dev/null || true
  stopped() {
    "$server" --port 0 --tree "localhost=$work/tree" >"$work/stop.out" 2>/dev/null &
    local pid=$!
    for _ in $(seq 100); do grep -q listening "$work/stop.out" && break; sleep 0.05; done
    kill -TERM "$pid"
    wait "$pid"
  }
  expect_status vestigor-server 0 stopped
  expect_status vestigor-server 2 "$server"
  expect_status vestigor-server 2 "$server" --tree "x=$work/no-such-dir"
  for p in vestigor vestigor-search vestigor-server; do
    for status in $(man_statuses "$root/usr/share/man/man1/$p.1.gz"); do
      check "$p: exit status $status of the manual page is produced above" grep -q " $status " <<<"${produced[$p]:-}"
    done
  done
else
  bad "cpack made vestigor_*.deb"
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
