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

# The Windows builds, then their tier against them: the modules read back statically and the
# 64-bit build run under wine64.
for preset in win32 win64; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done
echo "== windows"
ctest --preset windows
