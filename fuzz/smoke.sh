#!/usr/bin/env bash
# A short fuzzing run of every target (about two minutes in all), under ASan and UBSan, starting
# from the committed corpus. New inputs go to a scratch folder, crashes to build-fuzz/artifacts/.
# Usage: fuzz/smoke.sh [SECONDS_PER_TARGET]   (after cmake --build --preset fuzz)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-15}
targets=(fuzz_tagparser fuzz_number fuzz_decode fuzz_stream fuzz_art fuzz_http_request
  fuzz_plugin_request)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p build-fuzz/artifacts

for target in "${targets[@]}"; do
  mkdir -p "$scratch/$target"
  log="$scratch/$target.log"
  if ! "build-fuzz/bin/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
      -print_final_stats=1 -artifact_prefix="build-fuzz/artifacts/$target-" \
      "$scratch/$target" "fuzz/corpus/$target" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "$target: a finding, saved under build-fuzz/artifacts/" >&2
    exit 1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  echo "$target: $runs runs, no finding"
done
