#!/usr/bin/env python3
"""A junction made in the sketch is still a junction in the document: pen strokes go through
drav-recognise (one drawing, snapped), dravpeer --sketch maps them through the plug-in's view, and
the plug-in reads them, converts conics to cubics and draws them with every point on a whole view
pixel. The end that was snapped must lie on the other stroke's drawn path within a pixel; and a
corner snapped onto the document's grid, as the plug-in's request gives it, must land on that
grid point in the document within the half view pixel that the plug-in's rounding leaves.

Run with the environment of exchange_test.py plus DRAV_RECOGNISE: snapping_test.py GROUP."""
import math
import os
import subprocess
import tempfile
import unittest

import corpus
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
    record = corpus.start()
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
        f.write('{"strokes": [%s]}' % ", ".join(pen(s) for s in strokes))
    try:
        done = subprocess.run([RECOGNISE, *flags, f.name], capture_output=True, text=True,
                              timeout=30)
    finally:
        os.unlink(f.name)
    if done.returncode != 0:
        raise RuntimeError(done.stderr)
    corpus.keep(record, "sketch.xml", done.stdout)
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


def drawn(sketch, *host_args):
    with Peer(sketch=sketch) as peer:
        run = run_host(*host_args)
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


class GridSnapTest(unittest.TestCase):
    # A document grid of 72 points in 8 (a cell of 9 model units) at a zoom and origin that put
    # its points between whole view pixels.
    ZOOM, ORIGIN, CELL = 1.37, (13.21, 612.57), 9.0
    HOST = ("--grid", "72,8", "--zoom", str(ZOOM), "--origin", "%r,%r" % ORIGIN)
    # The rectangle's corners, as unit-grid points, and where the pen turned near each (pixels).
    CORNERS = [(12, 60), (40, 60), (40, 40), (12, 40)]
    AIMED = [(2.6, 2.3), (2.2, 2.7), (2.8, 2.0), (2.4, 2.5)]

    def pixel(self, i, j):
        """Where the host's view shows the model point of grid point (i, j)."""
        return ((self.CELL * i - self.ORIGIN[0]) * self.ZOOM,
                (self.ORIGIN[1] - self.CELL * j) * self.ZOOM)

    def request_file(self, work):
        with Peer(sketch="<drav></drav>") as peer:
            run_host(*self.HOST)
            self.assertEqual(peer.finish()[0], 0)
            path = os.path.join(work, "request.xml")
            with open(path, "w") as f:
                f.write(peer.requests()[0] + "\n")
        return path

    def errors(self, paths):
        """Each anchor's distance from its nearest grid point, along x and y (model units)."""
        return [max(abs(c - self.CELL * round(c / self.CELL)) for c in s["anchor"])
                for path in paths for s in path]

    def test_a_rectangle_lands_on_the_document_grid(self):
        pen_corners = [(x + dx, y + dy) for (x, y), (dx, dy) in
                       zip((self.pixel(*c) for c in self.CORNERS), self.AIMED)]
        sides = [straight(pen_corners[k], pen_corners[(k + 1) % 4], 40) for k in range(4)]
        cases = [
            ("one stroke around", [sum((side[:-1] for side in sides), []) + [pen_corners[0]]]),
            ("a stroke a side, each meeting the one before", sides),
        ]
        worst = 0.0
        with tempfile.TemporaryDirectory() as work:
            request = self.request_file(work)
            for what, strokes in cases:
                with self.subTest(what):
                    status, run = drawn(recognise(strokes, "--grid", request), *self.HOST)
                    self.assertEqual(status, (0, ""))
                    self.assertEqual(run.boxes(), [])
                    errors = self.errors(run.paths())
                    worst = max(worst, *errors)
                    self.assertLessEqual(max(errors), 0.5 / self.ZOOM)
                    corners = {(round(x / self.CELL), round(y / self.CELL))
                               for path in run.anchors() for x, y in path}
                    self.assertEqual(corners, set(self.CORNERS))
                    # Without the grid the corners stay where the pen turned, pixels off it.
                    _, run = drawn(recognise(strokes), *self.HOST)
                    self.assertGreater(max(self.errors(run.paths())), 1.5)
        print("\nworst distance of a snapped corner from its grid point: %.4f model units "
              "(half a view pixel: %.4f)" % (worst, 0.5 / self.ZOOM))


if __name__ == "__main__":
    corpus.main("usage: snapping_test.py GROUP")
