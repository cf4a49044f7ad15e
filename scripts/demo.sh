#!/usr/bin/env bash
# The main job: a drawing recorded as pen strokes on the sketch pad (examples/pad-drawing.json)
# goes through the recogniser (drav-recognise) into a sketch, dravpeer answers "Start DRAV" with
# it, vorpin-host runs the command with the plug-in, and the drawing lands in out/ (drawing.svg,
# dump.json, sketch.xml, request.xml). Prints one line saying what was recognised and drawn.
#
# VORPIN_BIN: a folder that already holds vorpin-host, vorpin.aip, dravpeer and drav-recognise
# (default: build them with the native preset into build/bin). VORPIN_OUT: where to write [out/].
# VORPIN_STROKES: another strokes file to recognise and draw.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
strokes=${VORPIN_STROKES:-$root/examples/pad-drawing.json}
out=${VORPIN_OUT:-$root/out}
sketch=$out/sketch.xml

mkdir -p "$out"

bin=${VORPIN_BIN:-}
if [ -z "$bin" ]; then
  log=$out/build.log
  if ! (cd "$root" && cmake --preset native &&
    cmake --build --preset native -j 4 --target vorpin vorpin-host dravpeer drav-recognise) >"$log" 2>&1; then
    tail -n 20 "$log" >&2
    echo "demo: the build failed (log: $log); scripts/deps.sh installs what it needs" >&2
    exit 1
  fi
  bin=$root/build/bin
fi

# The pen strokes become shapes in view pixels, as the sketch pad would send them.
if ! "$bin/drav-recognise" "$strokes" >"$sketch"; then
  echo "demo: drav-recognise could not read $strokes" >&2
  exit 1
fi

# The plug-in always calls DRAV on 127.0.0.1:4910; the peer prints its port once it listens.
port_file=$out/.dravpeer-port
rm -f "$port_file"
"$bin/dravpeer" --port 4910 --sketch "$sketch" --save-request "$out/request.xml" >"$port_file" &
peer=$!
trap 'kill $peer 2>/dev/null || true' EXIT
for _ in $(seq 200); do
  [ -s "$port_file" ] && break
  kill -0 $peer 2>/dev/null || { echo "demo: dravpeer did not start" >&2; exit 1; }
  sleep 0.05
done
[ -s "$port_file" ] || { echo "demo: dravpeer is not listening" >&2; exit 1; }
rm -f "$port_file"

"$bin/vorpin-host" --dump "$out/dump.json" --svg "$out/drawing.svg"
# The host has returned, so the exchange is over; a peer still waiting was never called.
for _ in $(seq 100); do kill -0 $peer 2>/dev/null || break; sleep 0.05; done
if kill -0 $peer 2>/dev/null; then
  echo "demo: the plug-in did not call DRAV" >&2
elif ! wait $peer; then
  echo "demo: dravpeer refused the plug-in's request" >&2
fi
trap - EXIT
kill $peer 2>/dev/null || true

python3 - "$out" "$sketch" "$strokes" <<'PY'
import collections, json, sys, xml.etree.ElementTree as ET
out, sketch, strokes = sys.argv[1], sys.argv[2], sys.argv[3]
dump = json.load(open(out + "/dump.json"))
pen = len(json.load(open(strokes))["strokes"])
kinds = collections.Counter(p.tag for s in ET.parse(sketch).getroot().iter("shape") for p in s)
names = [("line", "line"), ("circle", "circle"), ("circular_arc", "circular arc"),
         ("ellipse", "ellipse"), ("elliptic_arc", "elliptic arc"),
         ("open_free_curve", "open free curve"), ("closed_free_curve", "closed free curve")]
def count(n, noun):
    return f"{n} {noun}{'' if n == 1 else 's'}"
sketched = ", ".join(count(kinds[tag], noun) for tag, noun in names if kinds[tag])
anchors = sum(len(a["segments"]) for a in dump["art"])
boxes = "; ".join(f'warning box "{b["text"]}"' for b in dump["boxes"]) or "no warning box"
print(f"Recognised {count(pen, 'pen stroke')} as {sketched}; drew "
      f"{count(len(dump['art']), 'path')} ({anchors} anchors); {boxes}. Open {out}/drawing.svg")
PY
