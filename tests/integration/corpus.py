"""What the exchanges leave behind, kept for comparing before and after a change (opt-in).

With VORPIN_CORPUS_DIR set, every host dump and drawing, every peer's saved requests, every reply
read from a peer and every sketch that drav-recognise made for a peer is copied into that folder
as CLASS.METHOD.NN.KIND, where NN counts the test's recordings in the order the test starts them
(subtests share the test's count). Without it nothing is copied and the tests run as ever.
scripts/wire-corpus.py runs the tests this way and compares the folders.

A test file runs its group with main(), whose runner tells this module which test is running.
"""
import os
import shutil
import sys
import unittest

DIRECTORY = os.environ.get("VORPIN_CORPUS_DIR", "")

_test = None  # CLASS.METHOD of the running test
_count = 0


def start():
    """The path of the running test's next recording, less its kind; None when not recording."""
    global _count
    if not DIRECTORY or _test is None:
        return None
    _count += 1
    return os.path.join(DIRECTORY, "%s.%02d" % (_test, _count))


def copy(base, kind, source):
    """Keeps the file at `source` as recording `base`'s `kind`, when there is one to keep."""
    if base and os.path.exists(source):
        shutil.copyfile(source, base + "." + kind)


def keep(base, kind, data):
    """Keeps `data` (bytes or text, written as it is) as recording `base`'s `kind`."""
    if base:
        with open(base + "." + kind, "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode())


class _Result(unittest.TextTestResult):
    def startTest(self, test):
        global _test, _count
        _test, _count = ".".join(test.id().split(".")[-2:]), 0
        super().startTest(test)


class _Runner(unittest.TextTestRunner):
    resultclass = _Result


def main(usage):
    """Runs the group named on the command line, verbosely."""
    if len(sys.argv) != 2:
        sys.exit(usage)
    if DIRECTORY:
        os.makedirs(DIRECTORY, exist_ok=True)
    unittest.main(argv=[sys.argv[0], "-v", sys.argv[1]], testRunner=_Runner)
