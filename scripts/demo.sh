#!/usr/bin/env bash
# The main job: installs what is needed, builds, and shows the programs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=g++ >/dev/null
cmake --build build -j"$(nproc)"
shopt -s nullglob
programs=(build/bin/vestigor-*)
if [ ${#programs[@]} -eq 0 ]; then
  echo "built the protocol libraries; no program is built yet"
fi
for p in "${programs[@]}"; do
  echo "== $(basename "$p") --help"
  "$p" --help
done
