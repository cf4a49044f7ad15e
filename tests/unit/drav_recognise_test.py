#!/usr/bin/env python3
"""drav-recognise as a command: a good file, empty strokes, malformed files and numbers that are
not finite, files read within a bound of memory and a file too large for it, and the file's
strokes as one drawing (snapped, tidied, each rule on its flag, onto the grid of a saved request).
Usage: drav_recognise_test.py PATH_TO_DRAV_RECOGNISE"""
import math
import os
import resource
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

TOOL = sys.argv.pop(1) if len(sys.argv) > 1 else os.environ.get("DRAV_RECOGNISE", "")

LINE = "[[10, 10, 0], [60, 12, 16], [110, 10, 32]]"
# A full turn of radius 80 about (200, 200), a little overtraced.
CIRCLE = "[" + ", ".join("[%r, %r]" % (200 + 80 * math.cos(a / 20), 200 + 80 * math.sin(a / 20))
                         for a in range(0, 130)) + "]"


def run(text, *flags, address_limit=None):
    """The tool's outcome on a file holding `text`, with `flags`, within `address_limit` bytes of
    address space when given."""
    def limit():
        resource.setrlimit(resource.RLIMIT_AS, (address_limit, address_limit))

    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
        f.write(text)
    try:
        return subprocess.run([TOOL, *flags, f.name], capture_output=True, text=True, timeout=60,
                              preexec_fn=limit if address_limit else None)
    finally:
        os.unlink(f.name)


# A child's peak resident memory counts what it shared with its parent before it exec'd: a
# fresh, small interpreter starts the tool, so that this test's own strings do not count.
TRAMPOLINE = """
import os, sys
pid = os.fork()
if pid == 0:
    os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
    os.execv(sys.argv[1], sys.argv[1:])
_, status, usage = os.wait4(pid, 0)
print(os.waitstatus_to_exitcode(status), usage.ru_maxrss)
"""


def peak_kib(text):
    """(status, peak resident KiB) of the tool on a file holding `text`, its output dropped."""
    with tempfile.NamedTemporaryFile("w", suffix=".json") as f:
        f.write(text)
        f.flush()
        done = subprocess.run([sys.executable, "-c", TRAMPOLINE, TOOL, f.name],
                              capture_output=True, text=True, timeout=60, check=True)
        status, peak = done.stdout.split()
        return int(status), int(peak)


def sanitized():
    """Whether the tool runs under AddressSanitizer, which asks for terabytes of address space
    and holds memory back by design."""
    probe = subprocess.run([TOOL], capture_output=True, text=True,
                           env=dict(os.environ, ASAN_OPTIONS="help=1"))
    return "AddressSanitizer" in probe.stderr


def shapes(stdout):
    root = ET.fromstring(stdout)
    assert root.tag == "drav", root.tag
    return [[child.tag for child in shape] for shape in root.findall("shape")]


class Recognised(unittest.TestCase):
    # (what, file, the primitives of each shape)
    CASES = [
        ("a line and a circle in input order", '{"strokes": [%s, %s]}' % (LINE, CIRCLE),
         [["line"], ["circle"]]),
        ("no strokes", '{"strokes": []}', []),
        ("an empty stroke and a single point", '{"strokes": [[], [[3, 4, 5]]]}', [[], []]),
        ("a coordinate beyond a double", '{"strokes": [[[0, 0], [1e999, 5], [9, 9]], %s]}' % LINE,
         [[], ["line"]]),
        ("null, as a browser writes NaN", '{"strokes": [[[0, 0], [null, 5], [9, 9]]]}', [[]]),
        ("a time beyond a double", '{"strokes": [[[0, 0, 0], [5, 5, -1e999], [9, 9, 9]]]}', [[]]),
        ("other members are ignored", '{"version": 2, "strokes": [%s]}' % LINE, [["line"]]),
    ]

    def test_cases(self):
        for what, text, expected in self.CASES:
            with self.subTest(what):
                result = run(text)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stderr, "")
                self.assertEqual(shapes(result.stdout), expected)
                # Empty shapes keep start and end tags: the plug-in collects only those.
                self.assertNotIn("<shape/>", result.stdout)


class Refused(unittest.TestCase):
    # (what, file, words the message must hold)
    CASES = [
        ("not JSON", '{"strokes": [', "not JSON"),
        ("empty file", "", "not JSON"),
        ("NaN literal", '{"strokes": [[[NaN, 1]]]}', "not JSON"),
        ("no strokes member", '{"lines": []}', '"strokes"'),
        ("strokes not an array", '{"strokes": 3}', '"strokes"'),
        ("a stroke not an array", '{"strokes": [{}]}', "stroke 1"),
        ("a point of four numbers", '{"strokes": [[[1, 2, 3, 4]]]}', "stroke 1, point 1"),
        ("a point with a string", '{"strokes": [%s, [[1, "2"]]]}' % LINE, "stroke 2, point 1"),
        # Nothing is written before the whole file is read: a fault at its end leaves no output.
        ("a fault after a thousand good strokes",
         '{"strokes": [%s, [[1, 2], [3]]]}' % ", ".join([LINE] * 1000), "stroke 1001, point 2"),
        ("a file cut short after a thousand good strokes",
         '{"strokes": [%s, ' % ", ".join([LINE] * 1000), "not JSON"),
        ("two strokes members", '{"strokes": [], "strokes": [%s]}' % LINE, '"strokes"'),
        ("another member nested past any meaning",
         '{"other": %s, "strokes": []}' % ("[" * 20000 + "]" * 20000), "nested deeper"),
    ]

    def test_cases(self):
        for what, text, words in self.CASES:
            with self.subTest(what):
                result = run(text)
                self.assertNotEqual(result.returncode, 0)
                self.assertEqual(result.stdout, "")
                self.assertIn(words, result.stderr)
                self.assertTrue(result.stderr.startswith("drav-recognise: "), result.stderr)

    def test_a_file_too_large_for_memory_ends_in_a_message(self):
        if sanitized():
            self.skipTest("AddressSanitizer cannot run within an address-space limit")
        # Four million strokes of a point: more than 64 MiB of storage.
        result = run('{"strokes": [' + "[[1,2]]," * 4000000 + "[]]}", address_limit=64 << 20)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(result.stdout, "")
        self.assertRegex(result.stderr, r"^drav-recognise: .*: out of memory\n$")

    def test_missing_file_and_usage(self):
        missing = subprocess.run([TOOL, "/nonexistent/strokes.json"], capture_output=True, text=True)
        self.assertNotEqual(missing.returncode, 0)
        self.assertEqual(missing.stdout, "")
        self.assertIn("cannot be read", missing.stderr)
        usage = subprocess.run([TOOL], capture_output=True, text=True)
        self.assertNotEqual(usage.returncode, 0)
        self.assertIn("usage", usage.stderr)


def pen(a, b, n=50):
    """A straight pen stroke on the pixel grid, with a hand's wobble across it."""
    return "[" + ", ".join("[%d, %d, %d]" % (round(a[0] + (b[0] - a[0]) * i / n + 0.4 * math.sin(i)),
                                               round(a[1] + (b[1] - a[1]) * i / n), 16 * i)
                           for i in range(n + 1)) + "]"


def lines(stdout):
    """Each shape's lines as ((x0, y0), (x1, y1))."""
    def at(e):
        return (float(e.get("x")), float(e.get("y")))
    return [[(at(line.find("start")), at(line.find("end"))) for line in shape.findall("line")]
            for shape in ET.fromstring(stdout).findall("shape")]


class Drawing(unittest.TestCase):
    # A bar 3 degrees off the horizontal and a stem that stops 9 px short of it.
    BAR, STEM = pen((100, 100), (300, 110)), pen((202, 114), (199, 260))
    T = '{"strokes": [%s, %s]}' % (BAR, STEM)
    ALL_OFF = ("--no-snap", "--no-axis", "--no-met-lines")

    def shapes_of(self, text, *flags):
        result = run(text, *flags)
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        return result.stdout

    def test_the_stem_meets_its_bar_and_the_lines_lie_on_the_axes(self):
        (bar,), (stem,) = lines(self.shapes_of(self.T))
        self.assertEqual(bar[0][1], bar[1][1])
        self.assertEqual(stem[0][0], stem[1][0])
        self.assertEqual(stem[0][1], bar[0][1])

    def test_with_every_rule_off_each_stroke_is_as_recognised_alone(self):
        together = ET.fromstring(self.shapes_of(self.T, *self.ALL_OFF)).findall("shape")
        self.assertEqual(len(together), 2)
        for stroke, shape in zip((self.BAR, self.STEM), together):
            alone = ET.fromstring(self.shapes_of('{"strokes": [%s]}' % stroke, *self.ALL_OFF))
            alone = alone.find("shape")
            self.assertEqual(ET.tostring(shape), ET.tostring(alone))

    def test_each_flag_turns_its_own_rule_off(self):
        (bar,), (stem,) = lines(self.shapes_of(self.T, "--no-snap"))
        self.assertEqual(bar[0][1], bar[1][1])  # still tidied
        self.assertGreater(stem[0][1] - bar[0][1], 5)  # not snapped
        (bar,), (stem,) = lines(self.shapes_of(self.T, "--no-axis"))
        self.assertNotEqual(bar[0][1], bar[1][1])
        self.assertNotEqual(stem[0][0], stem[1][0])

    def test_the_grid_of_a_saved_request(self):
        # A view of one model unit a pixel (model y up) and a grid of 20: points on whole
        # multiples of 20 pixels.
        def request(grid):
            def matrix(name, m):
                return "<%s %s/>" % (name, " ".join('m%d%d="%r"' % (r, c, m[r][c])
                                                    for r in range(4) for c in range(4)))
            identity = [[float(r == c) for c in range(4)] for r in range(4)]
            return ('<?xml version="1.0" encoding="UTF-8" standalone="no"?><drav>'
                    '<viewport_information height="585" width="800" x="0" y="0"/>'
                    '<model_space_information>'
                    + matrix("viewport_space_to_model_space_mapping_matrix", identity)
                    + "<snapping_information>"
                    + matrix("unit_grid_space_to_model_space_mapping_matrix", grid)
                    + "<derivational_scale_factor>5</derivational_scale_factor>"
                    "</snapping_information></model_space_information></drav>\n")

        grid = [[20.0 * (r == c) if r < 3 else float(r == c) for c in range(4)] for r in range(4)]
        singular = [row[:] for row in grid]
        singular[1][1] = 0.0
        slanted = '{"strokes": [%s]}' % pen((102, 97), (298, 143))
        with tempfile.TemporaryDirectory() as work:
            files = {}
            for name, text in (("grid", request(grid)), ("singular", request(singular)),
                               ("not a request", "<drav/>\n")):
                files[name] = os.path.join(work, name)
                with open(files[name], "w") as f:
                    f.write(text)
            (line,), = lines(self.shapes_of(slanted, "--grid", files["grid"]))
            self.assertEqual(line, ((100, 100), (300, 140)))
            (line,), = lines(self.shapes_of(slanted))
            self.assertNotEqual(line, ((100, 100), (300, 140)))

            result = run(slanted, "--grid", files["singular"])
            self.assertEqual(result.returncode, 0)
            self.assertIn("not snapping to it", result.stderr)
            (line,), = lines(result.stdout)
            self.assertNotEqual(line[0], (100, 100))

            for flags in (("--grid", files["not a request"]),
                          ("--grid", os.path.join(work, "missing"))):
                result = run(slanted, *flags)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stdout, "")
                self.assertTrue(result.stderr.startswith("drav-recognise: "), result.stderr)

    def test_an_unknown_flag_is_a_usage_error(self):
        result = run(self.T, "--snap-harder")
        self.assertEqual(result.returncode, 2)
        self.assertEqual(result.stdout, "")
        self.assertIn("usage", result.stderr)


class Memory(unittest.TestCase):
    """The strokes are held compactly as the file streams in: memory stays within a few times
    the file, however its points are shared out among strokes. (A document tree once held 47
    times the file.)"""
    FACTOR = 4
    SLACK_KIB = 16 << 10  # the program itself, its buffers, the recogniser's work on a stroke

    def test_memory_stays_within_a_few_times_the_file(self):
        if sanitized():
            self.skipTest("AddressSanitizer holds freed memory back by design")
        long_stroke = ",".join("[%.2f,%.2f,%d]" % (400 + 300 * math.cos(i / 1e4),
                                                   300 + 200 * math.sin(i / 7e3), 8 * i)
                               for i in range(300000))
        cases = [
            ("a million strokes of one point", '{"strokes": [' + "[[1,2]]," * 1000000 + "[]]}"),
            ("a stroke of 300,000 points", '{"strokes": [[%s]]}' % long_stroke),
        ]
        for what, text in cases:
            with self.subTest(what):
                status, peak = peak_kib(text)
                self.assertEqual(status, 0)
                print(f"\n{what}: file {len(text) >> 10} KiB, peak {peak} KiB")
                self.assertLessEqual(peak, self.FACTOR * len(text) // 1024 + self.SLACK_KIB)


if __name__ == "__main__":
    unittest.main()
