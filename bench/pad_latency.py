#!/usr/bin/python3
"""How soon the sketch page shows what the pen does, in headless Chromium with pen strokes driven
by WebDriver pointer actions, the view zoomed and panned and the pen's pressure varying:

- lift to shape: from the pen's lift (the pointerup event's time stamp) to the first canvas draw
  after dravpad's answer to that stroke, and to the start of the frame that shows it;
- move to ink: from each pen move (the event's time stamp) to the canvas draw of its ink, and
  to the start of the frame that shows it.

Each run draws STROKES strokes (lines, corners and arcs, a short pause between them, as a quick
hand draws) on a fresh dravpad and page; the drawing grows to STROKES strokes, so the last are
drawn over the whole of it. Each figure is given per run and as a range over the runs.

Usage: pad_latency.py BIN_DIR [--runs N] [--strokes N] [--before OLD_BIN_DIR] [--out FILE]

BIN_DIR holds dravpad. --before measures the dravpad (and so the page) of an earlier build in
the same runs, interleaved, with the view neither zoomed nor panned when that page has no camera
of its own. Runs on ports of its own (0). Needs Debian's python3-selenium and
chromium-driver; run with /usr/bin/python3.
"""
import argparse
import math
import os
import random
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "browser"))
import padpage  # noqa: E402
from padpage import Dravpad, PadPage, arc, pen_samples, polyline  # noqa: E402
from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.common.actions import interaction  # noqa: E402
from selenium.webdriver.common.actions.action_builder import ActionBuilder  # noqa: E402
from selenium.webdriver.common.actions.pointer_input import PointerInput  # noqa: E402
from selenium.webdriver.common.actions.wheel_input import ScrollOrigin  # noqa: E402

SEED = 30
WINDOW = (1280, 900)
PAUSE_MS = 150  # between one stroke's lift and the next one's touch
FRAME_MS = 1000 / 60

# Measures inside the page without changing it: the pen's lifts and moves are noted as they
# arrive (capturing, before the page's own listeners), dravpad's answers to strokes as the page
# reads them, and every draw on the pad's canvas, with the frame that follows it.
PROBE = r"""
(() => {
  const found = (window.__latency = { lifts: [], moves: [] });
  const lifts = []; // lifts whose strokes are not answered yet, in order
  let answered = null; // a lift whose stroke is answered and whose shape is not drawn yet
  let move = null; // the earliest pen move whose ink is not drawn yet
  let latest = -Infinity; // a move event repeats the raw update before it: counted once
  addEventListener('pointerup', (e) => {
    if (e.pointerType === 'pen') lifts.push({ t: e.timeStamp });
  }, true);
  for (const type of ['pointermove', 'pointerrawupdate']) {
    addEventListener(type, (e) => {
      if (e.pointerType !== 'pen' || !e.buttons || e.timeStamp <= latest) return;
      latest = e.timeStamp;
      if (move === null) move = e.timeStamp;
    }, true);
  }
  const fetch0 = window.fetch;
  window.fetch = async (path, options) => {
    const posting = String(path).endsWith('/strokes') && options && options.method === 'POST';
    const lift = posting ? lifts.find((l) => l.posted === undefined) : null;
    if (lift) lift.posted = performance.now();
    const response = await fetch0(path, options);
    if (posting) {
      const json0 = response.json.bind(response);
      response.json = async () => {
        const answer = await json0();
        if (lift && lifts[0] === lift) lifts.shift();
        if (lift && response.ok) {
          lift.answered = performance.now();
          answered = lift;
        }
        return answer;
      };
    }
    return response;
  };
  const stroke0 = CanvasRenderingContext2D.prototype.stroke;
  CanvasRenderingContext2D.prototype.stroke = function (...args) {
    const result = stroke0.apply(this, args);
    if (this.canvas.id !== 'pad') return result;
    const now = performance.now();
    const moved = move === null ? null : { t: move };
    for (const [seen, into] of [[answered, found.lifts], [moved, found.moves]]) {
      if (seen === null) continue;
      seen.drawn = now;
      requestAnimationFrame(() => {
        seen.frame = performance.now();
        into.push(seen);
      });
    }
    answered = null;
    move = null;
    return result;
  };
})();
"""


class EarlierPage(PadPage):
    """A page from before the person had a camera: the canvas stands for the view as it is."""

    def canvas_box(self):
        if self.driver.execute_script("return 'camera' in document.getElementById('pad').dataset"):
            return super().canvas_box()
        return self.driver.execute_script("""
            const c = document.getElementById('pad'), r = c.getBoundingClientRect();
            const ratio = window.devicePixelRatio || 1;
            return {left: r.left + c.clientLeft, top: r.top + c.clientTop,
                    width: c.clientWidth, height: c.clientHeight, viewWidth: c.width / ratio,
                    viewHeight: c.height / ratio, panX: 0, panY: 0, zoom: 1};""")


def plan(rng, box, page):
    """A stroke's samples in view pixels, within what the camera shows, and its pressures."""
    left, top = page.in_view(box, box["left"] + 20, box["top"] + 20)
    right, bottom = page.in_view(box, box["left"] + box["width"] - 20,
                                 box["top"] + box["height"] - 20)
    size = rng.uniform(30, min(right - left, bottom - top) / 3)
    x, y = rng.uniform(left + size, right - size), rng.uniform(top + size, bottom - size)
    kind = rng.choice(("line", "corner", "arc"))
    if kind == "line":
        a = rng.uniform(0, 2 * math.pi)
        path = polyline((x, y), (x + size * math.cos(a), y + size * math.sin(a)))
    elif kind == "corner":
        path = polyline((x, y), (x + size, y), (x + size, y + size * 0.8))
    else:
        start = rng.uniform(0, 2 * math.pi)
        path = arc((x, y), size / 2, size / 2, start, start + rng.uniform(1.5, 6.4))
    samples = pen_samples(path)
    # Pressure rises as the pen lands, holds with a tremor, and falls as it lifts.
    n = len(samples)
    pressures = [min(1.0, 0.2 + 0.6 * math.sin(math.pi * (i + 0.5) / n) + rng.uniform(-0.05, 0.05))
                 for i in range(n)]
    return samples, pressures


def draw(page, samples, pressures):
    box = page.canvas_box()
    pen = PointerInput(interaction.POINTER_PEN, "pen")
    actions = ActionBuilder(page.driver, mouse=pen)
    (x, y, _), rest = samples[0], samples[1:]
    sx, sy = page.on_screen(box, x, y)
    pen.create_pointer_move(duration=0, x=round(sx), y=round(sy), origin="viewport")
    pen.create_pointer_down(button=padpage.LEFT_BUTTON, pressure=pressures[0])
    for (x, y, ms), pressure in zip(rest, pressures[1:]):
        sx, sy = page.on_screen(box, x, y)
        pen.create_pointer_move(duration=round(ms), x=round(sx), y=round(sy), origin="viewport",
                                pressure=pressure)
    pen.create_pointer_up(padpage.LEFT_BUTTON)
    pen.create_pause(PAUSE_MS / 1000)
    actions.perform()


def one_run(dravpad, strokes, seed):
    rng = random.Random(seed)
    pad = Dravpad(dravpad)
    driver = padpage.chromium(window=WINDOW)
    try:
        driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": PROBE})
        page = EarlierPage(driver, pad.url)
        if driver.execute_script("return 'camera' in document.getElementById('pad').dataset"):
            move_camera(driver, page, page.canvas_box())
        box = page.canvas_box()
        for _ in range(strokes):
            draw(page, *plan(rng, box, page))
        # Every post is under way once the last lift is dispatched: done when none is left.
        page.wait(lambda d: page.body("data-busy") == "0", "the strokes were never all answered")
        time.sleep(0.3)  # the last frames
        found = driver.execute_script("return window.__latency;")
        found["zoom"] = box["zoom"]
        found["drawn"] = pad.get("/status")["strokes"]
        return found
    finally:
        padpage.close_chromium(driver)
        pad.stop()


def move_camera(driver, page, box):
    """Zoomed in about a point off the middle, then panned: the camera in use throughout."""
    ActionChains(driver).scroll_from_origin(
        ScrollOrigin.from_viewport(round(box["left"] + box["width"] * 0.4),
                                   round(box["top"] + box["height"] * 0.45)),
        0, -220).perform()
    page.wait(lambda d: page.canvas_box()["zoom"] > 1.3, "the wheel never zoomed")
    middle = PointerInput(interaction.POINTER_MOUSE, "mouse")
    builder = ActionBuilder(driver, mouse=middle)
    cx, cy = round(box["left"] + box["width"] / 2), round(box["top"] + box["height"] / 2)
    middle.create_pointer_move(duration=0, x=cx, y=cy, origin="viewport")
    middle.create_pointer_down(button=1)
    middle.create_pointer_move(duration=120, x=cx - 60, y=cy - 40, origin="viewport")
    middle.create_pointer_up(button=1)
    builder.perform()


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, max(0, math.ceil(p / 100 * len(ordered)) - 1))]


def figures(values):
    return {"median": statistics.median(values), "p95": percentile(values, 95),
            "max": max(values), "n": len(values)}


def summarise(run):
    lifts = run["lifts"]
    moves = run["moves"]
    return {
        "lift to shape drawn": figures([l["drawn"] - l["t"] for l in lifts]),
        "of which lift to post": figures([l["posted"] - l["t"] for l in lifts]),
        "of which dravpad's answer": figures([l["answered"] - l["posted"] for l in lifts]),
        "of which answer to draw": figures([l["drawn"] - l["answered"] for l in lifts]),
        "lift to its frame": figures([l["frame"] - l["t"] for l in lifts]),
        "move to ink drawn": figures([m["drawn"] - m["t"] for m in moves]),
        "move to its frame": figures([m["frame"] - m["t"] for m in moves]),
    }


def span(values, digits=1):
    low, high = min(values), max(values)
    if round(low, digits) == round(high, digits):
        return f"{low:.{digits}f}"
    return f"{low:.{digits}f}-{high:.{digits}f}"


def report(builds, strokes):
    """builds: [(name, runs, summaries)], the build measured first."""
    name, runs, summaries = builds[0]
    lines = [
        "# Sketch page latency",
        "",
        f"Measured by `bench/pad_latency.py` in headless Chromium (60 Hz frames, no GPU) on this "
        f"machine, {len(runs)} runs of {strokes} pen strokes each on a fresh dravpad and page, "
        f"the view zoomed to {runs[0]['zoom']:.2f}x by the wheel and panned by a middle-button "
        f"drag, the pen's pressure rising and falling along each stroke. Times in ms; each cell "
        f"is the range over the runs.",
        "",
    ]
    for name, runs, summaries in builds:
        rows = list(summaries[0].keys())
        lines += [f"## {name}", "", "| figure | median | p95 | max | samples a run |",
                  "|---|---|---|---|---|"]
        for row in rows:
            cells = [span([s[row][k] for s in summaries]) for k in ("median", "p95", "max")]
            counts = span([s[row]["n"] for s in summaries], 0)
            lines.append(f"| {row} | {' | '.join(cells)} | {counts} |")
        lines += ["", "Per run (median / p95 / max):", ""]
        for i, s in enumerate(summaries, 1):
            parts = [f"{row} {s[row]['median']:.1f} / {s[row]['p95']:.1f} / {s[row]['max']:.1f}"
                     for row in rows]
            lines.append(f"- run {i} ({runs[i - 1]['drawn']} strokes drawn): " + "; ".join(parts))
        lines.append("")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("bin_dir")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--strokes", type=int, default=200)
    parser.add_argument("--before")
    parser.add_argument("--out")
    args = parser.parse_args()
    builds = [("this build", args.bin_dir)]
    if args.before:
        builds.append(("the build before", args.before))
    found = {name: ([], []) for name, _ in builds}
    for i in range(args.runs):
        for name, bin_dir in builds:  # interleaved, so that the machine's load falls on both
            run = one_run(os.path.join(bin_dir, "dravpad"), args.strokes, SEED + i)
            found[name][0].append(run)
            found[name][1].append(summarise(run))
            print(f"{name}, run {i + 1}: " + ", ".join(
                f"{k} p95 {v['p95']:.1f} ms" for k, v in found[name][1][-1].items()), flush=True)
    text = report([(name, *found[name]) for name, _ in builds], args.strokes)
    print(text)
    if args.out:
        with open(args.out, "w") as f:
            f.write(text)


if __name__ == "__main__":
    main()
