#!/usr/bin/env bash
# Every test tier: installs what is missing, builds the native and sanitizer builds (and the
# Windows builds where their tier exists), and runs them all.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh

jobs=$(nproc)
for preset in native asan; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done
