#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need; quiet and quick when
# everything is already there.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang clang-format libclang-rt-14-dev git
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libexpat1-dev libpugixml-dev libeigen3-dev nlohmann-json3-dev python3
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine64 xvfb xauth
  pkg-config libcpp-httplib-dev chromium chromium-driver python3-selenium
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
