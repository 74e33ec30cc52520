#!/usr/bin/env bash
# The main job: installs what is needed, builds, starts our own Archie server
# on loopback indexing /usr/share/doc as host "localhost", and opens the
# desktop program on it when there is a display; without one it searches the
# server with the command-line client instead.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=g++ >/dev/null
cmake --build build -j"$(nproc)"

work=$(mktemp -d)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

tree=${VESTIGOR_DEMO_TREE:-/usr/share/doc}
build/bin/vestigor-server --port 0 --tree "localhost=$tree" \
  --motd "Welcome to the Vestigor demo archive" >"$work/server.out" 2>"$work/server.log" &
server_pid=$!
for _ in $(seq 100); do grep -q listening "$work/server.out" && break; sleep 0.1; done
port=$(sed -n 's/^listening on .*:\([0-9]*\)$/\1/p' "$work/server.out")
[ -n "$port" ] || { cat "$work/server.log"; exit 1; }

# The demo's own settings: the server list, and no fixed local port.
printf '[Archies]\nlocal=127.0.0.1(%s) * the demo server\n[Default]\nArchie=127.0.0.1(%s)\nNumPrivp=0\n' \
  "$port" "$port" >"$work/vestigor.ini"
search="$PWD/build/bin/vestigor-search"

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  # The desktop program keeps its settings (server list, window placement)
  # in the demo's own folder, so the user's vestigor.ini stays as it is.
  mkdir -p "$work/config"
  cp "$work/vestigor.ini" "$work/config/vestigor.ini"
  echo "== vestigor: the desktop program, searching our server at 127.0.0.1($port)"
  echo "   (type a name such as copyright, press Return; close the window to end the demo)"
  (cd "$work/config" && XDG_CONFIG_HOME="$work/config" "$OLDPWD/build/bin/vestigor")
  echo
  echo "== what the server logged"
  cat "$work/server.log"
  exit 0
fi

echo "== no display (neither DISPLAY nor WAYLAND_DISPLAY is set), so the desktop program"
echo "   cannot open its window: the command-line client shows the same searches."
echo "   (bash scripts/screenshot.sh writes pictures of the desktop program without a display)"
echo

echo "== vestigor-search --motd --max-hits 10 copyright"
(cd "$work" && "$search" --motd --max-hits 10 copyright)
echo
echo "== vestigor-search --type regex '^README'"
(cd "$work" && "$search" --type regex --max-hits 5 '^README' || true)
echo
first_dir=
for d in "$tree"/*/; do first_dir=$(basename "$d"); break; done
echo "== vestigor-search --list localhost:/$first_dir"
(cd "$work" && "$search" --list "localhost:/$first_dir")
echo
echo "== what the server logged"
cat "$work/server.log"
