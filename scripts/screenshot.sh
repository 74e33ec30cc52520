#!/usr/bin/env bash
# Pictures of the desktop program: starts our server over a small tree on a
# free loopback port, runs vestigor without a display through a real search
# and writes PNG pictures of its main window (idle, counting down, with
# results (at the hit limit, so the status bar says there may be more) and an
# entry chosen and the server's message of the day, the size
# tooltip, the context menu of a file, the filter, the recent searches
# offered, after File > Expand), of each menu, and of every dialog (Advanced
# with a refused value, User Preferences, IP Options, About, Further Info,
# FTP Setup, FTP Command, the server editor) into a folder, whose name it prints;
# then, in its folder "all-servers", a search of all servers in the list (two
# of our servers with different archives and a third port where none
# listens): the summary of the failure and the merged results.
#   bash scripts/screenshot.sh [OUTPUT_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${VESTIGOR_BUILD_DIR:-build}
out=${1:-$(mktemp -d "${TMPDIR:-/tmp}/vestigor-screenshots-XXXXXX")}
mkdir -p "$out"
out=$(cd "$out" && pwd)

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=g++ >/dev/null
fi
cmake --build "$build" --target vestigor-screenshots vestigor-server -j"$(nproc)" >/dev/null

work=$(mktemp -d)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# A small archive: a few directories and files of different sizes.
tree=$work/tree
mkdir -p "$tree/pub/gnu/emacs" "$tree/pub/x11/contrib" "$tree/mirror/GNU"
head -c 1234567 /dev/zero >"$tree/pub/gnu/emacs-19.34.tar.gz"
head -c 88888 /dev/zero >"$tree/pub/gnu/emacs-19.34.README"
echo "The Emacs editor" >"$tree/pub/gnu/emacs/Emacs"
head -c 9999 /dev/zero >"$tree/pub/x11/contrib/xemacs.tar"
head -c 4242 /dev/zero >"$tree/mirror/GNU/emacs-lisp-intro.info"
touch -d '1996-06-15 09:30:05' "$tree/pub/gnu/emacs-19.34.tar.gz"
# Files the search does not find, which an expansion of /pub/gnu adds.
head -c 3456789 /dev/zero >"$tree/pub/gnu/gcc-2.7.2.tar.gz"
echo "GNU software" >"$tree/pub/gnu/README"

# The server queues the request and answers after a few seconds, so that
# the countdown can be seen.
"$build/bin/vestigor-server" --port 0 --tree "archive.example=$tree" --queue 3,20 --delay 3000 \
  --motd "Welcome to the picture archive. Mirrors are updated nightly; please fetch outside office hours." \
  >"$work/server.out" 2>"$work/server.log" &
server_pid=$!
for _ in $(seq 100); do grep -q listening "$work/server.out" && break; sleep 0.1; done
port=$(sed -n 's/^listening on .*:\([0-9]*\)$/\1/p' "$work/server.out")
[ -n "$port" ] || { cat "$work/server.log"; exit 1; }

# Retrieve shows the FTP Command dialog: the FTP program is chosen instead of
# the built-in download, which would look up the picture archive's name.
mkdir -p "$work/config"
printf '[Archies]\nlocal=127.0.0.1(%s) * the picture server\n[Default]\nArchie=127.0.0.1(%s)\nNumPrivp=0\nMaxHits=4\nSearchType=0\nExactFirst=1\nXPos=0\nYPos=0\nXSize=720\nYSize=560\n[Recent Searches]\nSearch1=emacs\nSearch2=xmame\nSearch3=gcc-2.7\nSearch4=mathlib\n[FTP]\nDownload=0\n' \
  "$port" "$port" >"$work/config/vestigor.ini"

(cd "$work" && XDG_CONFIG_HOME="$work/config" QT_QPA_PLATFORM=offscreen \
  "$OLDPWD/$build/bin/vestigor-screenshots" "$out" emacs)

# A second server with an archive of its own, and a port where nothing
# listens (a server that is down).
tree2=$work/tree2
mkdir -p "$tree2/pub/editors" "$tree2/pub/gnu"
head -c 77777 /dev/zero >"$tree2/pub/editors/emacs-20.7.tar.gz"
head -c 88888 /dev/zero >"$tree2/pub/gnu/emacs-19.34.README"
"$build/bin/vestigor-server" --port 0 --tree "mirror.example=$tree2" --tree "archive.example=$tree" \
  >"$work/server2.out" 2>"$work/server2.log" &
server2_pid=$!
trap 'kill "$server2_pid" 2>/dev/null; wait "$server2_pid" 2>/dev/null; cleanup' EXIT
for _ in $(seq 100); do grep -q listening "$work/server2.out" && break; sleep 0.1; done
port2=$(sed -n 's/^listening on .*:\([0-9]*\)$/\1/p' "$work/server2.out")
[ -n "$port2" ] || { cat "$work/server2.log"; exit 1; }
down=$(python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$work/config2" "$out/all-servers"
printf '[Archies]\nfirst=127.0.0.1(%s)\nsecond=127.0.0.1(%s)\ndown=127.0.0.1(%s)\n[Default]\nArchie=127.0.0.1(%s)\nNumPrivp=0\nMaxHits=20\nSearchType=0\nExactFirst=0\nXPos=0\nYPos=0\nXSize=720\nYSize=600\n' \
  "$port" "$port2" "$down" "$port" >"$work/config2/vestigor.ini"
(cd "$work" && XDG_CONFIG_HOME="$work/config2" QT_QPA_PLATFORM=offscreen \
  "$OLDPWD/$build/bin/vestigor-screenshots" "$out/all-servers" emacs all-servers)
echo "pictures in $out"
