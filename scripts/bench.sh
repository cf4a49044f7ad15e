#!/usr/bin/env bash
# The performance suite: builds the bench preset (Release), runs every benchmark and writes
# bench/results/summary.md (the figures against their goals, with the machine's core count) and
# bench/results/e2e.svg (end-to-end time against reply size), and the recogniser's accuracy and
# timing tables (build-bench/results/recognition.md; explained in bench/results/recognition.md)
# and, when the gesture sets are at hand, the recogniser and snapping judged on them and the stroke
# generator's hand against people's (build-bench/results/{gestures,snapping,hands}.md; explained
# in bench/results/recognition.md, snapping.md and hands.md).
# About eight minutes.
#   scripts/bench.sh            build, run, report
#   scripts/bench.sh --report   only rewrite the report from the last run's JSON
set -euo pipefail
cd "$(dirname "$0")/.."

out=build-bench/results
if [[ "${1:-}" != "--report" ]]; then
  cmake --preset bench >/dev/null
  cmake --build --preset bench -j 4
  mkdir -p "$out"
  run() {  # name, then the benchmark's own flags
    local name=$1
    shift
    echo "== $name"
    "build-bench/bin/${name}_bench" --benchmark_out="$out/$name.json" --benchmark_out_format=json \
      "$@"
  }
  run decode
  run receive --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
  run convert
  run e2e
  run idle_wait
  echo "== recognition (accuracy on the stroke generator, time per stroke)"
  build-bench/bin/recognition_figures | tee "$out/recognition.md"
  # The generator's hand against people's (explained in bench/results/hands.md), when the gesture
  # sets are at hand.
  strokes=${VORPIN_GESTURES:-../shared/strokes}
  if [[ -f "$strokes/unistroke-dev.json" && -f "$strokes/multistroke-dev.json" ]]; then
    echo "== gestures (the recogniser on gestures people drew; tuned on these people)"
    tuned=dollar1-01,dollar1-02,dollar1-03,mmg-10,mmg-11,mmg-12,mmg-41,mmg-58,mmg-61
    for set in unistroke-dev multistroke-dev; do
      build-bench/bin/recognition_eval "$strokes/$set.json" --tuned-on "$tuned"
      build-bench/bin/recognition_eval "$strokes/$set.json" --tuned-on "$tuned" --no-times
    done | tee "$out/gestures.md"
    echo "== snapping (strokes people meant to meet, drawn meeting)"
    {
      build-bench/bin/snapping_figures "$strokes/multistroke-dev.json"
      build-bench/bin/recognition_eval "$strokes/multistroke-dev.json" --tuned-on "$tuned" --snap
    } | tee "$out/snapping.md"
    echo "== hands (the stroke generator against gestures people drew)"
    build-bench/bin/hand_statistics "$strokes/unistroke-dev.json" \
      "$strokes/multistroke-dev.json" | tee "$out/hands.md"
  fi
fi
python3 bench/report.py "$out" bench/results
