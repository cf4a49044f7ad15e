#!/usr/bin/python3
"""Records the demo's drawing: a landscape drawn stroke by stroke on the sketch pad in headless
Chromium, with pointer actions at a hand's pace and a hand's wobble, saved with the page's own
"Save strokes" and photographed with its recognised shapes while the plug-in waits.

    record_drawing.py BIN_DIR STROKES_OUT PNG_OUT [SVG_OUT]

BIN_DIR holds dravpad, vorpin-host and vorpin.aip. The plug-in calls port 4910, so run it where
that port is free (scripts/record-drawing.sh does all of this).
"""
import math
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

import padpage
from padpage import Dravpad, PadPage, Path, arc, curve, pen_samples, polyline

SEED = 11
WOBBLE_PX = 0.9  # a steady hand's slow drift off the line it means
WOBBLE_PERIOD_PX = 90
WINDOW = (1120, 880)  # the page is shown about 145 pixels shorter than the window


def wobble(path, rng):
    """The path with a slow, smooth drift across it, different for every stroke."""
    phase, phase2 = rng.uniform(0, 2 * math.pi), rng.uniform(0, 2 * math.pi)
    points, along = [], 0.0
    for i, p in enumerate(path.points):
        if i:
            along += math.dist(p, path.points[i - 1])
        k = 2 * math.pi * along / WOBBLE_PERIOD_PX
        points.append((p[0] + WOBBLE_PX * math.sin(k + phase),
                       p[1] + WOBBLE_PX * math.sin(0.7 * k + phase2)))
    return Path(points, path.corners)


def cloud(cx, cy, rx, ry, bumps, start=0.0):
    """A closed wavy outline, drawn once round and a little past the start."""
    n = 240
    points = []
    for i in range(n + 12):
        a = start + 2 * math.pi * i / n
        r = 1 + 0.12 * math.cos(bumps * a)
        points.append((cx + rx * r * math.cos(a), cy + ry * r * math.sin(a)))
    return Path(points)


def landscape():
    """The strokes of the drawing, in drawing order, in pixels of an 800 by 585 view."""
    pi = math.pi
    return [
        # The ground, and a hill behind on the right.
        curve((10, 500), (160, 420), (330, 540), (480, 480), (600, 432), (700, 530), (790, 470)),
        arc((615, 470), 150, 80, pi, 2 * pi),
        # The house: walls in one stroke, the roof in another, the door, a round window.
        polyline((120, 300), (120, 462), (320, 462), (320, 300), (120, 300)),
        polyline((102, 306), (220, 212), (338, 306)),
        polyline((192, 462), (192, 382), (246, 382), (246, 462)),
        arc((276, 344), 22, 22, -pi / 2, 1.56 * pi),
        # A tree: the trunk's two sides, and its crown.
        polyline((448, 485), (448, 392)),
        polyline((478, 392), (478, 484)),
        arc((463, 330), 40, 72, pi / 2, 2.55 * pi),
        # The sun with a smile, and a few rays.
        arc((662, 112), 46, 46, pi, 3.05 * pi),
        arc((662, 106), 26, 26, 0.25 * pi, 0.75 * pi),
        polyline((662, 48), (662, 22)),
        polyline((720, 80), (744, 64)),
        polyline((726, 116), (756, 116)),
        polyline((604, 80), (580, 64)),
        # Two clouds.
        cloud(170, 92, 78, 30, 6, start=pi),
        cloud(420, 62, 58, 22, 5, start=pi),
        # A bird: two wings, one stroke.
        arc((352, 150), 18, 14, pi, 2 * pi).then(arc((388, 150), 18, 14, pi, 2 * pi)),
        # A path to the door.
        curve((219, 470), (150, 500), (300, 530), (226, 578)),
    ]


def main():
    if len(sys.argv) not in (4, 5):
        sys.exit(__doc__)
    bin_dir, strokes_out, png_out = sys.argv[1:4]
    svg_out = sys.argv[4] if len(sys.argv) == 5 else None
    rng = random.Random(SEED)
    downloads = tempfile.mkdtemp(prefix="dravpad-downloads-")
    pad = Dravpad(os.path.join(bin_dir, "dravpad"), port=4910)
    work = tempfile.mkdtemp(prefix="dravpad-record-")
    # A document grid, so that the picture shows the pad's grid; snapping onto it stays off, so
    # the strokes are recognised as in a document without one.
    host = subprocess.Popen([os.path.join(bin_dir, "vorpin-host"), "--grid", "100,4",
                             "--plugin", os.path.join(bin_dir, "vorpin.aip"),
                             "--svg", svg_out or os.path.join(work, "drawing.svg")],
                            stdout=subprocess.DEVNULL)
    driver = padpage.chromium(download_dir=downloads, window=WINDOW)
    try:
        page = PadPage(driver, pad.url)
        page.wait_waiting(True)
        strokes = landscape()
        for i, stroke in enumerate(strokes, 1):
            page.draw(pen_samples(wobble(stroke, rng)))
            kinds = page.wait_kinds(i)
            print(f"stroke {i}: {' + '.join(kinds[-1])}")
        page.click("save")
        saved = os.path.join(downloads, "drawing.json")
        deadline = time.monotonic() + padpage.WAIT_S
        while not os.path.exists(saved) and time.monotonic() < deadline:
            time.sleep(0.1)
        shutil.copyfile(saved, strokes_out)
        driver.save_screenshot(png_out)
        page.click("send")
        page.wait_waiting(False)
        if host.wait(timeout=padpage.WAIT_S) != 0:
            sys.exit("vorpin-host failed")
    finally:
        padpage.close_chromium(driver)
        if host.poll() is None:
            host.kill()
        pad.stop()
        shutil.rmtree(downloads, ignore_errors=True)
        shutil.rmtree(work, ignore_errors=True)
    print(f"recorded {len(strokes)} strokes in {strokes_out}, the page in {png_out}")


if __name__ == "__main__":
    main()
