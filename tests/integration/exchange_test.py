#!/usr/bin/env python3
"""Integration tests: vorpin-host, a plug-in module and dravpeer run as separate processes and
talk over real loopback sockets. Run one group: exchange_test.py GROUP (a TestCase class name).

Paths come from the environment that ctest sets: VORPIN_HOST, DRAVPEER, PROBE_MODULE,
VORPIN_MODULE (only when the plug-in is built) and VORPIN_SOURCE. VORPIN_CORPUS_DIR keeps what the
exchanges leave behind (corpus.py).
"""
import contextlib
import json
import math
import os
import re
import socket
import struct
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ET

import corpus

HOST = os.environ.get("VORPIN_HOST", "")
PEER = os.environ.get("DRAVPEER", "")
PROBE = os.environ.get("PROBE_MODULE", "")
MODULE = os.environ.get("VORPIN_MODULE", "")
SOURCE = os.environ.get("VORPIN_SOURCE", "")
SAMPLE = os.path.join(SOURCE, "examples", "sample-sketch.xml")
PAD_DRAWING = os.path.join(SOURCE, "examples", "pad-drawing.json")
SMALL_ARCS = os.path.join(SOURCE, "tests", "integration", "data", "small-arcs.xml")
DRAV_PORT = 4910
TWO_PI = "6.283185307179586"
WARNING_STYLE = 0x30


def f32(value):
    """The 32-bit float nearest to value, as the host stores model points."""
    return struct.unpack("f", struct.pack("f", value))[0]


class HostRun:
    def __init__(self, status, stderr, dump, svg):
        self.status, self.stderr, self.dump, self.svg = status, stderr, dump, svg

    def probe_lines(self, key):
        return [line.split()[2:] for line in self.stderr.splitlines()
                if line.startswith("probe: " + key + " ")]

    def paths(self):
        return [path["segments"] for path in self.dump["art"]]

    def anchors(self):
        return [[tuple(s["anchor"]) for s in path] for path in self.paths()]

    def boxes(self):
        return [(b["text"], b["owner"]) for b in self.dump["boxes"]]


def run_host(*args, plugin=None, env=None):
    record = corpus.start()
    with tempfile.TemporaryDirectory() as work:
        dump, svg = os.path.join(work, "dump.json"), os.path.join(work, "drawing.svg")
        done = subprocess.run([HOST, "--plugin", plugin or MODULE, "--dump", dump, "--svg", svg,
                               *args], capture_output=True, text=True, timeout=60,
                              env=dict(os.environ, **(env or {})))
        corpus.copy(record, "dump.json", dump)
        corpus.copy(record, "drawing.svg", svg)
        loaded = None
        if os.path.exists(dump):
            with open(dump) as f:
                loaded = json.load(f)
        text = None
        if os.path.exists(svg):
            with open(svg) as f:
                text = f.read()
        return HostRun(done.returncode, done.stderr, loaded, text)


class Peer:
    """dravpeer in the background; the first line it prints says it is listening."""

    def __init__(self, *args, reply=None, sketch=None, port=DRAV_PORT):
        self.record = corpus.start()
        self.work = tempfile.TemporaryDirectory()
        self.requests_file = os.path.join(self.work.name, "requests")
        command = [PEER, "--port", str(port), "--save-request", self.requests_file, *args]
        for option, text in (("--reply", reply), ("--sketch", sketch)):
            if text is not None:
                path = os.path.join(self.work.name, option[2:])
                with open(path, "w") as f:
                    f.write(text)
                command += [option, path]
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        text=True)
        first = self.process.stdout.readline()
        if not first.strip().isdigit():
            self.close()
            raise RuntimeError("dravpeer did not start: " + self.process.stderr.read())
        self.port = int(first)

    def finish(self, timeout=20):
        """Waits for the peer to serve its connections; its status and stderr."""
        status = self.process.wait(timeout=timeout)
        return status, self.process.stderr.read()

    def requests(self):
        with open(self.requests_file) as f:
            return f.read().splitlines()

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.process.stdout.close()
        self.process.stderr.close()
        corpus.copy(self.record, "requests.txt", self.requests_file)
        self.work.cleanup()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


# --- sketches in viewport pixels

def point(tag, x, y):
    return f'<{tag} x="{x}" y="{y}" z="0"/>'


def line(a, b):
    return f"<line>{point('start', *a)}{point('end', *b)}</line>"


def circle(center, radius, start="0", end=TWO_PI):
    return (f"<circle>{point('center', *center)}<radius>{radius}</radius>"
            f'<angles start="{start}" end="{end}"/></circle>')


def sketch(*shapes):
    return "<drav>" + "".join("<shape>" + "".join(s) + "</shape>" for s in shapes) + "</drav>"


def request_line(x=0, y=0, width=800, height=585, matrix=None, grid=None, factor=2):
    """A request as the plug-in writes it."""
    def attributes(m):
        return "".join(f' m{r}{c}="{m[r][c]:.16g}"' for r in range(4) for c in range(4))
    identity = [[1.0 if r == c else 0.0 for c in range(4)] for r in range(4)]
    return ('<?xml version="1.0" encoding="UTF-8" standalone="no"?><drav>'
            f'<viewport_information height="{height}" width="{width}" x="{x}" y="{y}"/>'
            '<model_space_information><viewport_space_to_model_space_mapping_matrix'
            f'{attributes(matrix or identity)}/><snapping_information>'
            f'<unit_grid_space_to_model_space_mapping_matrix{attributes(grid or identity)}/>'
            f'<derivational_scale_factor>{factor}</derivational_scale_factor>'
            '</snapping_information></model_space_information></drav>')


def insane_requests():
    """{name: (request, words its log line must hold)}: numbers that no view has."""
    good = request_line()
    scale = [[0.5, 0, 0, 10], [0, -0.5, 0, 500], [0, 0, 1, 0], [0, 0, 0, 1]]
    return {
        "m00 not a number": (good.replace('m00="1"', 'm00="nan"', 1), "m00 is not finite: 'nan'"),
        "m11 beyond a double": (good.replace('m11="1"', 'm11="1e309"', 1),
                                "m11 is not finite: '1e309'"),
        "a grid entry infinite": (request_line(grid=[[1, 0, 0, float("inf")]] + scale[1:]),
                                  "m03 is not finite"),
        "height -5": (request_line(height=-5), "height -5 is not from 1 to 100000"),
        "width 0": (request_line(width=0), "width 0 is not from 1 to 100000"),
        "width past 100000": (request_line(width=100001), "width 100001 is not from 1 to 100000"),
        "a singular matrix": (request_line(matrix=[[1, 2, 0, 0], [2, 4, 0, 0]] + scale[2:]),
                              "singular"),
        "a matrix of zeros": (request_line(matrix=[[0] * 4] * 4), "singular"),
        "a nearly singular matrix": (request_line(matrix=[[1, 0, 0, 0], [0, 1e-13, 0, 0]]
                                                  + scale[2:]), "singular"),
        "entries whose determinant overflows": (request_line(matrix=[[1e200, 0, 0, 0],
                                                                     [0, 1e200, 0, 0]]
                                                             + scale[2:]), "singular"),
        # Its 2x2 block is sound, but z of a point 400 pixels across would be infinite.
        "a depth row that overflows": (request_line(matrix=[[1, 0, 0, 0], [0, 1, 0, 0],
                                                            [1e308, 0, 1, 0], [0, 0, 0, 1]]),
                                       "too large to map a view (row 2)"),
        "an x row that overflows": (request_line(matrix=[[1, 0, 1e300, 1.7e308], [0, 1, 0, 0]]
                                                 + scale[2:]), "too large to map a view (row 0)"),
    }


def exchange(port, request):
    """Sends one request line; everything the peer sent back before closing."""
    record = corpus.start()
    with socket.create_connection(("127.0.0.1", port), timeout=20) as s:
        s.sendall(request.encode() + b"\n")
        received = b""
        while chunk := s.recv(4096):
            received += chunk
    corpus.keep(record, "reply.xml", received)
    return received.decode()


SIX_SUITES = ["AI Document View Suite", "AI Grid Suite", "AI Art Suite", "AI Path Suite",
              "AI Layer Suite", "AI Document Suite"]
START_UP_SUITES = ["AI Menu Suite", "AI Unicode String Suite", "SP Blocks Suite"]


def expected_acquisitions(messages):
    """Six suites per message other than "SP Access", the start-up suites once."""
    counts = {name: messages for name in SIX_SUITES}
    counts.update({name: 1 for name in START_UP_SUITES})
    return counts


# --- the host on its own, with the probe module

class HostTest(unittest.TestCase):
    def probe(self, *args, env=None):
        run = run_host(*args, plugin=PROBE, env=env)
        self.assertEqual(run.status, 0, run.stderr)
        return run

    def test_messages_menu_item_and_text_objects(self):
        run = self.probe()
        self.assertEqual([(r["caller"], r["selector"], r["result"]) for r in run.dump["results"]],
                         [("SP Interface", "Startup", 0), ("AI Menu", "AI Go", 0),
                          ("SP Interface", "Shutdown", 0), ("SP Access", "Unload", 0)])
        # The host's string equality answers the plug-in's comparisons.
        self.assertEqual([m[0] for m in run.probe_lines("message")], ["1", "0", "1", "0"])
        self.assertEqual(run.dump["menuItems"], [{"group": "View Utilities", "name": "DRAV",
                                                  "text": "Start DRAV", "options": 1}])
        self.assertEqual(run.probe_lines("menu"), [["0"]])
        disposed = run.probe_lines("dispose")[0]
        self.assertEqual(disposed[:2], ["0", "0"])
        self.assertNotEqual(disposed[2], "0", "a text object disposed twice")

    def test_view_model_rounds_as_the_design_says(self):
        cases = [
            ([], [(0, 600), (100, 600), (0, 500), (-3, 593)], [(13, 120), (10, 100)]),
            # lround rounds halves away from zero: 39.5 -> 40 and -0.5 -> -1
            (["--zoom", "2", "--origin", "10,500"],
             [(10, 500), (60, 500), (10, 450), (8.5, 496.5)], [(5, 40), (-1, -1)]),
            (["--zoom", "3"],
             [(0, 600), (f32(100 / 3), 600), (0, f32(600 - 100 / 3)), (-1, f32(600 - 7 / 3))],
             [(38, 359), (29, 299)]),
        ]
        for args, models, views in cases:
            with self.subTest(args=args):
                run = self.probe(*args)
                got = [(f32(float(h)), f32(float(v))) for rc, h, v in run.probe_lines("model")]
                self.assertEqual([rc for rc, *_ in run.probe_lines("model")], ["0"] * 4)
                self.assertEqual(got, [(f32(h), f32(v)) for h, v in models])
                self.assertEqual([(int(h), int(v)) for rc, h, v in run.probe_lines("view")], views)

    def test_grid_and_document_flag(self):
        cases = [([], ["0", "0", "0", "0", "0"], ["0", "0"]),
                 (["--grid", "72,8"], ["0", "1", "1", "72", "8"], ["0", "0"]),
                 (["--grid", "10,0", "--no-document"], ["0", "1", "1", "10", "0"], ["0", "1"])]
        for args, grid, flag in cases:
            with self.subTest(args=args):
                run = self.probe(*args)
                self.assertEqual(run.probe_lines("grid"), [grid])
                self.assertEqual(run.probe_lines("flag"), [flag])

    def test_unknown_handles_and_unused_slots_answer_errors(self):
        run = self.probe()
        [[first_view, other_view]] = run.probe_lines("views")
        self.assertEqual(first_view, "0")
        self.assertNotEqual(other_view, "0", "there is only view number 0")
        [refused] = run.probe_lines("refused")
        self.assertNotIn("0", refused, "null view, unused slot, null flag address")
        [[new_art, first, second, gap, bad_kind]] = run.probe_lines("art")
        self.assertEqual([new_art, first, second], ["0", "0", "0"])
        self.assertNotEqual(gap, "0", "a segment past the end of the path")
        self.assertNotEqual(bad_kind, "0", "an art kind the document does not hold")

    def test_art_reads_back_exactly_and_is_drawn(self):
        run = self.probe("--zoom", "2", "--origin", "10,500")
        [path] = run.paths()
        self.assertEqual(len(path), 2)
        self.assertEqual([s["flag"] for s in path], [1, 1])
        self.assertEqual([f32(v) for v in path[0]["handleAfter"]], [f32(0.1), 40.0])
        self.assertEqual([f32(v) for v in path[1]["handleBefore"]], [60.0, f32(0.1)])
        self.assertEqual(path[1]["anchor"], [100, 20])
        [drawn] = ET.fromstring(run.svg).findall("{http://www.w3.org/2000/svg}path")
        # Model (10, 20) is view pixel (0, 960) at zoom 2 from origin (10, 500).
        self.assertTrue(drawn.get("d").startswith("M0,960 C-19.8,920 100,999.8 180,960"),
                        drawn.get("d"))

    def test_boxes_are_recorded_with_their_owner(self):
        run = self.probe()
        self.assertEqual(run.dump["boxes"], [{"title": "probe", "text": "probe box",
                                              "style": WARNING_STYLE, "owner": "Illustrator"}])

    def test_posted_messages_are_counted_while_the_command_pumps(self):
        for posted in (0, 7):
            with self.subTest(posted=posted):
                run = self.probe("--post-during-wait", str(posted),
                                 env={"PROBE_PUMP": str(posted)})
                self.assertEqual(run.dump["postedMessagesReceived"], posted)

    def test_an_unavailable_suite_is_not_handed_out(self):
        run = self.probe("--without-suite", "AI Path Suite")
        self.assertIn("probe: cannot acquire AI Path Suite", run.stderr)
        self.assertNotIn("AI Path Suite", run.dump["acquisitions"])
        self.assertEqual(run.dump["art"], [])

    def test_bad_invocations_fail_with_one_line(self):
        missing = os.path.join(SOURCE, "no-such-module.aip")
        cases = [(["--zoom", "0"], 2), (["--window", "1,2,3"], 2), (["--go", "x"], 2),
                 (["--grid", "10"], 2), (["--bogus"], 2), (["--dump"], 2),
                 (["--plugin", missing], 1), (["--plugin", SAMPLE], 1)]
        for args, status in cases:
            with self.subTest(args=args):
                done = subprocess.run([HOST, "--plugin", PROBE, *args], capture_output=True,
                                      text=True, timeout=30)
                self.assertEqual(done.returncode, status)
                self.assertEqual(len(done.stderr.splitlines()), 1, done.stderr)
                self.assertTrue(done.stderr.startswith("vorpin-host: "))


# --- the peer on its own, on a port of its choosing

class PeerTest(unittest.TestCase):
    def test_sketch_lands_through_the_request_matrix(self):
        drawing = sketch([line((10, 20), (110, 20.5)), circle((300, 200), 50, "0.5", "2")],
                         ['<open_free_curve><bezier_curve>', point("control_point", -4, 8),
                          '</bezier_curve></open_free_curve>'])
        matrix = [[0.5, 0, 0, 10], [0, 0.5, 0, 500], [0, 0, 0.5, 0], [0, 0, 0, 1]]
        with Peer(sketch=drawing, port=0) as peer:
            reply = exchange(peer.port, request_line(matrix=matrix))
            self.assertEqual(peer.finish(), (0, ""))
        self.assertTrue(reply.endswith("\n") and reply.count("\n") == 1, repr(reply))
        shapes = ET.fromstring(reply).findall("shape")
        self.assertEqual(len(shapes), 2)
        points = [(e.tag, float(e.get("x")), float(e.get("y"))) for e in ET.fromstring(reply).iter()
                  if e.get("x") is not None]
        self.assertEqual(points, [("start", 15, 510), ("end", 65, 510.25), ("center", 160, 600),
                                  ("control_point", 8, 504)])
        self.assertEqual(float(shapes[0].find("circle/radius").text), 25)
        self.assertEqual(shapes[0].find("circle/angles").attrib, {"start": "0.5", "end": "2"})
        # The plug-in's reader takes points only as empty-element tags, shapes only as pairs.
        self.assertIn('<start x="15" y="510" z="0"/>', reply)
        self.assertIn("<shape><line>", reply)

    def test_requests_the_plug_in_would_not_send_get_no_reply(self):
        good = request_line()
        cases = {
            "not XML": good.replace("</drav>", ""),
            "no declaration": good[good.index("<drav>"):],
            "attributes out of order": good.replace('height="585" width="800"',
                                                    'width="800" height="585"'),
            "matrix element missing": re.sub(r"<unit_grid_space[^>]*/>", "", good),
            "a number that is not one": good.replace('m00="1"', 'm00="one"', 1),
            "factor with blanks": good.replace(">2<", "> 2<"),
            "blank between elements": good.replace("><model_space", "> <model_space"),
            "text in the viewport": good.replace('y="0"/>', 'y="0">0</viewport_information>'),
        }
        cases = {name: (request, "") for name, request in cases.items()}
        cases.update(insane_requests())
        for name, (request, words) in cases.items():
            with self.subTest(name), Peer(port=0) as peer:
                self.assertEqual(exchange(peer.port, request), "")
                status, stderr = peer.finish()
                self.assertEqual(status, 1)
                self.assertIn("dravpeer: bad request", stderr)
                self.assertIn(words, stderr)
                self.assertEqual(peer.requests(), [request])

    def test_reply_file_is_sent_without_its_line_feeds(self):
        with Peer("--count", "2", reply="<drav>\n<shape/>\r\n</drav>\n", port=0) as peer:
            self.assertEqual(exchange(peer.port, request_line()), "<drav><shape/>\r</drav>\n")
            self.assertEqual(exchange(peer.port, request_line(x=-8)), "<drav><shape/>\r</drav>\n")
            self.assertEqual(peer.finish()[0], 0)
            self.assertEqual(len(peer.requests()), 2)

    def test_bad_sketch_is_refused_at_start(self):
        for drawing in ("<drav><shape>", sketch([circle((1, 2), "abc")]),
                        sketch([line(("1x", 2), (3, 4))]), sketch([line(("inf", 2), (3, 4))]),
                        sketch([line((1, "nan"), (3, 4))]), sketch([circle((1, 2), "1e10")]),
                        sketch(["<line><start/><wobble/></line>"]), "<sketch></sketch>",
                        sketch(["<line/>"]).replace("<shape>", "<shape><shape>", 1)):
            with self.subTest(drawing), tempfile.NamedTemporaryFile("w", suffix=".xml") as f:
                f.write(drawing)
                f.flush()
                done = subprocess.run([PEER, "--port", "0", "--sketch", f.name],
                                      capture_output=True, text=True, timeout=30)
                self.assertEqual(done.returncode, 2)
                self.assertEqual(len(done.stderr.splitlines()), 1, done.stderr)


# --- the plug-in in the host, against the peer on port 4910

def one_line_reply():
    return sketch([line((10, 20), (110, 20))])


class WarningBoxTest(unittest.TestCase):
    def test_each_refusal_shows_its_box_and_draws_nothing(self):
        cases = [
            (["--no-document"], False, [("Unable to find document", "Illustrator")]),
            (["--minimised"], False, [("Unable to find document.", "OWL.Document")]),
            (["--no-view-window"], False, [("Unbale to find document", "none")]),
            (["--view-depth", "22"], False, [("Unbale to find document", "none")]),
            (["--window", "100,50,800,16"], False, [("Unbale to find document", "none")]),
            ([], False, [("Unable to start DRAV", "none")]),
            # The deepest generation the search looks at, and a view right under the main window.
            (["--view-depth", "21"], True, []),
            (["--view-depth", "1"], True, []),
        ]
        for args, with_peer, boxes in cases:
            peer = Peer(reply=one_line_reply()) if with_peer else contextlib.nullcontext()
            with self.subTest(args=args, peer=with_peer), peer:
                run = run_host(*args)
                if with_peer:
                    self.assertEqual(peer.finish(), (0, ""))
                self.assertEqual(run.status, 0, run.stderr)
                self.assertEqual(run.boxes(), boxes)
                for box in run.dump["boxes"]:
                    self.assertEqual((box["title"], box["style"]),
                                     ("DRAV information", WARNING_STYLE))
                self.assertEqual(len(run.paths()), 0 if boxes else 1)
                self.assertEqual(run.dump["results"][1], {"caller": "AI Menu",
                                                          "selector": "AI Go", "result": 0})


class RequestTest(unittest.TestCase):
    @staticmethod
    def matrix(element):
        return [[float(element.get(f"m{r}{c}")) for c in range(4)] for r in range(4)]

    def test_view_and_grid_reach_the_request(self):
        def scale(s):
            return [[s if r == c and r < 3 else float(r == c) for c in range(4)] for r in range(4)]
        cases = [
            ([], (585, 800, 100, 50), [[1, 0, 0, 0], [0, 1, 0, 600], [0, 0, 1, 0], [0, 0, 0, 1]],
             scale(50), "2", 'm00="50"'),
            (["--grid", "72,8"], None, None, scale(9), "8", 'm00="9"'),
            # The unit spacing is rounded to a 32-bit float before it is sent.
            (["--grid", "10,3"], None, None, scale(f32(10 / 3)), "3", 'm00="3.333333253860474"'),
            # No subdivisions would make the unit spacing infinite: the defaults stand in.
            (["--grid", "10,0"], None, None, scale(50), "2", 'm00="50"'),
            (["--zoom", "2", "--origin", "10,500", "--window", "-8,20,640,480"], (465, 640, -8, 20),
             [[0.5, 0, 0, 10], [0, 0.5, 0, 500], [0, 0, 0.5, 0], [0, 0, 0, 1]], scale(50), "2",
             'x="-8"'),
        ]
        for args, viewport, to_model, to_grid, factor, text in cases:
            with self.subTest(args=args), Peer() as peer:
                run = run_host(*args)
                self.assertEqual(peer.finish(), (0, ""))
                self.assertEqual(run.boxes(), [])
                [request] = peer.requests()
                root = ET.fromstring(request)
                info = root.find("viewport_information")
                if viewport:
                    self.assertEqual(tuple(int(info.get(k)) for k in ("height", "width", "x", "y")),
                                     viewport)
                if to_model:
                    got = self.matrix(root.find("model_space_information/"
                                                "viewport_space_to_model_space_mapping_matrix"))
                    for got_row, row in zip(got, to_model):
                        for g, e in zip(got_row, row):
                            self.assertAlmostEqual(g, e, places=9)
                snapping = root.find("model_space_information/snapping_information")
                grid = snapping.find("unit_grid_space_to_model_space_mapping_matrix")
                # Sixteen digits of a 32-bit float read back as that float.
                self.assertEqual([[f32(v) for v in row] for row in self.matrix(grid)], to_grid)
                self.assertEqual(snapping.find("derivational_scale_factor").text, factor)
                self.assertIn(text, request)


class ArtTest(unittest.TestCase):
    def test_each_shape_becomes_one_path_where_it_was_sketched(self):
        square_view = ["--zoom", "2", "--origin", "10,500"]
        circle_anchors = [(350, 400), (300, 350), (250, 400), (300, 450), (350, 400)]
        cases = [
            ("two strokes give two paths", [],
             sketch([line((10, 20), (110, 20))], [line((0, 0), (0, 100))]),
             [[(10, 580), (110, 580)], [(0, 600), (0, 500)]]),
            ("a line and a circle in one stroke give one path", [],
             sketch([line((10, 20), (110, 20)), circle((300, 200), 50)]),
             [[(10, 580), (110, 580)] + circle_anchors]),
            ("zoomed in", square_view, sketch([line((10, 20), (110, 20))]),
             [[(15, 490), (65, 490)]]),
            ("a reply without shapes draws nothing", [], "<drav></drav>", []),
        ]
        for name, args, drawing, anchors in cases:
            with self.subTest(name), Peer(sketch=drawing) as peer:
                run = run_host(*args)
                self.assertEqual(peer.finish(), (0, ""))
                self.assertEqual(run.boxes(), [])
                self.assertEqual(run.anchors(), anchors)
                self.assertEqual(len(ET.fromstring(run.svg).findall(
                    "{http://www.w3.org/2000/svg}path")), len(anchors))

    def test_small_arcs_end_on_their_rays_when_zoomed_in(self):
        # At zoom 16 the arcs' radii are a few model units and a view pixel is 1/16 of one.
        zoom, origin = 16, (20.5, 300.25)
        # A cut end lies within a pixel of its ray, on a cubic that leaves the conic by at most
        # 2.73e-4 of the radius (0.03 px at 100 px), and goes to the nearest whole view pixel.
        within = 1 + 0.03 + math.sqrt(0.5)
        shapes = ET.parse(SMALL_ARCS).getroot().findall("shape/*")
        with open(SMALL_ARCS) as f, Peer(sketch=f.read()) as peer:
            run = run_host("--zoom", str(zoom), "--origin", "%r,%r" % origin)
            self.assertEqual(peer.finish(), (0, ""))
        self.assertEqual(run.boxes(), [])
        paths = run.anchors()
        self.assertEqual(len(paths), len(shapes))
        for shape, anchors in zip(shapes, paths):
            centre = shape.find("center")
            cx, cy = float(centre.get("x")), float(centre.get("y"))
            rx = float(shape.findtext("radius") or shape.findtext("major_radius"))
            ry = float(shape.findtext("radius") or shape.findtext("minor_radius"))
            start, end = (float(shape.find("angles").get(k)) for k in ("start", "end"))

            def on_conic(angle):
                """Where the ray at `angle` meets the conic, in view pixels."""
                rho = 1 / math.hypot(math.cos(angle) / rx, math.sin(angle) / ry)
                return cx + rho * math.cos(angle), cy + rho * math.sin(angle)

            with self.subTest(shape=shape.tag, radius=rx, start=start, end=end):
                self.assertGreaterEqual(len(anchors), 2, "the arc is drawn")
                view = [((x - origin[0]) * zoom, (origin[1] - y) * zoom) for x, y in anchors]
                for h, v in view:
                    self.assertAlmostEqual(h, round(h), delta=1e-3)
                    self.assertAlmostEqual(v, round(v), delta=1e-3)
                if rx == ry:
                    for h, v in view:
                        self.assertLessEqual(abs(math.hypot(h - cx, v - cy) - rx), within)
                self.assertLessEqual(math.dist(view[0], on_conic(start)), within)
                self.assertLessEqual(math.dist(view[-1], on_conic(end)), within)

    def test_a_line_has_its_handles_on_its_ends(self):
        with Peer(sketch=sketch([line((10, 20), (110, 20))])) as peer:
            run = run_host()
            peer.finish()
        [path] = run.paths()
        for segment in path:
            self.assertEqual(segment["handleBefore"], segment["anchor"])
            self.assertEqual(segment["handleAfter"], segment["anchor"])
            self.assertEqual(segment["flag"], 1)


class MessageTest(unittest.TestCase):
    def test_acquisitions_rise_with_every_message_but_sp_access(self):
        cases = [
            (["--go", "0"], 2),
            (["--go", "2"], 4),
            (["--go", "0", "--send", "SP Interface:About"], 3),
            (["--go", "0", "--send", "AI Menu:Other"], 3),
            (["--go", "0", "--send", "SP Access:Reload", "--send", "SP Access:Other"], 2),
        ]
        for args, messages in cases:
            with self.subTest(args=args):
                run = run_host(*args)
                self.assertEqual(run.status, 0, run.stderr)
                self.assertEqual(run.dump["acquisitions"], expected_acquisitions(messages))
                self.assertEqual(len(run.dump["menuItems"]), 1)
                self.assertTrue(all(r["result"] == 0 for r in run.dump["results"]))
                if "--go" in args and args[args.index("--go") + 1] == "0":
                    # About, Shutdown, Unload, Reload and unknown messages do nothing.
                    self.assertEqual((run.dump["boxes"], run.dump["art"]), ([], []))

    def test_one_command_per_go(self):
        with Peer("--count", "2", sketch=one_line_reply()) as peer:
            run = run_host("--go", "2")
            self.assertEqual(peer.finish(), (0, ""))
            self.assertEqual(len(peer.requests()), 2)
        self.assertEqual(len(run.paths()), 2)
        self.assertEqual(run.dump["acquisitions"], expected_acquisitions(4))

    def test_host_windows_are_served_while_waiting(self):
        with Peer("--delay", "500", sketch=one_line_reply()) as peer:
            run = run_host("--post-during-wait", "5")
            peer.finish()
        self.assertEqual(run.dump["postedMessagesReceived"], 5)
        self.assertEqual(len(run.paths()), 1)

    def test_choosing_the_command_again_while_it_waits_is_refused(self):
        with Peer("--delay", "500", sketch=one_line_reply()) as peer:
            run = run_host("--post-during-wait", "3", "--go-during-wait")
            self.assertEqual(peer.finish(), (0, ""))
            self.assertEqual(len(peer.requests()), 1)
        gos = [r for r in run.dump["results"] if r["selector"] == "AI Go"]
        self.assertEqual(len(gos), 2)
        self.assertNotIn(("Unable to start DRAV", "none"), run.boxes())
        self.assertEqual(len(run.paths()), 1)

    def test_closing_the_host_while_it_waits_ends_the_command_quietly(self):
        # The main window is closed while DRAV still sketches: the command gives up at once,
        # without a box, and the host's own loop gets the quit with its exit code and stops.
        with Peer("--delay", "5000", sketch=one_line_reply()) as peer:
            run = run_host("--go", "2", "--close-during-wait", "9")
            peer.finish()
            self.assertEqual(len(peer.requests()), 1)
        self.assertEqual(run.status, 0, run.stderr)
        self.assertEqual(run.dump["quitExitCode"], 9)
        self.assertEqual([r["selector"] for r in run.dump["results"]],
                         ["Startup", "AI Go", "Shutdown", "Unload"])
        self.assertEqual((run.dump["boxes"], run.dump["art"]), ([], []))
        self.assertRegex(run.stderr, re.compile(HostilePeerTest.LOG.format("host quitting"), re.M))
        self.assertEqual(len(run.stderr.splitlines()), 1, run.stderr)

    def test_missing_suites(self):
        # Without the path suite the command ends before drawing; without the blocks suite the
        # start-up registers no menu item. Neither reaches the host as a failure.
        with Peer(sketch=one_line_reply()):
            run = run_host("--without-suite", "AI Path Suite")
        self.assertEqual(run.status, 0, run.stderr)
        self.assertEqual(run.dump["art"], [])
        run = run_host("--without-suite", "SP Blocks Suite", "--go", "0")
        self.assertEqual(run.dump["menuItems"], [])
        self.assertEqual(run.dump["results"][0]["result"], 0)


class HostilePeerTest(unittest.TestCase):
    LOG = r"^(?!/)\S*zekClientCom\.cpp\( \d+ \) : {}$"

    def test_unusable_replies_end_in_the_box_and_a_log_line(self):
        complete = one_line_reply()
        cases = [
            ("cut short", "<drav><shape>", [], "can't accept"),
            ("mismatched end tag", "<drav></shape>", [], "invalid date"),
            ("empty", "", [], "can't accept"),
            ("closed without a byte", "", ["--close-early"], "can't accept"),
            ("complete, then closed without a line feed", complete, ["--close-early"], None),
        ]
        for name, reply, args, message in cases:
            with self.subTest(name), Peer(*args, reply=reply) as peer:
                run = run_host()
                peer.finish()
                self.assertEqual(run.status, 0)
                if message is None:
                    self.assertEqual((run.boxes(), len(run.paths())), ([], 1))
                    continue
                self.assertEqual(run.boxes(), [("Unable to start DRAV", "none")])
                self.assertEqual(run.dump["art"], [])
                self.assertRegex(run.stderr, re.compile(self.LOG.format(re.escape(message)),
                                                        re.M))


class DemoTest(unittest.TestCase):
    def sample_shapes(self):
        return len(ET.parse(SAMPLE).getroot().findall("shape"))

    def test_sample_sketch_draws_every_shape(self):
        with open(SAMPLE) as f, Peer(sketch=f.read()) as peer:
            run = run_host()
            self.assertEqual(peer.finish(), (0, ""))
        self.assertEqual(run.boxes(), [])
        self.assertEqual(len(run.paths()), self.sample_shapes())
        self.assertTrue(all(len(path) >= 2 for path in run.paths()))
        # Everything lies on the view: model x 0..800, y 15..600 at the default view.
        for path in run.paths():
            for s in path:
                self.assertTrue(0 <= s["anchor"][0] <= 800 and 15 <= s["anchor"][1] <= 600, s)

    def test_main_job_writes_the_drawing_and_says_what_it_drew(self):
        with tempfile.TemporaryDirectory() as out:
            env = dict(os.environ, VORPIN_BIN=os.path.dirname(HOST), VORPIN_OUT=out)
            done = subprocess.run([os.path.join(SOURCE, "scripts", "demo.sh")], env=env,
                                  capture_output=True, text=True, timeout=120)
            self.assertEqual(done.returncode, 0, done.stderr)
            with open(os.path.join(out, "dump.json")) as f:
                paths = len(json.load(f)["art"])
            svg = ET.parse(os.path.join(out, "drawing.svg")).getroot()
            shapes = ET.parse(os.path.join(out, "sketch.xml")).getroot().findall("shape")
        # One path per recognised shape, each non-empty: strokes that met end to end are one.
        self.assertEqual(paths, len(shapes))
        self.assertTrue(all(len(shape) for shape in shapes))
        with open(PAD_DRAWING) as f:
            self.assertLessEqual(paths, len(json.load(f)["strokes"]))
        self.assertEqual(len(svg.findall("{http://www.w3.org/2000/svg}path")), paths)
        summary = done.stdout.strip().splitlines()
        self.assertEqual(len(summary), 1, done.stdout)
        self.assertIn(f"{paths} paths", summary[0])


if __name__ == "__main__":
    corpus.main("usage: exchange_test.py GROUP")
