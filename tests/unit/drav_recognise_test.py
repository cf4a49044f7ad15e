#!/usr/bin/env python3
"""drav-recognise as a command: a good file, empty strokes, malformed files and numbers that are
not finite. Usage: drav_recognise_test.py PATH_TO_DRAV_RECOGNISE"""
import math
import os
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


def run(text):
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
        f.write(text)
    try:
        return subprocess.run([TOOL, f.name], capture_output=True, text=True, timeout=30)
    finally:
        os.unlink(f.name)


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
    ]

    def test_cases(self):
        for what, text, words in self.CASES:
            with self.subTest(what):
                result = run(text)
                self.assertNotEqual(result.returncode, 0)
                self.assertEqual(result.stdout, "")
                self.assertIn(words, result.stderr)
                self.assertTrue(result.stderr.startswith("drav-recognise: "), result.stderr)

    def test_missing_file_and_usage(self):
        missing = subprocess.run([TOOL, "/nonexistent/strokes.json"], capture_output=True, text=True)
        self.assertNotEqual(missing.returncode, 0)
        self.assertEqual(missing.stdout, "")
        self.assertIn("cannot be read", missing.stderr)
        usage = subprocess.run([TOOL], capture_output=True, text=True)
        self.assertNotEqual(usage.returncode, 0)
        self.assertIn("usage", usage.stderr)


if __name__ == "__main__":
    unittest.main()
