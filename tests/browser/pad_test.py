#!/usr/bin/python3
"""Browser tier: dravpad, its page in headless Chromium driven by Selenium, and vorpin-host with
the plug-in running "Start DRAV" against it. Run one group: pad_test.py GROUP (a TestCase class).

Paths come from the environment that ctest sets: DRAVPAD, VORPIN_HOST, VORPIN_MODULE (all three
in one folder).
"""
import http.server
import json
import math
import os
import re
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import xml.etree.ElementTree as ET

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.actions import interaction
from selenium.webdriver.common.actions.wheel_input import ScrollOrigin

import padpage
from padpage import Dravpad, PadPage, arc, curve, pen_samples, polyline

DRAVPAD = os.environ.get("DRAVPAD", "")
HOST = os.environ.get("VORPIN_HOST", "")
MODULE = os.environ.get("VORPIN_MODULE", "")
SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
DRAV_PORT = 4910

# The host's view for these tests: view pixel (px, py) is model point (ox + px / z, oy - py / z).
ZOOM, ORIGIN = 2.0, (10.0, 700.0)
VIEW_ARGS = ["--zoom", "2", "--origin", "10,700"]
# How far a recognised point may lie from where the pen drew it: the pen lands on whole screen
# pixels, and fits smooth the rest.
NEAR_PX = 4.0
# What the page says before it sends nothing.
NOTHING_DRAWN = "Nothing is drawn: sending ends the drawing program's command with nothing drawn."


class Host:
    """vorpin-host running one "Start DRAV" in the background."""

    def __init__(self, *args):
        self.work = tempfile.TemporaryDirectory()
        self.dump_file = os.path.join(self.work.name, "dump.json")
        self.process = subprocess.Popen([HOST, "--plugin", MODULE, "--dump", self.dump_file,
                                         *VIEW_ARGS, *args],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                        text=True)

    def finish(self):
        """Waits for the command to end; the dump the host wrote."""
        status = self.process.wait(timeout=padpage.WAIT_S)
        stderr = self.process.stderr.read()
        if status != 0:
            raise AssertionError(f"vorpin-host ended with {status}: {stderr}")
        with open(self.dump_file) as f:
            return json.load(f)

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.process.stderr.close()
        self.work.cleanup()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def view_anchors(dump):
    """Every path's anchors, mapped back from model space to view pixels."""
    return [[((s["anchor"][0] - ORIGIN[0]) * ZOOM, (ORIGIN[1] - s["anchor"][1]) * ZOOM)
             for s in path["segments"]] for path in dump["art"]]


def distance_to_path(point, path):
    """How far `point` lies from the polyline through path.points."""
    best = math.inf
    for a, b in zip(path.points, path.points[1:]):
        ab = (b[0] - a[0], b[1] - a[1])
        length2 = ab[0] ** 2 + ab[1] ** 2
        t = 0.0 if length2 == 0 else max(0.0, min(1.0, ((point[0] - a[0]) * ab[0] +
                                                         (point[1] - a[1]) * ab[1]) / length2))
        best = min(best, math.dist(point, (a[0] + t * ab[0], a[1] + t * ab[1])))
    return best


class PadTestCase(unittest.TestCase):
    def start_pad(self, port=DRAV_PORT):
        pad = Dravpad(DRAVPAD, port=port)
        self.addCleanup(self.stop_pad, pad)
        return pad

    def stop_pad(self, pad):
        status, stderr = pad.stop()
        self.assertEqual(status, 0, stderr)


class PageTest(PadTestCase):
    """The page in Chromium, with the plug-in waiting on port 4910."""

    @classmethod
    def setUpClass(cls):
        cls.driver = padpage.chromium()

    @classmethod
    def tearDownClass(cls):
        padpage.close_chromium(cls.driver)

    def test_page_follows_the_plug_in_coming_and_going(self):
        pad = self.start_pad()
        page = PadPage(self.driver, pad.url)
        page.wait_waiting(False)
        self.assertIn("No plug-in is waiting", page.text("status"))
        self.assertFalse(page.enabled("send"))
        with Host() as host:
            page.wait_waiting(True)
            view = pad.get("/status")["view"]
            self.assertIn(f"its view is {view['width']} × {view['height']} pixels",
                          page.text("status"))
            box = page.canvas_box()
            self.assertEqual((box["viewWidth"], box["viewHeight"]), (view["width"], view["height"]))
            self.assertTrue(page.enabled("send"))
            # The plug-in gives up (the host is killed): the page stops offering to send.
            host.process.kill()
            page.wait_waiting(False)
            self.assertIn("No plug-in is waiting", page.text("status"))
            self.assertFalse(page.enabled("send"))

    def test_strokes_are_recognised_shown_and_sent_where_they_were_drawn(self):
        pad = self.start_pad()
        page = PadPage(self.driver, pad.url)
        line = polyline((100, 120), (320, 170))
        ring = arc((520, 300), 70, 70, -math.pi / 2, 1.55 * math.pi)  # a little overtraced
        corner = polyline((120, 300), (120, 480), (330, 480))
        stray = polyline((600, 100), (700, 150))
        with Host() as host:
            page.wait_waiting(True)

            # Clear and undo take strokes away, last first.
            page.draw(pen_samples(stray))
            self.assertEqual(page.wait_kinds(1), [["line"]])
            page.click("clear")
            self.assertEqual(page.wait_kinds(0), [])
            page.draw(pen_samples(line))
            page.draw(pen_samples(ring), pointer=interaction.POINTER_MOUSE)
            page.draw(pen_samples(corner))
            page.draw(pen_samples(stray))
            self.assertEqual(page.wait_kinds(4), [["line"], ["circle"], ["line", "line"], ["line"]])
            page.click("undo")
            self.assertEqual(page.wait_kinds(3), [["line"], ["circle"], ["line", "line"]])

            # The saved strokes are the pen's samples in view pixels, in drawing order.
            saved = pad.get("/strokes.json")["strokes"]
            self.assertEqual(len(saved), 3)
            for stroke, path in zip(saved, (line, ring, corner)):
                self.assertGreater(len(stroke), 10)
                times = [p[2] for p in stroke]
                self.assertEqual(times, sorted(times))
                self.assertLess(max(distance_to_path(p[:2], path) for p in stroke), 1.5)

            page.click("send")
            page.wait(lambda d: page.text("message") == "Sent 3 shapes to the plug-in.")
            dump = host.finish()
        self.assertEqual(dump["boxes"], [])
        self.assertEqual(page.wait_kinds(0), [])
        page.wait_waiting(False)

        [line_path, ring_path, corner_path] = view_anchors(dump)
        for got, drawn in zip(line_path, [(100, 120), (320, 170)]):
            self.assertLess(math.dist(got, drawn), NEAR_PX, line_path)
        self.assertGreaterEqual(len(ring_path), 4)
        for got in ring_path:
            self.assertLess(abs(math.dist(got, (520, 300)) - 70), NEAR_PX, ring_path)
        # Two lines drawn in one stroke: one path, the second line starting where the first ends.
        corners = [p for i, p in enumerate(corner_path) if i == 0 or p != corner_path[i - 1]]
        self.assertEqual(len(corners), 3, corner_path)
        for got, drawn in zip(corners, [(120, 300), (120, 480), (330, 480)]):
            self.assertLess(math.dist(got, drawn), NEAR_PX, corner_path)


    def test_a_t_is_drawn_meeting_and_undo_and_the_switch_let_it_be(self):
        pad = self.start_pad()
        page = PadPage(self.driver, pad.url)
        bar = polyline((200, 150), (420, 150))
        stem = polyline((310, 158), (310, 330))  # stops 8 px short of the bar

        def stem_start():
            return pad.get("/drawing")["strokes"][-1]["shape"]["primitives"][0]["points"][0]

        with Host() as host:
            page.wait_waiting(True)
            page.draw(pen_samples(bar))
            page.draw(pen_samples(stem))
            self.assertEqual(page.wait_kinds(2), [["line"], ["line"]])
            # The stem's end is on the bar (made exactly horizontal), as the page shows it.
            bar_y = pad.get("/drawing")["strokes"][0]["shape"]["primitives"][0]["points"][0][1]
            self.assertAlmostEqual(stem_start()[1], bar_y, places=6)

            # With the switch off, the same stem keeps its gap; Undo takes it away.
            page.click("snap")
            pad.wait_status(lambda status: status["snapping"] is False)
            page.draw(pen_samples(polyline((360, 158), (360, 330))))
            self.assertEqual(len(page.wait_kinds(3)), 3)
            self.assertGreater(stem_start()[1], 154)
            page.click("undo")
            page.wait_kinds(2)
            page.click("snap")
            pad.wait_status(lambda status: status["snapping"] is True)

            page.click("send")
            page.wait(lambda d: page.text("message") == "Sent 2 shapes to the plug-in.")
            dump = host.finish()
        [bar_path, stem_path] = view_anchors(dump)
        # The plug-in rounds every point to a whole view pixel: the junction holds within one.
        self.assertLessEqual(abs(stem_path[0][1] - bar_path[0][1]), 1.0, (bar_path, stem_path))
        self.assertLess(abs(stem_path[0][0] - 310), NEAR_PX, stem_path)


    def test_a_box_in_four_strokes_goes_as_one_path_and_undo_takes_its_last_side_back(self):
        pad = self.start_pad()
        page = PadPage(self.driver, pad.url)
        # A box a side at a time, each side a few pixels off and a little short of or past its
        # corners, as a hand draws one.
        sides = [polyline((200, 150), (418, 154)), polyline((423, 148), (421, 332)),
                 polyline((425, 329), (198, 333)), polyline((203, 336), (199, 152))]

        def box_paths(undo_last):
            with Host() as host:
                page.wait_waiting(True)
                for side in sides:
                    page.draw(pen_samples(side))
                page.wait_kinds(4)
                if undo_last:
                    page.click("undo")
                    page.wait_kinds(3)
                page.click("send")
                page.wait(lambda d: page.text("message") == "Sent 1 shape to the plug-in.")
                return view_anchors(host.finish())

        [box] = box_paths(False)
        corners = [p for i, p in enumerate(box) if i == 0 or p != box[i - 1]]
        self.assertEqual(len(corners), 5, box)
        self.assertEqual(corners[0], corners[-1])
        edges = [(b[0] - a[0], b[1] - a[1]) for a, b in zip(corners, corners[1:])]
        for a, b in ((edges[0], edges[2]), (edges[1], edges[3])):
            self.assertEqual(a[0] * b[1] - a[1] * b[0], 0, box)  # parallel, to the whole pixel
        self.assertEqual(edges[0][0] * edges[1][0] + edges[0][1] * edges[1][1], 0, box)

        # Undo takes the last side back with the joint it made: three sides, an open path.
        [open_box] = box_paths(True)
        corners = [p for i, p in enumerate(open_box) if i == 0 or p != open_box[i - 1]]
        self.assertEqual(len(corners), 4, open_box)
        self.assertNotEqual(corners[0], corners[-1])

    def test_a_reading_is_chosen_by_key_preview_or_tap_and_undo_and_redo_step_through(self):
        pad = self.start_pad()
        page = PadPage(self.driver, pad.url)
        # An S: its readings are a chain of arcs, one line and the free curve as drawn.
        s_curve = curve((100, 300), (100, 150), (300, 150), (300, 300), (300, 450), (500, 450),
                        (500, 300))
        bar = polyline((150, 530), (450, 530))

        def drawn(index):
            """A stroke's reading (from 1) and its primitives' kinds, as dravpad holds them."""
            stroke = pad.get("/drawing")["strokes"][index]
            return stroke["reading"], [p["kind"] for p in stroke["shape"]["primitives"]]

        def wait_drawn(index, reading):
            page.wait(lambda d: page.body("data-busy") == "0" and drawn(index)[0] == reading,
                      f"stroke {index} never came to be drawn as reading {reading}")
            self.assertEqual(drawn(index), (reading, kinds[reading - 1]))

        def wait_enabled(element_id):
            page.wait(lambda d: page.enabled(element_id), f"{element_id} was never offered")

        with Host() as host:
            page.wait_waiting(True)
            page.draw(pen_samples(s_curve))
            page.wait_kinds(1)
            s_id = pad.get("/drawing")["strokes"][0]["id"]
            readings = pad.get(f"/readings?id={s_id}")["readings"]
            kinds = [[p["kind"] for p in shape["primitives"]] for shape in readings]
            self.assertIn(["open_free_curve"], kinds)
            self.assertTrue(any(len(k) > 1 for k in kinds), kinds)
            # Offered beside the stroke, the first drawn.
            page.wait(lambda d: page.offered() is not None, "no readings were offered")
            self.assertEqual(page.offered(), [s_id, [[i + 1, k, i == 0]
                                                     for i, k in enumerate(kinds)]])
            self.assertEqual(drawn(0), (1, kinds[0]))

            # Key 2 where a French keyboard has it (the key says "é"), then a tap on the first
            # preview; the marks follow.
            page.press("Digit2", "é")
            wait_drawn(0, 2)
            page.wait(lambda d: [r[2] for r in page.offered()[1]][:2] == [False, True])
            page.tap_on('#readings .reading[data-reading="1"]')
            wait_drawn(0, 1)
            self.assertEqual(pad.get("/status")["strokes"], 1)

            # Undo and redo, by button and by key with Caps Lock on (the keys say "Z", "Y").
            # Each step waits for the page to know there is one to take (its buttons say so), as
            # a person would see before pressing; a slow dravpad may not have told it yet.
            for offered, step, expected in (
                    ("undo", lambda: page.click("undo"), 2),
                    ("redo", lambda: page.click("redo"), 1),
                    ("undo", lambda: page.press("KeyZ", "Z", ctrl=True), 2),
                    ("redo", lambda: page.press("KeyY", "Y", ctrl=True), 1),
                    ("undo", lambda: page.press("KeyZ", "Z", ctrl=True), 2),
                    ("redo", lambda: page.press("KeyZ", "Z", ctrl=True, shift=True), 1)):
                wait_enabled(offered)
                step()
                wait_drawn(0, expected)
            self.assertEqual(pad.post("/redo")[0], 409)  # each undo has been redone

            # A later stroke has its own offer; a tap near nothing draws and offers nothing; a
            # mouse's tap on the S offers its readings again, for key 3 to choose.
            page.draw(pen_samples(bar))
            page.wait_kinds(2)
            page.wait(lambda d: (page.offered() or [None])[0] != s_id)
            page.tap(650, 100)
            page.tap(200, 189, pointer=interaction.POINTER_MOUSE)  # by the top of its first bow
            page.wait(lambda d: (page.offered() or [None])[0] == s_id,
                      "a tap on the S never offered its readings")
            self.assertEqual(pad.get("/status")["strokes"], 2)
            target = kinds.index(["open_free_curve"]) + 1
            if target == 1:  # the free curve drawn at first: the line is what is wanted
                target = kinds.index(["line"]) + 1
            page.press(f"Numpad{target}", str(target))
            wait_drawn(0, target)
            chosen = pad.get("/drawing")["strokes"][0]["shape"]["primitives"]
            self.assertEqual(len(page.wait_kinds(2)), 2)

            page.click("send")
            page.wait(lambda d: page.text("message") == "Sent 2 shapes to the plug-in.")
            dump = host.finish()
        # The plug-in drew the reading chosen: a free curve's cubics, or a line's two ends.
        [s_path, _] = dump["art"]
        [primitive] = chosen
        points = primitive["points"]
        if primitive["kind"] == "line":
            expected = [(a, a, a) for a in points]
        else:
            cubics = [points[i:i + 4] for i in range(0, len(points) - 1, 3)]
            expected = [(cubics[0][0], cubics[0][0], cubics[0][1])]
            expected += [(c[3], c[2], n[1]) for c, n in zip(cubics, cubics[1:])]
            expected += [(cubics[-1][3], cubics[-1][2], cubics[-1][3])]
        self.assertEqual(len(s_path["segments"]), len(expected), s_path)

        def view(point):
            return ((point[0] - ORIGIN[0]) * ZOOM, (ORIGIN[1] - point[1]) * ZOOM)

        for segment, (anchor, before, after) in zip(s_path["segments"], expected):
            for name, want in (("anchor", anchor), ("handleBefore", before),
                               ("handleAfter", after)):
                self.assertLess(math.dist(view(segment[name]), want), 1.0, (name, segment))

    def test_send_with_nothing_drawn_asks_first(self):
        pad = self.start_pad()
        page = PadPage(self.driver, pad.url)
        with Host() as host:
            page.wait_waiting(True)
            for accept in (False, True):
                page.click("send")
                alert = page.wait(lambda d: d.switch_to.alert, "Send did not ask")
                self.assertEqual(alert.text, NOTHING_DRAWN)
                if accept:
                    alert.accept()
                else:
                    alert.dismiss()
                    time.sleep(0.5)  # a send made all the same would have been answered by now
                    self.assertEqual(pad.get("/status")["answered"], 0)
                    self.assertTrue(page.enabled("send"))
            page.wait(lambda d: page.text("message") == "Sent 0 shapes to the plug-in.")
            self.assertEqual(host.finish()["art"], [])

    def test_the_document_grid_is_drawn_and_a_rectangle_snaps_onto_it(self):
        pad = self.start_pad()
        page = PadPage(self.driver, pad.url)
        cell = 9  # a grid of 72 in 8

        def pixel(i, j, off=(0, 0)):
            """The view pixel of grid point (i, j), `off` pixels away."""
            return ((cell * i - ORIGIN[0]) * ZOOM + off[0], (ORIGIN[1] - cell * j) * ZOOM + off[1])

        # The plug-in's default grid cannot be told from a document's: hidden until asked for.
        with Host() as host:
            page.wait_waiting(True)
            page.wait(lambda d: page.body("data-grid") == "hidden")
            host.process.kill()
            page.wait_waiting(False)

        corners = [(15, 70), (30, 70), (30, 55), (15, 55)]
        aimed = [(2.5, 2), (2, 2.5), (3, 2), (2.5, 3)]
        pen = [pixel(*c, off) for c, off in zip(corners, aimed)]
        with Host("--grid", "72,8") as host:
            page.wait_waiting(True)
            page.wait(lambda d: page.body("data-grid") == "shown")
            # Halfway between two rows: on a line faintly, on a major line (every 8th) more
            # strongly, and nothing in the middle of a cell.
            minor = page.alpha(*pixel(20, 60, (0, cell)))
            major = page.alpha(*pixel(16, 60, (0, cell)))
            self.assertGreater(minor, 0)
            self.assertGreater(major, minor)
            self.assertEqual(page.alpha(*pixel(20, 60, (cell, cell))), 0)
            page.click("show-grid")
            page.wait(lambda d: page.body("data-grid") == "hidden")
            self.assertEqual(page.alpha(*pixel(16, 60, (0, cell))), 0)
            page.click("show-grid")

            page.click("snap-grid")
            pad.wait_status(lambda status: status["gridSnapping"] is True)
            page.draw(pen_samples(polyline(*pen, pen[0])))
            self.assertEqual(page.wait_kinds(1), [["line"] * 4])
            page.click("send")
            page.wait(lambda d: page.text("message") == "Sent 1 shape to the plug-in.")
            dump = host.finish()
        [rectangle] = dump["art"]
        # Every corner on its grid point, within the half view pixel that the plug-in rounds.
        for segment in rectangle["segments"]:
            for c in segment["anchor"]:
                self.assertLessEqual(abs(c - cell * round(c / cell)), 0.5 / ZOOM, segment)
        self.assertEqual({tuple(round(c / cell) for c in s["anchor"])
                          for s in rectangle["segments"]}, set(corners))


class ExchangeTest(PadTestCase):
    """dravpad and the plug-in on port 4910, the page's posts made directly."""

    def test_a_second_plug_in_waits_its_turn(self):
        pad = self.start_pad()
        stroke = {"points": [[10, 20, 0], [60, 20, 40], [110, 20, 80]]}
        with Host() as first:
            pad.wait_status(lambda s: s["waiting"])
            second = Host()
            self.addCleanup(second.close)
            # Its request is read at once; it waits behind the first.
            status = pad.wait_status(lambda s: s["requests"] == 2)
            self.assertEqual((status["waiting"], status["queued"]), (True, 1))
            self.assertEqual(pad.post("/strokes", json.dumps(stroke).encode())[0], 200)
            self.assertEqual(pad.send()[1]["sent"], 1)
            # The first has its shape; the second is served next, with a drawing of its own.
            status = pad.get("/status")
            self.assertEqual((status["waiting"], status["queued"]), (True, 0))
            self.assertEqual((status["answered"], status["strokes"]), (1, 0))
            self.assertEqual(pad.send()[1]["sent"], 0)
            self.assertEqual([len(path) for path in view_anchors(first.finish())], [2])
            self.assertEqual(second.finish()["art"], [])

    def test_sketch_command_wires_the_pad_to_the_host(self):
        with tempfile.TemporaryDirectory() as out:
            env = dict(os.environ, VORPIN_BIN=os.path.dirname(DRAVPAD), VORPIN_OUT=out,
                       VORPIN_PAD_PORT="0")
            script = subprocess.Popen([os.path.join(SOURCE, "scripts", "sketch.sh"), "--go", "1",
                                       *VIEW_ARGS], env=env, stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE, text=True)
            try:
                first = script.stdout.readline()
                self.assertRegex(first, r"^Sketch pad: open http://127\.0\.0\.1:\d+/ ")
                pad = Dravpad.at(first.split()[3].rstrip("/"))
                pad.wait_status(lambda s: s["waiting"])
                stroke = {"points": [[10, 20, 0], [60, 20, 40], [110, 20, 80]]}
                self.assertEqual(pad.post("/strokes", json.dumps(stroke).encode())[0], 200)
                self.assertEqual(pad.send()[1]["sent"], 1)
                stdout, stderr = script.communicate(timeout=padpage.WAIT_S)
            finally:
                if script.poll() is None:
                    script.kill()
                    script.communicate()
            self.assertEqual(script.returncode, 0, stderr)
            self.assertRegex(stdout, r"^Drew 1 path; no warning box\. Open ")
            with open(os.path.join(out, "sketch-dump.json")) as f:
                self.assertEqual(view_anchors(json.load(f)), [[(10, 20), (110, 20)]])
            self.assertTrue(os.path.exists(os.path.join(out, "sketch.svg")))

    def test_requests_the_plug_in_would_not_send_are_closed_unanswered(self):
        pad = self.start_pad(port=0)
        for request in (b"hello\n", b"<drav></drav>\n", b"\n"):
            with self.subTest(request), socket.create_connection(("127.0.0.1",
                                                                  pad.drav_port)) as s:
                s.sendall(request)
                s.settimeout(padpage.WAIT_S)
                self.assertEqual(s.recv(100), b"")
        self.assertEqual(pad.get("/status")["requests"], 0)


class RefusalTest(PadTestCase):
    """Whatever arrives at the page's endpoints, dravpad refuses it in words and carries on."""

    def test_bad_posts_are_refused_and_change_nothing(self):
        pad = self.start_pad(port=0)
        host_port = pad.url.rsplit(":", 1)[1]

        def points(*pts):
            return json.dumps({"points": list(pts)}).encode()

        line = points([1, 2, 0], [50, 60, 10])
        too_many = points(*([[i % 500, 1, i] for i in range(10001)]))
        cases = [
            ("not JSON", "/strokes", b"{points", {}, 400),
            ("not an object", "/strokes", b"[[1, 2], [3, 4]]", {}, 400),
            ("no points", "/strokes", b'{"pts": [[1, 2], [3, 4]]}', {}, 400),
            ("one point", "/strokes", points([1, 2]), {}, 400),
            ("a point of one number", "/strokes", points([1], [2, 3]), {}, 400),
            ("a point of four numbers", "/strokes", points([1, 2, 3, 4], [2, 3]), {}, 400),
            ("a coordinate that is text", "/strokes", points(["1", 2], [3, 4]), {}, 400),
            ("a coordinate beyond a double", "/strokes",
             b'{"points": [[1e999, 2], [3, 4]]}', {}, 400),
            ("a coordinate far off any view", "/strokes", points([1e6, 2], [3, 4]), {}, 400),
            ("a time that is text", "/strokes", points([1, 2, "0"], [3, 4, 1]), {}, 400),
            ("times running backwards", "/strokes", points([1, 2, 10], [3, 4, 5]), {}, 400),
            ("too many points", "/strokes", too_many, {}, 400),
            ("too large a body", "/strokes", b" " * (3 << 20), {}, 413),
            ("nothing to recognise", "/strokes", points([5, 5, 0], [5, 5, 1]), {}, 422),
            ("posted as a form", "/strokes", line, {"Content-Type": "text/plain"}, 415),
            ("from another site's page", "/strokes", line, {"Origin": "http://example.com"}, 403),
            ("through another host name", "/strokes", line,
             {"Host": f"drav.example:{host_port}"}, 403),
            ("without the page's token", "/strokes", line, {"X-Drav-Token": "0" * 32}, 403),
            ("a switch turned to a number", "/grid-snapping", b'{"on": 1}', {}, 400),
            ("undo with nothing drawn", "/undo", b"{}", {}, 409),
            ("send with no version", "/send", b"{}", {}, 400),
            ("send with no plug-in waiting", "/send", b'{"version": 0}', {}, 409),
            ("a stroke after a byte-order mark", "/strokes", b"\xef\xbb\xbf" + line, {}, 400),
            ("a stroke and a NUL", "/strokes", line + b"\0", {}, 400),
        ]
        for name, path, body, headers, expected in cases:
            with self.subTest(name):
                status, answer = pad.post(path, body, headers)
                self.assertEqual(status, expected, answer)
                self.assertIsInstance(answer["error"], str)
                self.assertEqual(pad.get("/drawing"), {"version": 0, "strokes": []})
        # Times may be missing, and a stroke may run off the canvas within bounds.
        self.assertEqual(pad.post("/strokes", points([-50, 2], [30, 4, None], [90, 6]))[0], 200)

    def test_the_drawing_holds_a_bounded_number_of_strokes(self):
        pad = self.start_pad(port=0)
        stroke = json.dumps({"points": [[10, 10], [60, 10]]}).encode()
        for _ in range(1000):
            self.assertEqual(pad.post("/strokes", stroke)[0], 200)
        status, answer = pad.post("/strokes", stroke)
        self.assertEqual(status, 409, answer)
        self.assertEqual(pad.get("/status")["strokes"], 1000)
        status, answer = pad.post("/clear")
        self.assertEqual((status, len(answer["removed"])), (200, 1000))
        self.assertEqual(pad.get("/drawing")["strokes"], [])


class AttackerPage:
    """A page of another origin on this machine (another port of 127.0.0.1), as any local
    program or site opened in the same browser may serve."""

    def __init__(self, page=b"<!DOCTYPE html><title>another origin</title><p>nothing to see"):

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(page)))
                self.end_headers()
                self.wfile.write(page)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class CrossOriginTest(PadTestCase):
    """Another origin's page posts to the pad as any page may: no-cors, as text, each body
    hiding a whole post of a stroke (token and all) at varied offsets. Nothing is drawn."""
    POSTS = 500

    @classmethod
    def setUpClass(cls):
        cls.driver = padpage.chromium()

    @classmethod
    def tearDownClass(cls):
        padpage.close_chromium(cls.driver)

    def test_no_cors_posts_from_another_origin_draw_nothing(self):
        pad = self.start_pad(port=0)
        attacker = AttackerPage()
        self.addCleanup(attacker.close)
        host = pad.url.split("//")[1]
        body = json.dumps({"points": [[10, 20, 0], [60, 20, 40], [110, 20, 80]]})
        # The token could not be read by that page; here it is given, so that only the framing
        # stands between the hidden post and the drawing.
        hidden = ("POST /strokes HTTP/1.1\r\n"
                  f"Host: {host}\r\nContent-Type: application/json\r\n"
                  f"X-Drav-Token: {pad.token()}\r\nContent-Length: {len(body)}\r\n\r\n{body}")
        self.driver.get(attacker.url)
        settled = self.driver.execute_async_script("""
            const [url, hidden, posts, done] = arguments;
            const all = [];
            for (let i = 0; i < posts; i += 1) {
              // Padding of every length within reach, so that whatever this browser's head
              // adds to it, one hidden post begins at byte 4096, where a first read of 4 KiB
              // ends.
              const padding = 'x'.repeat(4096 - 800 + i);
              all.push(fetch(url + '/strokes', {method: 'POST', mode: 'no-cors',
                                                body: padding + hidden + hidden}));
            }
            Promise.allSettled(all).then((results) => done(results.length));""",
                                               pad.url, hidden, self.POSTS)
        self.assertEqual(settled, self.POSTS)
        self.assertEqual(pad.get("/drawing"), {"version": 0, "strokes": []})
        # And the page itself still draws.
        self.assertEqual(pad.post("/strokes", body.encode())[0], 200)

    def test_a_page_that_frames_the_pad_cannot_click_for_the_person(self):
        pad = self.start_pad(port=0)
        for y in (100, 200):
            self.assertEqual(pad.post("/strokes", json.dumps(
                {"points": [[10, y, 0], [300, y, 80]]}).encode())[0], 200)
        # Where the pad's Clear button lies when the pad fills the window.
        self.driver.get(pad.url + "/")
        box = self.driver.execute_script(
            "const r = document.getElementById('clear').getBoundingClientRect();"
            "return [r.left, r.top, r.width, r.height];")
        # Another page of this machine lays the pad, all but invisible, over a decoy button
        # placed just there, and asks for a click on the decoy.
        decoy = (f"<!DOCTYPE html><title>prize</title><style>body{{margin:0}}"
                 f"iframe{{position:absolute;left:0;top:0;width:100%;height:100%;border:0;"
                 f"opacity:0.01;z-index:2}}#decoy{{position:absolute;left:{box[0]}px;"
                 f"top:{box[1]}px;width:{box[2]}px;height:{box[3]}px;z-index:1}}</style>"
                 f"<button id=decoy>Win a prize!</button><iframe src='{pad.url}/'></iframe>")
        attacker = AttackerPage(decoy.encode())
        self.addCleanup(attacker.close)
        self.driver.get(attacker.url)
        time.sleep(1.0)  # the frame's page, had it loaded, would have read its status by now
        ActionChains(self.driver).move_to_element(
            self.driver.find_element("id", "decoy")).click().perform()
        time.sleep(1.0)
        self.assertEqual(len(pad.get("/drawing")["strokes"]), 2)


PEN, TOUCH, MOUSE = interaction.POINTER_PEN, interaction.POINTER_TOUCH, interaction.POINTER_MOUSE
# The line under the canvas (the view's size, the page's message) is kept in the window.
UNDER_CANVAS_PX = 44
# The view before any plug-in says its size.
DEFAULT_VIEW = (800, 600)


def ink_error(stroke, path):
    """How far the farthest of a stroke's samples lies from the path it was drawn along."""
    return max(distance_to_path(p[:2], path) for p in stroke)


class TabletTest(PadTestCase):
    """The page as a tablet, a phone and a large screen show it: pen, fingers and mouse on one
    screen, the layout in windows from a phone's to a 4K screen's, and the picture saved."""

    @classmethod
    def setUpClass(cls):
        cls.downloads = tempfile.mkdtemp(prefix="dravpad-downloads-")
        cls.driver = padpage.chromium(download_dir=cls.downloads)

    @classmethod
    def tearDownClass(cls):
        padpage.close_chromium(cls.driver)
        subprocess.run(["rm", "-rf", cls.downloads], check=False)

    def open_page(self, width=1024, height=768, scale=1):
        pad = self.start_pad(port=0)
        self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": width, "height": height, "deviceScaleFactor": scale, "mobile": False})
        page = PadPage(self.driver, pad.url)
        self.addCleanup(self.driver.execute_cdp_cmd, "Emulation.clearDeviceMetricsOverride", {})
        return pad, page

    def test_every_control_is_on_the_screen_and_the_canvas_fills_its_room(self):
        for width, height in ((360, 640), (390, 844), (844, 390), (1024, 768), (2560, 1440)):
            with self.subTest(window=f"{width}x{height}"):
                _, page = self.open_page(width, height)
                page.wait(lambda d: "Looking" not in page.text("status"))
                # Each control's middle is in the window and is the control itself (or its
                # label): nothing covers it, nothing needs scrolling to.
                missed = self.driver.execute_script("""
                    const missed = [];
                    for (const c of document.querySelectorAll('#tools > *')) {
                      const r = c.getBoundingClientRect();
                      const x = r.left + r.width / 2, y = r.top + r.height / 2;
                      const hit = document.elementFromPoint(x, y);
                      if (r.left < 0 || r.top < 0 || r.right > innerWidth ||
                          r.bottom > innerHeight || !hit || !c.contains(hit))
                        missed.push(c.textContent.trim() + ' at ' + [r.left, r.top, r.right,
                                                                     r.bottom].join(','));
                    }
                    return missed;""")
                self.assertEqual(missed, [])
                box = page.canvas_box()
                room = self.driver.execute_script("""
                    const s = document.getElementById('sheet'), c = document.getElementById('pad');
                    return [s.clientWidth - (c.offsetWidth - c.clientWidth), innerWidth,
                            innerHeight, scrollY];""")
                room_width, window_width, window_height, _ = room
                # The view's aspect, to the CSS pixel the canvas is rounded to.
                self.assertLessEqual(abs(box["width"] * DEFAULT_VIEW[1] -
                                         box["height"] * DEFAULT_VIEW[0]), max(DEFAULT_VIEW))
                self.assertLessEqual(box["left"] + box["width"], window_width)
                bottom = box["top"] + box["height"] + UNDER_CANVAS_PX
                # As wide as the sheet, or as tall as the window leaves under the toolbar.
                self.assertTrue(box["width"] >= room_width - 1 or
                                abs(bottom - window_height) <= 3,
                                (box, room))
                self.assertLessEqual(bottom, window_height + 3)
                self.assertEqual((box["backingWidth"], box["backingHeight"]),
                                 (box["width"], box["height"]))

    def test_a_palm_under_the_pen_draws_nothing_and_the_pen_draws(self):
        pad, page = self.open_page()
        self.assertEqual(page.body("data-pen"), None)
        box = page.canvas_box()
        palm = [("at", *page.on_screen(box, 500, 450)), ("down", 0)]
        palm += [("move", *page.on_screen(box, 500 + 4 * i, 450 + 3 * i), 16) for i in range(30)]
        line = polyline((120, 150), (420, 260))
        pen = [None] * 8 + page.stroke_steps(pen_samples(line))
        page.act({"palm": (TOUCH, palm + [("up", 0)]), "pen": (PEN, pen)})
        page.wait_kinds(1)
        [stroke] = pad.get("/strokes.json")["strokes"]
        self.assertLess(ink_error(stroke, line), 1.5)
        # From now on a finger does not draw; the switch says so.
        self.assertFalse(self.driver.find_element("id", "touch-draws").is_selected())

    def test_fingers_pinch_and_pan_the_wheel_zooms_and_strokes_land_where_drawn(self):
        pad, page = self.open_page()
        # Before any pen, a finger draws.
        first = polyline((100, 100), (300, 100))
        page.draw(pen_samples(first), pointer=TOUCH)
        page.wait_kinds(1)
        page.tap(700, 550)  # a pen: fingers pan from now on
        page.wait(lambda d: page.body("data-pen") == "seen")

        box = page.canvas_box()
        cx, cy = box["left"] + box["width"] / 2, box["top"] + box["height"] / 2
        fixed = page.in_view(box, cx, cy)
        steps = 12

        def spread(sign):
            return [("at", cx + sign * 40, cy), ("down", 0)] + [
                ("move", cx + sign * (40 + 80 * i / steps), cy, 16) for i in range(1, steps + 1)
            ] + [("up", 0)]

        page.act({"one": (TOUCH, spread(-1)), "two": (TOUCH, spread(1))})
        box = page.canvas_box()
        self.assertAlmostEqual(box["zoom"], 3.0, delta=0.15)
        for got, want in zip(page.in_view(box, cx, cy), fixed):
            self.assertAlmostEqual(got, want, delta=1.0)

        # One finger drags the view along with it; nothing is drawn.
        page.act({"one": (TOUCH, [("at", cx, cy), ("down", 0), ("move", cx - 90, cy - 60, 150),
                                  ("up", 0)])})
        moved = page.canvas_box()
        scale = box["width"] / box["viewWidth"] * box["zoom"]
        self.assertAlmostEqual(moved["panX"] - box["panX"], 90 / scale, delta=0.5)
        self.assertAlmostEqual(moved["panY"] - box["panY"], 60 / scale, delta=0.5)

        # A stroke drawn zoomed in and panned lands in the view's pixels where it was drawn.
        x0, y0 = page.in_view(moved, cx - 100, cy - 60)
        zoomed = polyline((x0, y0), (x0 + 60, y0 + 25))
        page.draw(pen_samples(zoomed))
        self.assertEqual(len(page.wait_kinds(2)), 2)
        strokes = pad.get("/strokes.json")["strokes"]
        self.assertLess(ink_error(strokes[1], zoomed), 0.5)
        self.assertLess(ink_error(strokes[0], first), 1.5)

        # The wheel zooms about the mouse; a middle-button drag pans; neither draws.
        page.click("whole-view")
        box = page.canvas_box()
        x, y = box["left"] + box["width"] * 0.3, box["top"] + box["height"] * 0.6
        under = page.in_view(box, x, y)
        ActionChains(self.driver).scroll_from_origin(ScrollOrigin.from_viewport(round(x),
                                                                                round(y)),
                                                     0, -300).perform()
        page.wait(lambda d: page.canvas_box()["zoom"] > 1.2, "the wheel never zoomed")
        box = page.canvas_box()
        for got, want in zip(page.in_view(box, round(x), round(y)), under):
            self.assertAlmostEqual(got, want, delta=1.0)
        page.act({"mouse": (MOUSE, [("at", x, y), ("down", 1), ("move", x + 50, y + 20, 100),
                                    ("up", 1)])})
        panned = page.canvas_box()
        self.assertLess(panned["panX"], box["panX"])
        self.assertEqual(len(page.wait_kinds(2)), 2)

    def test_the_canvas_follows_the_page_scale_at_once(self):
        _, page = self.open_page(1024, 768, 1)
        # The browser's zoom: the same screen pixels, each CSS pixel 2 (1.5) of them.
        for scale in (2, 1.5, 1):
            with self.subTest(scale=scale):
                page.emulate(round(1024 / scale), round(768 / scale), scale)
                page.wait(lambda d: abs(page.canvas_box()["backingWidth"] -
                                        page.canvas_box()["width"] * scale) <= 1,
                          f"the canvas never took {scale} pixels per CSS pixel")
                box = page.canvas_box()
                self.assertLessEqual(abs(box["backingHeight"] - box["height"] * scale), 1)

    def test_save_picture_writes_the_clean_drawing_as_svg(self):
        pad, page = self.open_page()
        line = polyline((100, 120), (320, 170))
        ring = arc((520, 300), 70, 70, -math.pi / 2, 1.55 * math.pi)
        page.draw(pen_samples(line))
        page.draw(pen_samples(ring))
        self.assertEqual(page.wait_kinds(2), [["line"], ["circle"]])
        saved = os.path.join(self.downloads, "drawing.svg")
        if os.path.exists(saved):
            os.remove(saved)
        page.click("save-picture")
        page.wait(lambda d: os.path.exists(saved) and os.path.getsize(saved) > 0,
                  "the picture was never saved")
        time.sleep(0.2)
        svg = ET.parse(saved).getroot()
        ns = "{http://www.w3.org/2000/svg}"
        self.assertEqual((svg.get("width"), svg.get("height")), ("800", "600"))
        paths = svg.findall(f".//{ns}path")
        self.assertEqual([p.get("data-kinds") for p in paths], ["line", "circle"])
        # Each path as dravpad drew the shape: the line's two ends, the circle's cubics.
        drawn = pad.get("/drawing")["strokes"]
        for path, stroke in zip(paths, drawn):
            numbers = [float(n) for n in re.findall(r"-?[\d.]+(?:e-?\d+)?", path.get("d"))]
            points = [p for prim in stroke["shape"]["primitives"] for p in prim["points"]]
            # Joined primitives share their ends: each is written once.
            unique = [p for i, p in enumerate(points) if i == 0 or p != points[i - 1]]
            self.assertEqual(len(numbers), 2 * len(unique), path.get("d"))
            for got, want in zip(zip(numbers[::2], numbers[1::2]), unique):
                self.assertLess(math.dist(got, want), 1e-3)


class OutageTest(PadTestCase):
    """dravpad stops while the person draws, and starts again on the same port."""

    @classmethod
    def setUpClass(cls):
        cls.driver = padpage.chromium()

    @classmethod
    def tearDownClass(cls):
        padpage.close_chromium(cls.driver)

    def test_strokes_drawn_while_dravpad_is_down_are_posted_once_after_the_drawing(self):
        pad = self.start_pad(port=0)
        http_port = int(pad.url.rsplit(":", 1)[1])
        page = PadPage(self.driver, pad.url)
        # An S drawn as its second reading: the choice goes to the new dravpad too.
        s_curve = curve((100, 300), (100, 150), (300, 150), (300, 300), (300, 450), (500, 450),
                        (500, 300))
        page.draw(pen_samples(s_curve))
        page.wait_kinds(1)
        page.wait(lambda d: page.offered() is not None, "no readings were offered")
        page.press("Digit2", "2")
        page.wait(lambda d: pad.get("/drawing")["strokes"][0]["reading"] == 2)
        before = pad.get("/drawing")["strokes"][0]

        # dravpad stops half way through a stroke; another is drawn while it is down.
        during = polyline((120, 480), (420, 520))
        after = polyline((600, 100), (650, 400))
        samples = pen_samples(during)
        half = len(samples) // 2
        page.draw(samples[:half], up=False)
        self.stop_pad(pad)
        page.draw(samples[half:], down=False)
        page.draw(pen_samples(after))
        page.wait(lambda d: "2 strokes are kept" in page.text("message"),
                  "the page never said it kept the strokes")
        self.assertIn("cannot be reached", page.text("status"))
        self.assertNotIn("Error", page.text("message"))

        again = Dravpad(DRAVPAD, port=0, http_port=http_port)
        self.addCleanup(self.stop_pad, again)
        page.wait(lambda d: again.get("/status")["strokes"] == 3 and
                  page.body("data-busy") == "0", "the drawing never came to the new dravpad")
        page.wait(lambda d: "every kept stroke is drawn" in page.text("message"))
        self.assertIn("posted to it again", page.text("message"))
        strokes = again.get("/drawing")["strokes"]
        self.assertEqual(strokes[0]["reading"], 2)
        self.assertEqual(strokes[0]["shape"], before["shape"])
        saved = again.get("/strokes.json")["strokes"]
        self.assertLess(ink_error(saved[1], during), 1.5)
        self.assertLess(ink_error(saved[2], after), 1.5)
        self.assertEqual(len(page.kinds()), 3)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: pad_test.py GROUP")
    unittest.main(argv=[sys.argv[0], "-v", sys.argv[1]])
