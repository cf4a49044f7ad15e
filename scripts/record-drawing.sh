#!/usr/bin/env bash
# Records the demo's drawing again: tests/browser/record_drawing.py draws a landscape on the
# sketch pad in headless Chromium while the plug-in waits, saves the strokes with the page's
# "Save strokes" into examples/pad-drawing.json and photographs the page into docs/pad.png; then
# draws it again on a phone-sized window (tests/browser/record_narrow.py) into
# docs/pad-narrow.png. Run it after the recogniser or the page changes; needs port 4910 free.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
(cd "$root" && cmake --preset native >/dev/null &&
  cmake --build --preset native -j 4 --target vorpin vorpin-host dravpad >/dev/null)
/usr/bin/python3 "$root/tests/browser/record_drawing.py" "$root/build/bin" \
  "$root/examples/pad-drawing.json" "$root/docs/pad.png"
exec /usr/bin/python3 "$root/tests/browser/record_narrow.py" "$root/build/bin" \
  "$root/docs/pad-narrow.png"
