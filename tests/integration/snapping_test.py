#!/usr/bin/env python3
"""A junction made in the sketch is still a junction in the document: pen strokes go through
drav-recognise (one drawing, snapped), dravpeer --sketch maps them through the plug-in's view, and
the plug-in reads them, converts conics to cubics and draws them with every point on a whole view
pixel. The end that was snapped must lie on the other stroke's drawn path within a pixel.

Run with the environment of exchange_test.py plus DRAV_RECOGNISE: snapping_test.py GROUP."""
import math
import os
import subprocess
import sys
import tempfile
import unittest

from exchange_test import Peer, run_host

RECOGNISE = os.environ.get("DRAV_RECOGNISE", "")
# The plug-in rounds every drawn point to a whole view pixel (zoom 1: one model unit).
PIXEL = 1.0


def pen(points):
    """A pen stroke through the points on the pixel grid, 16 ms apart."""
    return "[" + ", ".join("[%d, %d, %d]" % (round(x), round(y), 16 * i)
                           for i, (x, y) in enumerate(points)) + "]"


def straight(a, b, n=50):
    # A hand's wobble of under half a pixel across the line.
    return [(a[0] + (b[0] - a[0]) * i / n + 0.4 * math.sin(i), a[1] + (b[1] - a[1]) * i / n)
            for i in range(n + 1)]


def round_stroke(c, r, turns=1.05, n=140):
    return [(c[0] + r * math.cos(2 * math.pi * turns * i / n),
             c[1] + r * math.sin(2 * math.pi * turns * i / n)) for i in range(n + 1)]


def recognise(strokes, *flags):
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
        f.write('{"strokes": [%s]}' % ", ".join(pen(s) for s in strokes))
    try:
        done = subprocess.run([RECOGNISE, *flags, f.name], capture_output=True, text=True,
                              timeout=30)
    finally:
        os.unlink(f.name)
    if done.returncode != 0:
        raise RuntimeError(done.stderr)
    return done.stdout


def cubic(p0, p1, p2, p3, t):
    u = 1 - t
    return tuple(u * u * u * a + 3 * u * u * t * b + 3 * u * t * t * c + t * t * t * d
                 for a, b, c, d in zip(p0, p1, p2, p3))


def path_points(segments, steps=200):
    """Points along a host path: each pair of neighbouring segments is one cubic."""
    points = [tuple(segments[0]["anchor"])]
    for s, n in zip(segments, segments[1:]):
        for k in range(1, steps + 1):
            points.append(cubic(s["anchor"], s["handleAfter"], n["handleBefore"], n["anchor"],
                                k / steps))
    return points


def distance_to(q, points):
    best = math.inf
    for a, b in zip(points, points[1:]):
        dx, dy = b[0] - a[0], b[1] - a[1]
        dd = dx * dx + dy * dy
        t = 0 if dd == 0 else max(0, min(1, ((q[0] - a[0]) * dx + (q[1] - a[1]) * dy) / dd))
        best = min(best, math.hypot(a[0] + t * dx - q[0], a[1] + t * dy - q[1]))
    return best


def drawn(sketch):
    with Peer(sketch=sketch) as peer:
        run = run_host()
        status = peer.finish()
    return status, run


class SnappedSketchTest(unittest.TestCase):
    # (what, strokes in pen order, the stroke whose first point was drawn onto the one before)
    CASES = [
        ("a T: the stem stops 9 px short of its bar",
         [straight((100, 100), (300, 110)), straight((202, 114), (199, 260))]),
        ("a line stops 8 px short of a circle's side",
         [round_stroke((400, 330), 80), straight((430, 150), (413, 243))[::-1]]),
    ]

    def test_the_junction_holds_through_the_plug_in(self):
        for what, strokes in self.CASES:
            with self.subTest(what):
                gaps = {}
                for flags in ((), ("--no-snap",)):
                    status, run = drawn(recognise(strokes, *flags))
                    self.assertEqual(status, (0, ""))
                    self.assertEqual(run.boxes(), [])
                    paths = run.paths()
                    self.assertEqual(len(paths), 2)
                    gaps[flags] = distance_to(tuple(paths[1][0]["anchor"]), path_points(paths[0]))
                self.assertLessEqual(gaps[()], PIXEL)
                # The sketch left the gap: it is the snap that closes it.
                self.assertGreater(gaps[("--no-snap",)], 5 * PIXEL)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: snapping_test.py GROUP")
    unittest.main(argv=[sys.argv[0], "-v", sys.argv[1]])
