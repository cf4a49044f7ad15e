#!/usr/bin/env bash
# Every test tier: installs what is missing, builds the native and sanitizer builds (and the
# Windows builds where their tier exists), and runs them all.
# Installing needs root (or sudo), and so does registering the win32 tier's emulation with the
# kernel, which lasts until the machine restarts.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
scripts/deps-win32.sh

# The sources keep the project's format (.clang-format): a drift fails here, before any build.
echo "== format"
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror

jobs=$(nproc)
for preset in native asan; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done

# A short libFuzzer run of the reply path and the sketch end's two doors under ASan and UBSan
# (fuzz/README.md has the long one).
echo "== fuzz"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs" --target fuzz_tagparser fuzz_number fuzz_decode fuzz_stream fuzz_art \
  fuzz_http_request fuzz_plugin_request
fuzz/smoke.sh

# The Windows builds, then their tiers against them: the modules read back statically and the
# 64-bit build run under wine64; then the shipped 32-bit build run under 32-bit wine through
# qemu-i386.
for preset in win32 win64; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done
echo "== windows"
ctest --preset windows
echo "== win32"
ctest --preset win32
