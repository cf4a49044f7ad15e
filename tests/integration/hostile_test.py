#!/usr/bin/env python3
"""Hostile peers and endurance: whatever dravpeer's fault modes send, vorpin-host answers every
message, shows "Unable to start DRAV" where the exchange failed, draws nothing from a failed reply
and keeps serving its windows meanwhile; replies that ask for millions of segments are drawn up to
the bounds within a 32-bit address space. Run one group: hostile_test.py GROUP.

Paths come from the environment that ctest sets (see exchange_test.py). Under a sanitizer build
LeakSanitizer checks the host at its exit, so a leak fails the run through its exit status.
"""
import json
import os
import re
import resource
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import corpus  # noqa: E402
from exchange_test import (HOST, MODULE, TWO_PI, HostRun, Peer, circle, line,  # noqa: E402
                           run_host, sketch)

# The transport's bound on a reply line (BaseCom::kMaxLineBytes).
MAX_LINE_BYTES = 256 << 20
# The art builder's bounds: segments of one path (kMaxPathSegments) and of one reply
# (kMaxReplySegments).
MAX_PATH_SEGMENTS = 65536
MAX_REPLY_SEGMENTS = 1 << 21
# Set by the build when the programs run under AddressSanitizer, which cannot start within an
# address-space limit.
SANITIZED = os.environ.get("VORPIN_SANITIZED") == "1"
# Elements a reply may hold open at once (zek::kReplyBudget.openElements).
OPEN_ELEMENTS_BUDGET = 16384
NO_SESSION = ("Unable to start DRAV", "none")
LOG = r"^(?!/)\S*zekClientCom\.cpp\( \d+ \) : (invalid date|can't accept)$"
EVERY_MESSAGE = [("SP Interface", "Startup"), ("AI Menu", "AI Go"), ("SP Interface", "Shutdown"),
                 ("SP Access", "Unload")]

# A reply in model coordinates, as the peer sends it with --reply.
LINE_REPLY = sketch([line((10, 20), (110, 20))])
# NaN, infinities, zeros and values near the largest double, in a complete reply.
ODD_VALUES_REPLY = (
    "<drav>"
    '<shape><line><start x="nan" y="inf" z="-inf"/><end x="1e999" y="-1e999" z="0"/></line>'
    "</shape>"
    '<shape><circle><center x="10" y="10" z="0"/><radius>0</radius>'
    '<a start="0" end="6.283185307179586"/></circle></shape>'
    "<shape><ellipse><major_radius>1e308</major_radius><minor_radius>1e308</minor_radius>"
    '<a start="0" end="1e300"/></ellipse></shape>'
    '<shape><circular_arc><radius>1e300</radius><a start="-1e-300" end="3"/>'
    '<posture m00="1e300" m11="nan"/></circular_arc></shape>'
    '<shape><line><start x="0" y="0" z="0"/><end x="0" y="0" z="0"/></line></shape>'
    "</drav>")


class BackgroundHost:
    """vorpin-host running while the test acts on the peer."""

    def __init__(self, *args):
        self.record = corpus.start()
        self.work = tempfile.TemporaryDirectory()
        self.dump = os.path.join(self.work.name, "dump.json")
        self.process = subprocess.Popen([HOST, "--plugin", MODULE, "--dump", self.dump, *args],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def finish(self, timeout=60):
        stdout, stderr = self.process.communicate(timeout=timeout)
        corpus.copy(self.record, "dump.json", self.dump)
        dump = None
        if os.path.exists(self.dump):
            with open(self.dump) as f:
                dump = json.load(f)
        self.work.cleanup()
        return HostRun(self.process.returncode, stderr, dump, None), stdout


def peer_says(peer, timeout=60):
    """The next line the peer prints after its port; empty when it printed none in time."""
    timer = threading.Timer(timeout, peer.process.kill)
    timer.start()
    try:
        return peer.process.stdout.readline().strip()
    finally:
        timer.cancel()


class HostileCase(unittest.TestCase):
    def assert_answered(self, run):
        """The host ran to its end and every message it sent was answered with success."""
        self.assertEqual(run.status, 0, run.stderr[-2000:])
        self.assertEqual([(r["caller"], r["selector"], r["result"]) for r in run.dump["results"]],
                         [(c, s, 0) for c, s in EVERY_MESSAGE])

    def assert_failed(self, run):
        """The exchange failed: the box, one log line, nothing drawn."""
        self.assert_answered(run)
        self.assertEqual(run.boxes(), [NO_SESSION])
        self.assertEqual(run.dump["art"], [])
        self.assertEqual(len(re.findall(LOG, run.stderr, re.M)), 1, run.stderr[-2000:])

    def assert_drawn(self, run, anchors):
        self.assert_answered(run)
        self.assertEqual(run.boxes(), [])
        self.assertEqual(run.anchors(), anchors)


def line_anchors():
    """What LINE_REPLY draws in the default view, from a peer that behaves."""
    with Peer(reply=LINE_REPLY) as peer:
        run = run_host()
        peer.finish()
    return run.anchors()


class BrokenReplyTest(HostileCase):
    def test_closed_before_the_line_feed(self):
        for cut in (1, len(LINE_REPLY) // 2, len(LINE_REPLY) - 1):
            with self.subTest(cut=cut), Peer("--cut", str(cut), reply=LINE_REPLY) as peer:
                run = run_host()
                self.assertEqual(peer.finish()[0], 0)
                self.assert_failed(run)

    def test_garbage_bytes_are_refused(self):
        for seed in (1, 2, 3):
            with self.subTest(seed=seed), Peer("--garbage", "65536", "--seed", str(seed)) as peer:
                run = run_host()
                peer.finish()
                self.assert_failed(run)

    def test_nul_and_other_bytes_in_text_leave_the_drawing_as_it_was(self):
        expected = line_anchors()
        noise = bytes(b for b in range(256) if b not in b"<\n").decode("latin-1")
        cases = {
            "NUL bytes between and inside elements": LINE_REPLY.replace("><", ">\0<")
                                                               .replace('x="10"', 'x="10\0"'),
            "every byte but < before the document": noise + LINE_REPLY,
        }
        for name, reply in cases.items():
            with self.subTest(name), tempfile.NamedTemporaryFile("wb") as f:
                f.write(reply.encode("latin-1"))
                f.flush()
                with Peer("--reply", f.name):
                    run = run_host()
                self.assert_drawn(run, expected)

    def test_odd_values_draw_without_harm(self):
        with Peer(reply=ODD_VALUES_REPLY) as peer:
            run = run_host()
            self.assertEqual(peer.finish(), (0, ""))
        self.assert_answered(run)
        self.assertEqual(run.boxes(), [])
        paths = run.paths()
        self.assertEqual(len(paths), 5, "one path per shape")
        for path in paths:
            for segment in path:
                for key in ("anchor", "handleBefore", "handleAfter"):
                    self.assertTrue(all(v is not None for v in segment[key]), segment)
        # A line of NaN and infinite ends is still a line; a zero circle is five anchors on its
        # centre; a span of 1e300 radians is refused whole; a zero-length line is two anchors.
        self.assertEqual(len(paths[0]), 2)
        self.assertEqual(len(paths[1]), 5)
        self.assertEqual(len({tuple(s["anchor"]) for s in paths[1]}), 1)
        self.assertEqual(paths[2], [])
        self.assertEqual(len(paths[4]), 2)
        self.assertEqual(paths[4][0]["anchor"], paths[4][1]["anchor"])


class SlowPeerTest(HostileCase):
    POSTED = 100

    def test_a_stall_half_way_is_waited_out_with_the_windows_served(self):
        expected = line_anchors()
        with Peer("--stall", "1500", reply=LINE_REPLY) as peer:
            run = run_host("--post-during-wait", str(self.POSTED))
            self.assertEqual(peer_says(peer), "stalled")
            self.assertEqual(peer.finish(), (0, ""))
        self.assert_drawn(run, expected)
        self.assertEqual(run.dump["postedMessagesReceived"], self.POSTED)

    def test_a_peer_that_stalls_for_ever_leaves_the_host_responsive(self):
        with Peer("--stall", "forever", reply=LINE_REPLY) as peer:
            host = BackgroundHost("--post-during-wait", str(self.POSTED))
            self.assertEqual(peer_says(peer), "stalled")
            # Long enough for every posted message; the host waits all the while.
            time.sleep(2)
            self.assertIsNone(host.process.poll(), "the host gave up on its own")
            peer.process.kill()
            run, _ = host.finish()
        self.assert_failed(run)
        self.assertEqual(run.dump["postedMessagesReceived"], self.POSTED)

    def test_a_peer_that_never_reads_gets_the_whole_request(self):
        # The request as a behaving peer sees it; the one that never reads must find all of it,
        # with its line feed, waiting in its socket: the plug-in's send did not block.
        with Peer() as peer:
            run_host()
            peer.finish()
            [request] = peer.requests()
        with Peer("--never-read", "1500") as peer:
            host = BackgroundHost("--post-during-wait", str(self.POSTED))
            self.assertEqual(peer_says(peer), f"unread {len(request) + 1}")
            run, _ = host.finish()
            peer.finish()
        self.assert_failed(run)
        self.assertEqual(run.dump["postedMessagesReceived"], self.POSTED)


class HugeReplyTest(HostileCase):
    def test_a_reply_longer_than_the_bound_is_refused(self):
        with Peer("--flood", str(MAX_LINE_BYTES + 1)) as peer:
            run = run_host()
            said = peer_says(peer)
            peer.finish()
        self.assert_failed(run)
        self.assertRegex(said, r"^sent \d+ ")
        self.assertIn("can't accept", run.stderr)

    def test_a_million_nested_elements(self):
        # As deep as the budget of open elements allows (the reply itself opens three: drav,
        # shape, line) is drawn; a million levels is refused like an over-long reply, complete or
        # left open.
        with Peer("--nest", str(OPEN_ELEMENTS_BUDGET - 3), reply=LINE_REPLY) as peer:
            run = run_host()
            peer.finish()
        self.assert_drawn(run, line_anchors())
        nest = 1000000
        for cut in ([], ["--cut", str(3 * nest)]):
            with Peer("--nest", str(nest), *cut, reply=LINE_REPLY) as peer:
                run = run_host()
                peer.finish()
            self.assert_failed(run)
            self.assertIn("can't accept", run.stderr)


def measuring_env():
    """The environment for a host whose memory is measured. AddressSanitizer holds freed blocks
    back for a while, which would make memory grow by design and count in the peak; without that
    hold it measures like any build. Other builds ignore the option."""
    options = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "quarantine_size_mb=0"]))
    return dict(os.environ, ASAN_OPTIONS=options)


def measured_host(*args, address_limit=None, timeout=300):
    """vorpin-host run to its end with one command, within `address_limit` bytes of address space
    when given: (HostRun, its peak resident KiB by the end of the command, seconds)."""
    def limit():
        resource.setrlimit(resource.RLIMIT_AS, (address_limit, address_limit))

    kept = corpus.start()
    with tempfile.TemporaryDirectory() as work:
        record = os.path.join(work, "dump.json")
        start = time.monotonic()
        done = subprocess.run([HOST, "--plugin", MODULE, "--dump", record, "--report-resources",
                               "1", *args], capture_output=True, text=True, timeout=timeout,
                              preexec_fn=limit if address_limit else None, env=measuring_env())
        seconds = time.monotonic() - start
        corpus.copy(kept, "dump.json", record)
        loaded = None
        if os.path.exists(record):
            with open(record) as f:
                loaded = json.load(f)
        found = resources(done.stdout)
        peak = found[1][2] if 1 in found else None
        return HostRun(done.returncode, done.stderr, loaded, None), peak, seconds


class ManyTurnReplyTest(HostileCase):
    """Conics of many turns ask for far more segments than their bytes suggest: a few hundred
    kilobytes of reply once held gigabytes, or wrote millions of segments into the document."""
    TURNS = 1024
    ANCHORS = 4 * TURNS + 1  # one path anchor per quarter leg, and the start
    ADDRESS_LIMIT = 2 << 30  # what a 32-bit host has
    # Peak memory allowed: the host before any reply, a few times the reply, the segments the
    # substitute host keeps in its document (28 bytes each, in vectors that grow by doubling).
    BASE_KIB = 64 << 10
    REPLY_FACTOR = 8
    SEGMENT_BYTES = 64

    def circle(self):
        return circle((100, 300), 40, "0", repr(self.TURNS * float(TWO_PI)))

    def cases(self):
        whole = MAX_REPLY_SEGMENTS // self.ANCHORS
        return [
            ("4,000 circles in one shape", sketch([self.circle()] * 4000), [MAX_PATH_SEGMENTS]),
            ("2,000 shapes of one circle", sketch(*[[self.circle()]] * 2000),
             [self.ANCHORS] * whole + [MAX_REPLY_SEGMENTS - whole * self.ANCHORS]),
        ]

    def test_drawn_up_to_the_bounds_within_a_32_bit_address_space(self):
        limit = None if SANITIZED else self.ADDRESS_LIMIT
        for name, reply, segments in self.cases():
            with self.subTest(name), Peer(reply=reply) as peer:
                run, peak, seconds = measured_host(address_limit=limit)
                peer.finish()
                self.assert_answered(run)
                self.assertEqual(run.boxes(), [])
                self.assertEqual([len(path) for path in run.paths()], segments)
                self.assertIsNotNone(peak, "the host reported no peak")
                drawn = sum(segments)
                print(f"\n{name}: reply {len(reply)} bytes, {drawn} segments, peak {peak} KiB "
                      f"({peak * 1024 / len(reply):.0f} times the reply), {seconds:.2f} s")
                self.assertLessEqual(peak, self.BASE_KIB + self.REPLY_FACTOR * len(reply) // 1024
                                     + drawn * self.SEGMENT_BYTES // 1024)

    def test_running_out_of_memory_is_never_a_silent_success(self):
        if SANITIZED:
            self.skipTest("AddressSanitizer cannot run within an address-space limit")
        # A shape, then more elements outside any shape than a reply tree within 2 GiB can hold:
        # the command either draws the shape or says that it could not.
        flood = "<a/>" * (24 << 20)
        reply = sketch([line((10, 20), (110, 20))]).replace("</drav>", flood + "</drav>")
        with Peer(reply=reply) as peer:
            run, peak, _ = measured_host(address_limit=self.ADDRESS_LIMIT)
            peer.finish()
        self.assert_answered(run)
        outcome = (run.boxes(), len(run.paths()))
        self.assertIn(outcome, [([NO_SESSION], 0), ([], 1)])
        print(f"\nflood of {len(flood)} bytes within 2 GiB: peak {peak} KiB, "
              f"{'box' if run.boxes() else 'drawn'}")


def resources(stdout):
    """{command: (rss_kib, fds, peak_kib, heap_kib)} from the host's --report-resources lines."""
    found = re.findall(r"^resources after command (\d+): rss_kib=(\d+) peak_kib=(\d+) "
                       r"heap_kib=(\d+) fds=(\d+)$", stdout, re.M)
    return {int(n): (int(rss), int(fds), int(peak), int(heap))
            for n, rss, peak, heap, fds in found}


class EnduranceTest(HostileCase):
    COMMANDS = 1000
    # About 260 bytes a command, far below what one leaked reply would hold (its parser's first
    # storage block alone is 64 KiB, the transport's read buffer 256 KiB).
    GROWTH_SLACK_KIB = 256

    def endurance_run(self, *args):
        done = subprocess.run([HOST, "--plugin", MODULE, "--go", str(self.COMMANDS),
                               "--report-resources", f"10,{self.COMMANDS}", *args],
                              capture_output=True, text=True, timeout=600, env=measuring_env())
        self.assertEqual(done.returncode, 0, done.stderr[-2000:])
        found = resources(done.stdout)
        self.assertEqual(sorted(found), [10, self.COMMANDS], done.stdout)
        return found[10], found[self.COMMANDS]

    def test_a_thousand_commands_against_good_and_bad_replies(self):
        with Peer("--count", str(self.COMMANDS), "--mix", reply=LINE_REPLY) as peer:
            with tempfile.TemporaryDirectory() as work:
                dump = os.path.join(work, "dump.json")
                kept = corpus.start()
                first, last = self.endurance_run("--dump", dump)
                corpus.copy(kept, "dump.json", dump)
                with open(dump) as f:
                    record = json.load(f)
            status, _ = peer.finish()
        self.assertEqual(status, 0)
        gos = [r for r in record["results"] if r["selector"] == "AI Go"]
        self.assertEqual(len(gos), self.COMMANDS)
        self.assertTrue(all(r["result"] == 0 for r in record["results"]))
        # Of every ten replies, four are usable (one of them with five odd shapes): eight paths.
        self.assertEqual(len(record["art"]), self.COMMANDS * 8 // 10)
        # Five fail for sure; the random bytes nearly always do.
        self.assertTrue(500 <= len(record["boxes"]) <= 600, len(record["boxes"]))
        self.assertEqual(first[1], last[1], "open descriptors after 10 and after 1000 commands")

        # The same host making the same number of commands that never reach the exchange (no
        # document): its own records of boxes and results grow alike, and set the yardstick.
        control_first, control_last = self.endurance_run("--no-document")
        self.assertEqual(control_first[1], control_last[1])
        print(f"\nendurance: rss_kib {first[0]} -> {last[0]}, heap_kib {first[3]} -> {last[3]}, "
              f"fds {first[1]} -> {last[1]}; without exchanges rss_kib {control_first[0]} -> "
              f"{control_last[0]}, heap_kib {control_first[3]} -> {control_last[3]}")
        # What the heap holds, where the allocator says: resident memory also counts the holes
        # that a heap growing by the host's records between commands keeps, which say nothing of
        # what a command leaves behind. Sanitizers' allocators report no heap: there resident
        # memory is compared.
        held = 3 if first[3] > 0 else 0
        self.assertLessEqual(last[held] - first[held],
                             control_last[held] - control_first[held] + self.GROWTH_SLACK_KIB)


if __name__ == "__main__":
    corpus.main("usage: hostile_test.py GROUP")
