#!/usr/bin/env bash
# Installs what is needed, then builds and runs every test twice: a normal
# build with g++ and an AddressSanitizer + UndefinedBehaviorSanitizer build
# with clang, which also runs each fuzz target for a bounded time. The
# desktop program's widget tests (app_tests, dialog_tests) run in both builds without a
# display (QT_QPA_PLATFORM=offscreen). The normal build's tests include
# package_check (scripts/check-package.sh): the install tree and the Debian
# package made with cpack, unpacked into a scratch root and run from there.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)
fuzz_seconds=${FUZZ_SECONDS:-60}

# The parts that use the network (test runs, fuzz targets) run in a network
# namespace of their own whose only interface is loopback, so that nothing
# they do can reach another machine. Making one needs root (as in CI); where
# it cannot be made they run in the machine's network, still on loopback only.
isolated=()
if [ "$(id -u)" -eq 0 ] && command -v ip >/dev/null && unshare -n -- ip link set lo up 2>/dev/null; then
  isolated=(unshare -n -- bash -c 'ip link set lo up && exec "$@"' loopback-only)
  echo "== tests and fuzz targets run in a network namespace with loopback only"
else
  echo "note: no network namespace can be made here (it needs root, unshare and ip);" \
    "tests and fuzz targets run in this machine's network, on loopback only"
fi

echo "== normal build (g++)"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=g++ >/dev/null
cmake --build build -j"$jobs"
"${isolated[@]}" ctest --test-dir build --output-on-failure -j"$jobs"

echo "== sanitizer build (clang, ASan + UBSan)"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
  -DVESTIGOR_SANITIZE=ON -DVESTIGOR_FUZZ=ON -DVESTIGOR_BENCH=OFF >/dev/null
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  "${isolated[@]}" ctest --test-dir build-asan --output-on-failure -j"$jobs"

shopt -s nullglob
for fuzzer in build-asan/bin/fuzz_*; do
  name=$(basename "$fuzzer")
  corpus=tests/fuzz/corpus/${name#fuzz_}
  mkdir -p "$corpus"
  work=$(mktemp -d)
  echo "== $name for ${fuzz_seconds}s"
  "${isolated[@]}" "$fuzzer" -max_total_time="$fuzz_seconds" -max_len=4096 -timeout=10 "$work" "$corpus" 2>&1 |
    tail -n 3
  # Keep the inputs that widen coverage next to the committed corpus.
  "${isolated[@]}" "$fuzzer" -merge=1 "$corpus" "$work" >/dev/null 2>&1 || true
  rm -rf "$work"
done
echo "all tests passed"
