#!/usr/bin/env bash
# Checks what a user installs: `cmake --install` of a built tree into a
# scratch prefix and the Debian package that `cpack -G DEB` makes from it,
# unpacked into a scratch root. The installed files are all there, the
# desktop entry passes desktop-file-validate, the manual pages render with
# `man -l` without a warning, each program's --help, manual page and bash
# completion name the same options, and the packaged programs run: the
# packaged server answers the packaged vestigor-search on loopback.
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
check "user unit starts the installed server" grep -qx "ExecStart=$prefix/bin/vestigor-server \$VESTIGOR_SERVER_ARGS" "$unit"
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
fi
check "sample settings list the local server" grep -q '^local=localhost(1525)' "$prefix/share/doc/vestigor/vestigor.ini"

# A manual page renders without a warning, and its OPTIONS section names the
# long options that --help names.
render() { MANWIDTH=80 man --warnings -E UTF-8 -l "$1" 2>"$work/man.err"; }
long_options() { grep -oE -- '--[a-z][a-z-]*' | sort -u; }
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
  check "packaged unit starts /usr/bin/vestigor-server" grep -qx 'ExecStart=/usr/bin/vestigor-server $VESTIGOR_SERVER_ARGS' \
    "$root/usr/lib/systemd/user/vestigor-server.service"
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
else
  bad "cpack made vestigor_*.deb"
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
