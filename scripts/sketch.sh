#!/usr/bin/env bash
# Sketch for real: starts dravpad (DRAV on 127.0.0.1:4910 and the sketch page) and vorpin-host
# with the plug-in, and says which address to open. Each "Start DRAV" waits until you press Send
# on the page; the shapes land in the host's document, written to out/sketch.svg (and
# out/sketch-dump.json) when the host is done.
#
#   scripts/sketch.sh [--go N] [vorpin-host options, e.g. --zoom 2 --origin 0,300]
#
# --go N: run the command N times in one document [1]; --go 0: one command after another, each in
# a fresh document written as soon as it is drawn, until interrupted (Ctrl+C).
# VORPIN_BIN: a folder that already holds dravpad, vorpin-host and vorpin.aip (default: build
# them with the native preset). VORPIN_OUT: where to write [out/]. VORPIN_PAD_PORT: the page's
# port [8910] (0: any free port). Needs port 4910 free.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${VORPIN_OUT:-$root/out}

go=1
host_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --go)
      [ $# -ge 2 ] || { echo "sketch: --go needs a count" >&2; exit 2; }
      go=$2
      shift 2
      ;;
    --dump | --svg | --plugin)
      echo "sketch: $1 is chosen by this script" >&2
      exit 2
      ;;
    *)
      host_args+=("$1")
      shift
      ;;
  esac
done
case "$go" in '' | *[!0-9]*) echo "sketch: --go takes a whole number" >&2; exit 2 ;; esac

mkdir -p "$out"
bin=${VORPIN_BIN:-}
if [ -z "$bin" ]; then
  log=$out/build.log
  if ! (cd "$root" && cmake --preset native &&
    cmake --build --preset native -j 4 --target vorpin vorpin-host dravpad) >"$log" 2>&1; then
    tail -n 20 "$log" >&2
    echo "sketch: the build failed (log: $log); scripts/deps.sh installs what it needs" >&2
    exit 1
  fi
  bin=$root/build/bin
fi

# dravpad's first line of output names the page's address once both ports listen.
first_line=$out/.dravpad-started
rm -f "$first_line"
"$bin/dravpad" --http-port "${VORPIN_PAD_PORT:-8910}" >"$first_line" &
pad=$!
host=
stop() {
  [ -z "$host" ] || kill "$host" 2>/dev/null || true
  kill -INT "$pad" 2>/dev/null || true
  wait "$pad" 2>/dev/null || true
  rm -f "$first_line"
}
trap stop EXIT
trap 'exit 130' INT TERM
for _ in $(seq 200); do
  [ -s "$first_line" ] && break
  kill -0 $pad 2>/dev/null || { echo "sketch: dravpad did not start" >&2; exit 1; }
  sleep 0.05
done
url=$(grep -o 'http://[0-9.:]*/' "$first_line" || true)
[ -n "$url" ] || { echo "sketch: dravpad is not listening" >&2; exit 1; }
echo "Sketch pad: open $url in a browser, draw, then press Send."

# One run of the host: `count` commands, then the document is written.
run_host() {
  local count=$1 name=$2
  "$bin/vorpin-host" --plugin "$bin/vorpin.aip" --go "$count" --svg "$out/$name.svg" \
    --dump "$out/$name-dump.json" ${host_args[@]+"${host_args[@]}"} &
  host=$!
  local status=0
  wait "$host" || status=$?
  host=
  [ $status -eq 0 ] || { echo "sketch: vorpin-host failed ($status)" >&2; exit 1; }
  python3 - "$out/$name-dump.json" "$out/$name.svg" <<'PY'
import json, sys
dump = json.load(open(sys.argv[1]))
paths = len(dump["art"])
boxes = "; ".join(f'warning box "{b["text"]}"' for b in dump["boxes"]) or "no warning box"
print(f"Drew {paths} path{'' if paths == 1 else 's'}; {boxes}. Open {sys.argv[2]}")
PY
}

if [ "$go" -gt 0 ]; then
  run_host "$go" sketch
else
  echo "Choosing \"Start DRAV\" again after every Send; Ctrl+C to stop."
  while :; do run_host 1 sketch; done
fi
